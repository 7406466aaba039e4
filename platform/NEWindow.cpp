// The headless window system: windows live in memory, messages go through one process-wide queue,
// and SIGINT or SIGTERM closes the main window as a click on its close box would.
#include "platform/NEPlatformTest.h"
#include "platform/NEWin32.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

// The address of this object is the window handle that callers hold.
struct NEHeadlessWindow
{
    std::string className;
    std::string title;
    DWORD style = 0;
    WNDPROC proc = nullptr;
    RECT rect = {0, 0, 0, 0}; // screen coordinates of the whole window
    bool visible = false;
    // Set instead of freeing the object, which stays in the window list until ResetWindowing.
    bool destroyed = false;
};

namespace
{

constexpr int kScreenWidth = 1920;
constexpr int kScreenHeight = 1080;
// Frame of a window with a caption bar and a fixed border, and of one with a sizing border.
constexpr int kFixedBorder = 3;
constexpr int kSizingBorder = 8;
constexpr int kCaptionHeight = 23;

struct Windowing
{
    // Guards queue, quitPosted and quitCode. It is not recursive, so nothing that posts may be
    // called while it is held.
    std::mutex queueMutex; // posting is allowed from any thread
    std::deque<MSG> queue;
    bool quitPosted = false;
    int quitCode = 0;

