/*
 * Checks that a convex shape wrapped in a translation or a full transform answers as the bare
 * child would once moved by that transform. The main test asks the wrapper and the child the same
 * question: it takes the inputs into child space, carries the child's answers back by hand and
 * compares. It depends on makeWrapper handing out the wrapper together with the exact transform it
 * applies. The remaining tests cover a zero translation, the reference a wrapper holds on its
 * child, the size reported for a local copy depending on where the child lies, and the names given
 * to a statistics collector.
 */
#include "hkpShapeTestUtil.h"
#include "physics/base/object/hkStatisticsCollector.h"
#include "physics/collide/shape/hkpBoxShape.h"
#include "physics/collide/shape/hkpConvexTransformShape.h"
#include "physics/collide/shape/hkpConvexTranslateShape.h"
#include "physics/collide/shape/hkpSphereShape.h"
#include "tests/support/physics/collide/hkpTestRandom.h"
#include "tests/support/physics/collide/hkpTestShapes.h"

#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <string>

namespace
{

// Gives back one reference instead of deleting, so a ShapePtr takes over the reference a new shape
// is born with and the shape lives on if a wrapper still holds it.
struct Released
{
    void operator()(hkpShape* s) const { s->removeReference(); }
};
typedef std::unique_ptr<hkpShape, Released> ShapePtr;

// A wrapper and the transform it applies (identity rotation for the translate shape).
struct Wrapped
{
    ShapePtr m_wrapper;
    hkTransform m_transform;
};

// The caller keeps ownership of the child. The transform is drawn in full for both kinds, and for
// the translate shape its rotation is then replaced by identity, so that m_transform still
// describes exactly what the wrapper does and the tests can use one formula for both.
Wrapped makeWrapper(bool translateOnly, const hkpConvexShape* child, hkpTestRandom& random)
{
    Wrapped w;
    w.m_transform = random.transform(3.0f);
    if (translateOnly)
    {
        w.m_transform.rotation.setIdentity();
        w.m_wrapper.reset(new hkpConvexTranslateShape(child, w.m_transform.translation));
    }
    else
    {
        w.m_wrapper.reset(new hkpConvexTransformShape(child, w.m_transform));
    }
    return w;
}

// Positions may differ by rounding, but w must match bit for bit. It is compared as bits because
// an id stored there need not be a sensible float: one that reads as NaN would not even equal
// itself.
void expectSameVertex(const hkVector4& a, const hkVector4& b, const char* what)
{
    EXPECT_TRUE(a.equals3(b, 1e-5f)) << what;
    EXPECT_EQ(floatBits(a(3)), floatBits(b(3))) << what << ": w (id or radius) kept";
}

// The parameter picks the wrapper: true for the translate shape, false for the transform shape.
class WrapperQueries : public ShapeTest, public ::testing::WithParamInterface<bool>
{
};

TEST_P(WrapperQueries, EveryQueryIsTheChildsWithTheTransformAppliedByHand)
{
    const bool translateOnly = GetParam();
    // Fixed seeds make a failure repeatable, and the two kinds run on different sequences.
    hkpTestRandom random(translateOnly ? 40 : 41);
    const std::vector<hkVector4> cloud = hkpTestShapes::randomPointCloud(random, 12, 1.5f);
    ShapePtr children[3] = {ShapePtr(hkpTestShapes::randomSphere(random)),
                            ShapePtr(hkpTestShapes::randomBox(random, 0.2f, 1.5f, 0.1f)),
                            ShapePtr(hkpTestShapes::convexVerticesOfPoints(cloud, 0.05f))};
    for (ShapePtr& childPtr : children)
    {
        const hkpConvexShape* child = static_cast<const hkpConvexShape*>(childPtr.get());
        for (int round = 0; round < 20; ++round)
        {
            Wrapped w = makeWrapper(translateOnly, child, random);
            const hkpConvexShape* wrapper = static_cast<const hkpConvexShape*>(w.m_wrapper.get());
            const hkTransform& T = w.m_transform;
            EXPECT_EQ(wrapper->m_radius, child->m_radius);
            EXPECT_EQ(wrapper->getContainer()->getNumChildShapes(), 1);
            hkpShapeContainer::ShapeBuffer buffer;
            // The container answers with the child's own address, not with a copy built in the
            // buffer.
            EXPECT_EQ(wrapper->getContainer()->getChildShape(0, buffer), child);

            const hkVector4 d = random.unitVector();
            hkVector4 localD;
            // A direction is only rotated back, never translated. The translation returns as a
            // separate term, since the maximum of d.(Rv + t) is the maximum of (d rotated back).v
            // plus t.d: a child reaching 1 along localD with t.d of 2 must give 3.
            localD.setRotatedInverseDir(T.rotation, d);
            EXPECT_NEAR(wrapper->getMaximumProjection(d),
                        child->getMaximumProjection(localD) + T.translation.dot3(d), 1e-4f);

            hkpCdVertex sw, sc;
            wrapper->getSupportingVertex(d, sw);
            child->getSupportingVertex(localD, sc);
            hkVector4 byHand;
            byHand.setTransformedPos(T, sc);
            // The w is copied from the child because expectSameVertex compares its bits, and
            // transforming the position is not relied on to carry it.
            byHand(3) = sc(3);
            expectSameVertex(sw, byHand, "support");

            // The id comes from the child's supporting vertex and is handed to both shapes, so the
            // wrapper must use the child's ids unchanged.
            const hkpVertexId id = hkpVertexId(sc.getId());
            hkpCdVertex cw, cc;
            wrapper->convertVertexIdsToVertices(&id, 1, &cw);
            child->convertVertexIdsToVertices(&id, 1, &cc);
            byHand.setTransformedPos(T, cc);
            byHand(3) = cc(3);
            expectSameVertex(cw, byHand, "converted id");

            hkVector4 fw, fc;
            wrapper->getFirstVertex(fw);
            child->getFirstVertex(fc);
            byHand.setTransformedPos(T, fc);
            byHand(3) = fc(3);
            expectSameVertex(fw, byHand, "first vertex");

            hkVector4 centreW, centreC;
            wrapper->getCentre(centreW);
            child->getCentre(centreC);
            byHand.setTransformedPos(T, centreC);
            // Here w is not copied from the child and all four lanes are compared, so the
            // wrapper's w must equal what the transform leaves.
            EXPECT_TRUE(centreW.equals4(byHand, 1e-5f)) << "centre, w 0";

            // This has to stop the test on a mismatch: both buffers are sized by the child's
            // count, and a wrapper with more spheres would write past the end of sphW.
            ASSERT_EQ(wrapper->getNumCollisionSpheres(), child->getNumCollisionSpheres());
            std::vector<hkVector4> sphW(size_t(child->getNumCollisionSpheres()));
            std::vector<hkVector4> sphC(sphW.size());
            wrapper->getCollisionSpheres(sphW.data());
            child->getCollisionSpheres(sphC.data());
            for (size_t i = 0; i < sphW.size(); ++i)
            {
                byHand.setTransformedPos(T, sphC[i]);
                byHand(3) = sphC[i](3);
                expectSameVertex(sphW[i], byHand, "collision sphere");
            }

            const hkTransform world = random.transform(5.0f);
            const hkReal tolerance = random.range(0.0f, 0.3f);
            hkTransform childWorld;
            // The child's placement applies T first and world second. Swapping the factors would
            // rotate about the wrong origin and the boxes would not agree.
            childWorld.setMul(world, T);
            hkAabb aw, ac;
            wrapper->getAabb(world, tolerance, aw);
            child->getAabb(childWorld, tolerance, ac);
            EXPECT_TRUE(aw.m_min.equals3(ac.m_min, 1e-4f));
            EXPECT_TRUE(aw.m_max.equals3(ac.m_max, 1e-4f));

            // Rays: the child's cast of the ray moved by hand, key 0 at the wrapper's depth.
            for (int r = 0; r < 10; ++r)
            {
                hkpShapeRayCastInput input;
                input.m_from = random.vector(-6.0f, 6.0f);
                input.m_to = random.vector(-6.0f, 6.0f);
                hkpShapeRayCastInput moved = input;
                // Both ends move rigidly, so lengths along the ray are kept and the two hit
                // fractions can be compared directly.
                moved.m_from.setTransformedInversePos(T, input.m_from);
                moved.m_to.setTransformedInversePos(T, input.m_to);
                hkpShapeRayCastOutput ow, oc;
                const bool hw = wrapper->castRay(input, ow);
                const bool hc = child->castRay(moved, oc);
                if (std::fabs(oc.m_hitFraction - 1.0f) < 1e-3f) continue;
                ASSERT_EQ(hw, hc);
                if (!hw) continue;
                EXPECT_NEAR(ow.m_hitFraction, oc.m_hitFraction, 1e-4f);
                hkVector4 n;
                n.setRotatedDir(T.rotation, oc.m_normal);
                EXPECT_TRUE(ow.m_normal.equals3(n, 1e-4f));
                EXPECT_EQ(ow.m_shapeKeys[0], 0u);
                // The list ends one level down with the invalid key, and the depth index must be
                // back at 0 once the cast returns.
                EXPECT_EQ(ow.m_shapeKeys[1], HK_INVALID_SHAPE_KEY);
                EXPECT_EQ(ow.m_shapeKeyIndex, 0);

                // Through the collector the normal reaches world space through both rotations.
                hkpCdBody body(wrapper, &world);
                AllHitsCollector collector;
                // The ray stays in the wrapper's space even though the body has a world transform;
                // only the reported normal is turned into world space.
                wrapper->castRayWithCollector(input, body, collector);
                ASSERT_EQ(collector.m_hits.size(), 1u);
                hkVector4 worldNormal;
                worldNormal.setRotatedDir(world.rotation, n);
                EXPECT_TRUE(collector.m_hits[0].m_output.m_normal.equals3(worldNormal, 1e-4f));
                // The hit names the child as the shape that was struck, not the wrapper, with the
                // key that leads to it.
                EXPECT_EQ(collector.m_hits[0].m_shape, child);
                EXPECT_EQ(collector.m_hits[0].m_shapeKey, 0u);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(TranslateAndTransform, WrapperQueries, ::testing::Values(true, false));

TEST_F(ShapeTest, AZeroTranslationAnswersExactlyAsTheChild)
{
    hkpBoxShape box(hkVector4(1.0f, 2.0f, 3.0f), 0.1f);
    // A w of 5 is passed in on purpose, to show that the constructor clears it.
    hkpConvexTranslateShape wrapper(&box, hkVector4(0.0f, 0.0f, 0.0f, 5.0f));
    EXPECT_EQ(wrapper.getTranslation()(3), 0.0f) << "w forced to 0";
    hkpTestRandom random(42);
    for (int i = 0; i < 100; ++i)
    {
        const hkVector4 d = random.unitVector();
        hkpCdVertex a, b;
        wrapper.getSupportingVertex(d, a);
        box.getSupportingVertex(d, b);
        // Compares the whole vertex, w included, with no tolerance, so a translation that
        // disturbed any lane would show.
        EXPECT_EQ(0, std::memcmp(&a, &b, sizeof(a)));
    }
    hkpShapeRayCastInput input;
    input.m_from = hkVector4(-5.0f, 0.0f, 0.0f);
    input.m_to = hkVector4(5.0f, 0.0f, 0.0f);
    hkpShapeRayCastOutput a, b;
    ASSERT_TRUE(wrapper.castRay(input, a));
    ASSERT_TRUE(box.castRay(input, b));
    EXPECT_EQ(a.m_hitFraction, b.m_hitFraction);
    // The key is where the two outputs differ: the wrapper adds a level and writes its child's key
    // 0, while the bare box leaves the list empty.
    EXPECT_EQ(a.m_shapeKeys[0], 0u);
    EXPECT_EQ(b.m_shapeKeys[0], HK_INVALID_SHAPE_KEY);
}

TEST_F(ShapeTest, WrappersCountReferencesOnlyOfCountedChildren)
{
    hkpSphereShape onStack(1.0f);
    // Zero marks an object whose references are not counted, as with shapes on the stack; one made
    // with new gets a nonzero value.
    ASSERT_EQ(onStack.m_memSizeAndFlags, 0);
    {
        hkpConvexTranslateShape wrapper(&onStack, hkVector4(1.0f, 0.0f, 0.0f));
        EXPECT_EQ(onStack.getReferenceCount(), 1);
        onStack.addReference();
        onStack.removeReference();
        // One more removal than additions: a counted object would go 1, 2, 1, 0 and be destroyed
        // here.
        onStack.removeReference();
        EXPECT_EQ(onStack.getReferenceCount(), 1) << "never counted, never destroyed";
    }
    hkpSphereShape* counted = new hkpSphereShape(1.0f);
    ASSERT_NE(counted->m_memSizeAndFlags, 0);
    {
        // A wrapper built in a buffer (as meshes build their children) is never destroyed: it must not
        // take a reference that nobody gives back.
        alignas(16) char buffer[sizeof(hkpConvexTranslateShape)];
        hkpConvexTranslateShape* inBuffer =
            new (buffer) hkpConvexTranslateShape(counted, hkVector4(1.0f, 0.0f, 0.0f));
        EXPECT_EQ(inBuffer->m_memSizeAndFlags, 0);
        EXPECT_EQ(counted->getReferenceCount(), 1);
        // The child is counted but this wrapper is not, so again no reference is taken. The check
        // after the block shows that its destructor gives none back either.
        hkpConvexTransformShape onStack(counted, hkTransform::getIdentity());
        EXPECT_EQ(counted->getReferenceCount(), 1);
    }
    EXPECT_EQ(counted->getReferenceCount(), 1);
    // With both on the heap the wrapper does hold the child: the count goes to 2, and releasing
    // the wrapper destroys it and brings the count back to 1.
    hkpConvexTransformShape* wrapper = new hkpConvexTransformShape(counted, hkTransform::getIdentity());
    EXPECT_EQ(counted->getReferenceCount(), 2);
    wrapper->removeReference();
    EXPECT_EQ(counted->getReferenceCount(), 1);
    counted->removeReference();
}

TEST_F(ShapeTest, LocalCopySizeCountsAChildDirectlyBehindTheWrapper)
{
    alignas(16) char buffer[512];
    // Both objects are built in one buffer, the sphere starting at the byte where the wrapper
    // ends, so a single copy can carry them together.
    hkpConvexTranslateShape* behind = new (buffer) hkpConvexTranslateShape(
        new (buffer + sizeof(hkpConvexTranslateShape)) hkpSphereShape(1.0f), hkVector4(1.0f, 0.0f, 0.0f));
    EXPECT_EQ(behind->calcSizeForLocalCopy(nullptr, 200),
              int(sizeof(hkpConvexTranslateShape) + sizeof(hkpSphereShape)));
    EXPECT_EQ(behind->m_childShapeSize, 0u);
    // The room given fits the wrapper exactly and leaves nothing for the child behind it, which is
    // answered with -1, not a partial size.
    EXPECT_EQ(behind->calcSizeForLocalCopy(nullptr, int(sizeof(hkpConvexTranslateShape))), -1)
        << "no room for the child";

    ShapePtr elsewhere(new hkpSphereShape(1.0f));
    hkpConvexTransformShape apart(static_cast<hkpSphereShape*>(elsewhere.get()), hkTransform::getIdentity());
    EXPECT_EQ(apart.calcSizeForLocalCopy(nullptr, 200), int(sizeof(hkpConvexTransformShape)));
    // A child stored elsewhere is left out of the returned size and its own size is kept here; 0
    // above means that it travels with the wrapper.
    EXPECT_EQ(apart.m_childShapeSize, sizeof(hkpSphereShape));
    // The wrapper lives in a local buffer, so its destructor is called directly instead of
    // releasing a reference.
    behind->~hkpConvexTranslateShape();
}

// Records the names of what shapes report.
struct NameCollector : hkStatisticsCollector
{
    // The log puts an object in brackets, a chunk as name:used/allocated and a child as its name
    // alone. Children are not descended into, so a wrapper gives "[CvxTranslate Child]" with no
    // nested brackets.
    void beginObject(const char* name, int, const void*) override { m_log += std::string("[") + name; }
    void addChunk(const char* name, int, const void*, int used, int allocated) override
    {
        m_log += std::string(" ") + name + ":" + std::to_string(used) + "/" + std::to_string(allocated);
    }
    void addChildObject(const char* name, const hkClass*, const void*) override
    {
        m_log += std::string(" ") + name;
    }
    void endObject() override { m_log += "]"; }
    std::string m_log;
};

TEST_F(ShapeTest, ShapesReportTheirStatisticsNames)
{
    hkpSphereShape sphere(1.0f);
    hkpBoxShape box(hkVector4(1.0f, 1.0f, 1.0f), 0.0f);
    hkpConvexTranslateShape translate(&sphere, hkVector4(1.0f, 0.0f, 0.0f));
    hkpConvexTransformShape transform(&box, hkTransform::getIdentity());
    const std::vector<hkVector4> points(5, hkVector4(1.0f, 2.0f, 3.0f));
    ShapePtr vertices(hkpTestShapes::convexVerticesOfPoints(points));
    struct Case
    {
        hkpShape* shape;
        const char* log;
    };
    const Case cases[] = {{&sphere, "[SphereShape]"},
                          {&box, "[BoxShape]"},
                          {&translate, "[CvxTranslate Child]"},
                          {&transform, "[CvxTransform Child]"},
                          {vertices.get(), "[CvxVerts Verts:96/96 Verts:0/0]"}};
    for (const Case& c : cases)
    {
        // A fresh collector per shape, as the log only ever grows.
        NameCollector collector;
        c.shape->calcContentStatistics(&collector);
        EXPECT_EQ(collector.m_log, c.log);
    }
}

} // namespace
