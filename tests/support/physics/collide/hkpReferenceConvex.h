// An independent reference for the signed distance of two convex shapes, in double precision and by brute
// force: a shape is a polytope (vertices, edges, faces; a single point or a segment counts as one) with a
// convex radius around it. Apart, the distance is the least over every pair of features (vertex, edge,
// face); overlapping, it is minus the smallest overlap over the separating axes of two polytopes (the face
// normals of each and the cross products of their edges), which is the exact penetration depth. The
// radii are subtracted from the core distance in both cases. Shares nothing with the kernels it checks.
#pragma once

#include <vector>

#include "physics/base/math/hkTransform.h"

struct hkRefVec3
{
    double x = 0.0, y = 0.0, z = 0.0;
    hkRefVec3() = default;
    hkRefVec3(double a, double b, double c) : x(a), y(b), z(c) {}
    explicit hkRefVec3(const hkVector4& v) : x(v(0)), y(v(1)), z(v(2)) {}
    hkRefVec3 operator+(const hkRefVec3& o) const { return {x + o.x, y + o.y, z + o.z}; }
    hkRefVec3 operator-(const hkRefVec3& o) const { return {x - o.x, y - o.y, z - o.z}; }
    hkRefVec3 operator*(double s) const { return {x * s, y * s, z * s}; }
    double dot(const hkRefVec3& o) const { return x * o.x + y * o.y + z * o.z; }
    hkRefVec3 cross(const hkRefVec3& o) const
    {
        return {y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x};
    }
    double lengthSquared() const { return dot(*this); }
    double length() const;
    hkVector4 toVector() const { return hkVector4(float(x), float(y), float(z), 0.0f); }
};

// The closest point of segment [a, b] to p.
hkRefVec3 hkRefClosestOnSegment(const hkRefVec3& p, const hkRefVec3& a, const hkRefVec3& b);
// Closest points of two segments: the interior stationary pair when it lies inside both, else the best
// end-point projection.
void hkRefClosestSegmentSegment(const hkRefVec3& a0, const hkRefVec3& a1, const hkRefVec3& b0,
                                const hkRefVec3& b1, hkRefVec3& onA, hkRefVec3& onB);

class hkRefConvex
{
public:
    // A box of the given half extents placed by the transform (the core; radius around it).
    static hkRefConvex box(const hkVector4& halfExtents, const hkTransform& transform, double radius = 0.0);
    static hkRefConvex triangle(const hkVector4& a, const hkVector4& b, const hkVector4& c,
                                double radius = 0.0);
    // A sphere (a point with a radius) and a capsule (a segment with a radius).
    static hkRefConvex sphere(const hkVector4& centre, double radius);
    static hkRefConvex capsule(const hkVector4& a, const hkVector4& b, double radius);

    std::vector<hkRefVec3> m_vertices;
    std::vector<int> m_edges;              // pairs of vertex indices
    std::vector<std::vector<int>> m_faces; // convex polygons, vertex indices in order
    std::vector<hkRefVec3> m_faceNormals;  // unit, one per face (a flat shape lists both sides)
    double m_radius = 0.0;
};

struct hkRefDistance
{
    double m_distance;  // between the surfaces; negative: depth of penetration
    hkRefVec3 m_normal; // unit, from B towards A
};

hkRefDistance hkRefSignedDistance(const hkRefConvex& a, const hkRefConvex& b);
