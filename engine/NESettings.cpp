/*
 * Fills one settings record from XML attributes in two passes. LoadSettings makes the executable's
 * folder the working directory and then walks the settings file section by section.
 * LoadUserSettings comes after it, because it depends on the flag read there and opens its own
 * file by a relative name. Both move the document's cursor with NextChild, and the small readers
 * take their values from whatever element the cursor is on.
 */
#include "engine/NESettings.h"

#include "engine/NEXMLDocument.h"
#include "platform/NEPath.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace
{

constexpr const char* kUserSettingsFile = "Settings\\User.xml";

// Each reader stores the value only when the element carries the key, so a later element or var
// replaces an earlier one and an absent key keeps what was there.
void ReadText(const NEXMLDocument& doc, const char* key, std::string& value)
{
    if (doc.HasAttribute(key)) value = doc.GetAttribute(key);
}

void ReadBool(const NEXMLDocument& doc, const char* key, bool& value)
{
    // Only the exact text "true" gives true, so a key that is present as "1" or "True" stores
    // false over an earlier true.
    if (doc.HasAttribute(key)) value = doc.GetAttributeBool(key);
}

void ReadInt(const NEXMLDocument& doc, const char* key, int& value)
{
    // The conversion is atoi: "12px" stores 12, and a present but empty or non-numeric value
    // stores 0.
    if (doc.HasAttribute(key)) value = doc.GetAttributeInt(key);
}

void ReadFloat(const NEXMLDocument& doc, const char* key, float& value)
{
    if (doc.HasAttribute(key)) value = doc.GetAttributeFloat(key);
}

void ReadEngineVar(const NEXMLDocument& doc, EngineSettings& settings)
{
    ReadText(doc, "caption", settings.caption);
    ReadBool(doc, "sound", settings.sound);
    ReadBool(doc, "debug_print", settings.debugPrint);
    ReadBool(doc, "debug_log", settings.debugLog);
    ReadInt(doc, "debug_lines", settings.debugLines);
    ReadBool(doc, "lightnum_warning", settings.lightCountWarning);
    ReadText(doc, "renderer", settings.renderer);
    ReadBool(doc, "clear_backbuffer", settings.clearBackBuffer);
    ReadFloat(doc, "physics_gravity", settings.physicsGravity);
}

void ReadDisplayVar(const NEXMLDocument& doc, EngineSettings& settings)
{
    ReadInt(doc, "width", settings.width);
    ReadInt(doc, "height", settings.height);
    ReadBool(doc, "windowed", settings.windowed);
    ReadBool(doc, "borders", settings.borders);
    ReadInt(doc, "posx", settings.posX);
    ReadInt(doc, "posy", settings.posY);
    ReadBool(doc, "aa", settings.aa);
    ReadBool(doc, "bloom", settings.bloom);
    ReadInt(doc, "shadows", settings.shadows);
}

// One path value per type: a later var of the same type replaces the earlier one.
void ReadPathVar(const NEXMLDocument& doc, const std::string& prefix, EngineSettings& settings)
{
    // A var lacking either key is skipped whole, and a type that matches none of the names below
    // changes nothing.
    if (!doc.HasAttribute("type") || !doc.HasAttribute("path")) return;
    const std::string type = doc.GetAttribute("type");
    // With the prefix "C:\Game\" a path of "Data\" becomes "C:\Game\Data\"; with an empty prefix
    // it stays relative to the working directory.
    const std::string path = prefix + doc.GetAttribute("path");
    if (type == "script")
    {
        settings.scriptPath = path;
        // Read without a presence test, so a script var that has no exec key empties the name set
        // by an earlier one.
        settings.exec = doc.GetAttribute("exec");
    }
    else if (type == "texture")
        settings.texturePath = path;
    else if (type == "model")
        settings.modelPath = path;
    else if (type == "shader")
        settings.shaderPath = path;
}

// Calls read for every "var" under every section element of that name.
template<typename Read>
void ForEachVar(NEXMLDocument& doc, const char* section, Read read)
{
    while (doc.NextChild(section, 0))
    {
        // Taken while the section is still the current element, since visiting a var moves the
        // cursor above it. When the vars run out the cursor is back on the section, and the outer
        // call can go on to the next one.
        const int parent = doc.Marker();
        // Here the cursor is on the section itself, so the callback can read the section's own
        // attributes before any var.
        read(true);
        while (doc.NextChild("var", parent)) read(false);
    }
}

std::string ModulePath()
{
    // The path may be longer than any fixed buffer: grow until the whole path fits.
    constexpr size_t kLongestPath = size_t(1) << 20;
    std::vector<char> buffer(4096);
    for (;;)
    {
        const DWORD length = GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        // A cut-off path returns the full buffer size, so a smaller length means that the whole
        // path fitted. The size doubles from 4096 to at most 1048576, where a cut path is accepted
        // without its last byte, the terminator. A failed call returns 0 and gives an empty
        // string.
        if (length < buffer.size() || buffer.size() >= kLongestPath)
            return std::string(buffer.data(), std::min<size_t>(length, buffer.size() - 1));
        buffer.resize(buffer.size() * 2);
    }
}

bool CanOpen(const std::string& name)
{
    FILE* file = NEPlatformFopen(name.c_str(), "rb");
    if (!file) return false;
    std::fclose(file);
    return true;
}

} // namespace

