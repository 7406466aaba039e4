#include "physics/base/math/hkVector4Util.h"

namespace
{
// Four vectors' lanes regrouped: x of all four, y of all four, and so on (and back again).
struct hkQuad4
{
    hkQuadReal x, y, z, w;

    HK_FORCE_INLINE static hkQuad4 load(const hkVector4* v)
    {
        hkQuad4 t{v[0].quad, v[1].quad, v[2].quad, v[3].quad};
        _MM_TRANSPOSE4_PS(t.x, t.y, t.z, t.w);
        return t;
    }
    HK_FORCE_INLINE void store(hkVector4* v) const
    {
        hkQuadReal a = x, b = y, c = z, d = w;
        _MM_TRANSPOSE4_PS(a, b, c, d);
        v[0].quad = a;
        v[1].quad = b;
        v[2].quad = c;
        v[3].quad = d;
    }
    // Column c of four rotations.
    HK_FORCE_INLINE void storeColumn(hkRotation* r, int c) const
    {
        hkQuadReal a = x, b = y, e = z, d = w;
        _MM_TRANSPOSE4_PS(a, b, e, d);
        r[0].cols[c].quad = a;
        r[1].cols[c].quad = b;
        r[2].cols[c].quad = e;
        r[3].cols[c].quad = d;
    }
};

// The lanes of the four vectors' products x, y and z summed as (x + y) + z, like a single dot3.
HK_FORCE_INLINE hkQuadReal dot3Of4(const hkVector4* a, const hkVector4* b)
{
    hkQuadReal p0 = _mm_mul_ps(a[0].quad, b[0].quad);
    hkQuadReal p1 = _mm_mul_ps(a[1].quad, b[1].quad);
    hkQuadReal p2 = _mm_mul_ps(a[2].quad, b[2].quad);
    hkQuadReal p3 = _mm_mul_ps(a[3].quad, b[3].quad);
    _MM_TRANSPOSE4_PS(p0, p1, p2, p3);
    return _mm_add_ps(_mm_add_ps(p0, p1), p2);
}
} // namespace

void hkVector4Util::dot3(const hkVector4* a, const hkVector4* b, hkReal* out, int n)
{
    int i = 0;
    for (; i + 4 <= n; i += 4) _mm_storeu_ps(out + i, dot3Of4(a + i, b + i));
    for (; i < n; ++i) out[i] = a[i].dot3(b[i]);
}

void hkVector4Util::cross(const hkVector4* a, const hkVector4* b, hkVector4* out, int n)
{
    // Within one vector the cross product is already three shuffles and three products; regrouping
    // would cost more shuffles than it saves, so this is the single form in a loop the compiler
    // keeps in registers.
    for (int i = 0; i < n; ++i) out[i].quad = hkQuad::cross(a[i].quad, b[i].quad);
}

void hkVector4Util::normalize3(hkVector4* v, int n)
{
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        hkVector4* g = v + i;
        const hkQuadReal s = dot3Of4(g, g);
        hkQuadReal inv = _mm_div_ps(_mm_set1_ps(1.0f), _mm_sqrt_ps(s));
        inv = _mm_and_ps(inv, _mm_cmpneq_ps(s, _mm_setzero_ps()));
        g[0].quad = _mm_mul_ps(g[0].quad, hkQuad::broadcast<0>(inv));
        g[1].quad = _mm_mul_ps(g[1].quad, hkQuad::broadcast<1>(inv));
        g[2].quad = _mm_mul_ps(g[2].quad, hkQuad::broadcast<2>(inv));
        g[3].quad = _mm_mul_ps(g[3].quad, hkQuad::broadcast<3>(inv));
    }
    for (; i < n; ++i) v[i].normalize3();
}

void hkVector4Util::mulQuaternions(const hkQuaternion* a, const hkQuaternion* b, hkQuaternion* out, int n)
{
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        const hkQuad4 p = hkQuad4::load(&a[i].vec);
        const hkQuad4 q = hkQuad4::load(&b[i].vec);
        // xyz = (p.w q + q.w p) + p x q; w = p.w q.w - ((p.x q.x + p.y q.y) + p.z q.z)
        hkQuad4 r;
        r.x = _mm_add_ps(_mm_add_ps(_mm_mul_ps(p.w, q.x), _mm_mul_ps(q.w, p.x)),
                         _mm_sub_ps(_mm_mul_ps(p.y, q.z), _mm_mul_ps(p.z, q.y)));
        r.y = _mm_add_ps(_mm_add_ps(_mm_mul_ps(p.w, q.y), _mm_mul_ps(q.w, p.y)),
                         _mm_sub_ps(_mm_mul_ps(p.z, q.x), _mm_mul_ps(p.x, q.z)));
        r.z = _mm_add_ps(_mm_add_ps(_mm_mul_ps(p.w, q.z), _mm_mul_ps(q.w, p.z)),
                         _mm_sub_ps(_mm_mul_ps(p.x, q.y), _mm_mul_ps(p.y, q.x)));
        const hkQuadReal d =
            _mm_add_ps(_mm_add_ps(_mm_mul_ps(p.x, q.x), _mm_mul_ps(p.y, q.y)), _mm_mul_ps(p.z, q.z));
        r.w = _mm_sub_ps(_mm_mul_ps(p.w, q.w), d);
        r.store(&out[i].vec);
    }
    for (; i < n; ++i) out[i].setMul(a[i], b[i]);
}

void hkVector4Util::setRotationsFromQuaternions(const hkQuaternion* q, hkRotation* out, int n)
{
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        const hkQuad4 v = hkQuad4::load(&q[i].vec);
        const hkQuadReal x2 = _mm_add_ps(v.x, v.x), y2 = _mm_add_ps(v.y, v.y), z2 = _mm_add_ps(v.z, v.z);
        const hkQuadReal zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
        // The single form adds each off-diagonal entry to 0 and each diagonal one to 1 (which also turns
        // a -0 into +0); its w lanes are 0 + (w 0 + w 0).
        const hkQuadReal wZero = _mm_mul_ps(v.w, zero);
        const hkQuadReal w = _mm_add_ps(zero, _mm_add_ps(wZero, wZero));
        const hkQuadReal xx = _mm_mul_ps(v.x, x2), yy = _mm_mul_ps(v.y, y2), zz = _mm_mul_ps(v.z, z2);
        const hkQuadReal xy = _mm_mul_ps(v.x, y2), xz = _mm_mul_ps(v.x, z2), yz = _mm_mul_ps(v.y, z2);
        const hkQuadReal wx = _mm_mul_ps(v.w, x2), wy = _mm_mul_ps(v.w, y2), wz = _mm_mul_ps(v.w, z2);
        hkQuad4 c0{_mm_sub_ps(one, _mm_add_ps(yy, zz)), _mm_add_ps(zero, _mm_add_ps(xy, wz)),
                   _mm_add_ps(zero, _mm_sub_ps(xz, wy)), w};
        hkQuad4 c1{_mm_add_ps(zero, _mm_sub_ps(xy, wz)), _mm_sub_ps(one, _mm_add_ps(xx, zz)),
                   _mm_add_ps(zero, _mm_add_ps(yz, wx)), w};
        hkQuad4 c2{_mm_add_ps(zero, _mm_add_ps(xz, wy)), _mm_add_ps(zero, _mm_sub_ps(yz, wx)),
                   _mm_sub_ps(one, _mm_add_ps(xx, yy)), w};
        c0.storeColumn(out + i, 0);
        c1.storeColumn(out + i, 1);
        c2.storeColumn(out + i, 2);
    }
    for (; i < n; ++i) out[i].setFromQuaternion(q[i]);
}
