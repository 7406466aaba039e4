// Merging two neighbouring hulls of the recursion: tiny pairs (points and segments on one line) are joined
// directly, every other pair by wrapping a band around both (hkHullWrap.cpp). The recursion's hulls are
// parts of one pool of half-edges and are merged in place; hulls given as builders of their own are put
// into a pool first.
#include "physics/collide/geometry/hkHullBuilder.h"
#include "physics/collide/geometry/hkHullExact.h"

namespace
{
hkInt64 distanceSq(const hkHullGridPoint& a, const hkHullGridPoint& b)
{
    const hkInt64 dx = hkInt64(a.m_x[0]) - b.m_x[0], dy = hkInt64(a.m_x[1]) - b.m_x[1],
                  dz = hkInt64(a.m_x[2]) - b.m_x[2];
    return dx * dx + dy * dy + dz * dz;
}

// The ends of the segment that holds two tiny hulls, given by their vertices (one or two each, the left
// ones before the right ones in the sorted order), when all lie on one line; false otherwise.
bool segmentOfTinyHulls(const hkHullGridPoint* g, const int* leftVertices, int numLeft,
                        const int* rightVertices, int numRight, int& endA, int& endB)
{
    if (numLeft == 1 && numRight == 1)
    {
        endA = leftVertices[0];
        endB = rightVertices[0];
        return true;
    }
    int a, b, c, d = -1;
    if (numLeft == 2)
    {
        a = hkMath::min2(leftVertices[0], leftVertices[1]);
        b = hkMath::max2(leftVertices[0], leftVertices[1]);
        c = rightVertices[0];
        if (numRight == 2)
        {
            c = hkMath::min2(rightVertices[0], rightVertices[1]);
            d = hkMath::max2(rightVertices[0], rightVertices[1]);
        }
    }
    else
    {
        a = leftVertices[0];
        b = hkMath::min2(rightVertices[0], rightVertices[1]);
        c = hkMath::max2(rightVertices[0], rightVertices[1]);
    }
    // On one line, exactly; points sorted lexicographically lie on it in order, so c and d lie beyond b.
    if (!hkHullExact::collinear(g[a], g[b], g[c])) return false;
    if (d >= 0)
    {
        if (!hkHullExact::collinear(g[a], g[b], g[d])) return false;
        if (distanceSq(g[d], g[b]) > distanceSq(g[c], g[b])) c = d;
    }
    const hkInt64 ab = distanceSq(g[a], g[b]);
    const hkInt64 bc = distanceSq(g[b], g[c]);
    const hkInt64 ac = distanceSq(g[a], g[c]);
    if (ab >= bc && ab >= ac)
        endA = a, endB = b;
    else if (bc >= ac)
        endA = b, endB = c;
    else
        endA = a, endB = c;
    return true;
}

// A part of the pool over a copy of a builder's half-edges; its first and last vertices found by a scan.
hkHullPart addToPool(hkHullEdgePool& pool, const hkHullBuilder& hull)
{
    hkHullPart part;
    const int base = pool.m_hull.getNumEdges();
    const int n = hull.getNumEdges();
    if (n == 0) return part;
    for (int e = 0; e < n; ++e)
    {
        hkHullEdge& copy = pool.m_hull.m_edges.expandOne();
        copy = hull.m_edges[e];
        copy.m_origin = hull.m_edges[e].m_origin;
        copy.m_twin = hull.m_edges[e].m_twin + hkUint32(base);
        copy.m_next = hull.m_edges[e].m_next + hkUint32(base);
        copy.m_mark = 0;
    }
    part.m_entry = base;
    part.m_numEdges = n;
    part.m_low = part.m_high = base;
    for (int e = base; e < base + n; ++e)
    {
        if (pool.m_hull.origin(e) < pool.m_hull.origin(part.m_low)) part.m_low = e;
        if (pool.m_hull.origin(e) > pool.m_hull.origin(part.m_high)) part.m_high = e;
    }
    return part;
}

// Frees every half-edge of the part.
void releasePart(hkHullEdgePool& pool, const hkHullPart& part)
{
    if (part.m_entry < 0) return;
    hkArray<hkHullEdge>& edges = pool.m_hull.m_edges;
    const hkUint32 SEEN = 1u << 29;
    hkInplaceArray<int, 64> stack, all;
    stack.pushBack(part.m_entry);
    while (!stack.isEmpty())
    {
        const int e = stack.back();
        stack.popBack();
        if (edges[e].m_mark & SEEN) continue;
        edges[e].m_mark |= SEEN;
        all.pushBack(e);
        stack.pushBack(int(edges[e].m_twin));
        stack.pushBack(int(edges[e].m_next));
    }
    for (int i = 0; i < all.getSize(); ++i) pool.release(all[i]);
}
} // namespace

int hkHullEdgePool::allocate()
{
    int e;
    if (m_free >= 0)
    {
        e = m_free;
        m_free = int(m_hull.m_edges[e].m_next);
    }
    else
    {
        e = m_hull.m_edges.getSize();
        m_hull.m_edges.expandOne();
    }
    m_hull.m_edges[e].m_mark = 0;
    return e;
}

