#include "physics/dispatch/kernels/hkpGsk.h"

#include "physics/collide/shape/hkpTriangleShape.h"
#include "physics/dispatch/kernels/hkpPenetrationDepth.h"

namespace
{
// Two cores nearer than this share of their size touch: rounding alone moves a closest point that far.
constexpr hkReal kNoiseFloor = 1e-6f;
// A query ends when neither side can bring its feature closer by this share of the distance.
constexpr hkReal kRelativeProgress = 1e-5f;
// After this many passes the progress threshold doubles on every pass.
constexpr int kPassesBeforeGrowth = 12;
// Edges crossing at a sine below the square root of this are measured by their closest points.
constexpr hkReal kCrossedEdgesSineSquared = 1e-3f;
constexpr hkReal kPenetrationTolerance = 1e-4f;
// Cores closer than kPullBelowNoiseFloors noise floors are measured again pulled apart, by
// kPullNoiseFloors noise floors or kPullShare of the distance between their inner points, whichever is
// more: far enough that the pulled gap's normal is sound, near enough that the features that touch stay
// the closest ones. A pulled query that is still that close pulls again, at most kMaxPulls deep.
constexpr hkReal kPullBelowNoiseFloors = 64.0f;
constexpr hkReal kPullNoiseFloors = 16.0f;
constexpr hkReal kPullShare = 1e-5f;
constexpr int kMaxPulls = 4;
// Passes are bounded by the widening progress threshold; this only guards against a float that never
// settles.
constexpr int kMaxPasses = 64;
constexpr int kCaseStateNoGrowA = 8;
constexpr int kCaseStateNoGrowB = -8;

HK_FORCE_INLINE hkpCdVertex* asCdVertices(hkVector4* v)
{
    return static_cast<hkpCdVertex*>(v);
}

// The closest point of triangle (a, b, c) to p by its Voronoi regions; answers the region as a bit mask
// of the corners that span it (1 = a, 2 = b, 4 = c). A triangle without area answers its nearest edge.
int closestPointOnTriangle(const hkVector4& p, const hkVector4& a, const hkVector4& b, const hkVector4& c,
                           hkVector4& out)
{
    hkVector4 ab, ac, ap;
    ab.setSub4(b, a);
    ac.setSub4(c, a);
    ap.setSub4(p, a);
    const hkReal d1 = ab.dot3(ap), d2 = ac.dot3(ap);
    if (d1 <= 0.0f && d2 <= 0.0f)
    {
        out = a;
        return 1;
    }
    hkVector4 bp;
    bp.setSub4(p, b);
    const hkReal d3 = ab.dot3(bp), d4 = ac.dot3(bp);
    if (d3 >= 0.0f && d4 <= d3)
    {
        out = b;
        return 2;
    }
    const hkReal vc = d1 * d4 - d3 * d2;
    if (vc <= 0.0f && d1 >= 0.0f && d3 <= 0.0f && d1 - d3 > 0.0f)
    {
        out.setAddMul4(a, ab, d1 / (d1 - d3));
        return 3;
    }
    hkVector4 cp;
    cp.setSub4(p, c);
    const hkReal d5 = ab.dot3(cp), d6 = ac.dot3(cp);
    if (d6 >= 0.0f && d5 <= d6)
    {
        out = c;
        return 4;
    }
    const hkReal vb = d5 * d2 - d1 * d6;
    if (vb <= 0.0f && d2 >= 0.0f && d6 <= 0.0f && d2 - d6 > 0.0f)
    {
        out.setAddMul4(a, ac, d2 / (d2 - d6));
        return 5;
    }
    const hkReal va = d3 * d6 - d5 * d4;
    if (va <= 0.0f && d4 - d3 >= 0.0f && d5 - d6 >= 0.0f && (d4 - d3) + (d5 - d6) > 0.0f)
    {
        hkVector4 bc;
        bc.setSub4(c, b);
        out.setAddMul4(b, bc, (d4 - d3) / ((d4 - d3) + (d5 - d6)));
        return 6;
    }
    const hkReal denom = va + vb + vc;
    hkVector4 n;
    n.setCross(ab, ac);
    if (!(denom > 0.0f) ||
        n.lengthSquared3() <= HK_REAL_EPSILON * HK_REAL_EPSILON * ab.lengthSquared3() * ac.lengthSquared3())
    {
        // No area: the nearest of the three edges.
        hkVector4 q[3];
        const hkVector4* corners[3] = {&a, &b, &c};
        int bestEdge = 0;
        hkReal best = HK_REAL_MAX;
        for (int i = 0; i < 3; ++i)
        {
            const hkVector4& s = *corners[i];
            const hkVector4& e = *corners[(i + 1) % 3];
            hkVector4 d, sp;
            d.setSub4(e, s);
            sp.setSub4(p, s);
            const hkReal dd = d.lengthSquared3();
            hkReal t = dd > 0.0f ? d.dot3(sp) / dd : 0.0f;
            t = hkMath::min2(hkMath::max2(t, 0.0f), 1.0f);
            q[i].setAddMul4(s, d, t);
            const hkReal dist = q[i].distanceToSquared3(p);
            if (dist < best)
            {
                best = dist;
                bestEdge = i;
            }
        }
        out = q[bestEdge];
        static const int kEdgeMask[3] = {3, 6, 5};
        return kEdgeMask[bestEdge];
    }
    const hkReal inv = 1.0f / denom;
    out.setAddMul4(a, ab, vb * inv);
    out.addMul4(vc * inv, ac);
    return 7;
}

// Whether p projects inside triangle (a, b, c) (boundary included); false for a triangle without area.
bool projectsInsideTriangle(const hkVector4& p, const hkVector4& a, const hkVector4& b, const hkVector4& c)
{
    hkVector4 ab, bc, ca, n;
    ab.setSub4(b, a);
    bc.setSub4(c, b);
    ca.setSub4(a, c);
    n.setCross(ab, bc);
    if (n.lengthSquared3() <= 0.0f) return false;
    const hkVector4* corners[3] = {&a, &b, &c};
    const hkVector4* edges[3] = {&ab, &bc, &ca};
    for (int i = 0; i < 3; ++i)
    {
        hkVector4 rel, c2;
        rel.setSub4(p, *corners[i]);
        c2.setCross(*edges[i], rel);
        if (c2.dot3(n) < 0.0f) return false;
    }
    return true;
}

void sortIds(hkpVertexId* ids, int n)
{
    if (n == 3)
    {
        // A rotation keeps the triangle's winding.
        while (!(ids[0] >= ids[1] && ids[0] >= ids[2]))
        {
            const hkpVertexId t = ids[0];
            ids[0] = ids[1];
            ids[1] = ids[2];
            ids[2] = t;
        }
        return;
    }
    for (int i = 1; i < n; ++i)
        for (int j = i; j > 0 && ids[j] > ids[j - 1]; --j)
        {
            const hkpVertexId t = ids[j];
            ids[j] = ids[j - 1];
            ids[j - 1] = t;
        }
}
} // namespace

