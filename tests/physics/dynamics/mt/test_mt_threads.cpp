// The multithreaded step on several threads: the same bits for any number of threads, no hang whenever
// threads arrive, and one result for every thread of a step.
#include <gtest/gtest.h>

#include "hkpMtTestScenes.h"
#include "physics/collide/world/hkpConstraintInstance.h"
#include "physics/constraint/joint/hkpJointConstraintData.h"
#include "physics/dispatch/hkpCollisionInterface.h"
#include "physics/dynamics/collide/hkpCollisionEvents.h"
#include "physics/dynamics/phantom/hkpPhantom.h"
#include "physics/dynamics/simulation/mt/hkpDynamicsJob.h"
#include "physics/dynamics/world/hkpSimulationIsland.h"
#include "physics/dynamics/world/listener/hkpWorldListeners.h"
#include "physics/dynamics/world/simulation/hkpMultiThreadedSimulation.h"
#include "tests/support/hkTestMemory.h"
#include "tests/support/physics/dynamics/hkpTestScenes.h"
#include "tests/support/physics/joint/hkpTestJointWorld.h"
#include "tests/support/physics/simulation/hkpTestMtStepper.h"

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

using namespace hkpMtTestScenes;

namespace
{
class hkpMtThreadsTest : public ::testing::Test
{
protected:
    hkScopedTestMemory m_memory;
};

hkUint64 runStacks(int threads, int simulationType, int steps)
{
    hkpTestBoxWorld scene(worldCinfo(simulationType));
    addStacks(scene, 4, 4, 10);
    if (simulationType != hkpWorldCinfo::SIMULATION_TYPE_MULTITHREADED)
    {
        scene.step(steps);
        return scene.hashState();
    }
    hkpTestMtStepper stepper(scene.m_world, threads);
    EXPECT_TRUE(stepper.step(steps, hkpTestBoxWorld::kDeltaTime));
    EXPECT_EQ(scene.countInPlace(), 160);
    return scene.hashState();
}

class CountingPostCollide : public hkpWorldPostCollideListener
{
public:
    void postCollideCallback(hkpWorld*, const hkpStepInfo&) override { ++m_calls; }
    int m_calls = 0;
};

// Answers no to the narrow phase's question (any memory left at all) while m_short is set; the step's
// larger requests before it still pass.
class ShortInNarrowPhaseMemory : public hkMallocMemory
{
public:
    hkBool hasMemoryAvailable(int nbytes) override { return !(m_short.load() && nbytes == 0); }
    std::atomic<bool> m_short{false};
};
} // namespace

namespace
{
// Stacks on the ground and hinge chains of boxes dropped across them: islands of joints and contacts,
// which their joint groups solve in one piece. Answers the state's hash and the largest pivot separation.
hkUint64 runJointedChains(int threads, int steps, hkReal& worstSeparation)
{
    hkpTestBoxWorld scene(worldCinfo());
    addStacks(scene, 3, 3, 4);
    const hkVector4 half(0.4f, 0.1f, 0.1f);
    std::vector<hkpConstraintInstance*> joints;
    std::vector<hkVector4> pivotsInA;
    for (int c = 0; c < 4; ++c)
    {
        hkpRigidBody* previous = HK_NULL;
        for (int i = 0; i < 8; ++i)
        {
            const hkVector4 centre(-2.0f + 0.8f * hkReal(i), 6.0f + 1.5f * hkReal(c),
                                   1.0f * hkReal(c) - 0.5f);
            hkpRigidBody* link = scene.addBox(half, centre, 1.0f + 4.0f * hkReal(i == 7));
            if (previous)
            {
                hkpLimitedHingeConstraintData* hinge = new hkpLimitedHingeConstraintData();
                hkVector4 pivot = centre;
                pivot(0) -= 0.4f;
                hinge->placeInWorld(link->getTransform(), previous->getTransform(), pivot,
                                    hkVector4(0.0f, 0.0f, 1.0f));
                hinge->setLimits(-1.2f, 1.2f);
                joints.push_back(scene.m_world->createAndAddConstraint(link, previous, hinge));
                hinge->removeReference();
                pivotsInA.push_back(hkVector4(-0.4f, 0.0f, 0.0f));
            }
            previous = link;
        }
    }
    hkpTestMtStepper stepper(scene.m_world, threads);
    worstSeparation = 0.0f;
    for (int i = 0; i < steps; ++i)
    {
        EXPECT_TRUE(stepper.step(1, hkpTestBoxWorld::kDeltaTime));
        for (size_t j = 0; j < joints.size(); ++j)
        {
            const hkpRigidBody* a = static_cast<const hkpRigidBody*>(joints[j]->getEntityA());
            const hkpRigidBody* b = static_cast<const hkpRigidBody*>(joints[j]->getEntityB());
            hkVector4 pa, pb;
            pa.setTransformedPos(a->getTransform(), pivotsInA[j]);
            pb.setTransformedPos(b->getTransform(), hkVector4(0.4f, 0.0f, 0.0f));
            worstSeparation = std::max(worstSeparation, pa.distanceTo3(pb));
        }
    }
    const hkUint64 hash = scene.hashState();
    // The world holds the only reference to each joint: removing it releases it.
    for (hkpConstraintInstance* joint : joints) scene.m_world->removeConstraint(joint);
    return hash;
}
} // namespace

