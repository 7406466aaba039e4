#include "engine/script/NEScriptEngine.h"

#include "assets/NEMesh.h"
#include "assets/NEMeshBank.h"
#include "assets/NETextureBank.h"
#include "engine/NEDebugOutput.h"
#include "engine/NEEngine.h"
#include "engine/NEPhysicsGlue.h"
#include "engine/scene/NESceneNode.h"
#include "engine/script/NEScriptArgs.h"
#include "platform/NEWin32.h"
#include "render/NERenderDevice.h"
#include "render/NERenderManager.h"

#include <cstdint>

namespace
{

constexpr uint32_t kOpaqueAlpha = 0xFF000000u;

NERenderManager* RenderPath()
{
    const NEEngine* engine = NEEngine::Instance();
    return engine ? engine->RenderPath() : nullptr;
}

uint32_t LowByte(int value)
{
    return static_cast<uint32_t>(value) & 0xFFu;
}

} // namespace

int NEEngineGetTickCount(lua_State* state)
{
    return NEScriptPush(state, GetTickCount());
}

// The scene is drawn from the camera, and the sound listener follows it.
int NEEngineSetCamera(lua_State* state)
{
    NECamera* camera = NEScriptArgs(state, __func__).Camera(1);
    NERenderDevice* device = NERenderDevice::Instance();
    if (camera && device) device->camera = camera;
    return 0;
}

// The loop ends when it next reads its messages, after the current frame.
// A number argument is the program's exit status (a game that checks itself reports failure so);
// without one the program ends as when its window closes.
int NEEngineTerminate(lua_State* state)
{
    const NEScriptArgs args(state);
    PostQuitMessage(lua_isnumber(state, 1) ? args.Int(1) : kQuitWindowClosed);
    return 0;
}

int NEEngineGetArg(lua_State* state)
{
    const NEEngine* engine = NEEngine::Instance();
    return engine ? NEScriptPush(state, engine->CommandLine()) : 0;
}

int NEEngineGetExePath(lua_State* state)
{
    const NEEngine* engine = NEEngine::Instance();
    return engine ? NEScriptPush(state, engine->ApplicationFolder()) : 0;
}

int NEEngineGetWindowWidth(lua_State* state)
{
    const NEEngine* engine = NEEngine::Instance();
    return engine ? NEScriptPush(state, engine->Width()) : 0;
}

int NEEngineGetWindowHeight(lua_State* state)
{
    const NEEngine* engine = NEEngine::Instance();
    return engine ? NEScriptPush(state, engine->Height()) : 0;
}

// The sky box holds one use of its mesh, given back when another takes its place. A mesh that cannot
// be loaded (the bank has posted the quit) leaves the sky box as it was.
int NEEngineSetSkyBox(lua_State* state)
{
    NERenderManager* path = RenderPath();
    NEMeshBank* meshes = NEMeshBank::Instance();
    if (!path || !meshes) return 0;
    NEMesh* mesh = meshes->GetMesh(NEScriptArgs(state).String(1), false);
    if (!mesh) return 0;
    if (NEMesh* previous = path->SkyBox(); previous && previous->refCount > 0) --previous->refCount;
    path->SetSkyBox(mesh);
    return 0;
}

int NEEngineDumpMemoryUsage(lua_State*)
{
    NEEngine::DumpMemoryUsage();
    return 0;
}

int NEEngineListTextures(lua_State*)
{
    if (const NETextureBank* textures = NETextureBank::Instance()) textures->ListTextures();
    return 0;
}

int NEEngineListModels(lua_State*)
{
    if (const NEMeshBank* meshes = NEMeshBank::Instance()) meshes->ListModels();
    return 0;
}

int NEEngineListCollisions(lua_State*)
{
    if (const NEWorldManager* world = NEWorldManager::Instance()) world->ListCollisions();
    return 0;
}

int NEEngineListActiveNode(lua_State*)
{
    ObjectUpdateList::DumpFrozenNodes();
    ObjectUpdateList::DumpActiveNodes();
    return 0;
}

int NEEngineReloadModels(lua_State*)
{
    if (NEMeshBank* meshes = NEMeshBank::Instance()) meshes->ReloadAllMaterials();
    return 0;
}

int NEEngineSetAmbient(lua_State* state)
{
    const NEScriptArgs args(state);
    if (NERenderManager* path = RenderPath()) path->SetAmbient(args.Float(1), args.Float(2), args.Float(3));
    return 0;
}

// Components are 0 to 255; only their low bytes count, and the colour is always opaque.
int NEEngineSetClearColor(lua_State* state)
{
    const NEScriptArgs args(state);
    if (NERenderManager* path = RenderPath())
        path->SetClearColor(kOpaqueAlpha | LowByte(args.Int(1)) << 16 | LowByte(args.Int(2)) << 8 |
                            LowByte(args.Int(3)));
    return 0;
}

// Switching physics off also stops the banks' purges, so that nothing is unloaded while the game
// is paused; switching it on purges at once what became unused meanwhile.
int NEEnginePhysicsEnabled(lua_State* state)
{
    const bool enabled = NEScriptArgs(state).Bool(1);
    // Switching off also empties the step accumulator: stepping resumes from nothing.
    if (NEPhysicsGlue* physics = NEPhysicsGlue::Instance()) physics->SetEnabled(enabled);
    NETextureBank* textures = NETextureBank::Instance();
    NEMeshBank* meshes = NEMeshBank::Instance();
    if (textures) textures->SetPurgeEnabled(enabled);
    if (meshes) meshes->SetPurgeEnabled(enabled);
    if (enabled)
    {
        if (textures) textures->PurgeAllUnused();
        if (meshes) meshes->PurgeAllUnused();
    }
    return 0;
}

// The format is the main loop's request: 1 TGA, 2 JPG, 3 PNG, 4 BMP. Any other value requests
// nothing and leaves a pending request as it is.
int NEEngineTakeScreenshot(lua_State* state)
{
    const NEScriptArgs args(state);
    NEEngine* engine = NEEngine::Instance();
    const int format = args.Int(1);
    if (!engine || format < NEEngine::kScreenshotTGA || format > NEEngine::kScreenshotBMP) return 0;
    engine->RequestScreenshot(args.String(2), format);
    return 0;
}

int NEEngineSetDebugRenderer(lua_State* state)
{
    if (NERenderManager* path = RenderPath()) path->SetDebugMode(NEScriptArgs(state).Int(1));
    return 0;
}
