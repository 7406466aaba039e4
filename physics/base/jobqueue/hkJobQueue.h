// Hands fixed-size jobs to every thread that takes part in a multithreaded step. Three rings of 128-byte
// job records under one lock; each thread type looks in its own order of queues; a taken job may be split
// (the rest goes back to the front of its queue); a finished job may produce a follow-up; idle threads wait
// on semaphores until work arrives or all work is done. The queue never looks inside a job: two callbacks
// of the simulation interpret them.
#pragma once

#include "physics/base/hkBaseTypes.h"
#include "physics/base/thread/hkMutex.h"

#include <atomic>

class hkSemaphore;

// One job: copied whole into and out of the rings.
struct alignas(16) hkJobQueueEntry
{
    enum
    {
        NUM_WORDS = 32
    };
    hkUint32 m_data[NUM_WORDS];
};
static_assert(sizeof(hkJobQueueEntry) == 128, "job record size");

// A follow-up job written by the finish callback: where it goes, then the job from the fifth word on.
struct alignas(16) hkJobQueueEntryInput
{
    int m_queueIndex;
    hkBool32 m_addToBack;
    hkUint32 m_reserved[2];
    hkJobQueueEntry m_job;
};

// A ring of jobs; every operation runs under the queue's lock.
class hkJobRing
{
public:
    hkJobRing() = default;
    ~hkJobRing();
    hkJobRing(const hkJobRing&) = delete;
    hkJobRing& operator=(const hkJobRing&) = delete;

    // Capacity at least n: the larger of n and twice the old; the jobs keep their order from head to tail.
    void reserve(int n);
    void pushBack(const hkJobQueueEntry& job);
    void pushFront(const hkJobQueueEntry& job);
    void take(hkJobQueueEntry& jobOut);

    bool isEmpty() const { return m_count == 0; }
    int getSize() const { return m_count; }
    int getCapacity() const { return m_capacity; }
    int getHead() const { return m_head; }
    int getTail() const { return m_tail; }
    const hkJobQueueEntry& getSlot(int i) const { return m_data[i]; }

private:
    void growForOneMore();

    hkJobQueueEntry* m_data = nullptr;
    int m_capacity = 0;
    int m_head = 0;
    int m_tail = 0;
    int m_count = 0;
};

class hkJobQueue
{
public:
    enum
    {
        NUM_QUEUES = 3,
        NUM_THREAD_TYPES = 3,
        DEFAULT_CAPACITY = 128,
        OWN_SEMAPHORE_MAX = 1000
    };

    // Thread types 0, 1 and 2; -1 only hands in a finished job.
    enum ThreadType
    {
        THREAD_TYPE_FINISH_ONLY = -1
    };

    enum JobStatus
    {
        GOT_NEXT_JOB = 0,
        NO_JOB = 1, // the caller asked not to wait, or only handed in a finished job
        ALL_JOBS_FINISHED = 3
    };

    enum WaitMode
    {
        WAIT_FOR_NEXT_JOB = 0,
        DO_NOT_WAIT = 1
    };

    // The state shared by all threads; read and written only under the queue's lock.
    struct DynamicData
    {
        int m_numJobsInProgress;         // taken and not yet handed in
        int m_numThreadsWaitingExternal; // waiting on the first external semaphore
        hkUint32 m_unused;
        int m_numThreadsWaitingOwn; // waiting on the queue's own semaphore
        hkBool m_stepRunning;       // set by the simulation while a multithreaded step runs
        hkJobRing m_queues[NUM_QUEUES];
    };

    struct QueueOrder
    {
        hkUint8 m_numQueues;
        hkUint8 m_queues[NUM_QUEUES];
    };

    // Writes the job the caller (a thread of threadType) runs into jobOut; answers 1 when it split jobTaken,
    // which (left as the remainder) then goes back to the front of its queue.
    typedef int (*PopCallback)(hkJobQueue& queue, DynamicData* data, int threadType,
                               hkJobQueueEntry& jobTaken, hkJobQueueEntry& jobOut);
    // Answers 0 when it wrote a follow-up job into newJob.
    typedef int (*FinishCallback)(hkJobQueue& queue, DynamicData* data, const hkJobQueueEntry& finishedJob,
                                  hkJobQueueEntryInput& newJob);

    // Threads of types 0 and 1 wait on the first external semaphore (on the queue's own when it is null).
    explicit hkJobQueue(hkSemaphore* external0 = nullptr, hkSemaphore* external1 = nullptr,
                        hkSemaphore* external2 = nullptr);
    ~hkJobQueue();
    hkJobQueue(const hkJobQueue&) = delete;
    hkJobQueue& operator=(const hkJobQueue&) = delete;

