/*
 * Shares jobs among threads by moving fixed-size records through rings under one lock. A thread
 * hands in its finished job and, in the same locked pass, takes the next one, looks for changes
 * for a while without the lock, or sleeps on a semaphore. Functions ending in Locked expect the
 * lock to be held. They only count the wake-ups they choose; leaveLockAndWake makes the releases
 * after leaving. The change counter serves the threads that are still looking, the semaphores
 * those that sleep, so an event that matters to both must reach both.
 */
#include "physics/base/jobqueue/hkJobQueue.h"

#include "physics/base/memory/hkMemoryClasses.h"
#include "physics/base/memory/hkThreadMemory.h"
#include "physics/base/monitor/hkMonitorStream.h"
#include "physics/base/thread/hkSemaphore.h"

#include <chrono>
#include <cstring>
#include <new>
#include <thread>

// ---- Ring ----------------------------------------------------------------------------------------------

hkJobRing::~hkJobRing()
{
    if (m_data)
        hkThreadMemory::getInstance().deallocateChunk(m_data, m_capacity * int(sizeof(hkJobQueueEntry)),
                                                      HK_MEMORY_CLASS_ARRAY);
}

void hkJobRing::reserve(int n)
{
    // Never shrinks. With a capacity of 128, asking for 129 gives 256 and asking for 300 gives
    // 300.
    if (m_capacity >= n) return;
    int capacity = n > 2 * m_capacity ? n : 2 * m_capacity;
    hkThreadMemory& memory = hkThreadMemory::getInstance();
    hkJobQueueEntry* data = static_cast<hkJobQueueEntry*>(
        memory.allocateChunk(capacity * int(sizeof(hkJobQueueEntry)), HK_MEMORY_CLASS_ARRAY));
    if (m_count > 0)
    {
        // With jobs present, a tail above the head means one unbroken run. Otherwise the run
        // wraps, and equal indices mean a full ring. With capacity 8, head 6 and tail 2, slots 6
        // and 7 move to 0 and 1, then slots 0 and 1 to 2 and 3.
        if (m_tail > m_head)
        {
            memcpy(data, m_data + m_head, sizeof(hkJobQueueEntry) * size_t(m_count));
        }
        else
        {
            int first = m_capacity - m_head;
            memcpy(data, m_data + m_head, sizeof(hkJobQueueEntry) * size_t(first));
            memcpy(data + first, m_data, sizeof(hkJobQueueEntry) * size_t(m_tail));
        }
    }
    if (m_data)
        memory.deallocateChunk(m_data, m_capacity * int(sizeof(hkJobQueueEntry)), HK_MEMORY_CLASS_ARRAY);
    m_data = data;
    m_capacity = capacity;
    m_head = 0;
    m_tail = m_count;
}

void hkJobRing::growForOneMore()
{
    // Must run before a push computes its slot, because growing moves the jobs and resets head and
    // tail. The first push into a ring without memory makes 8 slots.
    if (m_count >= m_capacity) reserve(m_capacity ? 2 * m_capacity : 8);
}

void hkJobRing::pushBack(const hkJobQueueEntry& job)
{
    growForOneMore();
    // The tail is one past the last job and may rest at the capacity; it wraps only when the next
    // push needs a slot.
    if (m_tail == m_capacity) m_tail = 0;
    m_data[m_tail++] = job;
    ++m_count;
}

void hkJobRing::pushFront(const hkJobQueueEntry& job)
{
    growForOneMore();
    if (m_head == 0) m_head = m_capacity;
    m_data[--m_head] = job;
    ++m_count;
}

void hkJobRing::take(hkJobQueueEntry& jobOut)
{
    // The ring must not be empty: nothing here checks it, and the count would go negative. The
    // head wraps at once, unlike the tail, so it is always a valid slot for the next take.
    jobOut = m_data[m_head];
    if (++m_head == m_capacity) m_head = 0;
    --m_count;
}

// ---- Queue ---------------------------------------------------------------------------------------------

hkJobQueue::hkJobQueue(hkSemaphore* external0, hkSemaphore* external1, hkSemaphore* external2)
    : m_mutex(hkMutex::SPIN_COUNT_JOB_QUEUE), m_popCallback(nullptr), m_finishCallback(nullptr),
      m_callbackContext(nullptr), m_externalSemaphores{external0, external1, external2}
{
    hkThreadMemory& memory = hkThreadMemory::getInstance();
    // The empty parentheses matter: they zero the job and waiter counters and the step flag, which
    // have no initialisers of their own.
    m_data = new (memory.allocateChunk(sizeof(DynamicData), HK_MEMORY_CLASS_ARRAY)) DynamicData();
    m_ownSemaphore = new (memory.allocateChunk(sizeof(hkSemaphore), HK_MEMORY_CLASS_BASE))
        hkSemaphore(0, OWN_SEMAPHORE_MAX);
    setQueueCapacity(DEFAULT_CAPACITY);
    setDefaultQueueOrder();
}

