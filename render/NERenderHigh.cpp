/*
 * Sets the device states for each stage of the forward path and leaves the drawing of sky, depth
 * and transparent items to base-class helpers. Only the opaque stage has its own loop here, which
 * relies on the depth the pre-pass laid down.
 */
#include "render/NERenderHigh.h"

#include "assets/NEMesh.h"
#include "engine/NEDebugOutput.h"
#include "render/NEShaderEffect.h"

bool NERenderHigh::Start(bool lightCountWarning, bool clearFlag)
{
    // Set before the base Start, which reads the path kind when it reserves its lists.
    m_pathKind = kPathForward;
    const bool started = NERenderManager::Start(lightCountWarning, clearFlag);
    NEDebugOutput::Write("\tNERenderHigh::Start()");
    return started;
}

void NERenderHigh::Stop()
{
    NERenderManager::Stop();
    NEDebugOutput::Write("\tNERenderHigh::Stop()");
}

void NERenderHigh::RenderSky()
{
    DrawSkyBox();
}

void NERenderHigh::RenderDepthPrepass()
{
    SetRenderState(D3DRS_ZENABLE, 1);
    SetRenderState(D3DRS_ZWRITEENABLE, 1);
    SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
    SetRenderState(D3DRS_COLORWRITEENABLE, 0);
    DrawDepthPrepass();
}

void NERenderHigh::RenderOpaque()
{
    // The pre-pass depth is final, so only the nearest surface passes and hidden fragments are not
    // coloured.
    SetRenderState(D3DRS_ZFUNC, D3DCMP_EQUAL);
    SetRenderState(D3DRS_ZWRITEENABLE, 0);
    for (int index : OpaqueList())
    {
        const NEDrawItem& item = DrawItems()[index];
        NEShaderEffect* effect = ItemMaterial(item).effect;
        SetupMaterial(item);
        BeginOwnDepth(item);
        bool spot = false;
        const int pass = AssignLights(effect, item, &spot);
        Commit(effect);
        BeginPass(effect, pass);
        DrawPart(ItemPart(item));
        EndPass(effect);
        EndOwnDepth(item);
    }
    SetRenderState(D3DRS_ZWRITEENABLE, 1);
}

void NERenderHigh::RenderAlpha()
{
    DrawTransparent(D3DCMP_LESS);
}
