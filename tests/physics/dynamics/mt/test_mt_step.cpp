// The multithreaded step on one thread and its protocol: the master's preparation and finish, the job
// kinds each island goes through, the cut of large islands into jobs, and pairs between islands.
#include <gtest/gtest.h>

#include "hkpMtTestScenes.h"
#include "physics/base/monitor/hkMonitorStream.h"
#include "physics/collide/broadphase/hkpBroadPhaseHandle.h"
#include "physics/collide/world/hkpConstraintInstance.h"
#include "physics/constraint/contact/hkpSimpleContactConstraintAtom.h"
#include "physics/constraint/contact/hkpSimpleContactConstraintData.h"
#include "physics/constraint/instance/hkpConstraintInternal.h"
#include "physics/constraint/solver/hkpConstraintSolver.h"
#include "physics/dispatch/hkpCollisionInterface.h"
#include "physics/dynamics/simulation/mt/hkpDynamicsJob.h"
#include "physics/dynamics/world/listener/hkpWorldListeners.h"
#include "tests/support/hkTestMemory.h"
#include "tests/support/physics/simulation/hkpTestMtStepper.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace hkpMtTestScenes;

namespace
{
struct JobTrace
{
    struct Record
    {
        int m_kind;
        int m_islandIndex;
        const hkpSimulationIsland* m_island;
        hkUint32 m_first;
        hkUint32 m_count;
        hkUint32 m_batch;
        int m_step;
        int m_microStep;
    };
    std::mutex m_mutex;
    std::vector<Record> m_records;
    const hkpIslandTask* m_solvedTask = HK_NULL; // the first island solved in batches, while it is solved

    static void observe(void* context, const hkpDynamicsJob& job)
    {
        JobTrace* self = static_cast<JobTrace*>(context);
        std::lock_guard<std::mutex> lock(self->m_mutex);
        self->m_records.push_back({job.m_kind, job.m_islandIndex, job.m_island, job.m_first, job.m_count,
                                   job.m_batch, job.m_step, job.m_microStep});
        if (job.m_kind == hkpDynamicsJob::SOLVE_BATCH && !self->m_solvedTask) self->m_solvedTask = job.m_task;
    }
    void attach(hkpTestBoxWorld& scene) { simulationOf(scene)->setJobObserver(&observe, this); }
    std::vector<int> kindsOf(int islandIndex) const
    {
        std::vector<int> kinds;
        for (const Record& r : m_records)
            if (r.m_islandIndex == islandIndex &&
                (kinds.empty() || kinds.back() != r.m_kind || r.m_kind == hkpDynamicsJob::INTEGRATE))
                kinds.push_back(r.m_kind);
        return kinds;
    }
    std::vector<std::pair<hkUint32, hkUint32>> rangesOf(int kind) const
    {
        std::vector<std::pair<hkUint32, hkUint32>> ranges;
        for (const Record& r : m_records)
            if (r.m_kind == kind) ranges.push_back({r.m_first, r.m_count});
        return ranges;
    }
};

class hkpMtStepTest : public ::testing::Test
{
protected:
    hkScopedTestMemory m_memory;
};

hkpStepResult stepAlone(hkpTestBoxWorld& scene)
{
    scene.m_world->resetThreadTokens();
    return scene.m_world->stepDeltaTime(hkpTestBoxWorld::kDeltaTime);
}
} // namespace

TEST_F(hkpMtStepTest, OneThreadAloneIsTheMasterRunsEveryJobAndFinishesTheStep)
{
    hkpTestBoxWorld scene(worldCinfo());
    addStacks(scene, 2, 1, 3);
    hkpRigidBody* falling = scene.addBox(kUnitHalf, hkVector4(10.0f, 5.0f, 0.0f));
    JobTrace trace;
    trace.attach(scene);
    hkpMultiThreadedSimulation* simulation = simulationOf(scene);
    const hkReal start = scene.m_world->getCurrentTime();

    EXPECT_EQ(stepAlone(scene), HK_STEP_RESULT_SUCCESS);
    EXPECT_EQ(simulation->getStepState(), hkpMultiThreadedSimulation::STEP_CLOSED);
    EXPECT_FLOAT_EQ(scene.m_world->getCurrentTime(), start + hkpTestBoxWorld::kDeltaTime);
    EXPECT_EQ(scene.m_world->getCurrentPsiTime(), scene.m_world->getCurrentTime());
    EXPECT_LT(falling->getPosition()(1), 5.0f);
    EXPECT_FALSE(trace.m_records.empty());
    EXPECT_FALSE(scene.m_world->areCriticalOperationsLocked());

    EXPECT_EQ(stepAlone(scene), HK_STEP_RESULT_SUCCESS);
    EXPECT_FLOAT_EQ(scene.m_world->getCurrentTime(), start + 2.0f * hkpTestBoxWorld::kDeltaTime);
}

// A thread that took part in a step and calls the step again without new tokens means the next step: it
// gets it (a warning, once per world, says that the tokens were not reset), where it used to be taken for
// a late thread of the finished step and every step after the first was lost.
TEST_F(hkpMtStepTest, AThreadSteppingAgainWithoutNewTokensStepsWithOneWarningPerWorld)
{
    hkMessageRecorder messages;
    auto warnings = [&]
    {
        int n = 0;
        for (const hkMessageRecorder::Message& m : messages.messages())
            n += m.id == hkpMultiThreadedSimulation::STEP_AGAIN_WITHOUT_RESET_WARNING_ID;
        return n;
    };
    for (int world = 0; world < 2; ++world)
    {
        SCOPED_TRACE(world);
        hkpTestBoxWorld scene(worldCinfo());
        addStacks(scene, 1, 1, 2);
        hkpRigidBody* falling = scene.addBox(kUnitHalf, hkVector4(10.0f, 5.0f, 0.0f));
        const hkReal start = scene.m_world->getCurrentTime();
        scene.m_world->resetThreadTokens();
        hkReal y = falling->getPosition()(1);
        for (int step = 1; step <= 5; ++step)
        {
            EXPECT_EQ(scene.m_world->stepDeltaTime(hkpTestBoxWorld::kDeltaTime), HK_STEP_RESULT_SUCCESS);
            EXPECT_FLOAT_EQ(scene.m_world->getCurrentTime(),
                            start + hkReal(step) * hkpTestBoxWorld::kDeltaTime);
            EXPECT_LT(falling->getPosition()(1), y) << step;
            y = falling->getPosition()(1);
        }
        EXPECT_EQ(warnings(), world + 1);
        // The same scene stepped with new tokens every time ends with the same bits.
        hkpTestBoxWorld reference(worldCinfo());
        addStacks(reference, 1, 1, 2);
        reference.addBox(kUnitHalf, hkVector4(10.0f, 5.0f, 0.0f));
        for (int step = 0; step < 5; ++step) stepAlone(reference);
        EXPECT_EQ(scene.hashState(), reference.hashState());
        EXPECT_EQ(warnings(), world + 1);
    }
}

