// The engine program running game scripts: a main script that is missing or fails, the "init"
// dialog answered either way, the frames' calls of "update", the registered functions, and games
// compiled on 32-bit machines.
#include "engine/script/NELuaChunk.h"
#include "tests/engine/program_fixture.h"
#include "tools/NELoopbackServer.h"

#include <algorithm>
#include <cstdlib>
#include <ostream>
#include <sstream>

namespace
{

using namespace program_test;

constexpr const char* kInitCaption = "Press RETRY to reload script. CANCEL to exit.";
constexpr int kQuitScript = 7;

// The lines a game logged itself (NEDebugAdd), in order.
Lines GameLines(const Lines& log, const std::string& prefix)
{
    Lines lines;
    for (const std::string& line : log)
        if (line.rfind(prefix, 0) == 0) lines.push_back(line);
    return lines;
}

// The engine script of these games writes the error text for the dialog, counts its runs, and
// logs every frame, so that a frame that ran shows in the log.
constexpr const char* kEngineScript =
    "engineRuns = (engineRuns or 0) + 1\n"
    "NEDebugAdd('game: engine ' .. engineRuns)\n"
    "function stackdump(message) NEDebugStack('dump: ' .. tostring(message)) end\n"
    "function update() NEDebugAdd('game: frame') NEEngineTerminate() end\n";

class ScriptProgramTest : public GameProgramTest
{
protected:
    void SetUp() override
    {
        GameProgramTest::SetUp();
        WriteSettings(NESmallGameSettings());
        game.Write(kNEEngineScriptFile, kEngineScript);
    }
};

struct MainFailureCase
{
    const char* name;
    const char* mainScript; // null: none
    const char* message;
};

void PrintTo(const MainFailureCase& value, std::ostream* out)
{
    *out << value.name;
}

class MainScriptProgramTest : public ScriptProgramTest, public ::testing::WithParamInterface<MainFailureCase>
{
};

TEST_P(MainScriptProgramTest, AMainScriptThatCannotRunEndsTheProgramWithCodeSevenBeforeAFrame)
{
    if (GetParam().mainScript)
        game.Write(kNEMainScriptFile, GetParam().mainScript);
    else
        std::filesystem::remove(game / kNEMainScriptFile);
    const RunResult run = Run({}, nullptr);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, kQuitScript);
    const std::string message = GetParam().message;
    EXPECT_EQ(run.log,
              Concat(Concat(Concat(StartLines(), NERegistrationLines()),
                            {"game: engine 1", kNEEngineScriptLoadedLine, "[LUA] Script Error>> " + message}),
                     StopLines()));
    EXPECT_EQ(run.errors, "NEEngine: [LUA] Script Error: " + message + "\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, MainScriptProgramTest,
                         ::testing::Values(MainFailureCase{"Missing", nullptr,
                                                           "cannot open Scripts\\Main.luc"},
                                           MainFailureCase{"Failing", "function init() end\nerror('no way')",
                                                           "Scripts\\Main.luc:2: no way"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A main script that counts its runs and has no "init".
constexpr const char* kMainWithoutInit =
    "mainRuns = (mainRuns or 0) + 1 NEDebugAdd('game: main ' .. mainRuns)";

TEST_F(ScriptProgramTest, WithoutInitTheDialogsCancelEndsTheProgramBeforeAFrame)
{
    game.Write(kNEMainScriptFile, kMainWithoutInit);
    const RunResult run = Run({}, nullptr);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, kQuitScript);
    EXPECT_EQ(GameLines(run.log, "game: "), (Lines{"game: engine 1", "game: main 1"}));
    EXPECT_EQ(run.errors, std::string(kInitCaption) + ": dump: attempt to call a nil value\n");
}

TEST_F(ScriptProgramTest, RetryReloadsBothScriptsAndTheFramesRun)
{
    game.Write(kNEMainScriptFile, kMainWithoutInit);
    const RunResult run = Run({}, nullptr, {"NE_MESSAGEBOX_ANSWERS=retry"});
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 0); // the game's own terminate after its first frame
    EXPECT_EQ(GameLines(run.log, "game: "),
              (Lines{"game: engine 1", "game: main 1", "game: engine 2", "game: main 2", "game: frame"}));
    const auto reloaded = std::find(run.log.begin(), run.log.end(), "Reloaded.");
    ASSERT_NE(reloaded, run.log.end());
    EXPECT_EQ(*(reloaded + 1), "game: frame");
}

TEST_F(ScriptProgramTest, UpdateReceivesIncreasingSecondsEveryFrame)
{
    game.Write(kNEMainScriptFile, "frames = 0 function init() end\n"
                                  "function update(t, dt)\n"
                                  "  frames = frames + 1 NEDebugAdd('game: ' .. t .. ' ' .. dt)\n"
                                  "  if frames == 20 then NEEngineTerminate() end\n"
                                  "end\n");
    const RunResult run = Run({}, nullptr);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 0);
    const Lines frames = GameLines(run.log, "game: ");
    ASSERT_EQ(frames.size(), 21u); // the engine script's line, then one per frame up to the terminate
    double previous = 0.0;
    for (size_t i = 1; i < frames.size(); ++i)
    {
        std::istringstream values(frames[i].substr(6));
        double seconds = -1.0;
        double frameSeconds = -1.0;
        values >> seconds >> frameSeconds;
        EXPECT_GT(seconds, previous) << frames[i];
        EXPECT_GT(frameSeconds, 0.0) << frames[i];
        previous = seconds;
    }
}

// Started with NE_FRAME_RATE, the program's frames last exactly that long on its clock, however fast
// the machine runs them; the first lasts nothing (no frame was presented before it).
TEST_F(ScriptProgramTest, AtAFixedFrameRateEveryFrameLastsExactlyThatLong)
{
    game.Write(kNEMainScriptFile,
               "frames = 0 function init() end\n"
               "function update(t, dt)\n"
               "  frames = frames + 1 NEDebugAdd(string.format('game: %.9f %.9f %d', t, dt,"
               " NEEngineGetTickCount()))\n"
               "  if frames == 20 then NEEngineTerminate() end\n"
               "end\n");
    const RunResult run = Run({}, nullptr, {"NE_FRAME_RATE=50"});
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 0);
    const Lines frames = GameLines(run.log, "game: ");
    ASSERT_EQ(frames.size(), 21u);
    long firstTicks = 0;
    for (size_t i = 1; i < frames.size(); ++i)
    {
        std::istringstream values(frames[i].substr(6));
        double seconds = -1.0, frameSeconds = -1.0;
        long ticks = 0;
        values >> seconds >> frameSeconds >> ticks;
        if (i == 1) firstTicks = ticks;
        const double frame = i == 1 ? 0.0 : 0.02;
        EXPECT_NEAR(seconds, 0.02 * double(i - 1), 1e-6) << frames[i];
        EXPECT_NEAR(frameSeconds, frame, 1e-6) << frames[i];
        EXPECT_EQ(ticks - firstTicks, 20 * long(i - 1)) << frames[i];
    }
}

