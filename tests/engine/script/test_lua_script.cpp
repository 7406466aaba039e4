// The script host in a started engine: script paths, globals and libraries, the main script's
// failures, the "init" dialog, loading further scripts, reloading, compiled chunks, and the frame's
// call of "update".
#include "engine/NEDebugOutput.h"
#include "engine/NEEngine.h"
#include "engine/script/NELuaChunk.h"
#include "engine/script/NELuaScript.h"
#include "engine/script/NEScriptFunctions.h"
#include "platform/NEPlatformTest.h"
#include "tests/support/NEEngineFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace
{

using Lines = std::vector<std::string>;

// Drives the Lua script host through a started engine and checks what can be seen from outside:
// log lines, message boxes, the posted quit code, script globals and the height of the Lua stack.
// A test starts the engine, lets script files be written to its folder, runs them, then reads
// globals back with Eval or runs more code with Do, which gives an empty text on success. NewLog
// returns the lines since its previous call, so a call whose result is dropped sets the starting
// point for the next comparison. Most scripts count their own runs in globals, which shows which
// of them ran again.
constexpr const char* kInitCaption = "Press RETRY to reload script. CANCEL to exit.";
// What PostedQuitCode() gives when nothing has asked the program to end.
constexpr int kNoQuit = -1000;

class LuaScriptTest : public NEEngineFixture
{
protected:
    // Fetched on each call, so a test that stops and restarts the engine keeps no pointer from the
    // earlier run.
    NELuaScript* Script() const { return NELuaScript::Instance(); }

    // Matches one whole line anywhere in the log, not a part of it.
    bool Logged(const std::string& line) const
    {
        // One local copy, so that both iterators belong to the same vector even if Log() returns
        // by value.
        const Lines log = Log();
        return std::find(log.begin(), log.end(), line) != log.end();
    }
};

// The source compiled by this machine and rewritten as a 32-bit machine compiles it.
std::string NarrowChunk(const std::string& source)
{
    std::string native;
    std::string narrow;
    std::string error;
    // EXPECT and not ASSERT, because ASSERT needs a function returning void; after a failure the
    // function still returns whatever narrow holds. The leading @ is Lua's mark for a file name,
    // so errors in the chunk begin with Scripts\Main.luc and a line number.
    EXPECT_TRUE(NELuaChunk::Compile(source, "@Scripts\\Main.luc", native, error)) << error;
    EXPECT_TRUE(NELuaChunk::Convert(native, 4, narrow, error)) << error;
    return narrow;
}

// The first two members go into the settings, the third is the path expected from them. Nothing is
// put between the parts, so scriptPath must bring its own backslash: "Game\" + "Main" + ".luc"
// gives Game\Main.luc.
struct PathCase
{
    const char* scriptPath;
    const char* exec;
    const char* mainScript;
};

// Test names and failure messages show the case by its main script.
void PrintTo(const PathCase& value, std::ostream* out)
{
    *out << value.mainScript;
}

// The parameter interface is mixed in separately because the fixture already has ::testing::Test
// as a base; TestWithParam would add a second one.
class ScriptPathTest : public LuaScriptTest, public ::testing::WithParamInterface<PathCase>
{
};

TEST_P(ScriptPathTest, TheMainScriptIsTheScriptPathThenTheNameThenLuc)
{
    settings.scriptPath = GetParam().scriptPath;
    settings.exec = GetParam().exec;
    ASSERT_TRUE(StartEngine());
    // Only the engine script is written. The main script stays absent, so the error logged for it
    // names the path the host really tried to open.
    folder.Write(kNEEngineScriptFile, kNEIdleEngineScript);
    Script()->Run(settings.exec);
    EXPECT_EQ(Script()->EngineScriptPath(), "Engine\\Scripts\\Engine.luc");
    EXPECT_EQ(Script()->MainScriptPath(), GetParam().mainScript);
    EXPECT_TRUE(Logged(std::string("[LUA] Script Error>> cannot open ") + GetParam().mainScript));
}

// The empty cases show that no default name and no separator is filled in.
INSTANTIATE_TEST_SUITE_P(Cases, ScriptPathTest,
                         ::testing::Values(PathCase{"Game\\", "Main", "Game\\Main.luc"},
                                           PathCase{"Game\\", "", "Game\\.luc"},
                                           PathCase{"", "Main", "Main.luc"}));

TEST_F(LuaScriptTest, EveryRegistrationIsAGlobalAndALaterOneOfTheSameNameReplacesIt)
{
    ASSERT_TRUE(StartEngine());
    Script()->RegisterFunction("Probe",
                               [](lua_State* L)
                               {
                                   lua_pushstring(L, "first");
                                   return 1;
                               });
    // Same name as above and still before the run, so this one must win.
    Script()->RegisterFunction("Probe",
                               [](lua_State* L)
                               {
                                   lua_pushstring(L, "second");
                                   return 1;
                               });
    ASSERT_TRUE(RunScripts());
    EXPECT_EQ(Eval("Probe()"), "second");
    // Builds a Lua loop that collects each registered name whose global is not a function. Every
    // name is followed by a comma, which is fine after the last one too, since Lua allows a
    // trailing comma in a table.
    std::string code = "missing = {} for _, name in ipairs({";
    for (const std::string& name : NEScriptFunctionNames()) code += "'" + name + "',";
    code += "}) do if type(_G[name]) ~= 'function' then missing[#missing + 1] = name end end";
    ASSERT_EQ(Do(code), "");
    EXPECT_EQ(Eval("#missing"), "0");

    // Registered after the run: too late to become a global.
    Script()->RegisterFunction("Late", [](lua_State*) { return 0; });
    EXPECT_EQ(Eval("type(Late)"), "nil");
}

TEST_F(LuaScriptTest, ScriptsSeeFiveLibrariesAndProductionFalse)
{
    ASSERT_TRUE(StartEngine());
    // Each script stores the value at the time it runs, so the flag must be set before the engine
    // script, the first of the two.
    ASSERT_TRUE(RunScripts("inMain = _PRODUCTION function init() end",
                           "inEngine = _PRODUCTION function stackdump() end"));
    // tostring keeps false apart from nil, which an unset global would give.
    EXPECT_EQ(Eval("tostring(inEngine), tostring(inMain), tostring(_PRODUCTION)"), "false, false, false");
    // The fifth library is the base library, seen here through loadstring. require is part of the
    // package library and is absent with it.
    EXPECT_EQ(Eval("type(io), type(debug), type(package), type(require), type(loadstring)"),
              "nil, nil, nil, nil, function");
    EXPECT_EQ(Eval("type(string), type(table), type(math), type(os)"), "table, table, table, table");
}

// One way for the main script to fail. message is the common tail of the log line and the box
// text, which differ only in what stands before it.
struct MainFailureCase
{
    const char* name;
    const char* mainScript; // null: no main script at all
    const char* message;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of its
// type; otherwise a failure would print the raw bytes of the struct.
void PrintTo(const MainFailureCase& value, std::ostream* out)
{
    *out << value.name;
}

class MainScriptFailureTest : public LuaScriptTest, public ::testing::WithParamInterface<MainFailureCase>
{
};

TEST_P(MainScriptFailureTest, EndsTheProgramWithTheMessageBeforeInit)
{
    ASSERT_TRUE(StartEngine());
    // The engine script supplies an init, so a host that went on to call init after the failure
    // would set initCalled.
    folder.Write(kNEEngineScriptFile, "function init() initCalled = true end");
    if (GetParam().mainScript) folder.Write(kNEMainScriptFile, GetParam().mainScript);
    NewLog();
    EXPECT_FALSE(Script()->Run(settings.exec));
    const std::string message = GetParam().message;
    // The order matters: the engine script is loaded and logged before the main script is tried.
    EXPECT_EQ(NewLog(), (Lines{kNEEngineScriptLoadedLine, "[LUA] Script Error>> " + message}));
    const auto boxes = NEPlatformTest::MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "NEEngine");
    EXPECT_EQ(boxes[0].text, "[LUA] Script Error: " + message);
    EXPECT_EQ(PostedQuitCode(), kQuitScript);
    EXPECT_EQ(Eval("tostring(initCalled)"), "nil");
    // The error value must not stay on the stack either.
    EXPECT_EQ(lua_gettop(State()), 0);
}

// Lua's error puts the chunk name and line only before text messages, so 'broken' raised on the
// second line becomes "Scripts\Main.luc:2: broken", while a table or nil arrives bare. The closing
// lambda makes the test names, which must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, MainScriptFailureTest,
    ::testing::Values(MainFailureCase{"Missing", nullptr, "cannot open Scripts\\Main.luc"},
                      MainFailureCase{"RunError", "x = 1\nerror('broken')", "Scripts\\Main.luc:2: broken"},
                      MainFailureCase{"SyntaxError", "x = = 1",
                                      "Scripts\\Main.luc:1: unexpected symbol near '='"},
                      // Values without a text are listed by their type name.
                      MainFailureCase{"TableError", "error({})", "table"},
                      MainFailureCase{"NilError", "error(nil)", "nil"}),
    [](const auto& info) { return std::string(info.param.name); });

