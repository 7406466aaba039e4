/*
 * Wraps a POSIX semaphore and adds a ceiling that release checks before each post.
 */
#include "physics/base/thread/hkSemaphore.h"

#include <cerrno>

hkSemaphore::hkSemaphore(int initialCount, int maxCount) : m_maxCount(maxCount)
{
    sem_init(&m_semaphore, 0, static_cast<unsigned>(initialCount < 0 ? 0 : initialCount));
}

hkSemaphore::~hkSemaphore()
{
    sem_destroy(&m_semaphore);
}

void hkSemaphore::acquire()
{
    // A signal handler can interrupt the wait without a count being taken, so EINTR starts it
    // again.
    while (sem_wait(&m_semaphore) != 0 && errno == EINTR)
    {
    }
}

void hkSemaphore::release(int count)
{
    for (int i = 0; i < count; ++i)
    {
        int value = 0;
        sem_getvalue(&m_semaphore, &value);
        if (value >= m_maxCount) return;
        sem_post(&m_semaphore);
    }
}
