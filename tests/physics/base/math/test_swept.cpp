/*
 * Checks hkSweptTransform, which interpolates a pose between two rotations and two centres of
 * mass, and hkMotionState, which keeps such a sweep beside the body's transform. The w lane of
 * centerOfMass0 holds the start time and that of centerOfMass1 the inverse length of the sweep, so
 * a time maps to the interpolation value (time - start) * inverse length. makeSweep and
 * makeMotionState supply a common state with round numbers. The motion-state tests mostly change
 * that state through one method and then ask consistent() whether transform and sweep still agree.
 */
#include "hkMathTestUtil.h"
#include "physics/base/math/hkMotionState.h"

using hkMathTest::axisAngle;
using hkMathTest::near3;
using hkMathTest::near4;
using hkMathTest::sameRotation;

namespace
{
// A sweep from t0 = 2 over half a second: 60 degrees about (1, 2, 3) and a move of (4, -2, 1), with
// the centre of mass off the body origin.
hkSweptTransform makeSweep()
{
    hkSweptTransform st;
    st.centerOfMass0.set(1, 2, 3, 2.0f);
    st.centerOfMass1.set(5, 0, 4, 2.0f); // inverse length: 1 / 0.5
    // Both rotations share one axis, so the step between them is simply pi / 3 about it, which the
    // test of even turning relies on.
    st.rotation0 = axisAngle(hkVector4(1, 2, 3), 0.2f);
    st.rotation1 = axisAngle(hkVector4(1, 2, 3), 0.2f + HK_REAL_PI / 3.0f);
    // With a local centre of zero the body origin and the centre of mass would coincide, and a
    // mix-up of the two would go unnoticed.
    st.centerOfMassLocal.set(0.5f, -0.25f, 1.0f, 0.0f);
    return st;
}

// Builds a moving body around makeSweep. init leaves a resting pose at the origin, so once the
// sweep is replaced the transform has to be computed again from rotation1 and centerOfMass1, or
// consistent() would fail before a test has done anything.
hkMotionState makeMotionState()
{
    hkMotionState ms;
    ms.init(hkVector4(0, 0, 0), hkQuaternion::getIdentity());
    ms.linearDamping = ms.angularDamping = 0.0f;
    ms.maxLinearVelocity = ms.maxAngularVelocity = ms.deactivationClass = 0;
    ms.sweptTransform = makeSweep();
    // A value that is easy to follow when scaled or cleared, not the sweep's own turn of pi / 3
    // about (1, 2, 3). The w lane holds the size of the angle.
    ms.deltaAngle.set(0, 0, 0.5f, 0.5f);
    ms.transform.rotation.setFromQuaternion(ms.sweptTransform.rotation1);
    ms.sweptTransform.calcTransform(ms.sweptTransform.rotation1, ms.sweptTransform.centerOfMass1,
                                    ms.transform);
    return ms;
}

// The motion state's invariant: the transform is the pose at the end of the sweep.
::testing::AssertionResult consistent(const hkMotionState& ms)
{
    const hkSweptTransform& st = ms.sweptTransform;
    hkRotation r;
    r.setFromQuaternion(st.rotation1);
    if (!hkMathTest::nearMatrix(ms.transform.rotation, r, 1e-6f))
        return ::testing::AssertionFailure() << "rotation";
    // Tests the translation indirectly: the local centre, rotated and then moved, has to land on
    // centerOfMass1, so a translation that left out the local offset would be caught.
    hkVector4 centre;
    centre.setTransformedPos(ms.transform, st.centerOfMassLocal);
    return near3(centre, st.centerOfMass1, 1e-5f);
}
} // namespace

