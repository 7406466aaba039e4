// Accumulator records built from motions of every type.
#include "physics/dispatch/hkpCollisionInterface.h"
#include "physics/dynamics/motion/hkpMotion.h"
#include "physics/dynamics/motion/rigid/hkpBoxMotion.h"
#include "physics/dynamics/motion/rigid/hkpKeyframedRigidMotion.h"
#include "physics/dynamics/solver/hkpDeactivationTest.h"
#include "physics/dynamics/solver/hkpSolverSetupUtil.h"
#include "tests/physics/dynamics/solver/hkpFakeEntity.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>

namespace
{
// The 0xab fill makes a field that was never written recognisable, which the tests use to check
// for skipped fields and writes past the end. Building starts at record 1, so at most seven
// entities fit.
struct Area
{
    alignas(16) hkpVelocityAccumulator records[8];
    Area() { memset(static_cast<void*>(records), 0xab, sizeof(records)); }
};

// Entity i of the list lands in record i + 1, and the returned pointer must be one past the last
// record built. The ASSERT leaves only this helper when it fails; the calling test carries on.
void build(hkpEntity* const* entities, int n, Area& area, hkReal startTime = 0.0f, hkReal dt = 0.01f)
{
    hkpStepInfo step(startTime, startTime + dt);
    hkpVelocityAccumulator* end =
        hkpSolverSetupUtil::buildAccumulators(step, entities, n, kMotionOffset, &area.records[1]);
    ASSERT_EQ(end, &area.records[1 + n]);
}
} // namespace

// Body x points along world y after the quarter turn and body y along world -x, so a spin of +1
// about world x reads as -1 about body y.
TEST(Accumulators, BoxRotatedAboutZHoldsAngularVelocityInItsFrame)
{
    hkQuaternion q;
    q.setAxisAngle(hkVector4(0.0f, 0.0f, 1.0f, 0.0f), 0.5f * 3.14159265358979f);
    FakeEntity box(hkpMotion::MOTION_BOX_INERTIA, q);
    box.motion->setAngularVelocity(hkVector4(1.0f, 0.0f, 0.0f, 0.0f));
    box.motion->setLinearVelocity(hkVector4(0.0f, 0.0f, 5.0f, 0.5f));
    box.motion->setDeactivationClass(3);
    hkpEntity* list[] = {box.asEntity()};
    Area area;
    build(list, 1, area);
    const hkpVelocityAccumulator& acc = area.records[1];
    EXPECT_EQ(acc.m_type, hkpVelocityAccumulator::HK_RIGID_BODY);
    EXPECT_EQ(acc.m_identityFrame, 0);
    EXPECT_EQ(acc.m_deactivationClass, 3u);
    EXPECT_NEAR(acc.m_angularVelocity(0), 0.0f, 1e-6f);
    EXPECT_NEAR(acc.m_angularVelocity(1), -1.0f, 1e-6f);
    EXPECT_NEAR(acc.m_angularVelocity(2), 0.0f, 1e-6f);
    // The w of the angular velocity is cleared, unlike that of the linear velocity, which comes
    // through from the motion.
    EXPECT_EQ(acc.m_angularVelocity(3), 0.0f);
    EXPECT_EQ(acc.m_linearVelocity(3), 0.5f); // w copied
    // The inverse of a rotation is its transpose, so the indices are swapped. Equality is exact
    // because elements are copied, not recomputed.
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r)
            EXPECT_EQ(acc.m_worldToBody(r, c), box.motion->getTransform().rotation(c, r)) << r << c;
    EXPECT_EQ(acc.m_invMasses(3), box.motion->getMassInv());
}

TEST(Accumulators, DampingScalesVelocitiesOnceAndNeverReverses)
{
    struct Case
    {
        hkReal linearDamping, angularDamping, linearFactor, angularFactor;
    };
    // With the default step of 0.01 the factor is 1 - damping x 0.01, held at zero: 10 gives 0.9,
    // 50 gives 0.5, and 150 would give -0.5 but must stop at 0 instead of turning the body round.
    const Case cases[] = {{0.0f, 0.0f, 1.0f, 1.0f}, {10.0f, 50.0f, 0.9f, 0.5f}, {150.0f, 100.0f, 0.0f, 0.0f}};
    for (const Case& c : cases)
    {
        FakeEntity sphere(hkpMotion::MOTION_SPHERE_INERTIA);
        sphere.motion->setLinearVelocity(hkVector4(2.0f, 0.0f, 0.0f, 0.0f));
        sphere.motion->setAngularVelocity(hkVector4(0.0f, 4.0f, 0.0f, 0.0f));
        sphere.motion->setLinearDamping(c.linearDamping);
        sphere.motion->setAngularDamping(c.angularDamping);
        hkpEntity* list[] = {sphere.asEntity()};
        Area area;
        build(list, 1, area);
        EXPECT_FLOAT_EQ(sphere.motion->getLinearVelocity()(0), 2.0f * c.linearFactor); // damped in the motion
        EXPECT_FLOAT_EQ(sphere.motion->getAngularVelocity()(1), 4.0f * c.angularFactor);
        // The record must equal the motion's already damped velocity. Damping a second time on the
        // way would show here: 2 x 0.9 is 1.8 in the motion, but the record would hold 1.62.
        EXPECT_EQ(area.records[1].m_linearVelocity(0), sphere.motion->getLinearVelocity()(0));
        EXPECT_EQ(area.records[1].m_angularVelocity(1), sphere.motion->getAngularVelocity()(1));
        EXPECT_GE(area.records[1].m_linearVelocity(0), 0.0f);
        EXPECT_EQ(area.records[1].m_identityFrame, 1);
    }
}

