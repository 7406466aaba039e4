// The broad phase's batch update in a world: a crowd of fast boxes flying through each other changes many
// pairs each step, and the world must step to the same bits whether the sweep walks every endpoint or moves
// the boxes as a batch (the pair changes reach the agents in the same order and orientation).
#include <gtest/gtest.h>

#include "physics/collide/broadphase/hkp3AxisSweep.h"
#include "physics/dynamics/world/hkpSimulationIsland.h"
#include "tests/support/hkTestMemory.h"
#include "tests/support/physics/continuous/hkpTestFastBodyScene.h"
#include "tests/support/physics/simulation/hkpTestMtStepper.h"

#include <algorithm>
#include <memory>
#include <random>

namespace
{
// 160 boxes in a 6 m cube above the ground, 10 to 40 m/s in seeded directions.
void buildCrowd(hkpTestFastBodyScene& scene)
{
    scene.addGround(50.0f);
    std::mt19937 rng(56);
    std::uniform_real_distribution<float> pos(-3.0f, 3.0f), half(0.1f, 0.4f), dir(-1.0f, 1.0f),
        speed(10.0f, 40.0f);
    for (int i = 0; i < 160; ++i)
    {
        hkVector4 v(dir(rng), dir(rng), dir(rng));
        v.normalize3();
        v.mul4(speed(rng));
        scene.addBoxBody(hkVector4(half(rng), half(rng), half(rng)),
                         hkVector4(pos(rng), 6.0f + pos(rng), pos(rng)), v,
                         hkpTestFastBodyScene::QUALITY_MOVING);
    }
}

int countAgents(const hkpWorld* world)
{
    int n = 0;
    for (const hkpSimulationIsland* island : world->getActiveSimulationIslands())
        n += island->m_agentTrack.getNumEntries();
    return n;
}

hkp3AxisSweep* sweepOf(hkpWorld* world)
{
    hkpBroadPhase* bp = world->getBroadPhase();
    return bp && bp->getType() == hkpBroadPhase::BROAD_PHASE_3AXIS_SWEEP ? static_cast<hkp3AxisSweep*>(bp)
                                                                         : nullptr;
}
} // namespace

TEST(hkpBroadPhaseBatchWorld, FastCrowdStepsToTheSameBitsWalkingOrBatching)
{
    hkScopedTestMemory memory;
    for (int type : {hkpWorldCinfo::SIMULATION_TYPE_DISCRETE, hkpWorldCinfo::SIMULATION_TYPE_CONTINUOUS,
                     hkpWorldCinfo::SIMULATION_TYPE_MULTITHREADED})
    {
        SCOPED_TRACE(type);
        hkpTestFastBodyScene walk(type), batch(type);
        buildCrowd(walk);
        buildCrowd(batch);
        ASSERT_NE(sweepOf(walk.m_world), nullptr);
        sweepOf(walk.m_world)->setUpdateBatching(hkp3AxisSweep::BATCH_NEVER);
        sweepOf(batch.m_world)->setUpdateBatching(hkp3AxisSweep::BATCH_ALWAYS);
        std::unique_ptr<hkpTestMtStepper> walkStepper, batchStepper;
        if (type == hkpWorldCinfo::SIMULATION_TYPE_MULTITHREADED)
        {
            walkStepper.reset(new hkpTestMtStepper(walk.m_world, 1));
            batchStepper.reset(new hkpTestMtStepper(batch.m_world, 1));
        }
        int fewestAgents = 1 << 30, mostAgents = 0;
        for (int step = 0; step < 40; ++step)
        {
            if (walkStepper)
            {
                walkStepper->step(hkpTestBoxWorld::kDeltaTime);
                batchStepper->step(hkpTestBoxWorld::kDeltaTime);
            }
            else
            {
                walk.step();
                batch.step();
            }
            ASSERT_EQ(walk.hashAll(), batch.hashAll()) << "step " << step;
            ASSERT_EQ(countAgents(walk.m_world), countAgents(batch.m_world));
            fewestAgents = std::min(fewestAgents, countAgents(walk.m_world));
            mostAgents = std::max(mostAgents, countAgents(walk.m_world));
        }
        // The crowd makes and loses pairs: the agents come and go.
        EXPECT_GT(mostAgents, fewestAgents + 10);
    }
}
