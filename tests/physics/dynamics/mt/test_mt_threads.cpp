// The multithreaded step on several threads: the same bits for any number of threads, no hang whenever
// threads arrive, and one result for every thread of a step.
#include <gtest/gtest.h>

#include "hkpMtTestScenes.h"
#include "physics/dynamics/phantom/hkpPhantom.h"
#include "physics/dynamics/simulation/mt/hkpDynamicsJob.h"
#include "physics/dynamics/world/listener/hkpWorldListeners.h"
#include "tests/support/hkTestMemory.h"
#include "tests/support/physics/simulation/hkpTestMtStepper.h"

#include <atomic>
#include <map>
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
    hkMemory* previous = hkMemory::getInstancePtr();
    previous->addReference();
    ShortInNarrowPhaseMemory* memory = new ShortInNarrowPhaseMemory();
    hkMemory::replaceInstance(memory);
    memory->removeReference();
    {
        hkScopedThreadMemory threadMemory(memory);
        hkpTestBoxWorld scene(worldCinfo());
        addStacks(scene, 1, 1, 3);
        hkpTestMtStepper stepper(scene.m_world, 4, 7);
        ASSERT_TRUE(stepper.step(3, hkpTestBoxWorld::kDeltaTime));
        const hkReal psi = scene.m_world->getCurrentPsiTime();
        // The island's narrow-phase job finds no memory left.
        memory->m_short = true;
        const std::vector<hkpStepResult> failed = stepper.step(hkpTestBoxWorld::kDeltaTime);
        for (hkpStepResult r : failed) EXPECT_EQ(r, HK_STEP_RESULT_MEMORY_FAILURE_DURING_COLLIDE);
        EXPECT_EQ(scene.m_world->getCurrentPsiTime(), psi);
        memory->m_short = false;
        const std::vector<hkpStepResult> resumed = stepper.step(hkpTestBoxWorld::kDeltaTime);
        for (hkpStepResult r : resumed) EXPECT_EQ(r, HK_STEP_RESULT_SUCCESS);
        EXPECT_FLOAT_EQ(scene.m_world->getCurrentPsiTime(), psi + hkpTestBoxWorld::kDeltaTime);
        EXPECT_TRUE(stepper.step(5, hkpTestBoxWorld::kDeltaTime));
        EXPECT_EQ(scene.countInPlace(0.05f), 3);
    }
    hkMemory::replaceInstance(previous);
    previous->removeReference();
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