std::string ApplicationFolder()
{
    const std::string path = ModulePath();
    const size_t slash = path.rfind('\\');
    // For "C:\Game\Run.exe" the last backslash is at 7, and the first 8 characters, "C:\Game\",
    // are returned.
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool LoadSettings(const std::string& fileName, EngineSettings& settings)
{
    settings.applicationFolder = ApplicationFolder();
    // Must come before the file is looked for, as a relative name is resolved against the working
    // directory.
    if (!settings.applicationFolder.empty()) SetCurrentDirectoryA(settings.applicationFolder.c_str());

    const std::string prefix = CanOpen(fileName) ? std::string() : settings.applicationFolder;
    const std::string fullName = prefix + fileName;
    NEXMLDocument doc;
    if (!doc.Open(fullName.c_str()) || doc.GetRootName() != "settings")
    {
        MessageBoxA(nullptr, fullName.c_str(), "Error loading...", MB_TASKMODAL);
        return false;
    }

    // Each pass ends with the cursor back on the root, which leaves it ready for the next section
    // name.
    ForEachVar(doc, "engine",
               [&](bool section)
               {
                   if (!section) ReadEngineVar(doc, settings);
               });
    ForEachVar(doc, "display_settings",
               [&](bool section)
               {
                   if (section)
                       ReadBool(doc, "user_xml", settings.userXml);
                   else
                       ReadDisplayVar(doc, settings);
               });
    ForEachVar(doc, "paths",
               [&](bool section)
               {
                   if (!section) ReadPathVar(doc, prefix, settings);
               });
    return true;
}

void LoadUserSettings(EngineSettings& settings)
{
    if (!settings.userXml) return;
    NEXMLDocument doc;
    // Leaves before any value is touched. A missing file is only logged by Open, but one that is
    // there and cannot be parsed also posts the quit.
    if (!doc.Open(kUserSettingsFile) || doc.GetRootName() != "user") return;
    // The values sit on the screen elements themselves, not on var children; with several screens
    // the last one carrying a key wins.
    while (doc.NextChild("screen", 0))
    {
        ReadInt(doc, "width", settings.width);
        ReadInt(doc, "height", settings.height);
        ReadBool(doc, "windowed", settings.windowed);
        // The user file's name for the value that the settings file calls "bloom".
        ReadBool(doc, "postprocessing", settings.bloom);
        ReadBool(doc, "aa", settings.aa);
        ReadInt(doc, "shadows", settings.shadows);
    }
}
