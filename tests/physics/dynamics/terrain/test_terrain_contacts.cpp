// Bodies bouncing, resting, sliding and rolling on flat MOPP meshes against closed forms and against the same
// body on a fixed box floor, in the discrete, continuous and multithreaded worlds (z up, 60 Hz): a flat box
// rebounds as on the box floor, large boxes over fine meshes stay on them, flat drops land where they fell,
// slides stop at v0^2 / (2 mu g) unturned and with no step's friction over mu times its normal impulse, a
// ball rolls on at the box floor's speed in a straight line, and a convex list rests at its height.
#include "physics/base/math/hkUFloat8.h"
#include "physics/collide/shape/hkpConvexTranslateShape.h"
#include "physics/collide/shape/hkpSphereShape.h"
#include "physics/collide/world/hkpConstraintInstance.h"
#include "physics/constraint/contact/hkpSimpleContactConstraintData.h"
#include "physics/dynamics/world/simulation/hkpSimulation.h"
#include "tests/support/hkTestMemory.h"
#include "tests/support/physics/collide/hkpTestCollections.h"
#include "tests/support/physics/collide/hkpTestShapes.h"
#include "tests/support/physics/terrain/hkpTestTerrainWorld.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace
{
constexpr hkReal kGravity = 9.81f;
constexpr int kDiscrete = hkpWorldCinfo::SIMULATION_TYPE_DISCRETE;
constexpr int kContinuous = hkpWorldCinfo::SIMULATION_TYPE_CONTINUOUS;
constexpr int kMultithreaded = hkpWorldCinfo::SIMULATION_TYPE_MULTITHREADED;

// The worlds this program runs: the multithreaded one in a program of its own, which the thread sanitizer
// also runs.
#ifdef HK_TERRAIN_CONTACTS_MULTITHREADED
const int kWorlds[] = {kMultithreaded};
#else
const int kWorlds[] = {kDiscrete, kContinuous};
#endif

const char* worldName(int type)
{
    return type == kDiscrete ? "Discrete" : type == kContinuous ? "Continuous" : "Multithreaded";
}

// A number as a test name part: 0.125 -> 0p125, -2.5 -> m2p5.
std::string part(hkReal value)
{
    char buffer[32];
    std::snprintf(buffer, sizeof(buffer), "%g", double(value));
    std::string s(buffer);
    for (char& c : s)
    {
        if (c == '.') c = 'p';
        if (c == '-') c = 'm';
    }
    return s;
}

// A table's fixture: the test memory around each case.
template<class Case>
class MeshTest : public ::testing::TestWithParam<Case>
{
protected:
    hkScopedTestMemory m_memory;
};

// A floor: a flat grid of cells over +-halfSize, welded or not, with the triangles' radius; or a fixed box
// 120 x 120 x 2 m with its top at z = 0 (the grid is then moved far below).
struct FloorSpec
{
    bool m_mesh = true;
    hkReal m_cell = 1.0f;
    hkReal m_halfSize = 16.0f;
    bool m_welded = false;
    hkReal m_triangleRadius = 0.0f;
    int m_solverIterations = 10;
};

struct Floor
{
    Floor(const FloorSpec& spec, int simulationType, hkReal friction = 0.6f, hkReal restitution = 0.0f)
    {
        hkpTestTerrainWorld::Options options;
        const int cells = int(std::lround(2.0f * spec.m_halfSize / spec.m_cell));
        options.m_terrain = hkpTestMoppTerrain::gridOptions(cells, spec.m_halfSize, 0.0f, 6.0f);
        options.m_terrain.m_triangleRadius = spec.m_triangleRadius;
        options.m_welding = spec.m_welded;
        options.m_simulationType = simulationType;
        options.m_numThreads = 2;
        options.m_solverIterations = spec.m_solverIterations;
        m_world = std::make_unique<hkpTestTerrainWorld>(options);
        m_surface = spec.m_mesh ? spec.m_triangleRadius : 0.0f;
        m_floor = m_world->m_ground;
        if (!spec.m_mesh)
        {
            m_world->m_ground->setPosition(hkVector4(0.0f, 0.0f, -500.0f));
            m_floor = m_world->addFixedBox(hkVector4(60.0f, 60.0f, 1.0f), hkVector4(0.0f, 0.0f, -1.0f));
        }
        m_floor->setFriction(friction);
        m_floor->setRestitution(restitution);
    }

    std::unique_ptr<hkpTestTerrainWorld> m_world;
    hkpRigidBody* m_floor;
    hkReal m_surface;
};

// The angle a body turned about the vertical.
hkReal yawOf(const hkpRigidBody* body)
{
    const hkRotation& r = body->getTransform().getRotation();
    return std::atan2(r(1, 0), r(0, 0));
}

// The whole angle a body turned from the identity.
hkReal turnOf(const hkpRigidBody* body)
{
    return 2.0f * std::acos(std::min(1.0f, std::fabs(body->getRotation()(3))));
}

hkReal horizontalDistance(const hkVector4& a, const hkVector4& b)
{
    return std::hypot(a(0) - b(0), a(1) - b(1));
}
} // namespace

