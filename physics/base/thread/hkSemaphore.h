// A counting semaphore with a maximum count.
#pragma once

#include "physics/base/hkBaseTypes.h"

#include <semaphore.h>

class hkSemaphore
{
public:
    hkSemaphore(int initialCount = 0, int maxCount = 1000);
    ~hkSemaphore();
    hkSemaphore(const hkSemaphore&) = delete;
    hkSemaphore& operator=(const hkSemaphore&) = delete;

    // Waits without time limit for one count.
    void acquire();
    // Adds count, never beyond the maximum (what would pass it is dropped).
    void release(int count = 1);

    static void acquire(hkSemaphore* semaphore) { semaphore->acquire(); }
    static void release(hkSemaphore* semaphore, int count = 1) { semaphore->release(count); }

    int getMaxCount() const { return m_maxCount; }

private:
    sem_t m_semaphore;
    int m_maxCount;
};
