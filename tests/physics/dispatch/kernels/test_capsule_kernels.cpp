/*
 * Checks the capsule-capsule and capsule-triangle contact kernels against hand-computed cases and
 * double-precision brute-force references. A kernel fills up to three contact slots, and the
 * distance in a slot tells whether it was used: capsule pairs leave unused slots at the caller's
 * preset, while the triangle kernel sets them to HK_REAL_MAX itself. The triangle kernel also
 * needs a cache that is set up from the same triangle before the call. Random tests skip or loosen
 * the checks near limits, where single-precision rounding may decide either way.
 */
#include "physics/dispatch/kernels/hkpCollideCapsuleUtil.h"
#include "tests/physics/dispatch/kernels/hkpKernelTestUtil.h"

namespace
{
// Gives the slots a known distance, so that those the kernel leaves alone can be recognised
// afterwards. Zero positions and normals keep untouched slots finite for expectFinite.
void presetSlots(hkContactPoint* points, int n, hkReal distance)
{
    for (int i = 0; i < n; ++i)
    {
        points[i].setPosition(hkVector4::getZero());
        points[i].setSeparatingNormal(hkVector4::getZero(), distance);
    }
}

// Relies on exact comparison: a slot counts as written once its distance is no longer the very
// value preset, so a contact at precisely that distance would be missed.
int countWritten(const hkContactPoint* points, int n, hkReal preset)
{
    int written = 0;
    for (int i = 0; i < n; ++i) written += points[i].getDistance() != preset ? 1 : 0;
    return written;
}

void expectFinite(const hkContactPoint& p)
{
    EXPECT_TRUE(p.getPosition().isOk4());
    EXPECT_TRUE(p.getNormal().isOk4());
}
} // namespace

TEST_F(KernelTest, CapsuleClosestPointMatchesTheSegmentReference)
{
    hkpTestRandom random(2507);
    for (int trial = 0; trial < 500; ++trial)
    {
        hkVector4 a[2] = {random.vector(-1, 1), random.vector(-1, 1)};
        hkVector4 b[2] = {random.vector(-1, 1), random.vector(-1, 1)};
        if (trial % 10 == 0) b[1] = b[0]; // a sphere
        const hkReal ra = random.range(0.05f, 0.4f), rb = random.range(0.05f, 0.4f);
        hkContactPoint point;
        const double axis = refSegmentSegment(Vec3d(a[0]), Vec3d(a[1]), Vec3d(b[0]), Vec3d(b[1]));
        const int result = hkpCollideCapsuleUtil::capsuleCapsuleClosestPoint(a, ra, b, rb, 0.1f, point);
        // Result 1 means no contact within the tolerance of 0.1, and 0 means the point was filled
        // in. Between the two limits, a band of 1e-5 to either side, both answers are accepted.
        if (axis >= ra + rb + 0.1f + 1e-5)
        {
            EXPECT_EQ(result, 1);
            continue;
        }
        if (axis <= ra + rb + 0.1f - 1e-5)
        {
            ASSERT_EQ(result, 0);
        }
        if (result != 0) continue;
        expectFinite(point);
        // The surface distance is the axis distance less both radii: axes 0.35 apart with radii
        // 0.2 and 0.1 give 0.05.
        EXPECT_NEAR(point.getDistance(), axis - ra - rb, 2e-5);
        EXPECT_NEAR(point.getNormal().length3(), 1.0f, 1e-5f);
        // The position lies on B's surface: distance rb from B's axis.
        const Vec3d pos(point.getPosition());
        const Vec3d onB = refClosestOnSegment(pos, Vec3d(b[0]), Vec3d(b[1]));
        // When the axes nearly touch, the difference of their closest points is too short to give
        // a reliable direction, so the position is not checked there.
        if (axis > 1e-3)
        {
            EXPECT_NEAR((pos - onB).length(), rb, 1e-4);
        }
    }
}

