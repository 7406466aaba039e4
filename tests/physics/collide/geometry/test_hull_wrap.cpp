// The wrap merge of two neighbouring hulls: turning keys, the first bridge, the side validation of a
// loop, merges of tiny and flat hulls, and seeded merges of the two halves of sorted clouds against the
// reference hull; and the retry ladder's last rung when merges give up.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <vector>

#include "physics/collide/geometry/hkGeometryUtil.h"
#include "physics/collide/geometry/hkHullExact.h"
#include "tests/support/hkTestMemory.h"
#include "tests/support/physics/collide/hkReferenceHullVectors.h"

using hkReferenceHull::toVectors;
using hkReferenceHull::Vec;
using hkReferenceHull::vecOf;
using hkReferenceHull::widen;

namespace
{
class HullWrapTest : public ::testing::Test
{
protected:
    hkScopedTestMemory m_memory;
};

// Points as a build puts them on the grid: sorted and welded, the vertex array in the grid's order, and
// the hulls of ranges of them built by the recursion.
struct OnGrid
{
    hkArray<hkHullGridPoint> grid;
    std::vector<hkVector4> points;
    hkHullBuildTolerances tol;

    explicit OnGrid(const std::vector<hkVector4>& in)
    {
        EXPECT_TRUE(hkHullExact::toGrid(in.data(), int(in.size()), grid));
        hkHullExact::sortAndWeld(grid, tol.m_weldDistanceSq);
        for (int i = 0; i < grid.getSize(); ++i)
        {
            hkVector4 p = in[size_t(grid[i].m_source)];
            p(3) = hkHullBuilder::MARK_ACTIVE;
            points.push_back(p);
        }
    }
    int size() const { return int(points.size()); }
    // An empty hull over these points.
    void over(hkHullBuilder& hull)
    {
        hull.m_edges.clear();
        hull.m_vertices = points.data();
        hull.m_grid = grid.begin();
    }
    // The hull of the points lo to hi.
    void hullOf(int lo, int hi, hkHullBuilder& hull)
    {
        over(hull);
        hkHullBuilder::buildRecursive(tol, points.data(), lo, hi, hull);
    }
};

// The hulls of the two halves of a cloud, split after the given index (the middle by default).
struct Halves : OnGrid
{
    hkHullBuilder left, right;

