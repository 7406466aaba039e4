#include "physics/dynamics/world/simulation/hkpMultiThreadedSimulation.h"

#include "physics/base/error/hkMessageHook.h"
#include "physics/base/memory/hkMemory.h"
#include "physics/base/memory/hkThreadMemory.h"
#include "physics/base/monitor/hkMonitorStream.h"
#include "physics/base/thread/hkThread.h"
#include "physics/collide/broadphase/hkpBroadPhase.h"
#include "physics/collide/broadphase/hkpBroadPhasePairDispatcher.h"
#include "physics/collide/filter/hkpCollisionFilter.h"
#include "physics/dispatch/hkpCollisionDispatcher.h"
#include "physics/dynamics/collide/hkpEntityEntityBroadPhaseListener.h"
#include "physics/dynamics/entity/hkpEntity.h"
#include "physics/dynamics/island/hkpWorldOperationUtil.h"
#include "physics/dynamics/simulation/hkpIslandSolve.h"
#include "physics/dynamics/simulation/hkpStackScratch.h"
#include "physics/dynamics/simulation/mt/hkpDynamicsJob.h"
#include "physics/dynamics/simulation/mt/hkpDynamicsJobs.h"
#include "physics/dynamics/simulation/mt/hkpSpinWait.h"
#include "physics/dynamics/solver/hkpSolverSetupUtil.h"
#include "physics/dynamics/world/hkpAction.h"
#include "physics/dynamics/world/hkpSimulationIsland.h"
#include "physics/dynamics/world/hkpWorldOperationQueue.h"
#include "physics/dynamics/world/maintenance/hkpWorldMaintenanceMgr.h"

#include <algorithm>

namespace
{
constexpr int kBroadPhaseSpinCount = 10000;
constexpr int kSolverBufferBytesPerEntity = 128;

hkpMultiThreadedSimulation* simulationOf(hkJobQueue& queue)
{
    hkpWorld* world = static_cast<hkpWorld*>(queue.getCallbackContext());
    return static_cast<hkpMultiThreadedSimulation*>(world->m_simulation);
}

// The order pairs are handled in: an entity by its uid, anything else (phantoms, the border) after all
// entities by its type.
hkUint64 handleKey(const hkpBroadPhaseHandle* handle)
{
    const hkpTypedBroadPhaseHandle* typed = static_cast<const hkpTypedBroadPhaseHandle*>(handle);
    if (typed->getType() == hkpTypedBroadPhaseHandle::BROAD_PHASE_ENTITY)
    {
        const hkpCollidable* collidable = static_cast<const hkpCollidable*>(typed->getOwner());
        return static_cast<const hkpEntity*>(hkpWorldObject::getWorldObject(collidable))->getUid();
    }
    return (hkUint64(typed->getType()) << 32) | 0xffffffffu;
}

typedef hkpMultiThreadedSimulation::KeyedPair KeyedPair;

void collectKeyed(const hkArray<hkpBroadPhasePair>& pairs, hkArray<KeyedPair>& out)
{
    for (const hkpBroadPhasePair& pair : pairs)
    {
        KeyedPair& k = out.expandOne();
        k.m_keyA = handleKey(pair.m_a);
        k.m_keyB = handleKey(pair.m_b);
        k.m_pair = pair;
        if (k.m_keyB < k.m_keyA || (k.m_keyB == k.m_keyA && pair.m_b < pair.m_a))
        {
            std::swap(k.m_keyA, k.m_keyB);
            std::swap(k.m_pair.m_a, k.m_pair.m_b);
        }
    }
}

// Gives out the first (or, fromBack, the last) piece of size pieces of the range [first, first + count) of
// queued; answers 1 when the rest stays queued. Pieces keep their places, the last one being the shorter.
int takePiece(hkpDynamicsJob& queued, hkpDynamicsJob& out, hkUint32 size, bool fromBack)
{
    if (queued.m_count <= size) return 0;
    if (fromBack)
    {
        const hkUint32 rest = (queued.m_count - 1) / size * size;
        out.m_first = queued.m_first + rest;
        out.m_count = queued.m_count - rest;
        queued.m_count = rest;
        return 1;
    }
    out.m_count = size;
    queued.m_first += size;
    queued.m_count -= size;
    return 1;
}

bool memoryAvailable(int bytes)
{
    return hkMemory::isMemoryAvailable(bytes);
}
} // namespace

hkpMultiThreadedSimulation::hkpMultiThreadedSimulation(hkpWorld* world)
    : hkpContinuousSimulation(world),
      m_jobQueue(&m_queueSemaphores[0], &m_queueSemaphores[1], &m_queueSemaphores[2])
{
    if (world && world->m_broadPhase) world->m_broadPhase->enableMultiThreading(kBroadPhaseSpinCount);
    m_jobQueue.setCallbacks(splitJobCallback, finishJobCallback, world);
}

hkpMultiThreadedSimulation::~hkpMultiThreadedSimulation()
{
    for (IslandOutput* output : m_islandOutputs) delete output;
    m_islandOutputs.clearAndDeallocate();
    for (hkpDeferredConstraintOwner* owner : m_toiOwners) delete owner;
    m_toiOwners.clearAndDeallocate();
    m_toiEntries.clearAndDeallocate();
    m_toiImpacts.clearAndDeallocate();
}

void hkpMultiThreadedSimulation::setQueueOrder(bool flag)
{
    // The default order; with the flag every thread type also looks in queue 2 last.
    m_jobQueue.setDefaultQueueOrder();
    if (!flag) return;
    for (int type = 0; type < hkJobQueue::NUM_THREAD_TYPES; ++type)
    {
        const hkJobQueue::QueueOrder& order = m_jobQueue.getQueueOrder(type);
        int queues[hkJobQueue::NUM_QUEUES];
        int n = 0;
        for (int i = 0; i < order.m_numQueues; ++i) queues[n++] = order.m_queues[i];
        queues[n++] = 2;
        m_jobQueue.setQueueOrder(type, n, queues);
    }
}

// ---- Entering and leaving a step ------------------------------------------------------------------------

int hkpMultiThreadedSimulation::enterStep()
{
    hkMutexLock lock(m_entryLock);
    takePlaceLocked(m_nextThreadToken);
    return m_nextThreadToken++;
}