    std::map<std::string, WNDCLASSA> classes;
    // In order of creation. Held by pointer so that handles stay valid when the vector grows.
    std::vector<std::unique_ptr<NEHeadlessWindow>> windows;
    HWND active = nullptr;
    HWND focus = nullptr;
    // Overrides active and focus in the queries without erasing them, so both show again once it
    // is cleared.
    bool otherProgramFocused = false;
    POINT cursor = {kScreenWidth / 2, kScreenHeight / 2};
    int cursorShowCount = 0;
};

// Built on first use, so it is ready even for a call made during static initialisation.
Windowing& State()
{
    static Windowing state;
    return state;
}

// The window that stands for "another program" in focus questions.
NEHeadlessWindow g_otherProgram;

// Raised by the signal handler or RequestClose and taken by TakeCloseRequest. The handler may not
// lock or allocate, so it cannot post the message itself.
std::atomic<bool> g_closeRequested{false};
std::atomic<bool> g_signalsInstalled{false};

void OnCloseSignal(int signal)
{
    // A second signal before the first was taken ends the process at once.
    if (g_closeRequested.exchange(true)) _exit(128 + signal);
}

void InstallCloseSignals()
{
    // The exchange lets just the first caller install the handlers, however many windows are
    // created.
    if (g_signalsInstalled.exchange(true)) return;
    struct sigaction action;
    // Clearing the structure leaves sa_flags at 0, without SA_RESTART, so a blocking system call
    // may fail with EINTR when one of these signals arrives.
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = OnCloseSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool Alive(HWND window)
{
    if (!window) return false;
    // Compares addresses and reads the object only after a match, so a stale handle is never
    // dereferenced. g_otherProgram is not in the list and therefore counts as not alive.
    for (const auto& w : State().windows)
        if (w.get() == window) return !w->destroyed;
    return false;
}

// The oldest window still alive; when it is destroyed, the next oldest takes its place.
HWND MainWindow()
{
    for (const auto& w : State().windows)
        if (!w->destroyed) return w.get();
    return nullptr;
}

// Left, top, right and bottom widths of the frame around the client area.
RECT FrameOf(DWORD style)
{
    // WS_CAPTION consists of two style bits, and one of them alone is merely a border, hence the
    // comparison with the full mask.
    if (style & WS_THICKFRAME)
        return {kSizingBorder, kSizingBorder + ((style & WS_CAPTION) == WS_CAPTION ? kCaptionHeight : 0),
                kSizingBorder, kSizingBorder};
    if ((style & WS_CAPTION) == WS_CAPTION)
        return {kFixedBorder, kFixedBorder + kCaptionHeight, kFixedBorder, kFixedBorder};
    return {0, 0, 0, 0};
}

// Takes the close request of a signal and turns it into WM_CLOSE for the main window.
void TakeCloseRequest()
{
    if (!g_closeRequested.load()) return;
    HWND main = MainWindow();
    // With no window yet, the request stays raised and is tried again at the next PeekMessageA.
    if (!main) return;
    g_closeRequested = false;
    PostMessageA(main, WM_CLOSE, 0, 0);
}

// A null window matches every message, and a range of 0 to 0 means no range; otherwise both ends
// are included.
bool Matches(const MSG& msg, HWND window, UINT filterMin, UINT filterMax)
{
    if (window && msg.hwnd != window) return false;
    if (filterMin == 0 && filterMax == 0) return true;
    return msg.message >= filterMin && msg.message <= filterMax;
}

} // namespace

ATOM RegisterClassA(const WNDCLASSA* windowClass)
{
    if (!windowClass || !windowClass->lpszClassName) return 0;
    auto& classes = State().classes;
    if (classes.count(windowClass->lpszClassName)) return 0; // already registered, as the original
    classes[windowClass->lpszClassName] = *windowClass;
    // The size is read after the insertion, so the first class gets 0xC001 and the second 0xC002.
    // Classes leave the map only all together in ResetWindowing, so no two registered ones share a
    // number.
    return static_cast<ATOM>(0xC000 + classes.size());
}

ATOM RegisterClassExA(const WNDCLASSEXA* windowClass)
{
    if (!windowClass) return 0;
    // Positional initialisation: the values must stay in the member order of WNDCLASSA.
    WNDCLASSA plain = {windowClass->style,         windowClass->lpfnWndProc, windowClass->cbClsExtra,
                       windowClass->cbWndExtra,    windowClass->hInstance,   windowClass->hIcon,
                       windowClass->hCursor,       windowClass->hbrBackground, windowClass->lpszMenuName,
                       windowClass->lpszClassName};
    return RegisterClassA(&plain);
}

HWND CreateWindowExA(DWORD, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND, HMENU, HINSTANCE, void*)
{
    auto& state = State();
    if (!className) return nullptr;
    auto found = state.classes.find(className);
    if (found == state.classes.end()) return nullptr;
    // The default marker in x or width decides for its partner as well: y or height is then set to
    // 0 whatever was passed.
    if (x == CW_USEDEFAULT) x = y = 0;
    if (width == CW_USEDEFAULT) width = height = 0;

    auto window = std::make_unique<NEHeadlessWindow>();
    window->className = className;
    window->title = windowName ? windowName : "";
    window->style = style;
    window->proc = found->second.lpfnWndProc;
    window->rect = {x, y, x + width, y + height};
    // A window created visible does not become active or focused; ShowWindow does that.
    window->visible = (style & WS_VISIBLE) != 0;
    HWND handle = window.get();
    state.windows.push_back(std::move(window));
    InstallCloseSignals();
    // Called after the window has joined the list, so the procedure can already use its handle in
    // calls that check Alive. The result is ignored, and lParam carries no creation data.
    if (handle->proc) handle->proc(handle, WM_CREATE, 0, 0);
    return handle;
}

BOOL DestroyWindow(HWND window)
{
    if (!Alive(window)) return FALSE;
    auto& state = State();
    // Sent while the window still counts as alive, so the procedure can query it one last time.
    // The active and focus handles are cleared afterwards, and no other window takes them over.
    if (window->proc) window->proc(window, WM_DESTROY, 0, 0);
    window->destroyed = true;
    window->visible = false;
    if (state.active == window) state.active = nullptr;
    if (state.focus == window) state.focus = nullptr;
    return TRUE;
}

BOOL IsWindow(HWND window) { return Alive(window) ? TRUE : FALSE; }

BOOL GetWindowRect(HWND window, RECT* rect)
{
    if (!Alive(window) || !rect) return FALSE;
    *rect = window->rect;
    return TRUE;
}

BOOL GetClientRect(HWND window, RECT* rect)
{
    if (!Alive(window) || !rect) return FALSE;
    RECT frame = FrameOf(window->style);
    // An 800 by 600 window with a caption and fixed border has a client area of 800 - 3 - 3 = 794
    // by 600 - 26 - 3 = 571. A window smaller than its frame gives 0, not a negative size.
    LONG width = window->rect.right - window->rect.left - frame.left - frame.right;
    LONG height = window->rect.bottom - window->rect.top - frame.top - frame.bottom;
    *rect = {0, 0, std::max<LONG>(width, 0), std::max<LONG>(height, 0)};
    return TRUE;
}

BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL)
{
    if (!Alive(window)) return FALSE;
    window->rect = {x, y, x + width, y + height};
    if (window->proc)
    {
        RECT client;
        GetClientRect(window, &client);
        // The procedure runs directly, before MoveWindow returns. The client width goes in the low
        // word and the height in the high word, so the frame is already taken off.
        window->proc(window, WM_SIZE, 0, static_cast<LPARAM>(MAKEWPARAM(client.right, client.bottom)));
    }
    return TRUE;
}

