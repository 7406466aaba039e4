/*
 * Answers closest point and barycentric queries on a triangle and prepares the values that the
 * closest point query and the plane matrix reuse. The two caches have different layouts: one holds
 * scaled edge products, the other inverse edge lengths and the length of the unscaled normal. Each
 * is combined with the vertices again when it is used, so it must be set up anew once they change.
 * Zeros mark a degenerate triangle; the closest point query then falls back to the edges.
 */
#include "physics/dispatch/kernels/hkpCollideTriangleUtil.h"

#include "physics/dispatch/kernels/hkpCollideCapsuleUtil.h"

namespace
{
// Slack on each barycentric weight, so that a point just outside an edge still counts as over the
// face.
constexpr hkReal kBarycentricTolerance = 0.001f;
// Smallest squared sine of the angle at triangle[1] for which a face region is kept.
constexpr hkReal kMinSineSquared = 1e-10f;

HK_FORCE_INLINE hkReal inverseOrZero(hkReal x)
{
    return x > 0.0f ? 1.0f / x : 0.0f;
}

// The nearest of the three edges: the answer for corner regions and for degenerate triangles.
void closestPointOnEdges(const hkVector4& point, const hkVector4& a0, const hkVector4& a1,
                         const hkVector4& b0, const hkVector4& b1, hkVector4& out)
{
    hkVector4 qa, qb;
    hkpCollideCapsuleUtil::closestPointSphereSegment(point, a0, a1, qa);
    hkpCollideCapsuleUtil::closestPointSphereSegment(point, b0, b1, qb);
    // On equal distances the second edge wins.
    out = point.distanceToSquared3(qa) < point.distanceToSquared3(qb) ? qa : qb;
}
} // namespace