int hkpGsk::getMaxDim(const hkpConvexShape* shape)
{
    const int n = shape->getNumCollisionSpheres();
    return n < 4 && n > 0 ? n : MAX_DIM;
}

void hkpGsk::initCache(hkpGskCache& cache, const hkpConvexShape* shapeA, const hkpConvexShape* shapeB,
                       const hkTransform& aTb)
{
    const hkpVertexId zero = 0;
    hkpCdVertex a0, b0, a, b;
    shapeA->convertVertexIdsToVertices(&zero, 1, &a0);
    shapeB->convertVertexIdsToVertices(&zero, 1, &b0);
    hkVector4 bInA, dir;
    bInA.setTransformedPos(aTb, b0);
    dir.setSub4(bInA, a0);
    dir.zeroW();
    shapeA->getSupportingVertex(dir, a);
    dir.setSub4(bInA, a);
    dir.zeroW();
    hkVector4 dirB;
    dirB.setRotatedInverseDir(aTb.getRotation(), dir);
    dirB.setNeg4(dirB);
    shapeB->getSupportingVertex(dirB, b);
    cache.m_vertices[0] = hkpVertexId(a.getId());
    cache.m_vertices[1] = hkpVertexId(b.getId());
    cache.m_vertices[2] = cache.m_vertices[3] = 0;
    cache.m_dimA = 1;
    cache.m_dimB = 1;
    cache.m_maxDims = hkUint8(getMaxDim(shapeA) | (getMaxDim(shapeB) << 4));
    cache.m_flags = 0;
}

void hkpGsk::initCacheFromShapes(hkpGskCache& cache, const hkpConvexShape* shapeA,
                                 const hkpConvexShape* shapeB, const hkTransform& aTb)
{
    if (shapeB->getType() != HK_SHAPE_TRIANGLE || static_cast<const hkpTriangleShape*>(shapeB)->isExtruded())
    {
        initCache(cache, shapeA, shapeB, aTb);
        return;
    }
    const hkpTriangleShape* triangle = static_cast<const hkpTriangleShape*>(shapeB);
    hkVector4 t[3];
    for (int i = 0; i < 3; ++i) t[i].setTransformedPos(aTb, triangle->getVertex(i));
    const hkpVertexId zero = 0;
    hkpCdVertex a0, a;
    shapeA->convertVertexIdsToVertices(&zero, 1, &a0);
    hkVector4 e1, e2, n, rel;
    e1.setSub4(t[1], t[0]);
    e2.setSub4(t[2], t[0]);
    n.setCross(e1, e2);
    rel.setSub4(a0, t[0]);
    if (rel.dot3(n) < 0.0f) n.setNeg4(n);
    n.zeroW();
    // A's vertex deepest towards the triangle: n points from the triangle to A.
    hkVector4 dir;
    dir.setNeg4(n);
    shapeA->getSupportingVertex(dir, a);
    cache.m_vertices[0] = hkpVertexId(a.getId());
    cache.m_vertices[1] = 0;
    cache.m_vertices[2] = 1;
    cache.m_vertices[3] = 2;
    cache.m_dimA = 1;
    cache.m_dimB = 3;
    cache.m_maxDims = hkUint8(getMaxDim(shapeA) | 0x30);
    cache.m_flags = 0;
}

void hkpGsk::init(const hkpConvexShape* shapeA, const hkpConvexShape* shapeB, const hkpGskCache& cache)
{
    m_dimA = cache.m_dimA;
    m_dimB = cache.m_dimB;
    if (m_dimA + m_dimB > 4) m_dimA = m_dimB = 0; // read nothing; the query starts over
    m_maxDimA = cache.m_maxDims & 0xF;
    m_maxDimB = cache.m_maxDims >> 4;
    m_cacheChanged = 0;
    m_penetrationRan = 0;
    shapeA->convertVertexIdsToVertices(&cache.m_vertices[0], m_dimA, asCdVertices(m_verticesA));
    shapeB->convertVertexIdsToVertices(&cache.m_vertices[m_dimA], m_dimB, asCdVertices(m_verticesBLocal));
}

