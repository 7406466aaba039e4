#include "physics/base/math/hkMatrix3.h"

namespace
{
// Below this a symmetric inversion clamps the determinant (2^-69, about 1.69e-21).
constexpr hkReal kMinSymmetricDeterminant = 1.6940659e-21f;

// The cofactors of the first column are c1 x c2; with c2 x c0 and c0 x c1 they are the rows of the
// adjugate. The determinant c0 . (c1 x c2) is summed (m00 k0 + m10 k1) + m20 k2.
struct Cofactors
{
    hkQuadReal r0, r1, r2;
    hkQuadReal determinant; // lane 0
};

HK_FORCE_INLINE Cofactors cofactors(const hkMatrix3& m)
{
    Cofactors c;
    c.r0 = hkQuad::cross(m.cols[1].quad, m.cols[2].quad);
    c.r1 = hkQuad::cross(m.cols[2].quad, m.cols[0].quad);
    c.r2 = hkQuad::cross(m.cols[0].quad, m.cols[1].quad);
    c.determinant = hkQuad::horizontalAdd3(_mm_mul_ps(m.cols[0].quad, c.r0));
    return c;
}
} // namespace

hkReal hkMatrix3::getDeterminant() const
{
    return _mm_cvtss_f32(cofactors(*this).determinant);
}

hkResult hkMatrix3::invert(hkReal epsilon)
{
    Cofactors c = cofactors(*this);
    hkReal d = _mm_cvtss_f32(c.determinant);
    if (hkMath::fabs(d) <= epsilon * epsilon * epsilon) return HK_FAILURE;
    hkQuadReal inv = _mm_set1_ps(1.0f / d);
    setRows(hkVector4(_mm_mul_ps(c.r0, inv)), hkVector4(_mm_mul_ps(c.r1, inv)),
            hkVector4(_mm_mul_ps(c.r2, inv)));
    return HK_SUCCESS;
}

void hkMatrix3::invertSymmetric()
{
    Cofactors c = cofactors(*this);
    hkReal d = _mm_cvtss_f32(c.determinant);
    // A clamp to +2^-69 alone would turn an invalid negative-definite tensor into huge entries of the
    // wrong sign; keeping the sign keeps the result the true inverse wherever one exists.
    if (hkMath::fabs(d) < kMinSymmetricDeterminant)
        d = d < 0.0f ? -kMinSymmetricDeterminant : kMinSymmetricDeterminant;
    // For a symmetric matrix the cofactor matrix equals its transpose, so the cofactor rows serve
    // as the columns of the inverse.
    hkQuadReal inv = _mm_set1_ps(1.0f / d);
    cols[0].quad = hkQuad::zeroW(_mm_mul_ps(c.r0, inv));
    cols[1].quad = hkQuad::zeroW(_mm_mul_ps(c.r1, inv));
    cols[2].quad = hkQuad::zeroW(_mm_mul_ps(c.r2, inv));
}
