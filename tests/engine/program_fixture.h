// Runs the engine program on small game folders made by the tests and reads what it leaves behind:
// its exit status, "DebugOutput.txt" and the message boxes it printed.
#pragma once

#include "tests/support/NEGameFolder.h"
#include "tests/support/NETempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace program_test
{

using Lines = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

// A run that takes longer has hung. Games at a fixed frame rate take as long as the machine needs for
// their frames: a loaded machine running the sanitizers may need ten times the usual.
constexpr auto kTimeLimit = std::chrono::seconds(120);
constexpr auto kPollInterval = std::chrono::milliseconds(5);

inline const char* const kLastStartLine = "NEGuiManager::Start()";
// The shader bank's start looks for the "Globals" effect, the mesh bank's for the vertex declarations
// and the GUI's for the "GuiShader" effect, which these game folders do not have.
inline const char* const kNoGlobalsLine = "[ShaderBank] Could not find [ Globals.fxc ]";
inline const char* const kNoGuiShaderLine = "[ShaderBank] Could not find [ GuiShader.fxc ]";
inline const char* const kNoDeclarationsLines[] = {
    "[XML ERROR][Engine\\Models\\VertexDeclarations.xml][0:0] Failed to open file",
    "[MeshBank] Could not load [VertexDeclarations.xml]"};

inline Lines StartLines(const std::string& pathLine = "\tNERenderLow::Start()")
{
    return {"NEPhysicsGlue::Start()",
            kNoGlobalsLine,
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
            kNoGuiShaderLine,
            kLastStartLine};
}

inline Lines StopLines(const std::string& pathLine = "\tNERenderLow::Stop()")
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
            "NEShaderBank::Stop()",
            "NEPhysicsGlue::Stop()"};
}

inline Lines Concat(Lines a, const Lines& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The log of a game that starts, runs its idle scripts and stops.
inline Lines IdleGameLog(const std::string& startLine = "\tNERenderLow::Start()",
                         const std::string& stopLine = "\tNERenderLow::Stop()")
{
    return Concat(Concat(Concat(StartLines(startLine), NERegistrationLines()), {kNEEngineScriptLoadedLine}),
                  StopLines(stopLine));
}

struct RunResult
{
    bool exited = false; // by itself or after the close, not by a signal or the time limit
    int status = -1;
    bool closed = false; // the window close was sent
    Lines log;
    std::string errors; // standard error: the message boxes
};

// A game folder with a link named "ne" to the engine program, which makes it the game's folder, and
// the idle engine and main scripts.
class GameProgramTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::filesystem::create_symlink(NE_PROGRAM, game / "ne");
        NEWriteGameScripts(game);
    }

    void WriteSettings(const std::string& xml, const std::string& name = "Settings/Settings.xml")
    {
        game.Write(name, xml);
    }

    // Starts the program from another folder with the arguments and the environment entries
    // ("NAME=value"). When closeAfter is a log line, the window is closed (SIGTERM) once that line
    // is in the log; otherwise the program must end by itself.
    RunResult Run(const std::vector<std::string>& arguments, const char* closeAfter = kLastStartLine,
                  const std::vector<std::string>& environment = {})
    {
        const std::string program = game / "ne";
        const std::string errorsFile = outside / "stderr.txt";
        const pid_t child = fork();
        if (child == 0)
        {
            if (chdir(outside.Path().c_str()) != 0) _exit(126);
            int errors = open(errorsFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (errors >= 0) dup2(errors, STDERR_FILENO);
            for (const std::string& entry : environment)
            {
                const size_t equals = entry.find('=');
                setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
            }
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
        result.log = NEWithoutEffectLoads(NESplitLines(game.Read("DebugOutput.txt")));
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

} // namespace program_test