void hkpGsk::removeVertex(bool sideA, int index)
{
    if (sideA)
    {
        m_verticesA[index] = m_verticesA[m_dimA - 1];
        --m_dimA;
    }
    else
    {
        m_verticesB[index] = m_verticesB[m_dimB - 1];
        m_verticesBLocal[index] = m_verticesBLocal[m_dimB - 1];
        --m_dimB;
    }
}

hkpGsk::CaseResult hkpGsk::pointSegment(bool aIsPoint)
{
    const hkVector4& p = aIsPoint ? m_verticesA[0] : m_verticesB[0];
    const hkVector4* seg = aIsPoint ? m_verticesB : m_verticesA;
    hkVector4 d, rel;
    d.setSub4(seg[1], seg[0]);
    rel.setSub4(p, seg[0]);
    const hkReal dd = d.lengthSquared3();
    const hkReal t = d.dot3(rel);
    if (t <= 0.0f || dd <= 0.0f)
    {
        removeVertex(!aIsPoint, 1);
        return reduceSimplex();
    }
    if (t >= dd)
    {
        removeVertex(!aIsPoint, 0);
        return reduceSimplex();
    }
    // The perpendicular from the segment, taken off the point's offset from the segment's start (not as
    // the difference of two nearly equal points far from that start).
    hkVector4 v;
    v.setAddMul4(rel, d, -t / dd);
    if (aIsPoint)
        m_closestDir = v;
    else
        m_closestDir.setNeg4(v);
    m_closestDir.zeroW();
    return CASE_CONTINUE;
}

hkpGsk::CaseResult hkpGsk::pointTriangle(bool aIsPoint)
{
    const hkVector4& p = aIsPoint ? m_verticesA[0] : m_verticesB[0];
    const hkVector4* tri = aIsPoint ? m_verticesB : m_verticesA;
    hkVector4 q;
    const int region = closestPointOnTriangle(p, tri[0], tri[1], tri[2], q);
    if (region != 7)
    {
        // Keep the corners that span the region (remove from the highest index down).
        for (int i = 2; i >= 0; --i)
            if (!(region & (1 << i))) removeVertex(!aIsPoint, i);
        return reduceSimplex();
    }
    hkVector4 e1, e2, n, rel;
    e1.setSub4(tri[1], tri[0]);
    e2.setSub4(tri[2], tri[0]);
    n.setCross(e1, e2);
    n.zeroW();
    n.normalize3();
    rel.setSub4(p, tri[0]);
    // The point's height over the plane along the unit normal: the vector from B's feature to A's.
    const hkReal height = aIsPoint ? n.dot3(rel) : -n.dot3(rel);
    m_closestDir.setMul4(height, n);
    return CASE_CONTINUE;
}

hkpGsk::CaseResult hkpGsk::pointTetrahedron(bool aIsPoint)
{
    const hkVector4& p = aIsPoint ? m_verticesA[0] : m_verticesB[0];
    const hkVector4* t = aIsPoint ? m_verticesB : m_verticesA;
    static const int kFaces[4][3] = {{1, 2, 3}, {0, 2, 3}, {0, 1, 3}, {0, 1, 2}};
    int bestOpposite = -1;
    hkReal best = HK_REAL_MAX;
    for (int l = 0; l < 4; ++l)
    {
        const hkVector4& a = t[kFaces[l][0]];
        const hkVector4& b = t[kFaces[l][1]];
        const hkVector4& c = t[kFaces[l][2]];
        hkVector4 ab, ac, n, rl, rp;
        ab.setSub4(b, a);
        ac.setSub4(c, a);
        n.setCross(ab, ac);
        rl.setSub4(t[l], a);
        rp.setSub4(p, a);
        const hkReal sl = n.dot3(rl), sp = n.dot3(rp);
        // Outside the face (or a flat tetrahedron, where every face may hold the answer).
        if (!(sl * sp < 0.0f || sl == 0.0f)) continue;
        hkVector4 q;
        closestPointOnTriangle(p, a, b, c, q);
        const hkReal dist = q.distanceToSquared3(p);
        if (dist < best)
        {
            best = dist;
            bestOpposite = l;
        }
    }
    if (bestOpposite < 0) return CASE_DEGENERATE;
    removeVertex(!aIsPoint, bestOpposite);
    return reduceSimplex();
}

