/*
 * Measures two convex shapes by exhaustive search. The builders fill vertices, edges as index
 * pairs, and faces with normals; hkRefSignedDistance hands these to leastOverlap first and goes on
 * to featureDistance when the cores do not overlap. Both work on the cores alone, and the radii
 * come off at the end.
 */
#include "tests/support/physics/collide/hkpReferenceConvex.h"

#include <cmath>
#include <limits>

double hkRefVec3::length() const
{
    return std::sqrt(lengthSquared());
}

hkRefVec3 hkRefClosestOnSegment(const hkRefVec3& p, const hkRefVec3& a, const hkRefVec3& b)
{
    const hkRefVec3 d = b - a;
    const double dd = d.lengthSquared();
    // A segment of zero length would divide by zero below; its one point is the answer.
    if (dd <= 0.0) return a;
    double t = (p - a).dot(d) / dd;
    // Clamping keeps the answer on the segment: from a at x = 0 to b at x = 4, a point at x = 6
    // gives t = 24 / 16 = 1.5, cut to 1, which is b.
    t = t < 0.0 ? 0.0 : (t > 1.0 ? 1.0 : t);
    return a + d * t;
}

void hkRefClosestSegmentSegment(const hkRefVec3& a0, const hkRefVec3& a1, const hkRefVec3& b0,
                                const hkRefVec3& b1, hkRefVec3& onA, hkRefVec3& onB)
{
    double best = std::numeric_limits<double>::max();
    auto consider = [&](const hkRefVec3& p, const hkRefVec3& q)
    {
        const double d = (p - q).lengthSquared();
        if (d < best) best = d, onA = p, onB = q;
    };
    // The four end-point projections come first. They cover parallel segments and pairs whose
    // nearest points include an end, and they give onA and onB a value before the interior case is
    // tried.
    consider(a0, hkRefClosestOnSegment(a0, b0, b1));
    consider(a1, hkRefClosestOnSegment(a1, b0, b1));
    consider(hkRefClosestOnSegment(b0, a0, a1), b0);
    consider(hkRefClosestOnSegment(b1, a0, a1), b1);
    const hkRefVec3 dA = a1 - a0, dB = b1 - b0, r = a0 - b0;
    const double a = dA.dot(dA), e = dB.dot(dB), b = dA.dot(dB), c = dA.dot(r), f = dB.dot(r);
    const double den = a * e - b * b;
    // den is a * e times the squared sine of the angle between the segments, so the limit does not
    // depend on their lengths. Parallel or zero-length segments have no single interior solution
    // and stop here.
    if (a > 0.0 && e > 0.0 && den > 1e-14 * a * e)
    {
        // s and t make the joining line perpendicular to both segments. For (-1,0,0)-(1,0,0) and
        // (0,-1,1)-(0,1,1): a = e = 4, b = 0, c = -2, f = 2, den = 16, so s = t = 0.5, the two
        // midpoints.
        const double s = (b * f - c * e) / den;
        const double t = (a * f - b * c) / den;
        if (s >= 0.0 && s <= 1.0 && t >= 0.0 && t <= 1.0) consider(a0 + dA * s, b0 + dB * t);
    }
}

