#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <set>
#include <vector>

#include "physics/collide/geometry/hkGeometryUtil.h"
#include "physics/collide/geometry/hkHullExact.h"
#include "tests/support/hkTestMemory.h"
#include "tests/support/physics/collide/hkReferenceHullVectors.h"

using hkReferenceHull::toVectors;
using hkReferenceHull::Vec;
using hkReferenceHull::widen;

namespace
{
class HullTest : public ::testing::Test
{
protected:
    hkScopedTestMemory m_memory;
};

// The eight corners of the cube [lo, hi]^3.
std::vector<hkVector4> boxCorners(hkReal lo, hkReal hi)
{
    std::vector<hkVector4> out;
    for (int i = 0; i < 8; ++i) out.push_back(hkVector4(i & 1 ? hi : lo, i & 2 ? hi : lo, i & 4 ? hi : lo));
    return out;
}

double meshVolume(const hkGeometry& g)
{
    double v = 0;
    for (int t = 0; t < g.m_triangles.getSize(); ++t)
    {
        const hkVector4& a = g.m_vertices[g.m_triangles[t].m_a];
        const hkVector4& b = g.m_vertices[g.m_triangles[t].m_b];
        const hkVector4& c = g.m_vertices[g.m_triangles[t].m_c];
        v += hkReferenceHull::dot(Vec{a(0), a(1), a(2)},
                                  hkReferenceHull::cross(Vec{b(0), b(1), b(2)}, Vec{c(0), c(1), c(2)}));
    }
    return v / 6.0;
}

struct Built
{
    hkGeometry geometry;
    hkArray<hkVector4> planes;
    hkResult result;
};

void buildHull(const std::vector<hkVector4>& pts, Built& out, int mode = 1)
{
    out.result = hkGeometryUtil::createConvexHull(hkStrided::of(pts.data(), int(pts.size())), out.geometry,
                                                  out.planes, mode);
}

// Closed-surface facts of a solid hull: each undirected edge in exactly two triangles, once each way,
// and V - E + F = 2.
void expectClosedSurface(const hkGeometry& g)
{
    std::map<std::pair<int, int>, int> directed;
    for (int t = 0; t < g.m_triangles.getSize(); ++t)
    {
        const int v[3] = {g.m_triangles[t].m_a, g.m_triangles[t].m_b, g.m_triangles[t].m_c};
        for (int k = 0; k < 3; ++k) directed[{v[k], v[(k + 1) % 3]}]++;
    }
    for (const auto& e : directed)
    {
        EXPECT_EQ(e.second, 1);
        EXPECT_EQ(directed.count({e.first.second, e.first.first}), 1u);
    }
    const int V = g.m_vertices.getSize();
    const int E = int(directed.size()) / 2;
    const int F = g.m_triangles.getSize();
    EXPECT_EQ(V - E + F, 2);
}

// Every point within tolerance of every plane's inner side.
void expectInside(const std::vector<hkVector4>& pts, const hkArray<hkVector4>& planes, hkReal tolerance)
{
    for (int p = 0; p < planes.getSize(); ++p)
        for (size_t i = 0; i < pts.size(); ++i)
            ASSERT_LT(planes[p].dot4xyz1(pts[i]), tolerance) << "plane " << p << " point " << i;
}

void expectSubset(const hkGeometry& g, const std::vector<hkVector4>& pts)
{
    for (int i = 0; i < g.m_vertices.getSize(); ++i)
    {
        bool found = false;
        for (const hkVector4& p : pts) found = found || p.distanceToSquared3(g.m_vertices[i]) < 1e-10f;
        EXPECT_TRUE(found) << "hull vertex " << i << " is not an input point";
    }
}
} // namespace

