// Brackets a scope with a begin and an end record in the calling thread's monitor stream. A list timer
// ("Lt..." closed by "lt") marks its parts with split records ("St...").
#pragma once

#include "physics/base/monitor/hkMonitorStream.h"

class hkMonitorTimer
{
public:
    // The thread's switch is read once: with timers off the end and the splits cost a test of a register.
    explicit HK_FORCE_INLINE hkMonitorTimer(const char* name, const char* end = "Et")
        : m_end(__builtin_expect(hkMonitorStream::areTimersEnabled(), 0) ? end : nullptr)
    {
        if (__builtin_expect(m_end != nullptr, 0)) hkMonitorStream::timerBegin(name);
    }
    HK_FORCE_INLINE ~hkMonitorTimer()
    {
        if (__builtin_expect(m_end != nullptr, 0)) hkMonitorStream::timerEnd(m_end);
    }
    hkMonitorTimer(const hkMonitorTimer&) = delete;
    hkMonitorTimer& operator=(const hkMonitorTimer&) = delete;

    // A part of a list timer.
    HK_FORCE_INLINE void split(const char* name) const
    {
        if (__builtin_expect(m_end != nullptr, 0)) hkMonitorStream::timerBegin(name);
    }

private:
    const char* m_end;
};
