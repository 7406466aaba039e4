#include "physics/base/thread/hkThread.h"

#include <atomic>
#include <cerrno>
#include <pthread.h>
#include <semaphore.h>
#include <sys/syscall.h>
#include <unistd.h>

// What the starting and the started thread share. The last of the two to let go frees it, so a thread that
// outlives its holder still has somewhere to record that it ended.
struct hkThread::Start
{
    StartFunction function;
    void* argument;
    pthread_t handle;
    sem_t idKnown;
    std::atomic<hkUint32> id{0};
    std::atomic<bool> finished{false};
    std::atomic<int> owners{2};
    bool joined = false;

    void release()
    {
        if (owners.fetch_sub(1, std::memory_order_acq_rel) == 1)
        {
            sem_destroy(&idKnown);
            delete this;
        }
    }
};

hkUint32 hkThread::readMyThreadId()
{
    s_myThreadId = static_cast<hkUint32>(syscall(SYS_gettid));
    return s_myThreadId;
}

void* hkThread::run(void* startArgument)
{
    Start* start = static_cast<Start*>(startArgument);
    start->id.store(getMyThreadId(), std::memory_order_release);
    sem_post(&start->idKnown);
    start->function(start->argument);
    start->finished.store(true, std::memory_order_release);
    start->release();
    return nullptr;
}

hkResult hkThread::startThread(StartFunction function, void* argument)
{
    if (m_thread) return HK_FAILURE;
    Start* start = new Start;
    start->function = function;
    start->argument = argument;
    sem_init(&start->idKnown, 0, 0);
    if (pthread_create(&start->handle, nullptr, &run, start) != 0)
    {
        sem_destroy(&start->idKnown);
        delete start;
        return HK_FAILURE;
    }
    // The id is part of what a started thread reports, so wait for the thread to read its own.
    while (sem_wait(&start->idKnown) != 0 && errno == EINTR)
    {
    }
    m_thread = start;
    m_threadId = start->id.load(std::memory_order_acquire);
    return HK_SUCCESS;
}

hkThread::Status hkThread::getStatus() const
{
    if (!m_thread) return THREAD_NOT_STARTED;
    return m_thread->finished.load(std::memory_order_acquire) ? THREAD_TERMINATED : THREAD_RUNNING;
}

void hkThread::joinThread()
{
    if (!m_thread || m_thread->joined) return;
    pthread_join(m_thread->handle, nullptr);
    m_thread->joined = true;
}

hkThread::~hkThread()
{
    if (!m_thread) return;
    if (!m_thread->joined)
    {
        if (m_thread->finished.load(std::memory_order_acquire))
            pthread_join(m_thread->handle, nullptr);
        else
            pthread_detach(m_thread->handle);
    }
    m_thread->release();
    m_thread = nullptr;
}
