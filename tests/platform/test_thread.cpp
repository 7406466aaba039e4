/*
 * Checks the Win32-style threads, events, critical sections and interlocked counters, first one by
 * one and then together. Threads are started suspended where a test needs to control when they
 * run, and a wait on the handle marks the point after which their results can be read. The last
 * test lets the main thread and a worker hand control to each other through two events for 200
 * rounds and then compares counters that both have raised.
 */
#include "platform/NEThread.h"

#include <gtest/gtest.h>

#include <atomic>

namespace
{

HANDLE Handle(uintptr_t thread)
{
    // _beginthreadex returns an integer, with 0 for failure, so a failed start becomes a null
    // handle.
    return reinterpret_cast<HANDLE>(thread);
}

TEST(PlatformThreadTest, ASuspendedThreadRunsOnlyAfterItIsResumedAndItsEndCanBeAwaited)
{
    std::atomic<int> runs{0};
    auto body = [](void* argument) -> unsigned
    {
        ++*static_cast<std::atomic<int>*>(argument);
        return 0;
    };
    unsigned firstId = 0, secondId = 0;
    HANDLE thread = Handle(_beginthreadex(nullptr, 0, body, &runs, CREATE_SUSPENDED, &firstId));
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(WaitForSingleObject(thread, 20), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_TIMEOUT); // never resumed: no endless wait
    EXPECT_EQ(runs, 0);
    // The result is the suspend count before the call: 1 for a thread created suspended, and 0
    // further down, once it has been resumed.
    EXPECT_EQ(ResumeThread(thread), 1u);
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(ResumeThread(thread), 0u);
    // The counter can be compared now because the wait above has seen the thread end.
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(CloseHandle(thread), TRUE);

    // Started at once, and closed while it may still run: it runs on to its end.
    static std::atomic<int> detachedRuns{0};
    // The counter is static because the thread may outlive this test; a local one could be gone by
    // the time it is raised.
    CloseHandle(Handle(_beginthreadex(nullptr, 0, body, &detachedRuns, 0, &secondId)));
    EXPECT_NE(firstId, secondId);
    // One never resumed is closed without ever running.
    CloseHandle(Handle(_beginthreadex(nullptr, 0, body, &runs, CREATE_SUSPENDED, nullptr)));

    // Bad arguments are answered with each call's own failure value and not with a crash or a
    // wait.
    EXPECT_EQ(ResumeThread(nullptr), static_cast<DWORD>(-1));
    EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
    EXPECT_EQ(_beginthreadex(nullptr, 0, nullptr, nullptr, 0, nullptr), 0u);
}

TEST(PlatformThreadTest, EventsResetThemselvesOrStaySetAsCreated)
{
    // The second argument selects manual reset and the third the initial state, so this event
    // resets itself and starts out set. The first wait uses up that signal, which is why the
    // second times out.
    HANDLE automatic = CreateEventA(nullptr, FALSE, TRUE, nullptr);
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT);
    SetEvent(automatic);
    EXPECT_EQ(WaitForSingleObject(automatic, 10), WAIT_OBJECT_0);

    HANDLE manual = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    EXPECT_EQ(WaitForSingleObject(manual, 10), WAIT_TIMEOUT);
    SetEvent(manual);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    // A manual event is not used up by a wait; it stays set until ResetEvent.
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    ResetEvent(manual);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
    CloseHandle(automatic);
    CloseHandle(manual);
}

// A ping-pong over two auto-reset events, with a counter under a critical section and an interlocked
// counter: every round trip is seen exactly once on each side.
struct PingPong
{
    // The main thread sets ping to start a round, and the worker sets pong to report that it is
    // done.
    HANDLE ping = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE pong = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    CRITICAL_SECTION lock;
    int guarded = 0;
    volatile LONG interlocked = 0;
    // A plain bool is enough, as it is written before ping is set and read after the wait on ping
    // returns.
    bool quit = false;
};

TEST(PlatformThreadTest, AWorkerReleasedByOneEventAndAwaitedOnAnotherRunsEachRoundOnce)
{
    PingPong shared;
    // The lock has to be ready before the thread is resumed, since the worker enters it in its
    // first round.
    InitializeCriticalSection(&shared.lock);
    auto worker = [](void* argument) -> unsigned
    {
        PingPong* p = static_cast<PingPong*>(argument);
        for (;;)
        {
            WaitForSingleObject(p->ping, INFINITE);
            if (p->quit) return 0;
            EnterCriticalSection(&p->lock);
            // Two entries need two leaves, or the main thread would never get the lock.
            EnterCriticalSection(&p->lock); // the owner may enter again
            ++p->guarded;
            LeaveCriticalSection(&p->lock);
            LeaveCriticalSection(&p->lock);
            InterlockedIncrement(&p->interlocked);
            // Signalled last, so both of the worker's additions are in place when the main thread
            // wakes up.
            SetEvent(p->pong);
        }
    };
    HANDLE thread = Handle(_beginthreadex(nullptr, 0, worker, &shared, CREATE_SUSPENDED, nullptr));
    ResumeThread(thread);
    for (int round = 1; round <= 200; ++round)
    {
        SetEvent(shared.ping);
        // The worker is already released, so both sides may compete for the lock here.
        EnterCriticalSection(&shared.lock);
        ++shared.guarded;
        LeaveCriticalSection(&shared.lock);
        InterlockedIncrement(&shared.interlocked);
        WaitForSingleObject(shared.pong, INFINITE);
        // After round r both sides have added r times, so the counter stands at 2r and the
        // decrement returns 2r - 1: 1 in the first round, 399 in the last. The increment that
        // follows restores it.
        ASSERT_EQ(InterlockedDecrement(&shared.interlocked), 2 * round - 1);
        InterlockedIncrement(&shared.interlocked);
    }
    // The worker is back at its wait on ping, or on its way there. It wakes, sees the flag and
    // returns before touching the counters, so they stay at 2 * 200 = 400.
    shared.quit = true;
    SetEvent(shared.ping);
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(shared.guarded, 400);
    EXPECT_EQ(shared.interlocked, 400);
    CloseHandle(thread);
    // The events and the lock go after the wait has shown that the worker has ended and no longer
    // uses them.
    CloseHandle(shared.ping);
    CloseHandle(shared.pong);
    DeleteCriticalSection(&shared.lock);
}

} // namespace
