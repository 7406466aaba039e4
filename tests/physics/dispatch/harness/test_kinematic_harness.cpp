#include "physics/collide/shape/hkpBoxShape.h"
#include "physics/collide/shape/hkpCapsuleShape.h"
#include "physics/collide/shape/hkpSphereShape.h"
#include "physics/dispatch/hkpCollisionDispatcher.h"
#include "physics/dispatch/kernels/hkpGsk.h"
#include "tests/support/hkTestMemory.h"
#include "tests/support/physics/collide/hkpTestShapes.h"
#include "tests/support/physics/harness/hkpKinematicHarness.h"
#include "tests/support/physics/harness/hkpWrapperTestShapes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace
{
constexpr int kSteps = 300;

hkTransform at(hkReal x, hkReal y, hkReal z, hkReal angle = 0.0f, const hkVector4& axis = hkVector4(0, 0, 1))
{
    hkTransform t;
    t.set(hkQuaternion(axis, angle), hkVector4(x, y, z, 0.0f));
    return t;
}

// Falls from height h0 at speed 4 until its lowest point reaches 0.02 below the field, then slides in x
// at speed vx (turning slowly about axis).
hkpKinematicHarness::Trajectory fallAndSlide(hkReal x0, hkReal y0, hkReal h0, hkReal rest, hkReal vx,
                                             const hkVector4& axis)
{
    return [=](hkReal t)
    {
        const hkReal z = std::max(rest - 0.02f, h0 - 4.0f * t);
        return at(x0 + vx * t, y0, z, 0.4f * t, axis);
    };
}

// The mixed scene: spheres, boxes, a capsule and a convex hull falling onto and sliding over a flat field,
// and a stack of three boxes resting on it.
struct MixedScene
{
    MixedScene()
        : m_harness(40.0f), m_field(20.0f), m_sphere(0.5f), m_box(hkVector4(0.4f, 0.6f, 0.5f), 0.05f),
          m_capsule(hkVector4(-0.6f, 0, 0), hkVector4(0.6f, 0, 0), 0.3f),
          m_stackBox(hkVector4(0.5f, 0.5f, 0.5f), 0.0f)
    {
        std::vector<hkVector4> points;
        for (int i = 0; i < 12; ++i)
        {
            const hkReal a = hkReal(i) * 0.523599f;
            points.push_back(hkVector4(0.6f * std::cos(a), 0.6f * std::sin(a), (i % 3) * 0.3f - 0.3f, 0.0f));
        }
        m_hull.reset(hkpTestShapes::convexVerticesOfPoints(points, 0.02f));

        m_harness.addFixedBody(&m_field, hkTransform::getIdentity());
        const hkVector4 spin(0.3f, 0.2f, 1.0f, 0.0f);
        hkVector4 axis = spin;
        axis.normalize3();
        for (int i = 0; i < 6; ++i)
        {
            const hkReal x = -8.0f + 1.3f * hkReal(i), y = hkReal(i % 3) * 1.5f - 1.5f;
            m_harness.addBody(&m_sphere, fallAndSlide(x, y, 2.0f + 0.3f * hkReal(i), 0.5f, 0.6f, axis));
            m_harness.addBody(
                &m_box, fallAndSlide(x, y + 4.0f, 3.0f + 0.2f * hkReal(i), 0.6f, 0.5f, hkVector4(0, 0, 1)));
        }
        m_harness.addBody(&m_capsule, fallAndSlide(2.0f, -3.0f, 2.5f, 0.3f, -0.4f, hkVector4(0, 0, 1)));
        m_harness.addBody(m_hull.get(), fallAndSlide(4.0f, 2.0f, 2.0f, 0.32f, -0.3f, axis));
        for (int k = 0; k < 3; ++k)
        {
            const hkTransform pose = at(10.0f, 0.0f, 0.5f + hkReal(k) * 1.0f, 0.05f * hkReal(k));
            m_harness.addBody(&m_stackBox, [pose](hkReal) { return pose; });
        }
    }

    hkScopedTestMemory m_memory;
    hkpKinematicHarness m_harness;
    hkpTestPlaneField m_field;
    hkpSphereShape m_sphere;
    hkpBoxShape m_box;
    hkpCapsuleShape m_capsule;
    hkpBoxShape m_stackBox;
    std::unique_ptr<hkpConvexVerticesShape> m_hull;
};

// The surface distance of two convex bodies by GSK, or the closest sphere of A against the field.
hkReal referenceDistance(const hkpTestBody& a, const hkpTestBody& b)
{
    const hkpShape* sa = a.m_collidable.getShape();
    const hkpShape* sb = b.m_collidable.getShape();
    if (sb->getType() == HK_SHAPE_PLANE || sa->getType() == HK_SHAPE_PLANE)
    {
        const hkpTestBody& body = sb->getType() == HK_SHAPE_PLANE ? a : b;
        const auto* rep = static_cast<const hkpSphereRepShape*>(body.m_collidable.getShape());
        std::vector<hkVector4> spheres(size_t(rep->getNumCollisionSpheres()));
        rep->getCollisionSpheres(spheres.data());
        hkReal best = HK_REAL_MAX;
        for (const hkVector4& s : spheres)
        {
            hkVector4 w;
            w.setTransformedPos(body.getTransform(), s);
            best = std::min(best, w(2) - s(3));
        }
        return best;
    }
    const auto* ca = static_cast<const hkpConvexShape*>(sa);
    const auto* cb = static_cast<const hkpConvexShape*>(sb);
    hkTransform aTb;
    aTb.setMulInverseMul(a.getTransform(), b.getTransform());
    hkpGskCache cache;
    hkpGsk::initCache(cache, ca, cb, aTb);
    hkpGsk gsk;
    gsk.init(ca, cb, cache);
    hkVector4 out;
    gsk.getClosestPoint(ca, cb, aTb, out);
    return out(3) - ca->getRadius() - cb->getRadius();
}
} // namespace

TEST(hkpKinematicHarness, MixedSceneKeepsPairsContactsAndIdsConsistent)
{
    MixedScene scene;
    hkpKinematicHarness& h = scene.m_harness;
    const hkReal tolerance = h.getInput().getTolerance();
    int contacts = 0;
    for (int s = 0; s < kSteps; ++s)
    {
        h.step();
        ASSERT_EQ(h.getAgentPairs(), h.getBruteForcePairs()) << "step " << s;
        for (const hkpKinematicHarness::Contact& c : h.getLastContacts())
        {
            ++contacts;
            const hkReal reference = referenceDistance(h.getBody(c.m_bodyA), h.getBody(c.m_bodyB));
            EXPECT_GE(c.m_point.getDistance(), reference - 2e-3f)
                << "step " << s << " pair " << c.m_bodyA << "," << c.m_bodyB;
            EXPECT_LE(reference, tolerance + 1e-3f) << "step " << s;
        }
    }
    EXPECT_GT(contacts, 1000);
    EXPECT_GT(h.getNumContactsAdded(), 20);
    h.removeAllAgents();
    EXPECT_EQ(h.getNumLiveContacts(), 0);
    EXPECT_EQ(h.getNumContactsAdded(), h.getNumContactsRemoved());
}

TEST(hkpKinematicHarness, TwoRunsGiveTheSameContactStream)
{
    std::uint64_t hashes[2];
    for (std::uint64_t& hash : hashes)
    {
        MixedScene scene;
        for (int s = 0; s < 120; ++s) scene.m_harness.step();
        hash = scene.m_harness.getStreamHash();
    }
    EXPECT_EQ(hashes[0], hashes[1]);
}
