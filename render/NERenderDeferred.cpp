/*
 * Draws a frame's opaque part in stages that hand their results on through depth and textures. The
 * prepass lays down depth alone, the geometry pass then shades only the pixels whose depth matches
 * it, and decals blend over the result. Lights add up in a target of their own by reading the
 * geometry targets, and the composite joins everything into the scene target, with the shadow map
 * if there is one. Each stage relies on render states left by the one before, so their order
 * matters. SwitchPass and EndOpenPass keep one effect pass open across draws, and a stage must
 * close it before the targets change.
 */
#include "render/NERenderDeferred.h"

#include "assets/NEMesh.h"
#include "assets/NEMeshBank.h"
#include "assets/NEMeshData.h"
#include "assets/NETexture.h"
#include "engine/NEDebugOutput.h"
#include "engine/scene/NELight.h"
#include "engine/scene/NEModel.h"
#include "engine/scene/NESubModel.h"
#include "platform/NEPath.h"
#include "render/NEShaderEffect.h"

namespace
{

IDirect3DBaseTexture9* TextureOf(const NERenderTarget& target)
{
    return target.texture;
}

// The pass count the effect reports when it is begun.
UINT PassCount(NEShaderEffect* effect)
{
    // Stays 0 when the effect has no D3DX object or cannot be begun, which makes any shadow
    // setting above 0 fail the check in Start.
    UINT passes = 0;
    ID3DXEffect* d3dEffect = effect->GetEffect();
    if (d3dEffect && SUCCEEDED(d3dEffect->Begin(&passes, 0))) d3dEffect->End();
    return passes;
}

} // namespace

// The targets last until destruction: Stop leaves them alone.
NERenderDeferred::~NERenderDeferred()
{
    m_shadowTarget.Release();
    m_light.Release();
    m_specular.Release();
    m_normal.Release();
    m_diffuse.Release();
    m_position.Release();
}