TEST_F(ScriptProgramTest, EveryFunctionIsAGlobalAndProductionIsFalseInBothScripts)
{
    game.Write(kNEEngineScriptFile, "NEDebugAdd('game: engine ' .. tostring(_PRODUCTION))");
    std::string main =
        "NEDebugAdd('game: main ' .. tostring(_PRODUCTION)) local missing = 0 for _, name in ipairs({";
    for (const std::string& name : NEScriptFunctionNames()) main += "'" + name + "',";
    main += "}) do if type(_G[name]) ~= 'function' then missing = missing + 1 end end\n"
            "NEDebugAdd('game: missing ' .. missing)\n"
            "function init() NEEngineTerminate() end";
    game.Write(kNEMainScriptFile, main);
    const RunResult run = Run({}, nullptr);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(GameLines(run.log, "game: "),
              (Lines{"game: engine false", "game: main false", "game: missing 0"}));
}

// Both scripts compiled by our tool into the form of a 32-bit little-endian machine.
TEST_F(ScriptProgramTest, AGameCompiledOnAThirtyTwoBitMachineRuns)
{
    game.Write("source/Engine.lua", kEngineScript);
    game.Write("source/Main.lua", "function init() NEDebugAdd('game: compiled init') end");
    for (const auto& [source, target] : {std::pair{"source/Engine.lua", kNEEngineScriptFile},
                                         std::pair{"source/Main.lua", kNEMainScriptFile}})
    {
        const std::string command = std::string(NE_LUAC32) + " " + (game / source) + " " + (game / target);
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        const std::string chunk = game.Read(target);
        ASSERT_TRUE(NELuaChunk::IsCompiled(chunk.data(), chunk.size()));
        ASSERT_EQ(chunk[NELuaChunk::kSizeTByte], 4);
    }
    const RunResult run = Run({}, nullptr);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(GameLines(run.log, "game: "), (Lines{"game: engine 1", "game: compiled init", "game: frame"}));
}

