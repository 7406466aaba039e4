/*
 * Turns a list of model ids into sorted draw items, picks the visible ones each frame and runs a
 * path's stages over them into an off-screen target. Start needs a created device and comes before
 * any drawing. RenderScene updates camera and objects, gathers lights, fills the queues and then
 * calls the stages that the derived path overrides. The queues hold indices into the draw-item
 * list, so a rebuild of that list makes them stale until they are filled again. The cached setters
 * share a record of the device state that stays true only while changes go through them.
 */
#include "render/NERenderManager.h"

#include "assets/NEMesh.h"
#include "assets/NEMeshBank.h"
#include "assets/NEMeshData.h"
#include "assets/NETexture.h"
#include "assets/NEVertexDeclaration.h"
#include "engine/NEDebugOutput.h"
#include "engine/NEEngine.h"
#include "engine/scene/NECamera.h"
#include "engine/scene/NELight.h"
#include "engine/scene/NEModel.h"
#include "engine/scene/NESceneNode.h"
#include "engine/scene/NESubModel.h"
#include "engine/scene/NEWorldManager.h"
#include "render/NERenderDevice.h"
#include "render/NEShaderBank.h"
#include "render/NEShaderEffect.h"

#include <algorithm>
#include <cstdint>

namespace
{

// The old storage goes first, so a repeated Start does not grow on top of what the earlier one
// reserved.
template<typename T>
void Reserve(NEArray<T>& list, int capacity)
{
    list.Free();
    list.Grow(capacity);
}

// Appends to gain a slot, then moves the tail up from the end. X put at 1 into A, B, C goes
// through A, B, C, X and A, B, B, C to A, X, B, C. With an index equal to the old count nothing
// moves.
template<typename T>
void InsertAt(NEArray<T>& list, int index, const T& value)
{
    const T copy(value); // value may be an element that the shift below overwrites
    list.Append(copy);
    for (int j = list.count - 1; j > index; --j) list[j] = list[j - 1];
    list[index] = copy;
}

// Draw items are kept ordered by (effect, texture), compared as whole pointers: equal pairs are
// adjacent, so the passes skip the state changes between them.
bool KeyNotAbove(const NEDrawItem& existing, const NEDrawItem& added)
{
    // The built-in less-than gives no specified order for pointers to unrelated objects, so the
    // addresses are compared as integers.
    const auto existingEffect = reinterpret_cast<uintptr_t>(existing.effect);
    const auto addedEffect = reinterpret_cast<uintptr_t>(added.effect);
    if (existingEffect != addedEffect) return existingEffect < addedEffect;
    // Equal keys count as not above, which makes AddDrawItem put a new item behind its equals.
    return reinterpret_cast<uintptr_t>(existing.texture) <= reinterpret_cast<uintptr_t>(added.texture);
}

// Ascending by key; equal keys keep the order they were queued in, which is item order in both
// distance lists, so an in-place sort on (key, item) gives the same order as sorted insertion without
// its quadratic cost.
void SortByDistance(NEArray<NEDistanceEntry>& list)
{
    // Entries (5.0, item 7), (2.0, item 3) and (5.0, item 4) come out as items 3, 4, 7.
    std::sort(list.begin(), list.end(),
              [](const NEDistanceEntry& a, const NEDistanceEntry& b)
              { return a.key < b.key || (a.key == b.key && a.item < b.item); });
}

} // namespace

NERenderManager::~NERenderManager()
{
    ReleaseResources();
}

void NERenderManager::ReleaseResources()
{
    // Stop may already have released these two; the helper nulls what it releases, so running both
    // is fine.
    NEReleaseInterface(m_backBuffer);
    NEReleaseInterface(m_depthSurface);
    m_sceneTarget.Release();
    // Only cleared, not released: after a frame they refer to the scene target's own texture and
    // surface.
    m_outputTexture = nullptr;
    m_outputSurface = nullptr;
}

