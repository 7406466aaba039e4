/*
 * Runs each world step on several threads at once, the calling thread being number 0 and the
 * workers the rest. step announces a new generation, every thread calls stepDeltaTime on the same
 * world after a random delay, and step returns once all have counted themselves in m_finished.
 * Waiting threads spin briefly and then sleep on a condition variable. The seeded delays, and the
 * option to hold back the last thread, vary the order in which threads enter the world.
 */
#include "tests/support/physics/simulation/hkpTestMtStepper.h"

#include "physics/base/memory/hkMemory.h"
#include "tests/support/hkTestMemory.h"

#include <chrono>

namespace
{
// How long a waiting thread looks for what it waits for before it sleeps: in a run of steps the next one
// comes within microseconds, and a thread woken by the system joins it tens of microseconds late.
constexpr std::chrono::microseconds kLookBeforeSleeping(50);

void pause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// True once ready() holds, false when it still does not after kLookBeforeSleeping.
template<typename Ready>
bool lookFor(const Ready& ready)
{
    // The condition is tested before any waiting, and the clock is read only every 64 rounds to
    // keep the loop light, so the wait can run a little over the limit.
    const std::chrono::steady_clock::time_point until =
        std::chrono::steady_clock::now() + kLookBeforeSleeping;
    for (int round = 1; !ready(); ++round)
    {
        pause();
        if ((round & 63) == 0 && std::chrono::steady_clock::now() > until) return false;
    }
    return true;
}
} // namespace

hkpTestMtStepper::hkpTestMtStepper(hkpWorld* world, int numThreads, unsigned seed, int maxDelayRounds,
                                   bool lastArrivesLate, const ThreadHooks& hooks)
    : m_world(world), m_numThreads(numThreads < 1 ? 1 : numThreads), m_maxDelayRounds(maxDelayRounds),
      m_lastArrivesLate(lastArrivesLate && numThreads > 1), m_hooks(hooks)
{
    // Results and random generators are complete before the first worker starts, since workers
    // index into both without a lock.
    m_results.assign(size_t(m_numThreads), HK_STEP_RESULT_SUCCESS);
    // Each thread has its own generator, so a given seed repeats the same delays per thread
    // however the threads interleave.
    for (int i = 0; i < m_numThreads; ++i) m_random.emplace_back(seed * 7919u + unsigned(i) + 1u);
    for (int i = 1; i < m_numThreads; ++i) m_workers.emplace_back([this, i] { workerLoop(i); });
}

hkpTestMtStepper::~hkpTestMtStepper()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Set under the mutex so that a worker cannot test the condition, miss the notification
        // and then sleep for good.
        m_quit.store(true, std::memory_order_release);
    }
    m_start.notify_all();
    for (std::thread& worker : m_workers) worker.join();
}

void hkpTestMtStepper::delay(std::minstd_rand& random)
{
    if (m_maxDelayRounds <= 0) return;
    // Anything from 0 to m_maxDelayRounds inclusive. Every 64th round yields, so that long delays
    // let other threads run.
    const int rounds = int(random() % unsigned(m_maxDelayRounds + 1));
    for (int i = 0; i < rounds; ++i)
    {
        if ((i & 63) == 63)
            std::this_thread::yield();
        else
            pause();
    }
}

void hkpTestMtStepper::workerLoop(int index)
{
    // Lives for the whole thread, so the start and end hooks both run with the thread's memory in
    // place. Thread 0 gets neither this nor the hooks.
    hkScopedThreadMemory memory(hkMemory::getInstancePtr());
    if (m_hooks.m_start) m_hooks.m_start(m_hooks.m_context, index);
    int seen = 0;
    auto started = [&] {
        return m_quit.load(std::memory_order_acquire) || m_generation.load(std::memory_order_acquire) != seen;
    };
    for (;;)
    {
        if (!lookFor(started))
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_start.wait(lock, started);
        }
        if (m_quit.load(std::memory_order_acquire))
        {
            if (m_hooks.m_end) m_hooks.m_end(m_hooks.m_context, index);
            return;
        }
        // No generation can be skipped, because step does not return until every worker has
        // finished the current one.
        seen = m_generation.load(std::memory_order_acquire);
        // With 4 threads the last one waits until 3 have finished. This ends only if the world
        // lets the others complete the step without it.
        if (m_lastArrivesLate && index == m_numThreads - 1)
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_done.wait(lock, [&] { return m_finished.load(std::memory_order_acquire) == m_numThreads - 1; });
        }
        delay(m_random[size_t(index)]);
        m_results[size_t(index)] = m_world->stepDeltaTime(m_deltaTime);
        // Counting comes after the result is stored, so once step sees the full count it can read
        // every slot without a lock.
        m_finished.fetch_add(1, std::memory_order_acq_rel);
        // Taken once so that a thread between its look at m_finished and its sleep is asleep when told.
        {
            std::lock_guard<std::mutex> lock(m_mutex);
        }
        m_done.notify_all();
    }
}

const std::vector<hkpStepResult>& hkpTestMtStepper::step(hkReal deltaTime)
{
    // Tokens, time step and counter are all reset before the generation changes; a worker that
    // sees the new number also sees these values.
    m_world->resetThreadTokens();
    m_deltaTime = deltaTime;
    m_finished.store(0, std::memory_order_relaxed);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_generation.fetch_add(1, std::memory_order_release);
    }
    m_start.notify_all();
    delay(m_random[0]);
    m_results[0] = m_world->stepDeltaTime(deltaTime);
    m_finished.fetch_add(1, std::memory_order_acq_rel);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
    }
    m_done.notify_all();
    auto allReturned = [&] { return m_finished.load(std::memory_order_acquire) == m_numThreads; };
    if (!lookFor(allReturned))
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_done.wait(lock, allReturned);
    }
    // The reference is to a member that the next step overwrites, so copy the results to keep
    // them.
    return m_results;
}

bool hkpTestMtStepper::step(int count, hkReal deltaTime)
{
    bool same = true;
    for (int i = 0; i < count; ++i)
    {
        const std::vector<hkpStepResult>& results = step(deltaTime);
        // Threads are compared within one step only; results may differ between steps. All count
        // steps run even after a mismatch, and a count of 0 gives true.
        for (hkpStepResult r : results) same = same && r == results[0];
    }
    return same;
}
