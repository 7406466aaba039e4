/*
 * Holds the process-wide engine object and measures frame time with the performance counter.
 * StartClock must run before the first AdvanceClock, since it sets the frequency that tick counts
 * are divided by and the reading the first frame is measured from. A screenshot request waits in
 * the object until it is taken.
 */
#include "engine/NEEngine.h"

#include "engine/NESettings.h"

namespace
{

NEEngine* g_engine = nullptr;

int64_t ReadCounter()
{
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return counter.QuadPart;
}

} // namespace

NEEngine* NEEngine::CreateInstance()
{
    g_engine = new NEEngine();
    return g_engine;
}

NEEngine* NEEngine::Instance()
{
    return g_engine;
}

void NEEngine::DestroyInstance()
{
    delete g_engine;
    g_engine = nullptr;
}

std::string NEEngine::TakeScreenshotRequest()
{
    // Only the request number is reset; the name stays until the next request or Clear.
    m_screenshotRequest = kNoScreenshot;
    return m_screenshotName;
}

void NEEngine::RequestScreenshot(const std::string& name, int request)
{
    m_screenshotName = name;
    m_screenshotRequest = request;
}

void NEEngine::Clear()
{
    m_applicationFolder.clear();
    m_commandLine.clear();
    m_screenshotName.clear();
    m_renderPath = nullptr;
}

void NEEngine::CopyWindowValues(const EngineSettings& settings)
{
    m_window = settings.window;
    m_instance = settings.instance;
    m_width = settings.width;
    m_height = settings.height;
    m_applicationFolder = settings.applicationFolder;
    m_commandLine = settings.commandLine ? settings.commandLine : "";
}

void NEEngine::StartClock()
{
    m_framesPerSecond = 0;
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    m_counterFrequency = frequency.QuadPart;
    m_startCounter = ReadCounter();
    m_previousCounter = ReadCounter();
}

void NEEngine::AdvanceClock()
{
    m_currentCounter = ReadCounter();
    m_frameTicks = m_currentCounter - m_previousCounter;
    const double frequency = static_cast<double>(m_counterFrequency);
    m_frameSeconds = static_cast<float>(static_cast<double>(m_frameTicks) / frequency);
    // Taken from the start reading, not summed frame by frame, so rounding errors do not pile up.
    m_secondsSinceStart =
        static_cast<float>(static_cast<double>(m_currentCounter - m_startCounter) / frequency);
    m_framesPerSecond = FramesPerSecondOf(m_counterFrequency, m_frameTicks);
    // One reading ends this frame and begins the next, so no time is lost between them.
    m_previousCounter = m_currentCounter;
}

int NEEngine::FramesPerSecondOf(int64_t frequency, int64_t frameTicks)
{
    // For example, 10,000,000 / 166,667 gives 59.
    return frameTicks > 0 ? static_cast<int>(frequency / frameTicks) : 0;
}