TEST_F(hkpMtThreadsTest, IslandsOfJointsAndContactsGiveTheSameBitsForAnyNumberOfThreads)
{
    // The joint group of each island solves its joints in every pass, in one piece: the islands are
    // spread over the threads, never cut, and the bits do not depend on how many threads take them.
    hkReal worst = 0.0f;
    const hkUint64 one = runJointedChains(1, 150, worst);
    EXPECT_LT(worst, 0.02f);
    for (int threads : {2, 4, 8})
    {
        SCOPED_TRACE(threads);
        EXPECT_EQ(runJointedChains(threads, 150, worst), one);
    }
}

namespace
{
std::atomic<int> s_solveTasks{0};

// A block of boxes with ragdoll chains lying across it: one island of many contacts and of joint trees,
// whose solve is cut into jobs (limits low enough for this small pile), the chains' joints solved by
// tasks of their own. Answers the state's hash and the largest pivot separation; counts the tasks solved
// in jobs.
struct JointPileRun
{
    hkUint64 m_hash = 0;
    hkReal m_worstSeparation = 0.0f;
    int m_solveTasks = 0;
};

JointPileRun runJointPile(int threads, int steps)
{
    hkpTestBoxWorld scene(worldCinfo());
    hkpMultiThreadedSimulation* simulation = simulationOf(scene);
    simulation->setSingleThreadIslandLimit(16);
    simulation->setParallelSolveConstraintLimit(32);
    JointPileRun run;
    simulation->setJobObserver(
        [](void* context, const hkpDynamicsJob& job)
        {
            if (job.m_kind == hkpDynamicsJob::SOLVE_BATCH && job.m_count == 1)
                static_cast<std::atomic<int>*>(context)->fetch_add(1);
        },
        &s_solveTasks);
    s_solveTasks.store(0);
    const std::vector<hkpConstraintInstance*> joints = hkpTestJointPile::build(scene, 4, 2, 4, 4, 6, true);
    hkpTestMtStepper stepper(scene.m_world, threads);
    for (int i = 0; i < steps; ++i)
    {
        EXPECT_TRUE(stepper.step(1, hkpTestBoxWorld::kDeltaTime));
        run.m_worstSeparation = std::max(run.m_worstSeparation, hkpTestJointPile::maxPivotSeparation(joints));
    }
    simulation->setJobObserver(HK_NULL, HK_NULL);
    run.m_solveTasks = s_solveTasks.load();
    run.m_hash = scene.hashState();
    return run;
}
} // namespace

TEST_F(hkpMtThreadsTest, AnIslandOfJointTreesAndContactsCutIntoJobsGivesTheSameBitsForAnyNumberOfThreads)
{
    // The island's contacts are solved in conflict-free batches spread over jobs, each ragdoll chain's
    // joints by its joint group in a task of the batch after them in every pass: a body's rows and its
    // joints' work come in the same order whatever thread runs them.
    const JointPileRun one = runJointPile(1, 120);
    EXPECT_GT(one.m_solveTasks, 0) << "the island was solved in one piece";
    EXPECT_LT(one.m_worstSeparation, 0.01f);
    for (int threads : {2, 4, 8})
    {
        SCOPED_TRACE(threads);
        const JointPileRun run = runJointPile(threads, 120);
        EXPECT_EQ(run.m_hash, one.m_hash);
        EXPECT_EQ(run.m_worstSeparation, one.m_worstSeparation);
    }
}

TEST_F(hkpMtThreadsTest, SixteenStacksGiveTheSameBitsForAnyNumberOfThreads)
{
    const int steps = 300;
    const hkUint64 one = runStacks(1, hkpWorldCinfo::SIMULATION_TYPE_MULTITHREADED, steps);
    for (int threads : {2, 4, 8})
    {
        SCOPED_TRACE(threads);
        EXPECT_EQ(runStacks(threads, hkpWorldCinfo::SIMULATION_TYPE_MULTITHREADED, steps), one);
    }
    EXPECT_EQ(runStacks(4, hkpWorldCinfo::SIMULATION_TYPE_MULTITHREADED, steps), one);
    // Islands that never merge and no time of impact: the single-threaded continuous world agrees.
    EXPECT_EQ(runStacks(1, hkpWorldCinfo::SIMULATION_TYPE_CONTINUOUS, steps), one);
}

TEST_F(hkpMtThreadsTest, LargeIslandsCutIntoJobsGiveTheSameBitsForAnyNumberOfThreads)
{
    // 64 small stacks and a pile of 400 that becomes one island of jobs, solved in batches spread over
    // the threads.
    std::map<int, hkUint64> hashes;
    for (int threads : {1, 2, 4, 8})
    {
        std::atomic<int> batchJobs{0};
        hkpTestBoxWorld scene(worldCinfo());
        addPile(scene, 400);
        for (int i = 0; i < 8; ++i)
            for (int j = 0; j < 8; ++j)
                for (int k = 0; k < 3; ++k)
                    scene.addBox(kUnitHalf,
                                 hkVector4(20.0f + 2.0f * hkReal(i), 0.5f + hkReal(k), 2.0f * hkReal(j)));
        simulationOf(scene)->setJobObserver(
            [](void* context, const hkpDynamicsJob& job)
            {
                if (job.m_kind == hkpDynamicsJob::SOLVE_BATCH)
                    static_cast<std::atomic<int>*>(context)->fetch_add(1);
            },
            &batchJobs);
        hkpTestMtStepper stepper(scene.m_world, threads);
        EXPECT_TRUE(stepper.step(15, hkpTestBoxWorld::kDeltaTime));
        EXPECT_GE(largestActiveIsland(scene)->getEntityCount(), 300);
        EXPECT_GT(batchJobs.load(), 0);
        hashes[threads] = scene.hashState();
    }
    for (const auto& entry : hashes) EXPECT_EQ(entry.second, hashes[1]) << entry.first << " threads";
}