bool NERenderDeferred::Start(bool clearFlag, int shadows, bool lightCountWarning)
{
    // Set ahead of the base class's start, so that the path's kind is already in place while that
    // runs.
    m_pathKind = kPathDeferred;
    bool started = NERenderManager::Start(lightCountWarning, clearFlag);

    const int screen = NERenderTarget::kScreenSize;
    // Create stands before "&& started" on purpose: the other way round, one earlier failure would
    // skip the creation of the remaining targets. The four geometry targets are bound together,
    // which Direct3D 9 allows only for equal sizes and, on many devices, equal bit depths; both
    // formats used here have 32 bits.
    started =
        NERenderTarget::Create(&m_diffuse, screen, screen, D3DFMT_A8R8G8B8, false, false, false) && started;
    started =
        NERenderTarget::Create(&m_normal, screen, screen, D3DFMT_A8R8G8B8, false, false, false) && started;
    started =
        NERenderTarget::Create(&m_specular, screen, screen, D3DFMT_A8R8G8B8, false, false, false) && started;
    started =
        NERenderTarget::Create(&m_position, screen, screen, D3DFMT_R32F, false, false, false) && started;
    started =
        NERenderTarget::Create(&m_light, screen, screen, D3DFMT_A8R8G8B8, false, false, false) && started;

    m_geometryEffect = RequireEffect("Deferred\\Deferred_Geometry");
    m_decalEffect = RequireEffect("Deferred\\Deferred_Decal");
    m_lightEffect = RequireEffect("Deferred\\Deferred_Light");
    m_compositeEffect = RequireEffect("Deferred\\Deferred_PostProcess");
    started = started && m_geometryEffect && m_decalEffect && m_lightEffect && m_compositeEffect;
    if (m_lightEffect)
    {
        // The names stand in the same order as the inputs array in DrawLights, which pairs
        // textures with handles by index. A change to one needs the same change in the other.
        const char* names[] = {"texPosition", "texDiffuse", "texNormal", "texSpecular"};
        for (int i = 0; i < 4; ++i) m_lightTextures[i] = m_lightEffect->GetHandle(names[i], true);
        m_lightHandle = m_lightEffect->GetHandle("Light", true);
        ResetEachFrame(m_lightEffect);
    }
    if (m_compositeEffect)
    {
        // This order must match the inputs array in CompositePass, and it differs from the light
        // effect's: the light target comes fourth, before specular.
        const char* names[] = {"texPosition", "texDiffuse", "texNormal", "texLight", "texSpecular"};
        for (int i = 0; i < 5; ++i) m_compositeTextures[i] = m_compositeEffect->GetHandle(names[i], true);
    }

    // The setting is also the composite's pass: one the effect lacks would draw nothing.
    m_shadows = shadows > 0 ? shadows : 0;
    // Passes count from 0, so an effect with 3 passes accepts settings up to 2; a setting of 3 is
    // logged and becomes 0. This has to be settled before the shadow resources below are made, as
    // they depend on the final value.
    if (m_shadows > 0 && m_compositeEffect && static_cast<UINT>(m_shadows) >= PassCount(m_compositeEffect))
    {
        NEDebugOutput::Write("[Renderer] shadows [%i]: [ %s ] has no such pass, drawing without shadows",
                             m_shadows, m_compositeEffect->GetName().c_str());
        m_shadows = 0;
    }
    // Without its light volume the path still draws, unlit: a missing mesh file is not worth the
    // quit that loading it would post.
    NEMeshBank* meshes = NEMeshBank::Instance();
    if (meshes && NEPlatformCanOpen(meshes->PathOf(kLightVolumeMesh, true)))
        m_lightVolume = meshes->GetMesh(kLightVolumeMesh, true);
    // DrawLights and DrawLightVolume index objects[0] and parts[0] without a test. A mesh that
    // lacks either is therefore dropped here, and the null pointer makes LightPass skip the
    // lights.
    if (!m_lightVolume || !m_lightVolume->meshData || m_lightVolume->meshData->objects.Count() == 0 ||
        m_lightVolume->meshData->objects[0].parts.Count() == 0)
    {
        NEDebugOutput::Write("[Renderer] No light volume [ %s ]: lights are not drawn", kLightVolumeMesh);
        m_lightVolume = nullptr;
    }
    m_animHandle = m_geometryEffect ? m_geometryEffect->GetHandle("anim_t", false) : nullptr;

    if (m_shadows > 0)
    {
        m_shadowEffect = RequireEffect("ShadowDepthPass");
        started = started && m_shadowEffect;
        ResetEachFrame(m_shadowEffect);
        started = NERenderTarget::Create(&m_shadowTarget, kShadowMapSize, kShadowMapSize, D3DFMT_R32F, false,
                                         true, false) &&
                  started;
        // Only the projection is fixed here; the rest of the shadow camera follows the main camera
        // in ShadowPass each frame.
        m_shadowCamera.SetProjection(kShadowFov, kShadowNear, kShadowFar);
        if (m_compositeEffect)
        {
            m_shadowMapHandle = m_compositeEffect->GetHandle("texShadow", true);
            m_lightMatrixHandle = m_compositeEffect->GetHandle("LightViewProj", true);
        }
    }
    NEDebugOutput::Write("\tNERenderDeferred::Start()");
    return started;
}

void NERenderDeferred::Stop()
{
    NERenderManager::Stop();
    NEDebugOutput::Write("\tNERenderDeferred::Stop()");
}

void NERenderDeferred::RenderSky()
{
    DrawSkyBox();
}

const NEMeshFileObject& NERenderDeferred::FrameObject(const NEDrawItem& item, int frame)
{
    const NEArray<NEMeshData*>& frames = item.mesh->animationFrames;
    // A frame that is out of range, null or short of this object falls back to the item's own
    // object, so callers get a valid reference, though the buffers inside it may still be null.
    if (frames.Valid(frame) && frames[frame] && frames[frame]->objects.Valid(item.objectIndex))
        return frames[frame]->objects[item.objectIndex];
    return ItemObject(item);
}

void NERenderDeferred::SwitchPass(NEShaderEffect* effect, int pass)
{
    // Items in a row with the same effect and pass share one begun pass. For passes 1, 1, 2 of one
    // effect, the second item returns here and the third ends pass 1 and begins pass 2. Values set
    // while a pass stays open reach the device only through Commit.
    if (m_passEffect == effect && m_openPass == pass) return;
    EndOpenPass();
    BeginPass(effect, pass);
    m_passEffect = effect;
    m_openPass = pass;
}

