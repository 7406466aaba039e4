/*
 * Keeps a sweep between two poses in step with the transform at its end. The position and rotation
 * setters make both ends equal and clear deltaAngle, while advanceSweep turns the old end into the
 * new start. Cutting a sweep short or collapsing it to an instant finishes by rebuilding the
 * transform from the end pose. The w lanes of the start and end centres carry the base time and
 * the inverse duration.
 */
#include "physics/base/math/hkMotionState.h"

void hkMotionState::init(const hkVector4& position, const hkQuaternion& rotation)
{
    sweptTransform.init(position, rotation);
    transform.rotation.setFromQuaternion(rotation);
    transform.translation = position;
    deltaAngle.setZero4();
    objectRadius = 1.0f;
}

void hkMotionState::updateTransformFromSweepEnd()
{
    sweptTransform.calcTransform(sweptTransform.rotation1, sweptTransform.centerOfMass1, transform);
}

void hkMotionState::setCentersAtRest(const hkVector4& position)
{
    hkVector4 c;
    c.setRotatedDir(transform.rotation, sweptTransform.centerOfMassLocal);
    c.add4(position);
    sweptTransform.centerOfMass0.setXYZ(c);
    sweptTransform.centerOfMass1.setXYZ_W(c, 0.0f);
}

void hkMotionState::setCenterOfMassLocal(const hkVector4& centerOfMassLocal)
{
    hkVector4 d;
    d.setSub4(centerOfMassLocal, sweptTransform.centerOfMassLocal);
    sweptTransform.centerOfMassLocal = centerOfMassLocal;
    hkVector4 move;
    move.setRotatedDir(transform.rotation, d);
    // setRotatedDir leaves w at 0, so adding all four lanes moves both centres yet keeps the times
    // in their w.
    sweptTransform.centerOfMass0.add4(move);
    sweptTransform.centerOfMass1.add4(move);
}

void hkMotionState::setPositionAndRotation(const hkVector4& position, const hkQuaternion& rotation)
{
    transform.set(rotation, position);
    sweptTransform.rotation0 = rotation;
    sweptTransform.rotation1 = rotation;
    // This reads transform.rotation, so the transform has to be set first.
    setCentersAtRest(position);
    deltaAngle.setZero4();
}

void hkMotionState::setTransform(const hkTransform& t)
{
    hkQuaternion q;
    q.setFromRotationNormalized(t.rotation);
    setPositionAndRotation(t.translation, q);
}

void hkMotionState::setPosition(const hkVector4& position)
{
    transform.translation = position;
    setCentersAtRest(position);
    sweptTransform.rotation0 = sweptTransform.rotation1;
    deltaAngle.setZero4();
}

void hkMotionState::setRotation(const hkQuaternion& rotation)
{
    // A copy, because the call writes the very translation a reference would still be reading.
    const hkVector4 position = transform.translation;
    setPositionAndRotation(position, rotation);
}

void hkMotionState::backStepToTime(hkReal time)
{
    hkSweptTransform& st = sweptTransform;
    const hkReal t = st.getInterpolationValue(time);
    if (!(t > 0.0f))
    {
        // Nothing of the step remains: the inverse length would become infinite (or negative).
        collapseToTime(st.getBaseTime());
        // collapseToTime leaves deltaAngle as it was, so it is cleared here.
        deltaAngle.setZero4();
        return;
    }
    const hkReal invDeltaTime = st.getInvDeltaTime();
    st.calcInterpolatedRotation(t, st.rotation1);
    hkVector4 c;
    st.calcInterpolatedCenter(t, c);
    // The duration shrinks by t, so its inverse grows: with an inverse of 2 and t = 0.25 the new
    // one is 8, and 0.5 becomes 0.125.
    st.centerOfMass1.setXYZ_W(c, invDeltaTime / t);
    deltaAngle.mul4(t);
    updateTransformFromSweepEnd();
}

void hkMotionState::collapseToTime(hkReal time)
{
    hkSweptTransform& st = sweptTransform;
    const hkReal t0 = st.getBaseTime();
    // A time before the base time, or a NaN, becomes the base time, so the pose does not go back
    // past the sweep's start.
    const hkReal start = time > t0 ? time : t0;
    const hkReal t = (start - t0) * st.getInvDeltaTime();
    hkQuaternion q;
    st.calcInterpolatedRotation(t, q);
    hkVector4 c;
    st.calcInterpolatedCenter(t, c);
    st.rotation0 = q;
    st.rotation1 = q;
    st.centerOfMass0.setXYZ_W(c, start);
    st.centerOfMass1.setXYZ_W(c, 0.0f);
    updateTransformFromSweepEnd();
}

void hkMotionState::advanceSweep(const hkVector4& timeInfo, const hkVector4& newCenterOfMass,
                                 const hkQuaternion& newRotation)
{
    hkSweptTransform& st = sweptTransform;
    hkQuaternion step;
    // Taken before rotation1 is overwritten below: the turn from the old end to the new one.
    step.setMulInverse(newRotation, st.rotation1);

    st.centerOfMass0.setXYZ(st.centerOfMass1);
    st.rotation0 = st.rotation1;
    st.centerOfMass1 = newCenterOfMass;
    st.rotation1 = newRotation;

    const hkReal angle = step.getAngle();
    hkVector4 axis;
    // A turn this small has no usable axis; the axis becomes zero, but w still receives the angle.
    if (step.vec.length3() > HK_REAL_EPSILON)
        step.getNormalizedAxis(axis);
    else
        axis.setZero4();
    deltaAngle.setMul4(angle, axis);
    deltaAngle(3) = angle;

    setSweepTimes(timeInfo(0), timeInfo(3));
    updateTransformFromSweepEnd();
}
