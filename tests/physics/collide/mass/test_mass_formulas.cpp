#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "hkMassTestUtil.h"
#include "physics/base/math/hkRotation.h"
#include "physics/collide/geometry/hkGeometryUtil.h"
#include "physics/collide/mass/hkpMassPropertiesUtil.h"
#include "physics/collide/world/hkpConstraintInstance.h"
#include "physics/collide/world/hkpConstraintTreeBodyInterface.h"
#include "physics/collide/world/hkpRigidBodyCinfo.h"
#include "tests/support/hkTestMemory.h"

using hkMassTest::diagonal;
using hkMassTest::nearTensor;
using hkMassTest::nearVector;
typedef hkpMassPropertiesUtil Util;

namespace
{
constexpr double kPi = 3.14159265358979;

class MassTest : public ::testing::Test
{
protected:
    hkScopedTestMemory m_memory;
};

// R D R^T for a rotation about a unit axis.
hkMatrix3 rotatedDiagonal(const hkRotation& r, hkReal x, hkReal y, hkReal z)
{
    hkMatrix3 m = diagonal(x, y, z);
    m.changeBasis(r);
    return m;
}

hkRotation rotationOf(const hkVector4& axis, hkReal angle)
{
    hkVector4 a = axis;
    a.normalize3();
    hkRotation r;
    r.setAxisAngle(a, angle);
    return r;
}

// One triangle, once each way round: a closed surface without volume.
hkGeometry twoSidedTriangle(const hkVector4& a, const hkVector4& b, const hkVector4& c)
{
    hkGeometry g;
    g.m_vertices.pushBack(a);
    g.m_vertices.pushBack(b);
    g.m_vertices.pushBack(c);
    g.m_triangles.expandOne().set(0, 1, 2);
    g.m_triangles.expandOne().set(0, 2, 1);
    return g;
}

hkMatrix3 capsuleTensor(double r, double L, double m)
{
    const double Vs = 4.0 / 3.0 * kPi * r * r * r, Vc = kPi * r * r * L;
    const double ms = m * Vs / (Vs + Vc), mc = m * Vc / (Vs + Vc);
    const double side = mc * (r * r / 4 + L * L / 12) + ms * (2 * r * r / 5 + L * L / 4 + 3 * L * r / 8);
    const double axial = mc * r * r / 2 + ms * 2 * r * r / 5;
    return diagonal(hkReal(side), hkReal(side), hkReal(axial));
}

// The tensor about the centroid of the tetrahedron (0, 0, 0), (s, 0, 0), (0, s, 0), (0, 0, s) of mass m:
// int x^2 dV = s^5 / 60 and int xy dV = s^5 / 120 over it, density m / (s^3 / 6).
hkMatrix3 cornerTetraTensor(double s, double m)
{
    const double rho = m / (s * s * s / 6.0);
    const double xx = rho * std::pow(s, 5) / 60.0, xy = rho * std::pow(s, 5) / 120.0;
    const double c = s / 4.0;
    const double diag = 2 * xx - m * 2 * c * c;
    const double off = -xy + m * c * c;
    hkMatrix3 t = diagonal(hkReal(diag), hkReal(diag), hkReal(diag));
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            if (i != j) t(i, j) = hkReal(off);
    return t;
}
} // namespace

