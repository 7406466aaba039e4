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

namespace
{

// A platform lifted by the script every frame with a crate on it, on the engine's driven clock at a
// frame rate: the crate's bottom against the platform's top where the script puts it, every frame.
struct LiftSweepCase
{
    const char* platform; // a fixed box, or a crate pinned by the script
    float speed;          // units per second
    int framesPerSecond;
};

void PrintTo(const LiftSweepCase& c, std::ostream* os)
{
    *os << c.platform << "At" << c.speed << "In" << c.framesPerSecond << "Fps";
}

class PhysicsLiftSweepTest : public PhysicsSupportTest, public ::testing::WithParamInterface<LiftSweepCase>
{
};

TEST_P(PhysicsLiftSweepTest, TheCrateRidesOnThePlatformAtAnyFrameRate)
{
    const LiftSweepCase& c = GetParam();
    const bool pinned = std::string(c.platform) == "PinnedCrate";
    const float half = pinned ? kCrateHalf : kSlabHalfHeight;
    ASSERT_EQ(Do(std::string("p = NEModelAdd('") + (pinned ? "crate" : "platform") +
                 ".xml'); NEObjectSetPosition(p, 0, " + std::to_string(half) + ", 0)\n" +
                 (pinned ? "NEPhysicsSetFixed(p, true)\n" : "") +
                 "c = NEModelAdd('crate.xml'); NEObjectSetPosition(c, 0, " +
                 std::to_string(RestingOn(2.0f * half, kCrateHalf)) + ", 0)"),
              "");
    Play(1.0f);
    const float rest = Y("c") - kCrateHalf - 2.0f * half;
    EXPECT_NEAR(rest, 2.0f * kRadius, 0.05f);

    const int64_t frameTicks = NEPlatformTest::CounterFrequency() / c.framesPerSecond;
    const double frameSeconds = double(frameTicks) / double(NEPlatformTest::CounterFrequency());
    const float rise = 15.0f;
    float lowest = 1e9f, highest = -1e9f;
    double lifted = 0.0;
    while (lifted < rise)
    {
        NEPlatformTest::AdvanceCounter(frameTicks);
        RunFrames(1); // the steps of the frame, then the script's update, then the read-back
        lifted = std::min(double(rise), lifted + double(c.speed) * frameSeconds);
        const float top = 2.0f * half + float(lifted);
        ASSERT_EQ(Do("NEObjectSetPosition(p, 0, " + std::to_string(half + lifted) + ", 0)"), "");
        const float gap = Y("c") - kCrateHalf - top;
        lowest = std::min(lowest, gap);
        highest = std::max(highest, gap);
    }
    // The physics learns of a move when the script has made it: the first frame of the lift, and the
    // frame in which the platform joins the path the script's moves lay out, put it there at once.
    // While that is at most a unit a frame (the world's collision tolerance), the crate's bottom is
    // never more than a unit under the platform's top, nor more than a unit over where it rests; a
    // faster start sinks the platform into it for a few frames (2.3 units at 100 a second in 60 frames
    // a second), and the crate rides on as it rises out.
    const bool tolerable = c.speed * frameSeconds <= 1.0;
    if (tolerable)
    {
        EXPECT_GE(lowest, -1.0f) << "never more than a unit into the platform";
        EXPECT_LE(highest, rest + 1.0f) << "never more than a unit over where it rests";
    }
    else
    {
        EXPECT_GE(lowest, -2.0f * kCrateHalf) << "the crate is never under the platform's top";
    }
    const hkpRigidBody* platform = Body("p");
    ASSERT_NE(platform, nullptr);
    EXPECT_EQ(platform->getMotionType(), hkpMotion::MOTION_KEYFRAMED) << "driven while it moves";

    // Stopped, it is fixed again where the script left it, with the crate on it once it has landed (the
    // abrupt stop throws it up). Sunk into a platform no wider than itself, the crate may have slid
    // off it: then it rests on the floor.
    Play(1.0f + 4.0f * 0.1f * c.speed / -kGravity);
    EXPECT_EQ(platform->getMotionType(), hkpMotion::MOTION_FIXED);
    EXPECT_NEAR(platform->getPosition()(1) * 10.0f, half + rise, 1e-3f);
    EXPECT_EQ(Y("p"), half + rise);
    const float onPlatform = Y("c") - kCrateHalf - (2.0f * half + rise);
    if (tolerable || !pinned)
    {
        EXPECT_NEAR(onPlatform, rest, 0.05f);
    }
    else if (std::fabs(onPlatform - rest) > 0.05f)
    {
        EXPECT_NEAR(Y("c"), RestingOn(0.0f, kCrateHalf), 0.05f);
    }
}

std::vector<LiftSweepCase> LiftSweepCases()
{
    std::vector<LiftSweepCase> out;
    for (const char* platform : {"FixedBox", "PinnedCrate"})
        for (int fps : {1000, 240, 60, 30})
            for (float speed : {10.0f, 30.0f, 100.0f}) out.push_back({platform, speed, fps});
    return out;
}

INSTANTIATE_TEST_SUITE_P(Lifts, PhysicsLiftSweepTest, ::testing::ValuesIn(LiftSweepCases()),
                         [](const ::testing::TestParamInfo<LiftSweepCase>& info)
                         {
                             return std::string(info.param.platform) + "At" +
                                    std::to_string(int(info.param.speed)) + "In" +
                                    std::to_string(info.param.framesPerSecond) + "Fps";
                         });

} // namespace

