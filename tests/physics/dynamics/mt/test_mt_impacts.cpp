// Times of impact in the multithreaded world: the narrow-phase jobs report them and the master handles
// them before the step returns, so fast bodies stop at thin walls as in the continuous world; the
// re-collisions after each impact run as jobs on the step's threads.
#include <gtest/gtest.h>

#include "physics/dynamics/simulation/mt/hkpDynamicsJob.h"
#include "physics/dynamics/world/hkpSimulationIsland.h"
#include "physics/dynamics/world/simulation/hkpMultiThreadedSimulation.h"
#include "tests/support/hkTestMemory.h"
#include "tests/support/physics/continuous/hkpTestFastBodyScene.h"
#include "tests/support/physics/simulation/hkpTestMtStepper.h"

#include <algorithm>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

namespace
{
const int kMultithreaded = hkpWorldCinfo::SIMULATION_TYPE_MULTITHREADED;

class hkpMtImpactTest : public ::testing::Test
{
protected:
    hkScopedTestMemory m_memory;
};

// Steps the scene's shots 30 times on the given number of threads and expects none through the wall or the
// floor.
void expectNoShotPasses(hkpTestFastBodyScene& scene, int threads)
{
    hkpTestMtStepper stepper(scene.m_world, threads);
    for (int step = 0; step < 30; ++step)
    {
        ASSERT_TRUE(stepper.step(1, hkpTestBoxWorld::kDeltaTime));
        scene.markPassedShots();
    }
    int throughWall, throughFloor;
    scene.countPassed(throughWall, throughFloor);
    EXPECT_EQ(throughWall, 0);
    EXPECT_EQ(throughFloor, 0);
}
} // namespace

TEST_F(hkpMtImpactTest, FourFastSpheresOfOneIslandAllStopAtTheWall)
{
    for (int threads : {1, 4})
    {
        SCOPED_TRACE(threads);
        hkpTestFastBodyScene scene(kMultithreaded);
        scene.addWall(2.0f, hkVector4(0.0f, 0.0f, 0.0f));
        std::vector<hkpRigidBody*> spheres;
        for (int i = 0; i < 4; ++i)
            spheres.push_back(scene.addSphere(0.1f, hkVector4(-1.0f, 0.3f * hkReal(i), 0.0f),
                                              hkVector4(120.0f + 20.0f * hkReal(i), 0.0f, 0.0f)));
        // The world gathers small bodies into shared islands: the four agents share one island's track.
        ASSERT_EQ(spheres[0]->getSimulationIsland(), spheres[3]->getSimulationIsland());
        hkpTestMtStepper stepper(scene.m_world, threads);
        ASSERT_TRUE(stepper.step(30, hkpTestBoxWorld::kDeltaTime));
        for (hkpRigidBody* sphere : spheres) EXPECT_LT(sphere->getPosition()(0), -0.025f);
        EXPECT_GE(static_cast<hkpMultiThreadedSimulation*>(scene.m_world->getSimulation())->m_toiCounter, 4u);
        EXPECT_EQ(scene.m_world->getCurrentTime(), scene.m_world->getCurrentPsiTime());
    }
}

TEST_F(hkpMtImpactTest, HundredBulletsNoneTunnelsWithAnyNumberOfThreads)
{
    for (int threads : {1, 2, 8})
    {
        SCOPED_TRACE(threads);
        hkpTestFastBodyScene scene(kMultithreaded);
        scene.buildBullets();
        hkpTestMtStepper stepper(scene.m_world, threads);
        ASSERT_TRUE(stepper.step(30, hkpTestBoxWorld::kDeltaTime));
        EXPECT_EQ(scene.countTunnelled(), 0);
    }
}

// The mixed fast shots of the continuous world's test, stepped by 1, 2 and 4 threads: none passes the
// wall or the MOPP floor.
TEST_F(hkpMtImpactTest, MixedFastShotsNeverPassTheWallOrTheMoppFloorWithAnyNumberOfThreads)
{
    for (int threads : {1, 2, 4})
    {
        SCOPED_TRACE(threads);
        hkpTestFastBodyScene scene(kMultithreaded);
        scene.buildMixedShots(320, 51u);
        expectNoShotPasses(scene, threads);
    }
}

// The thin spinning plates and rods of the continuous world's test, stepped by 1, 2 and 4 threads: none
// passes the 5 mm wall or the MOPP floor.
TEST_F(hkpMtImpactTest, ThinSpinningShotsNeverPassAThinWallOrTheMoppFloorWithAnyNumberOfThreads)
{
    for (int threads : {1, 2, 4})
        for (unsigned seed : {2u, 4u})
        {
            SCOPED_TRACE(::testing::Message() << threads << " threads, seed " << seed);
            hkpTestFastBodyScene scene(kMultithreaded);
            scene.buildThinShots(200, seed);
            expectNoShotPasses(scene, threads);
        }
}