hkpGsk::CaseResult hkpGsk::segmentSegment()
{
    hkVector4 dA, dB;
    dA.setSub4(m_verticesA[1], m_verticesA[0]);
    dB.setSub4(m_verticesB[1], m_verticesB[0]);
    dA.zeroW();
    dB.zeroW();
    hkpSegmentSegmentResult r;
    const int flags = closestPointSegmentSegment(m_verticesA[0], dA, m_verticesB[0], dB, r);
    if (flags)
    {
        // A clamped end of the lines' solution keeps that end; but for nearly parallel edges (which the
        // solution takes from A's end) another end can lie nearer, and keeping the clamped one then
        // reports that end's distance and cycles between the two ends. The nearest end wins when it is
        // nearer by more than rounding; else the clamped one stays, as for exactly parallel edges.
        hkReal distance[4];
        for (int k = 0; k < 4; ++k)
        {
            const bool endOfA = k < 2;
            const hkVector4& p = endOfA ? m_verticesA[k] : m_verticesB[k - 2];
            const hkVector4& start = endOfA ? m_verticesB[0] : m_verticesA[0];
            const hkVector4& d = endOfA ? dB : dA;
            hkVector4 fromStart;
            fromStart.setSub4(p, start);
            const hkReal dd = d.lengthSquared3();
            hkReal s = dd > 0.0f ? d.dot3(fromStart) / dd : 0.0f;
            s = hkMath::min2(hkMath::max2(s, 0.0f), 1.0f);
            hkVector4 off;
            off.setAddMul4(fromStart, d, -s);
            off.zeroW();
            distance[k] = off.length3();
        }
        const int clamped = (flags & CLAMP_A_END)     ? 1
                            : (flags & CLAMP_A_START) ? 0
                            : (flags & CLAMP_B_END)   ? 3
                                                      : 2;
        int nearest = 0;
        for (int k = 1; k < 4; ++k)
            if (distance[k] < distance[nearest]) nearest = k;
        const hkReal rounding =
            kNoiseFloor * hkMath::max2(m_verticesA[0].length3(), m_verticesB[0].length3());
        if (distance[nearest] < distance[clamped] - rounding)
        {
            if (nearest < 2)
                removeVertex(true, 1 - nearest);
            else
                removeVertex(false, 3 - nearest);
            return reduceSimplex();
        }
        if (flags & CLAMP_A_END)
            removeVertex(true, 0);
        else if (flags & CLAMP_A_START)
            removeVertex(true, 1);
        if (flags & CLAMP_B_END)
            removeVertex(false, 0);
        else if (flags & CLAMP_B_START)
            removeVertex(false, 1);
        return reduceSimplex();
    }
    m_closestPointA = r.m_closestPointA;
    hkVector4 c;
    c.setCross(dA, dB);
    c.zeroW();
    if (c.lengthSquared3() > kCrossedEdgesSineSquared * dA.lengthSquared3() * dB.lengthSquared3())
    {
        // The common perpendicular, scaled by the height of A's edge over B's along it.
        c.normalize3();
        hkVector4 rel;
        rel.setSub4(m_verticesA[0], m_verticesB[0]);
        m_closestDir.setMul4(c.dot3(rel), c);
    }
    else
    {
        // Nearly parallel edges: the cross product's direction is off by about the rounding over the
        // sine, and its height would carry that times the edges' offset. The difference of the two
        // closest points keeps the distance instead: it is stationary there, so a parameter off by
        // rounding moves it only to second order.
        m_closestDir = r.m_closestAminusB;
    }
    m_closestDir.zeroW();
    return CASE_CONTINUE;
}

hkpGsk::CaseResult hkpGsk::segmentTriangle(bool aIsSegment)
{
    const hkVector4* seg = aIsSegment ? m_verticesA : m_verticesB;
    const hkVector4* tri = aIsSegment ? m_verticesB : m_verticesA;
    hkVector4 e1, e2, n;
    e1.setSub4(tri[1], tri[0]);
    e2.setSub4(tri[2], tri[0]);
    n.setCross(e1, e2);
    n.zeroW();
    hkReal h[2];
    for (int i = 0; i < 2; ++i)
    {
        hkVector4 rel;
        rel.setSub4(seg[i], tri[0]);
        h[i] = n.dot3(rel);
    }
    const hkReal nn = n.lengthSquared3();
    if (nn > 0.0f && h[0] * h[1] < 0.0f)
    {
        hkVector4 crossing;
        crossing.setInterpolate4(seg[0], seg[1], h[0] / (h[0] - h[1]));
        if (projectsInsideTriangle(crossing, tri[0], tri[1], tri[2])) return CASE_DEGENERATE;
    }
    // The nearest of: an end point above the face, or the segment against one of the three edges.
    int bestKind = -1; // 0, 1: end point i; 2 + k: edge opposite corner k
    hkReal best = HK_REAL_MAX;
    if (nn > 0.0f)
        for (int i = 0; i < 2; ++i)
            if (projectsInsideTriangle(seg[i], tri[0], tri[1], tri[2]))
            {
                const hkReal dist = h[i] * h[i] / nn;
                if (dist < best)
                {
                    best = dist;
                    bestKind = i;
                }
            }
    hkVector4 dS;
    dS.setSub4(seg[1], seg[0]);
    for (int k = 0; k < 3; ++k)
    {
        const hkVector4& s = tri[(k + 1) % 3];
        hkVector4 d;
        d.setSub4(tri[(k + 2) % 3], s);
        hkpSegmentSegmentResult r;
        closestPointSegmentSegment(seg[0], dS, s, d, r);
        if (r.m_distanceSquared < best)
        {
            best = r.m_distanceSquared;
            bestKind = 2 + k;
        }
    }
    if (bestKind < 2)
    {
        removeVertex(aIsSegment, 1 - bestKind);
        m_caseState = aIsSegment ? kCaseStateNoGrowB : kCaseStateNoGrowA;
    }
    else
    {
        removeVertex(!aIsSegment, bestKind - 2);
    }
    return reduceSimplex();
}

hkpGsk::CaseResult hkpGsk::reduceSimplex()
{
    switch (m_dimA * 8 + m_dimB)
    {
        case 1 * 8 + 1:
            m_closestDir.setSub4(m_verticesA[0], m_verticesB[0]);
            m_closestDir.zeroW();
            return CASE_CONTINUE;
        case 1 * 8 + 2:
            return pointSegment(true);
        case 2 * 8 + 1:
            return pointSegment(false);
        case 1 * 8 + 3:
            return pointTriangle(true);
        case 3 * 8 + 1:
            return pointTriangle(false);
        case 1 * 8 + 4:
            return pointTetrahedron(true);
        case 4 * 8 + 1:
            return pointTetrahedron(false);
        case 2 * 8 + 2:
            return segmentSegment();
        case 2 * 8 + 3:
            return segmentTriangle(true);
        case 3 * 8 + 2:
            return segmentTriangle(false);
        default:
            return CASE_DEGENERATE;
    }
}

