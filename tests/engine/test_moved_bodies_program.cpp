// Bodies that scripts move with NEObjectSetPosition every frame, through the engine program at fixed frame
// rates: a platform (a fixed box, or a crate pinned with NEPhysicsSetFixed) lifted under a crate carries
// it, and a physic dummy walked into a row of resting crates pushes them, at several speeds. Judged in the
// game's own script against the geometry: the crate's bottom against the platform's top where the script
// put it, the dummy's sphere against each crate's box.
#include "engine/NEPhysicsGlue.h"
#include "tests/engine/physics_game_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace
{

using namespace program_test;

// The physics runs a frame's steps before the script's update: what the script reads of a moving body is
// where the last step left it, up to a frame or a step (whichever is longer) behind what the script has
// just done. So much of the script's motion at a speed is allowed between what it put where and what it
// reads.
double SkewAt(double speed, int framesPerSecond)
{
    return speed * std::max(1.0 / framesPerSecond, double(NEPhysicsGlue::kStepSeconds));
}

// The platform rests on the floor with the crate on it for a second, is lifted by 15 units at the
// speed from the last frame of that second, and stays there. Every frame after the start of the lift the
// script puts the platform where the time says and measures how far the crate's bottom lies above the
// platform's top; it reports the gap at rest before the lift, the lowest and highest gaps while the platform
// rises and, a while after it stopped, the gap and how far the crate lies off the platform's middle.
constexpr const char* kLiftScript = R"(
local speed, pinned, settleAfter = $SPEED, $PINNED, $SETTLE
local rise = 15
local startT, endT, lastT
local floor, platform, crate, half
local restGap, lowest, highest = nil, 1e9, -1e9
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
    -- The lift starts at the last frame of the first second: its first move is a whole frame's.
    if not startT and t >= 1.0 then startT, endT = lastT, lastT + rise / speed end
    lastT = t
    if not startT then restGap = gap(half); return end
    local y = half + speed * (math.min(t, endT) - startT)
    NEObjectSetPosition(platform, 0, y, 0)
    if t <= endT then
        local g = gap(y)
        lowest, highest = math.min(lowest, g), math.max(highest, g)
    elseif t >= endT + settleAfter then
        local x, _, z = NEObjectGetPosition(crate)
        NEDebugAdd(string.format("game: %.4f %.4f %.4f %.4f %.4f", restGap, lowest, highest, gap(y),
            math.sqrt(x * x + z * z)))
        NEEngineTerminate(0)
    end
end
)";

struct LiftCase
{
    bool pinned;
    float speed; // units per second
    int framesPerSecond;
};

std::string LiftName(const LiftCase& c)
{
    return std::string(c.pinned ? "PinnedCrate" : "FixedBox") + "At" + std::to_string(int(c.speed)) + "In" +
           std::to_string(c.framesPerSecond) + "Fps";
}

void PrintTo(const LiftCase& c, std::ostream* os)
{
    *os << LiftName(c);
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
    const auto reports = Play(FillScript(kLiftScript, {{"SPEED", std::to_string(c.speed)},
                                                       {"PINNED", c.pinned ? "true" : "false"},
                                                       {"SETTLE", std::to_string(settle)}}),
                              c.framesPerSecond);
    ASSERT_EQ(reports.size(), 1u);
    ASSERT_EQ(reports[0].size(), 5u);
    const double restGap = reports[0][0], lowest = reports[0][1], highest = reports[0][2];
    const double endGap = reports[0][3], offCentre = reports[0][4];
    EXPECT_NEAR(restGap, kRestGap, 0.1) << "the crate rests on the platform before the lift";
    // All the way up the crate's bottom is never more than a unit under where it rests on the
    // platform's top, nor more than a unit over it, but for the platform's motion the physics has not
    // run yet (at the start, and at the top, where it ran on for a step the script did not take).
    const double skew = SkewAt(c.speed, c.framesPerSecond);
    EXPECT_GE(lowest, kRestGap - 1.0 - skew);
    EXPECT_LE(highest, kRestGap + 1.0 + skew);
    EXPECT_NEAR(endGap, kRestGap, 0.1) << "and on it again at the top";
    EXPECT_LT(offCentre, 1.0) << "where it left it";
}

