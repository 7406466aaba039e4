// Hulls against an independent reference hull in double precision: seeded clouds of every kind at unit
// scale and scaled by 1e-4 and 1e4, thin point sets, tiny and huge boxes, and the planes' fit to the hull.
// Every distance is measured in units of the input's extent.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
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
class HullReferenceTest : public ::testing::Test
{
protected:
    hkScopedTestMemory m_memory;
};

// What the hull may differ from the exact hull of its input by, in units of the input's extent.
constexpr double kHullTolerance = 1e-5;

struct Built
{
    hkResult result = HK_FAILURE;
    hkGeometry geometry;
    hkArray<hkVector4> planes;
};

hkReferenceHull::BuiltHull plain(const Built& b)
{
    return hkReferenceHull::plainHull(b.geometry, b.planes);
}

hkReferenceHull::Comparison buildAndCompare(const std::vector<hkVector4>& pts, Built& b)
{
    b.result =
        hkGeometryUtil::createConvexHull(hkStrided::of(pts.data(), int(pts.size())), b.geometry, b.planes);
    const std::vector<Vec> exact = widen(pts);
    return hkReferenceHull::compare(exact, plain(b), hkReferenceHull::incrementalHull(exact));
}

// The cloud turned by a seeded rotation and moved by offset, as a user's mesh placed in a level would be.
std::vector<Vec> turnedAndMoved(std::vector<Vec> cloud, unsigned rotationSeed, const double offset[3])
{
    std::mt19937 rng(rotationSeed);
    double r[3][3];
    hkReferenceHull::seededRotation(rng, r);
    for (Vec& p : cloud)
    {
        const double q[3] = {p.x, p.y, p.z};
        double t[3];
        for (int i = 0; i < 3; ++i) t[i] = r[i][0] * q[0] + r[i][1] * q[1] + r[i][2] * q[2] + offset[i];
        p = {t[0], t[1], t[2]};
    }
    return cloud;
}

// Every figure of a comparison within the tolerance; the volume relative to the reference's unless the
// caller judges a hull too thin for that itself.
void expectMatchesReference(const hkReferenceHull::Comparison& c, const Built& b, bool relativeVolume = true)
{
    EXPECT_EQ(b.result, HK_SUCCESS);
    EXPECT_LE(c.outsidePlanes, kHullTolerance) << "an input point lies outside a plane";
    EXPECT_LE(c.outsideFaces, kHullTolerance) << "an input point lies outside a hull triangle";
    EXPECT_LE(c.missingVertex, kHullTolerance) << "a corner of the exact hull is missing";
    EXPECT_LE(c.looseFaces, kHullTolerance) << "a hull triangle lies on no plane";
    EXPECT_LE(c.loosePlanes, kHullTolerance) << "a plane touches no hull vertex";
    EXPECT_EQ(c.foreignVertices, 0) << "hull vertices that are not input points";
    if (relativeVolume)
    {
        EXPECT_LE(c.volumeError, kHullTolerance) << "reference volume off (relative)";
    }
}
} // namespace

TEST_F(HullReferenceTest, CloudsOfEveryKindAndScaleMatchTheReference)
{
    // Set HK_HULL_FULL=1 for the full sizes (5,000 and 20,000 points of every kind); the default sizes run
    // in a second or two.
    const bool full = std::getenv("HK_HULL_FULL") != nullptr;
    const hkReferenceHull::Cloud kinds[] = {
        hkReferenceHull::CLOUD_BALL,         hkReferenceHull::CLOUD_CUBE,
        hkReferenceHull::CLOUD_SPHERE,       hkReferenceHull::CLOUD_CYLINDER,
        hkReferenceHull::CLOUD_CUBE_SURFACE, hkReferenceHull::CLOUD_SLAB,
        hkReferenceHull::CLOUD_TILTED_SLAB,  hkReferenceHull::CLOUD_BICONE,
        hkReferenceHull::CLOUD_CONE};
    std::vector<int> sizes = {4, 5, 9, 30, 200, 1000};
    if (full) sizes.insert(sizes.end(), {5000, 20000});
    hkHullBuilder::resetStats();
    for (hkReferenceHull::Cloud kind : kinds)
        for (int n : sizes)
            for (double scale : {1.0, 1e-4, 1e4})
            {
                SCOPED_TRACE(::testing::Message()
                             << hkReferenceHull::cloudName(kind) << " n " << n << " scale " << scale);
                const std::vector<hkVector4> pts = toVectors(
                    hkReferenceHull::makeCloud(kind, n, 100u + unsigned(n) + unsigned(kind), scale));
                Built b;
                expectMatchesReference(buildAndCompare(pts, b), b);
            }
    // Every one of these hulls is the merge's own: no wrap gave up, no hull failed validation, and the
    // retry ladder's last rung (insertion) was never needed.
    const hkHullBuildStats stats = hkHullBuilder::getStats();
    EXPECT_EQ(stats.m_builds, int(sizeof(kinds) / sizeof(kinds[0]) * sizes.size() * 3));
    EXPECT_EQ(stats.m_wrapsGivenUp, 0);
    EXPECT_EQ(stats.m_validationFailures, 0);
    EXPECT_EQ(stats.m_fallbacks, 0);
}