// The engine script of these tests counts its runs and stores the error text as games do.
constexpr const char* kCountingEngine = "engineRuns = (engineRuns or 0) + 1 function stackdump(message) "
                                        "NEDebugStack('dump: ' .. tostring(message)) end";
// "or 0" starts the count on the first run, and a later run in the same Lua state adds to it.
// Neither this script nor kCountingEngine defines init, so the call of init fails.
constexpr const char* kCountingMainWithoutInit = "mainRuns = (mainRuns or 0) + 1";

TEST_F(LuaScriptTest, AFailingInitAsksAndCancelEndsTheProgram)
{
    ASSERT_TRUE(StartEngine());
    // True although init fails: the result covers running the two scripts, and the failure of init
    // shows in the box and the quit code instead.
    EXPECT_TRUE(RunScripts(kCountingMainWithoutInit, kCountingEngine));
    const auto boxes = NEPlatformTest::MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, kInitCaption);
    // The "dump: " prefix shows that the error went through the engine script's stackdump and that
    // the box shows the text stored there.
    EXPECT_EQ(boxes[0].text, "dump: attempt to call a nil value");
    EXPECT_EQ(boxes[0].type, static_cast<UINT>(MB_RETRYCANCEL));
    // No answer was queued for this box, so the test platform chose Cancel.
    EXPECT_EQ(boxes[0].answer, IDCANCEL);
    EXPECT_EQ(PostedQuitCode(), kQuitScript);
    EXPECT_FALSE(Logged("Reloaded."));
    EXPECT_EQ(Eval("engineRuns, mainRuns"), "1, 1");
    EXPECT_EQ(Script()->ErrorText(), "dump: attempt to call a nil value");
}