TEST_F(MassTest, PrimitivesAgainstClosedForms)
{
    const hkRotation tilt = rotationOf(hkVector4(1, 2, 3), 0.7f);
    hkVector4 axis;
    axis.setRotatedDir(tilt, hkVector4(0, 0, 1));
    hkVector4 base(1, -2, 0.5f), tip;
    tip.setAddMul4(base, axis, 2.0f);
    hkVector4 tiltedMid;
    tiltedMid.setAddMul4(base, axis, 1.0f);

    struct Case
    {
        const char* name;
        std::function<hkpMassPropertiesResult(hkpMassProperties&)> compute;
        double volume;
        hkReal mass;
        hkVector4 centre;
        hkMatrix3 tensor;
    };
    const double cylSide = 2 * (0.25 / 4 + 4.0 / 12), cylAxial = 2 * 0.25 / 2;
    const Case cases[] = {
        {"sphere r 1 m 2",
         [](hkpMassProperties& p) { return Util::computeSphereVolumeMassProperties(1, 2, p); }, 4.18879, 2,
         hkVector4(0, 0, 0), diagonal(0.8f, 0.8f, 0.8f)},
        {"box 1 2 3 m 3",
         [](hkpMassProperties& p) { return Util::computeBoxVolumeMassProperties(hkVector4(1, 2, 3), 3, p); },
         48, 3, hkVector4(0, 0, 0), diagonal(13, 10, 5)},
        {"cylinder along z",
         [](hkpMassProperties& p) {
             return Util::computeCylinderVolumeMassProperties(hkVector4(0, 0, 0), hkVector4(0, 0, 2), 0.5f, 2,
                                                              p);
         },
         kPi * 0.25 * 2, 2, hkVector4(0, 0, 1), diagonal(hkReal(cylSide), hkReal(cylSide), hkReal(cylAxial))},
        {"cylinder along -z",
         [](hkpMassProperties& p) {
             return Util::computeCylinderVolumeMassProperties(hkVector4(0, 0, 2), hkVector4(0, 0, 0), 0.5f, 2,
                                                              p);
         },
         kPi * 0.25 * 2, 2, hkVector4(0, 0, 1), diagonal(hkReal(cylSide), hkReal(cylSide), hkReal(cylAxial))},
        {"cylinder tilted",
         [&](hkpMassProperties& p)
         { return Util::computeCylinderVolumeMassProperties(base, tip, 0.5f, 2, p); },
         kPi * 0.25 * 2, 2, tiltedMid,
         rotatedDiagonal(tilt, hkReal(cylSide), hkReal(cylSide), hkReal(cylAxial))},
        {"capsule along z",
         [](hkpMassProperties& p) {
             return Util::computeCapsuleVolumeMassProperties(hkVector4(0, 0, -1), hkVector4(0, 0, 1), 0.5f, 4,
                                                             p);
         },
         4.0 / 3.0 * kPi * 0.125 + kPi * 0.25 * 2, 4, hkVector4(0, 0, 0), capsuleTensor(0.5, 2, 4)},
        {"capsule tilted",
         [&](hkpMassProperties& p)
         { return Util::computeCapsuleVolumeMassProperties(base, tip, 0.5f, 4, p); },
         4.0 / 3.0 * kPi * 0.125 + kPi * 0.25 * 2, 4, tiltedMid,
         [&]
         {
             hkMatrix3 t = capsuleTensor(0.5, 2, 4);
             t.changeBasis(tilt);
             return t;
         }()},
        // Coincident ends: a sphere made of two hemispheres.
        {"capsule with coincident ends",
         [](hkpMassProperties& p) {
             return Util::computeCapsuleVolumeMassProperties(hkVector4(1, 1, 1), hkVector4(1, 1, 1), 2, 5, p);
         },
         4.0 / 3.0 * kPi * 8, 5, hkVector4(1, 1, 1), diagonal(8, 8, 8)},
        {"hollow sphere",
         [](hkpMassProperties& p) { return Util::computeHollowSphereVolumeMassProperties(2, 3, 0.5f, p); },
         4.0 / 3.0 * kPi * (8 - 1.5 * 1.5 * 1.5), 3, hkVector4(0, 0, 0),
         []
         {
             const hkReal i = hkReal(0.4 * 3 * (32 - std::pow(1.5, 5)) / (8 - std::pow(1.5, 3)));
             return diagonal(i, i, i);
         }()},
        {"hollow box",
         [](hkpMassProperties& p)
         { return Util::computeHollowBoxVolumeMassProperties(hkVector4(1, 2, 3), 2, 0.5f, p); },
         48 - 8 * 0.5 * 1.5 * 2.5, 2, hkVector4(0, 0, 0),
         []
         {
             // Outer minus inner at density 1, scaled to mass 2.
             const double mo = 48, mi = 8 * 0.5 * 1.5 * 2.5;
             auto box = [](double m, double x, double y, double z) {
                 return std::vector<double>{m / 3 * (y * y + z * z), m / 3 * (z * z + x * x),
                                            m / 3 * (x * x + y * y)};
             };
             std::vector<double> o = box(mo, 1, 2, 3), i = box(mi, 0.5, 1.5, 2.5);
             const double s = 2 / (mo - mi);
             return diagonal(hkReal(s * (o[0] - i[0])), hkReal(s * (o[1] - i[1])), hkReal(s * (o[2] - i[2])));
         }()},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        hkpMassProperties p;
        ASSERT_EQ(c.compute(p), HK_MASS_RESULT_OK);
        EXPECT_NEAR(p.m_volume, c.volume, 1e-5 * c.volume);
        EXPECT_NEAR(p.m_mass, c.mass, 1e-6f * c.mass);
        EXPECT_TRUE(nearVector(p.m_centerOfMass, c.centre, 1e-5f));
        EXPECT_TRUE(nearTensor(p.m_inertiaTensor, c.tensor, 1e-5f));
        EXPECT_TRUE(p.m_inertiaTensor.isFinite());
    }
}

