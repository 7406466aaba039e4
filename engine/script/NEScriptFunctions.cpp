/*
 * Binds script-visible names to native functions and hands them to the script host. Two constant
 * tables hold the name and function pairs, one for the engine and one for the game services, and a
 * single template walks either of them. The engine's registration first clears the shader
 * references, then registers its table; the game-service registration only registers. At the other
 * end, the release call closes the scripts' XML document and forgets the node references. The
 * tables themselves never change, so registration can run again from the same rows, and the
 * accessors expose exactly the rows that registration uses.
 */
#include "engine/script/NEScriptFunctions.h"

#include "engine/script/NELuaScript.h"
#include "engine/script/NEScriptCamera.h"
#include "engine/script/NEScriptDebug.h"
#include "engine/script/NEScriptEngine.h"
#include "engine/script/NEScriptFiles.h"
#include "engine/script/NEScriptGui.h"
#include "engine/script/NEScriptHost.h"
#include "engine/script/NEScriptInput.h"
#include "engine/script/NEScriptMatrix.h"
#include "engine/script/NEScriptModel.h"
#include "engine/script/NEScriptObject.h"
#include "engine/script/NEScriptPhysics.h"
#include "engine/script/NEScriptRaycast.h"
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
    NEScriptFunction{"NECameraAdd", NECameraAdd},
    NEScriptFunction{"NECameraSetFov", NECameraSetFov},
    NEScriptFunction{"NECameraMouseToWorld", NECameraMouseToWorld},
    // Debug output; NEDebugEdit, NEDebugClear and NEDebugAddLine accept their arguments and change
    // nothing: the engine draws no debug text or lines.
    NEScriptFunction{"NEDebugAdd", NEDebugAdd},
    NEScriptFunction{"NEDebugEdit", NEScriptNoResult},
    NEScriptFunction{"NEDebugStack", NEDebugStack},
    NEScriptFunction{"NEDebugClear", NEScriptNoResult},
    NEScriptFunction{"NEDebugAddLine", NEScriptNoResult},
    // Engine
    NEScriptFunction{"NEEngineGetTickCount", NEEngineGetTickCount},
    NEScriptFunction{"NEEngineSetCamera", NEEngineSetCamera},
    NEScriptFunction{"NEEngineTerminate", NEEngineTerminate},
    NEScriptFunction{"NEEngineGetArg", NEEngineGetArg},
    NEScriptFunction{"NEEngineGetExePath", NEEngineGetExePath},
    NEScriptFunction{"NEEngineGetWindowWidth", NEEngineGetWindowWidth},
    NEScriptFunction{"NEEngineGetWindowHeight", NEEngineGetWindowHeight},
    NEScriptFunction{"NEEngineSetSkyBox", NEEngineSetSkyBox},
    NEScriptFunction{"NEEngineDumpMemoryUsage", NEEngineDumpMemoryUsage},
    NEScriptFunction{"NEEngineListTextures", NEEngineListTextures},
    NEScriptFunction{"NEEngineListModels", NEEngineListModels},
    NEScriptFunction{"NEEngineListCollisions", NEEngineListCollisions},
    NEScriptFunction{"NEEngineListActiveNode", NEEngineListActiveNode},
    NEScriptFunction{"NEEngineReloadModels", NEEngineReloadModels},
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
    NEScriptFunction{"NELightAdd", NELightAdd},
    NEScriptFunction{"NELightSetEnabled", NELightSetEnabled},
    NEScriptFunction{"NELightSetColor", NELightSetColor},
    NEScriptFunction{"NELightSetDirection", NELightSetDirection},
    NEScriptFunction{"NELightSetRange", NELightSetRange},
    NEScriptFunction{"NELightSetCone", NELightSetCone},
    NEScriptFunction{"NELightSetParam", NELightSetParam},
    // Models
    NEScriptFunction{"NEModelAdd", NEModelAdd},
    NEScriptFunction{"NEModelPreload", NEModelPreload},
    NEScriptFunction{"NEModelSetVisible", NEModelSetVisible},
    NEScriptFunction{"NEModelSetCollide", NEModelSetCollide},
    NEScriptFunction{"NEModelUpdate", NEModelUpdate},
    NEScriptFunction{"NEModelDrawWireframe", NEModelDrawWireframe},
    NEScriptFunction{"NEModelGetCollision", NEModelGetCollision},
    // Sub-models
    NEScriptFunction{"NESubModelSetVisible", NESubModelSetVisible},
    // Model animation
    NEScriptFunction{"NEModelSetAnimationFrames", NEModelSetAnimationFrames},
    NEScriptFunction{"NEModelSetAnimationT", NEModelSetAnimationT},
    // Particles
    NEScriptFunction{"NEParticleLimit", NEParticleLimit},
    NEScriptFunction{"NEParticlePass", NEParticlePass},
    // Decals
    NEScriptFunction{"NEDecalAdd", NEDecalAdd},
    // Textures
    NEScriptFunction{"NETextureSize", NETextureSize},
    NEScriptFunction{"NETextureReloadAdd", NETextureReloadAdd},
    NEScriptFunction{"NETextureReload", NETextureReload},
    // Scene-graph nodes
    NEScriptFunction{"NENodeChange", NENodeChange},
    // Scene objects
    NEScriptFunction{"NEObjectSetPosition", NEObjectSetPosition},
    NEScriptFunction{"NEObjectSetRotation", NEObjectSetRotation},
    NEScriptFunction{"NEObjectSetScale", NEObjectSetScale},
    NEScriptFunction{"NEObjectSetPositionVector", NEObjectSetPositionVector},
    NEScriptFunction{"NEObjectSetRotationVector", NEObjectSetRotationVector},
    NEScriptFunction{"NEObjectGetForward", NEObjectGetForward},
    NEScriptFunction{"NEObjectGetRight", NEObjectGetRight},
    NEScriptFunction{"NEObjectGetUp", NEObjectGetUp},
    NEScriptFunction{"NEObjectGetPosition", NEObjectGetPosition},
    NEScriptFunction{"NEObjectGetRotation", NEObjectGetRotation},
    NEScriptFunction{"NEObjectGetWorldPosition", NEObjectGetWorldPosition},
    NEScriptFunction{"NEObjectDelete", NEObjectDelete},
    NEScriptFunction{"NEObjectCreatePhysicDummy", NEObjectCreatePhysicDummy},
    NEScriptFunction{"NEObjectDeletePhysicDummy", NEObjectDeletePhysicDummy},
    // Script code
    NEScriptFunction{"NEScriptReload", NEScriptReload},
    NEScriptFunction{"NEScriptBaseRequire", NEScriptBaseRequire},
    NEScriptFunction{"NEScriptRequire", NEScriptRequire},
    NEScriptFunction{"NEScriptRun", NEScriptRun},
    // Ray casts; NERaycastLineEditor is the same function as NERaycastLineFast under a second name.
    NEScriptFunction{"NERaycastLine", NERaycastLine},
    NEScriptFunction{"NERaycastLineFast", NERaycastLineFast},
    NEScriptFunction{"NERaycastLineEditor", NERaycastLineFast},
    NEScriptFunction{"NERaycastFindModels", NERaycastFindModels},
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
    // Shaders
    NEScriptFunction{"NEShaderReload", NEShaderReload},
    NEScriptFunction{"NEShaderHandleGetHandle", NEShaderHandleGetHandle},
    NEScriptFunction{"NEShaderHandleSetFloat", NEShaderHandleSetFloat},
    NEScriptFunction{"NEShaderHandleSetVector2", NEShaderHandleSetVector2},
    NEScriptFunction{"NEShaderHandleSetVector3", NEShaderHandleSetVector3},
    NEScriptFunction{"NEShaderParamGetHandle", NEShaderParamGetHandle},
    NEScriptFunction{"NEShaderParamGetValue", NEShaderParamGetValue},
    NEScriptFunction{"NEShaderParamSetFloat", NEShaderParamSetFloat},
    NEScriptFunction{"NEShaderParamSetVector2", NEShaderParamSetVector2},
    NEScriptFunction{"NEShaderParamSetVector3", NEShaderParamSetVector3},
    NEScriptFunction{"NEShaderParamSetVector4", NEShaderParamSetVector4},
    // Slots
    NEScriptFunction{"NESlotAdd", NESlotAdd},
    NEScriptFunction{"NEPhysicsPush", NEPhysicsPush},
    NEScriptFunction{"NEPhysicsClearForces", NEPhysicsClearForces},
    NEScriptFunction{"NEPhysicsSetFixed", NEPhysicsSetFixed},
    NEScriptFunction{"NEPhysicsSetMass", NEPhysicsSetMass},
    NEScriptFunction{"NEPhysicsGetMass", NEPhysicsGetMass},
};

