// The solve of a large island as one chain of claims over every pass of every solver step, its tasks
// applying their bodies' gravity and velocity passes: the same bits as gravity, passes and velocity
// passes run one after another over the whole island, and the same bits on any number of threads.
#include <gtest/gtest.h>

#include "hkpMtTestScenes.h"
#include "physics/collide/world/hkpConstraintInstance.h"
#include "physics/constraint/instance/hkpConstraintInternal.h"
#include "physics/constraint/solver/hkpConstraintSolver.h"
#include "physics/dynamics/simulation/mt/hkpDynamicsJob.h"
#include "tests/support/hkTestMemory.h"
#include "tests/support/physics/simulation/hkpTestMtStepper.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

using namespace hkpMtTestScenes;

namespace
{
class hkpMtSolveChainTest : public ::testing::Test
{
protected:
    hkScopedTestMemory m_memory;
};

// What a scene's island is here for, seen in the cut of its first solve spread over jobs.
struct CutShape
{
    int m_numBatches = 0;
    int m_numBodiesInNoTask = 0;
    int m_numHighPriority = 0;
};

// The solve of the first island solved in batches in one step, redone here over copies of its records,
// schemas and temps taken before its first task: the gravity pass over every body, then for each solver
// step every pass over the batches in order and the velocity pass over every body. Compared with what the
// step's own solve left before its export. With one thread only: the copies are taken while no other
// thread can be solving.
struct ReferenceSolve
{
    const hkpIslandTask* m_task = HK_NULL;
    hkpSolverInfo m_info;
    std::vector<hkUint8> m_accumulators;
    std::vector<hkUint8> m_buffer; // schemas, then temps
    int m_numRecords = 0;
    int m_streamBytes = 0;
    bool m_compared = false;
    bool m_same = false;
    std::string m_difference;
    CutShape m_shape;

