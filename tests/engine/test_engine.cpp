/*
 * Starts the whole engine against a recording Direct3D and platform layer and checks it from the
 * outside, mainly through its log. The expected start and stop lines are kept in shared lists,
 * which the tests adapt for another render path, for sound or for a failed start. Further tests
 * run single frames with a clock they move themselves and look at the device calls, the script's
 * update function, screenshots and the memory report. The last group runs WinMain itself from a
 * foreign folder, with the window asked to close beforehand so that its loop ends. The managers
 * are process-wide singletons, so a stopped engine must leave none of them behind.
 */
#include "assets/NEMeshBank.h"
#include "assets/NETextureBank.h"
#include "assets/NETextureContainer.h"
#include "engine/InputManager.h"
#include "engine/NEApplication.h"
#include "engine/NEDebugOutput.h"
#include "engine/NEEngine.h"
#include "engine/NEFMODBank.h"
#include "engine/NEFileManager.h"
#include "engine/NESettings.h"
#include "engine/NEShell.h"
#include "engine/scene/NECamera.h"
#include "engine/scene/NESceneNode.h"
#include "engine/scene/NEWorldManager.h"
#include "engine/script/NELuaScript.h"
#include "platform/NED3D9Test.h"
#include "platform/NEPath.h"
#include "platform/NEPlatformTest.h"
#include "render/NEGuiManager.h"
#include "render/NERenderDeferred.h"
#include "render/NERenderDevice.h"
#include "render/NERenderHigh.h"
#include "render/NERenderLow.h"
#include "render/NEShaderBank.h"
#include "tests/support/NEEngineFixture.h"
#include "tests/support/NEGameFolder.h"
#include "tests/support/NETempDir.h"
#include "tools/NETextureTools.h"

#include <stb/stb_image.h>

