// Swept-bounds recomputation of 10,000 moving bodies, beside a plain loop that only copies their transforms
// (the least any per-body pass over the same bodies must do); the last line prints the ratio.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/support/hkBenchRatio.h"
#include "physics/dynamics/world/util/hkpEntityAabbUtil.h"
#include "tests/support/hkTestMemory.h"
#include "tests/support/physics/dynamics/hkpTestScenes.h"
#include "tests/support/physics/dynamics/hkpTestWorld.h"

namespace
{
constexpr int kNumBodies = 10000;

struct Scene
{
    // First member, so that it is in place before the world and the boxes are built and is
    // destroyed after them.
    hkScopedTestMemory memory;
    hkpTestWorld world{10000.0f, 0.1f};
    hkpTestMovingBoxes boxes{kNumBodies};
    std::vector<hkpEntity*> entities;
    std::vector<hkTransform> copies;

    Scene() : copies(size_t(kNumBodies))
    {
        // One step is integrated before any timing. Nothing moves the bodies afterwards, so each
        // iteration recomputes the same sweeps.
        hkpTestIntegrateMotionStates(boxes.m_bodies.data(), kNumBodies, 1.0f / 60.0f);
        // The pointers are converted one by one because an array of hkpRigidBody* cannot be passed
        // as an array of hkpEntity*.
        for (hkpRigidBody* body : boxes.m_bodies) entities.push_back(body);
    }
};

Scene& scene()
{
    // Never deleted, so no destructor of the scene runs at program exit.
    static Scene* s = new Scene();
    return *s;
}

void BM_SweptAabbs(benchmark::State& state)
{
    Scene& s = scene();
    for (auto _ : state)
    {
        hkpEntityAabbUtil::calcSweptAabbsOfEntities(s.world.m_input, s.entities.data(), kNumBodies);
        // Makes the compiler assume that the written memory is read, so the work is not dropped.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kNumBodies);
}
BENCHMARK(BM_SweptAabbs);

void BM_CopyTransforms(benchmark::State& state)
{
    Scene& s = scene();
    for (auto _ : state)
    {
        // Reaches each transform through the same entity pointers as the measured pass, so the
        // baseline pays for the same walk over scattered bodies.
        for (int i = 0; i < kNumBodies; ++i)
            s.copies[size_t(i)] = s.entities[size_t(i)]->getMotion()->getTransform();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kNumBodies);
}
BENCHMARK(BM_CopyTransforms);

void printRatios(const hkBenchRatioReporter& reporter)
{
    reporter.printRatio("swept AABBs of 10,000 moving bodies / copying their transforms", "BM_SweptAabbs",
                        "BM_CopyTransforms");
}
} // namespace

HK_BENCH_MAIN_WITH_RATIOS(printRatios)