    static void observe(void* context, const hkpDynamicsJob& job)
    {
        ReferenceSolve* self = static_cast<ReferenceSolve*>(context);
        if (job.m_kind == hkpDynamicsJob::SOLVE_BATCH && !self->m_task) self->take(*job.m_task);
        if (job.m_kind == hkpDynamicsJob::EXPORT && job.m_task == self->m_task && !self->m_compared)
            self->compare(*job.m_task);
    }
    void take(const hkpIslandTask& task)
    {
        m_task = &task;
        const hkpJacobianTasks& tasks = task.m_jacobianTasks;
        m_numRecords = task.m_firstTaskFixedRecord + 2 * task.m_numTaskFixedRecords;
        const hkUint8* records = reinterpret_cast<const hkUint8*>(task.m_accumulators);
        m_accumulators.assign(records, records + size_t(m_numRecords) * hkpVelocityAccumulator::SIZE);
        m_streamBytes = int(reinterpret_cast<const hkUint8*>(task.m_temps) - task.m_schemas);
        m_buffer.assign(task.m_schemas, task.m_schemas + m_streamBytes + tasks.getTempBytes());
        m_shape.m_numBatches = tasks.m_batches.getSize();
        std::set<int> held;
        for (const hkpJacobianTaskEntry& e : tasks.m_entries)
        {
            for (const hkUint16 body : {e.m_bodyA, e.m_bodyB})
                if (body != hkpJacobianTaskEntry::OUTSIDE_ISLAND) held.insert(body);
            if (e.m_record->m_priority >= hkpJacobianTasks::HIGH_PRIORITY) ++m_shape.m_numHighPriority;
        }
        m_shape.m_numBodiesInNoTask = task.m_numEntities - int(held.size());
    }
    void compare(const hkpIslandTask& task)
    {
        m_compared = true;
        const hkpJacobianTasks& tasks = task.m_jacobianTasks;
        hkpVelocityAccumulator* records = reinterpret_cast<hkpVelocityAccumulator*>(m_accumulators.data());
        hkUint8* schemas = m_buffer.data();
        hkReal* temps = reinterpret_cast<hkReal*>(schemas + m_streamBytes);
        const int n = task.m_numEntities;
        hkpConstraintSolver::applyGravity(m_info, records + 1, records + 1 + n);
        for (int step = 0; step < m_info.m_numSteps; ++step)
        {
            for (int micro = 0; micro < m_info.m_numMicroSteps; ++micro)
                for (const hkpJacobianTask& jt : tasks.m_tasks)
                    hkpConstraintSolver::solveSchemaBatch(m_info, step, micro, schemas + jt.m_schemaOffset,
                                                          records,
                                                          temps + jt.m_tempOffset / int(sizeof(hkReal)));
            hkUint8 last;
            hkpConstraintSolver::integrateVelocities(m_info, step, records + 1, records + 1 + n, &last);
        }
        const size_t recordBytes = size_t(m_numRecords) * hkpVelocityAccumulator::SIZE;
        const bool sameRecords = std::memcmp(records, task.m_accumulators, recordBytes) == 0;
        const bool sameTemps = std::memcmp(temps, task.m_temps, size_t(tasks.getTempBytes())) == 0;
        m_same = sameRecords && sameTemps;
        if (!sameRecords)
        {
            for (int r = 0; r < m_numRecords; ++r)
                if (std::memcmp(records + r, task.m_accumulators + r, hkpVelocityAccumulator::SIZE) != 0)
                {
                    m_difference = "record " + std::to_string(r) + " of " + std::to_string(m_numRecords);
                    break;
                }
        }
        else if (!sameTemps)
            m_difference = "temps";
    }
};

struct Scene
{
    const char* m_name;
    std::shared_ptr<hkpTestBoxWorld> (*m_make)(const hkpWorldCinfo& info);
    int m_stepsBefore;
};

// Every island's solve is cut into jobs, and spread over them from 64 constraints on.
void cutEveryIslandIntoJobs(hkpTestBoxWorld& world)
{
    world.m_world->setMultithreadedSetting(1);
    simulationOf(world)->setParallelSolveConstraintLimit(64);
}

const Scene kScenes[] = {
    {"pile of 200",
     [](const hkpWorldCinfo& info)
     {
         auto world = std::make_shared<hkpTestBoxWorld>(info);
         addPile(*world, 200);
         return world;
     },
     20},
    // One island for every body: boxes in flight beside a touching layer hold no constraint.
    {"boxes in flight in the layer's island",
     [](const hkpWorldCinfo& cinfo)
     {
         hkpWorldCinfo info = cinfo;
         info.m_wantSimulationIslands = false;
         auto world = std::make_shared<hkpTestBoxWorld>(info);
         addTouchingLayer(*world, 10, 10);
         for (int i = 0; i < 30; ++i)
             world->addBox(kUnitHalf, hkVector4(3.0f * hkReal(i % 6), 40.0f + 3.0f * hkReal(i / 6), -9.0f));
         return world;
     },
     2},
    // Every fifth contact of high priority: their batches follow all others. (Islands with joints are
    // solved in one piece, so the constraints of high priority here are contacts.)
    {"pile with high-priority contacts",
     [](const hkpWorldCinfo& info)
     {
         auto world = std::make_shared<hkpTestBoxWorld>(info);
         addPile(*world, 200);
         {
             hkpTestMtStepper settle(world->m_world, 1);
             settle.step(20, hkpTestBoxWorld::kDeltaTime);
         }
         int n = 0;
         for (hkpRigidBody* body : world->m_dynamic)
             for (hkpConstraintInternal& record : body->getConstraintsMaster())
                 if (n++ % 5 == 2) record.m_constraint->setPriority(hkUint8(hkpJacobianTasks::HIGH_PRIORITY));
         return world;
     },
     2},
    // Every contact holds the plate: more batches than a word has bits.
    {"144 boxes on one dynamic plate",
     [](const hkpWorldCinfo& info)
     {
         auto world = std::make_shared<hkpTestBoxWorld>(info);
         world->addGround();
         world->addBox(hkVector4(14.0f, 0.5f, 14.0f), hkVector4(0.0f, 0.5f, 0.0f), 50.0f);
         for (int i = 0; i < 12; ++i)
             for (int j = 0; j < 12; ++j)
                 world->addBox(kUnitHalf,
                               hkVector4(2.0f * hkReal(i) - 11.0f, 1.5f, 2.0f * hkReal(j) - 11.0f));
         return world;
     },
     3},
};

struct SolverCounts
{
    int m_iterations;
    int m_microSteps;
};
const SolverCounts kSolverCounts[] = {{4, 1}, {2, 3}, {1, 1}};
} // namespace

