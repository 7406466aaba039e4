// The four-lane float vector every physics computation is built on. Operations are inline and work on
// whole SSE registers; sums run in a fixed order ((x + y) + z, then + w) so that the same inputs give
// the same bits wherever a result is computed.
#pragma once

#include <emmintrin.h>

#include "physics/base/math/hkMath.h"

typedef __m128 hkQuadReal;

class hkMatrix3;
class hkTransform;
class hkQuaternion;
class hkQsTransform;

// Lane shuffles and the few combinations of them the vector and matrix code shares.
namespace hkQuad
{
template<int X, int Y, int Z, int W>
HK_FORCE_INLINE hkQuadReal shuffle(hkQuadReal v)
{
    return _mm_shuffle_ps(v, v, _MM_SHUFFLE(W, Z, Y, X));
}

template<int I>
HK_FORCE_INLINE hkQuadReal broadcast(hkQuadReal v)
{
    return shuffle<I, I, I, I>(v);
}

HK_FORCE_INLINE hkQuadReal maskXYZ()
{
    return _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0));
}

HK_FORCE_INLINE hkQuadReal zeroW(hkQuadReal v)
{
    return _mm_and_ps(v, maskXYZ());
}

HK_FORCE_INLINE hkQuadReal abs(hkQuadReal v)
{
    return _mm_and_ps(v, _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff)));
}

// Lanes of x, y and z summed as (x + y) + z, in lane 0.
HK_FORCE_INLINE hkQuadReal horizontalAdd3(hkQuadReal p)
{
    return _mm_add_ss(_mm_add_ss(p, broadcast<1>(p)), broadcast<2>(p));
}

HK_FORCE_INLINE hkQuadReal horizontalAdd4(hkQuadReal p)
{
    return _mm_add_ss(horizontalAdd3(p), broadcast<3>(p));
}

// Three shuffles: (a b.yzx - a.yzx b) turned by yzx gives lane x = a.y b.z - a.z b.y, the same
// products and difference as the textbook form, so the same bits.
HK_FORCE_INLINE hkQuadReal cross(hkQuadReal a, hkQuadReal b)
{
    hkQuadReal d = _mm_sub_ps(_mm_mul_ps(a, shuffle<1, 2, 0, 3>(b)), _mm_mul_ps(shuffle<1, 2, 0, 3>(a), b));
    return shuffle<1, 2, 0, 3>(d);
}

// c0 * v.x + c1 * v.y + c2 * v.z over all four lanes (a 3x3 matrix times a vector).
HK_FORCE_INLINE hkQuadReal mulColumns(hkQuadReal c0, hkQuadReal c1, hkQuadReal c2, hkQuadReal v)
{
    hkQuadReal r = _mm_add_ps(_mm_mul_ps(c0, broadcast<0>(v)), _mm_mul_ps(c1, broadcast<1>(v)));
    return _mm_add_ps(r, _mm_mul_ps(c2, broadcast<2>(v)));
}

// (c0 . v, c1 . v, c2 . v, 0) over x, y, z (the transpose of a 3x3 matrix times a vector); each dot
// is summed as (x + y) + z like a single dot product.
HK_FORCE_INLINE hkQuadReal dotColumns(hkQuadReal c0, hkQuadReal c1, hkQuadReal c2, hkQuadReal v)
{
    hkQuadReal p0 = _mm_mul_ps(c0, v);
    hkQuadReal p1 = _mm_mul_ps(c1, v);
    hkQuadReal p2 = _mm_mul_ps(c2, v);
    hkQuadReal p3 = _mm_setzero_ps();
    _MM_TRANSPOSE4_PS(p0, p1, p2, p3);
    return _mm_add_ps(_mm_add_ps(p0, p1), p2);
}

// Reciprocal square root of lane 0 broadcast, 0 where the input is exactly 0.
HK_FORCE_INLINE hkQuadReal safeInverseSqrt(hkQuadReal s)
{
    hkQuadReal inv = _mm_div_ss(_mm_set_ss(1.0f), _mm_sqrt_ss(s));
    inv = _mm_and_ps(inv, _mm_cmpneq_ss(s, _mm_setzero_ps()));
    return broadcast<0>(inv);
}

// True when lanes x, y, z (mask 7) or all four (mask 15) of a comparison are set.
HK_FORCE_INLINE bool allSet(hkQuadReal cmp, int mask)
{
    return (_mm_movemask_ps(cmp) & mask) == mask;
}

HK_FORCE_INLINE hkQuadReal notFinite(hkQuadReal v)
{
    __m128i exponent = _mm_and_si128(_mm_castps_si128(v), _mm_set1_epi32(0x7f800000));
    return _mm_castsi128_ps(_mm_cmpeq_epi32(exponent, _mm_set1_epi32(0x7f800000)));
}
} // namespace hkQuad