// Null means either that no shader bank exists or that it has no such effect. Both cases are
// logged, and the caller turns the null into a failed start.
NEShaderEffect* NERenderManager::RequireEffect(const char* name)
{
    NEShaderBank* bank = NEShaderBank::Instance();
    NEShaderEffect* effect = bank ? bank->GetShader(name) : nullptr;
    if (!effect) NEDebugOutput::Write("[Renderer] The render path needs the effect [ %s ]", name);
    return effect;
}

// Registers an effect whose cached values BuildRenderQueue resets each frame. A derived path must
// register after the base Start, because that empties the list; a null effect is ignored.
void NERenderManager::ResetEachFrame(NEShaderEffect* effect)
{
    if (effect) m_frameEffects.Append(effect);
}

bool NERenderManager::Start(bool lightCountWarning, bool clearFlag)
{
    const NERenderDevice* record = NERenderDevice::Instance();
    // The record and its device are used unchecked, so NERenderDevice::Start must have succeeded
    // before this.
    m_device = record->device;
    // Both getters add a reference to the surface they return, which Stop or ReleaseResources
    // gives back.
    m_device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &m_backBuffer);
    m_device->GetDepthStencilSurface(&m_depthSurface);

    // A failure here or at the depth effect is only remembered in the result; the rest of the
    // set-up still runs, so the fields below get their values either way.
    bool started = NERenderTarget::Create(&m_sceneTarget, NERenderTarget::kScreenSize,
                                          NERenderTarget::kScreenSize, D3DFMT_A8R8G8B8, true, true, false);

    if (const NEMeshBank* meshes = NEMeshBank::Instance())
    {
        m_depthDeclaration = meshes->FindVertexDeclaration("depth");
        m_depthAnimDeclaration = meshes->FindVertexDeclaration("depth_anim");
    }
    m_frameEffects.count = 0;
    m_depthEffect = RequireEffect("DepthShader");
    started = started && m_depthEffect;
    m_depthAnimHandle = m_depthEffect ? m_depthEffect->GetHandle("anim_t", false) : nullptr;
    ResetEachFrame(m_depthEffect);

    m_skyBox = nullptr;
    m_globals = NEShaderBank::Instance() ? NEShaderBank::Instance()->GlobalsEffect() : nullptr;
    m_worldManager = NEWorldManager::Instance();

    Reserve(m_renderStates, kRenderStateCount);
    // The count is set by hand because the table is indexed by state number and not appended to.
    // Unknown entries make the first change of a state reach the device, whatever the device held
    // before.
    m_renderStates.count = kRenderStateCount;
    for (int& value : m_renderStates) value = kUnknownState;

    m_lightCountWarning = lightCountWarning ? 1 : 0;
    m_clearFlag = clearFlag ? 1 : 0;
    m_debugMode = 0;
    m_clearColor = kInitialClearColor;
    m_ambient[0] = m_ambient[1] = m_ambient[2] = 0.0f;
    m_activeRoot = ObjectUpdateList::ActiveRoot();
    m_ambientHandle = m_globals ? m_globals->GetHandle("AmbientMtl", false) : nullptr;

    Reserve(m_drawItems, kListCapacity);
    Reserve(m_opaque, kListCapacity);
    Reserve(m_opaqueByDistance, kListCapacity);
    Reserve(m_alphaByDistance, kListCapacity);
    if (m_pathKind == kPathDeferred) Reserve(m_decals, kListCapacity);
    Reserve(m_batches, kListCapacity);
    Reserve(m_modelIds, kListCapacity);

    const NEEngine* engine = NEEngine::Instance();
    const int windowWidth = engine ? engine->Width() : record->width;
    const int windowHeight = engine ? engine->Height() : record->height;
    if (m_sceneTarget.Valid())
    {
        // The share of the scene texture that the window covers: a 1280 by 720 window in a 2048 by
        // 1024 texture gives 0.625 and 0.703125. Only a valid target has a size to divide by.
        m_targetSize[0] = static_cast<float>(windowWidth) / static_cast<float>(m_sceneTarget.textureWidth);
        m_targetSize[1] = static_cast<float>(windowHeight) / static_cast<float>(m_sceneTarget.textureHeight);
    }
    if (m_globals)
    {
        m_halfTexelHandle = m_globals->GetHandle("halfTexel", false);
        m_targetSizeHandle = m_globals->GetHandle("targetSize", false);
        m_globals->SetVector2(m_halfTexelHandle, m_sceneTarget.halfTexel);
        m_globals->SetVector2(m_targetSizeHandle, m_targetSize);
    }
    NEDebugOutput::Write("NERenderManager::Start()");
    return started;
}

