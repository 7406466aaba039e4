// Rotation quaternions (x, y, z, w) with w the real part. A unit quaternion is a rotation; q and -q are
// the same rotation.
#pragma once

#include "physics/base/math/hkVector4.h"

class hkRotation;

namespace hkQuad
{
// rotate(q, p) = 2 ((w^2 - 0.5) p + (q.xyz . p) q + w (q.xyz x p)), computed on all four lanes.
HK_FORCE_INLINE hkQuadReal rotate(hkQuadReal q, hkQuadReal p)
{
    hkQuadReal w = broadcast<3>(q);
    hkQuadReal qDotP = broadcast<0>(horizontalAdd3(_mm_mul_ps(q, p)));
    hkQuadReal r = _mm_mul_ps(_mm_sub_ps(_mm_mul_ps(w, w), _mm_set1_ps(0.5f)), p);
    r = _mm_add_ps(r, _mm_mul_ps(qDotP, q));
    r = _mm_add_ps(r, _mm_mul_ps(w, cross(q, p)));
    return _mm_add_ps(r, r);
}

// The same with the conjugate of q (the inverse rotation of a unit quaternion).
HK_FORCE_INLINE hkQuadReal rotateInverse(hkQuadReal q, hkQuadReal p)
{
    return rotate(_mm_xor_ps(q, _mm_setr_ps(-0.0f, -0.0f, -0.0f, 0.0f)), p);
}

// xyz from the first vector, lane 0 of the second as w.
HK_FORCE_INLINE hkQuadReal withW(hkQuadReal xyz, hkQuadReal w)
{
    hkQuadReal wLane = _mm_andnot_ps(maskXYZ(), broadcast<0>(w));
    return _mm_or_ps(zeroW(xyz), wLane);
}
} // namespace hkQuad

class alignas(16) hkQuaternion
{
public:
    hkVector4 vec;

    hkQuaternion() = default;
    constexpr hkQuaternion(hkReal x, hkReal y, hkReal z, hkReal w) : vec(x, y, z, w) {}
    HK_FORCE_INLINE hkQuaternion(const hkVector4& axis, hkReal angle) { setAxisAngle(axis, angle); }

    HK_FORCE_INLINE hkReal& operator()(int i) { return vec(i); }
    HK_FORCE_INLINE const hkReal& operator()(int i) const { return vec(i); }
    HK_FORCE_INLINE hkReal getReal() const { return vec(3); }
    // The imaginary part in x, y, z (the w lane holds the real part).
    HK_FORCE_INLINE const hkVector4& getImag() const { return vec; }

    HK_FORCE_INLINE void set(hkReal x, hkReal y, hkReal z, hkReal w) { vec.set(x, y, z, w); }
    HK_FORCE_INLINE void setIdentity() { vec.set(0.0f, 0.0f, 0.0f, 1.0f); }
    static const hkQuaternion& getIdentity();

    // Hamilton product q1 q2: xyz = q1.w q2.xyz + q2.w q1.xyz + q1.xyz x q2.xyz,
    // w = q1.w q2.w - q1.xyz . q2.xyz.
    HK_FORCE_INLINE void setMul(const hkQuaternion& q1, const hkQuaternion& q2)
    {
        hkQuadReal a = q1.vec.quad, b = q2.vec.quad;
        hkQuadReal aw = hkQuad::broadcast<3>(a), bw = hkQuad::broadcast<3>(b);
        hkQuadReal xyz = _mm_add_ps(_mm_add_ps(_mm_mul_ps(aw, b), _mm_mul_ps(bw, a)), hkQuad::cross(a, b));
        hkQuadReal w = _mm_sub_ss(_mm_mul_ss(aw, bw), hkQuad::horizontalAdd3(_mm_mul_ps(a, b)));
        vec.quad = hkQuad::withW(xyz, w);
    }
    // q1 conjugate(q2): xyz = q2.w q1.xyz - q1.w q2.xyz + q2.xyz x q1.xyz, w = q1 . q2 (four lanes).
    HK_FORCE_INLINE void setMulInverse(const hkQuaternion& q1, const hkQuaternion& q2)
    {
        hkQuadReal a = q1.vec.quad, b = q2.vec.quad;
        hkQuadReal aw = hkQuad::broadcast<3>(a), bw = hkQuad::broadcast<3>(b);
        hkQuadReal xyz = _mm_add_ps(_mm_sub_ps(_mm_mul_ps(bw, a), _mm_mul_ps(aw, b)), hkQuad::cross(b, a));
        vec.quad = hkQuad::withW(xyz, hkQuad::horizontalAdd4(_mm_mul_ps(a, b)));
    }
    // conjugate(q1) q2, as setMul of the conjugate.
    HK_FORCE_INLINE void setInverseMul(const hkQuaternion& q1, const hkQuaternion& q2)
    {
        hkQuaternion c;
        c.setInverse(q1);
        setMul(c, q2);
    }
    // The conjugate (-x, -y, -z, w): the inverse rotation of a unit quaternion.
    HK_FORCE_INLINE void setInverse(const hkQuaternion& q)
    {
        vec.quad = _mm_xor_ps(q.vec.quad, _mm_setr_ps(-0.0f, -0.0f, -0.0f, 0.0f));
    }
    // Over all four lanes; a zero quaternion stays zero.
    HK_FORCE_INLINE void normalize() { vec.normalize4(); }

