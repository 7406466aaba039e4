// The triangle's queries: ray casts against an independent reference, support vertices and their ids,
// bounds and collision spheres, flat and extruded.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "physics/base/math/hkTransform.h"
#include "physics/collide/shape/hkpTriangleShape.h"

namespace
{
// The reference has its own double precision vectors, so an error in hkVector4 arithmetic cannot
// cancel out on both sides.
struct Vec
{
    double x, y, z;
};
Vec sub(Vec a, Vec b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
Vec cross(Vec a, Vec b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double dot(Vec a, Vec b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
// Drops w, which is not part of the position.
Vec toVec(const hkVector4& v)
{
    return {v(0), v(1), v(2)};
}

// Moller-Trumbore in double precision: the fraction along from -> to and the barycentric coordinates.
bool referenceHit(Vec p0, Vec p1, Vec p2, Vec from, Vec to, double& t, double& u, double& v)
{
    // Solves from + t d = p0 + u e1 + v e2 by determinants. For the triangle (0, 0, 0), (1, 0, 0),
    // (0, 1, 0) and a ray from (0.2, 0.2, 1) to (0.2, 0.2, -1), d is (0, 0, -2), pv is (2, 0, 0)
    // and det is 2. That gives u = 0.4 / 2 = 0.2, v = 0.4 / 2 = 0.2 and t = 1 / 2 = 0.5.
    const Vec d = sub(to, from), e1 = sub(p1, p0), e2 = sub(p2, p0);
    const Vec pv = cross(d, e2);
    const double det = dot(e1, pv);
    // The determinant vanishes for a ray parallel to the plane or a triangle without area. t, u
    // and v are left unwritten, so callers must initialise them.
    if (std::fabs(det) < 1e-12) return false;
    const Vec tv = sub(from, p0);
    u = dot(tv, pv) / det;
    const Vec qv = cross(tv, e1);
    v = dot(d, qv) / det;
    t = dot(e2, qv) / det;
    // Both ends of the segment count here, while castRay rejects t = 1 under the default limit.
    // The caller's margin removes that difference.
    return t >= 0.0 && t <= 1.0 && u >= 0.0 && v >= 0.0 && u + v <= 1.0;
}

// The evaluation order of the three draws is up to the compiler, so the same seed can give other
// points elsewhere. Tests may rely on the spread of the points, not on particular ones.
hkVector4 randomPoint(std::mt19937& rng, float range)
{
    std::uniform_real_distribution<float> d(-range, range);
    return hkVector4(d(rng), d(rng), d(rng), 0.0f);
}

TEST(TriangleRayCast, SeededRaysAgreeWithTheReference)
{
    std::mt19937 rng(103);
    int hits = 0, misses = 0;
    for (int i = 0; i < 20000; ++i)
    {
        // The radius of 0.3 must not affect the cast: the reference knows only the flat triangle.
        const hkpTriangleShape tri(randomPoint(rng, 2), randomPoint(rng, 2), randomPoint(rng, 2), 0.3f);
        hkpShapeRayCastInput in;
        in.m_from = randomPoint(rng, 4);
        in.m_to = randomPoint(rng, 4);
        // The zeros also cover the parallel case, in which referenceHit writes nothing: u = 0
        // falls inside the margin and the ray is skipped.
        double t = 0, u = 0, v = 0;
        const Vec p0 = toVec(tri.getVertex(0)), p1 = toVec(tri.getVertex(1)), p2 = toVec(tri.getVertex(2));
        const Vec from = toVec(in.m_from), to = toVec(in.m_to);
        const bool expected = referenceHit(p0, p1, p2, from, to, t, u, v);
        // Rays that pass within a hair of an edge or end near the plane may go either way.
        const double margin = 1e-3;
        // u, v and 1 - u - v are the weights of the three corners, and each is 0 along the edge
        // opposite its corner.
        if (std::fabs(u) < margin || std::fabs(v) < margin || std::fabs(1.0 - u - v) < margin) continue;
        if (std::fabs(t) < margin || std::fabs(1.0 - t) < margin) continue;

        hkpShapeRayCastOutput out;
        const bool hit = tri.castRay(in, out);
        ASSERT_EQ(expected, bool(hit)) << "ray " << i;
        if (!hit)
        {
            // A miss must leave the initial limit of 1 untouched.
            EXPECT_EQ(1.0f, out.m_hitFraction);
            ++misses;
            continue;
        }
        ++hits;
        EXPECT_NEAR(t, out.m_hitFraction, 1e-4 * (1.0 + std::fabs(t))) << "ray " << i;
        EXPECT_EQ(HK_INVALID_SHAPE_KEY, out.m_shapeKeys[0]);
        // Two-sided: the unit normal faces the side the ray comes from.
        Vec n = cross(sub(p1, p0), sub(p2, p0));
        // The cross product is as long as twice the triangle's area, so it is scaled to unit
        // length before comparing.
        const double len = std::sqrt(dot(n, n));
        // The sign tells on which side of the plane the ray starts, and flips the reference normal
        // to face it.
        const double side = dot(n, sub(from, p0)) > 0 ? 1.0 : -1.0;
        EXPECT_NEAR(side * n.x / len, out.m_normal(0), 1e-4);
        EXPECT_NEAR(side * n.y / len, out.m_normal(1), 1e-4);
        EXPECT_NEAR(side * n.z / len, out.m_normal(2), 1e-4);
    }
    // Both outcomes must be common, or the agreement above would prove little.
    EXPECT_GT(hits, 500);
    EXPECT_GT(misses, 500);
}

TEST(TriangleRayCast, RaysThroughASharedEdgeHitAtLeastOneTriangle)
{
    std::mt19937 rng(1031);
    std::uniform_real_distribution<float> s(0.0f, 1.0f);
    for (int i = 0; i < 5000; ++i)
    {
        const hkVector4 a = randomPoint(rng, 3), b = randomPoint(rng, 3);
        // The two triangles run along a-b in opposite directions, as neighbours in a mesh do.
        // Their edge tests must not both reject a point on it, or a ray could slip through the
        // seam.
        const hkpTriangleShape left(a, b, randomPoint(rng, 3), 0.0f);
        const hkpTriangleShape right(b, a, randomPoint(rng, 3), 0.0f);
        hkVector4 onEdge;
        onEdge.setInterpolate4(a, b, s(rng));
        hkpShapeRayCastInput in;
        in.m_from = randomPoint(rng, 6);
        hkVector4 dir;
        dir.setSub4(onEdge, in.m_from);
        // The edge is met at fraction 1 / 1.5, about 0.67, well away from both ends, so only the
        // edge tests are in question.
        in.m_to.setAddMul4(in.m_from, dir, 1.5f); // through the edge point and a bit beyond
        hkpShapeRayCastOutput out;
        const bool hitLeft = left.castRay(in, out);
        const bool hitRight = right.castRay(in, out);
        // Hitting both is accepted; a gap is not.
        EXPECT_TRUE(hitLeft || hitRight) << "ray " << i;
    }
}

TEST(TriangleRayCast, PlaneCasesAndTheFractionLimit)
{
    const hkpTriangleShape tri(hkVector4(0, 0, 0), hkVector4(1, 0, 0), hkVector4(0, 1, 0));
    struct Case
    {
        const char* name;
        hkVector4 from, to;
        hkReal limit;
        bool hit;
        hkReal fraction;
        hkReal normalZ;
    };
    // The upward ray climbs from z = -1 to z = 3 and meets the plane after 1 / 4 of its way. A
    // start on the plane is a hit at 0, but an end on it gives 1, which is not below the limit. At
    // (0.50001, 0.5) the weights add up to 1.00001, just outside the edge yet accepted. For misses
    // the fraction column repeats the limit.
    const Case cases[] = {
        {"down through the face", hkVector4(0.2f, 0.2f, 1), hkVector4(0.2f, 0.2f, -1), 1.0f, true, 0.5f,
         1.0f},
        {"up through the face", hkVector4(0.2f, 0.2f, -1), hkVector4(0.2f, 0.2f, 3), 1.0f, true, 0.25f,
         -1.0f},
        {"in the plane", hkVector4(-1, 0.2f, 0), hkVector4(2, 0.2f, 0), 1.0f, false, 1.0f, 0.0f},
        {"starting on the plane", hkVector4(0.2f, 0.2f, 0), hkVector4(0.2f, 0.2f, 1), 1.0f, true, 0.0f,
         -1.0f},
        {"ending on the plane", hkVector4(0.2f, 0.2f, 1), hkVector4(0.2f, 0.2f, 0), 1.0f, false, 1.0f, 0.0f},
        {"at exactly the limit", hkVector4(0.2f, 0.2f, 1), hkVector4(0.2f, 0.2f, -1), 0.5f, false, 0.5f,
         0.0f},
        {"beyond the limit", hkVector4(0.2f, 0.2f, 1), hkVector4(0.2f, 0.2f, -1), 0.25f, false, 0.25f, 0.0f},
        {"outside an edge", hkVector4(0.6f, 0.6f, 1), hkVector4(0.6f, 0.6f, -1), 1.0f, false, 1.0f, 0.0f},
        {"within the edge tolerance", hkVector4(0.50001f, 0.5f, 1), hkVector4(0.50001f, 0.5f, -1), 1.0f, true,
         0.5f, 1.0f},
    };
    for (const Case& c : cases)
    {
        hkpShapeRayCastInput in;
        in.m_from = c.from;
        in.m_to = c.to;
        hkpShapeRayCastOutput out;
        // The limit goes in through the output, so it must be set before the cast.
        out.m_hitFraction = c.limit;
        EXPECT_EQ(c.hit, bool(tri.castRay(in, out))) << c.name;
        // Exact comparison works because 0, 0.25, 0.5 and 1 have exact float values.
        EXPECT_EQ(c.fraction, out.m_hitFraction) << c.name;
        if (c.hit)
        {
            EXPECT_EQ(c.normalZ, out.m_normal(2)) << c.name;
        }
    }
}

TEST(TriangleSupport, FarthestVertexWithTheTieRulesAndIds)
{
    std::mt19937 rng(12);
    for (int i = 0; i < 2000; ++i)
    {
        hkpTriangleShape tri(randomPoint(rng, 2), randomPoint(rng, 2), randomPoint(rng, 2));
        // Odd rounds extrude the triangle, so both forms meet the same kind of directions.
        const bool extruded = i % 2 == 1;
        if (extruded) tri.setExtrusion(randomPoint(rng, 1));
        const hkVector4 d = randomPoint(rng, 1);
        hkpCdVertex v;
        tri.getSupportingVertex(d, v);
        // Brute force: the largest dot; 1 before 2 before 0 on ties.
        int best = 1;
        // The strict comparisons give the tie order: 2 must beat 1, and 0 must beat the winner of
        // those two.
        if (tri.getVertex(2).dot3(d) > tri.getVertex(1).dot3(d)) best = 2;
        if (tri.getVertex(0).dot3(d) > tri.getVertex(best).dot3(d)) best = 0;
        int id = best;
        hkVector4 expected = tri.getVertex(best);
        // The extruded copy wins only when the extrusion points along d; at a dot of exactly 0 the
        // base vertex stays. Ids 0 to 2 name the base corners, 3 to 5 their copies.
        if (extruded && tri.getExtrusion().dot3(d) > 0.0f)
        {
            expected.add4(tri.getExtrusion());
            id += 3;
        }
        EXPECT_EQ(id, v.getId());
        EXPECT_TRUE(v.equals3(expected, 1e-6f));
        // The id alone must be enough to rebuild the same vertex, extrusion included.
        const hkpVertexId vid = hkpVertexId(id);
        hkpCdVertex back;
        tri.convertVertexIdsToVertices(&vid, 1, &back);
        EXPECT_TRUE(back.equals3(v, 1e-6f));
        EXPECT_EQ(id, back.getId());
    }
    // Ties: all three at z = 1 give vertex 1.
    const hkpTriangleShape flat(hkVector4(0, 0, 1), hkVector4(1, 0, 1), hkVector4(0, 1, 1));
    hkpCdVertex v;
    flat.getSupportingVertex(hkVector4(0, 0, 1), v);
    EXPECT_EQ(1, v.getId());
    // Compared bit for bit, because a float tolerance would hide a change in the lowest bits of w.
    EXPECT_EQ(hkMath::realBits(v(3)), 0x3F000001u);
}

TEST(TriangleBounds, BoxSpheresAndCentre)
{
    hkpTriangleShape tri(hkVector4(0, 0, 0), hkVector4(2, 0, 0), hkVector4(0, 1, 0), 0.1f);
    hkTransform t;
    // A quarter turn about z, then 10 along x: the corner (2, 0, 0) lands at (10, 2, 0) and (0, 1,
    // 0) at (9, 0, 0).
    t.set(hkQuaternion(hkVector4(0, 0, 1), HK_REAL_HALF_PI), hkVector4(10, 0, 0));
    // The flat case must come first, since setExtrusion changes tri for the rest of the test.
    for (bool extruded : {false, true})
    {
        if (extruded) tri.setExtrusion(hkVector4(0, 0, -3));
        hkAabb box;
        tri.getAabb(t, 0.05f, box);
        // Brute force over the transformed corners, extruded copies included.
        hkAabb brute;
        brute.setEmpty();
        for (int k = 0; k < (extruded ? 6 : 3); ++k)
        {
            hkVector4 p = tri.getVertex(k % 3);
            if (k >= 3) p.add4(tri.getExtrusion());
            hkVector4 w;
            w.setTransformedPos(t, p);
            brute.includePoint(w);
        }
        // The margin is the radius 0.1 plus the tolerance 0.05. The flat box therefore runs from
        // 8.85 to 10.15 in x.
        brute.expandBy(0.15f);
        EXPECT_TRUE(box.m_min.equals3(brute.m_min, 1e-5f)) << extruded;
        EXPECT_TRUE(box.m_max.equals3(brute.m_max, 1e-5f)) << extruded;

        hkVector4 spheres[6];
        EXPECT_EQ(extruded ? 6 : 3, tri.getNumCollisionSpheres());
        tri.getCollisionSpheres(spheres);
        // Spheres follow the vertex ids: three corners, then their extruded copies, each with the
        // radius in w.
        for (int k = 0; k < tri.getNumCollisionSpheres(); ++k)
        {
            hkVector4 p = tri.getVertex(k % 3);
            if (k >= 3) p.add4(tri.getExtrusion());
            EXPECT_TRUE(spheres[k].equals3(p, 0.0f));
            EXPECT_EQ(0.1f, spheres[k](3));
        }
    }
    hkVector4 centre;
    // tri is still extruded by -3 along z, yet the expected z is 0: the centre is the mean of the
    // three base corners alone.
    tri.getCentre(centre);
    EXPECT_TRUE(centre.equals3(hkVector4(2.0f / 3, 1.0f / 3, 0), 1e-6f));
    EXPECT_EQ(int(sizeof(hkpTriangleShape)), tri.calcSizeForLocalCopy(nullptr, 512));
    EXPECT_EQ(HK_SHAPE_TRIANGLE, tri.getType());
    EXPECT_EQ(hkpTriangleShape::WELDING_TYPE_NONE, tri.getWeldingType());
}

} // namespace
