/*
 * Checks the recursive mutex alone and between threads: owner and nesting count, the global list
 * that locks join, mutual exclusion, and the timer records written when an enter has to wait.
 * Threads are brought into a known order with semaphores and flags where a test needs contention.
 * A free mutex shows the owner 0xffffffff and the count -1.
 */
#include "physics/base/monitor/hkMonitorStream.h"
#include "physics/base/thread/hkMutex.h"
#include "physics/base/thread/hkSemaphore.h"
#include "physics/base/thread/hkThread.h"
#include "tests/support/hkTestMemory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace
{

TEST(hkMutex, NestedEntersCountTheRecursionAndKeepTheOwner)
{
    hkMutex mutex(0);
    const hkUint32 me = hkThread::getMyThreadId();
    EXPECT_EQ(mutex.getOwnerThreadId(), 0xffffffffu);
    EXPECT_EQ(mutex.getRecursionCount(), -1);

    mutex.enter();
    EXPECT_EQ(mutex.getOwnerThreadId(), me);
    // The count is the number of enters less one, so 0 means held once and three enters give 2.
    EXPECT_EQ(mutex.getRecursionCount(), 0);
    mutex.enter();
    mutex.enter();
    EXPECT_EQ(mutex.getRecursionCount(), 2);
    mutex.leave();
    // Still held: the owner stays recorded until the outermost leave.
    EXPECT_EQ(mutex.getOwnerThreadId(), me);
    EXPECT_EQ(mutex.getRecursionCount(), 1);
    mutex.leave();
    EXPECT_EQ(mutex.getOwnerThreadId(), me);
    EXPECT_EQ(mutex.getRecursionCount(), 0);

    // Another thread cannot take it while it is held.
    std::atomic<bool> taken{false};
    std::thread other(
        [&]
        {
            mutex.enter();
            taken = true;
            EXPECT_EQ(mutex.getOwnerThreadId(), hkThread::getMyThreadId());
            mutex.leave();
        });
    // Gives the other thread time to reach its enter. If it is slower than that, taken is still
    // false, so a busy machine cannot make this check fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(taken);
    // The third leave for three enters. Only this one frees the mutex and lets the other thread
    // through.
    mutex.leave();
    other.join();
    EXPECT_TRUE(taken);
    EXPECT_EQ(mutex.getOwnerThreadId(), 0xffffffffu);
    EXPECT_EQ(mutex.getRecursionCount(), -1);
}

TEST(hkMutex, LocksJoinAndLeaveTheGlobalList)
{
    hkMutex& global = hkMutex::getGlobalLock();
    EXPECT_EQ(global.getSpinCount(), 0);
    // Walks forward from the global lock without testing that lock itself.
    auto listed = [&](const hkMutex* lock)
    {
        for (hkMutex* m = global.getNextLock(); m; m = m->getNextLock())
            if (m == lock) return true;
        return false;
    };
    hkMutex* a = new hkMutex(4000);
    hkMutex* b = new hkMutex(1000);
    // A new lock is put directly behind the global one, so the list runs from newest to oldest:
    // global, b, a.
    EXPECT_EQ(global.getNextLock(), b);
    EXPECT_EQ(b->getPreviousLock(), &global);
    EXPECT_EQ(b->getNextLock(), a);
    EXPECT_EQ(a->getPreviousLock(), b);
    EXPECT_EQ(a->getSpinCount(), 4000);
    // Taking b out has to join its neighbours on both sides, which the next two checks read from
    // either end.
    delete b;
    EXPECT_EQ(global.getNextLock(), a);
    EXPECT_EQ(a->getPreviousLock(), &global);
    EXPECT_TRUE(listed(a));
    delete a;
    // Only the old address is compared with those in the list; the deleted lock is not read.
    EXPECT_FALSE(listed(a));
    EXPECT_EQ(global.getOwnerThreadId(), 0xffffffffu);
}

TEST(hkMutex, FourThreadsIncrementUnderTheLock)
{
    hkMutex mutex(hkMutex::SPIN_COUNT_POOL);
    // A plain integer: the mutex alone keeps increments from being lost, and 4 * 20000 must all
    // arrive.
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(
            [&]
            {
                for (int i = 0; i < 20000; ++i)
                {
                    hkMutexLock lock(mutex);
                    // Enters a second time on the same thread. The guards leave in reverse order,
                    // so the increment is covered by both.
                    hkMutexLock nested(mutex);
                    ++counter;
                }
            });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(counter, 80000);
}

// Timer records of one thread, by name.
std::vector<std::string> recordNames(const hkMonitorStream& stream)
{
    std::vector<std::string> names;
    // Records have a fixed size and fill the space from m_start up to m_current, so stepping by
    // RECORD_SIZE meets each once. The cast holds because only timer records are written here.
    for (const char* p = stream.m_start; p < stream.m_current; p += hkMonitorStream::RECORD_SIZE)
        names.push_back(reinterpret_cast<const hkMonitorStream::TimerRecord*>(p)->m_name);
    return names;
}

TEST(hkMutex, AContendedEnterIsTimedOnlyWithTimersEnabled)
{
    hkScopedTestMemory memory;
    hkMonitorStream::init();
    hkMonitorStream* stream = hkMonitorStream::getInstancePtr();
    ASSERT_NE(stream, nullptr);
    // Gives the stream room before anything is timed.
    stream->resize(1024);

    hkMutex mutex(0);
    for (bool timers : {false, true})
    {
        hkMonitorStream::setTimersEnabled(timers);
        // Rewinding drops the records of the round before, so each round is judged by its own.
        stream->m_current = stream->m_start;
        mutex.enter(); // uncontended: never timed
        mutex.leave();

        // Both start at zero, so an acquire waits until the matching release has happened.
        hkSemaphore held(0, 1);
        hkSemaphore release(0, 1);
        std::thread holder(
            [&]
            {
                mutex.enter();
                held.release();
                release.acquire();
                mutex.leave();
            });
        // Past this point the holder owns the mutex and keeps it until it is released, so the
        // enter below is bound to find it taken.
        held.acquire();
        // The holder lets go well after this thread is about to enter (creating a thread may take longer
        // than the wait on a loaded machine or under a sanitizer, so the wait starts from the enter).
        std::atomic<bool> entering{false};
        std::thread releaser(
            [&]
            {
                while (!entering.load()) std::this_thread::yield();
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                release.release();
            });
        entering.store(true);
        // The holder is let go no sooner than 50 milliseconds after the flag was seen, which
        // leaves this thread time to start waiting. The wait gives one begin and one end record;
        // the free enter at the top of the round adds none.
        mutex.enter(); // contended
        mutex.leave();
        holder.join();
        releaser.join();

        if (timers)
            EXPECT_EQ(recordNames(*stream), (std::vector<std::string>{"TtCriticalLock", "Et"}));
        else
            EXPECT_TRUE(recordNames(*stream).empty());
    }
    // The switch is global and would otherwise stay on for later tests.
    hkMonitorStream::setTimersEnabled(false);
    hkMonitorStream::quit();
    EXPECT_EQ(hkMonitorStream::getInstancePtr(), nullptr);
}

} // namespace
