/*
 * Compares the closed-form segment and triangle distance kernels with the reference functions
 * refSegmentSegment and refPointTriangle, and with hand-worked cases at region borders. Seeded
 * random inputs are shaped by a kind number, so that parallel, crossing, collinear and zero-length
 * inputs come up as often as ordinary ones. Degenerate input can lead to divisions by a zero
 * length or area, so the random tests check for finite results before comparing distances. For
 * triangles a cache is set up from the corners and then passed to the query together with the
 * point.
 */
#include "physics/dispatch/kernels/hkpCollideCapsuleUtil.h"
#include "physics/dispatch/kernels/hkpCollideTriangleUtil.h"
#include "tests/physics/dispatch/kernels/hkpKernelTestUtil.h"

namespace
{
// Seeded segment pairs of the kinds that stress the closed form.
void randomSegmentPair(hkpTestRandom& random, int kind, hkVector4* a, hkVector4* b)
{
    // All four endpoints are drawn before the kind is looked at; a case then overwrites only what
    // it must, and kind 0 keeps them as they are.
    a[0] = random.vector(-1.0f, 1.0f);
    a[1] = random.vector(-1.0f, 1.0f);
    b[0] = random.vector(-1.0f, 1.0f);
    b[1] = random.vector(-1.0f, 1.0f);
    hkVector4 d;
    d.setSub4(a[1], a[0]);
    switch (kind)
    {
        case 1: // parallel, offset and overlapping or not
        {
            hkVector4 offset = random.vector(-0.5f, 0.5f);
            b[0].setAdd4(a[0], offset);
            b[0].addMul4(random.range(-1.5f, 1.5f), d);
            b[1].setAddMul4(b[0], d, random.range(-1.0f, 1.0f));
            break;
        }
        case 2: // crossing: both pass through one point
        {
            hkVector4 p;
            // p lies well inside A, and B reaches at least 0.1 beyond it to both sides, so the
            // exact distance is 0 away from the ends of both segments.
            p.setInterpolate4(a[0], a[1], random.range(0.1f, 0.9f));
            hkVector4 e = random.unitVector();
            b[0].setAddMul4(p, e, -random.range(0.1f, 1.0f));
            b[1].setAddMul4(p, e, random.range(0.1f, 1.0f));
            break;
        }
        case 3:
            b[1] = b[0];
            break; // B has no length
        case 4:
            a[1] = a[0];
            break; // A has no length
        case 5:
            a[1] = a[0], b[1] = b[0];
            break; // two points
        default:
            break;
    }
}
} // namespace

TEST_F(KernelTest, SegmentSegmentMatchesTheExactMinimumForEveryKindOfPair)
{
    hkpTestRandom random(2505);
    for (int kind = 0; kind < 6; ++kind)
        for (int trial = 0; trial < 500; ++trial)
        {
            hkVector4 a[2], b[2];
            randomSegmentPair(random, kind, a, b);
            hkVector4 dA, dB;
            // The kernel takes a start and an unnormalized edge vector, so parameters from 0 to 1
            // cover the segment.
            dA.setSub4(a[1], a[0]);
            dB.setSub4(b[1], b[0]);
            hkpSegmentSegmentResult r;
            const int flags = hkpGsk::closestPointSegmentSegment(a[0], dA, b[0], dB, r);
            SCOPED_TRACE(testing::Message() << "kind " << kind << " trial " << trial);
            ASSERT_TRUE(r.m_closestPointA.isOk3());
            ASSERT_TRUE(r.m_closestAminusB.isOk3());
            const double reference = refSegmentSegment(Vec3d(a[0]), Vec3d(a[1]), Vec3d(b[0]), Vec3d(b[1]));
            EXPECT_NEAR(std::sqrt(r.m_distanceSquared), reference, 2e-5);
            // The witness lies on A at the reported parameter, and the clamp bits agree with it.
            const Vec3d onA = Vec3d(a[0]) + Vec3d(dA) * r.m_parameterA;
            EXPECT_NEAR((onA - Vec3d(r.m_closestPointA)).length(), 0.0, 1e-5);
            // The bits are checked in one direction only: a set bit requires the exact end value,
            // but an end value without its bit is accepted.
            if (flags & hkpGsk::CLAMP_A_END)
            {
                EXPECT_EQ(r.m_parameterA, 1.0f);
            }
            if (flags & hkpGsk::CLAMP_A_START)
            {
                EXPECT_EQ(r.m_parameterA, 0.0f);
            }
            if (flags & hkpGsk::CLAMP_B_END)
            {
                EXPECT_EQ(r.m_parameterB, 1.0f);
            }
            if (flags & hkpGsk::CLAMP_B_START)
            {
                EXPECT_EQ(r.m_parameterB, 0.0f);
            }
            if (kind == 2)
            {
                EXPECT_NEAR(reference, 0.0, 1e-6);
            }
        }
}

