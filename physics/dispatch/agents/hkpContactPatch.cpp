#include "physics/dispatch/agents/hkpContactPatch.h"

#include <algorithm>

namespace
{
struct Point2
{
    hkReal x, y;
};

HK_FORCE_INLINE hkReal cross(const Point2& o, const Point2& a, const Point2& b)
{
    return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

// The convex hull of the points, anticlockwise, by the monotone chain (at most 2 n points in hull).
int convexHull(Point2* points, int n, Point2* hull)
{
    std::sort(points, points + n,
              [](const Point2& a, const Point2& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
    int k = 0;
    for (int i = 0; i < n; ++i)
    {
        while (k >= 2 && cross(hull[k - 2], hull[k - 1], points[i]) <= 0.0f) --k;
        hull[k++] = points[i];
    }
    for (int i = n - 2, lower = k + 1; i >= 0; --i)
    {
        while (k >= lower && cross(hull[k - 2], hull[k - 1], points[i]) <= 0.0f) --k;
        hull[k++] = points[i];
    }
    return k > 1 ? k - 1 : k;
}

Point2 closestOnSegment(const Point2& a, const Point2& b, const Point2& p)
{
    const hkReal dx = b.x - a.x, dy = b.y - a.y;
    const hkReal lengthSquared = dx * dx + dy * dy;
    hkReal t = lengthSquared > 0.0f ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / lengthSquared : 0.0f;
    t = hkMath::clamp(t, 0.0f, 1.0f);
    return Point2{a.x + t * dx, a.y + t * dy};
}
HK_FORCE_INLINE hkReal distanceSquared(const Point2& a, const Point2& b)
{
    return (a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y);
}

// Whether the hull of the points (taken from the foot, which is the origin) holds the foot, in one pass:
// it does unless the points' directions from it fit in an arc of less than half a turn. The arc [lo, hi]
// (anticlockwise) grows to take each point in; a point it cannot take within half a turn, or a point at
// the foot, puts the foot in the hull or on its outline. project(i) gives point i in the plane; the points
// are written as the pass reaches them, all of them when the answer is no.
template<class Project>
bool holdsOrigin(Point2* points, int n, Project project)
{
    points[0] = project(0);
    Point2 lo = points[0], hi = points[0];
    for (int i = 0; i < n; ++i)
    {
        if (i > 0) points[i] = project(i);
        const Point2& p = points[i];
        if (p.x == 0.0f && p.y == 0.0f) return true;
        const hkReal fromLo = lo.x * p.y - lo.y * p.x;
        const hkReal toHi = p.x * hi.y - p.y * hi.x;
        // Inside the arc (an arc of no width holds only its own direction).
        if (fromLo >= 0.0f && toHi >= 0.0f &&
            (lo.x * hi.y - lo.y * hi.x > 0.0f || p.x * lo.x + p.y * lo.y > 0.0f))
            continue;
        const hkReal fromHi = hi.x * p.y - hi.y * p.x;
        if (fromHi > 0.0f && fromLo > 0.0f)
            hi = p;
        else if (fromLo < 0.0f && toHi > 0.0f)
            lo = p;
        else
            return true;
    }
    return false;
}

// The point of the hull of the points nearest the foot: the foot itself inside, else the nearest point of
// the hull's edges.
Point2 closestInHull(Point2* points, int n, const Point2& foot)
{
    Point2 hull[2 * hkpContactPatch::MAX_STRIDED_POINTS];
    const int numHull = convexHull(points, n, hull);
    bool inside = numHull >= 3;
    for (int i = 0; i < numHull && inside; ++i)
        inside = cross(hull[i], hull[(i + 1) % numHull], foot) >= 0.0f;
    if (inside) return foot;
    Point2 best = foot;
    hkReal bestDistance = HK_REAL_MAX;
    for (int i = 0; i < numHull; ++i)
    {
        const Point2 c = closestOnSegment(hull[i], hull[numHull > 1 ? (i + 1) % numHull : i], foot);
        const hkReal d = distanceSquared(c, foot);
        if (d < bestDistance)
        {
            bestDistance = d;
            best = c;
        }
    }
    return best;
}

// Patches of up to four points (a face on a face) are taken four lanes at once, without their hull.
const int MAX_SMALL_PATCH = 4;

// Up to four points, their plane coordinates taken from the foot (x in X, y in Y, a missing point given
// as a copy of the first): whether their hull holds the foot. The foot is inside when every point sees
// other points on both sides of the line through it and the foot; outside, the line to a point where
// the outline turns from the foot leaves all on one side. A foot on the outline may go either way; the
// nearest point of the outline is the foot then.
HK_FORCE_INLINE bool smallPatchHoldsFoot(hkQuadReal x, hkQuadReal y)
{
    // Lane i: the cross product of point i with point i + 1, and with point i + 2.
    const hkQuadReal next = _mm_sub_ps(_mm_mul_ps(x, hkQuad::shuffle<1, 2, 3, 0>(y)),
                                       _mm_mul_ps(y, hkQuad::shuffle<1, 2, 3, 0>(x)));
    const hkQuadReal across = _mm_sub_ps(_mm_mul_ps(x, hkQuad::shuffle<2, 3, 0, 1>(y)),
                                         _mm_mul_ps(y, hkQuad::shuffle<2, 3, 0, 1>(x)));
    // Lane i: the cross product of point i - 1 with point i, the negated one of point i with point i - 1.
    const hkQuadReal previous = hkQuad::shuffle<3, 0, 1, 2>(next);
    const hkQuadReal zero = _mm_setzero_ps();
    const hkQuadReal left = _mm_or_ps(_mm_or_ps(_mm_cmpgt_ps(next, zero), _mm_cmplt_ps(previous, zero)),
                                      _mm_cmpgt_ps(across, zero));
    const hkQuadReal right = _mm_or_ps(_mm_or_ps(_mm_cmplt_ps(next, zero), _mm_cmpgt_ps(previous, zero)),
                                       _mm_cmplt_ps(across, zero));
    return _mm_movemask_ps(_mm_and_ps(left, right)) == 15;
}

// The point of the outline of up to four points nearest the foot: it lies on a hull edge, nearer than any
// point of a segment across the hull, so the nearest point of all the points' segments.
Point2 closestOnSmallOutline(const Point2* p, int n, const Point2& foot)
{
    Point2 best = p[0];
    hkReal bestDistance = distanceSquared(p[0], foot);
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j)
        {
            const Point2 c = closestOnSegment(p[i], p[j], foot);
            const hkReal d = distanceSquared(c, foot);
            if (d < bestDistance)
            {
                bestDistance = d;
                best = c;
            }
        }
    return best;
}
} // namespace

bool hkpContactPatch::closestPointTo(const hkVector4* points, int numPoints, const hkVector4& normal,
                                     const hkVector4& target, hkVector4& out)
{
    return closestPointTo(points, numPoints < int(MAX_POINTS) ? numPoints : int(MAX_POINTS),
                          int(sizeof(hkVector4)), normal, target, out);
}

bool hkpContactPatch::closestPointTo(const hkVector4* points, int numPoints, int strideBytes,
                                     const hkVector4& normal, const hkVector4& target, hkVector4& out)
{
    // A frame of the plane: two unit axes perpendicular to the normal.
    hkVector4 u, v;
    u.setPerpendicular(normal);
    v.setCross(normal, u);
    v.zeroW();
    return closestPointTo(points, numPoints, strideBytes, normal, u, v, target, out);
}

bool hkpContactPatch::closestPointTo(const hkVector4* points, int numPoints, int strideBytes,
                                     const hkVector4& normal, const hkVector4& u, const hkVector4& v,
                                     const hkVector4& target, hkVector4& out)
{
    const int n = numPoints < int(MAX_STRIDED_POINTS) ? numPoints : int(MAX_STRIDED_POINTS);
    if (n < 1) return false;
    auto pointAt = [&](int i) -> const hkVector4&
    { return *reinterpret_cast<const hkVector4*>(reinterpret_cast<const char*>(points) + i * strideBytes); };
    const hkVector4& first = pointAt(0);
    if (n <= 2)
    {
        // A point, or the segment's point nearest the target.
        hkVector4 along, toTarget;
        along.setSub4(pointAt(n - 1), first);
        toTarget.setSub4(target, first);
        const hkReal lengthSquared = along.lengthSquared3();
        const hkReal t =
            lengthSquared > 0.0f ? hkMath::clamp(toTarget.dot3(along) / lengthSquared, 0.0f, 1.0f) : 0.0f;
        out = first;
        out.addMul4(t, along);
        out.zeroW();
        return true;
    }
    // The plane's coordinates are taken from the foot of the target.
    Point2 best = {0.0f, 0.0f};
    if (n <= MAX_SMALL_PATCH)
    {
        hkQuadReal r0 = _mm_sub_ps(first.quad, target.quad);
        hkQuadReal r1 = _mm_sub_ps(pointAt(1).quad, target.quad);
        hkQuadReal r2 = _mm_sub_ps(pointAt(2).quad, target.quad);
        hkQuadReal r3 = n > 3 ? _mm_sub_ps(pointAt(3).quad, target.quad) : r0;
        _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
        // (r0, r1, r2) now hold the points' x, y and z lanes.
        const hkQuadReal x = _mm_add_ps(_mm_add_ps(_mm_mul_ps(r0, hkQuad::broadcast<0>(u.quad)),
                                                   _mm_mul_ps(r1, hkQuad::broadcast<1>(u.quad))),
                                        _mm_mul_ps(r2, hkQuad::broadcast<2>(u.quad)));
        const hkQuadReal y = _mm_add_ps(_mm_add_ps(_mm_mul_ps(r0, hkQuad::broadcast<0>(v.quad)),
                                                   _mm_mul_ps(r1, hkQuad::broadcast<1>(v.quad))),
                                        _mm_mul_ps(r2, hkQuad::broadcast<2>(v.quad)));
        if (!smallPatchHoldsFoot(x, y))
        {
            alignas(16) hkReal xs[4], ys[4];
            _mm_store_ps(xs, x);
            _mm_store_ps(ys, y);
            Point2 projected[MAX_SMALL_PATCH];
            for (int i = 0; i < n; ++i) projected[i] = Point2{xs[i], ys[i]};
            best = closestOnSmallOutline(projected, n, best);
        }
    }
    else
    {
        // Each point is taken into the plane as the test reaches it: a foot inside is most often found
        // within the first few points, and the hull needs them all only when it is not.
        Point2 projected[MAX_STRIDED_POINTS];
        auto project = [&](int i)
        {
            hkVector4 rel;
            rel.setSub4(pointAt(i), target);
            return Point2{rel.dot3(u), rel.dot3(v)};
        };
        if (!holdsOrigin(projected, n, project)) best = closestInHull(projected, n, best);
    }
    // Back in the world, in the plane of the first point.
    hkVector4 rise;
    rise.setSub4(first, target);
    out = target;
    out.addMul4(best.x, u);
    out.addMul4(best.y, v);
    out.addMul4(rise.dot3(normal), normal);
    out.zeroW();
    return true;
}
