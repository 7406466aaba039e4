// What holds bodies up, driven through the script functions of a small game with gravity: a mesh
// described fixed with a mass is released and pinned again like a body a script pinned; bodies asleep
// on a body that is deleted fall at once; and mesh shapes collide where the file's triangles lie, for
// files of several objects and for physics parts away from the drawn objects.
#include "engine/NEPhysicsGlue.h"
#include "physics/dynamics/entity/hkpRigidBody.h"
#include "physics/dynamics/motion/hkpMotion.h"
#include "platform/NEPlatformTest.h"
#include "tests/support/NEWorldGame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace
{

// Engine units throughout; the physics world has a tenth of them.
constexpr float kGravity = -9.8f;
// The convex radius that boxes keep around their extents and triangles around their planes.
constexpr float kRadius = 0.5f;
// A resting contact settles within the world's collision tolerance.
constexpr float kRestTolerance = 1.0f;

constexpr float kCrateHalf = 5.0f;
constexpr float kSlabHalfHeight = 2.0f;

// Where a body's centre rests on a surface: the surface, both convex radii, its half height.
float RestingOn(float surface, float halfHeight, int radii = 2)
{
    return surface + float(radii) * kRadius + halfHeight;
}

// How far a body starting at rest falls in n steps of the world (semi-implicit Euler: g dt^2 n(n+1)/2),
// in engine units.
float FreeFall(int steps)
{
    const float dt = NEPhysicsGlue::kStepSeconds;
    return -kGravity * 10.0f * dt * dt * float(steps) * float(steps + 1) * 0.5f;
}

class PhysicsSupportTest : public NEWorldFixture
{
protected:
    void SetUp() override
    {
        NEPlatformTest::DriveClock(true);
        NEWorldFixture::SetUp();
        settings.physicsGravity = kGravity;
        const NEBlock slab{{0, 0, 0}, {20, kSlabHalfHeight, 20}};
        WriteMesh("crate", NEMakeBlockMesh({NEBlock{{0, 0, 0}, {kCrateHalf, kCrateHalf, kCrateHalf}}}),
                  "<physics mass=\"1\" shape=\"box\"/>");
        // Its top at y = 0.
        WriteMesh("floor", NEMakeBlockMesh({NEBlock{{0, -5, 0}, {400, 5, 400}}}), "<physics shape=\"box\"/>");
        WriteMesh("pinned_slab", NEMakeBlockMesh({slab}),
                  "<physics mass=\"1\" shape=\"box\" fixed=\"true\"/>");
        WriteMesh("loose_slab", NEMakeBlockMesh({slab}), "<physics mass=\"1\" shape=\"box\"/>");
        WriteMesh("platform", NEMakeBlockMesh({slab}), "<physics shape=\"box\"/>");
        // Two slabs of one file, away from its centre (x = -20) on either side.
        WriteMesh("twin_slabs",
                  NEMakeBlockMesh({NEBlock{{-80, 0, 0}, {20, kSlabHalfHeight, 20}},
                                   NEBlock{{40, 0, 0}, {20, kSlabHalfHeight, 20}}}),
                  "<physics shape=\"mesh\"/>");
        // Drawn around y = 105; collides as its physics part, a thin slab around y = 0.
        WriteMesh("raised_drawing",
                  NEMakeBlockMesh({NEBlock{{0, 105, 0}, {20, 5, 20}}}, {NEBlock{{0, 0, 0}, {20, 0.5f, 20}}}),
                  "<physics shape=\"mesh\"/>");
        ASSERT_TRUE(StartWorld());
        ASSERT_EQ(Do("floor = NEModelAdd('floor.xml')"), "");
    }
    void TearDown() override
    {
        NEWorldFixture::TearDown();
        NEPlatformTest::DriveClock(false);
    }

    // Frames of a sixtieth of a second on the engine's clock: its own steps, script update and
    // read-back.
    void Play(float seconds)
    {
        for (int frame = 0; frame < int(std::lround(seconds * 60.0f)); ++frame)
        {
            NEPlatformTest::AdvanceCounter(NEPlatformTest::CounterFrequency() / 60);
            RunFrames(1);
        }
    }
    // A model's height as the scripts read it.
    float Y(const std::string& object)
    {
        const std::vector<double> position = Numbers("NEObjectGetPosition(" + object + ")");
        EXPECT_EQ(position.size(), 3u) << object;
        return position.size() == 3 ? float(position[1]) : NAN;
    }
    const hkpRigidBody* Body(const std::string& object)
    {
        const NEObject* found = World()->GetObject(Int(object));
        return found ? found->rigidBody : nullptr;
    }
    bool Asleep(const std::string& object)
    {
        const hkpRigidBody* body = Body(object);
        return body && !body->isActive();
    }
    // Plays until the frame in which all of the objects' bodies are asleep, for at most the seconds.
    bool PlayUntilAsleep(const std::vector<std::string>& objects, float seconds)
    {
        for (int frame = 0; frame < int(seconds * 60.0f); ++frame)
        {
            bool all = true;
            for (const std::string& object : objects) all = all && Asleep(object);
            if (all) return true;
            Play(1.0f / 60.0f);
        }
        return false;
    }
};

// A slab at y = 50 holds a crate, is let go and falls with it, is pinned again in mid-fall and holds
// where it is, and let go once more lands on the floor with the crate on it; the same whether the mesh
// describes it fixed or a script pinned it.
struct PinCase
{
    const char* name;
    const char* mesh;
    const char* pin; // what the script does right after making it
};

void PrintTo(const PinCase& c, std::ostream* os)
{
    *os << c.name;
}

class PhysicsReleaseTest : public PhysicsSupportTest, public ::testing::WithParamInterface<PinCase>
{
};

TEST_P(PhysicsReleaseTest, ASlabLetGoFallsWithItsCrateAndPinnedAgainHolds)
{
    const PinCase& c = GetParam();
    ASSERT_EQ(Do(std::string("s = NEModelAdd('") + c.mesh + ".xml'); NEObjectSetPosition(s, 0, 50, 0)\n" +
                 c.pin + "\nc = NEModelAdd('crate.xml'); NEObjectSetPosition(c, 0, 70, 0)"),
              "");
    const hkpRigidBody* slab = Body("s");
    ASSERT_NE(slab, nullptr);
    EXPECT_EQ(slab->getMotionType(), hkpMotion::MOTION_FIXED);
    Play(2.0f);
    EXPECT_EQ(Y("s"), 50.0f);
    EXPECT_NEAR(Y("c"), RestingOn(50.0f + kSlabHalfHeight, kCrateHalf), kRestTolerance);

    ASSERT_EQ(Do("NEPhysicsSetFixed(s, false)"), "");
    EXPECT_FALSE(slab->isFixedOrKeyframed());
    EXPECT_FLOAT_EQ(slab->getMass(), 1.0f);
    const float crateHeld = Y("c");
    Play(0.3f);
    EXPECT_NEAR(50.0f - Y("s"), FreeFall(18), 0.1f * FreeFall(18));
    EXPECT_NEAR(crateHeld - Y("c"), FreeFall(18), 0.1f * FreeFall(18)) << "the crate falls with it";

    ASSERT_EQ(Do("NEPhysicsSetFixed(s, true)"), "");
    const float caught = Y("s");
    Play(1.5f);
    EXPECT_EQ(Y("s"), caught);
    EXPECT_NEAR(Y("c"), RestingOn(caught + kSlabHalfHeight, kCrateHalf), kRestTolerance);

    ASSERT_EQ(Do("NEPhysicsSetFixed(s, false)"), "");
    Play(4.0f);
    const float slabOnFloor = RestingOn(0.0f, kSlabHalfHeight);
    EXPECT_NEAR(Y("s"), slabOnFloor, kRestTolerance);
    EXPECT_NEAR(Y("c"), RestingOn(slabOnFloor + kSlabHalfHeight, kCrateHalf), kRestTolerance);
}

const PinCase kPinCases[] = {
    {"DescribedFixed", "pinned_slab", ""},
    {"PinnedByTheScript", "loose_slab", "NEPhysicsSetFixed(s, true)"},
};

INSTANTIATE_TEST_SUITE_P(Slabs, PhysicsReleaseTest, ::testing::ValuesIn(kPinCases),
                         [](const ::testing::TestParamInfo<PinCase>& info)
                         { return std::string(info.param.name); });

// Two crates asleep one on the other on a support, which is then deleted or moved away: both fall at
// once. The support goes in the frame the crates fall asleep, or a second later.
struct SupportCase
{
    const char* name;
    const char* make; // makes the support `p`
    const char* remove;
    float top;            // of the support, with its convex radius
    int entitiesLeft = 3; // the floor and the crates, and a support that was only moved
};

void PrintTo(const SupportCase& c, std::ostream* os)
{
    *os << c.name;
}

class PhysicsSupportGoneTest : public PhysicsSupportTest,
                               public ::testing::WithParamInterface<std::tuple<SupportCase, float>>
{
};

TEST_P(PhysicsSupportGoneTest, CratesAsleepOnADeletedSupportFallAtOnce)
{
    const SupportCase& c = std::get<0>(GetParam());
    ASSERT_EQ(Do(std::string(c.make) +
                 "\nlow = NEModelAdd('crate.xml'); NEObjectSetPosition(low, 0, 50, 0)"
                 "\nhigh = NEModelAdd('crate.xml'); NEObjectSetPosition(high, 0, 62, 0)"),
              "");
    ASSERT_TRUE(PlayUntilAsleep({"low", "high"}, 6.0f)) << "the crates never settled";
    Play(std::get<1>(GetParam()));
    ASSERT_TRUE(Asleep("low") && Asleep("high"));
    const float low = RestingOn(c.top, kCrateHalf, 1);
    const float high = RestingOn(low + kCrateHalf, kCrateHalf);
    ASSERT_NEAR(Y("low"), low, kRestTolerance);
    ASSERT_NEAR(Y("high"), high, kRestTolerance);
    const float lowBefore = Y("low"), highBefore = Y("high");

    ASSERT_EQ(Do(c.remove), "");
    EXPECT_EQ(NEPhysicsGlue::EntityCount(), c.entitiesLeft);
    Play(0.5f);
    EXPECT_NEAR(lowBefore - Y("low"), FreeFall(30), 0.1f * FreeFall(30));
    EXPECT_NEAR(highBefore - Y("high"), FreeFall(30), 0.1f * FreeFall(30));
    // They land on the floor, the upper one on the lower one or, thrown off by the landing, beside it.
    Play(4.5f);
    const float lowOnFloor = RestingOn(0.0f, kCrateHalf);
    EXPECT_NEAR(Y("low"), lowOnFloor, kRestTolerance);
    const float highNow = Y("high");
    const float onLow = RestingOn(lowOnFloor + kCrateHalf, kCrateHalf);
    EXPECT_NEAR(highNow, std::fabs(highNow - onLow) < std::fabs(highNow - lowOnFloor) ? onLow : lowOnFloor,
                kRestTolerance);
}

const SupportCase kSupportCases[] = {
    {"Model", "p = NEModelAdd('platform.xml'); NEObjectSetPosition(p, 0, 30, 0)", "NEObjectDelete(p)",
     30.0f + kSlabHalfHeight + kRadius},
    {"Decal", "p = NEDecalAdd('platform.xml'); NEObjectSetPosition(p, 0, 30, 0)", "NEObjectDelete(p)",
     30.0f + kSlabHalfHeight + kRadius},
    // A sphere of radius 20 around y = 10 (it has no convex radius beyond its own).
    {"DummyWithItsObject",
     "p = NECameraAdd(60, 1, 100); NEObjectSetPosition(p, 0, 10, 0); "
     "NEObjectCreatePhysicDummy(p, 3, 20)",
     "NEObjectDelete(p)", 30.0f},
    {"DummyAlone",
     "p = NECameraAdd(60, 1, 100); NEObjectSetPosition(p, 0, 10, 0); "
     "NEObjectCreatePhysicDummy(p, 3, 20)",
     "NEObjectDeletePhysicDummy(p)", 30.0f},
    {"ModelMovedAway", "p = NEModelAdd('platform.xml'); NEObjectSetPosition(p, 0, 30, 0)",
     "NEObjectSetPosition(p, 200, 30, 0)", 30.0f + kSlabHalfHeight + kRadius, 4},
    {"DummyMovedAway",
     "p = NECameraAdd(60, 1, 100); NEObjectSetPosition(p, 0, 10, 0); "
     "NEObjectCreatePhysicDummy(p, 3, 20)",
     "NEObjectSetPosition(p, 200, 10, 0)", 30.0f, 4},
};

INSTANTIATE_TEST_SUITE_P(Supports, PhysicsSupportGoneTest,
                         ::testing::Combine(::testing::ValuesIn(kSupportCases),
                                            ::testing::Values(0.0f, 1.0f)),
                         [](const ::testing::TestParamInfo<std::tuple<SupportCase, float>>& info)
                         {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) > 0.0f ? "ASecondLater" : "AtOnce");
                         });

