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
} // namespace

hkpTestMtStepper::hkpTestMtStepper(hkpWorld* world, int numThreads, unsigned seed, int maxDelayRounds,
                                   bool lastArrivesLate)
    : m_world(world), m_numThreads(numThreads < 1 ? 1 : numThreads), m_maxDelayRounds(maxDelayRounds),
      m_lastArrivesLate(lastArrivesLate && numThreads > 1)
{
    m_results.assign(size_t(m_numThreads), HK_STEP_RESULT_SUCCESS);
    for (int i = 0; i < m_numThreads; ++i) m_random.emplace_back(seed * 7919u + unsigned(i) + 1u);
    for (int i = 1; i < m_numThreads; ++i) m_workers.emplace_back([this, i] { workerLoop(i); });
}

hkpTestMtStepper::~hkpTestMtStepper()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_quit = true;
    }
    m_start.notify_all();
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
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_start.wait(lock, [&] { return m_quit || m_generation != seen; });
            if (m_quit) return;
            seen = m_generation;
        }
        if (m_lastArrivesLate && index == m_numThreads - 1)
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_done.wait(lock, [&] { return m_finished == m_numThreads - 1; });
        }
        delay(m_random[size_t(index)]);
        const hkpStepResult result = m_world->stepDeltaTime(m_deltaTime);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_results[size_t(index)] = result;
            ++m_finished;
        }
        m_done.notify_all();
    }
}

const std::vector<hkpStepResult>& hkpTestMtStepper::step(hkReal deltaTime)
{
    m_world->resetThreadTokens();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_deltaTime = deltaTime;
        m_finished = 0;
        ++m_generation;
    }
    m_start.notify_all();
    delay(m_random[0]);
    const hkpStepResult result = m_world->stepDeltaTime(deltaTime);
    std::unique_lock<std::mutex> lock(m_mutex);
    m_results[0] = result;
    ++m_finished;
    m_done.notify_all();
    m_done.wait(lock, [&] { return m_finished == m_numThreads; });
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