hkpGsk::GetClosestPointStatus hkpGsk::getClosestPoint(const hkpConvexShape* shapeA,
                                                      const hkpConvexShape* shapeB, const hkTransform& aTb,
                                                      hkVector4& out)
{
    if (m_dimA < 1 || m_dimB < 1 || m_dimA > 3 || m_dimB > 3 || m_dimA + m_dimB > 4)
    {
        // Not a cache any query writes (an empty one, say): start over from one vertex a side.
        hkpGskCache fresh;
        initCache(fresh, shapeA, shapeB, aTb);
        const int penetrationOnly = m_penetrationOnly;
        init(shapeA, shapeB, fresh);
        m_penetrationOnly = penetrationOnly;
        m_cacheChanged = 1;
    }
    for (int i = 0; i < m_dimB; ++i) m_verticesB[i].setTransformedPos(aTb, m_verticesBLocal[i]);
    m_penetrationRan = 0;
    m_numSupportCalls = 0;
    // Rounding lets the closest point of the simplex wander by a few units of the last place of the
    // coordinates: a noise floor from the size of the first two vertices (B's carried into A's space).
    const hkReal scaleSquared =
        hkMath::max2(m_verticesA[0].lengthSquared3(), m_verticesB[0].lengthSquared3());
    const hkReal noiseSquared = kNoiseFloor * kNoiseFloor * scaleSquared;
    hkReal growth = 1.0f;
    bool toggle = false;
    for (m_numPasses = 1;; ++m_numPasses)
    {
        if (m_numPasses > kPassesBeforeGrowth) growth *= 2.0f;
        toggle = !toggle;
        m_caseState = 0;
        const int totalBefore = m_dimA + m_dimB;
        const CaseResult caseResult = reduceSimplex();
        if (m_dimA + m_dimB != totalBefore) m_cacheChanged = 1;

        // m_closestDir is the closest point of the simplex's difference to the origin: its length is the
        // distance the simplex vouches for.
        const hkReal lengthSquared = caseResult == CASE_CONTINUE ? m_closestDir.lengthSquared3() : 0.0f;
        if (caseResult == CASE_DEGENERATE || lengthSquared <= noiseSquared)
        {
            if (m_penetrationOnly)
            {
                if (m_dimA + m_dimB > 4)
                {
                    if (m_dimA > m_dimB)
                        m_dimA = 3, m_dimB = 1;
                    else
                        m_dimA = 1, m_dimB = 3;
                    m_cacheChanged = 1;
                }
                return STATUS_PENETRATING;
            }
            // A simplex that still has a closest point lies within rounding of the origin: the cores
            // touch, and its length is the gap. One around the origin overlaps by an unknown depth: the
            // penetration solver measures it, and an answer within its tolerance of touching is
            // measured again pulled apart.
            if (caseResult == CASE_CONTINUE && measurePulledApart(shapeA, shapeB, aTb, noiseSquared, nullptr,
                                                                  hkMath::sqrt(lengthSquared), out))
                return STATUS_OK;
            penetrationFallback(shapeA, shapeB, aTb, out);
            if (caseResult == CASE_DEGENERATE && out(3) > -kPenetrationTolerance)
            {
                hkVector4 pulled;
                if (measurePulledApart(shapeA, shapeB, aTb, noiseSquared, nullptr, -1.0f, pulled))
                {
                    m_penetrationRan = 0;
                    out = pulled;
                }
            }
            return STATUS_OK;
        }
        if (m_numPasses >= kMaxPasses) break;

        // A new vertex must bring the side closer along the direction by a share of the distance, and by
        // more than the noise floor; the test p |p| > threshold compares p = dir . (new - old), dir as
        // long as the distance, without a square root. Growth widens it on long queries, so that rounding
        // cannot keep a query cycling.
        const hkReal threshold =
            hkMath::max2(kRelativeProgress * kRelativeProgress * lengthSquared, noiseSquared) * growth *
            lengthSquared;

        // Grow one side: A first on alternate passes. A side that has just become a triangle against the
        // other's vertex comes second this pass; it is still tried, since stopping while it could make
        // progress would report a distance that is too large.
        bool aFirst = toggle;
        if (m_caseState == kCaseStateNoGrowA) aFirst = false;
        if (m_caseState == kCaseStateNoGrowB) aFirst = true;
        bool grew = false;
        for (int attempt = 0; attempt < 2 && !grew; ++attempt)
        {
            const bool tryA = (attempt == 0) == aFirst;
            if (tryA)
            {
                if (m_dimA >= m_maxDimA || m_dimA >= 4) continue;
                hkVector4 dir;
                dir.setNeg4(m_closestDir);
                dir.zeroW();
                hkpCdVertex v;
                shapeA->getSupportingVertex(dir, v);
                ++m_numSupportCalls;
                bool accept = progress(dir, m_verticesA[0], v) > threshold;
                for (int i = 1; i < m_dimA && accept; ++i)
                    accept = progress(dir, m_verticesA[i], v) >= threshold;
                if (!accept) continue;
                m_verticesA[m_dimA++] = v;
                grew = true;
            }
            else
            {
                if (m_dimB >= m_maxDimB || m_dimB >= 4) continue;
                hkVector4 dir;
                dir.setRotatedInverseDir(aTb.getRotation(), m_closestDir);
                dir.zeroW();
                hkpCdVertex v;
                shapeB->getSupportingVertex(dir, v);
                ++m_numSupportCalls;
                bool accept = progress(dir, m_verticesBLocal[0], v) > threshold;
                for (int i = 1; i < m_dimB && accept; ++i)
                    accept = progress(dir, m_verticesBLocal[i], v) >= threshold;
                if (!accept) continue;
                m_verticesBLocal[m_dimB] = v;
                m_verticesB[m_dimB].setTransformedPos(aTb, v);
                ++m_dimB;
                grew = true;
            }
        }
        if (!grew) break;
        m_cacheChanged = 1;
    }
    // The distance is the length of the closest point itself. Measuring it along the normal from a vertex
    // of the simplex instead would turn the normal's angular error (large when the normal comes from a
    // small difference) into a distance error as large as that angle times the vertex's offset.
    hkVector4 n = m_closestDir;
    n.zeroW();
    const hkReal distance = n.normalizeWithLength3();
    // A normal taken from the difference of two points (vertex against vertex, edge or edge) carries
    // their rounding as an angle, large when the gap is a few noise floors: a rounded shape's surface
    // point, a radius out along that normal, would then lie off the surface. A face's normal is sound
    // at any gap. A pulled query that is still that close pulls again along its better normal.
    const bool faceNormal = m_dimA + m_dimB == 4 && m_dimA != 2;
    if (m_numPulls < kMaxPulls && !faceNormal &&
        distance * distance <= kPullBelowNoiseFloors * kPullBelowNoiseFloors * noiseSquared &&
        measurePulledApart(shapeA, shapeB, aTb, noiseSquared, &n, distance, out))
        return STATUS_OK;
    out.setXYZ_W(n, distance);
    return STATUS_OK;
}

