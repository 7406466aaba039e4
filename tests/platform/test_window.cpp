/*
 * Drives a Win32-style window layer through the calls a game makes: register a class, create
 * windows, then pump messages with PeekMessageA and DispatchMessageA. RecordingProc stores each
 * message it is handed in g_seen, so a test can compare what the queue returned with what the
 * window procedure was given. The fixture resets the windowing state around each test and empties
 * g_seen, because both outlive a single test. Closing follows one path: WM_CLOSE goes to the
 * default procedure, which destroys the window, and WM_DESTROY then posts the quit.
 */
#include "platform/NEPlatformTest.h"
#include "platform/NEWin32.h"

#include <gtest/gtest.h>

#include <csignal>
#include <vector>

namespace
{

// A window procedure is a plain function with no way to reach the fixture, so the record has to
// live at file level.
std::vector<UINT> g_seen;

LRESULT RecordingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    g_seen.push_back(message);
    if (message == WM_DESTROY)
    {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

class WindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        NEPlatformTest::ResetWindowing();
        g_seen.clear();
        WNDCLASSA wc = {};
        wc.style = CS_HREDRAW | CS_VREDRAW;
        wc.lpfnWndProc = RecordingProc;
        wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
        wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
        wc.lpszClassName = "wndclass";
        RegisterClassA(&wc);
    }
    void TearDown() override { NEPlatformTest::ResetWindowing(); }

    HWND Create(DWORD style, int x, int y, int width, int height)
    {
        return CreateWindowExA(0, "wndclass", "caption", style, x, y, width, height, nullptr, nullptr, nullptr,
                               nullptr);
    }
};

TEST_F(WindowTest, QuitCodeComesBackAfterThePostedMessages)
{
    HWND window = Create(WS_POPUP, 0, 0, 640, 480);
    ASSERT_NE(window, nullptr);
    // The quit is requested before WM_USER is posted, so the checks below prove that it waits
    // until the posted messages are gone.
    PostQuitMessage(7);
    PostMessageA(window, WM_USER, 1, 2);

    MSG msg;
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_USER);
    EXPECT_EQ(msg.wParam, 1u);
    EXPECT_EQ(msg.lParam, 2);
    EXPECT_EQ(DispatchMessageA(&msg), 0);

    // Looking without removal leaves the quit in place.
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE));
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_QUIT);
    EXPECT_EQ(static_cast<int>(msg.wParam), 7);
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    // WM_CREATE is sent while the window is being created, before Create returns. WM_QUIT is taken
    // from the queue but not dispatched, so it is not in the list.
    EXPECT_EQ(g_seen, (std::vector<UINT>{WM_CREATE, WM_USER}));
}

TEST_F(WindowTest, NegativeQuitCodeSurvivesTheMessage)
{
    // No window is needed, as a quit belongs to the thread. wParam is unsigned, so the cast back
    // to int is what restores -1.
    PostQuitMessage(-1);
    MSG msg;
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_QUIT);
    EXPECT_EQ(static_cast<int>(msg.wParam), -1);
}

TEST_F(WindowTest, CloseRequestDestroysTheWindowThroughItsProcedure)
{
    HWND window = Create(WS_CAPTION, 10, 10, 320, 200);
    ASSERT_NE(window, nullptr);
    NEPlatformTest::RequestClose();

    MSG msg;
    // No code here posts -100, so that value at the end means WM_QUIT never arrived.
    int quitCode = -100;
    // The bound keeps a lost quit from hanging the test; an empty queue just uses up a pass.
    for (int pass = 0; pass < 10; ++pass)
    {
        if (!PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) continue;
        if (msg.message == WM_QUIT)
        {
            quitCode = static_cast<int>(msg.wParam);
            break;
        }
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    EXPECT_EQ(quitCode, 0);
    EXPECT_EQ(g_seen, (std::vector<UINT>{WM_CREATE, WM_CLOSE, WM_DESTROY}));
    EXPECT_FALSE(IsWindow(window));
}

TEST_F(WindowTest, TerminationSignalClosesTheWindow)
{
    HWND window = Create(WS_POPUP, 0, 0, 100, 100);
    ASSERT_NE(window, nullptr);
    // raise returns after the signal handler has run on this thread, so the next peek must already
    // find WM_CLOSE.
    raise(SIGTERM);
    MSG msg;
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_CLOSE);
    DispatchMessageA(&msg);
    EXPECT_EQ(g_seen.back(), static_cast<UINT>(WM_DESTROY));
}