TEST_F(LuaScriptTest, RetryAfterAFailingInitRunsBothScriptsAgainWithoutInit)
{
    ASSERT_TRUE(StartEngine());
    // Queued before the run, because the box opens and is answered inside RunScripts.
    NEPlatformTest::QueueMessageBoxAnswer(IDRETRY);
    EXPECT_TRUE(
        RunScripts("mainRuns = (mainRuns or 0) + 1 function init() inits = (inits or 0) + 1 error('no') end",
                   kCountingEngine));
    EXPECT_EQ(PostedQuitCode(), kNoQuit);
    EXPECT_TRUE(Logged("Reloaded."));
    // The first run makes the counts 1 and 1, init raises inits to 1 and fails, and Retry runs
    // both scripts to 2 and 2. A second call of init would make inits 2.
    EXPECT_EQ(Eval("engineRuns, mainRuns, inits"), "2, 2, 1");
    EXPECT_EQ(NEPlatformTest::MessageBoxes().at(0).text, "dump: Scripts\\Main.luc:1: no");
}

TEST_F(LuaScriptTest, AMissingEngineScriptIsLoggedAndTheGameStillStarts)
{
    ASSERT_TRUE(StartEngine());
    // Unlike a missing main script, a missing engine script is no reason to stop: Run returns true
    // and init is called.
    folder.Write(kNEMainScriptFile, "function init() started = true end");
    NewLog();
    EXPECT_TRUE(Script()->Run(settings.exec));
    EXPECT_EQ(
        NewLog(),
        (Lines{"[LUA] Failed to load Engine\\Scripts\\Engine.luc: cannot open Engine\\Scripts\\Engine.luc"}));
    EXPECT_EQ(Eval("tostring(started)"), "true");
}

