/*
 * Builds convex hulls from points and prepares point sets for geometry work by sorting, welding,
 * thinning and scaling them. Both hull functions run the hull builder and then extract its
 * triangles, while createConvexHull also delivers the face planes. The point helpers work in place
 * on the caller's array. Welding needs points already sorted by x, which sortVectors with lessXyz
 * provides. Collinear removal uses w as a mark, so whatever w held before is lost.
 */
#include "physics/collide/geometry/hkGeometryUtil.h"

#include "physics/base/monitor/hkMonitorStream.h"

hkResult hkGeometryUtil::createConvexHull(const hkStridedVertices& points, hkGeometry& geometryOut,
                                          hkArray<hkVector4>& planesOut, int mode)
{
    hkMonitorStream::timerBegin("LtCreateConvex");
    hkMonitorStream::timerBegin("StHull");
    hkHullBuilder builder;
    // Validation builds the planes too: when it measured in the points' own frame they are the ones to give.
    hkArray<hkVector4> validated;
    hkBool planesValidated = false;
    const hkBool ok =
        hkHullBuilder::buildFromPoints(points, builder, geometryOut, mode, &validated, &planesValidated);
    // A failed build still runs through the remaining steps, and the failure is reported only by
    // the return value.
    hkHullBuilder::extractTriangles(builder, geometryOut);

    hkMonitorStream::timerBegin("Stplanes");
    if (planesValidated)
    {
        // Appends, as planesOut is not cleared here.
        for (int i = 0; i < validated.getSize(); ++i) planesOut.pushBack(validated[i]);
    }
    else
    {
        hkHullBuildTolerances tol;
        tol.m_removeRedundant = 1;
        // Mode 2 asks for a flat hull. The flat plane and the faces that buildPlanes also fills in
        // are dropped when this block ends.
        tol.m_flatMode = (mode == 2);
        hkVector4 flatPlane;
        hkBool flat = false;
        hkArray<hkHullFace> faces;
        hkHullBuilder::buildPlanes(tol, builder, geometryOut, flatPlane, flat, planesOut, faces);
    }
    hkMonitorStream::timerEnd("lt");
    return ok ? HK_SUCCESS : HK_FAILURE;
}

hkResult hkGeometryUtil::buildHullGeometry(const hkStridedVertices& points, hkGeometry& geometryOut, int mode)
{
    hkHullBuilder builder;
    const hkBool ok = hkHullBuilder::buildFromPoints(points, builder, geometryOut, mode);
    hkHullBuilder::extractTriangles(builder, geometryOut);
    return ok ? HK_SUCCESS : HK_FAILURE;
}

// Orders by x, then y, then z, and ignores w. The comparisons are exact, so equal points are
// neither less nor greater, as the sort below requires.
bool hkGeometryUtil::lessXyz(const hkVector4& a, const hkVector4& b)
{
    if (a(0) != b(0)) return a(0) < b(0);
    if (a(1) != b(1)) return a(1) < b(1);
    return a(2) < b(2);
}

namespace
{
// Hoare partition about the middle element; the left part by recursion, the right by iteration.
template<typename T, typename LESS>
void sortRange(T* array, int lo, int hi, LESS less)
{
    while (lo < hi)
    {
        // Copied by value, because the swaps may move the middle element. The two scans stop at
        // elements equal to the pivot, which keeps them inside the range as long as less(x, x) is
        // false.
        const T pivot = array[(lo + hi) / 2];
        int i = lo, j = hi;
        while (i <= j)
        {
            while (less(array[i], pivot)) ++i;
            while (less(pivot, array[j])) --j;
            if (i <= j)
            {
                if (i != j)
                {
                    T t = array[i];
                    array[i] = array[j];
                    array[j] = t;
                }
                ++i;
                --j;
            }
        }
        if (lo < j) sortRange(array, lo, j, less);
        // The loop goes on with the right part, so only left parts use stack.
        lo = i;
    }
}
} // namespace

// Both bounds are inclusive: a whole array of n elements is sorted with lo = 0 and hi = n - 1. A
// range with lo >= hi is left alone.
void hkGeometryUtil::sortVectors(hkVector4* array, int lo, int hi, VectorLess less)
{
    sortRange(array, lo, hi, less);
}

void hkGeometryUtil::sortPairs(Pair* array, int lo, int hi)
{
    sortRange(array, lo, hi, lessSecondFloat);
}

// Keeps the first point of each close group and packs the kept ones at the front, in order. Points
// must be in ascending x. The comparison is strict, so a distanceSq of 0 removes nothing, not even
// exact duplicates.
int hkGeometryUtil::weldSortedPoints(hkArray<hkVector4>& vertices, hkReal distanceSq)
{
    const int n = vertices.getSize();
    int kept = 0;
    int lastMatch = -1;
    for (int i = 0; i < n; ++i)
    {
        const hkVector4 p = vertices[i];
        bool dropped = false;
        // Tries the last matched point first, which makes long runs of duplicates cheap.
        if (lastMatch >= 0 && vertices[lastMatch].distanceToSquared3(p) < distanceSq)
            dropped = true;
        else
        {
            lastMatch = -1;
            for (int k = kept - 1; k >= 0; --k)
            {
                // With ascending x, every earlier kept point is at least as far away, so the
                // search can stop. For x = 5 it ends at the first kept point below 4.99, which
                // assumes a weld distance of at most 0.01.
                if (vertices[k](0) < p(0) - 0.01f) break;
                if (vertices[k].distanceToSquared3(p) < distanceSq)
                {
                    dropped = true;
                    lastMatch = k;
                    break;
                }
            }
        }
        if (!dropped) vertices[kept++] = p;
    }
    vertices.setSize(kept);
    return kept;
}

