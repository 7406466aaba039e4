// What holds bodies up, driven through the script functions of a small game with gravity: a mesh
// described fixed with a mass is released and pinned again like a body a script pinned; bodies asleep
// on a body that is deleted fall at once; and mesh shapes collide where the file's triangles lie, for
// files of several objects and for physics parts away from the drawn objects.
#include "engine/NEPhysicsGlue.h"
#include "engine/scene/NEObject.h"
#include "physics/dynamics/entity/hkpRigidBody.h"
#include "physics/dynamics/motion/hkpMotion.h"
#include "physics/dynamics/world/hkpWorld.h"
#include "physics/dynamics/world/listener/hkpWorldListeners.h"
#include "platform/NEPlatformTest.h"
#include "tests/support/NEWorldGame.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// Frames of the engine at a fixed rate on its driven clock, each ending with the script's moves: the
// physics learns of a move only after the frame's steps, as in a game.
class FrameRateTest : public PhysicsSupportTest
{
protected:
    void SetRate(int framesPerSecond)
    {
        frameTicks = NEPlatformTest::CounterFrequency() / framesPerSecond;
        frameSeconds = double(frameTicks) / double(NEPlatformTest::CounterFrequency());
    }
    // One frame: its steps, the script's update and the read-back, then the moves.
    void Frame(const std::string& moves)
    {
        NEPlatformTest::AdvanceCounter(frameTicks);
        RunFrames(1);
        ASSERT_EQ(Do(moves), "");
    }
    // The physics clock less the frames' clock since Mark: at most a step behind it.
    void Mark()
    {
        framesRun = 0.0;
        markedAccumulator = NEPhysicsGlue::Instance()->accumulator;
    }
    double PhysicsTime() const
    {
        return framesRun - double(NEPhysicsGlue::Instance()->accumulator - markedAccumulator);
    }
    void Tick() { framesRun += frameSeconds; }

    int64_t frameTicks = 0;
    double frameSeconds = 0.0;
    double framesRun = 0.0;
    float markedAccumulator = 0.0f;
};

// After every step of the world: where the physics has a crate against the platform under it, both
// in engine units.
class LiftProbe : public hkpWorldPostSimulationListener
{
public:
    void postSimulationCallback(hkpWorld*) override
    {
        const float bottom = crate->getPosition()(1) * 10.0f - kCrateHalf;
        const float top = platform->getPosition()(1) * 10.0f + platformHalf;
        lowest = std::min(lowest, bottom - top);
        highest = std::max(highest, bottom - top);
    }
    const hkpRigidBody* crate = nullptr;
    const hkpRigidBody* platform = nullptr;
    float platformHalf = 0.0f;
    float lowest = 1e9f;
    float highest = -1e9f;
};

// A platform with a crate asleep on it, lifted by the script every frame by 15 units at a speed, at a
// frame rate.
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