TEST_F(KernelTest, CapsuleManifoldsOfParallelAndCrossingCapsules)
{
    const hkReal r = 0.25f;
    struct Case
    {
        const char* m_name;
        hkVector4 m_a[2];
        hkVector4 m_b[2];
        // Number of slots expected to be written, slot 0 included; 0 stands for capsules out of
        // reach.
        int m_points;
        hkReal m_distance; // of slot 0
    };
    // With both radii 0.25, slot 0 should hold the axis distance minus 0.5: 0.4 gives -0.1, the
    // two points 0.3 apart give -0.2 and coincident axes give -0.5. The coincident and point cases
    // have no usable direction from the axes or no axis at all, yet must still yield unit normals.
    const Case cases[] = {
        {"parallel overlapping",
         {hkVector4(-1, 0.4f, 0), hkVector4(1, 0.4f, 0)},
         {hkVector4(-0.5f, 0, 0), hkVector4(2, 0, 0)},
         3,
         -0.1f},
        {"parallel reversed",
         {hkVector4(1, 0.4f, 0), hkVector4(-1, 0.4f, 0)},
         {hkVector4(-0.5f, 0, 0), hkVector4(2, 0, 0)},
         3,
         -0.1f},
        {"crossing",
         {hkVector4(0, 0.4f, -1), hkVector4(0, 0.4f, 1)},
         {hkVector4(-1, 0, 0), hkVector4(1, 0, 0)},
         1,
         -0.1f},
        {"far apart",
         {hkVector4(0, 3, -1), hkVector4(0, 3, 1)},
         {hkVector4(-1, 0, 0), hkVector4(1, 0, 0)},
         0,
         0.1f},
        {"coincident axes",
         {hkVector4(-1, 0, 0), hkVector4(1, 0, 0)},
         {hkVector4(-1, 0, 0), hkVector4(1, 0, 0)},
         3,
         -0.5f},
        {"points",
         {hkVector4(0, 0, 0), hkVector4(0, 0, 0)},
         {hkVector4(0, 0.3f, 0), hkVector4(0, 0.3f, 0)},
         1,
         -0.2f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_name);
        hkContactPoint points[3];
        presetSlots(points, 3, 0.1f);
        hkpCollideCapsuleUtil::capsuleCapsuleManifold(c.m_a, r, c.m_b, r, points);
        for (const hkContactPoint& p : points) expectFinite(p);
        if (c.m_points == 0)
        {
            // Slot 0 is written even here, with 3 - 0.5 = 2.5, so a caller has to compare its
            // distance with the limit instead of testing whether it changed.
            EXPECT_GT(points[0].getDistance(), 0.1f); // only the normal and distance of slot 0
            EXPECT_EQ(countWritten(points + 1, 2, 0.1f), 0);
            continue;
        }
        EXPECT_NEAR(points[0].getDistance(), c.m_distance, 1e-5f);
        // Slot 0 was checked by value above and counts as one; only the other two are recognised
        // by their changed distance.
        EXPECT_EQ(1 + countWritten(points + 1, 2, 0.1f), c.m_points);
        for (int i = 0; i < c.m_points; ++i) EXPECT_NEAR(points[i].getNormal().length3(), 1.0f, 1e-5f);
    }
}

TEST_F(KernelTest, CapsuleTriangleManifolds)
{
    // The triangle lies in the plane y = 0, and its winding gives a normal along -y. The contacts
    // below still expect +y, so the normal follows the capsule's side and not the winding.
    const hkVector4 tri[3] = {hkVector4(-2, 0, -2), hkVector4(2, 0, -2), hkVector4(0, 0, 2)};
    hkpCollideTriangleUtil::CapsuleTriangleCache cache;
    hkpCollideTriangleUtil::setupCapsuleTriangleCache(tri, cache);
    // Not preset, and shared by the blocks below: each call has to reset the slots it does not
    // use, or results of the previous block would remain.
    hkContactPoint points[3];
    {
        SCOPED_TRACE("piercing");
        // The ends lie on opposite sides of the plane. Leaving downwards would take 0.5 + 0.1 +
        // 0.05 = 0.65, more than the way up.
        const hkVector4 capsule[2] = {hkVector4(0.1f, 0.5f, 0), hkVector4(0, -0.3f, 0.1f)};
        hkpCollideCapsuleUtil::capsuleTriangleManifold(capsule, 0.1f, tri, 0.05f, cache, 0.1f, false, points);
        EXPECT_EQ(points[0].getDistance(), HK_REAL_MAX);
        EXPECT_EQ(points[2].getDistance(), HK_REAL_MAX);
        EXPECT_LT(points[1].getDistance(), 0.0f);
        // The least deep way out: up, lifting the lower end clear (0.3 + 0.1 + 0.05).
        EXPECT_NEAR(points[1].getDistance(), -0.45f, 1e-5f);
        EXPECT_NEAR(points[1].getNormal()(1), 1.0f, 1e-5f);
        expectFinite(points[1]);
    }
    {
        SCOPED_TRACE("lying on the face");
        const hkVector4 capsule[2] = {hkVector4(-0.5f, 0.12f, 0), hkVector4(0.5f, 0.12f, 0)};
        hkpCollideCapsuleUtil::capsuleTriangleManifold(capsule, 0.1f, tri, 0.0f, cache, 0.1f, false, points);
        // Height 0.12 less radius 0.1 gives 0.02. Both ends are over the face at the same height,
        // so slots 1 and 2 agree.
        EXPECT_NEAR(points[1].getDistance(), 0.02f, 1e-5f);
        EXPECT_NEAR(points[2].getDistance(), 0.02f, 1e-5f);
        EXPECT_NEAR(points[1].getNormal()(1), 1.0f, 1e-5f);
        EXPECT_NEAR(points[1].getPosition()(1), 0.0f, 1e-5f);
    }
    {
        SCOPED_TRACE("beside an edge");
        // The capsule runs in the triangle's plane, 0.15 outside the edge at z = -2. That leaves
        // 0.15 - 0.1 = 0.05, reported in slot 0 with the normal pointing from the edge to the
        // capsule.
        const hkVector4 capsule[2] = {hkVector4(-1, 0.0f, -2.15f), hkVector4(1, 0.0f, -2.15f)};
        hkpCollideCapsuleUtil::capsuleTriangleManifold(capsule, 0.1f, tri, 0.0f, cache, 0.1f, false, points);
        EXPECT_NEAR(points[0].getDistance(), 0.05f, 1e-5f);
        EXPECT_NEAR(points[0].getNormal()(2), -1.0f, 1e-4f);
        EXPECT_EQ(points[1].getDistance(), HK_REAL_MAX);
    }
    {
        SCOPED_TRACE("far away and a degenerate triangle");
        const hkVector4 capsule[2] = {hkVector4(0, 5, 0), hkVector4(1, 5, 0)};
        hkpCollideCapsuleUtil::capsuleTriangleManifold(capsule, 0.1f, tri, 0.0f, cache, 0.1f, true, points);
        for (const hkContactPoint& p : points) EXPECT_EQ(p.getDistance(), HK_REAL_MAX);
        // Collinear corners have no area and no normal; the cache must still come out finite,
        // without a division by zero.
        const hkVector4 flat[3] = {hkVector4(0, 0, 0), hkVector4(1, 0, 0), hkVector4(2, 0, 0)};
        hkpCollideTriangleUtil::CapsuleTriangleCache flatCache;
        hkpCollideTriangleUtil::setupCapsuleTriangleCache(flat, flatCache);
        for (hkReal v : flatCache.m_values) EXPECT_TRUE(std::isfinite(v));
        // The capsule would touch this line, 0.1 - 0.1 = 0, well within the tolerance, but a
        // triangle without area yields no contacts.
        const hkVector4 near[2] = {hkVector4(0, 0.1f, 0), hkVector4(1, 0.1f, 0)};
        hkpCollideCapsuleUtil::capsuleTriangleManifold(near, 0.1f, flat, 0.0f, flatCache, 0.1f, false,
                                                       points);
        for (const hkContactPoint& p : points) EXPECT_EQ(p.getDistance(), HK_REAL_MAX);
    }
}