    void setCallbacks(PopCallback pop, FinishCallback finish, void* context);
    void* getCallbackContext() const { return m_callbackContext; }

    // Queues 0 and 1 reserve room for at least this many jobs.
    void setQueueCapacity(int capacity);
    // Type 0: queue 0 then 1; type 1: queue 1 then 0; type 2: as type 0. Queue 2 is in no default order.
    void setDefaultQueueOrder();
    void setQueueOrder(int threadType, int numQueues, const int* queues);
    const QueueOrder& getQueueOrder(int threadType) const { return m_queueOrder[threadType]; }

    // Enters the lock and returns the shared data; leave with unlockQueue (which also wakes the threads
    // that releaseAllWaitersLocked or added jobs chose while the lock was held).
    DynamicData* lockQueue();
    void unlockQueue();

    // Adds under the lock and wakes one waiter per job.
    void addJob(const hkJobQueueEntry& job, bool toBack, int queueIndex);
    void addJobs(const hkJobQueueEntry* const* jobs, int numJobs, bool toBack, int queueIndex);

    // Hands in finishedJob (may be null, may be jobOut itself) and gets the next job.
    JobStatus finishJobAndGetNextJob(int threadType, const hkJobQueueEntry* finishedJob,
                                     hkJobQueueEntry& jobOut, WaitMode waitMode = WAIT_FOR_NEXT_JOB);
    JobStatus getNextJob(int threadType, hkJobQueueEntry& jobOut, WaitMode waitMode = WAIT_FOR_NEXT_JOB)
    {
        return finishJobAndGetNextJob(threadType, nullptr, jobOut, waitMode);
    }
    // Queues a copy of job in place of the caller's finished one, then gets the next job into job.
    JobStatus addJobAndGetNextJob(int queueIndex, bool toBack, int threadType, hkJobQueueEntry& job,
                                  WaitMode waitMode = WAIT_FOR_NEXT_JOB);

    // Releases every waiting thread. Call with the lock held (the simulation does so at the end of a step).
    void releaseAllWaitersLocked();

    hkMutex& getMutex() { return m_mutex; }

    enum
    {
        // Rounds of the processor's pause a thread spends looking for new work (or the end of the work)
        // before it starts giving its time slice away between looks: jobs of tens of microseconds mostly
        // arrive or end within that time.
        SPIN_ROUNDS_BEFORE_YIELD = 2000,
        // Rounds a thread waits for a held lock, taking it as soon as it is free, before it sleeps on it
        // (about 25 microseconds): the lock is held for a microsecond or two at a time, so eight threads
        // that come for it at once all have it within that time; a holder that keeps it longer has lost
        // its processor, and spinning on would take processor time from it on a loaded machine.
        SPIN_ROUNDS_BEFORE_LOCK = 1000,
        // How long a thread keeps looking (yielding between looks) before it sleeps: an island's serial
        // jobs take hundreds of microseconds, and waking a sleeper costs the thread that adds the next
        // job a system call and the sleeper a wake-up far longer than a look.
        LOOK_MICROSECONDS_BEFORE_SLEEP = 2000
    };

private:
    // Enters the lock, after spinning briefly while another thread holds it.
    void enterLock();
    // Leaves the lock, then wakes the waiters chosen while it was held: a woken thread then does not
    // find the lock still taken by the thread that woke it.
    void leaveLockAndWake();
    void addJobLocked(const hkJobQueueEntry& job, bool toBack, int queueIndex);
    bool hasWakingJobs() const;
    void wakeOneWaiterLocked();
    void handInFinishedLocked(const hkJobQueueEntry& finishedJob);
    void jobHandedInLocked();
    // Waits outside the lock until m_changes differs from seen (answers true) or the look time is over.
    bool lookForChange(hkUint32 seen) const;
    JobStatus getNextJobLocked(int threadType, hkJobQueueEntry& jobOut, WaitMode waitMode, bool afterAdd);
    JobStatus leave(JobStatus status, const char* timerName);

    hkMutex m_mutex;
    DynamicData* m_data;
    QueueOrder m_queueOrder[NUM_THREAD_TYPES];
    PopCallback m_popCallback;
    FinishCallback m_finishCallback;
    void* m_callbackContext;
    hkSemaphore* m_ownSemaphore;
    hkSemaphore* m_externalSemaphores[3];
    // Releases chosen under the lock and made once it is left.
    int m_pendingOwnReleases = 0;
    int m_pendingExternalReleases = 0;
    // Counts every change a waiting thread may be waiting for (jobs added, jobs handed in, waiters
    // released); written under the lock, read by spinning threads without it.
    // Kept off the lines of the fields above, which every thread writes; spinning threads read it.
    [[maybe_unused]] char m_padding[64];
    std::atomic<hkUint32> m_changes{0};
};
