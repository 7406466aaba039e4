// Welding info per triangle on grid meshes of about 10k and 100k triangles, against enumerating the same
// triangles (getChildShape and the triangle's box) in the same run.
#include <benchmark/benchmark.h>

#include <memory>

#include "bench/support/hkBenchRatio.h"
#include "physics/base/math/hkTransform.h"
#include "physics/collide/shape/hkpExtendedMeshShape.h"
#include "physics/collide/shape/hkpTriangleShape.h"
#include "tests/support/hkTestMemory.h"
#include "tests/support/physics/mesh/hkTestBvTrees.h"
#include "tests/support/physics/mesh/hkTestMeshes.h"

namespace
{
// A gently folded grid, so that the codes are not all the same.
struct Scene
{
    // The tree is made last because it takes a pointer to the mesh, which must have its subpart by
    // then. Member order matters too: the tree is destroyed before the mesh, and the mesh before
    // the grid.
    explicit Scene(int cells) : grid(options(cells)), mesh(0.05f, 12)
    {
        mesh.addTrianglesSubpart(grid.makeSubpart());
        tree.reset(new hkTestAabbTree(&mesh));
    }
    static hkTestGridMesh::Options options(int cells)
    {
        hkTestGridMesh::Options o;
        o.nx = cells;
        o.ny = cells;
        o.cell = 0.5f;
        // Folds at the middle column, 35 for 71 cells and 112 for 224.
        o.foldColumn = cells / 2;
        o.foldAngle = 0.4;
        return o;
    }
    hkTestGridMesh grid;
    hkpExtendedMeshShape mesh;
    std::unique_ptr<hkTestAabbTree> tree;
};

// 2 * 71 * 71 = 10082 and 2 * 224 * 224 = 100352 triangles.
int cellsFor(int64_t triangles)
{
    // The benchmark arguments are only nominal sizes: 10000 selects 71 cells and 100000 selects
    // 224.
    return triangles >= 100000 ? 224 : 71;
}

// Each iteration recomputes the welding info of the whole mesh; building the grid, mesh and tree
// is not timed. The item count uses the grid's own triangle number, so the rate is per actual
// triangle.
void BM_ComputeWeldingInfo(benchmark::State& state)
{
    hkScopedTestMemory memory;
    Scene scene(cellsFor(state.range(0)));
    for (auto _ : state)
    {
        scene.mesh.computeWeldingInfo(scene.tree.get(), hkpTriangleShape::WELDING_TYPE_CLOCKWISE);
        benchmark::DoNotOptimize(scene.mesh.getWeldingInfo()[0]);
    }
    state.SetItemsProcessed(state.iterations() * scene.grid.m_numTriangles);
}

void BM_EnumerateTriangles(benchmark::State& state)
{
    hkScopedTestMemory memory;
    Scene scene(cellsFor(state.range(0)));
    // One buffer is reused for every triangle, so a child shape must be finished with before the
    // next getChildShape call.
    hkpShapeContainer::ShapeBuffer buffer;
    for (auto _ : state)
    {
        hkAabb total;
        total.setEmpty();
        // Walks the keys through the container until it returns the invalid key, without assuming
        // that they are consecutive.
        for (hkpShapeKey k = scene.mesh.getFirstKey(); k != HK_INVALID_SHAPE_KEY;
             k = scene.mesh.getNextKey(k))
        {
            hkAabb box;
            scene.mesh.getChildShape(k, buffer)->getAabb(hkTransform::getIdentity(), 0.0f, box);
            // Merging each box into a total that is later marked as used keeps the per-triangle
            // work from being optimised away.
            total.includeAabb(box);
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * scene.grid.m_numTriangles);
}

// The arguments become part of the run names, such as BM_ComputeWeldingInfo/10000, which
// printRatios uses for its lookups. Both benchmarks need the same arguments to be paired.
BENCHMARK(BM_ComputeWeldingInfo)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EnumerateTriangles)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void printRatios(const hkBenchRatioReporter& reporter)
{
    reporter.printRatio("welding info per triangle vs enumerating, 10k triangles",
                        "BM_ComputeWeldingInfo/10000", "BM_EnumerateTriangles/10000");
    reporter.printRatio("welding info per triangle vs enumerating, 100k triangles",
                        "BM_ComputeWeldingInfo/100000", "BM_EnumerateTriangles/100000");
    // The same the other way round: how many enumerations one triangle's welding info costs.
    reporter.printRatio("enumerations per welding info, 10k triangles", "BM_EnumerateTriangles/10000",
                        "BM_ComputeWeldingInfo/10000");
    reporter.printRatio("enumerations per welding info, 100k triangles", "BM_EnumerateTriangles/100000",
                        "BM_ComputeWeldingInfo/100000");
}
} // namespace

HK_BENCH_MAIN_WITH_RATIOS(printRatios)