TEST_F(ScriptProgramTest, AChunkOfABigEndianMachineIsRefused)
{
    game.Write("source/Main.lua", "function init() end");
    const std::string command =
        std::string(NE_LUAC32) + " " + (game / "source/Main.lua") + " " + (game / kNEMainScriptFile);
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::string chunk = game.Read(kNEMainScriptFile);
    chunk[NELuaChunk::kEndiannessByte] = 0;
    game.Write(kNEMainScriptFile, chunk);
    const RunResult run = Run({}, nullptr);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, kQuitScript);
    const std::string why = "Scripts\\Main.luc: compiled on a big-endian machine";
    EXPECT_NE(std::find(run.log.begin(), run.log.end(), "[LUA] Refused " + why), run.log.end());
    EXPECT_EQ(run.errors, "NEEngine: [LUA] Script Error: " + why + "\n");
}

// The bundled sample game, as the play command runs it: it ends itself, every part of it loads, it
// writes and reads its save file, compiles its XML file, plays its sound, draws its GUI, sets its
// effect's parameters, leaves its screenshot and posts one leaderboard entry to the server its command
// line names. It runs at 30 frames a second on the program's clock, so its physics checks see the same
// frames however loaded the machine is.
TEST_F(GameProgramTest, TheSampleGamePlaysToItsEndAndUsesEveryService)
{
    std::filesystem::remove_all(game / "Scripts");
    std::filesystem::remove_all(game / "Engine");
    std::filesystem::copy(NE_SAMPLE, game.Path(), std::filesystem::copy_options::recursive);
    NELoopbackServer server({{"HTTP/1.1 200 OK\r\n\r\nrank=7"}, 0, true});
    const RunResult run =
        Run({"-leaderboard", "127.0.0.1:" + std::to_string(server.Port())}, nullptr, {"NE_FRAME_RATE=30"});
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(GameLines(run.log, "[LUA] Failed"), Lines{});
    Lines loaded = {kNEEngineScriptLoadedLine};
    for (const char* tour : {"Engine", "Matrix", "Scene", "Input", "Files", "XML", "Sound", "Gui", "Shader",
                             "Services", "Physics"})
        loaded.push_back(std::string("[LUA] Loaded Scripts\\Tours\\") + tour + ".luc");
    EXPECT_EQ(GameLines(run.log, "[LUA] Loaded"), loaded);
    const Lines sample = GameLines(run.log, "[SAMPLE]");
    ASSERT_FALSE(sample.empty());
    EXPECT_NE(sample.back().find("; ending"), std::string::npos) << sample.back();
    EXPECT_EQ(sample.back().find("failure"), std::string::npos) << sample.back();
    EXPECT_EQ(game.Read("sample.png").substr(1, 3), "PNG");

    auto logged = [&](const std::string& line) { return std::count(sample.begin(), sample.end(), line); };
    EXPECT_EQ(game.Read("SampleSave.bak"), game.Read("SampleSave.txt"));
    EXPECT_EQ(game.Read("SampleSave.txt").rfind("NE sample save\r\n", 0), 0u);
    EXPECT_EQ(logged("[SAMPLE] files: SampleSave.* lists SampleSave.bak, SampleSave.txt"), 1);
    EXPECT_EQ(logged("[SAMPLE] xml: NGCompileXML true"), 1);
    EXPECT_FALSE(game.Read("Data/Tour.xmc").empty());
    EXPECT_EQ(logged("[SAMPLE] xml (compiled):   stop Matrix at 0.5 s, row 0 column 0, note \"\""), 1);
    EXPECT_EQ(logged("[SAMPLE] scene: camera 0 (node 1), light 1"), 1);
    EXPECT_EQ(logged("[SAMPLE] scene: crate 1 is object 2 (node 3) with body=3, lid=4, handle=5"), 1);
    EXPECT_EQ(logged("[SAMPLE] scene: crate 2 replaced; object 6 deleted, the new crate is object 6"), 1);
    // The crates bob, so the distances vary; every ray lands on a lid from above.
    const auto rays = std::count_if(
        sample.begin(), sample.end(),
        [](const std::string& line)
        {
            return line.find("ray over crate 1 hits object 2 (part 4) at 7.") != std::string::npos &&
                   line.find("normal (0.0, 1.0, 0.0), 1 hits") != std::string::npos;
        });
    EXPECT_GE(rays, 2);
    EXPECT_NE(std::find(run.log.begin(), run.log.end(), "Models\\crate.xml (12 tris)"), run.log.end());
    EXPECT_EQ(logged("[SAMPLE] sound: Sounds\\Chime.wav is sound 0, 400 ms long; loading it again gives 0"),
              1);
    EXPECT_EQ(logged("[SAMPLE] sound: played in 2D on channel 0 with serial 1"), 1);
    EXPECT_EQ(
        logged("[SAMPLE] GUI: font Fonts\\SampleFont.xml of size 24; title 230 px wide; elements panel 0, "
               "title 1, clock 2, image 3"),
        1);
    EXPECT_EQ(logged("[SAMPLE] GUI: image hidden, panel deleted; a new element takes slot 0"), 1);
    EXPECT_EQ(logged("[SAMPLE] Crate.dds is 64 x 64 pixels"), 1);
    EXPECT_EQ(logged("[SAMPLE] Crate.fxc handles: Tint found, Pulse found"), 1);
    // The sample draws on the low path, whose meshes read no material parameters.
    EXPECT_EQ(
        logged("[SAMPLE] crate object 2's own glow: none, the render path reads no material parameters"), 1);
    EXPECT_EQ(logged("[SAMPLE] services: MD5 of \"NE sample\" is c19898d5ef561a2cba1d1a6020e20d52"), 1);
    EXPECT_EQ(logged("[SAMPLE] services: leaderboard entry sent to 127.0.0.1:" +
                     std::to_string(server.Port()) + "; reply \"rank=7\""),
              1);
    // The physics level: the dropped pile, the push and the pin, the ray, and nothing below the floor.
    EXPECT_EQ(logged("[SAMPLE] physics: floor 18, 36 bodies dropped; a crate weighs 5.0, a ball 2.0"), 1);
    EXPECT_EQ(logged("[SAMPLE] physics: crate 20 pushed up, crate 24 pinned"), 1);
    EXPECT_EQ(logged("[SAMPLE] physics: crate 24 let go"), 1);
    EXPECT_EQ(std::count_if(sample.begin(), sample.end(),
                            [](const std::string& line)
                            {
                                return line.rfind("[SAMPLE] physics: crate ", 0) == 0 &&
                                       line.find(" has a mass of 0 and stays where it is") !=
                                           std::string::npos;
                            }),
              1);
    EXPECT_EQ(std::count_if(sample.begin(), sample.end(),
                            [](const std::string& line)
                            { return line.find(" of mass 0 moved ") != std::string::npos; }),
              0);
    EXPECT_EQ(std::count_if(sample.begin(), sample.end(),
                            [](const std::string& line) {
                                return line.rfind("[SAMPLE] physics: a ray down over crate 20 hits ", 0) == 0;
                            }),
              1);
    EXPECT_EQ(logged("[SAMPLE] physics: 0 of 36 bodies fell through the floor"), 1);
    // The pushed ball rolls on, where a box slides to a stop within 4 units.
    int rolls = 0;
    for (const std::string& line : sample)
    {
        const std::string prefix = "[SAMPLE] physics: ball 164 rolled ";
        if (line.rfind(prefix, 0) != 0) continue;
        ++rolls;
        EXPECT_GT(std::stod(line.substr(prefix.size())), 15.0) << line;
    }
    EXPECT_EQ(rolls, 1);
    const Lines requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests[0].find("\n\nname=sample&score="), std::string::npos) << requests[0];
}