void hkpMultiThreadedSimulation::takePlaceLocked(int token)
{
    if (token >= MAX_PLACES) return;
    if (!m_threadsKeepPlaces)
    {
        m_placeOfToken[token].store(token, std::memory_order_relaxed);
        return;
    }
    const hkUint32 thread = hkThread::getMyThreadId();
    int place = -1;
    for (int p = 0; p < MAX_PLACES && place < 0; ++p)
        if (m_placeThread[p] == thread && !(m_placesTaken >> p & 1)) place = p;
    // Fewer than MAX_PLACES tokens are taken: a place is free. One that nobody took in the generation
    // before is left by a thread that no longer steps; the others' holders may still come.
    const hkUint64 unheld = ~m_placesTaken & ~m_placesTakenBefore;
    if (place < 0) place = __builtin_ctzll(unheld ? unheld : ~m_placesTaken);
    m_placesTaken |= hkUint64(1) << place;
    m_placeThread[place] = thread;
    m_placeOfToken[token].store(place, std::memory_order_relaxed);
}

int hkpMultiThreadedSimulation::enterStepAsThread()
{
    const hkUint32 thread = hkThread::getMyThreadId();
    hkMutexLock lock(m_entryLock);
    if (m_threadsInGeneration.indexOf(thread) >= 0 &&
        m_stepState.load(std::memory_order_acquire) == STEP_CLOSED)
    {
        // This thread's step is over and it asks for another: the caller forgot to reset the tokens (a
        // thread stepping alone always does). Taking it for a late thread would lose every later step.
        if (!m_warnedStepAgainWithoutReset)
        {
            m_warnedStepAgainWithoutReset = true;
            hkMessageHook::send(hkMessageHook::MESSAGE_WARNING, STEP_AGAIN_WITHOUT_RESET_WARNING_ID,
                                "a thread steps the multithreaded world again without resetThreadTokens; "
                                "the tokens are reset for it",
                                __FILE__, __LINE__);
        }
        startGenerationLocked();
    }
    m_threadsInGeneration.pushBack(thread);
    takePlaceLocked(m_nextThreadToken);
    return m_nextThreadToken++;
}

void hkpMultiThreadedSimulation::startGenerationLocked()
{
    m_nextThreadToken = 0;
    if (m_placesTaken) m_placesTakenBefore = m_placesTaken;
    m_placesTaken = 0;
    m_threadsInGeneration.clear();
    m_stepState.store(STEP_IDLE, std::memory_order_release);
}

void hkpMultiThreadedSimulation::resetThreadTokens()
{
    hkMutexLock lock(m_entryLock);
    const int state = m_stepState.load(std::memory_order_acquire);
    if (state == STEP_PREPARING || state == STEP_OPEN)
    {
        hkMessageHook::send(hkMessageHook::MESSAGE_WARNING, RESET_DURING_STEP_WARNING_ID,
                            "the thread tokens are not reset while a step runs", __FILE__, __LINE__);
        return;
    }
    startGenerationLocked();
}

void hkpMultiThreadedSimulation::waitForStepState(int notState)
{
    hkpSpinWait spin;
    while (m_stepState.load(std::memory_order_acquire) == notState) spin.wait();
}

hkpStepResult hkpMultiThreadedSimulation::stepDeltaTime(hkReal physicsDeltaTime)
{
    return stepThread(physicsDeltaTime, HK_NULL);
}

hkpStepResult hkpMultiThreadedSimulation::stepThread(hkReal physicsDeltaTime, bool* wasMasterOut)
{
    const int token = enterStepAsThread();
    if (wasMasterOut) *wasMasterOut = token == 0;
    if (token != 0) return joinStep(token);
    prepareStep(physicsDeltaTime);
    processJobsForThread(0);
    return finishStep();
}

hkpStepResult hkpMultiThreadedSimulation::processJobsForThread(int threadToken)
{
    if (threadToken != 0) return joinStep(threadToken);
    hkMonitorStream::timerBegin("TtSimulate");
    if (m_stepState.load(std::memory_order_acquire) == STEP_OPEN && m_stepHasJobs)
        processDynamicsJobs(THREAD_TYPE_MASTER, getPlaceOfToken(0));
    hkMonitorStream::timerEnd("Et");
    return hkpStepResult(m_previousStepResult);
}

hkpStepResult hkpMultiThreadedSimulation::joinStep(int threadToken)
{
    // The master has taken token 0 and prepares (or is about to).
    hkpSpinWait spin;
    for (;;)
    {
        const int state = m_stepState.load(std::memory_order_acquire);
        if (state == STEP_OPEN || state == STEP_CLOSED) break;
        spin.wait();
    }
    if (m_stepState.load(std::memory_order_acquire) != STEP_OPEN)
    {
        m_numLate.fetch_add(1, std::memory_order_relaxed);
    }
    else
    {
        m_numJoined.fetch_add(1, std::memory_order_relaxed);
        m_numThreadsInStep.fetch_add(1, std::memory_order_relaxed);
        hkMonitorStream::timerBegin("TtSimulate");
        // Returns once the master has finished the step's jobs and released the waiting threads (at
        // once when that already happened).
        processDynamicsJobs(threadToken == 1 ? THREAD_TYPE_SECOND : THREAD_TYPE_OTHER,
                            getPlaceOfToken(threadToken));
        hkMonitorStream::timerEnd("Et");
    }
    waitForStepState(STEP_OPEN);
    return hkpStepResult(m_stepResult.load(std::memory_order_acquire));
}

void hkpMultiThreadedSimulation::closeStep(hkpStepResult result)
{
    // The step's jobs are done: only this thread fires the lists now.
    if (m_world->m_listenersFiredInJobs)
    {
        m_world->m_listenersFiredInJobs = false;
        m_world->compactListenerLists();
    }
    hkJobQueue::DynamicData* data = m_jobQueue.lockQueue();
    data->m_stepRunning = false;
    m_jobQueue.releaseAllWaitersLocked();
    m_jobQueue.unlockQueue();
    m_stepResult.store(result, std::memory_order_release);
    m_stepState.store(STEP_CLOSED, std::memory_order_release);
}

// ---- The master's preparation ---------------------------------------------------------------------------

void hkpMultiThreadedSimulation::runSingleThreadedResume(hkReal physicsDeltaTime)
{
    // A failed step resumes from its failed phase on the master alone, as the single-threaded step does.
    hkpSimulation::stepDeltaTime(physicsDeltaTime);
}

