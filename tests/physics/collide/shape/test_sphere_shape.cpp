/*
 * Compares the sphere's ray casts with a quadratic solved in double precision, then pins the cases
 * where rounding or a boundary decides the answer. The hit fraction in the output, or the
 * early-out in a collector, is both result and limit: a cast succeeds when it finds something
 * strictly closer, so the order of casts into one output matters. The last test covers the queries
 * that treat the sphere as a core point plus a radius. Random input comes from a fixed seed, which
 * lets a failing ray be found again by its index.
 */
#include "hkpShapeTestUtil.h"
#include "physics/collide/shape/hkpSphereShape.h"
#include "tests/support/physics/collide/hkpTestRandom.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{

// The entry fraction of the segment from + s (to - from) into the sphere of radius r at the origin,
// solved in doubles; negative when the ray misses, starts inside or moves away.
double referenceSphereFraction(const hkVector4& from, const hkVector4& to, double r,
                               double* discOut = nullptr)
{
    // Coordinates are widened before subtracting, so the reference does not inherit float rounding
    // from to - from.
    double f[3], d[3];
    for (int i = 0; i < 3; ++i)
    {
        f[i] = from(i);
        d[i] = double(to(i)) - double(from(i));
    }
    // Putting the segment into |p|^2 = r^2 gives a s^2 + 2 b s + c = 0, whose nearer root is (-b -
    // sqrt(b^2 - a c)) / a. From (-10, 0, 0) to (10, 0, 0) with r = 1: a = 400, b = -200, c = 99,
    // disc = 400, so s = (200 - 20) / 400 = 0.45.
    const double a = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    const double b = d[0] * f[0] + d[1] * f[1] + d[2] * f[2];
    const double c = f[0] * f[0] + f[1] * f[1] + f[2] * f[2] - r * r;
    const double disc = b * b - a * c;
    // Dividing by a r^2 turns disc into 1 - h^2 / r^2, with h the distance of the line from the
    // centre, so one threshold suits every radius and length. It is stored before the early return
    // because the caller needs it for misses too.
    if (discOut) *discOut = disc / (a * r * r);
    // b >= 0 means the ray does not approach the centre. It also catches a segment of zero length
    // before the division by a. From inside, c < 0 makes the root exceed -b, and the result is
    // negative.
    if (b >= 0.0 || disc <= 0.0) return -1.0;
    return (-b - std::sqrt(disc)) / a;
}

TEST(hkpSphereShape, SeededRaysAgreeWithTheQuadratic)
{
    hkpTestRandom random(20);
    int hits = 0;
    for (int i = 0; i < 4000; ++i)
    {
        const hkReal r = random.range(0.2f, 2.0f);
        hkpSphereShape sphere(r);
        hkpShapeRayCastInput input;
        input.m_from = random.vector(-5.0f, 5.0f);
        input.m_to = random.vector(-5.0f, 5.0f);
        double disc;
        const double t = referenceSphereFraction(input.m_from, input.m_to, r, &disc);
        // Drops rays that nearly graze, or that start or end almost on the surface, where float
        // and double may rightly disagree.
        if (std::fabs(disc) < 1e-3 || std::fabs(t) < 1e-3 || std::fabs(t - 1.0) < 1e-3)
            continue; // too close to call

        hkpShapeRayCastOutput output;
        const bool hit = sphere.castRay(input, output);
        // A fraction of exactly 1 is no hit, since it is not below the initial limit of 1.
        const bool expected = t >= 0.0 && t < 1.0;
        ASSERT_EQ(hit, expected) << "ray " << i;
        if (!hit)
        {
            EXPECT_EQ(output.m_hitFraction, 1.0f); // a miss leaves the output alone
            continue;
        }
        ++hits;
        EXPECT_NEAR(output.m_hitFraction, t, 1e-4) << "ray " << i;
        hkVector4 point;
        // The centre is the origin, so the hit point divided by r is the outward unit normal. The
        // point uses the reference fraction, which keeps the check independent of the cast.
        point.setInterpolate4(input.m_from, input.m_to, hkReal(t));
        point.mul4(1.0f / r);
        EXPECT_TRUE(output.m_normal.equals3(point, 1e-3f)) << "ray " << i;
        EXPECT_NEAR(output.m_normal.length3(), 1.0f, 1e-3f);
        EXPECT_EQ(output.m_shapeKeys[0], HK_INVALID_SHAPE_KEY);
    }
    // Keeps the test from passing with hardly any hits compared.
    EXPECT_GT(hits, 300);
}

