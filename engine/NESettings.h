// The settings record and its two files: the settings file ("Settings\Settings.xml" or the one named
// on the command line) and, when the settings ask for it, "Settings\User.xml", whose screen values
// override the display values.
#pragma once

#include "platform/NEWin32.h"

#include <string>

// Every value read from the settings files. A key that is absent keeps its zero: an empty text, 0,
// 0.0 or false.
struct EngineSettings
{
    HWND window = nullptr;        // set by the shell once the window exists
    HINSTANCE instance = nullptr; // always null
    int width = 0;
    int height = 0;
    bool windowed = false;
    const char* commandLine = nullptr; // the shell's command line, not owned
    bool sound = false;
    std::string applicationFolder; // the executable's folder, with its final backslash
    std::string texturePath;
    std::string modelPath;
    std::string scriptPath;
    std::string shaderPath;
    bool debugPrint = false; // accepted and kept; nothing reads the three debug values
    bool debugLog = false;
    int debugLines = 0;
    bool lightCountWarning = false;
    std::string renderer;
    bool clearBackBuffer = false;
    float physicsGravity = 0.0f;
    int shadows = 0;
    int posX = 0; // -1 asks the shell to centre the window
    int posY = 0;
    std::string caption;
    std::string exec; // the main script's name, without extension
    bool borders = false;
    bool aa = false;
    bool bloom = false;
    bool userXml = false;
};

// Makes the executable's folder the working directory and reads the settings file. A file that
// cannot be opened under its name is read from the executable's folder, which then also goes in
// front of every path value. A file that cannot be read, or whose root is not "settings", shows the
// "Error loading..." box and gives false.
bool LoadSettings(const std::string& fileName, EngineSettings& settings);

// Applies "Settings\User.xml" when "user_xml" is set; a missing file or another root changes
// nothing.
void LoadUserSettings(EngineSettings& settings);

// The executable's folder up to and including its last backslash; empty when the path has none.
std::string ApplicationFolder();
