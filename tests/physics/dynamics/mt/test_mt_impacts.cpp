// Times of impact in the multithreaded world: the narrow-phase jobs report them and the master handles
// them before the step returns, so fast bodies stop at thin walls as in the continuous world.
#include <gtest/gtest.h>

#include "physics/dynamics/world/hkpSimulationIsland.h"
#include "physics/dynamics/world/simulation/hkpMultiThreadedSimulation.h"
#include "tests/support/hkTestMemory.h"
#include "tests/support/physics/continuous/hkpTestFastBodyScene.h"
#include "tests/support/physics/simulation/hkpTestMtStepper.h"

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
