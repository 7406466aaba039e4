// The continuous simulation with its step cut into dynamics jobs that every thread calling the step takes
// from one job queue. The library starts no threads: the first thread to enter a step is its master (it
// prepares the step, works on jobs like the others and finishes the step alone); threads that enter
// while the step runs join its jobs; a thread that enters after the step closed returns at once with the
// step's result. The world's resetThreadTokens separates one step's callers from the next step's.
//
// What jobs share is guarded: the broad phase by its lock, the time-of-impact events by the event lock,
// the fixed body's constraint lists by the simulation's constraint lock. Contact constraints that the
// narrow-phase jobs add or remove (and their share of the island's totals) wait in deferred owners until
// the island's post-collide job. The master handles new and lost broad-phase pairs in its finish, then the
// step's times of impact, before the step returns; the re-collisions after each impact are cut into jobs
// that the threads still in the step take with it (processToisMultithreaded).
//
// Determinism: everything the jobs leave for later (pairs, deactivations, breached-impulse records,
// deferred constraint changes) is kept per island and per job and applied in island and job order; pairs
// are handled in the order of their entities' uids. The result is the same for any number of threads.
#pragma once

#include "physics/base/jobqueue/hkJobQueue.h"
#include "physics/base/thread/hkMutex.h"
#include "physics/base/thread/hkSemaphore.h"
#include "physics/collide/broadphase/hkpBroadPhaseHandle.h"
#include "physics/constraint/jacobian/hkpSolverExport.h"
#include "physics/dynamics/collide/hkpDynamicsContactMgr.h"
#include "physics/dynamics/simulation/mt/hkpDeferredConstraintOwner.h"
#include "physics/dynamics/world/simulation/hkpContinuousSimulation.h"

#include <atomic>

struct hkpDynamicsJob;
struct hkpIslandTask;
class hkpMtThreadJobContext;

class hkpMultiThreadedSimulation : public hkpContinuousSimulation
{
public:
    enum
    {
        DEFAULT_SINGLE_THREAD_ISLAND_LIMIT = 70,
        // An island cut into jobs with at least this many constraints is solved in conflict-free batches
        // spread over jobs; below it one job solves it in the single-threaded order. The batches take
        // the constraints in another order than the single-threaded world, so such islands end with
        // other bits than there (the same bits for any number of threads); smaller islands match it.
        DEFAULT_PARALLEL_SOLVE_CONSTRAINT_LIMIT = 256,
        // Thread types of the job queue: the master, the thread of token 1, every other thread.
        THREAD_TYPE_MASTER = 2,
        THREAD_TYPE_SECOND = 1,
        THREAD_TYPE_OTHER = 0,
        // An island whose bodies have rested for more than this many checks goes to sleep.
        REST_COUNT_TO_DEACTIVATE = 5,
        // An island that asked to be split is split only at every this many of its steps.
        SPLIT_CHECK_INTERVAL = 8
    };
    // Where the step stands, for threads entering it.
    enum StepState
    {
        STEP_IDLE = 0,      // tokens reset, no step prepared yet
        STEP_PREPARING = 1, // the master prepares
        STEP_OPEN = 2,      // jobs run; entering threads join them
        STEP_CLOSED = 3     // finished; entering threads return its result
    };
    enum : hkUint32
    {
        RESET_DURING_STEP_WARNING_ID = 0x4d7a1c01u,
        STEP_AGAIN_WITHOUT_RESET_WARNING_ID = 0x4d7a1c02u
    };

    explicit hkpMultiThreadedSimulation(hkpWorld* world);
    ~hkpMultiThreadedSimulation() override;

    // Every calling thread takes part; answers the step's result on every thread. A thread that already
    // took part in the current generation of tokens and calls again once the step has closed starts the
    // next step, as if the tokens had been reset (warned about once per world); a thread new to the
    // generation that arrives after the close still returns the closed step's result at once.
    hkpStepResult stepDeltaTime(hkReal physicsDeltaTime) override;
    // As stepDeltaTime; wasMasterOut tells whether the calling thread finished the step.
    hkpStepResult stepThread(hkReal physicsDeltaTime, bool* wasMasterOut);

