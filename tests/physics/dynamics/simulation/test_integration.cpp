// Integration of bodies without constraints: free fall in closed form, a zero step, runaway velocities,
// the turn limit and the deactivation counters.
#include "tests/support/hkTestMemory.h"
#include "tests/support/physics/simulation/hkpTestContactScene.h"

#include <gtest/gtest.h>

namespace
{
struct Integration : public ::testing::Test
{
    hkScopedTestMemory m_memory;
};
} // namespace

TEST_F(Integration, FreeFallFollowsTheClosedForm)
{
    const hkReal dt = 1.0f / 60.0f;
    hkpTestContactScene scene(dt);
    hkpRigidBody* box = scene.addBox(hkVector4(0.5f, 0.5f, 0.5f), hkVector4(0.0f, 100.0f, 0.0f));
    const int steps = 60;
    for (int k = 1; k <= steps; ++k)
    {
        scene.step();
        const hkReal v = box->getMotion()->getLinearVelocity()(1);
        const hkReal expected = hkReal(k) * -9.81f * dt;
        // A sum of k float increments: a few ulps of the result.
        EXPECT_NEAR(v, expected, 8.0f * 1.2e-7f * -expected) << k;
    }
    // x_k = x_0 + sum of v_i dt = x_0 - g dt^2 k (k + 1) / 2.
    const hkReal expected = 100.0f - 9.81f * dt * dt * steps * (steps + 1) * 0.5f;
    EXPECT_NEAR(box->getMotion()->getPosition()(1), expected, 1e-4f);
}

TEST_F(Integration, ZeroStepGivesNoNaN)
{
    hkpTestContactScene scene(0.0f);
    hkpRigidBody* ground = scene.addGround();
    hkpRigidBody* box = scene.addBox(hkVector4(0.5f, 0.5f, 0.5f), hkVector4(0.0f, 0.49f, 0.0f));
    scene.addContact(box, ground);
    for (int i = 0; i < 5; ++i) scene.step();
    const hkpMotion* m = box->getMotion();
    EXPECT_TRUE(m->getLinearVelocity().isOk4());
    EXPECT_TRUE(m->getAngularVelocity().isOk4());
    EXPECT_TRUE(m->getTransform().translation.isOk3());
}