TEST(hkSweptTransformTest, InitialisedSweepHoldsThePose)
{
    hkSweptTransform st;
    const hkQuaternion q = axisAngle(hkVector4(0, 1, 1), 1.0f);
    // The 9 in the w lane must not reach the sweep, where it would be read as a start time or an
    // inverse length.
    st.init(hkVector4(1, 2, 3, 9), q);
    EXPECT_TRUE(near4(st.centerOfMass0, hkVector4(1, 2, 3, 0), 0.0f));
    EXPECT_TRUE(near4(st.centerOfMass1, hkVector4(1, 2, 3, 0), 0.0f));
    EXPECT_TRUE(near4(st.centerOfMassLocal, hkVector4(0, 0, 0, 0), 0.0f));
    const hkTransform expected(q, hkVector4(1, 2, 3));
    // An inverse length of 0 turns any of these times into the interpolation value 0, as in (100 -
    // 0) * 0, so the pose holds before and after the start.
    for (hkReal time : {-5.0f, 0.0f, 0.3f, 100.0f})
    {
        hkTransform t;
        st.calcTransformAtTime(time, t);
        EXPECT_TRUE(t.isApproximatelyEqual(expected, 1e-6f)) << time;
        st.approxTransformAtTime(time, t);
        EXPECT_TRUE(t.isApproximatelyEqual(expected, 1e-6f)) << time;
    }
}

TEST(hkSweptTransformTest, PoseAtStartMiddleAndEnd)
{
    const hkSweptTransform st = makeSweep();
    hkVector4 mid;
    // The normalized sum of two unit quaternions is the rotation halfway between them. These lie
    // 60 degrees apart, so their dot product is cos(30 degrees), about 0.87, and the sum is far
    // from zero.
    mid.setAdd4(st.rotation0.vec, st.rotation1.vec);
    mid.normalize4();

    struct Case
    {
        hkReal time;
        hkQuaternion rotation;
        hkVector4 centre;
    };
    // Time 2.25 gives (2.25 - 2) * 2 = 0.5, and the centre is the mean of the two ends: (1 + 5) /
    // 2 = 3, (2 + 0) / 2 = 1, (3 + 4) / 2 = 3.5.
    const Case cases[] = {
        {2.0f, st.rotation0, hkVector4(1, 2, 3)},
        {2.25f, hkQuaternion(mid(0), mid(1), mid(2), mid(3)), hkVector4(3, 1, 3.5f)},
        {2.5f, st.rotation1, hkVector4(5, 0, 4)},
    };
    for (const Case& c : cases)
    {
        hkTransform t;
        st.calcTransformAtTime(c.time, t);
        hkRotation r;
        r.setFromQuaternion(c.rotation);
        EXPECT_TRUE(hkMathTest::nearMatrix(t.rotation, r, 1e-6f)) << c.time;
        EXPECT_TRUE(near3(hkMathTest::transformedPos(t, st.centerOfMassLocal), c.centre, 1e-5f)) << c.time;

        // The other two entry points give the same pose.
        hkTransform viaValue, viaOffset;
        st.calcTransformAtInterpolationValue((c.time - 2.0f) * 2.0f, viaValue);
        EXPECT_TRUE(viaValue.isApproximatelyEqual(t, 0.0f));
        // Only the sum of the two times counts: the first case starts from 1.875, before the
        // sweep, and still reaches 2.0.
        st.calcTransformAtTimeOffset(c.time - 0.125f, 0.125f, viaOffset);
        EXPECT_TRUE(viaOffset.isApproximatelyEqual(t, 1e-6f));
    }
}

TEST(hkSweptTransformTest, RotationTurnsEvenlyOverTheSweep)
{
    // The middle quaternion is unit length, so the pose turns at the step's own rate throughout: the
    // angle covered stays proportional to t and never runs ahead of it.
    const hkSweptTransform st = makeSweep();
    const hkReal total = HK_REAL_PI / 3.0f;
    for (int i = 0; i <= 20; ++i)
    {
        const hkReal t = i / 20.0f;
        hkQuaternion q, step;
        st.calcInterpolatedRotation(t, q);
        // q times the inverse of rotation0 is the turn made since the start. At t = 0.5 its angle
        // should be about 0.524, within a tolerance of about 0.0105.
        step.setMulInverse(q, st.rotation0);
        EXPECT_NEAR(step.getAngle(), t * total, 0.01f * total) << t;
    }
}