    // The pieces of stepDeltaTime, for callers that drive them themselves.
    int enterStep();
    // enterStep for a thread that steps through stepDeltaTime: the thread is remembered as one of the
    // generation's, and a thread that took part already in the closed step starts a new generation.
    int enterStepAsThread();
    void prepareStep(hkReal physicsDeltaTime);
    // The master's token (0) works until the step's jobs are done; other tokens wait for the prepared
    // step, join its jobs and return once it is finished, with its result.
    hkpStepResult processJobsForThread(int threadToken);
    hkpStepResult finishStep();
    // Starts a new generation of tokens; refused (reported) while a step is being prepared or runs.
    void resetThreadTokens();

    // The place in the step of the thread that took token in this generation: the place it last had
    // when that is still free, else the lowest free place that no thread took in the generation before,
    // else the lowest free one; tokens from 64 on are their own places. The places of one generation
    // differ. A solve spread over jobs gives each place a lane: with the same threads stepping, a thread
    // keeps to the same part of a large island from step to step, however they arrive, and builds its
    // tasks' schemas into memory its own cache still holds from the step before.
    // With keep false, each token is its own place, as the arrival order gives them out (to compare the
    // two in one program; the default is true).
    void setThreadsKeepPlaces(bool keep) { m_threadsKeepPlaces = keep; }
    // With expect true (the default), a large island's Jacobian build and solve give out tickets (and
    // lanes) for as many threads as the step had when the island's last solve ended, where fewer have
    // joined the step so far: a thread that joins late then still takes a ticket and its lane, and until
    // it does, the others take its lane's tasks. With expect false, tickets go to the threads that have
    // joined, and a thread that comes later solves nothing in that step (to compare the two in one
    // program). No result depends on the tickets.
    void setSolveTicketsExpectLateThreads(bool expect) { m_solveTicketsExpectLateThreads = expect; }
    // With barriers true, a large island's solve spread over jobs starts each pass (and the export) only
    // once every task of the pass before is done, as the stages of separate gravity, solve, velocity and
    // export jobs would (to compare the two in one program; the default is false, and no result depends
    // on it).
    void setSolveStageBarriers(bool barriers) { m_solveStageBarriers = barriers; }
    int getPlaceOfToken(int token) const
    {
        return token < MAX_PLACES ? m_placeOfToken[token].load(std::memory_order_relaxed) : token;
    }

    // A thread's job loop (thread type 0, 1 or 2); returns when the queue has no more work for it.
    void processDynamicsJobs(int threadType, int threadIndex);

    // The re-collisions after an impact (the pairs of the bodies a sub-solve moved, and the pairs the
    // sub-solve's group expansion collides at the impact time) as kind-15 jobs when the world's
    // processToisMultithreaded is set for the step: the entries in batches of the world's
    // maxEntriesPerToiCollideTask, run by every thread still in the step, the master among them. Each
    // batch keeps its constraint changes in a deferred owner of its own and each entry its impact, and the
    // master then applies both in entry order, so the result is that of the continuous simulation's
    // re-collision on one thread. A list of one job, any list while the master is the step's only
    // thread, and a list with bodies outside the caller's island (only possible while an island merge is
    // pending) are run by the master at once as the continuous simulation runs them, the master taking
    // every job itself: the queue's round trips and the deferred changes would only cost time there.
    void collideEntitiesNarrowPhaseToi(hkpEntity** entities, int numEntities,
                                       hkpProcessCollisionInput& input) override;
    void collideAgentEntriesToi(hkpAgentEntry* const* entries, int numEntries,
                                hkpProcessCollisionInput& input, hkpSimulationIsland* island,
                                bool addToiEvents) override;
    // Whether this step re-collides after impacts in jobs (the world's setting as the step began).
    bool areToisCollidedInJobs() const;

