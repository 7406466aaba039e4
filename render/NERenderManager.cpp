#include "render/NERenderManager.h"

#include "engine/NEDebugOutput.h"
#include "engine/scene/NECamera.h"
#include "engine/scene/NESceneNode.h"
#include "engine/scene/NEWorldManager.h"
#include "render/NERenderDevice.h"
#include "render/NEShaderBank.h"

namespace
{

template<typename T>
void Reserve(NEArray<T>& list, int capacity)
{
    list.Free();
    list.Grow(capacity);
}

} // namespace

NERenderManager::~NERenderManager()
{
    NEReleaseInterface(m_backBuffer);
    NEReleaseInterface(m_depthSurface);
}

void NERenderManager::Start(bool lightCountWarning, bool clearFlag)
{
    m_device = NERenderDevice::Instance()->device;
    m_device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &m_backBuffer);
    m_device->GetDepthStencilSurface(&m_depthSurface);
    // The scene target, the depth declarations and the "DepthShader" effect come with render
    // targets, vertex declarations and effects.

    m_skyBox = nullptr;
    m_globals = NEShaderBank::Instance() ? NEShaderBank::Instance()->GlobalsEffect() : nullptr;
    m_worldManager = NEWorldManager::Instance();

    Reserve(m_renderStates, kRenderStateCount);
    m_renderStates.count = kRenderStateCount;
    for (int& value : m_renderStates) value = kUnknownState;

    m_lightCountWarning = lightCountWarning ? 1 : 0;
    m_clearFlag = clearFlag ? 1 : 0;
    m_debugMode = 0;
    m_ambient[0] = m_ambient[1] = m_ambient[2] = 0.0f;
    m_activeRoot = ObjectUpdateList::ActiveRoot();

    Reserve(m_drawItems, kListCapacity);
    Reserve(m_opaque, kListCapacity);
    Reserve(m_opaqueByDistance, kListCapacity);
    Reserve(m_alphaByDistance, kListCapacity);
    if (m_pathKind == kPathDeferred) Reserve(m_decals, kListCapacity);
    Reserve(m_batches, kListCapacity);
    Reserve(m_modelIds, kListCapacity);
    // The "AmbientMtl", "halfTexel" and "targetSize" handles of the globals effect, and the target
    // size they carry, come with the effects and the scene target.
    NEDebugOutput::Write("NERenderManager::Start()");
}

void NERenderManager::Stop()
{
    NEReleaseInterface(m_backBuffer);
    NEReleaseInterface(m_depthSurface);
    NEDebugOutput::Write("NERenderManager::Stop()");
}

void NERenderManager::SetRenderState(D3DRENDERSTATETYPE state, DWORD value)
{
    int& cached = m_renderStates[static_cast<int>(state)];
    if (cached == static_cast<int>(value)) return;
    cached = static_cast<int>(value);
    m_device->SetRenderState(state, value);
}

void NERenderManager::Render()
{
    if (m_queueDirty)
    {
        RebuildDrawItems();
        m_queueDirty = 0;
    }
    RenderScene();
}

void NERenderManager::RebuildDrawItems()
{
    m_effects.count = 0;
    m_drawItems.count = 0;
    // Resolving the model ids to their records and adding their draw items comes with the models.
}

void NERenderManager::RenderScene()
{
    // The camera goes first, so that its planes are fresh for culling; without one there is
    // nothing to draw from.
    m_camera = NERenderDevice::Instance()->camera;
    if (m_camera) m_camera->Update();
    ObjectUpdateList::Run(m_activeRoot);
    BuildRenderQueue();

    m_device->BeginScene();
    // Binding the scene target, clearing its depth and the frame parameters of the globals effect
    // come with the scene target and the effects; until then the scene is drawn into the back buffer.

    RenderSky();
    if (!OpaqueEmpty())
    {
        RenderDepthPrepass();
        RenderOpaque();
    }
    if (!AlphaEmpty()) RenderAlpha();
    // Ending the open effect comes with the effects.
    SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
    // The output picture becomes the scene target's once it exists.
}

void NERenderManager::BuildRenderQueue()
{
    m_opaque.count = 0;
    m_opaqueByDistance.count = 0;
    m_alphaByDistance.count = 0;
    m_batches.count = 0;
    m_decals.count = 0;
    // Sorting the visible draw items into the lists comes with the models and cameras.
}

void NERenderManager::Begin2D()
{
    m_device->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX2);
    SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
    SetRenderState(D3DRS_ZENABLE, 0);
}

void NERenderManager::BindBackBuffer()
{
    m_device->SetRenderTarget(0, m_backBuffer);
    m_device->SetDepthStencilSurface(m_depthSurface);
}

void NERenderManager::EndFrame()
{
    m_device->EndScene();
    m_device->Present(nullptr, nullptr, nullptr, nullptr);
}
