// Merging two neighbouring hulls of the recursion: tiny pairs (points and segments on one line) are joined
// directly, every other pair by wrapping a band around both (hkHullWrap.cpp).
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
} // namespace

hkBool hkHullBuilder::mergeDegenerate(hkReal /*collinearTolerance*/, const hkHullBuilder& left,
                                      const hkHullBuilder& right, hkHullBuilder& result)
{
    if (left.m_edges.getSize() >= 3 || right.m_edges.getSize() >= 3) return false;
    if (left.m_edges.isEmpty() || right.m_edges.isEmpty() || !left.m_grid) return false;
    const hkHullGridPoint* g = left.m_grid;
    result.clearOver(left);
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
    result.clearOver(left);
    if (mergeDegenerate(tol.m_collinearTolerance, left, right, result)) return 0;
    if (wrapMerge(tol, left, right, result) == 0) return 0;
    // The caller keeps the left hull; validation then finds the right hull's points outside it.
    countWrapGivenUp();
    result.m_edges.clear();
    return 1;
}