// These rows are kept out of the engine's table because they are registered by a separate call.
// The array size comes from the header, so a row added here needs the count raised with it: a
// fifth row against a count of 4 does not compile. A count of 5 with four rows does compile, but
// leaves a last entry whose name and function are both null, and the registration loop would pass
// that entry on like any other.
const std::array<NEScriptFunction, kGameServiceFunctionCount> kGameServiceFunctions = {
    NEScriptFunction{"NGLeaderboardSend", NGLeaderboardSend},
    NEScriptFunction{"NGMD5Encrypt", NGMD5Encrypt},
    NEScriptFunction{"NGCrc32", NGCrc32},
    NEScriptFunction{"NGCompileXML", NGCompileXML},
};

// Shared by both tables. The compiler deduces Count from the argument, 152 for the engine's rows
// and 4 for the game services, so the loop bound follows the array's type and no length has to be
// passed. The array is taken by reference, which avoids copying the rows.
template<size_t Count>
void Register(const std::array<NEScriptFunction, Count>& functions)
{
    // The host is looked up once per table, so all rows of one call go to the same host. It must
    // exist before either registration function is called.
    NELuaScript* script = NELuaScript::Instance();
    // With no host the whole table is skipped without an error or a retry. A host created later
    // knows none of these names until registration is called again.
    if (!script) return;
    // Rows go out from first to last, so the order in the table is the order in which the host
    // receives them; moving a row changes that order. The name pointers refer to string literals,
    // which live as long as the program, so a host may keep them without copying the text.
    for (const NEScriptFunction& function : functions)
        script->RegisterFunction(function.name, function.function);
}

} // namespace