TEST_F(MassTest, RejectedInputLeavesTheOutputAlone)
{
    const hkVector4 a(0, 0, 0), b(0, 0, 1), c(1, 0, 0);
    const std::pair<const char*, std::function<hkpMassPropertiesResult(hkpMassProperties&)>> cases[] = {
        {"sphere mass 0",
         [](hkpMassProperties& p) { return Util::computeSphereVolumeMassProperties(1, 0, p); }},
        {"sphere radius 0",
         [](hkpMassProperties& p) { return Util::computeSphereVolumeMassProperties(0, 1, p); }},
        {"box mass -1", [](hkpMassProperties& p)
         { return Util::computeBoxVolumeMassProperties(hkVector4(1, 1, 1), -1, p); }},
        {"cylinder radius 0",
         [&](hkpMassProperties& p) { return Util::computeCylinderVolumeMassProperties(a, b, 0, 1, p); }},
        {"cylinder length 0",
         [&](hkpMassProperties& p) { return Util::computeCylinderVolumeMassProperties(a, a, 1, 1, p); }},
        {"capsule mass 0",
         [&](hkpMassProperties& p) { return Util::computeCapsuleVolumeMassProperties(a, b, 1, 0, p); }},
        {"capsule radius -1",
         [&](hkpMassProperties& p) { return Util::computeCapsuleVolumeMassProperties(a, b, -1, 1, p); }},
        {"triangle thickness -1",
         [&](hkpMassProperties& p) { return Util::computeTriangleVolumeMassProperties(a, b, c, 1, -1, p); }},
        {"triangle mass 0",
         [&](hkpMassProperties& p) { return Util::computeTriangleVolumeMassProperties(a, b, c, 0, 1, p); }},
        {"hull mass 0",
         [](hkpMassProperties& p)
         {
             const float pts[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
             return Util::computeConvexHullVolumeMassProperties(pts, 12, 4, 0, p);
         }},
        {"hull with a point at infinity",
         [](hkpMassProperties& p)
         {
             const float pts[12] = {0, 0, 0, 1, 0, 0, 0, std::numeric_limits<float>::infinity(), 0, 0, 0, 1};
             return Util::computeConvexHullVolumeMassProperties(pts, 12, 4, 1, p);
         }},
        {"hull stride 13",
         [](hkpMassProperties& p)
         {
             const float pts[16] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
             return Util::computeConvexHullVolumeMassProperties(pts, 13, 4, 1, p);
         }},
        {"hollow sphere too thick",
         [](hkpMassProperties& p) { return Util::computeHollowSphereVolumeMassProperties(1, 1, 1, p); }},
        {"hollow box too thick", [](hkpMassProperties& p)
         { return Util::computeHollowBoxVolumeMassProperties(hkVector4(1, 2, 3), 1, 1, p); }},
        {"no point masses",
         [](hkpMassProperties& p) { return Util::computePointMassesMassProperties(nullptr, 16, 0, 1, p); }},
        {"surface thickness 0", [](hkpMassProperties& p)
         { return Util::computeGeometrySurfaceMassProperties(hkGeometry(), 0, true, 1, p); }},
        {"flat mesh, checked",
         [](hkpMassProperties& p)
         {
             const hkGeometry g =
                 twoSidedTriangle(hkVector4(0, 0, 0), hkVector4(1, 0, 0), hkVector4(0, 1, 0));
             return Util::computeGeometryVolumeMassPropertiesChecked(g, 1, p);
         }},
    };
    for (const auto& c : cases)
    {
        hkpMassProperties p;
        p.m_volume = 7;
        p.m_mass = 9;
        EXPECT_EQ(c.second(p), HK_MASS_RESULT_INVALID_INPUT) << c.first;
        EXPECT_EQ(p.m_volume, 7) << c.first;
        EXPECT_EQ(p.m_mass, 9) << c.first;
    }
}

TEST_F(MassTest, TrianglesThinThickAndWithoutArea)
{
    // The right triangle (0,0,0) (1,0,0) (0,1,0): area moments int x^2 dA = 1/12, int xy dA = 1/24.
    const hkVector4 a(0, 0, 0), b(1, 0, 0), c(0, 1, 0);
    const hkReal m = 6;
    hkMatrix3 thin = diagonal(m / 6 - m / 9, m / 6 - m / 9, m / 3 - 2 * m / 9);
    thin(0, 1) = thin(1, 0) = -m / 12 + m / 9;
    hkpMassProperties p;
    ASSERT_EQ(Util::computeTriangleVolumeMassProperties(a, b, c, m, 0, p), HK_MASS_RESULT_OK);
    EXPECT_EQ(p.m_volume, 0.0f);
    EXPECT_TRUE(nearVector(p.m_centerOfMass, hkVector4(1 / 3.f, 1 / 3.f, 0), 1e-6f));
    EXPECT_TRUE(nearTensor(p.m_inertiaTensor, thin, 1e-5f));

    // A prism of thickness t adds m t^2 / 12 about both in-plane axes.
    const hkReal t = 0.2f;
    ASSERT_EQ(Util::computeTriangleVolumeMassProperties(a, b, c, m, t, p), HK_MASS_RESULT_OK);
    EXPECT_NEAR(p.m_volume, 0.5f * t, 1e-6f);
    EXPECT_EQ(p.m_mass, m);
    EXPECT_TRUE(nearVector(p.m_centerOfMass, hkVector4(1 / 3.f, 1 / 3.f, 0), 1e-5f));
    hkMatrix3 thick = thin;
    thick(0, 0) += m * t * t / 12;
    thick(1, 1) += m * t * t / 12;
    EXPECT_TRUE(nearTensor(p.m_inertiaTensor, thick, 1e-4f));

    // Collinear corners with thickness: a point mass at the centroid.
    ASSERT_EQ(Util::computeTriangleVolumeMassProperties(a, b, hkVector4(2, 0, 0), m, t, p),
              HK_MASS_RESULT_OK);
    EXPECT_EQ(p.m_volume, 0.0f);
    EXPECT_TRUE(nearVector(p.m_centerOfMass, hkVector4(1, 0, 0), 1e-6f));
    EXPECT_TRUE(nearTensor(p.m_inertiaTensor, diagonal(0, 0, 0), 1e-6f));
}

TEST_F(MassTest, MeshIntegrationOfTetrahedraAndHulls)
{
    // The corner tetrahedron, then scaled by 2 and moved: the integration runs about the bounds' centre
    // and must not depend on where the mesh is.
    for (hkReal s : {1.0f, 2.0f})
        for (const hkVector4& shift : {hkVector4(0, 0, 0), hkVector4(5, -3, 2)})
        {
            hkGeometry g;
            g.m_vertices.pushBack(hkVector4(0, 0, 0));
            g.m_vertices.pushBack(hkVector4(s, 0, 0));
            g.m_vertices.pushBack(hkVector4(0, s, 0));
            g.m_vertices.pushBack(hkVector4(0, 0, s));
            for (int i = 0; i < 4; ++i) g.m_vertices[i].add4(shift);
            const int tris[4][3] = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};
            for (const auto& t : tris) g.m_triangles.expandOne().set(t[0], t[1], t[2]);
            hkpMassProperties p;
            Util::computeGeometryVolumeMassProperties(g, 3, p);
            EXPECT_NEAR(p.m_volume, s * s * s / 6, 1e-5f);
            EXPECT_EQ(p.m_mass, 3.0f);
            hkVector4 centre(s / 4, s / 4, s / 4);
            centre.add4(shift);
            EXPECT_TRUE(nearVector(p.m_centerOfMass, centre, 1e-5f));
            EXPECT_TRUE(nearTensor(p.m_inertiaTensor, cornerTetraTensor(s, 3), 1e-4f));
        }

    // The hull of a box's corners (with inner points) against the box formula.
    std::vector<hkVector4> pts;
    for (int i = 0; i < 8; ++i)
        pts.push_back(hkVector4(i & 1 ? 1.f : -1.f, i & 2 ? 2.f : -2.f, i & 4 ? 3.f : -3.f));
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-0.9f, 0.9f);
    for (int i = 0; i < 50; ++i) pts.push_back(hkVector4(u(rng), 2 * u(rng), 3 * u(rng)));
    for (hkVector4& p : pts) p.add4(hkVector4(10, 0, -4));
    hkpMassProperties hull, box;
    ASSERT_EQ(Util::computeConvexHullVolumeMassProperties(&pts[0](0), 16, int(pts.size()), 3, hull),
              HK_MASS_RESULT_OK);
    Util::computeBoxVolumeMassProperties(hkVector4(1, 2, 3), 3, box);
    EXPECT_NEAR(hull.m_volume, 48, 1e-3f);
    EXPECT_TRUE(nearVector(hull.m_centerOfMass, hkVector4(10, 0, -4), 1e-4f));
    EXPECT_TRUE(nearTensor(hull.m_inertiaTensor, box.m_inertiaTensor, 1e-4f));
}

