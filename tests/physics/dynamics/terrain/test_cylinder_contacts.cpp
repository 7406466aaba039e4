// Cylinders standing, lying, stacked and rolling on a box floor and on a flat MOPP mesh, in the discrete,
// continuous and multithreaded worlds, against closed forms: a cylinder at rest keeps its lowest point on
// the floor, its axis and its place; one rolling down a slope without slipping speeds up at
// (2/3) g sin(slope) (a solid cylinder) along the slope's fall line.
#include "tests/support/hkTestMemory.h"
#include "tests/support/physics/terrain/hkpTestFloorWorld.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

namespace
{
const int kDiscrete = hkpWorldCinfo::SIMULATION_TYPE_DISCRETE;
const int kContinuous = hkpWorldCinfo::SIMULATION_TYPE_CONTINUOUS;
const int kMultithreaded = hkpWorldCinfo::SIMULATION_TYPE_MULTITHREADED;
const int kSteps20s = 1200;
const int kFirstSecond = 60;

// A world type and the quality the cylinders take in it: 3, a dynamic body's default (against a fixed
// floor the plain record), or 4, the engine's "moving" bodies (the continuous record).
struct World
{
    int m_simulationType;
    int m_qualityType;
    int m_numThreads;
};

const char* worldName(const World& w)
{
    if (w.m_simulationType == kMultithreaded) return "Multithreaded";
    if (w.m_simulationType == kContinuous) return w.m_qualityType == 4 ? "ContinuousMoving" : "Continuous";
    return "Discrete";
}

hkpTestFloorWorld::Options optionsFor(const World& w, hkpTestFloorWorld::Floor floor, hkReal slope = 0.0f)
{
    hkpTestFloorWorld::Options o;
    o.m_floor = floor;
    o.m_simulationType = w.m_simulationType;
    o.m_numThreads = w.m_numThreads;
    o.m_slope = slope;
    return o;
}

// The cylinder: ends at +-0.45, disc radius 0.35, convex radius 0.05, in other radii.
hkpTestFloorWorld::Cylinder cylinderOf(hkReal radius, hkReal convexRadius, int qualityType)
{
    hkpTestFloorWorld::Cylinder c;
    c.m_halfLength = 0.45f;
    c.m_radius = radius;
    c.m_convexRadius = convexRadius;
    c.m_qualityType = qualityType;
    return c;
}

std::string numberName(const char* prefix, hkReal value)
{
    std::string s = prefix + std::to_string(int(std::lround(value * 100.0f)));
    return s;
}

const World kWorlds[] = {{kDiscrete, 3, 1}, {kContinuous, 3, 1}, {kContinuous, 4, 1}, {kMultithreaded, 3, 2}};
} // namespace

// A cylinder put down at rest, standing on an end or lying on its side, keeps for 20 s its axis within
// 0.01 rad and its centre within 1 cm of where it was put, and from the first second on its lowest point
// within 1 mm of the floor. (Every body put down touching falls freely through the first step, whose
// collisions come after it moves, 2.7 mm for a box as for a cylinder, and is pushed back out over the
// next steps.) On the capsule that stood in for it, a standing cylinder rose, walked and fell over, and a
// lying one rested 2 mm up.
// Dropped from 1 m, it lands the same way: from the second second on, its lowest point within 1 mm of the
// floor and its axis within 0.01 rad, its centre within 2 cm of below where it fell. (A disc landing on a
// box's face was once left on two opposite points of its rim, tipped 3.8 mm into the floor.)
struct RestCase
{
    World m_world;
    hkpTestFloorWorld::Floor m_floor;
    bool m_standing;
    hkReal m_radius;
    hkReal m_convexRadius;
    hkReal m_drop;
};

void PrintTo(const RestCase& c, std::ostream* os)
{
    *os << worldName(c.m_world)
        << (c.m_floor == hkpTestFloorWorld::FLOOR_BOX ? " box floor " : " mesh floor ")
        << (c.m_standing ? "standing" : "lying") << " radius " << c.m_radius << " convex radius "
        << c.m_convexRadius;
    if (c.m_drop > 0.0f) *os << " dropped from " << c.m_drop;
}

class hkpCylinderRest : public ::testing::TestWithParam<RestCase>
{
};

TEST_P(hkpCylinderRest, StaysWhereItWasPut)
{
    const RestCase& c = GetParam();
    hkScopedTestMemory memory;
    hkpTestFloorWorld world(optionsFor(c.m_world, c.m_floor));
    const hkpTestFloorWorld::Cylinder shape =
        cylinderOf(c.m_radius, c.m_convexRadius, c.m_world.m_qualityType);
    const hkReal height = (c.m_standing ? shape.outerHalfLength() : shape.outerRadius()) + c.m_drop;
    hkpRigidBody* body = world.addCylinder(shape, hkVector4(0.3f, 0.2f, height),
                                           c.m_standing ? world.standing() : world.lyingAlongX());
    // A dropped cylinder is measured once it has landed.
    const bool dropped = c.m_drop > 0.0f;
    const int settled = dropped ? 2 * kFirstSecond : kFirstSecond;
    double lowest = 0.0, highest = 0.0, tilt = 0.0, drift = 0.0;
    for (int step = 0; step < kSteps20s; ++step)
    {
        world.step();
        if (step >= settled)
        {
            lowest = std::min(lowest, world.lowestPoint(body));
            highest = std::max(highest, world.lowestPoint(body));
        }
        if (dropped && step < settled) continue;
        tilt = std::max(tilt, world.tilt(body));
        drift = std::max(drift, world.drift(body));
    }
    EXPECT_GT(lowest, -1e-3);
    EXPECT_LT(highest, 1e-3);
    EXPECT_LT(tilt, 0.01);
    EXPECT_LE(drift, dropped ? 0.02 : 0.01);
}

