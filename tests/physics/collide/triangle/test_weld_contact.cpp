// Welding of contacts on a triangle: which normals each mode keeps, turns or drops, the turned normal
// against its closed form, the distance scaling, the drop test and the feature rules.
#include <gtest/gtest.h>

#include <cmath>

#include "physics/base/math/hkTransform.h"
#include "physics/collide/shape/hkpCapsuleShape.h"
#include "physics/collide/shape/hkpTriangleShape.h"
#include "physics/collide/shape/hkpWeldingUtility.h"

namespace
{
typedef hkpTriangleShape Tri;
enum
{
    DROP = 0,
    TURNED = 1,
    KEPT = 2
};

// The triangle (0,0,0) (1,0,0) (0,1,0): normal +z; edge 0 runs along x and its outward direction is -y.
struct WeldFixture
{
    WeldFixture(hkUint8 type, int edge0Code)
        : tri(hkVector4(0, 0, 0), hkVector4(1, 0, 0), hkVector4(0, 1, 0), 0.0f),
          other(hkVector4(0.5f, -0.2f, 1.0f), hkVector4(0.5f, -0.2f, 1.2f), 0.1f)
    {
        tri.setWeldingType(type);
        tri.setWeldingInfo(hkpWeldingUtility::setEdgeCode(0, 0, edge0Code));
        triTransform.setIdentity();
        otherTransform.setIdentity();
    }
    // Welds a normal tilted from the face normal by alpha toward the edge's outside (negative alpha: toward
    // the inside), on edge 0 (ids 0, 1), with distance 0.25.
    int weld(double alpha, hkVector4& normal)
    {
        normal.set(0.0f, hkReal(-std::sin(alpha)), hkReal(std::cos(alpha)), 0.25f);
        normal(3) = 0.25f;
        hkpVertexId ids[3] = {0, 1, 0xFFFF};
        hkUint8 n = 2;
        hkVector4 world;
        world.setRotatedDir(triTransform.getRotation(), normal);
        world(3) = 0.25f;
        hkVector4 contact(0.5f, 0.0f, 0.0f);
        hkVector4 contactWs;
        contactWs.setTransformedPos(triTransform, contact);
        const int r = tri.weldContactPoint(ids, n, contactWs, &triTransform, &other, &otherTransform, world);
        normal.setRotatedInverseDir(triTransform.getRotation(), world);
        normal(3) = world(3);
        return r;
    }
    Tri tri;
    hkpCapsuleShape other;
    hkTransform triTransform;
    hkTransform otherTransform;
};

// The closed form of a turned normal: angle beta from the face normal toward the outside.
void expectTurnedTo(const hkVector4& n, double beta, double c, const char* what)
{
    EXPECT_NEAR(0.0, n(0), 1e-6) << what;
    EXPECT_NEAR(-std::sin(beta), n(1), 2e-6) << what;
    EXPECT_NEAR(std::cos(beta), n(2), 2e-6) << what;
    EXPECT_NEAR(1.0, n.length3(), 1e-6) << what;
    EXPECT_NEAR(std::fabs(c) * 0.25, n(3), 1e-6) << what << ": the distance is scaled by |cos|";
}

const double kTheta18 = hkpTriangleWelding::getSectorBoundary(18); // a convex edge of about 36 degrees
const double kTheta10 = hkpTriangleWelding::getSectorBoundary(10); // a concave edge of about -60 degrees

TEST(WeldContact, NoWeldingLeavesEveryNormalAlone)
{
    for (double alpha : {-2.0, -0.5, 0.0, 0.3, 1.0, 2.5})
    {
        WeldFixture f(Tri::WELDING_TYPE_NONE, 18);
        hkVector4 n;
        EXPECT_EQ(KEPT, f.weld(alpha, n)) << alpha;
        EXPECT_NEAR(-std::sin(alpha), n(1), 1e-6);
        EXPECT_EQ(0.25f, n(3));
    }
}

TEST(WeldContact, AnticlockwiseKeepsTheSectorAndTurnsOntoItsBoundary)
{
    struct Case
    {
        const char* name;
        int code;
        double alpha;
        int result;
        double turnedTo;
    };
    const Case cases[] = {
        {"convex: on the face normal", 18, 0.0, KEPT, 0},
        {"convex: inside the sector", 18, kTheta18 - 0.05, KEPT, 0},
        {"convex: beyond the neighbour's normal", 18, kTheta18 + 0.3, TURNED, kTheta18},
        {"convex: far beyond", 18, 1.5, TURNED, kTheta18},
        {"convex: tilted inward as far", 18, -(kTheta18 + 0.3), TURNED, kTheta18},
        {"flat: any tilt snaps to the face", 15, 0.2, TURNED, 0.0},
        {"concave: any tilt snaps to the face", 10, 0.4, TURNED, 0.0},
        {"concave: tilted inward", 10, -0.4, TURNED, 0.0},
        {"lone edge (code 0)", 0, 0.7, TURNED, 0.0},
    };
    for (const Case& c : cases)
    {
        WeldFixture f(Tri::WELDING_TYPE_ANTICLOCKWISE, c.code);
        hkVector4 n;
        const int r = f.weld(c.alpha, n);
        EXPECT_EQ(c.result, r) << c.name;
        if (r == TURNED) expectTurnedTo(n, c.turnedTo, std::cos(c.alpha), c.name);
        if (r == KEPT)
        {
            EXPECT_NEAR(-std::sin(c.alpha), n(1), 1e-6) << c.name;
        }
    }
}

// The engine's mode: clockwise triangles, objects on the -z side.
TEST(WeldContact, ClockwiseWorksAboutTheBackFace)
{
    const double phi10 = HK_REAL_PI - std::fabs(kTheta10); // the allowed angle from the face normal
    struct Case
    {
        const char* name;
        int code;
        double alpha;
        int result;
        double turnedTo;
    };
    const Case cases[] = {
        {"flat: exactly the back normal", 15, HK_REAL_PI, KEPT, 0},
        {"flat: tilted back normal snaps to it", 15, HK_REAL_PI - 0.2, TURNED, HK_REAL_PI},
        {"convex from below: within", 10, phi10 + 0.1, KEPT, 0},
        {"convex from below: beyond", 10, phi10 - 0.2, TURNED, phi10},
        {"convex from below: pointing up", 10, 0.1, TURNED, phi10},
    };
    for (const Case& c : cases)
    {
        WeldFixture f(Tri::WELDING_TYPE_CLOCKWISE, c.code);
        // The other shape sits below the triangle, as the clockwise side expects.
        f.other.setVertex(0, hkVector4(0.5f, -0.2f, -1.0f));
        f.other.setVertex(1, hkVector4(0.5f, -0.2f, -1.2f));
        hkVector4 n;
        const int r = f.weld(c.alpha, n);
        EXPECT_EQ(c.result, r) << c.name;
        if (r == TURNED) expectTurnedTo(n, c.turnedTo, std::cos(c.alpha), c.name);
    }
}

TEST(WeldContact, TwoSidedTurnsDropsOrKeepsByBand)
{
    const hkReal* row = hkpTriangleWelding::getSectorRow(18);
    const double a0 = std::acos(double(row[0])), a2 = std::acos(double(row[2])),
                 a3 = std::acos(double(row[3]));
    struct Case
    {
        const char* name;
        double alpha;
        int result;
        double turnedTo;
    };
    const Case cases[] = {
        {"inside the sector", a0 - 0.05, KEPT, 0},
        {"within the first snap band", 0.5 * (a0 + a2), TURNED, kTheta18},
        {"between the snap bands", 0.5 * (a2 + a3), DROP, 0},
        {"within the back band", 0.5 * (a3 + HK_REAL_PI), TURNED, HK_REAL_PI},
    };
    for (const Case& c : cases)
    {
        WeldFixture f(Tri::WELDING_TYPE_TWO_SIDED, 18);
        if (c.turnedTo > 3.0)
        {
            f.other.setVertex(0, hkVector4(0.5f, -0.2f, -1.0f));
            f.other.setVertex(1, hkVector4(0.5f, -0.2f, -1.2f));
        }
        hkVector4 n;
        const int r = f.weld(c.alpha, n);
        EXPECT_EQ(c.result, r) << c.name;
        if (r == TURNED) expectTurnedTo(n, c.turnedTo, std::cos(c.alpha), c.name);
    }
}

TEST(WeldContact, TurnedNormalThatPushesTheOtherShapeIntoTheMeshIsDropped)
{
    WeldFixture f(Tri::WELDING_TYPE_ANTICLOCKWISE, 15);
    hkVector4 n;
    EXPECT_EQ(TURNED, f.weld(0.3, n)) << "above the face: kept, turned";
    f.other.setVertex(0, hkVector4(0.5f, -0.2f, -1.0f));
    f.other.setVertex(1, hkVector4(0.5f, -0.2f, -1.2f));
    hkVector4 before;
    before.set(0.0f, hkReal(-std::sin(0.3)), hkReal(std::cos(0.3)), 0.25f);
    EXPECT_EQ(DROP, f.weld(0.3, n)) << "the other shape's centre is below the face";
    EXPECT_TRUE(n.equals4(before, 1e-6f)) << "a dropped contact keeps its normal";
}

TEST(WeldContact, WorksInWorldSpaceUnderTheTrianglesTransform)
{
    WeldFixture f(Tri::WELDING_TYPE_ANTICLOCKWISE, 18);
    f.triTransform.set(hkQuaternion(hkVector4(0.6f, 0.0f, 0.8f), 1.1f), hkVector4(3, -2, 5));
    f.otherTransform = f.triTransform;
    hkVector4 n;
    ASSERT_EQ(TURNED, f.weld(1.2, n));
    expectTurnedTo(n, kTheta18, std::cos(1.2), "rotated");
}

TEST(WeldContact, FeatureRules)
{
    struct Case
    {
        const char* name;
        hkpVertexId ids[3];
        hkUint8 count;
        int result;
        hkUint8 countAfter;
    };
    // Code 18 on edge 0 only, a normal far outside its sector: only edge 0 features get turned; the
    // other edges (code 0) snap to the face normal.
    const Case cases[] = {
        {"the face", {0, 1, 2}, 3, KEPT, 3},
        {"the face, ids in another order", {2, 0, 1}, 3, KEPT, 3},
        {"a prism face reduces to its edge", {0, 3, 1}, 3, TURNED, 2},
        {"edge 0 backwards", {1, 0, 0}, 2, TURNED, 2},
        // A vertex is welded as the edge its normal leans over: vertex 0's edges are edge 0 (code 18, its
        // outside along -y, where the normal leans) and edge 2 (code 0).
        {"a vertex welds as the edge it leans over", {0, 0, 0}, 1, TURNED, 1},
        {"a vertex, prism id", {3, 0, 0}, 1, TURNED, 1},
        {"missing ids", {0xFFFF, 0xFFFF, 0xFFFF}, 2, KEPT, 2},
        {"an id past the six", {0, 9, 0}, 2, KEPT, 2},
        {"no ids", {0, 0, 0}, 0, KEPT, 0},
    };
    for (const Case& c : cases)
    {
        WeldFixture f(Tri::WELDING_TYPE_ANTICLOCKWISE, 18);
        hkVector4 normal(0.0f, hkReal(-std::sin(1.2)), hkReal(std::cos(1.2)), 0.25f);
        hkpVertexId ids[3] = {c.ids[0], c.ids[1], c.ids[2]};
        hkUint8 n = c.count;
        hkVector4 contact(0.5f, 0.0f, 0.0f);
        EXPECT_EQ(c.result, f.tri.weldContactPoint(ids, n, contact, &f.triTransform, &f.other,
                                                   &f.otherTransform, normal))
            << c.name;
        EXPECT_EQ(c.countAfter, n) << c.name;
        if (c.result == TURNED) expectTurnedTo(normal, kTheta18, std::cos(1.2), c.name);
    }
    // Edges 1 and 2 name their own codes: edge (2, 0) is edge 2, (0, 2) too.
    for (hkpVertexId second : {hkpVertexId(2), hkpVertexId(5)})
    {
        WeldFixture f(Tri::WELDING_TYPE_ANTICLOCKWISE, 18);
        f.tri.setWeldingInfo(hkpWeldingUtility::setEdgeCode(f.tri.getWeldingInfo(), 2, 20));
        hkpVertexId ids[3] = {0, second, 0};
        hkUint8 n = 2;
        hkVector4 normal(hkReal(-std::sin(1.2)), 0.0f, hkReal(std::cos(1.2)),
                         0.25f); // toward edge 2's outside
        hkVector4 contact(0.0f, 0.5f, 0.0f);
        ASSERT_EQ(TURNED, f.tri.weldContactPoint(ids, n, contact, &f.triTransform, &f.other,
                                                 &f.otherTransform, normal));
        const double theta20 = hkpTriangleWelding::getSectorBoundary(20);
        EXPECT_NEAR(-std::sin(theta20), normal(0), 2e-6);
        EXPECT_NEAR(std::cos(theta20), normal(2), 2e-6);
    }
}

} // namespace
