// The program's entry point, its window procedure, and the steps of the shell that tests reach on
// their own: the command line, the window's placement and size, and the frame.
#pragma once

#include "platform/NED3D9.h"
#include "platform/NEWin32.h"

#include <string>

class NEEngine;
class NEGuiManager;
class NEPostProcessAA;
class NEPostProcessBloom;
class NERenderManager;

// Process exit codes of the failures before the message loop; after the loop the process exits
// with the code of the quit message that ended it.
constexpr int kExitSettingsNotLoaded = 1;
constexpr int kExitNoWindow = 3;

int WinMain(HINSTANCE instance, HINSTANCE previousInstance, LPSTR commandLine, int showCommand);
LRESULT WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The settings file a command line names: "-settings NAME" gives "Settings\NAME" (the name ends at
// the first blank; the character after the switch is skipped unchecked); anything else, and a
// switch with no name after it, gives "Settings\Settings.xml".
std::string ParseCommandLine(const char* commandLine);

// The position that centres a window of that size on a screen of that size (both halves truncate).
int CentredWindowPosition(int screenSize, int windowSize);

// Resizes a window in place so that its client area is width x height.
void FitClientArea(HWND window, int width, int height);

// What one frame draws with: the render path, the GUI, the optional post-process passes, and the
// rectangle of the plain copy of the output picture to the back buffer.
struct NEFrameObjects
{
    NERenderManager* renderPath = nullptr;
    NEGuiManager* gui = nullptr;
    NEPostProcessAA* aa = nullptr;
    NEPostProcessBloom* bloom = nullptr;
    RECT copyRect = {0, 0, 0, 0};
};

// One frame of the main loop: the engine's update, the scene, post-processing, the GUI, the end of
// the scene and the present, then a pending screenshot.
void RunFrame(const NEFrameObjects& frame);

// Saves the surface as the pending screenshot's file (requests 1 to 4: TGA, JPG, PNG, BMP) and
// clears the request; any other request stays and saves nothing.
void SaveScreenshot(NEEngine& engine, IDirect3DSurface9* surface);
