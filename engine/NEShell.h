// Process-wide values of the application shell.
#pragma once

#include "platform/NEWin32.h"

// The one window, written by the shell once it is created; the owner of every message box.
extern HWND g_hWnd;