TEST_F(LuaScriptTest, LoadsAreLoggedDuringStartUpAndFailuresAlways)
{
    ASSERT_TRUE(StartEngine());
    // The three results would stay on the Lua stack if the host did not drop them; the stack check
    // at the end looks for that.
    folder.Write("Scripts/Lib.luc", "libRuns = (libRuns or 0) + 1 return 1, 2, 3");
    folder.Write("Scripts/Bad.luc", "error('broken')");
    folder.Write("Engine/Scripts/Base.luc", "baseRuns = (baseRuns or 0) + 1");
    NewLog();
    // The loads happen inside init, which still counts as start-up. 'Lib' becomes Scripts\Lib.luc
    // and 'Base' becomes Engine\Scripts\Base.luc. An error in 'Bad' does not reach the caller, so
    // 'None' is still tried.
    ASSERT_TRUE(RunScripts("function init() NEScriptRequire('Lib') NEScriptBaseRequire('Base') "
                           "NEScriptRequire('Bad') NEScriptRequire('None') end"));
    // "Failed to run" means the file was opened but raised an error, "Failed to load" that it
    // could not be opened.
    EXPECT_EQ(NewLog(), (Lines{kNEEngineScriptLoadedLine, "[LUA] Loaded Scripts\\Lib.luc",
                               "[LUA] Loaded Engine\\Scripts\\Base.luc",
                               "[LUA] Failed to run Scripts\\Bad.luc: Scripts\\Bad.luc:1: broken",
                               "[LUA] Failed to load Scripts\\None.luc: cannot open Scripts\\None.luc"}));
    EXPECT_FALSE(Script()->StartupLogging());

    // After the start only failures are written; the loads themselves still happen.
    ASSERT_EQ(Do("NEScriptRequire('Lib') NEScriptBaseRequire('Base') NEScriptRequire('Bad')"), "");
    EXPECT_EQ(NewLog(), (Lines{"[LUA] Failed to run Scripts\\Bad.luc: Scripts\\Bad.luc:1: broken"}));
    // Two runs each: unlike Lua's own require, these functions remember no loaded files and run
    // them every time.
    EXPECT_EQ(Eval("libRuns, baseRuns"), "2, 2");
    EXPECT_EQ(lua_gettop(State()), 0); // the chunk's results and the errors are dropped
}

TEST_F(LuaScriptTest, ReloadRunsBothScriptsAgainWithoutInit)
{
    ASSERT_TRUE(StartEngine());
    ASSERT_TRUE(RunScripts("mainRuns = (mainRuns or 0) + 1 function init() inits = (inits or 0) + 1 end",
                           kCountingEngine));
    NewLog();
    ASSERT_EQ(Do("NEScriptReload()"), "");
    // No line for the engine script this time, since start-up logging has ended.
    EXPECT_EQ(NewLog(), (Lines{"Reloaded."}));
    EXPECT_EQ(Eval("engineRuns, mainRuns, inits"), "2, 2, 1");

    // A script broken since the start reloads as far as it can, and says why it stopped.
    folder.Write(kNEMainScriptFile, "mainRuns = mainRuns + 1 error('half')");
    ASSERT_EQ(Do("NEScriptReload()"), "");
    EXPECT_EQ(NewLog(),
              (Lines{"[LUA] Failed to run Scripts\\Main.luc: Scripts\\Main.luc:1: half", "Reloaded."}));
    EXPECT_EQ(Eval("engineRuns, mainRuns"), "3, 3");
}

