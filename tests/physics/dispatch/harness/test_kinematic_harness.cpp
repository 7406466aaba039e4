#include "physics/collide/mopp/hkpMoppBvTreeShape.h"
#include "physics/collide/shape/hkpBoxShape.h"
#include "physics/collide/shape/hkpCapsuleShape.h"
#include "physics/collide/shape/hkpSphereShape.h"
#include "physics/collide/shape/hkpTriangleShape.h"
#include "physics/dispatch/hkpCollisionDispatcher.h"
#include "physics/dispatch/kernels/hkpGsk.h"
#include "tests/support/hkTestMemory.h"
#include "tests/support/physics/collide/hkpTestShapes.h"
#include "tests/support/physics/harness/hkpKinematicHarness.h"
#include "tests/support/physics/harness/hkpTestMoppTerrain.h"
#include "tests/support/physics/harness/hkpWrapperTestShapes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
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

// The height of the ground under (x, y).
typedef std::function<hkReal(hkReal x, hkReal y)> Ground;

// Falls from height h0 above the ground at speed 4 until its lowest point (rest below its centre) reaches
// 0.02 below the ground, then slides in x at speed vx (turning slowly about axis) following the ground.
hkpKinematicHarness::Trajectory fallAndSlide(const Ground& ground, hkReal x0, hkReal y0, hkReal h0,
                                             hkReal rest, hkReal vx, const hkVector4& axis)
{
    return [=](hkReal t)
    {
        const hkReal x = x0 + vx * t;
        const hkReal z = ground(x, y0) + std::max(rest - 0.02f, h0 - 4.0f * t);
        return at(x, y0, z, 0.4f * t, axis);
    };
}

// The ground kinds of the mixed scene: the flat test field, or a gently rolling MOPP terrain of 4,608
// triangles (cells of 0.5 m, waves of 0.06 m over 7 m).
enum GroundKind
{
    FLAT_FIELD,
    MOPP_TERRAIN
};

hkpTestMoppTerrain::Options terrainOptions()
{
    return hkpTestMoppTerrain::gridOptions(48, 12.0f, 0.06f, 7.0f);
}

// The mixed scene: spheres, boxes, a capsule and a convex hull falling onto and sliding over the ground,
// and a stack of three boxes resting on it.
struct MixedScene
{
    explicit MixedScene(GroundKind kind = FLAT_FIELD)
        : m_harness(40.0f), m_field(20.0f), m_terrain(terrainOptions()), m_sphere(0.5f),
          m_box(hkVector4(0.4f, 0.6f, 0.5f), 0.05f),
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

        Ground ground = [](hkReal, hkReal) { return 0.0f; };
        if (kind == FLAT_FIELD)
            m_harness.addFixedBody(&m_field, hkTransform::getIdentity());
        else
        {
            m_harness.addFixedBody(m_terrain.getShape(), hkTransform::getIdentity());
            const hkpTestMoppTerrain* terrain = &m_terrain;
            // The highest point of the ground under a body's footprint (about a metre across).
            ground = [terrain](hkReal x, hkReal y)
            {
                hkReal top = -HK_REAL_MAX;
                for (int i = -2; i <= 2; ++i)
                    for (int j = -2; j <= 2; ++j)
                        top = std::max(top, terrain->heightAt(x + 0.3f * hkReal(i), y + 0.3f * hkReal(j)));
                return top;
            };
        }
        const hkVector4 spin(0.3f, 0.2f, 1.0f, 0.0f);
        hkVector4 axis = spin;
        axis.normalize3();
        for (int i = 0; i < 6; ++i)
        {
            const hkReal x = -8.0f + 1.3f * hkReal(i), y = hkReal(i % 3) * 1.5f - 1.5f;
            m_harness.addBody(&m_sphere,
                              fallAndSlide(ground, x, y, 2.0f + 0.3f * hkReal(i), 0.5f, 0.6f, axis));
            m_harness.addBody(&m_box, fallAndSlide(ground, x, y + 4.0f, 3.0f + 0.2f * hkReal(i), 0.6f, 0.5f,
                                                   hkVector4(0, 0, 1)));
        }
        m_harness.addBody(&m_capsule,
                          fallAndSlide(ground, 2.0f, -3.0f, 2.5f, 0.3f, -0.4f, hkVector4(0, 0, 1)));
        m_harness.addBody(m_hull.get(), fallAndSlide(ground, 4.0f, 2.0f, 2.0f, 0.32f, -0.3f, axis));
        const hkReal base = ground(10.0f, 0.0f);
        for (int k = 0; k < 3; ++k)
        {
            const hkTransform pose = at(10.0f, 0.0f, base + 0.5f + hkReal(k) * 1.0f, 0.05f * hkReal(k));
            m_harness.addBody(&m_stackBox, [pose](hkReal) { return pose; });
        }
    }

    hkScopedTestMemory m_memory;
    hkpKinematicHarness m_harness;
    hkpTestPlaneField m_field;
    hkpTestMoppTerrain m_terrain;
    hkpSphereShape m_sphere;
    hkpBoxShape m_box;
    hkpCapsuleShape m_capsule;
    hkpBoxShape m_stackBox;
    std::unique_ptr<hkpConvexVerticesShape> m_hull;
};