void NERenderManager::Stop()
{
    // The scene target and the lists stay allocated after a stop; ReleaseResources, called by the
    // destructor, releases the target.
    NEReleaseInterface(m_backBuffer);
    NEReleaseInterface(m_depthSurface);
    NEDebugOutput::Write("NERenderManager::Stop()");
}

// ---- Cached device setters ----

void NERenderManager::SetRenderState(D3DRENDERSTATETYPE state, DWORD value)
{
    // The state number is the index, so it must be below kRenderStateCount. A state changed
    // directly on the device leaves the entry stale, and a later call with the remembered value
    // would then be dropped.
    int& cached = m_renderStates[static_cast<int>(state)];
    if (cached == static_cast<int>(value)) return;
    cached = static_cast<int>(value);
    m_device->SetRenderState(state, value);
}

void NERenderManager::SetVertexDeclaration(NEVertexDeclaration* declaration)
{
    // Call this before the stream setters, which read the vertex size from the cached declaration.
    if (declaration == m_declarationCache) return;
    m_declarationCache = declaration;
    m_device->SetVertexDeclaration(declaration ? declaration->d3dDeclaration.Get() : nullptr);
}

void NERenderManager::SetStreamSource(IDirect3DVertexBuffer9* vertexBuffer,
                                      IDirect3DIndexBuffer9* indexBuffer)
{
    // The stride is sent only along with a new vertex buffer, so one buffer has to be used with
    // declarations of one vertex size. With no declaration cached the stride is 0.
    if (vertexBuffer != m_streamCache)
    {
        m_streamCache = vertexBuffer;
        const UINT stride = m_declarationCache ? static_cast<UINT>(m_declarationCache->vertexSize) : 0;
        m_device->SetStreamSource(0, vertexBuffer, 0, stride);
    }
    if (indexBuffer != m_indexCache)
    {
        m_indexCache = indexBuffer;
        m_device->SetIndices(indexBuffer);
    }
}

void NERenderManager::SetStreamSourcePair(IDirect3DVertexBuffer9* vertexBuffer0,
                                          IDirect3DVertexBuffer9* vertexBuffer1,
                                          IDirect3DIndexBuffer9* indexBuffer)
{
    // Only the first buffer is compared, so a given first buffer must come with the same second
    // one each time. Both streams get the same stride.
    if (vertexBuffer0 != m_streamCache)
    {
        m_streamCache = vertexBuffer0;
        const UINT stride = m_declarationCache ? static_cast<UINT>(m_declarationCache->vertexSize) : 0;
        m_device->SetStreamSource(0, vertexBuffer0, 0, stride);
        m_device->SetStreamSource(1, vertexBuffer1, 0, stride);
    }
    if (indexBuffer != m_indexCache)
    {
        m_indexCache = indexBuffer;
        m_device->SetIndices(indexBuffer);
    }
}

void NERenderManager::SetEffect(NEShaderEffect* effect)
{
    // Consecutive items with the same effect share one Begin and End. Any pass must be ended
    // before the effect changes, and a null effect just closes the open one.
    if (effect == m_openEffect) return;
    EndEffect();
    m_openEffect = effect;
    if (effect && effect->GetEffect()) effect->GetEffect()->Begin(nullptr, 0);
}

void NERenderManager::EndEffect()
{
    if (m_openEffect && m_openEffect->GetEffect()) m_openEffect->GetEffect()->End();
    m_openEffect = nullptr;
}

void NERenderManager::SetQuadStream(const NERenderTarget& target)
{
    // Bypasses the stream cache, which still names the last mesh buffer; ForgetStreams has to run
    // before meshes are drawn again.
    m_device->SetStreamSource(0, target.quad, 0, NERenderTarget::kQuadStride);
}