hkJobQueue::~hkJobQueue()
{
    hkThreadMemory& memory = hkThreadMemory::getInstance();
    m_data->~DynamicData();
    memory.deallocateChunk(m_data, sizeof(DynamicData), HK_MEMORY_CLASS_ARRAY);
    m_ownSemaphore->~hkSemaphore();
    memory.deallocateChunk(m_ownSemaphore, sizeof(hkSemaphore), HK_MEMORY_CLASS_BASE);
}

void hkJobQueue::setCallbacks(PopCallback pop, FinishCallback finish, void* context)
{
    hkMutexLock lock(m_mutex);
    m_popCallback = pop;
    m_finishCallback = finish;
    m_callbackContext = context;
}

void hkJobQueue::setQueueCapacity(int capacity)
{
    hkMutexLock lock(m_mutex);
    // Queue 2 is left out and gets its memory on its first push.
    m_data->m_queues[0].reserve(capacity);
    m_data->m_queues[1].reserve(capacity);
}

void hkJobQueue::setDefaultQueueOrder()
{
    const int order0[] = {0, 1};
    const int order1[] = {1, 0};
    setQueueOrder(0, 2, order0);
    setQueueOrder(1, 2, order1);
    setQueueOrder(2, 2, order0);
}

void hkJobQueue::setQueueOrder(int threadType, int numQueues, const int* queues)
{
    // A bad thread type or count leaves the old order in place. A bad queue index is only dropped
    // and the rest close up: {0, 7, 1} becomes {0, 1} with a count of 2.
    if (threadType < 0 || threadType >= NUM_THREAD_TYPES || numQueues < 0 || numQueues > NUM_QUEUES) return;
    hkMutexLock lock(m_mutex);
    QueueOrder& order = m_queueOrder[threadType];
    order.m_numQueues = 0;
    for (int i = 0; i < numQueues; ++i)
        if (queues[i] >= 0 && queues[i] < NUM_QUEUES)
            order.m_queues[order.m_numQueues++] = hkUint8(queues[i]);
}

namespace
{
HK_FORCE_INLINE void pause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}
} // namespace

// Looks in two stages: first a tight spin, then batches of 64 looks with a yield and a clock
// reading before each, until the look time is over. Only a difference from seen counts, so the
// counter may wrap around.
bool hkJobQueue::lookForChange(hkUint32 seen) const
{
    for (int i = 0; i < SPIN_ROUNDS_BEFORE_YIELD; ++i)
    {
        if (m_changes.load(std::memory_order_acquire) != seen) return true;
        pause();
    }
    const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    const std::chrono::microseconds lookTime(LOOK_MICROSECONDS_BEFORE_SLEEP);
    while (std::chrono::steady_clock::now() - start < lookTime)
    {
        std::this_thread::yield();
        for (int i = 0; i < 64; ++i)
        {
            if (m_changes.load(std::memory_order_acquire) != seen) return true;
            pause();
        }
    }
    return false;
}

void hkJobQueue::enterLock()
{
    if (m_mutex.tryEnter()) return;
    // Held by another thread, for the short while any queue operation takes: this thread takes it as
    // soon as it is free, rather than sleeping on it, when every thread of a step comes for the job that
    // ends a stage at once, and it only sleeps once the holder seems to have lost its processor. (A thread
    // that slept on the lock costs each later holder a wake-up call when it leaves.)
    hkMonitorStream::timerBegin("TtCriticalLock");
    for (int i = 0; i < SPIN_ROUNDS_BEFORE_LOCK; ++i)
    {
        pause();
        // The owner is read first, so the lock is only tried when it appears free.
        if (m_mutex.getOwnerThreadId() == hkMutex::OWNER_NONE && m_mutex.tryEnter())
        {
            hkMonitorStream::timerEnd("Et");
            return;
        }
    }
    m_mutex.enter();
    hkMonitorStream::timerEnd("Et");
}

void hkJobQueue::leaveLockAndWake()
{
    // The counts are copied and cleared while the lock is still held. After leaving, another
    // thread may already be collecting its own releases in these members.
    const int own = m_pendingOwnReleases;
    const int external = m_pendingExternalReleases;
    m_pendingOwnReleases = 0;
    m_pendingExternalReleases = 0;
    m_mutex.leave();
    if (own > 0) m_ownSemaphore->release(own);
    if (external > 0) m_externalSemaphores[0]->release(external);
}