// A box dropped flat in a world with the restitution e on body and floor, over a landing spot.
namespace
{
struct DropCase
{
    int m_simulationType;
    hkReal m_restitution;
    hkReal m_x, m_y;
};
void PrintTo(const DropCase& c, std::ostream* os)
{
    *os << worldName(c.m_simulationType) << " e " << c.m_restitution << " at " << c.m_x << " " << c.m_y;
}

// Every world of this program with every restitution and spot.
std::vector<DropCase> dropCases(const std::vector<hkReal>& restitutions,
                                const std::vector<std::pair<hkReal, hkReal>>& spots)
{
    std::vector<DropCase> out;
    for (int type : kWorlds)
        for (hkReal e : restitutions)
            for (const auto& at : spots) out.push_back({type, e, at.first, at.second});
    return out;
}

std::string dropCaseName(const ::testing::TestParamInfo<DropCase>& info)
{
    const DropCase& c = info.param;
    return std::string(worldName(c.m_simulationType)) + "_e" + part(c.m_restitution) + "_at" + part(c.m_x) +
           "_" + part(c.m_y);
}
} // namespace

// A unit box dropped flat from 1 m (its lowest point) with the restitution e on body and floor: the first
// rebound of its lowest point on the mesh within 15 % of the box floor's (closed form e^2 h), straight up
// and unturned, wherever its corners fall (inside cells, over the mesh's vertices, over its edges).
namespace
{

// The first rebound's top, the drift and turn at the end.
struct Bounce
{
    hkReal m_peak = -1.0f, m_drift, m_turn;
};

Bounce bounceOn(const FloorSpec& spec, const DropCase& c)
{
    Floor floor(spec, c.m_simulationType, 0.6f, c.m_restitution);
    hkpTestTerrainWorld::Box box;
    box.m_restitution = c.m_restitution;
    const hkVector4 start(c.m_x, c.m_y, 1.5f, 0.0f);
    hkpRigidBody* body = floor.m_world->addBox(box, start, hkQuaternion::getIdentity());
    Bounce out;
    bool rising = false;
    for (int s = 0; s < 150; ++s)
    {
        const hkReal before = body->getLinearVelocity()(2);
        floor.m_world->step();
        const hkReal after = body->getLinearVelocity()(2);
        if (after > 0.1f) rising = true;
        if (rising && out.m_peak < 0.0f && before > 0.0f && after <= 0.0f)
            out.m_peak = body->getPosition()(2) - 0.5f;
    }
    out.m_drift = horizontalDistance(body->getPosition(), start);
    out.m_turn = turnOf(body);
    return out;
}
} // namespace

class hkpMeshBounce : public MeshTest<DropCase>
{
};

TEST_P(hkpMeshBounce, FlatBoxReboundsAsOnTheBoxFloor)
{
    const DropCase& c = GetParam();
    FloorSpec boxFloor;
    boxFloor.m_mesh = false;
    const Bounce reference = bounceOn(boxFloor, c);
    ASSERT_NEAR(reference.m_peak, c.m_restitution * c.m_restitution,
                0.1f * c.m_restitution * c.m_restitution);
    const Bounce mesh = bounceOn(FloorSpec(), c);
    EXPECT_NEAR(mesh.m_peak, reference.m_peak, 0.15f * reference.m_peak);
    EXPECT_LT(mesh.m_drift, 0.01f);
    EXPECT_LT(mesh.m_turn, 0.0175f);
}

// Corners inside cells, over edges and over the mesh's vertices (a box centred on a vertex), and every
// corner on a vertex.
INSTANTIATE_TEST_SUITE_P(Drops, hkpMeshBounce,
                         ::testing::ValuesIn(dropCases({0.5f, 0.7f, 0.9f},
                                                       {{0.3f, 0.2f}, {0.0f, 0.0f}, {0.5f, 0.5f}})),
                         dropCaseName);

