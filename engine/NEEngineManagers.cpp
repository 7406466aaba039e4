// Start-all, the per-frame update and stop-all: the engine's steps over every manager, in their
// fixed order.
#include "engine/NEEngine.h"

#include "assets/NEMeshBank.h"
#include "assets/NETextureBank.h"
#include "engine/InputManager.h"
#include "engine/NEDebugOutput.h"
#include "engine/NEFMODBank.h"
#include "engine/NEFileManager.h"
#include "engine/NEPhysicsGlue.h"
#include "engine/NESettings.h"
#include "engine/scene/NECamera.h"
#include "engine/scene/NESceneNode.h"
#include "engine/scene/NEWorldManager.h"
#include "engine/script/NELuaScript.h"
#include "engine/script/NEScriptFunctions.h"
#include "render/NEGuiManager.h"
#include "render/NERenderDeferred.h"
#include "render/NERenderDevice.h"
#include "render/NERenderHigh.h"
#include "render/NERenderLow.h"
#include "render/NEShaderBank.h"

namespace
{

constexpr float kBytesToKilobytes = 0.0009765625f;

// Stops and destroys a manager when it exists.
template<typename Manager>
void StopManager()
{
    // Instance may be null, which lets stop-all run after a start that broke off half-way.
    if (Manager* manager = Manager::Instance())
    {
        manager->Stop();
        Manager::DestroyInstance();
    }
}

// Each path class is a singleton of its own type, so the kind read from the base pointer picks
// which one to stop and destroy. An unlisted kind stops nothing.
void StopRenderPath(int kind)
{
    switch (kind)
    {
        case NERenderManager::kPathLow:
            StopManager<NERenderLow>();
            break;
        case NERenderManager::kPathForward:
            StopManager<NERenderHigh>();
            break;
        case NERenderManager::kPathDeferred:
            StopManager<NERenderDeferred>();
            break;
        default:
            break;
    }
}

// A byte count in kilobytes and megabytes, reckoned in 32-bit floats as the report prints them.
struct MemorySize
{
    float kilobytes;
    float megabytes;
};

MemorySize SizeOf(double bytes)
{
    const float kilobytes = static_cast<float>(bytes) * kBytesToKilobytes;
    return {kilobytes, kilobytes * kBytesToKilobytes};
}

} // namespace

// Brings the engine up from the bottom: window values and clock, device, log, physics, the banks
// and the world, then the render path, and last the script, input, files, sound and GUI. A false
// return undoes nothing; what was made so far stays until Stop, which skips the managers that do
// not exist.
bool NEEngine::Start(EngineSettings& settings)
{
    CopyWindowValues(settings);
    StartClock();

    // The size comes from CopyWindowValues, so that call has to come first.
    NERenderDevice* device = NERenderDevice::Create(m_width, m_height);
    device->d3d = Direct3DCreate9(D3D_SDK_VERSION);
    if (!device->d3d) return false;
    if (!device->Start(settings.windowed)) return false;

    // Created only after the device, so unless something else made the log earlier, lines written
    // while the device starts are dropped.
    NEDebugOutput::GetInstance();

    NEPhysicsGlue::Create()->Start(settings.physicsGravity);

    if (!NEShaderBank::GetInstance()->Start(settings.shaderPath)) return false;
    NETextureBank::GetInstance()->Start(settings.texturePath);
    NEMeshBank::GetInstance()->Start(settings.modelPath);
    ObjectUpdateList::CreateLists();
    NEWorldManager::GetInstance()->Start(settings.renderer);

    if (!StartRenderPath(settings))
    {
        // A null m_renderPath means the setting matched no name. A path that matched but failed
        // has already been logged by StartRenderPath, so just one of the two messages appears.
        if (!m_renderPath) NEDebugOutput::Write("No renderer found. Exiting..");
        return false;
    }

    NELuaScript::GetInstance()->Start(settings.scriptPath);
    InputManager::GetInstance()->Start();
    NEFileManager::GetInstance()->Start();
    // The bank is created even with sound switched off. Without its Start it has no sound system,
    // so loads and plays return 0 and its Update does nothing.
    NEFMODBank* sound = NEFMODBank::GetInstance();
    if (settings.sound) sound->Start();
    NEGuiManager::GetInstance()->Start();
    RegisterLuaFunctions();
    return true;
}

