#include "engine/script/NEScriptFunctions.h"

#include "engine/script/NELuaScript.h"
#include "engine/script/NEScriptDebug.h"
#include "engine/script/NEScriptEngine.h"
#include "engine/script/NEScriptHost.h"
#include "engine/script/NEScriptMatrix.h"

namespace
{

// Every name is also the function's global name in the scripts.
const std::array<NEScriptFunction, kLuaFunctionCount> kLuaFunctions = {
    // Cameras
    NEScriptFunction{"NECameraAdd", NEScriptNoResult},
    NEScriptFunction{"NECameraSetFov", NEScriptNoResult},
    NEScriptFunction{"NECameraMouseToWorld", NEScriptNoResult},
    // Debug output; NEDebugEdit, NEDebugClear and NEDebugAddLine accept their arguments and change
    // nothing: the engine draws no debug text or lines.
    NEScriptFunction{"NEDebugAdd", NEDebugAdd},
    NEScriptFunction{"NEDebugEdit", NEScriptNoResult},
    NEScriptFunction{"NEDebugStack", NEDebugStack},
    NEScriptFunction{"NEDebugClear", NEScriptNoResult},
    NEScriptFunction{"NEDebugAddLine", NEScriptNoResult},
    // Engine. NEEngineSetCamera waits for the camera pool, NEEngineSetSkyBox, NEEngineListModels and
    // NEEngineReloadModels for the mesh bank's meshes, NEEngineListCollisions and NEEngineListActiveNode
    // for the world manager's and the scene graph's listings.
    NEScriptFunction{"NEEngineGetTickCount", NEEngineGetTickCount},
    NEScriptFunction{"NEEngineSetCamera", NEScriptNoResult},
    NEScriptFunction{"NEEngineTerminate", NEEngineTerminate},
    NEScriptFunction{"NEEngineGetArg", NEEngineGetArg},
    NEScriptFunction{"NEEngineGetExePath", NEEngineGetExePath},
    NEScriptFunction{"NEEngineGetWindowWidth", NEEngineGetWindowWidth},
    NEScriptFunction{"NEEngineGetWindowHeight", NEEngineGetWindowHeight},
    NEScriptFunction{"NEEngineSetSkyBox", NEScriptNoResult},
    NEScriptFunction{"NEEngineDumpMemoryUsage", NEEngineDumpMemoryUsage},
    NEScriptFunction{"NEEngineListTextures", NEEngineListTextures},
    NEScriptFunction{"NEEngineListModels", NEScriptNoResult},
    NEScriptFunction{"NEEngineListCollisions", NEScriptNoResult},
    NEScriptFunction{"NEEngineListActiveNode", NEScriptNoResult},
    NEScriptFunction{"NEEngineReloadModels", NEScriptNoResult},
    NEScriptFunction{"NEEngineSetAmbient", NEEngineSetAmbient},
    NEScriptFunction{"NEEngineSetClearColor", NEEngineSetClearColor},
    NEScriptFunction{"NEEnginePhysicsEnabled", NEEnginePhysicsEnabled},
    NEScriptFunction{"NEEngineTakeScreenshot", NEEngineTakeScreenshot},
    NEScriptFunction{"NEEngineSetDebugRenderer", NEEngineSetDebugRenderer},
    // Input
    NEScriptFunction{"NEInputUpdate", NEScriptNoResult},
    NEScriptFunction{"NEInputDown", NEScriptNoResult},
    NEScriptFunction{"NEInputPress", NEScriptNoResult},
    NEScriptFunction{"NEInputRepeat", NEScriptNoResult},
    NEScriptFunction{"NEInputTranslate", NEScriptNoResult},
    NEScriptFunction{"NEInputGetMousePos", NEScriptNoResult},
    NEScriptFunction{"NEInputGetMouseWheel", NEScriptNoResult},
    NEScriptFunction{"NEInputShowCursor", NEScriptNoResult},
    NEScriptFunction{"NEInputHaveGamepad", NEScriptNoResult},
    NEScriptFunction{"NEInputGamepadDown", NEScriptNoResult},
    NEScriptFunction{"NEInputGamepadPress", NEScriptNoResult},
    NEScriptFunction{"NEInputGamepadDirection", NEScriptNoResult},
    NEScriptFunction{"NEInputGamepadView", NEScriptNoResult},
    NEScriptFunction{"NEInputGamepadPOV", NEScriptNoResult},
    // Lights
    NEScriptFunction{"NELightAdd", NEScriptNoResult},
    NEScriptFunction{"NELightSetEnabled", NEScriptNoResult},
    NEScriptFunction{"NELightSetColor", NEScriptNoResult},
    NEScriptFunction{"NELightSetDirection", NEScriptNoResult},
    NEScriptFunction{"NELightSetRange", NEScriptNoResult},
    NEScriptFunction{"NELightSetCone", NEScriptNoResult},
    NEScriptFunction{"NELightSetParam", NEScriptNoResult},
    // Models
    NEScriptFunction{"NEModelAdd", NEScriptNoResult},
    NEScriptFunction{"NEModelPreload", NEScriptNoResult},
    NEScriptFunction{"NEModelSetVisible", NEScriptNoResult},
    NEScriptFunction{"NEModelSetCollide", NEScriptNoResult},
    NEScriptFunction{"NEModelUpdate", NEScriptNoResult},
    NEScriptFunction{"NEModelDrawWireframe", NEScriptNoResult},
    NEScriptFunction{"NEModelGetCollision", NEScriptNoResult},
    // Sub-models
    NEScriptFunction{"NESubModelSetVisible", NEScriptNoResult},
    // Model animation
    NEScriptFunction{"NEModelSetAnimationFrames", NEScriptNoResult},
    NEScriptFunction{"NEModelSetAnimationT", NEScriptNoResult},
    // Particles
    NEScriptFunction{"NEParticleLimit", NEScriptNoResult},
    NEScriptFunction{"NEParticlePass", NEScriptNoResult},
    // Decals
    NEScriptFunction{"NEDecalAdd", NEScriptNoResult},
    // Textures
    NEScriptFunction{"NETextureSize", NEScriptNoResult},
    NEScriptFunction{"NETextureReloadAdd", NEScriptNoResult},
    NEScriptFunction{"NETextureReload", NEScriptNoResult},
    // Scene-graph nodes
    NEScriptFunction{"NENodeChange", NEScriptNoResult},
    // Scene objects
    NEScriptFunction{"NEObjectSetPosition", NEScriptNoResult},
    NEScriptFunction{"NEObjectSetRotation", NEScriptNoResult},
    NEScriptFunction{"NEObjectSetScale", NEScriptNoResult},
    NEScriptFunction{"NEObjectSetPositionVector", NEScriptNoResult},
    NEScriptFunction{"NEObjectSetRotationVector", NEScriptNoResult},
    NEScriptFunction{"NEObjectGetForward", NEScriptNoResult},
    NEScriptFunction{"NEObjectGetRight", NEScriptNoResult},
    NEScriptFunction{"NEObjectGetUp", NEScriptNoResult},
    NEScriptFunction{"NEObjectGetPosition", NEScriptNoResult},
    NEScriptFunction{"NEObjectGetRotation", NEScriptNoResult},
    NEScriptFunction{"NEObjectGetWorldPosition", NEScriptNoResult},
    NEScriptFunction{"NEObjectDelete", NEScriptNoResult},
    NEScriptFunction{"NEObjectCreatePhysicDummy", NEScriptNoResult},
    NEScriptFunction{"NEObjectDeletePhysicDummy", NEScriptNoResult},
    // Script code
    NEScriptFunction{"NEScriptReload", NEScriptReload},
    NEScriptFunction{"NEScriptBaseRequire", NEScriptBaseRequire},
    NEScriptFunction{"NEScriptRequire", NEScriptRequire},
    NEScriptFunction{"NEScriptRun", NEScriptRun},
    // Ray casts; NERaycastLineEditor is the same function as NERaycastLineFast under a second name.
    NEScriptFunction{"NERaycastLine", NEScriptNoResult},
    NEScriptFunction{"NERaycastLineFast", NEScriptNoResult},
    NEScriptFunction{"NERaycastLineEditor", NEScriptNoResult},
    NEScriptFunction{"NERaycastFindModels", NEScriptNoResult},
    // Script-visible files
    NEScriptFunction{"NEFileManagerOpen", NEScriptNoResult},
    NEScriptFunction{"NEFileManagerClose", NEScriptNoResult},
    NEScriptFunction{"NEFileManagerWrite", NEScriptNoResult},
    NEScriptFunction{"NEFileManagerRead", NEScriptNoResult},
    NEScriptFunction{"NEFileManagerDuplicate", NEScriptNoResult},
    NEScriptFunction{"NEFileManagerListDirectory", NEScriptNoResult},
    NEScriptFunction{"NEFileManagerIsFolder", NEScriptNoResult},
    // Sound
    NEScriptFunction{"NESoundAddSound2D", NEScriptNoResult},
    NEScriptFunction{"NESoundAddSound3D", NEScriptNoResult},
    NEScriptFunction{"NESoundPlaySound2D", NEScriptNoResult},
    NEScriptFunction{"NESoundPlaySound3D", NEScriptNoResult},
    NEScriptFunction{"NESoundIsPlaying", NEScriptNoResult},
    NEScriptFunction{"NESoundIsValid", NEScriptNoResult},
    NEScriptFunction{"NESoundSetVolume", NEScriptNoResult},
    NEScriptFunction{"NESoundSetOcclusion", NEScriptNoResult},
    NEScriptFunction{"NESoundGetPosition", NEScriptNoResult},
    NEScriptFunction{"NESoundSetPosition", NEScriptNoResult},
    NEScriptFunction{"NESoundStop", NEScriptNoResult},
    // The kept matrix
    NEScriptFunction{"NEMatrixMul", NEMatrixMul},
    NEScriptFunction{"NEMatrixMulLast", NEMatrixMulLast},
    NEScriptFunction{"NEMatrixMulNormal", NEMatrixMulNormal},
    // GUI
    NEScriptFunction{"NEGuiAdd", NEScriptNoResult},
    NEScriptFunction{"NEGuiSetVisible", NEScriptNoResult},
    NEScriptFunction{"NEGuiSetPosition", NEScriptNoResult},
    NEScriptFunction{"NEGuiSetDepth", NEScriptNoResult},
    NEScriptFunction{"NEGuiSetSize", NEScriptNoResult},
    NEScriptFunction{"NEGuiSetUV", NEScriptNoResult},
    NEScriptFunction{"NEGuiSetAlpha", NEScriptNoResult},
    NEScriptFunction{"NEGuiDelete", NEScriptNoResult},
    NEScriptFunction{"NEGuiSetColor", NEScriptNoResult},
    NEScriptFunction{"NEGuiSetRotation", NEScriptNoResult},
    NEScriptFunction{"NEGuiSetPivot", NEScriptNoResult},
    NEScriptFunction{"NEGuiSetFont", NEScriptNoResult},
    NEScriptFunction{"NEGuiSetText", NEScriptNoResult},
    NEScriptFunction{"NEGuiSetTextSpacing", NEScriptNoResult},
    NEScriptFunction{"NEGuiSetTextScale", NEScriptNoResult},
    // File time
    NEScriptFunction{"NEFileTime", NEScriptNoResult},
    // XML documents
    NEScriptFunction{"NEXMLOpen", NEScriptNoResult},
    NEScriptFunction{"NEXMLClose", NEScriptNoResult},
    NEScriptFunction{"NEXMLName", NEScriptNoResult},
    NEScriptFunction{"NEXMLMarker", NEScriptNoResult},
    NEScriptFunction{"NEXMLChild", NEScriptNoResult},
    NEScriptFunction{"NEXMLHas", NEScriptNoResult},
    NEScriptFunction{"NEXMLAttrib", NEScriptNoResult},
    NEScriptFunction{"NEXMLNumChild", NEScriptNoResult},
    NEScriptFunction{"NEXMLRow", NEScriptNoResult},
    NEScriptFunction{"NEXMLColumn", NEScriptNoResult},
    NEScriptFunction{"NEXMLText", NEScriptNoResult},
    // Shaders
    NEScriptFunction{"NEShaderReload", NEScriptNoResult},
    NEScriptFunction{"NEShaderHandleGetHandle", NEScriptNoResult},
    NEScriptFunction{"NEShaderHandleSetFloat", NEScriptNoResult},
    NEScriptFunction{"NEShaderHandleSetVector2", NEScriptNoResult},
    NEScriptFunction{"NEShaderHandleSetVector3", NEScriptNoResult},
    NEScriptFunction{"NEShaderParamGetHandle", NEScriptNoResult},
    NEScriptFunction{"NEShaderParamGetValue", NEScriptNoResult},
    NEScriptFunction{"NEShaderParamSetFloat", NEScriptNoResult},
    NEScriptFunction{"NEShaderParamSetVector2", NEScriptNoResult},
    NEScriptFunction{"NEShaderParamSetVector3", NEScriptNoResult},
    NEScriptFunction{"NEShaderParamSetVector4", NEScriptNoResult},
    // Slots
    NEScriptFunction{"NESlotAdd", NEScriptNoResult},
    // Physics
    NEScriptFunction{"NEPhysicsPush", NEScriptNoResult},
    NEScriptFunction{"NEPhysicsClearForces", NEScriptNoResult},
    NEScriptFunction{"NEPhysicsSetFixed", NEScriptNoResult},
    NEScriptFunction{"NEPhysicsSetMass", NEScriptNoResult},
    NEScriptFunction{"NEPhysicsGetMass", NEScriptNoResult},
};

const std::array<NEScriptFunction, kGameServiceFunctionCount> kGameServiceFunctions = {
    NEScriptFunction{"NGLeaderboardSend", NEScriptNoResult},
    NEScriptFunction{"NGMD5Encrypt", NEScriptNoResult},
    NEScriptFunction{"NGCrc32", NEScriptNoResult},
    NEScriptFunction{"NGCompileXML", NEScriptNoResult},
};

template<size_t Count>
void Register(const std::array<NEScriptFunction, Count>& functions)
{
    NELuaScript* script = NELuaScript::Instance();
    if (!script) return;
    for (const NEScriptFunction& function : functions)
        script->RegisterFunction(function.name, function.function);
}

} // namespace

int NEScriptNoResult(lua_State*)
{
    return 0;
}

const std::array<NEScriptFunction, kLuaFunctionCount>& NELuaFunctions()
{
    return kLuaFunctions;
}

const std::array<NEScriptFunction, kGameServiceFunctionCount>& NEGameServiceFunctions()
{
    return kGameServiceFunctions;
}

// The managers the functions use are reached through their process-wide pointers at each call, so
// a call made while the engine stops finds a manager gone instead of a freed one.
void RegisterLuaFunctions()
{
    Register(kLuaFunctions);
}

void RegisterGameServiceFunctions()
{
    Register(kGameServiceFunctions);
}
