// Integration of bodies without constraints: free fall in closed form, a zero step, runaway velocities,
// the turn limit and the deactivation counters.
#include "tests/support/hkTestMemory.h"
#include "tests/support/physics/dynamics/hkpTestScenes.h"
#include "tests/support/physics/simulation/hkpTestContactScene.h"

#include "physics/dynamics/simulation/hkpMotionIntegrateUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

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

namespace
{
struct OneBody : public Integration
{
    hkpTestContactScene m_scene{1.0f / 60.0f, 0.0f};
    hkpRigidBody* m_body = m_scene.addBox(hkVector4(0.5f, 0.5f, 0.5f), hkVector4(0.0f, 0.0f, 0.0f));
    hkpMotion* m_motion = m_body->getMotion();
    hkUint32 m_resets = 0;

    OneBody() { m_motion->setAngularDamping(0.0f); }

    hkUint32 integrate()
    {
        hkpEntity* list[] = {m_body};
        hkpStepInfo step(0.0f, 1.0f / 60.0f);
        return hkpMotionIntegrateUtil::applyGravityAndIntegrate(
            m_scene.m_solverInfo, step, hkVector4(0.0f, 0.0f, 0.0f), list, 1,
            hkpMotionIntegrateUtil::getEntityMotionOffset(), &m_resets);
    }
};
} // namespace

TEST_F(OneBody, RunawayVelocitiesStopTheBodyAndAreCounted)
{
    struct Case
    {
        hkReal linear, angular;
        bool reset;
    };
    const hkReal nan = std::numeric_limits<hkReal>::quiet_NaN();
    const Case cases[] = {{1e6f, 0.0f, true}, {999999.9f, 0.0f, false}, {0.0f, -1e6f, true},
                          {nan, 0.0f, true},  {0.0f, nan, true},        {5.0f, 1.0f, false}};
    for (const Case& c : cases)
    {
        m_motion->setPosition(hkVector4(0.0f, 0.0f, 0.0f));
        m_motion->setLinearVelocity(hkVector4(c.linear, 0.0f, 0.0f));
        m_motion->setAngularVelocity(hkVector4(0.0f, 0.0f, c.angular));
        const hkUint32 before = m_resets;
        integrate();
        EXPECT_EQ(m_resets - before, c.reset ? 1u : 0u) << c.linear << " " << c.angular;
        EXPECT_TRUE(m_motion->getLinearVelocity().isOk4());
        EXPECT_TRUE(m_motion->getTransform().translation.isOk3());
        if (c.reset)
        {
            EXPECT_EQ(m_motion->getLinearVelocity().lengthSquared4(), 0.0f);
            EXPECT_EQ(m_motion->getAngularVelocity().lengthSquared4(), 0.0f);
            EXPECT_EQ(m_motion->getPosition()(0), 0.0f);
        }
        else
        {
            // Within the motion's own limit.
            EXPECT_LE(m_motion->getLinearVelocity().length3(), m_motion->getMaxLinearVelocity() * 1.0001f);
        }
    }
}

TEST_F(OneBody, TurnPerStepStopsAtNineTenthsOfHalfATurn)
{
    m_motion->setMaxAngularVelocity(1e5f);
    m_motion->setAngularVelocity(hkVector4(0.0f, 1000.0f, 0.0f));
    integrate();
    const hkReal pi = 3.14159265358979f;
    EXPECT_NEAR(m_motion->getMotionState()->deltaAngle(3), 0.9f * pi, 1e-5f);
    // The turn is about y by 0.9 pi (up to the cosine polynomial's accuracy).
    const hkQuaternion& q = m_motion->getRotation();
    EXPECT_NEAR(2.0f * std::atan2(q.vec(1), q.vec(3)), 0.9f * pi, 2e-3f);
}

TEST_F(OneBody, InactiveFramesCountOnlyWhileChecksRun)
{
    // At rest: the count rises on the checks and stops at 64.
    hkUint32 last = 0;
    for (int i = 0; i < 16 * 100; ++i) last = integrate();
    EXPECT_EQ(last, 64u);
    // A counter of 255 disables the checks: nothing changes however the body moves.
    m_motion->m_deactivationIntegrateCounter = hkpMotion::NEVER_DEACTIVATE;
    const hkUint16 frames[2] = {m_motion->m_deactivationNumInactiveFrames[0],
                                m_motion->m_deactivationNumInactiveFrames[1]};
    m_motion->setLinearVelocity(hkVector4(3.0f, 0.0f, 0.0f));
    for (int i = 0; i < 64; ++i) integrate();
    EXPECT_EQ(m_motion->m_deactivationNumInactiveFrames[0], frames[0]);
    EXPECT_EQ(m_motion->m_deactivationNumInactiveFrames[1], frames[1]);
    EXPECT_EQ(m_motion->m_deactivationIntegrateCounter, hkpMotion::NEVER_DEACTIVATE);
    // Moving with the checks on: the count falls back to 0.
    m_motion->m_deactivationIntegrateCounter = 0;
    for (int i = 0; i < 16; ++i) last = integrate();
    EXPECT_EQ(last, 0u);
}