TEST_F(MassTest, MeshFallbacks)
{
    // An open mesh (one triangle each way) has no volume: the box of its bounds (half extents half its
    // sides), centred on them.
    const hkGeometry g = twoSidedTriangle(hkVector4(0, 0, 0), hkVector4(2, 0, 0), hkVector4(0, 4, 0));
    hkpMassProperties p, box;
    Util::computeGeometryVolumeMassProperties(g, 2, p);
    Util::computeBoxVolumeMassProperties(hkVector4(1, 2, 0), 2, box);
    EXPECT_TRUE(nearVector(p.m_centerOfMass, hkVector4(1, 2, 0), 1e-6f));
    EXPECT_TRUE(nearTensor(p.m_inertiaTensor, box.m_inertiaTensor, 1e-6f));

    // An octahedron |x| + |y| + |z| <= 1 has I = m / 5 on every axis, well above a tenth of its bounds'
    // box's (half extents 1: 2 m / 3): a convex solid is never raised (along any axis its mass spreads
    // at least as far as a double cone's, three tenths of the box's moment).
    hkpMassProperties octa;
    const float corners[6 * 4] = {1, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0, -1, 0};
    ASSERT_EQ(Util::computeConvexHullVolumeMassProperties(corners, 16, 6, 3, octa), HK_MASS_RESULT_OK);
    EXPECT_NEAR(octa.m_volume, 4 / 3.f, 1e-5f);
    EXPECT_TRUE(nearTensor(octa.m_inertiaTensor, diagonal(0.6f, 0.6f, 0.6f), 1e-5f));
    // A cube is its own box: never raised.
    hkpMassProperties cube;
    std::vector<hkVector4> pts;
    for (int i = 0; i < 8; ++i)
        pts.push_back(hkVector4(i & 1 ? 1.f : -1.f, i & 2 ? 1.f : -1.f, i & 4 ? 1.f : -1.f));
    ASSERT_EQ(Util::computeConvexHullVolumeMassProperties(&pts[0](0), 16, 8, 1, cube), HK_MASS_RESULT_OK);
    EXPECT_TRUE(nearTensor(cube.m_inertiaTensor, diagonal(2 / 3.f, 2 / 3.f, 2 / 3.f), 1e-5f));

    // Points whose hull cannot be built (more than 16-bit indices allow) fall back to their bounds' box
    // and say so.
    std::vector<hkVector4> many(70000);
    for (size_t i = 0; i < many.size(); ++i)
        many[i].set(hkReal(i % 3) - 1, 2 * (hkReal(i % 5) / 2 - 1), 3 * (hkReal(i % 7) / 3 - 1));
    hkpMassProperties fallback, expected;
    EXPECT_EQ(Util::computeConvexHullVolumeMassProperties(&many[0](0), 16, int(many.size()), 2, fallback),
              HK_MASS_RESULT_HULL_FALLBACK);
    Util::computeBoxVolumeMassProperties(hkVector4(1, 2, 3), 2, expected);
    EXPECT_NEAR(fallback.m_volume, 48, 1e-4f);
    EXPECT_TRUE(nearTensor(fallback.m_inertiaTensor, expected.m_inertiaTensor, 1e-5f));
}

