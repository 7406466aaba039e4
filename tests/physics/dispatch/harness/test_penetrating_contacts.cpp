// Contacts of convex bodies whose cores are pushed into a mesh, checked step by step against a
// double-precision brute force over the triangles: a box moved by pose over a rolling terrain, its lowest
// corner held at a fixed depth, through every path that keeps convex children of a collection.
#include "physics/collide/mopp/hkpMoppBvTreeShape.h"
#include "physics/collide/shape/hkpBoxShape.h"
#include "physics/collide/shape/hkpConvexTranslateShape.h"
#include "physics/collide/shape/hkpExtendedMeshShape.h"
#include "physics/collide/shape/hkpSphereShape.h"
#include "physics/dispatch/agents/hkpBvTreeAgent.h"
#include "physics/dispatch/agents/hkpShapeCollectionAgent.h"
#include "tests/support/hkTestMemory.h"
#include "tests/support/physics/collide/hkpRecordingContactMgr.h"
#include "tests/support/physics/collide/hkpReferenceConvex.h"
#include "tests/support/physics/collide/hkpTestCollections.h"
#include "tests/support/physics/dispatch/hkpTestAgent3.h"
#include "tests/support/physics/harness/hkpKinematicHarness.h"
#include "tests/support/physics/harness/hkpTestMoppTerrain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace
{
constexpr int kSteps = 420;
constexpr double kMaxError = 5e-3;

enum Path
{
    AGENT3_TREE,      // the track's agent3 for the tree: a child-agent stream of agent3 children
    STREAM_AGENT,     // the classic tree agent that keeps its children in a stream
    COLLECTION_AGENT, // the classic shape-collection agent over the mesh itself, one classic child each
};

struct SlideCase
{
    Path m_path;
    hkReal m_depth;  // of the deepest bottom corner under the terrain
    hkReal m_radius; // of the box
};

std::string nameOf(const SlideCase& c)
{
    static const char* const paths[] = {"Agent3Tree", "StreamAgent", "CollectionAgent"};
    return std::string(paths[c.m_path]) + "_depth" + std::to_string(int(c.m_depth * 100.0f + 0.5f)) + "cm" +
           (c.m_radius > 0.0f ? "_rounded" : "");
}

void PrintTo(const SlideCase& c, std::ostream* os)
{
    *os << nameOf(c);
}

hkpTestMoppTerrain::Options slideTerrain()
{
    return hkpTestMoppTerrain::gridOptions(32, 16.0f, 0.3f, 5.0f);
}

// A box of half extents 0.4 x 0.3 x 0.25 moved by pose at 60 Hz along x = -14 + 4t, y = 0.7 sin(1.3t) + 0.2,
// turning 0.5t about the vertical, over a terrain of 2,048 triangles.
class SlidingBoxScene
{
public:
    explicit SlidingBoxScene(const SlideCase& c)
        : m_harness(40.0f), m_terrain(slideTerrain()), m_halfExtents(0.4f, 0.3f, 0.25f, 0.0f),
          m_box(m_halfExtents, c.m_radius), m_case(c)
    {
        m_harness.addFixedBody(m_terrain.getShape(), hkTransform::getIdentity());
        if (c.m_path == AGENT3_TREE)
        {
            m_harness.addBody(&m_box, [this](hkReal t) { return poseAt(t); });
            return;
        }
        // The classic agents are driven here, with the harness's input, on bodies of our own.
        const bool collectionFirst = c.m_path == COLLECTION_AGENT;
        m_boxBody.reset(new hkpTestBody(&m_box, poseAt(0.0f)));
        m_groundBody.reset(new hkpTestBody(collectionFirst ? static_cast<const hkpShape*>(m_terrain.getMesh())
                                                           : m_terrain.getShape()));
        m_input = m_harness.getInput();
        const hkpCdBody& box = m_boxBody->m_collidable;
        const hkpCdBody& ground = m_groundBody->m_collidable;
        m_agent = collectionFirst ? hkpShapeCollectionAgent::createAgent(ground, box, m_input, &m_mgr)
                                  : hkpBvTreeStreamAgent::createAgent(box, ground, m_input, &m_mgr);
    }
    ~SlidingBoxScene()
    {
        if (m_agent) m_agent->cleanup(hkpTestConstraintOwner());
    }

    hkTransform poseAt(hkReal t) const
    {
        const hkReal x = -14.0f + 4.0f * t, y = 0.7f * std::sin(1.3f * t) + 0.2f, angle = 0.5f * t;
        const hkReal c = std::cos(angle), s = std::sin(angle);
        hkReal top = -HK_REAL_MAX;
        for (int k = 0; k < 4; ++k)
        {
            const hkReal lx = (k & 1) ? m_halfExtents(0) : -m_halfExtents(0);
            const hkReal ly = (k & 2) ? m_halfExtents(1) : -m_halfExtents(1);
            top = std::max(top, m_terrain.heightAt(x + c * lx - s * ly, y + s * lx + c * ly));
        }
        hkTransform pose;
        const hkReal bottom = m_halfExtents(2) + m_case.m_radius;
        pose.set(hkQuaternion(hkVector4(0, 0, 1), angle), hkVector4(x, y, top + bottom - m_case.m_depth));
        return pose;
    }

    // One step; answers the deepest distance the agents reported (HK_REAL_MAX for none).
    hkReal step()
    {
        hkReal deepest = HK_REAL_MAX;
        if (!m_agent)
        {
            m_harness.step();
            for (const hkpKinematicHarness::Contact& c : m_harness.getLastContacts())
                deepest = std::min(deepest, c.m_point.getDistance());
            return deepest;
        }
        const hkReal dt = 1.0f / 60.0f, t0 = m_time;
        m_time += dt;
        m_boxBody->setSweep(poseAt(t0), poseAt(m_time), t0, dt);
        m_input.m_stepInfo = hkpStepInfo(t0, m_time);
        hkpProcessCollisionOutput output(&hkpTestConstraintOwner());
        const bool collectionFirst = m_case.m_path == COLLECTION_AGENT;
        const hkpCdBody& box = m_boxBody->m_collidable;
        const hkpCdBody& ground = m_groundBody->m_collidable;
        m_agent->processCollision(collectionFirst ? ground : box, collectionFirst ? box : ground, m_input,
                                  output);
        for (int i = 0; i < output.getNumContactPoints(); ++i)
            deepest = std::min(deepest, output.m_contactPoints[i].m_contact.getDistance());
        return deepest;
    }
    hkReal getTime() const { return m_agent ? m_time : m_harness.getTime(); }

    // The deepest signed distance between the box and any triangle near it.
    double reference(const hkTransform& pose) const
    {
        const hkRefConvex box = hkRefConvex::box(m_halfExtents, pose, m_case.m_radius);
        hkAabb aabb;
        m_box.getAabb(pose, 0.5f, aabb);
        double best = 1e30;
        for (int t = 0; t < m_terrain.getNumTriangles(); ++t)
        {
            hkVector4 v[3];
            m_terrain.getTriangle(t, v);
            hkAabb tri(v[0], v[0]);
            tri.includePoint(v[1]);
            tri.includePoint(v[2]);
            if (!tri.overlaps(aabb)) continue;
            const hkRefConvex triangle =
                hkRefConvex::triangle(v[0], v[1], v[2], m_terrain.getOptions().m_triangleRadius);
            best = std::min(best, hkRefSignedDistance(box, triangle).m_distance);
        }
        return best;
    }

private:
    hkScopedTestMemory m_memory;
    hkpKinematicHarness m_harness;
    hkpTestMoppTerrain m_terrain;
    hkVector4 m_halfExtents;
    hkpBoxShape m_box;
    SlideCase m_case;
    std::unique_ptr<hkpTestBody> m_boxBody;
    std::unique_ptr<hkpTestBody> m_groundBody;
    hkpProcessCollisionInput m_input;
    hkpRecordingContactMgr m_mgr;
    hkpCollisionAgent* m_agent = nullptr;
    hkReal m_time = 0.0f;
};
} // namespace