TEST(DeactivationCounters, AdvanceInTheirCycles)
{
    hkpSolverInfo info;
    std::vector<int> c0, c1;
    for (int step = 1; step <= 32; ++step)
    {
        hkpSolverSetupUtil::advanceDeactivationCounters(info);
        c0.push_back(info.m_deactivationCounters[0]);
        c1.push_back(info.m_deactivationCounters[1]);
        EXPECT_EQ(info.m_deactivationCounters[2], step % 16) << step;
    }
    EXPECT_EQ(c0[3], 1);  // step 4: bit 0
    EXPECT_EQ(c0[7], 3);  // step 8: bit 1
    EXPECT_EQ(c0[11], 2); // step 12: bit 0 again
    EXPECT_EQ(c0[15], 0); // step 16: bit 1 again
    EXPECT_EQ(c1[14], 0);
    EXPECT_EQ(c1[15], 1);
    EXPECT_EQ(c1[31], 0);
}

namespace
{
// A body of the given motion type, rotated a quarter turn about z, integrated from an accumulator whose
// velocities and blended velocities the test sets.
struct TypedBody
{
    hkpTestBoxShape* m_shape = new hkpTestBoxShape(hkVector4(0.5f, 0.5f, 0.5f));
    hkpRigidBody* m_body;
    alignas(16) hkpVelocityAccumulator m_acc;

    explicit TypedBody(int motionType)
    {
        hkpRigidBodyCinfo info =
            hkpTestBoxBodyInfo(m_shape, hkVector4(0.5f, 0.5f, 0.5f), hkVector4(0, 0, 0), 1.0f, motionType);
        info.m_rotation.setAxisAngle(hkVector4(0.0f, 0.0f, 1.0f), 0.5f * 3.14159265358979f);
        m_body = new hkpRigidBody(info);
        memset(static_cast<void*>(&m_acc), 0, sizeof(m_acc));
        m_acc.m_linearVelocity.set(1.0f, 0.0f, 0.0f, 0.0f);
        m_acc.m_angularVelocity.set(0.5f, 0.0f, 0.0f, 0.0f);
        m_acc.getBlendedLinearVelocity().set(2.0f, 0.0f, 0.0f, 0.0f);
        m_acc.getBlendedAngularVelocity().set(0.25f, 0.0f, 0.0f, 0.0f);
    }
    ~TypedBody()
    {
        m_body->removeReference();
        m_shape->removeReference();
    }
    void integrate(const hkpSolverInfo& info)
    {
        hkpEntity* list[] = {m_body};
        hkpMotionIntegrateUtil::integrateFromAccumulators(info, hkpStepInfo(0.0f, 0.5f), &m_acc, list, 1,
                                                          hkpMotionIntegrateUtil::getEntityMotionOffset());
    }
};
} // namespace

TEST_F(Integration, EachMotionTypeTakesItsVelocityPairs)
{
    struct Case
    {
        int type;
        hkReal storedLinear;     // x of the stored linear velocity
        hkVector4 storedAngular; // world space
        hkReal moved;            // distance the centre moved in 0.5 s
    };
    // Box types hold body-frame angular velocities: the quarter turn about z takes body x to world y.
    const Case cases[] = {
        {hkpMotion::MOTION_SPHERE_INERTIA, 1.0f, hkVector4(0.5f, 0.0f, 0.0f), 1.0f},
        {hkpMotion::MOTION_STABILIZED_SPHERE_INERTIA, 2.0f, hkVector4(0.25f, 0.0f, 0.0f), 1.0f},
        {hkpMotion::MOTION_BOX_INERTIA, 1.0f, hkVector4(0.0f, 0.5f, 0.0f), 1.0f},
        {hkpMotion::MOTION_STABILIZED_BOX_INERTIA, 2.0f, hkVector4(0.0f, 0.25f, 0.0f), 1.0f},
        {hkpMotion::MOTION_CHARACTER, 1.0f, hkVector4(0.5f, 0.0f, 0.0f), 1.0f},
        {hkpMotion::MOTION_FIXED, 0.0f, hkVector4(0.0f, 0.0f, 0.0f), 0.0f},
    };
    hkpSolverInfo info;
    for (const Case& c : cases)
    {
        TypedBody body(c.type);
        body.integrate(info);
        const hkpMotion* m = body.m_body->getMotion();
        EXPECT_NEAR(m->getLinearVelocity()(0), c.storedLinear, 1e-6f) << c.type;
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(m->getAngularVelocity()(i), c.storedAngular(i), 1e-6f) << c.type;
        EXPECT_NEAR(m->getCenterOfMassInWorld()(0), c.moved, 1e-6f) << c.type;
    }
    // A keyframed body keeps its own velocities and moves by them.
    TypedBody keyframed(hkpMotion::MOTION_KEYFRAMED);
    keyframed.m_body->getMotion()->setLinearVelocity(hkVector4(0.0f, 4.0f, 0.0f));
    keyframed.integrate(info);
    EXPECT_EQ(keyframed.m_body->getMotion()->getLinearVelocity()(1), 4.0f);
    EXPECT_NEAR(keyframed.m_body->getMotion()->getCenterOfMassInWorld()(1), 2.0f, 1e-6f);
}