TEST_F(HullReferenceTest, TurnedAndMovedBiconesAndConesMatchTheReference)
{
    // An apex is a vertex of degree up to half the points: the merge turns round it for many steps while
    // the other end walks the circle. Turned and moved off the origin, the circle's points are no longer
    // exactly coplanar on the grid, and the apex's neighbours are met in another order at every step. With
    // 2,500 points, close circle points make slivers whose grid corners differ from their own coordinates
    // enough to tilt the triangle's plane under an apex.
    const hkReferenceHull::Cloud kinds[] = {hkReferenceHull::CLOUD_BICONE, hkReferenceHull::CLOUD_CONE};
    for (hkReferenceHull::Cloud kind : kinds)
        for (int n : {12, 60, 400, 2500})
            for (unsigned seed : {1u, 2u})
            {
                SCOPED_TRACE(::testing::Message()
                             << hkReferenceHull::cloudName(kind) << " n " << n << " seed " << seed);
                const double offset[3] = {seed * 7.0, -3.0, 0.5};
                const std::vector<hkVector4> pts = toVectors(
                    turnedAndMoved(hkReferenceHull::makeCloud(kind, n, seed, seed == 2 ? 30.0 : 1.0),
                                   seed + 10u * unsigned(n), offset));
                Built b;
                expectMatchesReference(buildAndCompare(pts, b), b);
            }
}

TEST_F(HullReferenceTest, CloudsWithPointsInPlanesAcrossEachAxisMatchTheReference)
{
    // Bicones, cones, cylinders and cube surfaces with their axis along x, y or z (the coordinates swapped,
    // so that their circles, caps and faces stay exactly in planes across an axis), some moved off the
    // origin: the recursion builds ranges of such a plane's points directly, a fan on one side and the
    // outline's ears on the other, and the points in one plane are first cut to their outline's corners.
    const hkReferenceHull::Cloud kinds[] = {hkReferenceHull::CLOUD_BICONE, hkReferenceHull::CLOUD_CONE,
                                            hkReferenceHull::CLOUD_CYLINDER,
                                            hkReferenceHull::CLOUD_CUBE_SURFACE};
    for (hkReferenceHull::Cloud kind : kinds)
        for (int axis = 0; axis < 3; ++axis)
            for (int n : {9, 40, 300, 1500})
                for (unsigned seed : {1u, 2u})
                {
                    SCOPED_TRACE(::testing::Message() << hkReferenceHull::cloudName(kind) << " axis " << axis
                                                      << " n " << n << " seed " << seed);
                    std::vector<Vec> cloud =
                        hkReferenceHull::makeCloud(kind, n, seed, seed == 2 ? 30.0 : 1.0);
                    for (Vec& p : cloud)
                    {
                        const double c[3] = {p.x, p.y, p.z};
                        // Turned round the axes; a power of two moves nothing off the grid's planes.
                        p = {c[(axis + 1) % 3] + (seed == 2 ? 64.0 : 0.0), c[(axis + 2) % 3], c[axis % 3]};
                    }
                    Built b;
                    expectMatchesReference(buildAndCompare(toVectors(cloud), b), b);
                }
}

TEST_F(HullReferenceTest, TurnedAndMovedDiscsHoldEveryPoint)
{
    // A flat disc turned and moved is flat no more once its coordinates are rounded to floats: its points
    // lie up to about 1e-6 of the extent off its plane. Taken for a double-sided sheet, its triangles tilt
    // with their corners' rounding (the ears of a round outline are slivers) and left points off the plane
    // up to 4e-4 of the extent outside them. The thin solid holds every point in its triangles and planes.
    for (int n : {1000, 2500})
        for (unsigned seed : {3u, 4u, 5u})
            for (double scale : {1.0, 30.0, 1e4})
            {
                SCOPED_TRACE(::testing::Message() << "n " << n << " seed " << seed << " scale " << scale);
                const double offset[3] = {seed * 5.0 * scale, -2.0 * scale, 0.3 * scale};
                const std::vector<hkVector4> pts = toVectors(
                    turnedAndMoved(hkReferenceHull::makeCloud(hkReferenceHull::CLOUD_DISC, n, seed, scale),
                                   seed * 977u + unsigned(n), offset));
                Built b;
                expectMatchesReference(buildAndCompare(pts, b), b, false);
                // The solid is about 1e-6 of the extent thick: its volume is compared in units of the
                // extent's cube, not relative to itself.
                const std::vector<Vec> exact = widen(pts);
                const double extent = hkReferenceHull::extentOf(exact);
                EXPECT_LE(std::fabs(hkReferenceHull::meshVolume(plain(b)) -
                                    hkReferenceHull::incrementalVolume(exact)),
                          kHullTolerance * extent * extent * extent);
            }
}

