// Boxes dropped onto and resting on MOPP terrains in the discrete and continuous worlds, measured against the
// triangles themselves: none may end under the surface, and a resting cube stays at its height.
#include "tests/support/hkTestMemory.h"
#include "tests/support/physics/terrain/hkpTestTerrainWorld.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

namespace
{
struct DropCase
{
    int m_simulationType;
    hkReal m_drop;
    hkReal m_tilt;
    hkReal m_amplitude;
    hkReal m_triangleRadius;
    hkReal m_boxRadius;
    bool m_welding;
};

std::string nameOf(const DropCase& c)
{
    char buffer[128];
    std::snprintf(buffer, sizeof(buffer), "%s_drop%g_tilt%g_amp%g_tri%g_box%g%s",
                  c.m_simulationType == hkpWorldCinfo::SIMULATION_TYPE_DISCRETE ? "Discrete" : "Continuous",
                  c.m_drop, c.m_tilt, c.m_amplitude, c.m_triangleRadius, c.m_boxRadius,
                  c.m_welding ? "_welded" : "");
    std::string s(buffer);
    for (char& ch : s)
        if (ch == '.') ch = 'p';
    return s;
}

void PrintTo(const DropCase& c, std::ostream* os)
{
    *os << nameOf(c);
}

// A unit cube (quality 3) at (0.3, 0.2), tilted about (0.6, 0.8, 0), its lowest corner dropped from a height
// over a terrain of 16 x 16 cells over +-8 m; answers how deep its lowest corner ends under the surface
// after 300 steps.
hkReal dropBox(const DropCase& c)
{
    hkScopedTestMemory memory;
    hkpTestTerrainWorld::Options options;
    options.m_terrain = hkpTestMoppTerrain::gridOptions(16, 8.0f, c.m_amplitude, 6.0f);
    options.m_terrain.m_triangleRadius = c.m_triangleRadius;
    options.m_welding = c.m_welding;
    options.m_simulationType = c.m_simulationType;
    hkpTestTerrainWorld world(options);
    hkpTestTerrainWorld::Box box;
    box.m_radius = c.m_boxRadius;
    const hkQuaternion rotation(hkVector4(0.6f, 0.8f, 0.0f), c.m_tilt);
    hkTransform pose;
    pose.set(rotation, hkVector4(0.3f, 0.2f, 0.0f));
    const hkReal z = world.heightForClearance(box, pose, c.m_drop);
    hkpRigidBody* body = world.addBox(box, hkVector4(0.3f, 0.2f, z), rotation);
    world.step(300);
    return world.depthUnderTerrain(body);
}
} // namespace

class hkpTerrainDrop : public ::testing::TestWithParam<DropCase>
{
};

// Unwelded, the new points of a landing pass the mesh's weld-conflict pass, which used to leave the pair's
// contact manager short of room for good: the box then kept no new point and fell through.
TEST_P(hkpTerrainDrop, BoxEndsOnTheSurface)
{
    EXPECT_LT(dropBox(GetParam()), 0.02f);
}

namespace
{
std::vector<DropCase> dropCases()
{
    std::vector<DropCase> out;
    for (int type :
         {int(hkpWorldCinfo::SIMULATION_TYPE_DISCRETE), int(hkpWorldCinfo::SIMULATION_TYPE_CONTINUOUS)})
        for (hkReal drop : {0.5f, 2.0f})
            for (hkReal tilt : {0.0f, 0.1f, 0.3f, 0.6f})
                for (hkReal amplitude : {0.0f, 0.2f})
                    for (hkReal triangleRadius : {0.0f, 0.05f})
                        for (hkReal boxRadius : {0.0f, 0.05f})
                            for (bool welding : {false, true})
                                out.push_back(
                                    {type, drop, tilt, amplitude, triangleRadius, boxRadius, welding});
    return out;
}
} // namespace

INSTANTIATE_TEST_SUITE_P(Drops, hkpTerrainDrop, ::testing::ValuesIn(dropCases()),
                         [](const ::testing::TestParamInfo<DropCase>& info) { return nameOf(info.param); });

namespace
{
struct RestCase
{
    int m_simulationType;
    int m_qualityType;
    hkReal m_x, m_y; // the box's centre: in a cell, or over a vertex of the grid
    int m_fromStep;  // the height is checked from this step on
};

std::string nameOf(const RestCase& c)
{
    const char* place = c.m_x == 0.0f ? "OverAVertex" : "InACell";
    return std::string(c.m_simulationType == hkpWorldCinfo::SIMULATION_TYPE_DISCRETE ? "Discrete"
                                                                                     : "Continuous") +
           "_quality" + std::to_string(c.m_qualityType) + "_" + place;
}

void PrintTo(const RestCase& c, std::ostream* os)
{
    *os << nameOf(c);
}
} // namespace

class hkpTerrainRest : public ::testing::TestWithParam<RestCase>
{
};

