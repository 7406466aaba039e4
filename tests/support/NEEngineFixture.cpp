/*
 * Builds the surroundings a game needs, starts the engine in them and gives tests a way into its
 * Lua state. SetUp prepares the folder, window and settings but starts nothing; StartEngine must
 * succeed before RunScripts, Frame or the Lua helpers are used, as these reach the engine's
 * singletons. Do, Eval and Numbers run code on the engine's own Lua stack and put its top back
 * where it was, so they can be mixed freely with frames.
 */
#include "tests/support/NEEngineFixture.h"

#include "engine/NEDebugOutput.h"
#include "engine/NEEngine.h"
#include "engine/NEShell.h"
#include "engine/script/NELuaScript.h"
#include "engine/script/NEScriptFunctions.h"
#include "platform/NED3D9Test.h"
#include "platform/NEPlatformTest.h"
#include "render/NEGuiManager.h"

namespace
{

// Far from ordinary exit codes, so that a quit posted with code 0 can be told from no quit.
constexpr int kNoQuit = -1000;

// Runs the function on the stack with its results kept; their texts as Lua writes them (the type name
// for values without one), or Lua's message as the only text when it fails (marked by ok).
std::vector<std::string> CallForTexts(lua_State* state, int top, bool& ok)
{
    std::vector<std::string> texts;
    // The call replaces the function at top + 1 with its results, or with one error value. After a
    // failure there is thus exactly one text, which is why callers may take front().
    ok = lua_pcall(state, 0, LUA_MULTRET, 0) == 0;
    for (int i = top + 1; i <= lua_gettop(state); ++i)
    {
        // Null for booleans, nil and tables. Booleans get their text on the next line, the others
        // their type name.
        const char* text = lua_tostring(state, i);
        if (lua_isboolean(state, i)) text = lua_toboolean(state, i) ? "true" : "false";
        texts.push_back(text ? text : luaL_typename(state, i));
    }
    lua_settop(state, top);
    return texts;
}

} // namespace

void NEEngineFixture::SetUp()
{
    NEPlatformTest::ResetWindowing();
    NEPlatformTest::ClearMessageBoxes();
    NEPlatformTest::ClearMessageBoxAnswers();
    NED3D9Test::Reset();
    m_inFolder = std::make_unique<NEScopedChdir>(folder.Path());
    NEWriteEngineEffects(folder);
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = WndProc;
    windowClass.lpszClassName = "wndclass";
    RegisterClassA(&windowClass);
    g_hWnd = CreateWindowExA(0, "wndclass", "test", WS_POPUP, 0, 0, kWidth, kHeight, nullptr, nullptr,
                             nullptr, nullptr);
    settings.window = g_hWnd;
    settings.width = kWidth;
    settings.height = kHeight;
    settings.windowed = true;
    settings.renderer = "low";
    settings.applicationFolder = kApplicationFolder;
    settings.commandLine = kCommandLine;
    settings.scriptPath = "Scripts\\";
    settings.exec = "Main";
}

void NEEngineFixture::TearDown()
{
    // A test may have stopped the engine itself or not started it. It has to be down before the
    // live-object check, which expects zero.
    if (NEEngine::Instance()) NEEngine::Stop();
    EXPECT_EQ(NED3D9Test::LiveObjects(), 0);
    NEPlatformTest::DriveClock(false);
    NEPlatformTest::ClearMessageBoxAnswers();
    NEPlatformTest::ResetWindowing();
    g_hWnd = nullptr;
    NED3D9Test::Reset();
    m_inFolder.reset();
}

bool NEEngineFixture::StartEngine()
{
    if (!NEEngine::CreateInstance()->Start(settings)) return false;
    RegisterGameServiceFunctions();
    return true;
}

bool NEEngineFixture::RunScripts(const std::string& mainScript, const std::string& engineScript)
{
    NEWriteGameScripts(folder, mainScript, kNEMainScriptFile, engineScript);
    return NELuaScript::Instance()->Run(settings.exec);
}

