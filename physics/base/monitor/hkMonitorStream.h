// Per-thread timer records: hot paths mark the begin ("Tt...") and end ("Et...") of named steps in the
// calling thread's buffer when that thread has timers enabled. With timers off a timer point costs one
// thread-local read and a compare; a full buffer silently drops records.
#pragma once

#include "physics/base/hkBaseTypes.h"

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#else
#include <chrono>
#endif

class hkMonitorStream
{
public:
    // One record: the name text and the low 32 bits of the time-stamp counter; the third word belongs to the
    // record kinds that carry a value, and timer points leave it alone.
    struct TimerRecord
    {
        const char* m_name;
        hkUint32 m_time;
        hkUint32 m_value;
    };

    enum
    {
        RECORD_SIZE = sizeof(TimerRecord),
        RESERVED_TAIL = 32 // the last bytes of a buffer stay unused
    };

    // Creates the calling thread's stream, empty (no record fits until a buffer is given).
    static void init();
    // Frees an owned buffer and the calling thread's stream.
    static void quit();

    static HK_FORCE_INLINE hkMonitorStream* getInstancePtr() { return s_instance; }
    static HK_FORCE_INLINE bool areTimersEnabled() { return s_timersEnabled != 0; }
    static void setTimersEnabled(bool enabled) { s_timersEnabled = enabled ? 1 : 0; }

    // A new owned buffer (header form, class 27) when the size differs; 0 or less frees the stream.
    void resize(int nbytes);
    // Uses the caller's buffer (not owned); returns the capacity end.
    char* setStaticBuffer(char* buffer, int nbytes);

    // A counter ("Mi..." names): a record carrying a value, written like a timer point.
    static HK_FORCE_INLINE void addValue(const char* name, hkUint32 value)
    {
        if (TimerRecord* record = takeRecord(name)) record->m_value = value;
    }

    static HK_FORCE_INLINE void timerBegin(const char* name) { writeRecord(name); }
    static HK_FORCE_INLINE void timerEnd(const char* name) { writeRecord(name); }

    static HK_FORCE_INLINE hkUint32 readTimeStamp()
    {
#if defined(__x86_64__) || defined(__i386__)
        return static_cast<hkUint32>(__rdtsc());
#else
        return static_cast<hkUint32>(std::chrono::steady_clock::now().time_since_epoch().count());
#endif
    }

    static HK_FORCE_INLINE void writeRecord(const char* name)
    {
        takeRecord(name);
    }

    // The next record of the calling thread's stream with its name and time written; null when timers
    // are off or the buffer is full.
    static HK_FORCE_INLINE TimerRecord* takeRecord(const char* name)
    {
        if (!s_timersEnabled) return nullptr;
        hkMonitorStream* stream = s_instance;
        if (!stream || stream->m_current >= stream->m_capacityEnd) return nullptr;
        TimerRecord* record = reinterpret_cast<TimerRecord*>(stream->m_current);
        record->m_name = name;
        record->m_time = readTimeStamp();
        stream->m_current += RECORD_SIZE;
        return record;
    }

    char* m_start = nullptr;
    char* m_current = nullptr;
    char* m_end = nullptr;
    char* m_capacityEnd = nullptr; // m_end - RESERVED_TAIL
    hkBool m_isBufferOwned = false;

private:
    void freeOwnedBuffer();

    static inline thread_local hkMonitorStream* s_instance = nullptr;
    static inline thread_local hkUint32 s_timersEnabled = 0;
};