// Boxes of half extent 0.5 to 8 m at rest on flat meshes of cells 0.125 to 2 m, put down or dropped tilted
// from 1 m: their deepest corner stays within 1 cm of the surface over the last second of four (a pair's
// contact room of 255 points used to fill with the points of the triangles the mesh's tree walk reaches
// first; the far side of the box had none, and it sank through).
namespace
{
struct SupportCase
{
    int m_simulationType;
    hkReal m_half;
    hkReal m_cell;
    bool m_dropped;
};
void PrintTo(const SupportCase& c, std::ostream* os)
{
    *os << worldName(c.m_simulationType) << " half " << c.m_half << " on cells of " << c.m_cell
        << (c.m_dropped ? " dropped" : " put down");
}
} // namespace

class hkpMeshSupport : public MeshTest<SupportCase>
{
};

TEST_P(hkpMeshSupport, LargeBoxStaysOnAFineMesh)
{
    const SupportCase& c = GetParam();
    FloorSpec spec;
    spec.m_cell = c.m_cell;
    spec.m_halfSize = std::max(4.0f, 2.0f * c.m_half + 2.0f);
    Floor floor(spec, c.m_simulationType);
    hkpTestTerrainWorld::Box box;
    box.m_halfExtents.setAll3(c.m_half);
    box.m_mass = 100.0f * 8.0f * c.m_half * c.m_half * c.m_half;
    const hkVector4 start(0.3f, 0.2f, 0.0f, 0.0f);
    hkQuaternion rotation = hkQuaternion::getIdentity();
    hkReal z = c.m_half;
    if (c.m_dropped)
    {
        rotation.setAxisAngle(hkVector4(0.6f, 0.8f, 0.0f, 0.0f), 0.3f);
        hkTransform pose;
        pose.set(rotation, start);
        z = floor.m_world->heightForClearance(box, pose, 1.0f);
    }
    hkpRigidBody* body = floor.m_world->addBox(box, hkVector4(start(0), start(1), z, 0.0f), rotation);
    hkReal deepest = -HK_REAL_MAX;
    for (int s = 0; s < 240; ++s)
    {
        floor.m_world->step();
        if (s >= 180) deepest = std::max(deepest, floor.m_world->depthUnderTerrain(body));
    }
    EXPECT_LT(deepest, 0.01f);
    EXPECT_GT(deepest, -0.01f) << "not resting on the mesh";
}

namespace
{
std::vector<SupportCase> supportCases()
{
#ifdef HK_TERRAIN_CONTACTS_MULTITHREADED
    return {{kMultithreaded, 2.0f, 0.125f, false}, {kMultithreaded, 4.0f, 0.5f, true}};
#else
    return {{kDiscrete, 0.5f, 0.125f, false},  {kDiscrete, 2.0f, 0.125f, false},
            {kDiscrete, 4.0f, 0.25f, false},   {kDiscrete, 2.0f, 0.25f, true},
            {kDiscrete, 8.0f, 0.5f, true},     {kContinuous, 2.0f, 0.125f, true},
            {kContinuous, 4.0f, 0.25f, false}, {kContinuous, 8.0f, 1.0f, false}};
#endif
}
} // namespace

INSTANTIATE_TEST_SUITE_P(Boxes, hkpMeshSupport, ::testing::ValuesIn(supportCases()),
                         [](const ::testing::TestParamInfo<SupportCase>& info)
                         {
                             const SupportCase& c = info.param;
                             return std::string(worldName(c.m_simulationType)) + "_half" + part(c.m_half) +
                                    "_cell" + part(c.m_cell) + (c.m_dropped ? "_dropped" : "_putDown");
                         });

// A unit cube dropped flat from 3 m onto a mesh of 1 m cells lands where it fell and unturned, bouncing
// with restitution 0.4 or not, wherever its corners fall on the mesh (a discrete pair took one point a
// step per triangle, so the landing's points lay on one side of the face and the landing threw it over).
class hkpMeshFlatDrop : public MeshTest<DropCase>
{
};

