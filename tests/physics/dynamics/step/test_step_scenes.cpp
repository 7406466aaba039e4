// Boxes through the whole step: broad phase, agents, contact managers, island solve and sleeping.
#include <gtest/gtest.h>

#include "physics/dynamics/world/hkpSimulationIsland.h"
#include "tests/support/hkTestMemory.h"
#include "tests/support/physics/simulation/hkpTestBoxWorld.h"

#include <cmath>
#include <cstdio>

class hkpStepSceneTest : public ::testing::Test
{
protected:
    hkScopedTestMemory m_memory;
};

TEST_F(hkpStepSceneTest, DroppedBoxRestsOnTheGround)
{
    hkpTestBoxWorld scene;
    scene.addGround();
    hkpRigidBody* box = scene.addBox(hkVector4(0.5f, 0.5f, 0.5f), hkVector4(0.0f, 1.5f, 0.0f));
    for (int i = 0; i < 120; ++i)
    {
        scene.step();
        if (i % 10 == 0)
            printf("%d y=%f vy=%f islands=%d\n", i, box->getPosition()(1), box->getLinearVelocity()(1),
                   scene.m_world->getActiveSimulationIslands().getSize());
    }
    EXPECT_GT(box->getPosition()(1), 0.48f);
    EXPECT_LT(box->getPosition()(1), 0.52f);
}