class PhysicsLiftSweepTest : public FrameRateTest, public ::testing::WithParamInterface<LiftSweepCase>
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
    ASSERT_TRUE(PlayUntilAsleep({"c"}, 5.0f)) << "the lift wakes the crate";
    const float rest = Y("c") - kCrateHalf - 2.0f * half;
    EXPECT_NEAR(rest, 2.0f * kRadius, 0.05f);
    const hkpRigidBody* platform = Body("p");
    ASSERT_NE(platform, nullptr);
    LiftProbe probe;
    probe.crate = Body("c");
    probe.platform = platform;
    probe.platformHalf = half;
    NEPhysicsGlue::World()->addWorldPostSimulationListener(&probe);

    // The script's path: up from where the platform stood at the frame before the first move.
    SetRate(c.framesPerSecond);
    Mark();
    const float rise = 15.0f;
    const double v = c.speed;
    const auto scriptAt = [&](double t)
    { return half + float(std::min(double(rise), v * std::max(t, 0.0))); };
    float mostBehind = 0.0f, mostAhead = 0.0f, behindLate = 0.0f;
    for (double t = frameSeconds; v * (t - frameSeconds) < rise; t += frameSeconds)
    {
        Frame("NEObjectSetPosition(p, 0, " + std::to_string(scriptAt(t)) + ", 0)");
        Tick();
        if (v * t >= rise) continue; // it stops: the last steps ran the path on past the top
        // Where the physics has the platform, against the script's last move and against its path.
        const float body = platform->getPosition()(1) * 10.0f;
        mostBehind = std::max(mostBehind, scriptAt(t) - body);
        mostAhead = std::max(mostAhead, body - scriptAt(t));
        if (t >= 0.4) behindLate = std::max(behindLate, std::fabs(scriptAt(PhysicsTime()) - body));
    }
    NEPhysicsGlue::World()->removeWorldPostSimulationListener(&probe);
    // The crate rides on the platform as the physics has them: never more than a tenth of a unit into
    // where it rests on it, nor off it.
    EXPECT_GE(probe.lowest, rest - 0.1f);
    EXPECT_LE(probe.highest, rest + 0.1f);
    // The platform follows the script. The physics sees a move after the frame's steps: the platform
    // starts from where it stood a frame behind its path, is never behind the script's last move by more
    // than the script's motion over that frame and a step, and makes up the rest in a fraction of a
    // second (of a lift at 10 and 30 units a second, which lasts that long).
    EXPECT_LE(mostBehind, float(v * (frameSeconds + NEPhysicsGlue::kStepSeconds)) + 0.01f);
    EXPECT_LE(mostAhead, 0.01f) << "never ahead of the script";
    if (rise / v > 0.4)
    {
        EXPECT_LE(behindLate, 0.05f) << "on the script's path after 0.4 s";
    }
    EXPECT_EQ(platform->getMotionType(), hkpMotion::MOTION_KEYFRAMED) << "driven while it moves";

    // Stopped, it is fixed again exactly where the script left it, with the crate on it once it has landed
    // (the abrupt stop throws it up by v^2 / 2g).
    Play(1.0f + 4.0f * 0.1f * c.speed / -kGravity);
    EXPECT_EQ(platform->getMotionType(), hkpMotion::MOTION_FIXED);
    EXPECT_EQ(platform->getPosition()(1), float(half + rise) * 0.1f);
    EXPECT_EQ(Y("p"), half + rise);
    EXPECT_NEAR(Y("c") - kCrateHalf - (2.0f * half + rise), rest, 0.05f);
    EXPECT_NEAR(Numbers("NEObjectGetPosition(c)")[0], 0.0, 1.0) << "it lands where it left the platform";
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

// After every step of the world: how deep the physic dummy's sphere (radius 8) reaches into the box of
// any crate (10 units wide), in the crate's own axes; negative while it is outside.
class WalkProbe : public hkpWorldPostSimulationListener
{
public:
    void postSimulationCallback(hkpWorld*) override
    {
        for (const hkpRigidBody* crate : crates)
        {
            hkVector4 local;
            local.setTransformedInversePos(crate->getTransform(), sphere->getPosition());
            float outside = 0.0f, inside = 1e9f;
            for (int i = 0; i < 3; ++i)
            {
                const float along = std::fabs(local(i)) * 10.0f;
                outside += std::max(along - kCrateHalf, 0.0f) * std::max(along - kCrateHalf, 0.0f);
                inside = std::min(inside, kCrateHalf - along);
            }
            deepest = std::max(deepest, outside > 0.0f ? kSphere - std::sqrt(outside) : kSphere + inside);
        }
    }
    static constexpr float kSphere = 8.0f;
    const hkpRigidBody* sphere = nullptr;
    std::vector<const hkpRigidBody*> crates;
    float deepest = -1e9f;
};

// A physic dummy walked by the script along x at a speed through a row of three crates asleep on the
// floor, from a fifth of a second's walk before the first, at a frame rate.
struct WalkSweepCase
{
    float speed;
    int framesPerSecond;
};

void PrintTo(const WalkSweepCase& c, std::ostream* os)
{
    *os << "At" << c.speed << "In" << c.framesPerSecond << "Fps";
}

class PhysicsWalkSweepTest : public FrameRateTest, public ::testing::WithParamInterface<WalkSweepCase>
{
};