    // The shared record of one re-collision's kind-15 jobs (the job's entry list points at it).
    struct ToiCollideTask
    {
        hkpAgentEntry* const* m_entries;
        int m_numEntries;
        int m_batch;                                 // entries per job
        const hkpProcessCollisionInput* m_input;     // the caller's; each job collides with its own copy
        hkpSimulationIsland* m_island;               // the constraint owner of every entry
        int m_qualityIndex;                          // the dispatcher's quality record; -1: each entry's own
        hkpDeferredConstraintOwner* const* m_owners; // one per batch
        hkpProcessCollisionOutput::ToiInfo* m_impacts; // per entry; null: impacts are not kept
    };
    // The work of a kind-15 job: entries [first, first + count) of the task, into input (overwritten).
    static void collideToiEntries(const ToiCollideTask& task, int first, int count,
                                  hkpProcessCollisionInput& input);

    hkJobQueue& getJobQueue() { return m_jobQueue; }
    int getSingleThreadIslandLimit(hkInt32& limitOut) const
    {
        limitOut = m_singleThreadIslandLimit;
        return m_singleThreadIslandLimit;
    }
    void setSingleThreadIslandLimit(const hkInt32& limit) { m_singleThreadIslandLimit = limit; }
    int getParallelSolveConstraintLimit() const { return m_parallelSolveConstraintLimit; }
    void setParallelSolveConstraintLimit(int limit) { m_parallelSolveConstraintLimit = limit; }
    // The job queue's default queue order; with the flag, queue 2 comes last for every thread type.
    void setQueueOrder(bool flag);
    StepState getStepState() const { return StepState(m_stepState.load(std::memory_order_acquire)); }
    // Threads other than the master that joined a step's jobs, and that arrived after it had closed.
    int getNumJoinedThreads() const { return m_numJoined.load(std::memory_order_relaxed); }
    int getNumLateThreads() const { return m_numLate.load(std::memory_order_relaxed); }

    // Job queue callbacks (the world is the context). A job of several tasks, slices or sector batches is
    // taken one piece at a time: from its front, or from its back by the second thread, so that each of
    // two threads keeps to its own end of an island's work from pass to pass and from step to step (and
    // finds that data still in its cache).
    static int splitJobCallback(hkJobQueue& queue, hkJobQueue::DynamicData* data, int threadType,
                                hkJobQueueEntry& jobTaken, hkJobQueueEntry& jobOut);
    static int finishJobCallback(hkJobQueue& queue, hkJobQueue::DynamicData* data,
                                 const hkJobQueueEntry& finishedJob, hkJobQueueEntryInput& newJob);

    // The pairs the step's broad-phase jobs found and lost, as the master handles them: each pair with
    // its entity of smaller uid first, sorted by (first uid, second uid), and a pair both found and lost
    // (once each) dropped from both lists. Handles that are not entities' sort after all entities'.
    static void sortAndCancelPairs(const hkArray<hkpBroadPhasePair>& added,
                                   const hkArray<hkpBroadPhasePair>& lost,
                                   hkArray<hkpBroadPhasePair>& newPairsOut,
                                   hkArray<hkpBroadPhasePair>& lostPairsOut);

    // A pair as the master orders it: the keys of its two handles (an entity's uid; anything else after
    // every entity, by its type), the handle of smaller key first.
    struct KeyedPair
    {
        hkUint64 m_keyA;
        hkUint64 m_keyB;
        hkpBroadPhasePair m_pair;
        bool operator<(const KeyedPair& o) const
        {
            if (m_keyA != o.m_keyA) return m_keyA < o.m_keyA;
            if (m_keyB != o.m_keyB) return m_keyB < o.m_keyB;
            // Two non-entity handles of one type: any fixed order of the pair itself.
            if (m_pair.m_a != o.m_pair.m_a) return m_pair.m_a < o.m_pair.m_a;
            return m_pair.m_b < o.m_pair.m_b;
        }
        bool samePair(const KeyedPair& o) const
        {
            return m_pair.m_a == o.m_pair.m_a && m_pair.m_b == o.m_pair.m_b;
        }
    };

    // Merges sorted lists of pairs into out, as a sort of all of them would order them (pairs that are
    // not less one than the other are equal in every field); scratch and ends are working room, kept by
    // the caller from step to step.
    static void mergeSortedPairs(const hkArray<KeyedPair>* const* lists, int numLists,
                                 hkArray<KeyedPair>& out, hkArray<KeyedPair>& scratch, hkArray<int>& ends);

