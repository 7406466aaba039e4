/*
 * Tests the geometry helpers on seeded random input and on shapes whose answer is known in
 * advance. Bounding spheres are compared with a double-precision brute-force search; boxes, planes
 * and eigenvectors are checked by properties such as holding all points, touching a vertex or
 * rebuilding the matrix. Box results are judged without regard to axis order or sign, since
 * several frames describe the same box. The random generator in hkMath is shared state, so the
 * test that reseeds it puts the old seed back.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "physics/base/math/hkRotation.h"
#include "physics/collide/geometry/hkGeometryUtil.h"
#include "tests/support/hkTestMemory.h"

namespace
{
class GeometryUtilTest : public ::testing::Test
{
protected:
    // GoogleTest builds a new fixture object for each test, so this scope opens before the body
    // runs and closes after the body's locals are gone.
    hkScopedTestMemory m_memory;
};

// Centre and radius in double, which keeps the reference's own rounding far below the 1e-4 the
// test allows.
struct Ball
{
    double c[3];
    double r;
};

// Squared distance; callers take the root themselves.
double d2(const double* a, const double* b)
{
    return (a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]);
}

// Solves the 3x3 system m x = rhs; false when singular.
bool solve3(double m[3][3], const double* rhs, double* x)
{
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    // The limit is absolute, not relative to the matrix, which suits coordinates of about unit
    // size. Three perpendicular edges of length 1e-4 already bring the determinant down to about
    // 1e-12.
    if (std::fabs(det) < 1e-12) return false;
    // Cramer's rule: unknown c is the determinant of m with column c replaced by rhs, divided by
    // det.
    for (int c = 0; c < 3; ++c)
    {
        double t[3][3];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) t[i][j] = j == c ? rhs[i] : m[i][j];
        x[c] = (t[0][0] * (t[1][1] * t[2][2] - t[1][2] * t[2][1]) -
                t[0][1] * (t[1][0] * t[2][2] - t[1][2] * t[2][0]) +
                t[0][2] * (t[1][0] * t[2][1] - t[1][1] * t[2][0])) /
               det;
    }
    return true;
}

// The minimal sphere by brute force: every sphere through 2, 3 (centre in their plane) or 4 of the points,
// the smallest that holds them all.
Ball bruteForceSphere(const std::vector<std::array<double, 3>>& p)
{
    // A single point is its own sphere of radius 0. Otherwise the huge radius makes the first
    // candidate win. The set must not be empty, as p[0] is read at once.
    Ball best{{p[0][0], p[0][1], p[0][2]}, p.size() == 1 ? 0.0 : 1e300};
    auto consider = [&](const double* c)
    {
        // The radius is the distance to the farthest point, not to the points that gave the
        // centre. A candidate therefore always holds the whole set, and a badly placed centre only
        // gets a larger radius and loses.
        double r = 0;
        for (const auto& q : p) r = std::max(r, std::sqrt(d2(c, q.data())));
        if (r < best.r) best = Ball{{c[0], c[1], c[2]}, r};
    };
    const size_t n = p.size();
    for (size_t i = 0; i < n; ++i)
        for (size_t j = i + 1; j < n; ++j)
        {
            // For 12 points this tries 66 pairs, 220 triples and 495 quadruples, 781 centres at
            // most, each measured against all points. That is affordable only for small sets.
            const double mid[3] = {(p[i][0] + p[j][0]) / 2, (p[i][1] + p[j][1]) / 2, (p[i][2] + p[j][2]) / 2};
            consider(mid);
            for (size_t k = j + 1; k < n; ++k)
            {
                // Equidistant from i, j, k and in their plane.
                double u[3], v[3], nrm[3];
                for (int a = 0; a < 3; ++a)
                {
                    u[a] = p[j][a] - p[i][a];
                    v[a] = p[k][a] - p[i][a];
                }
                nrm[0] = u[1] * v[2] - u[2] * v[1];
                nrm[1] = u[2] * v[0] - u[0] * v[2];
                nrm[2] = u[0] * v[1] - u[1] * v[0];
                double m[3][3] = {{u[0], u[1], u[2]}, {v[0], v[1], v[2]}, {nrm[0], nrm[1], nrm[2]}};
                // With point i as origin, a centre x equally far from 0 and u satisfies u.x =
                // |u|^2 / 2, and likewise for v. The zero in the last row keeps x in the plane of
                // the triangle. For u = (2, 0, 0) the first row reads 2 * x[0] = 2, so x[0] = 1,
                // halfway along the edge.
                double rhs[3] = {0.5 * (u[0] * u[0] + u[1] * u[1] + u[2] * u[2]),
                                 0.5 * (v[0] * v[0] + v[1] * v[1] + v[2] * v[2]), 0};
                double x[3];
                // The determinant here is |nrm|^2, so collinear triples are rejected. Nothing is
                // lost, because the minimal sphere of such points is already found from a pair.
                if (solve3(m, rhs, x))
                {
                    const double c[3] = {p[i][0] + x[0], p[i][1] + x[1], p[i][2] + x[2]};
                    consider(c);
                }
                for (size_t l = k + 1; l < n; ++l)
                {
                    double w[3];
                    for (int a = 0; a < 3; ++a) w[a] = p[l][a] - p[i][a];
                    // The fourth point replaces the plane condition, while the first two equations
                    // carry over from the triple. Four coplanar points make the system singular
                    // and are skipped; their minimal sphere comes from a pair or a triple.
                    double m4[3][3] = {{u[0], u[1], u[2]}, {v[0], v[1], v[2]}, {w[0], w[1], w[2]}};
                    double rhs4[3] = {rhs[0], rhs[1], 0.5 * (w[0] * w[0] + w[1] * w[1] + w[2] * w[2])};
                    if (solve3(m4, rhs4, x))
                    {
                        const double c[3] = {p[i][0] + x[0], p[i][1] + x[1], p[i][2] + x[2]};
                        consider(c);
                    }
                }
            }
        }
    return best;
}
} // namespace

TEST_F(GeometryUtilTest, BoundingSphereIsTheMinimalOne)
{
    std::mt19937 rng(2024);
    std::uniform_real_distribution<float> u(-1, 1);
    for (int round = 0; round < 300; ++round)
    {
        // The count runs through 1 to 12 before the kind changes, so each kind meets each count.
        // Round 13, for example, has n = 2 and kind 1.
        const int n = 1 + round % 12;
        std::vector<hkVector4> pts;
        const int kind = (round / 12) % 4; // 0 general, 1 collinear, 2 coplanar, 3 on a sphere
        const hkVector4 dir(0.3f, -0.5f, 0.8f);
        for (int i = 0; i < n; ++i)
        {
            hkVector4 p(u(rng), u(rng), u(rng));
            if (kind == 1) p.setMul4(u(rng) * 3, dir);
            if (kind == 2) p(2) = 0.5f * p(0) - 0.25f * p(1);
            if (kind == 3) p.normalize3();
            pts.push_back(p);
        }
        std::vector<std::array<double, 3>> ref;
        for (const hkVector4& p : pts) ref.push_back({p(0), p(1), p(2)});
        const Ball expected = bruteForceSphere(ref);
        hkVector4 sphere;
        hkGeometryUtil::computeBoundingSphere(sphere, hkStrided::of(pts.data(), n), 1e-5f);
        SCOPED_TRACE(::testing::Message() << "round " << round << " n " << n << " kind " << kind);
        // Containment is tested without slack, in the function's own float precision: the returned
        // radius must already cover rounding. The comparison with the reference below does allow
        // 1e-4.
        for (const hkVector4& p : pts) ASSERT_LE(p.distanceTo3(sphere), sphere(3));
        // For one point the reference radius is 0 but the function returns its tolerance, hence
        // the separate expected value.
        EXPECT_NEAR(sphere(3), n == 1 ? 1e-5 : expected.r, 1e-4);
    }
    // One point: centred on it with the tolerance as radius.
    const hkVector4 one(3, 4, 5);
    hkVector4 sphere;
    hkGeometryUtil::computeBoundingSphere(sphere, hkStrided::of(&one, 1), 0.25f);
    EXPECT_TRUE(sphere.equals3(one, 0));
    EXPECT_EQ(sphere(3), 0.25f);
}

TEST_F(GeometryUtilTest, ObbOfARotatedBoxIsThatBox)
{
    hkRotation r;
    hkVector4 axis(1, 2, -1);
    axis.normalize3();
    r.setAxisAngle(axis, 0.9f);
    const hkVector4 half(0.5f, 1.5f, 2.5f), centre(3, -1, 2);
    std::vector<hkVector4> corners;
    for (int i = 0; i < 8; ++i)
    {
        // The low three bits of i choose the signs: i = 5 gives (0.5, -1.5, 2.5).
        hkVector4 local((i & 1) ? half(0) : -half(0), (i & 2) ? half(1) : -half(1),
                        (i & 4) ? half(2) : -half(2)),
            p;
        p.setRotatedDir(r, local);
        p.add4(centre);
        corners.push_back(p);
    }
    for (int mode : {1, 2})
    {
        hkVector4 outHalf;
        hkTransform t;
        hkGeometryUtil::computeObb(hkStrided::of(corners.data(), 8), outHalf, t, mode);
        std::vector<float> got = {outHalf(0), outHalf(1), outHalf(2)};
        // Which box axis receives which extent is left open, so the extents are sorted before they
        // are compared.
        std::sort(got.begin(), got.end());
        EXPECT_NEAR(got[0], 0.5f, 1e-4f);
        EXPECT_NEAR(got[1], 1.5f, 1e-4f);
        EXPECT_NEAR(got[2], 2.5f, 1e-4f);
        EXPECT_TRUE(t.getTranslation().equals3(centre, 1e-4f));
        hkVector4 c;
        c.setCross(t.getRotation().getColumn(0), t.getRotation().getColumn(1));
        EXPECT_TRUE(c.equals3(t.getRotation().getColumn(2), 1e-4f)); // right-handed
        // Every corner sits on a corner of the returned box.
        for (const hkVector4& p : corners)
        {
            hkVector4 local;
            local.setTransformedInversePos(t, p);
            // The absolute value allows for axes that point the other way. Unlike the sorted
            // comparison, this ties each half extent to its own axis of the returned frame.
            for (int a = 0; a < 3; ++a) EXPECT_NEAR(std::fabs(local(a)), outHalf(a), 1e-4f);
        }
    }
}

TEST_F(GeometryUtilTest, ObbOfACloudHoldsItAndRefiningDoesNotGrowIt)
{
    std::mt19937 rng(8);
    std::uniform_real_distribution<float> u(-1, 1);
    hkRotation r;
    r.setAxisAngle(hkVector4(0, 0.6f, 0.8f), 0.5f);
    std::vector<hkVector4> pts;
    for (int i = 0; i < 200; ++i)
    {
        // Half extents of 3, 1 and 0.3 give the cloud clearly different spreads, so its natural
        // box is well defined before the rotation hides it.
        hkVector4 p(3 * u(rng), u(rng), 0.3f * u(rng)), q;
        q.setRotatedDir(r, p);
        pts.push_back(q);
    }
    hkReal volumes[2];
    for (int mode : {1, 2})
    {
        hkVector4 half;
        hkTransform t;
        hkGeometryUtil::computeObb(hkStrided::of(pts.data(), int(pts.size())), half, t, mode);
        for (const hkVector4& p : pts)
        {
            hkVector4 local;
            local.setTransformedInversePos(t, p);
            for (int a = 0; a < 3; ++a) ASSERT_LE(std::fabs(local(a)), half(a) + 1e-4f);
        }
        // Modes 1 and 2 land in slots 0 and 1. The product of half extents is an eighth of the
        // volume, which does no harm because both checks below compare such products with each
        // other.
        volumes[mode - 1] = half(0) * half(1) * half(2);
    }
    EXPECT_LE(volumes[1], volumes[0] * 1.0001f);
    // The cloud was drawn inside a box with product 0.9, so the limit is 1.08, or 20 percent more.
    EXPECT_LT(volumes[1], 3 * 1 * 0.3f * 1.2f); // near the cloud's own box
}

TEST_F(GeometryUtilTest, PlanesOfACubeGiveItsCorners)
{
    hkArray<hkVector4> planes;
    for (int a = 0; a < 3; ++a)
        for (hkReal s : {1.0f, -1.0f})
        {
            hkVector4 p(0, 0, 0, -1.0f); // unit cube [-1, 1]^3 shifted below
            p(a) = s;
            // A plane holds the points where normal.x + w = 0, with the inside negative. For +x, w
            // = -1.5 puts the face at x = 1.5; for -x, w = -0.5 puts it at x = -0.5.
            p(3) = -1.0f - s * 0.5f; // the cube [-1, 1]^3 moved by +0.5 on every axis
            planes.pushBack(p);
        }
    hkArray<hkVector4> vertices;
    ASSERT_EQ(hkGeometryUtil::planesToVerts(planes, vertices), HK_SUCCESS);
    ASSERT_EQ(vertices.getSize(), 8);
    // Relative to the centre 0.5 each coordinate must be +1 or -1. The order of the vertices is
    // left open.
    for (int i = 0; i < 8; ++i)
        for (int a = 0; a < 3; ++a) EXPECT_NEAR(std::fabs(vertices[i](a) - 0.5f), 1.0f, 1e-5f);

    hkGeometry g;
    hkGeometryUtil::createConvexGeometryFromPlanes(planes, g);
    EXPECT_EQ(g.m_vertices.getSize(), 8);
    // Six square faces of two triangles each.
    EXPECT_EQ(g.m_triangles.getSize(), 12);

    // Two planes meet in no vertex.
    hkArray<hkVector4> two;
    // The list alternates signs within an axis, so entries 0 and 2 are +x and +y. These planes
    // cross in a line, whereas entries 0 and 1 would be parallel.
    two.pushBack(planes[0]);
    two.pushBack(planes[2]);
    hkArray<hkVector4> none;
    EXPECT_EQ(hkGeometryUtil::planesToVerts(two, none), HK_FAILURE);
    EXPECT_EQ(none.getSize(), 0);
    // g still holds the cube from above, so this also shows that a failing call empties the
    // geometry it is given.
    hkGeometryUtil::createConvexGeometryFromPlanes(two, g);
    EXPECT_EQ(g.m_vertices.getSize(), 0);
    EXPECT_EQ(g.m_triangles.getSize(), 0);
}

TEST_F(GeometryUtilTest, EigenDecompositionReconstructsItsMatrix)
{
    std::mt19937 rng(31);
    std::uniform_real_distribution<float> u(-2, 2);
    for (int round = 0; round < 50; ++round)
    {
        hkMatrix3 m;
        // Filling both halves from one draw keeps the matrix symmetric, which the decomposition
        // relies on.
        for (int i = 0; i < 3; ++i)
            for (int j = i; j < 3; ++j) m(i, j) = m(j, i) = u(rng);
        if (round % 5 == 0) m(0, 1) = m(1, 0) = 0; // partly diagonal already
        hkMatrix3 axes;
        hkVector4 values;
        ASSERT_EQ(hkGeometryUtil::eigenSymmetric3(m, 30, axes, values), HK_SUCCESS);
        hkMatrix3 d, t, back;
        d.setDiagonal(values(0), values(1), values(2));
        t.setMul(axes, d);
        // Computes axes * d * transposed axes, which equals m only if the columns of axes are
        // orthonormal eigenvectors in the same order as values.
        back.setMulTransposeRight(t, axes);
        EXPECT_TRUE(back.isApproximatelyEqual(m, 1e-4f)) << round;

        hkMatrix3 frame;
        hkGeometryUtil::principalAxes(m, frame);
        // A determinant of +1 means a proper rotation; eigenvectors alone could just as well form
        // a mirrored frame with -1.
        EXPECT_NEAR(frame.getDeterminant(), 1.0f, 1e-4f) << round;
        for (int c = 0; c < 3; ++c)
        {
            // Each column stays an eigenvector.
            hkVector4 mv;
            // Used as a plain matrix-vector product, since m is no rotation. For an eigenvector
            // the product is parallel to the column, so their cross product vanishes whatever the
            // sign or size of the eigenvalue.
            mv.setRotatedDir(m, frame.getColumn(c));
            hkVector4 cross;
            cross.setCross(mv, frame.getColumn(c));
            EXPECT_LT(cross.length3(), 1e-4f) << round;
        }
    }
    // A matrix that cannot converge in no iterations falls back to the identity frame.
    hkMatrix3 full;
    full.setDiagonal(1, 2, 3);
    // The off-diagonal 0.5 is what leaves work to do, and a limit of 0 iterations permits none of
    // it.
    full(0, 1) = full(1, 0) = 0.5f;
    hkMatrix3 axes;
    hkVector4 values;
    EXPECT_EQ(hkGeometryUtil::eigenSymmetric3(full, 0, axes, values), HK_FAILURE);
}

TEST_F(GeometryUtilTest, Kdop26AndSmallOperations)
{
    std::mt19937 rng(4);
    std::uniform_real_distribution<float> u(-1, 1);
    std::vector<hkVector4> pts;
    for (int i = 0; i < 40; ++i) pts.push_back(hkVector4(u(rng), 2 * u(rng), u(rng)));
    hkArray<hkVector4> planes, vertices;
    hkGeometryUtil::computeKdop26(pts.data(), int(pts.size()), planes, vertices);
    // The 26 directions of such a polytope are the 6 faces, 12 edges and 8 corners of a cube.
    ASSERT_EQ(planes.getSize(), 26);
    ASSERT_EQ(vertices.getSize(), 26);
    for (int p = 0; p < 26; ++p)
    {
        EXPECT_NEAR(planes[p].dot4xyz1(vertices[p]), 0.0f, 1e-5f); // each plane touches its vertex
        // All points lie on or behind each plane. Together with the touching vertex this makes the
        // planes as tight as they can be.
        for (const hkVector4& q : pts) EXPECT_LE(planes[p].dot4xyz1(q), 1e-5f);
    }
    EXPECT_NEAR(planes[0](0), 1.0f, 1e-6f);  // +x first
    EXPECT_NEAR(planes[1](0), -1.0f, 1e-6f); // then -x

    EXPECT_TRUE(hkGeometryUtil::approxEqual(1.0f, 1.05f, 0.1f));
    EXPECT_FALSE(hkGeometryUtil::approxEqual(1.0f, 1.2f, 0.1f));
    // The vector's length is about 1.14, yet it passes: what counts is a component of magnitude 1,
    // here -1. In the next case the largest magnitude is 0.7.
    EXPECT_TRUE(hkGeometryUtil::isUnitAxisLength(hkVector4(0.2f, -1.0f, 0.5f), 1e-3f));
    EXPECT_FALSE(hkGeometryUtil::isUnitAxisLength(hkVector4(0.2f, 0.7f, 0.5f), 1e-3f));
    hkVector4 v[2] = {hkVector4(0, 0, 0, 1), hkVector4(0, 0, 0, 3)};
    hkGeometryUtil::offsetW(v, 2, 1.5f);
    // The offset is subtracted: 1 - 1.5 = -0.5 and 3 - 1.5 = 1.5. These values are exact in
    // binary, so they can be compared without tolerance.
    EXPECT_EQ(v[0](3), -0.5f);
    EXPECT_EQ(v[1](3), 1.5f);
}

TEST_F(GeometryUtilTest, ObbPerturbsItsPrincipalAxesWithTheSharedGenerator)
{
    // A cloud that is not a box takes the principal frame perturbed by the shared random generator: the
    // generator advances, the same seed gives the same box, and the box still holds every point.
    std::mt19937 rng(12);
    std::uniform_real_distribution<float> u(-1, 1);
    std::vector<hkVector4> pts;
    // C++ leaves the evaluation order of these arguments open, so another compiler may build a
    // different cloud. The checks below do not depend on the exact points.
    for (int i = 0; i < 60; ++i) pts.push_back(hkVector4(2 * u(rng), u(rng) + 0.3f * u(rng), 0.5f * u(rng)));
    // Kept so that the shared generator can be put back at the end. The checks in between are
    // EXPECTs, which let the test reach that line even after a failure.
    const hkUint32 seed = hkMath::getRandomSeed();
    hkVector4 half[2];
    hkTransform t[2];
    for (int run = 0; run < 2; ++run)
    {
        hkMath::setRandomSeed(4321);
        hkGeometryUtil::computeObb(hkStrided::of(pts.data(), int(pts.size())), half[run], t[run], 1);
        // A changed seed shows that random numbers were drawn; without that, equal boxes from
        // equal seeds would prove little.
        EXPECT_NE(hkMath::getRandomSeed(), 4321u);
        for (const hkVector4& p : pts)
        {
            hkVector4 local;
            local.setTransformedInversePos(t[run], p);
            for (int a = 0; a < 3; ++a) EXPECT_LE(std::fabs(local(a)), half[run](a) + 1e-4f);
        }
    }
    // Zero tolerance, because the same points and the same seed must repeat the computation
    // exactly.
    EXPECT_TRUE(half[0].equals3(half[1], 0.0f));
    hkMath::setRandomSeed(seed);
}

TEST_F(GeometryUtilTest, PrintEdgesFormatsEachHalfEdgeWithItsNext)
{
    hkVector4 v[3] = {hkVector4(0, 0, 0), hkVector4(1, 0, 0), hkVector4(0, 1, 0)};
    hkHullBuilder b;
    b.m_vertices = v;
    b.initTriangle(0, 1, 2);
    char text[64];
    EXPECT_EQ(b.printEdges(text, int(sizeof(text))), 6);
    // Following the numbers in brackets gives two loops, 0-2-4 and 1-5-3: the flat triangle has
    // two sides, with three half-edges on each.
    EXPECT_STREQ(text, "0(2) 1(5) 2(4) 3(1) 4(0) 5(3)");
    // Without a buffer nothing is written anywhere; a short buffer is cut, not overrun.
    EXPECT_EQ(b.printEdges(nullptr, 0), 6);
    char shortText[8];
    b.printEdges(shortText, int(sizeof(shortText)));
    // Eight bytes hold seven characters and the terminator, so the text stops in the middle of the
    // second entry.
    EXPECT_STREQ(shortText, "0(2) 1(");
}