std::vector<LiftCase> LiftCases()
{
    std::vector<LiftCase> out;
    for (bool pinned : {false, true})
        for (int fps : {240, 60, 30})
            for (float speed : {10.0f, 30.0f, 100.0f}) out.push_back({pinned, speed, fps});
    return out;
}

INSTANTIATE_TEST_SUITE_P(Lifts, LiftedPlatformTest, ::testing::ValuesIn(LiftCases()),
                         [](const ::testing::TestParamInfo<LiftCase>& info) { return LiftName(info.param); });

// A camera's physic dummy, a sphere of radius 8, walked along x at the speed through a row of three
// crates resting on the floor, from a fifth of a second's walk before the first. Every frame the script
// measures how deep the sphere lies in each crate (its radius less the distance from its centre to the
// crate's box, in the crate's own axes); it reports the deepest during the walk and half a second after
// it, and each crate's distance from where it stood.
constexpr const char* kWalkScript = R"(
local speed = $SPEED
local radius, startT, endX = 8, 0.5, 50
-- A fifth of a second's walk before the sphere reaches the first crate: the walk is under way then.
local startX = -0.2 * speed
local endT = startT + (endX - startX) / speed
local camera, crates, starts = nil, {}, {}
local deepest, deepestAfter = -1e9, -1e9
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
    if t < startT then return end
    NEObjectSetPosition(camera, startX + speed * (math.min(t, endT) - startT), 8.5, 0)
    for _, crate in ipairs(crates) do
        if t <= endT then deepest = math.max(deepest, depth(crate)) end
        if t >= endT + 0.5 then deepestAfter = math.max(deepestAfter, depth(crate)) end
    end
    if t >= endT + 0.5 then
        local out = { string.format("%.4f %.4f", deepest, deepestAfter) }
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
    float speed;
    int framesPerSecond;
};

std::string WalkName(const WalkCase& c)
{
    return "At" + std::to_string(int(c.speed)) + "In" + std::to_string(c.framesPerSecond) + "Fps";
}

void PrintTo(const WalkCase& c, std::ostream* os)
{
    *os << WalkName(c);
}

class WalkedDummyTest : public PhysicsGameTest, public ::testing::WithParamInterface<WalkCase>
{
};

TEST_P(WalkedDummyTest, ItPushesTheCratesInsteadOfPassingThroughThem)
{
    const WalkCase& c = GetParam();
    const auto reports =
        Play(FillScript(kWalkScript, {{"SPEED", std::to_string(c.speed)}}), c.framesPerSecond);
    ASSERT_EQ(reports.size(), 1u);
    ASSERT_EQ(reports[0].size(), 5u);
    // No crate overlaps the sphere by more than a unit, but for the sphere's motion the physics has not
    // run yet while it walks; none is left overlapping it.
    EXPECT_LE(reports[0][0], 1.0 + SkewAt(c.speed, c.framesPerSecond)) << "while it walks";
    EXPECT_LE(reports[0][1], 1.0) << "after the walk";
    // The sphere ends at x = 50, past where the crates stood (15 to 39): each was pushed out of its way.
    for (size_t i = 2; i < 5; ++i) EXPECT_GT(reports[0][i], 5.0) << "crate " << i - 1;
}

std::vector<WalkCase> WalkCases()
{
    std::vector<WalkCase> out;
    for (int fps : {240, 60, 30})
        for (float speed : {10.0f, 80.0f}) out.push_back({speed, fps});
    return out;
}

INSTANTIATE_TEST_SUITE_P(Walks, WalkedDummyTest, ::testing::ValuesIn(WalkCases()),
                         [](const ::testing::TestParamInfo<WalkCase>& info) { return WalkName(info.param); });

} // namespace