namespace
{
std::vector<RestCase> restCases()
{
    std::vector<RestCase> out;
    for (const World& w : kWorlds)
        for (hkpTestFloorWorld::Floor floor : {hkpTestFloorWorld::FLOOR_BOX, hkpTestFloorWorld::FLOOR_MESH})
            for (bool standing : {true, false})
            {
                const hkReal shapes[][2] = {{0.35f, 0.05f}, {0.35f, 0.0f}, {0.35f, 0.02f},
                                            {0.3f, 0.05f},  {0.4f, 0.05f}, {1.0f, 0.05f}};
                for (const auto& s : shapes)
                {
                    // Threads add nothing per shape: the multithreaded world takes the cylinder.
                    if (w.m_simulationType == kMultithreaded && (s[0] != 0.35f || s[1] != 0.05f)) continue;
                    out.push_back({w, floor, standing, s[0], s[1], 0.0f});
                }
                for (hkReal radius : {0.35f, 1.0f}) out.push_back({w, floor, standing, radius, 0.05f, 1.0f});
            }
    return out;
}

std::string restName(const ::testing::TestParamInfo<RestCase>& info)
{
    const RestCase& c = info.param;
    return std::string(worldName(c.m_world)) +
           (c.m_floor == hkpTestFloorWorld::FLOOR_BOX ? "_Box" : "_Mesh") +
           (c.m_standing ? "_Standing_" : "_Lying_") + numberName("r", c.m_radius) + "_" +
           numberName("cr", c.m_convexRadius) + (c.m_drop > 0.0f ? "_Dropped" : "");
}
} // namespace

INSTANTIATE_TEST_SUITE_P(Cylinders, hkpCylinderRest, ::testing::ValuesIn(restCases()), restName);

// Five of the cylinders stacked on their ends stand for 20 s: every body within 0.2 m of where it
// was put (on the capsules they flew apart, one 372 m).
struct StackCase
{
    World m_world;
    hkpTestFloorWorld::Floor m_floor;
    hkReal m_convexRadius;
};

void PrintTo(const StackCase& c, std::ostream* os)
{
    *os << worldName(c.m_world) << (c.m_floor == hkpTestFloorWorld::FLOOR_BOX ? " box floor" : " mesh floor")
        << " convex radius " << c.m_convexRadius;
}

class hkpCylinderStack : public ::testing::TestWithParam<StackCase>
{
};

TEST_P(hkpCylinderStack, FiveStackedStand)
{
    const StackCase& c = GetParam();
    hkScopedTestMemory memory;
    hkpTestFloorWorld world(optionsFor(c.m_world, c.m_floor));
    const hkpTestFloorWorld::Cylinder shape = cylinderOf(0.35f, c.m_convexRadius, c.m_world.m_qualityType);
    std::vector<hkpRigidBody*> stack;
    for (int k = 0; k < 5; ++k)
        stack.push_back(world.addCylinder(
            shape, hkVector4(0.3f, 0.2f, shape.outerHalfLength() * hkReal(2 * k + 1)), world.standing()));
    world.step(kSteps20s);
    for (int k = 0; k < 5; ++k)
    {
        const hkVector4 start(0.3f, 0.2f, shape.outerHalfLength() * hkReal(2 * k + 1));
        const hkVector4 now = world.floorPose(stack[k]).getTranslation();
        EXPECT_LT(double(now.distanceTo3(start)), 0.2) << "cylinder " << k;
        EXPECT_LT(world.tilt(stack[k]), 0.1) << "cylinder " << k;
    }
}

namespace
{
std::vector<StackCase> stackCases()
{
    std::vector<StackCase> out;
    for (const World& w : kWorlds)
        for (hkpTestFloorWorld::Floor floor : {hkpTestFloorWorld::FLOOR_BOX, hkpTestFloorWorld::FLOOR_MESH})
            for (hkReal convexRadius : {0.0f, 0.02f, 0.05f}) out.push_back({w, floor, convexRadius});
    return out;
}

std::string stackName(const ::testing::TestParamInfo<StackCase>& info)
{
    const StackCase& c = info.param;
    return std::string(worldName(c.m_world)) +
           (c.m_floor == hkpTestFloorWorld::FLOOR_BOX ? "_Box_" : "_Mesh_") +
           numberName("cr", c.m_convexRadius);
}
} // namespace