// Without a leaderboard server on the command line the game sends nothing and still ends by itself.
TEST_F(GameProgramTest, TheSampleGameWithoutALeaderboardServerSendsNothing)
{
    std::filesystem::remove_all(game / "Scripts");
    std::filesystem::remove_all(game / "Engine");
    std::filesystem::copy(NE_SAMPLE, game.Path(), std::filesystem::copy_options::recursive);
    const RunResult run = Run({}, nullptr, {"NE_FRAME_RATE=30"});
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 0);
    const Lines sample = GameLines(run.log, "[SAMPLE]");
    EXPECT_EQ(std::count(sample.begin(), sample.end(),
                         "[SAMPLE] services: no leaderboard server named on the command line; no entry sent"),
              1);
    EXPECT_EQ(GameLines(run.log, "[WINSOCK]"), Lines{});
}

struct SamplePathCase
{
    const char* name;
    std::vector<std::string> arguments;
    const char* startLine;
    const char* postProcess; // the effect its settings turn on, or null
};

// The case's name is what test listings show for its parameter (its bytes would hold pointers).
void PrintTo(const SamplePathCase& c, std::ostream* out)
{
    *out << c.name;
}

class SamplePathTest : public GameProgramTest, public ::testing::WithParamInterface<SamplePathCase>
{
};

