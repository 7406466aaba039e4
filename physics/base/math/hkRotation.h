// An orthonormal 3x3 matrix whose columns are the images of the x, y and z axes.
#pragma once

#include "physics/base/math/hkMatrix3.h"
#include "physics/base/math/hkQuaternion.h"

class alignas(16) hkRotation : public hkMatrix3
{
public:
    using hkMatrix3::hkMatrix3;
    hkRotation() = default;

    // The matrix of a unit quaternion, with x2 = 2x, y2 = 2y, z2 = 2z:
    // c0 = (1 - (y y2 + z z2), x y2 + w z2, x z2 - w y2, 0), and c1, c2 likewise.
    HK_FORCE_INLINE void setFromQuaternion(const hkQuaternion& q)
    {
        using namespace hkQuad;
        // Each column is base + s1 (P + s2 Q) with P and Q lane-wise products of q and 2q; the sign
        // flips are exact, so every lane is the formula's own sum.
        const hkQuadReal v = q.vec.quad;
        const hkQuadReal v2 = zeroW(_mm_add_ps(v, v)); // (x2, y2, z2, 0): lane 3 of every product is 0
        const hkQuadReal n0 = _mm_setr_ps(-0.0f, 0.0f, 0.0f, 0.0f);
        const hkQuadReal n1 = _mm_setr_ps(0.0f, -0.0f, 0.0f, 0.0f);
        const hkQuadReal n2 = _mm_setr_ps(0.0f, 0.0f, -0.0f, 0.0f);
        // c0 = (1 - (yy + zz), xy + wz, xz - wy)
        hkQuadReal p = _mm_mul_ps(shuffle<1, 0, 0, 3>(v), shuffle<1, 1, 2, 3>(v2));
        hkQuadReal r = _mm_mul_ps(shuffle<2, 3, 3, 3>(v), shuffle<2, 2, 1, 3>(v2));
        hkQuadReal c0 = _mm_add_ps(_mm_setr_ps(1, 0, 0, 0), _mm_xor_ps(_mm_add_ps(p, _mm_xor_ps(r, n2)), n0));
        // c1 = (xy - wz, 1 - (xx + zz), yz + wx)
        p = _mm_mul_ps(shuffle<0, 0, 1, 3>(v), shuffle<1, 0, 2, 3>(v2));
        r = _mm_mul_ps(shuffle<3, 2, 3, 3>(v), shuffle<2, 2, 0, 3>(v2));
        hkQuadReal c1 = _mm_add_ps(_mm_setr_ps(0, 1, 0, 0), _mm_xor_ps(_mm_add_ps(p, _mm_xor_ps(r, n0)), n1));
        // c2 = (xz + wy, yz - wx, 1 - (xx + yy))
        p = _mm_mul_ps(shuffle<0, 1, 0, 3>(v), shuffle<2, 2, 0, 3>(v2));
        r = _mm_mul_ps(shuffle<3, 3, 1, 3>(v), shuffle<1, 0, 1, 3>(v2));
        hkQuadReal c2 = _mm_add_ps(_mm_setr_ps(0, 0, 1, 0), _mm_xor_ps(_mm_add_ps(p, _mm_xor_ps(r, n1)), n2));
        cols[0].quad = c0;
        cols[1].quad = c1;
        cols[2].quad = c2;
    }

    HK_FORCE_INLINE void setAxisAngle(const hkVector4& axis, hkReal angle)
    {
        setFromQuaternion(hkQuaternion(axis, angle));
    }

    // Columns of unit length within epsilon and c0 x c1 = c2 within epsilon per component, tested
    // in that order.
    hkBool isOrthonormal(hkReal epsilon) const;

    // Back to an exact rotation through the normalised quaternion of this matrix.
    void renormalize();

    // out = transpose(r) v, w = 0.
    HK_FORCE_INLINE static void multiplyTransposedVector(hkVector4& out, const hkRotation& r,
                                                         const hkVector4& v)
    {
        out.setRotatedInverseDir(r, v);
    }

    static const hkRotation& getIdentity();
};

inline constexpr hkRotation hkRotationIdentity(hkVector4(1.0f, 0.0f, 0.0f, 0.0f),
                                               hkVector4(0.0f, 1.0f, 0.0f, 0.0f),
                                               hkVector4(0.0f, 0.0f, 1.0f, 0.0f));

HK_FORCE_INLINE const hkRotation& hkRotation::getIdentity()
{
    return hkRotationIdentity;
}