// Each scene, with several solver steps of one pass, several of several passes, and one of one: one step
// of one thread solves as the passes and velocity passes in turn over the whole island would, and a few
// steps on 2, 3, 4 and 8 threads end in the state of one thread.
TEST_F(hkpMtSolveChainTest, TheChainedSolveGivesTheBitsOfPassesInTurnOnAnyNumberOfThreads)
{
    bool sawOddBatches = false;
    bool sawEvenBatches = false;
    bool sawManyBatches = false;
    bool sawBodyInNoTask = false;
    bool sawHighPriority = false;
    const int kSteps = 3;
    for (const Scene& scene : kScenes)
    {
        for (const SolverCounts& counts : kSolverCounts)
        {
            SCOPED_TRACE(::testing::Message() << scene.m_name << ", " << counts.m_iterations << " steps of "
                                              << counts.m_microSteps << " passes");
            hkpWorldCinfo info = worldCinfo();
            info.m_solverIterations = counts.m_iterations;
            info.m_solverMicroSteps = counts.m_microSteps;
            hkUint64 oneThread = 0;
            for (int threads : {1, 2, 3, 4, 8})
            {
                SCOPED_TRACE(threads);
                const std::shared_ptr<hkpTestBoxWorld> world = scene.m_make(info);
                cutEveryIslandIntoJobs(*world);
                {
                    hkpTestMtStepper stepper(world->m_world, 1);
                    ASSERT_TRUE(stepper.step(scene.m_stepsBefore, hkpTestBoxWorld::kDeltaTime));
                }
                ReferenceSolve reference;
                if (threads == 1)
                {
                    reference.m_info = world->m_world->m_dynamicsStepInfo.m_solverInfo;
                    simulationOf(*world)->setJobObserver(&ReferenceSolve::observe, &reference);
                }
                hkpTestMtStepper stepper(world->m_world, threads);
                ASSERT_TRUE(stepper.step(kSteps, hkpTestBoxWorld::kDeltaTime));
                if (threads == 1)
                {
                    simulationOf(*world)->setJobObserver(HK_NULL, HK_NULL);
                    ASSERT_TRUE(reference.m_task) << "no solve spread over jobs";
                    ASSERT_TRUE(reference.m_compared);
                    EXPECT_TRUE(reference.m_same) << reference.m_difference;
                    const CutShape& shape = reference.m_shape;
                    (shape.m_numBatches % 2 ? sawOddBatches : sawEvenBatches) = true;
                    sawManyBatches |= shape.m_numBatches > 64;
                    sawBodyInNoTask |= shape.m_numBodiesInNoTask > 0;
                    sawHighPriority |= shape.m_numHighPriority > 0;
                    oneThread = world->hashState();
                }
                else
                    EXPECT_EQ(world->hashState(), oneThread);
            }
        }
    }
    EXPECT_TRUE(sawOddBatches);
    EXPECT_TRUE(sawEvenBatches);
    EXPECT_TRUE(sawManyBatches);
    EXPECT_TRUE(sawBodyInNoTask);
    EXPECT_TRUE(sawHighPriority);
}