void hkpMultiThreadedSimulation::countIslandSteps()
{
    // Looking for the parts of a large island costs about as much as a share of its solve, and an
    // island that lost a contact asks for it nearly every step: each island counts its steps and is
    // checked, when it asked for it, at every SPLIT_CHECK_INTERVAL-th of them. The check runs in the
    // island's jobs (isSplitCheckDue); the master's finish splits the islands found apart.
    hkpWorld* world = m_world;
    if (!world->m_wantSimulationIslands) return;
    for (hkpSimulationIsland* island : world->m_activeSimulationIslands)
        island->m_splitCheckFrameCounter = hkUint8(island->m_splitCheckFrameCounter + 1);
}

bool hkpMultiThreadedSimulation::isSplitCheckDue(const hkpSimulationIsland* island) const
{
    return m_world->m_wantSimulationIslands && island->m_splitRequested &&
           island->m_splitCheckFrameCounter % SPLIT_CHECK_INTERVAL == 0;
}

void hkpMultiThreadedSimulation::splitIslandsFoundApart(const hkArray<hkpSimulationIsland*>& islands)
{
    for (int i = 0; i < islands.getSize(); ++i)
    {
        IslandOutput* output = m_islandOutputs[i];
        if (!output->m_splitChecked) continue;
        hkpSimulationIsland* island = islands[i];
        if (!output->m_splitFound)
        {
            island->m_sparse = 0;
            continue;
        }
        // A step short of memory makes no islands: the island asks again for its next check.
        if (isOutOfMemory())
        {
            island->m_splitRequested = 1;
            continue;
        }
        hkpWorldOperationUtil::splitIslandIfFlagged(m_world, island, &output->m_splitParts);
    }
}

void hkpMultiThreadedSimulation::prepareStep(hkReal physicsDeltaTime)
{
    m_stepState.store(STEP_PREPARING, std::memory_order_release);
    m_numThreadsInStep.store(1, std::memory_order_relaxed);
    hkMonitorStream::timerBegin("TtSimulate");
    hkpWorld* world = m_world;
    m_stepDeltaTime = physicsDeltaTime;
    m_stepHasJobs = false;
    m_toisInJobs = world->m_processToisMultithreaded;

    if (m_previousStepResult != HK_STEP_RESULT_SUCCESS)
    {
        runSingleThreadedResume(physicsDeltaTime);
        hkMonitorStream::timerEnd("Et");
        m_stepState.store(STEP_OPEN, std::memory_order_release);
        return;
    }
    clearMemoryStateForResume();
    m_physicsDeltaTime = physicsDeltaTime;

    // Room for the largest island's solver buffer; the step fails before it moves anything otherwise.
    int required = 0;
    for (const hkpSimulationIsland* island : world->m_activeSimulationIslands)
    {
        const int size = island->m_constraintInfo.m_sizeOfSchemas +
                         4 * (island->m_constraintInfo.m_numSolverElemTemps +
                              kSolverBufferBytesPerEntity / 4 * island->getEntityCount());
        if (size > required) required = size;
    }
    if (!memoryAvailable(required))
    {
        setOutOfMemory();
        recordFailure(HK_STEP_RESULT_MEMORY_FAILURE_BEFORE_INTEGRATION);
        hkMonitorStream::timerEnd("Et");
        m_stepState.store(STEP_OPEN, std::memory_order_release);
        return;
    }

    hkpStepInfo stepInfo(m_currentPsiTime, m_currentPsiTime + m_physicsDeltaTime);
    setStepInterval(stepInfo);
    if (world->m_maintenanceMgr) world->m_maintenanceMgr->performMaintenanceNoSplit(world, stepInfo);
    countIslandSteps();
    m_stepInfo = world->m_dynamicsStepInfo.m_stepInfo;
    setStepInterval(m_stepInfo);
    hkpSolverInfo& solverInfo = world->m_dynamicsStepInfo.m_solverInfo;
    hkpSolverSetupUtil::setSolverInfoForStep(solverInfo, m_stepInfo, world->m_gravity);
    hkpWorldOperationUtil::processDirtyIslands(world);

    if (world->m_processActionsInSingleThread && world->m_activeSimulationIslands.getSize() > 0)
    {
        world->lockCriticalOperations();
        --world->m_criticalOperationsLockCountForPhantoms;
        for (int i = 0; i < world->m_activeSimulationIslands.getSize(); ++i)
        {
            hkpSimulationIsland* island = world->m_activeSimulationIslands[i];
            for (int a = 0; a < island->m_actions.getSize(); ++a)
                if (hkpAction* action = island->m_actions[a]) action->applyAction(m_stepInfo);
        }
        ++world->m_criticalOperationsLockCountForPhantoms;
        world->unlockCriticalOperations();
    }

    world->lockCriticalOperations();
    if (world->m_pendingOperations) world->m_pendingOperations->m_collectIslandMerges = 1;
    hkpSolverSetupUtil::advanceDeactivationCounters(solverInfo);

    const int numIslands = world->m_activeSimulationIslands.getSize();
    m_numActiveIslandsAtStart = numIslands;
    m_numInactiveIslandsAtStart = world->m_inactiveSimulationIslands.getSize();
    while (m_islandOutputs.getSize() < numIslands) m_islandOutputs.pushBack(new IslandOutput());
    for (int i = 0; i < numIslands; ++i)
    {
        IslandOutput* output = m_islandOutputs[i];
        output->m_newPairs.clear();
        output->m_lostPairs.clear();
        output->m_sortedNewPairs.clear();
        output->m_sortedLostPairs.clear();
        output->m_pairsToAdd.clear();
        output->m_pairsToRemove.clear();
        output->m_breachedImpulses.clear();
        for (hkpDeferredConstraintOwner* owner : output->m_narrowPhaseOwners) owner->clear();
        output->m_numNarrowPhaseOwners = 0;
        output->m_numNarrowPhaseSectorsLeft = 0;
        output->m_restCount = 0;
        output->m_allBodiesInactive = false;
        output->m_splitChecked = false;
        output->m_splitFound = false;
        output->m_splitCheckRunning = false;
        output->m_narrowPhaseDone = false;
    }
    m_numVelocityResetsInJobs.store(0, std::memory_order_relaxed);

    // From here until the step closes, the world's listener lists may be fired on several threads at once.
    world->m_listenersFiredInJobs = true;
    hkJobQueue::DynamicData* data = m_jobQueue.lockQueue();
    data->m_stepRunning = true;
    m_jobQueue.unlockQueue();
    if (numIslands > 0)
    {
        m_jobQueue.setQueueCapacity(numIslands);
        hkJobQueueEntry entry = hkpDynamicsJob::make(hkpDynamicsJob::INTEGRATE, 0, HK_NULL, HK_NULL);
        hkpDynamicsJob::from(entry).m_numIslands = hkUint32(numIslands);
        m_jobQueue.addJob(entry, true, hkpDynamicsJob::QUEUE_SOLVE);
    }
    m_stepHasJobs = true;
    hkMonitorStream::timerEnd("Et");
    m_stepState.store(STEP_OPEN, std::memory_order_release);
}

