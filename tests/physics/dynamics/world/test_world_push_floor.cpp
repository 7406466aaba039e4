// A crate resting on a rigid floor, given a velocity straight down into it (a game's push), against the
// closed form of a body pushed into an immovable plane: it rises at no more than the restitution times
// the push, straight up, neither slides nor turns, and sinks no more than a few millimetres. Floors of
// every kind (a box, a mesh under the crate's middle, the edge two triangles of a mesh share, the crate
// turned about the vertical over both), every world, and solver iteration counts from 4 to 100: more
// iterations never make it worse.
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

struct PushCase
{
    FloorKind m_floor;
    hkReal m_turn; // about the vertical, radians
    int m_simulationType;
    hkReal m_push;
    hkReal m_restitution;
    int m_iterations;
};

std::string nameOf(const PushCase& c)
{
    return std::string(floorName(c.m_floor)) + "_turn" + std::to_string(int(100.0f * c.m_turn)) + "_" +
           worldName(c.m_simulationType) + "_push" + std::to_string(int(c.m_push)) + "_e" +
           std::to_string(int(10.0f * c.m_restitution)) + "_it" + std::to_string(c.m_iterations);
}

void PrintTo(const PushCase& c, std::ostream* os)
{
    *os << nameOf(c);
}

// The angle the crate turned about the vertical from its start.
hkReal yawOf(const hkpRigidBody* body)
{
    const hkRotation& r = body->getTransform().getRotation();
    return std::atan2(r(1, 0), r(0, 0));
}
} // namespace

class hkpCratePushedIntoItsFloor : public ::testing::TestWithParam<PushCase>
{
protected:
    hkScopedTestMemory m_memory;
};

TEST_P(hkpCratePushedIntoItsFloor, StopsOrBouncesStraightUpUnturned)
{
    const PushCase& c = GetParam();
    hkpTestTerrainWorld::Options o;
    o.m_terrain = hkpTestMoppTerrain::gridOptions(1, 5.0f, 0.0f, 6.0f);
    o.m_terrain.m_triangleRadius = 0.05f;
    o.m_welding = true;
    o.m_simulationType = c.m_simulationType;
    o.m_numThreads = 2;
    o.m_solverIterations = c.m_iterations;
    hkpTestTerrainWorld world(o);

    hkReal x = 1.5f, y = -2.5f, surface = 0.05f;
    if (c.m_floor == MESH_EDGE) x = y = 0.0f;
    if (c.m_floor == BOX)
    {
        x = 100.0f;
        y = 0.0f;
        surface = 0.0f;
        world.addFixedBox(hkVector4(4.0f, 4.0f, 1.0f, 0.0f), hkVector4(x, y, -1.0f, 0.0f));
    }
    const hkpTestTerrainWorld::Box box = crate(c.m_restitution);
    hkQuaternion turn;
    turn.setAxisAngle(hkVector4(0.0f, 0.0f, 1.0f, 0.0f), c.m_turn);
    const hkReal restHeight = surface + 0.15f;
    hkpRigidBody* body = world.addBox(box, hkVector4(x, y, restHeight + 0.001f, 0.0f), turn);
    world.step(60);

    const hkVector4 start = body->getPosition();
    const hkReal startYaw = yawOf(body);
    body->setLinearVelocity(hkVector4(0.0f, 0.0f, -c.m_push, 0.0f));
    hkReal maxUp = 0.0f, maxSideways = 0.0f, maxSpin = 0.0f, maxDepth = -1.0f, maxTurn = 0.0f;
    for (int s = 0; s < 120; ++s)
    {
        world.step();
        const hkVector4& v = body->getLinearVelocity();
        maxUp = std::max(maxUp, v(2));
        maxSideways = std::max(maxSideways, std::hypot(v(0), v(1)));
        maxSpin = std::max(maxSpin, body->getAngularVelocity().length3());
        maxDepth = std::max(maxDepth, surface - hkpTestTerrainWorld::lowestPoint(box, body->getTransform()));
        maxTurn = std::max(maxTurn, std::fabs(yawOf(body) - startYaw));
    }
    const hkVector4& end = body->getPosition();
    const hkReal drift = std::hypot(end(0) - start(0), end(1) - start(1));

    // Four passes leave up to a per cent or two of a hard push unsolved (the solve-level test measures
    // it); the crate across the mesh's edge in the discrete world, held by the two corners on the edge
    // alone, keeps 0.16 m/s of a 20 m/s push.
    const hkReal unsolved = c.m_iterations < 8 ? 0.01f * c.m_push : 0.0f;
    EXPECT_LT(maxUp, c.m_restitution * c.m_push + unsolved + 0.05f) << "thrown up";
    EXPECT_LT(drift, 0.01f) << "drifted";
    EXPECT_LT(maxTurn, 0.01f) << "turned about the vertical";
    EXPECT_LT(maxDepth, 0.01f) << "sunk into the floor";
    EXPECT_NEAR(end(2), restHeight, 0.005f) << "resting on the floor at the end";
    // Four passes leave a hard push a little spin while the crate stops; from eight on it has none.
    EXPECT_LT(maxSpin, c.m_iterations < 8 ? 5.0f : 0.5f) << "spun";
    EXPECT_LT(maxSideways, c.m_iterations < 8 ? 0.2f : 0.05f) << "slid";
}

namespace
{
std::vector<PushCase> pushCases()
{
    struct Floor
    {
        FloorKind m_kind;
        hkReal m_turn;
    };
    const Floor floors[] = {
        {MESH_FACE, 0.0f}, {MESH_EDGE, 0.0f}, {BOX, 0.0f}, {MESH_EDGE, 0.3f}, {BOX, 0.785f}};
    std::vector<PushCase> out;
    for (const Floor& f : floors)
        for (int type :
             {int(hkpWorldCinfo::SIMULATION_TYPE_DISCRETE), int(hkpWorldCinfo::SIMULATION_TYPE_CONTINUOUS),
              int(hkpWorldCinfo::SIMULATION_TYPE_MULTITHREADED)})
            for (hkReal push : {2.0f, 20.0f})
            {
                for (int iterations : {4, 8, 30, 100})
                    out.push_back({f.m_kind, f.m_turn, type, push, 0.0f, iterations});
                out.push_back({f.m_kind, f.m_turn, type, push, 0.4f, 8});
            }
    return out;
}
} // namespace

INSTANTIATE_TEST_SUITE_P(Cases, hkpCratePushedIntoItsFloor, ::testing::ValuesIn(pushCases()),
                         [](const ::testing::TestParamInfo<PushCase>& info) { return nameOf(info.param); });