void NERenderDeferred::EndOpenPass()
{
    // Does nothing when no pass is open, so callers need not check first.
    if (m_passEffect) EndPass(m_passEffect);
    m_passEffect = nullptr;
    m_openPass = -1;
}

IDirect3DIndexBuffer9* NERenderDeferred::DepthIndices(const NEMeshFileObject& object)
{
    return object.depthIndexBuffer.Get() ? object.depthIndexBuffer.Get() : object.indexBuffer.Get();
}

void NERenderDeferred::DrawDepth(NEShaderEffect* depth, const NESubModel& subModel, int vertexCount,
                                 int triangleCount)
{
    depth->SetMatrix(depth->GetEngineHandle(NEShaderEffect::kWorldViewProjectionMatrix),
                     &subModel.worldViewProjection);
    depth->SetMatrix(depth->GetEngineHandle(NEShaderEffect::kWorldMatrix), &subModel.worldMatrix);
    // The pass is already open at this point, so the two matrices must be committed before the
    // draw or it would use the previous object's.
    Commit(depth);
    DrawDepthObject(vertexCount, triangleCount);
}

void NERenderDeferred::RenderDepthPrepass()
{
    SetRenderState(D3DRS_ZENABLE, 1);
    SetRenderState(D3DRS_ZWRITEENABLE, 1);
    SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
    // Only depth is wanted here, so colour writes are off until the end of the prepass. The loop
    // goes by distance, which lets nearer objects reject the hidden pixels of those behind them.
    SetRenderState(D3DRS_COLORWRITEENABLE, 0);
    NEShaderEffect* depth = DepthEffect();
    SetEffect(depth);
    SwitchPass(depth, 0);
    for (const NEDistanceEntry& entry : OpaqueByDistance())
    {
        const NEDrawItem& item = DrawItems()[entry.item];
        const NEMeshFileObject& object = ItemObject(item);
        if (item.mesh->animated)
        {
            // The pose is blended from two frames: each supplies a vertex stream, and
            // animationTime sets the mix in pass 1. Both streams are read through frame 0's
            // indices, so the frames must share one vertex order. An item lacking any of these
            // depth buffers or triangles is left out of the prepass.
            const NEMeshFileObject& first = FrameObject(item, item.model->firstFrame);
            const NEMeshFileObject& last = FrameObject(item, item.model->lastFrame);
            const NEMeshFileObject& frame0 = FrameObject(item, 0);
            if (!first.depthVertexBuffer.Get() || !last.depthVertexBuffer.Get()) continue;
            if (frame0.depthTriangleCount == 0) continue;
            SwitchPass(depth, 1);
            SetVertexDeclaration(DepthAnimDeclaration());
            SetStreamSourcePair(first.depthVertexBuffer.Get(), last.depthVertexBuffer.Get(),
                                DepthIndices(frame0));
            depth->SetFloat(DepthAnimHandle(), item.model->animationTime);
            DrawDepth(depth, ItemSubModel(item), object.vertexCount, frame0.depthTriangleCount);
        }
        else
        {
            // Without depth-only vertices the geometry pass draws the object with its own depth.
            if (!object.depthVertexBuffer.Get() || object.depthTriangleCount == 0) continue;
            SwitchPass(depth, 0);
            SetVertexDeclaration(DepthDeclaration());
            SetStreamSource(object.depthVertexBuffer.Get(), DepthIndices(object));
            DrawDepth(depth, ItemSubModel(item), object.vertexCount, object.depthTriangleCount);
        }
    }
    EndOpenPass();
    SetRenderState(D3DRS_COLORWRITEENABLE, 0xFFFFFFFF);
}

