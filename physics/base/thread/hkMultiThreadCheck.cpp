/*
 * Keeps a marker's state word, mark count and bit stack in step under one process-wide lock. Marks
 * push one bit each, and the unmark that brings the count back to zero returns the state word to
 * UNMARKED. staticInit and staticQuit both need the calling thread's thread memory, since the
 * lock's block is taken from it and handed back to it.
 */
#include "physics/base/thread/hkMultiThreadCheck.h"

#include "physics/base/memory/hkMemoryClasses.h"
#include "physics/base/memory/hkThreadMemory.h"
#include "physics/base/thread/hkMutex.h"
#include "physics/base/thread/hkThread.h"

#include <new>

hkMutex* hkMultiThreadCheck::s_lock = nullptr;

namespace
{
// Marking before staticInit runs unlocked, which is only sound on one thread.
class AccessLock
{
public:
    explicit AccessLock(hkMutex* lock) : m_lock(lock)
    {
        if (m_lock) m_lock->enter();
    }
    ~AccessLock()
    {
        if (m_lock) m_lock->leave();
    }

private:
    hkMutex* m_lock;
};
} // namespace

void hkMultiThreadCheck::enableChecks()
{
    if (m_threadId != CHECKS_DISABLED) return;
    m_threadId = UNMARKED;
    m_markCount = 0;
}

void hkMultiThreadCheck::markForRead(ReadMode mode)
{
    AccessLock lock(s_lock);
    if (!isCheckingEnabled()) return;
    if (m_threadId == UNMARKED || m_threadId == MARKED_RO || m_threadId == MARKED_RO_RECURSIVE)
        m_threadId = mode == RECURSIVE ? MARKED_RO_RECURSIVE : MARKED_RO;
    m_markBitStack = static_cast<hkUint16>(m_markBitStack << 1);
    ++m_markCount;
}

void hkMultiThreadCheck::markForWrite()
{
    AccessLock lock(s_lock);
    if (!isCheckingEnabled()) return;
    // Pushes a 1: a write inside a read inside a write goes 1, 2, 5, which is binary 101.
    m_markBitStack = static_cast<hkUint16>(m_markBitStack * 2 + 1);
    ++m_markCount;
    if (m_threadId == UNMARKED) m_threadId = hkThread::getMyThreadId();
}

bool hkMultiThreadCheck::isMarkedForWrite()
{
    AccessLock lock(s_lock);
    return !isCheckingEnabled() || m_threadId == hkThread::getMyThreadId();
}

void hkMultiThreadCheck::unmark()
{
    AccessLock lock(s_lock);
    if (!isCheckingEnabled()) return;
    if (m_markCount == 0) return; // an unmatched unmark would wrap the count
    m_markBitStack = static_cast<hkUint16>(m_markBitStack >> 1);
    if (--m_markCount == 0) m_threadId = UNMARKED;
}

void hkMultiThreadCheck::staticInit()
{
    if (s_lock) return;
    void* block = hkThreadMemory::getInstance().allocateChunk(sizeof(hkMutex), HK_MEMORY_CLASS_BASE);
    // Built in place in a raw block, so staticQuit has to run the destructor itself.
    s_lock = new (block) hkMutex(hkMutex::SPIN_COUNT_ACCESS);
}

void hkMultiThreadCheck::staticQuit()
{
    if (!s_lock) return;
    // The destructor unlinks the lock from the global list, so it must run before the block is
    // given back.
    s_lock->~hkMutex();
    hkThreadMemory::getInstance().deallocateChunk(s_lock, sizeof(hkMutex), HK_MEMORY_CLASS_BASE);
    s_lock = nullptr;
}
