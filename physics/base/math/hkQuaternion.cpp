/*
 * Builds quaternions from matrices, interpolates between them, and splits a rotation into a swing
 * and a twist about an axis. The split rests on the shortest arc construction: the arc gives the
 * swing, and what remains of the rotation is the twist.
 */
#include "physics/base/math/hkQuaternion.h"

#include "physics/base/math/hkRotation.h"

namespace
{
// Thresholds of the interpolation and arc constructions.
constexpr hkReal kSlerpLinearCos = 0.999f;
constexpr hkReal kArcTolerance = 0.001f;
} // namespace

void hkQuaternion::setFromRotation(const hkRotation& r)
{
    hkReal q[4];
    const hkReal trace = r(0, 0) + r(1, 1) + r(2, 2);
    if (trace > 0.0f)
    {
        // The trace is 4ww - 1, so s is 2w. Identity: trace 3, s = 2, w = 1.
        hkReal s = hkMath::sqrt(trace + 1.0f);
        hkReal f = 0.5f / s;
        q[3] = 0.5f * s;
        q[0] = (r(2, 1) - r(1, 2)) * f;
        q[1] = (r(0, 2) - r(2, 0)) * f;
        q[2] = (r(1, 0) - r(0, 1)) * f;
    }
    else
    {
        // The largest diagonal entry keeps the square root away from zero; ties keep the lower index.
        int i = 0;
        if (r(1, 1) > r(0, 0)) i = 1;
        if (r(2, 2) > r(i, i)) i = 2;
        // Cyclic order i, j, k keeps the signs of the differences right for each i.
        const int j = (i + 1) % 3;
        const int k = (j + 1) % 3;
        // Here s is twice component i. A half turn about x has diagonal (1, -1, -1), giving s = 2,
        // x = 1 and w = 0.
        hkReal s = hkMath::sqrt(r(i, i) - (r(j, j) + r(k, k)) + 1.0f);
        hkReal f = 0.5f / s;
        q[i] = 0.5f * s;
        q[3] = (r(k, j) - r(j, k)) * f;
        q[j] = (r(i, j) + r(j, i)) * f;
        q[k] = (r(i, k) + r(k, i)) * f;
    }
    vec.set(q[0], q[1], q[2], q[3]);
}

void hkQuaternion::setFromRotationNormalized(const hkRotation& r)
{
    setFromRotation(r);
    normalize();
}

void hkQuaternion::setSlerp(const hkQuaternion& q0, const hkQuaternion& q1, hkReal t)
{
    hkReal c = q0.vec.dot4(q1.vec);
    hkReal sign = 1.0f;
    if (c < 0.0f)
    {
        c = -c;
        sign = -1.0f;
    }
    hkReal w0, w1;
    // Below the threshold the sine of theta is safely above zero for the division; closer
    // together, the linear weights avoid it.
    if (c < kSlerpLinearCos)
    {
        hkReal theta = hkMath::acosClamped(c);
        hkReal f = 1.0f / hkMath::sqrt(1.0f - c * c);
        w0 = hkMath::sin(theta - t * theta) * f;
        w1 = hkMath::sin(t * theta) * f * sign;
    }
    else
    {
        w0 = 1.0f - t;
        w1 = t * sign;
    }
    hkVector4 r;
    r.setMul4(w0, q0.vec);
    r.addMul4(w1, q1.vec);
    r.normalize4();
    vec = r;
}

void hkQuaternion::setShortestArcOfAxis(const hkVector4& a)
{
    // Must be taken before vec is overwritten, as it uses the old rotation.
    hkVector4 b(hkQuad::rotate(vec.quad, a.quad));
    const hkReal d = a.dot3(b);
    // Also takes d slightly above 1 from rounding. Arcs with a cosine above 0.999 become the
    // identity.
    if (d - 1.0f > -kArcTolerance)
    {
        setIdentity();
    }
    else if (1.0f + d >= kArcTolerance)
    {
        hkVector4 axis;
        axis.setCross(a, b);
        axis.normalize3();
        setAxisAngle(axis, hkMath::acosClamped(d));
    }
    else
    {
        // a was turned nearly opposite: any axis perpendicular to a serves. It is normalised so that
        // the result stays a unit quaternion.
        hkVector4 p;
        p.setPerpendicular(a);
        setAxisAngle(p, HK_REAL_PI);
    }
}

void hkQuaternion::splitSwingTwist(const hkVector4& a, hkQuaternion& swing, hkReal& angle) const
{
    // swing must be another object than this, or the twist below would be computed from the
    // overwritten rotation.
    swing = *this;
    swing.setShortestArcOfAxis(a);
    hkQuaternion twist;
    twist.setInverseMul(swing, *this);
    angle = twist.getAngle();
    // getAngle drops the sign. For -90 degrees about a, xyz points against a while w is positive,
    // so the product is negative; negating the whole quaternion leaves it unchanged.
    if (a.dot3(twist.vec) * twist.vec(3) < 0.0f) angle = -angle;
}