    // What one island's jobs leave for the master's finish; one per active island of the step.
    struct IslandOutput
    {
        hkArray<hkpBroadPhasePair> m_newPairs;
        hkArray<hkpBroadPhasePair> m_lostPairs;
        // The same pairs keyed and sorted, by the island's broad-phase job (sortPairs), and what is left of
        // them once a pair both found and lost is dropped: the finish's pairs when no other island of the
        // step found or lost any.
        hkArray<KeyedPair> m_sortedNewPairs;
        hkArray<KeyedPair> m_sortedLostPairs;
        hkArray<hkpBroadPhasePair> m_pairsToAdd;
        hkArray<hkpBroadPhasePair> m_pairsToRemove;
        void sortPairs();
        hkArray<hkpImpulseLimitBreachedElem> m_breachedImpulses;
        // One deferred owner per run of sectors of the island's narrow phase (kept from step to step),
        // flushed in sector order.
        hkArray<hkpDeferredConstraintOwner*> m_narrowPhaseOwners;
        int m_numNarrowPhaseOwners = 0;
        // Changed under the job queue's lock: the post-collide job waits for both.
        int m_numNarrowPhaseSectorsLeft = 0;
        bool m_narrowPhaseDone = false;
        bool m_splitCheckRunning = false; // the island's split-check job is queued or running
        // The accumulator area and the solver buffer (schemas and temps) of the island's solves cut
        // into jobs (from the physics memory), kept from step to step and grown when a solve needs more.
        hkUint8* m_accumulatorBuffer = HK_NULL;
        int m_accumulatorBufferCapacity = 0;
        hkUint8* m_solverBuffer = HK_NULL;
        int m_solverBufferCapacity = 0;
        static void releaseBuffer(hkUint8*& buffer, int& capacity);
        // The task of the island's solve cut into jobs, made once and reset for every step that needs it.
        hkpIslandTask* m_task = HK_NULL;
        hkpIslandTask* takeTask();
        IslandOutput() = default;
        IslandOutput(const IslandOutput&) = delete;
        IslandOutput& operator=(const IslandOutput&) = delete;
        ~IslandOutput();
        hkUint32 m_restCount = 0;
        bool m_allBodiesInactive = false;
        // The island asked to be split and it was its turn: whether its entities were found apart (by a
        // job of its own, beside its solve); the master's finish then splits it.
        bool m_splitChecked = false;
        bool m_splitFound = false;
        // What the check found: the finish splits by it, since no agent, constraint or action of the
        // island comes or goes before then.
        hkArray<int> m_splitParts;
    };

    // Observes every job a thread runs (before it runs); for tests. Called from the job threads.
    typedef void (*JobObserver)(void* context, const hkpDynamicsJob& job);
    void setJobObserver(JobObserver observer, void* context)
    {
        m_jobObserver = observer;
        m_jobObserverContext = context;
    }

    IslandOutput* getIslandOutput(int islandIndex) { return m_islandOutputs[islandIndex]; }
    // Whether the island asked to be split and this step is its turn to be checked.
    bool isSplitCheckDue(const hkpSimulationIsland* island) const;
    hkMutex& getConstraintLock() { return m_constraintLock; }
    void observeJob(const hkpDynamicsJob& job)
    {
        if (m_jobObserver) m_jobObserver(m_jobObserverContext, job);
    }

    hkInt32 m_singleThreadIslandLimit = DEFAULT_SINGLE_THREAD_ISLAND_LIMIT;
    int m_parallelSolveConstraintLimit = DEFAULT_PARALLEL_SOLVE_CONSTRAINT_LIMIT;
    int m_numActiveIslandsAtStart = 0;
    int m_numInactiveIslandsAtStart = 0;

private:
    friend class hkpMtThreadJobContext;
    friend struct hkpDynamicsJobRunner;