void NERenderManager::ForgetStreams()
{
    // The next non-null buffer or declaration is sent again even if it is the same as before. A
    // null one matches the emptied cache and is not sent.
    m_streamCache = nullptr;
    m_indexCache = nullptr;
    m_declarationCache = nullptr;
}

// ---- Draw items ----

void NERenderManager::ClearDrawItems()
{
    // Only the counts are reset, so the storage is reused, and slot numbers start again from 0.
    m_effects.count = 0;
    m_drawItems.count = 0;
    m_objectSlots = 0;
}

void NERenderManager::RebuildDrawItems()
{
    ClearDrawItems();
    // Ids are resolved anew at each rebuild; one that no longer leads to a model gives null, which
    // AddModelDrawItems skips.
    for (int id : m_modelIds) AddModelDrawItems(ResolveModel(id));
}

void NERenderManager::AddModelDrawItems(NEModel* model)
{
    if (!model || !model->mesh) return;
    NEMesh* mesh = model->mesh;
    // Sub-objects and mesh objects are matched by index, and the shorter list ends the loop.
    for (int j = 0; j < model->subObjects.Count() && j < mesh->objects.Count(); ++j)
    {
        NEMeshObject& object = mesh->objects[j];
        if (!object.fileObject || !model->subObjects[j].subModel) continue;
        // Taken once per object and shared by its parts: two objects with three parts and one part
        // give their items slots 0, 0, 0 and 1. AddBatch finds an object's batch by this number.
        const int objectSlot = m_objectSlots++;
        for (int k = 0; k < object.parts.Count(); ++k)
        {
            const NEMeshPart& pair = object.parts[k];
            // A material without an effect has nothing to draw with.
            if (!pair.material || !pair.part || !pair.material->effect) continue;
            NEMeshMaterial& material = *pair.material;
            // Ends at -1 when the effect is new, so m_effects names each effect once.
            int known = m_effects.Count() - 1;
            while (known >= 0 && m_effects[known] != material.effect) --known;
            if (known < 0) m_effects.Append(material.effect);

            NEDrawItem item;
            item.effect = material.effect;
            // The first texture stands for the material in the sort key; a material without
            // textures gets null and sorts first within its effect.
            item.texture = material.textures.Count() > 0 ? material.textures[0].texture : nullptr;
            item.mesh = mesh;
            item.model = model;
            item.objectIndex = j;
            item.materialIndex = k;
            item.alpha = material.alpha;
            item.decal = material.decal;
            item.objectSlot = objectSlot;
            AddDrawItem(item);
        }
    }
}

void NERenderManager::AddDrawItem(const NEDrawItem& item)
{
    int at = 0;
    // Looks from the end for the last item whose key is not above the new one and inserts behind
    // it. When there is none, the new item goes to the front.
    for (int i = m_drawItems.Count() - 1; i >= 0; --i)
        if (KeyNotAbove(m_drawItems[i], item))
        {
            at = i + 1;
            break;
        }
    InsertAt(m_drawItems, at, item);
}

NEModel* NERenderManager::ResolveModel(int id) const
{
    if (!m_worldManager) return nullptr;
    const NEWorldManager::IdEntry* entry =
        m_worldManager->Entry(id, {NEWorldManager::kPoolModel, NEWorldManager::kPoolDecal});
    // Null covers an id that belongs to neither pool as well as an entry whose index is no longer
    // valid.
    if (!entry) return nullptr;
    const NEArray<NEModel>& pool =
        entry->poolType == NEWorldManager::kPoolModel ? m_worldManager->Models() : m_worldManager->Decals();
    // The pools hand out their records read-only; the draw items only read them, and the queue
    // writes each object's world-view-projection, as the frame's updates write its other matrices.
    return pool.Valid(entry->index) ? const_cast<NEModel*>(&pool[entry->index]) : nullptr;
}