TEST_F(hkpMtStepTest, AStepWithoutActiveIslandsQueuesNoJobAndStillAdvancesTime)
{
    hkpTestBoxWorld scene(worldCinfo());
    scene.addGround();
    JobTrace trace;
    trace.attach(scene);
    const hkReal start = scene.m_world->getCurrentTime();
    EXPECT_EQ(stepAlone(scene), HK_STEP_RESULT_SUCCESS);
    EXPECT_TRUE(trace.m_records.empty());
    EXPECT_FLOAT_EQ(scene.m_world->getCurrentTime(), start + hkpTestBoxWorld::kDeltaTime);
}

TEST_F(hkpMtStepTest, EachIslandGoesThroughTheJobKindsOfItsSize)
{
    using J = hkpDynamicsJob;
    struct Case
    {
        const char* m_name;
        int m_islandLimit;
        int m_parallelSolveLimit;
        std::vector<int> m_kinds;
    };
    // The stack's island solved in batches: every pass of every solver step in one stage (its tasks apply
    // the gravity and velocity passes of their bodies), the export of each task at its end.
    const std::vector<int> batched = {
        J::INTEGRATE,         J::BUILD_ACCUMULATORS, J::BUILD_JACOBIANS, J::SOLVE_BATCH, J::EXPORT,
        J::INTEGRATE_MOTIONS, J::BROAD_PHASE,        J::NARROW_PHASE,    J::POST_COLLIDE};
    const Case cases[] = {
        {"solved by one job", 70, 1, {J::INTEGRATE, J::BROAD_PHASE, J::NARROW_PHASE, J::POST_COLLIDE}},
        {"cut into jobs",
         1,
         256,
         {J::INTEGRATE, J::BUILD_ACCUMULATORS, J::BUILD_JACOBIANS, J::SOLVE_AND_EXPORT, J::INTEGRATE_MOTIONS,
          J::BROAD_PHASE, J::NARROW_PHASE, J::POST_COLLIDE}},
        {"solved in batches", 1, 1, batched},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_name);
        hkpTestBoxWorld scene(worldCinfo());
        addStacks(scene, 1, 1, 4);
        scene.m_world->setMultithreadedSetting(c.m_islandLimit);
        simulationOf(scene)->setParallelSolveConstraintLimit(c.m_parallelSolveLimit);
        ASSERT_EQ(stepAlone(scene), HK_STEP_RESULT_SUCCESS); // the stack's contacts join it into one island
        ASSERT_EQ(stepAlone(scene), HK_STEP_RESULT_SUCCESS);
        ASSERT_EQ(scene.m_world->getActiveSimulationIslands().getSize(), 1);
        JobTrace trace;
        trace.attach(scene);
        ASSERT_EQ(stepAlone(scene), HK_STEP_RESULT_SUCCESS);
        EXPECT_EQ(trace.kindsOf(0), c.m_kinds);
    }
}

TEST_F(hkpMtStepTest, AnIslandOf300BodiesIsCutIntoJobsOf128_128And44)
{
    hkpTestBoxWorld scene(worldCinfo());
    addTouchingLayer(scene, 15, 20);
    // The boxes' agents join them at once; their contact points come with the first steps.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(stepAlone(scene), HK_STEP_RESULT_SUCCESS);
    ASSERT_EQ(scene.m_world->getActiveSimulationIslands().getSize(), 1);
    ASSERT_EQ(largestActiveIsland(scene)->getEntityCount(), 300);
    ASSERT_GT(largestActiveIsland(scene)->m_numConstraints, 300);
    JobTrace trace;
    trace.attach(scene);
    ASSERT_EQ(stepAlone(scene), HK_STEP_RESULT_SUCCESS);
    const std::vector<std::pair<hkUint32, hkUint32>> expected = {{0, 128}, {128, 128}, {256, 44}};
    EXPECT_EQ(trace.rangesOf(hkpDynamicsJob::BUILD_ACCUMULATORS), expected);
    EXPECT_EQ(trace.rangesOf(hkpDynamicsJob::INTEGRATE_MOTIONS), expected);
    using J = hkpDynamicsJob;
    // The island's agent sectors go to narrow-phase jobs covering each once, in order: the world's batch
    // each, or more sectors a job where that would make more than the most narrow-phase jobs; such large
    // jobs are made of runs of sectors, and the last two jobs' worth goes a run at a time.
    const int numSectors = largestActiveIsland(scene)->m_agentTrack.m_sectors.getSize();
    const hkUint32 worldBatch = hkUint32(scene.m_world->m_maxSectorsPerCollideTask);
    const std::vector<std::pair<hkUint32, hkUint32>> ranges = trace.rangesOf(hkpDynamicsJob::NARROW_PHASE);
    ASSERT_GT(ranges.size(), 1u);
    const hkUint32 batch = ranges[0].second;
    const hkUint32 run = (batch + J::NARROW_PHASE_RUNS_PER_JOB - 1) / J::NARROW_PHASE_RUNS_PER_JOB;
    const bool large = hkUint32(numSectors) > worldBatch * J::MAX_NARROW_PHASE_JOBS;
    if (large)
    {
        EXPECT_GT(batch, worldBatch);
        EXPECT_GT(int(ranges.size()), J::MAX_NARROW_PHASE_JOBS / 2);
        EXPECT_LE(int(ranges.size()), J::MAX_NARROW_PHASE_JOBS + 2 * J::NARROW_PHASE_RUNS_PER_JOB + 1);
    }
    else
    {
        EXPECT_EQ(batch, worldBatch);
        EXPECT_LE(int(ranges.size()), J::MAX_NARROW_PHASE_JOBS);
    }
    hkUint32 next = 0;
    hkUint32 inRuns = 0;
    for (size_t i = 0; i < ranges.size(); ++i)
    {
        EXPECT_EQ(ranges[i].first, next);
        const bool last = i + 1 == ranges.size();
        if (!large && !last)
        {
            EXPECT_EQ(ranges[i].second, batch);
        }
        if (large && ranges[i].second != batch)
        {
            // A run, or the short piece at the end of the sectors.
            EXPECT_TRUE(ranges[i].second <= run || ranges[i].first + ranges[i].second == hkUint32(numSectors))
                << "piece " << i;
            inRuns += ranges[i].second;
        }
        EXPECT_LE(ranges[i].second, batch);
        next = ranges[i].first + ranges[i].second;
    }
    EXPECT_LE(inRuns, 3 * batch);
    EXPECT_EQ(next, hkUint32(numSectors));
    // The layer still rests where it was made.
    EXPECT_EQ(scene.countInPlace(0.05f), 300);
}