TEST_F(hkpMtThreadsTest, ThreadsEnteringAtAnyMomentAllReturnTheStepsResultAndNoStepIsLostOrAdded)
{
    for (int threads : {1, 2, 4, 8, 12})
    {
        SCOPED_TRACE(threads);
        hkpTestBoxWorld scene(worldCinfo());
        addStacks(scene, 2, 2, 3);
        scene.addBox(kUnitHalf, hkVector4(-6.0f, 8.0f, 0.0f));
        CountingPostCollide postCollide;
        scene.m_world->addWorldPostCollideListener(&postCollide);
        const int steps = 500;
        // Random delays: threads arrive while the master prepares, while the jobs run or after the step
        // closed; one of them always arrives after every other thread has returned.
        hkpTestMtStepper stepper(scene.m_world, threads, unsigned(threads), 1000, true);
        int mixed = 0;
        for (int s = 0; s < steps; ++s)
        {
            const std::vector<hkpStepResult>& results = stepper.step(hkpTestBoxWorld::kDeltaTime);
            for (hkpStepResult r : results) mixed += r != HK_STEP_RESULT_SUCCESS;
        }
        EXPECT_EQ(mixed, 0);
        EXPECT_EQ(postCollide.m_calls, steps);
        // Threads did arrive both while the jobs ran and after the master had closed the step.
        const hkpMultiThreadedSimulation* simulation = simulationOf(scene);
        EXPECT_EQ(simulation->getNumJoinedThreads() + simulation->getNumLateThreads(), (threads - 1) * steps);
        if (threads > 1)
        {
            EXPECT_GE(simulation->getNumLateThreads(), steps);
        }
        EXPECT_EQ(simulationOf(scene)->getStepState(), hkpMultiThreadedSimulation::STEP_CLOSED);
        scene.m_world->removeWorldPostCollideListener(&postCollide);
    }
}

TEST_F(hkpMtThreadsTest, AMemoryShortageInAJobIsEveryThreadsResultAndTheNextStepResumes)
{
    // One stack: one narrow-phase job runs short. Sixteen stacks: the narrow-phase jobs of sixteen islands
    // run short at once on four threads, and all set the memory state together.
    struct Case
    {
        int m_columns;
        int m_rows;
    };
    for (const Case& c : {Case{1, 1}, Case{4, 4}})
    {
        SCOPED_TRACE(c.m_columns * c.m_rows);
        hkMemory* previous = hkMemory::getInstancePtr();
        previous->addReference();
        ShortInNarrowPhaseMemory* memory = new ShortInNarrowPhaseMemory();
        hkMemory::replaceInstance(memory);
        memory->removeReference();
        {
            hkScopedThreadMemory threadMemory(memory);
            hkpTestBoxWorld scene(worldCinfo());
            addStacks(scene, c.m_columns, c.m_rows, 3);
            hkpTestMtStepper stepper(scene.m_world, 4, 7);
            ASSERT_TRUE(stepper.step(3, hkpTestBoxWorld::kDeltaTime));
            const hkReal psi = scene.m_world->getCurrentPsiTime();
            // The islands' narrow-phase jobs find no memory left.
            memory->m_short = true;
            const std::vector<hkpStepResult> failed = stepper.step(hkpTestBoxWorld::kDeltaTime);
            for (hkpStepResult r : failed) EXPECT_EQ(r, HK_STEP_RESULT_MEMORY_FAILURE_DURING_COLLIDE);
            EXPECT_EQ(scene.m_world->getCurrentPsiTime(), psi);
            memory->m_short = false;
            const std::vector<hkpStepResult> resumed = stepper.step(hkpTestBoxWorld::kDeltaTime);
            for (hkpStepResult r : resumed) EXPECT_EQ(r, HK_STEP_RESULT_SUCCESS);
            EXPECT_FLOAT_EQ(scene.m_world->getCurrentPsiTime(), psi + hkpTestBoxWorld::kDeltaTime);
            EXPECT_TRUE(stepper.step(5, hkpTestBoxWorld::kDeltaTime));
            EXPECT_EQ(scene.countInPlace(0.05f), 3 * c.m_columns * c.m_rows);
        }
        hkMemory::replaceInstance(previous);
        previous->removeReference();
    }
}

