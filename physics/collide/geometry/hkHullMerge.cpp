// Merging two neighbouring hulls. Tiny pairs (points and segments) are joined directly; otherwise a band
// is wrapped around both (hkHullWrap.cpp), and when the wrap gives up the joint hull of the two hulls'
// vertices is built instead, keeping the larger hull when it is solid. Half-edges
// of closed triangle sets and double-sided sheets are built here too.
#include "physics/base/container/hkSort.h"
#include "physics/collide/geometry/hkHullBuilder.h"

hkBool hkHullBuilder::mergeDegenerate(hkReal collinearTolerance, const hkHullBuilder& left,
                                      const hkHullBuilder& right, hkHullBuilder& result)
{
    if (left.m_edges.getSize() >= 3 || right.m_edges.getSize() >= 3) return false;
    if (left.m_edges.isEmpty() || right.m_edges.isEmpty()) return false;
    const hkVector4* p = left.m_vertices;
    result.m_vertices = left.m_vertices;
    if (left.m_edges.getSize() == 1 && right.m_edges.getSize() == 1)
    {
        result.initSegment(left.origin(0), right.origin(0));
        return true;
    }
    int a, b, c, d = -1;
    if (left.m_edges.getSize() == 2)
    {
        a = hkMath::min2(left.origin(0), left.origin(1));
        b = hkMath::max2(left.origin(0), left.origin(1));
        c = right.origin(0);
        if (right.m_edges.getSize() == 2)
        {
            c = hkMath::min2(right.origin(0), right.origin(1));
            d = hkMath::max2(right.origin(0), right.origin(1));
        }
    }
    else
    {
        a = left.origin(0);
        b = hkMath::min2(right.origin(0), right.origin(1));
        c = hkMath::max2(right.origin(0), right.origin(1));
    }
    const hkVector4 u = hkHullBuilder::unitDifference(p[b], p[a]);
    hkVector4 diff;
    diff.setSub4(hkHullBuilder::unitDifference(p[c], p[b]), u);
    if (diff.lengthSquared3() >= collinearTolerance) return false;
    if (d >= 0)
    {
        diff.setSub4(hkHullBuilder::unitDifference(p[d], p[b]), u);
        if (diff.lengthSquared3() >= collinearTolerance) return false;
        if (p[d].distanceToSquared3(p[b]) > p[c].distanceToSquared3(p[b])) c = d;
    }
    const hkReal ab = p[a].distanceToSquared3(p[b]);
    const hkReal bc = p[b].distanceToSquared3(p[c]);
    const hkReal ac = p[a].distanceToSquared3(p[c]);
    if (ab >= bc && ab >= ac)
        result.initSegment(a, b);
    else if (bc >= ac)
        result.initSegment(b, c);
    else
        result.initSegment(a, c);
    return true;
}

int hkHullBuilder::mergeHulls(const hkHullBuildTolerances& tol, hkHullBuilder& left, hkHullBuilder& right,
                              hkHullBuilder& result)
{
    result.m_edges.clear();
    result.m_vertices = left.m_vertices;
    if (mergeDegenerate(tol.m_collinearTolerance, left, right, result)) return 0;
    if (wrapMerge(tol, left, right, result) == 0) return 0;
    result.m_edges.clear();
    result.m_vertices = left.m_vertices;

    // The two hulls' vertices, each once, in ascending order (the sorted order of the points).
    int lowest = MAX_INDEX, highest = 0;
    for (const hkHullBuilder* h : {&left, &right})
        for (int e = 0; e < h->m_edges.getSize(); ++e)
        {
            lowest = hkMath::min2(lowest, h->origin(e));
            highest = hkMath::max2(highest, h->origin(e));
        }
    hkInplaceArray<hkUint8, 512> used;
    used.setSize(highest - lowest + 1, 0);
    for (const hkHullBuilder* h : {&left, &right})
        for (int e = 0; e < h->m_edges.getSize(); ++e) used[h->origin(e) - lowest] = 1;
    hkInplaceArray<hkUint16, 256> ids;
    for (int i = 0; i < used.getSize(); ++i)
        if (used[i]) ids.pushBack(hkUint16(lowest + i));

    // The larger hull stays as it is when it is solid; only the other one's vertices go in.
    const hkHullBuilder* seed = left.m_edges.getSize() >= right.m_edges.getSize() ? &left : &right;
    if (!result.buildJointHull(ids.begin(), ids.getSize(), tol.m_collinearTolerance, seed))
    {
        result.m_edges.clear();
        return 1;
    }
    return 0;
}