namespace
{
// The projection of p on a convex face when it falls inside, with the face's plane.
bool projectOnFace(const hkRefConvex& shape, int face, const hkRefVec3& p, hkRefVec3& out)
{
    const std::vector<int>& f = shape.m_faces[size_t(face)];
    const hkRefVec3& n = shape.m_faceNormals[size_t(face)];
    const hkRefVec3& origin = shape.m_vertices[size_t(f[0])];
    // Takes off the signed height above the plane, which needs a unit normal but works from either
    // side of the face.
    const hkRefVec3 q = p - n * (p - origin).dot(n);
    for (size_t i = 0; i < f.size(); ++i)
    {
        const hkRefVec3& s = shape.m_vertices[size_t(f[i])];
        const hkRefVec3& e = shape.m_vertices[size_t(f[(i + 1) % f.size()])];
        // The vertices run counter-clockwise about n, so q is inside when it lies left of each
        // edge; a point exactly on an edge counts as inside. Outside, an edge or vertex is nearer
        // and the face has nothing to add.
        if ((e - s).cross(q - s).dot(n) < 0.0) return false;
    }
    out = q;
    return true;
}

// The least distance between the cores over every pair of features, with the direction from B to A.
double featureDistance(const hkRefConvex& a, const hkRefConvex& b, hkRefVec3& direction)
{
    double best = std::numeric_limits<double>::max();
    auto consider = [&](const hkRefVec3& onA, const hkRefVec3& onB)
    {
        // Direction stays unnormalised here: its length is the distance returned, and
        // hkRefSignedDistance divides by it.
        const hkRefVec3 d = onA - onB;
        const double dd = d.lengthSquared();
        if (dd < best) best = dd, direction = d;
    };
    for (const hkRefVec3& p : a.m_vertices)
        for (const hkRefVec3& q : b.m_vertices) consider(p, q);
    // Runs once with each shape as the vertex side. vertexOnA restores the argument order, so the
    // direction points from B to A both times.
    auto vertexAgainst = [&](const hkRefConvex& v, const hkRefConvex& other, bool vertexOnA)
    {
        for (const hkRefVec3& p : v.m_vertices)
        {
            // A sphere has no edges and no faces, so these loops do nothing for it and its single
            // vertex does the work.
            for (size_t e = 0; e + 1 < other.m_edges.size(); e += 2)
            {
                const hkRefVec3 q = hkRefClosestOnSegment(p, other.m_vertices[size_t(other.m_edges[e])],
                                                          other.m_vertices[size_t(other.m_edges[e + 1])]);
                vertexOnA ? consider(p, q) : consider(q, p);
            }
            for (size_t f = 0; f < other.m_faces.size(); ++f)
            {
                hkRefVec3 q;
                if (projectOnFace(other, int(f), p, q)) vertexOnA ? consider(p, q) : consider(q, p);
            }
        }
    };
    vertexAgainst(a, b, true);
    vertexAgainst(b, a, false);
    for (size_t i = 0; i + 1 < a.m_edges.size(); i += 2)
        for (size_t j = 0; j + 1 < b.m_edges.size(); j += 2)
        {
            hkRefVec3 p, q;
            hkRefClosestSegmentSegment(
                a.m_vertices[size_t(a.m_edges[i])], a.m_vertices[size_t(a.m_edges[i + 1])],
                b.m_vertices[size_t(b.m_edges[j])], b.m_vertices[size_t(b.m_edges[j + 1])], p, q);
            consider(p, q);
        }
    return std::sqrt(best);
}

void projectOn(const hkRefConvex& s, const hkRefVec3& axis, double& lo, double& hi)
{
    // Starts as a reversed interval, so the first vertex sets both ends.
    lo = std::numeric_limits<double>::max();
    hi = -lo;
    for (const hkRefVec3& v : s.m_vertices)
    {
        const double d = v.dot(axis);
        lo = d < lo ? d : lo;
        hi = d > hi ? d : hi;
    }
}

// The least overlap of the cores over the separating axes, with the direction that pushes A out of B.
double leastOverlap(const hkRefConvex& a, const hkRefConvex& b, hkRefVec3& direction)
{
    std::vector<hkRefVec3> axes(a.m_faceNormals);
    axes.insert(axes.end(), b.m_faceNormals.begin(), b.m_faceNormals.end());
    // The normals of each face's edges within its plane: a flat shape is separated from a point or an
    // edge beside it only along those (on a solid they repeat other faces' normals, which is harmless).
    for (const hkRefConvex* s : {&a, &b})
        for (size_t f = 0; f < s->m_faces.size(); ++f)
        {
            const std::vector<int>& face = s->m_faces[f];
            for (size_t i = 0; i < face.size(); ++i)
            {
                const hkRefVec3 e =
                    s->m_vertices[size_t(face[(i + 1) % face.size()])] - s->m_vertices[size_t(face[i])];
                // Lies in the face's plane, at right angles to the edge. A zero-length edge gives
                // no axis.
                const hkRefVec3 c = e.cross(s->m_faceNormals[f]);
                if (c.lengthSquared() > 0.0) axes.push_back(c * (1.0 / c.length()));
            }
        }
    for (size_t i = 0; i + 1 < a.m_edges.size(); i += 2)
        for (size_t j = 0; j + 1 < b.m_edges.size(); j += 2)
        {
            const hkRefVec3 dA = a.m_vertices[size_t(a.m_edges[i + 1])] - a.m_vertices[size_t(a.m_edges[i])];
            const hkRefVec3 dB = b.m_vertices[size_t(b.m_edges[j + 1])] - b.m_vertices[size_t(b.m_edges[j])];
            const hkRefVec3 c = dA.cross(dB);
            // Parallel edges have no common perpendicular. The limit is relative, so it depends on
            // the angle between the edges and not on their lengths.
            if (c.lengthSquared() > 1e-18 * dA.lengthSquared() * dB.lengthSquared())
                axes.push_back(c * (1.0 / c.length()));
        }
    double best = std::numeric_limits<double>::max();
    for (const hkRefVec3& axis : axes)
    {
        double loA, hiA, loB, hiB;
        projectOn(a, axis, loA, hiA);
        projectOn(b, axis, loB, hiB);
        // The travel A needs to clear B in each sense. With A over [0, 2] and B over [1, 5], up =
        // 5 and down = 1, so A leaves along -axis after 1. A negative value means a gap along this
        // axis.
        const double up = hiB - loA;   // A pushed along +axis
        const double down = hiA - loB; // A pushed along -axis
        if (up < best) best = up, direction = axis;
        if (down < best) best = down, direction = axis * -1.0;
    }
    // Without any axis, as for two spheres or a sphere and a capsule, this is still the largest
    // double and direction is untouched; the caller tests for that.
    return best;
}

void addFace(hkRefConvex& s, std::initializer_list<int> face)
{
    s.m_faces.emplace_back(face);
    const std::vector<int>& f = s.m_faces.back();
    // The first three vertices must not lie on one line, or the division below fails. The normal
    // follows their winding, which is what projectOnFace's inside test relies on. Which side it
    // points to does not matter, since leastOverlap tries both senses.
    const hkRefVec3 n = (s.m_vertices[size_t(f[1])] - s.m_vertices[size_t(f[0])])
                            .cross(s.m_vertices[size_t(f[2])] - s.m_vertices[size_t(f[0])]);
    s.m_faceNormals.push_back(n * (1.0 / n.length()));
}
} // namespace

