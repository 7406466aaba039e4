#include "render/NERenderDeferred.h"

#include "engine/NEDebugOutput.h"

void NERenderDeferred::Start(bool clearFlag, int shadows, bool lightCountWarning)
{
    m_pathKind = kPathDeferred;
    NERenderManager::Start(lightCountWarning, clearFlag);
    // The geometry and light targets, the geometry, decal, light and composite effects, the light
    // volume mesh and, with shadows, the shadow map and camera come with render targets, effects
    // and meshes.
    m_shadows = shadows;
    NEDebugOutput::Write("\tNERenderDeferred::Start()");
}

void NERenderDeferred::Stop()
{
    NERenderManager::Stop();
    NEDebugOutput::Write("\tNERenderDeferred::Stop()");
}

// The passes are drawn with the meshes, materials, lights and render targets.
void NERenderDeferred::RenderSky() {}
void NERenderDeferred::RenderDepthPrepass() {}
void NERenderDeferred::RenderOpaque() {}
void NERenderDeferred::RenderAlpha() {}