void NERenderDeferred::RenderOpaque()
{
    IDirect3DDevice9* device = Device();
    const NERenderTarget* geometry[] = {&m_diffuse, &m_normal, &m_specular, &m_position};
    // The slots are fixed: 0 diffuse, 1 normal, 2 specular, 3 position. The clear that follows
    // covers all four but leaves depth out, because the geometry pass tests against what the
    // prepass wrote.
    for (DWORD i = 0; i < 4; ++i) geometry[i]->Bind(false, i);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, ClearColor(), 0.0f, 0);
    GeometryPass();
    if (DecalList().Count() > 0)
    {
        // Taking position out of slot 3 lets decals change diffuse, normal and specular while the
        // stored position stays that of the surface underneath.
        device->SetRenderTarget(3, nullptr);
        DecalPass();
    }
    // The light target replaces diffuse in slot 0 and the other slots are emptied, since the light
    // pass samples all four geometry textures and they may not be bound as targets meanwhile. The
    // clear to 0 gives the additive lights a black start.
    m_light.Bind(false, 0);
    for (DWORD i = 1; i < 4; ++i) device->SetRenderTarget(i, nullptr);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 0.0f, 0);
    LightPass();
    if (m_shadows > 0) ShadowPass();
    Begin2D();
    SceneTarget().Bind(true, 0);
    CompositePass();
}

void NERenderDeferred::GeometryPass()
{
    // With the equal test a pixel is shaded only where this object won the prepass, so hidden
    // surfaces cost no shading. This works only if both passes compute the same depth: the
    // matrices, animation frames and animationTime used here must stay the same as in
    // RenderDepthPrepass.
    SetRenderState(D3DRS_ZFUNC, D3DCMP_EQUAL);
    SetRenderState(D3DRS_ZWRITEENABLE, 0);
    for (int index : OpaqueList())
    {
        const NEDrawItem& item = DrawItems()[index];
        const NEMeshFileObject& object = ItemObject(item);
        const NEMeshMaterial& material = ItemMaterial(item);
        NEShaderEffect* effect = material.effect;
        // A pass stays open only within one effect.
        if (m_passEffect && m_passEffect != effect) EndOpenPass();
        SetEffect(effect);
        SetVertexDeclaration(object.declaration);
        if (item.mesh->animated)
        {
            const NEMeshFileObject& frame0 = FrameObject(item, 0);
            SetStreamSourcePair(FrameObject(item, item.model->firstFrame).vertexBuffer.Get(),
                                FrameObject(item, item.model->lastFrame).vertexBuffer.Get(),
                                frame0.indexBuffer.Get());
            effect->SetFloat(m_animHandle, item.model->animationTime);
        }
        else
        {
            SetStreamSource(object.vertexBuffer.Get(), object.indexBuffer.Get());
        }
        const NESubModel& subModel = ItemSubModel(item);
        effect->SetMatrix(effect->GetEngineHandle(NEShaderEffect::kWorldViewProjectionMatrix),
                          &subModel.worldViewProjection);
        effect->SetMatrix(effect->GetEngineHandle(NEShaderEffect::kWorldMatrix), &subModel.worldMatrix);
        SetMaterialParameters(effect, item);
        // Brackets the draw for items the prepass left out: with no depth of their own laid down,
        // they could not pass the equal test.
        BeginOwnDepth(item);
        // Committing first serves a pass that is already open. When SwitchPass begins another one
        // instead, beginning it applies the values just set.
        Commit(effect);
        SwitchPass(effect, material.pass);
        DrawPart(ItemPart(item));
        EndOwnDepth(item);
    }
    EndOpenPass();
}

void NERenderDeferred::DecalPass()
{
    SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    // Decals lie on surfaces already drawn, so equal depth must pass as well as nearer depth.
    // Depth writes are still off from the geometry pass, and decals leave the depth buffer as it
    // was.
    SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
    NEShaderEffect* effect = m_decalEffect;
    SetEffect(effect);
    NEShaderHandle* wvp = effect->GetEngineHandle(NEShaderEffect::kWorldViewProjectionMatrix);
    NEShaderHandle* world = effect->GetEngineHandle(NEShaderEffect::kWorldMatrix);
    for (int index : DecalList())
    {
        const NEDrawItem& item = DrawItems()[index];
        const NEMeshFileObject& object = ItemObject(item);
        const NEMeshMaterial& material = ItemMaterial(item);
        SetVertexDeclaration(object.declaration);
        SetStreamSource(object.vertexBuffer.Get(), object.indexBuffer.Get());
        const NESubModel& subModel = ItemSubModel(item);
        D3DXMATRIX worldViewProjection;
        // The product is made here from the current camera instead of being read from the
        // submodel, as the geometry pass does.
        D3DXMatrixMultiply(&worldViewProjection, &subModel.worldMatrix, &Camera()->viewProjection);
        effect->SetMatrixUncached(wvp, &worldViewProjection);
        effect->SetMatrix(world, &subModel.worldMatrix);
        for (const NEMeshTextureSlot& slot : material.textures)
            effect->SetTexture(slot.handle, slot.texture ? slot.texture->GetD3DTexture() : nullptr);
        for (const MeshMaterialRecord& record : material.sharedParams)
            effect->SetParam(record.handle, record.kind, record.Values());
        Commit(effect);
        SwitchPass(effect, material.pass);
        DrawPart(ItemPart(item));
    }
    EndOpenPass();
    SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
}