namespace hkpCollideTriangleUtil
{
void setupClosestPointTriangleCache(const hkVector4* triangle, ClosestPointTriangleCache& cache)
{
    hkVector4 e0, e1, n;
    e0.setSub4(triangle[0], triangle[1]);
    e1.setSub4(triangle[2], triangle[1]);
    n.setCross(e0, e1);
    const hkReal e00 = e0.lengthSquared3(), e11 = e1.lengthSquared3(), e01 = e0.dot3(e1);
    // |e0 x e1|^2 equals e00 e11 - e01^2 without its cancellation.
    const hkReal nn = n.lengthSquared3();
    const hkReal det = nn;
    // A triangle too thin for its barycentric weights to mean anything in float has no face region:
    // it stores zeros and is handled through its edges.
    if (nn > kMinSineSquared * e00 * e11 && nn > 0.0f)
    {
        const hkReal inv = 1.0f / det;
        // Dividing by the squared normal length here leaves the query with products and sums only
        // when it computes its weights.
        cache.m_values[0] = e00 * inv;
        cache.m_values[1] = e11 * inv;
        cache.m_values[2] = e01 * inv;
        cache.m_values[3] = 1.0f / hkMath::sqrt(nn);
    }
    else
    {
        cache.m_values[0] = cache.m_values[1] = cache.m_values[2] = cache.m_values[3] = 0.0f;
    }
}

// For vertices (0, 0, 0), (3, 0, 0) and (0, 4, 0) the edges measure 5, 4 and 3 and the normal 12,
// so the cache holds 1/5, 1/4, 1/3, 1/12 and 12. The edge order must match the one used by the
// readers of this cache.
void setupCapsuleTriangleCache(const hkVector4* triangle, CapsuleTriangleCache& cache)
{
    hkVector4 e0, e1, e2, n;
    e0.setSub4(triangle[2], triangle[1]);
    e1.setSub4(triangle[0], triangle[2]);
    e2.setSub4(triangle[1], triangle[0]);
    n.setCross(e0, e1);
    cache.m_values[0] = inverseOrZero(e0.length3());
    cache.m_values[1] = inverseOrZero(e1.length3());
    cache.m_values[2] = inverseOrZero(e2.length3());
    const hkReal len = n.length3();
    cache.m_values[3] = inverseOrZero(len);
    cache.m_values[4] = len;
}

// Finds the point's weights for the three vertices, picks a face, edge or corner region from their
// signs, and reports a distance of zero or more with a direction from the triangle towards the
// point.
ClosestPointTriangleStatus closestPointTriangle(const hkVector4& point, const hkVector4* triangle,
                                                const ClosestPointTriangleCache& cache,
                                                ClosestPointTriangleResult& result)
{
    const hkVector4& v0 = triangle[0];
    const hkVector4& v1 = triangle[1];
    const hkVector4& v2 = triangle[2];
    hkVector4 closest;
    if (cache.m_values[3] > 0.0f)
    {
        hkVector4 e0, e1, p;
        e0.setSub4(v0, v1);
        e1.setSub4(v2, v1);
        p.setSub4(v1, point);
        const hkReal a = e0.dot3(p), b = e1.dot3(p);
        // s is the weight of v0 and t that of v2, leaving 1 - s - t for v1. With v0 = (1, 0, 0),
        // v1 at the origin, v2 = (0, 1, 0) and the point (0.25, 0.25, 2), both come to 0.25, the
        // mask is 14 and the distance is 2.
        const hkReal s = cache.m_values[2] * b - cache.m_values[1] * a;
        const hkReal t = cache.m_values[2] * a - cache.m_values[0] * b;
        const int mask = (s + kBarycentricTolerance > 0.0f ? 8 : 0) |
                         (1.0f + kBarycentricTolerance - s - t > 0.0f ? 4 : 0) |
                         (t + kBarycentricTolerance > 0.0f ? 2 : 0);
        if (mask == 14)
        {
            hkVector4 n;
            n.setCross(e0, e1);
            n.mul4(cache.m_values[3]);
            n.zeroW();
            hkReal d = n.dot3(p);
            // p runs from the point to the triangle, so a positive value means the point lies
            // behind the normal, which is then reversed.
            if (d > 0.0f)
                n.setNeg4(n);
            else
                d = -d;
            result.m_hitDirection = n;
            result.m_distance = d;
            return HIT_TRIANGLE_FACE;
        }
        // Outside one edge: that edge; outside two: the nearer edge at their common corner.
        switch (mask)
        {
            case 6:
                hkpCollideCapsuleUtil::closestPointSphereSegment(point, v1, v2, closest);
                break; // s < 0
            case 10:
                hkpCollideCapsuleUtil::closestPointSphereSegment(point, v2, v0, closest);
                break; // s+t > 1
            case 12:
                hkpCollideCapsuleUtil::closestPointSphereSegment(point, v0, v1, closest);
                break; // t < 0
            case 8:
                closestPointOnEdges(point, v0, v1, v2, v0, closest);
                break; // at V0
            case 4:
                closestPointOnEdges(point, v1, v2, v0, v1, closest);
                break; // at V1
            case 2:
                closestPointOnEdges(point, v2, v0, v1, v2, closest);
                break; // at V2
            // The weights add up to one and cannot all be negative, so this is reached only when
            // they are not numbers and every comparison fails.
            default:
                closest = v0;
                break;
        }
    }
    else
    {
        hkVector4 q;
        closestPointOnEdges(point, v0, v1, v1, v2, closest);
        hkpCollideCapsuleUtil::closestPointSphereSegment(point, v2, v0, q);
        if (point.distanceToSquared3(q) < point.distanceToSquared3(closest)) closest = q;
    }
    hkVector4 d;
    d.setSub4(point, closest);
    const hkReal len = d.length3();
    // A point lying on the edge gets a zero direction instead of a division by zero.
    d.mul4(inverseOrZero(len));
    result.m_hitDirection = d;
    result.m_distance = len;
    return HIT_TRIANGLE_EDGE;
}

// Writes the weights of t0, t1 and t2 in that order. They are not clamped, so a point outside the
// triangle gets a negative weight.
void calcBarycentricCoordinates(const hkVector4& point, const hkVector4& t0, const hkVector4& t1,
                                const hkVector4& t2, hkReal* w)
{
    hkVector4 e1, e3;
    e1.setSub4(t0, t1);
    e3.setSub4(t2, t1);
    const hkReal e11 = e1.lengthSquared3(), e33 = e3.lengthSquared3(), e31 = e3.dot3(e1);
    const hkReal det = e33 * e11 - e31 * e31;
    if (det > 0.0f)
    {
        hkVector4 q;
        q.setSub4(t1, point);
        const hkReal e3q = e3.dot3(q), e1q = e1.dot3(q);
        const hkReal inv = 1.0f / det;
        w[0] = (e3q * e31 - e1q * e33) * inv;
        w[2] = (e1q * e31 - e3q * e11) * inv;
        // Taken as the remainder, so the weights add up to one.
        w[1] = 1.0f - w[0] - w[2];
        return;
    }
    // The vertices lie on one line, so the point is projected onto the longest side and the third
    // vertex gets weight 0. With t0, t1, t2 at x = 0, 1, 4 and the point at x = 1, the side t0 t2
    // is used and the weights are 0.75, 0 and 0.25.
    hkVector4 f, p1, p2;
    f.setSub4(t0, t2);
    p1.setSub4(point, t1);
    p2.setSub4(point, t2);
    const hkReal ff = f.lengthSquared3();
    if (e33 > e11)
    {
        if (ff < e33)
        {
            w[0] = 0.0f;
            w[2] = e3.dot3(p1) / e33;
            w[1] = 1.0f - w[2];
        }
        else
        {
            w[0] = p2.dot3(f) / ff;
            w[1] = 0.0f;
            w[2] = 1.0f - w[0];
        }
    }
    else if (e11 > ff)
    {
        w[0] = e1.dot3(p1) / e11;
        w[1] = 1.0f - w[0];
        w[2] = 0.0f;
    }
    else if (ff > 0.0f)
    {
        w[1] = 0.0f;
        w[0] = p2.dot3(f) / ff;
        w[2] = 1.0f - w[0];
    }
    else
    {
        // All three vertices coincide; this is the one case where the weights add up to 0.
        w[0] = w[1] = w[2] = 0.0f;
    }
}

void calcTrianglePlaneMatrix(const hkVector4* triangle, const CapsuleTriangleCache& cache, hkMatrix4& m,
                             hkVector4& normalOut)
{
    hkVector4 edges[3];
    edges[0].setSub4(triangle[2], triangle[1]);
    edges[1].setSub4(triangle[0], triangle[2]);
    edges[2].setSub4(triangle[1], triangle[0]);
    hkVector4 n;
    n.setCross(edges[0], edges[1]);
    n.mul4(cache.m_values[3]);
    n.zeroW();
    for (int i = 0; i < 3; ++i)
    {
        hkVector4 e;
        e.setMul4(cache.m_values[i], edges[i]);
        hkVector4 edgeNormal;
        // Points into the triangle, by the same construction and edge order as in
        // capsuleTriangleManifold.
        edgeNormal.setCross(n, e);
        m(i, 0) = edgeNormal(0);
        m(i, 1) = edgeNormal(1);
        m(i, 2) = edgeNormal(2);
        // The face normal runs down the last column, one component per row, beside the edge
        // normals stored along the rows.
        m(i, 3) = n(i);
    }
    // Minus the height of triangle[0] over edge 0: twice the area divided by that edge's length,
    // for example -12 / 5 = -2.4 in a 3, 4, 5 triangle. The other two edges pass through
    // triangle[0], so their offsets from it are zero.
    m(3, 0) = -cache.m_values[4] * cache.m_values[0];
    m(3, 1) = m(3, 2) = m(3, 3) = 0.0f;
    normalOut = n;
}
} // namespace hkpCollideTriangleUtil