// The accumulator records the schemas of one Jacobian task's area address.
std::set<int> recordsOfTask(const hkpIslandTask& task, int t)
{
    std::set<int> records;
    // A task solved on its own ends its area with an end marker, within the room the area was given.
    const hkpJacobianTask& jt = task.m_jacobianTasks.m_tasks[t];
    const hkUint8* schema = task.m_schemas + jt.m_schemaOffset;
    const hkUint8* const room = schema + jt.m_schemaBytes;
    while (schema < room && schema[0] != SCHEMA_TYPE_END)
    {
        if (schema[0] == SCHEMA_TYPE_HEADER)
        {
            const hkpJacobianHeaderSchema& header = *reinterpret_cast<const hkpJacobianHeaderSchema*>(schema);
            records.insert(header.m_accumulatorIndexA);
            records.insert(header.m_accumulatorIndexB);
        }
        const int bytes = hkpConstraintSolver::getSchemaSize(schema);
        if (bytes <= 0 || bytes == 255) break;
        schema += bytes;
    }
    EXPECT_TRUE(schema < room && schema[0] == SCHEMA_TYPE_END) << "task " << t;
    return records;
}

// Checks the island task while its first solve-batch job runs: the tasks of one batch address disjoint
// records, and a body outside the island is each task's own fixed record, never the shared record 0.
struct BatchRecordCheck
{
    JobTrace m_trace;
    int m_numBatches = 0;
    int m_numTasks = 0;
    int m_tasksWithFixedRecord = 0;
    std::vector<int> m_batchOrder; // batches along their chain
    std::vector<int> m_batchOfTask;

    static void observe(void* context, const hkpDynamicsJob& job)
    {
        BatchRecordCheck* self = static_cast<BatchRecordCheck*>(context);
        const bool first = !self->m_trace.m_solvedTask && job.m_kind == hkpDynamicsJob::SOLVE_BATCH;
        JobTrace::observe(&self->m_trace, job);
        if (first) self->check(*job.m_task);
    }
    void check(const hkpIslandTask& task)
    {
        const hkpJacobianTasks& tasks = task.m_jacobianTasks;
        m_numBatches = tasks.m_batches.getSize();
        m_numTasks = tasks.m_tasks.getSize();
        for (int b = 0; b >= 0 && int(m_batchOrder.size()) <= m_numBatches; b = tasks.m_batches[b].m_next)
            m_batchOrder.push_back(b);
        for (const hkpJacobianTask& t : tasks.m_tasks) m_batchOfTask.push_back(t.m_batch);
        // Two consecutive batches run at once: their tasks' fixed records are apart.
        std::set<int> fixedOfBatchBefore;
        for (const hkpSolverBatch& batch : tasks.m_batches)
        {
            std::set<int> fixedOfBatch;
            for (int t = batch.m_firstTask; t < batch.m_firstTask + batch.m_numTasks; ++t)
            {
                const int fixedRecord = task.getFixedRecordOfTask(t);
                EXPECT_EQ(fixedOfBatchBefore.count(fixedRecord), 0u) << "task " << t;
                EXPECT_GT(fixedRecord, task.m_numEntities + 1) << "task " << t;
                fixedOfBatch.insert(fixedRecord);
            }
            fixedOfBatchBefore = fixedOfBatch;
        }
        for (const hkpSolverBatch& batch : tasks.m_batches)
        {
            std::map<int, int> owner;
            for (int t = batch.m_firstTask; t < batch.m_firstTask + batch.m_numTasks; ++t)
            {
                const int fixedRecord = task.getFixedRecordOfTask(t);
                for (int record : recordsOfTask(task, t))
                {
                    EXPECT_NE(record, 0) << "task " << t;
                    EXPECT_TRUE(record <= task.m_numEntities || record == fixedRecord) << "task " << t;
                    if (record == fixedRecord) ++m_tasksWithFixedRecord;
                    const auto placed = owner.emplace(record, t);
                    EXPECT_TRUE(placed.second)
                        << "record " << record << " in tasks " << placed.first->second << " and " << t;
                }
            }
        }
    }
};

TEST_F(hkpMtStepTest, ABatchSolveRunsEveryTaskOncePerPassInBatchOrderAndItsTasksShareNoRecord)
{
    hkpTestBoxWorld scene(worldCinfo());
    addTouchingLayer(scene, 15, 20);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(stepAlone(scene), HK_STEP_RESULT_SUCCESS);
    ASSERT_EQ(scene.m_world->getActiveSimulationIslands().getSize(), 1);
    ASSERT_GE(largestActiveIsland(scene)->m_numConstraints,
              int(hkpMultiThreadedSimulation::DEFAULT_PARALLEL_SOLVE_CONSTRAINT_LIMIT));
    BatchRecordCheck check;
    simulationOf(scene)->setJobObserver(&BatchRecordCheck::observe, &check);
    ASSERT_EQ(stepAlone(scene), HK_STEP_RESULT_SUCCESS);
    ASSERT_TRUE(check.m_trace.m_solvedTask);
    EXPECT_GT(check.m_numBatches, 1);
    EXPECT_GT(check.m_numTasks, check.m_numBatches);
    EXPECT_GT(check.m_tasksWithFixedRecord, 0); // the boxes' contacts with the ground

    // Every pass of every solver step walks the batches in order and runs each task exactly once.
    const hkpSolverInfo& info = scene.m_world->m_dynamicsStepInfo.m_solverInfo;
    std::vector<std::vector<int>> expected;
    for (int step = 0; step < info.m_numSteps; ++step)
        for (int pass = 0; pass < info.m_numMicroSteps; ++pass)
            for (int b : check.m_batchOrder)
                for (int t = 0; t < check.m_numTasks; ++t)
                    if (check.m_batchOfTask[size_t(t)] == b) expected.push_back({step, pass, b, t});
    std::vector<std::vector<int>> ran;
    for (const JobTrace::Record& r : check.m_trace.m_records)
        if (r.m_kind == hkpDynamicsJob::SOLVE_BATCH)
            for (hkUint32 t = r.m_first; t < r.m_first + r.m_count; ++t)
                ran.push_back({r.m_step, r.m_microStep, int(r.m_batch), int(t)});
    EXPECT_EQ(int(check.m_batchOrder.size()), check.m_numBatches);
    EXPECT_EQ(ran, expected);
    // The layer still rests where it was made.
    EXPECT_EQ(scene.countInPlace(0.05f), 300);
}

