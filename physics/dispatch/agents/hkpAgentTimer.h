// The timers of the agents: a scope timer (a list timer "Lt..." closed by "lt" marks its parts with split
// records "St..."), and a step bracketed by a begin and an end record.
#pragma once

#include "physics/base/monitor/hkMonitorTimer.h"

typedef hkMonitorTimer hkpAgentTimer;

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