TEST_F(HullReferenceTest, LargeCylinderCloudIsWhole)
{
    // A third of the points on each cap and a third on the side: the side points are all corners of the
    // hull, the caps are exactly flat. Such a cloud of 5,000 points took minutes before (scaled ones are in
    // the table above and, at full size, in its HK_HULL_FULL run).
    const std::vector<hkVector4> pts =
        toVectors(hkReferenceHull::makeCloud(hkReferenceHull::CLOUD_CYLINDER, 5000, 77));
    Built b;
    const hkReferenceHull::Comparison c = buildAndCompare(pts, b);
    expectMatchesReference(c, b);
    EXPECT_GT(b.geometry.m_vertices.getSize(), 1700); // every side point and the caps' rims
}

TEST_F(HullReferenceTest, ThinFivePointSetsKeepEveryCorner)
{
    // Sets about 0.02 thick whose five points are all corners of their hull.
    const std::vector<std::vector<hkVector4>> sets = {
        {hkVector4(-0.634176016f, -0.116029501f, -0.00595236756f),
         hkVector4(-0.756824553f, -0.159355879f, 0.00108988525f),
         hkVector4(0.660778046f, 0.632885814f, 0.00522261113f),
         hkVector4(-0.511010468f, 0.161502719f, -0.00294571812f),
         hkVector4(-0.364812791f, 0.0404682159f, -0.00368641061f)},
        {hkVector4(-0.268626451f, 0.643673539f, -0.00131727639f),
         hkVector4(-0.14062655f, 0.925934553f, -0.00881823059f),
         hkVector4(-0.559464931f, -0.850344479f, 0.00577752572f),
         hkVector4(0.75131011f, 0.87097466f, 0.00691900728f),
         hkVector4(-0.0078984499f, -0.125123441f, 0.00468625315f)},
        {hkVector4(0.680267453f, -0.201508641f, -0.00701334234f),
         hkVector4(0.177001476f, 0.250943542f, -0.000482675416f),
         hkVector4(-0.688659906f, -0.284912527f, 0.00735823717f),
         hkVector4(-0.854842782f, 0.646198153f, -0.00729724439f),
         hkVector4(-0.491488934f, 0.84666121f, 0.00711081503f)},
        {hkVector4(0.890349865f, -0.886981964f, -0.00500138849f),
         hkVector4(-0.265808284f, -0.101777792f, -0.00525785191f),
         hkVector4(-0.0257584453f, -0.20302695f, -0.00883917604f),
         hkVector4(0.701186895f, 0.668590546f, -0.0075179087f),
         hkVector4(0.865948677f, -0.678102851f, -0.00531414617f)}};
    for (size_t s = 0; s < sets.size(); ++s)
    {
        SCOPED_TRACE(s);
        Built b;
        const hkReferenceHull::Comparison c = buildAndCompare(sets[s], b);
        EXPECT_EQ(b.geometry.m_vertices.getSize(), 5);
        expectMatchesReference(c, b);
        const double expected = hkReferenceHull::bruteForceVolume(widen(sets[s]));
        EXPECT_NEAR(hkReferenceHull::meshVolume(plain(b)), expected, 1e-5 * expected);
    }
}

TEST_F(HullReferenceTest, TinyHugeAndFarBoxesKeepTheirCorners)
{
    // The eight corners of a box turned about (1, 2, 3), of every size from a millimetre to 3e19, and a
    // small box far from the origin.
    struct Case
    {
        double halfExtent;
        double offset;
    };
    const Case cases[] = {{1e-3, 0}, {2e-3, 0}, {1, 0}, {1e4, 0}, {3e19, 0}, {1e-3, 10}, {0.5, 3e4}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "half extent " << c.halfExtent << " offset " << c.offset);
        const Vec axis = {1 / std::sqrt(14.0), 2 / std::sqrt(14.0), 3 / std::sqrt(14.0)};
        const double cs = std::cos(0.4), sn = std::sin(0.4);
        std::vector<Vec> corners;
        for (int i = 0; i < 8; ++i)
        {
            const Vec v = {i & 1 ? c.halfExtent : -c.halfExtent, i & 2 ? c.halfExtent : -c.halfExtent,
                           i & 4 ? c.halfExtent : -c.halfExtent};
            const Vec kv = hkReferenceHull::cross(axis, v);
            const double kd = hkReferenceHull::dot(axis, v) * (1 - cs);
            corners.push_back({v.x * cs + kv.x * sn + axis.x * kd + c.offset,
                               v.y * cs + kv.y * sn + axis.y * kd + c.offset,
                               v.z * cs + kv.z * sn + axis.z * kd + c.offset});
        }
        const std::vector<hkVector4> pts = toVectors(corners);
        Built b;
        const hkReferenceHull::Comparison cmp = buildAndCompare(pts, b);
        EXPECT_EQ(b.geometry.m_vertices.getSize(), 8);
        if (c.offset == 0.0)
        {
            EXPECT_EQ(b.planes.getSize(), 6);
            expectMatchesReference(cmp, b);
        }
        else
        {
            // Far from the origin the corners, rounded to floats of that size, are a box only roughly (two
            // triangles of a side need not share a plane), and the float planes hold the box only as well
            // as floats of that size can.
            EXPECT_EQ(b.result, HK_SUCCESS);
            EXPECT_EQ(cmp.foreignVertices, 0);
            EXPECT_LE(cmp.volumeError, kHullTolerance);
        }
    }
}

