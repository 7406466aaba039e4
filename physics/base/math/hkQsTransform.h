// A transform with scale: p maps to translation + rotation(scale * p), scale lane by lane.
#pragma once

#include "physics/base/math/hkQuaternion.h"

class hkTransform;
class hkMatrix4;

class alignas(16) hkQsTransform
{
public:
    hkVector4 translation;
    hkQuaternion rotation;
    hkVector4 scale;

    hkQsTransform() = default;
    constexpr hkQsTransform(const hkVector4& t, const hkQuaternion& q, const hkVector4& s)
        : translation(t), rotation(q), scale(s)
    {
    }

    HK_FORCE_INLINE void set(const hkVector4& t, const hkQuaternion& q, const hkVector4& s)
    {
        translation = t;
        rotation = q;
        scale = s;
    }
    HK_FORCE_INLINE void setIdentity() { *this = getIdentity(); }
    static const hkQsTransform& getIdentity();

    // Rotation from the matrix (not normalised), translation as stored, scale (1, 1, 1, 1).
    void setFromTransform(const hkTransform& t);
    // The rigid part: the rotation's matrix and the translation; the scale is dropped.
    void copyToTransform(hkTransform& out) const;

    // Every float finite except the w lanes of translation and scale, which are not examined.
    hkBool isFinite() const;
    // Translation and scale x, y, z and the four rotation lanes within epsilon, the rotation's sign
    // folded first (q and -q are the same rotation).
    hkBool isApproximatelyEqual(const hkQsTransform& other, hkReal epsilon) const;

    // Columns 0 to 2: R diag(sx, sy, sz) with w 0; column 3: the translation as stored.
    void toMatrix4(hkMatrix4& out) const;
    // From a decomposition of m; answers false when m has a skew that the scaled transform cannot hold.
    hkBool setFromMatrix4(const hkMatrix4& m);

    // After blending n transforms with summed weights: translation and scale divided by the weight,
    // rotation normalised. A zero weight leaves translation and scale as they are, and a zero rotation
    // stays zero, so nothing turns into NaN.
    static void renormalizeBatch(hkQsTransform* transforms, const hkReal* weights, int n);
};

static_assert(sizeof(hkQsTransform) == 48, "translation, rotation, scale");

inline constexpr hkQsTransform hkQsTransformIdentity(hkVector4(0.0f, 0.0f, 0.0f, 0.0f),
                                                     hkQuaternion(0.0f, 0.0f, 0.0f, 1.0f),
                                                     hkVector4(1.0f, 1.0f, 1.0f, 1.0f));

HK_FORCE_INLINE const hkQsTransform& hkQsTransform::getIdentity()
{
    return hkQsTransformIdentity;
}

HK_FORCE_INLINE void hkVector4::setTransformedPos(const hkQsTransform& t, const hkVector4& v)
{
    hkQuadReal p = _mm_mul_ps(t.scale.quad, v.quad);
    quad = _mm_add_ps(t.translation.quad, hkQuad::rotate(t.rotation.vec.quad, p));
}

// rotate(conjugate(q), v - t) / s lane by lane, w = 0.
HK_FORCE_INLINE void hkVector4::setTransformedInversePos(const hkQsTransform& t, const hkVector4& v)
{
    hkQuadReal p = hkQuad::rotateInverse(t.rotation.vec.quad, _mm_sub_ps(v.quad, t.translation.quad));
    quad = hkQuad::zeroW(_mm_div_ps(p, t.scale.quad));
}
