// A 4x4 matrix of four column vectors; for a transform the fourth column is the translation.
#pragma once

#include "physics/base/math/hkMatrix3.h"

class hkTransform;

class alignas(16) hkMatrix4
{
public:
    hkVector4 cols[4];

    hkMatrix4() = default;
    constexpr hkMatrix4(const hkVector4& c0, const hkVector4& c1, const hkVector4& c2, const hkVector4& c3)
        : cols{c0, c1, c2, c3}
    {
    }

    HK_FORCE_INLINE hkVector4& getColumn(int i) { return cols[i]; }
    HK_FORCE_INLINE const hkVector4& getColumn(int i) const { return cols[i]; }
    HK_FORCE_INLINE hkReal& operator()(int row, int col) { return cols[col](row); }
    HK_FORCE_INLINE const hkReal& operator()(int row, int col) const { return cols[col](row); }
    HK_FORCE_INLINE void setCols(const hkVector4& c0, const hkVector4& c1, const hkVector4& c2,
                                 const hkVector4& c3)
    {
        cols[0] = c0;
        cols[1] = c1;
        cols[2] = c2;
        cols[3] = c3;
    }
    HK_FORCE_INLINE void setIdentity() { *this = getIdentity(); }
    static const hkMatrix4& getIdentity();

    // The transform's rotation columns with w 0 and its translation with w 1.
    void set(const hkTransform& t);

    // this = a b over all four rows; the operands may be this.
    HK_FORCE_INLINE void setMul(const hkMatrix4& a, const hkMatrix4& b)
    {
        hkQuadReal c[4];
        for (int j = 0; j < 4; ++j) c[j] = mulVector(a, b.cols[j].quad);
        for (int j = 0; j < 4; ++j) cols[j].quad = c[j];
    }
    // out = this (v.x, v.y, v.z, 1): a point through the matrix, all four rows.
    HK_FORCE_INLINE void transformPosition(const hkVector4& v, hkVector4& out) const
    {
        hkQuadReal p = hkQuad::mulColumns(cols[0].quad, cols[1].quad, cols[2].quad, v.quad);
        out.quad = _mm_add_ps(p, cols[3].quad);
    }
    // All sixteen entries within epsilon.
    HK_FORCE_INLINE hkBool isApproximatelyEqual(const hkMatrix4& m, hkReal epsilon) const
    {
        for (int j = 0; j < 4; ++j)
        {
            if (!cols[j].equals4(m.cols[j], epsilon)) return false;
        }
        return true;
    }

    // Splits the matrix into translation, rotation, scale and skew (hkMatrixDecomposition.h).
    static void decompose(const hkMatrix4& m, hkMatrixDecomposition& out);

private:
    HK_FORCE_INLINE static hkQuadReal mulVector(const hkMatrix4& a, hkQuadReal v)
    {
        hkQuadReal p = hkQuad::mulColumns(a.cols[0].quad, a.cols[1].quad, a.cols[2].quad, v);
        return _mm_add_ps(p, _mm_mul_ps(a.cols[3].quad, hkQuad::broadcast<3>(v)));
    }
};

static_assert(sizeof(hkMatrix4) == 64, "four columns");

inline constexpr hkMatrix4 hkMatrix4Identity(hkVector4(1.0f, 0.0f, 0.0f, 0.0f),
                                             hkVector4(0.0f, 1.0f, 0.0f, 0.0f),
                                             hkVector4(0.0f, 0.0f, 1.0f, 0.0f),
                                             hkVector4(0.0f, 0.0f, 0.0f, 1.0f));

HK_FORCE_INLINE const hkMatrix4& hkMatrix4::getIdentity()
{
    return hkMatrix4Identity;
}
