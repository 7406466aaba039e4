// Allocate and free mixed small blocks through the physics thread memory against malloc and free, on one
// and on two threads. The pattern keeps a window of live blocks, as a simulation step does with its
// temporary objects: each step allocates one block and frees the oldest.
//
// Each thread has its own window and its own sequence of sizes, and a thread memory of its own over the
// one pool that lives for the whole program, as the engine's worker threads have; the thread memories come
// and go with the runs, so later runs start from blocks earlier threads handed back. Each benchmark thread
// is pinned to a CPU of its own for the run: two threads that take turns on one CPU never pay for the cache
// lines they share, and whether they do is exactly what the two-thread figure is about.
#include "bench/support/hkBenchRatio.h"
#include "physics/base/memory/hkPoolMemory.h"
#include "physics/base/memory/hkThreadMemory.h"
#include "tests/support/hkTestMemory.h"

#include <pthread.h>
#include <sched.h>

#include <cstdlib>
#include <random>
#include <vector>

namespace
{

const int kSteps = 1024; // allocations per iteration
const int kWindow = 64;  // blocks alive at once on each thread
const int kRepetitions = 9;

std::vector<int> makeSizes(unsigned seed)
{
    const int common[] = {16, 24, 32, 48, 64, 80, 96, 128, 160, 192, 256, 320, 400, 512, 8, 40};
    std::mt19937 random(seed);
    std::vector<int> s(kSteps);
    for (int& size : s) size = common[random() % 16] - int(random() % 8);
    return s;
}

const std::vector<int>& sizesOfThread(int thread)
{
    static const std::vector<int> table[2] = {makeSizes(5), makeSizes(11)};
    return table[thread % 2];
}

hkPoolMemory& sharedPool()
{
    static hkPoolMemory* pool = new hkPoolMemory();
    return *pool;
}

// Pins the calling thread to the n-th CPU the process may use, for the lifetime of the object.
class ScopedPin
{
public:
    explicit ScopedPin(int n)
    {
        m_pinned = pthread_getaffinity_np(pthread_self(), sizeof(m_saved), &m_saved) == 0;
        if (!m_pinned) return;
        cpu_set_t one;
        CPU_ZERO(&one);
        int seen = 0;
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        {
            if (!CPU_ISSET(cpu, &m_saved)) continue;
            if (seen++ == n % CPU_COUNT(&m_saved))
            {
                CPU_SET(cpu, &one);
                break;
            }
        }
        m_pinned = pthread_setaffinity_np(pthread_self(), sizeof(one), &one) == 0;
    }
    ~ScopedPin()
    {
        if (m_pinned) pthread_setaffinity_np(pthread_self(), sizeof(m_saved), &m_saved);
    }
    ScopedPin(const ScopedPin&) = delete;
    ScopedPin& operator=(const ScopedPin&) = delete;

private:
    cpu_set_t m_saved;
    bool m_pinned;
};

// Runs the window over the thread's sizes with the given pair of functions; the window is filled before
// the timing starts, so every timed step frees one block and allocates one.
template<typename Allocate, typename Free>
void runWindow(benchmark::State& state, Allocate allocate, Free free)
{
    ScopedPin pin(state.thread_index());
    const std::vector<int>& s = sizesOfThread(state.thread_index());
    void* live[kWindow];
    int liveSize[kWindow];
    for (int slot = 0; slot < kWindow; ++slot)
    {
        live[slot] = allocate(s[size_t(slot)]);
        liveSize[slot] = s[size_t(slot)];
    }
    for (auto _ : state)
    {
        for (int i = 0; i < kSteps; ++i)
        {
            int slot = i % kWindow;
            free(live[slot], liveSize[slot]);
            char* p = static_cast<char*>(allocate(s[size_t(i)]));
            p[0] = char(i);
            benchmark::DoNotOptimize(p);
            live[slot] = p;
            liveSize[slot] = s[size_t(i)];
        }
    }
    for (int slot = 0; slot < kWindow; ++slot) free(live[slot], liveSize[slot]);
    state.SetItemsProcessed(state.iterations() * kSteps);
}

void BM_ThreadMemory(benchmark::State& state)
{
    hkScopedThreadMemory local(&sharedPool());
    hkThreadMemory& tm = local.threadMemory();
    runWindow(
        state, [&](int size) { return tm.allocateChunk(size, 0); },
        [&](void* p, int size) { tm.deallocateChunk(p, size, 0); });
}

void BM_Malloc(benchmark::State& state)
{
    runWindow(
        state, [](int size) { return malloc(size_t(size)); }, [](void* p, int) { free(p); });
}

// Medians of several runs: the two-thread figures move with whatever else the machine runs.
BENCHMARK(BM_ThreadMemory)
    ->Threads(1)
    ->Threads(2)
    ->UseRealTime()
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_Malloc)
    ->Threads(1)
    ->Threads(2)
    ->UseRealTime()
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);

void printRatios(const hkBenchRatioReporter& r)
{
    r.printRatio("thread memory vs malloc/free, 1 thread",
                 "BM_ThreadMemory/repeats:9/real_time/threads:1_median",
                 "BM_Malloc/repeats:9/real_time/threads:1_median");
    r.printRatio("thread memory vs malloc/free, 2 threads",
                 "BM_ThreadMemory/repeats:9/real_time/threads:2_median",
                 "BM_Malloc/repeats:9/real_time/threads:2_median");
}

} // namespace

HK_BENCH_MAIN_WITH_RATIOS(printRatios)
