#include "render/NERenderHigh.h"

#include "engine/NEDebugOutput.h"

void NERenderHigh::Start(bool lightCountWarning, bool clearFlag)
{
    m_pathKind = kPathForward;
    NERenderManager::Start(lightCountWarning, clearFlag);
    NEDebugOutput::Write("\tNERenderHigh::Start()");
}

void NERenderHigh::Stop()
{
    NERenderManager::Stop();
    NEDebugOutput::Write("\tNERenderHigh::Stop()");
}

// The passes are drawn with the meshes, materials and lights.
void NERenderHigh::RenderSky() {}
void NERenderHigh::RenderDepthPrepass() {}
void NERenderHigh::RenderOpaque() {}
void NERenderHigh::RenderAlpha() {}