TEST_F(hkpMtThreadsTest, ALimitSetOnThePoolDuringTheNarrowPhaseStopsItsJobsAndTheNextStepResumes)
{
    // The pool answers the narrow phase's question without being asked while it has no limit; a limit set
    // as the first narrow-phase job starts must still stop that job after its first agent and every other
    // job after theirs. Sixteen islands of one job each, and one pile cut into several jobs.
    struct Case
    {
        const char* m_name;
        int m_stacks; // 4 x 4 stacks of 3, or a pile of 400
    };
    hkPoolMemory& pool = m_memory.pool();
    ASSERT_TRUE(pool.hasNoLimit());
    for (const Case& c : {Case{"stacks", 1}, Case{"pile", 0}})
        for (int threads : {1, 4})
        {
            SCOPED_TRACE(std::string(c.m_name) + " on " + std::to_string(threads) + " threads");
            hkpTestBoxWorld scene(worldCinfo());
            if (c.m_stacks)
                addStacks(scene, 4, 4, 3);
            else
                addPile(scene, 400);
            hkpTestMtStepper stepper(scene.m_world, threads);
            ASSERT_TRUE(stepper.step(3, hkpTestBoxWorld::kDeltaTime));
            struct Observed
            {
                hkPoolMemory* m_pool;
                std::atomic<int> m_narrowPhaseJobs{0};
                std::atomic<int> m_agents{0}; // in the narrow-phase jobs seen
            } observed{&pool};
            simulationOf(scene)->setJobObserver(
                [](void* context, const hkpDynamicsJob& job)
                {
                    if (job.m_kind != hkpDynamicsJob::NARROW_PHASE) return;
                    Observed& o = *static_cast<Observed*>(context);
                    if (o.m_narrowPhaseJobs.fetch_add(1) == 0) o.m_pool->setSoftLimit(1);
                    const hkpAgentTrack& track = job.m_island->m_agentTrack;
                    int agents = 0;
                    for (int s = int(job.m_first); s < int(job.m_first + job.m_count); ++s)
                        agents += track.getSectorBytesUsed(s) / hkpAgentEntry::ENTRY_SIZE;
                    o.m_agents.fetch_add(agents);
                },
                &observed);
            const hkReal psi = scene.m_world->getCurrentPsiTime();
            const std::vector<hkpStepResult> failed = stepper.step(hkpTestBoxWorld::kDeltaTime);
            for (hkpStepResult r : failed) EXPECT_EQ(r, HK_STEP_RESULT_MEMORY_FAILURE_DURING_COLLIDE);
            EXPECT_EQ(scene.m_world->getCurrentPsiTime(), psi);
            EXPECT_FALSE(pool.hasNoLimit());
            // The jobs had more agents than the one each collides before it stops.
            EXPECT_GT(observed.m_agents.load(), observed.m_narrowPhaseJobs.load());
            simulationOf(scene)->setJobObserver(HK_NULL, HK_NULL);
            pool.setSoftLimit(0);
            EXPECT_TRUE(pool.hasNoLimit());
            const std::vector<hkpStepResult> resumed = stepper.step(hkpTestBoxWorld::kDeltaTime);
            for (hkpStepResult r : resumed) EXPECT_EQ(r, HK_STEP_RESULT_SUCCESS);
            EXPECT_FLOAT_EQ(scene.m_world->getCurrentPsiTime(), psi + hkpTestBoxWorld::kDeltaTime);
            if (c.m_stacks)
            {
                EXPECT_TRUE(stepper.step(5, hkpTestBoxWorld::kDeltaTime));
                EXPECT_EQ(scene.countInPlace(0.05f), 48);
            }
        }
}

TEST_F(hkpMtThreadsTest, WorldsWithoutIslandsAndWorldsWithPhantomsStepOnSeveralThreads)
{
    {
        SCOPED_TRACE("one shared island, sleeping on");
        hkpWorldCinfo info = worldCinfo();
        info.m_wantSimulationIslands = false;
        info.m_wantDeactivation = true;
        hkpTestBoxWorld scene(info);
        addStacks(scene, 2, 1, 3);
        hkpTestMtStepper stepper(scene.m_world, 4);
        for (int i = 0; i < 200; ++i)
            for (hkpStepResult r : stepper.step(hkpTestBoxWorld::kDeltaTime))
                ASSERT_EQ(r, HK_STEP_RESULT_SUCCESS);
        EXPECT_EQ(scene.countInPlace(0.05f), 6);
        EXPECT_EQ(scene.m_world->getActiveSimulationIslands().getSize(), 1);
    }
    {
        SCOPED_TRACE("a phantom the boxes fall into");
        hkpTestBoxWorld scene(worldCinfo());
        scene.addGround();
        hkAabb region;
        region.m_min.set(-2.0f, 0.0f, -2.0f);
        region.m_max.set(2.0f, 1.5f, 2.0f);
        hkpAabbPhantom* phantom = new hkpAabbPhantom(region);
        scene.m_world->addPhantom(phantom);
        hkpRigidBody* inside = scene.addBox(kUnitHalf, hkVector4(0.0f, 4.0f, 0.0f));
        hkpRigidBody* outside = scene.addBox(kUnitHalf, hkVector4(6.0f, 4.0f, 0.0f));
        hkpTestMtStepper stepper(scene.m_world, 4);
        EXPECT_TRUE(stepper.step(90, hkpTestBoxWorld::kDeltaTime));
        const hkArray<hkpCollidable*>& overlapping = phantom->getOverlappingCollidables();
        int seenInside = 0;
        int seenOutside = 0;
        for (const hkpCollidable* c : overlapping)
        {
            seenInside += c == inside->getCollidable();
            seenOutside += c == outside->getCollidable();
        }
        EXPECT_EQ(seenInside, 1);
        EXPECT_EQ(seenOutside, 0);
        scene.m_world->removePhantom(phantom);
        phantom->removeReference();
    }
}

TEST_F(hkpMtThreadsTest, ARestingStackFallsAsleepAndAFallingBoxStaysAwake)
{
    hkpWorldCinfo info = worldCinfo();
    info.m_wantDeactivation = true;
    hkpTestBoxWorld scene(info);
    addStacks(scene, 1, 1, 3);
    hkpRigidBody* falling = scene.addBox(kUnitHalf, hkVector4(20.0f, 400.0f, 0.0f));
    hkpTestMtStepper stepper(scene.m_world, 2);
    ASSERT_TRUE(stepper.step(300, hkpTestBoxWorld::kDeltaTime));
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(scene.m_dynamic[size_t(i)]->getSimulationIsland()->isActive()) << i;
    EXPECT_TRUE(falling->getSimulationIsland()->isActive());
    EXPECT_EQ(scene.countInPlace(0.05f), 3);
}