#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace
{

using Lines = std::vector<std::string>;

// Has to match the window size in the fixture's settings, since the engine, the device and the
// screenshots are all compared with it.
constexpr int kWidth = 64;
constexpr int kHeight = 48;

// The shader bank's start looks for the "Globals" effect, the mesh bank's for the vertex declarations
// and the GUI's for the "GuiShader" effect, which these game folders do not have.
const char* const kNoGlobalsLine = "[ShaderBank] Could not find [ Globals.fxc ]";
// Logged between the start of the file manager and that of the GUI, which makes it the place where
// the sound test inserts its own line.
const char* const kNoGuiShaderLine = "[ShaderBank] Could not find [ GuiShader.fxc ]";
// One cause, two lines: the XML loader reports the missing file first, then the mesh bank reports
// its own failure.
const char* const kNoDeclarationsLines[] = {
    "[XML ERROR][Engine\\Models\\VertexDeclarations.xml][0:0] Failed to open file",
    "[MeshBank] Could not load [VertexDeclarations.xml]"};
// Whole logs are compared, so a line added to any manager's start has to be added here in its
// place. The list must stay above kStartLines and kShellStartLines, which are built from it during
// static initialisation in the order of definition.
const Lines kManagerStartLines = {
    "NEPhysicsGlue::Start()", kNoGlobalsLine,           "NEShaderBank::Start()", "NETextureBank::Start()",  kNoDeclarationsLines[0],
    kNoDeclarationsLines[1],  "NEMeshBank::Start()",   "NEWorldManager::Start()", "NERenderManager::Start()",
    "\tNERenderLow::Start()", "NELuaScript::Start()",  "InputManager::Start()",   "NEFileManager:Start()",
    kNoGuiShaderLine,         "NEGuiManager::Start()"};
// The managers stop in reverse order of their start, though the line of NERenderManager comes
// before that of its path both times. The sound bank logs its stop even when sound is off and it
// never started. RenderPathTest replaces entry 6, so the path's line has to keep that position.
const Lines kStopLines = {"NEGuiManager::Stop()",  "NEFMODBank::Stop()",     "NEFileManager:Stop()",
                          "InputManager::Stop()",  "NELuaScript::Stop()",    "NERenderManager::Stop()",
                          "\tNERenderLow::Stop()", "NEWorldManager::Stop()", "NEMeshBank::Stop()",
                          "NETextureBank::Stop()", "NEShaderBank::Stop()", "NEPhysicsGlue::Stop()"};

// Takes the first list by value, so the shared constants passed in stay unchanged.
Lines Concat(Lines a, const Lines& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Start-all ends with the registration of the engine's script functions.
const Lines kStartLines = Concat(kManagerStartLines, NERegistrationLines(false));
// The shell adds the game-service functions and runs the scripts.
const Lines kShellStartLines =
    Concat(Concat(kManagerStartLines, NERegistrationLines()), {kNEEngineScriptLoadedLine});

// A started engine of a small windowed game in a folder of its own; start-all alone, without the
// shell's registrations.
class EngineTest : public NEEngineFixture
{
protected:
    // The instance exists even when Start answers false; the failure tests read its state
    // afterwards and still have to call Stop.
    bool Start() { return NEEngine::CreateInstance()->Start(settings); }
};

// True only when every instance is gone, including all three render paths, of which one run starts
// at most one, the debug log, the device and the engine itself.
bool NoManagerLeft()
{
    return !NEGuiManager::Instance() && !NEFMODBank::Instance() && !NEFileManager::Instance() &&
           !InputManager::Instance() && !NELuaScript::Instance() && !NERenderLow::Instance() &&
           !NERenderHigh::Instance() && !NERenderDeferred::Instance() && !NEWorldManager::Instance() &&
           !ObjectUpdateList::ActiveRoot() && !NEMeshBank::Instance() && !NETextureBank::Instance() &&
           !NEShaderBank::Instance() && !NEDebugOutput::Instance() && !NERenderDevice::Instance() &&
           !NEEngine::Instance();
}

TEST_F(EngineTest, StartsAndStopsEveryManagerInOrder)
{
    ASSERT_TRUE(Start());
    EXPECT_EQ(Log(), kStartLines);
    NEEngine::Stop();
    // The log is read again from its beginning, so the start lines have to be expected once more
    // in front of the stop lines.
    EXPECT_EQ(Log(), Concat(kStartLines, kStopLines));
    EXPECT_TRUE(NoManagerLeft());
}

TEST_F(EngineTest, StartCopiesTheWindowValuesAndMakesTheDevice)
{
    ASSERT_TRUE(Start());
    const NEEngine* engine = NEEngine::Instance();
    // These values come from the fixture's settings and window; the engine has to hand them on
    // unchanged.
    EXPECT_EQ(engine->Window(), g_hWnd);
    EXPECT_EQ(engine->InstanceHandle(), nullptr);
    EXPECT_EQ(engine->Width(), kWidth);
    EXPECT_EQ(engine->Height(), kHeight);
    EXPECT_EQ(engine->ApplicationFolder(), "C:\\Game\\");
    EXPECT_EQ(engine->CommandLine(), "-settings Game.xml");
    // No frame has been measured yet, so there is no rate.
    EXPECT_EQ(engine->FramesPerSecond(), 0);
    EXPECT_EQ(engine->RenderPath(), static_cast<NERenderManager*>(NERenderLow::Instance()));
    EXPECT_EQ(engine->RenderPath()->Kind(), NERenderManager::kPathLow);

    const NERenderDevice* device = NERenderDevice::Instance();
    ASSERT_NE(device->device, nullptr);
    EXPECT_EQ(device->width, kWidth);
    EXPECT_EQ(device->height, kHeight);
    EXPECT_EQ(NED3D9Test::PresentParameters(device->device).BackBufferWidth, static_cast<UINT>(kWidth));
    EXPECT_EQ(NEWorldManager::Instance()->IdTable().Count(), 500);
    EXPECT_FALSE(NEWorldManager::Instance()->Deferred());
    EXPECT_EQ(NEGuiManager::Instance()->ElementCapacity(), NEGuiManager::kPoolStep);
    EXPECT_EQ(NELuaScript::Instance()->BasePath(), "Engine\\Scripts\\");
    EXPECT_EQ(NEShaderBank::Instance()->EngineShaderFolder(), "Engine\\Shaders\\");
    EXPECT_EQ(NEMeshBank::Instance()->EngineModelPath(), "Engine\\Models\\");
    EXPECT_FALSE(NEFMODBank::Instance()->System()); // sound is off: the bank exists but never started
}

TEST_F(EngineTest, TheRenderPathHoldsTheBackBufferAndDepthSurfaceUntilItStops)
{
    ASSERT_TRUE(Start());
    NERenderManager* path = NEEngine::Instance()->RenderPath();
    IDirect3DSurface9* backBuffer = path->BackBuffer();
    IDirect3DSurface9* depth = path->DepthSurface();
    ASSERT_NE(backBuffer, nullptr);
    ASSERT_NE(depth, nullptr);
    // A count of 1 means that the path holds the only reference; a further one would keep the
    // surface alive after the path has stopped.
    EXPECT_EQ(NED3D9Test::ReferenceCount(backBuffer), 1u);
    EXPECT_EQ(NED3D9Test::ReferenceCount(depth), 1u);
    EXPECT_EQ(NED3D9Test::RenderTarget(NERenderDevice::Instance()->device, 0), backBuffer);
    // Every object of the device is released by stop-all (checked in TearDown).
}

// One renderer setting with the log lines and the path kind it must lead to. The lines start with
// a tab because a path logs itself indented below NERenderManager.
struct PathCase
{
    const char* renderer;
    const char* startLine;
    const char* stopLine;
    int kind;
};

// Test names and failure messages show the case by its name.
void PrintTo(const PathCase& value, std::ostream* out)
{
    *out << value.renderer;
}

class RenderPathTest : public EngineTest, public ::testing::WithParamInterface<PathCase>
{
};

TEST_P(RenderPathTest, TheRendererSettingChoosesThePath)
{
    // Shadows 2 is the composite's third pass.
    NED3D9Test::DeclareEffect("Deferred_PostProcess.fxc", {{}, {}, {"plain", "shadows1", "shadows2"}, ""});
    // Start reads the settings, so they have to be complete before it is called. Shadows, light
    // warning and clearing are set for every path, to show which of them each path takes over.
    settings.renderer = GetParam().renderer;
    settings.shadows = 2;
    settings.lightCountWarning = true;
    settings.clearBackBuffer = true;
    ASSERT_TRUE(Start());
    NERenderManager* path = NEEngine::Instance()->RenderPath();
    EXPECT_EQ(path->Kind(), GetParam().kind);
    EXPECT_TRUE(path->ClearFlag());
    // The low path never warns about lights.
    EXPECT_EQ(path->LightCountWarning(), GetParam().kind != NERenderManager::kPathLow);
    EXPECT_EQ(NEWorldManager::Instance()->Deferred(), GetParam().kind == NERenderManager::kPathDeferred);
    // The shadow value is checked only where the deferred path exists; for the others Instance()
    // is null and the block is skipped.
    if (NERenderDeferred* deferred = NERenderDeferred::Instance())
    {
        EXPECT_EQ(deferred->Shadows(), 2);
    }
    NEEngine::Stop();
    Lines start = kStartLines;
    // The expected log is that of the low path with its one line exchanged.
    auto pathLine = std::find(start.begin(), start.end(), "\tNERenderLow::Start()");
    *pathLine = GetParam().startLine;
    // The line is replaced before this insert, because inserting makes pathLine invalid. The
    // deferred path logs its missing light volume just ahead of its own start line.
    if (GetParam().kind == NERenderManager::kPathDeferred) start.insert(pathLine, kNoLightVolumeLine);
    Lines stop = kStopLines;
    // Entry 6 of the stop list is the line of the low path.
    stop[6] = GetParam().stopLine;
    EXPECT_EQ(Log(), Concat(start, stop));
}

// The renderer text becomes part of the test name, where GoogleTest allows only letters, digits
// and underscores, so a new case needs a text of that kind.
INSTANTIATE_TEST_SUITE_P(
    Paths, RenderPathTest,
    ::testing::Values(PathCase{"low", "\tNERenderLow::Start()", "\tNERenderLow::Stop()", 0},
                      PathCase{"forward", "\tNERenderHigh::Start()", "\tNERenderHigh::Stop()", 1},
                      PathCase{"deferred", "\tNERenderDeferred::Start()", "\tNERenderDeferred::Stop()", 2}),
    [](const auto& info) { return std::string(info.param.renderer); });

TEST_F(EngineTest, SoundStartsTheSoundBankBeforeTheGui)
{
    settings.sound = true;
    ASSERT_TRUE(Start());
    Lines start = kStartLines;
    // Sound starts after the file manager and before the GUI, whose missing effect is the first
    // line the GUI causes. The stop list needs no change, because the bank's stop is logged either
    // way.
    start.insert(std::find(start.begin(), start.end(), kNoGuiShaderLine), "NEFMODBank::Start()");
    EXPECT_EQ(Log(), start);
    EXPECT_TRUE(NEFMODBank::Instance()->System());
}

TEST_F(EngineTest, TheSoundListenerFollowsTheCurrentCameraWhenThereIsOne)
{
    settings.sound = true;
    ASSERT_TRUE(Start());
    FMOD::System* system = NEFMODBank::Instance()->System();
    // Also shows that the listener stays at the origin until a camera is set.
    NEEngine::Instance()->Update(); // no current camera: nothing is read
    FMOD_VECTOR position{}, forward{};
    system->get3DListenerAttributes(0, &position, nullptr, &forward, nullptr);
    EXPECT_EQ(position.x, 0.0f);

    NECamera camera;
    camera.SetPosition(D3DXVECTOR3(1, 2, 3));
    // A quarter turn about the y axis takes the forward direction from (0, 0, 1) to (1, 0, 0). The
    // angle is a rounded pi/2, so the direction is compared with a tolerance and the position
    // exactly.
    camera.SetRotation(D3DXVECTOR3(0, 1.5707963f, 0)); // facing +x
    NERenderDevice::Instance()->camera = &camera;
    NEEngine::Instance()->Update(); // the camera's pending change is taken first
    system->get3DListenerAttributes(0, &position, nullptr, &forward, nullptr);
    EXPECT_EQ(position.x, 1.0f);
    EXPECT_EQ(position.z, 3.0f);
    EXPECT_NEAR(forward.x, 1.0f, 1e-6f);
    EXPECT_NEAR(forward.z, 0.0f, 1e-6f);
    // The device holds a plain pointer to a local object. It has to be cleared here, because the
    // camera is destroyed at the end of the test and the engine is still there until TearDown.
    NERenderDevice::Instance()->camera = nullptr;
}

class UnknownRendererTest : public EngineTest, public ::testing::WithParamInterface<const char*>
{
};

TEST_P(UnknownRendererTest, FailsStartAndStopReleasesOnlyWhatExists)
{
    settings.renderer = GetParam();
    EXPECT_FALSE(Start());
    // The renderer is chosen after the world manager has started, so everything up to there is in
    // the log and nothing after it. The script, input, file and GUI managers must not exist yet.
    const Lines started = {"NEPhysicsGlue::Start()",
                           kNoGlobalsLine,
                           "NEShaderBank::Start()",
                           "NETextureBank::Start()",
                           kNoDeclarationsLines[0],
                           kNoDeclarationsLines[1],
                           "NEMeshBank::Start()",
                           "NEWorldManager::Start()",
                           "No renderer found. Exiting.."};
    EXPECT_EQ(Log(), started);
    EXPECT_EQ(NEEngine::Instance()->RenderPath(), nullptr);
    EXPECT_FALSE(InputManager::Instance());
    NEEngine::Stop();
    // Only the managers that started log a stop, again in reverse order; there are no lines for
    // the GUI, the sound bank or a render path.
    EXPECT_EQ(Log(), Concat(started, {"NEWorldManager::Stop()", "NEMeshBank::Stop()", "NETextureBank::Stop()",
                                      "NEShaderBank::Stop()", "NEPhysicsGlue::Stop()"}));
    EXPECT_TRUE(NoManagerLeft());
}

// Only the exact texts name a path.
INSTANTIATE_TEST_SUITE_P(Texts, UnknownRendererTest,
                         ::testing::Values("", "Low", "low ", "Deferred", "forward2", "high"));

TEST_F(EngineTest, WithoutADirect3DObjectStartFailsBeforeTheLog)
{
    // Direct3D is created before the log, so this failure can leave no log file, and it shows no
    // box either.
    NED3D9Test::InjectFailure("Direct3DCreate9", E_FAIL);
    EXPECT_FALSE(Start());
    EXPECT_FALSE(NEDebugOutput::Instance());
    EXPECT_TRUE(NEPlatformTest::MessageBoxes().empty());
    NEEngine::Stop();
    EXPECT_FALSE(std::filesystem::exists(folder / NEDebugOutput::kFileName));
    EXPECT_TRUE(NoManagerLeft());
}

TEST_F(EngineTest, AFailedDeviceShowsItsBoxAndFailsStart)
{
    NED3D9Test::InjectFailure("CreateDevice", D3DERR_NOTAVAILABLE);
    EXPECT_FALSE(Start());
    const auto boxes = NEPlatformTest::MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Could not start D3D!");
    EXPECT_EQ(boxes[0].text, "ERROR");
    // The start is left half done: the Direct3D object exists and the device does not. Stop has to
    // release the one and cope with the other being null.
    EXPECT_NE(NERenderDevice::Instance()->d3d, nullptr);
    EXPECT_EQ(NERenderDevice::Instance()->device, nullptr);
    NEEngine::Stop();
    EXPECT_TRUE(NoManagerLeft());
}

TEST(EngineClock, FramesPerSecondTruncatesAndIsZeroForAFrameOfNoTicks)
{
    // The rate is the frequency divided by the ticks of the frame, cut to a whole number: 3579545
    // / 59659 is just above 60 and gives 60, while 1000000000 / 16666667 is just below 60 and
    // gives 59. A frame of two seconds gives 0.
    EXPECT_EQ(NEEngine::FramesPerSecondOf(3579545, 59659), 60);
    EXPECT_EQ(NEEngine::FramesPerSecondOf(1000000000, 16666667), 59);
    EXPECT_EQ(NEEngine::FramesPerSecondOf(1000000000, 1000000000), 1);
    EXPECT_EQ(NEEngine::FramesPerSecondOf(1000000000, 2000000000), 0);
    // Zero ticks must not be divided by, and a counter that went backwards gives no rate either.
    EXPECT_EQ(NEEngine::FramesPerSecondOf(1000000000, 0), 0);
    EXPECT_EQ(NEEngine::FramesPerSecondOf(1000000000, -5), 0);
}

TEST_F(EngineTest, TheFrameClockMeasuresEachUpdateFromThePreviousOne)
{
    // From here on the counter moves only when the test moves it. It is set before Start because
    // Start takes its first reading, 5000, as the origin of all later times.
    NEPlatformTest::DriveClock(true);
    NEPlatformTest::SetCounter(5000);
    ASSERT_TRUE(Start());
    NEEngine* engine = NEEngine::Instance();
    const int64_t frequency = NEPlatformTest::CounterFrequency();
    EXPECT_EQ(engine->CounterFrequency(), frequency);
    EXPECT_EQ(engine->StartCounter(), 5000);
    EXPECT_EQ(engine->PreviousCounter(), 5000);

    // Start-up and the first frame fall into the first measurement.
    NEPlatformTest::AdvanceCounter(frequency / 4);
    // A quarter of the frequency is a quarter of a second, so the frame took 0.25 s and the rate
    // is 4.
    engine->Update();
    EXPECT_EQ(engine->FrameTicks(), frequency / 4);
    EXPECT_FLOAT_EQ(engine->FrameSeconds(), 0.25f);
    EXPECT_FLOAT_EQ(engine->SecondsSinceStart(), 0.25f);
    EXPECT_EQ(engine->FramesPerSecond(), 4);

    NEPlatformTest::AdvanceCounter(16666667);
    engine->Update();
    // Compared exactly, so the expected value is divided in double and rounded to float once at
    // the end.
    EXPECT_EQ(engine->FrameSeconds(), static_cast<float>(16666667.0 / frequency));
    // The time since the start comes from all ticks since the first reading. Adding up the rounded
    // frame times would drift away from it.
    EXPECT_EQ(engine->SecondsSinceStart(), static_cast<float>((frequency / 4 + 16666667.0) / frequency));
    EXPECT_EQ(engine->FramesPerSecond(), 59);
    // The reading of this frame becomes the base of the next one.
    EXPECT_EQ(engine->PreviousCounter(), engine->CurrentCounter());

    // A counter that has not moved: no time passes and there is no rate.
    const float since = engine->SecondsSinceStart();
    // The clock is not advanced before this call, so the frame has zero ticks; the total time must
    // stay exactly what it was.
    engine->Update();
    EXPECT_EQ(engine->FrameTicks(), 0);
    EXPECT_EQ(engine->FrameSeconds(), 0.0f);
    EXPECT_EQ(engine->FramesPerSecond(), 0);
    EXPECT_EQ(engine->SecondsSinceStart(), since);
}

TEST_F(EngineTest, TheUpdateCallsTheScriptAndLeavesNothingOnItsStack)
{
    NEPlatformTest::DriveClock(true);
    // Starting at 0 with a clock that stands still means that the half second added below is the
    // whole time since the start.
    NEPlatformTest::SetCounter(0);
    ASSERT_TRUE(Start());
    // Start alone runs no script here, so a main script is written and run by hand to have a Lua
    // state to work with.
    folder.Write(kNEMainScriptFile, kNEIdleMainScript);
    NELuaScript* script = NELuaScript::Instance();
    ASSERT_TRUE(script->Run("Main"));
    lua_State* state = script->State();
    ASSERT_NE(state, nullptr);
    ASSERT_EQ(
        luaL_dostring(state, "calls = 0 function update(t, dt) calls = calls + 1 seen = t .. ',' .. dt end"),
        0);
    // The stack height to return to. Each global read below pushes a value, which lua_settop takes
    // off again, so a height that differs after an update can only come from the engine.
    const int top = lua_gettop(state);
    NEPlatformTest::AdvanceCounter(NEPlatformTest::CounterFrequency() / 2);
    NEEngine::Instance()->Update();
    lua_getglobal(state, "seen");
    // The arguments are the time since the start and the frame time. Both are 0.5, because the
    // first frame is measured from the start.
    EXPECT_STREQ(lua_tostring(state, -1), "0.5,0.5");
    lua_settop(state, top);

    // A failing update is called again each frame, and its errors do not pile up on the stack.
    ASSERT_EQ(luaL_dostring(state, "function update() calls = calls + 1 error('broken') end"), 0);
    // Three failing calls raise the counter from 1 to 4, since each adds one before it raises its
    // error. An error message left behind each time would make the stack three higher.
    for (int i = 0; i < 3; ++i) NEEngine::Instance()->Update();
    EXPECT_EQ(lua_gettop(state), top);
    lua_getglobal(state, "calls");
    EXPECT_EQ(lua_tointeger(state, -1), 4);
    lua_settop(state, top);

    // No update at all is no failure either.
    ASSERT_EQ(luaL_dostring(state, "update = nil"), 0);
    NEEngine::Instance()->Update();
    EXPECT_EQ(lua_gettop(state), top);
}

TEST_F(EngineTest, AFrameEndsTheSceneAndPresentsAndSendsCachedStatesOnce)
{
    ASSERT_TRUE(Start());
    IDirect3DDevice9* device = NERenderDevice::Instance()->device;
    // Start-up makes device calls of its own; only those of the frame are wanted.
    NED3D9Test::ClearCalls();
    RunFrame(Frame());
    std::vector<std::string> names;
    // Calls on other objects, such as surfaces, are recorded too and are left out here.
    for (const NED3D9Test::Call& call : NED3D9Test::Calls())
        if (call.object == device) names.push_back(call.name);
    // The scene target is bound and its depth cleared, then the screen-space vertex format is set
    // each frame, states only when they change, and the output picture is copied to the back buffer.
    const std::vector<std::string> sceneStart = {
        "BeginScene", "SetRenderTarget", "SetViewport", "SetDepthStencilSurface", "SetStreamSource", "Clear"};
    std::vector<std::string> expected = sceneStart;
    // The first frame sends three render states, the depth function, the depth test and blending,
    // because the cache does not hold them yet.
    for (const char* name : {"SetRenderState", "SetFVF", "SetRenderState", "SetRenderState", "StretchRect",
                             "EndScene", "Present"})
        expected.push_back(name);
    EXPECT_EQ(names, expected);
    EXPECT_EQ(NED3D9Test::FVF(device), static_cast<DWORD>(D3DFVF_XYZRHW | D3DFVF_TEX2));
    const auto present = NED3D9Test::CallsNamed("Present");
    ASSERT_EQ(present.size(), 1u);
    // Four null arguments present the whole back buffer to the device's own window.
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(present[0].Pointer(i), nullptr);
    EXPECT_EQ(NED3D9Test::RenderState(device, D3DRS_ZFUNC), static_cast<DWORD>(D3DCMP_LESSEQUAL));
    EXPECT_EQ(NED3D9Test::RenderState(device, D3DRS_ZENABLE), 0u);
    EXPECT_EQ(NED3D9Test::RenderState(device, D3DRS_ALPHABLENDENABLE), 0u);

    NED3D9Test::ClearCalls();
    RunFrame(Frame());
    names.clear();
    for (const NED3D9Test::Call& call : NED3D9Test::Calls())
        if (call.object == device) names.push_back(call.name);
    expected = sceneStart;
    // The second frame asks for the same states, so none is sent again; the vertex format is not
    // cached in this way and is set each frame.
    for (const char* name : {"SetFVF", "StretchRect", "EndScene", "Present"}) expected.push_back(name);
    EXPECT_EQ(names, expected);
    EXPECT_FALSE(NED3D9Test::InScene(device));
    // The present counter covers the device's whole life and is not reset by ClearCalls, so two
    // frames give 2.
    EXPECT_EQ(NED3D9Test::PresentCount(device), 2u);
}

// A screenshot request with its file name and the bytes the saved file must start with. These are
// a std::string with its own length because the TGA header begins with zero bytes, at which a
// plain C string would end.
struct ScreenshotCase
{
    int request;
    const char* name;
    std::string magic;
};

TEST_F(EngineTest, EachScreenshotRequestSavesOneImageOfItsFormat)
{
    ASSERT_TRUE(Start());
    NEEngine* engine = NEEngine::Instance();
    const ScreenshotCase cases[] = {
        {NEEngine::kScreenshotTGA, "shot.tga", std::string("\0\0\x02", 3)}, // uncompressed true colour
        {NEEngine::kScreenshotJPG, "shot.jpg", "\xFF\xD8\xFF"},
        {NEEngine::kScreenshotPNG, "shot.png", "\x89PNG\r\n\x1A\n"},
        {NEEngine::kScreenshotBMP, "shot.bmp", "BM"},
    };
    // The folder already holds files such as the log, so only the increase is checked: one file
    // for each request.
    size_t files = std::distance(std::filesystem::directory_iterator(folder.Path()), {});
    for (const ScreenshotCase& shot : cases)
    {
        engine->RequestScreenshot(shot.name, shot.request);
        RunFrame(Frame());
        // The request is cleared in the frame that serves it, which is why the second frame below
        // adds no file.
        EXPECT_EQ(engine->ScreenshotRequest(), NEEngine::kNoScreenshot);
        const std::string bytes = folder.Read(shot.name);
        ASSERT_GE(bytes.size(), shot.magic.size()) << shot.name;
        EXPECT_EQ(bytes.substr(0, shot.magic.size()), shot.magic) << shot.name;
        int width = 0, height = 0, channels = 0;
        // The image library reads the format and size from the header, so this checks that the
        // file really has the format named and the size of the back buffer.
        ASSERT_TRUE(stbi_info_from_memory(reinterpret_cast<const unsigned char*>(bytes.data()),
                                          static_cast<int>(bytes.size()), &width, &height, &channels))
            << shot.name;
        EXPECT_EQ(width, kWidth);
        EXPECT_EQ(height, kHeight);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()), {}), ++files);

        // The request was used up: the next frame saves nothing.
        RunFrame(Frame());
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()), {}), files);
    }

    // The number 5 belongs to none of the four formats. Two frames write nothing and also leave
    // the request standing.
    engine->RequestScreenshot("shot5.png", 5);
    RunFrame(Frame());
    RunFrame(Frame());
    EXPECT_EQ(engine->ScreenshotRequest(), 5);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()), {}), files);
}