TEST(Accumulators, RecordTypesFollowMotionTypes)
{
    FakeEntity character(hkpMotion::MOTION_CHARACTER);
    FakeEntity keyframed(hkpMotion::MOTION_KEYFRAMED);
    FakeEntity fixed(hkpMotion::MOTION_FIXED);
    FakeEntity dynamicType(hkpMotion::MOTION_BOX_INERTIA);
    FakeEntity beyond(hkpMotion::MOTION_BOX_INERTIA);
    dynamicType.motion->m_type = hkpMotion::MOTION_DYNAMIC; // types no motion in a world has
    beyond.motion->m_type = 12;
    keyframed.motion->setLinearVelocity(hkVector4(1.0f, 2.0f, 3.0f, 4.0f));
    // Damping of 1000 over 0.01 s would bring the velocity to zero if it were applied, so the 2.0
    // expected below proves that keyframed motions skip it.
    keyframed.motion->setLinearDamping(1000.0f);
    keyframed.motion->m_motionState.sweptTransform.centerOfMass1.set(7.0f, 8.0f, 9.0f, 10.0f);
    hkpEntity* list[] = {character.asEntity(), keyframed.asEntity(), fixed.asEntity(), dynamicType.asEntity(),
                         beyond.asEntity()};
    Area area;
    build(list, 5, area);
    EXPECT_EQ(area.records[1].m_type, hkpVelocityAccumulator::HK_NO_GRAVITY_RIGID_BODY);
    const hkpVelocityAccumulator& k = area.records[2];
    EXPECT_EQ(k.m_type, hkpVelocityAccumulator::HK_KEYFRAMED_RIGID_BODY);
    EXPECT_EQ(k.m_linearVelocity(1), 2.0f); // no damping
    EXPECT_EQ(k.m_linearVelocity(3), 4.0f);
    EXPECT_EQ(k.m_invMasses.lengthSquared4(), 0.0f);
    EXPECT_EQ(k.m_centerOfMass(3), 10.0f); // the end of the sweep, w included
    EXPECT_EQ(k.m_centerOfMass(0), 7.0f);
    EXPECT_EQ(k.m_deactivationClass, 0xabababab); // not written
    // The fixed motion and both out-of-place type values share one outcome: a keyframed record
    // with zero velocity, zero inverse masses and a zero rotation column, so a stray type cannot
    // be moved by the solver.
    for (int i : {3, 4, 5})
    {
        const hkpVelocityAccumulator& f = area.records[i];
        EXPECT_EQ(f.m_type, hkpVelocityAccumulator::HK_KEYFRAMED_RIGID_BODY) << i;
        EXPECT_EQ(f.m_identityFrame, 1);
        EXPECT_EQ(f.m_invMasses.lengthSquared4(), 0.0f);
        EXPECT_EQ(f.m_linearVelocity.lengthSquared4(), 0.0f);
        EXPECT_EQ(f.m_worldToBody.getColumn(0).lengthSquared4(), 0.0f);
    }
    // Five entities fill records 1 to 5, so record 6 must still hold the fill byte.
    EXPECT_EQ(area.records[6].m_type, 0xab); // nothing written past the list
}

