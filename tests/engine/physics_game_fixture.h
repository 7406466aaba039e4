// Games with physics run by the engine program: a game folder with gravity, the meshes' support files
// and boxes to build scenes from, whose main script reports its findings in "game: " log lines.
#pragma once

#include "tests/engine/program_fixture.h"
#include "tests/support/NEWorldGame.h"

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace program_test
{

// Engine units throughout (the physics world has a tenth of them).
constexpr float kGameGravity = -9.8f;
constexpr float kCrateHalf = 5.0f;          // "crate": a box 10 units wide, mass 5
constexpr float kPlatformHalfHeight = 2.5f; // "platform": a box 40 x 5 x 40 without mass (fixed)
// Boxes keep a convex radius of 0.05 physics units around their faces: two boxes at rest on each
// other lie this far apart.
constexpr float kRestGap = 1.0f;

class PhysicsGameTest : public GameProgramTest
{
protected:
    void SetUp() override
    {
        GameProgramTest::SetUp();
        WriteSettings(NESettingsXml("caption=\"physics game\"\nrenderer=\"low\"\nphysics_gravity=\"-9.8\"",
                                    "width=\"64\"\nheight=\"48\"\nwindowed=\"true\"\nborders=\"true\"",
                                    std::string(kNEScriptPathVar) + "\ntype=\"model\" path=\"Models\\\""));
        NEWriteMeshSupport(game);
        Box("crate", {kCrateHalf, kCrateHalf, kCrateHalf}, "<physics mass=\"5\" shape=\"box\"/>");
        Box("platform", {20.0f, kPlatformHalfHeight, 20.0f}, "<physics shape=\"box\"/>");
        // Its top at y = 0 where the model is at the origin.
        NEWriteModel(game, "floor", NEMakeBlockMesh({NEBlock{{0, -5, 0}, {200, 5, 200}}}),
                     "<physics shape=\"box\"/>");
    }

    // A model of one box around the model's origin.
    void Box(const std::string& name, const NEVec3& halfSize, const std::string& physics)
    {
        NEWriteModel(game, name, NEMakeBlockMesh({NEBlock{{0, 0, 0}, halfSize}}), physics);
    }

    // Runs the game with this main script until it ends itself, at a fixed frame rate (every frame
    // lasts exactly that long on the program's clock, however fast the machine runs it); the numbers of
    // its "game: " lines, one list per line.
    std::vector<std::vector<double>> Play(const std::string& mainScript, int framesPerSecond = 60)
    {
        game.Write("Scripts/Main.luc", mainScript);
        const RunResult run = Run({}, nullptr, {"NE_FRAME_RATE=" + std::to_string(framesPerSecond)});
        EXPECT_TRUE(run.exited);
        EXPECT_EQ(run.status, 0);
        for (const std::string& line : run.log)
            EXPECT_EQ(line.rfind("[LUA] Script Error", 0), std::string::npos) << line;
        log = run.log;
        std::vector<std::vector<double>> reports;
        for (const std::string& line : run.log)
        {
            if (line.rfind("game: ", 0) != 0) continue;
            std::istringstream in(line.substr(6));
            std::vector<double> numbers;
            for (std::string word; in >> word;) numbers.push_back(std::strtod(word.c_str(), nullptr));
            reports.push_back(numbers);
        }
        return reports;
    }

    Lines log;
};

// Fills the placeholders $NAME of a script template with the values.
inline std::string FillScript(std::string text,
                              const std::vector<std::pair<std::string, std::string>>& values)
{
    for (const auto& [name, value] : values)
        for (size_t at = text.find("$" + name); at != std::string::npos; at = text.find("$" + name))
            text.replace(at, name.size() + 1, value);
    return text;
}

} // namespace program_test
