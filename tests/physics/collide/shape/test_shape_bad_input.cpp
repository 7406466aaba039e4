// Nonsense handed to shapes: rays whose ends are not finite miss every shape, and sizes that are negative or
// not finite are reported (a warning with an id and a text naming the shape and the size) while the shape
// keeps what it was given.
#include "physics/base/math/hkTransform.h"
#include "physics/collide/mopp/hkpMoppBvTreeShape.h"
#include "physics/collide/mopp/hkpMoppShapeMediator.h"
#include "physics/collide/shape/hkpBoxShape.h"
#include "physics/collide/shape/hkpCapsuleShape.h"
#include "physics/collide/shape/hkpConvexTransformShape.h"
#include "physics/collide/shape/hkpConvexTranslateShape.h"
#include "physics/collide/shape/hkpConvexVerticesShape.h"
#include "physics/collide/shape/hkpCylinderShape.h"
#include "physics/collide/shape/hkpExtendedMeshShape.h"
#include "physics/collide/shape/hkpSphereShape.h"
#include "physics/collide/shape/hkpTriangleShape.h"
#include "tests/physics/collide/shape/hkpShapeTestUtil.h"
#include "tests/support/physics/collide/hkpTestShapes.h"
#include "tests/support/physics/mesh/hkTestMeshes.h"