// ---- The job loop and the queue's callbacks -------------------------------------------------------------

void hkpMultiThreadedSimulation::processDynamicsJobs(int threadType, int threadIndex)
{
    hkJobQueueEntry entry;
    if (m_jobQueue.getNextJob(threadType, entry) != hkJobQueue::GOT_NEXT_JOB) return;
    hkpMtThreadJobContext context(m_world, this, threadType, threadIndex);
    while (hkpDynamicsJobRunner::run(context, m_jobQueue, entry) == hkJobQueue::GOT_NEXT_JOB)
    {
    }
    if (context.m_numVelocityResets)
        m_numVelocityResetsInJobs.fetch_add(context.m_numVelocityResets, std::memory_order_relaxed);
}

int hkpMultiThreadedSimulation::splitJobCallback(hkJobQueue& queue, hkJobQueue::DynamicData*, int threadType,
                                                 hkJobQueueEntry& jobTaken, hkJobQueueEntry& jobOut)
{
    hkpWorld* world = static_cast<hkpWorld*>(queue.getCallbackContext());
    jobOut = jobTaken;
    hkpDynamicsJob& taken = hkpDynamicsJob::from(jobTaken);
    hkpDynamicsJob& out = hkpDynamicsJob::from(jobOut);
    if (out.m_kind != hkpDynamicsJob::NARROW_PHASE_TOI &&
        out.m_islandIndex < world->m_activeSimulationIslands.getSize())
        out.m_island = world->m_activeSimulationIslands[out.m_islandIndex];
    switch (out.m_kind)
    {
        case hkpDynamicsJob::INTEGRATE:
            out.m_numIslands = 1;
            if (taken.m_numIslands <= 1) return 0;
            ++taken.m_islandIndex;
            --taken.m_numIslands;
            return 1;
        case hkpDynamicsJob::INTEGRATE_MOTIONS:
        case hkpDynamicsJob::BUILD_ACCUMULATORS:
            return takePiece(taken, out, hkUint32(hkpDynamicsJob::ENTITIES_PER_JOB),
                             threadType == THREAD_TYPE_SECOND);
        case hkpDynamicsJob::BUILD_JACOBIANS:
        case hkpDynamicsJob::SOLVE_BATCH:
        case hkpDynamicsJob::NARROW_PHASE:
        case hkpDynamicsJob::NARROW_PHASE_TOI:
        {
            const bool oneTaskEach =
                out.m_kind == hkpDynamicsJob::BUILD_JACOBIANS || out.m_kind == hkpDynamicsJob::SOLVE_BATCH;
            hkUint32 batch = oneTaskEach || taken.m_batch == 0 ? 1 : taken.m_batch;
            // The narrow phase's last two jobs' worth goes a run of sectors at a time.
            if (out.m_kind == hkpDynamicsJob::NARROW_PHASE && taken.m_run != 0 && taken.m_count <= 2 * batch)
                batch = taken.m_run;
            // Time-of-impact entries are taken in order.
            const bool fromBack =
                threadType == THREAD_TYPE_SECOND && out.m_kind != hkpDynamicsJob::NARROW_PHASE_TOI;
            return takePiece(taken, out, batch, fromBack);
        }
        default:
            return 0;
    }
}

