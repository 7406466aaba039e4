// The engine, debug, script and matrix script functions called through Lua in a started engine, and
// the registration table they are part of.
#include "assets/NEMeshBank.h"
#include "assets/NETextureBank.h"
#include "engine/NEDebugOutput.h"
#include "engine/NEEngine.h"
#include "engine/script/NELuaScript.h"
#include "engine/script/NEScriptFunctions.h"
#include "platform/NEPlatformTest.h"
#include "render/NERenderManager.h"
#include "tests/support/NEEngineFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using Lines = std::vector<std::string>;

// Calls the script functions from Lua in a started idle engine and compares what comes back with
// expected text, log lines and engine state. Eval gives a call's results as comma-separated text,
// Do gives an error text that is empty on success, and Numbers gives doubles for comparisons
// within a tolerance. The two ScriptTableTest cases start no engine and read the registration
// tables directly. The matrix tests depend on call order, because NEMatrixMulLast uses the matrix
// that the matrix call before it kept.
constexpr double kTolerance = 1e-6;
// Lua source rather than a C++ number: it is spliced into the call text, and the brackets keep it
// one operand there.
constexpr const char* kHalfPi = "(math.pi / 2)";

class ScriptFunctionTest : public NEEngineFixture
{
protected:
    void SetUp() override
    {
        NEEngineFixture::SetUp();
        ASSERT_TRUE(StartIdleGame());
        // Takes the start-up lines out of the log, so that tests comparing exact line lists see
        // only what their own calls wrote.
        NewLog();
    }

    NERenderManager* Path() const { return NEEngine::Instance()->RenderPath(); }

    // The count is checked first because a shorter result would be indexed past its end. ASSERT
    // leaves only this helper, so the test goes on with its next call. The tolerance is needed
    // since math.pi / 2 is rounded and its cosine is not exactly 0.
    void ExpectVector(const std::string& call, double x, double y, double z)
    {
        const std::vector<double> result = Numbers(call);
        ASSERT_EQ(result.size(), 3u) << call;
        EXPECT_NEAR(result[0], x, kTolerance) << call;
        EXPECT_NEAR(result[1], y, kTolerance) << call;
        EXPECT_NEAR(result[2], z, kTolerance) << call;
    }
};

TEST(ScriptTableTest, HoldsEveryNameInOrderWithTheGameServicesApart)
{
    Lines names;
    for (const NEScriptFunction& function : NELuaFunctions()) names.push_back(function.name);
    for (const NEScriptFunction& function : NEGameServiceFunctions()) names.push_back(function.name);
    // Comparing whole vectors catches a missing, extra, renamed or moved entry. The game services
    // must come after all the others.
    EXPECT_EQ(names, NEScriptFunctionNames());
    for (const NEScriptFunction& function : NELuaFunctions())
        EXPECT_NE(function.function, nullptr) << function.name;
}

TEST(ScriptTableTest, TheEditorRayCastIsTheFastOneUnderASecondName)
{
    const auto& table = NELuaFunctions();
    // Gives null for an unknown name. The null is typed because both returns of the lambda must
    // deduce the same type.
    auto find = [&table](const std::string& name)
    {
        for (const NEScriptFunction& function : table)
            if (name == function.name) return function.function;
        return lua_CFunction{nullptr};
    };
    EXPECT_EQ(find("NERaycastLineEditor"), find("NERaycastLineFast"));
    // Pins the position too: index 85 counts from 0, so an entry inserted before it fails here.
    // The std::string makes this a comparison of characters, not of pointers.
    EXPECT_EQ(std::string(table[85].name), "NERaycastLineEditor");
}

TEST_F(ScriptFunctionTest, NamesWithoutTheirEngineSideYetTakeAnythingAndReturnNothing)
{
    for (const NEScriptFunction& function : NELuaFunctions())
    {
        // Entries are picked by function pointer, so a name that gains a function of its own drops
        // out of this loop without an edit here.
        if (function.function != NEScriptNoResult) continue;
        // select('#', ...) counts the results, which tells returning nothing from returning nil.
        EXPECT_EQ(Eval(std::string("select('#', ") + function.name + "(1, 'two', {}, nil, true))"), "0")
            << function.name;
    }
    for (const NEScriptFunction& function : NEGameServiceFunctions())
        EXPECT_NE(function.function, NEScriptNoResult) << function.name;
    EXPECT_EQ(NewLog(), Lines{});
}