TEST(SamplePathCaseTest, PrintsAsItsName)
{
    EXPECT_EQ(::testing::PrintToString(SamplePathCase{"Forward", {"-settings", "Forward.xml"}, "", "AA"}),
              "Forward");
}

// Each render path, chosen by the sample's settings files, draws the sample to its end with every
// effect it needs found, at 30 frames a second on the program's clock (its physics checks see the same
// frames however loaded the machine is).
TEST_P(SamplePathTest, TheSampleGamePlaysToItsEndOnTheRenderPathItsSettingsChoose)
{
    std::filesystem::remove_all(game / "Scripts");
    std::filesystem::remove_all(game / "Engine");
    std::filesystem::copy(NE_SAMPLE, game.Path(),
                          std::filesystem::copy_options::recursive |
                              std::filesystem::copy_options::overwrite_existing);
    const RunResult run = Run(GetParam().arguments, nullptr, {"NE_FRAME_RATE=30"});
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.errors, "");
    EXPECT_NE(std::find(run.log.begin(), run.log.end(), GetParam().startLine), run.log.end());
    EXPECT_EQ(GameLines(run.log, "[Renderer]"), Lines{});
    EXPECT_EQ(GameLines(run.log, "[PostProcess]"), Lines{});
    EXPECT_EQ(GameLines(run.log, "[ShaderBank] Could not find"), Lines{});
    const Lines sample = GameLines(run.log, "[SAMPLE]");
    ASSERT_FALSE(sample.empty());
    EXPECT_NE(sample.back().find("; ending"), std::string::npos) << sample.back();
    if (GetParam().postProcess)
    {
        const std::string loaded = std::string("[ShaderBank] Loaded [ Engine\\Shaders\\PostProcesses\\") +
                                   GetParam().postProcess + ".fxc ]";
        const std::string log = game.Read("DebugOutput.txt");
        EXPECT_NE(log.find(loaded), std::string::npos) << loaded;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, SamplePathTest,
    ::testing::Values(
        SamplePathCase{"Low", {}, "\tNERenderLow::Start()", nullptr},
        SamplePathCase{"Forward", {"-settings", "Forward.xml"}, "\tNERenderHigh::Start()", "AA"},
        SamplePathCase{"Deferred", {"-settings", "Deferred.xml"}, "\tNERenderDeferred::Start()", "Bloom"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