#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace
{
// NaN compares unequal to everything, itself included, so the checks below cannot use plain
// equality for it.
const hkReal kNaN = std::numeric_limits<hkReal>::quiet_NaN();
const hkReal kInf = std::numeric_limits<hkReal>::infinity();

// Releases one reference instead of deleting, as shapes may be shared between the list entries and
// the wrappers or trees built on them.
struct ShapeRelease
{
    void operator()(hkpShape* s) const { s->removeReference(); }
};
typedef std::unique_ptr<hkpShape, ShapeRelease> ShapePtr;

// One shape of every kind, each of which the ray from (0.3, 0.4, -5) to (0.3, 0.4, 5) hits.
struct ShapeKinds : ShapeTest
{
    // Belongs to the fixture, so it outlives the shapes that makeAll builds over it and a test
    // holds in its body.
    hkTestGridMesh m_grid{gridOptions()};

    // Static because it runs while the fixture is still being constructed, to initialise m_grid.
    static hkTestGridMesh::Options gridOptions()
    {
        hkTestGridMesh::Options o;
        o.nx = 2;
        o.ny = 2;
        return o;
    }

    // Builds a new set on every call. An entry owns one reference to its shape, and the name is
    // there for failure messages.
    std::vector<std::pair<std::string, ShapePtr>> makeAll()
    {
        std::vector<std::pair<std::string, ShapePtr>> shapes;
        // Takes over the reference the caller got from new, so a shape passed here must not be
        // released again by makeAll.
        auto add = [&](const char* name, hkpShape* s) { shapes.emplace_back(name, ShapePtr(s)); };
        add("sphere", new hkpSphereShape(1.0f));
        add("box", new hkpBoxShape(hkVector4(1.0f, 1.0f, 1.0f), 0.05f));
        add("triangle", new hkpTriangleShape(hkVector4(-1, -1, 0), hkVector4(1, -1, 0), hkVector4(0, 1, 0)));
        add("capsule", new hkpCapsuleShape(hkVector4(0, -1, 0), hkVector4(0, 1, 0), 0.5f));
        add("cylinder", new hkpCylinderShape(hkVector4(0, -1, 0), hkVector4(0, 1, 0), 0.5f, 0.05f));
        hkpTestRandom random(3);
        add("convex vertices", hkpTestShapes::randomPolytope(random, 4, 1.0f));
        // One sphere serves both wrappers. Each takes its own reference, so after the creating one
        // is given back below the count is 1 + 2 - 1 = 2, and the sphere goes with the last
        // wrapper.
        hkpSphereShape* child = new hkpSphereShape(1.0f);
        // The small offset keeps the ray inside: at x 0.3, y 0.4 it passes the centre (0.1, 0) at
        // a distance of about 0.45, against a radius of 1.
        add("translate wrapper", new hkpConvexTranslateShape(child, hkVector4(0.1f, 0.0f, 0.0f)));
        hkTransform t;
        // Turning about z leaves the sphere's outline as it is, and with the centre at (0, 0.1)
        // the ray passes at about 0.42, still well within the radius.
        t.set(hkQuaternion(hkVector4(0.0f, 0.0f, 1.0f), 0.3f), hkVector4(0.0f, 0.1f, 0.0f));
        add("transform wrapper", new hkpConvexTransformShape(child, t));
        child->removeReference();
        hkpExtendedMeshShape* mesh = new hkpExtendedMeshShape();
        // The triangles must be in the mesh before the MOPP code is built, since the code is made
        // from the mesh's contents.
        EXPECT_EQ(HK_SUCCESS, mesh->addTrianglesSubpart(m_grid.makeSubpart()));
        hkpMoppCode* code = hkpMoppUtility::buildMoppCodeWithMediator(mesh, hkpMoppCompilerSettings());
        add("MOPP over the mesh", new hkpMoppBvTreeShape(mesh, code));
        // The tree keeps the code alive from here on, so the creating reference is given back.
        code->removeReference();
        // The mesh is listed by itself as well as under the tree. Its creating reference passes to
        // this entry, which is why it is not released like the code.
        add("extended mesh", mesh);
        return shapes;
    }
};

// The ray's hit through castRay and through castRayWithCollector (fraction, or -1 for none).
void castBoth(const hkpShape& shape, const hkVector4& from, const hkVector4& to, bool& hitOut,
              hkReal& fractionOut, int& collectedOut)
{
    hkpShapeRayCastInput input;
    input.m_from = from;
    input.m_to = to;
    hkpShapeRayCastOutput output;
    hitOut = shape.castRay(input, output);
    // Read whether or not the ray hit: a miss leaves the value the output started with, and the
    // tests below expect that to be 1.
    fractionOut = output.m_hitFraction;
    AllHitsCollector collector;
    // With an identity body, shape space and world space coincide, so the same input serves both
    // casts.
    const hkpCdBody body(&shape, &hkTransform::getIdentity());
    shape.castRayWithCollector(input, body, collector);
    // A shape may report more than one hit, so callers check for at least one on a hit and for
    // exactly none on a miss.
    collectedOut = int(collector.m_hits.size());
}

TEST_F(ShapeKinds, RaysWithEndsThatAreNotFiniteMissEveryShape)
{
    const hkVector4 from(0.3f, 0.4f, -5.0f), to(0.3f, 0.4f, 5.0f);
    struct Ray
    {
        const char* name;
        hkVector4 from, to;
    };
    // Takes the vector by value, so from and to stay finite for the other rays.
    auto with = [](hkVector4 v, int lane, hkReal value)
    {
        v(lane) = value;
        return v;
    };
    // NaN and infinity go wrong in different ways. A NaN end makes the ray's direction NaN at
    // once, while an infinite end gives an infinite direction that turns into NaN only later, for
    // instance when multiplied by 0. Single lanes are spoiled as well as whole points, so a test
    // of just one axis would not be enough to pass.
    const Ray rays[] = {
        {"end all NaN", from, hkVector4(kNaN, kNaN, kNaN, 0.0f)},
        {"start all NaN", hkVector4(kNaN, kNaN, kNaN, 0.0f), to},
        {"end y NaN", from, with(to, 1, kNaN)},
        {"end z NaN", from, with(to, 2, kNaN)},
        {"start x NaN", with(from, 0, kNaN), to},
        {"end z +infinity", from, with(to, 2, kInf)},
        {"start z -infinity", with(from, 2, -kInf), to},
        {"end x -infinity", from, with(to, 0, -kInf)},
        {"both ends infinite", with(from, 2, -kInf), with(to, 2, kInf)},
    };
    // The loop keeps the returned list alive until it ends, so the shapes stay valid throughout.
    for (auto& named : makeAll())
    {
        const hkpShape& shape = *named.second;
        bool hit;
        hkReal fraction;
        int collected;
        // The finite ray goes first as a control: without a hit here, the misses expected below
        // would prove nothing about the bad ends.
        castBoth(shape, from, to, hit, fraction, collected);
        ASSERT_TRUE(hit) << named.first << ": the finite ray hits";
        ASSERT_GE(collected, 1) << named.first;
        for (const Ray& ray : rays)
        {
            castBoth(shape, ray.from, ray.to, hit, fraction, collected);
            EXPECT_FALSE(hit) << named.first << ", " << ray.name << ": fraction " << fraction;
            EXPECT_EQ(1.0f, fraction)
                << named.first << ", " << ray.name << ": a miss leaves the output alone";
            EXPECT_EQ(0, collected) << named.first << ", " << ray.name;
        }
    }
}

// A wrapper whose placement is not finite moves every ray off into not-a-number: nothing is hit.
TEST_F(ShapeKinds, WrappersPlacedAtNotANumberHitNothing)
{
    hkMessageRecorder recorder; // the placements are reported; the casts are what this test looks at
    hkpSphereShape* sphere = new hkpSphereShape(1.0f);
    hkpBoxShape* box = new hkpBoxShape(hkVector4(1.0f, 1.0f, 1.0f), 0.0f);
    hkTransform nanTranslation = hkTransform::getIdentity();
    // Only y is NaN, but the inverse transform multiplies it by the zeros of the rotation, and 0
    // times NaN is NaN, so the moved ray is NaN in all three lanes. The translate wrapper spoils y
    // alone.
    nanTranslation.getTranslation()(1) = kNaN;
    hkTransform nanRotation = hkTransform::getIdentity();
    // A NaN in the first column reaches only the ray's local x when it is rotated back; y and z
    // stay finite, so the box has to notice a single bad axis.
    nanRotation.getRotation().getColumn(0)(0) = kNaN;
    std::vector<std::pair<std::string, ShapePtr>> shapes;
    shapes.emplace_back("translate of a sphere",
                        ShapePtr(new hkpConvexTranslateShape(sphere, hkVector4(0, kNaN, 0))));
    shapes.emplace_back("transform of a sphere",
                        ShapePtr(new hkpConvexTransformShape(sphere, nanTranslation)));
    shapes.emplace_back("transform of a box", ShapePtr(new hkpConvexTransformShape(box, nanTranslation)));
    shapes.emplace_back("rotation of a box", ShapePtr(new hkpConvexTransformShape(box, nanRotation)));
    // Each child is held by its two wrappers from here on, so the creating references can go.
    sphere->removeReference();
    box->removeReference();
    for (auto& named : shapes)
    {
        bool hit;
        hkReal fraction;
        int collected;
        castBoth(*named.second, hkVector4(0.3f, 0.4f, -5.0f), hkVector4(0.3f, 0.4f, 5.0f), hit, fraction,
                 collected);
        EXPECT_FALSE(hit) << named.first << ": fraction " << fraction;
        EXPECT_EQ(1.0f, fraction) << named.first;
        EXPECT_EQ(0, collected) << named.first;
    }
}

// Every size a shape takes, each given as negative, not a number and infinite: one warning with the shape's
// id naming the size, and the shape keeps the value. Sound sizes (zero included) say nothing.
TEST_F(ShapeTest, SizesThatAreNegativeOrNotFiniteAreReportedAndKept)
{
    const hkVector4 a(0, -1, 0), b(0, 1, 0), unit(1, 1, 1);
    auto withLane = [](hkVector4 v, int lane, hkReal value)
    {
        v(lane) = value;
        return v;
    };
    struct Case
    {
        const char* shape;
        const char* size;
        // Builds (or resizes) the shape with the size set to value and answers the size it kept.
        std::function<hkReal(hkReal value)> build;
    };
    // The functions capture the locals above by reference, so this table must not outlive the test
    // body. Each one reads the size back from the shape, before the shape is destroyed.
    const std::vector<Case> cases = {
        {"hkpSphereShape", "radius",
         [](hkReal v)
         {
             hkpSphereShape s(v);
             return s.getRadius();
         }},
        {"hkpBoxShape", "half extent",
         [&](hkReal v)
         {
             // Only y is set to the value and the other two lanes stay 1, so looking at x alone
             // would miss it.
             hkpBoxShape s(withLane(unit, 1, v), 0.05f);
             return s.getHalfExtents()(1);
         }},
        {"hkpBoxShape", "convex radius",
         [&](hkReal v)
         {
             hkpBoxShape s(unit, v);
             return s.getRadius();
         }},
        {"hkpBoxShape", "half extent",
         [&](hkReal v)
         {
             // Built with sound sizes first, so the single warning expected can come only from
             // setHalfExtents.
             hkpBoxShape s(unit, 0.0f);
             s.setHalfExtents(withLane(unit, 2, v));
             return s.getHalfExtents()(2);
         }},
        {"hkpCapsuleShape", "radius",
         [&](hkReal v)
         {
             hkpCapsuleShape s(a, b, v);
             return s.getRadius();
         }},
        {"hkpCylinderShape", "cylinder radius",
         [&](hkReal v)
         {
             hkpCylinderShape s(a, b, v, 0.05f);
             return s.getCylinderRadius();
         }},
        {"hkpCylinderShape", "convex radius",
         [&](hkReal v)
         {
             hkpCylinderShape s(a, b, 0.5f, v);
             return s.getRadius();
         }},
        {"hkpCylinderShape", "cylinder radius",
         [&](hkReal v)
         {
             // As with the box, construction is silent and the warning has to come from the
             // setter.
             hkpCylinderShape s(a, b, 0.5f, 0.05f);
             s.setCylinderRadius(v);
             return s.getCylinderRadius();
         }},
        {"hkpTriangleShape", "convex radius",
         [&](hkReal v)
         {
             hkpTriangleShape s(hkVector4(0, 0, 0), hkVector4(1, 0, 0), hkVector4(0, 1, 0), v);
             return s.getRadius();
         }},
        {"hkpConvexVerticesShape", "convex radius",
         [&](hkReal v)
         {
             std::vector<hkVector4> points = boxCorners(unit);
             // This shape comes from a factory on the heap, so it is held by a releasing pointer
             // while its radius is read.
             std::unique_ptr<hkpConvexVerticesShape, ShapeRelease> s(
                 hkpTestShapes::convexVerticesOfPoints(points, v));
             return s->getRadius();
         }},
        {"hkpExtendedMeshShape", "triangle radius",
         [&](hkReal v)
         {
             hkpExtendedMeshShape s(v);
             return s.getRadius();
         }},
    };
    // The tiny negative value shows that the sign alone decides: -1e-30 is reported, while 1e-30
    // and 0 below are not.
    const hkReal bad[] = {-1.0f, -1e-30f, kNaN, kInf};
    for (const Case& c : cases)
    {
        for (hkReal value : bad)
        {
            // A new recorder for each build, in place before the shape is made, so that the count
            // below covers this one build only.
            hkMessageRecorder recorder;
            const hkReal kept = c.build(value);
            // False only for NaN. In that case the kept value must be NaN too, which shows as
            // being unequal to itself.
            if (value == value)
                EXPECT_EQ(value, kept) << c.shape << " " << c.size;
            else
                EXPECT_NE(kept, kept) << c.shape << " " << c.size;
            const auto messages = recorder.messages();
            // Stops the test when the count is wrong, because messages[0] is read next and an
            // empty list has no such element. Exactly one also means that a bad size is not
            // reported twice on its way through the constructor.
            ASSERT_EQ(1u, messages.size()) << c.shape << " " << c.size << " " << value;
            EXPECT_EQ(hkMessageHook::MESSAGE_WARNING, messages[0].type);
            EXPECT_EQ(hkpShape::INVALID_SIZE_ID, messages[0].id);
            EXPECT_NE(std::string::npos, messages[0].text.find(c.shape)) << messages[0].text;
            EXPECT_NE(std::string::npos, messages[0].text.find(c.size)) << messages[0].text;
        }
        // Small sizes are accepted even where they fall below another one: a box half extent of 0
        // with a convex radius of 0.05 gives no warning.
        for (hkReal value : {0.0f, 1e-30f, 3.0f})
        {
            hkMessageRecorder recorder;
            EXPECT_EQ(value, c.build(value)) << c.shape << " " << c.size;
            EXPECT_TRUE(recorder.messages().empty()) << c.shape << " " << c.size << " " << value;
        }
    }
}

// Points and placements that are not finite are reported the same way (their own id), and kept.
TEST_F(ShapeTest, PointsAndPlacementsThatAreNotFiniteAreReportedAndKept)
{
    const hkVector4 p(0, 0, 0), q(1, 0, 0), r(0, 1, 0);
    const hkVector4 nanPoint(kNaN, 0.0f, 0.0f), infPoint(0.0f, kInf, 0.0f);
    hkpSphereShape* sphere = new hkpSphereShape(1.0f);
    hkTransform nanTransform = hkTransform::getIdentity();
    nanTransform.getTranslation()(2) = kNaN;
    std::vector<hkVector4> cloud = boxCorners(hkVector4(1, 1, 1));
    // One bad corner among sound ones, and not the first, so the whole cloud has to be looked at.
    cloud[3] = infPoint;
    struct Case
    {
        const char* shape;
        std::function<void()> build;
    };
    // Nothing is read back here: a case only builds a shape and lets it go. The two wrappers are
    // on the stack and so take no reference on the sphere.
    const std::vector<Case> cases = {
        {"hkpTriangleShape", [&] { hkpTriangleShape s(p, nanPoint, r); }},
        {"hkpCapsuleShape", [&] { hkpCapsuleShape s(infPoint, q, 0.5f); }},
        {"hkpCylinderShape", [&] { hkpCylinderShape s(p, nanPoint, 0.5f, 0.05f); }},
        {"hkpConvexVerticesShape",
         [&] { hkpTestShapes::convexVerticesOfPoints(cloud, 0.0f)->removeReference(); }},
        {"hkpConvexTranslateShape", [&] { hkpConvexTranslateShape s(sphere, nanPoint); }},
        {"hkpConvexTransformShape", [&] { hkpConvexTransformShape s(sphere, nanTransform); }},
    };
    for (const Case& c : cases)
    {
        hkMessageRecorder recorder;
        c.build();
        const auto messages = recorder.messages();
        ASSERT_EQ(1u, messages.size()) << c.shape;
        EXPECT_EQ(hkMessageHook::MESSAGE_WARNING, messages[0].type);
        // Bad points have an id of their own, so they can be told from bad sizes without reading
        // the text.
        EXPECT_EQ(hkpShape::NOT_FINITE_POINT_ID, messages[0].id);
        EXPECT_NE(std::string::npos, messages[0].text.find(c.shape)) << messages[0].text;
    }
    // The sphere's count is still 1 at this point, so this release destroys it.
    sphere->removeReference();
}

} // namespace
