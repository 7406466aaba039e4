#include "tests/support/physics/simulation/hkpTestMtStepper.h"

#include "physics/base/memory/hkMemory.h"
#include "tests/support/hkTestMemory.h"

namespace
{
void pause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Pauses first, then yields: the waiting threads may outnumber the cores.
template <typename Done> void spinUntil(Done done)
{
    for (int rounds = 0; !done(); ++rounds)
    {
        if (rounds < 256)
            pause();
        else
            std::this_thread::yield();
    }
}
} // namespace

hkpTestMtStepper::hkpTestMtStepper(hkpWorld* world, int numThreads, unsigned seed, int maxDelayRounds)
    : m_world(world), m_numThreads(numThreads < 1 ? 1 : numThreads), m_maxDelayRounds(maxDelayRounds)
{
    m_results.assign(size_t(m_numThreads), HK_STEP_RESULT_SUCCESS);
    for (int i = 0; i < m_numThreads; ++i) m_random.emplace_back(seed * 7919u + unsigned(i) + 1u);
    for (int i = 1; i < m_numThreads; ++i) m_workers.emplace_back([this, i] { workerLoop(i); });
}

hkpTestMtStepper::~hkpTestMtStepper()
{
    m_quit.store(true, std::memory_order_release);
    for (std::thread& worker : m_workers) worker.join();
}

void hkpTestMtStepper::delay(std::minstd_rand& random)
{
    if (m_maxDelayRounds <= 0) return;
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
    hkScopedThreadMemory memory(hkMemory::getInstancePtr());
    int seen = 0;
    for (;;)
    {
        spinUntil([&] { return m_quit.load(std::memory_order_acquire) ||
                               m_generation.load(std::memory_order_acquire) != seen; });
        if (m_quit.load(std::memory_order_acquire)) return;
        seen = m_generation.load(std::memory_order_acquire);
        delay(m_random[size_t(index)]);
        m_results[size_t(index)] = m_world->stepDeltaTime(m_deltaTime);
        m_finished.fetch_add(1, std::memory_order_acq_rel);
    }
}

const std::vector<hkpStepResult>& hkpTestMtStepper::step(hkReal deltaTime)
{
    m_deltaTime = deltaTime;
    m_world->resetThreadTokens();
    m_finished.store(0, std::memory_order_relaxed);
    m_generation.fetch_add(1, std::memory_order_acq_rel);
    delay(m_random[0]);
    m_results[0] = m_world->stepDeltaTime(deltaTime);
    spinUntil([&] { return m_finished.load(std::memory_order_acquire) == m_numThreads - 1; });
    return m_results;
}

bool hkpTestMtStepper::step(int count, hkReal deltaTime)
{
    bool same = true;
    for (int i = 0; i < count; ++i)
    {
        const std::vector<hkpStepResult>& results = step(deltaTime);
        for (hkpStepResult r : results) same = same && r == results[0];
    }
    return same;
}