TEST_F(HullReferenceTest, TurnedBoxesWithPointsOnEdgesAndFacesGiveTheBox)
{
    // The points of a box subdivided m times along each side (its corners, points along its edges and on
    // its faces, as in a modelled mesh), turned by seeded rotations and rounded to floats: an edge point
    // then lies within rounding of the line through its neighbours, and the hull has thin faces along the
    // box's edges whose corners are nearly on one line. Their planes taken from the rounded corners could
    // point anywhere, even inwards: validation refused one such hull in ten for m = 1 and one in three for
    // m = 3, and the mass properties fell back to the axis-aligned bounds. Each hull is the box up to
    // rounding (points that rounding moved out of a side stay as corners): its eight corners, every point
    // inside every plane, each plane on a vertex, the box's volume.
    std::mt19937 rng(2024);
    for (int m : {1, 2, 3})
        for (double scale : {1e-3, 1.0, 1e3})
            for (int turn = 0; turn < 12; ++turn)
            {
                SCOPED_TRACE(::testing::Message() << "m " << m << " scale " << scale << " turn " << turn);
                double r[3][3];
                hkReferenceHull::seededRotation(rng, r);
                const double half[3] = {scale, 0.7 * scale, 0.4 * scale};
                std::vector<Vec> points;
                hkReferenceHull::Hull box; // the corners' indices and the box's volume
                box.dimension = 3;
                box.volume = 8 * half[0] * half[1] * half[2];
                for (int i = -m; i <= m; ++i)
                    for (int j = -m; j <= m; ++j)
                        for (int k = -m; k <= m; ++k)
                        {
                            const int onSides = (std::abs(i) == m) + (std::abs(j) == m) + (std::abs(k) == m);
                            if (onSides == 0) continue;
                            if (onSides == 3) box.vertices.push_back(int(points.size()));
                            const double local[3] = {half[0] * i / m, half[1] * j / m, half[2] * k / m};
                            double p[3];
                            for (int a = 0; a < 3; ++a)
                                p[a] = r[a][0] * local[0] + r[a][1] * local[1] + r[a][2] * local[2];
                            points.push_back({p[0], p[1], p[2]});
                        }
                const std::vector<hkVector4> pts = toVectors(points);
                Built b;
                b.result = hkGeometryUtil::createConvexHull(hkStrided::of(pts.data(), int(pts.size())),
                                                            b.geometry, b.planes);
                ASSERT_EQ(b.result, HK_SUCCESS);
                const hkReferenceHull::Comparison c = hkReferenceHull::compare(widen(pts), plain(b), box);
                EXPECT_LE(c.outsidePlanes, kHullTolerance);
                EXPECT_LE(c.loosePlanes, kHullTolerance);
                EXPECT_LE(c.looseFaces, kHullTolerance);
                EXPECT_EQ(c.missingVertex, 0.0);
                EXPECT_EQ(c.foreignVertices, 0);
                EXPECT_LE(c.volumeError, kHullTolerance);
            }
}

TEST_F(HullReferenceTest, ExtremeCoordinatesGiveTheHullOrAFailure)
{
    // Clouds whose squared coordinates overflow single precision: either the right hull or a failure,
    // never a wrong hull reported as success.
    for (double scale : {3e19, 1e30, 1e37})
    {
        SCOPED_TRACE(scale);
        const std::vector<hkVector4> pts =
            toVectors(hkReferenceHull::makeCloud(hkReferenceHull::CLOUD_BALL, 200, 9, scale));
        Built b;
        const hkReferenceHull::Comparison c = buildAndCompare(pts, b);
        if (b.result != HK_SUCCESS) continue;
        EXPECT_LE(c.outsideFaces, kHullTolerance);
        EXPECT_LE(c.missingVertex, kHullTolerance);
        EXPECT_EQ(c.foreignVertices, 0);
        EXPECT_LE(c.volumeError, kHullTolerance);
        EXPECT_GE(b.planes.getSize(), 4);
    }
}

