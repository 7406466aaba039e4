/*
 * Serves the Win32 timing calls from one nanosecond counter that follows the steady clock or,
 * while driven, stands still until SetCounter, AdvanceCounter or FramePresented moves it.
 * SetFrameRate drives the clock and gives FramePresented a fixed step, so the time read then
 * depends on the frames presented and not on real time. Sleep waits in real time in both modes.
 */
#include "platform/NEPlatformTest.h"
#include "platform/NEWin32.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

namespace
{

constexpr int64_t kCounterFrequency = 1000000000; // the counter runs in nanoseconds

std::atomic<bool> g_driven{false};
std::atomic<int64_t> g_drivenCounter{0};
std::atomic<int64_t> g_frameTicks{0}; // a frame of a fixed frame rate; 0 without one

int64_t MonotonicNanoseconds()
{
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

int64_t Counter() { return g_driven ? g_drivenCounter.load() : MonotonicNanoseconds(); }

// The frame rate the environment asks for, from the program's start.
const bool g_environmentFrameRate = []
{
    const char* text = std::getenv("NE_FRAME_RATE");
    const double rate = text ? std::strtod(text, nullptr) : 0.0;
    if (rate > 0.0) NEPlatformTest::SetFrameRate(rate);
    return rate > 0.0;
}();

} // namespace

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency)
{
    if (!frequency) return FALSE;
    frequency->QuadPart = kCounterFrequency;
    return TRUE;
}

BOOL QueryPerformanceCounter(LARGE_INTEGER* counter)
{
    if (!counter) return FALSE;
    counter->QuadPart = Counter();
    return TRUE;
}

DWORD GetTickCount() { return static_cast<DWORD>(Counter() / (kCounterFrequency / 1000)); }

void Sleep(DWORD milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

namespace NEPlatformTest
{

void DriveClock(bool driven)
{
    // Only the switch from real to driven time seeds the counter, so readings carry on from the
    // present; a repeated call keeps the driven value.
    if (driven && !g_driven) g_drivenCounter = MonotonicNanoseconds();
    g_driven = driven;
}

void SetCounter(int64_t ticks) { g_drivenCounter = ticks; }
void AdvanceCounter(int64_t ticks) { g_drivenCounter += ticks; }
int64_t CounterFrequency() { return kCounterFrequency; }

void SetFrameRate(double framesPerSecond)
{
    if (!(framesPerSecond > 0.0))
    {
        g_frameTicks = 0;
        DriveClock(false);
        return;
    }
    DriveClock(true);
    // At 60 frames per second the step rounds to 16666667 ticks; the floor of 1 keeps a huge rate
    // from giving 0, which means no fixed rate.
    g_frameTicks = std::max<int64_t>(1, std::llround(double(kCounterFrequency) / framesPerSecond));
}

void FramePresented()
{
    if (const int64_t ticks = g_frameTicks.load()) g_drivenCounter += ticks;
}

} // namespace NEPlatformTest