void hkGeometryUtil::removeCollinearPoints(hkArray<hkVector4>& vertices, hkReal tolerance)
{
    const int n = vertices.getSize();
    // From here on w is a mark: 0 keeps the point and 1 removes it.
    for (int i = 0; i < n; ++i) vertices[i](3) = 0.0f;
    auto unitDiff = [&](int a, int b)
    {
        hkVector4 d;
        d.setSub4(vertices[a], vertices[b]);
        d.zeroW();
        d.normalize3();
        return d;
    };
    auto lies = [&](const hkVector4& x, const hkVector4& y)
    {
        hkVector4 c;
        c.setCross(x, y);
        // For unit vectors the squared cross product is sin^2 of their angle, so tolerance limits
        // the bend. The negative dot product demands opposite directions, which holds when the
        // shared point lies between the other two.
        return c.lengthSquared3() < tolerance && x.dot3(y) < 0.0f;
    };
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n && vertices[i](3) == 0.0f; ++j)
        {
            if (vertices[j](3) != 0.0f) continue;
            for (int k = j + 1; k < n && vertices[i](3) == 0.0f && vertices[j](3) == 0.0f; ++k)
            {
                if (vertices[k](3) != 0.0f) continue;
                // For i, j, k at x = 0, 1, 2, uij and uik are both -1 and ukj is +1. Only the last
                // test finds opposite directions, so the middle point j is marked and the two ends
                // stay.
                const hkVector4 uij = unitDiff(i, j), uik = unitDiff(i, k), ukj = unitDiff(k, j);
                hkVector4 nik;
                nik.setNeg4(uik);
                if (lies(uij, uik))
                    vertices[i](3) = 1.0f;
                else if (lies(nik, ukj))
                    vertices[k](3) = 1.0f;
                else if (lies(uij, ukj))
                    vertices[j](3) = 1.0f;
            }
        }
    removeMarkedPoints(vertices);
}

// Drops every point whose w is not 0 and keeps the rest in order.
void hkGeometryUtil::removeMarkedPoints(hkArray<hkVector4>& vertices)
{
    int kept = 0;
    for (int i = 0; i < vertices.getSize(); ++i)
        if (vertices[i](3) == 0.0f) vertices[kept++] = vertices[i];
    vertices.setSize(kept);
}

void hkGeometryUtil::computeAabb(const hkVector4* vertices, int count, hkVector4& minOut, hkVector4& maxOut)
{
    if (count <= 0)
    {
        minOut.setZero4();
        maxOut.setZero4();
        return;
    }
    // Only x, y and z are compared below, so w in both results is that of the first vertex.
    minOut = vertices[0];
    maxOut = vertices[0];
    for (int i = 1; i < count; ++i)
        for (int a = 0; a < 3; ++a)
        {
            minOut(a) = hkMath::min2(minOut(a), vertices[i](a));
            maxOut(a) = hkMath::max2(maxOut(a), vertices[i](a));
        }
}

// Moves the points into a box of size 1 around the origin and returns what denormalizePoints needs
// to undo it. For x from 2 to 6 the centre and the extent are both 4, so 2 becomes -0.5 and 6
// becomes 0.5.
void hkGeometryUtil::normalizePoints(hkVector4* vertices, int count, hkVector4& extentOut,
                                     hkVector4& centreOut)
{
    hkVector4 mn, mx;
    computeAabb(vertices, count, mn, mx);
    centreOut.setAdd4(mn, mx);
    centreOut.mul4(0.5f);
    extentOut.setSub4(mx, mn);
    normalizePointsWith(vertices, count, extentOut, centreOut);
}

void hkGeometryUtil::normalizePointsWith(hkVector4* vertices, int count, const hkVector4& extent,
                                         const hkVector4& centre)
{
    hkVector4 scale;
    // An axis along which the points are flat keeps scale 1 instead of dividing by almost nothing.
    // denormalizePoints uses the same test, and the two must agree for the round trip to work.
    for (int a = 0; a < 4; ++a) scale(a) = extent(a) > HK_REAL_EPSILON ? 1.0f / extent(a) : 1.0f;
    for (int i = 0; i < count; ++i)
    {
        hkVector4 p;
        p.setSub4(vertices[i], centre);
        p.mul4(scale);
        p(3) = 0.0f;
        vertices[i] = p;
    }
}

void hkGeometryUtil::denormalizePoints(hkVector4* vertices, int count, const hkVector4& extent,
                                       const hkVector4& centre)
{
    hkVector4 scale = extent;
    for (int a = 0; a < 3; ++a)
        if (!(extent(a) > HK_REAL_EPSILON)) scale(a) = 1.0f;
    for (int i = 0; i < count; ++i)
    {
        hkVector4 p = vertices[i];
        p(3) = 0.0f;
        p.mul4(scale);
        p.add4(centre);
        // Each point gets the centre's w, not the one it had before normalizing.
        p(3) = centre(3);
        vertices[i] = p;
    }
}

// Tests the largest absolute component, not the length: (0,-1,0) passes, and so does (1,1,1).
bool hkGeometryUtil::isUnitAxisLength(const hkVector4& v, hkReal tol)
{
    const hkReal m = hkMath::max2(hkMath::fabs(v(0)), hkMath::max2(hkMath::fabs(v(1)), hkMath::fabs(v(2))));
    return hkMath::fabs(m - 1.0f) < tol;
}

void hkGeometryUtil::offsetW(hkVector4* vectors, int count, hkReal value)
{
    // For planes stored as n.x + w with unit normals, a positive value moves each plane outwards
    // by that distance.
    for (int i = 0; i < count; ++i) vectors[i](3) -= value;
}