TEST_P(hkpMeshFlatDrop, CubeLandsWhereItFellUnturned)
{
    const DropCase& c = GetParam();
    FloorSpec spec;
    spec.m_halfSize = 8.0f;
    Floor floor(spec, c.m_simulationType, 0.6f, c.m_restitution);
    hkpTestTerrainWorld::Box box;
    box.m_restitution = c.m_restitution;
    const hkVector4 start(c.m_x, c.m_y, 3.5f, 0.0f);
    hkpRigidBody* body = floor.m_world->addBox(box, start, hkQuaternion::getIdentity());
    floor.m_world->step(300);
    EXPECT_LT(horizontalDistance(body->getPosition(), start), c.m_restitution > 0.0f ? 0.05f : 0.01f);
    EXPECT_LT(turnOf(body), 2.0f * 0.0174533f);
    EXPECT_NEAR(body->getPosition()(2), 0.5f, 0.01f);
}

INSTANTIATE_TEST_SUITE_P(
    Drops, hkpMeshFlatDrop,
    ::testing::ValuesIn(dropCases(
        {0.0f, 0.4f}, {{0.3f, 0.2f}, {0.0f, 0.2f}, {0.5f, 0.2f}, {0.13f, 0.2f}, {0.5f, 0.5f}, {0.0f, 0.0f}})),
    dropCaseName);

// Crates as the engine makes them (quality 4, convex radius 0.05 on box and triangles, four solver
// iterations, friction 0.5) dropped flat from 1 m onto fine meshes, welded or not, resting or bouncing, land
// where they fell, unturned, at their rest height: the landing's many points bounce together along the first
// one's normal through the foot of the centre of mass (a bounce through the first sixteen points alone, those
// of the triangles met first, threw the crate aside; so did a pair's room filled with the rows of triangles
// the mesh's tree walk reached first, and a bounce along the mean normal of points that include the edges
// of the triangles beside the face).
namespace
{
struct CrateDropCase
{
    int m_simulationType;
    hkReal m_size, m_cell;
    bool m_welded;
    hkReal m_restitution;
};
void PrintTo(const CrateDropCase& c, std::ostream* os)
{
    *os << worldName(c.m_simulationType) << " crate of " << c.m_size << " m on "
        << (c.m_welded ? "welded " : "") << "cells of " << c.m_cell << " e " << c.m_restitution;
}
} // namespace

class hkpMeshCrateDrop : public MeshTest<CrateDropCase>
{
};

TEST_P(hkpMeshCrateDrop, EngineCrateLandsWhereItFell)
{
    const CrateDropCase& c = GetParam();
    FloorSpec spec;
    spec.m_cell = c.m_cell;
    spec.m_halfSize = std::max(4.0f, c.m_size + 1.0f);
    spec.m_welded = c.m_welded;
    spec.m_triangleRadius = 0.05f;
    spec.m_solverIterations = 4;
    Floor floor(spec, c.m_simulationType, 0.5f, c.m_restitution);
    hkpTestTerrainWorld::Box box;
    box.m_halfExtents.setAll(0.5f * c.m_size);
    box.m_radius = 0.05f;
    box.m_mass = 10.0f;
    box.m_qualityType = 4;
    box.m_friction = 0.5f;
    box.m_restitution = c.m_restitution;
    const hkVector4 start(0.3f * c.m_cell, 0.2f * c.m_cell, 0.5f * c.m_size + 1.0f, 0.0f);
    hkpRigidBody* body = floor.m_world->addBox(box, start, hkQuaternion::getIdentity());
    floor.m_world->step(240);
    EXPECT_LT(horizontalDistance(body->getPosition(), start), 0.03f);
    EXPECT_LT(turnOf(body), 2.0f * 0.0174533f);
    EXPECT_NEAR(body->getPosition()(2), 0.5f * c.m_size + 0.1f, 0.01f);
}