    explicit Halves(const std::vector<hkVector4>& pts, int splitAfter = -1) : OnGrid(pts)
    {
        const int mid = splitAfter >= 0 ? splitAfter : (size() - 1) / 2;
        hullOf(0, mid, left);
        hullOf(mid + 1, size() - 1, right);
    }
};

double hullVolume(const hkHullBuilder& hull, const std::vector<hkVector4>& points)
{
    hkGeometry g;
    hkHullBuilder::extractTriangles(hull, g);
    double v = 0;
    for (int t = 0; t < g.m_triangles.getSize(); ++t)
    {
        const Vec a = vecOf(points[size_t(g.m_triangles[t].m_a)]);
        const Vec b = vecOf(points[size_t(g.m_triangles[t].m_b)]);
        const Vec c = vecOf(points[size_t(g.m_triangles[t].m_c)]);
        v += hkReferenceHull::dot(a, hkReferenceHull::cross(b, c));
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
        const Vec a = vecOf(points[size_t(g.m_triangles[t].m_a)]);
        const Vec n =
            hkReferenceHull::cross(hkReferenceHull::sub(vecOf(points[size_t(g.m_triangles[t].m_b)]), a),
                                   hkReferenceHull::sub(vecOf(points[size_t(g.m_triangles[t].m_c)]), a));
        const double len = std::sqrt(hkReferenceHull::dot(n, n));
        ASSERT_GT(len, 0.0);
        for (size_t i = 0; i < points.size(); ++i)
            ASSERT_LT(hkReferenceHull::dot(n, hkReferenceHull::sub(vecOf(points[i]), a)) / len, tol)
                << "face " << t << " point " << i;
    }
}

// The halves, of the given numbers of half-edges, merged into one consistent hull.
void mergeHalves(Halves& h, int leftEdges, int rightEdges, hkHullBuilder& merged)
{
    EXPECT_EQ(h.left.getNumEdges(), leftEdges);
    EXPECT_EQ(h.right.getNumEdges(), rightEdges);
    ASSERT_EQ(hkHullBuilder::mergeHulls(hkHullBuildTolerances(), h.left, h.right, merged), 0);
    EXPECT_TRUE(merged.checkConsistency());
}

std::set<int> vertexSet(const hkHullBuilder& hull)
{
    std::set<int> used;
    for (int e = 0; e < hull.getNumEdges(); ++e) used.insert(hull.origin(e));
    return used;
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
        {hkVector4(0.5f, 0, -1), 0.0f},     // in the plane, ahead of the wrap
        {hkVector4(0.5f, -0.5f, -1), 0.5f}, // a / b = 0.5
        {hkVector4(0.5f, -1, -1), 1.0f},    // 45 degrees
        {hkVector4(0.5f, -1, 0), 2.0f},     // straight down
        {hkVector4(0.5f, -1, 1), 3.0f},     // 135 degrees
        {hkVector4(0.5f, 0, 1), 4.0f},      // in the plane, behind the wrap
        {hkVector4(0.5f, 1, 1), 5.0f},      // above the plane
        {hkVector4(0.5f, 1, 0), 6.0f},      // straight up
        {hkVector4(2, 0, 0), 1.70141e38f},  // on the bridge's line
        // Near the left end, behind in the plane: no absolute distance makes it the end itself any more.
        {hkVector4(0.001f, 0, 0.001f), 4.0f},
        {hkVector4(0, 0, 0), 0.0f}, // on the left end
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

    // The first bridge is a tangent of both hulls' projections along z: every point of both lies on one
    // side of the line through its ends (exactly), and the plane through it along z has them all below.
    // Also for a cube-surface cloud, whose projections have whole edges on the tangent.
    for (hkReferenceHull::Cloud kind : {hkReferenceHull::CLOUD_BALL, hkReferenceHull::CLOUD_CUBE_SURFACE})
        for (int count : {5, 40, 300})
        {
            SCOPED_TRACE(::testing::Message() << hkReferenceHull::cloudName(kind) << " " << count);
            Halves h(toVectors(hkReferenceHull::makeCloud(kind, count, 3)));
            hkHullBridge bridge;
            ASSERT_TRUE(hkHullBuilder::findInitialBridge(h.left, h.right, bridge, n));
            EXPECT_EQ(bridge.m_parent, -1);
            EXPECT_EQ(bridge.m_previous, hkHullBuilder::NO_VERTEX);
            const int a = h.left.origin(int(bridge.m_left)), b = h.right.origin(int(bridge.m_right));
            EXPECT_LE(a, (h.size() - 1) / 2);
            EXPECT_GT(b, (h.size() - 1) / 2);
            EXPECT_NEAR(n.dot3(h.points[size_t(a)]) - n.dot3(h.points[size_t(b)]), 0.0f, 1e-5f);
            EXPECT_NEAR(n(2), 0.0f, 2e-3f);
            for (int i = 0; i < h.size(); ++i)
            {
                if (i == a || i == b) continue;
                EXPECT_LT(hkHullExact::orientAlongZPerturbed(h.grid[a], h.grid[b], h.grid[i]), 0) << i;
                EXPECT_LE(n.dot3(h.points[size_t(i)]) - n.dot3(h.points[size_t(a)]), 5e-3f) << i;
            }
        }
}

TEST_F(HullWrapTest, TinyHullsMergeDirectly)
{
    // Points and segments on one line are joined without a wrap; off the line they are wrapped.
    OnGrid g(
        {hkVector4(0, 0, 0), hkVector4(0, 1, 0), hkVector4(1, 0, 0), hkVector4(2, 0, 0), hkVector4(3, 0, 0)});
    // Sorted: 0 (0,0,0), 1 (0,1,0), 2 (1,0,0), 3 (2,0,0), 4 (3,0,0).
    hkHullBuilder a, b, r;
    g.over(a);
    g.over(b);
    g.over(r);
    hkHullBuildTolerances tol;

    a.initPoint(0);
    b.initPoint(2);
    ASSERT_EQ(hkHullBuilder::mergeHulls(tol, a, b, r), 0);
    ASSERT_EQ(r.getNumEdges(), 2);
    EXPECT_TRUE(r.checkConsistency());

    // A segment and a collinear point beyond it: the segment of the outer two; two collinear segments
    // likewise.
    a.initSegment(0, 2);
    b.initPoint(4);
    ASSERT_EQ(hkHullBuilder::mergeHulls(tol, a, b, r), 0);
    ASSERT_EQ(r.getNumEdges(), 2);
    EXPECT_EQ(vertexSet(r), std::set<int>({0, 4}));
    b.initSegment(3, 4);
    ASSERT_TRUE(hkHullBuilder::mergeDegenerate(tol.m_collinearTolerance, a, b, r));
    EXPECT_EQ(vertexSet(r), std::set<int>({0, 4}));

    // Not collinear: not degenerate, wrapped into a double-sided triangle.
    a.initSegment(0, 1);
    b.initPoint(3);
    EXPECT_FALSE(hkHullBuilder::mergeDegenerate(tol.m_collinearTolerance, a, b, r));
    ASSERT_EQ(hkHullBuilder::mergeHulls(tol, a, b, r), 0);
    EXPECT_EQ(r.getNumEdges(), 6);
    EXPECT_TRUE(r.checkConsistency());
    EXPECT_EQ(vertexSet(r), std::set<int>({0, 1, 3}));
}

TEST_F(HullWrapTest, TwoTetrahedraWrapIntoOneHull)
{
    std::vector<hkVector4> pts = {
        hkVector4(0, 0, 0), hkVector4(0.2f, 1, 0), hkVector4(0.1f, 0, 1), hkVector4(0.3f, 0.4f, 0.4f),
        hkVector4(2, 0, 0), hkVector4(2.2f, 1, 0), hkVector4(2.1f, 0, 1), hkVector4(2.3f, 0.6f, 0.3f)};
    Halves h(pts, 3);
    hkHullBuilder merged;
    ASSERT_NO_FATAL_FAILURE(mergeHalves(h, 12, 12, merged));
    expectAllInside(merged, h.points, 1e-6);
    // The fourth point of the left tetrahedron, (0.3, 0.4, 0.4), lies inside: 7 vertices, 10 faces.
    EXPECT_EQ(merged.getNumEdges(), 30);
    for (int e = 0; e < merged.getNumEdges(); ++e)
        EXPECT_FALSE(h.points[merged.origin(e)].equals3(pts[3], 0.0f));
    const double expected = hkReferenceHull::bruteForceVolume(widen(pts));
    EXPECT_NEAR(hullVolume(merged, h.points), expected, 1e-6 * expected);
    hkGeometry g;
    for (const hkVector4& p : h.points) g.m_vertices.pushBack(p);
    hkHullBuilder::compactToHullVertices(merged, g.m_vertices);
    for (int i = 0; i < g.m_vertices.getSize(); ++i) g.m_vertices[i](3) = 0.0f;
    hkHullBuildTolerances tol;
    tol.m_normalizeInput = 1;
    EXPECT_TRUE(hkHullBuilder::validate(tol, pts.data(), 8, merged, g));
}

TEST_F(HullWrapTest, PointsAndSegmentsWrapOntoSolids)
{
    // A single point or a segment beside a tetrahedron: the band is a cone or a wedge.
    const std::vector<hkVector4> withSegment = {hkVector4(-1, 0.3f, 0.2f), hkVector4(-0.5f, 0.1f, 0.9f),
                                                hkVector4(0, 0, 0),        hkVector4(0.2f, 1, 0),
                                                hkVector4(0.1f, 0, 1),     hkVector4(0.4f, 0.2f, 0.3f)};
    for (int numLeft = 1; numLeft <= 2; ++numLeft)
    {
        SCOPED_TRACE(numLeft);
        std::vector<hkVector4> pts = withSegment;
        if (numLeft == 1) pts.erase(pts.begin() + 1);
        Halves h(pts, numLeft - 1);
        hkHullBuilder merged;
        ASSERT_NO_FATAL_FAILURE(mergeHalves(h, numLeft, 12, merged));
        expectAllInside(merged, h.points, 1e-6);
        const double expected = hkReferenceHull::bruteForceVolume(widen(pts));
        EXPECT_NEAR(hullVolume(merged, h.points), expected, 1e-6 * expected);
        EXPECT_EQ(int(vertexSet(merged).size()), int(pts.size()));
    }
}

TEST_F(HullWrapTest, FlatPairsWrapIntoOneSheet)
{
    // Two triangles in one plane. Ties are decided as if the points were in general position, so the
    // wrap closes here too (before, it gave up and the joint hull was built): every outline corner is a
    // vertex and every face lies in the plane. Point 3 lies inside the outline; the whole build then gives
    // the flat outline 0, 2, 4, 5, 1 without it.
    const std::vector<hkVector4> pts = {hkVector4(0, 0, 0.5f),        hkVector4(0.2f, 1, 0.5f),
                                        hkVector4(0.4f, -0.3f, 0.5f), hkVector4(1, 0.5f, 0.5f),
                                        hkVector4(1.5f, -0.2f, 0.5f), hkVector4(1.6f, 1.1f, 0.5f)};
    Halves h(pts, 2);
    hkHullBuilder merged;
    ASSERT_NO_FATAL_FAILURE(mergeHalves(h, 6, 6, merged));
    const std::set<int> used = vertexSet(merged);
    for (int corner : {0, 1, 2, 4, 5}) EXPECT_EQ(used.count(corner), 1u) << corner;
    EXPECT_NEAR(hullVolume(merged, h.points), 0.0, 1e-6);
    expectAllInside(merged, h.points, 1e-6);

    hkGeometry g;
    hkArray<hkVector4> planes;
    ASSERT_EQ(hkGeometryUtil::createConvexHull(hkStrided::of(pts.data(), int(pts.size())), g, planes),
              HK_SUCCESS);
    EXPECT_EQ(g.m_vertices.getSize(), 5);
    for (int i = 0; i < g.m_vertices.getSize(); ++i) EXPECT_FALSE(g.m_vertices[i].equals3(pts[3], 0.0f));
}

TEST_F(HullWrapTest, SideValidationSplitsAHullIntoKeptAndHidden)
{
    // A tetrahedron: cutting the three edges around one face hides that face alone; cutting an edge
    // twice, or a path that does not close, is refused.
    OnGrid g({hkVector4(0, 0, 0), hkVector4(0, 0, 1), hkVector4(0, 1, 0), hkVector4(1, 0, 0)});
    hkHullBuilder hull;
    g.hullOf(0, 3, hull);
    ASSERT_EQ(hull.getNumEdges(), 12);
    const int e = 0, n = hull.next(e), nn = hull.next(n);
    const hkUint32 face[3] = {hkUint32(e), hkUint32(n), hkUint32(nn)};
    ASSERT_TRUE(hkHullBuilder::validateWrapSide(hull, face, 3));
    int hidden = 0, kept = 0;
    for (int i = 0; i < hull.getNumEdges(); ++i)
    {
        const int region = hull.m_edges[i].m_mark & 3;
        hidden += region == 3 ? 1 : 0;
        kept += region == 1 ? 1 : 0;
    }
    EXPECT_EQ(hidden, 3);
    EXPECT_EQ(kept, 3);
    const hkUint32 twice[2] = {hkUint32(e), hkUint32(e)};
    EXPECT_FALSE(hkHullBuilder::validateWrapSide(hull, twice, 2));
    const hkUint32 open[1] = {hkUint32(e)};
    EXPECT_FALSE(hkHullBuilder::validateWrapSide(hull, open, 1));
    EXPECT_TRUE(hkHullBuilder::validateWrapSide(hull, nullptr, 0));
}

TEST_F(HullWrapTest, SeededHalvesWrapToTheReferenceHull)
{
    // Clouds of every kind and size, also scaled: the wrap closes on every pair of halves (each decision
    // is exact, ties decided by the perturbation), and what it gives is the hull of both halves.
    struct Case
    {
        hkReferenceHull::Cloud cloud;
        int count;
    };
    const Case cases[] = {{hkReferenceHull::CLOUD_BALL, 12},      {hkReferenceHull::CLOUD_BALL, 40},
                          {hkReferenceHull::CLOUD_SPHERE, 30},    {hkReferenceHull::CLOUD_SPHERE, 200},
                          {hkReferenceHull::CLOUD_CUBE, 25},      {hkReferenceHull::CLOUD_CUBE, 300},
                          {hkReferenceHull::CLOUD_CYLINDER, 300}, {hkReferenceHull::CLOUD_CUBE_SURFACE, 300},
                          {hkReferenceHull::CLOUD_SLAB, 200},     {hkReferenceHull::CLOUD_BALL, 1000}};
    hkHullBuildTolerances tol;
    for (const Case& c : cases)
        for (unsigned seed = 1; seed <= 6; ++seed)
            for (double scale : {1.0, 1e-4})
            {
                SCOPED_TRACE(::testing::Message() << hkReferenceHull::cloudName(c.cloud) << " n " << c.count
                                                  << " seed " << seed << " scale " << scale);
                Halves h(toVectors(hkReferenceHull::makeCloud(c.cloud, c.count, seed, scale)));
                hkHullBuilder merged;
                ASSERT_EQ(hkHullBuilder::wrapMerge(tol, h.left, h.right, merged), 0);
                ASSERT_TRUE(merged.checkConsistency());
                expectAllInside(merged, h.points, 1e-6 * scale);
                const double expected = hkReferenceHull::incrementalVolume(widen(h.points));
                EXPECT_NEAR(hullVolume(merged, h.points), expected, 1e-6 * expected);
            }
}

// The triangles of a part of a pool, each as its corners from the smallest on, in the cycle's order.
std::set<std::vector<int>> trianglesOf(const hkHullEdgePool& pool, const hkHullPart& part)
{
    const hkHullBuilder& hull = pool.m_hull;
    std::set<std::vector<int>> out;
    std::set<int> seen;
    std::vector<int> stack = {part.m_entry};
    while (!stack.empty())
    {
        const int e = stack.back();
        stack.pop_back();
        if (e < 0 || !seen.insert(e).second) continue;
        std::vector<int> cycle = {hull.origin(e), hull.origin(hull.next(e)),
                                  hull.origin(hull.next(hull.next(e)))};
        std::rotate(cycle.begin(), std::min_element(cycle.begin(), cycle.end()), cycle.end());
        out.insert(cycle);
        stack.push_back(hull.twin(e));
        stack.push_back(hull.next(e));
    }
    return out;
}

TEST_F(HullWrapTest, SmallRangesInsertedGiveTheHullsOfTheMerges)
{
    // Ranges of up to SMALL_PART_POINTS points are built by insertion under the perturbation the wrap
    // decides ties with, from the points the recursion would keep (three on a line, and tiny hulls on one
    // line, keep only their outer points): the very triangles the recursion's merges give, on points in
    // general position and on lattices full of lines and planes, alone and inside whole builds.
    std::mt19937 random(70);
    auto lattice = [&](int n, int side, bool flat)
    {
        std::vector<hkVector4> pts;
        std::set<int> used;
        while (int(pts.size()) < n)
        {
            const int x = int(random() % unsigned(side)), y = int(random() % unsigned(side)),
                      z = flat ? 0 : int(random() % unsigned(side));
            if (used.insert((x * side + y) * side + z).second)
                pts.push_back(hkVector4(hkReal(x), hkReal(y), hkReal(z)));
        }
        return pts;
    };
    std::vector<std::vector<hkVector4>> clouds;
    for (int n : {4, 5, 7, 12, 20, 32, 200})
    {
        for (hkReferenceHull::Cloud kind : {hkReferenceHull::CLOUD_BALL, hkReferenceHull::CLOUD_SPHERE,
                                            hkReferenceHull::CLOUD_DISC, hkReferenceHull::CLOUD_CUBE_SURFACE})
            clouds.push_back(toVectors(hkReferenceHull::makeCloud(kind, n, unsigned(n))));
        for (int k = 0; k < 4; ++k)
        {
            clouds.push_back(lattice(hkMath::min2(n, 100), 5, false));
            clouds.push_back(lattice(hkMath::min2(n, 25), 5, true));
        }
        // Points on a line, and on two lines, with one point off them.
        std::vector<hkVector4> line, lines;
        for (int i = 0; i + 1 < n; ++i)
        {
            line.push_back(hkVector4(hkReal(i), hkReal(2 * i), hkReal(-i)));
            lines.push_back(hkVector4(hkReal(i), i % 2 == 0 ? 0.0f : 1.0f, hkReal(i % 2 == 0 ? i : 0)));
        }
        line.push_back(hkVector4(1.0f, 0.0f, 0.0f));
        lines.push_back(hkVector4(0.5f, 3.0f, -1.0f));
        clouds.push_back(line);
        clouds.push_back(lines);
    }
    hkHullBuildTolerances merging;
    merging.m_insertSmallRanges = 0;
    int inserted = 0;
    for (size_t c = 0; c < clouds.size(); ++c)
    {
        SCOPED_TRACE(::testing::Message() << "cloud " << c << " of " << clouds[c].size() << " points");
        OnGrid g(clouds[c]);
        hkHullBuilder byInsertion, byMerges;
        g.over(byInsertion);
        g.over(byMerges);
        hkHullEdgePool insertionPool(byInsertion), mergePool(byMerges);
        hkHullPart small;
        if (g.size() <= hkHullBuilder::SMALL_PART_POINTS &&
            hkHullBuilder::buildSmallPart(insertionPool, g.points.data(), 0, g.size() - 1, small))
        {
            ++inserted;
            const hkHullPart merged =
                hkHullBuilder::buildPart(merging, g.points.data(), 0, g.size() - 1, mergePool);
            EXPECT_EQ(trianglesOf(insertionPool, small), trianglesOf(mergePool, merged));
            EXPECT_EQ(small.m_numEdges, merged.m_numEdges);
            EXPECT_EQ(byInsertion.origin(small.m_low), byMerges.origin(merged.m_low));
            EXPECT_EQ(byInsertion.origin(small.m_high), byMerges.origin(merged.m_high));
        }
        // Whole builds, with and without.
        hkHullBuilder whole, wholeByMerges;
        g.hullOf(0, g.size() - 1, whole);
        g.over(wholeByMerges);
        hkHullBuilder::buildRecursive(merging, g.points.data(), 0, g.size() - 1, wholeByMerges);
        EXPECT_TRUE(whole.checkConsistency());
        hkHullEdgePool wholePool(whole), wholeMergePool(wholeByMerges);
        hkHullPart all, allByMerges;
        all.m_entry = whole.getNumEdges() > 0 ? 0 : -1;
        allByMerges.m_entry = wholeByMerges.getNumEdges() > 0 ? 0 : -1;
        EXPECT_EQ(trianglesOf(wholePool, all), trianglesOf(wholeMergePool, allByMerges));
    }
    EXPECT_GT(inserted, 60);
}

TEST_F(HullWrapTest, MergesThatGiveUpFallBackToInsertion)
{
    // A step limit of one makes every wrap give up: the recursion keeps left hulls, validation finds
    // points outside, the ladder's rungs with other settings build the same and fail, and the last rung
    // builds the hull by insertion. It is the reference hull, and each safety net is counted once.
    const std::vector<hkVector4> pts =
        toVectors(hkReferenceHull::makeCloud(hkReferenceHull::CLOUD_BALL, 300, 9));
    hkHullBuildTolerances settings;
    settings.m_maxWrapSteps = 1;
    settings.m_insertSmallRanges = 0; // every range merged
    hkHullBuilder::resetStats();
    hkHullBuilder builder;
    hkGeometry g;
    ASSERT_TRUE(hkHullBuilder::buildWithRetries(settings, pts.data(), int(pts.size()), builder, g));
    const hkHullBuildStats stats = hkHullBuilder::getStats();
    EXPECT_EQ(stats.m_builds, 1);
    EXPECT_GT(stats.m_wrapsGivenUp, 0);
    EXPECT_EQ(stats.m_validationFailures, 4); // the first build and the three rungs before the last
    EXPECT_EQ(stats.m_fallbacks, 1);
    EXPECT_TRUE(builder.checkConsistency());
    const double expected = hkReferenceHull::incrementalVolume(widen(pts));
    EXPECT_NEAR(hullVolume(builder, std::vector<hkVector4>(g.m_vertices.begin(), g.m_vertices.end())),
                expected, 1e-6 * expected);

    // Without the limit none of them is needed, and the hull is the same, vertex for vertex.
    hkHullBuilder::resetStats();
    hkHullBuilder plain;
    hkGeometry pg;
    ASSERT_TRUE(
        hkHullBuilder::buildWithRetries(hkHullBuildTolerances(), pts.data(), int(pts.size()), plain, pg));
    const hkHullBuildStats none = hkHullBuilder::getStats();
    EXPECT_EQ(none.m_wrapsGivenUp, 0);
    EXPECT_EQ(none.m_validationFailures, 0);
    EXPECT_EQ(none.m_fallbacks, 0);
    ASSERT_EQ(pg.m_vertices.getSize(), g.m_vertices.getSize());
    for (int i = 0; i < g.m_vertices.getSize(); ++i)
        EXPECT_TRUE(pg.m_vertices[i].equals3(g.m_vertices[i], 0.0f)) << i;
}
} // namespace
