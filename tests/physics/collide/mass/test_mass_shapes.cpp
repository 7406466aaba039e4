#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <vector>

#include "hkMassTestUtil.h"
#include "physics/base/math/hkRotation.h"
#include "physics/collide/mass/hkpMassPropertiesUtil.h"
#include "physics/collide/shape/hkpBoxShape.h"
#include "physics/collide/shape/hkpCapsuleShape.h"
#include "physics/collide/shape/hkpConvexTransformShape.h"
#include "physics/collide/shape/hkpConvexTranslateShape.h"
#include "physics/collide/shape/hkpConvexVerticesShape.h"
#include "physics/collide/shape/hkpCylinderShape.h"
#include "physics/collide/shape/hkpExtendedMeshShape.h"
#include "physics/collide/shape/hkpShapeCollection.h"
#include "physics/collide/shape/hkpSphereShape.h"
#include "physics/collide/shape/hkpTriangleShape.h"
#include "physics/collide/shape/hkpWrappingShapes.h"
#include "physics/collide/world/hkpRigidBodyCinfo.h"
#include "tests/support/hkTestMemory.h"
#include "tests/support/physics/mesh/hkTestMeshes.h"

using hkMassTest::diagonal;
using hkMassTest::nearTensor;
using hkMassTest::nearVector;
typedef hkpMassPropertiesUtil Util;

namespace
{
class MassShapeTest : public ::testing::Test
{
protected:
    hkScopedTestMemory m_memory;
};

// A collection over a caller's list of children, keyed by their index.
class ListOfShapes : public hkpShapeCollection
{
public:
    explicit ListOfShapes(std::vector<const hkpShape*> children) : m_children(std::move(children)) {}
    hkpShapeKey getFirstKey() const override { return m_children.empty() ? HK_INVALID_SHAPE_KEY : 0; }
    hkpShapeKey getNextKey(hkpShapeKey key) const override
    {
        return key + 1 < m_children.size() ? key + 1 : HK_INVALID_SHAPE_KEY;
    }
    const hkpShape* getChildShape(hkpShapeKey key, ShapeBuffer&) const override { return m_children[key]; }

    std::vector<const hkpShape*> m_children;
};

// A concrete form of a wrapping shape: only its type, child and transform matter here.
template<class Wrapper>
class Concrete : public Wrapper
{
public:
    using Wrapper::Wrapper;
    void calcContentStatistics(hkStatisticsCollector*) override {}
    hkReal getMaximumProjection(const hkVector4&) const override { return 0; }
    int calcSizeForLocalCopy(const void*, int) const override { return -1; }
    void getAabb(const hkTransform&, hkReal, hkAabb&) const override {}
    hkBool castRay(const hkpShapeRayCastInput&, hkpShapeRayCastOutput&) const override { return false; }
};
typedef Concrete<hkpTransformShape> TransformOf;
typedef Concrete<hkpBvShape> BoundedBy;

// Writes a record that the body must not keep.
hkpRigidBodyCinfo staleCinfo()
{
    hkpRigidBodyCinfo cinfo;
    cinfo.m_mass = 99;
    cinfo.m_centerOfMass.set(9, 9, 9);
    cinfo.m_inertiaTensor = diagonal(9, 9, 9);
    return cinfo;
}
} // namespace