namespace
{
// A point inside a core (on it, for a flat one): the mean of its supports along the six axis directions.
void calcInnerPoint(const hkpConvexShape* shape, hkVector4& out)
{
    static const hkReal kAxes[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    out.setZero4();
    for (const auto& axis : kAxes)
    {
        hkpCdVertex v;
        shape->getSupportingVertex(hkVector4(axis[0], axis[1], axis[2], 0.0f), v);
        out.add4(v);
    }
    out.mul4(1.0f / 6.0f);
    out.zeroW();
}
} // namespace

bool hkpGsk::measurePulledApart(const hkpConvexShape* shapeA, const hkpConvexShape* shapeB,
                                const hkTransform& aTb, hkReal noiseSquared, const hkVector4* gapNormal,
                                hkReal gap, hkVector4& out)
{
    // Near the closest points the difference of the cores is a cone whose normals (the directions that
    // separate the two features) the pair shares; a gap of a few noise floors fixes none of them well.
    // Pulled apart along a direction with a positive share along those normals, the cores come clear by
    // a gap the query measures soundly, and its normal is one of the pair's. A pair with a gap pulls
    // along its own rough normal and keeps its measured gap. Cores within rounding of each other have
    // no direction of their own: they pull along the line from a point inside B to a point inside A,
    // which every separating direction of two touching convex cores shares, and the pull's share along
    // the normal found is taken off again when they overlap (gap negative: not measured).
    hkVector4 innerA, innerBLocal, innerB, pull;
    calcInnerPoint(shapeA, innerA);
    calcInnerPoint(shapeB, innerBLocal);
    m_numSupportCalls += 12;
    innerB.setTransformedPos(aTb, innerBLocal);
    pull.setSub4(innerA, innerB);
    pull.zeroW();
    const hkReal separation = pull.normalizeWithLength3();
    if (!(separation > 0.0f)) return false;
    if (gapNormal) pull = *gapNormal;
    const hkReal shift = hkMath::max2(kPullShare * separation, kPullNoiseFloors * hkMath::sqrt(noiseSquared));
    hkTransform pulled = aTb;
    pulled.getTranslation().addMul4(-shift, pull);

    hkpGsk apart;
    apart.m_penetrationOnly = 1; // still touching: the penetration solver answers
    apart.m_numPulls = m_numPulls + 1;
    apart.m_maxDimA = m_maxDimA;
    apart.m_maxDimB = m_maxDimB;
    apart.m_dimA = m_dimA;
    apart.m_dimB = m_dimB;
    for (int i = 0; i < 4; ++i)
    {
        apart.m_verticesA[i] = m_verticesA[i];
        apart.m_verticesBLocal[i] = m_verticesBLocal[i];
    }
    hkVector4 apartOut;
    if (apart.getClosestPoint(shapeA, shapeB, pulled, apartOut) != STATUS_OK) return false;
    ClosestPointOutput closest;
    apart.getClosestPointOutput(apartOut, closest);

    m_numSupportCalls += apart.m_numSupportCalls;
    m_dimA = apart.m_dimA;
    m_dimB = apart.m_dimB;
    for (int i = 0; i < m_dimA; ++i) m_verticesA[i] = apart.m_verticesA[i];
    for (int i = 0; i < m_dimB; ++i)
    {
        m_verticesBLocal[i] = apart.m_verticesBLocal[i];
        m_verticesB[i].setTransformedPos(aTb, m_verticesBLocal[i]);
    }
    // A stays where it was: its closest point holds; the gap shrinks by the pull along the normal.
    m_closestPointA = closest.m_pointOnA;
    hkVector4 normal = apartOut;
    normal.zeroW();
    const hkReal distance = gap >= 0.0f ? gap : apartOut(3) - shift * normal.dot3(pull);
    m_closestDir = normal;
    m_cacheChanged = 1;
    out.setXYZ_W(normal, distance);
    return true;
}

void hkpGsk::penetrationFallback(const hkpConvexShape* shapeA, const hkpConvexShape* shapeB,
                                 const hkTransform& aTb, hkVector4& out)
{
    hkVector4 pointsA[4], pointsB[4], differences[4];
    int numPoints = 0;
    for (int i = 0; i < m_dimA && numPoints < 4; ++i)
        for (int j = 0; j < m_dimB && numPoints < 4; ++j)
        {
            pointsA[numPoints] = m_verticesA[i];
            pointsB[numPoints] = m_verticesBLocal[j];
            differences[numPoints].setSub4(m_verticesA[i], m_verticesB[j]);
            ++numPoints;
        }
    hkpPenetrationDepth::Result result;
    const int code = hkpPenetrationDepth::calcPenetrationDepth(
        shapeA, shapeB, aTb, kPenetrationTolerance, pointsA, pointsB, differences, numPoints, result);
    // The feature: the distinct vertices of the answer on each side.
    m_dimA = m_dimB = 0;
    const int used = code == hkpPenetrationDepth::RESULT_SAMPLED ? 1 : numPoints;
    for (int i = 0; i < used; ++i)
    {
        bool seenA = false, seenB = false;
        for (int j = 0; j < m_dimA; ++j) seenA = seenA || hkpCdVertex::haveSameId(m_verticesA[j], pointsA[i]);
        for (int j = 0; j < m_dimB; ++j)
            seenB = seenB || hkpCdVertex::haveSameId(m_verticesBLocal[j], pointsB[i]);
        if (!seenA) m_verticesA[m_dimA++] = pointsA[i];
        if (!seenB)
        {
            m_verticesBLocal[m_dimB] = pointsB[i];
            m_verticesB[m_dimB].setTransformedPos(aTb, pointsB[i]);
            ++m_dimB;
        }
    }
    if (m_dimA + m_dimB > 4)
    {
        // A vertex over the other side's triangle stands alone; else the nearest pair of edges.
        bool reduced = false;
        for (int side = 0; side < 2 && !reduced; ++side)
        {
            const bool triangleOnA = side == 0;
            const int triDim = triangleOnA ? m_dimA : m_dimB;
            const int otherDim = triangleOnA ? m_dimB : m_dimA;
            const hkVector4* tri = triangleOnA ? m_verticesA : m_verticesB;
            const hkVector4* other = triangleOnA ? m_verticesB : m_verticesA;
            if (triDim != 3) continue;
            for (int i = 0; i < otherDim && !reduced; ++i)
                if (projectsInsideTriangle(other[i], tri[0], tri[1], tri[2]))
                {
                    if (triangleOnA)
                    {
                        m_verticesB[0] = m_verticesB[i];
                        m_verticesBLocal[0] = m_verticesBLocal[i];
                        m_dimB = 1;
                    }
                    else
                    {
                        m_verticesA[0] = m_verticesA[i];
                        m_dimA = 1;
                    }
                    reduced = true;
                }
        }
        if (!reduced)
        {
            int bestA[2] = {0, 0}, bestB[2] = {0, 0};
            hkReal best = HK_REAL_MAX;
            for (int a0 = 0; a0 < m_dimA; ++a0)
                for (int a1 = a0 + 1; a1 < m_dimA; ++a1)
                    for (int b0 = 0; b0 < m_dimB; ++b0)
                        for (int b1 = b0 + 1; b1 < m_dimB; ++b1)
                        {
                            hkVector4 dA, dB;
                            dA.setSub4(m_verticesA[a1], m_verticesA[a0]);
                            dB.setSub4(m_verticesB[b1], m_verticesB[b0]);
                            hkpSegmentSegmentResult r;
                            closestPointSegmentSegment(m_verticesA[a0], dA, m_verticesB[b0], dB, r);
                            if (r.m_distanceSquared < best)
                            {
                                best = r.m_distanceSquared;
                                bestA[0] = a0, bestA[1] = a1, bestB[0] = b0, bestB[1] = b1;
                            }
                        }
            const hkVector4 a0 = m_verticesA[bestA[0]], a1 = m_verticesA[bestA[1]];
            const hkVector4 b0 = m_verticesB[bestB[0]], b1 = m_verticesB[bestB[1]];
            const hkVector4 l0 = m_verticesBLocal[bestB[0]], l1 = m_verticesBLocal[bestB[1]];
            m_verticesA[0] = a0, m_verticesA[1] = a1;
            m_verticesB[0] = b0, m_verticesB[1] = b1;
            m_verticesBLocal[0] = l0, m_verticesBLocal[1] = l1;
            m_dimA = m_dimB = 2;
        }
    }
    m_closestPointA = result.m_pointOnA;
    m_closestDir = result.m_normal;
    m_closestDir.zeroW();
    m_cacheChanged = 1;
    m_penetrationRan = 1;
    out.setXYZ_W(m_closestDir, result.m_distance);
}

void hkpGsk::getClosestFeature(hkpGskCache& cache) const
{
    hkpVertexId ids[4];
    for (int i = 0; i < m_dimA; ++i) ids[i] = hkpVertexId(hkpCdVertex::getId(m_verticesA[i]));
    for (int i = 0; i < m_dimB; ++i) ids[m_dimA + i] = hkpVertexId(hkpCdVertex::getId(m_verticesBLocal[i]));
    sortIds(ids, m_dimA);
    sortIds(ids + m_dimA, m_dimB);
    for (int i = 0; i < 4; ++i) cache.m_vertices[i] = i < m_dimA + m_dimB ? ids[i] : 0;
    cache.m_dimA = hkUint8(m_dimA);
    cache.m_dimB = hkUint8(m_dimB);
    cache.m_flags = 0;
}

void hkpGsk::getClosestPointOutput(const hkVector4& normalAndDistance, ClosestPointOutput& out) const
{
    out.m_normalAndDistance = normalAndDistance;
    out.m_distance = normalAndDistance(3);
    if (m_penetrationRan)
        out.m_pointOnA = m_closestPointA;
    else if (m_dimA == 1)
        out.m_pointOnA = m_verticesA[0];
    else if (m_dimB != 1)
        out.m_pointOnA = m_closestPointA;
    else
        out.m_pointOnA.setAddMul4(m_verticesB[0], normalAndDistance, normalAndDistance(3));
    out.m_pointOnA.zeroW();
}

int hkpGsk::getClosestPointsAndManifold(const GetClosestPointInput& input, hkpGskCache& cache,
                                        hkVector4& normalOut, hkVector4& positionOut)
{
    hkpGsk gsk;
    gsk.m_penetrationOnly = 0;
    gsk.init(input.m_shapeA, input.m_shapeB, cache);
    hkVector4 normal;
    gsk.getClosestPoint(input.m_shapeA, input.m_shapeB, input.m_aTb, normal);
    if (gsk.m_cacheChanged) gsk.getClosestFeature(cache);
    const hkReal radiusA = input.m_shapeA->getRadius(), radiusB = input.m_shapeB->getRadius();
    const hkReal coreDistance = normal(3);
    const hkReal distance = coreDistance - radiusA - radiusB;
    hkVector4 worldNormal;
    worldNormal.setRotatedDir(input.m_transformA->getRotation(), normal);
    normalOut.setXYZ_W(worldNormal, distance);
    if (!(distance < input.m_tolerance)) return 1;
    ClosestPointOutput closest;
    gsk.getClosestPointOutput(normal, closest);
    hkVector4 position;
    position.setAddMul4(closest.m_pointOnA, normal, radiusB - coreDistance);
    positionOut.setTransformedPos(*input.m_transformA, position);
    positionOut.zeroW();
    return 0;
}

void hkpGsk::calcFeaturePlaneEdgeEdge(const hkVector4* a, const hkVector4* b, const hkVector4& reference,
                                      hkVector4& pointOut, hkVector4& planeOut)
{
    hkVector4 ab;
    ab.setSub4(a[0], b[0]);
    ab.zeroW();
    hkVector4 dA, dB;
    dA.setSub4(a[1], a[0]);
    dB.setSub4(b[1], b[0]);
    hkpSegmentSegmentResult r;
    closestPointSegmentSegment(a[0], dA, b[0], dB, r);
    pointOut = r.m_closestPointA;
    planeOut.setXYZ_W(reference, reference.dot3(ab));
}

hkReal hkpGsk::calcTriangleDistance(const hkVector4& direction, const hkVector4& point,
                                    hkVector4& normalOut) const
{
    hkVector4 e1, e2, rel;
    e1.setSub4(m_verticesB[1], m_verticesB[0]);
    e2.setSub4(m_verticesB[2], m_verticesB[0]);
    normalOut.setCross(e1, e2);
    normalOut.zeroW();
    normalOut.normalize3();
    if (!(normalOut.dot3(direction) > 0.0f)) normalOut.setNeg4(normalOut);
    rel.setSub4(point, m_verticesB[0]);
    return normalOut.dot3(rel);
}

hkReal hkpGsk::setClosestDir(const hkVector4& direction, const hkVector4& point)
{
    m_closestDir = direction;
    hkVector4 rel;
    rel.setSub4(m_verticesA[0], point);
    return direction.dot3(rel);
}

bool hkpGsk::calcFeaturePlane(const hkVector4* a, const hkVector4* b, int dimA, int dimB,
                              const hkVector4& reference, hkVector4& pointOut, hkVector4& planeOut)
{
    hkVector4 ab;
    ab.setSub4(a[0], b[0]);
    ab.zeroW();
    switch (dimA * 8 + dimB)
    {
        case 1 * 8 + 1:
        {
            const hkReal dd = ab.lengthSquared3();
            const hkReal dr = ab.dot3(reference);
            if (dd <= 1000.0f * dr)
            {
                const hkReal len = hkMath::sqrt(dd);
                planeOut.setMul4(1.0f / len, ab);
                planeOut(3) = len;
            }
            else
                planeOut.setXYZ_W(reference, dr);
            pointOut = a[0];
            return true;
        }
        case 1 * 8 + 2:
            planeOut.setXYZ_W(reference, reference.dot3(ab));
            pointOut = a[0];
            return true;
        case 2 * 8 + 1:
        {
            hkVector4 ba;
            ba.setSub4(b[0], a[0]);
            pointOut.setAddMul4(b[0], reference, -reference.dot3(ba));
            planeOut.setXYZ_W(reference, reference.dot3(ab));
            return true;
        }
        case 2 * 8 + 2:
            calcFeaturePlaneEdgeEdge(a, b, reference, pointOut, planeOut);
            return true;
        case 1 * 8 + 3:
        case 3 * 8 + 1:
        {
            const bool triangleOnB = dimB == 3;
            const hkVector4* tri = triangleOnB ? b : a;
            const hkVector4& vertex = triangleOnB ? a[0] : b[0];
            hkVector4 e1, e2, n, rel;
            e1.setSub4(tri[1], tri[0]);
            e2.setSub4(tri[2], tri[0]);
            n.setCross(e1, e2);
            n.zeroW();
            n.normalize3();
            if (n.dot3(reference) < 0.0f) n.setNeg4(n);
            rel.setSub4(vertex, tri[0]);
            const hkReal h = n.dot3(rel);
            if (triangleOnB)
            {
                pointOut = vertex;
                planeOut.setXYZ_W(n, h);
            }
            else
            {
                pointOut.setAddMul4(vertex, n, -h);
                planeOut.setXYZ_W(n, -h);
            }
            return true;
        }
        default:
            return false;
    }
}
