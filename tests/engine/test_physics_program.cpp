// The physics script functions and the sample's physics level through the engine program: a game
// made from the sample's folder runs its own script against the sample's models, and the sample's own
// check of its pile ends the program with a failure status when it fails.
#include "tests/engine/program_fixture.h"

#include <algorithm>
#include <fstream>

namespace
{

using namespace program_test;

Lines Prefixed(const Lines& log, const std::string& prefix)
{
    Lines lines;
    for (const std::string& line : log)
        if (line.rfind(prefix, 0) == 0) lines.push_back(line);
    return lines;
}

class PhysicsProgramTest : public GameProgramTest
{
protected:
    void SetUp() override
    {
        GameProgramTest::SetUp();
        std::filesystem::remove_all(game / "Scripts");
        std::filesystem::remove_all(game / "Engine");
        std::filesystem::copy(NE_SAMPLE, game.Path(), std::filesystem::copy_options::recursive);
    }

    // Runs the sample with one text of its physics tour replaced, at 30 frames a second on the program's
    // clock (the same frames however loaded the machine is); expects the run to end with status 3 and
    // answers the tour's lines.
    Lines RunFailingTour(const std::string& from, const std::string& to)
    {
        const std::string path = game / "Scripts/Tours/Physics.luc";
        std::string level = NEReadFile(path);
        EXPECT_NE(level.find(from), std::string::npos) << from;
        if (level.find(from) == std::string::npos) return {};
        level.replace(level.find(from), from.size(), to);
        game.Write("Scripts/Tours/Physics.luc", level);
        const RunResult run = Run({}, nullptr, {"NE_FRAME_RATE=30"});
        EXPECT_TRUE(run.exited);
        EXPECT_EQ(run.status, 3);
        const Lines sample = Prefixed(run.log, "[SAMPLE]");
        EXPECT_FALSE(sample.empty());
        if (!sample.empty())
        {
            EXPECT_NE(sample.back().find("ending with a failure"), std::string::npos) << sample.back();
        }
        return Prefixed(run.log, "[SAMPLE] physics: ");
    }