// Crates dropped over a mesh rest where the file's triangles lie, and fall where there are none.
struct LayoutCase
{
    const char* name;
    const char* mesh;
    float x;       // where the crate is dropped
    float surface; // what it rests on there: the triangles' top (less the floor: 0)
};

void PrintTo(const LayoutCase& c, std::ostream* os)
{
    *os << c.name;
}

class PhysicsMeshLayoutTest : public PhysicsSupportTest, public ::testing::WithParamInterface<LayoutCase>
{
};

TEST_P(PhysicsMeshLayoutTest, ACrateRestsWhereTheFilesTrianglesAre)
{
    const LayoutCase& c = GetParam();
    ASSERT_EQ(Do(std::string("m = NEModelAdd('") + c.mesh +
                 ".xml'); NEObjectSetPosition(m, 0, 30, 0)\n"
                 "c = NEModelAdd('crate.xml'); NEObjectSetPosition(c, " +
                 std::to_string(c.x) + ", 60, 0)"),
              "");
    Play(4.0f);
    // On a mesh, the triangles' radius and the box's; on the floor, two boxes'.
    EXPECT_NEAR(Y("c"), RestingOn(c.surface, kCrateHalf), kRestTolerance);
}

constexpr float kSlabTop = 30.0f + kSlabHalfHeight;
constexpr float kFloor = 0.0f;

const LayoutCase kLayoutCases[] = {
    {"OverTheLeftSlab", "twin_slabs", -80.0f, kSlabTop},
    {"OverTheRightSlab", "twin_slabs", 40.0f, kSlabTop},
    {"BetweenTheSlabs", "twin_slabs", -20.0f, kFloor},
    {"OverThePhysicsPart", "raised_drawing", 0.0f, 30.5f},
};

INSTANTIATE_TEST_SUITE_P(Meshes, PhysicsMeshLayoutTest, ::testing::ValuesIn(kLayoutCases),
                         [](const ::testing::TestParamInfo<LayoutCase>& info)
                         { return std::string(info.param.name); });

} // namespace