TEST_F(MassShapeTest, LeafShapesGiveTheirFormulasAtTheBodysMass)
{
    const hkpCapsuleShape capsule(hkVector4(0, 0, -1), hkVector4(0, 0, 1), 0.5f);
    const hkpCapsuleShape ball(hkVector4(2, 0, 0), hkVector4(2, 0, 0), 0.5f); // coincident ends
    const hkpCylinderShape cylinder(hkVector4(0, 0, 0), hkVector4(0, 2, 0), 0.5f);
    const hkpTriangleShape thin(hkVector4(0, 0, 0), hkVector4(1, 0, 0), hkVector4(0, 1, 0), 0.0f);
    const hkpTriangleShape thick(hkVector4(0, 0, 0), hkVector4(1, 0, 0), hkVector4(0, 1, 0), 0.2f);

    struct Case
    {
        const char* name;
        const hkpShape* shape;
        hkpMassPropertiesResult result;
        hkVector4 centre;
        std::function<hkpMassPropertiesResult(hkpMassProperties&)> formula;
    };
    const Case cases[] = {
        {"capsule", &capsule, HK_MASS_RESULT_OK, hkVector4(0, 0, 0),
         [](hkpMassProperties& p) {
             return Util::computeCapsuleVolumeMassProperties(hkVector4(0, 0, -1), hkVector4(0, 0, 1), 0.5f, 3,
                                                             p);
         }},
        {"capsule with coincident ends", &ball, HK_MASS_RESULT_OK, hkVector4(2, 0, 0),
         [](hkpMassProperties& p) { return Util::computeSphereVolumeMassProperties(0.5f, 3, p); }},
        {"cylinder", &cylinder, HK_MASS_RESULT_OK, hkVector4(0, 1, 0),
         [](hkpMassProperties& p) {
             return Util::computeCylinderVolumeMassProperties(hkVector4(0, 0, 0), hkVector4(0, 2, 0), 0.5f, 3,
                                                              p);
         }},
        {"thick triangle", &thick, HK_MASS_RESULT_OK, hkVector4(1 / 3.f, 1 / 3.f, 0),
         [](hkpMassProperties& p)
         {
             return Util::computeTriangleVolumeMassProperties(hkVector4(0, 0, 0), hkVector4(1, 0, 0),
                                                              hkVector4(0, 1, 0), 3, 0.2f, p);
         }},
        // A triangle without thickness has no volume: nothing to spread the mass over.
        {"thin triangle", &thin, HK_MASS_RESULT_NO_VOLUME, hkVector4(0, 0, 0), nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        hkpRigidBodyCinfo cinfo = staleCinfo();
        EXPECT_EQ(Util::setBodyMassPropertiesFromShape(c.shape, 3, cinfo), c.result);
        EXPECT_TRUE(nearVector(cinfo.m_centerOfMass, c.centre, 1e-5f));
        if (!c.formula)
        {
            EXPECT_EQ(cinfo.m_mass, 0.0f);
            EXPECT_TRUE(nearTensor(cinfo.m_inertiaTensor, diagonal(0, 0, 0), 0));
            continue;
        }
        hkpMassProperties expected;
        ASSERT_EQ(c.formula(expected), HK_MASS_RESULT_OK);
        EXPECT_NEAR(cinfo.m_mass, 3.0f, 1e-5f);
        EXPECT_TRUE(nearTensor(cinfo.m_inertiaTensor, expected.m_inertiaTensor, 1e-5f));
    }
}

TEST_F(MassShapeTest, CollectionsAddTheirChildren)
{
    // Two equal capsules side by side: the centre between them, the tensor by the parallel-axis rule;
    // the mass given is the final mass whatever the volume.
    const hkpCapsuleShape left(hkVector4(-2, 0, -1), hkVector4(-2, 0, 1), 0.5f);
    const hkpCapsuleShape right(hkVector4(2, 0, -1), hkVector4(2, 0, 1), 0.5f);
    ListOfShapes pair({&left, &right, nullptr});
    hkpRigidBodyCinfo cinfo;
    ASSERT_EQ(Util::setBodyMassPropertiesFromShape(&pair, 10, cinfo), HK_MASS_RESULT_OK);
    hkpMassProperties one;
    Util::computeCapsuleVolumeMassProperties(hkVector4(0, 0, -1), hkVector4(0, 0, 1), 0.5f, 5, one);
    hkMatrix3 expected = one.m_inertiaTensor;
    expected.mulScalar(2);
    expected(1, 1) += 10 * 4;
    expected(2, 2) += 10 * 4;
    EXPECT_NEAR(cinfo.m_mass, 10, 1e-5f);
    EXPECT_TRUE(nearVector(cinfo.m_centerOfMass, hkVector4(0, 0, 0), 1e-5f));
    EXPECT_TRUE(nearTensor(cinfo.m_inertiaTensor, expected, 1e-5f));

    // An empty collection has no volume.
    ListOfShapes none({});
    hkpMassProperties untouched;
    untouched.m_mass = 4;
    EXPECT_EQ(Util::computeShapeVolumeMassProperties(&none, 1, untouched), HK_MASS_RESULT_NO_VOLUME);
    EXPECT_EQ(untouched.m_mass, 4.0f);
}

TEST_F(MassShapeTest, MeshesWithAndWithoutVolume)
{
    hkTestGridMesh::Options options;
    options.nx = 3;
    options.ny = 2;
    const hkTestGridMesh grid(options);

    // Triangles without a radius have no volume: the body gets mass 0, centre 0 and a zero tensor.
    hkpExtendedMeshShape flat(0.0f);
    ASSERT_EQ(flat.addTrianglesSubpart(grid.makeSubpart()), HK_SUCCESS);
    hkpRigidBodyCinfo cinfo = staleCinfo();
    EXPECT_EQ(Util::setBodyMassPropertiesFromShape(&flat, 5, cinfo), HK_MASS_RESULT_NO_VOLUME);
    EXPECT_EQ(cinfo.m_mass, 0.0f);
    EXPECT_TRUE(nearVector(cinfo.m_centerOfMass, hkVector4(0, 0, 0), 0));
    EXPECT_TRUE(nearTensor(cinfo.m_inertiaTensor, diagonal(0, 0, 0), 0));

    // With a radius every triangle is a thin prism: a plate of the grid's size and the given mass.
    hkpExtendedMeshShape thick(0.01f);
    ASSERT_EQ(thick.addTrianglesSubpart(grid.makeSubpart()), HK_SUCCESS);
    ASSERT_EQ(Util::setBodyMassPropertiesFromShape(&thick, 6, cinfo), HK_MASS_RESULT_OK);
    EXPECT_NEAR(cinfo.m_mass, 6, 1e-5f);
    EXPECT_TRUE(nearVector(cinfo.m_centerOfMass, hkVector4(1.5f, 1, 0), 1e-4f));
    // A 3 x 2 plate: Ixx = m b^2 / 12, Iyy = m a^2 / 12, Izz their sum (plus the thickness terms).
    EXPECT_TRUE(
        nearTensor(cinfo.m_inertiaTensor, diagonal(6 * 4 / 12.f, 6 * 9 / 12.f, 6 * 13 / 12.f), 1e-3f));
}

TEST_F(MassShapeTest, BoxesSpheresConvexVerticesAndWrappers)
{
    const hkpBoxShape box(hkVector4(1, 2, 3), 0.05f);
    const hkpSphereShape sphere(0.5f);
    std::vector<hkVector4> corners;
    for (int i = 0; i < 8; ++i)
        corners.push_back(hkVector4(i & 1 ? 1.f : -1.f, i & 2 ? 2.f : -2.f, i & 4 ? 3.f : -3.f));
    const hkpConvexVerticesShape vertices(hkStrided::of(corners.data(), 8), hkArray<hkVector4>(), 0.05f);
    const hkpConvexTranslateShape moved(&box, hkVector4(4, 5, 6));
    hkTransform turn;
    turn.setIdentity();
    hkRotation r;
    r.setAxisAngle(hkVector4(0, 0, 1), HK_REAL_HALF_PI);
    turn.setRotation(r);
    turn.setTranslation(hkVector4(-1, 0, 2));
    const hkpConvexTransformShape turned(&box, turn);
    // The wrappers of any shape: a transform shape places its child (nested ones compose) and a
    // bounding-volume shape weighs its child, not the cheaper shape around it. Both gave a body without
    // mass: the walk added nothing for either.
    const TransformOf wrapped(&box, turn);
    hkTransform lift;
    lift.setIdentity();
    lift.setTranslation(hkVector4(0, 3, 0));
    const TransformOf liftedWrapped(&wrapped, lift);
    const hkpSphereShape bound(10.0f);
    const BoundedBy bounded(&bound, &box);

    hkpMassProperties boxFormula;
    Util::computeBoxVolumeMassProperties(hkVector4(1, 2, 3), 6, boxFormula);
    const hkMatrix3& b = boxFormula.m_inertiaTensor;
    struct Case
    {
        const char* name;
        const hkpShape* shape;
        hkVector4 centre;
        hkMatrix3 tensor;
    };
    const Case cases[] = {
        {"box", &box, hkVector4(0, 0, 0), b},
        {"sphere", &sphere, hkVector4(0, 0, 0), diagonal(0.6f, 0.6f, 0.6f)},
        // The hull of a box's corners integrates to the box formula.
        {"convex vertices of a box", &vertices, hkVector4(0, 0, 0), b},
        // A translation moves only the centre.
        {"translated box", &moved, hkVector4(4, 5, 6), b},
        // A rotation about z swaps the x and y moments.
        {"transformed box", &turned, hkVector4(-1, 0, 2), diagonal(b(1, 1), b(0, 0), b(2, 2))},
        {"transform shape", &wrapped, hkVector4(-1, 0, 2), diagonal(b(1, 1), b(0, 0), b(2, 2))},
        {"nested transform shapes", &liftedWrapped, hkVector4(-1, 3, 2), diagonal(b(1, 1), b(0, 0), b(2, 2))},
        {"bounding-volume shape", &bounded, hkVector4(0, 0, 0), b},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        hkpRigidBodyCinfo cinfo = staleCinfo();
        ASSERT_EQ(Util::setBodyMassPropertiesFromShape(c.shape, 6, cinfo), HK_MASS_RESULT_OK);
        EXPECT_NEAR(cinfo.m_mass, 6, 1e-5f);
        EXPECT_TRUE(nearVector(cinfo.m_centerOfMass, c.centre, 1e-5f));
        EXPECT_TRUE(nearTensor(cinfo.m_inertiaTensor, c.tensor, 1e-5f));
    }

    // Two boxes side by side in a collection: the parallel-axis rule.
    const hkpConvexTranslateShape left(&box, hkVector4(-3, 0, 0)), right(&box, hkVector4(3, 0, 0));
    ListOfShapes pair({&left, &right});
    hkpRigidBodyCinfo cinfo;
    ASSERT_EQ(Util::setBodyMassPropertiesFromShape(&pair, 12, cinfo), HK_MASS_RESULT_OK);
    hkMatrix3 expected = b;
    expected.mulScalar(2);
    expected(1, 1) += 12 * 9;
    expected(2, 2) += 12 * 9;
    EXPECT_TRUE(nearVector(cinfo.m_centerOfMass, hkVector4(0, 0, 0), 1e-5f));
    EXPECT_TRUE(nearTensor(cinfo.m_inertiaTensor, expected, 1e-5f));
}

TEST_F(MassShapeTest, SkewedAndTinyConvexVerticesShapesGetTheirClosedForms)
{
    // Convex-vertices shapes of every size: the body gets the mass asked, and centre and tensor of the
    // solid hull of the shape's vertices (sums of tetrahedra in double precision).
    std::mt19937 rng(23);
    std::uniform_real_distribution<float> u(-1, 1);
    struct Case
    {
        const char* name;
        std::vector<hkVector4> points;
    };
    std::vector<Case> cases;
    for (float size : {1e-3f, 2e-3f, 1.0f, 50.0f})
    {
        Case cube{"cube", {}};
        for (int i = 0; i < 8; ++i)
            cube.points.push_back(
                hkVector4(i & 1 ? size : -size, i & 2 ? size : -size, i & 4 ? size : -size));
        cases.push_back(cube);
        Case skewed{"skewed polytope", {}};
        for (int i = 0; i < 24; ++i)
        {
            const hkVector4 p(u(rng), u(rng), u(rng));
            skewed.points.push_back(hkVector4(size * (2 * p(0) + p(1) + 3),
                                              size * (0.7f * p(1) + 0.4f * p(2)),
                                              size * (0.25f * p(2) - 0.1f * p(0) - 1)));
        }
        cases.push_back(skewed);
    }
    for (const Case& c : cases)
    {
        const std::vector<hkReferenceHull::Vec> exact = hkReferenceHull::widen(c.points);
        const double extent = hkReferenceHull::extentOf(exact);
        SCOPED_TRACE(::testing::Message() << c.name << " of extent " << extent);
        const hkpConvexVerticesShape shape(hkStrided::of(c.points.data(), int(c.points.size())),
                                           hkArray<hkVector4>(), 0.05f);
        hkpRigidBodyCinfo cinfo = staleCinfo();
        ASSERT_EQ(Util::setBodyMassPropertiesFromShape(&shape, 2, cinfo), HK_MASS_RESULT_OK);
        hkpMassProperties got;
        got.m_mass = cinfo.m_mass;
        got.m_centerOfMass = cinfo.m_centerOfMass;
        got.m_inertiaTensor = cinfo.m_inertiaTensor;
        EXPECT_TRUE(hkMassTest::nearReference(got, hkReferenceMass::convexHull(exact, 2), 1e-5, extent));
    }
}
