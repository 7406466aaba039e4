// A body made fixed where it rests on a fixed floor and let go again: it has its contacts with the floor
// back at once, so that, pushed into the floor, it stays on it. Floors of every kind (a mesh under the
// crate's middle, the edge two triangles of a mesh share, a box) in the discrete, continuous and
// multithreaded worlds, judged by the floor's own height and, for the hardest push, against the same
// crate pushed without having been fixed.
#include "physics/collide/agent/hkContactPoint.h"
#include "physics/dispatch/hkpCollisionInterface.h"
#include "physics/dynamics/collide/hkpDynamicsContactMgr.h"
#include "physics/dynamics/motion/hkpMotion.h"
#include "tests/support/hkTestMemory.h"
#include "tests/support/physics/terrain/hkpTestCrateFloor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

namespace
{
using namespace hkpTestCrateFloor;

// A crate resting on a flat floor: a mesh of two triangles over +-5 m, rounded by 0.05 and welded as the
// engine builds its meshes, or a fixed box beside it whose top is at height 0.
class FloorScene
{
public:
    FloorScene(FloorKind floor, int simulationType) : m_world(options(simulationType))
    {
        hkReal x = 1.5f, y = -2.5f;
        m_floor = m_world.m_ground;
        m_surface = m_world.m_terrain->getOptions().m_triangleRadius;
        if (floor == MESH_EDGE) x = y = 0.0f;
        if (floor == BOX)
        {
            x = 100.0f;
            y = 0.0f;
            m_surface = 0.0f;
            m_floor = m_world.addFixedBox(hkVector4(4.0f, 4.0f, 1.0f, 0.0f), hkVector4(x, y, -1.0f, 0.0f));
        }
        m_restHeight = m_surface + 0.15f;
        m_crate = m_world.addBox(crate(), hkVector4(x, y, m_restHeight + 0.001f, 0.0f),
                                 hkQuaternion::getIdentity());
        m_world.step(60);
    }

    // The contact points of the crate with its floor.
    std::vector<hkContactPoint> contacts() const
    {
        std::vector<hkContactPoint> out;
        hkpAgentEntry* entry = hkpAgentTrack::findAgent(*m_crate->getCollidable(), *m_floor->getCollidable());
        if (!entry || !entry->m_contactMgr) return out;
        auto* mgr = static_cast<hkpDynamicsContactMgr*>(entry->m_contactMgr);
        hkArray<hkpContactPointId> ids;
        mgr->getAllContactPointIds(ids);
        for (hkpContactPointId id : ids) out.push_back(*mgr->getContactPoint(id));
        return out;
    }
    // How far the lowest point of the crate lies under the floor's surface (negative: above it).
    hkReal depth() const
    {
        return m_surface - hkpTestTerrainWorld::lowestPoint(crate(), m_crate->getTransform());
    }

    hkpTestTerrainWorld m_world;
    hkpRigidBody* m_floor = nullptr;
    hkpRigidBody* m_crate = nullptr;
    hkReal m_surface = 0.0f;
    hkReal m_restHeight = 0.0f;

private:
    static hkpTestTerrainWorld::Options options(int simulationType)
    {
        hkpTestTerrainWorld::Options o;
        o.m_terrain = hkpTestMoppTerrain::gridOptions(1, 5.0f, 0.0f, 6.0f);
        o.m_terrain.m_triangleRadius = 0.05f;
        o.m_welding = true;
        o.m_simulationType = simulationType;
        o.m_numThreads = 2;
        return o;
    }
};

// What the crate did in the two seconds after it was pushed straight down.
struct Outcome
{
    hkReal m_maxUpSpeed = 0.0f;
    hkReal m_maxRise = 0.0f;   // above its rest height
    hkReal m_maxDepth = -1.0f; // of its lowest point under the floor
    hkReal m_heightError = 0.0f;
    hkReal m_drift = 0.0f; // horizontal, from where it was pushed
};

Outcome pushDown(FloorScene& scene, hkReal speed)
{
    Outcome out;
    hkpRigidBody* body = scene.m_crate;
    const hkVector4 start = body->getPosition();
    body->setLinearVelocity(hkVector4(0.0f, 0.0f, -speed, 0.0f));
    for (int s = 0; s < 120; ++s)
    {
        scene.m_world.step();
        out.m_maxUpSpeed = std::max(out.m_maxUpSpeed, body->getLinearVelocity()(2));
        out.m_maxRise = std::max(out.m_maxRise, body->getPosition()(2) - scene.m_restHeight);
        out.m_maxDepth = std::max(out.m_maxDepth, scene.depth());
    }
    const hkVector4& end = body->getPosition();
    out.m_heightError = std::fabs(end(2) - scene.m_restHeight);
    out.m_drift = std::hypot(end(0) - start(0), end(1) - start(1));
    return out;
}

struct PinCase
{
    FloorKind m_floor;
    int m_simulationType;
    hkReal m_push;
};

std::string nameOf(const PinCase& c)
{
    return std::string(floorName(c.m_floor)) + "_" + worldName(c.m_simulationType) + "_push" +
           std::to_string(int(c.m_push));
}

void PrintTo(const PinCase& c, std::ostream* os)
{
    *os << nameOf(c);
}
} // namespace

class hkpPinnedBodyOnItsFloor : public ::testing::TestWithParam<PinCase>
{
protected:
    hkScopedTestMemory m_memory;
};