class alignas(16) hkVector4
{
public:
    hkQuadReal quad;

    hkVector4() = default;
    constexpr hkVector4(hkReal x, hkReal y, hkReal z, hkReal w = 0.0f) : quad{x, y, z, w} {}
    HK_FORCE_INLINE explicit hkVector4(hkQuadReal q) : quad(q) {}

    HK_FORCE_INLINE hkReal& operator()(int i) { return reinterpret_cast<hkReal*>(&quad)[i]; }
    HK_FORCE_INLINE const hkReal& operator()(int i) const
    {
        return reinterpret_cast<const hkReal*>(&quad)[i];
    }
    HK_FORCE_INLINE hkQuadReal getQuad() const { return quad; }

    HK_FORCE_INLINE void set(hkReal x, hkReal y, hkReal z, hkReal w = 0.0f)
    {
        quad = _mm_setr_ps(x, y, z, w);
    }
    HK_FORCE_INLINE void setAll(hkReal r) { quad = _mm_set1_ps(r); }
    HK_FORCE_INLINE void setAll3(hkReal r) { quad = _mm_setr_ps(r, r, r, 0.0f); }
    HK_FORCE_INLINE void setZero4() { quad = _mm_setzero_ps(); }
    // x, y, z from v, w kept.
    HK_FORCE_INLINE void setXYZ(const hkVector4& v)
    {
        hkQuadReal m = hkQuad::maskXYZ();
        quad = _mm_or_ps(_mm_and_ps(m, v.quad), _mm_andnot_ps(m, quad));
    }
    HK_FORCE_INLINE void setXYZ_W(const hkVector4& xyz, hkReal w)
    {
        quad = _mm_or_ps(hkQuad::zeroW(xyz.quad), _mm_setr_ps(0.0f, 0.0f, 0.0f, w));
    }
    HK_FORCE_INLINE void zeroW() { quad = hkQuad::zeroW(quad); }
    template<int I>
    HK_FORCE_INLINE void setBroadcast(const hkVector4& v)
    {
        quad = hkQuad::broadcast<I>(v.quad);
    }

