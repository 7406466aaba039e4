// The library's lock: a recursive critical section that remembers its owner and how deeply it is held, and
// that joins one process-wide list of all locks headed by the global lock.
#pragma once

#include "physics/base/hkBaseTypes.h"

#include <atomic>
#include <pthread.h>

class hkMutex
{
public:
    enum
    {
        OWNER_NONE = 0xffffffffu, // owner thread id of a free lock
        RECURSION_FREE = -1,      // recursion word of a free lock (0 while held once)
        SPIN_COUNT_POOL = 4000,   // the pool memory's lock
        SPIN_COUNT_GLOBAL = 0,    // the global lock
        SPIN_COUNT_JOB_QUEUE = 0, // the job queue's lock
        SPIN_COUNT_ACCESS = 1000  // the access-check lock
    };

    // Links the new lock at the head of the global list under the global lock.
    explicit hkMutex(int spinCount = 0);
    // Unlinks the lock under the global lock.
    ~hkMutex();
    hkMutex(const hkMutex&) = delete;
    hkMutex& operator=(const hkMutex&) = delete;

    // Tries first; a contended enter is timed as "TtCriticalLock" when the thread writes timer records.
    void enter();
    // Takes the lock when that needs no wait; answers whether it did.
    bool tryEnter();
    void leave();

    hkUint32 getOwnerThreadId() const { return m_ownerThreadId.load(std::memory_order_relaxed); }
    int getRecursionCount() const { return m_recursionCount.load(std::memory_order_relaxed); }
    int getSpinCount() const { return m_spinCount; }

    // The global lock guards the list of locks and is its head. It exists from first use to process exit.
    static hkMutex& getGlobalLock();
    hkMutex* getNextLock() const { return m_next; }
    hkMutex* getPreviousLock() const { return m_prev; }

private:
    struct GlobalTag
    {
    };
    explicit hkMutex(GlobalTag);
    void initSection();
    // Records the calling thread as the owner once the section is held (or one level deeper).
    void markHeld();

    pthread_mutex_t m_section;
    std::atomic<hkUint32> m_ownerThreadId;
    std::atomic<int> m_recursionCount;
    int m_spinCount;
    hkMutex* m_prev;
    hkMutex* m_next;
};

// Holds a lock for the lifetime of the object.
class hkMutexLock
{
public:
    explicit hkMutexLock(hkMutex& mutex) : m_mutex(mutex) { m_mutex.enter(); }
    ~hkMutexLock() { m_mutex.leave(); }
    hkMutexLock(const hkMutexLock&) = delete;
    hkMutexLock& operator=(const hkMutexLock&) = delete;

private:
    hkMutex& m_mutex;
};
