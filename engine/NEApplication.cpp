/*
 * Runs the program from the command line to the exit code. The settings are loaded first, then the
 * window is made from them, and then the engine starts with the window's handle. The message loop
 * draws a frame whenever no message is waiting, using the pointers gathered once in an
 * NEFrameObjects. A failed engine start still passes through the loop and the shutdown, with a
 * quit message already posted and no frame to draw.
 */
#include "engine/NEApplication.h"

#include "engine/InputManager.h"
#include "engine/NEDebugOutput.h"
#include "engine/NEEngine.h"
#include "engine/NESettings.h"
#include "engine/NEShell.h"
#include "engine/script/NELuaScript.h"
#include "engine/script/NEScriptFunctions.h"
#include "platform/NED3DX.h"
#include "render/NEGuiManager.h"
#include "render/NEPostProcess.h"
#include "render/NERenderDevice.h"
#include "render/NERenderManager.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace
{

constexpr const char* kWindowClass = "wndclass";
constexpr const char* kSettingsFolder = "Settings\\";
constexpr const char* kDefaultSettingsFile = "Settings\\Settings.xml";
constexpr const char* kSettingsSwitch = "-settings";
constexpr size_t kSettingsSwitchLength = std::char_traits<char>::length(kSettingsSwitch);
constexpr size_t kSettingsNameStart = 10; // the character after the switch is skipped unchecked

struct ScreenshotFileFormat
{
    int request;
    D3DXIMAGE_FILEFORMAT format;
};

// Links each screenshot request number to its file format. SaveScreenshot acts only on requests
// listed here, so a new format needs a row.
constexpr ScreenshotFileFormat kScreenshotFormats[] = {
    {NEEngine::kScreenshotTGA, D3DXIFF_TGA},
    {NEEngine::kScreenshotJPG, D3DXIFF_JPG},
    {NEEngine::kScreenshotPNG, D3DXIFF_PNG},
    {NEEngine::kScreenshotBMP, D3DXIFF_BMP},
};

void RegisterWindowClass()
{
    WNDCLASSA windowClass = {};
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = WndProc;
    windowClass.hIcon = LoadIconA(nullptr, nullptr);
    windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    windowClass.lpszClassName = kWindowClass;
    RegisterClassA(&windowClass);
}

// Centres the window where the settings ask for it, and writes the place back into the settings,
// where the cursor placement reads it.
void PlaceWindow(EngineSettings& settings)
{
    // A position of -1 asks for centring, separately for each axis. This has to run before the
    // window is created, since creation uses the resulting values.
    if (settings.posX == -1)
        settings.posX = CentredWindowPosition(GetSystemMetrics(SM_CXSCREEN), settings.width);
    if (settings.posY == -1)
        settings.posY = CentredWindowPosition(GetSystemMetrics(SM_CYSCREEN), settings.height);
}

// Shows the window; when it has the focus the cursor goes to its centre, otherwise the focus goes
// back to the program that had it.
void ShowAndFocus(const EngineSettings& settings)
{
    // Read before ShowWindow, which can itself change the foreground window; afterwards the
    // earlier program could no longer be found.
    HWND previous = GetForegroundWindow();
    ShowWindow(g_hWnd, SW_SHOWDEFAULT);
    // GetActiveWindow sees only windows of the calling thread, so equality with the foreground
    // window means that this program has the focus.
    if (GetActiveWindow() == GetForegroundWindow())
    {
        ShowWindow(g_hWnd, SW_SHOW);
        SetCursorPos(settings.posX + settings.width / 2, settings.posY + settings.height / 2);
    }
    else
    {
        SetActiveWindow(previous);
        SetForegroundWindow(previous);
    }
}

// The steps between a successful start-all and the loop: the game-service functions, the frame's
// objects, the window shown, the cursor hidden and the scripts run.
NEFrameObjects PrepareFrame(const EngineSettings& settings)
{
    // Registered ahead of the Run call at the end of this method, so that the scripts started
    // there find these functions in place.
    RegisterGameServiceFunctions();

    NEFrameObjects frame;
    frame.renderPath = NEEngine::Instance()->RenderPath();
    frame.gui = NEGuiManager::Instance();
    frame.copyRect = {0, 0, settings.width, settings.height};
    // The passes are plain owning pointers and stay null when their setting is off. RunFrame skips
    // null passes, and ReleasePostProcesses deletes the others.
    if (settings.aa) frame.aa = new NEPostProcessAA();
    if (settings.bloom) frame.bloom = new NEPostProcessBloom();

    ShowAndFocus(settings);
    ShowCursor(FALSE);
    UpdateWindow(g_hWnd);
    NELuaScript::Instance()->Run(settings.exec);
    return frame;
}

// Until the quit message: every message is handled before the next frame runs. Without frame
// objects (a failed start-all) no frame runs. The result is the quit message's code.
int RunMessageLoop(const NEFrameObjects* frame)
{
    MSG message = {};
    for (;;)
    {
        if (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE))
        {
            // PeekMessageA returns true for WM_QUIT as well, unlike GetMessage, so the loop has to
            // test for it itself.
            if (message.message == WM_QUIT) return static_cast<int>(message.wParam);
            TranslateMessage(&message);
            DispatchMessageA(&message);
            continue;
        }
        if (frame) RunFrame(*frame);
    }
}

// Calls each pass's Release before deleting it and then nulls the pointer, so a second call does
// nothing. NEFrameObjects copies share these pointers, so only one copy may be released.
void ReleasePostProcesses(NEFrameObjects& frame)
{
    if (frame.aa)
    {
        frame.aa->Release();
        delete frame.aa;
        frame.aa = nullptr;
    }
    if (frame.bloom)
    {
        frame.bloom->Release();
        delete frame.bloom;
        frame.bloom = nullptr;
    }
}

} // namespace