TEST_F(hkpMtThreadsTest, ThreadsDrivingTheStepsPiecesThemselvesShareOneStep)
{
    // Each thread takes a token; token 0 prepares, works and finishes, the others work and return.
    hkpTestBoxWorld scene(worldCinfo());
    addStacks(scene, 2, 2, 4);
    hkpWorld* world = scene.m_world;
    const int numThreads = 3;
    const int steps = 60;
    std::atomic<int> arrived{0};
    std::atomic<int> generation{0};
    std::atomic<int> failures{0};
    auto stepOnce = [&]()
    {
        const hkpThreadToken token = world->takeThreadToken();
        if (token == HK_THREAD_TOKEN_FIRST)
        {
            world->beginMultithreadedStep(hkpTestBoxWorld::kDeltaTime);
            if (world->processMultithreadedStep(token) != HK_STEP_RESULT_SUCCESS) ++failures;
            world->finishMultithreadedStep();
        }
        else if (world->processMultithreadedStep(token) != HK_STEP_RESULT_SUCCESS)
        {
            ++failures;
        }
    };
    std::vector<std::thread> workers;
    for (int t = 1; t < numThreads; ++t)
        workers.emplace_back(
            [&]
            {
                hkScopedThreadMemory memory(hkMemory::getInstancePtr());
                for (int s = 1; s <= steps; ++s)
                {
                    while (generation.load(std::memory_order_acquire) < s) std::this_thread::yield();
                    stepOnce();
                    arrived.fetch_add(1, std::memory_order_acq_rel);
                }
            });
    const hkReal start = world->getCurrentTime();
    for (int s = 1; s <= steps; ++s)
    {
        world->resetThreadTokens();
        generation.store(s, std::memory_order_release);
        stepOnce();
        while (arrived.load(std::memory_order_acquire) < (numThreads - 1) * s) std::this_thread::yield();
    }
    for (std::thread& w : workers) w.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_NEAR(world->getCurrentTime(), start + steps * hkpTestBoxWorld::kDeltaTime, 1e-3f);
    EXPECT_EQ(scene.countInPlace(0.05f), 16);
}

TEST_F(hkpMtThreadsTest, ThreadsKeepTheirPlacesFromStepToStepHoweverTheyArrive)
{
    // Five threads enter generations of tokens in the orders of the table; each notes the place its token
    // gave it. A thread keeps its place while it is free; a thread new to the world takes the place that
    // nobody took in the generation before, not one whose holder still steps.
    hkpTestBoxWorld scene(worldCinfo());
    hkpMultiThreadedSimulation* simulation =
        static_cast<hkpMultiThreadedSimulation*>(scene.m_world->m_simulation);
    struct Generation
    {
        std::vector<int> m_arrivals; // threads, in the order they enter
        std::vector<int> m_places;   // per thread, the place it should get (-1: does not enter)
    };
    const Generation generations[] = {
        {{0, 1, 2, 3}, {0, 1, 2, 3, -1}}, // first come, first placed
        {{3, 1, 0, 2}, {0, 1, 2, 3, -1}}, // another order: the same places
        {{2, 0, 1}, {0, 1, 2, -1, -1}},   // thread 3 stays away: its place is left
        {{4, 0, 1, 2}, {0, 1, 2, -1, 3}}, // a new thread takes it, not thread 0's
        {{1, 4, 2, 0}, {0, 1, 2, -1, 3}},
        {{2, 3, 4}, {-1, -1, 2, 4, 3}}, // thread 3 comes back to find 4 in its place: one held by nobody
        {{4, 3, 2}, {-1, -1, 2, 4, 3}},
        {{4, 1, 2}, {-1, 1, 2, -1, 0}}, // places switched off: the arrival order
        {{2, 1, 4}, {-1, 1, 0, -1, 2}},
        {{4, 1, 2}, {-1, 1, 2, -1, 3}}, // and back on: the places last held
    };
    const int switchedOffFrom = 7; // the generations from here to the last run without places
    const int numThreads = 5;
    std::atomic<int> order[numThreads];
    std::atomic<int> place[numThreads];
    for (int t = 0; t < numThreads; ++t)
    {
        order[t].store(0);
        place[t].store(-1);
    }
    std::atomic<bool> quit{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < numThreads; ++t)
        threads.emplace_back(
            [&, t]
            {
                hkScopedThreadMemory memory(hkMemory::getInstancePtr());
                int done = 0;
                for (;;)
                {
                    while (order[t].load(std::memory_order_acquire) == done && !quit.load())
                        std::this_thread::yield();
                    if (order[t].load(std::memory_order_acquire) == done) return;
                    done = order[t].load(std::memory_order_acquire);
                    const int token = simulation->enterStepAsThread();
                    place[t].store(simulation->getPlaceOfToken(token), std::memory_order_release);
                }
            });
    int round = 0;
    for (const Generation& g : generations)
    {
        SCOPED_TRACE(testing::Message() << "generation " << round);
        simulation->resetThreadTokens();
        simulation->setThreadsKeepPlaces(round < switchedOffFrom || round + 1 == int(std::size(generations)));
        for (int t = 0; t < numThreads; ++t) place[t].store(-1);
        ++round;
        for (const int t : g.m_arrivals)
        {
            order[t].store(round, std::memory_order_release);
            while (place[t].load(std::memory_order_acquire) < 0) std::this_thread::yield();
        }
        for (int t = 0; t < numThreads; ++t)
            EXPECT_EQ(place[t].load(), g.m_places[size_t(t)]) << "thread " << t;
    }
    quit.store(true);
    for (std::thread& t : threads) t.join();
    simulation->resetThreadTokens();
}