TEST_F(MassTest, CombiningFollowsTheParallelAxisTheorem)
{
    hkpMassProperties box;
    Util::computeBoxVolumeMassProperties(hkVector4(0.5f, 1, 1.5f), 2, box);
    Util::scaleMass(box, 1.0f); // unchanged
    hkTransform left, right;
    left.setIdentity();
    right.setIdentity();
    left.setTranslation(hkVector4(-2, 1, 0));
    right.setTranslation(hkVector4(2, 1, 0));
    const hkpMassElement elements[2] = {hkpMassElement(box, left), hkpMassElement(box, right)};
    hkpMassProperties out;
    ASSERT_EQ(Util::combineMassProperties(elements, 2, out), HK_MASS_RESULT_OK);
    EXPECT_EQ(out.m_mass, 4.0f);
    EXPECT_EQ(out.m_volume, 2 * box.m_volume);
    EXPECT_TRUE(nearVector(out.m_centerOfMass, hkVector4(0, 1, 0), 1e-6f));
    hkMatrix3 expected = box.m_inertiaTensor;
    expected.mulScalar(2);
    expected(1, 1) += 4 * 4; // each box 2 away along x
    expected(2, 2) += 4 * 4;
    EXPECT_TRUE(nearTensor(out.m_inertiaTensor, expected, 1e-6f));

    // A rotated element: the tensor turns with it; moving one element moves only the centre.
    hkTransform turned;
    turned.setIdentity();
    turned.setRotation(rotationOf(hkVector4(0, 0, 1), HK_REAL_HALF_PI));
    turned.setTranslation(hkVector4(3, 4, 5));
    const hkpMassElement single(box, turned);
    ASSERT_EQ(Util::combineMassProperties(&single, 1, out), HK_MASS_RESULT_OK);
    EXPECT_TRUE(nearVector(out.m_centerOfMass, hkVector4(3, 4, 5), 1e-6f));
    const hkMatrix3& b = box.m_inertiaTensor;
    EXPECT_TRUE(nearTensor(out.m_inertiaTensor, diagonal(b(1, 1), b(0, 0), b(2, 2)), 1e-5f));

    // Shifting away from the centre and back is the identity.
    hkMatrix3 t = box.m_inertiaTensor;
    Util::shiftInertiaFromCenter(hkVector4(1, -2, 3), 2, t);
    EXPECT_NEAR(t(0, 1), box.m_inertiaTensor(0, 1) + 2 * 2, 1e-5f); // products lose m rx ry
    Util::shiftInertiaToCenter(hkVector4(1, -2, 3), 2, t);
    EXPECT_TRUE(nearTensor(t, box.m_inertiaTensor, 1e-6f));

    // Nothing to combine, or no mass.
    hkpMassProperties untouched;
    untouched.m_mass = 5;
    EXPECT_EQ(Util::combineMassProperties(elements, 0, untouched), HK_MASS_RESULT_INVALID_INPUT);
    const hkpMassElement empty;
    EXPECT_EQ(Util::combineMassProperties(&empty, 1, untouched), HK_MASS_RESULT_INVALID_INPUT);
    EXPECT_EQ(untouched.m_mass, 5.0f);
}

TEST_F(MassTest, PointMassesSurfacesAndBodyRecords)
{
    const float pts[8] = {-1, 0, 0, 0, 1, 0, 0, 0};
    hkpMassProperties p;
    ASSERT_EQ(Util::computePointMassesMassProperties(pts, 16, 2, 2, p), HK_MASS_RESULT_OK);
    EXPECT_EQ(p.m_volume, 0.0f);
    EXPECT_TRUE(nearVector(p.m_centerOfMass, hkVector4(0, 0, 0), 1e-6f));
    EXPECT_TRUE(nearTensor(p.m_inertiaTensor, diagonal(0, 2, 2), 1e-6f));

    // The surface of a unit cube (12 triangles) as thin shells: each face a plate.
    hkGeometry cube;
    for (int i = 0; i < 8; ++i)
        cube.m_vertices.pushBack(hkVector4(i & 1 ? 0.5f : -0.5f, i & 2 ? 0.5f : -0.5f, i & 4 ? 0.5f : -0.5f));
    const int faces[6][4] = {{0, 2, 6, 4}, {1, 5, 7, 3}, {0, 4, 5, 1},
                             {2, 3, 7, 6}, {0, 1, 3, 2}, {4, 6, 7, 5}};
    for (const auto& f : faces)
    {
        cube.m_triangles.expandOne().set(f[0], f[1], f[2]);
        cube.m_triangles.expandOne().set(f[0], f[2], f[3]);
    }
    ASSERT_EQ(Util::computeGeometrySurfaceMassProperties(cube, 1e-3f, true, 6, p), HK_MASS_RESULT_OK);
    // A hollow cube of side 1 and mass 6: I = 5/3 m s^2 / 6 /... = (5/18) m s^2.
    EXPECT_TRUE(nearTensor(p.m_inertiaTensor, diagonal(5 / 3.f, 5 / 3.f, 5 / 3.f), 1e-3f));

    hkpMassProperties sphere;
    Util::computeSphereVolumeMassProperties(1, 2, sphere);
    hkpRigidBodyCinfo cinfo;
    Util::setBodyMassPropertiesWithMass(sphere, 4, cinfo);
    EXPECT_EQ(cinfo.m_mass, 4.0f);
    EXPECT_TRUE(nearTensor(cinfo.m_inertiaTensor, diagonal(1.6f, 1.6f, 1.6f), 1e-6f));
    Util::setBodyMassPropertiesWithDensity(sphere, 3, cinfo);
    EXPECT_NEAR(cinfo.m_mass, 3 * 4.18879f, 1e-4f);
    cinfo.m_inertiaTensor = diagonal(100, 1, 20);
    Util::clampInertiaRatio(10, cinfo);
    EXPECT_TRUE(nearTensor(cinfo.m_inertiaTensor, diagonal(100, 10, 20), 1e-6f));
    Util::makeInertiaIsotropic(cinfo.m_inertiaTensor);
    EXPECT_TRUE(nearTensor(cinfo.m_inertiaTensor, diagonal(100, 100, 100), 1e-6f));
}