LRESULT WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_DESTROY)
    {
        // Posts the quit message that ends RunMessageLoop, with 0 as the exit code.
        PostQuitMessage(0);
        return 0;
    }
    if (message == WM_MOUSEWHEEL)
    {
        // The window exists before the engine is created, so a message can arrive while there is
        // no input manager; the wheel movement is then dropped. The delta is signed, and its sign
        // gives the direction.
        if (InputManager* input = InputManager::Instance())
            input->SetMouseWheel(GET_WHEEL_DELTA_WPARAM(wParam));
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

std::string ParseCommandLine(const char* commandLine)
{
    // Only the start of the line is compared, so the switch must come first. The test covers 9
    // characters and the name starts at index 10.
    if (!commandLine || std::strncmp(commandLine, kSettingsSwitch, kSettingsSwitchLength) != 0)
        return kDefaultSettingsFile;
    const std::string line = commandLine;
    if (line.size() <= kSettingsNameStart) return kDefaultSettingsFile;
    // For "-settings Low.xml -x" the blank is at 17, so 7 characters are taken. With no later
    // blank, find gives npos and substr stops at the end of the line.
    const std::string name =
        line.substr(kSettingsNameStart, line.find(' ', kSettingsNameStart) - kSettingsNameStart);
    if (name.empty()) return kDefaultSettingsFile;
    return kSettingsFolder + name;
}

int CentredWindowPosition(int screenSize, int windowSize)
{
    // A 1280-wide window on a 1920-wide screen goes to 960 - 640 = 320. A window larger than the
    // screen gets a negative position.
    return screenSize / 2 - windowSize / 2;
}

void FitClientArea(HWND window, int width, int height)
{
    RECT client = {};
    RECT frame = {};
    GetClientRect(window, &client);
    GetWindowRect(window, &frame);
    // Expects the outer size to be width x height already, as WinMain creates it. The borders then
    // take width - client.right, and adding that to width gives the new outer width: 800 wide with
    // a 784 client area becomes 816.
    MoveWindow(window, frame.left, frame.top, 2 * width - client.right, 2 * height - client.bottom, TRUE);
}

void SaveScreenshot(NEEngine& engine, IDirect3DSurface9* surface)
{
    for (const ScreenshotFileFormat& entry : kScreenshotFormats)
    {
        // TakeScreenshotRequest is called only after a format has matched, which is why an
        // unlisted request stays pending.
        if (entry.request != engine.ScreenshotRequest()) continue;
        const std::string name = engine.TakeScreenshotRequest();
        const RECT rect = {0, 0, engine.Width(), engine.Height()};
        D3DXSaveSurfaceToFileA(name.c_str(), entry.format, surface, nullptr, &rect);
        return;
    }
}

void RunFrame(const NEFrameObjects& frame)
{
    NEEngine* engine = NEEngine::Instance();
    IDirect3DDevice9* device = NERenderDevice::Instance()->device;
    NERenderManager* path = frame.renderPath;

    engine->Update();
    path->Render();
    path->Begin2D();
    // The passes run in a fixed order: AA, then bloom. Without bloom the output surface is copied
    // to the back buffer here, if there is one. The GUI is drawn after both, so it lies on top of
    // the finished picture.
    if (frame.aa) frame.aa->Render();
    if (frame.bloom)
        frame.bloom->Render();
    else if (IDirect3DSurface9* output = path->OutputSurface())
        device->StretchRect(output, &frame.copyRect, path->BackBuffer(), &frame.copyRect, D3DTEXF_LINEAR);
    if (frame.gui) frame.gui->Render();
    device->EndScene();
    device->Present(nullptr, nullptr, nullptr, nullptr);
    SaveScreenshot(*engine, path->BackBuffer());
}

int WinMain(HINSTANCE, HINSTANCE, LPSTR commandLine, int)
{
    RegisterWindowClass();
    const std::string settingsFile = ParseCommandLine(commandLine);
    EngineSettings settings;
    // The two early exits below need no cleanup of the engine, because it has not been created
    // yet.
    if (!LoadSettings(settingsFile, settings)) return kExitSettingsNotLoaded;
    LoadUserSettings(settings);

    PlaceWindow(settings);
    g_hWnd = CreateWindowExA(0, kWindowClass, settings.caption.c_str(),
                             settings.borders ? WS_CAPTION : WS_POPUP, settings.posX, settings.posY,
                             settings.width, settings.height, nullptr, nullptr, nullptr, nullptr);
    if (!g_hWnd) return kExitNoWindow;
    // Run after creation because the border size is measured from the real window.
    if (settings.windowed) FitClientArea(g_hWnd, settings.width, settings.height);
    std::srand(GetTickCount());

    settings.window = g_hWnd;
    settings.instance = nullptr;
    settings.commandLine = commandLine;

    NEEngine* engine = NEEngine::CreateInstance();
    // After a failed start-all the managers the next steps use may not exist: the quit is posted,
    // no frame runs, and stop-all releases what was made.
    const bool started = engine->Start(settings);
    // Starts with null pointers, so ReleasePostProcesses is harmless after a failed start.
    NEFrameObjects frame;
    if (started)
        frame = PrepareFrame(settings);
    else
        PostQuitMessage(kQuitStartFailed);

    const int quitCode = RunMessageLoop(started ? &frame : nullptr);

    // The passes go first, while the engine they were created under still exists.
    ReleasePostProcesses(frame);
    if (NEEngine::Instance()) NEEngine::Stop();
    // ShowCursor keeps a counter, so this call balances the hiding in PrepareFrame, which ran only
    // after a successful start.
    if (started) ShowCursor(TRUE);
    return quitCode;
}