TEST(hkpSphereShape, ALongRayHitsWhereTheShortRayDoes)
{
    hkpSphereShape sphere(1.0f);
    const hkVector4 from(-50.0f, 0.3f, 0.1f, 0.0f);
    // At y = 0.3 and z = 0.1 the surface lies at x = -sqrt(0.9), about -0.9487.
    const double exactX = -std::sqrt(1.0 - 0.09 - 0.01);
    // The surface stays put while the fraction shrinks. At length 10000 it is about 0.0049, where
    // neighbouring floats are some 4.7e-6 units apart along the ray, so the 1e-5 below leaves room
    // for about two steps.
    for (hkReal length : {60.0f, 1000.0f, 10000.0f})
    {
        hkpShapeRayCastInput input;
        input.m_from = from;
        input.m_to = hkVector4(from(0) + length, from(1), from(2), 0.0f);
        hkpShapeRayCastOutput output;
        ASSERT_TRUE(sphere.castRay(input, output)) << length;
        const double hitX = double(from(0)) + double(output.m_hitFraction) * length;
        EXPECT_NEAR(hitX, exactX, 1e-5) << length;
        EXPECT_NEAR(output.m_normal(0), exactX, 2e-3) << length;
    }
}

TEST(hkpSphereShape, EdgeRaysMiss)
{
    hkpSphereShape sphere(1.0f);
    struct Case
    {
        const char* what;
        hkVector4 from, to;
    };
    // The grazing ray has a = 100, b = -50 and c = 25, so its discriminant is exactly 0. The ray
    // that stops short would need a fraction of 4 / 3.5, beyond its end.
    const Case cases[] = {
        {"grazing at exactly the radius", hkVector4(-5.0f, 1.0f, 0.0f), hkVector4(5.0f, 1.0f, 0.0f)},
        {"starting inside", hkVector4(0.2f, 0.0f, 0.0f), hkVector4(5.0f, 0.0f, 0.0f)},
        {"starting at the centre", hkVector4(0.0f, 0.0f, 0.0f), hkVector4(-5.0f, 0.0f, 0.0f)},
        {"moving away", hkVector4(2.0f, 0.0f, 0.0f), hkVector4(5.0f, 0.0f, 0.0f)},
        {"stopping short", hkVector4(-5.0f, 0.0f, 0.0f), hkVector4(-1.5f, 0.0f, 0.0f)},
        {"of zero length", hkVector4(-5.0f, 0.0f, 0.0f), hkVector4(-5.0f, 0.0f, 0.0f)},
    };
    for (const Case& c : cases)
    {
        hkpShapeRayCastInput input;
        input.m_from = c.from;
        input.m_to = c.to;
        hkpShapeRayCastOutput output;
        EXPECT_FALSE(sphere.castRay(input, output)) << c.what;
    }
    // Even a ray through the centre only touches a sphere of radius 0: the discriminant is 0
    // again.
    hkpSphereShape point(0.0f);
    hkpShapeRayCastInput input;
    input.m_from = hkVector4(-5.0f, 0.0f, 0.0f);
    input.m_to = hkVector4(5.0f, 0.0f, 0.0f);
    hkpShapeRayCastOutput output;
    EXPECT_FALSE(point.castRay(input, output)) << "a sphere of radius 0";
}

TEST(hkpSphereShape, AHitMustBeStrictlyCloserThanTheCurrentFraction)
{
    // Entry is at x = -1 for the small sphere, 9 / 20 = 0.45, and at x = -2 for the big one, 8 /
    // 20 = 0.4.
    hkpSphereShape big(2.0f), small(1.0f);
    hkpShapeRayCastInput input;
    input.m_from = hkVector4(-10.0f, 0.0f, 0.0f);
    input.m_to = hkVector4(10.0f, 0.0f, 0.0f);
    hkpShapeRayCastOutput output;
    ASSERT_TRUE(small.castRay(input, output));
    EXPECT_FLOAT_EQ(output.m_hitFraction, 0.45f);
    const hkReal first = output.m_hitFraction;
    EXPECT_FALSE(small.castRay(input, output)) << "an equal fraction is not reported";
    EXPECT_EQ(output.m_hitFraction, first);
    ASSERT_TRUE(big.castRay(input, output)) << "a closer hit overwrites";
    EXPECT_FLOAT_EQ(output.m_hitFraction, 0.4f);
    EXPECT_FLOAT_EQ(output.m_normal(0), -1.0f);
}