namespace
{
// Changes the world from the callbacks of a multithreaded step, as a game does: a contact callback (on
// whichever thread's job found the contact) takes a box out and puts it back, pushes a far-away probe or
// adds a waiting body; an island put to sleep gets its first body pushed awake, and a woken island
// pushes a probe of its own. Every request is counted where it is made; the world's own callbacks count
// what was done.
class WorldChangingListener : public hkpCollisionListener,
                              public hkpIslandActivationListener,
                              public hkpEntityListener
{
public:
    enum
    {
        MAX_RESPAWNS = 3,
        NUM_CONTACT_PROBES = 4,
        ACTIVATION_PROBE = NUM_CONTACT_PROBES
    };

    WorldChangingListener(hkpWorld* world, const std::vector<hkpRigidBody*>& boxes,
                          const std::vector<hkpRigidBody*>& probes, const std::vector<hkpRigidBody*>& waiting)
        : m_world(world), m_boxes(boxes), m_probes(probes), m_waiting(waiting), m_respawns(boxes.size()),
          m_pushes(probes.size()), m_added(waiting.size())
    {
    }

    void contactPointAddedCallback(hkpContactPointAddedEvent& event) override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_threads.insert(std::this_thread::get_id());
        }
        const hkpRigidBody* bodies[2] = {bodyOf(event.m_bodyA), bodyOf(event.m_bodyB)};
        for (const hkpRigidBody* body : bodies)
        {
            if (!body || body->m_userData == 0) continue;
            const size_t index = size_t(body->m_userData - 1);
            hkpRigidBody* box = m_boxes[index];
            switch (index % 3)
            {
                case 0:
                    // Respawn: out and back in, in one callback.
                    if (m_respawns[index].fetch_add(1) >= MAX_RESPAWNS)
                    {
                        m_respawns[index].fetch_sub(1);
                        break;
                    }
                    m_world->removeEntity(box);
                    m_world->addEntity(box);
                    break;
                case 1:
                {
                    // A push at a point (whose block the queue carries) changes the speed as much.
                    const size_t probe = index % NUM_CONTACT_PROBES;
                    if ((index / 3) % 2 == 0)
                        m_probes[probe]->applyLinearImpulse(hkVector4(0.0f, 0.0f, 1.0f));
                    else
                        m_probes[probe]->applyPointImpulse(hkVector4(0.0f, 0.0f, 1.0f),
                                                           hkVector4(0.0f, 0.0f, 0.0f));
                    m_pushes[probe].fetch_add(1);
                    break;
                }
                default:
                {
                    // Adds its waiting body once.
                    const size_t waiting = index / 3;
                    if (waiting < m_waiting.size() && m_added[waiting].exchange(1) == 0)
                        m_world->addEntity(m_waiting[waiting]);
                    break;
                }
            }
        }
    }

    void contactPointConfirmedCallback(hkpContactPointConfirmedEvent&) override {}
    void contactPointRemovedCallback(hkpContactPointRemovedEvent&) override {}
    void contactProcessCallback(hkpContactProcessEvent&) override {}

    void islandDeactivatedCallback(hkpSimulationIsland* island) override
    {
        hkpRigidBody* body = static_cast<hkpRigidBody*>(island->m_entities[0]);
        body->applyLinearImpulse(hkVector4(0.0f, 0.5f, 0.0f));
        ++m_wakePushes;
    }
    void islandActivatedCallback(hkpSimulationIsland*) override
    {
        m_probes[ACTIVATION_PROBE]->applyLinearImpulse(hkVector4(0.0f, 0.0f, 1.0f));
        m_pushes[ACTIVATION_PROBE].fetch_add(1);
    }

    void entityAddedCallback(hkpEntity* entity) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_entityAdded[entity];
    }
    void entityRemovedCallback(hkpEntity* entity) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_entityRemoved[entity];
    }

    static const hkpRigidBody* bodyOf(const hkpCdBody* cdBody)
    {
        if (!cdBody) return HK_NULL;
        const hkpCollidable* collidable = cdBody->getRootCollidable();
        if (collidable->getType() != hkpTypedBroadPhaseHandle::BROAD_PHASE_ENTITY) return HK_NULL;
        return static_cast<const hkpRigidBody*>(hkpWorldObject::getWorldObject(collidable));
    }

    hkpWorld* m_world;
    const std::vector<hkpRigidBody*>& m_boxes;
    const std::vector<hkpRigidBody*>& m_probes;
    const std::vector<hkpRigidBody*>& m_waiting;
    std::vector<std::atomic<int>> m_respawns;
    std::vector<std::atomic<int>> m_pushes;
    std::vector<std::atomic<int>> m_added;
    std::atomic<int> m_wakePushes{0};
    std::mutex m_mutex;
    std::set<std::thread::id> m_threads;
    std::map<const hkpEntity*, int> m_entityAdded;
    std::map<const hkpEntity*, int> m_entityRemoved;
};
} // namespace