TEST(hkSweptTransformTest, ApproximatePose)
{
    const hkSweptTransform st = makeSweep();
    hkTransform exact, approx;
    for (hkReal time : {2.0f, 2.5f})
    {
        st.calcTransformAtTime(time, exact);
        st.approxTransformAtTime(time, approx);
        EXPECT_TRUE(approx.isApproximatelyEqual(exact, 1e-5f)) << time;
    }
    // Here t = (2.2 - 2) * 2 = 0.4. The approximation has to meet the exact pose closely at both
    // ends, while inside the sweep it may differ by up to 0.02.
    st.calcTransformAtTime(2.2f, exact);
    st.approxTransformAtTime(2.2f, approx);
    EXPECT_TRUE(approx.isApproximatelyEqual(exact, 0.02f));
}

TEST(hkMotionStateTest, Init)
{
    hkMotionState ms;
    const hkQuaternion q = axisAngle(hkVector4(1, 0, 1), 0.5f);
    ms.init(hkVector4(1, 2, 3, 4), q);
    EXPECT_TRUE(near4(ms.transform.translation, hkVector4(1, 2, 3, 4), 0.0f));
    EXPECT_TRUE(near4(ms.deltaAngle, hkVector4(0, 0, 0, 0), 0.0f));
    EXPECT_EQ(ms.objectRadius, 1.0f);
    // The 4 in the position's w lane is kept in transform.translation but must not turn into a
    // base time.
    EXPECT_EQ(ms.sweptTransform.getBaseTime(), 0.0f);
    EXPECT_EQ(ms.sweptTransform.getInvDeltaTime(), 0.0f);
    EXPECT_TRUE(consistent(ms));
}

TEST(hkMotionStateTest, CollapseToTime)
{
    struct Case
    {
        // collapsedAt is the base time expected afterwards, and t the interpolation value whose
        // pose the body should take.
        hkReal time, collapsedAt, t;
    };
    // Time 1.0 lies before the sweep: (1 - 2) * 2 = -2 is clamped to 0, so the body collapses at
    // the start time 2.0 and not at the time asked for.
    const Case cases[] = {{2.25f, 2.25f, 0.5f}, {1.0f, 2.0f, 0.0f}, {2.5f, 2.5f, 1.0f}};
    for (const Case& c : cases)
    {
        hkMotionState ms = makeMotionState();
        hkTransform expected;
        // Taken before the collapse, which overwrites the sweep this pose is computed from.
        ms.sweptTransform.calcTransformAtInterpolationValue(c.t, expected);
        ms.collapseToTime(c.time);
        const hkSweptTransform& st = ms.sweptTransform;
        EXPECT_EQ(st.getBaseTime(), c.collapsedAt) << c.time;
        EXPECT_EQ(st.getInvDeltaTime(), 0.0f);
        EXPECT_TRUE(near4(st.rotation0.vec, st.rotation1.vec, 0.0f));
        EXPECT_TRUE(near3(st.centerOfMass0, st.centerOfMass1, 0.0f));
        EXPECT_TRUE(ms.transform.isApproximatelyEqual(expected, 1e-5f)) << c.time;
        EXPECT_TRUE(consistent(ms));
        // A collapsed sweep answers the same pose at any time.
        hkTransform later;
        st.calcTransformAtTime(c.time + 10.0f, later);
        EXPECT_TRUE(later.isApproximatelyEqual(ms.transform, 1e-6f));
    }
}