BOOL ShowWindow(HWND window, int command)
{
    if (!Alive(window)) return FALSE;
    // The result is the earlier visibility, so FALSE can also mean that a hidden window has just
    // been shown.
    BOOL wasVisible = window->visible ? TRUE : FALSE;
    window->visible = command != SW_HIDE;
    // While another program has the focus, showing a window does not take it away. Hiding leaves
    // active and focus as they are.
    if (window->visible && !State().otherProgramFocused)
    {
        State().active = window;
        State().focus = window;
    }
    return wasVisible;
}

BOOL UpdateWindow(HWND window) { return Alive(window) ? TRUE : FALSE; }

BOOL IsWindowVisible(HWND window) { return Alive(window) && window->visible ? TRUE : FALSE; }

LRESULT DefWindowProcA(HWND window, UINT message, WPARAM, LPARAM)
{
    // Closing destroys the window, whose procedure then gets WM_DESTROY. No quit is posted here,
    // so ending the message loop is up to that procedure.
    if (message == WM_CLOSE) DestroyWindow(window);
    return 0;
}

int GetSystemMetrics(int index)
{
    switch (index)
    {
        case SM_CXSCREEN:
            return kScreenWidth;
        case SM_CYSCREEN:
            return kScreenHeight;
        default:
            return 0;
    }
}

// The name pointer itself serves as the handle: non-null for any name, but with no icon behind it.
HICON LoadIconA(HINSTANCE, LPCSTR name) { return name ? const_cast<char*>(name) : nullptr; }
HCURSOR LoadCursorA(HINSTANCE, LPCSTR name) { return name ? const_cast<char*>(name) : nullptr; }
// The offset makes the handle non-null even for object 0. It is a mere number and must not be
// dereferenced.
HGDIOBJ GetStockObject(int object) { return reinterpret_cast<HGDIOBJ>(static_cast<uintptr_t>(0x1000 + object)); }

BOOL PeekMessageA(MSG* msg, HWND window, UINT filterMin, UINT filterMax, UINT removeMessage)
{
    if (!msg) return FALSE;
    // Has to come before the lock, because it may call PostMessageA, which takes the same mutex.
    TakeCloseRequest();
    auto& state = State();
    std::lock_guard<std::mutex> lock(state.queueMutex);
    // Takes the oldest message that passes the filter; those skipped keep their places.
    for (auto it = state.queue.begin(); it != state.queue.end(); ++it)
    {
        if (!Matches(*it, window, filterMin, filterMax)) continue;
        *msg = *it;
        // erase invalidates the iterator, which is harmless only because the function returns
        // right after.
        if (removeMessage & PM_REMOVE) state.queue.erase(it);
        return TRUE;
    }
    // As the original: the quit comes once the posted messages are taken.
    if (state.quitPosted && Matches(MSG{nullptr, WM_QUIT, 0, 0, 0, {0, 0}}, nullptr, filterMin, filterMax))
    {
        *msg = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(static_cast<intptr_t>(state.quitCode)), 0,
                   GetTickCount(), state.cursor};
        // A peek without PM_REMOVE leaves the quit pending. The window filter does not apply to
        // it, only the message range.
        if (removeMessage & PM_REMOVE) state.quitPosted = false;
        return TRUE;
    }
    return FALSE;
}

BOOL GetMessageA(MSG* msg, HWND window, UINT filterMin, UINT filterMax)
{
    while (!PeekMessageA(msg, window, filterMin, filterMax, PM_REMOVE)) Sleep(1);
    // Polling every millisecond, instead of sleeping until a post, also lets a close signal be
    // noticed while the queue is empty.
    return msg->message == WM_QUIT ? FALSE : TRUE;
}