TEST_F(LuaScriptTest, ThirtyTwoBitChunksRunAndOtherChunksAreRefused)
{
    ASSERT_TRUE(StartEngine());
    const std::string narrow = NarrowChunk("function init() fromChunk = 'yes' end");
    ASSERT_TRUE(RunScripts(narrow));
    EXPECT_EQ(Eval("fromChunk"), "yes");
    NEEngine::Stop();

    // Each round spoils one header byte of a chunk that ran a moment ago, so the refusal can come
    // only from that byte. 0x52 holds the version as major and minor digits, hence 5.2.
    for (const auto& [byte, value, reason] :
         {std::tuple{NELuaChunk::kEndiannessByte, 0, "compiled on a big-endian machine"},
          std::tuple{NELuaChunk::kVersionByte, 0x52, "compiled for Lua 5.2, not Lua 5.1"}})
    {
        ASSERT_TRUE(StartEngine());
        std::string refused = narrow;
        refused[byte] = static_cast<char>(value);
        NewLog();
        EXPECT_FALSE(RunScripts(refused));
        const std::string why = std::string("Scripts\\Main.luc: ") + reason;
        // A refusal is logged twice: once by the check itself, then as the main script's error.
        EXPECT_EQ(NewLog(), (Lines{kNEEngineScriptLoadedLine, std::string("[LUA] Refused ") + why,
                                   "[LUA] Script Error>> " + why}));
        NEEngine::Stop();
        NewLog();
    }
}

TEST_F(LuaScriptTest, AFirstLineForTheShellIsSkippedAndLineNumbersStay)
{
    ASSERT_TRUE(StartEngine());
    EXPECT_FALSE(RunScripts("#!/usr/bin/lua\nerror('second line')"));
    EXPECT_TRUE(Logged("[LUA] Script Error>> Scripts\\Main.luc:2: second line"));
}

TEST_F(LuaScriptTest, ScriptsOwnLoadFileAndDoFileReadThroughThePlatformsPaths)
{
    ASSERT_TRUE(StartIdleGame());
    // The trailing ... adds nothing, because dofile passes no arguments, so "42" comes back alone.
    folder.Write("Scripts/Extra/Data.luc", "return 40 + 2, ...");
    // Four backslashes here are two in the Lua code and one in the path. The case differs from
    // that of the written file on purpose.
    EXPECT_EQ(Eval("dofile('Scripts\\\\EXTRA\\\\data.luc')"), "42");
    // loadfile hands back nil and the message, while dofile below raises the same message as an
    // error.
    EXPECT_EQ(Eval("type(loadfile('scripts\\\\extra\\\\DATA.luc')), loadfile('Scripts\\\\Data.luc')"),
              "function, nil, cannot open Scripts\\Data.luc");
    EXPECT_EQ(Do("dofile('Scripts\\\\Data.luc')"), "cannot open Scripts\\Data.luc");
    // Standard Lua would read standard input here; this loadfile takes the missing name as an
    // empty path.
    EXPECT_EQ(Eval("loadfile()"), "nil, cannot open ");
    folder.Write("Scripts/Bad.luc", "error('from the file')");
    EXPECT_EQ(Do("dofile('Scripts\\\\Bad.luc')"), "Scripts\\Bad.luc:1: from the file");
}

TEST_F(LuaScriptTest, CodeLoadedFromACoroutineRunsLikeAnyOther)
{
    ASSERT_TRUE(StartIdleGame());
    folder.Write("Scripts/Lib.luc", "libRuns = (libRuns or 0) + 1");
    // A coroutine has a Lua stack of its own, and native functions called in it get that thread's
    // state. The yield splits the calls over two resumes, and assert is needed because resume
    // returns false on an error instead of raising it.
    ASSERT_EQ(Do("local c = coroutine.create(function() NEScriptRequire('Lib') coroutine.yield() "
                 "NEScriptRun('ran = true') NEScriptReload() end) "
                 "assert(coroutine.resume(c)) assert(coroutine.resume(c))"),
              "");
    // The reload runs the engine and main scripts but not Lib, so libRuns stays 1.
    EXPECT_EQ(Eval("libRuns, tostring(ran)"), "1, true");
    EXPECT_EQ(lua_gettop(State()), 0);
}