TEST(hkMotionStateTest, BackStepToTime)
{
    hkMotionState ms = makeMotionState();
    hkTransform expected;
    ms.sweptTransform.calcTransformAtTime(2.125f, expected); // t = 0.25
    ms.backStepToTime(2.125f);
    const hkSweptTransform& st = ms.sweptTransform;
    EXPECT_EQ(st.getBaseTime(), 2.0f);
    EXPECT_EQ(st.getInvDeltaTime(), 8.0f); // 2 / 0.25: the sweep now ends at the back-step time
    // The turn shrinks with the sweep: 0.5 * 0.25 = 0.125, in the axis lanes and in the angle
    // alike.
    EXPECT_TRUE(near4(ms.deltaAngle, hkVector4(0, 0, 0.125f, 0.125f), 0.0f));
    EXPECT_TRUE(ms.transform.isApproximatelyEqual(expected, 1e-5f));
    EXPECT_TRUE(consistent(ms));
    // The start of the sweep is untouched, and its new end is the pose at the back-step time.
    hkTransform start, end;
    st.calcTransformAtTime(2.0f, start);
    hkTransform originalStart;
    // ms has been changed by now, so the original start comes from a fresh sweep.
    makeSweep().calcTransformAtTime(2.0f, originalStart);
    EXPECT_TRUE(start.isApproximatelyEqual(originalStart, 1e-6f));
    // With the new inverse length, (2.125 - 2) * 8 = 1, the very end of the shortened sweep.
    st.calcTransformAtTime(2.125f, end);
    EXPECT_TRUE(end.isApproximatelyEqual(expected, 1e-5f));
}

TEST(hkMotionStateTest, BackStepToTheStartCollapses)
{
    // t = 0 (or before the sweep) would make the inverse length infinite; the sweep collapses at t0.
    for (hkReal time : {2.0f, 1.5f})
    {
        hkMotionState ms = makeMotionState();
        hkTransform start;
        ms.sweptTransform.calcTransformAtTime(2.0f, start);
        ms.backStepToTime(time);
        EXPECT_EQ(ms.sweptTransform.getBaseTime(), 2.0f) << time;
        EXPECT_EQ(ms.sweptTransform.getInvDeltaTime(), 0.0f);
        // centerOfMass1 carries the inverse length in its w lane, which is where dividing 2 by t =
        // 0 would leave an infinity.
        EXPECT_TRUE(ms.sweptTransform.centerOfMass1.isOk4());
        EXPECT_TRUE(ms.transform.isApproximatelyEqual(start, 1e-5f));
        EXPECT_TRUE(near4(ms.deltaAngle, hkVector4(0, 0, 0, 0), 0.0f));
        EXPECT_TRUE(consistent(ms));
    }
}

TEST(hkMotionStateTest, SetCenterOfMassLocal)
{
    hkMotionState ms = makeMotionState();
    const hkMotionState before = ms;
    // Setting the local centre it already has must change nothing, not even by rounding; near4
    // takes in the w lanes, so the times are covered too.
    ms.setCenterOfMassLocal(before.sweptTransform.centerOfMassLocal);
    EXPECT_TRUE(near4(ms.sweptTransform.centerOfMass0, before.sweptTransform.centerOfMass0, 0.0f));
    EXPECT_TRUE(near4(ms.sweptTransform.centerOfMass1, before.sweptTransform.centerOfMass1, 0.0f));

    // A new local centre moves the world centres with it, keeps the times and leaves the body where
    // it is.
    ms.setCenterOfMassLocal(hkVector4(-1, 2, 0.5f));
    // The tolerance is zero because only the sweep's centres are to move; the body's transform is
    // not to be altered.
    EXPECT_TRUE(ms.transform.isApproximatelyEqual(before.transform, 0.0f));
    EXPECT_EQ(ms.sweptTransform.getBaseTime(), 2.0f);
    EXPECT_EQ(ms.sweptTransform.getInvDeltaTime(), 2.0f);
    EXPECT_TRUE(consistent(ms));
}