    // Lane-wise arithmetic.
    HK_FORCE_INLINE void setAdd4(const hkVector4& a, const hkVector4& b)
    {
        quad = _mm_add_ps(a.quad, b.quad);
    }
    HK_FORCE_INLINE void setSub4(const hkVector4& a, const hkVector4& b)
    {
        quad = _mm_sub_ps(a.quad, b.quad);
    }
    HK_FORCE_INLINE void setMul4(const hkVector4& a, const hkVector4& b)
    {
        quad = _mm_mul_ps(a.quad, b.quad);
    }
    HK_FORCE_INLINE void setMul4(hkReal r, const hkVector4& a) { quad = _mm_mul_ps(_mm_set1_ps(r), a.quad); }
    HK_FORCE_INLINE void setDiv4(const hkVector4& a, const hkVector4& b)
    {
        quad = _mm_div_ps(a.quad, b.quad);
    }
    HK_FORCE_INLINE void add4(const hkVector4& a) { quad = _mm_add_ps(quad, a.quad); }
    HK_FORCE_INLINE void sub4(const hkVector4& a) { quad = _mm_sub_ps(quad, a.quad); }
    HK_FORCE_INLINE void mul4(const hkVector4& a) { quad = _mm_mul_ps(quad, a.quad); }
    HK_FORCE_INLINE void mul4(hkReal r) { quad = _mm_mul_ps(quad, _mm_set1_ps(r)); }
    // this = a + b * r
    HK_FORCE_INLINE void setAddMul4(const hkVector4& a, const hkVector4& b, hkReal r)
    {
        quad = _mm_add_ps(a.quad, _mm_mul_ps(b.quad, _mm_set1_ps(r)));
    }
    // this = a - b * r
    HK_FORCE_INLINE void setSubMul4(const hkVector4& a, const hkVector4& b, hkReal r)
    {
        quad = _mm_sub_ps(a.quad, _mm_mul_ps(b.quad, _mm_set1_ps(r)));
    }
    // this += a * r, and this += a * b lane by lane
    HK_FORCE_INLINE void addMul4(hkReal r, const hkVector4& a)
    {
        quad = _mm_add_ps(quad, _mm_mul_ps(_mm_set1_ps(r), a.quad));
    }
    HK_FORCE_INLINE void addMul4(const hkVector4& a, const hkVector4& b)
    {
        quad = _mm_add_ps(quad, _mm_mul_ps(a.quad, b.quad));
    }
    HK_FORCE_INLINE void subMul4(hkReal r, const hkVector4& a)
    {
        quad = _mm_sub_ps(quad, _mm_mul_ps(_mm_set1_ps(r), a.quad));
    }
    HK_FORCE_INLINE void subMul4(const hkVector4& a, const hkVector4& b)
    {
        quad = _mm_sub_ps(quad, _mm_mul_ps(a.quad, b.quad));
    }
    HK_FORCE_INLINE void setNeg4(const hkVector4& v) { quad = _mm_xor_ps(v.quad, _mm_set1_ps(-0.0f)); }
    HK_FORCE_INLINE void setAbs4(const hkVector4& v) { quad = hkQuad::abs(v.quad); }
    HK_FORCE_INLINE void setMin4(const hkVector4& a, const hkVector4& b)
    {
        quad = _mm_min_ps(a.quad, b.quad);
    }
    HK_FORCE_INLINE void setMax4(const hkVector4& a, const hkVector4& b)
    {
        quad = _mm_max_ps(a.quad, b.quad);
    }
    // (1 - t) a + t b, all four lanes
    HK_FORCE_INLINE void setInterpolate4(const hkVector4& a, const hkVector4& b, hkReal t)
    {
        quad = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(1.0f - t), a.quad), _mm_mul_ps(_mm_set1_ps(t), b.quad));
    }
    // a x b in x, y, z; w is a.w b.w - a.w b.w (0 for finite input).
    HK_FORCE_INLINE void setCross(const hkVector4& a, const hkVector4& b)
    {
        quad = hkQuad::cross(a.quad, b.quad);
    }

    // Reductions, summed in lane order.
    HK_FORCE_INLINE hkReal dot3(const hkVector4& a) const
    {
        return _mm_cvtss_f32(hkQuad::horizontalAdd3(_mm_mul_ps(quad, a.quad)));
    }
    HK_FORCE_INLINE hkReal dot4(const hkVector4& a) const
    {
        return _mm_cvtss_f32(hkQuad::horizontalAdd4(_mm_mul_ps(quad, a.quad)));
    }
    // x, y, z dotted with a plus this w: the signed distance of a point a to a plane (normal, offset).
    HK_FORCE_INLINE hkReal dot4xyz1(const hkVector4& a) const { return dot3(a) + (*this)(3); }
    HK_FORCE_INLINE hkReal horizontalAdd3() const { return _mm_cvtss_f32(hkQuad::horizontalAdd3(quad)); }
    HK_FORCE_INLINE hkReal horizontalAdd4() const { return _mm_cvtss_f32(hkQuad::horizontalAdd4(quad)); }
    HK_FORCE_INLINE hkReal lengthSquared3() const { return dot3(*this); }
    HK_FORCE_INLINE hkReal lengthSquared4() const { return dot4(*this); }
    HK_FORCE_INLINE hkReal length3() const { return hkMath::sqrt(lengthSquared3()); }
    HK_FORCE_INLINE hkReal length4() const { return hkMath::sqrt(lengthSquared4()); }
    // 1 / |xyz|, or 0 for a zero vector.
    HK_FORCE_INLINE hkReal lengthInverse3() const
    {
        return _mm_cvtss_f32(hkQuad::safeInverseSqrt(hkQuad::horizontalAdd3(_mm_mul_ps(quad, quad))));
    }
    HK_FORCE_INLINE hkReal distanceToSquared3(const hkVector4& p) const
    {
        hkVector4 d;
        d.setSub4(*this, p);
        return d.lengthSquared3();
    }
    HK_FORCE_INLINE hkReal distanceTo3(const hkVector4& p) const
    {
        return hkMath::sqrt(distanceToSquared3(p));
    }
    // Index (0, 1 or 2) of the component of largest magnitude; the lower index on ties.
    HK_FORCE_INLINE int getMajorAxis3() const
    {
        hkReal ax = hkMath::fabs((*this)(0)), ay = hkMath::fabs((*this)(1)), az = hkMath::fabs((*this)(2));
        int i = ay > ax ? 1 : 0;
        hkReal m = ay > ax ? ay : ax;
        return az > m ? 2 : i;
    }

    // Normalising multiplies all four lanes by 1 / |xyz| (or 1 / |xyzw|); a zero length leaves the
    // vector zero instead of filling it with NaN.
    HK_FORCE_INLINE void normalize3()
    {
        quad = _mm_mul_ps(quad, hkQuad::safeInverseSqrt(hkQuad::horizontalAdd3(_mm_mul_ps(quad, quad))));
    }
    HK_FORCE_INLINE hkReal normalizeWithLength3()
    {
        hkQuadReal s = hkQuad::horizontalAdd3(_mm_mul_ps(quad, quad));
        quad = _mm_mul_ps(quad, hkQuad::safeInverseSqrt(s));
        return _mm_cvtss_f32(_mm_sqrt_ss(s));
    }
    HK_FORCE_INLINE void normalize4()
    {
        quad = _mm_mul_ps(quad, hkQuad::safeInverseSqrt(hkQuad::horizontalAdd4(_mm_mul_ps(quad, quad))));
    }

    // Tests.
    HK_FORCE_INLINE hkBool isOk3() const { return (_mm_movemask_ps(hkQuad::notFinite(quad)) & 7) == 0; }
    HK_FORCE_INLINE hkBool isOk4() const { return _mm_movemask_ps(hkQuad::notFinite(quad)) == 0; }
    HK_FORCE_INLINE hkBool isNormalized3(hkReal epsilon) const
    {
        return isOk3() && hkMath::fabs(lengthSquared3() - 1.0f) < epsilon;
    }
    HK_FORCE_INLINE hkBool isNormalized4(hkReal epsilon) const
    {
        return isOk4() && hkMath::fabs(lengthSquared4() - 1.0f) < epsilon;
    }
    // Each of x, y, z (or all four lanes) within epsilon of v's.
    HK_FORCE_INLINE hkBool equals3(const hkVector4& v, hkReal epsilon) const
    {
        hkQuadReal d = hkQuad::abs(_mm_sub_ps(quad, v.quad));
        return hkQuad::allSet(_mm_cmple_ps(d, _mm_set1_ps(epsilon)), 7);
    }
    HK_FORCE_INLINE hkBool equals4(const hkVector4& v, hkReal epsilon) const
    {
        hkQuadReal d = hkQuad::abs(_mm_sub_ps(quad, v.quad));
        return hkQuad::allSet(_mm_cmple_ps(d, _mm_set1_ps(epsilon)), 15);
    }

    // Points and directions through rotations and transforms; each writes w = 0 unless stated.
    // Defined with the types they take (hkMatrix3.h, hkTransform.h, hkQuaternion.h, hkQsTransform.h).
    void setRotatedDir(const hkMatrix3& r, const hkVector4& v);
    void setRotatedInverseDir(const hkMatrix3& r, const hkVector4& v);
    void setRotatedDir(const hkTransform& t, const hkVector4& v);
    void setRotatedInverseDir(const hkTransform& t, const hkVector4& v);
    void setTransformedPos(const hkTransform& t, const hkVector4& v);
    void setTransformedInversePos(const hkTransform& t, const hkVector4& v);
    void setRotatedDir(const hkQuaternion& q, const hkVector4& v);
    void setRotatedInverseDir(const hkQuaternion& q, const hkVector4& v);
    // t + rotate(q, s * v); w is t.w + 2 (q.w (q.xyz . p) + (q.w^2 - 0.5) s.w v.w), which callers ignore.
    void setTransformedPos(const hkQsTransform& t, const hkVector4& v);
    void setTransformedInversePos(const hkQsTransform& t, const hkVector4& v);

    // A unit vector perpendicular to v, made from v's two components of largest magnitude; w = 0.
    void setPerpendicular(const hkVector4& v);

    // Each lane in -1.1 .. 1.1 as one byte in offset binary (128 for 0), x in the lowest byte; outside
    // that range a byte wraps. Rounds to nearest, halves up, without the processor's rounding mode.
    HK_FORCE_INLINE hkUint32 packInto32Bits() const
    {
        // After adding 3 * 2^16 + 128.5 the byte sits at bits 6 to 13 of each lane's pattern.
        hkQuadReal biased = _mm_add_ps(_mm_mul_ps(quad, _mm_set1_ps(116.363632f)), _mm_set1_ps(196736.5f));
        __m128i bytes = _mm_and_si128(_mm_srli_epi32(_mm_castps_si128(biased), 6), _mm_set1_epi32(0xff));
        bytes = _mm_packs_epi32(bytes, bytes);
        bytes = _mm_packus_epi16(bytes, bytes);
        return static_cast<hkUint32>(_mm_cvtsi128_si32(bytes));
    }

    static const hkVector4& getZero();
};

static_assert(sizeof(hkVector4) == 16 && alignof(hkVector4) == 16, "hkVector4 is one aligned quad");

inline constexpr hkVector4 hkVector4Zero(0.0f, 0.0f, 0.0f, 0.0f);

HK_FORCE_INLINE const hkVector4& hkVector4::getZero()
{
    return hkVector4Zero;
}

inline void hkVector4::setPerpendicular(const hkVector4& v)
{
    const hkReal ax = hkMath::fabs(v(0)), ay = hkMath::fabs(v(1)), az = hkMath::fabs(v(2));
    // i: index of the larger of x and y; the smaller (m) is replaced by z when z is smaller still.
    int i = 0;
    int mIndex = 1;
    hkReal m = ay;
    if (ax <= ay)
    {
        i = 1;
        mIndex = 0;
        m = ax;
    }
    int k = (m > az) ? mIndex : 2;
    hkVector4 p(0.0f, 0.0f, 0.0f, 0.0f);
    p(i) = v(k);
    p(k) = -v(i);
    p.normalize3();
    *this = p;
}