TEST_F(KernelTest, PointSegmentRegions)
{
    const hkVector4 s(0, 0, 0, 0), e(2, 0, 0, 0);
    hkVector4 q;
    struct Case
    {
        hkVector4 m_point;
        hkpCollideCapsuleUtil::SegmentRegion m_region;
        hkReal m_x;
    };
    // Points level with an end belong to that end, not to the interior. For (2, 1, 0) the
    // projection is t = 2 * 2 = 4, equal to the squared length 4, so the answer is the end; for
    // (0.5, 1, 1) t is 1 and the point falls inside.
    const Case cases[] = {{hkVector4(0, 1, 0, 0), hkpCollideCapsuleUtil::SEGMENT_AT_START, 0.0f},
                          {hkVector4(-1, 1, 0, 0), hkpCollideCapsuleUtil::SEGMENT_AT_START, 0.0f},
                          {hkVector4(2, 1, 0, 0), hkpCollideCapsuleUtil::SEGMENT_AT_END, 2.0f}, // |d|^2 == t
                          {hkVector4(3, 0, 1, 0), hkpCollideCapsuleUtil::SEGMENT_AT_END, 2.0f},
                          {hkVector4(0.5f, 1, 1, 0), hkpCollideCapsuleUtil::SEGMENT_INTERIOR, 0.5f}};
    for (const Case& c : cases)
    {
        EXPECT_EQ(hkpCollideCapsuleUtil::closestPointSphereSegment(c.m_point, s, e, q), c.m_region);
        EXPECT_FLOAT_EQ(q(0), c.m_x);
    }
    // A segment without length answers its start.
    EXPECT_EQ(hkpCollideCapsuleUtil::closestPointSphereSegment(hkVector4(1, 1, 1, 0), s, s, q),
              hkpCollideCapsuleUtil::SEGMENT_AT_START);
    EXPECT_TRUE(q.isOk4());
}

TEST_F(KernelTest, PointTriangleMatchesTheExactMinimumAndDegenerateTrianglesStayFinite)
{
    hkpTestRandom random(2506);
    for (int kind = 0; kind < 4; ++kind)
        for (int trial = 0; trial < 500; ++trial)
        {
            hkVector4 t[3] = {random.vector(-1, 1), random.vector(-1, 1), random.vector(-1, 1)};
            // The factor range lets the third corner fall between the other two or past either
            // end, so the longest edge is not the same one each time.
            if (kind == 1) t[2].setInterpolate4(t[0], t[1], random.range(-0.5f, 1.5f)); // collinear
            if (kind == 2) t[2] = t[1];        // two corners coincide
            if (kind == 3) t[1] = t[2] = t[0]; // a point
            const hkVector4 p = random.vector(-2, 2);
            hkpCollideTriangleUtil::ClosestPointTriangleCache cache;
            hkpCollideTriangleUtil::setupClosestPointTriangleCache(t, cache);
            // With zero-length edges or no area, an unguarded reciprocal would show up here as
            // infinity or NaN.
            for (hkReal v : cache.m_values) EXPECT_TRUE(std::isfinite(v));
            hkpCollideTriangleUtil::ClosestPointTriangleResult result;
            const hkpCollideTriangleUtil::ClosestPointTriangleStatus status =
                hkpCollideTriangleUtil::closestPointTriangle(p, t, cache, result);
            SCOPED_TRACE(testing::Message() << "kind " << kind << " trial " << trial);
            ASSERT_TRUE(result.m_hitDirection.isOk4());
            ASSERT_TRUE(std::isfinite(result.m_distance));
            const double reference = refPointTriangle(Vec3d(p), Vec3d(t[0]), Vec3d(t[1]), Vec3d(t[2]));
            // The face branch takes points up to 0.001 outside in barycentric terms.
            EXPECT_NEAR(result.m_distance, reference,
                        status == hkpCollideTriangleUtil::HIT_TRIANGLE_FACE ? 2e-3 : 2e-5);
            // Triangles without area have no face to hit, so the edge branch has to answer.
            if (kind > 0)
            {
                EXPECT_EQ(status, hkpCollideTriangleUtil::HIT_TRIANGLE_EDGE);
            }
            // Close to the triangle the direction is the quotient of two tiny numbers, so it is
            // compared only beyond 1e-3.
            if (reference > 1e-3)
            {
                // The direction leads from the triangle to the point.
                Vec3d q;
                refPointTriangle(Vec3d(p), Vec3d(t[0]), Vec3d(t[1]), Vec3d(t[2]), &q);
                EXPECT_GT(Vec3d(result.m_hitDirection).dot((Vec3d(p) - q) * (1.0 / reference)), 0.999);
            }
        }
}