hkReal gskDistance(const hkpConvexShape* ca, const hkTransform& ta, const hkpConvexShape* cb,
                   const hkTransform& tb)
{
    hkTransform aTb;
    aTb.setMulInverseMul(ta, tb);
    hkpGskCache cache;
    hkpGsk::initCache(cache, ca, cb, aTb);
    hkpGsk gsk;
    gsk.init(ca, cb, cache);
    hkVector4 out;
    gsk.getClosestPoint(ca, cb, aTb, out);
    return out(3) - ca->getRadius() - cb->getRadius();
}

// The surface distance of two convex bodies by GSK, the closest sphere of A against the field, or the
// closest triangle of the terrain (every triangle near the body, by GSK).
hkReal referenceDistance(const hkpTestBody& a, const hkpTestBody& b, const hkpTestMoppTerrain& terrain)
{
    const hkpShape* sa = a.m_collidable.getShape();
    const hkpShape* sb = b.m_collidable.getShape();
    if (sa->getType() == HK_SHAPE_MOPP || sb->getType() == HK_SHAPE_MOPP)
    {
        const hkpTestBody& body = sb->getType() == HK_SHAPE_MOPP ? a : b;
        const auto* convex = static_cast<const hkpConvexShape*>(body.m_collidable.getShape());
        hkAabb box;
        convex->getAabb(body.getTransform(), 0.5f, box);
        hkReal best = HK_REAL_MAX;
        for (int t = 0; t < terrain.getNumTriangles(); ++t)
        {
            hkVector4 v[3];
            terrain.getTriangle(t, v);
            hkAabb tri(v[0], v[0]);
            tri.includePoint(v[1]);
            tri.includePoint(v[2]);
            if (!tri.overlaps(box)) continue;
            const hkpTriangleShape triangle(v[0], v[1], v[2], terrain.getOptions().m_triangleRadius);
            best = std::min(best,
                            gskDistance(convex, body.getTransform(), &triangle, hkTransform::getIdentity()));
        }
        return best;
    }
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
    return gskDistance(static_cast<const hkpConvexShape*>(sa), a.getTransform(),
                       static_cast<const hkpConvexShape*>(sb), b.getTransform());
}
} // namespace

class hkpKinematicHarnessGround : public ::testing::TestWithParam<GroundKind>
{
};

TEST_P(hkpKinematicHarnessGround, MixedSceneKeepsPairsContactsAndIdsConsistent)
{
    MixedScene scene(GetParam());
    hkpKinematicHarness& h = scene.m_harness;
    const hkReal tolerance = h.getInput().getTolerance();
    int contacts = 0;
    for (int s = 0; s < kSteps; ++s)
    {
        h.step();
        ASSERT_EQ(h.getAgentPairs(), h.getBruteForcePairs()) << "step " << s;
        std::map<std::pair<int, int>, hkReal> references; // per pair, this step
        for (const hkpKinematicHarness::Contact& c : h.getLastContacts())
        {
            ++contacts;
            const auto pair = std::make_pair(c.m_bodyA, c.m_bodyB);
            auto found = references.find(pair);
            if (found == references.end())
                found = references
                            .emplace(pair, referenceDistance(h.getBody(c.m_bodyA), h.getBody(c.m_bodyB),
                                                             scene.m_terrain))
                            .first;
            const hkReal reference = found->second;
            // Against a single triangle the shortest way out of a deep penetration may run sideways past an
            // edge, shorter than the depth along the surface, and the body's other points rest on other
            // triangles: there a contact need only lie within the tolerance.
            const bool deepInTerrain = GetParam() == MOPP_TERRAIN && reference < -0.05f;
            if (deepInTerrain)
                EXPECT_LE(c.m_point.getDistance(), tolerance + 1e-3f) << "step " << s;
            else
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

TEST_P(hkpKinematicHarnessGround, TwoRunsGiveTheSameContactStream)
{
    std::uint64_t hashes[2];
    for (std::uint64_t& hash : hashes)
    {
        MixedScene scene(GetParam());
        for (int s = 0; s < 120; ++s) scene.m_harness.step();
        hash = scene.m_harness.getStreamHash();
    }
    EXPECT_EQ(hashes[0], hashes[1]);
}

INSTANTIATE_TEST_SUITE_P(Grounds, hkpKinematicHarnessGround, ::testing::Values(FLAT_FIELD, MOPP_TERRAIN),
                         [](const ::testing::TestParamInfo<GroundKind>& info)
                         { return info.param == FLAT_FIELD ? "FlatField" : "MoppTerrain"; });
