// A rigid transform: a rotation, then a translation. It maps a body-space point p to R p + t.
#pragma once

#include "physics/base/math/hkRotation.h"

class hkQsTransform;

class alignas(16) hkTransform
{
public:
    hkRotation rotation;
    hkVector4 translation;

    hkTransform() = default;
    constexpr hkTransform(const hkRotation& r, const hkVector4& t) : rotation(r), translation(t) {}
    HK_FORCE_INLINE hkTransform(const hkQuaternion& q, const hkVector4& t) { set(q, t); }

    HK_FORCE_INLINE hkRotation& getRotation() { return rotation; }
    HK_FORCE_INLINE const hkRotation& getRotation() const { return rotation; }
    HK_FORCE_INLINE hkVector4& getTranslation() { return translation; }
    HK_FORCE_INLINE const hkVector4& getTranslation() const { return translation; }
    HK_FORCE_INLINE void setRotation(const hkRotation& r) { rotation = r; }
    HK_FORCE_INLINE void setRotation(const hkQuaternion& q) { rotation.setFromQuaternion(q); }
    HK_FORCE_INLINE void setTranslation(const hkVector4& t) { translation = t; }
    HK_FORCE_INLINE void set(const hkQuaternion& q, const hkVector4& t)
    {
        rotation.setFromQuaternion(q);
        translation = t;
    }
    HK_FORCE_INLINE void setIdentity() { *this = getIdentity(); }
    HK_FORCE_INLINE void copyFrom(const hkTransform& source) { *this = source; }
    static const hkTransform& getIdentity();

    // Rotation transposed; translation = -(new rotation x t's translation).
    HK_FORCE_INLINE void setInverse(const hkTransform& t)
    {
        hkVector4 tr;
        tr.setRotatedInverseDir(t.rotation, t.translation);
        rotation.setTranspose(t.rotation);
        translation.setNeg4(tr);
    }

    // this = a b: rotation a.R b.R; translation a.R b.t + a.t (the w of a.t comes along). The
    // operands may be this.
    HK_FORCE_INLINE void setMul(const hkTransform& a, const hkTransform& b)
    {
        hkVector4 t;
        t.setRotatedDir(a.rotation, b.translation);
        t.add4(a.translation);
        rotation.setMul(a.rotation, b.rotation);
        translation = t;
    }
    // The scaled transform a is first turned into a rigid one (its scale dropped).
    void setMul(const hkQsTransform& a, const hkTransform& b);

    // this = inverse(a) b: rotation transpose(a.R) b.R; translation transpose(a.R) (b.t - a.t).
    HK_FORCE_INLINE void setMulInverseMul(const hkTransform& a, const hkTransform& b)
    {
        hkVector4 d;
        d.setSub4(b.translation, a.translation);
        hkVector4 t;
        t.setRotatedInverseDir(a.rotation, d);
        rotation.setTransposeMul(a.rotation, b.rotation);
        translation = t;
    }

    // this = a inverse(b)
    HK_FORCE_INLINE void setMulMulInverse(const hkTransform& a, const hkTransform& b)
    {
        hkTransform bInverse;
        bInverse.setInverse(b);
        setMul(a, bInverse);
    }

    // this = this b
    HK_FORCE_INLINE void mul(const hkTransform& b) { setMul(*this, b); }

    // Rotations equal within epsilon entry by entry and x, y, z of the translations within epsilon
    // (the w lane is not part of the position).
    HK_FORCE_INLINE hkBool isApproximatelyEqual(const hkTransform& other, hkReal epsilon) const
    {
        return rotation.isApproximatelyEqual(other.rotation, epsilon) &&
               translation.equals3(other.translation, epsilon);
    }

    // Sixteen floats: the three rotation columns each followed by 0, then the translation and 1.
    void writeColumnMajor4x4(hkReal* out) const;
    static void writeColumnMajor4x4(hkReal* out, const hkTransform& t) { t.writeColumnMajor4x4(out); }
    // The inverse of the export: rotation from the first three columns, translation from the fourth.
    void set4x4ColumnMajor(const hkReal* in);
};

static_assert(sizeof(hkTransform) == 64, "rotation columns, then the translation");

inline constexpr hkTransform hkTransformIdentity(hkRotationIdentity, hkVector4(0.0f, 0.0f, 0.0f, 0.0f));

HK_FORCE_INLINE const hkTransform& hkTransform::getIdentity()
{
    return hkTransformIdentity;
}

HK_FORCE_INLINE void hkVector4::setRotatedDir(const hkTransform& t, const hkVector4& v)
{
    setRotatedDir(t.rotation, v);
}

HK_FORCE_INLINE void hkVector4::setRotatedInverseDir(const hkTransform& t, const hkVector4& v)
{
    setRotatedInverseDir(t.rotation, v);
}

// R v + t, w = 0.
HK_FORCE_INLINE void hkVector4::setTransformedPos(const hkTransform& t, const hkVector4& v)
{
    const hkRotation& r = t.rotation;
    hkQuadReal p = hkQuad::mulColumns(r.cols[0].quad, r.cols[1].quad, r.cols[2].quad, v.quad);
    quad = hkQuad::zeroW(_mm_add_ps(p, t.translation.quad));
}

// transpose(R) (v - t), w = 0.
HK_FORCE_INLINE void hkVector4::setTransformedInversePos(const hkTransform& t, const hkVector4& v)
{
    const hkRotation& r = t.rotation;
    quad = hkQuad::dotColumns(r.cols[0].quad, r.cols[1].quad, r.cols[2].quad,
                              _mm_sub_ps(v.quad, t.translation.quad));
}
