// Bodies that scripts move with NEObjectSetPosition every frame, through the engine program: a platform
// (a fixed box, or a crate pinned with NEPhysicsSetFixed) lifted under a crate carries it, and a physic
// dummy walked into a row of resting crates pushes them, at several speeds and frame rates. Judged in the
// game's own script against the geometry: the crate's bottom against the platform's top where the script
// put it, the dummy's sphere against each crate's box.
#include "tests/engine/physics_game_fixture.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace
{

using namespace program_test;

// Each frame's update of the scripts below waits this long first: a slower frame rate.
constexpr const char* kWaitFrame = R"(
local function waitFrame(ms)
    local t0 = NEEngineGetTickCount()
    while NEEngineGetTickCount() - t0 < ms do end
end
)";

// The platform rests on the floor with the crate on it for a second, is lifted by 15 units at the
// speed, and stays there. Every frame after the start of the lift the script puts the platform where
// the time says and measures how far the crate's bottom lies above the platform's top; it reports the
// gap at rest before the lift, the lowest and highest gaps while the platform rises, the most the
// platform rose in one of the lift's first three frames, and, a while after it stopped, the gap and how
// far the crate lies off the platform's middle.
constexpr const char* kLiftScript = R"(
local speed, pinned, frameMs, settleAfter = $SPEED, $PINNED, $FRAME_MS, $SETTLE
local startT, rise = 1.0, 15
local endT = startT + rise / speed
local floor, platform, crate, half
local restGap, lowest, highest = nil, 1e9, -1e9
local liftFrames, startStep, lastY = 0, 0, nil
local function gap(y)
    local _, cy = NEObjectGetPosition(crate)
    return (cy - 5) - (y + half)
end
function init()
    floor = NEModelAdd("floor.xml")
    if pinned then platform = NEModelAdd("crate.xml"); half = 5 else platform = NEModelAdd("platform.xml"); half = 2.5 end
    NEObjectSetPosition(platform, 0, half, 0)
    if pinned then NEPhysicsSetFixed(platform, true) end
    crate = NEModelAdd("crate.xml")
    NEObjectSetPosition(crate, 0, 2 * half + 6, 0)
end
function update(t)
    waitFrame(frameMs)
    if t < startT then restGap = gap(half); return end
    local y = half + speed * (math.min(t, endT) - startT)
    NEObjectSetPosition(platform, 0, y, 0)
    liftFrames = liftFrames + 1
    if liftFrames <= 3 then startStep = math.max(startStep, y - (lastY or half)) end
    lastY = y
    if t <= endT then
        local g = gap(y)
        lowest, highest = math.min(lowest, g), math.max(highest, g)
    elseif t >= endT + settleAfter then
        local x, _, z = NEObjectGetPosition(crate)
        NEDebugAdd(string.format("game: %.4f %.4f %.4f %.4f %.4f %.4f", restGap, lowest, highest, startStep,
            gap(y), math.sqrt(x * x + z * z)))
        NEEngineTerminate(0)
    end
end
)";

struct LiftCase
{
    const char* name;
    bool pinned;
    float speed; // units per second
    int frameMs; // the script waits this long each frame: a slower frame rate
};

void PrintTo(const LiftCase& c, std::ostream* os)
{
    *os << c.name;
}

class LiftedPlatformTest : public PhysicsGameTest, public ::testing::WithParamInterface<LiftCase>
{
};

TEST_P(LiftedPlatformTest, TheCrateOnItRidesAlongAndRestsOnItWhereItStops)
{
    const LiftCase& c = GetParam();
    // An abrupt stop at speed v throws the crate up by v^2 / 2g, for 2v / g: it lands, bounces and
    // settles before the end.
    const float v = c.speed * 0.1f;
    const float settle = 1.0f + 4.0f * v / -kGameGravity;
    const auto reports =
        Play(FillScript(std::string(kWaitFrame) + kLiftScript, {{"SPEED", std::to_string(c.speed)},
                                                                {"PINNED", c.pinned ? "true" : "false"},
                                                                {"FRAME_MS", std::to_string(c.frameMs)},
                                                                {"SETTLE", std::to_string(settle)}}));
    ASSERT_EQ(reports.size(), 1u);
    ASSERT_EQ(reports[0].size(), 6u);
    const double restGap = reports[0][0], lowest = reports[0][1], highest = reports[0][2];
    const double startStep = reports[0][3], endGap = reports[0][4], offCentre = reports[0][5];
    EXPECT_NEAR(restGap, kRestGap, 0.1) << "the crate rests on the platform before the lift";
    // All the way up its bottom is never more than a unit under the platform's top, nor more than a
    // unit over where it rests. The crate is where the last physics step left it, the platform where
    // the script puts it now: at 100 units a second the platform rises 1.67 units a step. The physics
    // learns of the lift's first moves when they are made and puts the platform there at once: that
    // holds while those moves are at most a unit (the collision tolerance), which a loaded machine's
    // slow frames may exceed; then the crate must at least never be under the platform's top.
    if (startStep <= 1.0)
    {
        EXPECT_GE(lowest, -1.0);
        EXPECT_LE(highest, restGap + 1.0);
    }
    else
    {
        EXPECT_GE(lowest, -2.0 * kCrateHalf) << "first frames rose by " << startStep;
    }
    EXPECT_NEAR(endGap, kRestGap, 0.1) << "and on it again at the top";
    EXPECT_LT(offCentre, 15.0) << "the crate stays over the platform";
}

