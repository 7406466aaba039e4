// Immediate solves against motions: the bounce of a new contact point, the pre-solve callback's
// impulse estimates, and the time-of-impact response.
#include "physics/dispatch/hkpCollisionInterface.h"
#include "physics/dynamics/solver/hkpContactImpulseUtil.h"
#include "physics/dynamics/solver/hkpSolverSetupUtil.h"
#include "tests/physics/dynamics/solver/hkpFakeEntity.h"
#include "tests/support/hkTestMemory.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
struct Sink : public hkpContactPointCallbackSink
{
    std::vector<hkReal> approaches;
    int breaches = 0;
    void fireContactPointCallback(hkpSimpleContactConstraintData*, hkContactPoint&,
                                  hkpContactPointProperties&, hkReal approach) override
    {
        approaches.push_back(approach);
    }
    void fireContactImpulseLimitBreached(hkpSimpleContactConstraintData*, hkContactPoint&,
                                         hkpContactPointProperties&) override
    {
        ++breaches;
    }
};

// A unit sphere (mass 1) falling onto a fixed body, its centre 1 above the contact point at the origin.
struct ImpulseFixture : public ::testing::Test
{
    hkMallocMemory memory;
    hkScopedThreadMemory threadMemory{&memory};
    FakeEntity ball{hkpMotion::MOTION_SPHERE_INERTIA, kIdentity, hkVector4(0.0f, 1.0f, 0.0f, 0.0f)};
    FakeEntity ground{hkpMotion::MOTION_FIXED, kIdentity, hkVector4(0.0f, 0.0f, 0.0f, 0.0f)};
    alignas(16) hkpVelocityAccumulator acc[3];
    hkpSimpleContactConstraintData data{HK_NULL, 0, 0};

    ImpulseFixture()
    {
        ball.motion->setMass(1.0f);
        hkMatrix3 inertia;
        inertia.setDiagonal(0.4f, 0.4f, 0.4f);
        ball.motion->setInertiaLocal(inertia);
        ball.motion->setLinearVelocity(hkVector4(0.0f, -2.0f, 0.0f, 0.0f));
        ground.motion->m_linearVelocity.set(5.0f, 0.0f, 0.0f, 0.0f); // a fixed motion is never written
        build();
    }
    void build()
    {
        hkpEntity* list[] = {ball.asEntity(), ground.asEntity()};
        hkpStepInfo step(0.0f, 0.0f);
        hkpSolverSetupUtil::buildAccumulators(step, list, 2, kMotionOffset, &acc[1]);
    }
    hkContactPoint* addPoint(hkUint8 restitution, hkReal distance = 0.0f)
    {
        hkContactPoint* point;
        hkpContactPointProperties* props;
        data.addContactPoint(HK_NULL, &point, &props);
        point->set(hkVector4(0, 0, 0, 0), hkVector4(0, 1, 0, 0), distance);
        props->m_restitution = restitution;
        return point;
    }
};
} // namespace

TEST_F(ImpulseFixture, ImmediateBounceWritesTheDynamicMotionOnly)
{
    hkContactPoint* point = addPoint(64);
    hkpSimpleContactInput input;
    input.m_restitution = 0.5f;
    input.m_approachVelocity = -2.0f;
    const hkReal impulse = hkpContactImpulseUtil::applyContactImpulses(data, *point, input, acc[1], acc[2],
                                                                       ball.motion, ground.motion);
    EXPECT_NEAR(impulse, 3.0f, 1e-4f);
    EXPECT_NEAR(ball.motion->getLinearVelocity()(1), 1.0f, 1e-4f);
    EXPECT_NEAR(acc[1].m_linearVelocity(1), 1.0f, 1e-4f);
    EXPECT_EQ(ground.motion->getLinearVelocity()(0), 5.0f);
    EXPECT_EQ(acc[2].m_linearVelocity.lengthSquared4(), 0.0f);
}

TEST_F(ImpulseFixture, PreSolveCallbackBouncesOnlyFastBouncyNewPoints)
{
    addPoint(38, -0.01f);  // 0.297: never solved at once
    addPoint(128, -0.02f); // e = 1: bounces
    Sink sink;
    hkpConstraintInternal record = {};
    record.m_callbackRequest = 1 | 2;
    hkpContactImpulseUtil::preSolveContactCallback(data, record, 0.01f, 1.0f, acc[1], acc[2], ball.motion,
                                                   ground.motion, &sink);
    ASSERT_EQ(sink.approaches.size(), 2u);
    EXPECT_NEAR(sink.approaches[0], -2.0f, 1e-5f);
    const hkpContactPointProperties& slow = *data.getAtom()->getProperties(0);
    const hkReal e = 38.0f / 128.0f;
    const hkReal m = 1.0f / (1.0f + 0.0f + 1e-10f);
    EXPECT_FLOAT_EQ(slow.m_impulseApplied, (1.0f + e) * (m * -0.2f * -2.0f));
    EXPECT_FLOAT_EQ(slow.m_internalSolverData, -1.3f * e * -2.0f * 0.01f);
    EXPECT_FLOAT_EQ(slow.m_internalDataA, slow.m_internalSolverData - 0.01f);
    const hkpContactPointProperties& bouncy = *data.getAtom()->getProperties(1);
    EXPECT_EQ(bouncy.m_impulseApplied, 0.0f);
    EXPECT_EQ(bouncy.m_internalDataA, -0.02f);
    EXPECT_NEAR(ball.motion->getLinearVelocity()(1), 2.0f, 1e-4f); // bounced with e = 1
    EXPECT_EQ(slow.m_flags & 1, 0);
    EXPECT_EQ(bouncy.m_flags & 1, 0);
    EXPECT_EQ(record.m_callbackRequest, 2);
    EXPECT_EQ(sink.breaches, 0);

    // Points no longer new are left alone; a new point at rest gets nothing.
    ball.motion->setLinearVelocity(hkVector4(0.0f, 0.0f, 0.0f, 0.0f));
    build();
    addPoint(100);
    sink.approaches.clear();
    hkpContactImpulseUtil::preSolveContactCallback(data, record, 0.01f, 1.0f, acc[1], acc[2], ball.motion,
                                                   ground.motion, &sink);
    ASSERT_EQ(sink.approaches.size(), 1u);
    const hkpContactPointProperties& resting = *data.getAtom()->getProperties(2);
    EXPECT_EQ(resting.m_impulseApplied, 0.0f);
    EXPECT_EQ(resting.m_internalSolverData, 0.0f);
}

TEST_F(ImpulseFixture, ToiResponseStopsTheApproachAndLeavesTheFixedMotion)
{
    hkContactPoint point;
    point.set(hkVector4(0, 0, 0, 0), hkVector4(0, 1, 0, 0), 0.0f);
    hkpSimpleContactInput input;
    input.m_approachVelocity = -2.0f;
    hkpContactImpulseUtil::ToiResponse out;
    hkpContactImpulseUtil::toiCollisionResponse(point, 0.0f, input, *ball.motion, *ground.motion, &data, out);
    EXPECT_NEAR(out.m_normalImpulse, 2.0f, 1e-4f);
    EXPECT_NEAR(ball.motion->getLinearVelocity()(1), 0.0f, 1e-4f);
    EXPECT_EQ(ground.motion->getLinearVelocity()(0), 5.0f);
    EXPECT_NEAR(out.m_relativeNormalVelocities[1], 0.0f, 1e-4f); // A's new velocity against B's (still) sweep
}