TEST_F(hkpMtStepTest, BodiesOfTwoIslandsThatStartToTouchGetTheirAgentAndOneIslandInTheMastersFinish)
{
    hkpTestBoxWorld scene(worldCinfo());
    scene.addGround();
    hkpRigidBody* a = scene.addBox(kUnitHalf, hkVector4(-1.0f, 0.5f, 0.0f));
    hkpRigidBody* b = scene.addBox(kUnitHalf, hkVector4(1.0f, 0.5f, 0.0f));
    a->setLinearVelocity(hkVector4(3.0f, 0.0f, 0.0f));
    b->setLinearVelocity(hkVector4(-3.0f, 0.0f, 0.0f));

    struct Seen
    {
        hkpRigidBody* m_a;
        hkpRigidBody* m_b;
        bool m_sameIslandInJobs = false;
        static void observe(void* context, const hkpDynamicsJob& job)
        {
            Seen* self = static_cast<Seen*>(context);
            if (job.m_kind == hkpDynamicsJob::NARROW_PHASE &&
                self->m_a->getSimulationIsland() == self->m_b->getSimulationIsland())
                self->m_sameIslandInJobs = true;
        }
    } seen{a, b};
    int step = 0;
    while (!hkpAgentTrack::findAgent(*a->getCollidable(), *b->getCollidable()) && step < 60)
    {
        ASSERT_NE(a->getSimulationIsland(), b->getSimulationIsland());
        simulationOf(scene)->setJobObserver(&Seen::observe, &seen);
        ASSERT_EQ(stepAlone(scene), HK_STEP_RESULT_SUCCESS);
        ++step;
    }
    ASSERT_LT(step, 60);
    // The step that found the pair ran all its jobs with the two islands apart.
    EXPECT_FALSE(seen.m_sameIslandInJobs);
    EXPECT_EQ(a->getSimulationIsland(), b->getSimulationIsland());
}

TEST_F(hkpMtStepTest, AnIslandThatAsksToBeSplitIsSplitOnlyAtEveryEighthOfItsSteps)
{
    hkpWorldCinfo info = worldCinfo();
    info.m_gravity.setZero4();
    hkpTestBoxWorld scene(info);
    hkpRigidBody* a = scene.addBox(kUnitHalf, hkVector4(0.0f, 5.0f, 0.0f));
    hkpRigidBody* b = scene.addBox(kUnitHalf, hkVector4(1.0f, 5.0f, 0.0f));
    int step = 0;
    while (a->getSimulationIsland() != b->getSimulationIsland() && step < 10)
    {
        ASSERT_EQ(stepAlone(scene), HK_STEP_RESULT_SUCCESS);
        ++step;
    }
    ASSERT_EQ(a->getSimulationIsland(), b->getSimulationIsland());

    // Apart and without their agent, the two still share the island that asked to be split.
    a->setLinearVelocity(hkVector4(-2.0f, 0.0f, 0.0f));
    b->setLinearVelocity(hkVector4(2.0f, 0.0f, 0.0f));
    step = 0;
    while (hkpAgentTrack::findAgent(*a->getCollidable(), *b->getCollidable()) && step < 60)
    {
        ASSERT_EQ(stepAlone(scene), HK_STEP_RESULT_SUCCESS);
        ++step;
    }
    hkpSimulationIsland* island = a->getSimulationIsland();
    ASSERT_EQ(island, b->getSimulationIsland());
    ASSERT_TRUE(island->m_splitRequested);

    const int interval = hkpMultiThreadedSimulation::SPLIT_CHECK_INTERVAL;
    island->m_splitCheckFrameCounter = 0;
    for (int s = 1; s < interval; ++s)
    {
        ASSERT_EQ(stepAlone(scene), HK_STEP_RESULT_SUCCESS);
        EXPECT_EQ(a->getSimulationIsland(), b->getSimulationIsland()) << "split after " << s << " steps";
    }
    ASSERT_EQ(stepAlone(scene), HK_STEP_RESULT_SUCCESS);
    EXPECT_NE(a->getSimulationIsland(), b->getSimulationIsland());
    EXPECT_EQ(scene.m_world->getActiveSimulationIslands().getSize(), 2);
}

namespace
{
// Two stacks of two joined by a plank across their tops, in a world that solves every island with
// constraints by jobs: one island once their contacts exist.
hkpRigidBody* addPlankedStacks(hkpTestBoxWorld& scene)
{
    addStacks(scene, 2, 1, 2);
    hkpRigidBody* plank = scene.addBox(hkVector4(2.0f, 0.25f, 0.5f), hkVector4(1.5f, 2.25f, 0.0f));
    scene.m_world->setMultithreadedSetting(1);
    simulationOf(scene)->setParallelSolveConstraintLimit(1);
    return plank;
}
} // namespace

TEST_F(hkpMtStepTest, AnIslandSolvedByJobsIsCheckedForItsPartsByAJobOfItsOwnAndSplitInTheFinish)
{
    // Two stacks joined by a plank across their tops; the plank goes, and the island of both asks to be
    // split. It is solved by jobs, so its check is a job beside the solve, and the flush of its narrow
    // phase (which changes the lists the check reads) waits for it. On one thread or two, the island is
    // split at its eighth step, in the same way.
    hkUint64 hashes[2] = {0, 0};
    for (int threads : {1, 2})
    {
        SCOPED_TRACE(threads);
        hkpTestBoxWorld scene(worldCinfo());
        hkpRigidBody* plank = addPlankedStacks(scene);
        hkpTestMtStepper stepper(scene.m_world, threads);
        auto step = [&] { return stepper.step(hkpTestBoxWorld::kDeltaTime)[0]; };
        for (int i = 0; i < 10; ++i) ASSERT_EQ(step(), HK_STEP_RESULT_SUCCESS);
        const hkpRigidBody* left = scene.m_dynamic[0];
        const hkpRigidBody* right = scene.m_dynamic[2];
        ASSERT_EQ(left->getSimulationIsland(), right->getSimulationIsland());

        scene.m_world->removeEntity(plank);
        hkpSimulationIsland* island = left->getSimulationIsland();
        ASSERT_TRUE(island->m_splitRequested);
        island->m_splitCheckFrameCounter = 0;
        for (int s = 1; s < hkpMultiThreadedSimulation::SPLIT_CHECK_INTERVAL; ++s)
        {
            ASSERT_EQ(step(), HK_STEP_RESULT_SUCCESS);
            ASSERT_EQ(left->getSimulationIsland(), right->getSimulationIsland()) << "split after " << s;
        }
        JobTrace trace;
        trace.attach(scene);
        ASSERT_EQ(step(), HK_STEP_RESULT_SUCCESS);
        simulationOf(scene)->setJobObserver(HK_NULL, HK_NULL);

        EXPECT_NE(left->getSimulationIsland(), right->getSimulationIsland());
        EXPECT_EQ(scene.m_dynamic[1]->getSimulationIsland(), left->getSimulationIsland());
        EXPECT_EQ(scene.m_dynamic[3]->getSimulationIsland(), right->getSimulationIsland());
        int check = -1;
        int flush = -1;
        for (size_t r = 0; r < trace.m_records.size(); ++r)
        {
            if (trace.m_records[r].m_island != island) continue;
            if (trace.m_records[r].m_kind == hkpDynamicsJob::SPLIT_ISLAND) check = int(r);
            if (trace.m_records[r].m_kind == hkpDynamicsJob::POST_COLLIDE) flush = int(r);
        }
        ASSERT_GE(check, 0);
        EXPECT_GT(flush, check);
        for (int i = 0; i < 20; ++i) ASSERT_EQ(step(), HK_STEP_RESULT_SUCCESS);
        hashes[threads - 1] = scene.hashState();
    }
    EXPECT_EQ(hashes[0], hashes[1]);
}

