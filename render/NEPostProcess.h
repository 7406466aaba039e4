// The two optional full-screen passes after the scene: anti-aliasing ("aa"), which replaces the
// render path's output picture with its filtered one, and bloom ("bloom"), which works at an eighth
// of the window size and writes the final picture to the back buffer. The shell makes each one
// after start-all when its setting is on, runs it every frame and deletes it after the loop.
#pragma once

#include "render/NERenderTarget.h"

class NERenderManager;
class NEShaderEffect;
class NEShaderHandle;

// What both passes share: the effect, its two texture handles, the render path, and the pass drawn
// into a target.
class NEPostProcess
{
public:
    NEPostProcess(const NEPostProcess&) = delete;
    NEPostProcess& operator=(const NEPostProcess&) = delete;

    NEShaderEffect* Effect() const { return m_effect; }

protected:
    NEPostProcess(const char* effectName);
    ~NEPostProcess() = default;

    // The target bound as render target 0, the textures set, one pass drawn as a quad.
    void DrawPass(const NERenderTarget& target, int pass, IDirect3DBaseTexture9* screen,
                  IDirect3DBaseTexture9* bloom = nullptr);
    // The texel offsets of the blur passes, from the first target's texture.
    void SetBlurOffsets(const NERenderTarget& target);
    bool Begin();
    void End();

    NEShaderEffect* m_effect = nullptr;
    NEShaderHandle* m_screenHandle = nullptr;
    NEShaderHandle* m_bloomHandle = nullptr;
    NERenderManager* m_renderPath = nullptr;
};

class NEPostProcessAA : public NEPostProcess
{
public:
    NEPostProcessAA(); // the window's size, the effect "PostProcesses\AA" and the engine's render path
    ~NEPostProcessAA();

    // Filters the render path's output picture, which then is this pass's own.
    void Render();
    void Release(); // lets go of the targets

    int Width() const { return m_width; }
    int Height() const { return m_height; }
    const NERenderTarget& Target1() const { return m_target1; }
    const NERenderTarget& Target2() const { return m_target2; }

private:
    int m_width = 0;
    int m_height = 0;
    NERenderTarget m_target1;
    NERenderTarget m_target2;
};

class NEPostProcessBloom : public NEPostProcess
{
public:
    static constexpr int kDownscale = 8;

    NEPostProcessBloom(); // an eighth of the window size, "PostProcesses\Bloom", the render path
    ~NEPostProcessBloom();

    // Three passes on the small targets, the last into the back buffer with the output picture.
    void Render();
    void Release(); // lets go of the targets

    int Width() const { return m_width; }
    int Height() const { return m_height; }
    const NERenderTarget& Target1() const { return m_target1; }
    const NERenderTarget& Target2() const { return m_target2; }
    const NERenderTarget& Target3() const { return m_target3; }

private:
    int m_width = 0;
    int m_height = 0;
    NERenderTarget m_target1;
    NERenderTarget m_target2;
    NERenderTarget m_target3;
};