class hkpSlidingBoxOnTerrain : public ::testing::TestWithParam<SlideCase>
{
};

// Every step the deepest point reported lies within 5 mm of the deepest triangle: none stays behind from a
// feature the box has moved past, and none goes missing.
TEST_P(hkpSlidingBoxOnTerrain, DeepestPointFollowsTheTriangles)
{
    SlidingBoxScene scene(GetParam());
    int numOff = 0, numCompared = 0;
    for (int s = 0; s < kSteps; ++s)
    {
        const hkReal deepest = scene.step();
        const double truth = scene.reference(scene.poseAt(scene.getTime()));
        ++numCompared;
        if (std::fabs(double(deepest) - truth) > kMaxError)
        {
            ADD_FAILURE() << "step " << s << ": reported " << deepest << ", deepest triangle " << truth;
            if (++numOff > 5) break;
        }
    }
    EXPECT_EQ(numCompared, kSteps);
}

INSTANTIATE_TEST_SUITE_P(
    Depths, hkpSlidingBoxOnTerrain,
    ::testing::Values(SlideCase{AGENT3_TREE, 0.01f, 0.0f}, SlideCase{AGENT3_TREE, 0.04f, 0.0f},
                      SlideCase{AGENT3_TREE, 0.08f, 0.0f}, SlideCase{AGENT3_TREE, 0.12f, 0.0f},
                      SlideCase{AGENT3_TREE, 0.17f, 0.0f}, SlideCase{AGENT3_TREE, 0.01f, 0.05f},
                      SlideCase{AGENT3_TREE, 0.17f, 0.05f}, SlideCase{STREAM_AGENT, 0.04f, 0.0f},
                      SlideCase{STREAM_AGENT, 0.17f, 0.0f}, SlideCase{COLLECTION_AGENT, 0.04f, 0.0f},
                      SlideCase{COLLECTION_AGENT, 0.17f, 0.0f}),
    [](const ::testing::TestParamInfo<SlideCase>& info) { return nameOf(info.param); });

