// The 128-byte record of one dynamics job of a multithreaded step, and the island task that the jobs of
// one island share while it is solved by several jobs.
#pragma once

#include "physics/base/hkBaseTypes.h"
#include "physics/base/jobqueue/hkJobQueue.h"
#include "physics/constraint/contact/hkpSimpleConstraintContactSolver.h"
#include "physics/constraint/joint/hkpJointGroupSolver.h"
#include "physics/dynamics/simulation/mt/hkpJacobianTasks.h"
#include "physics/dynamics/simulation/mt/hkpSolvePass.h"

#include <atomic>
#include <cstring>

class hkpSimulationIsland;
struct hkpIslandTask;

// The job kinds are the job table's but for three, whose work runs inside the solve of a large island
// spread over jobs instead of as stages of their own: the gravity pass (kind 7) and the velocity pass
// (kind 9) run in the solve's tasks (each task applies the gravity of the bodies whose first constraint it
// holds before its rows in the first pass, and the velocity pass of those whose last constraint it holds
// after its rows in each solver step's last pass), and the export (kind 10) is the last pass of the same
// chain of claims; every pass starts task by task as the tasks of the pass before that share its bodies
// end, with no barrier between passes, velocity passes and export. Every body's record goes through the
// same arithmetic in the same order as in the stages, so the results are the same bit for bit. The
// reason is speed: on the 3,000-box fall the stages' barriers (bench_physics_mt --stage-barriers, which
// makes each pass and the export wait for the whole pass before, a lower bound of the stages' cost
// without their queue round trips) took 4 threads from 2.81 to 2.46 times the continuous world's speed
// (medians of six alternated runs on a shared machine) and 8 threads from 0.71 to 0.54 (loaded), while 2
// threads measured the same (1.60). An island found apart is split in the master's finish rather than by
// a job (kind 5 only looks for the parts, beside the island's solve): a split renumbers the island's
// entities and moves agents and constraints to new islands in the world's active-island array, which the
// step's later jobs of that and other islands index and read; in the finish no job runs, and the new
// islands take their places in the same order for any number of threads.
struct alignas(16) hkpDynamicsJob
{
    enum Kind : hkUint16
    {
        INTEGRATE = 0,
        BUILD_ACCUMULATORS = 1,
        SETUP_DONE = 2, // no work: handed back by the integrate job once a large island is set up
        CONSTRAINT_CALLBACKS = 3,
        BUILD_JACOBIANS = 4,
        SPLIT_ISLAND = 5,
        SOLVE_AND_EXPORT = 6,
        SOLVE_BATCH = 8,
        EXPORT = 10, // not queued: the export of one task in the solve's last pass, as the observer sees it
        INTEGRATE_MOTIONS = 11,
        BROAD_PHASE = 12,
        NARROW_PHASE = 13,
        POST_COLLIDE = 14,
        NARROW_PHASE_TOI = 15,
        NUM_KINDS = 16
    };
    enum
    {
        // Entities per build-accumulator and integrate-motions job.
        ENTITIES_PER_JOB = 128,
        // A large island's narrow phase is cut into about this many jobs at most while much of it is
        // left: more sectors per job than the world's batch where that would make more.
        MAX_NARROW_PHASE_JOBS = 64,
        // Such a job holds this many sector runs of a deferred owner each; the last two jobs' worth of
        // sectors is taken a run at a time, so that the threads end the narrow phase close together.
        NARROW_PHASE_RUNS_PER_JOB = 4
    };
    enum QueueIndex
    {
        QUEUE_SOLVE = 0,
        QUEUE_COLLIDE = 1
    };

    hkUint16 m_kind;
    hkUint16 m_islandIndex; // position in the world's active-island array
    hkUint32 m_numIslands;  // integrate: islands still covered from m_islandIndex on
    hkpSimulationIsland* m_island;
    hkpIslandTask* m_task;
    hkUint32 m_first;     // first entity, Jacobian task, or time-of-impact entry
    hkUint32 m_count;     // entities or entries covered
    hkUint32 m_result;    // integrate motions: smallest inactive-frame count of the range
    hkUint32 m_batch;     // time-of-impact re-collision: entries per job; batch solve: the solver batch
    hkUint16 m_step;      // batch solve and velocity integration: the solver step
    hkUint16 m_microStep; // batch solve: the pass within the step
    hkUint32 m_run;       // narrow phase: sectors per deferred owner (0: m_batch)
    void* m_entries;      // time-of-impact re-collision: the entry list