TEST_F(HullTest, SeededCloudsMatchTheReferenceHull)
{
    struct Case
    {
        hkReferenceHull::Cloud cloud;
        int count;
        int duplicates; // copies of the first points appended, every other one moved inwards by less than
                        // the weld distance
        int snap = 0;   // 1: every point pushed onto the cube's surface (coplanar sets), 2: onto a grid,
                        // 3: onto a line (collinear)
    };
    const Case cases[] = {
        {hkReferenceHull::CLOUD_SPHERE, 4, 0},
        {hkReferenceHull::CLOUD_SPHERE, 12, 4},
        {hkReferenceHull::CLOUD_CUBE, 8, 0},
        {hkReferenceHull::CLOUD_CUBE, 16, 8},
        {hkReferenceHull::CLOUD_BALL, 20, 0},
        {hkReferenceHull::CLOUD_SPHERE, 100, 10},
        {hkReferenceHull::CLOUD_CUBE, 500, 50},
        {hkReferenceHull::CLOUD_BALL, 1000, 0},
        {hkReferenceHull::CLOUD_SPHERE, 2000, 0},
        {hkReferenceHull::CLOUD_CUBE, 2000, 100},
        {hkReferenceHull::CLOUD_CUBE, 60, 0, 1},
        {hkReferenceHull::CLOUD_CUBE, 400, 20, 1},
        {hkReferenceHull::CLOUD_BALL, 300, 0, 2},
        {hkReferenceHull::CLOUD_CUBE, 1000, 0, 2},
        // Flat and collinear sets: a double-sided sheet and a segment, both without volume.
        {hkReferenceHull::CLOUD_DISC, 8, 0},
        {hkReferenceHull::CLOUD_DISC, 300, 30},
        {hkReferenceHull::CLOUD_DISC, 2000, 0},
        {hkReferenceHull::CLOUD_BALL, 50, 10, 3},
    };
    unsigned seed = 7;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "cloud " << c.cloud << " n " << c.count);
        std::vector<Vec> cloud = hkReferenceHull::makeCloud(c.cloud, c.count, seed++);
        for (size_t i = 0; i < cloud.size(); ++i)
        {
            double* axis[3] = {&cloud[i].x, &cloud[i].y, &cloud[i].z};
            if (c.snap == 1) *axis[i % 3] = (i / 3) % 2 ? 1.0 : -1.0;
            if (c.snap == 2)
                for (double* a : axis) *a = std::round(*a * 3.0) / 3.0; // many coplanar and collinear runs
            if (c.snap == 3) cloud[i] = {0.5 * cloud[i].x, -0.25 * cloud[i].x, 0.75 * cloud[i].x};
        }
        std::vector<hkVector4> pts = toVectors(cloud);
        for (int i = 0; i < c.duplicates; ++i)
        {
            hkVector4 d = pts[size_t(i) % pts.size()];
            if (i % 2) // inwards, within a disc's plane
                for (int a = 0; a < (c.cloud == hkReferenceHull::CLOUD_DISC ? 2 : 3); ++a)
                    d(a) *= 1.0f - 1e-4f;
            pts.push_back(d);
        }
        Built b;
        buildHull(pts, b);
        ASSERT_EQ(b.result, HK_SUCCESS);
        expectInside(pts, b.planes, 0.05f);
        expectClosedSurface(b.geometry);
        expectSubset(b.geometry, pts);
        const std::vector<Vec> ref = widen(pts);
        const double expected =
            c.count <= 20 ? hkReferenceHull::bruteForceVolume(ref) : hkReferenceHull::incrementalVolume(ref);
        EXPECT_NEAR(meshVolume(b.geometry), expected, expected > 0 ? 1e-4 * expected : 1e-6);
        if (c.cloud == hkReferenceHull::CLOUD_DISC)
        {
            EXPECT_GE(b.planes.getSize(), 2 + 3); // both faces and at least three sides
        }
        if (c.snap == 3)
        {
            EXPECT_EQ(b.geometry.m_vertices.getSize(), 2);
        }
    }
}

TEST_F(HullTest, CubeCornersGiveTwelveOutwardTriangles)
{
    std::vector<hkVector4> pts = boxCorners(0.0f, 2.0f);
    Built b;
    buildHull(pts, b);
    ASSERT_EQ(b.result, HK_SUCCESS);
    EXPECT_EQ(b.geometry.m_vertices.getSize(), 8);
    ASSERT_EQ(b.geometry.m_triangles.getSize(), 12);
    const hkVector4 centre(1.f, 1.f, 1.f);
    for (int t = 0; t < 12; ++t)
    {
        const hkGeometry::Triangle& tri = b.geometry.m_triangles[t];
        hkVector4 e1, e2, n, out;
        e1.setSub4(b.geometry.m_vertices[tri.m_b], b.geometry.m_vertices[tri.m_a]);
        e2.setSub4(b.geometry.m_vertices[tri.m_c], b.geometry.m_vertices[tri.m_a]);
        n.setCross(e1, e2);
        out.setSub4(b.geometry.m_vertices[tri.m_a], centre);
        EXPECT_GT(n.dot3(out), 0.0f) << "triangle " << t << " is not counter-clockwise from outside";
    }
    // Two triangles per side weld into one plane.
    ASSERT_EQ(b.planes.getSize(), 6);
    for (int p = 0; p < 6; ++p)
    {
        EXPECT_TRUE(hkGeometryUtil::isUnitAxisLength(b.planes[p], 1e-5f));
        EXPECT_TRUE(b.planes[p](3) == 0.0f || std::fabs(b.planes[p](3) + 2.0f) < 1e-5f);
    }
    EXPECT_NEAR(meshVolume(b.geometry), 8.0, 1e-5);
}

