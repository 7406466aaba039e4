/*
 * Builds what a test's game folder holds and what its log should say: a settings document
 * assembled from lines of attributes, idle Lua scripts, empty effect files and the expected
 * registration lines. The settings functions only return text, while NEWriteGameScripts and
 * NEWriteEngineEffects write through the NETempDir they are given. One ordered table of names
 * feeds the registration lines, so its order is part of the expected result. NEWithoutEffectLoads
 * filters a log that was read back, so the rest can be compared exactly.
 */
#include "tests/support/NEGameFolder.h"

#include "tests/support/NETempDir.h"

#include <sstream>

namespace
{

// Pastes each line unchanged into a var element of its own, so the line renderer="low" becomes one
// var with that attribute. Nothing is escaped: callers must pass text that is already valid as XML
// attributes, quotes included.
void AppendVars(std::ostringstream& out, const std::string& vars)
{
    std::istringstream lines(vars);
    // An empty string gives no elements, and neither do blank lines, so callers may join parts
    // with spare newlines. The last line counts even without a newline at its end.
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) out << "    <var " << line << "/>\n";
}

} // namespace

// The three sections are written in a fixed order and are present even when their argument is
// empty; with the default pathVars the "paths" element simply has no children.
std::string NESettingsXml(const std::string& engineVars, const std::string& displayVars,
                          const std::string& pathVars, const std::string& displayAttributes)
{
    std::ostringstream out;
    out << "<settings>\n<engine>\n";
    AppendVars(out, engineVars);
    // The space parts the element name from its attributes and is left out when there are none.
    // The parentheses are needed because << binds more tightly than the conditional operator.
    out << "</engine>\n<display_settings" << (displayAttributes.empty() ? "" : " ") << displayAttributes
        << ">\n";
    AppendVars(out, displayVars);
    out << "</display_settings>\n<paths>\n";
    AppendVars(out, pathVars);
    out << "</paths>\n</settings>\n";
    return out.str();
}

std::string NESmallGameSettings(const std::string& renderer, const std::string& extraEngineVars)
{
    // The newline after the renderer ends its var, so extraEngineVars starts a new one; when that
    // is empty, the spare newline adds nothing. The renderer is placed between quotes as it stands
    // and so must not contain a quote itself.
    return NESettingsXml(
        "caption=\"test game\"\nrenderer=\"" + renderer + "\"\n" + extraEngineVars,
        "width=\"64\"\nheight=\"48\"\nwindowed=\"true\"\nborders=\"true\"\nposx=\"-1\"\nposy=\"-1\"",
        kNEScriptPathVar);
}

const std::vector<std::string>& NEScriptFunctionNames()
{
    // Built on the first call and kept until the process ends, so the returned reference can be
    // held. Position matters: the four NG names must stay last, because NERegistrationLines cuts
    // them off by count. A new NE function goes before them, at the place where it is registered.
    static const std::vector<std::string> names = {
        "NECameraAdd",
        "NECameraSetFov",
        "NECameraMouseToWorld",
        "NEDebugAdd",
        "NEDebugEdit",
        "NEDebugStack",
        "NEDebugClear",
        "NEDebugAddLine",
        "NEEngineGetTickCount",
        "NEEngineSetCamera",
        "NEEngineTerminate",
        "NEEngineGetArg",
        "NEEngineGetExePath",
        "NEEngineGetWindowWidth",
        "NEEngineGetWindowHeight",
        "NEEngineSetSkyBox",
        "NEEngineDumpMemoryUsage",
        "NEEngineListTextures",
        "NEEngineListModels",
        "NEEngineListCollisions",
        "NEEngineListActiveNode",
        "NEEngineReloadModels",
        "NEEngineSetAmbient",
        "NEEngineSetClearColor",
        "NEEnginePhysicsEnabled",
        "NEEngineTakeScreenshot",
        "NEEngineSetDebugRenderer",
        "NEInputUpdate",
        "NEInputDown",
        "NEInputPress",
        "NEInputRepeat",
        "NEInputTranslate",
        "NEInputGetMousePos",
        "NEInputGetMouseWheel",
        "NEInputShowCursor",
        "NEInputHaveGamepad",
        "NEInputGamepadDown",
        "NEInputGamepadPress",
        "NEInputGamepadDirection",
        "NEInputGamepadView",
        "NEInputGamepadPOV",
        "NELightAdd",
        "NELightSetEnabled",
        "NELightSetColor",
        "NELightSetDirection",
        "NELightSetRange",
        "NELightSetCone",
        "NELightSetParam",
        "NEModelAdd",
        "NEModelPreload",
        "NEModelSetVisible",
        "NEModelSetCollide",
        "NEModelUpdate",
        "NEModelDrawWireframe",
        "NEModelGetCollision",
        "NESubModelSetVisible",
        "NEModelSetAnimationFrames",
        "NEModelSetAnimationT",
        "NEParticleLimit",
        "NEParticlePass",
        "NEDecalAdd",
        "NETextureSize",
        "NETextureReloadAdd",
        "NETextureReload",
        "NENodeChange",
        "NEObjectSetPosition",
        "NEObjectSetRotation",
        "NEObjectSetScale",
        "NEObjectSetPositionVector",
        "NEObjectSetRotationVector",
        "NEObjectGetForward",
        "NEObjectGetRight",
        "NEObjectGetUp",
        "NEObjectGetPosition",
        "NEObjectGetRotation",
        "NEObjectGetWorldPosition",
        "NEObjectDelete",
        "NEObjectCreatePhysicDummy",
        "NEObjectDeletePhysicDummy",
        "NEScriptReload",
        "NEScriptBaseRequire",
        "NEScriptRequire",
        "NEScriptRun",
        "NERaycastLine",
        "NERaycastLineFast",
        "NERaycastLineEditor",
        "NERaycastFindModels",
        "NEFileManagerOpen",
        "NEFileManagerClose",
        "NEFileManagerWrite",
        "NEFileManagerRead",
        "NEFileManagerDuplicate",
        "NEFileManagerListDirectory",
        "NEFileManagerIsFolder",
        "NESoundAddSound2D",
        "NESoundAddSound3D",
        "NESoundPlaySound2D",
        "NESoundPlaySound3D",
        "NESoundIsPlaying",
        "NESoundIsValid",
        "NESoundSetVolume",
        "NESoundSetOcclusion",
        "NESoundGetPosition",
        "NESoundSetPosition",
        "NESoundStop",
        "NEMatrixMul",
        "NEMatrixMulLast",
        "NEMatrixMulNormal",
        "NEGuiAdd",
        "NEGuiSetVisible",
        "NEGuiSetPosition",
        "NEGuiSetDepth",
        "NEGuiSetSize",
        "NEGuiSetUV",
        "NEGuiSetAlpha",
        "NEGuiDelete",
        "NEGuiSetColor",
        "NEGuiSetRotation",
        "NEGuiSetPivot",
        "NEGuiSetFont",
        "NEGuiSetText",
        "NEGuiSetTextSpacing",
        "NEGuiSetTextScale",
        "NEFileTime",
        "NEXMLOpen",
        "NEXMLClose",
        "NEXMLName",
        "NEXMLMarker",
        "NEXMLChild",
        "NEXMLHas",
        "NEXMLAttrib",
        "NEXMLNumChild",
        "NEXMLRow",
        "NEXMLColumn",
        "NEXMLText",
        "NEShaderReload",
        "NEShaderHandleGetHandle",
        "NEShaderHandleSetFloat",
        "NEShaderHandleSetVector2",
        "NEShaderHandleSetVector3",
        "NEShaderParamGetHandle",
        "NEShaderParamGetValue",
        "NEShaderParamSetFloat",
        "NEShaderParamSetVector2",
        "NEShaderParamSetVector3",
        "NEShaderParamSetVector4",
        "NESlotAdd",
        "NEPhysicsPush",
        "NEPhysicsClearForces",
        "NEPhysicsSetFixed",
        "NEPhysicsSetMass",
        "NEPhysicsGetMass",
        "NGLeaderboardSend",
        "NGMD5Encrypt",
        "NGCrc32",
        "NGCompileXML",
    };
    return names;
}