TEST_F(KernelTest, BarycentricCoordinatesAndTheirDegenerateForms)
{
    const hkVector4 t0(0, 0, 0, 0), t1(1, 0, 0, 0), t2(0, 1, 0, 0);
    hkReal w[3];
    // The height of 5 drops out, because the point is projected onto the plane. Its x and y are
    // the weights of t1 and t2, which leaves 1 - 0.2 - 0.3 = 0.5 for t0.
    hkpCollideTriangleUtil::calcBarycentricCoordinates(hkVector4(0.2f, 0.3f, 5.0f, 0), t0, t1, t2, w);
    EXPECT_NEAR(w[0], 0.5f, 1e-6f);
    EXPECT_NEAR(w[1], 0.2f, 1e-6f);
    EXPECT_NEAR(w[2], 0.3f, 1e-6f);
    // Collinear: the longest edge carries the projection; coincident: all zero.
    hkpCollideTriangleUtil::calcBarycentricCoordinates(hkVector4(0.5f, 1, 0, 0), t0, hkVector4(0.5f, 0, 0, 0),
                                                       t1, w);
    // Weights of collinear corners are not unique, so the test rebuilds the x position from the
    // corners' x values 0, 0.5 and 1 and checks the sum instead of single weights.
    EXPECT_NEAR(w[0] * 0.0f + w[1] * 0.5f + w[2] * 1.0f, 0.5f, 1e-6f);
    EXPECT_NEAR(w[0] + w[1] + w[2], 1.0f, 1e-6f);
    hkpCollideTriangleUtil::calcBarycentricCoordinates(hkVector4(1, 1, 1, 0), t0, t0, t0, w);
    EXPECT_EQ(w[0], 0.0f);
    EXPECT_EQ(w[1], 0.0f);
    EXPECT_EQ(w[2], 0.0f);

    // A point just outside an edge, within the 0.001 slack, still takes the face.
    const hkVector4 tri[3] = {t0, t1, t2};
    hkpCollideTriangleUtil::ClosestPointTriangleCache cache;
    hkpCollideTriangleUtil::setupClosestPointTriangleCache(tri, cache);
    hkpCollideTriangleUtil::ClosestPointTriangleResult result;
    // Here y = -0.0005 is also the weight of t2, above -0.001, so the face answers with the height
    // of 1. In the second query the weight is -0.1 and the edge on the x axis takes over, with a
    // direction of -y.
    EXPECT_EQ(
        hkpCollideTriangleUtil::closestPointTriangle(hkVector4(0.5f, -0.0005f, 1.0f, 0), tri, cache, result),
        hkpCollideTriangleUtil::HIT_TRIANGLE_FACE);
    EXPECT_NEAR(result.m_distance, 1.0f, 1e-6f);
    EXPECT_NEAR(result.m_hitDirection(2), 1.0f, 1e-6f);
    EXPECT_EQ(
        hkpCollideTriangleUtil::closestPointTriangle(hkVector4(0.5f, -0.1f, 0.0f, 0), tri, cache, result),
        hkpCollideTriangleUtil::HIT_TRIANGLE_EDGE);
    EXPECT_NEAR(result.m_hitDirection(1), -1.0f, 1e-6f);
}
