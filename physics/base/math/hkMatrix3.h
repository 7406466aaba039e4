// A general 3x3 matrix stored as three column vectors: element (r, c) is lane r of column c. The w
// lanes are not part of the matrix; element-wise operations carry them along so that whole columns
// are processed at once, and products write them as 0.
#pragma once

#include "physics/base/math/hkVector4.h"

struct hkMatrixDecomposition;

class alignas(16) hkMatrix3
{
public:
    hkVector4 cols[3];

    hkMatrix3() = default;
    constexpr hkMatrix3(const hkVector4& c0, const hkVector4& c1, const hkVector4& c2) : cols{c0, c1, c2} {}

    HK_FORCE_INLINE hkVector4& getColumn(int i) { return cols[i]; }
    HK_FORCE_INLINE const hkVector4& getColumn(int i) const { return cols[i]; }
    HK_FORCE_INLINE hkReal& operator()(int row, int col) { return cols[col](row); }
    HK_FORCE_INLINE const hkReal& operator()(int row, int col) const { return cols[col](row); }

    HK_FORCE_INLINE void setCols(const hkVector4& c0, const hkVector4& c1, const hkVector4& c2)
    {
        cols[0] = c0;
        cols[1] = c1;
        cols[2] = c2;
    }
    // Rows given as vectors (their w ignored); w lanes := 0.
    HK_FORCE_INLINE void setRows(const hkVector4& r0, const hkVector4& r1, const hkVector4& r2)
    {
        hkQuadReal c0 = r0.quad, c1 = r1.quad, c2 = r2.quad, c3 = _mm_setzero_ps();
        _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
        cols[0].quad = c0;
        cols[1].quad = c1;
        cols[2].quad = c2;
    }
    HK_FORCE_INLINE void getRow(int row, hkVector4& out) const
    {
        out.set(cols[0](row), cols[1](row), cols[2](row), 0.0f);
    }
    HK_FORCE_INLINE void setZero()
    {
        cols[0].setZero4();
        cols[1].setZero4();
        cols[2].setZero4();
    }
    HK_FORCE_INLINE void setIdentity() { *this = getIdentity(); }
    HK_FORCE_INLINE void setDiagonal(hkReal m00, hkReal m11, hkReal m22)
    {
        cols[0].set(m00, 0.0f, 0.0f);
        cols[1].set(0.0f, m11, 0.0f);
        cols[2].set(0.0f, 0.0f, m22);
    }
    HK_FORCE_INLINE void getDiagonal(hkVector4& out) const
    {
        out.set(cols[0](0), cols[1](1), cols[2](2), 0.0f);
    }

    // Copies all twelve floats, w lanes included.
    HK_FORCE_INLINE void assign(const hkMatrix3& m) { *this = m; }

    // None of the twelve floats (w lanes included) is infinite or NaN.
    HK_FORCE_INLINE hkBool isFinite() const
    {
        hkQuadReal bad =
            _mm_or_ps(_mm_or_ps(hkQuad::notFinite(cols[0].quad), hkQuad::notFinite(cols[1].quad)),
                      hkQuad::notFinite(cols[2].quad));
        return _mm_movemask_ps(bad) == 0;
    }

    // Every one of the nine entries within epsilon (inclusive); w lanes ignored.
    HK_FORCE_INLINE hkBool isApproximatelyEqual(const hkMatrix3& m, hkReal epsilon) const
    {
        hkQuadReal eps = _mm_set1_ps(epsilon);
        hkQuadReal ok = _mm_cmple_ps(hkQuad::abs(_mm_sub_ps(cols[0].quad, m.cols[0].quad)), eps);
        ok = _mm_and_ps(ok, _mm_cmple_ps(hkQuad::abs(_mm_sub_ps(cols[1].quad, m.cols[1].quad)), eps));
        ok = _mm_and_ps(ok, _mm_cmple_ps(hkQuad::abs(_mm_sub_ps(cols[2].quad, m.cols[2].quad)), eps));
        return hkQuad::allSet(ok, 7);
    }

    // In place; the six off-diagonal entries swap and the w lanes stay.
    HK_FORCE_INLINE void transpose()
    {
        hkReal t = (*this)(0, 1);
        (*this)(0, 1) = (*this)(1, 0);
        (*this)(1, 0) = t;
        t = (*this)(0, 2);
        (*this)(0, 2) = (*this)(2, 0);
        (*this)(2, 0) = t;
        t = (*this)(1, 2);
        (*this)(1, 2) = (*this)(2, 1);
        (*this)(2, 1) = t;
    }
    // this := transpose(m), w lanes := 0; m may be this.
    HK_FORCE_INLINE void setTranspose(const hkMatrix3& m) { setRows(m.cols[0], m.cols[1], m.cols[2]); }

    // Element-wise, all twelve floats.
    HK_FORCE_INLINE void add(const hkMatrix3& m)
    {
        for (int i = 0; i < 3; ++i) cols[i].add4(m.cols[i]);
    }
    HK_FORCE_INLINE void sub(const hkMatrix3& m)
    {
        for (int i = 0; i < 3; ++i) cols[i].sub4(m.cols[i]);
    }
    HK_FORCE_INLINE void mulScalar(hkReal s)
    {
        for (int i = 0; i < 3; ++i) cols[i].mul4(s);
    }
    HK_FORCE_INLINE void setMulScalar(hkReal s, const hkMatrix3& m)
    {
        for (int i = 0; i < 3; ++i) cols[i].setMul4(s, m.cols[i]);
    }
    HK_FORCE_INLINE void addMul(hkReal s, const hkMatrix3& m)
    {
        for (int i = 0; i < 3; ++i) cols[i].addMul4(s, m.cols[i]);
    }