TEST_F(EngineTest, TheMemoryReportPrintsFourLines)
{
    // 256 megabytes, shifted as 64 bits. What the surfaces take is less than one megabyte, but the
    // estimate is cut to whole megabytes and so reads 255.
    NED3D9Test::SetVideoMemory(uint64_t(256) << 20);
    ASSERT_TRUE(Start());
    NEEngine::DumpMemoryUsage();
    const Lines log = Log();
    // The slice of the last four lines below would start before the vector if the log were
    // shorter.
    ASSERT_GE(log.size(), 4u);
    // The back buffer and the depth surface take less than a megabyte of the 256.
    EXPECT_EQ(Lines(log.end() - 4, log.end()),
              (Lines{"NEEngine Memory Usage:", "\tVertexBuffer Memory : 0.00kb (0.00mb)",
                     "\tTexture Memory : 0.00kb (0.00mb)", "\tFree Graphics Memory (est) : 255mb"}));

    // A 768 x 512 texture of four bytes a pixel: 1,572,864 bytes.
    const std::vector<uint8_t> dds =
        NEMakeDDS({NEPicture(768, 512, 0xFF336699)}, D3DFMT_A8R8G8B8, false, nullptr);
    ASSERT_FALSE(dds.empty());
    const std::vector<uint8_t> packed = NETextureContainer::Pack(dds, dds.size() / 3);
    std::string textureFolder = NETextureBank::Instance()->TextureFolder();
    // The bank's folder is written with backslashes, while the test writes its file through the
    // host's file system, which needs slashes.
    std::replace(textureFolder.begin(), textureFolder.end(), '\\', '/');
    // The packed file is stored as Big.ddc, but the bank is asked for Big.dds; the bank changes
    // the extension itself.
    folder.Write(textureFolder + "Big.ddc", std::string(packed.begin(), packed.end()));
    ASSERT_NE(NETextureBank::Instance()->GetTexture("Big.dds"), nullptr);
    ASSERT_EQ(NETextureBank::Instance()->TotalBytes(), 1572864u);
    NEEngine::DumpMemoryUsage();
    const Lines after = Log();
    // The texture line is the last but one of the report. 1,572,864 bytes are 1536 kilobytes or
    // 1.5 megabytes.
    EXPECT_EQ(after[after.size() - 2], "\tTexture Memory : 1536.00kb (1.50mb)");
}