TEST_F(ScriptFunctionTest, TheClockAndTheWindowValues)
{
    NEPlatformTest::DriveClock(true);
    // Twelve and a quarter seconds of counter ticks, which the script must read as 12250
    // milliseconds.
    NEPlatformTest::SetCounter(NEPlatformTest::CounterFrequency() * 12 +
                               NEPlatformTest::CounterFrequency() / 4);
    EXPECT_EQ(Eval("NEEngineGetTickCount()"), "12250");
    EXPECT_EQ(Eval("NEEngineGetWindowWidth(), NEEngineGetWindowHeight()"), "64, 48");
    EXPECT_EQ(Eval("NEEngineGetArg(), NEEngineGetExePath()"), "-settings Game.xml, C:\\Game\\");
}

TEST_F(ScriptFunctionTest, TerminatePostsTheQuitWithCodeZero)
{
    // Read before the call as well, so that the 0 afterwards can only come from NEEngineTerminate.
    EXPECT_EQ(PostedQuitCode(), -1000);
    EXPECT_EQ(Eval("select('#', NEEngineTerminate())"), "0");
    EXPECT_EQ(PostedQuitCode(), 0);
}

TEST_F(ScriptFunctionTest, TheClearColourIsOpaqueFromTheComponentsLowBytes)
{
    // Each component is cut to a whole number and then to its low byte: 256 gives 00, 257 gives
    // 01, -1 gives FF and 12.9 gives 0C. Arguments that are not numbers count as 0, and the alpha
    // byte is FF throughout.
    const struct
    {
        const char* arguments;
        D3DCOLOR colour;
    } cases[] = {{"255, 0, 128", 0xFFFF0080u},
                 {"1, 1, 1", 0xFF010101u},
                 {"256, 257, -1", 0xFF0001FFu},
                 {"12.9, 0, 0", 0xFF0C0000u},
                 {"nil, 'x', {}", 0xFF000000u}};
    for (const auto& c : cases)
    {
        ASSERT_EQ(Do(std::string("NEEngineSetClearColor(") + c.arguments + ")"), "");
        EXPECT_EQ(Path()->ClearColor(), c.colour) << c.arguments;
    }
}

TEST_F(ScriptFunctionTest, AmbientColourAndDebugModeGoToTheRenderPath)
{
    // The ambient values have exact float forms, so they can be compared with ==. 1.5 shows that
    // they are not clamped to 1, and 3.7 that the mode is truncated.
    ASSERT_EQ(Do("NEEngineSetAmbient(0.25, 0.5, 1.5) NEEngineSetDebugRenderer(3.7)"), "");
    EXPECT_EQ(Path()->Ambient()[0], 0.25f);
    EXPECT_EQ(Path()->Ambient()[1], 0.5f);
    EXPECT_EQ(Path()->Ambient()[2], 1.5f);
    EXPECT_EQ(Path()->DebugMode(), 3);
}

TEST_F(ScriptFunctionTest, AScreenshotIsRequestedInTheFormatTheScriptNames)
{
    NEEngine* engine = NEEngine::Instance();
    const struct
    {
        const char* arguments;
        int request;
        const char* name;
    } cases[] = {{"1, 'a.tga'", NEEngine::kScreenshotTGA, "a.tga"},
                 {"2, 'b.jpg'", NEEngine::kScreenshotJPG, "b.jpg"},
                 {"3, 'c.png'", NEEngine::kScreenshotPNG, "c.png"},
                 {"4, 'd.bmp'", NEEngine::kScreenshotBMP, "d.bmp"},
                 {"3.9, 'e.png'", NEEngine::kScreenshotPNG, "e.png"}};
    // The order of the cases matters: the last one leaves e.png pending as a PNG, which the loop
    // after this one expects to find untouched.
    for (const auto& c : cases)
    {
        ASSERT_EQ(Do(std::string("NEEngineTakeScreenshot(") + c.arguments + ")"), "");
        EXPECT_EQ(engine->ScreenshotRequest(), c.request) << c.arguments;
        EXPECT_EQ(engine->ScreenshotName(), c.name) << c.arguments;
    }
    // Any other format asks for nothing and leaves the pending request alone.
    for (const char* arguments : {"0, 'x'", "5, 'x'", "-1, 'x'", "'png', 'x'", ""})
    {
        ASSERT_EQ(Do(std::string("NEEngineTakeScreenshot(") + arguments + ")"), "");
        EXPECT_EQ(engine->ScreenshotRequest(), NEEngine::kScreenshotPNG) << arguments;
        EXPECT_EQ(engine->ScreenshotName(), "e.png") << arguments;
    }
}

