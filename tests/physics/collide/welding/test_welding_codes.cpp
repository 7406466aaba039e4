// Edge codes, sector codes, the sector table, edge angles, neighbour matching and the degeneracy test.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "physics/collide/shape/hkpWeldingUtility.h"

namespace
{
// Checks welding codes and the sector table against hand-written values, closed forms and folds of
// known angle. Angles run through one chain: four quad vertices give an edge angle, the angle
// gives a code from 0 to 30, and the code picks a row of six numbers. The fold tests build their
// quads with makeFoldQuad, while the boundary tests feed in angles directly. The sector table is
// static state shared by the tests, so the one that rebuilds it with other snap angles must put
// the defaults back.
typedef hkpWeldingUtility W;
typedef hkpTriangleWelding T;

hkReal nextUp(hkReal r)
{
    return std::nextafter(r, std::numeric_limits<hkReal>::infinity());
}
hkReal nextDown(hkReal r)
{
    return std::nextafter(r, -std::numeric_limits<hkReal>::infinity());
}

// Restores the default snap angles after a test that builds its own table.
struct SectorTableGuard
{
    ~SectorTableGuard() { T::initSectorTable(T::DEFAULT_SNAP_ANGLE_1, T::DEFAULT_SNAP_ANGLE_2); }
};

TEST(WeldingEdgeCodes, EachEdgeKeepsItsOwnFiveBits)
{
    struct Case
    {
        hkUint16 info;
        int edge, code;
        hkUint16 expected;
    };
    // Edge e owns bits 5e to 5e+4, and its old bits must be cleared before the new code goes in.
    // For 0x1234 with edge 2 and code 7, clearing 0x7C00 leaves 0x0234, and adding 7 << 10 =
    // 0x1C00 gives 0x1E34.
    const Case cases[] = {
        {0, 0, 31, 0x001F},      {0, 1, 31, 0x03E0},     {0, 2, 31, 0x7C00},      {0x7FFF, 1, 0, 0x7C1F},
        {0x7FFF, 0, 15, 0x7FEF}, {0x1234, 2, 7, 0x1E34}, {0x0000, 2, 30, 0x7800}, {0x7C00, 2, 1, 0x0400},
    };
    for (const Case& c : cases)
    {
        const hkUint16 info = W::setEdgeCode(c.info, c.edge, c.code);
        EXPECT_EQ(c.expected, info) << "edge " << c.edge << " code " << c.code;
        EXPECT_EQ(c.code, W::getEdgeCode(info, c.edge));
        EXPECT_EQ(0, info & 0x8000) << "bit 15 stays clear";
        for (int other = 0; other < 3; ++other)
        {
            if (other != c.edge)
            {
                EXPECT_EQ(W::getEdgeCode(c.info, other), W::getEdgeCode(info, other));
            }
        }
    }
}

TEST(WeldingSectorCode, BoundariesMapTowardZero)
{
    EXPECT_EQ(0.0f, T::getSectorBoundary(15)) << "the middle boundary is exactly 0";
    for (int j = 0; j <= 30; ++j)
    {
        const hkReal theta = T::getSectorBoundary(j);
        SCOPED_TRACE(j);
        // A positive boundary belongs to the sector above it: the angle itself gives j and one
        // float step below gives j - 1.
        if (theta > 0.0f)
        {
            EXPECT_EQ(j, W::calcSectorCodeFromAngle(theta));
            if (j < 30)
            {
                EXPECT_EQ(j, W::calcSectorCodeFromAngle(nextUp(theta)));
            }
            EXPECT_EQ(j - 1, W::calcSectorCodeFromAngle(nextDown(theta)));
        }
        else
        {
            // At or below 0 the ownership is mirrored: the boundary and the angles just below it
            // give j, and one step toward 0 gives j + 1.
            EXPECT_EQ(j, W::calcSectorCodeFromAngle(theta));
            if (j > 0)
            {
                EXPECT_EQ(j, W::calcSectorCodeFromAngle(nextDown(theta)));
            }
            // Boundary 15 is left out because code 15 spans both sides of 0, so a step up from 0
            // does not change the code.
            if (j < 15)
            {
                EXPECT_EQ(j + 1, W::calcSectorCodeFromAngle(nextUp(theta)));
            }
        }
    }
    // Between two boundaries the code is the one nearer to 0 on either side.
    EXPECT_EQ(15, W::calcSectorCodeFromAngle(0.1f));
    EXPECT_EQ(15, W::calcSectorCodeFromAngle(-0.1f));
    // These values agree with boundaries pi/15 apart: pi/2 is 7.5 steps from 0, and dropping the
    // half toward 0 gives 15 + 7 = 22 here and 15 - 7 = 8 for the negative angle.
    EXPECT_EQ(22, W::calcSectorCodeFromAngle(HK_REAL_HALF_PI));
    EXPECT_EQ(8, W::calcSectorCodeFromAngle(-HK_REAL_HALF_PI));
}

TEST(WeldingSectorCode, AnglesAtAndBeyondPiStayInsideTheTable)
{
    // The last boundary may round below pi: pi and anything above it take the last row, never a 32nd.
    for (hkReal a : {HK_REAL_PI, nextUp(HK_REAL_PI), 4.0f, std::numeric_limits<hkReal>::max()})
    {
        const int code = W::calcSectorCodeFromAngle(a);
        EXPECT_EQ(30, code) << a;
        EXPECT_EQ(T::s_sectorTable[30], T::getSectorRow(code));
    }
    EXPECT_EQ(0, W::calcSectorCodeFromAngle(-HK_REAL_PI));
    EXPECT_EQ(T::s_sectorTable[30], T::getSectorRow(31)) << "a stored code of 31 reads the last row";
}

// The rows against their closed forms, computed here in double precision from the float boundary.
TEST(WeldingSectorTable, RowsFollowTheClosedForms)
{
    SectorTableGuard guard;
    const hkReal pairs[][2] = {{0.524f, 0.698f}, {0.2f, 1.3f}};
    for (const auto& pair : pairs)
    {
        const double s1 = pair[0], s2 = pair[1], pi = double(HK_REAL_PI);
        T::initSectorTable(pair[0], pair[1]);
        for (int j = 0; j < 31; ++j)
        {
            const double theta = T::getSectorBoundary(j);
            double expected[6];
            if (theta >= 0.0)
            {
                // The cap at pi matters for the last rows, where theta + s1 would pass pi and its
                // cosine would start to rise again.
                const double snapped = std::min(theta + s1, pi);
                expected[0] = std::cos(theta);
                expected[1] = std::sin(theta);
                expected[2] = std::cos(snapped);
                // The larger angle wins, so entry 3 never exceeds entry 2. With 0.524/0.698 and
                // theta near 2.09, snapped is 2.618, beyond pi - 0.698 = 2.443, so both entries
                // are cos(2.618), about -0.866.
                expected[3] = std::cos(std::max(pi - s2, snapped));
                expected[4] = -1.0;
                expected[5] = 0.0;
            }
            else
            {
                const double phi = pi - std::fabs(theta);
                expected[0] = 1.0;
                expected[1] = 0.0;
                // For theta = -pi/2 and 0.524/0.698, phi - s1 is 1.047, so this entry is held at
                // cos(0.698), about 0.766, while entry 3 is cos(1.047), about 0.5. The inner max
                // stops phi - s1 going negative when theta is within s1 of -pi.
                expected[2] = std::cos(std::min(std::max(phi - s1, 0.0), s2));
                expected[3] = std::cos(std::max(phi - s1, 0.0));
                expected[4] = std::cos(phi);
                expected[5] = std::sin(phi);
            }
            const hkReal* row = T::getSectorRow(j);
            for (int k = 0; k < 6; ++k)
                EXPECT_NEAR(expected[k], row[k], 2e-6)
                    << "snap " << s1 << "/" << s2 << " row " << j << "[" << k << "]";
        }
    }
    // Spot values: the flat row and the convex quarter turn with the default angles.
    T::initSectorTable(T::DEFAULT_SNAP_ANGLE_1, T::DEFAULT_SNAP_ANGLE_2);
    EXPECT_EQ(1.0f, T::getSectorRow(15)[0]);
    EXPECT_EQ(0.0f, T::getSectorRow(15)[1]);
    EXPECT_NEAR(std::cos(0.524), T::getSectorRow(15)[2], 1e-6);
    EXPECT_NEAR(std::cos(HK_REAL_PI - 0.698), T::getSectorRow(15)[3], 1e-6);
    EXPECT_EQ(1.0f, T::getSectorRow(0)[4])
        << "a lone edge (code 0) accepts every normal in the one-sided modes";
}

hkVector4 v(hkReal x, hkReal y, hkReal z)
{
    return hkVector4(x, y, z, 0.0f);
}

// The quad of edge (0,0,0)-(1,0,0) of a triangle in the xy plane (normal +z) and a neighbour whose third
// vertex lies at the given angle around the edge: 0 continues the plane, positive folds it down (convex).
void makeFoldQuad(double angle, hkVector4* quad)
{
    quad[0] = v(0, 0, 0);
    quad[1] = v(1, 0, 0);
    quad[2] = v(0.3f, 1, 0);
    // The edge lies along x, so the x values 0.3 and 0.6 do not affect the fold. Angle 0 puts this
    // vertex at (0.6, -1, 0), across the edge from quad[2], and pi/2 puts it at (0.6, 0, -1).
    quad[3] = v(0.6f, hkReal(-std::cos(angle)), hkReal(-std::sin(angle)));
}

TEST(WeldingEdgeAngle, FoldsGiveTheirAngleAndSector)
{
    struct Case
    {
        double angle;
        int code;
    };
    const Case cases[] = {{0.0, 15},  {M_PI / 2, 22}, {-M_PI / 2, 8}, {0.3, 16},
                          {-0.3, 14}, {3.0, 29},      {-3.0, 1}};
    for (const Case& c : cases)
    {
        hkVector4 quad[4];
        makeFoldQuad(c.angle, quad);
        hkReal s, co;
        const hkReal angle = W::calcEdgeAngle(quad, s, co);
        // The angle is allowed 0.006 of error, far more than its sine and cosine. The listed
        // angles lie further than that from a change of code, so the sector check below cannot
        // flip.
        EXPECT_NEAR(c.angle, angle, 0.006) << c.angle;
        EXPECT_NEAR(std::sin(c.angle), s, 1e-5);
        EXPECT_NEAR(std::cos(c.angle), co, 1e-5);
        EXPECT_EQ(c.code, W::calcSectorCode(quad)) << c.angle;
    }
}

TEST(WeldingEdgeAngle, SeededFoldsMatchTheTrueAngle)
{
    std::mt19937 rng(21);
    // The range stops about 0.04 short of pi, because closer in a small error could turn an angle
    // near pi into one near -pi and miss by a full turn.
    std::uniform_real_distribution<double> angleDist(-3.1, 3.1);
    for (int i = 0; i < 2000; ++i)
    {
        const double a = angleDist(rng);
        hkVector4 quad[4];
        makeFoldQuad(a, quad);
        hkReal s, c;
        EXPECT_NEAR(a, W::calcEdgeAngle(quad, s, c), 0.006);
    }
}

TEST(WeldingNormal, NormalOfATriangleAndOfADegenerateOne)
{
    hkVector4 n;
    W::calcTriangleNormal(v(0, 0, 0), v(2, 0, 0), v(0, 3, 0), n);
    EXPECT_TRUE(n.equals4(hkVector4(0, 0, 1, 0), 1e-6f));
    W::calcTriangleNormal(v(0, 0, 0), v(0, 3, 0), v(2, 0, 0), n);
    EXPECT_TRUE(n.equals4(hkVector4(0, 0, -1, 0), 1e-6f));
    // Two equal vertices make the cross product zero, so scaling it to unit length would divide by
    // zero; the result must be exactly the zero vector.
    W::calcTriangleNormal(v(1, 1, 1), v(1, 1, 1), v(0, 3, 0), n);
    EXPECT_TRUE(n.equals4(hkVector4(0, 0, 0, 0), 0.0f));
}

TEST(WeldingMatchNeighbour, CountsTheVerticesOnTheEdge)
{
    const hkVector4 tri[3] = {v(0, 0, 0), v(1, 0, 0), v(0, 1, 0)};
    struct Case
    {
        const char* name;
        hkVector4 nb[3];
        int edge, count, shared;
    };
    // The count is 2 plus the number of the edge's vertices that the neighbour has, compared
    // exactly, so one float step is already a miss. The shared index is the last neighbour vertex
    // not on the edge: with one vertex in common, 1 and 2 are both left over and 2 is reported.
    const Case cases[] = {
        {"shares edge 0, opposite winding", {v(1, 0, 0), v(0, 0, 0), v(0.5f, -1, 0)}, 0, 4, 2},
        {"shares edge 0, same winding", {v(0.5f, -1, 0), v(0, 0, 0), v(1, 0, 0)}, 0, 4, 0},
        {"shares edge 1", {v(0, 1, 0), v(1, 0, 0), v(1, 1, 0)}, 1, 4, 2},
        {"edge 2 asked, edge 1 shared", {v(0, 1, 0), v(1, 0, 0), v(1, 1, 0)}, 2, 3, 2},
        {"one vertex", {v(0, 0, 0), v(-1, 0, 0), v(0, -1, 0)}, 0, 3, 2},
        {"apart", {v(5, 0, 0), v(6, 0, 0), v(5, 1, 0)}, 0, 2, 2},
        {"off by a float step", {v(nextUp(1.0f), 0, 0), v(0, 0, 0), v(0.5f, -1, 0)}, 0, 3, 2},
    };
    for (const Case& c : cases)
    {
        hkVector4 quad[4];
        int shared = -7;
        EXPECT_EQ(c.count, W::matchNeighbour(tri, c.nb, c.edge, quad, shared)) << c.name;
        EXPECT_EQ(c.shared, shared) << c.name;
        EXPECT_TRUE(quad[0].equals4(tri[c.edge], 0.0f)) << c.name;
        EXPECT_TRUE(quad[1].equals4(tri[(c.edge + 1) % 3], 0.0f)) << c.name;
        EXPECT_TRUE(quad[2].equals4(tri[(c.edge + 2) % 3], 0.0f)) << c.name;
        // The quad is filled even when nothing matches, so the count, not the quad, tells whether
        // the edge is shared.
        EXPECT_TRUE(quad[3].equals4(c.nb[c.shared], 0.0f)) << c.name;
    }
}

TEST(WeldingDegenerate, Cases)
{
    const hkReal nan = std::numeric_limits<hkReal>::quiet_NaN();
    struct Case
    {
        const char* name;
        hkVector4 a, b, c;
        bool degenerate;
    };
    // The check is more than an area limit: the sliver's cross product is about 1e-3, larger than
    // the 4e-4 of the small triangle that passes, yet it counts as degenerate. A NaN makes ordered
    // comparisons false, so a false result has to lead to degenerate.
    const Case cases[] = {
        {"unit right triangle", v(0, 0, 0), v(1, 0, 0), v(0, 1, 0), false},
        {"two equal vertices (a = b)", v(1, 2, 3), v(1, 2, 3), v(0, 1, 0), true},
        {"two equal vertices (b = c)", v(0, 0, 0), v(1, 2, 3), v(1, 2, 3), true},
        {"two equal vertices (a = c)", v(1, 2, 3), v(0, 0, 0), v(1, 2, 3), true},
        {"collinear", v(0, 0, 0), v(1, 1, 1), v(3, 3, 3), true},
        {"area below the tolerance", v(0, 0, 0), v(1e-4f, 0, 0), v(0, 1e-4f, 0), true},
        {"small but above", v(0, 0, 0), v(0.02f, 0, 0), v(0, 0.02f, 0), false},
        {"long sliver", v(0, 0, 0), v(1000, 0, 0), v(500, 1e-6f, 0), true},
        {"not a number", v(0, 0, 0), v(nan, 0, 0), v(0, 1, 0), true},
    };
    for (const Case& c : cases) EXPECT_EQ(c.degenerate, W::isTriangleDegenerate(c.a, c.b, c.c)) << c.name;
}

} // namespace