TEST_F(HullTest, DegenerateInputs)
{
    struct Case
    {
        const char* name;
        std::vector<hkVector4> points;
        int vertices, triangles, planes;
        hkReal tolerance = 1e-4f; // of the input points against the planes
    };
    const Case cases[] = {
        {"empty", {}, 0, 0, 0},
        {"one point", {hkVector4(1, 2, 3)}, 1, 0, 6},
        // Points closer than 1e-7 of the extent are one point; a small triangle keeps its corners
        // (the weld is relative, not a fixed distance).
        {"near duplicates collapse",
         {hkVector4(0, 0, 0), hkVector4(1, 0, 0), hkVector4(0, 1, 0), hkVector4(0, 0, 1),
          hkVector4(5e-8f, 0, 0), hkVector4(1, 0, 0), hkVector4(0, 1, 5e-8f)},
         4,
         4,
         4},
        {"small triangle", {hkVector4(1, 2, 3), hkVector4(1.001f, 2, 3), hkVector4(1, 2.002f, 3)}, 3, 2, 5},
        {"two points", {hkVector4(0, 0, 0), hkVector4(1, 1, 0)}, 2, 0, 6},
        {"three collinear", {hkVector4(0, 0, 0), hkVector4(2, 0, 0), hkVector4(1, 0, 0)}, 2, 0, 6},
        {"five collinear",
         {hkVector4(0, 0, 0), hkVector4(4, 4, 4), hkVector4(1, 1, 1), hkVector4(3, 3, 3), hkVector4(2, 2, 2)},
         2,
         0,
         6},
        // A flat sheet: two face planes and one side plane per outline edge.
        {"unit square",
         {hkVector4(0, 0, 0), hkVector4(1, 0, 0), hkVector4(1, 1, 0), hkVector4(0, 1, 0)},
         4,
         4,
         6},
        {"triangle", {hkVector4(0, 0, 0), hkVector4(1, 0, 0), hkVector4(0, 1, 0)}, 3, 2, 5},
        {"square with inner points",
         {hkVector4(0, 0, 0), hkVector4(1, 0, 0), hkVector4(1, 1, 0), hkVector4(0, 1, 0),
          hkVector4(0.5f, 0.5f, 0), hkVector4(0.25f, 0.5f, 0), hkVector4(0.5f, 0, 0)},
         4,
         4,
         6},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Built b;
        buildHull(c.points, b);
        EXPECT_EQ(b.result, HK_SUCCESS);
        EXPECT_EQ(b.geometry.m_vertices.getSize(), c.vertices);
        EXPECT_EQ(b.geometry.m_triangles.getSize(), c.triangles);
        EXPECT_EQ(b.planes.getSize(), c.planes);
        expectInside(c.points, b.planes, c.tolerance);
        expectSubset(b.geometry, c.points);
    }
}