namespace
{

// How the glue takes a script's moves of a body the physics does not move by itself: a first move, a
// move after a frame without one, one faster than any body may move and any move with physics off put
// the body there at once; moves in consecutive frames drive it (keyframed, at the script's speed) until
// the script stops, and it rests where the script left it, fixed again when it was fixed.
class PhysicsDriveTest : public PhysicsSupportTest
{
protected:
    // One sixtieth of a second, then the script's move of p to height y.
    void FrameThenMove(float y)
    {
        Play(1.0f / 60.0f);
        ASSERT_EQ(Do("NEObjectSetPosition(p, 0, " + std::to_string(y) + ", 0)"), "");
    }
    float BodyY() { return Body("p")->getPosition()(1) * 10.0f; }
};

TEST_F(PhysicsDriveTest, MovesInConsecutiveFramesDriveTheBodyAndAnyOtherMovePutsItThere)
{
    ASSERT_EQ(Do("p = NEModelAdd('platform.xml'); NEObjectSetPosition(p, 0, 10, 0)"), "");
    const hkpRigidBody* body = Body("p");
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->getMotionType(), hkpMotion::MOTION_FIXED);
    EXPECT_FLOAT_EQ(BodyY(), 10.0f) << "a first move puts it there at once";

    // 20 units a second: driven from the second frame on.
    float y = 10.0f;
    for (int frame = 0; frame < 30; ++frame) FrameThenMove(y += 20.0f / 60.0f);
    EXPECT_EQ(body->getMotionType(), hkpMotion::MOTION_KEYFRAMED);
    EXPECT_NEAR(body->getLinearVelocity()(1) * 10.0f, 20.0f, 0.5f);
    EXPECT_NEAR(BodyY(), y, 20.0f / 60.0f + 0.01f) << "within a frame of the script's path";

    // The script stops: the body stops where it was left, and is fixed again.
    Play(3.0f / 60.0f);
    EXPECT_EQ(body->getMotionType(), hkpMotion::MOTION_FIXED);
    EXPECT_NEAR(BodyY(), y, 1e-3f);
    EXPECT_EQ(body->getLinearVelocity()(1), 0.0f);

    // Driven again, then put where it is every frame: it comes to rest there and is fixed again, and
    // stays so while the script keeps putting it there.
    for (int frame = 0; frame < 10; ++frame) FrameThenMove(y += 20.0f / 60.0f);
    EXPECT_EQ(body->getMotionType(), hkpMotion::MOTION_KEYFRAMED);
    for (int frame = 0; frame < 10; ++frame) FrameThenMove(y);
    EXPECT_EQ(body->getMotionType(), hkpMotion::MOTION_FIXED);
    EXPECT_NEAR(BodyY(), y, 1e-3f);
    EXPECT_EQ(body->getLinearVelocity()(1), 0.0f);

    // A move after a frame without one is put there at once; so is one faster than any body moves.
    Play(1.0f / 60.0f);
    FrameThenMove(y += 3.0f);
    EXPECT_EQ(body->getMotionType(), hkpMotion::MOTION_FIXED);
    EXPECT_NEAR(BodyY(), y, 1e-3f);
    FrameThenMove(y += 1.0f);
    EXPECT_EQ(body->getMotionType(), hkpMotion::MOTION_KEYFRAMED);
    const float jump = NEPhysicsGlue::kMaxDriveSpeed * 10.0f / 60.0f * 1.5f;
    FrameThenMove(y += jump);
    EXPECT_EQ(body->getMotionType(), hkpMotion::MOTION_FIXED);
    EXPECT_NEAR(BodyY(), y, 1e-3f);

    // With physics off every move puts it there.
    ASSERT_EQ(Do("NEEnginePhysicsEnabled(false)"), "");
    for (int frame = 0; frame < 3; ++frame)
    {
        FrameThenMove(y += 1.0f);
        EXPECT_EQ(body->getMotionType(), hkpMotion::MOTION_FIXED);
        EXPECT_NEAR(BodyY(), y, 1e-3f);
    }
    ASSERT_EQ(Do("NEEnginePhysicsEnabled(true)"), "");

    // A body deleted while it is driven leaves the world with its drive.
    FrameThenMove(y += 1.0f);
    FrameThenMove(y += 1.0f);
    EXPECT_EQ(body->getMotionType(), hkpMotion::MOTION_KEYFRAMED);
    const int before = NEPhysicsGlue::EntityCount();
    ASSERT_EQ(Do("NEObjectDelete(p)"), "");
    EXPECT_EQ(NEPhysicsGlue::EntityCount(), before - 1);
    Play(0.1f);
}

TEST_F(PhysicsDriveTest, APhysicDummyDrivenByTheScriptStaysKeyframedAndStopsWhereItWasLeft)
{
    ASSERT_EQ(Do("p = NECameraAdd(60, 1, 100); NEObjectSetPosition(p, 0, 50, 0); "
                 "NEObjectCreatePhysicDummy(p, 3, 8)"),
              "");
    const hkpRigidBody* body = Body("p");
    ASSERT_NE(body, nullptr);
    float y = 50.0f;
    for (int frame = 0; frame < 20; ++frame) FrameThenMove(y -= 30.0f / 60.0f);
    EXPECT_NEAR(body->getLinearVelocity()(1) * 10.0f, -30.0f, 0.5f);
    Play(3.0f / 60.0f);
    EXPECT_EQ(body->getMotionType(), hkpMotion::MOTION_KEYFRAMED);
    EXPECT_NEAR(BodyY(), y, 1e-3f);
    EXPECT_EQ(body->getLinearVelocity()(1), 0.0f);
    EXPECT_EQ(Y("p"), y) << "the object keeps the script's position";
}

} // namespace
