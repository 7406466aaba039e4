// The passes the paths share: the sky box, the depth pre-pass of the low and forward paths, the
// material setup and light assignment of one item, and the transparent pass.
#include "assets/NEMesh.h"
#include "assets/NEMeshData.h"
#include "assets/NETexture.h"
#include "engine/NEDebugOutput.h"
#include "engine/scene/NELight.h"
#include "engine/scene/NEModel.h"
#include "engine/scene/NESubModel.h"
#include "render/NERenderManager.h"
#include "render/NEShaderEffect.h"

#include <algorithm>

namespace
{

// A slot without a texture yields null, and SetTextures still passes that null on, so each slot's
// handle is set for each draw instead of being skipped.
IDirect3DBaseTexture9* D3DTextureOf(const NEMeshTextureSlot& slot)
{
    return slot.texture ? slot.texture->GetD3DTexture() : nullptr;
}

void SetTextures(NEShaderEffect* effect, const NEMeshMaterial& material)
{
    for (const NEMeshTextureSlot& slot : material.textures)
        effect->SetTexture(slot.handle, D3DTextureOf(slot));
}

} // namespace

// Packs the light as three groups of four floats, with the scalars at indices 3, 7 and 11. The
// position sent is lightPosition, while AssignLights measures its range test from worldPosition.
void NERenderManager::LightBlock(const NELight& light, float block[kLightBlockFloats])
{
    static_assert(kLightBlockFloats == NEShaderEffect::kObjectBlockFloats,
                  "a light is handed to effects as one object block");
    const float values[kLightBlockFloats] = {
        light.lightPosition.x, light.lightPosition.y, light.lightPosition.z, light.boundingRange,
        light.colour.x,        light.colour.y,        light.colour.z,        light.parameter,
        light.direction.x,     light.direction.y,     light.direction.z,     light.cone};
    std::copy(values, values + kLightBlockFloats, block);
}

void NERenderManager::DrawSkyBox()
{
    NEMesh* sky = SkyBox();
    if (!sky) return;
    // With depth testing off Direct3D 9 writes no depth either, so the sky leaves the depth buffer
    // untouched and later geometry covers it at any distance.
    SetRenderState(D3DRS_ZENABLE, 0);
    SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS);
    SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
    for (NEMeshObject& object : sky->objects)
    {
        if (!object.fileObject) continue;
        NEMeshFileObject& file = *object.fileObject;
        SetVertexDeclaration(file.declaration);
        SetStreamSource(file.vertexBuffer.Get(), file.indexBuffer.Get());
        for (const NEMeshPart& pair : object.parts)
        {
            if (!pair.material || !pair.part || !pair.material->effect) continue;
            NEShaderEffect* effect = pair.material->effect;
            SetEffect(effect);
            SetTextures(effect, *pair.material);
            Commit(effect);
            BeginPass(effect, 0);
            DrawPart(*pair.part);
            EndPass(effect);
        }
    }
}

// One effect and one declaration serve the whole pass, so only the streams and the world matrix
// change between objects. DrawObject draws all materials of an object in one call.
void NERenderManager::DrawDepthPrepass()
{
    SetEffect(m_depthEffect);
    SetVertexDeclaration(m_depthDeclaration);
    NEShaderHandle* world = m_depthEffect->GetEngineHandle(NEShaderEffect::kWorldMatrix);
    for (const NEDistanceEntry& entry : m_opaqueByDistance)
    {
        // The sorted lists hold indices into m_drawItems, not pointers, so they are valid only
        // until the draw items are rebuilt.
        const NEDrawItem& item = m_drawItems[entry.item];
        NEMeshFileObject& object = ItemObject(item);
        // Without depth-only vertices there is nothing to draw here; the opaque pass draws the
        // object with its own depth instead.
        if (!object.depthVertexBuffer.Get()) continue;
        // The depth-only vertices are drawn with the object's ordinary index buffer, so they must
        // be numbered to suit the same indices.
        SetStreamSource(object.depthVertexBuffer.Get(), object.indexBuffer.Get());
        m_depthEffect->SetMatrix(world, &ItemSubModel(item).worldMatrix);
        Commit(m_depthEffect);
        BeginPass(m_depthEffect, 0);
        DrawObject(object);
        EndPass(m_depthEffect);
    }
    // Opens all colour channels again, so that a mask which kept this pass depth-only cannot carry
    // over into the passes that follow.
    SetRenderState(D3DRS_COLORWRITEENABLE, 0xFFFFFFFF);
}

// The order sets the precedence: packs first, then the material's shared parameters, then the
// model's own. Where two of them name the same handle, the later value is the one the draw uses.
void NERenderManager::SetMaterialParameters(NEShaderEffect* effect, const NEDrawItem& item)
{
    const NEMeshMaterial& material = ItemMaterial(item);
    SetTextures(effect, material);
    for (const NEMaterialParamBlock& pack : material.paramPacks)
        effect->SetParamValue(pack.handle, pack.packed.get(), pack.byteTotal);
    for (const MeshMaterialRecord& record : material.sharedParams)
        effect->SetParam(record.handle, record.kind, record.Values());
    // A model may hold fewer material records than the mesh has materials; such a material keeps
    // its shared values.
    if (item.model->materials.Valid(material.index))
        for (const MeshMaterialRecord& record : item.model->materials[material.index].params)
            effect->SetParam(record.handle, record.kind, record.Values());
}

