// Runs the engine program on small game folders made here and reads what it leaves behind: its exit
// status, "DebugOutput.txt" and the message boxes it printed.
#include "tests/support/NEGameFolder.h"
#include "tests/support/NETempDir.h"

#include <gtest/gtest.h>

#include <ostream>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

using Lines = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

constexpr auto kTimeLimit = std::chrono::seconds(30); // a run that takes longer has hung
constexpr auto kPollInterval = std::chrono::milliseconds(5);

const char* const kLastStartLine = "NEGuiManager::Start()";
// The shader bank's start looks for the "Globals" effect and the mesh bank's for the vertex
// declarations, which these game folders do not have.
const char* const kNoGlobalsLine = "[ShaderBank] Could not find [ Globals.fxc ]";
const char* const kNoDeclarationsLines[] = {
    "[XML ERROR][Engine\\Models\\VertexDeclarations.xml][0:0] Failed to open file",
    "[MeshBank] Could not load [VertexDeclarations.xml]"};

Lines StartLines(const std::string& pathLine = "\tNERenderLow::Start()")
{
    return {kNoGlobalsLine,
            "NEShaderBank::Start()",
            "NETextureBank::Start()",
            kNoDeclarationsLines[0],
            kNoDeclarationsLines[1],
            "NEMeshBank::Start()",
            "NEWorldManager::Start()",
            "NERenderManager::Start()",
            pathLine,
            "NELuaScript::Start()",
            "InputManager::Start()",
            "NEFileManager:Start()",
            kLastStartLine};
}

Lines StopLines(const std::string& pathLine = "\tNERenderLow::Stop()")
{
    return {"NEGuiManager::Stop()",
            "NEFMODBank::Stop()",
            "NEFileManager:Stop()",
            "InputManager::Stop()",
            "NELuaScript::Stop()",
            "NERenderManager::Stop()",
            pathLine,
            "NEWorldManager::Stop()",
            "NEMeshBank::Stop()",
            "NETextureBank::Stop()",
            "NEShaderBank::Stop()"};
}

Lines Concat(Lines a, const Lines& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct RunResult
{
    bool exited = false; // by itself or after the close, not by a signal or the time limit
    int status = -1;
    bool closed = false; // the window close was sent
    Lines log;
    std::string errors; // standard error: the message boxes
};

// A game folder with a link named "ne" to the engine program, which makes it the game's folder.
class GameProgramTest : public ::testing::Test
{
protected:
    void SetUp() override { std::filesystem::create_symlink(NE_PROGRAM, game / "ne"); }

    void WriteSettings(const std::string& xml, const std::string& name = "Settings/Settings.xml")
    {
        game.Write(name, xml);
    }

    // Starts the program from another folder with the arguments. When closeAfter is a log line,
    // the window is closed (SIGTERM) once that line is in the log; otherwise the program must end
    // by itself.
    RunResult Run(const std::vector<std::string>& arguments, const char* closeAfter = kLastStartLine)
    {
        const std::string program = game / "ne";
        const std::string errorsFile = outside / "stderr.txt";
        const pid_t child = fork();
        if (child == 0)
        {
            if (chdir(outside.Path().c_str()) != 0) _exit(126);
            int errors = open(errorsFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (errors >= 0) dup2(errors, STDERR_FILENO);
            std::vector<char*> argv{const_cast<char*>(program.c_str())};
            for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            _exit(127);
        }

        RunResult result;
        int status = 0;
        const Clock::time_point deadline = Clock::now() + kTimeLimit;
        for (;;)
        {
            if (waitpid(child, &status, WNOHANG) == child) break;
            if (Clock::now() > deadline)
            {
                kill(child, SIGKILL);
                waitpid(child, &status, 0);
                ADD_FAILURE() << "the program did not end within the time limit";
                return result;
            }
            if (closeAfter && !result.closed && HasLine(closeAfter))
            {
                kill(child, SIGTERM);
                result.closed = true;
            }
            std::this_thread::sleep_for(kPollInterval);
        }
        result.exited = WIFEXITED(status);
        result.status = result.exited ? WEXITSTATUS(status) : -1;
        result.log = NESplitLines(game.Read("DebugOutput.txt"));
        result.errors = NEReadFile(errorsFile);
        return result;
    }

    bool HasLine(const std::string& line) const
    {
        for (const std::string& written : NESplitLines(game.Read("DebugOutput.txt")))
            if (written == line) return true;
        return false;
    }

    NETempDir game;
    NETempDir outside;
};

TEST_F(GameProgramTest, AWindowCloseRunsTheWholeStopSequenceAndExitsWithZero)
{
    WriteSettings(NESmallGameSettings());
    const RunResult run = Run({});
    ASSERT_TRUE(run.exited);
    EXPECT_TRUE(run.closed);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.log, Concat(StartLines(), StopLines()));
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
    const Lines expected =
        GetParam().readsGameXml
            ? Concat(StartLines("\tNERenderDeferred::Start()"), StopLines("\tNERenderDeferred::Stop()"))
            : Concat(StartLines("\tNERenderHigh::Start()"), StopLines("\tNERenderHigh::Stop()"));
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
    EXPECT_EQ(run.log,
              (Lines{kNoGlobalsLine, "NEShaderBank::Start()", "NETextureBank::Start()",
                     kNoDeclarationsLines[0], kNoDeclarationsLines[1], "NEMeshBank::Start()",
                     "NEWorldManager::Start()", "No renderer found. Exiting..", "NEWorldManager::Stop()",
                     "NEMeshBank::Stop()", "NETextureBank::Stop()", "NEShaderBank::Stop()"}));
}

// Settings asking for a 4000 x 3000 full screen, which the 1920 x 1080 display cannot show.
std::string UnshowableSettings(bool userXml)
{
    return NESettingsXml("renderer=\"low\"",
                         "width=\"4000\"\nheight=\"3000\"\nwindowed=\"false\"\nposx=\"-1\"", "",
                         userXml ? "user_xml=\"true\"" : "user_xml=\"false\"");
}

TEST_F(GameProgramTest, UserScreenValuesOverrideTheSettingsWhenAskedFor)
{
    game.Write("Settings/User.xml", "<user><screen width=\"800\" height=\"600\" windowed=\"true\"/></user>");
    WriteSettings(UnshowableSettings(true));
    const RunResult withUser = Run({});
    ASSERT_TRUE(withUser.exited);
    EXPECT_EQ(withUser.status, 0);
    EXPECT_EQ(withUser.log, Concat(StartLines(), StopLines()));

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
    WriteSettings(NESettingsXml("renderer=\"low\"", "width=\"64\"\nheight=\"48\"\nwindowed=\"true\"", "",
                                "user_xml=\"true\""));
    const RunResult run = Run({});
    ASSERT_TRUE(run.exited);
    EXPECT_TRUE(run.closed);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.log, Concat(StartLines(), StopLines()));
}

TEST_F(GameProgramTest, AQuitCodeOfAFailureIsTheExitStatus)
{
    WriteSettings(NESettingsXml("renderer=\"low\"", "width=\"64\"\nheight=\"48\"\nwindowed=\"true\"", "",
                                "user_xml=\"true\""));
    game.Write("Settings/User.xml", "<user><screen width=\"64\"></user>");
    const RunResult run = Run({}, nullptr);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 2); // the XML error's quit, taken before the first frame
    EXPECT_EQ(run.log, Concat(StartLines(), StopLines()));
}

} // namespace
