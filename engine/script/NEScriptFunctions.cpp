#include "engine/script/NEScriptFunctions.h"

#include "engine/script/NELuaScript.h"
#include "engine/script/NEScriptDebug.h"
#include "engine/script/NEScriptEngine.h"
#include "engine/script/NEScriptFiles.h"
#include "engine/script/NEScriptGui.h"
#include "engine/script/NEScriptHost.h"
#include "engine/script/NEScriptInput.h"
#include "engine/script/NEScriptMatrix.h"
#include "engine/script/NEScriptServices.h"
#include "engine/script/NEScriptShader.h"
#include "engine/script/NEScriptSound.h"
#include "engine/script/NEScriptTexture.h"
#include "engine/script/NEScriptXML.h"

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
    NEScriptFunction{"NEInputUpdate", NEInputUpdate},
    NEScriptFunction{"NEInputDown", NEInputDown},
    NEScriptFunction{"NEInputPress", NEInputPress},
    NEScriptFunction{"NEInputRepeat", NEInputRepeat},
    NEScriptFunction{"NEInputTranslate", NEInputTranslate},
    NEScriptFunction{"NEInputGetMousePos", NEInputGetMousePos},
    NEScriptFunction{"NEInputGetMouseWheel", NEInputGetMouseWheel},
    NEScriptFunction{"NEInputShowCursor", NEInputShowCursor},
    NEScriptFunction{"NEInputHaveGamepad", NEInputHaveGamepad},
    NEScriptFunction{"NEInputGamepadDown", NEInputGamepadDown},
    NEScriptFunction{"NEInputGamepadPress", NEInputGamepadPress},
    NEScriptFunction{"NEInputGamepadDirection", NEInputGamepadDirection},
    NEScriptFunction{"NEInputGamepadView", NEInputGamepadView},
    NEScriptFunction{"NEInputGamepadPOV", NEInputGamepadPOV},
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
    NEScriptFunction{"NETextureSize", NETextureSize},
    NEScriptFunction{"NETextureReloadAdd", NETextureReloadAdd},
    NEScriptFunction{"NETextureReload", NETextureReload},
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
    NEScriptFunction{"NEFileManagerOpen", NEFileManagerOpen},
    NEScriptFunction{"NEFileManagerClose", NEFileManagerClose},
    NEScriptFunction{"NEFileManagerWrite", NEFileManagerWrite},
    NEScriptFunction{"NEFileManagerRead", NEFileManagerRead},
    NEScriptFunction{"NEFileManagerDuplicate", NEFileManagerDuplicate},
    NEScriptFunction{"NEFileManagerListDirectory", NEFileManagerListDirectory},
    NEScriptFunction{"NEFileManagerIsFolder", NEFileManagerIsFolder},
    // Sound
    NEScriptFunction{"NESoundAddSound2D", NESoundAddSound2D},
    NEScriptFunction{"NESoundAddSound3D", NESoundAddSound3D},
    NEScriptFunction{"NESoundPlaySound2D", NESoundPlaySound2D},
    NEScriptFunction{"NESoundPlaySound3D", NESoundPlaySound3D},
    NEScriptFunction{"NESoundIsPlaying", NESoundIsPlaying},
    NEScriptFunction{"NESoundIsValid", NESoundIsValid},
    NEScriptFunction{"NESoundSetVolume", NESoundSetVolume},
    NEScriptFunction{"NESoundSetOcclusion", NESoundSetOcclusion},
    NEScriptFunction{"NESoundGetPosition", NESoundGetPosition},
    NEScriptFunction{"NESoundSetPosition", NESoundSetPosition},
    NEScriptFunction{"NESoundStop", NESoundStop},
    // The kept matrix
    NEScriptFunction{"NEMatrixMul", NEMatrixMul},
    NEScriptFunction{"NEMatrixMulLast", NEMatrixMulLast},
    NEScriptFunction{"NEMatrixMulNormal", NEMatrixMulNormal},
    // GUI
    NEScriptFunction{"NEGuiAdd", NEGuiAdd},
    NEScriptFunction{"NEGuiSetVisible", NEGuiSetVisible},
    NEScriptFunction{"NEGuiSetPosition", NEGuiSetPosition},
    NEScriptFunction{"NEGuiSetDepth", NEGuiSetDepth},
    NEScriptFunction{"NEGuiSetSize", NEGuiSetSize},
    NEScriptFunction{"NEGuiSetUV", NEGuiSetUV},
    NEScriptFunction{"NEGuiSetAlpha", NEGuiSetAlpha},
    NEScriptFunction{"NEGuiDelete", NEGuiDelete},
    NEScriptFunction{"NEGuiSetColor", NEGuiSetColor},
    NEScriptFunction{"NEGuiSetRotation", NEGuiSetRotation},
    NEScriptFunction{"NEGuiSetPivot", NEGuiSetPivot},
    NEScriptFunction{"NEGuiSetFont", NEGuiSetFont},
    NEScriptFunction{"NEGuiSetText", NEGuiSetText},
    NEScriptFunction{"NEGuiSetTextSpacing", NEGuiSetTextSpacing},
    NEScriptFunction{"NEGuiSetTextScale", NEGuiSetTextScale},
    // File time
    NEScriptFunction{"NEFileTime", NEFileTime},
    // XML documents
    NEScriptFunction{"NEXMLOpen", NEXMLOpen},
    NEScriptFunction{"NEXMLClose", NEXMLClose},
    NEScriptFunction{"NEXMLName", NEXMLName},
    NEScriptFunction{"NEXMLMarker", NEXMLMarker},
    NEScriptFunction{"NEXMLChild", NEXMLChild},
    NEScriptFunction{"NEXMLHas", NEXMLHas},
    NEScriptFunction{"NEXMLAttrib", NEXMLAttrib},
    NEScriptFunction{"NEXMLNumChild", NEXMLNumChild},
    NEScriptFunction{"NEXMLRow", NEXMLRow},
    NEScriptFunction{"NEXMLColumn", NEXMLColumn},
    NEScriptFunction{"NEXMLText", NEXMLText},
    // Shaders. NEShaderParamGetHandle waits for the model records of the world manager's pools; the
    // functions taking the parameter numbers it hands out are bound.
    NEScriptFunction{"NEShaderReload", NEShaderReload},
    NEScriptFunction{"NEShaderHandleGetHandle", NEShaderHandleGetHandle},
    NEScriptFunction{"NEShaderHandleSetFloat", NEShaderHandleSetFloat},
    NEScriptFunction{"NEShaderHandleSetVector2", NEShaderHandleSetVector2},
    NEScriptFunction{"NEShaderHandleSetVector3", NEShaderHandleSetVector3},
    NEScriptFunction{"NEShaderParamGetHandle", NEScriptNoResult},
    NEScriptFunction{"NEShaderParamGetValue", NEShaderParamGetValue},
    NEScriptFunction{"NEShaderParamSetFloat", NEShaderParamSetFloat},
    NEScriptFunction{"NEShaderParamSetVector2", NEShaderParamSetVector2},
    NEScriptFunction{"NEShaderParamSetVector3", NEShaderParamSetVector3},
    NEScriptFunction{"NEShaderParamSetVector4", NEShaderParamSetVector4},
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
    NEScriptFunction{"NGLeaderboardSend", NGLeaderboardSend},
    NEScriptFunction{"NGMD5Encrypt", NGMD5Encrypt},
    NEScriptFunction{"NGCrc32", NGCrc32},
    NEScriptFunction{"NGCompileXML", NGCompileXML},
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
    NEScriptShaderForgetReferences();
    Register(kLuaFunctions);
}

void RegisterGameServiceFunctions()
{
    Register(kGameServiceFunctions);
}

void ReleaseLuaFunctionState()
{
    NEScriptXMLClose();
}