// The whole shell in this process: the window closes before the first frame.
class ShellTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        NEPlatformTest::ResetWindowing();
        NEPlatformTest::ClearMessageBoxes();
        NED3D9Test::Reset();
        // The shell takes the game's folder from the path of its own program, so the path is set
        // to a name inside the temporary folder; no file of that name is written.
        modulePath = game.Path() + "/ne";
        NEPlatformSetModulePath(modulePath.c_str());
    }

    void TearDown() override
    {
        NEPlatformSetModulePath(nullptr);
        NEPlatformTest::ResetWindowing();
        // The window handle is a global that outlives the run. A later test expects it to be null
        // when no window was made.
        g_hWnd = nullptr;
        NED3D9Test::Reset();
    }

    // Started from another folder, as a player would; the shell moves into the game's folder.
    int Run(const char* commandLine)
    {
        // The working directory is restored when this object goes, also after the shell has moved
        // it. WinMain takes a non-const string, hence the cast.
        NEScopedChdir elsewhere(other.Path());
        return WinMain(nullptr, nullptr, const_cast<char*>(commandLine), SW_SHOWDEFAULT);
    }

    // Read from the game's folder, so a shell that stayed in the folder it was started from would
    // show an empty log. Lines about loading effects are filtered out.
    Lines Log() const { return NEWithoutEffectLoads(NESplitLines(game.Read(NEDebugOutput::kFileName))); }

    NETempDir game;
    NETempDir other;
    std::string modulePath;
};

