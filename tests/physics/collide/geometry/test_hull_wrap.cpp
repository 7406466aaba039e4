// The wrap merge of two neighbouring hulls: turning keys, the first bridge, the side validation of a
// loop, and seeded merges of the two halves of sorted clouds against the reference hull.
#include <gtest/gtest.h>

#include <vector>

#include "hkReferenceHull.h"
#include "physics/collide/geometry/hkGeometryUtil.h"
#include "tests/support/hkTestMemory.h"

using hkReferenceHull::Vec;

namespace
{
class HullWrapTest : public ::testing::Test
{
protected:
    hkScopedTestMemory m_memory;
};

// The joint hulls of the two halves of a sorted point array, each over the same vertex array.
struct Halves
{
    std::vector<hkVector4> points;
    hkHullBuilder left, right;

    explicit Halves(const std::vector<hkVector4>& pts) : points(pts)
    {
        hkGeometryUtil::sortVectors(points.data(), 0, int(points.size()) - 1, hkGeometryUtil::lessXyz);
        for (hkVector4& p : points) p(3) = 0.0f;
        left.m_vertices = right.m_vertices = points.data();
        const int mid = (int(points.size()) - 1) / 2;
        std::vector<hkUint16> l, r;
        for (int i = 0; i < int(points.size()); ++i) (i <= mid ? l : r).push_back(hkUint16(i));
        EXPECT_TRUE(left.buildJointHull(l.data(), int(l.size())));
        EXPECT_TRUE(right.buildJointHull(r.data(), int(r.size())));
    }
};

double hullVolume(const hkHullBuilder& hull, const std::vector<hkVector4>& points)
{
    hkGeometry g;
    hkHullBuilder::extractTriangles(hull, g);
    double v = 0;
    for (int t = 0; t < g.m_triangles.getSize(); ++t)
    {
        const hkVector4& a = points[size_t(g.m_triangles[t].m_a)];
        const hkVector4& b = points[size_t(g.m_triangles[t].m_b)];
        const hkVector4& c = points[size_t(g.m_triangles[t].m_c)];
        v += hkReferenceHull::dot(Vec{a(0), a(1), a(2)},
                                  hkReferenceHull::cross(Vec{b(0), b(1), b(2)}, Vec{c(0), c(1), c(2)}));
    }
    return v / 6.0;
}

// Every point on the inner side of every face of the hull, within tol.
void expectAllInside(const hkHullBuilder& hull, const std::vector<hkVector4>& points, double tol)
{
    hkGeometry g;
    hkHullBuilder::extractTriangles(hull, g);
    for (int t = 0; t < g.m_triangles.getSize(); ++t)
    {
        const hkVector4& a = points[size_t(g.m_triangles[t].m_a)];
        const hkVector4& b = points[size_t(g.m_triangles[t].m_b)];
        const hkVector4& c = points[size_t(g.m_triangles[t].m_c)];
        const Vec va{a(0), a(1), a(2)};
        Vec n = hkReferenceHull::cross(hkReferenceHull::sub(Vec{b(0), b(1), b(2)}, va),
                                       hkReferenceHull::sub(Vec{c(0), c(1), c(2)}, va));
        const double len = std::sqrt(hkReferenceHull::dot(n, n));
        ASSERT_GT(len, 0.0);
        for (size_t i = 0; i < points.size(); ++i)
        {
            const Vec p{points[i](0), points[i](1), points[i](2)};
            ASSERT_LT(hkReferenceHull::dot(n, hkReferenceHull::sub(p, va)) / len, tol)
                << "face " << t << " point " << i;
        }
    }
}

TEST_F(HullWrapTest, TurningKeysFollowTheTurnOfThePlane)
{
    // Bridge from l to r along x, plane normal +y: the plane turns from -z (key 0) down through -y (key
    // 2) to +z (key 4); points above the plane come after, candidates on the bridge line never.
    hkHullBuildTolerances tol;
    const hkVector4 l(0, 0, 0), r(1, 0, 0), n(0, 1, 0);
    struct Case
    {
        hkVector4 candidate;
        hkReal key;
    };
    const Case cases[] = {
        {hkVector4(0.5f, 0, -1), 0.0f},       // in the plane, ahead of the wrap
        {hkVector4(0.5f, -0.5f, -1), 0.5f},   // a / b = 0.5
        {hkVector4(0.5f, -1, -1), 1.0f},      // 45 degrees
        {hkVector4(0.5f, -1, 0), 2.0f},       // straight down
        {hkVector4(0.5f, -1, 1), 3.0f},       // 135 degrees
        {hkVector4(0.5f, 0, 1), 4.0f},        // in the plane, behind the wrap
        {hkVector4(0.5f, 1, 1), 5.0f},        // above the plane
        {hkVector4(0.5f, 1, 0), 6.0f},        // straight up
        {hkVector4(2, 0, 0), 1.70141e38f},    // on the bridge's line
        {hkVector4(0.001f, 0, 0.001f), 0.0f}, // on the left end
    };
    for (const Case& c : cases)
        EXPECT_NEAR(hkHullBuilder::turningKey(tol, c.candidate, n, l, r), c.key, 1e-5f * (1.0f + c.key))
            << c.candidate(0) << " " << c.candidate(1) << " " << c.candidate(2);
    // The keys order the candidates by turn all the way round.
    hkReal last = -1.0f;
    for (int i = 0; i < 16; ++i)
    {
        const hkReal angle = 0.05f + i * (6.2831853f - 0.1f) / 15.0f;
        const hkReal k = hkHullBuilder::turningKey(
            tol, hkVector4(0.3f, -hkMath::sin(angle), -hkMath::cos(angle)), n, l, r);
        EXPECT_GT(k, last) << "angle " << angle;
        last = k;
    }
}

TEST_F(HullWrapTest, PerpendicularsAndTheFirstBridge)
{
    // A difference along the x axis alone still has a perpendicular.
    const hkVector4 cases[][2] = {{hkVector4(-2, 0, 0), hkVector4(0, 0, 0)},
                                  {hkVector4(0, 0, 0), hkVector4(3, 0, 0.5f)},
                                  {hkVector4(0, 1, 0), hkVector4(0, -1, 0)},
                                  {hkVector4(0, 0, 1), hkVector4(0, 0, -1)},
                                  {hkVector4(1, 2, 3), hkVector4(-1, 0.5f, 2)}};
    for (const auto& c : cases)
    {
        hkVector4 n, d;
        hkHullBuilder::perpendicularOf(c[0], c[1], n);
        d.setSub4(c[0], c[1]);
        EXPECT_NEAR(n.length3(), 1.0f, 1e-5f);
        EXPECT_NEAR(n.dot3(d), 0.0f, 1e-5f);
    }
    hkVector4 n;
    hkHullBuilder::perpendicularOf(hkVector4(1, 1, 1), hkVector4(1, 1, 1), n);
    EXPECT_EQ(n.lengthSquared3(), 0.0f);

    // The first bridge's plane holds both ends and has every vertex of both hulls below it.
    const std::vector<Vec> cloud = hkReferenceHull::makeCloud(hkReferenceHull::CLOUD_BALL, 40, 3);
    std::vector<hkVector4> pts;
    for (const Vec& v : cloud) pts.push_back(hkVector4(hkReal(v.x), hkReal(v.y), hkReal(v.z)));
    Halves h(pts);
    hkHullBridge bridge;
    ASSERT_TRUE(hkHullBuilder::findInitialBridge(h.left, h.right, bridge, n));
    const hkVector4& a = h.left.vertexOf(bridge.m_left);
    const hkVector4& b = h.right.vertexOf(bridge.m_right);
    EXPECT_NEAR(n.dot3(a) - n.dot3(b), 0.0f, 1e-5f);
    for (const hkVector4& p : h.points) EXPECT_LE(n.dot3(p) - n.dot3(a), 1e-5f);
    EXPECT_EQ(bridge.m_parent, -1);
    EXPECT_EQ(bridge.m_previous, hkHullBuilder::NO_VERTEX);
}

TEST_F(HullWrapTest, TwoTetrahedraWrapIntoOneHull)
{
    std::vector<hkVector4> pts = {
        hkVector4(0, 0, 0), hkVector4(0.2f, 1, 0), hkVector4(0.1f, 0, 1), hkVector4(0.3f, 0.4f, 0.4f),
        hkVector4(2, 0, 0), hkVector4(2.2f, 1, 0), hkVector4(2.1f, 0, 1), hkVector4(2.3f, 0.6f, 0.3f)};
    hkHullBuildTolerances tol;
    hkHullBuilder left, right, merged;
    left.m_vertices = right.m_vertices = pts.data();
    const hkUint16 l[4] = {0, 1, 2, 3}, r[4] = {4, 5, 6, 7};
    ASSERT_TRUE(left.buildJointHull(l, 4));
    ASSERT_TRUE(right.buildJointHull(r, 4));
    ASSERT_EQ(hkHullBuilder::wrapMerge(tol, left, right, merged), 0);
    EXPECT_TRUE(merged.checkConsistency());
    EXPECT_TRUE(merged.isConvexSurface(tol.m_collinearTolerance));
    expectAllInside(merged, pts, 1e-5);
    // Point 3 lies inside: 7 vertices, 10 faces.
    EXPECT_EQ(merged.getNumEdges(), 30);
    for (int e = 0; e < merged.getNumEdges(); ++e) EXPECT_NE(merged.origin(e), 3);
    hkGeometry g;
    for (const hkVector4& p : pts) g.m_vertices.pushBack(p);
    hkHullBuilder::compactToHullVertices(merged, g.m_vertices);
    EXPECT_TRUE(hkHullBuilder::validate(tol, pts.data(), 8, merged, g));
}

TEST_F(HullWrapTest, PointsAndSegmentsWrapOntoSolids)
{
    // A single point or a segment beside a tetrahedron: the band is a cone or a wedge.
    std::vector<hkVector4> pts = {hkVector4(-1, 0.3f, 0.2f), hkVector4(-0.5f, 0.1f, 0.9f),
                                  hkVector4(0, 0, 0),        hkVector4(0.2f, 1, 0),
                                  hkVector4(0.1f, 0, 1),     hkVector4(0.4f, 0.2f, 0.3f)};
    hkHullBuildTolerances tol;
    for (int numLeft = 1; numLeft <= 2; ++numLeft)
    {
        SCOPED_TRACE(numLeft);
        hkHullBuilder left, right, merged;
        left.m_vertices = right.m_vertices = pts.data();
        if (numLeft == 1)
            left.initPoint(0);
        else
            left.initSegment(0, 1);
        const hkUint16 r[4] = {2, 3, 4, 5};
        ASSERT_TRUE(right.buildJointHull(r, 4));
        ASSERT_EQ(hkHullBuilder::wrapMerge(tol, left, right, merged), 0);
        EXPECT_TRUE(merged.checkConsistency());
        std::vector<hkVector4> inHull = pts; // without the second point when the left hull is a point
        if (numLeft == 1) inHull[1] = pts[0];
        expectAllInside(merged, inHull, 1e-5);
        std::vector<Vec> used;
        for (size_t i = numLeft == 1 ? 1 : 0; i < pts.size(); ++i)
            if (!(numLeft == 1 && i == 1)) used.push_back({pts[i](0), pts[i](1), pts[i](2)});
        if (numLeft == 1) used.push_back({pts[0](0), pts[0](1), pts[0](2)});
        const double expected = hkReferenceHull::bruteForceVolume(used);
        EXPECT_NEAR(hullVolume(merged, pts), expected, 1e-5 * expected);
    }
}

TEST_F(HullWrapTest, FlatPairsGiveUpToTheJointHull)
{
    // Two sheets in one plane: the wrap declines (no fold test can judge an outline) and the merge still
    // gives the double-sided sheet of the joint outline.
    std::vector<hkVector4> pts = {hkVector4(0, 0, 0.5f),        hkVector4(0.2f, 1, 0.5f),
                                  hkVector4(0.4f, -0.3f, 0.5f), hkVector4(1, 0.5f, 0.5f),
                                  hkVector4(1.5f, -0.2f, 0.5f), hkVector4(1.6f, 1.1f, 0.5f)};
    hkHullBuildTolerances tol;
    hkHullBuilder left, right, merged;
    left.m_vertices = right.m_vertices = pts.data();
    left.initTriangle(0, 1, 2);
    right.initTriangle(3, 4, 5);
    EXPECT_EQ(hkHullBuilder::wrapMerge(tol, left, right, merged), 1);
    EXPECT_EQ(merged.getNumEdges(), 0);
    ASSERT_EQ(hkHullBuilder::mergeHulls(tol, left, right, merged), 0);
    EXPECT_TRUE(merged.checkConsistency());
    // The outline 0, 2, 4, 5, 1 (point 3 lies inside): two fans of three triangles.
    EXPECT_EQ(merged.getNumEdges(), 18);
    for (int e = 0; e < merged.getNumEdges(); ++e) EXPECT_NE(merged.origin(e), 3);
}

TEST_F(HullWrapTest, SideValidationSplitsAHullIntoKeptAndHidden)
{
    // A tetrahedron: cutting the three edges around one face hides that face alone; cutting an edge
    // twice, or a path that does not close, is refused.
    std::vector<hkVector4> pts = {hkVector4(0, 0, 0), hkVector4(1, 0, 0), hkVector4(0, 1, 0),
                                  hkVector4(0, 0, 1)};
    hkHullBuilder hull;
    hull.m_vertices = pts.data();
    const hkUint16 ids[4] = {0, 1, 2, 3};
    ASSERT_TRUE(hull.buildJointHull(ids, 4));
    const int e = 0, n = hull.next(e), nn = hull.next(n);
    const hkUint16 face[3] = {hkUint16(e), hkUint16(n), hkUint16(nn)};
    ASSERT_TRUE(hkHullBuilder::validateWrapSide(hull, face, 3));
    int hidden = 0, kept = 0;
    for (int i = 0; i < hull.getNumEdges(); ++i)
    {
        const int region = hull.m_edges[i].m_mark & 3;
        hidden += region == 3 ? 1 : 0;
        kept += region == 1 ? 1 : 0;
    }
    EXPECT_EQ(hidden, 3);
    EXPECT_EQ(kept, 9);
    const hkUint16 twice[2] = {hkUint16(e), hkUint16(e)};
    EXPECT_FALSE(hkHullBuilder::validateWrapSide(hull, twice, 2));
    const hkUint16 open[1] = {hkUint16(e)};
    EXPECT_FALSE(hkHullBuilder::validateWrapSide(hull, open, 1));
    EXPECT_TRUE(hkHullBuilder::validateWrapSide(hull, nullptr, 0));
}

TEST_F(HullWrapTest, SeededHalvesWrapToTheReferenceHull)
{
    // Solid clouds of every kind and size: the wrap closes on (nearly) every pair of halves, and what it
    // gives is the hull of both halves.
    struct Case
    {
        hkReferenceHull::Cloud cloud;
        int count;
    };
    const Case cases[] = {{hkReferenceHull::CLOUD_BALL, 12},   {hkReferenceHull::CLOUD_BALL, 40},
                          {hkReferenceHull::CLOUD_SPHERE, 30}, {hkReferenceHull::CLOUD_SPHERE, 200},
                          {hkReferenceHull::CLOUD_CUBE, 25},   {hkReferenceHull::CLOUD_CUBE, 300},
                          {hkReferenceHull::CLOUD_BALL, 1000}};
    hkHullBuildTolerances tol;
    int tried = 0, closed = 0;
    for (const Case& c : cases)
        for (unsigned seed = 1; seed <= 12; ++seed)
        {
            SCOPED_TRACE(::testing::Message() << "cloud " << c.cloud << " n " << c.count << " seed " << seed);
            const std::vector<Vec> cloud = hkReferenceHull::makeCloud(c.cloud, c.count, seed);
            std::vector<hkVector4> pts;
            for (const Vec& v : cloud) pts.push_back(hkVector4(hkReal(v.x), hkReal(v.y), hkReal(v.z)));
            Halves h(pts);
            hkHullBuilder merged;
            ++tried;
            if (hkHullBuilder::wrapMerge(tol, h.left, h.right, merged) != 0)
            {
                EXPECT_EQ(merged.getNumEdges(), 0);
                continue;
            }
            ++closed;
            ASSERT_TRUE(merged.checkConsistency());
            expectAllInside(merged, h.points, 1e-4);
            std::vector<Vec> ref;
            for (const hkVector4& p : h.points) ref.push_back({p(0), p(1), p(2)});
            const double expected = hkReferenceHull::incrementalVolume(ref);
            EXPECT_NEAR(hullVolume(merged, h.points), expected, 1e-4 * expected);
        }
    EXPECT_GE(closed * 100, tried * 95) << closed << " of " << tried;
}
} // namespace