TEST_P(PhysicsWalkSweepTest, TheDummyPushesTheCratesOutOfItsWayAtAnyFrameRate)
{
    const WalkSweepCase& c = GetParam();
    const float startX = -0.2f * c.speed, endX = 50.0f;
    ASSERT_EQ(Do("cr = {}; for i = 1, 3 do cr[i] = NEModelAdd('crate.xml'); "
                 "NEObjectSetPosition(cr[i], 3 + 12 * i, 6, 0) end\n"
                 "cam = NECameraAdd(60, 1, 1000); NEObjectSetPosition(cam, " +
                 std::to_string(startX) + ", 8.5, 0); NEObjectCreatePhysicDummy(cam, 3, 8)"),
              "");
    ASSERT_TRUE(PlayUntilAsleep({"cr[1]", "cr[2]", "cr[3]"}, 5.0f));
    WalkProbe probe;
    probe.sphere = Body("cam");
    for (const char* crate : {"cr[1]", "cr[2]", "cr[3]"}) probe.crates.push_back(Body(crate));
    NEPhysicsGlue::World()->addWorldPostSimulationListener(&probe);
    SetRate(c.framesPerSecond);
    for (double x = startX; x < endX;)
    {
        x = std::min(double(endX), x + c.speed * frameSeconds);
        Frame("NEObjectSetPosition(cam, " + std::to_string(x) + ", 8.5, 0)");
    }
    Play(0.5f);
    NEPhysicsGlue::World()->removeWorldPostSimulationListener(&probe);
    // Never more than touching it (the boxes keep half a unit around them), and each pushed out of the
    // way: the sphere ends at x = 50, past where they stood (15 to 39).
    EXPECT_LE(probe.deepest, 0.0f) << "the sphere reaches into a crate";
    for (int i = 1; i <= 3; ++i)
        EXPECT_GT(Numbers("NEObjectGetPosition(cr[" + std::to_string(i) + "])")[0] - (3.0 + 12.0 * i), 5.0)
            << "crate " << i;
}

std::vector<WalkSweepCase> WalkSweepCases()
{
    std::vector<WalkSweepCase> out;
    for (int fps : {1000, 240, 60, 30})
        for (float speed : {10.0f, 80.0f}) out.push_back({speed, fps});
    return out;
}

INSTANTIATE_TEST_SUITE_P(Walks, PhysicsWalkSweepTest, ::testing::ValuesIn(WalkSweepCases()),
                         [](const ::testing::TestParamInfo<WalkSweepCase>& info)
                         {
                             return "At" + std::to_string(int(info.param.speed)) + "In" +
                                    std::to_string(info.param.framesPerSecond) + "Fps";
                         });

} // namespace

namespace
{

// How the glue takes a script's moves of a body the physics does not move by itself: moves drive it
// (keyframed, along the script's path) until the script stops, and it rests where the script left it,
// fixed again when it was fixed; a move of a body added in the same frame, a first move farther than a
// body is driven from standing, one faster than any body may move and any move with physics off put the
// body there at once.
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
    // The body is exactly where the script put the object last, and that is at the height.
    bool At(float y)
    {
        const float placed = Y("p");
        EXPECT_NEAR(placed, y, 1e-4f);
        return Body("p")->getPosition()(1) == placed * NEObject::kToPhysics;
    }
    // Frames until the body is where the script put it last, at rest; false after the seconds.
    bool PlayUntilStopped(float seconds)
    {
        for (int frame = 0; frame < int(seconds * 60.0f); ++frame)
        {
            Play(1.0f / 60.0f);
            const hkpRigidBody* body = Body("p");
            if (body->getLinearVelocity()(1) == 0.0f && At(Y("p"))) return true;
        }
        return false;
    }
};

