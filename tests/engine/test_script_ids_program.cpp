// Object ids that name no object, through the engine program: every script function that takes an object
// id, given nil, a string, a table, a boolean, NaN, an infinity of either sign, an unknown id or a
// deleted one, logs a warning naming the function and the argument, raises no Lua error and leaves
// object 0 (the game's level, usually) as it was. One game per function.
#include "tests/engine/physics_game_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace
{

using namespace program_test;

struct IdCase
{
    const char* function;
    const char* call; // $ID marks the object id
    int position;     // of the id among the arguments
    const char* kind; // what the id must name
};

void PrintTo(const IdCase& c, std::ostream* os)
{
    *os << c.function << "_" << c.position;
}

// The bad ids, as Lua expressions, and as the log writes them.
struct BadId
{
    const char* expression;
    const char* text;
};
const BadId kBadIds[] = {{"nil", "nil"},      {"'abc'", "abc"}, {"{}", "table"},
                         {"true", "boolean"}, {"0 / 0", "nan"}, {"1 / 0", "inf"},
                         {"-1 / 0", "-inf"},  {"9999", "9999"}, {"deleted", "$DELETED"}};

// Object 0 is a crate resting on the floor with its body; the script makes an object of every kind (a
// camera, a light, a sub-model within the crate) for the calls' other arguments, and a camera it deletes
// again. After half a second it notes object 0's transform, axes (which show its scale), mass and a ray's
// hit on it, makes the calls, each in a protected call, reports the deleted id and the number of Lua
// errors, and for 0.15 s compares object 0 with what it noted every frame.
constexpr const char* kIdScript = R"(
local level, camera, light, sub, deleted
local before, errors, frame = nil, 0, 0

local function state()
    local out = {}
    for _, get in ipairs({ NEObjectGetPosition, NEObjectGetRotation, NEObjectGetWorldPosition,
                           NEObjectGetRight, NEObjectGetUp, NEObjectGetForward }) do
        local x, y, z = get(level)
        out[#out + 1] = string.format("%.2f %.2f %.2f", x or -1, y or -1, z or -1)
    end
    local hits = NERaycastLine(0, 50, 0, 0, -1, 0, 100, -1, -1)
    out[#out + 1] = hits and tostring(hits[1].object) or "none"
    out[#out + 1] = tostring(NEPhysicsGetMass(level))
    return table.concat(out, "; ")
end
local function try(f)
    local ok, message = pcall(f)
    if not ok then
        errors = errors + 1
        NEDebugAdd("game error: " .. tostring(message))
    end
end
function init() end
function update(t)
    frame = frame + 1
    if frame == 1 then
        level = NEModelAdd("crate.xml")
        NEObjectSetPosition(NEModelAdd("floor.xml"), 0, 0, 0)
        NEObjectSetPosition(level, 0, 6, 0)
        local other, _, subs = NEModelAdd("crate.xml")
        NEObjectSetPosition(other, 50, 6, 0)
        sub = subs[1].handle
        camera = NECameraAdd(60, 1, 100)
        light = NELightAdd(0)
        deleted = NECameraAdd(60, 1, 100)
        NEObjectDelete(deleted)
    elseif t >= 0.5 and not before then
        before = state()
        NEDebugAdd("game calls")
$CALLS
        NEDebugAdd("game called")
        NEDebugAdd(string.format("game: %d %d", deleted, errors))
    elseif before then
        local after = state()
        if after ~= before then NEDebugAdd("game changed: " .. before .. " / " .. after) end
        if t >= 0.65 then NEEngineTerminate(0) end
    end
end
)";

class BadIdProgramTest : public PhysicsGameTest, public ::testing::WithParamInterface<IdCase>
{
};

TEST_P(BadIdProgramTest, NamesNoObjectWithAWarningAndLeavesObjectZeroAsItWas)
{
    const IdCase& c = GetParam();
    std::string calls;
    for (const BadId& id : kBadIds)
        calls += "        try(function() " + FillScript(c.call, {{"ID", id.expression}}) + " end)\n";
    const auto reports = Play(FillScript(kIdScript, {{"CALLS", calls}}));
    ASSERT_EQ(reports.size(), 1u);
    ASSERT_EQ(reports[0].size(), 2u);
    const std::string deleted = std::to_string(int(reports[0][0]));
    EXPECT_EQ(reports[0][1], 0.0) << "no Lua error";

    // Between the calls, exactly one warning per call, in order.
    const auto first = std::find(log.begin(), log.end(), "game calls");
    const auto last = std::find(log.begin(), log.end(), "game called");
    ASSERT_TRUE(first != log.end() && last != log.end());
    Lines expected;
    for (const BadId& id : kBadIds)
        expected.push_back(std::string("[LUA] ") + c.function + ": argument " + std::to_string(c.position) +
                           " (" + FillScript(id.text, {{"DELETED", deleted}}) + ") names no " + c.kind);
    Lines warnings;
    for (auto line = first + 1; line != last; ++line)
        if (line->rfind("[LUA] ", 0) == 0) warnings.push_back(*line);
    EXPECT_EQ(warnings, expected);

    for (const std::string& line : log)
    {
        EXPECT_EQ(line.rfind("game changed", 0), std::string::npos) << "object 0: " << line;
        EXPECT_EQ(line.rfind("game error", 0), std::string::npos) << line;
    }
}

const IdCase kIdCases[] = {
    {"NECameraSetFov", "NECameraSetFov($ID, 30)", 1, "camera"},
    {"NECameraMouseToWorld", "NECameraMouseToWorld($ID, 1, 1)", 1, "camera"},
    {"NEEngineSetCamera", "NEEngineSetCamera($ID)", 1, "camera"},
    {"NELightSetEnabled", "NELightSetEnabled($ID, false)", 1, "light"},
    {"NELightSetColor", "NELightSetColor($ID, 1, 0, 0)", 1, "light"},
    {"NELightSetDirection", "NELightSetDirection($ID, 0, 1, 0)", 1, "light"},
    {"NELightSetRange", "NELightSetRange($ID, 5)", 1, "light"},
    {"NELightSetCone", "NELightSetCone($ID, 1)", 1, "light"},
    {"NELightSetParam", "NELightSetParam($ID, 1)", 1, "light"},
    {"NEModelSetVisible", "NEModelSetVisible($ID, false)", 1, "model"},
    {"NEModelSetCollide", "NEModelSetCollide($ID, false)", 1, "model"},
    {"NEModelUpdate", "NEModelUpdate($ID)", 1, "model"},
    {"NEModelDrawWireframe", "NEModelDrawWireframe($ID, true, true, true, true)", 1, "model"},
    {"NEModelGetCollision", "NEModelGetCollision($ID)", 1, "model"},
    {"NESubModelSetVisible", "NESubModelSetVisible($ID, false)", 1, "sub-model"},
    {"NEModelSetAnimationFrames", "NEModelSetAnimationFrames($ID, 1, 2)", 1, "model"},
    {"NEModelSetAnimationT", "NEModelSetAnimationT($ID, 0.5)", 1, "model"},
    {"NEParticleLimit", "NEParticleLimit($ID, 3)", 1, "model"},
    {"NEParticlePass", "NEParticlePass($ID, 'p')", 1, "model"},
    {"NENodeChange", "NENodeChange($ID, 0)", 1, "object"},
    {"NENodeChange", "NENodeChange(camera, $ID)", 2, "object"},
    {"NEObjectSetPosition", "NEObjectSetPosition($ID, 5, 40, 5)", 1, "object"},
    {"NEObjectSetRotation", "NEObjectSetRotation($ID, 1, 1, 1)", 1, "object"},
    {"NEObjectSetScale", "NEObjectSetScale($ID, 3, 3, 3)", 1, "object"},
    {"NEObjectSetPositionVector", "NEObjectSetPositionVector($ID, 5, 40, 5)", 1, "object"},
    {"NEObjectSetRotationVector", "NEObjectSetRotationVector($ID, 1, 1, 1)", 1, "object"},
    {"NEObjectGetForward", "NEObjectGetForward($ID)", 1, "object"},
    {"NEObjectGetRight", "NEObjectGetRight($ID)", 1, "object"},
    {"NEObjectGetUp", "NEObjectGetUp($ID)", 1, "object"},
    {"NEObjectGetPosition", "NEObjectGetPosition($ID)", 1, "object"},
    {"NEObjectGetRotation", "NEObjectGetRotation($ID)", 1, "object"},
    {"NEObjectGetWorldPosition", "NEObjectGetWorldPosition($ID)", 1, "object"},
    {"NEObjectDelete", "NEObjectDelete($ID)", 1, "object"},
    {"NEObjectCreatePhysicDummy", "NEObjectCreatePhysicDummy($ID, 3, 5)", 1, "object"},
    {"NEObjectDeletePhysicDummy", "NEObjectDeletePhysicDummy($ID)", 1, "object"},
    {"NERaycastLine", "NERaycastLine(0, 50, 0, 0, -1, 0, 100, -1, $ID)", 9, "model"},
    {"NERaycastLineFast", "NERaycastLineFast(0, 50, 0, 0, -1, 0, 100, -1, $ID)", 9, "model"},
    {"NERaycastLineEditor", "NERaycastLineEditor(0, 50, 0, 0, -1, 0, 100, -1, $ID)", 9, "model"},
    {"NEShaderParamGetHandle", "NEShaderParamGetHandle($ID, 'tint')", 1, "model"},
    {"NEPhysicsPush", "NEPhysicsPush($ID, 0, 5, 0)", 1, "model"},
    {"NEPhysicsClearForces", "NEPhysicsClearForces($ID)", 1, "model"},
    {"NEPhysicsSetFixed", "NEPhysicsSetFixed($ID, true)", 1, "model"},
    {"NEPhysicsSetMass", "NEPhysicsSetMass($ID, 50)", 1, "model"},
    {"NEPhysicsGetMass", "NEPhysicsGetMass($ID)", 1, "model"},
};

INSTANTIATE_TEST_SUITE_P(Functions, BadIdProgramTest, ::testing::ValuesIn(kIdCases),
                         [](const ::testing::TestParamInfo<IdCase>& info) {
                             return std::string(info.param.function) + "_" +
                                    std::to_string(info.param.position);
                         });

} // namespace