// While the crate was fixed, its pair with the fixed floor needed no collisions; it used to lose its
// agent with its points, and the crate's first step after it was let go ran without the floor: pushed
// into it, the crate went through it in the discrete worlds and, caught by one corner's time of impact in
// the continuous ones, was thrown up and spun off (the engine's crate left a 10 m floor over its edge).
TEST_P(hkpPinnedBodyOnItsFloor, LetGoItHasItsContactsAtOnceAndPushedIntoTheFloorStaysOnIt)
{
    const PinCase& c = GetParam();
    FloorScene scene(c.m_floor, c.m_simulationType);
    const std::vector<hkContactPoint> resting = scene.contacts();
    ASSERT_FALSE(resting.empty());

    scene.m_crate->setMotionType(hkpMotion::MOTION_FIXED);
    scene.m_world.step(30);
    scene.m_crate->setMotionType(hkpMotion::MOTION_DYNAMIC);
    const std::vector<hkContactPoint> letGo = scene.contacts();
    EXPECT_EQ(letGo.size(), resting.size());
    for (const hkContactPoint& before : resting)
    {
        hkReal nearest = HK_REAL_MAX;
        for (const hkContactPoint& after : letGo)
        {
            hkVector4 d;
            d.setSub4(after.getPosition(), before.getPosition());
            nearest = std::min(nearest, d.length3());
        }
        EXPECT_LT(nearest, 1e-3f);
    }

    const Outcome pinned = pushDown(scene, c.m_push);
    // Sunk into the floor no deeper than the solver lets a hard landing go before it pushes the body out.
    EXPECT_LT(pinned.m_maxDepth, 0.02f) << "under the floor";
    EXPECT_LT(pinned.m_heightError, 0.005f) << "resting on the floor at the end";
    if (c.m_push < 5.0f)
    {
        // Restitution 0: nothing sends the crate back up.
        EXPECT_LT(pinned.m_maxUpSpeed, 0.05f);
        EXPECT_LT(pinned.m_drift, 0.01f);
    }
    else
    {
        // The same crate, never fixed, pushed as hard: having been fixed must not make a difference.
        FloorScene twin(c.m_floor, c.m_simulationType);
        twin.m_world.step(30);
        const Outcome free = pushDown(twin, c.m_push);
        EXPECT_LT(pinned.m_maxUpSpeed, free.m_maxUpSpeed + 0.05f);
        EXPECT_LT(pinned.m_maxRise, free.m_maxRise + 0.005f);
        EXPECT_LT(pinned.m_drift, free.m_drift + 0.005f);
    }
}

namespace
{
std::vector<PinCase> pinCases()
{
    std::vector<PinCase> out;
    for (FloorKind floor : {MESH_FACE, MESH_EDGE, BOX})
        for (int type :
             {int(hkpWorldCinfo::SIMULATION_TYPE_DISCRETE), int(hkpWorldCinfo::SIMULATION_TYPE_CONTINUOUS),
              int(hkpWorldCinfo::SIMULATION_TYPE_MULTITHREADED)})
            for (hkReal push : {2.0f, 20.0f}) out.push_back({floor, type, push});
    return out;
}
} // namespace

INSTANTIATE_TEST_SUITE_P(Cases, hkpPinnedBodyOnItsFloor, ::testing::ValuesIn(pinCases()),
                         [](const ::testing::TestParamInfo<PinCase>& info) { return nameOf(info.param); });

namespace
{
struct MovedCase
{
    int m_simulationType;
    hkReal m_lift; // how far the fixed crate is moved up before it is let go
};

std::string nameOf(const MovedCase& c)
{
    return std::string(worldName(c.m_simulationType)) + "_lift" + std::to_string(int(100.0f * c.m_lift)) +
           "cm";
}

void PrintTo(const MovedCase& c, std::ostream* os)
{
    *os << nameOf(c);
}
} // namespace

class hkpPinnedBodyMoved : public ::testing::TestWithParam<MovedCase>
{
protected:
    hkScopedTestMemory m_memory;
};

// A crate moved while it is fixed comes back with the contacts of where it is, not of where it rested: a
// few centimetres above its floor it falls from its first step, and lands.
TEST_P(hkpPinnedBodyMoved, LetGoItFallsFromWhereItWasPut)
{
    const MovedCase& c = GetParam();
    FloorScene scene(MESH_FACE, c.m_simulationType);
    hkpRigidBody* body = scene.m_crate;
    body->setMotionType(hkpMotion::MOTION_FIXED);
    scene.m_world.step(10);
    hkVector4 lifted = body->getPosition();
    lifted(2) = scene.m_restHeight + c.m_lift;
    body->setPosition(lifted);
    scene.m_world.step(10);
    body->setMotionType(hkpMotion::MOTION_DYNAMIC);
    for (const hkContactPoint& point : scene.contacts()) EXPECT_GT(point.getDistance(), 0.5f * c.m_lift);

    scene.m_world.step();
    const hkReal freeFall = 9.81f * hkpTestTerrainWorld::kDeltaTime;
    EXPECT_NEAR(body->getLinearVelocity()(2), -freeFall, 0.1f * freeFall);
    scene.m_world.step(119);
    EXPECT_NEAR(body->getPosition()(2), scene.m_restHeight, 0.005f);
}

INSTANTIATE_TEST_SUITE_P(Cases, hkpPinnedBodyMoved,
                         ::testing::Values(MovedCase{hkpWorldCinfo::SIMULATION_TYPE_DISCRETE, 0.03f},
                                           MovedCase{hkpWorldCinfo::SIMULATION_TYPE_CONTINUOUS, 0.03f},
                                           MovedCase{hkpWorldCinfo::SIMULATION_TYPE_MULTITHREADED, 0.03f},
                                           MovedCase{hkpWorldCinfo::SIMULATION_TYPE_CONTINUOUS, 0.3f}),
                         [](const ::testing::TestParamInfo<MovedCase>& info) { return nameOf(info.param); });
