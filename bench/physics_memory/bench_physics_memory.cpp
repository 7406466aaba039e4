// Allocate and free mixed small blocks through the physics thread memory against malloc and free, on one
// and on two threads. The pattern keeps a window of live blocks, as a simulation step does with its
// temporary objects: each step allocates one block and frees the oldest.
#include "bench/support/hkBenchRatio.h"
#include "physics/base/memory/hkPoolMemory.h"
#include "physics/base/memory/hkThreadMemory.h"
#include "tests/support/hkTestMemory.h"

#include <cstdlib>
#include <random>
#include <vector>

namespace
{

const int kSteps = 1024; // allocations per iteration
const int kWindow = 64;  // blocks alive at once

const std::vector<int>& sizes()
{
    static const std::vector<int> table = []
    {
        const int common[] = {16, 24, 32, 48, 64, 80, 96, 128, 160, 192, 256, 320, 400, 512, 8, 40};
        std::mt19937 random(5);
        std::vector<int> s(kSteps);
        for (int& size : s) size = common[random() % 16] - int(random() % 8);
        return s;
    }();
    return table;
}

hkPoolMemory& sharedPool()
{
    static hkPoolMemory* pool = new hkPoolMemory();
    return *pool;
}

void BM_ThreadMemory(benchmark::State& state)
{
    hkScopedThreadMemory local(&sharedPool());
    hkThreadMemory& tm = local.threadMemory();
    const std::vector<int>& s = sizes();
    void* live[kWindow] = {};
    int liveSize[kWindow] = {};
    for (auto _ : state)
    {
        for (int i = 0; i < kSteps; ++i)
        {
            int slot = i % kWindow;
            tm.deallocateChunk(live[slot], liveSize[slot], 0);
            char* p = static_cast<char*>(tm.allocateChunk(s[size_t(i)], 0));
            p[0] = char(i);
            benchmark::DoNotOptimize(p);
            live[slot] = p;
            liveSize[slot] = s[size_t(i)];
        }
    }
    for (int slot = 0; slot < kWindow; ++slot) tm.deallocateChunk(live[slot], liveSize[slot], 0);
    state.SetItemsProcessed(state.iterations() * kSteps);
}

void BM_Malloc(benchmark::State& state)
{
    const std::vector<int>& s = sizes();
    void* live[kWindow] = {};
    for (auto _ : state)
    {
        for (int i = 0; i < kSteps; ++i)
        {
            int slot = i % kWindow;
            free(live[slot]);
            char* p = static_cast<char*>(malloc(size_t(s[size_t(i)])));
            p[0] = char(i);
            benchmark::DoNotOptimize(p);
            live[slot] = p;
        }
    }
    for (void* p : live) free(p);
    state.SetItemsProcessed(state.iterations() * kSteps);
}

// Medians of five runs: the two-thread figures move with whatever else the machine runs.
BENCHMARK(BM_ThreadMemory)->Threads(1)->Threads(2)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Malloc)->Threads(1)->Threads(2)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

void printRatios(const hkBenchRatioReporter& r)
{
    r.printRatio("thread memory vs malloc/free, 1 thread",
                 "BM_ThreadMemory/repeats:5/real_time/threads:1_median",
                 "BM_Malloc/repeats:5/real_time/threads:1_median");
    r.printRatio("thread memory vs malloc/free, 2 threads",
                 "BM_ThreadMemory/repeats:5/real_time/threads:2_median",
                 "BM_Malloc/repeats:5/real_time/threads:2_median");
}

} // namespace

HK_BENCH_MAIN_WITH_RATIOS(printRatios)
