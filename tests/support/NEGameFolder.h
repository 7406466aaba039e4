// Settings files for game folders made by tests.
#pragma once

#include <string>

// A settings document: each argument holds the attributes of one "var" per line, such as
// "renderer=\"low\"", for the sections "engine", "display_settings" and "paths". displayAttributes
// goes on the "display_settings" element itself ("user_xml=\"true\"").
std::string NESettingsXml(const std::string& engineVars, const std::string& displayVars,
                          const std::string& pathVars = "", const std::string& displayAttributes = "");

// A small windowed game that starts headless with the given renderer.
std::string NESmallGameSettings(const std::string& renderer = "low", const std::string& extraEngineVars = "");