INSTANTIATE_TEST_SUITE_P(Cylinders, hkpCylinderStack, ::testing::ValuesIn(stackCases()), stackName);

// A solid cylinder (angular damping 0) lying across a 20 degree slope, let go, rolls down it: between 0.5 s
// and 4 s its speed along the fall line grows at (2/3) g sin(20 deg) within 1 %, and it keeps to the fall
// line within 1/500 of the way it rolled. On the tessellated rims it rolled 20-35 % slow and veered; on the
// capsule, 2 mm fatter than the cylinder, 0.3 % fast. On meshes, at the moving bodies' quality: points made
// on the triangles ahead before contact lifted one end as the rolling closed their gaps (a welded mesh:
// thrown 0.7-3.4 m off the line, tilted up to 0.6 rad), and points on the rounded caps of the side's
// capsule, past the cylinder's ends, leaned the contact's normal (0.04-0.5 m off the line).
struct RollCase
{
    World m_world;
    hkpTestFloorWorld::Floor m_floor;
    bool m_welded; // the mesh's welding information, as the engine computes it
    hkReal m_radius;
    hkReal m_convexRadius;
};

const char* slopeName(const RollCase& c)
{
    if (c.m_floor == hkpTestFloorWorld::FLOOR_BOX) return "Box";
    return c.m_welded ? "WeldedMesh" : "Mesh";
}

void PrintTo(const RollCase& c, std::ostream* os)
{
    *os << worldName(c.m_world) << " " << slopeName(c) << " slope radius " << c.m_radius << " convex radius "
        << c.m_convexRadius;
}

class hkpCylinderRoll : public ::testing::TestWithParam<RollCase>
{
};

TEST_P(hkpCylinderRoll, RollsDownTheSlopeAtTwoThirdsOfGSinTheta)
{
    const RollCase& c = GetParam();
    hkScopedTestMemory memory;
    const double slope = 20.0 * 3.14159265358979 / 180.0;
    hkpTestFloorWorld::Options options = optionsFor(c.m_world, c.m_floor, hkReal(slope));
    options.m_welding = c.m_welded;
    hkpTestFloorWorld world(options);
    hkpTestFloorWorld::Cylinder shape = cylinderOf(c.m_radius, c.m_convexRadius, c.m_world.m_qualityType);
    shape.m_angularDamping = 0.0f;
    // The slope falls toward -y: start high on the mesh's +-16 m, the box's +-60 m.
    hkpRigidBody* body =
        world.addCylinder(shape, hkVector4(0.0f, 8.0f, shape.outerRadius()), world.lyingAlongX());
    const int first = 30, last = 240;
    double startSpeed = 0.0, startY = 0.0;
    for (int step = 1; step <= last; ++step)
    {
        world.step();
        if (step != first) continue;
        hkVector4 v;
        v.setRotatedInverseDir(world.m_floorTransform.getRotation(), body->getLinearVelocity());
        startSpeed = -double(v(1));
        startY = double(world.floorPose(body).getTranslation()(1));
    }
    hkVector4 v;
    v.setRotatedInverseDir(world.m_floorTransform.getRotation(), body->getLinearVelocity());
    const double acceleration = (-double(v(1)) - startSpeed) / (double(last - first) / 60.0);
    const double expected = 2.0 / 3.0 * 9.81 * std::sin(slope);
    EXPECT_NEAR(acceleration / expected, 1.0, 0.01);
    const hkVector4 end = world.floorPose(body).getTranslation();
    const double rolled = startY - double(end(1));
    EXPECT_GT(rolled, 10.0);
    EXPECT_LT(std::fabs(double(end(0))), rolled / 500.0);
    EXPECT_LT(world.tilt(body), 0.01);
}

namespace
{
std::vector<RollCase> rollCases()
{
    std::vector<RollCase> out;
    const struct
    {
        hkpTestFloorWorld::Floor m_floor;
        bool m_welded;
    } slopes[] = {{hkpTestFloorWorld::FLOOR_BOX, false},
                  {hkpTestFloorWorld::FLOOR_MESH, false},
                  {hkpTestFloorWorld::FLOOR_MESH, true}};
    for (const World& w : kWorlds)
        for (const auto& slope : slopes)
        {
            const hkReal shapes[][2] = {
                {0.35f, 0.05f}, {0.35f, 0.0f}, {0.35f, 0.02f}, {0.3f, 0.05f}, {1.0f, 0.0f}};
            for (const auto& s : shapes)
            {
                if (w.m_simulationType == kMultithreaded && (s[0] != 0.35f || s[1] != 0.05f)) continue;
                out.push_back({w, slope.m_floor, slope.m_welded, s[0], s[1]});
            }
        }
    return out;
}

std::string rollName(const ::testing::TestParamInfo<RollCase>& info)
{
    const RollCase& c = info.param;
    return std::string(worldName(c.m_world)) + "_" + slopeName(c) + "_" + numberName("r", c.m_radius) + "_" +
           numberName("cr", c.m_convexRadius);
}
} // namespace

INSTANTIATE_TEST_SUITE_P(Cylinders, hkpCylinderRoll, ::testing::ValuesIn(rollCases()), rollName);