const LiftCase kLiftCases[] = {
    {"FixedBoxAt10", false, 10.0f, 0},
    {"FixedBoxAt30", false, 30.0f, 0},
    {"FixedBoxAt100", false, 100.0f, 0},
    {"PinnedCrateAt10", true, 10.0f, 0},
    {"PinnedCrateAt30", true, 30.0f, 0},
    {"PinnedCrateAt100", true, 100.0f, 0},
    // About 60 and 30 frames a second.
    {"FixedBoxAt30In16msFrames", false, 30.0f, 16},
    {"PinnedCrateAt10In33msFrames", true, 10.0f, 33},
};

INSTANTIATE_TEST_SUITE_P(Lifts, LiftedPlatformTest, ::testing::ValuesIn(kLiftCases),
                         [](const ::testing::TestParamInfo<LiftCase>& info)
                         { return std::string(info.param.name); });

// A camera's physic dummy, a sphere of radius 8, walked along x at the speed through a row of three
// crates resting on the floor, from a fifth of a second's walk before the first. Every frame the script
// measures how deep the sphere lies in each crate (its radius less the distance from its centre to the
// crate's box, in the crate's own axes); it reports the deepest, and each crate's distance from where it
// stood.
constexpr const char* kWalkScript = R"(
local speed, frameMs = $SPEED, $FRAME_MS
local radius, startT, endX = 8, 0.5, 50
-- A fifth of a second's walk before the sphere reaches the first crate: the walk is under way then.
local startX = -0.2 * speed
local endT = startT + (endX - startX) / speed
local camera, crates, starts = nil, {}, {}
local deepest = -1e9
local function depth(crate)
    local x, y, z = NEObjectGetPosition(crate)
    local cx, cy, cz = NEObjectGetPosition(camera)
    local d = { cx - x, cy - y, cz - z }
    local axes = { { NEObjectGetRight(crate) }, { NEObjectGetUp(crate) }, { NEObjectGetForward(crate) } }
    local outside, inside = 0, 1e9
    for i = 1, 3 do
        local a = axes[i]
        local along = math.abs(d[1] * a[1] + d[2] * a[2] + d[3] * a[3])
        outside = outside + math.max(along - 5, 0) ^ 2
        inside = math.min(inside, 5 - along)
    end
    if outside > 0 then return radius - math.sqrt(outside) end
    return radius + inside
end
function init()
    NEObjectSetPosition(NEModelAdd("floor.xml"), 0, 0, 0)
    for i = 1, 3 do
        crates[i] = NEModelAdd("crate.xml")
        starts[i] = 3 + 12 * i
        NEObjectSetPosition(crates[i], starts[i], 6, 0)
    end
    camera = NECameraAdd(60, 1, 1000)
    NEObjectSetPosition(camera, startX, 8.5, 0)
    NEObjectCreatePhysicDummy(camera, 3, radius)
end
function update(t)
    waitFrame(frameMs)
    if t < startT then return end
    NEObjectSetPosition(camera, startX + speed * (math.min(t, endT) - startT), 8.5, 0)
    for _, crate in ipairs(crates) do deepest = math.max(deepest, depth(crate)) end
    if t >= endT + 0.5 then
        local out = { string.format("%.4f", deepest) }
        for i, crate in ipairs(crates) do
            local x, _, z = NEObjectGetPosition(crate)
            out[#out + 1] = string.format("%.4f", math.sqrt((x - starts[i]) ^ 2 + z * z))
        end
        NEDebugAdd("game: " .. table.concat(out, " "))
        NEEngineTerminate(0)
    end
end
)";

struct WalkCase
{
    const char* name;
    float speed;
    int frameMs;
};

void PrintTo(const WalkCase& c, std::ostream* os)
{
    *os << c.name;
}

class WalkedDummyTest : public PhysicsGameTest, public ::testing::WithParamInterface<WalkCase>
{
};

TEST_P(WalkedDummyTest, ItPushesTheCratesInsteadOfPassingThroughThem)
{
    const WalkCase& c = GetParam();
    const auto reports =
        Play(FillScript(std::string(kWaitFrame) + kWalkScript,
                        {{"SPEED", std::to_string(c.speed)}, {"FRAME_MS", std::to_string(c.frameMs)}}));
    ASSERT_EQ(reports.size(), 1u);
    ASSERT_EQ(reports[0].size(), 4u);
    EXPECT_LE(reports[0][0], 1.0) << "no crate is left overlapping the sphere by more than a unit";
    // The sphere ends at x = 50, past where the crates stood (15 to 39): each was pushed out of its way.
    for (size_t i = 1; i < 4; ++i) EXPECT_GT(reports[0][i], 5.0) << "crate " << i;
}

const WalkCase kWalkCases[] = {
    {"At10", 10.0f, 0},
    {"At80", 80.0f, 0},
    {"At80In16msFrames", 80.0f, 16},
};

INSTANTIATE_TEST_SUITE_P(Walks, WalkedDummyTest, ::testing::ValuesIn(kWalkCases),
                         [](const ::testing::TestParamInfo<WalkCase>& info)
                         { return std::string(info.param.name); });

} // namespace