    void finishStepLocked();
    // A new generation of tokens (under the entry lock).
    void startGenerationLocked();
    // Gives the thread that took token its place in the step (under the entry lock): see getPlaceOfToken.
    void takePlaceLocked(int token);
    static void cancelSortedPairs(const hkArray<KeyedPair>& added, const hkArray<KeyedPair>& lost,
                                  hkArray<hkpBroadPhasePair>& newPairsOut,
                                  hkArray<hkpBroadPhasePair>& lostPairsOut);
    void countIslandSteps();
    void splitIslandsFoundApart(const hkArray<hkpSimulationIsland*>& islands);
    void handleCollectedPairs();
    void closeStep(hkpStepResult result);
    // Whether every entry joins bodies of the island (or a fixed body to one of its bodies).
    static bool entriesStayInIsland(hkpAgentEntry* const* entries, int numEntries,
                                    const hkpSimulationIsland* island);
    // Runs the task's entries as kind-15 jobs on the threads of the step and applies their results in
    // entry order (with keepImpacts the impacts found become events); answers false, having run nothing,
    // when the master takes every job itself (the list is one job, the master is alone in the step, or
    // the list reaches another island): the caller then runs the list on this thread.
    bool takeToiJobs(ToiCollideTask& task, bool keepImpacts);
    void waitForStepState(int notState);
    hkpStepResult joinStep(int threadToken);
    void runSingleThreadedResume(hkReal physicsDeltaTime);

    hkSemaphore m_queueSemaphores[3];
    hkJobQueue m_jobQueue;
    hkMutex m_entryLock;
    int m_nextThreadToken = 0;
    // The threads that entered the current generation through stepDeltaTime (under the entry lock).
    hkArray<hkUint32> m_threadsInGeneration;
    enum
    {
        MAX_PLACES = 64
    };
    // Per place, the thread that held it last (0: none); the places taken in this generation and in the
    // one before; per token of this generation, its place (written by the thread that takes the token
    // under the entry lock and read by that thread; atomic, since a thread that waited through a whole
    // step joins the next with its token, which that step's thread of the same token may rewrite: the
    // place is then only a lane, which no result depends on).
    hkUint32 m_placeThread[MAX_PLACES] = {};
    hkUint64 m_placesTaken = 0;
    hkUint64 m_placesTakenBefore = 0;
    bool m_threadsKeepPlaces = true;
    bool m_solveTicketsExpectLateThreads = true;
    bool m_solveStageBarriers = false;
    std::atomic<int> m_placeOfToken[MAX_PLACES] = {};
    bool m_warnedStepAgainWithoutReset = false;
    std::atomic<int> m_stepState{STEP_IDLE};
    std::atomic<int> m_stepResult{HK_STEP_RESULT_SUCCESS};
    hkReal m_stepDeltaTime = 0.0f;
    // The step runs its jobs (false: a resumed failed step ran on the master alone).
    bool m_stepHasJobs = false;
    hkpStepInfo m_stepInfo;
    std::atomic<hkUint32> m_numVelocityResetsInJobs{0};
    std::atomic<int> m_numJoined{0};
    std::atomic<int> m_numThreadsInStep{1}; // the master and the threads that joined the open step
    std::atomic<int> m_numLate{0};

    hkArray<IslandOutput*> m_islandOutputs;
    // The finish's lists of every island's pairs, kept from step to step.
    hkArray<KeyedPair> m_allNewPairs;
    hkArray<KeyedPair> m_allLostPairs;
    hkArray<const hkArray<KeyedPair>*> m_pairLists; // the islands' sorted lists being merged
    hkArray<KeyedPair> m_mergeScratch;
    hkArray<int> m_mergeEnds;
    hkArray<hkpBroadPhasePair> m_newPairsToAdd;
    // Open while the step's lost and new pairs change agents on the master.
    hkpSimpleConstraintContactMgr::RecycleBin m_contactMgrBin;
    hkArray<hkpBroadPhasePair> m_lostPairsToRemove;
    hkArray<hkpSimulationIsland*> m_islandsAtStart;
    hkMutex m_constraintLock;
    // The step's re-collisions after impacts run as jobs (the world's setting when the step began).
    bool m_toisInJobs = false;
    // Kept from one re-collision to the next: the entries, the batches' deferred owners, the impacts.
    hkArray<hkpAgentEntry*> m_toiEntries;
    hkArray<hkpDeferredConstraintOwner*> m_toiOwners;
    hkArray<hkpProcessCollisionOutput::ToiInfo> m_toiImpacts;

    JobObserver m_jobObserver = HK_NULL;
    void* m_jobObserverContext = HK_NULL;
};
