/*
 * Makes spheres, boxes, point clouds and convex polytopes from a seeded generator, each factory
 * drawing its numbers in a fixed order so that a seed repeats the shape. The polytope is built
 * from planes: triples are intersected, points outside another plane are dropped, and the vertices
 * and touching planes that remain go to one shape.
 */
#include "tests/support/physics/collide/hkpTestShapes.h"

namespace hkpTestShapes
{

hkpSphereShape* randomSphere(hkpTestRandom& random, hkReal minRadius, hkReal maxRadius)
{
    return new hkpSphereShape(random.range(minRadius, maxRadius));
}

hkpBoxShape* randomBox(hkpTestRandom& random, hkReal minHalf, hkReal maxHalf, hkReal maxRadius)
{
    hkVector4 half = random.vector(minHalf, maxHalf);
    hkReal radius = random.range(0.0f, maxRadius);
    return new hkpBoxShape(half, radius);
}

PlacedShape randomRotatedBox(hkpTestRandom& random, hkReal extent, hkReal maxRadius)
{
    PlacedShape placed;
    placed.m_shape = randomBox(random, 0.1f, 2.0f, maxRadius);
    placed.m_transform = random.transform(extent);
    return placed;
}

std::vector<hkVector4> randomPointCloud(hkpTestRandom& random, int numPoints, hkReal extent)
{
    std::vector<hkVector4> points;
    points.reserve(size_t(numPoints));
    for (int i = 0; i < numPoints; ++i) points.push_back(random.vector(-extent, extent));
    return points;
}

hkpConvexVerticesShape* convexVerticesOfPoints(const std::vector<hkVector4>& points, hkReal radius)
{
    hkStridedVertices strided;
    // An empty cloud passes a null pointer, since points[0] would be out of range.
    strided.m_vertices = points.empty() ? nullptr : &points[0](0);
    strided.m_numVertices = int(points.size());
    strided.m_striding = int(sizeof(hkVector4));
    hkArray<hkVector4> noPlanes;
    return new hkpConvexVerticesShape(strided, noPlanes, radius);
}

namespace
{
// The point where three planes meet; false when they are nearly parallel.
bool intersect(const hkVector4& a, const hkVector4& b, const hkVector4& c, hkVector4& out)
{
    hkVector4 bc, ca, ab;
    bc.setCross(b, c);
    ca.setCross(c, a);
    ab.setCross(a, b);
    const hkReal det = a.dot3(bc);
    // The determinant is the triple product of the unit normals: 1 for perpendicular planes, near
    // 0 when they share no single point. Stopping here also keeps the division below finite.
    if (hkMath::fabs(det) < 1e-4f) return false;
    // n_i . p = -w_i for each plane
    hkVector4 p;
    p.setMul4(-a(3), bc);
    p.addMul4(-b(3), ca);
    p.addMul4(-c(3), ab);
    p.mul4(1.0f / det);
    p.zeroW();
    out = p;
    return true;
}
} // namespace

hkpConvexVerticesShape* randomPolytope(hkpTestRandom& random, int numExtraPlanes, hkReal size, hkReal radius)
{
    hkArray<hkVector4> planes;
    for (int axis = 0; axis < 3; ++axis)
        for (int sign = -1; sign <= 1; sign += 2)
        {
            // A plane keeps the points with n . p + w <= 0, so w = -size puts the face at distance
            // size from the origin.
            hkVector4 n(0.0f, 0.0f, 0.0f, -size);
            n(axis) = hkReal(sign);
            planes.pushBack(n);
        }
    for (int i = 0; i < numExtraPlanes; ++i)
    {
        hkVector4 n = random.unitVector();
        n(3) = -random.range(0.5f * size, size);
        planes.pushBack(n);
    }

    // The tolerance grows with the polytope, 0.0002 for size 2, and serves the inside, duplicate
    // and touching tests alike.
    const hkReal eps = 1e-4f * size;
    std::vector<hkVector4> vertices;
    const int n = planes.getSize();
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j)
            for (int k = j + 1; k < n; ++k)
            {
                hkVector4 p;
                if (!intersect(planes[i], planes[j], planes[k], p)) continue;
                bool inside = true;
                for (int m = 0; m < n && inside; ++m) inside = planes[m].dot3(p) + planes[m](3) <= eps;
                if (!inside) continue;
                bool known = false;
                // More than three planes can pass through one corner, and each triple of them
                // finds it again.
                for (const hkVector4& v : vertices) known = known || v.distanceToSquared3(p) < eps * eps;
                if (!known) vertices.push_back(p);
            }

    // Planes that touch no vertex are cut away entirely by the others; keep only faces.
    hkArray<hkVector4> faces;
    // Without extra planes, the 20 triples of the cube's planes leave 8 vertices, and the 6 planes
    // are kept.
    for (int m = 0; m < n; ++m)
    {
        bool touches = false;
        for (const hkVector4& v : vertices)
            touches = touches || hkMath::fabs(planes[m].dot3(v) + planes[m](3)) <= eps;
        if (touches) faces.pushBack(planes[m]);
    }

    hkStridedVertices strided;
    strided.m_vertices = &vertices[0](0);
    strided.m_numVertices = int(vertices.size());
    strided.m_striding = int(sizeof(hkVector4));
    return new hkpConvexVerticesShape(strided, faces, radius);
}

} // namespace hkpTestShapes