bool NEEngineFixture::StartIdleGame()
{
    return StartEngine() && RunScripts();
}

NEFrameObjects NEEngineFixture::Frame() const
{
    NEFrameObjects frame;
    frame.renderPath = NEEngine::Instance()->RenderPath();
    frame.gui = NEGuiManager::Instance();
    frame.copyRect = {0, 0, kWidth, kHeight};
    return frame;
}

void NEEngineFixture::RunFrames(int count)
{
    const NEFrameObjects frame = Frame();
    for (int i = 0; i < count; ++i) RunFrame(frame);
}

lua_State* NEEngineFixture::State() const
{
    return NELuaScript::Instance()->State();
}

std::string NEEngineFixture::Do(const std::string& code)
{
    lua_State* state = State();
    const int top = lua_gettop(state);
    if (luaL_loadstring(state, code.c_str()) != 0)
    {
        // Copied before the stack is cut back, because Lua may collect the string once it is no
        // longer on the stack.
        std::string message = lua_tostring(state, -1);
        lua_settop(state, top);
        return message;
    }
    bool ok = false;
    const std::vector<std::string> texts = CallForTexts(state, top, ok);
    return ok ? std::string() : texts.front();
}

std::string NEEngineFixture::Eval(const std::string& expressions)
{
    lua_State* state = State();
    const int top = lua_gettop(state);
    const std::string code = "return " + expressions;
    if (luaL_loadstring(state, code.c_str()) != 0)
    {
        ADD_FAILURE() << lua_tostring(state, -1);
        lua_settop(state, top);
        return std::string();
    }
    bool ok = false;
    const std::vector<std::string> texts = CallForTexts(state, top, ok);
    if (!ok)
    {
        ADD_FAILURE() << texts.front();
        return std::string();
    }
    std::string joined;
    // Eval("1, nil, true") gives "1, nil, true": a nil result keeps its place in the list.
    for (size_t i = 0; i < texts.size(); ++i) joined += (i > 0 ? ", " : "") + texts[i];
    return joined;
}

std::vector<double> NEEngineFixture::Numbers(const std::string& expressions)
{
    lua_State* state = State();
    const int top = lua_gettop(state);
    const std::string code = "return " + expressions;
    std::vector<double> numbers;
    // Either failure leaves its message on top of the stack, so one report serves both. Results
    // that are not numbers come out as 0.
    if (luaL_loadstring(state, code.c_str()) != 0 || lua_pcall(state, 0, LUA_MULTRET, 0) != 0)
        ADD_FAILURE() << lua_tostring(state, -1);
    else
        for (int i = top + 1; i <= lua_gettop(state); ++i) numbers.push_back(lua_tonumber(state, i));
    lua_settop(state, top);
    return numbers;
}

std::vector<std::string> NEEngineFixture::Log() const
{
    // The lines about effect loading are filtered out here, so m_logSeen in NewLog counts filtered
    // lines, not lines of the file.
    return NEWithoutEffectLoads(NESplitLines(folder.Read(NEDebugOutput::kFileName)));
}

std::vector<std::string> NEEngineFixture::NewLog()
{
    const std::vector<std::string> log = Log();
    // Keeps the start inside the log if it has become shorter. With 5 lines seen and 3 present, it
    // starts at 3, returns nothing and remembers 3.
    const size_t seen = m_logSeen < log.size() ? m_logSeen : log.size();
    m_logSeen = log.size();
    return std::vector<std::string>(log.begin() + static_cast<long>(seen), log.end());
}

int NEEngineFixture::PostedQuitCode()
{
    MSG message = {};
    // Messages ahead of the quit are removed and dropped, so this also empties the queue when no
    // quit is waiting.
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE))
        if (message.message == WM_QUIT) return static_cast<int>(message.wParam);
    return kNoQuit;
}