TEST_F(MassTest, PrincipalAxesDiagonaliseTheTensor)
{
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> u(-1, 1);
    for (int round = 0; round < 20; ++round)
    {
        const hkRotation r = rotationOf(hkVector4(u(rng), u(rng), u(rng)), 3 * u(rng));
        const hkMatrix3 tensor = rotatedDiagonal(r, 1 + u(rng) * 0.5f, 3 + u(rng), 7 + u(rng));
        hkMatrix3 axes;
        Util::computePrincipalAxes(tensor, axes);
        hkMatrix3 t, d;
        t.setTransposeMul(axes, tensor);
        d.setMul(t, axes);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
            {
                if (i == j) continue;
                EXPECT_NEAR(d(i, j), 0.0f, 1e-4f) << round;
            }
        hkVector4 c2;
        c2.setCross(axes.getColumn(0), axes.getColumn(1));
        EXPECT_TRUE(nearVector(c2, axes.getColumn(2), 1e-5f)); // right-handed and orthonormal
    }
}

namespace
{
// Bodies of a small constraint tree: each with a motion type and a local inertia.
class TreeBodies : public hkpConstraintTreeBodyInterface
{
public:
    struct Body
    {
        int motion;
        hkMatrix3 inertia;
    };
    std::map<const hkpEntity*, Body> bodies;

    int getMotionType(const hkpEntity* body) const override { return bodies.at(body).motion; }
    void getInertiaLocal(const hkpEntity* body, hkMatrix3& out) const override
    {
        out = bodies.at(body).inertia;
    }
    void setInertiaLocal(hkpEntity* body, const hkMatrix3& inertia) const override
    {
        const_cast<TreeBodies*>(this)->bodies[body].inertia = inertia;
    }
    int getNumConstraints(const hkpEntity*) const override { return 0; }
    hkpConstraintInstance* getConstraint(const hkpEntity*, int) const override { return nullptr; }
};
} // namespace

TEST_F(MassTest, InertiasRiseAlongAConstraintTree)
{
    // root - middle - leaf, and a fixed body hanging off the root.
    hkpEntity* root = reinterpret_cast<hkpEntity*>(0x10);
    hkpEntity* middle = reinterpret_cast<hkpEntity*>(0x20);
    hkpEntity* leaf = reinterpret_cast<hkpEntity*>(0x30);
    hkpEntity* ground = reinterpret_cast<hkpEntity*>(0x40);
    TreeBodies tree;
    tree.bodies[root] = {1, diagonal(1, 2, 1)};
    tree.bodies[middle] = {1, diagonal(3, 1, 1)};
    tree.bodies[leaf] = {1, diagonal(40, 30, 10)};
    tree.bodies[ground] = {hkpConstraintTreeBodyInterface::MOTION_FIXED, diagonal(500, 500, 500)};
    hkpConstraintInstance rootMiddle(root, middle), middleLeaf(middle, leaf), rootGround(ground, root);
    hkpConstraintInstance* list[3] = {&rootMiddle, &middleLeaf, &rootGround};
    hkpMassPropertiesUtil::raiseInertiasAlongConstraintTree(list, 3, root, 4, tree);
    // The leaf keeps its own (largest 40) and reports 40; the middle rises to min(40, 4 x 3) = 12 on
    // every axis; the root to min(12, 4 x 2) = 8. The fixed body neither changes nor counts.
    EXPECT_TRUE(nearTensor(tree.bodies[leaf].inertia, diagonal(40, 40, 40), 1e-6f));
    EXPECT_TRUE(nearTensor(tree.bodies[middle].inertia, diagonal(12, 12, 12), 1e-6f));
    EXPECT_TRUE(nearTensor(tree.bodies[root].inertia, diagonal(8, 8, 8), 1e-6f));
    EXPECT_TRUE(nearTensor(tree.bodies[ground].inertia, diagonal(500, 500, 500), 1e-6f));
}