    static int Count(const Lines& lines, const std::string& part)
    {
        return int(std::count_if(lines.begin(), lines.end(),
                                 [&](const std::string& line)
                                 { return line.find(part) != std::string::npos; }));
    }
};

// Unknown, freed and wrong-kind ids, a massless mesh, a fixed body and values that are not finite.
constexpr const char* kEdgeCases = R"(
function init() end
function update()
    local out = {}
    local function add(...) out[#out + 1] = table.concat({...}, " ") end
    local crate, floor, camera = NEModelAdd("crate.xml"), NEModelAdd("floor.xml"), NECameraAdd(60, 1, 100)
    NEObjectSetPosition(crate, 1, 2, 3)
    add("mass", NEPhysicsGetMass(crate), NEPhysicsGetMass(floor), select("#", NEPhysicsGetMass(999)),
        select("#", NEPhysicsGetMass(camera)), select("#", NEPhysicsGetMass(-1)))
    NEPhysicsSetMass(crate, 0)
    NEPhysicsSetMass(crate, 5)
    NEPhysicsPush(crate, 1, 1, 1)
    add("after mass 0", NEPhysicsGetMass(crate))
    NEPhysicsSetFixed(floor, false)
    NEPhysicsSetFixed(crate, false)
    NEPhysicsPush(crate, 0 / 0, 0, 0)
    NEPhysicsSetMass(crate, 1 / 0)
    NEObjectSetPosition(crate, 0 / 0, 1, 1)
    NEObjectSetRotation(crate, 0, 1 / 0, 0)
    add("position", NEObjectGetPosition(crate))
    NEObjectCreatePhysicDummy(camera, 2, 5)
    NEObjectCreatePhysicDummy(camera, 3, -5)
    NEObjectCreatePhysicDummy(camera, 3, 5)
    NEObjectSetPosition(camera, 0 / 0, 0, 0)
    NEObjectDeletePhysicDummy(camera)
    NEObjectSetPosition(camera, 0 / 0, 0, 0)
    NEObjectDeletePhysicDummy(999)
    NEEnginePhysicsEnabled(false)
    NEEnginePhysicsEnabled(true)
    NEPhysicsPush(999, 1, 1, 1)
    NEPhysicsClearForces(-1)
    NEPhysicsSetFixed(camera, true)
    NEObjectDelete(crate)
    NEPhysicsPush(crate, 1, 1, 1)
    NEPhysicsClearForces(crate)
    add("deleted", select("#", NEPhysicsGetMass(crate)))
    NEDebugAdd("game: " .. table.concat(out, "; "))
    NEEngineTerminate()
end
)";

TEST_F(PhysicsProgramTest, TheScriptFunctionsRefuseWhatTheyCannotUseAndSayWhy)
{
    game.Write("Scripts/Main.luc", kEdgeCases);
    const RunResult run = Run({}, nullptr);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(Prefixed(run.log, "game: "),
              Lines{"game: mass 5 0 0 0 0; after mass 0 5; position 1 2 3; deleted 0"});
    EXPECT_EQ(Prefixed(run.log, "[Physics]"),
              (Lines{"[Physics] NEPhysicsPush ignored a value that is not finite for object 0",
                     "[Physics] NEPhysicsSetMass ignored a value that is not finite for object 0",
                     "[Physics] Ignored a position that is not finite for object 0",
                     "[Physics] Ignored a rotation that is not finite for object 0",
                     "[Physics] Ignored a physic dummy whose radius is not a finite number of 0 or more for "
                     "object 6",
                     "[Physics] Ignored a position that is not finite for object 6"}));
    EXPECT_EQ(Prefixed(run.log, "[LUA] Script Error"), Lines{});
    EXPECT_EQ(run.log.back(), "NEPhysicsGlue::Stop()");
}

// The sample's pile is checked against the floor at the end, and its crate of mass 0 against where it
// was made so; a check that fails ends the program with status 3 and names what failed.
TEST_F(PhysicsProgramTest, TheSamplesFloorCheckFailsTheProgramWhenABodyIsBelowIt)
{
    const Lines physics = RunFailingTour("local kLowest = -1.0", "local kLowest = 1000");
    EXPECT_EQ(Count(physics, " of mass 0 moved "), 0);
    EXPECT_EQ(Count(physics, "fell through the floor to"), 36);
    EXPECT_EQ(Count(physics, "[SAMPLE] physics: 36 of 36 bodies fell through the floor"), 1);
}

// The pushed ball is checked for rolling on: asked to roll farther than it can, the program fails and
// says how far it went.
TEST_F(PhysicsProgramTest, TheSamplesBallFailsTheProgramWhenItDoesNotRollOn)
{
    const Lines physics = RunFailingTour("kRollAt, kRollSpeed, kLeastRoll = 1.0, 2.0, 15",
                                         "kRollAt, kRollSpeed, kLeastRoll = 1.0, 2.0, 1000");
    EXPECT_EQ(Count(physics, "[SAMPLE] physics: 0 of 36 bodies fell through the floor"), 1);
    // The distance, then the failure.
    EXPECT_EQ(Count(physics, "[SAMPLE] physics: ball 164 rolled "), 2);
    EXPECT_EQ(Count(physics, "[SAMPLE] physics: ball 164 rolled less than 1000 units: it slid like a box"),
              1);
}

TEST_F(PhysicsProgramTest, TheSamplesCrateOfMassZeroFailsTheProgramWhenItMoved)
{
    const Lines physics = RunFailingTour("held = moved < 0.01", "held = moved < -1");
    EXPECT_EQ(Count(physics, "[SAMPLE] physics: 0 of 36 bodies fell through the floor"), 1);
    EXPECT_EQ(Count(physics, " of mass 0 moved 0.00"), 1);
}

} // namespace
