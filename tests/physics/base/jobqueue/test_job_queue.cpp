#include "physics/base/jobqueue/hkJobQueue.h"
#include "physics/base/monitor/hkMonitorStream.h"
#include "physics/base/thread/hkSemaphore.h"
#include "tests/support/hkTestMemory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace
{

// Job words: 0 id, 1 how many jobs the record still stands for (split on taking), 2 generation.
enum
{
    ID,
    COUNT,
    GENERATION
};

hkJobQueueEntry job(hkUint32 id, hkUint32 count = 1, hkUint32 generation = 0)
{
    hkJobQueueEntry j = {};
    j.m_data[ID] = id;
    j.m_data[COUNT] = count;
    j.m_data[GENERATION] = generation;
    return j;
}

// Waits for a future, failing (and stopping the program rather than hanging) when it takes too long.
template<typename T>
T within(std::future<T>& f, const char* what)
{
    if (f.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
    {
        fprintf(stderr, "%s did not finish in time\n", what);
        fflush(stderr);
        std::abort();
    }
    return f.get();
}

class hkJobQueueTest : public ::testing::Test
{
protected:
    // One thread's loop: takes and finishes jobs until the queue says all work is done (or answers
    // anything but a job); returns the ids it ran.
    std::vector<hkUint32> runJobs(int threadType)
    {
        std::vector<hkUint32> done;
        hkJobQueueEntry j;
        hkJobQueue::JobStatus status = m_queue.getNextJob(threadType, j);
        while (status == hkJobQueue::GOT_NEXT_JOB)
        {
            done.push_back(j.m_data[ID]);
            status = m_queue.finishJobAndGetNextJob(threadType, &j, j);
        }
        EXPECT_EQ(status, hkJobQueue::ALL_JOBS_FINISHED);
        return done;
    }

    // Asks for the next job on a thread of its own, which may wait: the answer and the job's id.
    std::future<std::pair<hkJobQueue::JobStatus, hkUint32>> getOnAnotherThread(int threadType)
    {
        return std::async(std::launch::async,
                          [this, threadType]
                          {
                              hkScopedThreadMemory local(&m_memory.pool());
                              hkJobQueueEntry j = {};
                              hkJobQueue::JobStatus s = m_queue.getNextJob(threadType, j);
                              return std::make_pair(s, j.m_data[ID]);
                          });
    }

    struct Counters
    {
        int m_numJobsInProgress;
        int m_numThreadsWaitingExternal;
        int m_numThreadsWaitingOwn;
    };
    Counters snapshot()
    {
        hkJobQueue::DynamicData* d = m_queue.lockQueue();
        Counters copy{d->m_numJobsInProgress, d->m_numThreadsWaitingExternal, d->m_numThreadsWaitingOwn};
        m_queue.unlockQueue();
        return copy;
    }
    void waitUntilWaiting(int external, int own)
    {
        for (int i = 0; i < 20000; ++i)
        {
            Counters d = snapshot();
            if (d.m_numThreadsWaitingExternal == external && d.m_numThreadsWaitingOwn == own) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        FAIL() << "threads never started waiting";
    }

    hkScopedTestMemory m_memory;
    hkSemaphore m_external{0, 1000};
    hkJobQueue m_queue{&m_external};
};

TEST_F(hkJobQueueTest, ConstructionReservesQueuesAndSetsTheDefaultOrder)
{
    hkJobQueue::DynamicData* d = m_queue.lockQueue();
    EXPECT_EQ(d->m_queues[0].getCapacity(), 128);
    EXPECT_EQ(d->m_queues[1].getCapacity(), 128);
    EXPECT_EQ(d->m_queues[2].getCapacity(), 0);
    EXPECT_EQ(d->m_numJobsInProgress, 0);
    EXPECT_FALSE(d->m_stepRunning);
    m_queue.unlockQueue();
    EXPECT_EQ(m_queue.getMutex().getSpinCount(), 0);

    const hkJobQueue::QueueOrder& t0 = m_queue.getQueueOrder(0);
    const hkJobQueue::QueueOrder& t1 = m_queue.getQueueOrder(1);
    const hkJobQueue::QueueOrder& t2 = m_queue.getQueueOrder(2);
    EXPECT_EQ(t0.m_numQueues, 2);
    EXPECT_EQ(t0.m_queues[0], 0);
    EXPECT_EQ(t0.m_queues[1], 1);
    EXPECT_EQ(t1.m_queues[0], 1);
    EXPECT_EQ(t1.m_queues[1], 0);
    EXPECT_EQ(t2.m_numQueues, 2);
    EXPECT_EQ(t2.m_queues[0], 0);

    m_queue.setQueueCapacity(300);
    d = m_queue.lockQueue();
    EXPECT_EQ(d->m_queues[0].getCapacity(), 300);
    m_queue.unlockQueue();
}

TEST_F(hkJobQueueTest, WithNothingQueuedOrRunningEveryGetEndsAtOnce)
{
    hkJobQueueEntry out;
    for (int type : {0, 1, 2})
        for (auto mode : {hkJobQueue::WAIT_FOR_NEXT_JOB, hkJobQueue::DO_NOT_WAIT})
            EXPECT_EQ(m_queue.getNextJob(type, out, mode), hkJobQueue::ALL_JOBS_FINISHED) << type;
}

TEST_F(hkJobQueueTest, EachThreadTypeLooksInItsOwnOrder)
{
    m_queue.addJob(job(10), true, 0);
    m_queue.addJob(job(11), true, 1);
    m_queue.addJob(job(12), true, 2); // in no default order
    m_queue.addJob(job(9), false, 0); // in front

    hkJobQueueEntry out;
    ASSERT_EQ(m_queue.getNextJob(1, out), hkJobQueue::GOT_NEXT_JOB);
    EXPECT_EQ(out.m_data[ID], 11u);
    ASSERT_EQ(m_queue.getNextJob(1, out), hkJobQueue::GOT_NEXT_JOB);
    EXPECT_EQ(out.m_data[ID], 9u);
    ASSERT_EQ(m_queue.getNextJob(2, out), hkJobQueue::GOT_NEXT_JOB);
    EXPECT_EQ(out.m_data[ID], 10u);
    EXPECT_EQ(snapshot().m_numJobsInProgress, 3);

    // Three jobs still run: a get that must not wait answers "no job".
    EXPECT_EQ(m_queue.getNextJob(0, out, hkJobQueue::DO_NOT_WAIT), hkJobQueue::NO_JOB);

    const int onlyQueue2[] = {2};
    m_queue.setQueueOrder(0, 1, onlyQueue2);
    ASSERT_EQ(m_queue.getNextJob(0, out), hkJobQueue::GOT_NEXT_JOB);
    EXPECT_EQ(out.m_data[ID], 12u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(m_queue.finishJobAndGetNextJob(0, &out, out, hkJobQueue::DO_NOT_WAIT), hkJobQueue::NO_JOB);
    EXPECT_EQ(m_queue.finishJobAndGetNextJob(0, &out, out), hkJobQueue::ALL_JOBS_FINISHED);
    EXPECT_EQ(snapshot().m_numJobsInProgress, 0);
}

TEST_F(hkJobQueueTest, NineJobsInQueue2GrowItsRingAndComeOutInOrder)
{
    const int onlyQueue2[] = {2};
    m_queue.setQueueOrder(2, 1, onlyQueue2);
    for (hkUint32 i = 0; i < 9; ++i) m_queue.addJob(job(i), true, 2);
    EXPECT_EQ(m_queue.lockQueue()->m_queues[2].getCapacity(), 16);
    m_queue.unlockQueue();
    hkJobQueueEntry out;
    for (hkUint32 i = 0; i < 9; ++i)
    {
        ASSERT_EQ(m_queue.getNextJob(2, out), hkJobQueue::GOT_NEXT_JOB);
        EXPECT_EQ(out.m_data[ID], i);
    }
}

// Splits a record standing for several jobs: one is taken, the rest goes back to the front.
int splitOne(hkJobQueue&, hkJobQueue::DynamicData*, int, hkJobQueueEntry& taken, hkJobQueueEntry& out)
{
    out = taken;
    out.m_data[COUNT] = 1;
    if (taken.m_data[COUNT] <= 1) return 0;
    --taken.m_data[COUNT];
    ++taken.m_data[ID];
    return 1;
}

// Every finished job of generation below 2 is followed by one of the next generation in queue 1.
int followUp(hkJobQueue& queue, hkJobQueue::DynamicData*, const hkJobQueueEntry& finished,
             hkJobQueueEntryInput& next)
{
    if (finished.m_data[GENERATION] >= 2) return 1;
    hkUint32* counter = static_cast<hkUint32*>(queue.getCallbackContext());
    next.m_queueIndex = int(finished.m_data[ID] % 2);
    next.m_addToBack = true;
    next.m_job = job((*counter)++, 1, finished.m_data[GENERATION] + 1);
    return 0;
}

TEST_F(hkJobQueueTest, TakenJobsAreSplitAndFinishedJobsFollowedUp)
{
    hkUint32 nextId = 1000;
    m_queue.setCallbacks(&splitOne, &followUp, &nextId);
    m_queue.addJob(job(0, 3), true, 0);
    std::vector<hkUint32> seen = runJobs(0);
    // 0, 1, 2 from the split; each gets a follow-up (1000..1002) and those get theirs (1003..1005), each in
    // queue (finished id % 2). Type 0 empties queue 0 first, so 1001 and its follow-up 1005 come last.
    EXPECT_EQ(seen, (std::vector<hkUint32>{0, 1, 2, 1000, 1002, 1003, 1004, 1001, 1005}));
}

namespace
{
// Splits by the taking thread's type: type 1 takes the job's last piece, any other its first.
int splitByType(hkJobQueue&, hkJobQueue::DynamicData*, int threadType, hkJobQueueEntry& taken,
                hkJobQueueEntry& out)
{
    out = taken;
    out.m_data[COUNT] = 1;
    if (taken.m_data[COUNT] <= 1) return 0;
    if (threadType == 1)
        out.m_data[ID] = taken.m_data[ID] + taken.m_data[COUNT] - 1;
    else
        ++taken.m_data[ID];
    --taken.m_data[COUNT];
    return 1;
}
} // namespace

TEST_F(hkJobQueueTest, ThePopCallbackKnowsTheTakingThreadsType)
{
    m_queue.setCallbacks(&splitByType, nullptr, nullptr);
    m_queue.addJob(job(10, 4), true, 0);
    std::vector<hkUint32> taken;
    for (int type : {1, 2, 1, 0})
    {
        hkJobQueueEntry j;
        ASSERT_EQ(m_queue.getNextJob(type, j, hkJobQueue::DO_NOT_WAIT), hkJobQueue::GOT_NEXT_JOB);
        taken.push_back(j.m_data[ID]);
    }
    EXPECT_EQ(taken, (std::vector<hkUint32>{13, 10, 12, 11}));
}

TEST_F(hkJobQueueTest, AddJobAndGetNextJobHandsInTheCallersJob)
{
    m_queue.addJob(job(1), true, 0);
    hkJobQueueEntry j;
    ASSERT_EQ(m_queue.getNextJob(0, j), hkJobQueue::GOT_NEXT_JOB);
    j = job(2);
    ASSERT_EQ(m_queue.addJobAndGetNextJob(1, true, 0, j), hkJobQueue::GOT_NEXT_JOB);
    EXPECT_EQ(j.m_data[ID], 2u);
    EXPECT_EQ(snapshot().m_numJobsInProgress, 1);
    // With a step running it still ends the work for every type.
    m_queue.lockQueue()->m_stepRunning = true;
    m_queue.unlockQueue();
    j = job(3);
    ASSERT_EQ(m_queue.addJobAndGetNextJob(0, true, 1, j), hkJobQueue::GOT_NEXT_JOB);
    EXPECT_EQ(m_queue.finishJobAndGetNextJob(0, &j, j, hkJobQueue::DO_NOT_WAIT), hkJobQueue::NO_JOB);
}

TEST_F(hkJobQueueTest, GetsAreTimedWhenTimersAreOn)
{
    hkMonitorStream::init();
    hkMonitorStream* stream = hkMonitorStream::getInstancePtr();
    stream->resize(1024);
    hkMonitorStream::setTimersEnabled(true);
    hkJobQueueEntry j;
    m_queue.getNextJob(0, j);
    hkMonitorStream::setTimersEnabled(false);
    std::vector<std::string> names;
    for (const char* p = stream->m_start; p < stream->m_current; p += hkMonitorStream::RECORD_SIZE)
        names.push_back(reinterpret_cast<const hkMonitorStream::TimerRecord*>(p)->m_name);
    EXPECT_EQ(names, (std::vector<std::string>{"TtGetNextJob", "Et"}));
    hkMonitorStream::quit();
}

TEST_F(hkJobQueueTest, HandingInTheLastRunningJobAloneReleasesTheWaiters)
{
    m_queue.addJob(job(1), true, 0);
    hkJobQueueEntry running;
    ASSERT_EQ(m_queue.getNextJob(0, running), hkJobQueue::GOT_NEXT_JOB);

    auto waiter = getOnAnotherThread(1); // nothing queued but one job running: waits
    waitUntilWaiting(1, 0);

    hkJobQueueEntry unused;
    EXPECT_EQ(m_queue.finishJobAndGetNextJob(hkJobQueue::THREAD_TYPE_FINISH_ONLY, &running, unused),
              hkJobQueue::NO_JOB);
    EXPECT_EQ(within(waiter, "the waiting thread").first, hkJobQueue::ALL_JOBS_FINISHED);
    EXPECT_EQ(snapshot().m_numJobsInProgress, 0);
}

TEST_F(hkJobQueueTest, AnAddedJobWakesAWaitingThread)
{
    m_queue.addJob(job(1), true, 0);
    hkJobQueueEntry running;
    ASSERT_EQ(m_queue.getNextJob(0, running), hkJobQueue::GOT_NEXT_JOB);
    auto waiter = getOnAnotherThread(2);
    waitUntilWaiting(0, 1); // type 2 waits on the queue's own semaphore
    m_queue.addJob(job(7), true, 1);
    auto answer = within(waiter, "the waiting thread");
    EXPECT_EQ(answer.first, hkJobQueue::GOT_NEXT_JOB);
    EXPECT_EQ(answer.second, 7u);
}

// Threads of types 0, 1, 2 and 0 take and finish jobs until each of them is told that all work is done.
// The jobs split and produce follow-ups, so work arrives while threads wait.
TEST_F(hkJobQueueTest, FourThreadsWorkUntilEveryOneGetsAllJobsFinished)
{
    for (int round = 0; round < 20; ++round)
    {
        hkUint32 nextId = 100000;
        m_queue.setCallbacks(&splitOne, &followUp, &nextId);
        const hkUint32 starts[] = {0, 1000, 2000, 3000};
        for (hkUint32 s : starts) m_queue.addJob(job(s, 40), true, s % 2000 ? 1 : 0);

        std::vector<std::future<std::vector<hkUint32>>> workers;
        const int types[] = {0, 1, 2, 0};
        for (int type : types)
        {
            workers.push_back(std::async(std::launch::async,
                                         [this, type]
                                         {
                                             hkScopedThreadMemory local(&m_memory.pool());
                                             return runJobs(type);
                                         }));
        }
        std::vector<hkUint32> all;
        for (auto& w : workers)
        {
            std::vector<hkUint32> done = within(w, "a worker");
            all.insert(all.end(), done.begin(), done.end());
        }
        // 160 split jobs, each followed by two generations of follow-ups.
        std::sort(all.begin(), all.end());
        ASSERT_EQ(all.size(), 480u);
        EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end()) << "a job ran twice";
        EXPECT_EQ(nextId, 100000u + 320u);
        Counters d = snapshot();
        EXPECT_EQ(d.m_numJobsInProgress, 0);
        EXPECT_EQ(d.m_numThreadsWaitingExternal, 0);
        EXPECT_EQ(d.m_numThreadsWaitingOwn, 0);
    }
}

// While a step runs, the master (type 2) is told first; the others wait until it ends the step.
TEST_F(hkJobQueueTest, DuringAStepTheMasterEndsTheWorkForTheOthers)
{
    m_queue.lockQueue()->m_stepRunning = true;
    m_queue.unlockQueue();
    hkUint32 nextId = 100000;
    m_queue.setCallbacks(&splitOne, &followUp, &nextId);
    m_queue.addJob(job(0, 30), true, 0);

    std::atomic<int> finishedWorkers{0};
    std::vector<std::future<int>> workers;
    for (int type : {0, 1, 0})
    {
        workers.push_back(std::async(std::launch::async,
                                     [&, type]
                                     {
                                         hkScopedThreadMemory local(&m_memory.pool());
                                         int count = int(runJobs(type).size());
                                         ++finishedWorkers;
                                         return count;
                                     }));
    }
    int masterCount = int(runJobs(2).size());
    EXPECT_EQ(finishedWorkers, 0); // the others wait for the master to end the step
    // The master ends the step: under the lock it clears the flag and releases everyone.
    hkJobQueue::DynamicData* d = m_queue.lockQueue();
    d->m_stepRunning = false;
    m_queue.releaseAllWaitersLocked();
    m_queue.unlockQueue();

    int total = masterCount;
    for (auto& w : workers) total += within(w, "a worker");
    EXPECT_EQ(total, 90);
    EXPECT_EQ(finishedWorkers, 3);
}

} // namespace