TEST(hkMotionStateTest, TeleportsRestTheSweep)
{
    const hkQuaternion q = axisAngle(hkVector4(0, 1, 0), 1.0f);
    const hkVector4 position(7, 8, 9);

    hkMotionState byPair = makeMotionState();
    byPair.setPositionAndRotation(position, q);
    hkMotionState byTransform = makeMotionState();
    byTransform.setTransform(hkTransform(q, position));
    // The position is set last, so the final translation does not depend on where setRotation left
    // the body origin.
    hkMotionState byParts = makeMotionState();
    byParts.setRotation(q);
    byParts.setPosition(position);

    for (const hkMotionState* ms : {&byPair, &byTransform, &byParts})
    {
        const hkSweptTransform& st = ms->sweptTransform;
        EXPECT_TRUE(near3(ms->transform.translation, position, 1e-6f));
        EXPECT_TRUE(sameRotation(st.rotation1, q, 1e-6f));
        EXPECT_TRUE(near4(st.rotation0.vec, st.rotation1.vec, 0.0f));
        EXPECT_TRUE(near3(st.centerOfMass0, st.centerOfMass1, 0.0f));
        // A teleport keeps the start time and sets only the inverse length to 0, so the body rests
        // from the time its sweep began.
        EXPECT_EQ(st.getBaseTime(), 2.0f);
        EXPECT_EQ(st.getInvDeltaTime(), 0.0f);
        EXPECT_TRUE(near4(ms->deltaAngle, hkVector4(0, 0, 0, 0), 0.0f));
        EXPECT_TRUE(consistent(*ms));
    }

    // setPosition keeps the rotation the body has.
    hkMotionState moved = makeMotionState();
    const hkRotation rotation = moved.transform.rotation;
    moved.setPosition(position);
    EXPECT_TRUE(hkMathTest::nearMatrix(moved.transform.rotation, rotation, 0.0f));
    EXPECT_TRUE(consistent(moved));
}

TEST(hkMotionStateTest, SetSweepTimes)
{
    hkMotionState ms = makeMotionState();
    // The second argument is the inverse length, stored as given: 60 stands for a sweep of 1/60.
    // The centres in the other lanes stay as they were.
    ms.setSweepTimes(3.0f, 60.0f);
    EXPECT_TRUE(near4(ms.sweptTransform.centerOfMass0, hkVector4(1, 2, 3, 3.0f), 0.0f));
    EXPECT_TRUE(near4(ms.sweptTransform.centerOfMass1, hkVector4(5, 0, 4, 60.0f), 0.0f));
}

TEST(hkMotionStateTest, AdvanceSweep)
{
    hkMotionState ms = makeMotionState();
    const hkSweptTransform old = ms.sweptTransform;
    // The axis has unit length, 0.36 + 0.64 = 1, so the expected deltaAngle is simply the axis
    // times the angle: (0, 0.18, 0.24), with 0.3 in w.
    const hkVector4 axis(0, 0.6f, 0.8f);
    hkQuaternion turn(axis, 0.3f), next;
    next.setMul(turn, old.rotation1);

    // The time vector holds start, end, length and inverse length. The start 2.5 and the inverse 2
    // go into the w lanes of the two centres.
    ms.advanceSweep(hkVector4(2.5f, 3.0f, 0.5f, 2.0f), hkVector4(6, 1, 4), next);
    const hkSweptTransform& st = ms.sweptTransform;
    // The old end becomes the new start, so consecutive sweeps join without a gap.
    EXPECT_TRUE(near4(st.centerOfMass0, hkVector4(5, 0, 4, 2.5f), 0.0f));
    EXPECT_TRUE(near4(st.centerOfMass1, hkVector4(6, 1, 4, 2.0f), 0.0f));
    EXPECT_TRUE(near4(st.rotation0.vec, old.rotation1.vec, 0.0f));
    EXPECT_TRUE(near4(st.rotation1.vec, next.vec, 0.0f));
    EXPECT_TRUE(near4(ms.deltaAngle, hkVector4(0, 0.6f * 0.3f, 0.8f * 0.3f, 0.3f), 1e-5f));
    EXPECT_TRUE(consistent(ms));

    // No turn: no axis.
    ms.advanceSweep(hkVector4(3.0f, 3.5f, 0.5f, 2.0f), hkVector4(7, 1, 4), next);
    // Passing the same rotation again makes both ends equal. A turn of zero has no axis to
    // normalize, so all four lanes must be zero and not NaN.
    EXPECT_TRUE(near4(ms.deltaAngle, hkVector4(0, 0, 0, 0), 0.0f));
}