// This and the next three accessors follow the item's indices without null checks. They rely on
// AddModelDrawItems, which queues nothing whose file object, part, material or sub-model is
// missing.
NEMeshFileObject& NERenderManager::ItemObject(const NEDrawItem& item)
{
    return *item.mesh->objects[item.objectIndex].fileObject;
}

NEMaterialPart& NERenderManager::ItemPart(const NEDrawItem& item)
{
    return *item.mesh->objects[item.objectIndex].parts[item.materialIndex].part;
}

NEMeshMaterial& NERenderManager::ItemMaterial(const NEDrawItem& item)
{
    return *item.mesh->objects[item.objectIndex].parts[item.materialIndex].material;
}

NESubModel& NERenderManager::ItemSubModel(const NEDrawItem& item)
{
    return *item.model->subObjects[item.objectIndex].subModel;
}

// ---- The frame ----

void NERenderManager::Render()
{
    // Draw items keep raw pointers to models, meshes, effects and textures, so m_queueDirty must
    // be set before the next frame whenever the model list changes or one of those goes away.
    if (m_queueDirty)
    {
        RebuildDrawItems();
        m_queueDirty = 0;
    }
    RenderScene();
}

void NERenderManager::RenderScene()
{
    // The camera goes first, so that its planes are fresh for culling; without one nothing is
    // visible.
    m_camera = NERenderDevice::Instance()->camera;
    if (m_camera) m_camera->Update();
    // Runs before the queue is built, because culling, distances and the world-view-projection
    // matrices read what the updates write.
    ObjectUpdateList::Run(m_activeRoot);
    GatherLights();
    BuildRenderQueue(m_camera);

    m_device->BeginScene();
    m_sceneTarget.Bind(true, 0);
    // Only depth is cleared, to the far value 1.0; the colour is left to RenderSky.
    m_device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    SetFrameParameters();

    RenderSky();
    // The two stages belong together: the opaque stage tests for equal depth and would find only
    // cleared depth without the pre-pass.
    if (!OpaqueEmpty())
    {
        RenderDepthPrepass();
        RenderOpaque();
    }
    if (!AlphaEmpty()) RenderAlpha();
    // The last stage leaves its effect open. It has to be closed now, as SetFrameParameters
    // forgets the open effect without ending it.
    EndEffect();
    // The stages leave EQUAL or LESS behind. A pre-pass that does not choose a comparison itself,
    // such as the low path's, would fail against cleared depth under EQUAL.
    SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
    SetOutput(m_sceneTarget.texture, m_sceneTarget.surface);
}

void NERenderManager::GatherLights()
{
    if (!m_worldManager) return;
    const NEArray<NELight>& lights = m_worldManager->Lights();
    const auto gather = [&lights](const NEArray<int>& indices, NEArray<NELight*>& list)
    {
        // The lists hold pointers into the light pool, so they are refilled each frame and should
        // not be kept beyond it.
        list.count = 0;
        for (int index : indices)
            if (lights.Valid(index)) list.Append(const_cast<NELight*>(&lights[index]));
    };
    gather(m_worldManager->PointLights(), m_pointLights);
    gather(m_worldManager->SpotLights(), m_spotLights);
}

void NERenderManager::SetFrameParameters()
{
    if (NEShaderEffect* globals = m_globals)
    {
        // Comes before the setters, so that last frame's remembered values do not stand in for
        // this frame's.
        globals->ResetCachedValues();
        if (m_camera)
        {
            globals->SetMatrix(globals->GetEngineHandle(NEShaderEffect::kInvViewProjection),
                               &m_camera->inverseViewProjection);
            globals->SetMatrix(globals->GetEngineHandle(NEShaderEffect::kViewProjectionMatrix),
                               &m_camera->viewProjection);
            globals->SetMatrix(globals->GetEngineHandle(NEShaderEffect::kViewMatrix), &m_camera->view);
            globals->SetVector3(globals->GetEngineHandle(NEShaderEffect::kCamera), &m_camera->position.x);
            globals->SetFloat(globals->GetEngineHandle(NEShaderEffect::kCameraFar), m_camera->farDistance);
        }
        // Milliseconds since the system started, so the shaders' time does not begin at 0 with the
        // program.
        globals->SetFloat(globals->GetEngineHandle(NEShaderEffect::kTime),
                          static_cast<float>(GetTickCount()));
        globals->SetVector3(m_ambientHandle, m_ambient);
        globals->SetVector2(m_halfTexelHandle, m_sceneTarget.halfTexel);
        globals->SetVector2(m_targetSizeHandle, m_targetSize);
    }
    // Quad drawing binds streams past the cache, so nothing remembered from the last frame can be
    // relied on.
    ForgetStreams();
    m_openEffect = nullptr;
}