TEST_F(HullReferenceTest, PlanesKeepShallowCreases)
{
    // A box whose top is a flat pyramid: its apex stands 2e-5 of the extent above the corners, so the
    // four top faces turn by about 2e-5 against each other. Each is a face of the hull and keeps a plane
    // of its own; a plane standing in for a neighbour would leave that neighbour's corners 4e-5 off it.
    std::vector<hkVector4> pts;
    for (int i = 0; i < 8; ++i)
        pts.push_back(hkVector4(i & 1 ? 1.f : -1.f, i & 2 ? 1.f : -1.f, i & 4 ? 0.f : -2.f));
    pts.push_back(hkVector4(0.0f, 0.0f, 4e-5f));
    Built b;
    const hkReferenceHull::Comparison c = buildAndCompare(pts, b);
    EXPECT_EQ(b.geometry.m_vertices.getSize(), 9);
    EXPECT_EQ(b.planes.getSize(), 9); // five sides and the four top faces
    expectMatchesReference(c, b);
}

TEST_F(HullReferenceTest, ValidationCountsEveryVertexOfTheHull)
{
    // A tetrahedron's faces over a vertex list that also holds an inner point the faces do not use: every
    // face is matched and every point is inside, but V - E + F = 5 - 6 + 4 is not 2, and a hull whose
    // vertices are not all on its surface is not a valid hull.
    std::vector<hkVector4> pts = {hkVector4(0, 0, 0), hkVector4(1, 0, 0), hkVector4(0, 1, 0),
                                  hkVector4(0, 0, 1)};
    hkHullBuildTolerances tol;
    tol.m_normalizeInput = 1;
    hkHullBuilder builder;
    hkGeometry g;
    ASSERT_TRUE(hkHullBuilder::build(tol, pts.data(), 4, builder, g));
    ASSERT_EQ(g.m_vertices.getSize(), 4);
    ASSERT_EQ(builder.getNumEdges(), 12);
    EXPECT_TRUE(hkHullBuilder::validate(tol, pts.data(), 4, builder, g));

    const hkVector4 inner(0.1f, 0.1f, 0.1f);
    g.m_vertices.pushBack(inner);
    builder.m_vertices = g.m_vertices.begin();
    pts.push_back(inner);
    EXPECT_FALSE(hkHullBuilder::validate(tol, pts.data(), 5, builder, g));
}

TEST_F(HullReferenceTest, ValidationRefusesAFaceGivenTwice)
{
    // A tetrahedron's hull and, beside it, one more triangle given twice the same way round: every edge of
    // the triangle lies in two faces, as on a closed surface, but the surface comes in two pieces, so the
    // count of its vertices, edges and faces is not a sphere's. Given the other way round it is the same.
    std::vector<hkVector4> pts = {hkVector4(0, 0, 0), hkVector4(1, 0, 0), hkVector4(0, 1, 0),
                                  hkVector4(0, 0, 1)};
    hkHullBuildTolerances tol;
    hkHullBuilder builder;
    hkGeometry g;
    ASSERT_TRUE(hkHullBuilder::build(tol, pts.data(), 4, builder, g));
    ASSERT_TRUE(hkHullBuilder::validate(tol, pts.data(), 4, builder, g));
    hkHullBuilder::extractTriangles(builder, g);
    // Three more corners inside the tetrahedron's bounds, and the triangles over all of them.
    const hkVector4 extra[3] = {hkVector4(0.1f, 0.1f, 0.1f), hkVector4(0.3f, 0.1f, 0.1f),
                                hkVector4(0.1f, 0.3f, 0.1f)};
    for (const hkVector4& p : extra)
    {
        g.m_vertices.pushBack(p);
        pts.push_back(p);
    }
    for (int turn = 0; turn < 2; ++turn)
    {
        SCOPED_TRACE(turn);
        hkArray<hkGeometry::Triangle> triangles;
        for (int t = 0; t < g.m_triangles.getSize(); ++t) triangles.pushBack(g.m_triangles[t]);
        triangles.expandOne().set(4, 5, 6);
        if (turn == 0)
            triangles.expandOne().set(4, 5, 6);
        else
            triangles.expandOne().set(4, 6, 5);
        hkHullBuilder twice;
        twice.m_vertices = g.m_vertices.begin();
        // Two faces over the same corners the same way round have no twins for a half-edge structure; the
        // faces are what validation reads, through the half-edges' cycles.
        twice.m_edges.clear();
        for (int t = 0; t < triangles.getSize(); ++t)
        {
            const int e = twice.m_edges.getSize();
            twice.m_edges.expandOne().set(int(triangles[t].m_a), e, e + 1);
            twice.m_edges.expandOne().set(int(triangles[t].m_c), e + 1, e + 2);
            twice.m_edges.expandOne().set(int(triangles[t].m_b), e + 2, e);
        }
        EXPECT_FALSE(hkHullBuilder::validate(tol, pts.data(), int(pts.size()), twice, g));
    }
}