TEST_F(MassTest, SkewedSolidsMatchTheirClosedForms)
{
    // Against sums of tetrahedra in double precision. None of these is thin: each must keep its own
    // integrated centre and tensor.
    using hkReferenceHull::Vec;
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> u(-1, 1);
    std::vector<hkVector4> ellipsoid;
    while (ellipsoid.size() < 40)
    {
        const hkVector4 p(u(rng), u(rng), u(rng));
        if (p.lengthSquared3() > 1) continue;
        // Stretched, sheared and moved off the origin.
        ellipsoid.push_back(
            hkVector4(3 * p(0) + 1.5f * p(1) + 2, 0.8f * p(1) - 0.6f * p(2) - 1, 0.3f * p(2) + 0.5f));
    }
    std::vector<hkVector4> sheared;
    for (int i = 0; i < 8; ++i)
    {
        const float x = i & 1 ? 1.f : 0.f, y = i & 2 ? 1.f : 0.f, z = i & 4 ? 1.f : 0.f;
        sheared.push_back(hkVector4(2 * x + 1.2f * y + 0.7f * z, 0.5f * y + 0.9f * z, 0.4f * z - 0.2f * x));
    }
    struct Case
    {
        const char* name;
        std::vector<hkVector4> points;
        hkReal mass;
    };
    const Case cases[] = {
        {"tetrahedron",
         {hkVector4(0, 0, 0), hkVector4(3, 0, 0), hkVector4(0.6f, 2, 0), hkVector4(0, 0.7f, 1.7f)},
         2},
        {"sheared box", sheared, 5},
        {"skewed cloud", ellipsoid, 3},
        {"millimetre cube",
         {hkVector4(-1e-3f, -1e-3f, -1e-3f), hkVector4(1e-3f, -1e-3f, -1e-3f),
          hkVector4(-1e-3f, 1e-3f, -1e-3f), hkVector4(1e-3f, 1e-3f, -1e-3f), hkVector4(-1e-3f, -1e-3f, 1e-3f),
          hkVector4(1e-3f, -1e-3f, 1e-3f), hkVector4(-1e-3f, 1e-3f, 1e-3f), hkVector4(1e-3f, 1e-3f, 1e-3f)},
         2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::vector<Vec> exact = hkReferenceHull::widen(c.points);
        const hkReferenceMass::Props expected = hkReferenceMass::convexHull(exact, c.mass);
        hkpMassProperties p;
        ASSERT_EQ(
            Util::computeConvexHullVolumeMassProperties(&c.points[0](0), 16, int(c.points.size()), c.mass, p),
            HK_MASS_RESULT_OK);
        EXPECT_NEAR(p.m_volume, expected.volume, 1e-5 * expected.volume);
        EXPECT_TRUE(hkMassTest::nearReference(p, expected, 1e-5, hkReferenceHull::extentOf(exact)));
    }

    // The tetrahedron through the mesh routine, and a skewed triangle of thickness 0.3 (a prism).
    hkGeometry tetra;
    for (const hkVector4& v : cases[0].points) tetra.m_vertices.pushBack(v);
    const int faces[4][3] = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};
    for (const auto& f : faces) tetra.m_triangles.expandOne().set(f[0], f[1], f[2]);
    hkpMassProperties p;
    Util::computeGeometryVolumeMassProperties(tetra, 2, p);
    const std::vector<Vec> tetraCorners = hkReferenceHull::widen(cases[0].points);
    EXPECT_TRUE(hkMassTest::nearReference(p, hkReferenceMass::convexHull(tetraCorners, 2), 1e-5, 3));

    const hkVector4 a(0, 0, 0), b(3, 0.2f, 0.1f), c(0.5f, 2, -0.3f);
    const hkReal t = 0.3f;
    ASSERT_EQ(Util::computeTriangleVolumeMassProperties(a, b, c, 4, t, p), HK_MASS_RESULT_OK);
    hkVector4 n;
    n.setCross(hkVector4(c(0) - b(0), c(1) - b(1), c(2) - b(2)),
               hkVector4(a(0) - b(0), a(1) - b(1), a(2) - b(2)));
    n.normalize3();
    std::vector<Vec> prism;
    for (const hkVector4* v : {&a, &b, &c})
        for (double side : {0.5, -0.5})
            prism.push_back(
                {(*v)(0) + side * t * n(0), (*v)(1) + side * t * n(1), (*v)(2) + side * t * n(2)});
    EXPECT_TRUE(hkMassTest::nearReference(p, hkReferenceMass::convexHull(prism, 4), 1e-5, 3));
}

TEST_F(MassTest, TurnedSubdividedBoxesGetTheBoxsTensor)
{
    // A box's corners with two more points along each edge and the face points between them, turned by
    // seeded rotations and rounded to floats: the hull is the box, so the properties are the box's turned
    // tensor about its centre. Its hull was refused in about a quarter of the turns (thin faces along the
    // edges), and the properties fell back to the box of the turned points' bounds.
    std::mt19937 rng(99);
    const double half[3] = {1.0, 0.6, 0.3}, mass = 2.0;
    for (int turn = 0; turn < 16; ++turn)
    {
        SCOPED_TRACE(turn);
        double r[3][3];
        hkReferenceHull::seededRotation(rng, r);
        std::vector<hkVector4> points;
        for (int i = -2; i <= 2; ++i)
            for (int j = -2; j <= 2; ++j)
                for (int k = -2; k <= 2; ++k)
                {
                    if (std::abs(i) != 2 && std::abs(j) != 2 && std::abs(k) != 2) continue;
                    const double local[3] = {half[0] * i / 2, half[1] * j / 2, half[2] * k / 2};
                    double p[3];
                    for (int a = 0; a < 3; ++a)
                        p[a] = r[a][0] * local[0] + r[a][1] * local[1] + r[a][2] * local[2];
                    points.push_back(hkVector4(hkReal(p[0]), hkReal(p[1]), hkReal(p[2])));
                }
        hkpMassProperties out;
        ASSERT_EQ(hkpMassPropertiesUtil::computeConvexHullVolumeMassProperties(
                      &points[0](0), int(sizeof(hkVector4)), int(points.size()), hkReal(mass), out),
                  HK_MASS_RESULT_OK);
        // R diag(I) R^T with the box's principal moments.
        const double principal[3] = {mass / 3 * (half[1] * half[1] + half[2] * half[2]),
                                     mass / 3 * (half[2] * half[2] + half[0] * half[0]),
                                     mass / 3 * (half[0] * half[0] + half[1] * half[1])};
        hkMatrix3 expected;
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b)
            {
                double e = 0;
                for (int k = 0; k < 3; ++k) e += r[a][k] * principal[k] * r[b][k];
                expected(a, b) = hkReal(e);
            }
        EXPECT_NEAR(out.m_volume, 8 * half[0] * half[1] * half[2], 1e-5 * 8 * half[0] * half[1] * half[2]);
        EXPECT_TRUE(nearVector(out.m_centerOfMass, hkVector4(0, 0, 0), 1e-5f));
        EXPECT_TRUE(nearTensor(out.m_inertiaTensor, expected, 1e-5f));
    }
}