int hkpMultiThreadedSimulation::finishJobCallback(hkJobQueue& queue, hkJobQueue::DynamicData*,
                                                  const hkJobQueueEntry& finishedJob,
                                                  hkJobQueueEntryInput& newJob)
{
    hkpMultiThreadedSimulation* simulation = simulationOf(queue);
    const hkpDynamicsJob& finished = hkpDynamicsJob::from(finishedJob);
    hkpIslandTask* task = finished.m_task;
    newJob.m_queueIndex = hkpDynamicsJob::QUEUE_SOLVE;
    newJob.m_addToBack = 0;
    auto follow = [&](hkpDynamicsJob::Kind kind, hkUint32 first, hkUint32 count)
    {
        newJob.m_job = hkpDynamicsJob::make(kind, finished.m_islandIndex, finished.m_island, task);
        hkpDynamicsJob::from(newJob.m_job).m_first = first;
        hkpDynamicsJob::from(newJob.m_job).m_count = count;
        return 0;
    };
    const hkpSolverInfo& solverInfo = simulation->m_world->m_dynamicsStepInfo.m_solverInfo;
    // One ticket for each thread in the step (no more than a batch has tasks), with a lane of each batch
    // for each ticket on a few threads: each thread builds, solves and exports about the same slab of
    // every batch. The solve's tickets run every pass of every solver step as one chain of claims
    // (numPasses); the next stage follows once every ticket is back.
    auto startTickets = [&](int numPasses)
    {
        int tickets = simulation->m_numThreadsInStep.load(std::memory_order_relaxed);
        if (simulation->m_solveTicketsExpectLateThreads && task->m_threadsAtLastSolve > tickets)
            tickets = task->m_threadsAtLastSolve;
        const int most = task->m_jacobianTasks.getMostTasksOfABatch();
        if (tickets > most) tickets = most;
        if (tickets < 1) tickets = 1;
        task->m_solvePass.start(hkpSolvePass::lanesForThreads(tickets), numPasses);
        task->m_solvePass.setPassBarriers(simulation->m_solveStageBarriers);
        return tickets;
    };
    // The Jacobian build: with a solve spread over jobs, tickets that claim the tasks by lane; else a job
    // for each task.
    auto buildJacobians = [&]()
    {
        if (!task->m_parallelSolve)
            return follow(hkpDynamicsJob::BUILD_JACOBIANS, 0,
                          hkUint32(task->m_jacobianTasks.m_tasks.getSize()));
        const int tickets = startTickets(1);
        task->m_numJacobianJobsLeft = tickets;
        return follow(hkpDynamicsJob::BUILD_JACOBIANS, 0, hkUint32(tickets));
    };

    switch (finished.m_kind)
    {
        case hkpDynamicsJob::BUILD_ACCUMULATORS:
        case hkpDynamicsJob::SETUP_DONE:
            if (--task->m_numSetupJobsLeft != 0) return 1;
            if (task->m_setupFailed)
            {
                newJob.m_queueIndex = hkpDynamicsJob::QUEUE_COLLIDE;
                return follow(hkpDynamicsJob::BROAD_PHASE, 0, 0);
            }
            if (task->m_jacobianTasks.m_callbackRecords.getSize() > 0)
                return follow(hkpDynamicsJob::CONSTRAINT_CALLBACKS, 0, 0);
            return buildJacobians();
        case hkpDynamicsJob::CONSTRAINT_CALLBACKS:
            return buildJacobians();
        case hkpDynamicsJob::BUILD_JACOBIANS:
            task->m_numJacobianJobsLeft -= int(finished.m_count);
            if (task->m_numJacobianJobsLeft != 0) return 1;
            if (!task->m_parallelSolve) return follow(hkpDynamicsJob::SOLVE_AND_EXPORT, 0, 0);
            // The solve's passes and a last pass that exports every task's area on its own.
            task->m_numStageJobsLeft = startTickets(
                hkpSolvePass::numPassesOf(solverInfo.m_numSteps, solverInfo.m_numMicroSteps) + 1);
            return follow(hkpDynamicsJob::SOLVE_BATCH, 0, hkUint32(task->m_numStageJobsLeft));
        case hkpDynamicsJob::SOLVE_BATCH:
            task->m_numStageJobsLeft -= int(finished.m_count);
            if (task->m_numStageJobsLeft != 0) return 1;
            task->m_threadsAtLastSolve = simulation->m_numThreadsInStep.load(std::memory_order_relaxed);
            return follow(hkpDynamicsJob::INTEGRATE_MOTIONS, 0, hkUint32(task->m_numEntities));
        case hkpDynamicsJob::SOLVE_AND_EXPORT:
            return follow(hkpDynamicsJob::INTEGRATE_MOTIONS, 0, hkUint32(task->m_numEntities));
        case hkpDynamicsJob::INTEGRATE_MOTIONS:
            if (finished.m_result < task->m_smallestRestCount) task->m_smallestRestCount = finished.m_result;
            if (--task->m_numIntegrateJobsLeft != 0) return 1;
            simulation->m_islandOutputs[finished.m_islandIndex]->m_restCount = task->m_smallestRestCount;
            newJob.m_queueIndex = hkpDynamicsJob::QUEUE_COLLIDE;
            return follow(hkpDynamicsJob::BROAD_PHASE, 0, 0);
        case hkpDynamicsJob::NARROW_PHASE:
        case hkpDynamicsJob::SPLIT_ISLAND:
        {
            // The post-collide flush changes the island's constraint lists, which its split check reads:
            // it follows the island's last narrow-phase job and its split check, whichever ends last.
            IslandOutput* output = simulation->m_islandOutputs[finished.m_islandIndex];
            if (finished.m_kind == hkpDynamicsJob::SPLIT_ISLAND)
                output->m_splitCheckRunning = false;
            else if ((output->m_numNarrowPhaseSectorsLeft -= int(finished.m_count)) == 0)
                output->m_narrowPhaseDone = true;
            if (!output->m_narrowPhaseDone || output->m_splitCheckRunning) return 1;
            output->m_narrowPhaseDone = false;
            newJob.m_job = hkpDynamicsJob::make(hkpDynamicsJob::POST_COLLIDE, finished.m_islandIndex,
                                                finished.m_island, HK_NULL);
            return 0;
        }
        default:
            return 1;
    }
}

// ---- Re-collisions after an impact ----------------------------------------------------------------------

bool hkpMultiThreadedSimulation::areToisCollidedInJobs() const
{
    return m_toisInJobs && m_world->m_processToisMultithreaded;
}

bool hkpMultiThreadedSimulation::entriesStayInIsland(hkpAgentEntry* const* entries, int numEntries,
                                                     const hkpSimulationIsland* island)
{
    for (int i = 0; i < numEntries; ++i)
    {
        const hkpEntity* a =
            static_cast<const hkpEntity*>(hkpWorldObject::getWorldObject(entries[i]->m_collidableA));
        const hkpEntity* b =
            static_cast<const hkpEntity*>(hkpWorldObject::getWorldObject(entries[i]->m_collidableB));
        if ((!a->isFixed() && a->getSimulationIsland() != island) ||
            (!b->isFixed() && b->getSimulationIsland() != island))
            return false;
    }
    return true;
}

void hkpMultiThreadedSimulation::collideEntitiesNarrowPhaseToi(hkpEntity** entities, int numEntities,
                                                               hkpProcessCollisionInput& input)
{
    if (numEntities <= 0) return;
    hkpSimulationIsland* island = entities[0]->getSimulationIsland();
    if (!areToisCollidedInJobs() || !island)
    {
        hkpContinuousSimulation::collideEntitiesNarrowPhaseToi(entities, numEntities, input);
        return;
    }
    // The pairs of the moved bodies, each once: a pair of two of them from the side listed first, as the
    // continuous simulation's re-collision takes them.
    const int numMarks = island->m_entities.getSize();
    hkArray<hkpAgentEntry*>& entries = m_toiEntries;
    entries.clear();
    {
        hkpStackScratch<hkUint8> marks(numMarks);
        marks.zero(numMarks);
        for (int i = 0; i < numEntities; ++i)
        {
            hkpEntity* entity = entities[i];
            if (entity->getSimulationIsland() == island) marks.m_data[entity->m_storageIndex] = 1;
            const hkArray<hkpLinkedCollidable::CollisionEntry>& links =
                entity->getCollidable()->getCollisionEntries();
            for (int k = 0; k < links.getSize(); ++k)
            {
                const hkpEntity* partner =
                    static_cast<const hkpEntity*>(hkpWorldObject::getWorldObject(links[k].m_partner));
                if (partner->getSimulationIsland() == island && marks.m_data[partner->m_storageIndex] != 0)
                    continue;
                entries.pushBack(links[k].m_agentEntry);
            }
        }
    }
    if (entries.isEmpty()) return;
    ToiCollideTask task;
    task.m_entries = entries.begin();
    task.m_numEntries = entries.getSize();
    task.m_input = &input;
    task.m_island = island;
    task.m_qualityIndex = -1;
    if (!takeToiJobs(task, true))
    {
        // The master's own jobs: run as the continuous simulation runs them.
        hkpContinuousSimulation::collideEntitiesNarrowPhaseToi(entities, numEntities, input);
        return;
    }
    // The input as the last entry's run leaves it on one thread: with that entry's quality record.
    if (input.m_dispatcher && !isOutOfMemory())
    {
        const hkpCollisionQualityInfo* quality =
            input.m_dispatcher->getCollisionQualityInfo(entries.back()->m_qualityIndex);
        input.m_collisionQualityInfo = quality;
        input.m_qualityFlags = quality->m_useContinuous;
    }
}