namespace
{
// Counts the step's questions for a number of bytes and answers no to the one numbered m_refuse; with
// m_shortInNarrowPhase, answers no to the question for any memory at all.
class RefusingMemory : public hkMallocMemory
{
public:
    hkBool hasMemoryAvailable(int nbytes) override
    {
        if (nbytes <= 0) return !m_shortInNarrowPhase; // the narrow phase asks for any memory at all
        m_asked.push_back(nbytes);
        return int(m_asked.size()) != m_refuse;
    }
    std::vector<int> m_asked;
    int m_refuse = 0;
    bool m_shortInNarrowPhase = false;
};

// A RefusingMemory in place of the physics memory for the object's lifetime.
class ScopedRefusingMemory
{
public:
    ScopedRefusingMemory() : m_memory(new RefusingMemory()), m_previous(hkMemory::getInstancePtr())
    {
        m_previous->addReference();
        hkMemory::replaceInstance(m_memory);
        m_memory->removeReference();
    }
    ~ScopedRefusingMemory()
    {
        hkMemory::replaceInstance(m_previous);
        m_previous->removeReference();
    }
    ScopedRefusingMemory(const ScopedRefusingMemory&) = delete;
    ScopedRefusingMemory& operator=(const ScopedRefusingMemory&) = delete;

    RefusingMemory* m_memory;

private:
    hkMemory* m_previous;
};
} // namespace

TEST_F(hkpMtStepTest, NoRoomForTheSchemasAfterTheAccumulatorsIsTheStepsFailureAndTheNextStepResumes)
{
    // A large island lays out its accumulators (so that jobs build them) before its Jacobian tasks are
    // made; when the schemas then find no room, the island keeps its motion, the step reports the
    // shortage once its accumulator jobs are done, and the next step completes it.
    ScopedRefusingMemory refusing;
    RefusingMemory* memory = refusing.m_memory;
    {
        hkScopedThreadMemory threadMemory(memory);
        hkpTestBoxWorld scene(worldCinfo());
        addTouchingLayer(scene, 15, 20);
        for (int i = 0; i < 3; ++i) ASSERT_EQ(stepAlone(scene), HK_STEP_RESULT_SUCCESS);
        const hkpSimulationIsland* island = largestActiveIsland(scene);
        ASSERT_EQ(scene.m_world->getActiveSimulationIslands().getSize(), 1);
        // The fixed record, the entities', the terminator and two sets of the tasks' fixed records.
        const int accumulatorBytes =
            (island->getEntityCount() + 2 +
             2 * hkpJacobianTasks::getNumTasksOfBatch(island->m_numConstraints, true)) *
            hkpVelocityAccumulator::SIZE;

        // The step asks for the largest solver buffer, then the accumulators, then the schemas.
        memory->m_asked.clear();
        memory->m_refuse = 3;
        JobTrace trace;
        trace.attach(scene);
        const hkReal psi = scene.m_world->getCurrentPsiTime();
        std::vector<hkVector4> before;
        for (const hkpRigidBody* body : scene.m_dynamic) before.push_back(body->getLinearVelocity());
        EXPECT_EQ(stepAlone(scene), HK_STEP_RESULT_MEMORY_FAILURE_DURING_COLLIDE);
        ASSERT_GE(memory->m_asked.size(), 3u);
        EXPECT_EQ(memory->m_asked[1], accumulatorBytes);
        EXPECT_EQ(scene.m_world->getCurrentPsiTime(), psi);
        for (size_t i = 0; i < scene.m_dynamic.size(); ++i)
            EXPECT_TRUE(scene.m_dynamic[i]->getLinearVelocity().equals3(before[i], 0.0f)) << "body " << i;
        // The accumulators were built, no Jacobian was, and the island went on to its broad phase.
        const std::vector<int> kinds = trace.kindsOf(0);
        EXPECT_NE(std::find(kinds.begin(), kinds.end(), int(hkpDynamicsJob::BUILD_ACCUMULATORS)),
                  kinds.end());
        EXPECT_EQ(std::find(kinds.begin(), kinds.end(), int(hkpDynamicsJob::BUILD_JACOBIANS)), kinds.end());
        EXPECT_NE(std::find(kinds.begin(), kinds.end(), int(hkpDynamicsJob::BROAD_PHASE)), kinds.end());
        simulationOf(scene)->setJobObserver(HK_NULL, HK_NULL);

        memory->m_refuse = 0;
        EXPECT_EQ(stepAlone(scene), HK_STEP_RESULT_SUCCESS);
        EXPECT_FLOAT_EQ(scene.m_world->getCurrentPsiTime(), psi + hkpTestBoxWorld::kDeltaTime);
        for (int i = 0; i < 10; ++i) ASSERT_EQ(stepAlone(scene), HK_STEP_RESULT_SUCCESS);
        EXPECT_EQ(scene.countInPlace(0.05f), 300);
    }
}

TEST_F(hkpMtStepTest, AnIslandFoundApartInAStepShortOfMemoryStaysWholeAndAsksAgain)
{
    ScopedRefusingMemory refusing;
    RefusingMemory* memory = refusing.m_memory;
    {
        hkScopedThreadMemory threadMemory(memory);
        hkpTestBoxWorld scene(worldCinfo());
        hkpRigidBody* plank = addPlankedStacks(scene);
        for (int i = 0; i < 10; ++i) ASSERT_EQ(stepAlone(scene), HK_STEP_RESULT_SUCCESS);
        const hkpRigidBody* left = scene.m_dynamic[0];
        const hkpRigidBody* right = scene.m_dynamic[2];
        ASSERT_EQ(left->getSimulationIsland(), right->getSimulationIsland());
        scene.m_world->removeEntity(plank);
        hkpSimulationIsland* island = left->getSimulationIsland();
        island->m_splitCheckFrameCounter = 0;
        for (int s = 1; s < hkpMultiThreadedSimulation::SPLIT_CHECK_INTERVAL; ++s)
            ASSERT_EQ(stepAlone(scene), HK_STEP_RESULT_SUCCESS);

        // The check finds the two stacks apart, but the narrow phase runs short of memory.
        memory->m_shortInNarrowPhase = true;
        EXPECT_EQ(stepAlone(scene), HK_STEP_RESULT_MEMORY_FAILURE_DURING_COLLIDE);
        EXPECT_EQ(left->getSimulationIsland(), right->getSimulationIsland());
        EXPECT_TRUE(island->m_splitRequested);

        // The step that completes it and the next ones succeed; the island is split at its next check.
        memory->m_shortInNarrowPhase = false;
        int steps = 0;
        while (left->getSimulationIsland() == right->getSimulationIsland() &&
               steps <= hkpMultiThreadedSimulation::SPLIT_CHECK_INTERVAL + 1)
        {
            ASSERT_EQ(stepAlone(scene), HK_STEP_RESULT_SUCCESS);
            ++steps;
        }
        EXPECT_NE(left->getSimulationIsland(), right->getSimulationIsland());
        EXPECT_GT(steps, 1);
    }
}