TEST_F(HullTest, SinglePointSlabAndCollinearEnds)
{
    Built b;
    buildHull({hkVector4(1, 2, 3)}, b);
    ASSERT_EQ(b.planes.getSize(), 6);
    // The slab's planes all pass through the point (p1 = p0 + x only sets the directions).
    for (int p = 0; p < 6; ++p) EXPECT_NEAR(b.planes[p].dot4xyz1(hkVector4(1, 2, 3)), 0.0f, 1e-5f);

    Built line;
    buildHull({hkVector4(0, 0, 0), hkVector4(2, 0, 0), hkVector4(1, 0, 0)}, line);
    std::set<float> xs;
    for (int i = 0; i < line.geometry.m_vertices.getSize(); ++i) xs.insert(line.geometry.m_vertices[i](0));
    EXPECT_EQ(xs, (std::set<float>{0.0f, 2.0f}));
    // The end planes cut the segment at its ends.
    EXPECT_FALSE(line.planes[0].dot4xyz1(hkVector4(2.1f, 0, 0)) < 0.05f &&
                 line.planes[1].dot4xyz1(hkVector4(2.1f, 0, 0)) < 0.05f &&
                 line.planes[2].dot4xyz1(hkVector4(2.1f, 0, 0)) < 0.05f &&
                 line.planes[3].dot4xyz1(hkVector4(2.1f, 0, 0)) < 0.05f &&
                 line.planes[4].dot4xyz1(hkVector4(2.1f, 0, 0)) < 0.05f &&
                 line.planes[5].dot4xyz1(hkVector4(2.1f, 0, 0)) < 0.05f);
}

TEST_F(HullTest, RedundantPassesDropFaceAndEdgePoints)
{
    std::vector<hkVector4> pts = boxCorners(-1.0f, 1.0f);
    pts.push_back(hkVector4(1.f, 0.f, 0.f));  // middle of a face
    pts.push_back(hkVector4(1.f, 1.f, 0.3f)); // on an edge
    hkHullBuildTolerances tol;
    tol.m_removeRedundant = 1;
    hkHullBuilder builder;
    hkGeometry g;
    ASSERT_TRUE(hkHullBuilder::build(tol, pts.data(), int(pts.size()), builder, g));
    EXPECT_EQ(g.m_vertices.getSize(), 8);
    EXPECT_TRUE(builder.checkConsistency());
    EXPECT_TRUE(hkHullBuilder::validate(tol, pts.data(), int(pts.size()), builder, g));
}

TEST_F(HullTest, ValidationRejectsHullsThatMissPoints)
{
    // The hull of a cube of side 2, checked against the cube plus one more point. The tolerance is
    // 1e-5 of the input's extent, in the input's frame or in its own units alike.
    std::vector<hkVector4> cube = boxCorners(0.0f, 2.0f);
    hkHullBuildTolerances tol;
    hkHullBuilder builder;
    hkGeometry g;
    ASSERT_TRUE(hkHullBuilder::build(tol, cube.data(), 8, builder, g));

    struct Case
    {
        hkVector4 extra;
        bool normalize;
        bool valid;
    };
    const Case cases[] = {
        {hkVector4(2.00001f, 1, 1), false, true},  // outside by 5e-6 of the extent
        {hkVector4(2.00004f, 1, 1), false, false}, // by 2e-5
        {hkVector4(2.00001f, 1, 1), true, true},
        {hkVector4(2.00004f, 1, 1), true, false},
        {hkVector4(1, 1, 1), true, true},
        // An extreme point the hull left out: in the hull's own frame it would sit on the face; in the
        // input's frame it lies well outside.
        {hkVector4(2.4f, 1, 1), true, false},
    };
    for (const Case& c : cases)
    {
        std::vector<hkVector4> input = cube;
        input.push_back(c.extra);
        tol.m_normalizeInput = c.normalize;
        EXPECT_EQ(bool(hkHullBuilder::validate(tol, input.data(), int(input.size()), builder, g)), c.valid)
            << c.extra(0) << " normalize " << c.normalize;
    }
}