hkBool hkHullBuilder::setFromTriangles(const hkGeometry::Triangle* triangles, int count)
{
    m_edges.clear();
    if (hkLong(count) * 3 > MAX_INDEX)
    {
        m_overflow = true;
        return false;
    }
    const int n = count * 3;
    m_edges.setSize(n);
    // The cycle runs a -> c -> b, clockwise seen from outside.
    for (int t = 0; t < count; ++t)
    {
        const int e = 3 * t;
        m_edges[e].set(triangles[t].m_a, 0, e + 1);
        m_edges[e + 1].set(triangles[t].m_c, 0, e + 2);
        m_edges[e + 2].set(triangles[t].m_b, 0, e);
        m_edges[e].m_mark = m_edges[e + 1].m_mark = m_edges[e + 2].m_mark = 0;
    }
    // Twins: sort the directed edges by their unordered vertex pair; each pair must occur twice, once
    // in each direction.
    hkArray<hkUint64> keys(n);
    for (int e = 0; e < n; ++e)
    {
        const hkUint32 from = m_edges[e].m_origin;
        const hkUint32 to = m_edges[m_edges[e].m_next].m_origin;
        const hkUint64 lo = hkMath::min2(from, to), hi = hkMath::max2(from, to);
        keys[e] = (lo << 48) | (hi << 32) | hkUint64(e);
    }
    hkQuickSort(keys.begin(), n);
    for (int i = 0; i < n; i += 2)
    {
        if (i + 1 >= n || (keys[i] >> 32) != (keys[i + 1] >> 32) ||
            (i + 2 < n && (keys[i + 2] >> 32) == (keys[i] >> 32)))
        {
            m_edges.clear();
            return false;
        }
        const int e = int(keys[i] & 0xffffffffu), f = int(keys[i + 1] & 0xffffffffu);
        if (m_edges[e].m_origin == m_edges[f].m_origin)
        {
            m_edges.clear();
            return false;
        }
        m_edges[e].m_twin = hkUint16(f);
        m_edges[f].m_twin = hkUint16(e);
    }
    return true;
}

hkBool hkHullBuilder::setFromPolygon(const hkUint16* outline, int count)
{
    // The front is a fan from one corner, the back a fan from the next, so that no inner diagonal is
    // shared between the sides and every outline edge joins one front and one back face. Of all such
    // pairs the one whose worst triangle corner is widest is taken, so that nearly collinear corners
    // of the outline do not become slivers.
    const hkVector4* p = m_vertices;
    auto corner = [&](int k) -> const hkVector4& { return p[outline[k % count]]; };
    int apex = 0;
    hkReal bestWorst = -1.0f;
    for (int i = 0; i < count && count > 3; ++i)
    {
        hkReal worst = 1.0f;
        for (int k = 1; k + 1 < count && worst > bestWorst; ++k)
        {
            worst = hkMath::min2(worst,
                                 hkHullBuilder::cornerQuality(corner(i), corner(i + k), corner(i + k + 1)));
            worst = hkMath::min2(
                worst, hkHullBuilder::cornerQuality(corner(i + 1), corner(i + k + 2), corner(i + k + 1)));
        }
        if (worst > bestWorst)
        {
            bestWorst = worst;
            apex = i;
        }
    }
    hkInplaceArray<hkGeometry::Triangle, 64> triangles;
    for (int k = 1; k + 1 < count; ++k)
        triangles.expandOne().set(outline[apex], outline[(apex + k) % count],
                                  outline[(apex + k + 1) % count]);
    const int back = (apex + 1) % count;
    for (int k = 1; k + 1 < count; ++k)
        triangles.expandOne().set(outline[back], outline[(back + k + 1) % count],
                                  outline[(back + k) % count]);
    return setFromTriangles(triangles.begin(), triangles.getSize());
}