TEST_F(hkpMtStepTest, PairsFoundAndLostByTheUpdatesOfDifferentIslandsEndAsInTheSingleThreadedWorld)
{
    // A moves into the space B leaves within the same step: whichever island's update runs first, the
    // outcome (an agent or none, one island or two) is that of the single-threaded continuous world.
    struct Outcome
    {
        bool m_agent;
        bool m_oneIsland;
        bool operator==(const Outcome& o) const
        {
            return m_agent == o.m_agent && m_oneIsland == o.m_oneIsland;
        }
    };
    auto run = [](int simulationType, int threads, hkReal speedB)
    {
        hkpWorldCinfo info = worldCinfo(simulationType);
        info.m_gravity.setZero4();
        hkpTestBoxWorld scene(info);
        hkpRigidBody* a = scene.addBox(kUnitHalf, hkVector4(0.0f, 5.0f, 0.0f));
        hkpRigidBody* b = scene.addBox(kUnitHalf, hkVector4(1.3f, 5.0f, 0.0f));
        a->setLinearVelocity(hkVector4(60.0f, 0.0f, 0.0f));
        b->setLinearVelocity(hkVector4(speedB, 0.0f, 0.0f));
        if (simulationType == hkpWorldCinfo::SIMULATION_TYPE_MULTITHREADED)
        {
            hkpTestMtStepper stepper(scene.m_world, threads);
            stepper.step(2, hkpTestBoxWorld::kDeltaTime);
        }
        else
        {
            scene.step(2);
        }
        return Outcome{hkpAgentTrack::findAgent(*a->getCollidable(), *b->getCollidable()) != nullptr,
                       a->getSimulationIsland() == b->getSimulationIsland()};
    };
    for (hkReal speedB : {90.0f, 180.0f, 600.0f})
    {
        const Outcome single = run(hkpWorldCinfo::SIMULATION_TYPE_CONTINUOUS, 1, speedB);
        for (int threads : {1, 2, 4})
        {
            SCOPED_TRACE(testing::Message() << speedB << " m/s, " << threads << " threads");
            EXPECT_TRUE(run(hkpWorldCinfo::SIMULATION_TYPE_MULTITHREADED, threads, speedB) == single);
        }
    }
}

TEST_F(hkpMtStepTest, MergingTheIslandsSortedPairListsGivesWhatSortingThemAllGives)
{
    // Few keys and handles, so that lists share pairs and pairs share keys (handles of one type that are
    // not entities have equal keys and are told apart by their addresses); empty lists among them, and
    // numbers of lists that merge in odd and even numbers of passes.
    typedef hkpMultiThreadedSimulation::KeyedPair KeyedPair;
    std::mt19937 random(56);
    hkArray<KeyedPair> merged;
    hkArray<KeyedPair> scratch;
    hkArray<int> ends;
    for (int numLists : {0, 1, 2, 3, 4, 5, 8, 13, 40})
        for (int round = 0; round < 4; ++round)
        {
            SCOPED_TRACE(testing::Message() << numLists << " lists, round " << round);
            std::vector<hkArray<KeyedPair>> lists(static_cast<size_t>(numLists));
            std::vector<KeyedPair> all;
            for (hkArray<KeyedPair>& list : lists)
            {
                const int size = int(random() % 4) == 0 ? 0 : int(random() % 12);
                for (int i = 0; i < size; ++i)
                {
                    KeyedPair& k = list.expandOne();
                    k.m_keyA = random() % 4;
                    k.m_keyB = k.m_keyA + random() % 3;
                    const hkUlong handle = 16 * (1 + random() % 3);
                    k.m_pair.m_a = reinterpret_cast<hkpBroadPhaseHandle*>(handle);
                    k.m_pair.m_b = reinterpret_cast<hkpBroadPhaseHandle*>(handle + 16 * (random() % 2));
                    all.push_back(k);
                }
                std::sort(list.begin(), list.end());
            }
            std::vector<const hkArray<KeyedPair>*> pointers;
            for (const hkArray<KeyedPair>& list : lists) pointers.push_back(&list);
            hkpMultiThreadedSimulation::mergeSortedPairs(pointers.data(), numLists, merged, scratch, ends);
            std::sort(all.begin(), all.end());
            ASSERT_EQ(merged.getSize(), int(all.size()));
            for (int i = 0; i < merged.getSize(); ++i)
            {
                const KeyedPair& m = merged[i];
                const KeyedPair& a = all[size_t(i)];
                EXPECT_TRUE(m.m_keyA == a.m_keyA && m.m_keyB == a.m_keyB && m.m_pair.m_a == a.m_pair.m_a &&
                            m.m_pair.m_b == a.m_pair.m_b)
                    << "at " << i;
            }
        }
}

TEST_F(hkpMtStepTest, ResettingTheTokensWhileAStepRunsIsRefusedAndTheStepFinishes)
{
    hkMessageRecorder messages;
    hkpTestBoxWorld scene(worldCinfo());
    addStacks(scene, 1, 1, 2);
    struct Resetter
    {
        hkpWorld* m_world;
        static void observe(void* context, const hkpDynamicsJob&)
        {
            static_cast<Resetter*>(context)->m_world->resetThreadTokens();
        }
    } resetter{scene.m_world};
    simulationOf(scene)->setJobObserver(&Resetter::observe, &resetter);
    const hkReal start = scene.m_world->getCurrentTime();
    EXPECT_EQ(stepAlone(scene), HK_STEP_RESULT_SUCCESS);
    simulationOf(scene)->setJobObserver(nullptr, nullptr);
    int refused = 0;
    for (const hkMessageRecorder::Message& m : messages.messages())
        refused += m.id == hkpMultiThreadedSimulation::RESET_DURING_STEP_WARNING_ID;
    EXPECT_GT(refused, 0);
    // The tokens of the finished step still stand: the next token is the second.
    EXPECT_FLOAT_EQ(scene.m_world->getCurrentTime(), start + hkpTestBoxWorld::kDeltaTime);
    EXPECT_EQ(scene.m_world->takeThreadToken(), HK_THREAD_TOKEN_SECOND);
}

