// Settings files for game folders made by tests.
#pragma once

#include <string>
#include <vector>

class NETempDir;

// A settings document: each argument holds the attributes of one "var" per line, such as
// "renderer=\"low\"", for the sections "engine", "display_settings" and "paths". displayAttributes
// goes on the "display_settings" element itself ("user_xml=\"true\"").
std::string NESettingsXml(const std::string& engineVars, const std::string& displayVars,
                          const std::string& pathVars = "", const std::string& displayAttributes = "");

// The settings' "paths" var of a game whose main script is Scripts\Main.luc.
constexpr const char* kNEScriptPathVar = "type=\"script\" path=\"Scripts\\\" exec=\"Main\"";

// A small windowed game that starts headless with the given renderer.
std::string NESmallGameSettings(const std::string& renderer = "low", const std::string& extraEngineVars = "");

// The names of the script functions in registration order: the engine's 152, then the shell's four
// game-service functions.
const std::vector<std::string>& NEScriptFunctionNames();
// The log lines of the registrations: all of them, or only the engine's 152.
std::vector<std::string> NERegistrationLines(bool withGameServices = true);

// An engine script whose "stackdump" stores the error text for the "init" dialog.
extern const char* const kNEIdleEngineScript;
// A main script with an empty "init" and "update".
extern const char* const kNEIdleMainScript;
constexpr const char* kNEEngineScriptFile = "Engine/Scripts/Engine.luc";
constexpr const char* kNEMainScriptFile = "Scripts/Main.luc";
// The log line of a game whose engine script loaded.
constexpr const char* kNEEngineScriptLoadedLine = "[LUA] Loaded Engine\\Scripts\\Engine.luc";

// The effects the render paths and post-processing draw with, as empty effect files below
// "Engine/Shaders/" (the headless device loads any file that exists).
extern const char* const kNERenderPathEffects[];
void NEWriteEngineEffects(const NETempDir& game);
// The deferred path's line for a game folder without its light volume.
constexpr const char* kNoLightVolumeLine =
    "[Renderer] No light volume [ deferred_point.xml ]: lights are not drawn";
// The log without the shader bank's lines for effects it loaded (which carry load times).
std::vector<std::string> NEWithoutEffectLoads(const std::vector<std::string>& log);

// Writes the engine script, the main script and the engine's effects into a game folder.
void NEWriteGameScripts(const NETempDir& game, const std::string& mainScript = kNEIdleMainScript,
                        const std::string& mainScriptFile = kNEMainScriptFile,
                        const std::string& engineScript = kNEIdleEngineScript);