    // Columns (0, v.z, -v.y), (-v.z, 0, v.x), (v.y, -v.x, 0): this * x = v x x.
    HK_FORCE_INLINE void setCrossSkewSymmetric(const hkVector4& v)
    {
        cols[0].set(0.0f, v(2), -v(1));
        cols[1].set(-v(2), 0.0f, v(0));
        cols[2].set(v(1), -v(0), 0.0f);
    }

    // Products. Column j of a * b is a.c0 b(0,j) + a.c1 b(1,j) + a.c2 b(2,j), w := 0. The operands may
    // be the matrix written.
    HK_FORCE_INLINE static void matrixMul(hkMatrix3& out, const hkMatrix3& a, const hkMatrix3& b)
    {
        hkQuadReal c0 = hkQuad::mulColumns(a.cols[0].quad, a.cols[1].quad, a.cols[2].quad, b.cols[0].quad);
        hkQuadReal c1 = hkQuad::mulColumns(a.cols[0].quad, a.cols[1].quad, a.cols[2].quad, b.cols[1].quad);
        hkQuadReal c2 = hkQuad::mulColumns(a.cols[0].quad, a.cols[1].quad, a.cols[2].quad, b.cols[2].quad);
        out.cols[0].quad = hkQuad::zeroW(c0);
        out.cols[1].quad = hkQuad::zeroW(c1);
        out.cols[2].quad = hkQuad::zeroW(c2);
    }
    HK_FORCE_INLINE void setMul(const hkMatrix3& a, const hkMatrix3& b) { matrixMul(*this, a, b); }
    // this := a * transpose(b)
    HK_FORCE_INLINE void setMulTransposeRight(const hkMatrix3& a, const hkMatrix3& b)
    {
        hkMatrix3 bt;
        bt.setTranspose(b);
        matrixMul(*this, a, bt);
    }
    // this := transpose(a) * b: entry (i, j) is a.ci . b.cj.
    HK_FORCE_INLINE void setTransposeMul(const hkMatrix3& a, const hkMatrix3& b)
    {
        hkQuadReal c0 = hkQuad::dotColumns(a.cols[0].quad, a.cols[1].quad, a.cols[2].quad, b.cols[0].quad);
        hkQuadReal c1 = hkQuad::dotColumns(a.cols[0].quad, a.cols[1].quad, a.cols[2].quad, b.cols[1].quad);
        hkQuadReal c2 = hkQuad::dotColumns(a.cols[0].quad, a.cols[1].quad, a.cols[2].quad, b.cols[2].quad);
        cols[0].quad = c0;
        cols[1].quad = c1;
        cols[2].quad = c2;
    }
    // this := this * m
    HK_FORCE_INLINE void mul(const hkMatrix3& m) { matrixMul(*this, *this, m); }
    // this := r * this * transpose(r)
    HK_FORCE_INLINE void changeBasis(const hkMatrix3& r)
    {
        hkMatrix3 t;
        t.setMul(r, *this);
        setMulTransposeRight(t, r);
    }

    // Replaces the matrix by its inverse and returns HK_SUCCESS; when |determinant| <= epsilon^3
    // returns HK_FAILURE and leaves the matrix as it was.
    hkResult invert(hkReal epsilon);
    // The inverse of a symmetric matrix (an inertia tensor). Never fails: a determinant of magnitude
    // below 2^-69 is replaced by 2^-69 with its sign kept (zero counts as positive).
    void invertSymmetric();
    // Determinant, expanded along the first column.
    hkReal getDeterminant() const;

    static const hkMatrix3& getIdentity();

    // The 3x3 part of a decomposition (translation zero); see hkMatrix4::decompose.
    static void decompose(const hkMatrix3& m, hkMatrixDecomposition& out);
};

static_assert(sizeof(hkMatrix3) == 48, "three columns");

inline constexpr hkMatrix3 hkMatrix3Identity(hkVector4(1.0f, 0.0f, 0.0f, 0.0f),
                                             hkVector4(0.0f, 1.0f, 0.0f, 0.0f),
                                             hkVector4(0.0f, 0.0f, 1.0f, 0.0f));

HK_FORCE_INLINE const hkMatrix3& hkMatrix3::getIdentity()
{
    return hkMatrix3Identity;
}

HK_FORCE_INLINE void hkVector4::setRotatedDir(const hkMatrix3& r, const hkVector4& v)
{
    quad = hkQuad::zeroW(hkQuad::mulColumns(r.cols[0].quad, r.cols[1].quad, r.cols[2].quad, v.quad));
}

HK_FORCE_INLINE void hkVector4::setRotatedInverseDir(const hkMatrix3& r, const hkVector4& v)
{
    quad = hkQuad::dotColumns(r.cols[0].quad, r.cols[1].quad, r.cols[2].quad, v.quad);
}