TEST_F(hkpMtStepTest, CollectedPairsAreOrderedByUidAndAPairFoundAndLostIsDropped)
{
    hkpTestBoxWorld scene(worldCinfo());
    hkpRigidBody* bodies[4];
    for (int i = 0; i < 4; ++i) bodies[i] = scene.addBox(kUnitHalf, hkVector4(10.0f * hkReal(i), 5.0f, 0.0f));
    auto handle = [&](int i) { return bodies[i]->getCollidable()->getBroadPhaseHandle(); };
    auto pair = [&](int i, int j) { return hkpBroadPhasePair{handle(i), handle(j)}; };
    auto uids = [&](const hkArray<hkpBroadPhasePair>& pairs)
    {
        std::vector<std::pair<hkUint32, hkUint32>> out;
        for (const hkpBroadPhasePair& p : pairs)
        {
            auto uidOf = [](hkpBroadPhaseHandle* h)
            {
                const hkpCollidable* c =
                    static_cast<const hkpCollidable*>(static_cast<hkpTypedBroadPhaseHandle*>(h)->getOwner());
                return static_cast<const hkpEntity*>(hkpWorldObject::getWorldObject(c))->getUid();
            };
            out.push_back({uidOf(p.m_a), uidOf(p.m_b)});
        }
        return out;
    };
    const hkUint32 u[4] = {bodies[0]->getUid(), bodies[1]->getUid(), bodies[2]->getUid(),
                           bodies[3]->getUid()};
    ASSERT_TRUE(u[0] < u[1] && u[1] < u[2] && u[2] < u[3]);

    struct Case
    {
        const char* m_name;
        std::vector<std::pair<int, int>> m_added;
        std::vector<std::pair<int, int>> m_lost;
        std::vector<std::pair<int, int>> m_newOut;
        std::vector<std::pair<int, int>> m_lostOut;
    };
    const Case cases[] = {
        {"found by two islands in any order: by uid, smaller first",
         {{3, 2}, {1, 0}, {2, 0}},
         {},
         {{0, 1}, {0, 2}, {2, 3}},
         {}},
        {"found and lost in one step", {{1, 0}, {3, 2}}, {{0, 1}}, {{2, 3}}, {}},
        {"lost then found again", {{2, 1}}, {{1, 2}, {3, 0}}, {}, {{0, 3}}},
        {"found twice, lost once", {{1, 0}, {0, 1}}, {{1, 0}}, {{0, 1}}, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_name);
        hkArray<hkpBroadPhasePair> added;
        hkArray<hkpBroadPhasePair> lost;
        for (const auto& p : c.m_added) added.pushBack(pair(p.first, p.second));
        for (const auto& p : c.m_lost) lost.pushBack(pair(p.first, p.second));
        hkArray<hkpBroadPhasePair> newOut;
        hkArray<hkpBroadPhasePair> lostOut;
        hkpMultiThreadedSimulation::sortAndCancelPairs(added, lost, newOut, lostOut);
        std::vector<std::pair<hkUint32, hkUint32>> expectedNew;
        std::vector<std::pair<hkUint32, hkUint32>> expectedLost;
        for (const auto& p : c.m_newOut) expectedNew.push_back({u[p.first], u[p.second]});
        for (const auto& p : c.m_lostOut) expectedLost.push_back({u[p.first], u[p.second]});
        EXPECT_EQ(uids(newOut), expectedNew);
        EXPECT_EQ(uids(lostOut), expectedLost);
    }
}

namespace
{
// The upward impulse the ground's contact points took in the last solve, read from the results the solve
// exported to them.
hkReal groundImpulse(const hkpTestBoxWorld& scene)
{
    hkReal sum = 0.0f;
    for (hkpRigidBody* body : scene.m_dynamic)
        for (const hkpConstraintInternal& record : body->getConstraintsMaster())
        {
            if (!record.m_entities[0]->isFixed() && !record.m_entities[1]->isFixed()) continue;
            const hkpConstraintData* data = record.m_constraint->getData();
            if (data->getType() != hkpConstraintData::CONSTRAINT_TYPE_CONTACT) continue;
            hkpSimpleContactConstraintAtom* atom =
                static_cast<const hkpSimpleContactConstraintData*>(data)->getAtom();
            for (int i = 0; i < atom->m_numContactPoints; ++i)
                sum += atom->getProperties(i)->m_impulseApplied *
                       hkMath::fabs(atom->getContactPoints()[i].getNormal()(1));
        }
    return sum;
}
} // namespace

TEST_F(hkpMtStepTest, EveryContactGetsTheImpulseItsSolveFoundHoweverTheIslandIsSolved)
{
    // A settled heap: its contacts with the ground carry its weight, whether its island is solved by one
    // job or in batches whose tasks hold constraints that use fewer solver temps than they have room for.
    struct Case
    {
        const char* m_name;
        int m_parallelSolveLimit;
    };
    const Case cases[] = {{"solved by one job", 1 << 30}, {"solved in batches", 1}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_name);
        hkpTestBoxWorld scene(worldCinfo());
        addHeap(scene, 8);
        simulationOf(scene)->setParallelSolveConstraintLimit(c.m_parallelSolveLimit);
        for (int i = 0; i < 300; ++i) ASSERT_EQ(stepAlone(scene), HK_STEP_RESULT_SUCCESS);
        ASSERT_GE(largestActiveIsland(scene)->m_numConstraints,
                  int(hkpMultiThreadedSimulation::DEFAULT_PARALLEL_SOLVE_CONSTRAINT_LIMIT));
        hkReal impulse = 0.0f;
        const int steps = 10;
        for (int i = 0; i < steps; ++i)
        {
            ASSERT_EQ(stepAlone(scene), HK_STEP_RESULT_SUCCESS);
            impulse += groundImpulse(scene);
        }
        const hkReal weight = hkReal(scene.m_dynamic.size()) * -scene.m_world->m_gravity(1) *
                              hkpTestBoxWorld::kDeltaTime * hkReal(steps);
        EXPECT_NEAR(impulse / weight, 1.0f, 0.05f);
    }
}