TEST_F(HullReferenceTest, DegenerateAndExtremeInputsGiveTheirHullOrAFailure)
{
    // Each input gives a failure or its right hull: a point, a segment, a flat sheet (a set within 1e-6 of
    // its extent of a line or a plane counts as one) or a solid, every input point inside the planes, the
    // planes tight, the vertices input points. Never a wrong hull reported as success.
    auto box = [](double h, double o)
    {
        std::vector<hkVector4> v;
        for (int i = 0; i < 8; ++i)
            v.push_back(hkVector4(hkReal(i & 1 ? h + o : o - h), hkReal(i & 2 ? h + o : o - h),
                                  hkReal(i & 4 ? h + o : o - h)));
        return v;
    };
    auto repeat = [](const std::vector<hkVector4>& v, int times)
    {
        std::vector<hkVector4> out;
        for (int i = 0; i < times; ++i) out.insert(out.end(), v.begin(), v.end());
        return out;
    };
    std::vector<hkVector4> line, circle, tiltedDisc, thinSlab, flatSlab, outlier, gridPoints;
    for (int i = 0; i < 100; ++i)
    {
        const float t = i * 0.0137f - 0.4f;
        line.push_back(hkVector4(0.3f * t, -0.7f * t + 1, 0.11f * t + 2)); // collinear up to rounding
        circle.push_back(hkVector4(std::cos(i * 0.0628f), std::sin(i * 0.0628f), 0.5f));
    }
    for (const hkVector4& p : toVectors(hkReferenceHull::makeCloud(hkReferenceHull::CLOUD_DISC, 300, 4)))
        tiltedDisc.push_back(
            hkVector4(p(0), 0.6f * p(1), 0.8f * p(1) + 0.3f * p(0))); // coplanar up to rounding
    for (const hkVector4& p : toVectors(hkReferenceHull::makeCloud(hkReferenceHull::CLOUD_CUBE, 200, 5)))
    {
        thinSlab.push_back(hkVector4(p(0), p(1), 1e-4f * p(2)));
        flatSlab.push_back(hkVector4(p(0), p(1), 1e-8f * p(2)));
    }
    outlier = toVectors(hkReferenceHull::makeCloud(hkReferenceHull::CLOUD_BALL, 100, 3));
    outlier.push_back(hkVector4(1e30f, 0, 0));
    for (int x = 0; x < 6; ++x)
        for (int y = 0; y < 6; ++y)
            for (int z = 0; z < 6; ++z) gridPoints.push_back(hkVector4(hkReal(x), hkReal(y), hkReal(z)));
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    std::vector<hkVector4> withNan = box(1, 0), withInf = box(1, 0), many(70000);
    withNan[2](1) = nan;
    withInf[5](0) = -inf;
    for (size_t i = 0; i < many.size(); ++i) many[i].set(hkReal(i % 41), hkReal(i % 43), hkReal(i % 47));

    struct Case
    {
        const char* name;
        std::vector<hkVector4> points;
        bool succeeds;
        int vertices; // -1: any
        int planes;   // -1: any
    };
    const Case cases[] = {
        {"nothing", {}, true, 0, 0},
        {"one point", {hkVector4(1, 2, 3)}, true, 1, 6},
        {"one point a thousand times", repeat({hkVector4(-4, 5, 0.25f)}, 1000), true, 1, 6},
        {"two points", {hkVector4(0, 0, 0), hkVector4(1, 1, 0)}, true, 2, 6},
        {"two points 1e-30 apart", {hkVector4(0, 0, 0), hkVector4(1e-30f, 0, 0)}, true, 2, 6},
        {"two points repeated", repeat({hkVector4(1, 2, 3), hkVector4(-1, 0, 5)}, 500), true, 2, 6},
        {"collinear up to rounding", line, true, 2, 6},
        {"a ball and a far outlier", outlier, true, 2, 6},
        {"triangle with points on its edges",
         {hkVector4(0, 0, 0), hkVector4(2, 0, 0), hkVector4(0, 2, 0), hkVector4(1, 0, 0), hkVector4(1, 1, 0)},
         true,
         3,
         5},
        {"points on a circle", circle, true, 100, 102},
        {"coplanar up to rounding", tiltedDisc, true, -1, -1},
        {"a slab 1e-8 thick is flat", flatSlab, true, -1, -1},
        {"a slab 1e-4 thick is solid", thinSlab, true, -1, -1},
        {"integer grid", gridPoints, true, 8, 6},
        {"box of half extent 1e-40", box(1e-40, 0), true, 8, 6},
        {"box of half extent 3e38", box(3e38, 0), true, 8, 6},
        {"box far off centre", box(1, 1e5), true, 8, 6},
        {"not a number", withNan, false, 0, 0},
        {"infinite", withInf, false, 0, 0},
        {"more than 65,535 points", many, false, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Built b;
        const std::vector<Vec> exact = widen(c.points);
        b.result = hkGeometryUtil::createConvexHull(hkStrided::of(c.points.data(), int(c.points.size())),
                                                    b.geometry, b.planes);
        if (!c.succeeds)
        {
            EXPECT_EQ(b.result, HK_FAILURE);
            EXPECT_EQ(b.geometry.m_vertices.getSize(), 0);
            EXPECT_EQ(b.planes.getSize(), 0);
            continue;
        }
        ASSERT_EQ(b.result, HK_SUCCESS);
        if (c.vertices >= 0)
        {
            EXPECT_EQ(b.geometry.m_vertices.getSize(), c.vertices);
        }
        if (c.planes >= 0)
        {
            EXPECT_EQ(b.planes.getSize(), c.planes);
        }
        const hkReferenceHull::Hull reference = hkReferenceHull::incrementalHull(exact);
        const hkReferenceHull::Comparison cmp = hkReferenceHull::compare(exact, plain(b), reference);
        EXPECT_LE(cmp.outsidePlanes, kHullTolerance);
        EXPECT_LE(cmp.missingVertex, kHullTolerance);
        EXPECT_LE(cmp.looseFaces, kHullTolerance);
        EXPECT_LE(cmp.loosePlanes, kHullTolerance);
        EXPECT_EQ(cmp.foreignVertices, 0);
        // A solid has the reference's volume; a sheet is two-sided (twice the outline's fan), a segment or
        // a point has no triangles.
        const int v = b.geometry.m_vertices.getSize();
        const double extent = hkReferenceHull::extentOf(exact);
        const bool solid = hkReferenceHull::meshVolume(plain(b)) > 1e-6 * extent * extent * extent;
        if (solid)
        {
            EXPECT_LE(cmp.volumeError, kHullTolerance);
        }
        else
        {
            EXPECT_EQ(b.geometry.m_triangles.getSize(), v >= 3 ? 2 * (v - 2) : 0);
        }
    }
}

TEST_F(HullReferenceTest, TheSameInputGivesTheSameHullBitForBit)
{
    // The insertion order is a fixed shuffle: two builds of one cloud agree in every vertex, triangle and
    // plane.
    for (hkReferenceHull::Cloud kind : {hkReferenceHull::CLOUD_CYLINDER, hkReferenceHull::CLOUD_CUBE_SURFACE})
    {
        const std::vector<hkVector4> pts = toVectors(hkReferenceHull::makeCloud(kind, 2000, 5));
        Built a, b;
        for (Built* built : {&a, &b})
            built->result = hkGeometryUtil::createConvexHull(hkStrided::of(pts.data(), int(pts.size())),
                                                             built->geometry, built->planes);
        EXPECT_EQ(a.result, HK_SUCCESS);
        ASSERT_EQ(a.geometry.m_vertices.getSize(), b.geometry.m_vertices.getSize());
        ASSERT_EQ(a.geometry.m_triangles.getSize(), b.geometry.m_triangles.getSize());
        ASSERT_EQ(a.planes.getSize(), b.planes.getSize());
        EXPECT_EQ(std::memcmp(a.geometry.m_vertices.begin(), b.geometry.m_vertices.begin(),
                              sizeof(hkVector4) * size_t(a.geometry.m_vertices.getSize())),
                  0);
        EXPECT_EQ(std::memcmp(a.geometry.m_triangles.begin(), b.geometry.m_triangles.begin(),
                              sizeof(hkGeometry::Triangle) * size_t(a.geometry.m_triangles.getSize())),
                  0);
        EXPECT_EQ(
            std::memcmp(a.planes.begin(), b.planes.begin(), sizeof(hkVector4) * size_t(a.planes.getSize())),
            0);
    }
}

TEST_F(HullReferenceTest, PointsDroppedBeforeTheRecursionAreNoCorners)
{
    // The points dropped in or on the hull of a few extreme ones, or inside the outline of the points in a
    // face of their bounding box: never a corner of the hull (its corners found by insertion over every
    // point), and for a ball most of the points, for a cylinder its caps' insides, for a cube's surface all
    // but the corners of its faces' outlines, for a sphere none (every point is a corner). Small sets are
    // left alone.
    struct Case
    {
        hkReferenceHull::Cloud kind;
        int count;
        double minDropped; // fraction of the points
    };
    const Case cases[] = {{hkReferenceHull::CLOUD_BALL, 2000, 0.5},
                          {hkReferenceHull::CLOUD_CUBE, 2000, 0.3},
                          {hkReferenceHull::CLOUD_CYLINDER, 3000, 0.6},
                          {hkReferenceHull::CLOUD_CUBE_SURFACE, 2000, 0.9},
                          {hkReferenceHull::CLOUD_CONE, 2000, 0.9},
                          {hkReferenceHull::CLOUD_SLAB, 2000, 0.3},
                          {hkReferenceHull::CLOUD_TILTED_SLAB, 2000, 0.3},
                          {hkReferenceHull::CLOUD_SPHERE, 2000, 0.0},
                          {hkReferenceHull::CLOUD_BALL, hkHullExact::MIN_POINTS_TO_FILTER, 0.0}};
    for (const Case& c : cases)
        for (double scale : {1.0, 1e-4})
        {
            SCOPED_TRACE(::testing::Message()
                         << hkReferenceHull::cloudName(c.kind) << " n " << c.count << " scale " << scale);
            const std::vector<hkVector4> pts =
                toVectors(hkReferenceHull::makeCloud(c.kind, c.count, 5, scale));
            hkArray<hkHullGridPoint> grid;
            ASSERT_TRUE(hkHullExact::toGrid(pts.data(), int(pts.size()), grid));
            const hkHullBuildTolerances tol;
            hkHullExact::sortAndWeld(grid, tol.m_weldDistanceSq);
            hkArray<hkHullEdge> edges;
            hkArray<hkUint32> corners;
            ASSERT_EQ(hkHullExact::buildHull(grid.begin(), grid.getSize(), true, tol.m_flatnessTolerance,
                                             edges, corners),
                      3);
            std::set<int> cornerSources;
            for (int e = 0; e < edges.getSize(); ++e)
                cornerSources.insert(grid[int(edges[e].m_origin)].m_source);

            hkArray<hkHullGridPoint> kept;
            kept = grid;
            const int dropped = hkHullExact::dropInteriorPoints(kept, tol.m_flatnessTolerance);
            EXPECT_EQ(dropped + kept.getSize(), grid.getSize());
            if (c.count <= hkHullExact::MIN_POINTS_TO_FILTER)
            {
                EXPECT_EQ(dropped, 0);
            }
            EXPECT_GE(dropped, c.minDropped * c.count);
            std::set<int> keptSources;
            for (int i = 0; i < kept.getSize(); ++i)
            {
                keptSources.insert(kept[i].m_source);
                const bool sorted =
                    i == 0 || std::lexicographical_compare(kept[i - 1].m_x, kept[i - 1].m_x + 3, kept[i].m_x,
                                                           kept[i].m_x + 3);
                EXPECT_TRUE(sorted) << i;
            }
            for (int source : cornerSources) EXPECT_EQ(keptSources.count(source), 1u) << "corner " << source;
        }
}

TEST_F(HullReferenceTest, PointsOnTheBoxFacesLeaveOnlyTheOutlineCorners)
{
    // Lattices on the faces of boxes, points on every edge and in every face (many on one line): of the
    // points in a face of the bounding box only its outline's corners can be corners, so that the box's
    // eight corners are all that stays; with points inside the box too, and turned a quarter turn (the
    // faces still lie on the grid's axes). The hull is the box.
    for (int side : {3, 5, 17})
        for (int variant = 0; variant < 3; ++variant)
        {
            SCOPED_TRACE(::testing::Message() << "side " << side << " variant " << variant);
            const double half[3] = {1.0, 0.25, 3.0};
            std::vector<hkVector4> pts;
            for (int i = 0; i < side; ++i)
                for (int j = 0; j < side; ++j)
                    for (int k = 0; k < side; ++k)
                    {
                        const int c[3] = {i, j, k};
                        bool onFace = false;
                        double x[3];
                        for (int a = 0; a < 3; ++a)
                        {
                            onFace = onFace || c[a] == 0 || c[a] == side - 1;
                            x[a] = half[a] * (2.0 * c[a] / (side - 1) - 1.0);
                        }
                        if (!onFace && variant != 1) continue;
                        // A quarter turn about z: (x, y) -> (-y, x).
                        if (variant == 2)
                            pts.push_back(hkVector4(hkReal(-x[1]), hkReal(x[0]), hkReal(x[2])));
                        else
                            pts.push_back(hkVector4(hkReal(x[0]), hkReal(x[1]), hkReal(x[2])));
                    }
            hkArray<hkHullGridPoint> grid;
            ASSERT_TRUE(hkHullExact::toGrid(pts.data(), int(pts.size()), grid));
            const hkHullBuildTolerances tol;
            hkHullExact::sortAndWeld(grid, tol.m_weldDistanceSq);
            const int before = grid.getSize();
            const int dropped = hkHullExact::dropInteriorPoints(grid, tol.m_flatnessTolerance);
            if (before <= hkHullExact::MIN_POINTS_TO_FILTER)
            {
                EXPECT_EQ(dropped, 0);
                continue;
            }
            // What stays: the corners, and (when few points are left) points inside the box.
            if (variant != 1)
            {
                EXPECT_EQ(grid.getSize(), 8);
            }
            EXPECT_EQ(dropped + grid.getSize(), before);
            for (int i = 0; i < grid.getSize(); ++i)
            {
                int onFaces = 0;
                for (int a = 0; a < 3; ++a)
                {
                    const double h = variant == 2 && a < 2 ? half[1 - a] : half[a];
                    onFaces += std::abs(double(pts[size_t(grid[i].m_source)](a))) == h ? 1 : 0;
                }
                EXPECT_TRUE(onFaces == 0 || onFaces == 3)
                    << "kept point " << i << " lies in a face or an edge";
            }

            Built b;
            const hkReferenceHull::Comparison c = buildAndCompare(pts, b);
            expectMatchesReference(c, b);
            EXPECT_EQ(b.geometry.m_vertices.getSize(), 8);
        }
}