    // h = angle / 2: xyz = axis.xyz sin(h), w = cos(h). The axis must be unit length.
    HK_FORCE_INLINE void setAxisAngle(const hkVector4& axis, hkReal angle)
    {
        hkReal half = angle * 0.5f;
        hkVector4 v;
        v.setMul4(hkMath::sin(half), axis);
        vec.setXYZ_W(v, hkMath::cos(half));
    }
    // 2 acos(|w|) in 0 .. pi; 0 when |w| >= 1.
    HK_FORCE_INLINE hkReal getAngle() const
    {
        hkReal w = hkMath::fabs(vec(3));
        if (w >= 1.0f) return 0.0f;
        return 2.0f * hkMath::acos(w);
    }
    // All four lanes times 1 / |xyz| (times 0 for a zero xyz), then negated when w is negative.
    HK_FORCE_INLINE void getNormalizedAxis(hkVector4& out) const
    {
        out = vec;
        out.normalize3();
        if (out(3) < 0.0f) out.setNeg4(out);
    }

    // All four lanes finite and |x^2 + y^2 + z^2 + w^2 - 1| < 0.001.
    HK_FORCE_INLINE hkBool isValid() const
    {
        return vec.isOk4() && hkMath::fabs(vec.lengthSquared4() - 1.0f) < 0.001f;
    }

    // From a rotation matrix by the largest of the trace and the diagonal; not normalised.
    void setFromRotation(const hkRotation& r);
    void setFromRotationNormalized(const hkRotation& r);

    // Spherical interpolation along the shorter arc (the sign of q1 is folded); nearly parallel
    // quaternions (cos >= 0.999) blend linearly. The result is normalised.
    void setSlerp(const hkQuaternion& q0, const hkQuaternion& q1, hkReal t);

    // This becomes the rotation of least angle that takes the unit vector a where this rotation takes
    // it (the swing part of this rotation about a).
    void setShortestArcOfAxis(const hkVector4& a);

    // this = swing * (rotation by angle about a), with a a unit vector.
    void splitSwingTwist(const hkVector4& a, hkQuaternion& swing, hkReal& angle) const;
};

static_assert(sizeof(hkQuaternion) == 16, "one quad");

inline constexpr hkQuaternion hkQuaternionIdentity(0.0f, 0.0f, 0.0f, 1.0f);

HK_FORCE_INLINE const hkQuaternion& hkQuaternion::getIdentity()
{
    return hkQuaternionIdentity;
}

HK_FORCE_INLINE void hkVector4::setRotatedDir(const hkQuaternion& q, const hkVector4& v)
{
    quad = hkQuad::zeroW(hkQuad::rotate(q.vec.quad, v.quad));
}

HK_FORCE_INLINE void hkVector4::setRotatedInverseDir(const hkQuaternion& q, const hkVector4& v)
{
    quad = hkQuad::zeroW(hkQuad::rotateInverse(q.vec.quad, v.quad));
}