TEST_F(hkpMtStepTest, TheSecondThreadTakesPiecesFromTheBackOfAJobAndEveryOtherThreadFromItsFront)
{
    using J = hkpDynamicsJob;
    using S = hkpMultiThreadedSimulation;
    struct Case
    {
        const char* m_name;
        int m_kind;
        int m_threadType;
        hkUint32 m_first;
        hkUint32 m_count;
        hkUint32 m_batch;
        int m_split;
        hkUint32 m_takenFirst;
        hkUint32 m_takenCount;
        hkUint32 m_restFirst; // the part left queued, when split
        hkUint32 m_restCount;
        hkUint32 m_run = 0;
    };
    const Case cases[] = {
        {"entity slices, master", J::BUILD_ACCUMULATORS, S::THREAD_TYPE_MASTER, 0, 300, 0, 1, 0, 128, 128,
         172},
        {"entity slices, second", J::INTEGRATE_MOTIONS, S::THREAD_TYPE_SECOND, 0, 300, 0, 1, 256, 44, 0, 256},
        {"entity slices, second, rest of one slice", J::BUILD_ACCUMULATORS, S::THREAD_TYPE_SECOND, 128, 128,
         0, 0, 128, 128, 0, 0},
        {"solve tasks, other", J::SOLVE_BATCH, S::THREAD_TYPE_OTHER, 10, 6, 0, 1, 10, 1, 11, 5},
        {"solve tasks, second", J::SOLVE_BATCH, S::THREAD_TYPE_SECOND, 10, 6, 0, 1, 15, 1, 10, 5},
        {"Jacobian tasks, second", J::BUILD_JACOBIANS, S::THREAD_TYPE_SECOND, 0, 3, 0, 1, 2, 1, 0, 2},
        {"sector batches, master", J::NARROW_PHASE, S::THREAD_TYPE_MASTER, 0, 10, 4, 1, 0, 4, 4, 6},
        {"sector batches, second", J::NARROW_PHASE, S::THREAD_TYPE_SECOND, 0, 10, 4, 1, 8, 2, 0, 8},
        {"sector batches, second, whole batches", J::NARROW_PHASE, S::THREAD_TYPE_SECOND, 4, 8, 4, 1, 8, 4, 4,
         4},
        {"time-of-impact entries in order, second", J::NARROW_PHASE_TOI, S::THREAD_TYPE_SECOND, 0, 10, 4, 1,
         0, 4, 4, 6},
        // Jobs of runs of 2 sectors: a whole job while more than two jobs' worth is left, then a run.
        {"sector runs, master, plenty left", J::NARROW_PHASE, S::THREAD_TYPE_MASTER, 8, 40, 8, 1, 8, 8, 16,
         32, 2},
        {"sector runs, master, near the end", J::NARROW_PHASE, S::THREAD_TYPE_MASTER, 8, 16, 8, 1, 8, 2, 10,
         14, 2},
        {"sector runs, second, near the end", J::NARROW_PHASE, S::THREAD_TYPE_SECOND, 8, 15, 8, 1, 22, 1, 8,
         14, 2},
        {"the last piece, second", J::SOLVE_BATCH, S::THREAD_TYPE_SECOND, 7, 1, 0, 0, 7, 1, 0, 0},
    };
    hkpTestBoxWorld scene(worldCinfo());
    scene.addGround();
    hkJobQueue& queue = *scene.m_world->getSimulationJobQueue();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_name);
        hkJobQueueEntry queued = J::make(J::Kind(c.m_kind), 0, HK_NULL, HK_NULL);
        J::from(queued).m_first = c.m_first;
        J::from(queued).m_count = c.m_count;
        J::from(queued).m_batch = c.m_batch;
        J::from(queued).m_run = c.m_run;
        hkJobQueueEntry taken;
        EXPECT_EQ(S::splitJobCallback(queue, HK_NULL, c.m_threadType, queued, taken), c.m_split);
        EXPECT_EQ(J::from(taken).m_kind, c.m_kind);
        EXPECT_EQ(J::from(taken).m_first, c.m_takenFirst);
        EXPECT_EQ(J::from(taken).m_count, c.m_takenCount);
        if (c.m_split)
        {
            EXPECT_EQ(J::from(queued).m_first, c.m_restFirst);
            EXPECT_EQ(J::from(queued).m_count, c.m_restCount);
        }
    }
}

// The step's timers and counters under their names: the passes of a solve spread over jobs ("StAppGrav",
// "StSolve", "StIntVel"), a split check ("TtSplitIsle"), the wait for the solver's callbacks, and the
// counters of the Jacobian build ("MiNumEntities", "MiNumConstraints", "MiNumJacobians", counted here
// from the island's entities) and of the post-collide flush ("MinumCmds").
TEST_F(hkpMtStepTest, TheStepsTimersAndCountersCarryTheirNames)
{
    hkpTestBoxWorld scene(worldCinfo());
    addPile(scene, 400);
    for (int i = 0; i < 30; ++i) stepAlone(scene);
    hkpSimulationIsland* island = const_cast<hkpSimulationIsland*>(largestActiveIsland(scene));
    ASSERT_GE(island->m_numConstraints, simulationOf(scene)->getParallelSolveConstraintLimit());
    // Its split check is due in the next step.
    island->m_splitRequested = 1;
    island->m_splitCheckFrameCounter = hkUint8(hkpMultiThreadedSimulation::SPLIT_CHECK_INTERVAL - 1);
    const int numEntities = island->getEntityCount();
    int numConstraints = 0;
    for (const hkpEntity* entity : island->m_entities)
        numConstraints += entity->m_constraintsMaster.getSize();

    hkMonitorStream::init();
    hkMonitorStream::getInstancePtr()->resize(8 * 1024 * 1024);
    hkMonitorStream::setTimersEnabled(true);
    stepAlone(scene);
    hkMonitorStream::setTimersEnabled(false);
    std::map<std::string, std::vector<hkUint32>> seen;
    hkMonitorStream* stream = hkMonitorStream::getInstancePtr();
    ASSERT_LT(stream->m_current, stream->m_capacityEnd);
    for (char* p = stream->m_start; p < stream->m_current; p += hkMonitorStream::RECORD_SIZE)
    {
        const hkMonitorStream::TimerRecord* r = reinterpret_cast<const hkMonitorStream::TimerRecord*>(p);
        std::vector<hkUint32>& values = seen[r->m_name];
        if (r->m_name[0] == 'M') values.push_back(r->m_value);
    }
    hkMonitorStream::quit();

    for (const char* name : {"StAppGrav", "StSolve", "StIntVel", "TtSplitIsle", "TtWaitForSolverCallbacks",
                             "MiNumEntities", "MiNumConstraints", "MiNumJacobians", "MinumCmds"})
        EXPECT_EQ(seen.count(name), 1u) << name;
    for (const char* name : {"StApplyGravity", "StIntegrateVelocities", "StSolveBatch", "StSplitCheck"})
        EXPECT_EQ(seen.count(name), 0u) << name;
    // One Jacobian build: the large island's.
    ASSERT_EQ(seen["MiNumEntities"].size(), 1u);
    EXPECT_EQ(seen["MiNumEntities"][0], hkUint32(numEntities));
    EXPECT_EQ(seen["MiNumConstraints"], std::vector<hkUint32>{hkUint32(numConstraints)});
    EXPECT_EQ(seen["MiNumJacobians"], std::vector<hkUint32>{hkUint32(numConstraints)});
    EXPECT_FALSE(seen["MinumCmds"].empty());
}
