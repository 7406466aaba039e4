#include "render/NERenderLow.h"

#include "engine/NEDebugOutput.h"

void NERenderLow::Start(bool clearFlag)
{
    m_pathKind = kPathLow;
    NERenderManager::Start(false, clearFlag);
    // The "LowEnd" effect comes with the effects.
    NEDebugOutput::Write("\tNERenderLow::Start()");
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
    // Drawn with the meshes.
}

void NERenderLow::RenderOpaque()
{
    // Drawn with the meshes.
}

void NERenderLow::RenderAlpha()
{
    // Transparent objects are not shown by this path: only the states are set.
    SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS);
}
