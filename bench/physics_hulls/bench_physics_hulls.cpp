// Hull building beside Bullet's btConvexHullComputer on the same points: ball, cylinder (caps and side),
// cube-surface, thin-slab and sphere clouds of 1,000 and 20,000 points, with the vertex counts of both; each
// cloud against a ball cloud of the same size; ball clouds beside the tests' reference hull (an
// incremental hull in double precision); and the mass properties of a body over a convex-vertices shape
// of 1,000 points.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/support/hkBenchRatio.h"
#include "physics/collide/geometry/hkGeometryUtil.h"
#include "physics/collide/mass/hkpMassPropertiesUtil.h"
#include "physics/collide/shape/hkpConvexVerticesShape.h"
#include "physics/collide/world/hkpRigidBodyCinfo.h"
#include "tests/support/hkTestMemory.h"
#include "tests/support/physics/collide/hkReferenceHullVectors.h"

#if HK_BENCH_WITH_BULLET
#include <LinearMath/btConvexHullComputer.h>
#endif

namespace
{
using hkReferenceHull::Cloud;

// The sphere is the hardest cloud: every point is a corner.
const Cloud kClouds[] = {hkReferenceHull::CLOUD_BALL,         hkReferenceHull::CLOUD_CYLINDER,
                         hkReferenceHull::CLOUD_CUBE_SURFACE, hkReferenceHull::CLOUD_SLAB,
                         hkReferenceHull::CLOUD_SPHERE,       hkReferenceHull::CLOUD_BICONE,
                         hkReferenceHull::CLOUD_CONE};
const char* const kCloudNames[] = {"ball", "cylinder", "cube surface", "slab", "sphere", "bicone", "cone"};
const int kNumClouds = int(sizeof(kClouds) / sizeof(kClouds[0]));
const int kSizes[] = {1000, 20000};

std::vector<hkVector4> cloudPoints(Cloud kind, int n)
{
    return hkReferenceHull::toVectors(hkReferenceHull::makeCloud(kind, n, 42));
}

// Our hull with its planes, as createConvexHull gives them.
void Hull(benchmark::State& state)
{
    hkScopedTestMemory memory;
    const std::vector<hkVector4> pts = cloudPoints(kClouds[state.range(0)], int(state.range(1)));
    int vertices = 0;
    for (auto _ : state)
    {
        hkGeometry geometry;
        hkArray<hkVector4> planes;
        hkGeometryUtil::createConvexHull(hkStrided::of(pts.data(), int(pts.size())), geometry, planes);
        vertices = geometry.m_vertices.getSize();
        benchmark::DoNotOptimize(geometry.m_triangles.getSize());
    }
    state.counters["vertices"] = vertices;
    state.SetItemsProcessed(state.iterations() * state.range(1));
}

#if HK_BENCH_WITH_BULLET
// Bullet's hull of the same points (vertices, edges and faces; no shrinking).
void BulletHull(benchmark::State& state)
{
    const std::vector<hkVector4> pts = cloudPoints(kClouds[state.range(0)], int(state.range(1)));
    int vertices = 0;
    for (auto _ : state)
    {
        btConvexHullComputer computer;
        computer.compute(&pts[0](0), int(sizeof(hkVector4)), int(pts.size()), 0.0f, 0.0f);
        vertices = computer.vertices.size();
        benchmark::DoNotOptimize(computer.faces.size());
    }
    state.counters["vertices"] = vertices;
    state.SetItemsProcessed(state.iterations() * state.range(1));
}
#endif

void ReferenceHull(benchmark::State& state)
{
    const std::vector<hkReferenceHull::Vec> pts =
        hkReferenceHull::widen(cloudPoints(hkReferenceHull::CLOUD_BALL, int(state.range(0))));
    for (auto _ : state) benchmark::DoNotOptimize(hkReferenceHull::incrementalVolume(pts));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BallHull(benchmark::State& state)
{
    hkScopedTestMemory memory;
    const std::vector<hkVector4> pts = cloudPoints(hkReferenceHull::CLOUD_BALL, int(state.range(0)));
    for (auto _ : state)
    {
        hkGeometry geometry;
        hkArray<hkVector4> planes;
        hkGeometryUtil::createConvexHull(hkStrided::of(pts.data(), int(pts.size())), geometry, planes);
        benchmark::DoNotOptimize(geometry.m_triangles.getSize());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BodyFromConvexShape(benchmark::State& state)
{
    hkScopedTestMemory memory;
    const std::vector<hkVector4> pts = cloudPoints(hkReferenceHull::CLOUD_BALL, 1000);
    hkpConvexVerticesShape* shape =
        new hkpConvexVerticesShape(hkStrided::of(pts.data(), int(pts.size())), hkArray<hkVector4>(), 0.05f);
    for (auto _ : state)
    {
        hkpRigidBodyCinfo cinfo;
        hkpMassPropertiesUtil::setBodyMassPropertiesFromShape(shape, 10.0f, cinfo);
        benchmark::DoNotOptimize(cinfo.m_inertiaTensor);
    }
    shape->removeReference();
    state.SetItemsProcessed(state.iterations() * 1000);
}

std::string runName(const char* benchmark, int cloud, int size)
{
    return std::string(benchmark) + "/" + std::to_string(cloud) + "/" + std::to_string(size);
}

void printRatios(const hkBenchRatioReporter& r)
{
    // How often the builder's safety nets were needed over every hull this run built (the goal: never).
    const hkHullBuildStats stats = hkHullBuilder::getStats();
    std::printf("hull builds %d: wraps given up %d, validations failed %d, built by insertion %d\n",
                stats.m_builds, stats.m_wrapsGivenUp, stats.m_validationFailures, stats.m_fallbacks);
    for (int c = 0; c < kNumClouds; ++c)
        for (int n : kSizes)
        {
            const std::string what = std::string(kCloudNames[c]) + ", " + std::to_string(n) + " points";
            // Rates are items per second: Bullet's rate over ours is our time over Bullet's.
            r.printRatio(("hull time, ours / Bullet, " + what + " (goal <= 1)").c_str(),
                         runName("BulletHull", c, n), runName("Hull", c, n));
            // Our time on this cloud over our time on a ball cloud of the same size.
            r.printRatio(("hull time, " + what + " / ball (goal <= 5)").c_str(), runName("Hull", 0, n),
                         runName("Hull", c, n));
        }
    for (const char* n : {"64", "1000", "10000"})
        r.printRatio((std::string("ball hull, ") + n + " points / reference hull").c_str(),
                     std::string("BallHull/") + n, std::string("ReferenceHull/") + n);
    r.printRatio("body from a 1,000-point convex shape / reference hull", "BodyFromConvexShape",
                 "ReferenceHull/1000");
}

void cloudArguments(benchmark::internal::Benchmark* b)
{
    for (int c = 0; c < kNumClouds; ++c)
        for (int n : kSizes) b->Args({c, n});
}
} // namespace

BENCHMARK(Hull)->Apply(cloudArguments)->Unit(benchmark::kMicrosecond);
#if HK_BENCH_WITH_BULLET
BENCHMARK(BulletHull)->Apply(cloudArguments)->Unit(benchmark::kMicrosecond);
#endif
BENCHMARK(BallHull)->Arg(64)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(ReferenceHull)->Arg(64)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BodyFromConvexShape)->Unit(benchmark::kMicrosecond);

// Five repetitions in random order, compared by their medians: the machine is shared.
HK_BENCH_MAIN_WITH_RATIOS_AND_FLAGS(printRatios, {"--benchmark_repetitions=5",
                                                  "--benchmark_enable_random_interleaving=true"})
