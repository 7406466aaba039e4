/*
 * Wraps a recursive pthread mutex, recording its owner and depth, and links each lock but the
 * global one behind the global lock. enter and tryEnter both finish in markHeld, and leave undoes
 * one level before it unlocks. After construction the two words change only while the section is
 * held, so relaxed atomics are enough.
 */
#include "physics/base/thread/hkMutex.h"

#include "physics/base/monitor/hkMonitorStream.h"
#include "physics/base/thread/hkThread.h"

#include <new>

hkMutex::hkMutex(int spinCount) : m_spinCount(spinCount), m_prev(nullptr), m_next(nullptr)
{
    hkMutex& global = getGlobalLock();
    global.enter();
    m_next = global.m_next;
    m_prev = &global;
    if (m_next) m_next->m_prev = this;
    global.m_next = this;
    global.leave();
    initSection();
}

// Must not call getGlobalLock, whose static is still being initialised while this runs.
hkMutex::hkMutex(GlobalTag) : m_spinCount(SPIN_COUNT_GLOBAL), m_prev(nullptr), m_next(nullptr)
{
    initSection();
}

void hkMutex::initSection()
{
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&m_section, &attributes);
    pthread_mutexattr_destroy(&attributes);
    m_ownerThreadId.store(OWNER_NONE, std::memory_order_relaxed);
    m_recursionCount.store(RECURSION_FREE, std::memory_order_relaxed);
}

hkMutex::~hkMutex()
{
    pthread_mutex_destroy(&m_section);
    // The global lock alone has no predecessor; a listed lock has at least the global one before
    // it, so unlinking needs no special case for the head.
    if (m_prev)
    {
        hkMutex& global = getGlobalLock();
        global.enter();
        m_prev->m_next = m_next;
        if (m_next) m_next->m_prev = m_prev;
        global.leave();
        m_prev = m_next = nullptr;
    }
}

hkMutex& hkMutex::getGlobalLock()
{
    // Built in place on first use and never destroyed, so locks made or destroyed by other statics, in
    // whatever order they run, always find it.
    alignas(hkMutex) static unsigned char storage[sizeof(hkMutex)];
    static hkMutex* global = new (storage) hkMutex(GlobalTag());
    return *global;
}

void hkMutex::enter()
{
    // The section is recursive, so a nested enter by the owner succeeds here and never spins.
    if (pthread_mutex_trylock(&m_section) != 0)
    {
        hkMonitorStream::timerBegin("TtCriticalLock");
        bool taken = false;
        for (int i = 0; i < m_spinCount && !taken; ++i)
        {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
            taken = pthread_mutex_trylock(&m_section) == 0;
        }
        if (!taken) pthread_mutex_lock(&m_section);
        hkMonitorStream::timerEnd("Et");
    }
    markHeld();
}

bool hkMutex::tryEnter()
{
    if (pthread_mutex_trylock(&m_section) != 0) return false;
    markHeld();
    return true;
}

void hkMutex::markHeld()
{
    // Held now: the owner word is either ours (a nested enter) or free.
    hkUint32 me = hkThread::getMyThreadId();
    // Only this thread stores its own id, so a match can only mean a nested enter. Two enters give
    // counts 0 and 1.
    if (m_ownerThreadId.load(std::memory_order_relaxed) == me)
    {
        m_recursionCount.fetch_add(1, std::memory_order_relaxed);
    }
    else
    {
        m_ownerThreadId.store(me, std::memory_order_relaxed);
        m_recursionCount.store(0, std::memory_order_relaxed);
    }
}

void hkMutex::leave()
{
    // A nested leave keeps the lock held, so the owner stays recorded until the outermost leave.
    if (m_recursionCount.load(std::memory_order_relaxed) > 0)
    {
        m_recursionCount.fetch_sub(1, std::memory_order_relaxed);
    }
    else
    {
        m_ownerThreadId.store(OWNER_NONE, std::memory_order_relaxed);
        m_recursionCount.store(RECURSION_FREE, std::memory_order_relaxed);
    }
    // Unlocking comes last: resetting the words afterwards could overwrite what the next owner
    // recorded.
    pthread_mutex_unlock(&m_section);
}