// Leaves the new values uncommitted and no pass begun. The caller adds its own values, such as
// lights, then calls Commit and BeginPass, as DrawTransparent does.
void NERenderManager::SetupMaterial(const NEDrawItem& item)
{
    NEMeshFileObject& object = ItemObject(item);
    NEShaderEffect* effect = ItemMaterial(item).effect;
    SetVertexDeclaration(object.declaration);
    SetEffect(effect);
    SetStreamSource(object.vertexBuffer.Get(), object.indexBuffer.Get());
    effect->SetMatrix(effect->GetEngineHandle(NEShaderEffect::kWorldMatrix), &ItemSubModel(item).worldMatrix);
    SetMaterialParameters(effect, item);
}

// The returned pass encodes how many lights were taken and whether a spot light is among them.
// With a light count of 4, three point lights give pass 3, while two point lights and one spot
// light give 4 + 3 = 7. Pass 0 means unlit, so an effect needs passes up to twice its light count.
int NERenderManager::AssignLights(NEShaderEffect* effect, const NEDrawItem& item, bool* spot)
{
    *spot = false;
    const int lightCount = effect->GetLightCount();
    if (lightCount <= 0) return 0;
    const D3DXVECTOR3& position = ItemSubModel(item).worldPosition;
    const float radius = ItemObject(item).bounds.radius;
    int taken = 0;
    const auto assign = [&](const NEArray<NELight*>& lights, bool spotList, const char* warning)
    {
        for (NELight* light : lights)
        {
            const D3DXVECTOR3 offset = light->worldPosition - position;
            // Tests the object's bounding sphere against the light's range. With range 10 and
            // radius 2, a light 11.5 away is kept (9.5) and one 13 away is skipped (11).
            if (!light->enabled || D3DXVec3Length(&offset) - radius > light->range) continue;
            // A light in range that finds no handle left is reported; lights out of range are not.
            if (taken >= lightCount)
            {
                if (m_lightCountWarning) NEDebugOutput::Write(warning, effect->GetName().c_str(), taken);
                continue;
            }
            float block[kLightBlockFloats];
            LightBlock(*light, block);
            // Handles from the final taken count upwards keep their earlier values; the chosen
            // pass tells the effect how many to read.
            effect->SetObjectMatrix(effect->GetLightHandle(taken), block);
            ++taken;
            if (spotList) *spot = true;
        }
    };
    // Point lights claim handles first and list order decides, not distance. If four point lights
    // fill a count of 4, no spot light is taken and the result is pass 4.
    assign(m_pointLights, false, "Not enough point lights in [%s], light count [%i]");
    assign(m_spotLights, true, "Not enough spot lights in [%s], light count [%i]");
    if (taken == 0) return 0;
    return *spot ? lightCount + taken : taken;
}

void NERenderManager::DrawTransparent(D3DCMPFUNC depthTest)
{
    // Depth testing may still be off from the sky pass or the 2D states when no opaque item ran the
    // pre-pass.
    SetRenderState(D3DRS_ZENABLE, 1);
    SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    SetRenderState(D3DRS_ZFUNC, depthTest);
    // The list ascends by distance, so walking it from the end blends the farthest item first and
    // nearer ones over it.
    for (int e = m_alphaByDistance.Count() - 1; e >= 0; --e)
    {
        const NEDrawItem& item = m_drawItems[m_alphaByDistance[e].item];
        const NEMeshMaterial& material = ItemMaterial(item);
        const NEMaterialPart& part = ItemPart(item);
        NEShaderEffect* effect = material.effect;
        SetupMaterial(item);
        bool spot = false;
        const int lightPass = AssignLights(effect, item, &spot);
        NEShaderHandle* lightBack = effect->GetEngineHandle(NEShaderEffect::kLightBack);

        // A flat item is still depth tested but writes no depth, so it cannot hide what is drawn
        // after it. Depth writes come back on at the end of the item.
        const bool flat = item.mesh->decalSize[0] > 0.0f;
        if (flat) SetRenderState(D3DRS_ZWRITEENABLE, 0);
        // A back-face material is drawn twice, inner side first, so that its front blends over its
        // back. The light sign is flipped for the first draw.
        if (material.backface)
        {
            SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
            effect->SetFloat(lightBack, -1.0f);
            Commit(effect);
            BeginPass(effect, lightPass);
            DrawPart(part);
            EndPass(effect);
            // Clockwise culling is what the front draw below and the following items rely on.
            SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
        }
        // Set for each item, since an effect shared with a back-face material may still hold -1.
        effect->SetFloat(lightBack, 1.0f);
        Commit(effect);
        const int particlePass = item.model->particlePass;
        // A particle pass of 0 or more replaces the light pass, but only for this front draw.
        BeginPass(effect, particlePass >= 0 ? particlePass : lightPass);
        // A non-zero limit is a triangle count drawn from the start of the index buffer; 0 draws
        // the whole part.
        if (item.model->particleLimit != 0)
            Device()->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, static_cast<UINT>(part.vertexSpan), 0,
                                           static_cast<UINT>(item.model->particleLimit));
        else
            DrawPart(part);
        EndPass(effect);
        if (flat) SetRenderState(D3DRS_ZWRITEENABLE, 1);
    }
    // Only blending is put back; the depth function stays at depthTest.
    SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
}