TEST(hkpSphereShape, TheCollectorsEarlyOutIsTheLimitOfTheNextCast)
{
    hkpSphereShape big(2.0f), small(1.0f);
    hkpShapeRayCastInput input;
    input.m_from = hkVector4(-10.0f, 0.0f, 0.0f);
    input.m_to = hkVector4(10.0f, 0.0f, 0.0f);
    hkRotation turn;
    turn.setFromQuaternion(hkQuaternion(hkVector4(0.0f, 0.0f, 1.0f), 1.5707964f));
    // The ray is given in the shape's own space, so this transform leaves the fractions at 0.45
    // and 0.4 and affects the reported normal.
    const hkTransform world(turn, hkVector4(7.0f, 0.0f, 0.0f));
    hkpCdBody bigBody(&big, &world), smallBody(&small, &world);

    // The far hit lowers the limit to 0.45, and 0.4 still beats it, so both are collected.
    AllHitsCollector farFirst;
    farFirst.m_lowerEarlyOut = true;
    small.castRayWithCollector(input, smallBody, farFirst);
    big.castRayWithCollector(input, bigBody, farFirst);
    ASSERT_EQ(farFirst.m_hits.size(), 2u);
    EXPECT_EQ(farFirst.m_hits[1].m_body, &bigBody);
    // The normal reaches the collector in world space: -x turned a quarter about z is -y.
    EXPECT_TRUE(farFirst.m_hits[1].m_output.m_normal.equals4(hkVector4(0.0f, -1.0f, 0.0f, 0.0f), 1e-6f));

    // In the opposite order the limit is already 0.4 when the hit at 0.45 is tested, so it is
    // never reported.
    AllHitsCollector nearFirst;
    nearFirst.m_lowerEarlyOut = true;
    big.castRayWithCollector(input, bigBody, nearFirst);
    small.castRayWithCollector(input, smallBody, nearFirst);
    ASSERT_EQ(nearFirst.m_hits.size(), 1u);
    EXPECT_EQ(nearFirst.m_hits[0].m_output.m_shapeKeyIndex, 0);
    EXPECT_EQ(nearFirst.m_hits[0].m_output.m_extraInfo, -1);
}

TEST(hkpSphereShape, QueriesOfTheCoreAndTheBounds)
{
    hkpSphereShape sphere(1.5f);
    hkpCdVertex v;
    sphere.getSupportingVertex(hkVector4(1.0f, 2.0f, 3.0f), v);
    EXPECT_TRUE(v.equals4(hkVector4Zero, 0.0f)) << "the core point carries no id bits";
    // Unlike the supporting vertex, the projection includes the radius.
    EXPECT_FLOAT_EQ(sphere.getMaximumProjection(hkVector4(0.0f, 1.0f, 0.0f)), 1.5f);
    hkVector4 spheres[1];
    sphere.getCollisionSpheres(spheres);
    EXPECT_TRUE(spheres[0].equals4(hkVector4(0.0f, 0.0f, 0.0f, 1.5f), 0.0f));
    const hkpVertexId ids[2] = {3, 7};
    hkpCdVertex out[2];
    sphere.convertVertexIdsToVertices(ids, 2, out);
    EXPECT_TRUE(out[1].equals4(hkVector4Zero, 0.0f));

    // The rotation cannot change a sphere's box. Each component moves by 1.5 + 0.5 = 2, so the w
    // of 4 gives 2 and 6.
    hkTransform t(hkQuaternion(hkVector4(1.0f, 0.0f, 0.0f), 0.7f), hkVector4(1.0f, 2.0f, 3.0f, 4.0f));
    hkAabb aabb;
    sphere.getAabb(t, 0.5f, aabb);
    EXPECT_TRUE(aabb.m_min.equals4(hkVector4(-1.0f, 0.0f, 1.0f, 2.0f), 0.0f)) << "w included";
    EXPECT_TRUE(aabb.m_max.equals4(hkVector4(3.0f, 4.0f, 5.0f, 6.0f), 0.0f));
    EXPECT_EQ(sphere.calcSizeForLocalCopy(nullptr, 512), int(sizeof(hkpSphereShape)));
    EXPECT_EQ(sphere.getType(), HK_SHAPE_SPHERE);
}

} // namespace