hkJobQueue::DynamicData* hkJobQueue::lockQueue()
{
    enterLock();
    return m_data;
}

void hkJobQueue::unlockQueue()
{
    leaveLockAndWake();
}

bool hkJobQueue::hasWakingJobs() const
{
    // Jobs in queue 2 wake nobody.
    return !m_data->m_queues[0].isEmpty() || !m_data->m_queues[1].isEmpty();
}

void hkJobQueue::wakeOneWaiterLocked()
{
    // The waiter is taken off its counter here, by the waker, and does not do so itself when it
    // wakes. This keeps two wakers from choosing the same sleeper. Sleepers on the queue's own
    // semaphore go first.
    if (!hasWakingJobs()) return;
    if (m_data->m_numThreadsWaitingOwn > 0)
    {
        --m_data->m_numThreadsWaitingOwn;
        ++m_pendingOwnReleases;
    }
    else if (m_data->m_numThreadsWaitingExternal > 0)
    {
        --m_data->m_numThreadsWaitingExternal;
        ++m_pendingExternalReleases;
    }
}

void hkJobQueue::releaseAllWaitersLocked()
{
    m_pendingExternalReleases += m_data->m_numThreadsWaitingExternal;
    m_data->m_numThreadsWaitingExternal = 0;
    m_pendingOwnReleases += m_data->m_numThreadsWaitingOwn;
    m_data->m_numThreadsWaitingOwn = 0;
    // The releases reach only sleeping threads; the counter also sends those still looking back to
    // check the queues.
    m_changes.fetch_add(1, std::memory_order_release);
}

void hkJobQueue::addJobLocked(const hkJobQueueEntry& job, bool toBack, int queueIndex)
{
    hkJobRing& ring = m_data->m_queues[queueIndex];
    if (toBack)
        ring.pushBack(job);
    else
        ring.pushFront(job);
    m_changes.fetch_add(1, std::memory_order_release);
}

void hkJobQueue::addJob(const hkJobQueueEntry& job, bool toBack, int queueIndex)
{
    enterLock();
    addJobLocked(job, toBack, queueIndex);
    wakeOneWaiterLocked();
    leaveLockAndWake();
}

void hkJobQueue::addJobs(const hkJobQueueEntry* const* jobs, int numJobs, bool toBack, int queueIndex)
{
    enterLock();
    for (int i = 0; i < numJobs; ++i)
    {
        addJobLocked(*jobs[i], toBack, queueIndex);
        // Called after each job, so three jobs can choose up to three waiters, all released
        // together once the lock is left.
        wakeOneWaiterLocked();
    }
    leaveLockAndWake();
}

void hkJobQueue::handInFinishedLocked(const hkJobQueueEntry& finishedJob)
{
    // Without a callback a finished job is merely counted. The callback runs before the job leaves
    // the in-progress count, and a follow-up it writes is queued without choosing a waiter; the
    // callers see to that later.
    if (!m_finishCallback) return;
    hkJobQueueEntryInput next;
    if (m_finishCallback(*this, m_data, finishedJob, next) == 0)
        addJobLocked(next.m_job, next.m_addToBack != 0, next.m_queueIndex);
}

void hkJobQueue::jobHandedInLocked()
{
    // Stops at zero, so a thread that adds a job through addJobAndGetNextJob without having taken
    // one cannot drive the count negative.
    if (m_data->m_numJobsInProgress > 0) --m_data->m_numJobsInProgress;
    m_changes.fetch_add(1, std::memory_order_release);
}

hkJobQueue::JobStatus hkJobQueue::leave(JobStatus status, const char* timerName)
{
    leaveLockAndWake();
    hkMonitorStream::timerEnd(timerName);
    return status;
}

hkJobQueue::JobStatus hkJobQueue::finishJobAndGetNextJob(int threadType, const hkJobQueueEntry* finishedJob,
                                                         hkJobQueueEntry& jobOut, WaitMode waitMode)
{
    hkMonitorStream::timerBegin("TtGetNextJob");
    enterLock();
    if (finishedJob)
    {
        // The finished job is read completely before the next one is written, which is what allows
        // both to be the same record.
        handInFinishedLocked(*finishedJob);
        jobHandedInLocked();
    }
    if (threadType == THREAD_TYPE_FINISH_ONLY)
    {
        // The handed-in job may have been the last one running: then nobody else will ever find the work
        // done, so the end of the work is announced here as a taking thread would.
        wakeOneWaiterLocked();
        if (m_data->m_numJobsInProgress == 0 && !hasWakingJobs())
        {
            if (m_data->m_stepRunning)
            {
                if (m_data->m_numThreadsWaitingOwn > 0)
                {
                    --m_data->m_numThreadsWaitingOwn;
                    ++m_pendingOwnReleases;
                }
            }
            else
            {
                releaseAllWaitersLocked();
            }
        }
        return leave(NO_JOB, "Et");
    }
    return getNextJobLocked(threadType, jobOut, waitMode, false);
}

