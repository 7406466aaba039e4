// Physics shapes of mesh files shared by several descriptions, through the engine program: each
// description gets the shape it asks for (its kind and its scale) even when another description of the
// same mesh file made its shape first. Judged by where each rests on a box floor (a closed form of its
// shape's size and the convex radii) and by a sphere that rolls where a box slides to a stop.
#include "tests/engine/physics_game_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

using namespace program_test;

// One mesh file, a cube 10 units wide, under four descriptions: a box and a sphere, at scale 1 and 2.
// The script makes them in that order, each on its own spot of the floor, and after two seconds reports
// each one's height; then it pushes a box and a sphere of scale 1 along x and reports how far each went
// in the next second and the angle the sphere turned through (summed from frame to frame).
constexpr const char* kShapesScript = R"(
local names = { "cube_box", "cube_sphere", "cube_box2", "cube_sphere2" }
local models, pushed, starts = {}, false, {}
local turned, lastUp = 0, nil
local function up(id) return { NEObjectGetUp(id) } end
function init()
    NEModelAdd("floor.xml")
    for i, name in ipairs(names) do
        models[i] = NEModelAdd(name .. ".xml")
        NEObjectSetPosition(models[i], 40 * i, 25, 0)
    end
end
function update(t)
    if t >= 2 and not pushed then
        pushed = true
        local heights = {}
        for i = 1, #names do
            local _, y = NEObjectGetPosition(models[i])
            heights[i] = string.format("%.4f", y)
        end
        NEDebugAdd("game: " .. table.concat(heights, " "))
        for _, i in ipairs({ 1, 2 }) do
            starts[i] = { NEObjectGetPosition(models[i]) }
            NEPhysicsPush(models[i], 3, 0, 0)
        end
    elseif pushed then
        local u = up(models[2])
        if lastUp then
            local a, b = lastUp, u
            local d = a[1] * b[1] + a[2] * b[2] + a[3] * b[3]
            local cx, cy, cz = a[2] * b[3] - a[3] * b[2], a[3] * b[1] - a[1] * b[3], a[1] * b[2] - a[2] * b[1]
            turned = turned + math.atan2(math.sqrt(cx * cx + cy * cy + cz * cz), d)
        end
        lastUp = u
    end
    if pushed and t >= 3 then
        local out = {}
        for _, i in ipairs({ 1, 2 }) do
            local x = NEObjectGetPosition(models[i])
            out[#out + 1] = string.format("%.4f", x - starts[i][1])
        end
        out[#out + 1] = string.format("%.4f", turned)
        NEDebugAdd("game: " .. table.concat(out, " "))
        NEEngineTerminate(0)
    end
end
)";

class SharedShapeTest : public PhysicsGameTest
{
};

TEST_F(SharedShapeTest, EachDescriptionOfOneMeshFileGetsTheKindAndScaleItAsksFor)
{
    const NEMeshFileDesc cube = NEMakeBlockMesh({NEBlock{{0, 0, 0}, {kCrateHalf, kCrateHalf, kCrateHalf}}});
    NEWriteModel(game, "cube_box", cube, "<physics mass=\"2\" shape=\"box\"/>");
    // The other descriptions name the first one's file.
    for (const char* name : {"cube_sphere", "cube_box2", "cube_sphere2"})
    {
        const std::string shape = std::string(name).find("sphere") != std::string::npos ? "sphere" : "box";
        const std::string scale = std::string(name).back() == '2' ? " scale=\"2\"" : "";
        game.Write(std::string("Models/") + name + ".xml",
                   "<mesh><engine><model filename=\"cube_box.mesh\"/><material name=\"m0\"><shader "
                   "filename=\"Model\"/></material><physics mass=\"2\" shape=\"" +
                       shape + "\"" + scale + "/></engine></mesh>");
    }
    const auto reports = Play(kShapesScript);
    ASSERT_EQ(reports.size(), 2u);
    ASSERT_EQ(reports[0].size(), 4u);
    // A box keeps its convex radius around its faces, a sphere none beyond its own; the floor's is 0.5.
    const double floorRadius = 0.5, boxRadius = 0.5;
    EXPECT_NEAR(reports[0][0], floorRadius + boxRadius + kCrateHalf, 0.1) << "the box";
    EXPECT_NEAR(reports[0][1], floorRadius + kCrateHalf, 0.1) << "the sphere";
    EXPECT_NEAR(reports[0][2], floorRadius + boxRadius + 2 * kCrateHalf, 0.1) << "the box at scale 2";
    EXPECT_NEAR(reports[0][3], floorRadius + 2 * kCrateHalf, 0.1) << "the sphere at scale 2";

    // Pushed at 3 m/s: the box slides to a stop in v^2 / 2 mu g = 0.92 m with friction 0.5. The sphere
    // slips for 2v / 7 mu g = 0.17 s, rolls on at 5/7 of it, and has gone 2.2 m in the second while
    // turning through 3.9 radians: its arc is 0.88 of its way.
    ASSERT_EQ(reports[1].size(), 3u);
    EXPECT_NEAR(reports[1][0], 10.0 * 9.0 / (2 * 0.5 * 9.8), 2.0) << "the box slides to a stop";
    const double rolled = reports[1][1], arc = reports[1][2] * kCrateHalf;
    EXPECT_NEAR(rolled, 22.2, 2.0) << "the sphere rolls on";
    EXPECT_NEAR(arc / rolled, 0.88, 0.08) << "turning as it goes";
}

} // namespace
