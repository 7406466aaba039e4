// A holder for one operating-system thread, and the calling thread's 32-bit id.
#pragma once

#include "physics/base/hkBaseTypes.h"

class hkThread
{
public:
    typedef void* (*StartFunction)(void* argument);

    enum Status
    {
        THREAD_TERMINATED = 0,
        THREAD_RUNNING = 1,
        THREAD_NOT_STARTED = 2
    };

    hkThread() = default;
    // Closes the handle: a finished thread is joined, a running one is let go (it keeps running).
    ~hkThread();
    hkThread(const hkThread&) = delete;
    hkThread& operator=(const hkThread&) = delete;

    // Starts a thread with the default stack size that runs function(argument) at once.
    hkResult startThread(StartFunction function, void* argument);

    Status getStatus() const;

    // Waits until the started thread has finished (the handle stays until destruction); nothing without one.
    void joinThread();

    // The id of the started thread, 0 when none.
    hkUint32 getThreadId() const { return m_threadId; }

    // The operating system's id of the calling thread (never 0 and never one of the marker states of
    // hkMultiThreadCheck, which all lie near 0xffffffff).
    static HK_FORCE_INLINE hkUint32 getMyThreadId()
    {
        hkUint32 id = s_myThreadId;
        return id ? id : readMyThreadId();
    }

private:
    struct Start;
    static hkUint32 readMyThreadId();
    static void* run(void* start);

    static inline thread_local hkUint32 s_myThreadId = 0;

    Start* m_thread = nullptr; // the handle: shared with the running thread until both let go
    hkUlong m_spare = 0;
    hkUint32 m_threadId = 0;
};
