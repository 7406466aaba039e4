// Hull building for 64, 1,000 and 10,000 points of a ball, beside the tests' reference hull (a plain
// incremental hull in double precision) on the same points; and the mass properties of a body over a
// convex-vertices shape of 1,000 points, beside the reference hull of those points alone.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/support/hkBenchRatio.h"
#include "physics/collide/geometry/hkGeometryUtil.h"
#include "physics/collide/mass/hkpMassPropertiesUtil.h"
#include "physics/collide/shape/hkpConvexVerticesShape.h"
#include "physics/collide/world/hkpRigidBodyCinfo.h"
#include "tests/physics/collide/geometry/hkReferenceHull.h"
#include "tests/support/hkTestMemory.h"

namespace
{
std::vector<hkReferenceHull::Vec> ballCloud(int n)
{
    return hkReferenceHull::makeCloud(hkReferenceHull::CLOUD_BALL, n, 42);
}

std::vector<hkVector4> toVectors(const std::vector<hkReferenceHull::Vec>& pts)
{
    std::vector<hkVector4> out;
    for (const auto& p : pts) out.push_back(hkVector4(hkReal(p.x), hkReal(p.y), hkReal(p.z)));
    return out;
}

void HullBuild(benchmark::State& state)
{
    hkScopedTestMemory memory;
    const std::vector<hkVector4> pts = toVectors(ballCloud(int(state.range(0))));
    for (auto _ : state)
    {
        hkGeometry geometry;
        hkArray<hkVector4> planes;
        hkGeometryUtil::createConvexHull(hkStrided::of(pts.data(), int(pts.size())), geometry, planes);
        benchmark::DoNotOptimize(geometry.m_triangles.getSize());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void ReferenceHull(benchmark::State& state)
{
    const std::vector<hkReferenceHull::Vec> pts = ballCloud(int(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(hkReferenceHull::incrementalVolume(pts));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BodyFromConvexShape(benchmark::State& state)
{
    hkScopedTestMemory memory;
    const std::vector<hkVector4> pts = toVectors(ballCloud(1000));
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

void printRatios(const hkBenchRatioReporter& r)
{
    for (const char* n : {"64", "1000", "10000"})
        r.printRatio((std::string("hull build, ") + n + " points / reference hull").c_str(),
                     std::string("HullBuild/") + n, std::string("ReferenceHull/") + n);
    r.printRatio("body from a 1,000-point convex shape / reference hull", "BodyFromConvexShape",
                 "ReferenceHull/1000");
}
} // namespace

BENCHMARK(HullBuild)->Arg(64)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(ReferenceHull)->Arg(64)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BodyFromConvexShape)->Unit(benchmark::kMicrosecond);

HK_BENCH_MAIN_WITH_RATIOS(printRatios)