namespace
{
std::vector<CrateDropCase> crateDropCases()
{
#ifdef HK_TERRAIN_CONTACTS_MULTITHREADED
    return {{kMultithreaded, 6.0f, 0.1f, false, 0.4f},
            {kMultithreaded, 3.0f, 0.1f, true, 0.0f},
            {kMultithreaded, 6.0f, 0.1f, true, 0.4f},
            {kMultithreaded, 8.0f, 0.2f, false, 0.0f}};
#else
    // Size and cell; the engine's world is continuous, and its meshes are welded.
    const hkReal welded[][2] = {{1.0f, 0.2f}, {1.0f, 0.3f}, {1.0f, 0.1f}, {3.0f, 0.3f},
                                {6.0f, 0.5f}, {6.0f, 0.1f}, {8.0f, 0.2f}};
    const hkReal unwelded[][2] = {{1.0f, 0.1f}, {2.0f, 0.2f}, {3.0f, 0.1f}, {4.0f, 0.3f},
                                  {6.0f, 0.1f}, {6.0f, 0.5f}, {8.0f, 0.2f}};
    std::vector<CrateDropCase> out;
    for (hkReal e : {0.0f, 0.4f})
    {
        for (const auto& sc : welded) out.push_back({kContinuous, sc[0], sc[1], true, e});
        for (const auto& sc : unwelded) out.push_back({kContinuous, sc[0], sc[1], false, e});
        for (const auto& sc : {unwelded[0], unwelded[4], unwelded[6]})
            out.push_back({kDiscrete, sc[0], sc[1], false, e});
    }
    return out;
#endif
}
} // namespace

INSTANTIATE_TEST_SUITE_P(Drops, hkpMeshCrateDrop, ::testing::ValuesIn(crateDropCases()),
                         [](const ::testing::TestParamInfo<CrateDropCase>& info)
                         {
                             const CrateDropCase& c = info.param;
                             return std::string(worldName(c.m_simulationType)) + "_size" + part(c.m_size) +
                                    "_cell" + part(c.m_cell) + (c.m_welded ? "_welded" : "") + "_e" +
                                    part(c.m_restitution);
                         });

// Bricks (0.2 to 2 m, half as high as wide) pushed along a welded mesh of 1 m cells, along the cells and
// across their diagonals: each stops at v0^2 / (2 mu g) (mu as the contact stores it) unturned and on its
// line. (Friction acted at the plain mean of the contact points, heaped on one side of a mesh's patch; it was
// bounded by the last step's normal impulse of the points still held; stored face points were refreshed
// along faces standing across the normal; and triangles newly under a corner gave it no point until the
// brick had sunk into them.)
namespace
{
struct SlideCase
{
    int m_simulationType;
    hkReal m_mu;
    hkReal m_speed;
    hkReal m_half;
    hkReal m_direction; // radians from +x
    bool m_welded = true;
};
void PrintTo(const SlideCase& c, std::ostream* os)
{
    *os << worldName(c.m_simulationType) << " mu " << c.m_mu << " at " << c.m_speed << " m/s, brick of half "
        << c.m_half << ", heading " << c.m_direction << (c.m_welded ? ", welded" : ", not welded");
}

struct Slide
{
    hkReal m_distance, m_expected, m_turn, m_sideways;
};

Slide slideOn(const SlideCase& c)
{
    FloorSpec spec;
    spec.m_halfSize = 40.0f;
    spec.m_welded = c.m_welded;
    Floor floor(spec, c.m_simulationType, c.m_mu);
    hkpTestTerrainWorld::Box box;
    box.m_halfExtents.set(c.m_half, c.m_half, 0.5f * c.m_half, 0.0f);
    box.m_friction = c.m_mu;
    const hkVector4 heading(std::cos(c.m_direction), std::sin(c.m_direction), 0.0f, 0.0f);
    const hkVector4 start(-20.0f + 0.37f, 0.23f, 0.5f * c.m_half, 0.0f);
    hkVector4 velocity;
    velocity.setMul4(c.m_speed, heading);
    hkpRigidBody* body = floor.m_world->addBox(box, start, hkQuaternion::getIdentity(), velocity);
    for (int s = 0; s < 1200; ++s)
    {
        floor.m_world->step();
        if (s > 5 && body->getLinearVelocity().length3() < 1e-3f) break;
    }
    const hkReal mu = hkUFloat8::decode(hkUFloat8::encode(c.m_mu));
    hkVector4 moved;
    moved.setSub4(body->getPosition(), start);
    Slide out;
    out.m_distance = horizontalDistance(body->getPosition(), start);
    out.m_expected = c.m_speed * c.m_speed / (2.0f * mu * kGravity);
    out.m_turn = std::fabs(yawOf(body));
    out.m_sideways = std::fabs(moved(1) * heading(0) - moved(0) * heading(1));
    return out;
}
} // namespace

class hkpMeshSlide : public MeshTest<SlideCase>
{
};

TEST_P(hkpMeshSlide, BrickStopsAtTheClosedFormUnturned)
{
    const Slide slide = slideOn(GetParam());
    EXPECT_NEAR(slide.m_distance, slide.m_expected, 0.05f * slide.m_expected);
    EXPECT_LT(slide.m_turn, 2.0f * 0.0174533f);
    EXPECT_LT(slide.m_sideways, 0.02f);
}