TEST_F(ScriptFunctionTest, ThePhysicsSwitchAlsoSwitchesTheBanksPurges)
{
    // Off first, then on, so that both banks are seen to change in each direction.
    ASSERT_EQ(Do("NEEnginePhysicsEnabled(false)"), "");
    EXPECT_FALSE(NETextureBank::Instance()->PurgeEnabled());
    EXPECT_FALSE(NEMeshBank::Instance()->PurgeEnabled());
    ASSERT_EQ(Do("NEEnginePhysicsEnabled(0)"), ""); // a number is true
    EXPECT_TRUE(NETextureBank::Instance()->PurgeEnabled());
    EXPECT_TRUE(NEMeshBank::Instance()->PurgeEnabled());
}

TEST_F(ScriptFunctionTest, TheMemoryReportGoesToTheLog)
{
    ASSERT_EQ(Do("NEEngineDumpMemoryUsage()"), "");
    Lines log = NewLog();
    // Guards log[3] below.
    ASSERT_EQ(log.size(), 4u);
    // rfind from position 0 is a starts-with test. The amount of free memory depends on the
    // machine, so only the label is compared and the line is then dropped.
    EXPECT_EQ(log[3].rfind("\tFree Graphics Memory (est) : ", 0), 0u) << log[3];
    log.pop_back();
    EXPECT_EQ(log, (Lines{"NEEngine Memory Usage:", "\tVertexBuffer Memory : 0.00kb (0.00mb)",
                          "\tTexture Memory : 0.00kb (0.00mb)"}));
}

TEST_F(ScriptFunctionTest, TheTextureListingGoesToTheLog)
{
    ASSERT_EQ(Do("NEEngineListTextures()"), "");
    EXPECT_EQ(NewLog(), (Lines{"[TextureBank] Loaded textures :"}));
}

TEST_F(ScriptFunctionTest, DebugAddLogsTheLastValueGivenAsText)
{
    // Six calls but five lines: the call without arguments logs nothing, while an explicit nil
    // logs its name. The last text checks that percent signs are written as they stand and not
    // taken as format codes.
    ASSERT_EQ(Do("NEDebugAdd('first', 'second') NEDebugAdd(12.5) NEDebugAdd({}) NEDebugAdd(nil) NEDebugAdd() "
                 "NEDebugAdd('100%s %d')"),
              "");
    EXPECT_EQ(NewLog(), (Lines{"second", "12.5", "table", "nil", "100%s %d"}));

    // A line longer than the log's buffer is cut, not a crash.
    ASSERT_EQ(Do("NEDebugAdd(string.rep('x', 5000))"), "");
    const Lines log = NewLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], std::string(NEDebugOutput::kLineLength - 1, 'x'));
}

TEST_F(ScriptFunctionTest, DebugStackStoresTheTextForTheInitDialog)
{
    ASSERT_EQ(Do("NEDebugStack('the trace')"), "");
    EXPECT_EQ(NELuaScript::Instance()->ErrorText(), "the trace");
    // A table has no text, so it replaces the earlier trace with an empty one.
    ASSERT_EQ(Do("NEDebugStack({})"), "");
    EXPECT_EQ(NELuaScript::Instance()->ErrorText(), "");
}

TEST_F(ScriptFunctionTest, TheOtherDebugFunctionsAcceptTheirArgumentsAndChangeNothing)
{
    EXPECT_EQ(Eval("select('#', NEDebugEdit(1, 'text')), select('#', NEDebugClear()), "
                   "select('#', NEDebugAddLine(1, 0, 0, 0, 1, 1, 1, 1, 1))"),
              "0, 0, 0");
    EXPECT_EQ(NewLog(), Lines{});
}

