// The engine object, one per process: the window values, the frame clock, the active render path
// and the screenshot request. Start-all, the per-frame update and stop-all, which reach every
// manager, are in NEEngineManagers.cpp (library ne_app); the state and the clock are here, so that
// every subsystem can read them.
#pragma once

#include "platform/NEWin32.h"

#include <cstdint>
#include <string>

class NERenderManager;
struct EngineSettings;

class NEEngine
{
public:
    // Screenshot requests: the file format of the next screenshot, 0 for none.
    enum ScreenshotFormat
    {
        kNoScreenshot = 0,
        kScreenshotTGA = 1,
        kScreenshotJPG = 2,
        kScreenshotPNG = 3,
        kScreenshotBMP = 4,
    };

    // A new engine object, made process-wide (the shell calls this once, before start-all).
    static NEEngine* CreateInstance();
    static NEEngine* Instance(); // null before CreateInstance and after Stop

    // Start-all: the device, the log and every manager in their fixed order. False when the
    // Direct3D object or the device cannot be made, the shader bank does not start, or the
    // renderer setting names no render path.
    bool Start(EngineSettings& settings);
    // The first step of every frame: the clock, the script's update, sound and the banks' purges.
    void Update();
    // Stop-all: stops and destroys every manager that exists, the log, the device and the engine
    // object itself.
    static bool Stop();
    // Four log lines: vertex-buffer and texture memory, and the device's estimate of free memory.
    static void DumpMemoryUsage();

    // The screenshot name, and the request set back to none.
    std::string TakeScreenshotRequest();
    void RequestScreenshot(const std::string& name, int request);
    int ScreenshotRequest() const { return m_screenshotRequest; }
    const std::string& ScreenshotName() const { return m_screenshotName; }

    // Empties the texts and forgets the render path.
    void Clear();

    // The frame clock. StartClock reads the counter frequency and the counter twice (start and
    // previous); AdvanceClock measures one frame from the previous reading.
    void StartClock();
    void AdvanceClock();
    // frequency / frame ticks, truncated; 0 for a frame of no ticks.
    static int FramesPerSecondOf(int64_t frequency, int64_t frameTicks);

    HWND Window() const { return m_window; }
    HINSTANCE InstanceHandle() const { return m_instance; }
    int Width() const { return m_width; }
    int Height() const { return m_height; }
    int64_t CounterFrequency() const { return m_counterFrequency; }
    int64_t StartCounter() const { return m_startCounter; }
    int64_t PreviousCounter() const { return m_previousCounter; }
    int64_t CurrentCounter() const { return m_currentCounter; }
    int64_t FrameTicks() const { return m_frameTicks; }
    int FramesPerSecond() const { return m_framesPerSecond; }
    float SecondsSinceStart() const { return m_secondsSinceStart; }
    float FrameSeconds() const { return m_frameSeconds; }
    const std::string& ApplicationFolder() const { return m_applicationFolder; }
    const std::string& CommandLine() const { return m_commandLine; }
    NERenderManager* RenderPath() const { return m_renderPath; }

private:
    NEEngine() = default;
    ~NEEngine() = default;
    NEEngine(const NEEngine&) = delete;
    NEEngine& operator=(const NEEngine&) = delete;

    static void DestroyInstance();
    void CopyWindowValues(const EngineSettings& settings);
    bool StartRenderPath(const EngineSettings& settings);

    HWND m_window = nullptr;
    HINSTANCE m_instance = nullptr;
    int m_width = 0;
    int m_height = 0;
    int64_t m_counterFrequency = 0;
    int64_t m_previousCounter = 0;
    int64_t m_currentCounter = 0;
    int64_t m_startCounter = 0;
    int m_framesPerSecond = 0;
    int64_t m_frameTicks = 0;
    float m_secondsSinceStart = 0.0f;
    float m_frameSeconds = 0.0f;
    std::string m_applicationFolder;
    std::string m_commandLine;
    NERenderManager* m_renderPath = nullptr;
    std::string m_screenshotName;
    int m_screenshotRequest = kNoScreenshot;
};