TEST_F(HullTest, ValidationFindsPointsOutsideLargeHulls)
{
    // Hulls of many faces (a sphere's, every point a corner; a cylinder's, whose caps hold points that are
    // no corners), each checked against its points and one more: just outside a face, an edge or a
    // vertex (by 2e-5 of the extent: refused) or just inside them (by 5e-6 outside, or inside: accepted),
    // all round the hull.
    for (hkReferenceHull::Cloud kind : {hkReferenceHull::CLOUD_SPHERE, hkReferenceHull::CLOUD_CYLINDER})
    {
        const std::vector<hkVector4> pts = toVectors(hkReferenceHull::makeCloud(kind, 400, 11));
        hkHullBuildTolerances tol;
        tol.m_removeRedundant = 1;
        hkHullBuilder builder;
        hkGeometry g;
        ASSERT_TRUE(hkHullBuilder::build(tol, pts.data(), int(pts.size()), builder, g));
        ASSERT_TRUE(hkHullBuilder::validate(tol, pts.data(), int(pts.size()), builder, g));
        hkHullBuilder::extractTriangles(builder, g);
        const double extent = 2.0;
        std::vector<hkVector4> input = pts;
        input.push_back(hkVector4());
        for (int t = 0; t < g.m_triangles.getSize(); t += 5)
        {
            const hkGeometry::Triangle& tri = g.m_triangles[t];
            const Vec a = hkReferenceHull::vecOf(g.m_vertices[int(tri.m_a)]);
            const Vec b = hkReferenceHull::vecOf(g.m_vertices[int(tri.m_b)]);
            const Vec c = hkReferenceHull::vecOf(g.m_vertices[int(tri.m_c)]);
            Vec n = hkReferenceHull::cross(hkReferenceHull::sub(b, a), hkReferenceHull::sub(c, a));
            const double length = std::sqrt(hkReferenceHull::dot(n, n));
            n = {n.x / length, n.y / length, n.z / length};
            // The face's centre, an edge's middle and a corner.
            const Vec spots[3] = {{(a.x + b.x + c.x) / 3, (a.y + b.y + c.y) / 3, (a.z + b.z + c.z) / 3},
                                  {(a.x + b.x) / 2, (a.y + b.y) / 2, (a.z + b.z) / 2},
                                  a};
            for (int k = 0; k < 3; ++k)
                for (double out : {2e-5, 5e-6, -1e-3})
                {
                    const double d = out * extent;
                    input.back() = hkVector4(hkReal(spots[k].x + d * n.x), hkReal(spots[k].y + d * n.y),
                                             hkReal(spots[k].z + d * n.z));
                    EXPECT_EQ(bool(hkHullBuilder::validate(tol, input.data(), int(input.size()), builder, g)),
                              out < 1e-5)
                        << hkReferenceHull::cloudName(kind) << " triangle " << t << " spot " << k << " out "
                        << out;
                }
        }
    }
}

TEST_F(HullTest, ElementaryHulls)
{
    hkVector4 v[5] = {hkVector4(0, 0, 0), hkVector4(1, 0, 0), hkVector4(2, 0, 0), hkVector4(0, 1, 0),
                      hkVector4(5, 5, 5)};
    hkHullBuilder a;
    a.m_vertices = v;
    a.initPoint(4);
    ASSERT_EQ(a.getNumEdges(), 1);
    EXPECT_TRUE(a.checkConsistency());
    a.initSegment(0, 4);
    ASSERT_EQ(a.getNumEdges(), 2);
    EXPECT_TRUE(a.checkConsistency());

    // Three collinear points in sorted order give the segment of the outer two.
    a.initTriangle(0, 1, 2);
    ASSERT_EQ(a.getNumEdges(), 2);
    EXPECT_EQ(std::set<int>({a.origin(0), a.origin(1)}), std::set<int>({0, 2}));
    // Otherwise a double-sided triangle.
    a.initTriangle(0, 1, 3);
    EXPECT_EQ(a.getNumEdges(), 6);
    EXPECT_TRUE(a.checkConsistency());
}

TEST_F(HullTest, TwoTetrahedraGiveOneValidHull)
{
    std::vector<hkVector4> pts = {
        hkVector4(0, 0, 0), hkVector4(0.2f, 1, 0), hkVector4(0.1f, 0, 1), hkVector4(0.3f, 0.4f, 0.4f),
        hkVector4(2, 0, 0), hkVector4(2.2f, 1, 0), hkVector4(2.1f, 0, 1), hkVector4(2.3f, 0.6f, 0.3f)};
    hkHullBuildTolerances tol;
    tol.m_removeRedundant = 1;
    tol.m_normalizeInput = 1;
    hkHullBuilder builder;
    hkGeometry g;
    ASSERT_TRUE(hkHullBuilder::build(tol, pts.data(), 8, builder, g));
    EXPECT_TRUE(builder.checkConsistency());
    // The fourth point of the left tetrahedron lies inside the joint hull: 7 vertices, 10 faces.
    EXPECT_EQ(g.m_vertices.getSize(), 7);
    EXPECT_EQ(builder.getNumEdges(), 30);
    for (int i = 0; i < g.m_vertices.getSize(); ++i) EXPECT_FALSE(g.m_vertices[i].equals3(pts[3], 0.0f));
    EXPECT_TRUE(hkHullBuilder::validate(tol, pts.data(), 8, builder, g));
}

