// Masses that scripts give bodies with NEPhysicsSetMass, through the engine program: a crate made heavy
// by the script rests on a box floor like the same crate with that mass in its description (dropped
// turned, and made heavy while it rests), and the physics library's warnings reach the game's log.
#include "tests/engine/physics_game_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace
{

using namespace program_test;

// Where a crate rests on the floor: the floor's top, both boxes' convex radii, its half height.
constexpr double kCrateRest = 0.0 + kRestGap + kCrateHalf;

// For each mass three crates, in a row along z at their own x: one made with the mass in its
// description and one given it by the script, both dropped turned from 20 units up, and one resting
// on the floor that the script gives the mass after a second. The script follows each crate's
// lowest height and reports, per mass, the three crates' heights at the end and their lowest.
constexpr const char* kMassScript = R"(
local masses = { $MASSES }
local crates = {}
function init()
    NEModelAdd("floor.xml")
    for i, mass in ipairs(masses) do
        local x = 40 * (i - 1)
        local described = NEModelAdd("crate_" .. i .. ".xml")
        local given = NEModelAdd("crate.xml")
        NEPhysicsSetMass(given, mass)
        local resting = NEModelAdd("crate.xml")
        for k, id in ipairs({ described, given }) do
            NEObjectSetPosition(id, x, 20, 40 * k)
            NEObjectSetRotation(id, 0.4, 0.3, 0.2)
        end
        NEObjectSetPosition(resting, x, 6, 0)
        crates[i] = { described, given, resting, lowest = { 1e9, 1e9, 1e9 } }
    end
end
local set = false
function update(t)
    if t >= 1 and not set then
        set = true
        for i, mass in ipairs(masses) do NEPhysicsSetMass(crates[i][3], mass) end
    end
    for _, c in ipairs(crates) do
        for k = 1, 3 do
            local _, y = NEObjectGetPosition(c[k])
            c.lowest[k] = math.min(c.lowest[k], y)
        end
    end
    if t >= 4 then
        for _, c in ipairs(crates) do
            local out = {}
            for k = 1, 3 do
                local _, y = NEObjectGetPosition(c[k])
                out[#out + 1] = string.format("%.4f %.4f", y, c.lowest[k])
            end
            NEDebugAdd("game: " .. table.concat(out, " "))
        end
        NEEngineTerminate(0)
    end
end
)";

class ScriptMassTest : public PhysicsGameTest
{
};

TEST_F(ScriptMassTest, ACrateMadeHeavyByTheScriptRestsLikeOneDescribedThatHeavy)
{
    const std::vector<std::string> masses = {"5000", "5e4", "1e6", "1e7"};
    std::string list;
    for (size_t i = 0; i < masses.size(); ++i)
    {
        Box("crate_" + std::to_string(i + 1), {kCrateHalf, kCrateHalf, kCrateHalf},
            "<physics mass=\"" + masses[i] + "\" shape=\"box\"/>");
        list += (i ? ", " : "") + masses[i];
    }
    const auto reports = Play(FillScript(kMassScript, {{"MASSES", list}}));
    ASSERT_EQ(reports.size(), masses.size());
    const char* const crates[] = {"described", "given while made", "given while resting"};
    for (size_t i = 0; i < masses.size(); ++i)
    {
        ASSERT_EQ(reports[i].size(), 6u);
        for (int k = 0; k < 3; ++k)
        {
            SCOPED_TRACE(masses[i] + ", " + crates[k]);
            EXPECT_NEAR(reports[i][2 * k], kCrateRest, 0.1) << "rests on the floor";
            // Turned, a crate touches down on an edge or a corner, higher than flat; no crate sinks
            // more than the collision tolerance (a unit) into the floor.
            EXPECT_GE(reports[i][2 * k + 1], kCrateRest - 1.0) << "never through the floor";
        }
    }
}

// The world warns about a mass above a billion; the engine's log has the warning with its id and text.
TEST_F(ScriptMassTest, ThePhysicsLibrarysWarningsReachTheLog)
{
    Play(R"(
function init() end
function update()
    local crate = NEModelAdd("crate.xml")
    NEPhysicsSetMass(crate, 2e9)
    NEEngineTerminate(0)
end
)");
    const auto warning = std::find_if(log.begin(), log.end(),
                                      [](const std::string& line)
                                      { return line.find("has a mass of 2e+09") != std::string::npos; });
    ASSERT_NE(warning, log.end());
    EXPECT_EQ(warning->rfind("[Physics] ", 0), 0u) << *warning;
    EXPECT_NE(warning->find("[0x53c94b6a] Warning : 'body "), std::string::npos) << *warning;
    EXPECT_NE(warning->find(": resting on a fixed body it sinks into it'"), std::string::npos) << *warning;
}

} // namespace
