/*
 * Keeps a broad phase's optional mutex, which stays null until multithreading is enabled.
 */
#include "physics/collide/broadphase/hkpBroadPhase.h"

#include "physics/base/thread/hkMutex.h"

hkpBroadPhase::hkpBroadPhase() : m_criticalSection(nullptr)
{
    m_multiThreadCheck.disableChecks();
}

hkpBroadPhase::~hkpBroadPhase()
{
    delete m_criticalSection;
}

void hkpBroadPhase::enableMultiThreading(int spinCountForCriticalSection)
{
    // A repeat call keeps the first mutex and its spin count.
    if (m_criticalSection) return;
    m_criticalSection = new hkMutex(spinCountForCriticalSection);
    m_multiThreadCheck.enableChecks();
}

// Without the lock (single-threaded world) there is nothing to take.
void hkpBroadPhase::lock()
{
    if (m_criticalSection) m_criticalSection->enter();
}

void hkpBroadPhase::unlock()
{
    // Multithreading must not be enabled between lock and unlock, or this leaves a mutex never
    // entered.
    if (m_criticalSection) m_criticalSection->leave();
}