// A unit cube put down at rest on a flat floor made of a MOPP mesh stays at its rest height (a figure the
// benchmark repeats over 10,000 steps). A continuous-quality cube's first contacts come only once it has
// sunk by its quality's creation distance (on a box floor as well); from then on it rests.
TEST_P(hkpTerrainRest, CubeStaysAtItsRestHeight)
{
    const RestCase& c = GetParam();
    hkScopedTestMemory memory;
    hkpTestTerrainWorld::Options options;
    options.m_terrain = hkpTestMoppTerrain::gridOptions(16, 8.0f, 0.0f, 6.0f);
    options.m_simulationType = c.m_simulationType;
    hkpTestTerrainWorld world(options);
    hkpTestTerrainWorld::Box box;
    box.m_qualityType = c.m_qualityType;
    hkpRigidBody* body = world.addBox(box, hkVector4(c.m_x, c.m_y, 0.5f), hkQuaternion::getIdentity());
    for (int s = 0; s < 1000; ++s)
    {
        world.step();
        if (s < c.m_fromStep) continue;
        ASSERT_NEAR(body->getPosition()(2), 0.5f, 0.01f) << "step " << s;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cubes, hkpTerrainRest,
    ::testing::Values(RestCase{hkpWorldCinfo::SIMULATION_TYPE_DISCRETE, 3, 0.3f, 0.2f, 0},
                      RestCase{hkpWorldCinfo::SIMULATION_TYPE_DISCRETE, 3, 0.0f, 0.0f, 0},
                      RestCase{hkpWorldCinfo::SIMULATION_TYPE_DISCRETE, 6, 0.3f, 0.2f, 0},
                      RestCase{hkpWorldCinfo::SIMULATION_TYPE_CONTINUOUS, 3, 0.3f, 0.2f, 0},
                      RestCase{hkpWorldCinfo::SIMULATION_TYPE_CONTINUOUS, 3, 0.0f, 0.0f, 0},
                      RestCase{hkpWorldCinfo::SIMULATION_TYPE_CONTINUOUS, 6, 0.3f, 0.2f, 60},
                      RestCase{hkpWorldCinfo::SIMULATION_TYPE_CONTINUOUS, 6, 0.0f, 0.0f, 60}),
    [](const ::testing::TestParamInfo<RestCase>& info) { return nameOf(info.param); });

namespace
{
struct SpinCase
{
    int m_simulationType;
    bool m_crate; // the engine's crate (half extent 0.1 rounded by 0.05, 2 kg, quality 4), else a unit cube
    bool m_welding;
};

std::string nameOf(const SpinCase& c)
{
    return std::string(c.m_simulationType == hkpWorldCinfo::SIMULATION_TYPE_DISCRETE ? "Discrete"
                                                                                     : "Continuous") +
           (c.m_crate ? "_crates" : "_cubes") + (c.m_welding ? "_welded" : "");
}

void PrintTo(const SpinCase& c, std::ostream* os)
{
    *os << nameOf(c);
}
} // namespace

class hkpTerrainSpin : public ::testing::TestWithParam<SpinCase>
{
};

// Boxes thrown spinning (up to 30 rad/s about every axis) and sliding (up to 3 m/s) onto a flat floor of
// two triangles per 5 m cell, triangle radius 0.05 as the engine builds its meshes: each lands, tumbles
// and ends on the floor, none under it.
TEST_P(hkpTerrainSpin, ThrownSpinningBoxesEndOnTheFloor)
{
    const SpinCase& c = GetParam();
    hkScopedTestMemory memory;
    hkpTestTerrainWorld::Options options;
    options.m_terrain = hkpTestMoppTerrain::gridOptions(16, 40.0f, 0.0f, 6.0f);
    options.m_terrain.m_triangleRadius = 0.05f;
    options.m_welding = c.m_welding;
    options.m_simulationType = c.m_simulationType;
    hkpTestTerrainWorld world(options);
    hkpTestTerrainWorld::Box box;
    box.m_qualityType = 4;
    if (c.m_crate)
    {
        box.m_halfExtents = hkVector4(0.1f, 0.1f, 0.1f, 0.0f);
        box.m_radius = 0.05f;
        box.m_mass = 2.0f;
    }
    hkUint32 seed = 12345u;
    const auto next = [&seed]()
    {
        seed = seed * 1664525u + 1013904223u;
        return hkReal(seed >> 8) * (1.0f / 16777216.0f);
    };
    std::vector<hkpRigidBody*> bodies;
    for (int i = 0; i < 24; ++i)
    {
        hkVector4 axis(next() - 0.5f, next() - 0.5f, next() - 0.5f, 0.0f);
        axis.normalize3();
        const hkQuaternion rotation(axis, 3.0f * next());
        const hkVector4 position(-20.0f + 8.0f * hkReal(i % 6), -15.0f + 10.0f * hkReal(i / 6),
                                 1.0f + 3.0f * next(), 0.0f);
        const hkVector4 velocity(6.0f * (next() - 0.5f), 6.0f * (next() - 0.5f), -4.0f * next(), 0.0f);
        hkpRigidBody* body = world.addBox(box, position, rotation, velocity);
        body->setAngularVelocity(
            hkVector4(60.0f * (next() - 0.5f), 60.0f * (next() - 0.5f), 60.0f * (next() - 0.5f), 0.0f));
        bodies.push_back(body);
    }
    world.step(240);
    for (size_t i = 0; i < bodies.size(); ++i)
    {
        const hkVector4& p = bodies[i]->getPosition();
        ASSERT_LT(std::max(std::fabs(p(0)), std::fabs(p(1))), 40.0f) << "box " << i << " left the floor";
        const hkReal depth = world.depthUnderTerrain(bodies[i]);
        EXPECT_LT(depth, 0.02f) << "box " << i << " under the floor";
        EXPECT_GT(depth, -0.01f) << "box " << i << " not lying on the floor";
    }
}

INSTANTIATE_TEST_SUITE_P(Throws, hkpTerrainSpin,
                         ::testing::Values(SpinCase{hkpWorldCinfo::SIMULATION_TYPE_DISCRETE, true, true},
                                           SpinCase{hkpWorldCinfo::SIMULATION_TYPE_DISCRETE, false, false},
                                           SpinCase{hkpWorldCinfo::SIMULATION_TYPE_CONTINUOUS, true, true},
                                           SpinCase{hkpWorldCinfo::SIMULATION_TYPE_CONTINUOUS, true, false},
                                           SpinCase{hkpWorldCinfo::SIMULATION_TYPE_CONTINUOUS, false, true},
                                           SpinCase{hkpWorldCinfo::SIMULATION_TYPE_CONTINUOUS, false, false}),
                         [](const ::testing::TestParamInfo<SpinCase>& info) { return nameOf(info.param); });

namespace
{
struct BounceCase
{
    int m_simulationType;
    int m_cells; // of the flat grid over +-8 m
    bool m_welding;
    hkReal m_half;
};
} // namespace

// Cubes of continuous quality with restitution 0.4 dropped flat from 3 m onto flat MOPP floors: they
// bounce straight up and land where they fell, unturned, as on the fixed box. Unwelded, the triangles
// beside the cube report the edges they share with the ones under it with a normal tilted towards the
// cube; such a point made ahead of the landing used to join the corners' bounce, tilting its one impulse
// (0.5 m of drift and a quarter turn for a 0.3 m cube).
TEST(hkpTerrainBounce, FlatCubeBouncesStraightOnFlatMeshes)
{
    const BounceCase cases[] = {
        {hkpWorldCinfo::SIMULATION_TYPE_CONTINUOUS, 16, false, 0.15f},
        {hkpWorldCinfo::SIMULATION_TYPE_CONTINUOUS, 4, false, 0.15f},
        {hkpWorldCinfo::SIMULATION_TYPE_CONTINUOUS, 16, true, 0.15f},
        {hkpWorldCinfo::SIMULATION_TYPE_CONTINUOUS, 16, false, 0.5f},
        {hkpWorldCinfo::SIMULATION_TYPE_CONTINUOUS, 32, false, 0.05f},
        {hkpWorldCinfo::SIMULATION_TYPE_MULTITHREADED, 16, false, 0.15f},
    };
    for (const BounceCase& c : cases)
        for (const hkReal x : {0.3f, -2.45f})
        {
            SCOPED_TRACE(::testing::Message()
                         << "type " << c.m_simulationType << " cells " << c.m_cells
                         << (c.m_welding ? " welded" : "") << " half " << c.m_half << " at x " << x);
            hkScopedTestMemory memory;
            hkpTestTerrainWorld::Options options;
            options.m_terrain = hkpTestMoppTerrain::gridOptions(c.m_cells, 8.0f, 0.0f, 6.0f);
            options.m_welding = c.m_welding;
            options.m_simulationType = c.m_simulationType;
            options.m_numThreads = 2;
            hkpTestTerrainWorld world(options);
            world.m_ground->setRestitution(0.4f);
            hkpTestTerrainWorld::Box box;
            box.m_halfExtents = hkVector4(c.m_half, c.m_half, c.m_half, 0.0f);
            box.m_qualityType = 6;
            box.m_restitution = 0.4f;
            const hkVector4 start(x, 0.2f, c.m_half + 3.0f, 0.0f);
            hkpRigidBody* body = world.addBox(box, start, hkQuaternion::getIdentity());
            world.step(300);
            const hkVector4& end = body->getPosition();
            EXPECT_LT(std::hypot(end(0) - start(0), end(1) - start(1)), 0.01f);
            const hkQuaternion& q = body->getRotation();
            EXPECT_GT(std::fabs(q(3)), std::cos(0.5f * 0.0174533f)); // turned less than a degree
            EXPECT_NEAR(end(2), c.m_half, 0.01f);
        }
}
