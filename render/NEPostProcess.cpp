#include "render/NEPostProcess.h"

#include "engine/NEEngine.h"

NEPostProcessAA::NEPostProcessAA()
{
    const NEEngine* engine = NEEngine::Instance();
    m_width = engine->Width();
    m_height = engine->Height();
    m_renderPath = engine->RenderPath();
    // The "PostProcesses\AA" effect, its two full-size targets and their texel offsets come with
    // render targets and effects.
}

NEPostProcessAA::~NEPostProcessAA()
{
    Release();
}

void NEPostProcessAA::Render()
{
    // The three filter passes come with render targets and effects; until then the render path's
    // output picture stays as it is.
}

void NEPostProcessAA::Release()
{
    // Releasing the targets comes with them.
}

NEPostProcessBloom::NEPostProcessBloom()
{
    const NEEngine* engine = NEEngine::Instance();
    m_width = engine->Width() / kDownscale;
    m_height = engine->Height() / kDownscale;
    m_renderPath = engine->RenderPath();
    // The "PostProcesses\Bloom" effect, its three targets and their texel offsets come with render
    // targets and effects.
}

NEPostProcessBloom::~NEPostProcessBloom()
{
    Release();
}

void NEPostProcessBloom::Render()
{
    // The four bloom passes, the last into the back buffer, come with render targets and effects.
}

void NEPostProcessBloom::Release()
{
    // Releasing the targets comes with them.
}
