// Brackets an agent's step with a begin and an end record in the calling thread's monitor stream (one
// thread-local read and a compare each while timers are off). A list timer ("Lt..." closed by "lt")
// marks its parts with split records ("St...").
#pragma once

#include "physics/base/monitor/hkMonitorStream.h"

class hkpAgentTimer
{
public:
    explicit HK_FORCE_INLINE hkpAgentTimer(const char* name, const char* end = "Et") : m_end(end)
    {
        hkMonitorStream::timerBegin(name);
    }
    HK_FORCE_INLINE ~hkpAgentTimer() { hkMonitorStream::timerEnd(m_end); }
    hkpAgentTimer(const hkpAgentTimer&) = delete;
    hkpAgentTimer& operator=(const hkpAgentTimer&) = delete;

    static HK_FORCE_INLINE void split(const char* name) { hkMonitorStream::timerBegin(name); }

private:
    const char* m_end;
};