int NERenderManager::AddBatch(NEModel* model, int objectIndex, int item)
{
    // One batch per object: the slot of an object already batched this frame names its batch.
    int& batch = m_batchOfSlot[m_drawItems[item].objectSlot];
    if (batch >= 0) return batch;
    // The first opaque item seen stands for its object: if items 4 and 9 are parts of one object,
    // a single batch holds item 4.
    batch = m_batches.Append({model, objectIndex, item});
    return batch;
}

void NERenderManager::BuildRenderQueue(NECamera* camera)
{
    m_opaque.count = 0;
    m_opaqueByDistance.count = 0;
    m_alphaByDistance.count = 0;
    m_batches.count = 0;
    m_decals.count = 0;
    // Grow is asked only for the shortfall: 100 slots with room for 64 ask for 36 more. Each slot
    // then starts at -1, meaning no batch yet.
    if (m_batchOfSlot.capacity < m_objectSlots) m_batchOfSlot.Grow(m_objectSlots - m_batchOfSlot.capacity);
    m_batchOfSlot.count = m_objectSlots;
    for (int& batch : m_batchOfSlot) batch = -1;

    // Without a camera the loop does not run and the queues stay empty.
    for (int i = 0; camera && i < m_drawItems.Count(); ++i)
    {
        NEDrawItem& item = m_drawItems[i];
        NESubModel& subModel = ItemSubModel(item);
        if (!item.model->visible || !subModel.visible || !camera->IsModelVisible(subModel, *item.model))
            continue;
        if (item.decal)
        {
            m_decals.Append(i);
        }
        else if (item.alpha && !item.mesh->depthSorting)
        {
            // The shared key makes SortByDistance fall back on the item index, so these items stay
            // together in effect and texture order.
            item.distance = kUnsortedAlphaKey;
            m_alphaByDistance.Append({kUnsortedAlphaKey, i});
        }
        else
        {
            const D3DXVECTOR3 offset = subModel.worldPosition - camera->position;
            // Measured from the sub-model's position, so the parts of one object share a distance:
            // an offset of (3, 0, 4) gives 5.
            item.distance = D3DXVec3Length(&offset);
            if (item.alpha)
            {
                m_alphaByDistance.Append({item.distance, i});
            }
            else
            {
                // This list keeps the effect and texture order, while the batches are sorted from
                // near to far below.
                m_opaque.Append(i);
                AddBatch(item.model, item.objectIndex, i);
            }
        }
    }
    SortByDistance(m_alphaByDistance);

    for (const NEDrawBatch& batch : m_batches)
    {
        m_opaqueByDistance.Append({m_drawItems[batch.item].distance, batch.item});
        NESubModel& subModel = *batch.model->subObjects[batch.objectIndex].subModel;
        // Done per batch, so an object with many parts is multiplied once. The camera needs no
        // check here, since without one there are no batches.
        D3DXMatrixMultiply(&subModel.worldViewProjection, &subModel.worldMatrix, &camera->viewProjection);
    }
    SortByDistance(m_opaqueByDistance);

    for (NEShaderEffect* effect : m_effects) effect->ResetCachedValues();
    // The path's own effects too: their matrices change with every moving object and camera.
    for (NEShaderEffect* effect : m_frameEffects) effect->ResetCachedValues();
}