TEST_F(ScriptFunctionTest, ScriptRunCompilesAndRunsTextAndIgnoresItsErrors)
{
    // The chunk's own return value 5 is dropped. Its assignment to x is global, so the next Eval
    // can see it.
    EXPECT_EQ(Eval("select('#', NEScriptRun('x = 1 return 5'))"), "0");
    EXPECT_EQ(Eval("x"), "1");
    // A syntax error, a run-time error and two arguments that are no script text. The empty result
    // of Do shows that none of them reaches the caller as an error.
    for (const char* broken : {"'x = '", "'x = 2 error(\"late\")'", "nil", "{}"})
        EXPECT_EQ(Do(std::string("NEScriptRun(") + broken + ")"), "") << broken;
    EXPECT_EQ(Eval("x"), "2"); // the run error came after the assignment
    EXPECT_EQ(NewLog(), Lines{});
    // A message or value left behind by one of the failed runs would still be on the Lua stack
    // here.
    EXPECT_EQ(lua_gettop(State()), 0);
}

TEST_F(ScriptFunctionTest, ThreeZeroAnglesKeepTheIdentity)
{
    ExpectVector("NEMatrixMul(1, 0, 0, 0, 0, 0)", 1, 0, 0);
    ExpectVector("NEMatrixMulLast(0, 2, 0)", 0, 2, 0);
    ExpectVector("NEMatrixMulLast(-3, 4.5, 7)", -3, 4.5, 7);
}

TEST_F(ScriptFunctionTest, MatrixMulTurnsAboutZThenXThenY)
{
    // A std::string, because two C string literals cannot be joined with +.
    const std::string h = kHalfPi;
    // About X alone: (x, y cos - z sin, y sin + z cos).
    ExpectVector("NEMatrixMul(1, 2, 3, " + h + ", 0, 0)", 1, -3, 2);
    // Z first takes (1, 0, 0) to (0, 1, 0), then X takes it to (0, 0, 1); the other order would
    // give (0, 1, 0).
    ExpectVector("NEMatrixMul(1, 0, 0, " + h + ", 0, " + h + ")", 0, 0, 1);
    // The kept matrix turns the next point the same way.
    ExpectVector("NEMatrixMulLast(0, 1, 0)", -1, 0, 0);
    // Z by a quarter turn, then Y by a half turn: (1, 2, 3) -> (-2, 1, 3) -> (2, 1, -3).
    ExpectVector("NEMatrixMul(1, 2, 3, 0, math.pi, " + h + ")", 2, 1, -3);
}

// NEMatrixMul takes its angles about X, Y and Z, but here they come as yaw about Y, pitch about X
// and roll about Z. The turns are applied in the same order in both: Z, X, Y.
TEST_F(ScriptFunctionTest, MatrixMulNormalKeepsTheYawPitchRollRotation)
{
    const std::string h = kHalfPi;
    ExpectVector("NEMatrixMulNormal(1, 0, 0, " + h + ", 0, 0)", 0, 0, -1); // yaw about Y
    // Must directly follow the yaw call, since the next NEMatrixMulNormal replaces the kept
    // matrix.
    ExpectVector("NEMatrixMulLast(0, 0, 1)", 1, 0, 0);                     // the same rotation kept
    ExpectVector("NEMatrixMulNormal(0, 1, 0, 0, " + h + ", 0)", 0, 0, 1);  // pitch about X
    ExpectVector("NEMatrixMulNormal(1, 0, 0, 0, 0, " + h + ")", 0, 1, 0);  // roll about Z
    // Roll, then pitch, then yaw: (0, 1, 0) -> (0, 0, 1) -> (1, 0, 0).
    ExpectVector("NEMatrixMulNormal(0, 1, 0, " + h + ", " + h + ", 0)", 1, 0, 0);
    // A point through a rotation is a direction too: no translation either way.
    ExpectVector("NEMatrixMulLast(0, 0, 0)", 0, 0, 0);
}

} // namespace
