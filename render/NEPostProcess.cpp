/*
 * Runs full-screen filters as short chains of quad passes through one effect, where later passes
 * read the small or full-sized targets that earlier ones wrote. The constructors find the effect,
 * make the targets and send the texel offsets. Each Render checks its targets, opens the effect
 * with Begin, takes the render path's current output picture through the passes and closes with
 * End. Anti-aliasing hands its result back as the new output, so a bloom run after it starts from
 * the filtered picture.
 */
#include "render/NEPostProcess.h"

#include "engine/NEDebugOutput.h"
#include "engine/NEEngine.h"
#include "render/NERenderManager.h"
#include "render/NEShaderBank.h"
#include "render/NEShaderEffect.h"

#include <algorithm>

NEPostProcess::NEPostProcess(const char* effectName)
{
    NEShaderBank* bank = NEShaderBank::Instance();
    m_effect = bank ? bank->GetShader(effectName) : nullptr;
    // A missing effect is not fatal: the handles stay null and Begin refuses each frame, so Render
    // returns before it touches them.
    if (!m_effect)
    {
        NEDebugOutput::Write("[PostProcess] [ %s ] is missing: the pass is not drawn", effectName);
    }
    else
    {
        m_screenHandle = m_effect->GetHandle("texScreen", true);
        m_bloomHandle = m_effect->GetHandle("texBloom", true);
    }
    m_renderPath = NEEngine::Instance() ? NEEngine::Instance()->RenderPath() : nullptr;
}

// End and DrawPass use the effect without testing it, so they may run only after this has returned
// true.
bool NEPostProcess::Begin()
{
    if (!m_effect || !m_effect->GetEffect() || !m_renderPath) return false;
    m_effect->GetEffect()->Begin(nullptr, 0);
    return true;
}

void NEPostProcess::End()
{
    m_effect->GetEffect()->End();
}

void NEPostProcess::DrawPass(const NERenderTarget& target, int pass, IDirect3DBaseTexture9* screen,
                             IDirect3DBaseTexture9* bloom)
{
    target.Bind(true, 0);
    m_effect->SetTexture(m_screenHandle, screen);
    // Without a second picture the handle keeps the texture it had, so a pass that samples it must
    // be given one.
    if (bloom) m_effect->SetTexture(m_bloomHandle, bloom);
    m_effect->DrawQuadPass(pass);
}

void NEPostProcess::SetBlurOffsets(const NERenderTarget& target)
{
    if (!m_effect) return;
    // Each offset steps one texel along one axis: a texture of 1024 by 512 gives (1/1024, 0) and
    // (0, 1/512).
    const float x[2] = {1.0f / static_cast<float>(target.textureWidth), 0.0f};
    const float y[2] = {0.0f, 1.0f / static_cast<float>(target.textureHeight)};
    m_effect->SetVector2(m_effect->GetHandle("BlurXOffset", true), x);
    m_effect->SetVector2(m_effect->GetHandle("BlurYOffset", true), y);
}

// ---- AA ----

NEPostProcessAA::NEPostProcessAA() : NEPostProcess("PostProcesses\\AA")
{
    const NEEngine* engine = NEEngine::Instance();
    m_width = engine->Width();
    m_height = engine->Height();
    NERenderTarget::Create(&m_target1, m_width, m_height, D3DFMT_A8R8G8B8, true, false, true);
    NERenderTarget::Create(&m_target2, m_width, m_height, D3DFMT_A8R8G8B8, false, false, true);
    SetBlurOffsets(m_target1);
    if (m_effect) m_effect->SetVector2(m_effect->GetHandle("BlurTexel", true), m_target1.halfTexel);
}

NEPostProcessAA::~NEPostProcessAA()
{
    Release();
}

void NEPostProcessAA::Render()
{
    if (!m_target1.Valid() || !m_target2.Valid() || !Begin()) return;
    IDirect3DTexture9* scene = m_renderPath->OutputTexture();
    DrawPass(m_target1, 0, scene);
    DrawPass(m_target2, 1, m_target1.texture);
    // The two targets take turns because a texture cannot be sampled while it is being drawn into.
    // Pass 1 has already used up the first target's picture, so pass 2 may overwrite it, reading
    // the second target and the untouched scene.
    DrawPass(m_target1, 2, m_target2.texture, scene);
    End();
    m_renderPath->SetOutput(m_target1.texture, m_target1.surface);
}

void NEPostProcessAA::Release()
{
    m_target2.Release();
    m_target1.Release();
}

// ---- Bloom ----

NEPostProcessBloom::NEPostProcessBloom() : NEPostProcess("PostProcesses\\Bloom")
{
    const NEEngine* engine = NEEngine::Instance();
    // A window smaller than the downscale still gets one-pixel targets, not empty ones.
    m_width = std::max(1, engine->Width() / kDownscale);
    // A window of 1280 by 720 gives 160 by 90; a height of 5 divides to 0 and is raised to 1.
    m_height = std::max(1, engine->Height() / kDownscale);
    NERenderTarget::Create(&m_target1, m_width, m_height, D3DFMT_A8R8G8B8, true, false, true);
    NERenderTarget::Create(&m_target2, m_width, m_height, D3DFMT_A8R8G8B8, false, false, true);
    NERenderTarget::Create(&m_target3, m_width, m_height, D3DFMT_A8R8G8B8, false, false, true);
    SetBlurOffsets(m_target1);
    if (m_effect)
    {
        m_effect->SetVector2(m_effect->GetHandle("HalfTexel", true), m_target1.halfTexel);
        if (m_renderPath)
            m_effect->SetVector2(m_effect->GetHandle("FullTexel", true),
                                 m_renderPath->SceneTarget().halfTexel);
    }
}

NEPostProcessBloom::~NEPostProcessBloom()
{
    Release();
}

void NEPostProcessBloom::Render()
{
    if (!m_target1.Valid() || !m_target2.Valid() || !m_target3.Valid() || !Begin()) return;
    IDirect3DTexture9* scene = m_renderPath->OutputTexture();
    DrawPass(m_target1, 0, scene);
    DrawPass(m_target2, 1, m_target1.texture);
    DrawPass(m_target3, 2, m_target2.texture);

    IDirect3DDevice9* device = m_renderPath->Device();
    // The last pass goes to the back buffer, which is no NERenderTarget, so the surfaces, the quad
    // stream and the textures are set here by hand instead of through DrawPass.
    device->SetRenderTarget(0, m_renderPath->BackBuffer());
    device->SetDepthStencilSurface(m_renderPath->DepthSurface());
    m_renderPath->SetQuadStream(m_renderPath->SceneTarget());
    m_effect->SetTexture(m_screenHandle, scene);
    m_effect->SetTexture(m_bloomHandle, m_target3.texture);
    m_effect->DrawQuadPass(3);
    End();
}

void NEPostProcessBloom::Release()
{
    m_target3.Release();
    m_target2.Release();
    m_target1.Release();
}