// Derives the lines from the name table, so a function added there is expected in the log without
// a change here.
std::vector<std::string> NERegistrationLines(bool withGameServices)
{
    const std::vector<std::string>& names = NEScriptFunctionNames();
    // Without game services the last four names are dropped. The 4 has to change together with the
    // number of NG names at the end of the table.
    const size_t count = withGameServices ? names.size() : names.size() - 4;
    std::vector<std::string> lines;
    // The first line, for example, reads "[LUA] Registred Function [ NECameraAdd ]".
    for (size_t i = 0; i < count; ++i) lines.push_back("[LUA] Registred Function [ " + names[i] + " ]");
    return lines;
}

// A Lua error value need not be a string, so tostring turns it into text before it is passed on.
const char* const kNEIdleEngineScript = "function stackdump(message) NEDebugStack(tostring(message)) end\n";
// Both functions are defined, so calling them by name succeeds and changes nothing. A test that
// needs behaviour passes its own script to NEWriteGameScripts.
const char* const kNEIdleMainScript = "function init() end\nfunction update(t, dt) end\n";

// The engine script has a fixed place, but the main script goes wherever mainScriptFile says. A
// caller that picks another file must also name it in the settings, since kNEScriptPathVar points
// to "Main" in the Scripts folder.
void NEWriteGameScripts(const NETempDir& game, const std::string& mainScript,
                        const std::string& mainScriptFile, const std::string& engineScript)
{
    game.Write(kNEEngineScriptFile, engineScript);
    game.Write(mainScriptFile, mainScript);
    NEWriteEngineEffects(game);
}

// The header declares this array without a size, so other files can't count its entries; the null
// at the end is what stops a loop. New names go before it, relative to "Engine/Shaders/" and
// without the extension.
const char* const kNERenderPathEffects[] = {"DepthShader",
                                            "LowEnd",
                                            "ShadowDepthPass",
                                            "Deferred/Deferred_Geometry",
                                            "Deferred/Deferred_Decal",
                                            "Deferred/Deferred_Light",
                                            "Deferred/Deferred_PostProcess",
                                            "PostProcesses/AA",
                                            "PostProcesses/Bloom",
                                            nullptr};

void NEWriteEngineEffects(const NETempDir& game)
{
    // Walks up to the null entry. "Deferred/Deferred_Light", for example, becomes the empty file
    // "Engine/Shaders/Deferred/Deferred_Light.fxc".
    for (const char* const* name = kNERenderPathEffects; *name; ++name)
        game.Write(std::string("Engine/Shaders/") + *name + ".fxc", "");
}

// Returns a filtered copy in the original order; the log passed in stays as it was.
std::vector<std::string> NEWithoutEffectLoads(const std::vector<std::string>& log)
{
    std::vector<std::string> kept;
    // Searching backwards from position 0 can only match at the start of the line, so this is a
    // prefix test. A line with the same text further in is kept.
    for (const std::string& line : log)
        if (line.rfind("[ShaderBank] Loaded [", 0) != 0) kept.push_back(line);
    return kept;
}
