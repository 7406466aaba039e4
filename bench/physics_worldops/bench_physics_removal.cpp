// Removing every box of the settled 1,000-box grid one at a time, the bottom layer first: from a world
// whose columns sleep (each removal wakes the island of the box and of the boxes it touches) and from the
// same grid awake with sleeping off. The last line prints the sleeping world's rate as a ratio to the awake
// one's: what waking on removal costs.
#include <benchmark/benchmark.h>

#include <memory>

#include "bench/support/hkBenchRatio.h"
#include "tests/support/hkTestMemory.h"
#include "tests/support/physics/simulation/hkpTestBoxWorld.h"

namespace
{
constexpr int kSettleSteps = 600;
constexpr int kLayers = 10; // of the grid: each column's box k is m_dynamic[column * kLayers + k]

hkScopedTestMemory& memory()
{
    static hkScopedTestMemory* m = new hkScopedTestMemory();
    return *m;
}

// The grid stepped until it sleeps (or, awake, for as many steps).
std::unique_ptr<hkpTestBoxWorld> settledGrid(bool asleep)
{
    auto scene = std::make_unique<hkpTestBoxWorld>(hkpTestBoxWorld::sceneWorldCinfo(asleep));
    scene->buildScene(hkpTestBoxWorld::SCENE_GRID1000);
    for (int i = 0; i < kSettleSteps && !(asleep && scene->allAsleep()); ++i) scene->step();
    return scene;
}

void removeGrid(benchmark::State& state, bool asleep)
{
    memory();
    for (auto _ : state)
    {
        state.PauseTiming();
        std::unique_ptr<hkpTestBoxWorld> scene = settledGrid(asleep);
        if (asleep && !scene->allAsleep()) state.SkipWithError("the grid did not fall asleep");
        const int columns = int(scene->m_dynamic.size()) / kLayers;
        state.ResumeTiming();
        for (int k = 0; k < kLayers; ++k)
            for (int c = 0; c < columns; ++c)
                scene->m_world->removeEntity(scene->m_dynamic[size_t(c * kLayers + k)]);
        benchmark::ClobberMemory();
        state.PauseTiming();
        scene.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}

void BM_RemoveFromSleepingGrid(benchmark::State& state)
{
    removeGrid(state, true);
}
BENCHMARK(BM_RemoveFromSleepingGrid)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_RemoveFromAwakeGrid(benchmark::State& state)
{
    removeGrid(state, false);
}
BENCHMARK(BM_RemoveFromAwakeGrid)->Unit(benchmark::kMillisecond)->Iterations(20);

void printRatios(const hkBenchRatioReporter& reporter)
{
    reporter.printRatio("removal from the sleeping grid / from the awake grid",
                        "BM_RemoveFromSleepingGrid/iterations:20", "BM_RemoveFromAwakeGrid/iterations:20");
}
} // namespace

HK_BENCH_MAIN_WITH_RATIOS(printRatios)