TEST_F(KernelTest, CapsuleTriangleClosestSlotMatchesTheExactDistance)
{
    hkpTestRandom random(2514);
    int compared = 0;
    for (int trial = 0; trial < 2000; ++trial)
    {
        const hkVector4 tri[3] = {random.vector(-1, 1), random.vector(-1, 1), random.vector(-1, 1)};
        const hkVector4 capsule[2] = {random.vector(-1.5f, 1.5f), random.vector(-1.5f, 1.5f)};
        const hkReal rc = 0.1f, rt = 0.05f, tolerance = 0.3f;
        const Vec3d t0(tri[0]), t1(tri[1]), t2(tri[2]), c0(capsule[0]), c1(capsule[1]);
        const Vec3d n = (t1 - t0).cross(t2 - t0);
        // The cross product's length is twice the area, so slivers below 0.025 are left out.
        if (n.length() < 0.05) continue;
        const double h0 = n.dot(c0 - t0), h1 = n.dot(c1 - t0);
        if (h0 * h1 <= 0) continue; // crossing the plane: the piercing branch
        // With both ends on one side of the plane, the minimum lies either at an end against the
        // triangle or between the axis and an edge, so these five distances cover it.
        double exact = std::min(refPointTriangle(c0, t0, t1, t2), refPointTriangle(c1, t0, t1, t2));
        exact = std::min(exact, refSegmentSegment(c0, c1, t0, t1));
        exact = std::min(exact, refSegmentSegment(c0, c1, t1, t2));
        exact = std::min(exact, refSegmentSegment(c0, c1, t2, t0));
        const double surface = exact - rc - rt;
        // Contacts close to the tolerance may or may not be written. The second condition drops
        // axes nearer than 0.05 to the triangle, since exact - 0.15 < -0.1 there.
        if (surface >= tolerance - 1e-4 || surface < -rc) continue;
        hkpCollideTriangleUtil::CapsuleTriangleCache cache;
        hkpCollideTriangleUtil::setupCapsuleTriangleCache(tri, cache);
        SCOPED_TRACE(testing::Message() << "trial " << trial);
        for (const bool full : {false, true})
        {
            hkContactPoint points[3];
            hkpCollideCapsuleUtil::capsuleTriangleManifold(capsule, rc, tri, rt, cache, tolerance, full,
                                                           points);
            double best = 1e300;
            for (const hkContactPoint& p : points)
            {
                if (p.getDistance() >= tolerance) continue; // not written
                expectFinite(p);
                EXPECT_NEAR(p.getNormal().length3(), 1.0f, 1e-4f);
                best = std::min(best, double(p.getDistance()));
            }
            // The closest slot must be right in both modes. If nothing was written, `best` is
            // still 1e300 and the check fails.
            EXPECT_NEAR(best, surface, 1e-4) << (full ? "full manifold" : "closest points");
        }
        ++compared;
    }
    // Most of the loop's filters skip trials silently, so this makes sure enough of them reached
    // the comparison.
    EXPECT_GT(compared, 100);
}