// The thin rods of the seed whose corners came furthest past the wall's far face (7.9 mm): within 4 mm of
// it on any number of threads.
TEST_F(hkpMtImpactTest, ThinRodsTurningOffAThinWallKeepTheirCornersWithin4mmOfItsFarFace)
{
    for (int threads : {1, 2, 4})
    {
        SCOPED_TRACE(::testing::Message() << threads << " threads");
        hkpTestFastBodyScene scene(kMultithreaded);
        scene.buildThinShots(200, 26u);
        expectNoShotPasses(scene, threads);
        EXPECT_LE(scene.deepestPastWall(), 0.004);
    }
}

// A box dropped flat lands flat below its drop point, as in the single-threaded worlds.
TEST_F(hkpMtImpactTest, FlatBoxLandingFlatEndsWhereItFellUnturned)
{
    for (int quality : {3, hkpTestFastBodyScene::QUALITY_MOVING, hkpTestFastBodyScene::QUALITY_BULLET})
        for (hkReal height : {2.0f, 5.0f, 10.0f})
            for (hkReal restitution : {0.0f, 0.4f})
            {
                SCOPED_TRACE(::testing::Message() << "quality " << quality << " from " << height
                                                  << " restitution " << restitution);
                hkpTestFastBodyScene::Drop drop;
                drop.m_simulationType = kMultithreaded;
                drop.m_threads = 2;
                drop.m_qualityType = quality;
                drop.m_height = height;
                drop.m_restitution = restitution;
                const hkpTestFastBodyScene::Landing landing = hkpTestFastBodyScene::dropBox(drop);
                EXPECT_LT(landing.m_drift, 0.01);
                EXPECT_LT(landing.m_turned, 1.0);
                EXPECT_LT(landing.m_restError, 0.01);
                if (quality != 3)
                {
                    EXPECT_LE(landing.m_deepest, 0.01);
                }
            }
}

// ---- Re-collision after an impact in kind-15 jobs -------------------------------------------------------

namespace
{
// The kind-15 jobs a world's threads run (the observer runs on every job thread).
struct ToiJobCount
{
    struct Totals
    {
        int m_jobs = 0;
        int m_entries = 0;
        int m_largest = 0;
        int m_ofMovedBodies = 0;    // the moved bodies' pairs, each with its own quality record
        int m_ofGroupExpansion = 0; // the sub-solve's group expansion, at the impact record
        int m_laterBatches = 0;     // jobs of a batch after a list's first (lists of several jobs)
        bool m_otherThread = false; // a thread other than the first to run one ran one
    };
    std::mutex m_lock;
    Totals m_totals;
    std::thread::id m_firstThread;

    static void observe(void* context, const hkpDynamicsJob& job)
    {
        if (job.m_kind != hkpDynamicsJob::NARROW_PHASE_TOI) return;
        ToiJobCount* self = static_cast<ToiJobCount*>(context);
        const auto* task = static_cast<const hkpMultiThreadedSimulation::ToiCollideTask*>(job.m_entries);
        std::lock_guard<std::mutex> guard(self->m_lock);
        Totals& t = self->m_totals;
        ++t.m_jobs;
        t.m_entries += int(job.m_count);
        t.m_largest = std::max(t.m_largest, int(job.m_count));
        ++(task->m_qualityIndex < 0 ? t.m_ofMovedBodies : t.m_ofGroupExpansion);
        if (job.m_first > 0) ++t.m_laterBatches;
        if (self->m_firstThread == std::thread::id()) self->m_firstThread = std::this_thread::get_id();
        if (self->m_firstThread != std::this_thread::get_id()) t.m_otherThread = true;
    }
};

// A bullet into each of a few blocks of boxes resting on the ground: the impacts' sub-solves move many
// bodies that touch many others, so that their re-collisions run many agents, add and drop contacts.
void buildBulletsIntoBlocks(hkpTestFastBodyScene& scene)
{
    scene.addGround();
    const hkVector4 half(0.2f, 0.2f, 0.2f);
    for (int block = 0; block < 3; ++block)
    {
        const hkReal z = 3.0f * hkReal(block) - 3.0f;
        for (int x = 0; x < 3; ++x)
            for (int y = 0; y < 3; ++y)
                for (int k = 0; k < 3; ++k)
                    scene.addBoxBody(
                        half, hkVector4(0.4f * hkReal(x), 0.2f + 0.4f * hkReal(y), z + 0.4f * hkReal(k)),
                        hkVector4(0.0f, 0.0f, 0.0f), hkpTestFastBodyScene::QUALITY_MOVING);
        scene.addSphere(0.1f, hkVector4(-3.0f, 0.6f, z + 0.4f),
                        hkVector4(150.0f + 30.0f * hkReal(block), 0.0f, 0.0f));
    }
}

struct ToiScene
{
    const char* m_name;
    void (*m_build)(hkpTestFastBodyScene& scene);
    bool m_longLists; // some re-collision has more than four entries
};
std::ostream& operator<<(std::ostream& os, const ToiScene& s)
{
    return os << s.m_name;
}

const ToiScene kToiScenes[] = {
    {"bullets", [](hkpTestFastBodyScene& s) { s.buildBullets(); }, false},
    {"mixedShots", [](hkpTestFastBodyScene& s) { s.buildMixedShots(120, 51u); }, true},
    {"thinShots", [](hkpTestFastBodyScene& s) { s.buildThinShots(80, 2u); }, true},
    {"bulletsIntoBlocks", buildBulletsIntoBlocks, true},
};

class hkpMtToiJobsTest : public ::testing::TestWithParam<ToiScene>
{
protected:
    hkScopedTestMemory m_memory;