void hkpMultiThreadedSimulation::collideAgentEntriesToi(hkpAgentEntry* const* entries, int numEntries,
                                                        hkpProcessCollisionInput& input,
                                                        hkpSimulationIsland* island, bool addToiEvents)
{
    if (numEntries <= 0) return;
    ToiCollideTask task;
    task.m_entries = entries;
    task.m_numEntries = numEntries;
    task.m_input = &input;
    task.m_island = island;
    task.m_qualityIndex = EXPANSION_QUALITY_INDEX;
    if (!areToisCollidedInJobs() || !island || !takeToiJobs(task, addToiEvents))
        hkpContinuousSimulation::collideAgentEntriesToi(entries, numEntries, input, island, addToiEvents);
}

bool hkpMultiThreadedSimulation::takeToiJobs(ToiCollideTask& task, bool keepImpacts)
{
    const int n = task.m_numEntries;
    const int batch = m_world->m_maxEntriesPerToiCollideTask > 0 ? m_world->m_maxEntriesPerToiCollideTask : 1;
    const int numJobs = (n - 1) / batch + 1;
    task.m_batch = batch;
    hkJobQueueEntry entry = hkpDynamicsJob::make(hkpDynamicsJob::NARROW_PHASE_TOI, 0, task.m_island, HK_NULL);
    hkpDynamicsJob& job = hkpDynamicsJob::from(entry);
    job.m_first = 0;
    job.m_count = hkUint32(n);
    job.m_batch = hkUint32(batch);
    job.m_entries = &task;
    // The master takes every job itself when the whole list is one job, when it is the step's only
    // thread (or no step is open, the world being stepped piece by piece), or when a pair reaches another
    // island (a merge is pending: jobs on several threads could change that island's totals at once).
    // Nothing else runs meanwhile, so the caller runs the jobs at once, one after the other, their
    // changes made as they go, without the queue's round trips.
    if (numJobs == 1 || m_numThreadsInStep.load(std::memory_order_relaxed) <= 1 ||
        m_stepState.load(std::memory_order_acquire) != STEP_OPEN ||
        !entriesStayInIsland(task.m_entries, n, task.m_island))
    {
        for (int first = 0; first < n; first += batch)
        {
            job.m_first = hkUint32(first);
            job.m_count = hkUint32(n - first < batch ? n - first : batch);
            observeJob(job);
        }
        return false;
    }
    while (m_toiOwners.getSize() < numJobs) m_toiOwners.pushBack(new hkpDeferredConstraintOwner());
    for (int i = 0; i < numJobs; ++i) m_toiOwners[i]->setIsland(task.m_island);
    task.m_owners = m_toiOwners.begin();
    task.m_impacts = HK_NULL;
    if (keepImpacts)
    {
        m_toiImpacts.setSize(n);
        task.m_impacts = m_toiImpacts.begin();
        for (int i = 0; i < n; ++i) task.m_impacts[i].reset();
    }

    // The batches after the first go to the queue; the master runs the first one at once and then takes
    // what the other threads have not taken, until every batch is done.
    job.m_first = hkUint32(batch);
    job.m_count = hkUint32(n - batch);
    m_jobQueue.addJob(entry, true, hkpDynamicsJob::QUEUE_SOLVE);
    {
        job.m_first = 0;
        job.m_count = hkUint32(batch);
        observeJob(job);
        hkMonitorStream::timerBegin("TtNarrowPhaseTOI");
        hkpProcessCollisionInput input;
        collideToiEntries(task, 0, batch, input);
        hkMonitorStream::timerEnd("Et");
    }
    processDynamicsJobs(THREAD_TYPE_MASTER, getPlaceOfToken(0));

    // Every batch is done: the constraint changes batch after batch, then the impacts entry after entry,
    // as one thread running the entries in order would have made them.
    hkpDynamicsJobRunner::postCollide(m_world, m_toiOwners.begin(), numJobs, HK_NULL);
    if (task.m_impacts)
        for (int i = 0; i < n; ++i)
            if (task.m_impacts[i].isValid()) queueToiEvent(task.m_impacts[i], *task.m_entries[i]);
    return true;
}

void hkpMultiThreadedSimulation::collideToiEntries(const ToiCollideTask& task, int first, int count,
                                                   hkpProcessCollisionInput& input)
{
    input = *task.m_input;
    hkpDeferredConstraintOwner::Scope deferred(task.m_owners[first / task.m_batch]);
    hkpProcessCollisionOutput output(task.m_island);
    for (int i = first; i < first + count && !isOutOfMemory(); ++i)
    {
        hkpAgentEntry* entry = task.m_entries[i];
        // The agent must run for the new interval whatever its separating plane promised.
        hkpAgentTrack::invalidateTim(entry, input);
        const int quality = task.m_qualityIndex >= 0 ? task.m_qualityIndex : entry->m_qualityIndex;
        if (!collideEntry(entry, input, output, quality, HK_NULL)) break;
        if (task.m_impacts && output.m_toi.m_time < NO_TOI && entry->m_contactMgr)
            task.m_impacts[i] = output.m_toi;
    }
}

// ---- The master's finish --------------------------------------------------------------------------------

void hkpMultiThreadedSimulation::IslandOutput::sortPairs()
{
    m_sortedNewPairs.clear();
    m_sortedLostPairs.clear();
    collectKeyed(m_newPairs, m_sortedNewPairs);
    collectKeyed(m_lostPairs, m_sortedLostPairs);
    std::sort(m_sortedNewPairs.begin(), m_sortedNewPairs.end());
    std::sort(m_sortedLostPairs.begin(), m_sortedLostPairs.end());
    m_pairsToAdd.clear();
    m_pairsToRemove.clear();
    cancelSortedPairs(m_sortedNewPairs, m_sortedLostPairs, m_pairsToAdd, m_pairsToRemove);
}