hkJobQueue::JobStatus hkJobQueue::addJobAndGetNextJob(int queueIndex, bool toBack, int threadType,
                                                      hkJobQueueEntry& job, WaitMode waitMode)
{
    hkMonitorStream::timerBegin("TtGetNextJob");
    enterLock();
    // The ring copies the record before job is overwritten with the next one. The finish callback
    // is not called on this path.
    addJobLocked(job, toBack, queueIndex);
    jobHandedInLocked();
    if (threadType == THREAD_TYPE_FINISH_ONLY)
    {
        wakeOneWaiterLocked();
        return leave(NO_JOB, "EtGetNextJob");
    }
    return getNextJobLocked(threadType, job, waitMode, true);
}

// Entered with the lock held; every return goes through leave, which gives it up. Each round
// searches the queues, then tests for the end of the work, then looks or sleeps and starts again.
hkJobQueue::JobStatus hkJobQueue::getNextJobLocked(int threadType, hkJobQueueEntry& jobOut, WaitMode waitMode,
                                                   bool afterAdd)
{
    if (threadType < 0 || threadType >= NUM_THREAD_TYPES) return leave(NO_JOB, "Et");
    const QueueOrder& order = m_queueOrder[threadType];
    bool lookedLongEnough = false;
    for (;;)
    {
        for (int i = 0; i < order.m_numQueues; ++i)
        {
            hkJobRing& ring = m_data->m_queues[order.m_queues[i]];
            if (ring.isEmpty()) continue;
            if (!m_popCallback)
            {
                ring.take(jobOut);
            }
            else
            {
                hkJobQueueEntry taken;
                ring.take(taken);
                // The remainder of a split job returns to the front of the ring it came from, so
                // the next thread to look there continues with it.
                if (m_popCallback(*this, m_data, threadType, taken, jobOut)) ring.pushFront(taken);
            }
            ++m_data->m_numJobsInProgress;
            // Wake-ups form a chain: each thread that takes a job wakes one more while queue 0 or
            // 1 still holds any.
            wakeOneWaiterLocked();
            return leave(GOT_NEXT_JOB, "Et");
        }

        // An empty search is not enough to end the work, since a job in progress may still produce
        // a follow-up. Jobs left in queue 2 do not hold up the end.
        if (m_data->m_numJobsInProgress == 0 && !hasWakingJobs())
        {
            if (afterAdd || !m_data->m_stepRunning)
            {
                releaseAllWaitersLocked();
                return leave(ALL_JOBS_FINISHED, "Et");
            }
            // The step is still running: its master (type 2) finishes it, everyone else waits for it.
            if (m_data->m_numThreadsWaitingOwn > 0)
            {
                --m_data->m_numThreadsWaitingOwn;
                ++m_pendingOwnReleases;
            }
            if (threadType == 2) return leave(ALL_JOBS_FINISHED, "Et");
        }

        if (waitMode == DO_NOT_WAIT) return leave(NO_JOB, afterAdd ? "EtGetNextJob" : "Et");

        if (!lookedLongEnough)
        {
            // Look again once something changes, if it does so within the look time; sleep only after a
            // look time without any change.
            const hkUint32 seen = m_changes.load(std::memory_order_relaxed);
            // The counter was read under the lock, so a job added between leaving and the first
            // look already shows as a difference and cannot be missed.
            leaveLockAndWake();
            // Even after a look time without change the queues are searched once more under the
            // lock before the thread goes to sleep.
            lookedLongEnough = !lookForChange(seen);
            enterLock();
            continue;
        }

        hkSemaphore* semaphore = m_ownSemaphore;
        // The thread counts itself as waiting before it leaves the lock. A release made before it
        // reaches acquire is kept by the semaphore, so the wake-up is not lost.
        if (threadType == 2 || !m_externalSemaphores[0])
        {
            ++m_data->m_numThreadsWaitingOwn;
        }
        else
        {
            ++m_data->m_numThreadsWaitingExternal;
            semaphore = m_externalSemaphores[0];
        }
        leaveLockAndWake();
        hkMonitorStream::timerBegin("TtWaitForSignal");
        semaphore->acquire();
        hkMonitorStream::timerEnd("Et");
        enterLock();
        // Being woken promises no job, as another thread may have taken it first. The search
        // starts over, with a fresh look time before the next sleep.
        lookedLongEnough = false;
    }
}