void NERenderManager::Begin2D()
{
    // SetFVF replaces the device's vertex declaration behind the cache, so ForgetStreams must
    // follow before mesh drawing. Depth testing stays off until a depth pre-pass turns it on.
    m_device->SetFVF(NERenderTarget::kQuadFVF);
    SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
    SetRenderState(D3DRS_ZENABLE, 0);
}

void NERenderManager::BindBackBuffer()
{
    // Colour and depth are switched as a pair, since the scene target had its own bound. Stop
    // releases both surfaces, so this has to be called before it.
    m_device->SetRenderTarget(0, m_backBuffer);
    m_device->SetDepthStencilSurface(m_depthSurface);
}

void NERenderManager::EndFrame()
{
    // Closes the scene that RenderScene opened and left open for 2D drawing, so it is called once
    // after each Render. The discard swap effect leaves the back buffer undefined after Present.
    m_device->EndScene();
    m_device->Present(nullptr, nullptr, nullptr, nullptr);
}

// ---- Drawing helpers ----

void NERenderManager::DrawPart(const NEMaterialPart& part)
{
    // The indices count from the start of the buffer, as the base vertex is 0. The vertex range
    // tells the device which vertices they touch: a part using 100 to 149 passes 100 and 50.
    m_device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, static_cast<UINT>(part.lowestVertex),
                                   static_cast<UINT>(part.vertexSpan), static_cast<UINT>(part.firstIndex),
                                   static_cast<UINT>(part.triangleCount));
}

void NERenderManager::DrawObject(const NEMeshFileObject& object)
{
    // Covers the object's parts in one call, so one effect and one set of parameters apply to them
    // all.
    m_device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, static_cast<UINT>(object.vertexCount), 0,
                                   static_cast<UINT>(object.triangleCount));
}

void NERenderManager::DrawDepthObject(int vertexCount, int triangleCount)
{
    m_device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, static_cast<UINT>(vertexCount), 0,
                                   static_cast<UINT>(triangleCount));
}

void NERenderManager::Commit(NEShaderEffect* effect)
{
    effect->CommitIfNeeded();
}

void NERenderManager::BeginPass(NEShaderEffect* effect, int pass)
{
    // D3DX accepts a pass only between Begin and End, so SetEffect must have opened this effect
    // first.
    if (ID3DXEffect* d3dEffect = effect->GetEffect()) d3dEffect->BeginPass(static_cast<UINT>(pass));
}

void NERenderManager::EndPass(NEShaderEffect* effect)
{
    if (ID3DXEffect* d3dEffect = effect->GetEffect()) d3dEffect->EndPass();
}

// True when the pre-pass depth cannot be matched by the EQUAL test. BeginOwnDepth and EndOwnDepth
// both ask, so the material, buffer and path must not change between the two calls.
bool NERenderManager::DrawsOwnDepth(const NEDrawItem& item) const
{
    // The deferred pre-pass draws the depth-only indices, which leave flagged parts out: those write
    // their own depth in the geometry pass, or the EQUAL test would hide them.
    return ItemMaterial(item).backface || !ItemObject(item).depthVertexBuffer.Get() ||
           (m_pathKind == kPathDeferred && ItemPart(item).depthFlag);
}

void NERenderManager::BeginOwnDepth(const NEDrawItem& item)
{
    // Two-sided materials also draw their back faces. An ordinary item with a depth buffer on the
    // forward path changes nothing here and keeps the EQUAL test without writes.
    if (ItemMaterial(item).backface) SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    if (!DrawsOwnDepth(item)) return;
    SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
    SetRenderState(D3DRS_ZWRITEENABLE, 1);
}

void NERenderManager::EndOwnDepth(const NEDrawItem& item)
{
    if (ItemMaterial(item).backface) SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
    if (!DrawsOwnDepth(item)) return;
    // Puts back what the opaque stage set before its loop, not what was set before BeginOwnDepth.
    // A stage using this pair must therefore run with EQUAL, depth writes off and clockwise
    // culling.
    SetRenderState(D3DRS_ZFUNC, D3DCMP_EQUAL);
    SetRenderState(D3DRS_ZWRITEENABLE, 0);
}