void NERenderDeferred::LightPass()
{
    // One plus one blending sums the lights: two that each add 0.25 to a pixel leave 0.5. Depth
    // writes are still off, so one volume cannot hide another.
    SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
    SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
    // Every way out leaves the states of the pass's end, so the passes after it blend nothing and
    // write depth.
    if (m_lightVolume) DrawLights();
    // DrawLightVolume may have left the culling reversed for a light that holds the camera, so it
    // is set back here.
    SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
    SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
    SetRenderState(D3DRS_ZWRITEENABLE, 1);
}

void NERenderDeferred::DrawLights()
{
    NEShaderEffect* effect = m_lightEffect;
    SetEffect(effect);
    const NERenderTarget* inputs[] = {&m_position, &m_diffuse, &m_normal, &m_specular};
    for (int i = 0; i < 4; ++i) effect->SetTexture(m_lightTextures[i], TextureOf(*inputs[i]));
    // Both are sent for the first light of the frame whatever they held before.
    if (m_lightHandle) m_lightHandle->ClearLastValue();
    if (NEShaderHandle* world = effect->GetEngineHandle(NEShaderEffect::kWorldMatrix))
        world->ClearLastValue();

    const NEMeshFileObject& volume = m_lightVolume->meshData->objects[0];
    SetVertexDeclaration(volume.declaration);
    SetStreamSource(volume.vertexBuffer.Get(), volume.indexBuffer.Get());

    NECamera* camera = Camera();
    for (NELight* light : PointLights())
    {
        if (!light->enabled || !camera) continue;
        light->Update();
        if (!camera->IsSphereVisible(*light)) continue;
        DrawLightVolume(*light, 0);
    }
    for (NELight* light : SpotLights())
    {
        if (!light->enabled || !camera) continue;
        light->Update();
        // The planes are read directly below, so a camera that has changed must rebuild its
        // frustum first.
        if (camera->HasDirtyFlag()) camera->Update();
        const D3DXVECTOR4 centre(light->worldPosition.x, light->worldPosition.y, light->worldPosition.z,
                                 1.0f);
        bool outside = false;
        // The light is outside once its whole sphere lies behind one plane. With a range of 50, a
        // centre 60 behind gives -60 + 50 = -10 and is skipped; one 40 behind gives 10 and is
        // drawn.
        for (const D3DXPLANE& plane : camera->frustum)
            outside =
                outside ||
                plane.a * centre.x + plane.b * centre.y + plane.c * centre.z + plane.d + light->range < 0.0f;
        // The number is the light kind's first pass: point lights use 0 and 1, spot lights 2 and
        // 3, the higher one of each pair for a camera inside the range.
        if (!outside) DrawLightVolume(*light, 2);
    }
    EndOpenPass();
}

void NERenderDeferred::DrawLightVolume(NELight& light, int outsidePass)
{
    NEShaderEffect* effect = m_lightEffect;
    NECamera* camera = Camera();
    D3DXMATRIX volumeMatrix;
    // In the light effect the engine's world matrix handle carries this full product with the view
    // and projection, not the bare world matrix.
    D3DXMatrixMultiply(&volumeMatrix, &light.worldMatrix, &camera->viewProjection);
    float block[kLightBlockFloats];
    LightBlock(light, block);
    effect->SetObjectMatrix(m_lightHandle, block);
    effect->SetMatrixUncached(effect->GetEngineHandle(NEShaderEffect::kWorldMatrix), &volumeMatrix);
    Commit(effect);
    // From inside its sphere the volume's front faces lie behind the camera: its back faces, tested
    // for lying behind the scene, cover the lit pixels instead.
    const D3DXVECTOR3 offset = camera->worldPosition - light.worldPosition;
    // At a range of 50, a camera 30 away counts as inside and a point light then draws with pass 0
    // + 1 = 1. A camera exactly at the range also counts as inside.
    const bool inside = D3DXVec3Length(&offset) <= light.range;
    SetRenderState(D3DRS_CULLMODE, inside ? D3DCULL_CCW : D3DCULL_CW);
    SetRenderState(D3DRS_ZFUNC, inside ? D3DCMP_GREATEREQUAL : D3DCMP_LESSEQUAL);
    SwitchPass(effect, outsidePass + (inside ? 1 : 0));
    DrawPart(m_lightVolume->meshData->objects[0].parts[0]);
}

