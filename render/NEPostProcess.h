// The two optional full-screen passes after the scene: anti-aliasing ("aa"), which replaces the
// render path's output picture with its filtered one, and bloom ("bloom"), which works at an eighth
// of the window size and writes the final picture to the back buffer. The shell makes each one
// after start-all when its setting is on, runs it every frame and deletes it after the loop.
#pragma once

class NERenderManager;

class NEPostProcessAA
{
public:
    NEPostProcessAA(); // takes the window size and the engine's render path
    ~NEPostProcessAA();
    NEPostProcessAA(const NEPostProcessAA&) = delete;
    NEPostProcessAA& operator=(const NEPostProcessAA&) = delete;

    void Render();
    void Release(); // lets go of the targets

    int Width() const { return m_width; }
    int Height() const { return m_height; }

private:
    NERenderManager* m_renderPath = nullptr;
    int m_width = 0;
    int m_height = 0;
};

class NEPostProcessBloom
{
public:
    static constexpr int kDownscale = 8;

    NEPostProcessBloom(); // takes an eighth of the window size and the engine's render path
    ~NEPostProcessBloom();
    NEPostProcessBloom(const NEPostProcessBloom&) = delete;
    NEPostProcessBloom& operator=(const NEPostProcessBloom&) = delete;

    void Render();
    void Release(); // lets go of the targets

    int Width() const { return m_width; }
    int Height() const { return m_height; }

private:
    NERenderManager* m_renderPath = nullptr;
    int m_width = 0;
    int m_height = 0;
};