hkRefConvex hkRefConvex::box(const hkVector4& halfExtents, const hkTransform& transform, double radius)
{
    hkRefConvex s;
    s.m_radius = radius;
    for (int i = 0; i < 8; ++i)
    {
        // Bits 0, 1 and 2 of i choose the sign along x, y and z: corner 5 is (+x, -y, +z). The
        // edge and face indices below depend on this numbering.
        const hkVector4 local((i & 1) ? halfExtents(0) : -halfExtents(0),
                              (i & 2) ? halfExtents(1) : -halfExtents(1),
                              (i & 4) ? halfExtents(2) : -halfExtents(2), 0.0f);
        // In double: the rotation and translation as stored.
        const hkRotation& r = transform.getRotation();
        const hkVector4& t = transform.getTranslation();
        hkRefVec3 v(t(0), t(1), t(2));
        for (int c = 0; c < 3; ++c)
            v = v + hkRefVec3(r.getColumn(c)(0), r.getColumn(c)(1), r.getColumn(c)(2)) * double(local(c));
        s.m_vertices.push_back(v);
    }
    // Joins each corner to those with one more bit set, so an edge is listed once, from its lower
    // corner: 0 gives 1, 2 and 4, while 3 gives just 7. That makes 12 edges.
    for (int i = 0; i < 8; ++i)
        for (int axis = 1; axis < 8; axis <<= 1)
            if (!(i & axis)) s.m_edges.insert(s.m_edges.end(), {i, i | axis});
    addFace(s, {0, 2, 6, 4}); // -x
    addFace(s, {1, 5, 7, 3}); // +x
    addFace(s, {0, 4, 5, 1}); // -y
    addFace(s, {2, 3, 7, 6}); // +y
    addFace(s, {0, 1, 3, 2}); // -z
    addFace(s, {4, 6, 7, 5}); // +z
    return s;
}

hkRefConvex hkRefConvex::triangle(const hkVector4& a, const hkVector4& b, const hkVector4& c, double radius)
{
    hkRefConvex s;
    s.m_radius = radius;
    s.m_vertices = {hkRefVec3(a), hkRefVec3(b), hkRefVec3(c)};
    s.m_edges = {0, 1, 1, 2, 2, 0};
    const hkRefVec3 n = (s.m_vertices[1] - s.m_vertices[0]).cross(s.m_vertices[2] - s.m_vertices[0]);
    // A triangle without area has no normal to scale, so it keeps its edges and gets no faces.
    // Otherwise both windings are added, one for each side.
    if (n.lengthSquared() > 0.0)
    {
        addFace(s, {0, 1, 2});
        addFace(s, {0, 2, 1});
    }
    return s;
}

hkRefConvex hkRefConvex::sphere(const hkVector4& centre, double radius)
{
    hkRefConvex s;
    s.m_radius = radius;
    s.m_vertices = {hkRefVec3(centre)};
    return s;
}

hkRefConvex hkRefConvex::capsule(const hkVector4& a, const hkVector4& b, double radius)
{
    hkRefConvex s;
    s.m_radius = radius;
    s.m_vertices = {hkRefVec3(a), hkRefVec3(b)};
    s.m_edges = {0, 1};
    return s;
}

hkRefDistance hkRefSignedDistance(const hkRefConvex& a, const hkRefConvex& b)
{
    hkRefDistance out;
    hkRefVec3 direction(0.0, 0.0, 1.0);
    // An axis along which the cores do not overlap separates them (the axes are complete for these
    // shapes); then the features give the distance.
    const double overlap = leastOverlap(a, b, direction);
    double core;
    // Overlaps up to 1e-12 are treated as touching and go to the feature search, as do pairs
    // without axes.
    if (overlap > 1e-12 && overlap < std::numeric_limits<double>::max())
        core = -overlap;
    else
    {
        core = featureDistance(a, b, direction);
        if (core > 0.0) direction = direction * (1.0 / core);
    }
    // With radii 0.5 and 1, cores 3 apart give 1.5, and cores overlapping by 0.2 give -1.7.
    out.m_distance = core - a.m_radius - b.m_radius;
    out.m_normal = direction;
    return out;
}
