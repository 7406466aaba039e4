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
} // namespace

bool hkpContactPatch::closestPointTo(const hkVector4* points, int numPoints, const hkVector4& normal,
                                     const hkVector4& target, hkVector4& out)
{
    const int n = numPoints < int(MAX_POINTS) ? numPoints : int(MAX_POINTS);
    if (n < 1) return false;
    // A frame of the plane: two unit axes perpendicular to the normal.
    hkVector4 u, v;
    u.setPerpendicular(normal);
    v.setCross(normal, u);
    v.zeroW();
    const hkVector4& origin = points[0];
    auto toPlane = [&](const hkVector4& p)
    {
        hkVector4 rel;
        rel.setSub4(p, origin);
        return Point2{rel.dot3(u), rel.dot3(v)};
    };
    Point2 projected[MAX_POINTS];
    for (int i = 0; i < n; ++i) projected[i] = toPlane(points[i]);
    Point2 hull[2 * MAX_POINTS];
    const int numHull = convexHull(projected, n, hull);
    const Point2 foot = toPlane(target);
    Point2 best = foot;
    bool inside = numHull >= 3;
    for (int i = 0; i < numHull && inside; ++i)
        inside = cross(hull[i], hull[(i + 1) % numHull], foot) >= 0.0f;
    if (!inside)
    {
        hkReal bestDistance = HK_REAL_MAX;
        for (int i = 0; i < numHull; ++i)
        {
            const Point2 c = closestOnSegment(hull[i], hull[numHull > 1 ? (i + 1) % numHull : i], foot);
            const hkReal d = (c.x - foot.x) * (c.x - foot.x) + (c.y - foot.y) * (c.y - foot.y);
            if (d < bestDistance)
            {
                bestDistance = d;
                best = c;
            }
        }
    }
    out = origin;
    out.addMul4(best.x, u);
    out.addMul4(best.y, v);
    out.zeroW();
    return true;
}
