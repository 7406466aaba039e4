// The engine program's start, its command line, its settings and its exit status.
#include "tests/engine/program_fixture.h"

#include <algorithm>
#include <ostream>

namespace
{

using namespace program_test;

TEST_F(GameProgramTest, AWindowCloseRunsTheWholeStopSequenceAndExitsWithZero)
{
    WriteSettings(NESmallGameSettings());
    const RunResult run = Run({});
    ASSERT_TRUE(run.exited);
    EXPECT_TRUE(run.closed);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.log, IdleGameLog());
    EXPECT_EQ(run.errors, "");
}

struct CommandLineCase
{
    const char* name;
    std::vector<std::string> arguments;
    bool readsGameXml;
};

// Test names and failure messages show the case by its name.
void PrintTo(const CommandLineCase& value, std::ostream* out)
{
    *out << value.name;
}

class CommandLineProgramTest : public GameProgramTest, public ::testing::WithParamInterface<CommandLineCase>
{
};

// "Settings.xml" asks for the forward path and "Game.xml" for the deferred one, so the log shows
// which file was read.
TEST_P(CommandLineProgramTest, ReadsTheSettingsFileTheCommandLineNames)
{
    WriteSettings(NESmallGameSettings("forward"));
    WriteSettings(NESmallGameSettings("deferred"), "Settings/Game.xml");
    const RunResult run = Run(GetParam().arguments);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 0);
    Lines expected = GetParam().readsGameXml
                         ? IdleGameLog("\tNERenderDeferred::Start()", "\tNERenderDeferred::Stop()")
                         : IdleGameLog("\tNERenderHigh::Start()", "\tNERenderHigh::Stop()");
    if (GetParam().readsGameXml)
        expected.insert(std::find(expected.begin(), expected.end(), "\tNERenderDeferred::Start()"),
                        kNoLightVolumeLine);
    EXPECT_EQ(run.log, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineProgramTest,
    ::testing::Values(CommandLineCase{"None", {}, false},
                      CommandLineCase{"SettingsSwitch", {"-settings", "Game.xml"}, true},
                      CommandLineCase{"NameEndsAtBlank", {"-settings", "Game.xml", "-x"}, true},
                      CommandLineCase{"TenthCharacterSkipped", {"-settingsXGame.xml"}, true},
                      CommandLineCase{"OtherSwitch", {"/settings", "Game.xml"}, false},
                      CommandLineCase{"SwitchWithoutName", {"-settings"}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GameProgramTest, AMissingSettingsFileEndsWithCodeOneAfterTheErrorBox)
{
    const RunResult run = Run({}, nullptr);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.log.empty());
    EXPECT_NE(run.errors.find("Error loading...: "), std::string::npos) << run.errors;
    EXPECT_NE(run.errors.find("Settings\\Settings.xml"), std::string::npos) << run.errors;
}

TEST_F(GameProgramTest, AnUnknownRendererEndsTheStartAndStopsWhatWasStarted)
{
    WriteSettings(NESmallGameSettings("Low"));
    const RunResult run = Run({}, nullptr);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 255); // the quit code -1 of a failed start
    EXPECT_EQ(run.log, (Lines{"NEPhysicsGlue::Start()", kNoGlobalsLine, "NEShaderBank::Start()",
                              "NETextureBank::Start()", kNoDeclarationsLines[0], kNoDeclarationsLines[1],
                              "NEMeshBank::Start()", "NEWorldManager::Start()",
                              "No renderer found. Exiting..", "NEWorldManager::Stop()", "NEMeshBank::Stop()",
                              "NETextureBank::Stop()", "NEShaderBank::Stop()", "NEPhysicsGlue::Stop()"}));
}

// Settings asking for a 4000 x 3000 full screen, which the 1920 x 1080 display cannot show.
std::string UnshowableSettings(bool userXml)
{
    return NESettingsXml("renderer=\"low\"",
                         "width=\"4000\"\nheight=\"3000\"\nwindowed=\"false\"\nposx=\"-1\"", kNEScriptPathVar,
                         userXml ? "user_xml=\"true\"" : "user_xml=\"false\"");
}

TEST_F(GameProgramTest, UserScreenValuesOverrideTheSettingsWhenAskedFor)
{
    game.Write("Settings/User.xml", "<user><screen width=\"800\" height=\"600\" windowed=\"true\"/></user>");
    WriteSettings(UnshowableSettings(true));
    const RunResult withUser = Run({});
    ASSERT_TRUE(withUser.exited);
    EXPECT_EQ(withUser.status, 0);
    EXPECT_EQ(withUser.log, IdleGameLog());

    WriteSettings(UnshowableSettings(false));
    const RunResult withoutUser = Run({}, nullptr);
    ASSERT_TRUE(withoutUser.exited);
    EXPECT_EQ(withoutUser.status, 255);
    EXPECT_NE(withoutUser.errors.find("Could not start D3D!: ERROR"), std::string::npos)
        << withoutUser.errors;
    EXPECT_EQ(withoutUser.log, withUser.log); // the device fails before the log exists
}

TEST_F(GameProgramTest, AMissingUserFileChangesNothingAndDoesNotEndTheGame)
{
    WriteSettings(NESettingsXml("renderer=\"low\"", "width=\"64\"\nheight=\"48\"\nwindowed=\"true\"",
                                kNEScriptPathVar, "user_xml=\"true\""));
    const RunResult run = Run({});
    ASSERT_TRUE(run.exited);
    EXPECT_TRUE(run.closed);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.log, IdleGameLog());
}

TEST_F(GameProgramTest, AQuitCodeOfAFailureIsTheExitStatus)
{
    WriteSettings(NESettingsXml("renderer=\"low\"", "width=\"64\"\nheight=\"48\"\nwindowed=\"true\"",
                                kNEScriptPathVar, "user_xml=\"true\""));
    game.Write("Settings/User.xml", "<user><screen width=\"64\"></user>");
    const RunResult run = Run({}, nullptr);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 2); // the XML error's quit, taken before the first frame
    EXPECT_EQ(run.log, IdleGameLog());
}

// A render path whose effect files are not all there does not start: the log names the missing effect, the
// start ends (nothing after the path starts, the script host included) and the game ends by itself with
// the status of a failed start.
TEST_F(GameProgramTest, ARenderPathWithoutItsEffectsEndsTheGameWithAFailedStatus)
{
    struct Case
    {
        const char* renderer;
        const char* file;
        const char* effect;
    };
    const Case cases[] = {
        {"low", "Engine/Shaders/LowEnd.fxc", "LowEnd"},
        {"forward", "Engine/Shaders/DepthShader.fxc", "DepthShader"},
        {"deferred", "Engine/Shaders/Deferred/Deferred_Light.fxc", "Deferred\\Deferred_Light"}};
    for (const Case& c : cases)
    {
        NEWriteEngineEffects(game);
        std::filesystem::remove(std::filesystem::path(game.Path()) / c.file);
        WriteSettings(NESmallGameSettings(c.renderer));
        const RunResult run = Run({}, nullptr);
        ASSERT_TRUE(run.exited) << c.renderer;
        EXPECT_FALSE(run.closed) << c.renderer;
        EXPECT_EQ(run.status, 255) << c.renderer; // the quit code -1 of a failed start
        const std::string line =
            std::string("[Renderer] The render path needs the effect [ ") + c.effect + " ]";
        EXPECT_NE(std::find(run.log.begin(), run.log.end(), line), run.log.end()) << c.renderer;
        EXPECT_EQ(std::find(run.log.begin(), run.log.end(), "NELuaScript::Start()"), run.log.end())
            << c.renderer;
    }
}

} // namespace