namespace
{
enum PiecesKind
{
    LIST,
    CONVEX_LIST
};

struct PiecesCase
{
    const char* m_name;
    PiecesKind m_kind;
    bool m_sphere;  // else a box of half extents 0.4 x 0.3 x 0.25
    hkReal m_depth; // of the body's lowest point under the middle piece's top
    hkReal m_speed; // along x, metres per second
    hkReal m_turn;  // about the vertical, radians per second
    hkReal m_sphereRadius = 0.2f;
};

void PrintTo(const PiecesCase& c, std::ostream* os)
{
    *os << c.m_name;
}

// A body moved by pose across three boxes of a collection (a list or a convex list) standing side by side at
// different heights, against the brute force over the boxes.
class PiecesScene
{
public:
    explicit PiecesScene(const PiecesCase& c)
        : m_harness(20.0f), m_half(0.5f, 0.5f, 0.5f, 0.0f), m_pieceBox(m_half, 0.0f),
          m_sphere(c.m_sphereRadius), m_box(hkVector4(0.4f, 0.3f, 0.25f, 0.0f), 0.0f), m_case(c)
    {
        const hkVector4 offsets[3] = {hkVector4(-1.05f, 0.0f, -0.04f), hkVector4(0.0f, 0.0f, 0.0f),
                                      hkVector4(1.05f, 0.1f, -0.08f)};
        for (const hkVector4& o : offsets)
        {
            m_offsets.push_back(o);
            m_pieces.push_back(new hkpConvexTranslateShape(&m_pieceBox, o));
        }
        if (c.m_kind == LIST)
            m_collection.reset(new hkpTestShapeList(m_pieces));
        else
            m_convexList.reset(new hkpTestConvexList(m_pieces));
        m_harness.addFixedBody(collection(), hkTransform::getIdentity());
        m_harness.addBody(body(), [this](hkReal t) { return poseAt(t); });
    }
    ~PiecesScene()
    {
        m_harness.removeAllAgents();
        for (hkpConvexShape* p : m_pieces) p->removeReference();
    }

    const hkpShape* collection() const
    {
        return m_collection ? static_cast<const hkpShape*>(m_collection.get()) : m_convexList.get();
    }
    const hkpConvexShape* body() const
    {
        return m_case.m_sphere ? static_cast<const hkpConvexShape*>(&m_sphere) : &m_box;
    }
    hkReal bottom() const { return m_case.m_sphere ? m_sphere.getRadius() : 0.25f; }