// The frames of the main loop, with the game's update counting its calls.
using UpdateTest = LuaScriptTest;

TEST_F(UpdateTest, ThousandsOfFailingOrMissingUpdatesLeaveTheStackAsItWas)
{
    ASSERT_TRUE(StartEngine());
    ASSERT_TRUE(
        RunScripts("calls = 0 function init() end function update() calls = calls + 1 error('broken') end"));
    const int top = lua_gettop(State());
    // A single slot left behind per frame would raise the top by 1000.
    RunFrames(1000);
    EXPECT_EQ(lua_gettop(State()), top);
    EXPECT_EQ(Eval("calls"), "1000");
    ASSERT_EQ(Do("update = nil"), "");
    RunFrames(1000);
    EXPECT_EQ(lua_gettop(State()), top);
    // A value that exists but cannot be called is a different case from nil.
    ASSERT_EQ(Do("update = 'not a function'"), "");
    RunFrames(10);
    EXPECT_EQ(lua_gettop(State()), top);
}

// The frame goes on after a failing update; each distinct error text is logged once, in the Lua host's
// form; a game without an update logs nothing.
TEST_F(UpdateTest, EachDistinctUpdateErrorIsLoggedOnce)
{
    ASSERT_TRUE(StartEngine());
    // Odd calls raise a table and even calls the text 'even', so the two messages alternate;
    // comparing only with the previous message would log all 100. Level 0 keeps the file and line
    // out of the text.
    ASSERT_TRUE(RunScripts("calls = 0 function init() end function update() calls = calls + 1 "
                           "if calls % 2 == 0 then error('even', 0) else error({}) end end"));
    // Takes the log lines since the last call and keeps the script errors. rfind with position 0
    // tests only the start of the line.
    const auto errorLines = [this]
    {
        std::vector<std::string> lines;
        for (const std::string& line : NewLog())
            if (line.rfind("[LUA] Script Error>> ", 0) == 0) lines.push_back(line);
        return lines;
    };
    errorLines();
    RunFrames(100);
    EXPECT_EQ(Eval("calls"), "100");
    const std::vector<std::string> first = errorLines();
    ASSERT_EQ(first.size(), 2u);
    // Call 1 logged the table, call 2 this text.
    EXPECT_EQ(first[1], "[LUA] Script Error>> even");
    RunFrames(100);
    EXPECT_EQ(errorLines(), std::vector<std::string>{});

    ASSERT_EQ(Do("function update() error('line ' .. 7, 0) end"), "");
    RunFrames(3);
    EXPECT_EQ(errorLines(), std::vector<std::string>{"[LUA] Script Error>> line 7"});
    ASSERT_EQ(Do("update = nil"), "");
    RunFrames(3);
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
}

TEST_F(UpdateTest, UpdateReceivesTheSecondsSinceStartAndOfTheFrame)
{
    // The clock is set to zero before the start, so that the times seen by update count from a
    // known point.
    NEPlatformTest::DriveClock(true);
    NEPlatformTest::SetCounter(0);
    ASSERT_TRUE(StartEngine());
    ASSERT_TRUE(RunScripts("seen = {} function init() end "
                           "function update(t, dt) seen[#seen + 1] = t .. '/' .. dt end"));
    const int64_t quarter = NEPlatformTest::CounterFrequency() / 4;
    for (int i = 0; i < 3; ++i)
    {
        // The steps grow by a quarter second: 0.25, 0.5 and 0.75, giving totals of 0.25, 0.75 and
        // 1.5. Binary floating point holds all of these exactly, so the texts can be compared.
        NEPlatformTest::AdvanceCounter(quarter * (i + 1));
        RunFrames(1);
    }
    EXPECT_EQ(Eval("table.concat(seen, ' ')"), "0.25/0.25 0.75/0.5 1.5/0.75");
}

} // namespace