void hkHullEdgePool::release(int e)
{
    hkHullEdge& edge = m_hull.m_edges[e];
    edge.m_mark = FREE;
    edge.m_next = hkUint32(m_free);
    m_free = e;
}

void hkHullEdgePool::compact()
{
    hkArray<hkHullEdge>& edges = m_hull.m_edges;
    const int n = edges.getSize();
    hkInplaceArray<hkUint32, 256> newIndex;
    newIndex.setSize(n);
    int kept = 0;
    for (int e = 0; e < n; ++e) newIndex[e] = edges[e].m_mark & FREE ? hkUint32(-1) : hkUint32(kept++);
    for (int e = 0; e < n; ++e)
    {
        if (newIndex[e] == hkUint32(-1)) continue;
        hkHullEdge edge = edges[e];
        edge.m_twin = newIndex[edge.m_twin];
        edge.m_next = newIndex[edge.m_next];
        edge.m_mark = 0;
        edges[newIndex[e]] = edge;
    }
    edges.setSize(kept);
    m_free = -1;
}

hkBool hkHullBuilder::mergeDegenerate(hkReal /*collinearTolerance*/, const hkHullBuilder& left,
                                      const hkHullBuilder& right, hkHullBuilder& result)
{
    if (left.m_edges.getSize() >= 3 || right.m_edges.getSize() >= 3) return false;
    if (left.m_edges.isEmpty() || right.m_edges.isEmpty() || !left.m_grid) return false;
    const int lv[2] = {left.origin(0), left.getNumEdges() == 2 ? left.origin(1) : -1};
    const int rv[2] = {right.origin(0), right.getNumEdges() == 2 ? right.origin(1) : -1};
    int a, b;
    if (!segmentOfTinyHulls(left.m_grid, lv, left.getNumEdges(), rv, right.getNumEdges(), a, b)) return false;
    result.clearOver(left);
    result.initSegment(a, b);
    return true;
}

hkBool hkHullBuilder::mergeDegenerateParts(hkHullEdgePool& pool, const hkHullPart& left,
                                           const hkHullPart& right, hkHullPart& result)
{
    if (left.m_numEdges >= 3 || right.m_numEdges >= 3 || left.m_entry < 0 || right.m_entry < 0) return false;
    const hkHullBuilder& hull = pool.m_hull;
    if (!hull.m_grid) return false;
    // A point's one half-edge, or a segment's two.
    const int lv[2] = {hull.origin(left.m_entry), hull.origin(hull.twin(left.m_entry))};
    const int rv[2] = {hull.origin(right.m_entry), hull.origin(hull.twin(right.m_entry))};
    int a, b;
    if (!segmentOfTinyHulls(hull.m_grid, lv, left.m_numEdges, rv, right.m_numEdges, a, b)) return false;
    releasePart(pool, left);
    releasePart(pool, right);
    const int e0 = pool.allocate(), e1 = pool.allocate();
    pool.m_hull.m_edges[e0].set(a, e1, e1);
    pool.m_hull.m_edges[e1].set(b, e0, e0);
    result.m_entry = e0;
    result.m_numEdges = 2;
    result.m_low = a < b ? e0 : e1;
    result.m_high = a < b ? e1 : e0;
    return true;
}

int hkHullBuilder::mergeParts(const hkHullBuildTolerances& tol, hkHullEdgePool& pool, const hkHullPart& left,
                              const hkHullPart& right, hkHullPart& result)
{
    if (mergeDegenerateParts(pool, left, right, result)) return 0;
    if (wrapParts(tol, pool, left, right, result) == 0) return 0;
    // The caller keeps the left hull; validation then finds the right hull's points outside it.
    countWrapGivenUp();
    releasePart(pool, right);
    result = left;
    return 1;
}

namespace
{
// Two hulls given as builders of their own merged through a pool that result becomes: 0 when merged, 1
// when not (result then has no edges).
template<typename MERGE>
int mergeThroughPool(hkHullBuilder& left, hkHullBuilder& right, hkHullBuilder& result, MERGE merge)
{
    result.clearOver(left);
    hkHullEdgePool pool(result);
    const hkHullPart l = addToPool(pool, left), r = addToPool(pool, right);
    hkHullPart merged;
    if (l.m_entry < 0 || r.m_entry < 0 || merge(pool, l, r, merged) != 0)
    {
        result.m_edges.clear();
        return 1;
    }
    pool.compact();
    return 0;
}
} // namespace

int hkHullBuilder::mergeHulls(const hkHullBuildTolerances& tol, hkHullBuilder& left, hkHullBuilder& right,
                              hkHullBuilder& result)
{
    return mergeThroughPool(left, right, result,
                            [&](hkHullEdgePool& pool, const hkHullPart& l, const hkHullPart& r,
                                hkHullPart& merged) { return mergeParts(tol, pool, l, r, merged); });
}

int hkHullBuilder::wrapMerge(const hkHullBuildTolerances& tol, hkHullBuilder& left, hkHullBuilder& right,
                             hkHullBuilder& result)
{
    return mergeThroughPool(left, right, result,
                            [&](hkHullEdgePool& pool, const hkHullPart& l, const hkHullPart& r,
                                hkHullPart& merged) { return wrapParts(tol, pool, l, r, merged); });
}