    struct Run : ToiJobCount::Totals
    {
        hkUint64 m_hash = 0;
        hkUint32 m_tois = 0;
    };
    static Run run(const ToiScene& setup, int threads, bool inJobs, int entriesPerJob)
    {
        hkpWorldCinfo info = hkpTestFastBodyScene::worldCinfo(kMultithreaded);
        info.m_processToisMultithreaded = inJobs;
        info.m_maxEntriesPerToiCollideTask = entriesPerJob;
        hkpTestFastBodyScene scene(info);
        setup.m_build(scene);
        hkpMultiThreadedSimulation* simulation =
            static_cast<hkpMultiThreadedSimulation*>(scene.m_world->getSimulation());
        ToiJobCount count;
        simulation->setJobObserver(&ToiJobCount::observe, &count);
        {
            hkpTestMtStepper stepper(scene.m_world, threads);
            EXPECT_TRUE(stepper.step(30, hkpTestBoxWorld::kDeltaTime));
        }
        simulation->setJobObserver(HK_NULL, HK_NULL);
        Run r;
        static_cast<ToiJobCount::Totals&>(r) = count.m_totals;
        r.m_hash = scene.hashAll();
        r.m_tois = simulation->m_toiCounter;
        return r;
    }
};
} // namespace

// With processToisMultithreaded the re-collisions after each impact run as kind-15 jobs of at most
// maxEntriesPerToiCollideTask entries, for both the moved bodies' pairs and the group expansion; without
// it none is made. Either way, on 1, 2 and 4 threads, the world ends in the same bits (the scenes'
// re-collisions find impacts and add and drop contacts, which the jobs hand back in entry order).
TEST_P(hkpMtToiJobsTest, ReCollisionJobsGiveTheMasterPathsBitsOnAnyNumberOfThreads)
{
    const ToiScene& setup = GetParam();
    const Run reference = run(setup, 1, false, 1);
    ASSERT_GT(reference.m_tois, 0u) << "the scene has no impact";
    EXPECT_EQ(reference.m_jobs, 0);
    bool sharedOut = false;
    int jobsOnOneThread[2] = {0, 0}; // per entries a job
    for (int threads : {1, 2, 4})
    {
        SCOPED_TRACE(::testing::Message() << threads << " threads");
        const Run off = run(setup, threads, false, 1);
        EXPECT_EQ(off.m_jobs, 0);
        EXPECT_EQ(off.m_hash, reference.m_hash);
        for (int entriesPerJob : {1, 4})
        {
            SCOPED_TRACE(::testing::Message() << entriesPerJob << " entries a job");
            const Run on = run(setup, threads, true, entriesPerJob);
            // Each re-collision is cut the same way whatever the threads.
            int& jobs = jobsOnOneThread[entriesPerJob == 1 ? 0 : 1];
            if (threads == 1) jobs = on.m_jobs;
            EXPECT_EQ(on.m_jobs, jobs);
            EXPECT_EQ(on.m_hash, reference.m_hash);
            EXPECT_EQ(on.m_tois, reference.m_tois);
            EXPECT_GT(on.m_ofMovedBodies, 0);
            EXPECT_GT(on.m_ofGroupExpansion, 0);
            EXPECT_LE(on.m_largest, entriesPerJob);
            // Some lists are cut into several jobs.
            if (setup.m_longLists)
            {
                EXPECT_GT(on.m_laterBatches, 0);
            }
            if (threads == 1)
            {
                EXPECT_FALSE(on.m_otherThread);
            }
            sharedOut = sharedOut || on.m_otherThread;
            // Batches are full but for the last of each re-collision.
            if (entriesPerJob == 1)
            {
                EXPECT_EQ(on.m_jobs, on.m_entries);
            }
        }
    }
    // The other threads of the step take some of the long lists' jobs.
    if (setup.m_longLists)
    {
        EXPECT_TRUE(sharedOut);
    }
}

INSTANTIATE_TEST_SUITE_P(Scenes, hkpMtToiJobsTest, ::testing::ValuesIn(kToiScenes),
                         [](const ::testing::TestParamInfo<ToiScene>& info)
                         { return std::string(info.param.m_name); });