TEST_F(HullTest, ConsistencyCheckFindsBrokenLinks)
{
    hkVector4 v[3] = {hkVector4(0, 0, 0), hkVector4(1, 0, 0), hkVector4(0, 1, 0)};
    hkHullBuilder b;
    b.m_vertices = v;
    b.initTriangle(0, 1, 2);
    EXPECT_TRUE(b.checkConsistency());
    b.m_edges[0].m_twin = 2; // twin of twin no longer returns
    EXPECT_FALSE(b.checkConsistency());
    b.initTriangle(0, 1, 2);
    b.m_edges[0].m_twin = 9; // out of range
    EXPECT_FALSE(b.checkConsistency());
}

TEST_F(HullTest, RefusedInput)
{
    // More points than 16-bit indices can name, and strides that do not hold x, y, z in whole floats.
    std::vector<hkVector4> many(70000);
    for (size_t i = 0; i < many.size(); ++i) many[i].set(hkReal(i % 41), hkReal(i % 43), hkReal(i % 47));
    Built b;
    buildHull(many, b);
    EXPECT_EQ(b.result, HK_FAILURE);
    EXPECT_EQ(b.geometry.m_vertices.getSize(), 0);
    EXPECT_EQ(b.geometry.m_triangles.getSize(), 0);

    const float raw[15] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 1};
    const int strides[] = {13, 8, 0, -12};
    for (int stride : strides)
    {
        hkGeometry g;
        hkArray<hkVector4> planes;
        EXPECT_EQ(hkGeometryUtil::createConvexHull(hkStrided::of(raw, 4, stride), g, planes), HK_FAILURE)
            << stride;
        EXPECT_EQ(g.m_vertices.getSize(), 0);
    }
    // Twelve and twenty bytes are fine.
    hkGeometry g;
    hkArray<hkVector4> planes;
    EXPECT_EQ(hkGeometryUtil::createConvexHull(hkStrided::of(raw, 4, 12), g, planes), HK_SUCCESS);
    EXPECT_EQ(g.m_vertices.getSize(), 4);
    const float wide[20] = {0, 0, 0, 9, 9, 1, 0, 0, 9, 9, 0, 1, 0, 9, 9, 0, 0, 1, 9, 9};
    hkGeometry g2;
    hkArray<hkVector4> planes2;
    EXPECT_EQ(hkGeometryUtil::createConvexHull(hkStrided::of(wide, 4, 20), g2, planes2), HK_SUCCESS);
    EXPECT_NEAR(meshVolume(g2), 1.0 / 6.0, 1e-6);
}

TEST_F(HullTest, FlatModeKeepsEdgesAndVerticesTogether)
{
    // A flat disc with points on its edges: in mode 2 the outline replaces the hull, and the half-edges
    // must index the outline's vertices.
    std::vector<hkVector4> pts = toVectors(hkReferenceHull::makeCloud(hkReferenceHull::CLOUD_DISC, 60, 3));
    for (int mode : {1, 2})
    {
        hkHullBuilder builder;
        hkGeometry g;
        const hkBool ok =
            hkHullBuilder::buildFromPoints(hkStrided::of(pts.data(), int(pts.size())), builder, g, mode);
        EXPECT_TRUE(ok) << mode;
        EXPECT_TRUE(builder.checkConsistency());
        for (int e = 0; e < builder.getNumEdges(); ++e) ASSERT_LT(builder.origin(e), g.m_vertices.getSize());
        hkHullBuilder::extractTriangles(builder, g);
        for (int t = 0; t < g.m_triangles.getSize(); ++t)
        {
            EXPECT_LT(g.m_triangles[t].m_a, g.m_vertices.getSize());
            EXPECT_LT(g.m_triangles[t].m_b, g.m_vertices.getSize());
            EXPECT_LT(g.m_triangles[t].m_c, g.m_vertices.getSize());
        }
        EXPECT_NEAR(meshVolume(g), 0.0, 1e-6);
    }
    Built flat;
    buildHull(pts, flat, 2);
    EXPECT_EQ(flat.result, HK_SUCCESS);
    expectInside(pts, flat.planes, 1e-4f);
}