namespace
{
std::vector<SlideCase> slideCases()
{
    std::vector<SlideCase> out;
    for (int type : kWorlds)
    {
        out.push_back({type, 0.1f, 8.0f, 0.1f, 0.785f});
        out.push_back({type, 0.3f, 4.0f, 0.5f, 0.3f});
        out.push_back({type, 0.6f, 1.0f, 1.0f, 0.0f});
        out.push_back({type, 0.6f, 8.0f, 0.1f, 0.0f});
        out.push_back({type, 0.3f, 8.0f, 1.0f, 0.785f});
    }
    // A mesh built without welding information (as a user's mesh most often is): the edges of the
    // triangles ahead lay in front of the sliding brick's leading face, which sits a hair deep, and the brick
    // hit them like walls, turned and tumbled.
    const size_t welded = out.size();
    for (size_t i = 0; i < welded; ++i)
    {
        SlideCase c = out[i];
        c.m_welded = false;
        out.push_back(c);
    }
    return out;
}
} // namespace

INSTANTIATE_TEST_SUITE_P(Pushes, hkpMeshSlide, ::testing::ValuesIn(slideCases()),
                         [](const ::testing::TestParamInfo<SlideCase>& info)
                         {
                             const SlideCase& c = info.param;
                             return std::string(worldName(c.m_simulationType)) + "_mu" + part(c.m_mu) + "_v" +
                                    part(c.m_speed) + "_half" + part(c.m_half) + "_heading" +
                                    part(c.m_direction) + (c.m_welded ? "_welded" : "_unwelded");
                         });

#ifndef HK_TERRAIN_CONTACTS_MULTITHREADED
// While a brick slides over the mesh its points come and go with the triangles under it: in no step does
// the friction the solve gave exceed mu times the normal impulse of that same solve (friction was bounded
// by the last step's impulse of the points still held, up to three times this step's).
TEST(hkpMeshSlideFriction, NoStepsFrictionExceedsMuTimesItsNormalImpulse)
{
    hkScopedTestMemory memory;
    FloorSpec spec;
    spec.m_halfSize = 40.0f;
    spec.m_welded = true;
    const hkReal frictions[] = {0.1f, 0.6f};
    for (hkReal friction : frictions)
    {
        Floor floor(spec, kDiscrete, friction);
        hkpTestTerrainWorld::Box box;
        box.m_halfExtents.set(0.5f, 0.5f, 0.25f, 0.0f);
        box.m_friction = friction;
        hkpRigidBody* body =
            floor.m_world->addBox(box, hkVector4(-19.63f, 0.23f, 0.25f, 0.0f), hkQuaternion::getIdentity(),
                                  hkVector4(4.0f, 3.0f, 0.0f, 0.0f));
        const hkReal mu = hkUFloat8::decode(hkUFloat8::encode(friction));
        hkpSimulation* simulation = floor.m_world->m_world->getSimulation();
        int checked = 0;
        for (int s = 0; s < 400 && body->getLinearVelocity().length3() > 1e-3f; ++s)
        {
            // After the solve and before the collide step changes the points: the atom holds this solve's
            // impulses.
            simulation->integrate(hkpTestTerrainWorld::kDeltaTime);
            for (int k = 0; k < body->getNumConstraints(); ++k)
            {
                const hkpConstraintInstance* instance = body->getConstraint(k);
                if (!instance->getData() ||
                    instance->getData()->getType() != hkpConstraintData::CONSTRAINT_TYPE_CONTACT)
                    continue;
                const hkpSimpleContactConstraintAtom* atom =
                    static_cast<const hkpSimpleContactConstraintData*>(instance->getData())->getAtom();
                hkReal normal = 0.0f;
                for (int i = 0; i < atom->m_numContactPoints; ++i)
                    normal +=
                        const_cast<hkpSimpleContactConstraintAtom*>(atom)->getProperties(i)->m_impulseApplied;
                const hkReal tangential = std::hypot(atom->m_frictionResults[0], atom->m_frictionResults[2]);
                EXPECT_LE(tangential, mu * normal * 1.0001f + 1e-6f) << "mu " << friction << " step " << s;
                ++checked;
            }
            simulation->collide();
            simulation->advanceTime();
        }
        EXPECT_GT(checked, 30) << friction;
    }
}
#endif