TEST_F(MassTest, MomentsFarBelowTheBoundsAreRaisedAndTheCentreStays)
{
    // A small cube with thin rods of unequal length along +x, -y and +z: almost all its mass is in the
    // cube while the rods set its bounds. Each moment below a tenth of the moment of the box of half the
    // bounds is raised to that tenth; the centre of mass stays where the integration puts it (the rods
    // pull it a little their way), and negative products of a raised axis go to zero.
    hkGeometry g;
    hkReferenceMass::Moments ref;
    struct Block
    {
        hkVector4 lo, hi;
    };
    const Block blocks[] = {{hkVector4(-0.2f, -0.2f, -0.2f), hkVector4(0.2f, 0.2f, 0.2f)},
                            {hkVector4(0.2f, -0.01f, -0.01f), hkVector4(3.0f, 0.01f, 0.01f)},
                            {hkVector4(-0.01f, -2.0f, -0.01f), hkVector4(0.01f, -0.2f, 0.01f)},
                            {hkVector4(-0.01f, -0.01f, 0.2f), hkVector4(0.01f, 0.01f, 1.0f)}};
    for (const Block& block : blocks)
    {
        hkMassTest::addBox(g, block.lo, block.hi);
        ref.addBox({block.lo(0), block.lo(1), block.lo(2)}, {block.hi(0), block.hi(1), block.hi(2)});
    }
    const double m = 3;
    hkReferenceMass::Props expected = ref.at(m);
    const double half[3] = {(3.0 + 0.2) / 2, (0.2 + 2.0) / 2, (1.0 + 0.2) / 2};
    int raised = 0;
    for (int i = 0; i < 3; ++i)
    {
        const int j = (i + 1) % 3, k = (i + 2) % 3;
        const double floor = 0.1 * m / 3 * (half[j] * half[j] + half[k] * half[k]);
        if (expected.tensor[i][i] >= floor) continue;
        ++raised;
        expected.tensor[i][i] = floor;
        for (int o : {j, k})
        {
            if (expected.tensor[i][o] < 0) expected.tensor[i][o] = 0;
            if (expected.tensor[o][i] < 0) expected.tensor[o][i] = 0;
        }
    }
    ASSERT_EQ(raised, 3);
    hkpMassProperties p;
    Util::computeGeometryVolumeMassProperties(g, hkReal(m), p);
    EXPECT_NEAR(p.m_volume, ref.volume, 1e-5 * ref.volume);
    EXPECT_TRUE(hkMassTest::nearReference(p, expected, 1e-5, 5));
    // The centre is not the bounds' centre (1.4, -0.9, 0.4).
    EXPECT_LT(std::fabs(p.m_centerOfMass(0)), 0.1f);
}

TEST_F(MassTest, FlatHullsHaveNoVolume)
{
    // Points on a disc, flat exactly or only up to rounding (turned into a tilted plane): the hull is a
    // two-sided sheet whose two sides are different fans, so integrating it gives rounding for a volume.
    // A flat hull has none: the record is the box of the points' bounds, as for any mesh without volume.
    using hkReferenceHull::Vec;
    const std::vector<hkVector4> disc =
        hkReferenceHull::toVectors(hkReferenceHull::makeCloud(hkReferenceHull::CLOUD_DISC, 300, 4));
    for (int tilted = 0; tilted < 2; ++tilted)
        for (const hkVector4& offset : {hkVector4(0, 0, 0), hkVector4(0.37f, -1.3f, 2.1f)})
        {
            SCOPED_TRACE(::testing::Message() << "tilted " << tilted << " offset " << offset(0));
            std::vector<hkVector4> pts;
            for (const hkVector4& p : disc)
            {
                hkVector4 q = tilted ? hkVector4(p(0), 0.6f * p(1), 0.8f * p(1) + 0.3f * p(0)) : p;
                q.add4(offset);
                pts.push_back(q);
            }
            hkVector4 lo, hi, half, centre;
            hkGeometryUtil::computeAabb(pts.data(), int(pts.size()), lo, hi);
            half.setSub4(hi, lo);
            half.mul4(0.5f);
            centre.setAdd4(hi, lo);
            centre.mul4(0.5f);
            hkpMassProperties box, p;
            Util::computeBoxVolumeMassProperties(half, 2, box);
            ASSERT_EQ(Util::computeConvexHullVolumeMassProperties(&pts[0](0), 16, int(pts.size()), 2, p),
                      HK_MASS_RESULT_OK);
            EXPECT_EQ(p.m_mass, 2.0f);
            EXPECT_TRUE(nearVector(p.m_centerOfMass, centre, 1e-6f));
            EXPECT_TRUE(nearTensor(p.m_inertiaTensor, box.m_inertiaTensor, 1e-6f));
        }
}