// The render path the "renderer" setting names exactly; false for any other text, and for a path
// that could not start (it has logged why; it is kept, so that stop-all releases what it made).
bool NEEngine::StartRenderPath(const EngineSettings& settings)
{
    bool started = false;
    if (settings.renderer == "low")
    {
        NERenderLow* path = NERenderLow::GetInstance();
        // Set before the path starts, because Stop finds the path to release through this pointer,
        // even after a failed start.
        m_renderPath = path;
        started = path->Start(settings.clearBackBuffer);
    }
    else if (settings.renderer == "forward")
    {
        NERenderHigh* path = NERenderHigh::GetInstance();
        m_renderPath = path;
        started = path->Start(settings.lightCountWarning, settings.clearBackBuffer);
    }
    else if (settings.renderer == "deferred")
    {
        NERenderDeferred* path = NERenderDeferred::GetInstance();
        m_renderPath = path;
        started = path->Start(settings.clearBackBuffer, settings.shadows, settings.lightCountWarning);
    }
    if (m_renderPath && !started)
        NEDebugOutput::Write("Renderer [%s] could not start. Exiting..", settings.renderer.c_str());
    return started;
}

// The clock goes first because physics and the script both take this frame's m_frameSeconds. Sound
// follows the script, so the listener uses the camera that is current after the script ran, and
// the banks purge unused assets last. Every step is skipped when its manager does not exist.
void NEEngine::Update()
{
    AdvanceClock();

    if (NEPhysicsGlue* physics = NEPhysicsGlue::Instance()) physics->Step(m_frameSeconds);

    if (NELuaScript* script = NELuaScript::Instance())
        script->CallUpdate(m_secondsSinceStart, m_frameSeconds);

    if (NEFMODBank* sound = NEFMODBank::Instance())
    {
        // The listener follows the current camera; without one there is nothing to hear from, and
        // only the sound system's update runs.
        const NERenderDevice* device = NERenderDevice::Instance();
        NECamera* camera = device ? device->camera : nullptr;
        if (camera)
        {
            // Updated before worldPosition and forward are read, so the listener does not get
            // values from before the update.
            camera->Update();
            const FMOD_VECTOR position{camera->worldPosition.x, camera->worldPosition.y,
                                       camera->worldPosition.z};
            const FMOD_VECTOR forward{camera->forward.x, camera->forward.y, camera->forward.z};
            sound->Update(&position, &forward);
        }
        else
            sound->Update(nullptr, nullptr);
    }

    if (NETextureBank* textures = NETextureBank::Instance()) textures->PurgeAllUnused();
    if (NEMeshBank* meshes = NEMeshBank::Instance()) meshes->PurgeAllUnused();
}

// Takes the engine down in roughly the reverse order of Start. The log outlives the managers, so
// their stop steps can still write lines, and the device goes after the render path and the banks.
// The engine object is last, since its m_renderPath is needed on the way.
bool NEEngine::Stop()
{
    StopManager<NEGuiManager>();
    StopManager<NEFMODBank>();
    StopManager<NEFileManager>();
    StopManager<InputManager>();
    StopManager<NELuaScript>();
    ReleaseLuaFunctionState();
    NEEngine* engine = Instance();
    // Without an engine object or a chosen path there is no kind to ask for, and this step is
    // skipped.
    if (engine && engine->m_renderPath) StopRenderPath(engine->m_renderPath->Kind());
    StopManager<NEWorldManager>();
    ObjectUpdateList::DestroyLists();
    StopManager<NEMeshBank>();
    StopManager<NETextureBank>();
    StopManager<NEShaderBank>();
    NEPhysicsGlue::Destroy();
    NEDebugOutput::DestroyInstance();
    NERenderDevice::Destroy();
    if (engine)
    {
        engine->Clear();
        // From here on Instance gives null and the local pointer must not be used.
        DestroyInstance();
    }
    return true;
}

// A bank or device that does not exist counts as 0 bytes, so the report can be written at any
// stage as long as the log exists.
void NEEngine::DumpMemoryUsage()
{
    const NEMeshBank* meshes = NEMeshBank::Instance();
    const NETextureBank* textures = NETextureBank::Instance();
    const NERenderDevice* device = NERenderDevice::Instance();
    NEDebugOutput::Write("NEEngine Memory Usage:");
    const MemorySize vertexBuffers = SizeOf(meshes ? meshes->MeshBytes() : 0);
    NEDebugOutput::Write("\tVertexBuffer Memory : %.2fkb (%.2fmb)", vertexBuffers.kilobytes,
                         vertexBuffers.megabytes);
    const MemorySize textureBytes = SizeOf(textures ? textures->TotalBytes() : 0);
    NEDebugOutput::Write("\tTexture Memory : %.2fkb (%.2fmb)", textureBytes.kilobytes,
                         textureBytes.megabytes);
    const UINT freeBytes = device && device->device ? device->device->GetAvailableTextureMem() : 0;
    // Shifting by 20 divides by 1,048,576 and drops the remainder: 536,870,912 bytes print as
    // 512mb.
    NEDebugOutput::Write("\tFree Graphics Memory (est) : %imb", static_cast<int>(freeBytes >> 20));
}
