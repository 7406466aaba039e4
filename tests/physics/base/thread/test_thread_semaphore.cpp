/*
 * Two threads meet at semaphores here, so the state of a running thread can be read at a known
 * moment instead of after a guessed delay. The worker stores its id, releases started and blocks
 * on go; the test acquires started before it looks at status or id, and releases go before it
 * joins. The semaphore tests count what gets through: the total across threads, and the cut at the
 * maximum.
 */
#include "physics/base/thread/hkSemaphore.h"
#include "physics/base/thread/hkThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace
{

struct Gate
{
    hkSemaphore started{0, 1};
    hkSemaphore go{0, 1};
    std::atomic<hkUint32> seenId{0};
};

void* waitAtGate(void* argument)
{
    Gate* gate = static_cast<Gate*>(argument);
    // Stored before the release, so whoever has acquired started reads the finished id and not 0.
    gate->seenId = hkThread::getMyThreadId();
    gate->started.release();
    gate->go.acquire();
    return nullptr;
}

TEST(hkThread, StatusFollowsTheThreadsLife)
{
    hkThread thread;
    EXPECT_EQ(thread.getStatus(), hkThread::THREAD_NOT_STARTED);
    EXPECT_EQ(thread.getStatus(), 2);
    EXPECT_EQ(thread.getThreadId(), 0u);

    Gate gate;
    ASSERT_EQ(thread.startThread(&waitAtGate, &gate), HK_SUCCESS);
    gate.started.acquire();
    EXPECT_EQ(thread.getStatus(), hkThread::THREAD_RUNNING);
    EXPECT_EQ(thread.getThreadId(), gate.seenId.load());
    EXPECT_NE(thread.getThreadId(), hkThread::getMyThreadId());
    EXPECT_EQ(thread.startThread(&waitAtGate, &gate), HK_FAILURE); // one thread per holder

    // Must come before the join: the worker is blocked on go and would otherwise never end.
    gate.go.release();
    thread.joinThread();
    EXPECT_EQ(thread.getStatus(), hkThread::THREAD_TERMINATED);
}

TEST(hkThread, AHolderMayGoWhileItsThreadStillRuns)
{
    static Gate gate; // outlives the test: the thread may still be finishing when the test ends
    {
        hkThread thread;
        ASSERT_EQ(thread.startThread(&waitAtGate, &gate), HK_SUCCESS);
        gate.started.acquire();
    }
    gate.go.release(); // the thread finishes on its own
}

TEST(hkThread, ThreadIdsAreStablePerThreadAndDistinct)
{
    hkUint32 mine = hkThread::getMyThreadId();
    EXPECT_EQ(hkThread::getMyThreadId(), mine);
    EXPECT_NE(mine, 0u);
    hkUint32 other = 0;
    std::thread t([&] { other = hkThread::getMyThreadId(); });
    t.join();
    EXPECT_NE(other, mine);
    EXPECT_LT(other, 0xffffffc1u);
}

TEST(hkSemaphore, CountsAcquiresAndReleasesAcrossThreads)
{
    hkSemaphore items(0, 1000);
    std::atomic<int> consumed{0};
    std::thread consumer(
        [&]
        {
            for (int i = 0; i < 500; ++i)
            {
                hkSemaphore::acquire(&items);
                ++consumed;
            }
        });
    // 100 releases of 5 match the consumer's 500 acquires, and a count of at most 500 stays below
    // the maximum of 1000, where releases are dropped.
    for (int i = 0; i < 100; ++i) hkSemaphore::release(&items, 5);
    consumer.join();
    EXPECT_EQ(consumed, 500);
}

TEST(hkSemaphore, ReleasesBeyondTheMaximumAreDropped)
{
    hkSemaphore semaphore(1, 3);
    // 1 + 10 is cut to the maximum of 3, so three acquires pass and a fourth has to wait.
    semaphore.release(10);
    int taken = 0;
    std::atomic<bool> blocked{true};
    for (int i = 0; i < 3; ++i)
    {
        semaphore.acquire();
        ++taken;
    }
    EXPECT_EQ(taken, 3);
    std::thread waiter(
        [&]
        {
            semaphore.acquire();
            blocked = false;
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(blocked); // the fourth count was never there
    semaphore.release();
    waiter.join();
    EXPECT_FALSE(blocked);
}

} // namespace
