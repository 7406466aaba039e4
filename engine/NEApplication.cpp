#include "engine/NEApplication.h"

#include "engine/InputManager.h"
#include "engine/NEDebugOutput.h"
#include "engine/NEShell.h"

LRESULT WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_DESTROY)
    {
        PostQuitMessage(0);
        return 0;
    }
    if (message == WM_MOUSEWHEEL)
    {
        if (InputManager* input = InputManager::Instance())
            input->SetMouseWheel(GET_WHEEL_DELTA_WPARAM(wParam));
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

int WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    WNDCLASSA wc = {};
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = WndProc;
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    wc.lpszClassName = "wndclass";
    RegisterClassA(&wc);

    g_hWnd = CreateWindowExA(0, "wndclass", "NEEngine", WS_CAPTION, 0, 0, 800, 600, nullptr, nullptr, nullptr,
                             nullptr);
    if (!g_hWnd) return 3;
    NEDebugOutput::GetInstance();
    NEDebugOutput::Write("NEEngine: window open (headless)");
    ShowWindow(g_hWnd, SW_SHOWDEFAULT);

    MSG msg = {};
    int quitCode = 0;
    for (;;)
    {
        if (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
        {
            if (msg.message == WM_QUIT)
            {
                quitCode = static_cast<int>(msg.wParam);
                break;
            }
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
            continue;
        }
        Sleep(1);
    }
    NEDebugOutput::Write("NEEngine: window closed");
    NEDebugOutput::DestroyInstance();
    return quitCode;
}
