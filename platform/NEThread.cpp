/*
 * Builds waitable events and threads, recursive locks and atomic counters from the C++ standard
 * library and compiler atomics. A handle is the address of a heap object with a virtual wait, so
 * one wait call and one close call serve both events and threads. Each kind ends up sleeping on
 * the same mutex-guarded flag: setting an event raises it directly, and a thread raises its own
 * when its entry returns. A handle stays usable until it is closed, which deletes the object
 * behind it.
 */
#include "platform/NEThread.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace
{

// What a handle points at.
class KernelObject
{
public:
    virtual ~KernelObject() = default;
    // True once the object is signalled within the time.
    virtual bool Wait(DWORD milliseconds) = 0;
};

// A flag that waiters sleep on. An auto-reset signal lets one waiter through and clears itself.
class Signal
{
public:
    Signal(bool autoReset, bool set) : m_autoReset(autoReset), m_set(set) {}

    void Set()
    {
        {
            std::lock_guard<std::mutex> hold(m_mutex);
            // Changed under the mutex so that a waiter cannot miss it between testing the flag and
            // going to sleep. Repeated sets do not add up: two sets before any wait on an
            // auto-reset signal release one waiter.
            m_set = true;
        }
        if (m_autoReset)
            m_changed.notify_one();
        else
            m_changed.notify_all();
    }

    void Reset()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_set = false;
    }

    bool Wait(DWORD milliseconds)
    {
        std::unique_lock<std::mutex> hold(m_mutex);
        auto ready = [this] { return m_set; };
        // The predicate is tested before sleeping and after each wakeup, so an earlier set is seen
        // and a spurious wakeup is ignored. A time of 0 just polls the flag.
        if (milliseconds == INFINITE)
            m_changed.wait(hold, ready);
        else if (!m_changed.wait_for(hold, std::chrono::milliseconds(milliseconds), ready))
            return false;
        // Still under the lock, so two waiters cannot both consume one set.
        if (m_autoReset) m_set = false;
        return true;
    }

private:
    const bool m_autoReset;
    bool m_set;
    std::mutex m_mutex;
    std::condition_variable m_changed;
};

class Event : public KernelObject
{
public:
    Event(bool manualReset, bool signalled) : signal(!manualReset, signalled) {}
    bool Wait(DWORD milliseconds) override { return signal.Wait(milliseconds); }

    Signal signal;
};

// What a running thread shares with its handle; whichever lets go last frees it.
struct ThreadState
{
    NEThreadStart start;
    void* argument;
    // Not auto-reset: once the thread has ended, every later wait succeeds at once.
    Signal ended{false, false};
};

class Thread : public KernelObject
{
public:
    Thread(NEThreadStart start, void* argument) : m_state(std::make_shared<ThreadState>())
    {
        m_state->start = start;
        m_state->argument = argument;
    }

    ~Thread() override
    {
        // Destroying a joinable std::thread would terminate the process.
        if (m_thread.joinable()) m_thread.detach();
    }

    // The suspend count before the call: 1 when this call let the thread start.
    DWORD Resume()
    {
        std::lock_guard<std::mutex> hold(m_startMutex);
        if (m_started) return 0;
        m_started = true;
        // The lambda holds its own reference, so the state outlives a handle closed while the
        // thread runs.
        std::shared_ptr<ThreadState> state = m_state;
        try
        {
            m_thread = std::thread(
                [state]
                {
                    state->start(state->argument);
                    state->ended.Set();
                });
        }
        catch (const std::system_error&)
        {
            state->ended.Set(); // a thread the system refused counts as ended at once
        }
        return 1;
    }

    bool Wait(DWORD milliseconds) override
    {
        {
            // Held just for this check; keeping it while sleeping would block the Resume that lets
            // the thread end. A finite wait on an unstarted thread goes on and can still see it
            // start and finish.
            std::lock_guard<std::mutex> hold(m_startMutex);
            // A thread that never runs never ends.
            if (!m_started && milliseconds == INFINITE) return false;
        }
        return m_state->ended.Wait(milliseconds);
    }

private:
    std::shared_ptr<ThreadState> m_state;
    std::mutex m_startMutex;
    std::thread m_thread;
    bool m_started = false;
};

KernelObject* Object(HANDLE handle)
{
    return static_cast<KernelObject*>(handle);
}

// Thread numbers are handed out in creation order, never reused.
std::atomic<unsigned> g_nextThreadId{1};

} // namespace

uintptr_t _beginthreadex(void*, unsigned, NEThreadStart start, void* argument, unsigned flags,
                         unsigned* threadId)
{
    if (!start) return 0;
    std::unique_ptr<Thread> thread(new Thread(start, argument));
    if (!(flags & CREATE_SUSPENDED)) thread->Resume();
    if (threadId) *threadId = g_nextThreadId++;
    // Converted to the base pointer first because Object() casts the raw handle back to exactly
    // that type.
    return reinterpret_cast<uintptr_t>(static_cast<KernelObject*>(thread.release()));
}

DWORD ResumeThread(HANDLE handle)
{
    Thread* thread = dynamic_cast<Thread*>(Object(handle));
    // A null handle or an event fails the cast and gives 0xFFFFFFFF.
    return thread ? thread->Resume() : static_cast<DWORD>(-1);
}

HANDLE CreateEventA(void*, BOOL manualReset, BOOL initialState, LPCSTR)
{
    // The flag is inverted on the way down: manualReset TRUE becomes autoReset false.
    return static_cast<KernelObject*>(new Event(manualReset != FALSE, initialState != FALSE));
}

BOOL SetEvent(HANDLE handle)
{
    Event* event = dynamic_cast<Event*>(Object(handle));
    if (!event) return FALSE;
    event->signal.Set();
    return TRUE;
}

BOOL ResetEvent(HANDLE handle)
{
    Event* event = dynamic_cast<Event*>(Object(handle));
    if (!event) return FALSE;
    event->signal.Reset();
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    if (!handle) return WAIT_FAILED;
    return Object(handle)->Wait(milliseconds) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

BOOL CloseHandle(HANDLE handle)
{
    if (!handle) return FALSE;
    delete Object(handle);
    return TRUE;
}

void InitializeCriticalSection(CRITICAL_SECTION* section)
{
    // On the heap because the struct holds just an untyped pointer; this must run before the first
    // Enter.
    section->lock = new std::recursive_mutex();
}

void DeleteCriticalSection(CRITICAL_SECTION* section)
{
    delete static_cast<std::recursive_mutex*>(section->lock);
    section->lock = nullptr;
}

void EnterCriticalSection(CRITICAL_SECTION* section)
{
    static_cast<std::recursive_mutex*>(section->lock)->lock();
}

void LeaveCriticalSection(CRITICAL_SECTION* section)
{
    static_cast<std::recursive_mutex*>(section->lock)->unlock();
}

LONG InterlockedIncrement(volatile LONG* value)
{
    // Yields the value after the addition, so 4 becomes 5 and 5 is returned.
    return __atomic_add_fetch(value, 1, __ATOMIC_SEQ_CST);
}

LONG InterlockedDecrement(volatile LONG* value)
{
    return __atomic_sub_fetch(value, 1, __ATOMIC_SEQ_CST);
}