TEST_F(ShellTest, AClosedWindowEndsTheLoopWithCodeZeroAndEverythingStopped)
{
    game.Write("Settings/Settings.xml", NESmallGameSettings());
    NEWriteGameScripts(game);
    // Has to come before Run, which would otherwise stay in the frame loop with nobody to close
    // the window.
    NEPlatformTest::RequestClose();
    EXPECT_EQ(Run(""), 0);
    EXPECT_EQ(Log(), Concat(kShellStartLines, kStopLines));
    EXPECT_TRUE(NoManagerLeft());
    EXPECT_EQ(NEPlatformTest::CursorShowCount(), 0); // hidden for the run, shown again after it
    EXPECT_EQ(NED3D9Test::LiveObjects(), 0);
    EXPECT_FALSE(IsWindow(g_hWnd)); // closed by the window's own procedure
}

// A 64 x 48 window at (100, 50) with both post-process passes.
std::string PlacedGameSettings()
{
    return NESettingsXml("renderer=\"low\"",
                         "width=\"64\"\nheight=\"48\"\nwindowed=\"true\"\nborders=\"true\"\n"
                         "posx=\"100\"\nposy=\"50\"\naa=\"true\"\nbloom=\"true\"",
                         kNEScriptPathVar);
}

TEST_F(ShellTest, TheShownWindowTakesTheCursorToItsCentre)
{
    game.Write("Settings/Settings.xml", PlacedGameSettings());
    NEWriteGameScripts(game);
    NEPlatformTest::RequestClose();
    EXPECT_EQ(Run(""), 0);
    POINT cursor;
    GetCursorPos(&cursor);
    // The centre is the window's position plus half its size: 100 + 32 = 132 and 50 + 24 = 74.
    EXPECT_EQ(cursor.x, 100 + 64 / 2);
    EXPECT_EQ(cursor.y, 50 + 48 / 2);
}