void hkpMultiThreadedSimulation::cancelSortedPairs(const hkArray<KeyedPair>& added,
                                                   const hkArray<KeyedPair>& lost,
                                                   hkArray<hkpBroadPhasePair>& newPairsOut,
                                                   hkArray<hkpBroadPhasePair>& lostPairsOut)
{
    // A pair found and lost within the step (by one island's update, or by the updates of two) is no change.
    int a = 0;
    int l = 0;
    while (a < added.getSize() || l < lost.getSize())
    {
        if (a < added.getSize() && l < lost.getSize() && added[a].samePair(lost[l]))
        {
            ++a;
            ++l;
        }
        else if (l >= lost.getSize() || (a < added.getSize() && added[a] < lost[l]))
        {
            newPairsOut.pushBack(added[a++].m_pair);
        }
        else
        {
            lostPairsOut.pushBack(lost[l++].m_pair);
        }
    }
}

void hkpMultiThreadedSimulation::mergeSortedPairs(const hkArray<KeyedPair>* const* lists, int numLists,
                                                  hkArray<KeyedPair>& out, hkArray<KeyedPair>& scratch,
                                                  hkArray<int>& ends)
{
    // The lists one after the other, then neighbouring runs merged two at a time until one is left; the
    // lists go where an even number of passes after them ends in out.
    int numRuns = 0;
    int size = 0;
    for (int i = 0; i < numLists; ++i)
    {
        numRuns += lists[i]->getSize() > 0 ? 1 : 0;
        size += lists[i]->getSize();
    }
    int numPasses = 0;
    while ((1 << numPasses) < numRuns) ++numPasses;
    hkArray<KeyedPair>* from = (numPasses & 1) ? &scratch : &out;
    hkArray<KeyedPair>* to = (numPasses & 1) ? &out : &scratch;
    out.setSize(size);
    if (numPasses > 0) scratch.setSize(size);
    ends.clear();
    for (int i = 0; i < numLists; ++i)
    {
        const hkArray<KeyedPair>& list = *lists[i];
        if (list.getSize() == 0) continue;
        const int at = ends.getSize() > 0 ? ends.back() : 0;
        std::copy(list.begin(), list.end(), from->begin() + at);
        ends.pushBack(at + list.getSize());
    }
    while (ends.getSize() > 1)
    {
        int merged = 0;
        int begin = 0;
        for (int r = 0; r < ends.getSize(); r += 2)
        {
            const int middle = ends[r];
            const int end = r + 1 < ends.getSize() ? ends[r + 1] : middle;
            std::merge(from->begin() + begin, from->begin() + middle, from->begin() + middle,
                       from->begin() + end, to->begin() + begin);
            ends[merged++] = end;
            begin = end;
        }
        ends.setSize(merged);
        std::swap(from, to);
    }
}

void hkpMultiThreadedSimulation::sortAndCancelPairs(const hkArray<hkpBroadPhasePair>& addedIn,
                                                    const hkArray<hkpBroadPhasePair>& lostIn,
                                                    hkArray<hkpBroadPhasePair>& newPairsOut,
                                                    hkArray<hkpBroadPhasePair>& lostPairsOut)
{
    hkArray<KeyedPair> added;
    hkArray<KeyedPair> lost;
    collectKeyed(addedIn, added);
    collectKeyed(lostIn, lost);
    hkMonitorStream::timerBegin("StsortPairs");
    std::sort(added.begin(), added.end());
    std::sort(lost.begin(), lost.end());
    hkMonitorStream::timerBegin("Stduplicates");
    cancelSortedPairs(added, lost, newPairsOut, lostPairsOut);
}