// A ball rolling at 0.35 m/s over welded meshes whose triangles are rounded by 0.05 m (as the engine builds
// its meshes) keeps the speed it keeps on a box floor (its angular damping slows it) and its line. (A welded
// contact kept the point where the query met the neighbouring triangle's edge, ahead of the ball's lowest
// point, and pushed there along the turned normal; friction acted at the mean of points that carried no
// load.)
namespace
{
struct RollCase
{
    int m_simulationType;
    hkReal m_cell;
    hkReal m_radius;
    hkReal m_direction;
};
void PrintTo(const RollCase& c, std::ostream* os)
{
    *os << worldName(c.m_simulationType) << " ball of radius " << c.m_radius << " on cells of " << c.m_cell
        << ", heading " << c.m_direction;
}

struct Roll
{
    hkReal m_speed, m_sideways;
};

Roll rollOn(const FloorSpec& spec, const RollCase& c)
{
    Floor floor(spec, c.m_simulationType);
    hkpSphereShape* shape = new hkpSphereShape(c.m_radius);
    hkpRigidBodyCinfo info;
    info.m_shape = shape;
    info.m_mass = 1.0f;
    const hkReal inertia = 0.4f * c.m_radius * c.m_radius;
    info.m_inertiaTensor.setDiagonal(inertia, inertia, inertia);
    const hkVector4 heading(std::cos(c.m_direction), std::sin(c.m_direction), 0.0f, 0.0f);
    const hkVector4 start(-10.3f, 0.37f, c.m_radius + floor.m_surface, 0.0f);
    info.m_position = start;
    info.m_friction = 0.6f;
    info.m_restitution = 0.0f;
    info.m_qualityType = 4;
    info.m_linearVelocity.setMul4(0.35f, heading);
    info.m_angularVelocity.set(-heading(1), heading(0), 0.0f, 0.0f);
    info.m_angularVelocity.mul4(0.35f / c.m_radius);
    hkpRigidBody* body = floor.m_world->addBody(info);
    shape->removeReference();
    floor.m_world->step(210);
    hkVector4 moved;
    moved.setSub4(body->getPosition(), start);
    return {body->getLinearVelocity().length3(), std::fabs(moved(1) * heading(0) - moved(0) * heading(1))};
}
} // namespace

class hkpMeshRoll : public MeshTest<RollCase>
{
};

TEST_P(hkpMeshRoll, BallKeepsItsSpeedAndLine)
{
    const RollCase& c = GetParam();
    FloorSpec boxFloor;
    boxFloor.m_mesh = false;
    const Roll reference = rollOn(boxFloor, c);
    ASSERT_GT(reference.m_speed, 0.3f);
    FloorSpec mesh;
    mesh.m_cell = c.m_cell;
    mesh.m_halfSize = 20.0f;
    mesh.m_welded = true;
    mesh.m_triangleRadius = 0.05f;
    const Roll roll = rollOn(mesh, c);
    EXPECT_NEAR(roll.m_speed, reference.m_speed, 0.02f * reference.m_speed);
    EXPECT_LT(roll.m_sideways, 0.01f);
}

namespace
{
std::vector<RollCase> rollCases()
{
    std::vector<RollCase> out;
    for (int type : kWorlds)
        for (hkReal cell : {4.0f, 1.0f, 0.2f})
            for (hkReal radius : {0.1f, 0.5f})
                out.push_back({type, cell, radius, cell == 1.0f ? 0.4f : 0.0f});
    return out;
}
} // namespace

INSTANTIATE_TEST_SUITE_P(Rolls, hkpMeshRoll, ::testing::ValuesIn(rollCases()),
                         [](const ::testing::TestParamInfo<RollCase>& info)
                         {
                             const RollCase& c = info.param;
                             return std::string(worldName(c.m_simulationType)) + "_cell" + part(c.m_cell) +
                                    "_radius" + part(c.m_radius) + "_heading" + part(c.m_direction);
                         });