// Contact callbacks run on every thread of a four-thread step, and activation callbacks in the master's
// part of it; each removes and adds back, pushes or adds bodies through the world. Every request is done
// exactly once, at the end of the step it was made in: a box taken out and put back is in the world with
// one removal and one addition per request, a probe's speed is the number of unit pushes it got (mass 1,
// no damping, nothing touches it), and every waiting body added is in the world once.
namespace
{
// The scene of the test below, stepped once on four threads; returns how many threads ran contact callbacks.
size_t stepWorldChangingScene(const hkpWorldCinfo& worldInfo)
{
    hkpWorldCinfo info = worldInfo;
    info.m_wantDeactivation = true;
    hkpTestBoxWorld scene(info);
    scene.addGround();
    // 48 boxes in islands of their own, dropped from a few heights so that their contacts begin over
    // several steps.
    std::vector<hkpRigidBody*> boxes;
    for (int i = 0; i < 48; ++i)
    {
        hkpRigidBody* box = scene.addBox(
            kUnitHalf, hkVector4(3.0f * hkReal(i % 8), 0.6f + 0.5f * hkReal(i % 5), 3.0f * hkReal(i / 8)));
        box->m_userData = hkUlong(i + 1);
        boxes.push_back(box);
    }
    // Probes fall freely far from everything else.
    std::vector<hkpRigidBody*> probes;
    for (int p = 0; p <= WorldChangingListener::ACTIVATION_PROBE; ++p)
        probes.push_back(scene.addBox(kUnitHalf, hkVector4(-300.0f + 10.0f * hkReal(p), 300.0f, -300.0f)));
    // One waiting body for each box that adds one, each far from the rest.
    hkpBoxShape* shape = new hkpBoxShape(kUnitHalf, 0.0f);
    std::vector<hkpRigidBody*> waiting;
    for (int i = 0; i < 16; ++i)
        waiting.push_back(new hkpRigidBody(
            hkpTestBoxBodyInfo(shape, kUnitHalf, hkVector4(300.0f, 300.0f - 10.0f * hkReal(i), 300.0f))));

    hkpWorld* world = scene.m_world;
    WorldChangingListener listener(world, boxes, probes, waiting);
    world->addCollisionListener(&listener);
    world->addIslandActivationListener(&listener);
    world->addEntityListener(&listener);
    {
        hkpTestMtStepper stepper(world, 4);
        EXPECT_TRUE(stepper.step(150, hkpTestBoxWorld::kDeltaTime));
    }

    int respawned = 0;
    for (size_t i = 0; i < boxes.size(); i += 3)
    {
        const int requests = listener.m_respawns[i].load();
        respawned += requests;
        EXPECT_EQ(listener.m_entityRemoved[boxes[i]], requests) << "box " << i;
        EXPECT_EQ(listener.m_entityAdded[boxes[i]], requests) << "box " << i;
        EXPECT_EQ(boxes[i]->getWorld(), static_cast<hkpEntityWorldInterface*>(world)) << "box " << i;
        EXPECT_EQ(boxes[i]->getReferenceCount(), 2) << "box " << i;
    }
    EXPECT_GT(respawned, 0);
    int pushes = 0;
    for (size_t p = 0; p < probes.size(); ++p)
    {
        pushes += listener.m_pushes[p].load();
        EXPECT_EQ(probes[p]->getLinearVelocity()(2), hkReal(listener.m_pushes[p].load())) << "probe " << p;
        EXPECT_EQ(listener.m_entityRemoved[probes[p]], 0);
    }
    EXPECT_GT(listener.m_pushes[0].load() + listener.m_pushes[1].load(), 0);
    EXPECT_GT(listener.m_wakePushes.load(), 0) << "no island fell asleep";
    EXPECT_GT(listener.m_pushes[WorldChangingListener::ACTIVATION_PROBE].load(), 0) << "no island woke";
    int added = 0;
    for (size_t w = 0; w < waiting.size(); ++w)
    {
        const bool requested = listener.m_added[w].load() != 0;
        added += requested;
        EXPECT_EQ(listener.m_entityAdded[waiting[w]], requested ? 1 : 0) << "waiting body " << w;
        EXPECT_EQ(waiting[w]->getWorld() != HK_NULL, requested) << "waiting body " << w;
        EXPECT_EQ(waiting[w]->getReferenceCount(), requested ? 2 : 1) << "waiting body " << w;
    }
    EXPECT_GT(added, 0);
    EXPECT_EQ(world->m_pendingOperationsCount, 0);
    EXPECT_FALSE(world->areCriticalOperationsLocked());

    world->removeCollisionListener(&listener);
    world->removeIslandActivationListener(&listener);
    world->removeEntityListener(&listener);
    for (hkpRigidBody* body : waiting)
    {
        if (body->getWorld()) world->removeEntity(body);
        body->removeReference();
    }
    shape->removeReference();
    return listener.m_threads.size();
}
} // namespace

TEST_F(hkpMtThreadsTest, CallbacksInJobsThatRemoveAddAndPushBodiesLoseNothingAndDoNothingTwice)
{
    // The contacts begin within a few steps; on a loaded machine the workers may get no time in them and the
    // master collide every island alone. Every run checks everything; the scene is run again (at most
    // twice more) only to have callbacks on more than one thread.
    size_t threads = 0;
    for (int attempt = 0; attempt < 3 && threads < 2; ++attempt)
        threads = stepWorldChangingScene(worldCinfo());
    EXPECT_GE(threads, 2u) << "contact callbacks ran on one thread only, in three runs";
}

