// Fast bodies through whole steps of the continuous simulation, against the discrete one as the control.
#include "physics/dynamics/world/simulation/hkpContinuousSimulation.h"
#include "tests/support/hkTestMemory.h"
#include "tests/support/physics/continuous/hkpTestFastBodyScene.h"

#include <gtest/gtest.h>

namespace
{
const int kDiscrete = hkpWorldCinfo::SIMULATION_TYPE_DISCRETE;
const int kContinuous = hkpWorldCinfo::SIMULATION_TYPE_CONTINUOUS;

hkpContinuousSimulation* continuousOf(hkpWorld* world)
{
    return dynamic_cast<hkpContinuousSimulation*>(world->getSimulation());
}
} // namespace

class hkpContinuousImpactTest : public ::testing::Test
{
protected:
    hkScopedTestMemory m_memory;
};

TEST_F(hkpContinuousImpactTest, FastSphereStaysInFrontOfAThinWallOnlyWithTheContinuousSimulation)
{
    struct Case
    {
        int m_type;
        bool m_passesThrough;
    };
    const Case cases[] = {{kDiscrete, true}, {kContinuous, false}};
    for (const Case& c : cases)
    {
        hkpTestFastBodyScene scene(c.m_type);
        scene.addWall(1.0f, hkVector4(0.0f, 0.0f, 0.0f));
        hkpRigidBody* sphere = scene.addSphere(0.1f, hkVector4(-1.0f, 0.0f, 0.0f), hkVector4(150.0f, 0.0f, 0.0f));
        scene.step(30);
        const hkReal x = sphere->getPosition()(0);
        if (c.m_passesThrough)
            EXPECT_GT(x, 0.0f) << "type " << c.m_type;
        else
            EXPECT_LT(x, -0.025f) << "type " << c.m_type;
        if (hkpContinuousSimulation* s = continuousOf(scene.m_world)) EXPECT_GE(s->m_toiCounter, 1u);
    }
}

TEST_F(hkpContinuousImpactTest, HundredBulletsNoneTunnels)
{
    hkpTestFastBodyScene scene(kContinuous);
    scene.buildBullets();
    scene.step(30);
    EXPECT_EQ(scene.countTunnelled(), 0);
    hkpTestFastBodyScene control(kDiscrete);
    control.buildBullets();
    control.step(30);
    EXPECT_GT(control.countTunnelled(), 50);
}