// Tickets given out for the threads of the island's last solve: when fewer threads come (one thread after
// four, four that arrive at random times, the last of four only once the others are back), the threads
// there take the tickets of those that are not, every solve ends and the state is that of one thread.
TEST_F(hkpMtSolveChainTest, TicketsForThreadsThatDoNotComeLeaveTheStateOfOneThread)
{
    auto make = [](bool expectLate)
    {
        auto world = std::make_shared<hkpTestBoxWorld>(worldCinfo());
        addPile(*world, 200);
        cutEveryIslandIntoJobs(*world);
        simulationOf(*world)->setSolveTicketsExpectLateThreads(expectLate);
        return world;
    };
    const int kSteps = 4;
    hkUint64 oneThread = 0;
    {
        const std::shared_ptr<hkpTestBoxWorld> world = make(false);
        hkpTestMtStepper stepper(world->m_world, 1);
        ASSERT_TRUE(stepper.step(24 + 4 * kSteps, hkpTestBoxWorld::kDeltaTime));
        oneThread = world->hashState();
    }
    for (const bool expectLate : {false, true})
    {
        SCOPED_TRACE(expectLate ? "tickets for the threads of the last solve"
                                : "tickets for the threads there");
        const std::shared_ptr<hkpTestBoxWorld> world = make(expectLate);
        {
            hkpTestMtStepper stepper(world->m_world, 1);
            ASSERT_TRUE(stepper.step(20, hkpTestBoxWorld::kDeltaTime));
        }
        {
            hkpTestMtStepper stepper(world->m_world, 4);
            ASSERT_TRUE(stepper.step(kSteps + 4, hkpTestBoxWorld::kDeltaTime));
        }
        // The island's solve spread over jobs remembers the threads it had (four, unless one came late).
        const hkpIslandTask* task = HK_NULL;
        for (int i = 0; i < world->m_world->getActiveSimulationIslands().getSize(); ++i)
        {
            const hkpIslandTask* t = simulationOf(*world)->getIslandOutput(i)->m_task;
            if (t && t->m_parallelSolve) task = t;
        }
        ASSERT_NE(task, nullptr);
        EXPECT_GE(task->m_threadsAtLastSolve, 1);
        EXPECT_LE(task->m_threadsAtLastSolve, 4);
        // One thread alone next: with the rule its solve is started with a lane for each thread the last
        // solve had, which it then takes on its own; without, with one lane.
        {
            const int threadsBefore = task->m_threadsAtLastSolve;
            hkpTestMtStepper stepper(world->m_world, 1);
            ASSERT_TRUE(stepper.step(1, hkpTestBoxWorld::kDeltaTime));
            if (expectLate && threadsBefore > 1)
                EXPECT_GT(task->m_solvePass.getNumLanes(), 1);
            else
                EXPECT_EQ(task->m_solvePass.getNumLanes(), 1);
            EXPECT_EQ(task->m_threadsAtLastSolve, 1);
        }
        {
            hkpTestMtStepper stepper(world->m_world, 1);
            ASSERT_TRUE(stepper.step(kSteps - 1, hkpTestBoxWorld::kDeltaTime));
        }
        {
            hkpTestMtStepper stepper(world->m_world, 4, 7, 200);
            ASSERT_TRUE(stepper.step(kSteps, hkpTestBoxWorld::kDeltaTime));
        }
        {
            hkpTestMtStepper stepper(world->m_world, 4, 1, 0, true);
            stepper.step(kSteps, hkpTestBoxWorld::kDeltaTime);
        }
        EXPECT_EQ(world->hashState(), oneThread);
    }
}

// The pass barriers of the bench's comparison (each pass, and the export, waiting for the whole pass before
// as separate stages would) only delay tasks: the state is the chain's, on 1 and 4 threads.
TEST_F(hkpMtSolveChainTest, StageBarriersLeaveTheStateOfTheChain)
{
    hkUint64 chain = 0;
    for (int threads : {1, 4})
        for (const bool barriers : {false, true})
        {
            SCOPED_TRACE(::testing::Message() << threads << " threads, barriers " << barriers);
            hkpTestBoxWorld world(worldCinfo());
            addPile(world, 200);
            cutEveryIslandIntoJobs(world);
            simulationOf(world)->setSolveStageBarriers(barriers);
            hkpTestMtStepper stepper(world.m_world, threads);
            ASSERT_TRUE(stepper.step(24, hkpTestBoxWorld::kDeltaTime));
            if (chain == 0) chain = world.hashState();
            EXPECT_EQ(world.hashState(), chain);
        }
}