namespace
{
// Counts the removal callbacks running at once; when asked, the first one waits (up to a bound) for another
// to join it.
class ConcurrentRemovals : public hkpConstraintListener
{
public:
    void constraintRemovedCallback(hkpConstraintInstance*) override
    {
        const int now = m_running.fetch_add(1) + 1;
        int most = m_most.load();
        while (now > most && !m_most.compare_exchange_weak(most, now))
        {
        }
        if (m_waitForAnother && !m_waited.exchange(true))
        {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            while (m_most.load() < 2 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
        }
        m_running.fetch_sub(1);
        m_calls.fetch_add(1);
    }
    std::atomic<int> m_running{0};
    std::atomic<int> m_most{0};
    std::atomic<int> m_calls{0};
    std::atomic<bool> m_waited{false};
    bool m_waitForAnother = false;
};
} // namespace

TEST_F(hkpMtThreadsTest, IslandsLosingContactsAwayFromFixedBodiesFlushThemAtOnce)
{
    // Eight pairs of touching boxes high in the air, each an island of its own, fly apart in the same
    // step: each island's post-collide work detaches its contact, none of them near a fixed body, so no
    // island waits for another's (the removal callbacks of two islands run at once).
    std::map<int, hkUint64> hashes;
    for (int threads : {1, 4})
    {
        SCOPED_TRACE(threads);
        hkpTestBoxWorld scene(worldCinfo());
        scene.addGround();
        for (int i = 0; i < 8; ++i)
        {
            const hkReal x = 6.0f * hkReal(i);
            hkpRigidBody* left = scene.addBox(kUnitHalf, hkVector4(x, 40.0f, 0.0f));
            hkpRigidBody* right = scene.addBox(kUnitHalf, hkVector4(x + 1.0f, 40.0f, 0.0f));
            left->setLinearVelocity(hkVector4(-1.5f, 0.0f, 0.0f));
            right->setLinearVelocity(hkVector4(1.5f, 0.0f, 0.0f));
        }
        ConcurrentRemovals removals;
        removals.m_waitForAnother = threads > 1;
        scene.m_world->addConstraintListener(&removals);
        {
            hkpTestMtStepper stepper(scene.m_world, threads);
            EXPECT_TRUE(stepper.step(20, hkpTestBoxWorld::kDeltaTime));
        }
        scene.m_world->removeConstraintListener(&removals);
        EXPECT_EQ(removals.m_calls.load(), 8);
        EXPECT_EQ(removals.m_most.load() >= 2, threads > 1);
        hashes[threads] = scene.hashState();
    }
    EXPECT_EQ(hashes[4], hashes[1]);
}

namespace
{
// Counts the world's contact events of each kind; a second listener is added and removed around every
// step, leaving a null entry in the world's list for the step's first firing to drop.
class CountingContactListener : public hkpCollisionListener
{
public:
    void contactPointAddedCallback(hkpContactPointAddedEvent&) override { m_added.fetch_add(1); }
    void contactPointConfirmedCallback(hkpContactPointConfirmedEvent&) override { m_confirmed.fetch_add(1); }
    void contactPointRemovedCallback(hkpContactPointRemovedEvent&) override { m_removed.fetch_add(1); }
    void contactProcessCallback(hkpContactProcessEvent&) override { m_processed.fetch_add(1); }

    std::atomic<long> m_added{0}, m_confirmed{0}, m_removed{0}, m_processed{0};
};

struct ContactCounts
{
    long m_added, m_confirmed, m_removed, m_processed;
    hkUint64 m_hash;
    int m_listSize;
};

ContactCounts countContactsWithListenerRemovedEachStep(int threads)
{
    hkpTestBoxWorld scene(worldCinfo());
    addPile(scene, 100);
    CountingContactListener counting, gone;
    hkpWorld* world = scene.m_world;
    world->addCollisionListener(&counting);
    hkpTestMtStepper stepper(world, threads);
    for (int i = 0; i < 60; ++i)
    {
        world->addCollisionListener(&gone);
        world->removeCollisionListener(&gone);
        EXPECT_TRUE(stepper.step(1, hkpTestBoxWorld::kDeltaTime));
    }
    ContactCounts counts{counting.m_added.load(),   counting.m_confirmed.load(),
                         counting.m_removed.load(), counting.m_processed.load(),
                         scene.hashState(),         world->m_collisionListeners.getSize()};
    world->removeCollisionListener(&counting);
    EXPECT_EQ(gone.m_added.load() + gone.m_processed.load(), 0);
    return counts;
}
} // namespace

// A listener removed between steps leaves a null entry in the world's collision list, which the contact
// firings of the next step find on every thread at once: each listener left hears every event exactly
// once on four threads as on one, and the list is compacted by the end of the step.
TEST_F(hkpMtThreadsTest, AWorldListenerRemovedBetweenStepsLeavesTheOthersEveryContactEventOnce)
{
    const ContactCounts one = countContactsWithListenerRemovedEachStep(1);
    ASSERT_GT(one.m_added, 0);
    ASSERT_GT(one.m_processed, 0);
    EXPECT_EQ(one.m_listSize, 1);
    for (int repeat = 0; repeat < 4; ++repeat)
    {
        SCOPED_TRACE(repeat);
        const ContactCounts four = countContactsWithListenerRemovedEachStep(4);
        EXPECT_EQ(four.m_hash, one.m_hash);
        EXPECT_EQ(four.m_added, one.m_added);
        EXPECT_EQ(four.m_confirmed, one.m_confirmed);
        EXPECT_EQ(four.m_removed, one.m_removed);
        EXPECT_EQ(four.m_processed, one.m_processed);
        EXPECT_EQ(four.m_listSize, 1);
    }
}