// Gravity reaches a dynamic record only while its motion has a finite mass.
TEST(Accumulators, DynamicMotionsOfInfiniteMassTakeNoGravity)
{
    struct Case
    {
        int type;
        hkReal mass;
        hkUint8 record;
    };
    // Zero mass means infinite mass here, with an inverse of 0. The character row shows that a
    // finite mass isn't enough on its own: that type gets the no-gravity record regardless.
    const Case cases[] = {
        {hkpMotion::MOTION_SPHERE_INERTIA, 2.0f, hkpVelocityAccumulator::HK_RIGID_BODY},
        {hkpMotion::MOTION_SPHERE_INERTIA, 0.0f, hkpVelocityAccumulator::HK_NO_GRAVITY_RIGID_BODY},
        {hkpMotion::MOTION_BOX_INERTIA, 2.0f, hkpVelocityAccumulator::HK_RIGID_BODY},
        {hkpMotion::MOTION_BOX_INERTIA, 0.0f, hkpVelocityAccumulator::HK_NO_GRAVITY_RIGID_BODY},
        {hkpMotion::MOTION_THIN_BOX_INERTIA, 0.0f, hkpVelocityAccumulator::HK_NO_GRAVITY_RIGID_BODY},
        {hkpMotion::MOTION_CHARACTER, 2.0f, hkpVelocityAccumulator::HK_NO_GRAVITY_RIGID_BODY},
    };
    for (const Case& c : cases)
    {
        FakeEntity body(c.type);
        body.motion->setMass(c.mass);
        body.motion->setLinearVelocity(hkVector4(1.0f, 2.0f, 3.0f, 0.0f));
        hkpEntity* list[] = {body.asEntity()};
        Area area;
        build(list, 1, area);
        EXPECT_EQ(area.records[1].m_type, c.record) << c.type << " mass " << c.mass;
        EXPECT_EQ(area.records[1].m_invMasses(3), body.motion->getMassInv());
        EXPECT_EQ(area.records[1].m_linearVelocity(1), 2.0f); // the velocity is kept as it is
    }
}

// The w components carry the sweep's timing: the start time in the first centre and the inverse
// duration in the second. This sweep runs from 1 to 1.5, so a step starting at 1.25 is halfway
// along it.
TEST(Accumulators, CenterOfMassIsInterpolatedToTheStepStart)
{
    FakeEntity box(hkpMotion::MOTION_STABILIZED_BOX_INERTIA);
    hkSweptTransform& st = box.motion->m_motionState.sweptTransform;
    st.centerOfMass0.set(0.0f, 0.0f, 0.0f, 1.0f); // t0 = 1
    st.centerOfMass1.set(4.0f, 8.0f, 0.0f, 2.0f); // 1 / (t1 - t0) = 2
    hkpEntity* list[] = {box.asEntity()};
    Area area;
    build(list, 1, area, 1.25f);
    // t = (1.25 - 1) x 2 = 0.5
    EXPECT_FLOAT_EQ(area.records[1].m_centerOfMass(0), 2.0f);
    EXPECT_FLOAT_EQ(area.records[1].m_centerOfMass(1), 4.0f);
    // All four components are blended together, so w becomes 1 + 0.5 x (2 - 1) = 1.5, which is no
    // longer a time.
    EXPECT_FLOAT_EQ(area.records[1].m_centerOfMass(3), 1.5f);
}

// Each body is tested against the reference w of whichever class has the larger inactive count,
// and one body above its threshold fails the whole list.
TEST(DeactivationTest, ThresholdComesFromTheClassWithMoreInactiveFrames)
{
    FakeEntity a(hkpMotion::MOTION_SPHERE_INERTIA), b(hkpMotion::MOTION_BOX_INERTIA);
    // The loop goes over pointers because FakeEntity cannot be copied.
    for (FakeEntity* e : {&a, &b})
    {
        e->motion->m_motionState.objectRadius = 4.0f; // capped at 1
        e->motion->m_deactivationRefPosition[0](3) = 0.0f;
        e->motion->m_deactivationRefPosition[1](3) = 1.0f;
        // Unmasked, this would be 131 and class 0 would win with its threshold of 0. Masked it is
        // 3, so class 1 wins with 5 and the threshold is 1.
        e->motion->m_deactivationNumInactiveFrames[0] = 0x80 | 3; // the top bit is not counted
        e->motion->m_deactivationNumInactiveFrames[1] = 5;
    }
    a.motion->setLinearVelocity(hkVector4(2.0f, 0.0f, 0.0f, 0.0f));  // (4) / 4 - 0.01 = 0.99
    b.motion->setAngularVelocity(hkVector4(0.0f, 2.1f, 0.0f, 0.0f)); // 4.41 / 4 - 0.01 > 1
    hkpEntity* list[] = {a.asEntity(), b.asEntity()};
    // The count picks the bodies: one takes a alone, 0.99 against 1; two adds b, about 1.09, which
    // fails; an empty list passes.
    EXPECT_TRUE(hkpDeactivationTest::allEntitiesBelowDeactivationThreshold(list, 1, kMotionOffset));
    EXPECT_FALSE(hkpDeactivationTest::allEntitiesBelowDeactivationThreshold(list, 2, kMotionOffset));
    EXPECT_TRUE(hkpDeactivationTest::allEntitiesBelowDeactivationThreshold(list, 0, kMotionOffset));
    a.motion->m_deactivationNumInactiveFrames[0] = 6; // now class 0 (threshold 0) is the busier one
    EXPECT_FALSE(hkpDeactivationTest::allEntitiesBelowDeactivationThreshold(list, 1, kMotionOffset));
    // The radius is the one passed in, not the motion's own: 0.5 squared times 2.1 squared, with
    // no linear part as b has only spin.
    EXPECT_FLOAT_EQ(hkpDeactivationTest::getMotionEnergy(*b.motion, 0.5f), 0.25f * 4.41f);
}