TEST_F(PhysicsDriveTest, MovesDriveTheBodyAndJumpsPutItThere)
{
    ASSERT_EQ(Do("p = NEModelAdd('platform.xml'); NEObjectSetPosition(p, 0, 10, 0)"), "");
    const hkpRigidBody* body = Body("p");
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->getMotionType(), hkpMotion::MOTION_FIXED);
    EXPECT_FLOAT_EQ(BodyY(), 10.0f) << "a body added in the frame is put there at once";

    // 20 units a second: driven from the first move on.
    float y = 10.0f;
    FrameThenMove(y += 20.0f / 60.0f);
    EXPECT_EQ(body->getMotionType(), hkpMotion::MOTION_KEYFRAMED);
    EXPECT_FLOAT_EQ(BodyY(), 10.0f) << "it starts from where it stood";
    for (int frame = 0; frame < 30; ++frame) FrameThenMove(y += 20.0f / 60.0f);
    EXPECT_EQ(body->getMotionType(), hkpMotion::MOTION_KEYFRAMED);
    EXPECT_NEAR(body->getLinearVelocity()(1) * 10.0f, 20.0f, 0.01f);
    EXPECT_NEAR(BodyY(), y, 20.0f / 60.0f + 0.01f) << "within a frame of the script's path";

    // The script stops: the body comes back from the step it ran on, stops exactly where it was left,
    // and is fixed again.
    ASSERT_TRUE(PlayUntilStopped(0.5f));
    EXPECT_EQ(body->getMotionType(), hkpMotion::MOTION_FIXED);
    EXPECT_TRUE(At(y));

    // Driven again, then put where it is every frame: it comes to rest there and is fixed again, and
    // stays so while the script keeps putting it there.
    for (int frame = 0; frame < 10; ++frame) FrameThenMove(y += 20.0f / 60.0f);
    EXPECT_EQ(body->getMotionType(), hkpMotion::MOTION_KEYFRAMED);
    for (int frame = 0; frame < 30; ++frame) FrameThenMove(y);
    EXPECT_EQ(body->getMotionType(), hkpMotion::MOTION_FIXED);
    EXPECT_TRUE(At(y));
    EXPECT_EQ(body->getLinearVelocity()(1), 0.0f);

    // One move after frames without one: driven there when it is near, put there when it is far.
    Play(0.1f);
    FrameThenMove(y += 3.0f);
    EXPECT_EQ(body->getMotionType(), hkpMotion::MOTION_KEYFRAMED);
    ASSERT_TRUE(PlayUntilStopped(1.0f));
    EXPECT_EQ(body->getMotionType(), hkpMotion::MOTION_FIXED);
    EXPECT_TRUE(At(y));
    const float far = NEPhysicsGlue::kMaxStartDistance * 10.0f * 1.5f;
    FrameThenMove(y += far);
    EXPECT_EQ(body->getMotionType(), hkpMotion::MOTION_FIXED);
    EXPECT_TRUE(At(y));
    // So is a move faster than any body moves, after one that drove it.
    FrameThenMove(y += 1.0f);
    EXPECT_EQ(body->getMotionType(), hkpMotion::MOTION_KEYFRAMED);
    const float jump = NEPhysicsGlue::kMaxDriveSpeed * 10.0f / 60.0f * 1.5f;
    FrameThenMove(y += jump);
    EXPECT_EQ(body->getMotionType(), hkpMotion::MOTION_FIXED);
    EXPECT_TRUE(At(y));

    // With physics off every move puts it there.
    ASSERT_EQ(Do("NEEnginePhysicsEnabled(false)"), "");
    for (int frame = 0; frame < 3; ++frame)
    {
        FrameThenMove(y += 1.0f);
        EXPECT_EQ(body->getMotionType(), hkpMotion::MOTION_FIXED);
        EXPECT_TRUE(At(y));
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

    // A body added and moved in the same frame is put there, however near.
    ASSERT_EQ(Do("p = NEModelAdd('platform.xml'); NEObjectSetPosition(p, 0, 0.5, 0)"), "");
    EXPECT_EQ(Body("p")->getMotionType(), hkpMotion::MOTION_FIXED);
    EXPECT_TRUE(At(0.5f));
}

// A crate asleep on a physic dummy's sphere (keyframed from the start: nothing changes its motion type)
// wakes when the script starts lifting the dummy, and rides on it.
TEST_F(PhysicsDriveTest, WhatSleepsOnADummyWakesWhenTheScriptMovesIt)
{
    ASSERT_EQ(Do("p = NECameraAdd(60, 1, 100); NEObjectSetPosition(p, 0, 20, 0); "
                 "NEObjectCreatePhysicDummy(p, 3, 8)\n"
                 "c = NEModelAdd('crate.xml'); NEObjectSetPosition(c, 0, 34, 0)"),
              "");
    ASSERT_TRUE(PlayUntilAsleep({"c"}, 5.0f));
    // On the sphere's top, within its convex radius.
    const float rest = Y("c") - kCrateHalf - 28.0f;
    ASSERT_NEAR(rest, kRadius, 0.05f);
    float y = 20.0f;
    for (int frame = 0; frame < 60; ++frame)
    {
        FrameThenMove(y += 10.0f / 60.0f);
        ASSERT_NEAR(Y("c") - kCrateHalf - (BodyY() + 8.0f), rest, 0.1f) << "frame " << frame;
    }
    EXPECT_NEAR(Y("c") - kCrateHalf - 38.0f, rest, 0.2f) << "lifted by 10 units with the dummy";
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
    EXPECT_NEAR(body->getLinearVelocity()(1) * 10.0f, -30.0f, 0.01f);
    ASSERT_TRUE(PlayUntilStopped(0.5f));
    EXPECT_EQ(body->getMotionType(), hkpMotion::MOTION_KEYFRAMED);
    EXPECT_TRUE(At(y));
    EXPECT_EQ(Y("p"), y) << "the object keeps the script's position";
}

} // namespace