    static hkpDynamicsJob& from(hkJobQueueEntry& entry) { return *reinterpret_cast<hkpDynamicsJob*>(&entry); }
    static const hkpDynamicsJob& from(const hkJobQueueEntry& entry)
    {
        return *reinterpret_cast<const hkpDynamicsJob*>(&entry);
    }
    static hkJobQueueEntry make(Kind kind, int islandIndex, hkpSimulationIsland* island, hkpIslandTask* task)
    {
        hkJobQueueEntry entry;
        memset(&entry, 0, sizeof(entry));
        hkpDynamicsJob& job = from(entry);
        job.m_kind = kind;
        job.m_islandIndex = hkUint16(islandIndex);
        job.m_island = island;
        job.m_task = task;
        return entry;
    }
};
static_assert(sizeof(hkpDynamicsJob) <= sizeof(hkJobQueueEntry), "a job fits the queue's record");

// One island solved by several jobs. The counts of outstanding jobs change under the job queue's lock (in
// its finish callback); the solver buffer belongs to the island's jobs until its broad-phase job frees
// the task.
struct hkpIslandTask
{
    int m_numSetupJobsLeft = 0;     // build-accumulator jobs and the integrate job's set-up record
    int m_numJacobianJobsLeft = 0;  // Jacobian build tasks
    int m_numIntegrateJobsLeft = 0; // integrate-motion jobs
    // A solve spread over jobs: the island's constraints in conflict-free batches, each Jacobian task
    // of a batch with a fixed record of its own (the t-th task of a batch uses the t-th record of its
    // batch's parity from m_firstTaskFixedRecord on), so that no two jobs write one record. Every pass
    // of the solve and the export run in one stage, as one chain of claims (m_solvePass: tasks of two
    // consecutive batches may run at once), the tasks applying their bodies' gravity and velocity passes
    // themselves.
    bool m_parallelSolve = false;
    int m_firstTaskFixedRecord = 0;
    int m_numTaskFixedRecords = 0; // of each parity
    hkpSolvePass m_solvePass;
    // No room for the solver buffer: the set-up's last job sends the island on to its broad phase.
    bool m_setupFailed = false;
    int m_numStageJobsLeft = 0; // tickets of the solve
    // Task exports still to run: the last one gathers the capped points of every area.
    std::atomic<int> m_numExportJobsLeft{0};
    int m_numEntityBatches = 0; // ((entities - 1) >> 7) + 1
    hkUint32 m_smallestRestCount = 0xffffffffu;
    // The island output's accumulator area (record 0 is the fixed record) and solver buffer.
    hkpVelocityAccumulator* m_accumulators = HK_NULL;
    hkUint8* m_schemas = HK_NULL;
    hkReal* m_temps = HK_NULL;
    hkpEntity* const* m_entities = HK_NULL;
    int m_numEntities = 0;
    hkpJacobianTasks m_jacobianTasks;
    // The threads the step had when the island's last solve spread over jobs ended (kept by reset: the
    // next step's solve expects them).
    int m_threadsAtLastSolve = 0;
    // The joint group of each joint tree of the solve (m_jacobianTasks.m_trees), kept with their memory
    // from step to step.
    hkArray<hkpJointGroupSolver*> m_jointGroups;

    hkpIslandTask() = default;
    hkpIslandTask(const hkpIslandTask&) = delete;
    hkpIslandTask& operator=(const hkpIslandTask&) = delete;
    ~hkpIslandTask()
    {
        for (hkpJointGroupSolver* group : m_jointGroups) delete group;
    }

    // The accumulator index of task t's fixed record.
    int getFixedRecordOfTask(int t) const
    {
        const hkpJacobianTask& task = m_jacobianTasks.m_tasks[t];
        return m_firstTaskFixedRecord + (task.m_batch & 1) * m_numTaskFixedRecords +
               (t - m_jacobianTasks.m_batches[task.m_batch].m_firstTask);
    }

    // Back to the state of a new task for another step; the arrays keep their storage.
    void reset()
    {
        m_numSetupJobsLeft = 0;
        m_numJacobianJobsLeft = 0;
        m_numIntegrateJobsLeft = 0;
        m_parallelSolve = false;
        m_firstTaskFixedRecord = 0;
        m_numTaskFixedRecords = 0;
        m_setupFailed = false;
        m_numStageJobsLeft = 0;
        m_numExportJobsLeft.store(0, std::memory_order_relaxed);
        m_numEntityBatches = 0;
        m_smallestRestCount = 0xffffffffu;
        m_accumulators = HK_NULL;
        m_schemas = HK_NULL;
        m_temps = HK_NULL;
        m_entities = HK_NULL;
        m_numEntities = 0;
        m_jacobianTasks.clear();
    }
};