TEST_F(HullTest, ManySmallSeededClouds)
{
    // Small and mid-size clouds of every kind, many seeds: each must validate and match the reference.
    const int rounds = std::getenv("HK_HULL_ROUNDS") ? std::atoi(std::getenv("HK_HULL_ROUNDS")) : 200;
    std::mt19937 rng(99);
    hkHullBuilder::resetStats();
    for (int round = 0; round < rounds; ++round)
    {
        const auto kind = hkReferenceHull::Cloud(round % 4);
        const int n = 4 + int(rng() % 150);
        std::vector<Vec> cloud = hkReferenceHull::makeCloud(kind, n, 1000u + unsigned(round));
        if (round % 5 == 4) // on a half grid: many coplanar and collinear points
            for (Vec& v : cloud)
                v = {std::round(v.x * 2) / 2, std::round(v.y * 2) / 2, std::round(v.z * 2) / 2};
        if (round % 5 == 3 && kind != hkReferenceHull::CLOUD_DISC) // on the faces of a cube
            for (size_t i = 0; i < cloud.size(); ++i)
            {
                double* axis[3] = {&cloud[i].x, &cloud[i].y, &cloud[i].z};
                *axis[i % 3] = (i / 3) % 2 ? 1.0 : -1.0;
            }
        const std::vector<hkVector4> pts = toVectors(cloud);
        SCOPED_TRACE(::testing::Message() << "round " << round << " kind " << kind << " n " << n);
        Built b;
        buildHull(pts, b);
        ASSERT_EQ(b.result, HK_SUCCESS);
        expectInside(pts, b.planes, 0.05f);
        expectSubset(b.geometry, pts);
        hkHullBuilder builder;
        hkGeometry g;
        ASSERT_TRUE(hkHullBuilder::buildFromPoints(hkStrided::of(pts.data(), n), builder, g, 1));
        ASSERT_TRUE(builder.checkConsistency());
        const double expected = hkReferenceHull::incrementalVolume(widen(pts));
        if (expected > 0)
        {
            expectClosedSurface(b.geometry);
            EXPECT_NEAR(meshVolume(b.geometry), expected, 1e-4 * expected);
        }
        else
            EXPECT_NEAR(meshVolume(b.geometry), 0.0, 1e-6);
    }
    // Each hull was the merge's own and passed validation the first time. Clouds on a half grid (points of
    // one plane ahead of a wrap step, whose turning key rounding put at the end of the turn instead of its
    // start) made merges go wrong, and the ladder's last rung built them.
    const hkHullBuildStats stats = hkHullBuilder::getStats();
    EXPECT_EQ(stats.m_validationFailures, 0);
    EXPECT_EQ(stats.m_fallbacks, 0);
}

TEST_F(HullTest, PlanarOutlineReplacesTheHullWithMatchingEdges)
{
    // A builder left with the edges of another hull (here a cube of eight vertices): after the outline
    // of a square with inner and edge points replaces it, every half-edge names an outline vertex.
    std::vector<hkVector4> cube = boxCorners(0.0f, 1.0f);
    hkHullBuildTolerances tol;
    hkHullBuilder builder;
    hkGeometry g;
    ASSERT_TRUE(hkHullBuilder::build(tol, cube.data(), 8, builder, g));
    ASSERT_EQ(builder.getNumEdges(), 36);

    const std::vector<hkVector4> square = {hkVector4(0, 0, 2), hkVector4(3, 0, 2), hkVector4(3, 3, 2),
                                           hkVector4(0, 3, 2), hkVector4(1, 1, 2), hkVector4(1.5f, 0, 2)};
    hkHullBuilder::rebuildAsPlanarOutline(hkVector4(0, 0, 1, -2), square.data(), int(square.size()), builder,
                                          g);
    ASSERT_EQ(g.m_vertices.getSize(), 4);
    EXPECT_TRUE(builder.checkConsistency());
    for (int e = 0; e < builder.getNumEdges(); ++e) EXPECT_LT(builder.origin(e), 4);
    EXPECT_EQ(builder.getNumEdges(), 12); // two triangles on each side
    tol.m_flatMode = 1;
    EXPECT_TRUE(hkHullBuilder::validate(tol, square.data(), int(square.size()), builder, g));
}