void hkpMultiThreadedSimulation::handleCollectedPairs()
{
    hkpWorld* world = m_world;
    // Each island's broad-phase job sorted its own pairs and dropped those both found and lost; with one
    // island that found or lost any, those are the step's pairs.
    IslandOutput* only = HK_NULL;
    int numWithPairs = 0;
    for (int i = 0; i < m_numActiveIslandsAtStart; ++i)
    {
        IslandOutput* output = m_islandOutputs[i];
        if (output->m_sortedNewPairs.getSize() + output->m_sortedLostPairs.getSize() == 0) continue;
        ++numWithPairs;
        only = output;
    }
    if (numWithPairs == 0 || !world->m_broadPhaseDispatcher) return;
    hkMonitorStream::timerBegin("LtInterIsland");
    hkArray<hkpBroadPhasePair>* pairsToAdd = &only->m_pairsToAdd;
    hkArray<hkpBroadPhasePair>* pairsToRemove = &only->m_pairsToRemove;
    if (numWithPairs > 1)
    {
        hkMonitorStream::timerBegin("StsortPairs");
        // Each island's lists are sorted already.
        auto mergeIslandLists = [this](hkArray<KeyedPair> IslandOutput::*list, hkArray<KeyedPair>& out)
        {
            m_pairLists.clear();
            for (int i = 0; i < m_numActiveIslandsAtStart; ++i)
                if ((m_islandOutputs[i]->*list).getSize() > 0)
                    m_pairLists.pushBack(&(m_islandOutputs[i]->*list));
            mergeSortedPairs(m_pairLists.begin(), m_pairLists.getSize(), out, m_mergeScratch, m_mergeEnds);
        };
        mergeIslandLists(&IslandOutput::m_sortedNewPairs, m_allNewPairs);
        mergeIslandLists(&IslandOutput::m_sortedLostPairs, m_allLostPairs);
        hkMonitorStream::timerBegin("Stduplicates");
        m_newPairsToAdd.clear();
        m_lostPairsToRemove.clear();
        cancelSortedPairs(m_allNewPairs, m_allLostPairs, m_newPairsToAdd, m_lostPairsToRemove);
        pairsToAdd = &m_newPairsToAdd;
        pairsToRemove = &m_lostPairsToRemove;
    }
    hkArray<hkpBroadPhasePair>& newPairs = *pairsToAdd;
    hkArray<hkpBroadPhasePair>& lostPairs = *pairsToRemove;

    // The managers of lost pairs are made again for new pairs instead of being freed and allocated.
    m_contactMgrBin.open();
    hkMonitorStream::timerBegin("StremoveAgt");
    if (lostPairs.getSize() > 0)
    {
        hkpEntityEntityBroadPhaseListener::prefetchPairs(lostPairs.begin(), lostPairs.getSize(), true);
        world->m_broadPhaseDispatcher->removePairs(lostPairs.begin(), lostPairs.getSize());
    }
    hkMonitorStream::timerBegin("StaddAgt");
    if (newPairs.getSize() > 0)
    {
        if (!memoryAvailable(BYTES_PER_NEW_AGENT * newPairs.getSize()))
        {
            setOutOfMemory();
        }
        else
        {
            hkpEntityEntityBroadPhaseListener::prefetchPairs(newPairs.begin(), newPairs.getSize(), false);
            world->m_broadPhaseDispatcher->addPairs(newPairs.begin(), newPairs.getSize(),
                                                    world->m_collisionFilter);
            m_contactMgrBin.close();
            // The new agents see the step's positions once, as the island's narrow phase would have.
            if (hkpProcessCollisionInput* input = world->m_collisionInput)
            {
                hkpProcessCollisionOutput output(HK_NULL);
                for (const hkpBroadPhasePair& pair : newPairs)
                {
                    const hkpTypedBroadPhaseHandle* ha =
                        static_cast<const hkpTypedBroadPhaseHandle*>(pair.m_a);
                    const hkpTypedBroadPhaseHandle* hb =
                        static_cast<const hkpTypedBroadPhaseHandle*>(pair.m_b);
                    if (ha->getType() != hkpTypedBroadPhaseHandle::BROAD_PHASE_ENTITY ||
                        hb->getType() != hkpTypedBroadPhaseHandle::BROAD_PHASE_ENTITY)
                        continue;
                    const hkpLinkedCollidable* ca = static_cast<const hkpLinkedCollidable*>(ha->getOwner());
                    const hkpLinkedCollidable* cb = static_cast<const hkpLinkedCollidable*>(hb->getOwner());
                    hkpAgentEntry* entry = hkpAgentTrack::findAgent(*ca, *cb);
                    if (!entry) continue;
                    hkpEntity* ea =
                        static_cast<hkpEntity*>(hkpWorldObject::getWorldObject(entry->m_collidableA));
                    hkpEntity* eb =
                        static_cast<hkpEntity*>(hkpWorldObject::getWorldObject(entry->m_collidableB));
                    hkpSimulationIsland* island =
                        ea->isFixed() ? eb->getSimulationIsland() : ea->getSimulationIsland();
                    output.m_constraintOwner = island;
                    collideContinuousAgent(entry, *input, output, this);
                    if (isOutOfMemory()) break;
                }
            }
        }
    }
    m_contactMgrBin.close();
    hkMonitorStream::timerEnd("lt");
}

hkpStepResult hkpMultiThreadedSimulation::finishStep()
{
    // No step was prepared (its preparation was refused, or it is finished already): nothing to finish.
    if (m_stepState.load(std::memory_order_acquire) != STEP_OPEN)
        return hkpStepResult(m_stepResult.load(std::memory_order_acquire));
    hkMonitorStream::timerBegin("TtSimulate");
    hkpWorld* world = m_world;
    if (!m_stepHasJobs)
    {
        // A resumed or refused step: its result is already recorded.
        const hkpStepResult result = hkpStepResult(m_previousStepResult);
        hkMonitorStream::timerEnd("Et");
        closeStep(result);
        return result;
    }
    m_numVelocityResets += m_numVelocityResetsInJobs.load(std::memory_order_relaxed);

    // Everything the islands' jobs left, in island order.
    const int numIslands = m_numActiveIslandsAtStart;
    // The islands as the step's jobs knew them (deactivation below reorders the active list).
    hkArray<hkpSimulationIsland*>& islands = m_islandsAtStart;
    islands.clear();
    for (int i = 0; i < numIslands; ++i) islands.pushBack(world->m_activeSimulationIslands[i]);
    // The solver's breached-impulse callbacks wait for the step's finish, to be fired in island order.
    hkMonitorStream::timerBegin("TtWaitForSolverCallbacks");
    for (int i = 0; i < numIslands; ++i)
    {
        const IslandOutput* output = m_islandOutputs[i];
        if (output->m_breachedImpulses.getSize() > 0)
            world->fireContactImpulseLimitBreached(output->m_breachedImpulses.begin(),
                                                   output->m_breachedImpulses.getSize());
    }
    hkMonitorStream::timerEnd("Et");
    for (int i = 0; i < numIslands; ++i)
    {
        hkpSimulationIsland* island = islands[i];
        if (m_islandOutputs[i]->m_allBodiesInactive && island->m_activeMark != 0 &&
            world->m_wantDeactivation && island->m_isInActiveIslandsArray)
            hkpWorldOperationUtil::markIslandInactive(world, island);
    }
    splitIslandsFoundApart(islands);
    if (!isOutOfMemory()) handleCollectedPairs();
    if (world->m_islandPostCollideListeners.getSize() != 0)
        for (int i = 0; i < world->m_activeSimulationIslands.getSize(); ++i)
            world->fireIslandPostCollide(world->m_activeSimulationIslands[i], m_stepInfo);

    if (world->m_pendingOperations) world->m_pendingOperations->m_collectIslandMerges = 0;
    world->unlockCriticalOperations();

    hkpStepResult result;
    if (isOutOfMemory())
    {
        // The next step resumes in collide: it re-collides the interval and completes it.
        result = recordFailure(HK_STEP_RESULT_MEMORY_FAILURE_DURING_COLLIDE);
    }
    else
    {
        m_currentPsiTime += m_physicsDeltaTime;
        m_lastProcessingStep = COLLIDE;
        m_previousStepResult = HK_STEP_RESULT_SUCCESS;
        if (world->m_worldPostCollideListeners.getSize() != 0 && m_stepInfo.m_deltaTime != 0.0f)
        {
            hkMonitorStream::timerBegin("TtPostCollideCB");
            world->firePostCollide(m_stepInfo);
            hkMonitorStream::timerEnd("Et");
        }
        // The step's time-of-impact events are handled before the step returns.
        result = advanceTime();
    }
    hkMonitorStream::timerEnd("Et");
    closeStep(result);
    return result;
}
