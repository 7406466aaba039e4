// A started engine of a small windowed game (64 x 48, low render path) in a temporary folder that is
// the working directory, for tests that reach the engine through its scripts: the test writes the
// scripts, runs them through the host and calls script functions through Lua.
#pragma once

#include "engine/NEApplication.h"
#include "engine/NESettings.h"
#include "tests/support/NEGameFolder.h"
#include "tests/support/NETempDir.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <memory>
#include <string>
#include <vector>

class NEEngineFixture : public ::testing::Test
{
protected:
    static constexpr int kWidth = 64;
    static constexpr int kHeight = 48;
    static constexpr const char* kApplicationFolder = "C:\\Game\\";
    static constexpr const char* kCommandLine = "-settings Game.xml";

    void SetUp() override;
    void TearDown() override;

    // Start-all with the settings (scripts in "Scripts\", main script "Main"), then the
    // registration of the game-service functions, as the shell does.
    bool StartEngine();
    // Writes the engine script and Scripts\Main.luc and runs the scripts. The result is the host's.
    bool RunScripts(const std::string& mainScript = kNEIdleMainScript,
                    const std::string& engineScript = kNEIdleEngineScript);
    // StartEngine and RunScripts with idle scripts; false when either fails.
    bool StartIdleGame();

    // What the main loop's frame draws with, and that many frames of it.
    NEFrameObjects Frame() const;
    void RunFrames(int count);

    lua_State* State() const;
    // Runs a chunk on the script state: empty when it ran, otherwise Lua's message.
    std::string Do(const std::string& code);
    // The values of a list of expressions, each as Lua writes it, joined by ", ".
    std::string Eval(const std::string& expressions);
    // The values of a list of expressions as numbers.
    std::vector<double> Numbers(const std::string& expressions);

    std::vector<std::string> Log() const;
    // The log lines written since the last call (or since the start).
    std::vector<std::string> NewLog();
    // The quit code of a posted quit message, or -1000 when there is none.
    static int PostedQuitCode();

    NETempDir folder;
    EngineSettings settings;

private:
    std::unique_ptr<NEScopedChdir> m_inFolder;
    size_t m_logSeen = 0;
};
