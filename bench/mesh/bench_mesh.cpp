// Loading a binary mesh file of 100,352 triangles into Direct3D buffers and triangle lists: the time per
// load in milliseconds, bytes per second of file, triangles (items) per second, and the ratio against
// reading the same file into memory, measured in the same run.
#include "assets/NEMeshData.h"
#include "assets/NEVertexDeclaration.h"
#include "bench/support/hkBenchRatio.h"
#include "platform/NED3D9Test.h"
#include "tests/support/NETempDir.h"
#include "tests/support/NETestDevice.h"
#include "tools/NEMeshBuilder.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

namespace
{

constexpr int kGridCells = 224; // 224 x 224 cells of two triangles: 100,352 triangles, 50,625 vertices

// Both benchmark files are written once here and then shared by the loads and the plain read.
struct Fixture
{
    Fixture()
    {
        NED3D9Test::SetCallLogLimit(0);
        NEGridMeshOptions options;
        options.columns = options.rows = kGridCells;
        options.materials = 4;
        NEMeshFileDesc mesh = NEMakeGridMesh(options);
        triangles = mesh.faceCount;
        std::string error;
        // Both versions come from the same mesh, so their load times differ by file format alone.
        // A failed save is printed, and the later load then reports its own error.
        for (int version : {1, 2})
            if (!NESaveMeshFile(mesh, version, Path(version), &error))
                std::fprintf(stderr, "%s\n", error.c_str());
        // The loader finds a layout by name and checks the file's stride against vertexSize, so
        // this record has to agree with the grid mesh's vertices.
        NEVertexDeclaration* declaration = declarations.AddNew();
        declaration->name = "default";
        declaration->vertexSize = 32;
    }
    // The list is emptied in the destructor's body, while the device member still exists.
    ~Fixture() { declarations.Clear(); }

    std::string Path(int version) const { return dir / ("grid_v" + std::to_string(version) + ".mesh"); }
    // Reads the whole file to learn its size, so call it outside the timed loops.
    int64_t Bytes(int version) const { return static_cast<int64_t>(NEReadFile(Path(version)).size()); }

    NETempDir dir;
    NETestDevice device;
    NEPtrArray<NEVertexDeclaration> declarations{1};
    uint32_t triangles = 0;
};

Fixture& TheFixture()
{
    // Built on the first call, which each benchmark makes before its timed loop.
    static Fixture fixture;
    return fixture;
}

// The baseline of both ratios. It reads the version 2 file, so version 1 loads are measured
// against that read too.
void BM_ReadFile(benchmark::State& state)
{
    const Fixture& f = TheFixture();
    const std::string path = f.Path(2);
    std::vector<uint8_t> bytes(static_cast<size_t>(f.Bytes(2)));
    for (auto _ : state)
    {
        FILE* file = std::fopen(path.c_str(), "rb");
        const size_t read = std::fread(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
        benchmark::DoNotOptimize(read);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * f.Bytes(2));
    state.SetItemsProcessed(state.iterations() * f.triangles); // a file's worth, as the loads count
}

// A new NEMeshData is made in each iteration, so freeing the loaded mesh is part of the measured
// time.
void LoadMesh(benchmark::State& state, int version)
{
    Fixture& f = TheFixture();
    const NEMeshData::Context context{f.device.Device(), &f.declarations};
    for (auto _ : state)
    {
        NEMeshData mesh;
        if (!mesh.Load(f.Path(version), context))
        {
            state.SkipWithError("load failed");
            return;
        }
        benchmark::DoNotOptimize(mesh.objects[0].bounds.triangles.data());
    }
    state.SetBytesProcessed(state.iterations() * f.Bytes(version));
    state.SetItemsProcessed(state.iterations() * f.triangles);
}

void BM_LoadVersion2(benchmark::State& state)
{
    LoadMesh(state, 2);
}
void BM_LoadVersion1(benchmark::State& state)
{
    LoadMesh(state, 1);
}

BENCHMARK(BM_ReadFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadVersion2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadVersion1)->Unit(benchmark::kMillisecond);

} // namespace

// The quoted names must match the functions registered above, since the reporter finds its timings
// by them.
#define NE_MESH_RATIOS(reporter)                                                                             \
    reporter.printRatio("loading version 2 / reading the file", "BM_LoadVersion2", "BM_ReadFile");           \
    reporter.printRatio("loading version 1 / reading the file", "BM_LoadVersion1", "BM_ReadFile");

HK_BENCH_MAIN_WITH_RATIOS(NE_MESH_RATIOS)
