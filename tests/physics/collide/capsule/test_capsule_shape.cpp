// The capsule: ray casts against an analytic swept-sphere reference (side and caps, extraInfo), the
// sphere-like capsule of coinciding ends, support vertices, bounds and spheres.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "physics/base/math/hkTransform.h"
#include "physics/collide/shape/hkpCapsuleShape.h"

namespace
{
struct D3
{
    double x, y, z;
    D3 operator-(D3 o) const { return {x - o.x, y - o.y, z - o.z}; }
    D3 operator+(D3 o) const { return {x + o.x, y + o.y, z + o.z}; }
    D3 operator*(double s) const { return {x * s, y * s, z * s}; }
    double dot(D3 o) const { return x * o.x + y * o.y + z * o.z; }
};
// Drops the fourth component, which in a capsule vertex holds the radius and has no place in the
// distances.
D3 toD3(const hkVector4& v)
{
    return {v(0), v(1), v(2)};
}

// Smallest root >= 0 of |p + t d - c|^2 = r^2 for a ray starting outside; -1 when none.
double sphereEntry(D3 p, D3 d, D3 c, double r)
{
    // Solves a t^2 + 2 b t + cc = 0, so the factor 2 cancels from the root formula. From (0,0,4)
    // to the origin against centre (0,0,2) and r 0.5: a = 16, b = -8, cc = 3.75, disc = 4, t = (8
    // - 2) / 16 = 0.375.
    const D3 m = p - c;
    const double a = d.dot(d), b = m.dot(d), cc = m.dot(m) - r * r;
    const double disc = b * b - a * cc;
    if (disc < 0) return -1;
    const double t = (-b - std::sqrt(disc)) / a;
    // A start inside has its near root behind it, so it also gives -1; the far root is not tried.
    return t >= 0 ? t : -1;
}

// The first point of the ray within r of the segment ab: the swept sphere, as the smallest entry into the
// side (where it projects inside the segment) or either end sphere. part: 0 cap A, 1 cap B, 2 side.
double capsuleEntry(D3 from, D3 to, D3 a, D3 b, double r, int& part)
{
    const D3 d = to - from, axis = b - a;
    const double len2 = axis.dot(axis);
    double best = -1;
    part = -1;
    if (len2 > 1e-12)
    {
        const D3 u = axis * (1.0 / std::sqrt(len2));
        const D3 w = from - a;
        // Removing the parts along the axis leaves a circle of radius r in the plane across it, so
        // the side becomes a 2D entry problem.
        const D3 dp = d - u * d.dot(u), wp = w - u * w.dot(u);
        const double A = dp.dot(dp), B = wp.dot(dp), C = wp.dot(wp) - r * r;
        const double disc = B * B - A * C;
        // A near zero means a ray parallel to the axis, which can enter only through a cap.
        if (A > 1e-18 && disc >= 0)
        {
            const double t = (-B - std::sqrt(disc)) / A;
            const double along = (from + d * t - a).dot(u);
            // The infinite cylinder counts only between the ends. Comparing squares is valid
            // because along is already known to be positive.
            if (t >= 0 && along > 0 && along * along < len2)
            {
                best = t;
                part = 2;
            }
        }
    }
    for (int end = 0; end < 2; ++end)
    {
        const double t = sphereEntry(from, d, end ? b : a, r);
        // The strict comparison keeps the earlier candidate on a tie, so the side wins over a cap
        // and cap A over cap B.
        if (t >= 0 && (best < 0 || t < best))
        {
            best = t;
            part = end;
        }
    }
    // Entries past the end of the ray count as a miss; part may then still name a piece, so it
    // means something only when the result is not -1.
    return best <= 1.0 ? best : -1;
}

double distanceToSegment(D3 p, D3 a, D3 b)
{
    const D3 ab = b - a;
    // Equal ends would divide by zero, so s stays 0 and the distance is measured to a.
    double s = ab.dot(ab) > 0 ? (p - a).dot(ab) / ab.dot(ab) : 0;
    s = s < 0 ? 0 : (s > 1 ? 1 : s);
    const D3 q = a + ab * s - p;
    return std::sqrt(q.dot(q));
}

hkVector4 randomPoint(std::mt19937& rng, float range)
{
    std::uniform_real_distribution<float> d(-range, range);
    return hkVector4(d(rng), d(rng), d(rng), 0.0f);
}

TEST(CapsuleRayCast, SeededRaysAgreeWithTheSweptSphere)
{
    std::mt19937 rng(104);
    std::uniform_real_distribution<float> radius(0.1f, 1.0f);
    int counts[3] = {0, 0, 0}, misses = 0;
    for (int i = 0; i < 30000; ++i)
    {
        const hkpCapsuleShape capsule(randomPoint(rng, 1.5f), randomPoint(rng, 1.5f), radius(rng));
        hkpShapeRayCastInput in;
        in.m_from = randomPoint(rng, 4);
        in.m_to = randomPoint(rng, 4);
        const D3 a = toD3(capsule.getVertex(0)), b = toD3(capsule.getVertex(1));
        const D3 from = toD3(in.m_from), to = toD3(in.m_to);
        const double r = capsule.getRadius();
        hkpShapeRayCastOutput out;
        const bool hit = capsule.castRay(in, out);
        // The reference holds only for outside starts, so an inside start is settled here: the
        // cast must report no hit.
        if (distanceToSegment(from, a, b) < r)
        {
            EXPECT_FALSE(hit) << "ray " << i << " starts inside";
            continue;
        }
        int part;
        const double t = capsuleEntry(from, to, a, b, r, part);
        // Grazing rays and hits at the very end of the ray may go either way.
        const double closest = [&]
        {
            double best = 1e9;
            for (int k = 0; k <= 400; ++k)
            {
                const double s = k / 400.0;
                best = std::min(best, distanceToSegment(from + (to - from) * s, a, b));
            }
            return best;
        }();
        // Within these margins a small numeric difference can turn a hit into a miss, so the yes
        // or no comparison below would fail without a real disagreement.
        if (std::fabs(closest - r) < 2e-3 || (t >= 0 && t > 0.999)) continue;
        ASSERT_EQ(t >= 0, bool(hit)) << "ray " << i;
        if (!hit)
        {
            ++misses;
            EXPECT_EQ(1.0f, out.m_hitFraction);
            continue;
        }
        EXPECT_NEAR(t, out.m_hitFraction, 2e-4) << "ray " << i;
        EXPECT_EQ(HK_INVALID_SHAPE_KEY, out.m_shapeKeys[0]);
        // The normal points from the axis to the hit point.
        const D3 h = from + (to - from) * double(out.m_hitFraction);
        const D3 ab = b - a;
        double s = (h - a).dot(ab) / ab.dot(ab);
        s = s < 0 ? 0 : (s > 1 ? 1 : s);
        const D3 n = h - (a + ab * s);
        const double len = std::sqrt(n.dot(n));
        EXPECT_NEAR(n.x / len, out.m_normal(0), 2e-3) << "ray " << i;
        EXPECT_NEAR(n.y / len, out.m_normal(1), 2e-3) << "ray " << i;
        EXPECT_NEAR(n.z / len, out.m_normal(2), 2e-3) << "ray " << i;
        // The part hit: parts meet where side and caps join, so only clear cases are checked.
        if (s > 0.01 && s < 0.99)
        {
            EXPECT_EQ(2, out.m_extraInfo) << "ray " << i;
        }
        else if (s <= 0.0 || s >= 1.0)
        {
            EXPECT_EQ(s >= 1.0 ? 1 : 0, out.m_extraInfo) << "ray " << i;
        }
        ++counts[out.m_extraInfo];
    }
    // Guards against the skips above emptying the test: misses and each of the three parts must
    // occur often enough.
    EXPECT_GT(misses, 1000);
    for (int c : counts) EXPECT_GT(c, 300);
}

TEST(CapsuleRayCast, PartsAndLimits)
{
    const hkpCapsuleShape capsule(hkVector4(0, 0, 0), hkVector4(0, 0, 2), 0.5f);
    struct Case
    {
        const char* name;
        hkVector4 from, to;
        bool hit;
        hkReal fraction;
        int extraInfo;
        hkVector4 normal;
    };
    // The three hits each travel 1.5 of a length of 4 before the surface, for instance from x = 2
    // to x = 0.5, hence 0.375. Passing by stays 0.6 from the axis and stopping short ends 1 away,
    // both beyond the radius 0.5.
    const Case cases[] = {
        {"side", hkVector4(2, 0, 1), hkVector4(-2, 0, 1), true, 0.375f, 2, hkVector4(1, 0, 0)},
        {"cap B along the axis", hkVector4(0, 0, 4), hkVector4(0, 0, 0), true, 0.375f, 1, hkVector4(0, 0, 1)},
        {"cap A along the axis", hkVector4(0, 0, -2), hkVector4(0, 0, 2), true, 0.375f, 0,
         hkVector4(0, 0, -1)},
        {"starting inside", hkVector4(0, 0.2f, 1), hkVector4(0, 5, 1), false, 1.0f, -1, hkVector4(0, 0, 0)},
        {"passing by", hkVector4(2, 0.6f, 1), hkVector4(-2, 0.6f, 1), false, 1.0f, -1, hkVector4(0, 0, 0)},
        {"stopping short", hkVector4(2, 0, 1), hkVector4(1, 0, 1), false, 1.0f, -1, hkVector4(0, 0, 0)},
    };
    for (const Case& c : cases)
    {
        hkpShapeRayCastInput in;
        in.m_from = c.from;
        in.m_to = c.to;
        hkpShapeRayCastOutput out;
        EXPECT_EQ(c.hit, bool(capsule.castRay(in, out))) << c.name;
        EXPECT_NEAR(c.fraction, out.m_hitFraction, 1e-6f) << c.name;
        EXPECT_EQ(c.extraInfo, out.m_extraInfo) << c.name;
        if (c.hit)
        {
            EXPECT_TRUE(out.m_normal.equals3(c.normal, 1e-6f)) << c.name;
        }
        // A second cast against the same output is not closer: no hit, nothing changes.
        hkpShapeRayCastOutput again = out;
        EXPECT_FALSE(capsule.castRay(in, again)) << c.name;
        EXPECT_EQ(out.m_hitFraction, again.m_hitFraction);
    }
}

TEST(CapsuleRayCast, CoincidingEndsBehaveAsASphere)
{
    const hkpCapsuleShape capsule(hkVector4(1, 1, 1), hkVector4(1, 1, 1), 0.5f);
    std::mt19937 rng(7);
    for (int i = 0; i < 2000; ++i)
    {
        hkpShapeRayCastInput in;
        in.m_from = randomPoint(rng, 3);
        in.m_to = randomPoint(rng, 3);
        hkpShapeRayCastOutput out;
        const bool hit = capsule.castRay(in, out);
        const double t = sphereEntry(toD3(in.m_from), toD3(in.m_to) - toD3(in.m_from), {1, 1, 1}, 0.5);
        if (hit)
        {
            EXPECT_NEAR(t, out.m_hitFraction, 1e-4);
            EXPECT_EQ(0, out.m_extraInfo) << "never the side";
        }
        else if (t >= 0 && t < 0.999)
        {
            // A miss of a real hit is allowed only for a grazing ray.
            const D3 from = toD3(in.m_from), d = toD3(in.m_to) - from, m = from - D3{1, 1, 1};
            // disc / |d|^2 equals r^2 minus the squared distance of the centre from the line.
            // Below 1e-3 that distance exceeds sqrt(0.249), about 0.499, so the line cuts at most
            // about 0.001 deep into the sphere.
            const double disc = m.dot(d) * m.dot(d) - d.dot(d) * (m.dot(m) - 0.25);
            EXPECT_LT(disc, 1e-3 * d.dot(d)) << "ray " << i;
        }
    }
}

TEST(CapsuleShape, SupportBoundsAndSpheres)
{
    // The w of 9 is there to show that the radius replaces whatever the caller passed.
    hkpCapsuleShape capsule(hkVector4(0, 0, 0, 9), hkVector4(0, 2, 0, 9), 0.25f);
    EXPECT_EQ(0.25f, capsule.getVertex(0)(3)) << "the ends carry the radius";
    EXPECT_EQ(0.25f, capsule.getVertex(1)(3));
    struct Case
    {
        hkVector4 d;
        int id;
    };
    // Id 16 stands for vertex 1 and 0 for vertex 0. A direction square to the axis, negative zero
    // included, goes to vertex 1, while a y of only -0.001 is enough for vertex 0.
    const Case cases[] = {{hkVector4(0, 1, 0), 16},
                          {hkVector4(0, -1, 0), 0},
                          {hkVector4(1, 0, 0), 16},
                          {hkVector4(0, -0.0f, 1), 16},
                          {hkVector4(3, -0.001f, 0), 0}};
    for (const Case& c : cases)
    {
        hkpCdVertex v;
        capsule.getSupportingVertex(c.d, v);
        EXPECT_EQ(c.id, v.getId());
        EXPECT_TRUE(v.equals3(capsule.getVertex(c.id / 16), 0.0f));
        hkpCdVertex back;
        const hkpVertexId id = hkpVertexId(c.id);
        capsule.convertVertexIdsToVertices(&id, 1, &back);
        EXPECT_TRUE(back.equals4(v, 0.0f));
    }
    EXPECT_NEAR(2.25f, capsule.getMaximumProjection(hkVector4(0, 1, 0)), 1e-6f);

    hkTransform t;
    // The quarter turn about z takes (0,2,0) to (-2,0,0), and the shift puts the ends at (1,1,1)
    // and (-1,1,1). Radius 0.25 plus tolerance 0.1 widens that by 0.35, so x runs from -1.35 to
    // 1.35, and y and z from 0.65 to 1.35.
    t.set(hkQuaternion(hkVector4(0, 0, 1), HK_REAL_HALF_PI), hkVector4(1, 1, 1));
    hkAabb box;
    capsule.getAabb(t, 0.1f, box);
    EXPECT_TRUE(box.m_min.equals3(hkVector4(-1.35f, 0.65f, 0.65f), 1e-5f));
    EXPECT_TRUE(box.m_max.equals3(hkVector4(1.35f, 1.35f, 1.35f), 1e-5f));

    hkVector4 spheres[2];
    EXPECT_EQ(2, capsule.getNumCollisionSpheres());
    capsule.getCollisionSpheres(spheres);
    EXPECT_TRUE(spheres[1].equals4(hkVector4(0, 2, 0, 0.25f), 0.0f));
    hkVector4 centre;
    capsule.getCentre(centre);
    EXPECT_TRUE(centre.equals3(hkVector4(0, 1, 0), 0.0f));
    hkVector4 first;
    capsule.getFirstVertex(first);
    // The vertex returned as first is the one at index 1, not index 0.
    EXPECT_TRUE(first.equals3(capsule.getVertex(1), 0.0f));
}

} // namespace