void NERenderDeferred::ShadowPass()
{
    IDirect3DDevice9* device = Device();
    SetRenderState(D3DRS_ZWRITEENABLE, 1);
    SetRenderState(D3DRS_ZENABLE, 1);
    SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS);
    SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    m_shadowTarget.Bind(false, 0);
    // White and depth 1 both stand for the farthest distance, so texels that no caster covers hold
    // the far value.
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFFFFFFFF, 1.0f, 0);
    // Must come before the loop, which culls and transforms with this camera, and before the
    // composite, which is sent the same matrix to look up the map.
    m_shadowCamera.UpdateShadowCamera(*Camera());
    SetVertexDeclaration(DepthDeclaration());
    NEShaderEffect* effect = m_shadowEffect;
    SetEffect(effect);
    // Begun directly and not through SwitchPass, so m_passEffect stays null and the EndPass below
    // has to close it. One pass serves all casters, with a commit for each.
    BeginPass(effect, 0);
    NEShaderHandle* wvp = effect->GetEngineHandle(NEShaderEffect::kWorldViewProjectionMatrix);
    // Every draw item, not only the visible ones: casters outside the view still throw shadows into it.
    for (const NEDrawItem& item : DrawItems())
    {
        if (item.alpha || !item.mesh->shadowEnabled || !item.model->visible) continue;
        NESubModel& subModel = ItemSubModel(item);
        const NEMeshFileObject& object = ItemObject(item);
        if (!object.depthVertexBuffer.Get() || object.depthTriangleCount == 0 ||
            !m_shadowCamera.IsModelVisible(subModel, *item.model))
            continue;
        SetStreamSource(object.depthVertexBuffer.Get(), DepthIndices(object));
        D3DXMATRIX worldViewProjection;
        D3DXMatrixMultiply(&worldViewProjection, &subModel.worldMatrix, &m_shadowCamera.shadowViewProjection);
        effect->SetMatrixUncached(wvp, &worldViewProjection);
        Commit(effect);
        DrawDepthObject(object.vertexCount, object.depthTriangleCount);
    }
    SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
    EndPass(effect);
}

void NERenderDeferred::CompositePass()
{
    // The composite's quad begins its own effect, so the one still in use from the earlier stages
    // has to be ended first.
    EndEffect();
    NEShaderEffect* effect = m_compositeEffect;
    const NERenderTarget* inputs[] = {&m_position, &m_diffuse, &m_normal, &m_light, &m_specular};
    for (int i = 0; i < 5; ++i) effect->SetTexture(m_compositeTextures[i], TextureOf(*inputs[i]));
    // Pass 0 is drawn without the map or its matrix, whose handles are fetched only when shadows
    // are on.
    if (m_shadows > 0)
    {
        effect->SetTexture(m_shadowMapHandle, TextureOf(m_shadowTarget));
        effect->SetMatrixUncached(m_lightMatrixHandle, &m_shadowCamera.shadowViewProjection);
    }
    effect->DrawQuad(m_shadows);
    // The quad brings its own vertex stream, so the remembered ones no longer hold and the next
    // draw must set its buffers anew.
    ForgetStreams();
    SetRenderState(D3DRS_ZENABLE, 1);
}

void NERenderDeferred::RenderAlpha()
{
    // Transparent surfaces are tested against the depth of the opaque scene, and one at exactly
    // the same depth still shows.
    DrawTransparent(D3DCMP_LESSEQUAL);
}