    hkTransform poseAt(hkReal t) const
    {
        const hkReal x = -1.8f + m_case.m_speed * t, y = 0.15f * std::sin(2.0f * t);
        hkTransform pose;
        pose.set(hkQuaternion(hkVector4(0, 0, 1), m_case.m_turn * t),
                 hkVector4(x, y, m_half(2) + bottom() - m_case.m_depth));
        return pose;
    }

    hkRefDistance reference(const hkTransform& pose) const
    {
        const hkRefConvex a = m_case.m_sphere
                                  ? hkRefConvex::sphere(pose.getTranslation(), m_sphere.getRadius())
                                  : hkRefConvex::box(m_box.getHalfExtents(), pose);
        hkRefDistance best{1e30, hkRefVec3()};
        for (const hkVector4& o : m_offsets)
        {
            hkTransform at = hkTransform::getIdentity();
            at.setTranslation(o);
            const hkRefDistance d = hkRefSignedDistance(a, hkRefConvex::box(m_half, at));
            if (d.m_distance < best.m_distance) best = d;
        }
        return best;
    }

    hkScopedTestMemory m_memory;
    hkpKinematicHarness m_harness;
    hkVector4 m_half;
    hkpBoxShape m_pieceBox;
    hkpSphereShape m_sphere;
    hkpBoxShape m_box;
    PiecesCase m_case;
    std::vector<hkVector4> m_offsets;
    std::vector<hkpConvexShape*> m_pieces;
    std::unique_ptr<hkpTestShapeList> m_collection;
    std::unique_ptr<hkpTestConvexList> m_convexList;
};
} // namespace

class hkpBodyAcrossPieces : public ::testing::TestWithParam<PiecesCase>
{
};

// Every step in which some piece lies within the tolerance, the deepest point reported lies within 5 mm
// of the deepest piece; a point never goes missing for a step as the body passes from a face to an edge.
TEST_P(hkpBodyAcrossPieces, DeepestPointFollowsThePieces)
{
    PiecesScene scene(GetParam());
    hkpKinematicHarness& h = scene.m_harness;
    const hkReal tolerance = h.getInput().getTolerance();
    int numOff = 0, numTouching = 0;
    for (int s = 0; s < 300; ++s)
    {
        h.step();
        hkReal deepest = HK_REAL_MAX;
        for (const hkpKinematicHarness::Contact& c : h.getLastContacts())
            deepest = std::min(deepest, c.m_point.getDistance());
        const hkRefDistance truth = scene.reference(scene.poseAt(h.getTime()));
        if (truth.m_distance > tolerance - 0.01) continue;
        ++numTouching;
        if (std::fabs(double(deepest) - truth.m_distance) > kMaxError)
        {
            ADD_FAILURE() << "step " << s << ": reported " << deepest << ", deepest piece "
                          << truth.m_distance;
            if (++numOff > 5) break;
        }
    }
    EXPECT_GT(numTouching, 100);
}

INSTANTIATE_TEST_SUITE_P(
    Pieces, hkpBodyAcrossPieces,
    ::testing::Values(PiecesCase{"BoxOnConvexList", CONVEX_LIST, false, 0.01f, 0.8f, 0.5f},
                      PiecesCase{"BoxInConvexList", CONVEX_LIST, false, 0.04f, 0.8f, 0.5f},
                      PiecesCase{"BoxDeepInConvexList", CONVEX_LIST, false, 0.1f, 0.8f, 0.5f},
                      PiecesCase{"BoxOnList", LIST, false, 0.01f, 0.8f, 0.5f},
                      PiecesCase{"BoxInList", LIST, false, 0.04f, 0.8f, 0.5f},
                      PiecesCase{"BoxDeepInList", LIST, false, 0.1f, 0.8f, 0.5f},
                      PiecesCase{"SphereDeepInList", LIST, true, 0.12f, 0.9f, 0.0f, 0.2f},
                      PiecesCase{"SphereCoreInList", LIST, true, 0.12f, 0.9f, 0.0f, 0.1f},
                      PiecesCase{"SphereDeepInConvexList", CONVEX_LIST, true, 0.12f, 0.9f, 0.0f, 0.2f}),
    [](const ::testing::TestParamInfo<PiecesCase>& info) { return std::string(info.param.m_name); });
