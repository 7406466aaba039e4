#include "platform/NEPlatformTest.h"
#include "platform/NEWin32.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace
{

constexpr int64_t kCounterFrequency = 1000000000; // the counter runs in nanoseconds

std::atomic<bool> g_driven{false};
std::atomic<int64_t> g_drivenCounter{0};

int64_t MonotonicNanoseconds()
{
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

int64_t Counter() { return g_driven ? g_drivenCounter.load() : MonotonicNanoseconds(); }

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
    if (driven && !g_driven) g_drivenCounter = MonotonicNanoseconds();
    g_driven = driven;
}

void SetCounter(int64_t ticks) { g_drivenCounter = ticks; }
void AdvanceCounter(int64_t ticks) { g_drivenCounter += ticks; }
int64_t CounterFrequency() { return kCounterFrequency; }

} // namespace NEPlatformTest