// Serves as a shared target for table rows that need a callable function but have no effect. The
// state parameter is unnamed because neither the arguments nor the stack is touched. Several rows
// can point here at once, since nothing is stored that could tell one caller from another.
int NEScriptNoResult(lua_State*)
{
    // A Lua C function returns the number of its results, so 0 means none: a script that assigns
    // the call to a variable gets nil, not the number 0.
    return 0;
}

// Gives read access to the same array that registration walks, so a caller that lists the names
// sees them in the order the host receives them. It works before registration and without a script
// host, because the rows are constants and not a record of what was registered.
const std::array<NEScriptFunction, kLuaFunctionCount>& NELuaFunctions()
{
    // Returned by reference to an array with static storage, so the caller owns nothing and may
    // hold the reference for as long as the program runs.
    return kLuaFunctions;
}

// The counterpart for the smaller table. Its return type carries a different count, 4 instead of
// 152, so the two results are distinct types and code that handles both has to be a template or
// take a pointer and a length.
const std::array<NEScriptFunction, kGameServiceFunctionCount>& NEGameServiceFunctions()
{
    return kGameServiceFunctions;
}

// The managers the functions use are reached through their process-wide pointers at each call, so
// a call made while the engine stops finds a manager gone instead of a freed one.
void RegisterLuaFunctions()
{
    // Comes before the rows are registered, so that scripts calling the functions bound below do
    // not start with shader references left from an earlier run. It does not depend on the script
    // host and therefore takes effect even when the registration after it finds none.
    NEScriptShaderForgetReferences();
    // Registers the engine's rows only; the game-service names stay unknown to scripts until their
    // own registration call has run.
    Register(kLuaFunctions);
}

// Leaves the shader references alone, unlike the engine's registration. It can therefore follow
// that call, even after scripts have obtained shader handles, without clearing what they hold. It
// needs the script host just as much, and does nothing when there is none.
void RegisterGameServiceFunctions()
{
    Register(kGameServiceFunctions);
}

// Drops state but unregisters nothing: the names stay bound in whatever host still exists. Shader
// references are not part of this step, as they are cleared at the next engine registration. State
// that a new function family keeps between calls has to be released here or reset at registration,
// or it carries over into the next run.
void ReleaseLuaFunctionState()
{
    // The XML family allows one open document at a time for the scripts, so this single call
    // covers whatever a script left open.
    NEScriptXMLClose();
    NEScriptForgetNodes();
}