TEST_F(ShellTest, AnotherProgramInFrontKeepsTheFocusAndTheCursor)
{
    game.Write("Settings/Settings.xml", PlacedGameSettings());
    NEWriteGameScripts(game);
    // Set before the run, because the shell decides about focus and cursor while it shows its
    // window.
    NEPlatformTest::SetOtherProgramFocused(true);
    POINT before;
    GetCursorPos(&before);
    NEPlatformTest::RequestClose();
    EXPECT_EQ(Run(""), 0);
    POINT after;
    GetCursorPos(&after);
    EXPECT_EQ(after.x, before.x);
    EXPECT_EQ(after.y, before.y);
    EXPECT_NE(GetForegroundWindow(), g_hWnd);
}

TEST_F(ShellTest, AFailedStartEndsWithItsQuitCodeWithoutAFrame)
{
    // The renderer text matches no path, so the settings load but the engine's start fails.
    game.Write("Settings/Settings.xml", NESmallGameSettings("unknown"));
    NED3D9Test::ClearCalls();
    EXPECT_EQ(Run(""), kQuitStartFailed);
    // No scene was begun, so the loop did not run even once.
    EXPECT_TRUE(NED3D9Test::CallsNamed("BeginScene").empty());
    EXPECT_TRUE(NoManagerLeft());
    EXPECT_EQ(NEPlatformTest::CursorShowCount(), 0);
    // The run ends without the window having been left on the screen.
    EXPECT_FALSE(IsWindowVisible(g_hWnd));
}

TEST_F(ShellTest, SettingsThatCannotBeLoadedEndWithCodeOneAndNoWindow)
{
    // The file named on the command line does not exist. Settings are read before the window is
    // made, so the handle stays null and the one box is the only sign of the failure.
    EXPECT_EQ(Run("-settings Missing.xml"), kExitSettingsNotLoaded);
    EXPECT_EQ(g_hWnd, nullptr);
    const auto boxes = NEPlatformTest::MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Error loading...");
}

} // namespace
