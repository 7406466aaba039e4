// 100,000 velocity changes on the bodies of a world: queued while the world is locked and executed at the
// unlock, beside the same changes made directly on an unlocked world; the last lines print the ratio.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/support/hkBenchRatio.h"
#include "physics/dynamics/entity/hkpRigidBody.h"
#include "tests/support/hkTestMemory.h"
#include "tests/support/physics/dynamics/hkpTestShapes.h"
#include "tests/support/physics/dynamics/hkpTestWorldFixture.h"

namespace
{
constexpr int kNumOperations = 100000;
constexpr int kNumBodies = 100;

struct Scene
{
    // Declared first, so it is set up before the constructor body allocates the world, the shape
    // and the bodies.
    hkScopedTestMemory memory;
    hkpWorld* world;
    std::vector<hkpRigidBody*> bodies;

    Scene()
    {
        world = new hkpWorld(hkpTestEngineWorldCinfo());
        hkpTestBoxShape* box = new hkpTestBoxShape(hkVector4(0.5f, 0.5f, 0.5f));
        for (int i = 0; i < kNumBodies; ++i)
        {
            hkpRigidBodyCinfo info;
            info.m_shape = box;
            info.m_position.set(hkReal(i), 0.0f, 0.0f);
            hkpRigidBody* body = new hkpRigidBody(info);
            world->addEntity(body);
            // Drops the creating reference; the world holds the body from here on, and the raw
            // pointer in bodies relies on that.
            body->removeReference();
            bodies.push_back(body);
        }
        box->removeReference();
    }
};

// Built on the first call and never deleted: both benchmarks share one world, and its set-up stays
// outside their timed loops.
Scene& scene()
{
    static Scene* s = new Scene();
    return *s;
}

// Goes round the bodies 1,000 times. As 100 & 7 is 4, successive changes to one body always
// differ: body 3 gets 3, then 103 & 7 = 7, then 203 & 7 = 3.
void changeVelocities(Scene& s)
{
    for (int i = 0; i < kNumOperations; ++i)
        s.bodies[size_t(i % kNumBodies)]->setLinearVelocity(hkVector4(hkReal(i & 7), 0.0f, 0.0f));
}

void BM_QueuedWhileLocked(benchmark::State& state)
{
    Scene& s = scene();
    for (auto _ : state)
    {
        s.world->lockCriticalOperations();
        changeVelocities(s);
        // Inside the timed loop, so executing the queue is measured along with filling it.
        s.world->unlockCriticalOperations();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kNumOperations);
}
BENCHMARK(BM_QueuedWhileLocked)->Unit(benchmark::kMillisecond);

void BM_DirectOnUnlockedWorld(benchmark::State& state)
{
    Scene& s = scene();
    for (auto _ : state)
    {
        changeVelocities(s);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kNumOperations);
}
BENCHMARK(BM_DirectOnUnlockedWorld)->Unit(benchmark::kMillisecond);

void printRatios(const hkBenchRatioReporter& reporter)
{
    // Both names must match the registered functions, or there is no pair of rates to compare.
    reporter.printRatio("queued and executed / direct (100,000 operations)", "BM_QueuedWhileLocked",
                        "BM_DirectOnUnlockedWorld");
}
} // namespace

HK_BENCH_MAIN_WITH_RATIOS(printRatios)
