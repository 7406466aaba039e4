#include "physics/base/math/hkSweptTransform.h"

void hkSweptTransform::init(const hkVector4& position, const hkQuaternion& rotation)
{
    centerOfMass0.setXYZ_W(position, 0.0f);
    centerOfMass1.setXYZ_W(position, 0.0f);
    rotation0 = rotation;
    rotation1 = rotation;
    centerOfMassLocal.setZero4();
}

void hkSweptTransform::calcInterpolatedRotation(hkReal t, hkQuaternion& out) const
{
    // The middle of the two rotations, with 1 / |m| from a tangent estimate at |m|^2 = 4 (two equal
    // unit quaternions) and one Newton step: exact to float precision up to 90 degrees apart. The
    // middle must be unit length, or the pose would turn unevenly over the step and faster than the
    // step's angle allows in its middle.
    hkVector4 m;
    m.setAdd4(rotation0.vec, rotation1.vec);
    const hkReal s = m.lengthSquared4();
    const hkReal r0 = 0.75f - 0.0625f * s;
    const hkReal r = (1.5f - 0.5f * s * (r0 * r0)) * r0;
    hkVector4 mid;
    mid.setMul4(r, m);

    hkVector4 q;
    if (t < 0.5f)
        q.setInterpolate4(rotation0.vec, mid, 2.0f * t);
    else
        q.setInterpolate4(mid, rotation1.vec, 2.0f * t - 1.0f);
    q.normalize4();
    out.vec = q;
}

void hkSweptTransform::calcTransform(const hkQuaternion& q, const hkVector4& center, hkTransform& out) const
{
    out.rotation.setFromQuaternion(q);
    hkVector4 offset;
    offset.setRotatedDir(out.rotation, centerOfMassLocal);
    out.translation.setSub4(center, offset);
}

void hkSweptTransform::calcTransformAtInterpolationValue(hkReal t, hkTransform& out) const
{
    hkQuaternion q;
    calcInterpolatedRotation(t, q);
    hkVector4 c;
    calcInterpolatedCenter(t, c);
    calcTransform(q, c, out);
}

void hkSweptTransform::calcTransformAtTime(hkReal time, hkTransform& out) const
{
    calcTransformAtInterpolationValue(getInterpolationValue(time), out);
}

void hkSweptTransform::calcTransformAtTimeOffset(hkReal time, hkReal offset, hkTransform& out) const
{
    calcTransformAtInterpolationValue((time - getBaseTime() + offset) * getInvDeltaTime(), out);
}

void hkSweptTransform::approxTransformAtTime(hkReal time, hkTransform& out) const
{
    const hkReal t = getInterpolationValue(time);
    hkQuaternion q;
    q.vec.setInterpolate4(rotation0.vec, rotation1.vec, t);
    q.normalize();
    hkVector4 c;
    calcInterpolatedCenter(t, c);
    calcTransform(q, c, out);
}