TEST_F(HullTest, ExtremeInputEndsCleanly)
{
    // Non-finite coordinates are refused; huge, tiny and heavily repeated sets give a hull that holds
    // every point, without crashing or hanging.
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    for (float bad : {inf, -inf, nan})
    {
        std::vector<hkVector4> pts = boxCorners(0.0f, 1.0f);
        pts[3](1) = bad;
        Built b;
        buildHull(pts, b);
        EXPECT_EQ(b.result, HK_FAILURE);
        EXPECT_EQ(b.geometry.m_vertices.getSize(), 0);
        EXPECT_EQ(b.planes.getSize(), 0);
    }
    struct Case
    {
        const char* name;
        std::vector<hkVector4> points;
    };
    std::vector<hkVector4> repeated;
    for (int i = 0; i < 3000; ++i) repeated.push_back(i % 2 ? hkVector4(1, 2, 3) : hkVector4(-1, 0, 5));
    std::vector<hkVector4> huge = toVectors(hkReferenceHull::makeCloud(hkReferenceHull::CLOUD_BALL, 200, 5));
    for (hkVector4& p : huge) p.mul4(1e15f);
    std::vector<hkVector4> far = toVectors(hkReferenceHull::makeCloud(hkReferenceHull::CLOUD_CUBE, 200, 6));
    for (hkVector4& p : far) p.add4(hkVector4(1e4f, -2e4f, 3e4f));
    std::vector<hkVector4> grid;
    for (int x = 0; x < 6; ++x)
        for (int y = 0; y < 6; ++y)
            for (int z = 0; z < 6; ++z) grid.push_back(hkVector4(hkReal(x), hkReal(y), hkReal(z)));
    const Case cases[] = {{"two points repeated", repeated},
                          {"huge", huge},
                          {"far from the origin", far},
                          {"integer grid", grid}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Built b;
        buildHull(c.points, b);
        hkVector4 mn, mx;
        hkGeometryUtil::computeAabb(c.points.data(), int(c.points.size()), mn, mx);
        hkVector4 extent;
        extent.setSub4(mx, mn);
        const hkReal scale = hkMath::max2(extent(0), hkMath::max2(extent(1), extent(2)));
        expectInside(c.points, b.planes, 0.05f * hkMath::max2(scale, 1.0f));
    }
}

TEST_F(HullTest, OnlyCornersStayAndTheCornerCheckCatchesTheRest)
{
    // Points on the faces of a cube and on an integer grid: many lie inside a flat region or on a straight
    // edge of the hull. Insertion replaces a flat region whole when a new point in its plane lies outside
    // it, so none of them stays a vertex. With that turned off some do, and the corner check finds them
    // and builds again from the corners: the same hull, vertex for vertex.
    std::vector<hkVector4> grid;
    for (int x = 0; x < 5; ++x)
        for (int y = 0; y < 5; ++y)
            for (int z = 0; z < 5; ++z) grid.push_back(hkVector4(hkReal(x), hkReal(y), hkReal(z)));
    const std::vector<std::vector<hkVector4>> clouds = {
        toVectors(hkReferenceHull::makeCloud(hkReferenceHull::CLOUD_CUBE_SURFACE, 1000, 31)), grid,
        toVectors(hkReferenceHull::makeCloud(hkReferenceHull::CLOUD_CYLINDER, 600, 32))};
    for (const std::vector<hkVector4>& cloud : clouds)
    {
        hkInplaceArray<hkHullGridPoint, 64> points;
        ASSERT_TRUE(hkHullExact::toGrid(cloud.data(), int(cloud.size()), points));
        hkHullExact::sortAndWeld(points, hkHullBuildTolerances().m_weldDistanceSq);
        auto vertices = [&](bool removeRedundant, bool whole)
        {
            hkArray<hkHullEdge> edges;
            hkArray<hkUint32> corners;
            EXPECT_EQ(hkHullExact::buildHull(points.begin(), points.getSize(), removeRedundant, 1e-6f, edges,
                                             corners, whole),
                      3);
            std::set<int> used;
            for (int e = 0; e < edges.getSize(); ++e) used.insert(int(edges[e].m_origin));
            return used;
        };
        const std::set<int> corners = vertices(false, true);
        EXPECT_EQ(vertices(true, true), corners);
        EXPECT_GT(vertices(false, false).size(), corners.size());
        EXPECT_EQ(vertices(true, false), corners);
    }
}
