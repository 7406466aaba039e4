// Brackets an agent's step with a begin and an end record in the calling thread's monitor stream. A list
// timer ("Lt..." closed by "lt") marks its parts with split records ("St...").
#pragma once

#include "physics/base/monitor/hkMonitorStream.h"

class hkpAgentTimer
{
public:
    // The thread's switch is read once: with timers off the end costs a test of a register.
    explicit HK_FORCE_INLINE hkpAgentTimer(const char* name, const char* end = "Et")
        : m_end(__builtin_expect(hkMonitorStream::areTimersEnabled(), 0) ? end : nullptr)
    {
        if (__builtin_expect(m_end != nullptr, 0)) hkMonitorStream::timerBegin(name);
    }
    HK_FORCE_INLINE ~hkpAgentTimer()
    {
        if (__builtin_expect(m_end != nullptr, 0)) hkMonitorStream::timerEnd(m_end);
    }
    hkpAgentTimer(const hkpAgentTimer&) = delete;
    hkpAgentTimer& operator=(const hkpAgentTimer&) = delete;

    // A part of a list timer.
    HK_FORCE_INLINE void split(const char* name) const
    {
        if (__builtin_expect(m_end != nullptr, 0)) hkMonitorStream::timerBegin(name);
    }

private:
    const char* m_end;
};

// Runs step between a begin and an end record. With timers off it costs one test and leaves the step's
// last call a tail call: for the smallest agents, whose whole step takes a few nanoseconds.
template<typename Step>
HK_FORCE_INLINE void hkpTimedStep(const char* name, Step step)
{
    if (__builtin_expect(hkMonitorStream::areTimersEnabled(), 0))
    {
        hkMonitorStream::timerBegin(name);
        step();
        hkMonitorStream::timerEnd("Et");
        return;
    }
    step();
}
