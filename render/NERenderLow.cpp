/*
 * Draws the opaque items with one shared effect and no light assignment, on top of the base
 * class's depth pre-pass. Start has to succeed before a frame is drawn, since the opaque stage
 * uses the effect without a null check. The stages hand depth states on to each other, so the
 * values they leave behind matter.
 */
#include "render/NERenderLow.h"

#include "assets/NEMesh.h"
#include "assets/NEMeshData.h"
#include "assets/NETexture.h"
#include "engine/NEDebugOutput.h"
#include "engine/scene/NESubModel.h"
#include "render/NEShaderEffect.h"

bool NERenderLow::Start(bool clearFlag)
{
    m_pathKind = kPathLow;
    bool started = NERenderManager::Start(false, clearFlag);
    // Looked up even when the base start failed, so that each missing effect gets its own log
    // line.
    m_lowEffect = RequireEffect("LowEnd");
    NEDebugOutput::Write("\tNERenderLow::Start()");
    return started && m_lowEffect;
}

void NERenderLow::Stop()
{
    NERenderManager::Stop();
    NEDebugOutput::Write("\tNERenderLow::Stop()");
}

void NERenderLow::RenderSky()
{
    // With a sky box this path only clears the colour; without one the colour target keeps what the
    // previous frame left.
    if (SkyBox()) Device()->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 0.0f, 0);
}

void NERenderLow::RenderDepthPrepass()
{
    // Depth writing is not set here: it is on from the device's start, and RenderOpaque turns it
    // on again when it ends.
    SetRenderState(D3DRS_ZENABLE, 1);
    SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
    SetRenderState(D3DRS_COLORWRITEENABLE, 0);
    DrawDepthPrepass();
}

void NERenderLow::RenderOpaque()
{
    SetRenderState(D3DRS_ZFUNC, D3DCMP_EQUAL);
    SetRenderState(D3DRS_ZWRITEENABLE, 0);
    SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
    NEShaderHandle* world = m_lowEffect->GetEngineHandle(NEShaderEffect::kWorldMatrix);
    for (int index : OpaqueList())
    {
        const NEDrawItem& item = DrawItems()[index];
        NEMeshFileObject& object = ItemObject(item);
        const NEMeshMaterial& material = ItemMaterial(item);
        // Goes before SetStreamSource, which takes the stride from the current declaration.
        SetVertexDeclaration(object.declaration);
        // Opens the effect for the first item; for later items it is already open and the call
        // returns at once.
        SetEffect(m_lowEffect);
        SetStreamSource(object.vertexBuffer.Get(), object.indexBuffer.Get());
        m_lowEffect->SetMatrix(world, &ItemSubModel(item).worldMatrix);
        for (const NEMeshTextureSlot& slot : material.textures)
            m_lowEffect->SetTexture(slot.handle, slot.texture ? slot.texture->GetD3DTexture() : nullptr);
        for (const MeshMaterialRecord& record : material.sharedParams)
            m_lowEffect->SetParam(record.handle, record.kind, record.Values());
        BeginOwnDepth(item);
        Commit(m_lowEffect);
        BeginPass(m_lowEffect, 0);
        DrawPart(ItemPart(item));
        EndPass(m_lowEffect);
        EndOwnDepth(item);
    }
    SetRenderState(D3DRS_ZWRITEENABLE, 1);
}

void NERenderLow::RenderAlpha()
{
    // Transparent objects are not shown by this path: only the states are set.
    SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS);
}