TEST_F(WindowTest, ClientAreaOfFramedAndBareWindows)
{
    struct Case
    {
        DWORD style;
        int width, height;
    } cases[] = {{WS_CAPTION, 1280, 720}, {WS_POPUP, 1280, 720}, {WS_CAPTION, 640, 480}};
    for (const auto& c : cases)
    {
        HWND window = Create(c.style, 320, 180, c.width, c.height);
        ASSERT_NE(window, nullptr);
        RECT client, outer;
        GetClientRect(window, &client);
        GetWindowRect(window, &outer);
        if (c.style == WS_POPUP)
        {
            EXPECT_EQ(client.right, c.width);
            EXPECT_EQ(client.bottom, c.height);
        }
        else
        {
            EXPECT_LT(client.right, c.width);
            EXPECT_LT(client.bottom, c.height);
        }
        // Growing the window by what the frame takes gives a client area of the asked size.
        MoveWindow(window, outer.left, outer.top, 2 * c.width - client.right, 2 * c.height - client.bottom, TRUE);
        // With a frame of 16 by 39, for instance, a 1280 by 720 window has a client area of 1264
        // by 681, and the move asks for 2 x 1280 - 1264 = 1296 by 2 x 720 - 681 = 759.
        GetClientRect(window, &client);
        GetWindowRect(window, &outer);
        EXPECT_EQ(client.right, c.width);
        EXPECT_EQ(client.bottom, c.height);
        EXPECT_EQ(outer.left, 320);
        EXPECT_EQ(outer.top, 180);
        DestroyWindow(window);
    }
}

TEST_F(WindowTest, ScreenCursorAndFocus)
{
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1920);
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 1080);
    EXPECT_EQ(CreateWindowExA(0, "unknown class", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr),
              nullptr);

    HWND window = Create(WS_POPUP, 0, 0, 100, 100);
    EXPECT_FALSE(IsWindowVisible(window));
    ShowWindow(window, SW_SHOWDEFAULT);
    EXPECT_TRUE(IsWindowVisible(window));
    EXPECT_EQ(GetActiveWindow(), window);
    EXPECT_EQ(GetForegroundWindow(), window);

    NEPlatformTest::SetOtherProgramFocused(true);
    EXPECT_NE(GetForegroundWindow(), window);
    EXPECT_NE(GetActiveWindow(), GetForegroundWindow());
    SetForegroundWindow(window);
    EXPECT_EQ(GetForegroundWindow(), window);

    SetCursorPos(50, 60);
    POINT p;
    GetCursorPos(&p);
    EXPECT_EQ(p.x, 50);
    EXPECT_EQ(p.y, 60);
    // ShowCursor returns the display count after the change: 0 - 1 = -1, then back to 0, which
    // leaves the cursor as it was.
    EXPECT_EQ(ShowCursor(FALSE), -1);
    EXPECT_EQ(ShowCursor(TRUE), 0);
}

TEST_F(WindowTest, WheelDeltaIsTheSignedHighWord)
{
    // As a WORD, -120 is 0xFF88, so w is 0xFF880000. The macro must read the high word as signed,
    // or it would give 65416.
    WPARAM w = MAKEWPARAM(0, static_cast<WORD>(-120));
    EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(w), -120);
    EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(MAKEWPARAM(0, 240)), 240);
}

} // namespace
