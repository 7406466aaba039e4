/*
 * Holds the window handle that other code shares, null at start.
 */
#include "engine/NEShell.h"

HWND g_hWnd = nullptr;