BOOL TranslateMessage(const MSG* msg) { return msg && msg->message == WM_KEYDOWN ? TRUE : FALSE; }

LRESULT DispatchMessageA(const MSG* msg)
{
    // A message may outlive its window in the queue; it is dropped here, as is one posted without
    // a window.
    if (!msg || !Alive(msg->hwnd) || !msg->hwnd->proc) return 0;
    return msg->hwnd->proc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (!Alive(window) || !window->proc) return 0;
    // Runs the procedure at once on the calling thread, ahead of anything still queued.
    return window->proc(window, message, wParam, lParam);
}

BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto& state = State();
    std::lock_guard<std::mutex> lock(state.queueMutex);
    // The window is not checked here but at dispatch, so posting succeeds even for a null handle.
    state.queue.push_back(MSG{window, message, wParam, lParam, GetTickCount(), state.cursor});
    return TRUE;
}

void PostQuitMessage(int exitCode)
{
    auto& state = State();
    std::lock_guard<std::mutex> lock(state.queueMutex);
    // Kept as a flag, not a queue entry, so PeekMessageA can hold it back behind matching
    // messages. A second call before it is taken just replaces the exit code.
    state.quitPosted = true;
    state.quitCode = exitCode;
}

int ShowCursor(BOOL show)
{
    auto& state = State();
    // Calls nest: after two hides the count is -2, and two shows are needed to bring it back to 0.
    state.cursorShowCount += show ? 1 : -1;
    return state.cursorShowCount;
}

BOOL SetCursorPos(int x, int y)
{
    // Keeps the cursor on the screen: (5000, -10) becomes (1919, 0).
    State().cursor = {std::clamp(x, 0, kScreenWidth - 1), std::clamp(y, 0, kScreenHeight - 1)};
    return TRUE;
}

BOOL GetCursorPos(POINT* point)
{
    if (!point) return FALSE;
    *point = State().cursor;
    return TRUE;
}

HWND GetActiveWindow() { return State().otherProgramFocused ? nullptr : State().active; }

HWND GetForegroundWindow() { return State().otherProgramFocused ? &g_otherProgram : State().active; }

HWND SetActiveWindow(HWND window)
{
    // Read before any change and returned even while another program is in front. Activating a
    // window here does not end that state; SetForegroundWindow does.
    HWND previous = State().active;
    if (window == &g_otherProgram)
        State().otherProgramFocused = true;
    else if (Alive(window))
        State().active = window;
    return previous;
}

BOOL SetForegroundWindow(HWND window)
{
    if (window == &g_otherProgram)
    {
        State().otherProgramFocused = true;
        return TRUE;
    }
    if (!Alive(window)) return FALSE;
    // Brings the program back to the front. The focus handle is not touched, so GetFocus answers
    // the earlier one again.
    State().otherProgramFocused = false;
    State().active = window;
    return TRUE;
}

HWND SetFocus(HWND window)
{
    HWND previous = State().focus;
    // A null or dead handle leaves the focus where it was.
    if (Alive(window)) State().focus = window;
    return previous;
}

HWND GetFocus() { return State().otherProgramFocused ? nullptr : State().focus; }

namespace NEPlatformTest
{

// Takes the same path as a signal: WM_CLOSE is posted at the next PeekMessageA that finds a living
// window.
void RequestClose() { g_closeRequested = true; }

void SetOtherProgramFocused(bool focused) { State().otherProgramFocused = focused; }

int CursorShowCount() { return State().cursorShowCount; }

void ResetWindowing()
{
    auto& state = State();
    {
        std::lock_guard<std::mutex> lock(state.queueMutex);
        state.queue.clear();
        state.quitPosted = false;
        state.quitCode = 0;
    }
    // Frees the windows without sending WM_DESTROY; handles from before the reset must not be used
    // again. The signal handlers stay installed.
    state.windows.clear();
    state.classes.clear();
    state.active = nullptr;
    state.focus = nullptr;
    state.otherProgramFocused = false;
    state.cursor = {kScreenWidth / 2, kScreenHeight / 2};
    state.cursorShowCount = 0;
    g_closeRequested = false;
}

} // namespace NEPlatformTest