// A convex list of boxes or hulls side by side (pieces of half extent 0.5, 1.2 m apart), dropped from
// 0.1 m onto meshes of 1 and 0.5 m cells, rests at the height it rests at on a box floor. (The list against a
// triangle is served by the convex-list agent registered for the other order, which ran with the bodies
// exchanged and reported its points as seen from the list: the pair pushed the list into the mesh.)
namespace
{
struct ListCase
{
    int m_simulationType;
    int m_pieces;
    bool m_hulls;
    hkReal m_cell;
};
void PrintTo(const ListCase& c, std::ostream* os)
{
    *os << worldName(c.m_simulationType) << " list of " << c.m_pieces << (c.m_hulls ? " hulls" : " boxes")
        << " on cells of " << c.m_cell;
}

// The lowest and highest centre height over the last two seconds of ten.
std::pair<hkReal, hkReal> restList(const FloorSpec& spec, const ListCase& c)
{
    Floor floor(spec, c.m_simulationType);
    hkpBoxShape* box = new hkpBoxShape(hkVector4(0.5f, 0.5f, 0.5f), 0.0f);
    std::vector<hkpConvexShape*> pieces;
    for (int i = 0; i < c.m_pieces; ++i)
    {
        const hkReal offset = -0.6f * hkReal(c.m_pieces - 1) + 1.2f * hkReal(i);
        if (c.m_hulls)
        {
            std::vector<hkVector4> corners;
            for (int k = 0; k < 8; ++k)
                corners.push_back(hkVector4(offset + ((k & 1) ? 0.5f : -0.5f), (k & 2) ? 0.5f : -0.5f,
                                            (k & 4) ? 0.5f : -0.5f, 0.0f));
            pieces.push_back(hkpTestShapes::convexVerticesOfPoints(corners));
        }
        else
        {
            pieces.push_back(new hkpConvexTranslateShape(box, hkVector4(offset, 0.0f, 0.0f)));
        }
    }
    hkpTestConvexList* list = new hkpTestConvexList(pieces);
    hkpRigidBodyCinfo info;
    info.m_shape = list;
    info.m_mass = 1.0f;
    const hkReal lx = 0.6f * hkReal(c.m_pieces), ly = 0.5f, lz = 0.5f;
    info.m_inertiaTensor.setDiagonal((ly * ly + lz * lz) / 3.0f, (lx * lx + lz * lz) / 3.0f,
                                     (lx * lx + ly * ly) / 3.0f);
    info.m_position.set(0.3f, 0.2f, 0.6f, 0.0f);
    info.m_restitution = 0.0f;
    info.m_friction = 0.6f;
    hkpRigidBody* body = floor.m_world->addBody(info);
    hkReal low = HK_REAL_MAX, high = -HK_REAL_MAX;
    for (int s = 0; s < 600; ++s)
    {
        floor.m_world->step();
        if (s < 480) continue;
        low = std::min(low, body->getPosition()(2));
        high = std::max(high, body->getPosition()(2));
    }
    floor.m_world.reset();
    list->removeReference();
    for (hkpConvexShape* piece : pieces) piece->removeReference();
    box->removeReference();
    return {low, high};
}
} // namespace

class hkpMeshConvexList : public MeshTest<ListCase>
{
};

TEST_P(hkpMeshConvexList, RestsAtItsHeightOnTheMesh)
{
    const ListCase& c = GetParam();
    FloorSpec boxFloor;
    boxFloor.m_mesh = false;
    const auto reference = restList(boxFloor, c);
    ASSERT_NEAR(reference.first, 0.5f, 0.01f);
    FloorSpec mesh;
    mesh.m_cell = c.m_cell;
    const auto rest = restList(mesh, c);
    EXPECT_NEAR(rest.first, reference.first, 0.01f);
    EXPECT_NEAR(rest.second, reference.second, 0.01f);
}

namespace
{
std::vector<ListCase> listCases()
{
    std::vector<ListCase> out;
    for (int type : kWorlds)
    {
        out.push_back({type, 2, false, 1.0f});
        out.push_back({type, 3, true, 0.5f});
    }
#ifndef HK_TERRAIN_CONTACTS_MULTITHREADED
    out.push_back({kDiscrete, 5, false, 0.5f});
    out.push_back({kContinuous, 8, true, 1.0f});
#endif
    return out;
}
} // namespace

INSTANTIATE_TEST_SUITE_P(Lists, hkpMeshConvexList, ::testing::ValuesIn(listCases()),
                         [](const ::testing::TestParamInfo<ListCase>& info)
                         {
                             const ListCase& c = info.param;
                             return std::string(worldName(c.m_simulationType)) + "_" +
                                    std::to_string(c.m_pieces) + (c.m_hulls ? "Hulls" : "Boxes") + "_cell" +
                                    part(c.m_cell);
                         });
