// MOPP build, box queries and closest-hit rays on terrain grids and random soups of 10k, 100k and 1M
// triangles; with Bullet found, its quantized triangle-mesh tree on the same meshes side by side. Each line
// runs five rounds, each right beside the peer's line, lines in random order; its ratio is the median of its
// rounds' ratios.
#include "bench/physics_mopp/hkMoppBenchMesh.h"
#include "bench/support/hkBenchPairs.h"
#include "physics/collide/mopp/hkpMoppCompiler.h"
#include "physics/collide/mopp/machine/hkpMoppLongRayVirtualMachine.h"
#include "physics/collide/mopp/machine/hkpMoppObbVirtualMachine.h"
#include "tests/support/hkTestMemory.h"

#if HK_BENCH_WITH_BULLET
#include <btBulletCollisionCommon.h>
#endif

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
// Times building, box-querying and ray-casting a MOPP code on generated meshes, and the same work
// on Bullet's tree where Bullet is compiled in. Meshes, built codes, Bullet trees and query sets
// are made on first use and kept in function-local maps under a key of kind and size, so both
// sides work on the same data. A static object registers the lines by name before main runs;
// pairs() then puts the same names together again for hkBenchRunPairs. A name or iteration count
// changed in one of the two has to change in the other. Each MOPP line calls memory() before it
// touches physics code.
hkScopedTestMemory& memory()
{
    // Constructed on the first call and kept until the process ends; later calls only return it.
    static hkScopedTestMemory m(16, 4 * 1024 * 1024);
    return m;
}

struct Scene : hkMoppBenchMesh
{
    float cell; // typical triangle size
};

// "grid" or "soup" of about n triangles.
const Scene& scene(const std::string& kind, int n)
{
    static std::map<std::string, std::unique_ptr<Scene>> scenes;
    const std::string name = kind + std::to_string(n);
    // The reference points into the map, so filling it below stores the scene. The meshes stay in
    // place for the rest of the run, which Bullet's arrays need because they point straight at the
    // mesh data.
    auto& s = scenes[name];
    if (!s)
    {
        s.reset(new Scene);
        s->make(kind, n);
        // With a cell of 1, a box of 16 cells has edges 16 mesh units long.
        s->cell = 1.0f;
    }
    return *s;
}

hkpMoppCode* moppOf(const std::string& kind, int n)
{
    static std::map<std::string, hkpMoppCode*> codes;
    // A new key starts as a null pointer, which is what marks the code as not built yet.
    hkpMoppCode*& c = codes[kind + std::to_string(n)];
    if (!c)
    {
        hkMoppTestMediator mediator(scene(kind, n).mesh);
        // The map keeps this code for the rest of the run, so the code info that the query lines
        // take from it stays usable.
        c = hkpMoppCompiler::buildMoppCode(hkpMoppBuildInput(hkpMoppCompilerSettings()), &mediator);
    }
    return c;
}

// Seeded query boxes of about `cells` triangle sizes, centred on the mesh.
void queryBox(const Scene& s, std::mt19937& rng, float cells, float* mn, float* mx)
{
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (int k = 0; k < 3; ++k)
    {
        // The centre is drawn anywhere within the mesh's bounds, so a box may reach past them by
        // half its edge. With 4 cells of size 1 and a centre at 10, the box runs from 8 to 12 on
        // that axis.
        const float c = s.lo[k] + (s.hi[k] - s.lo[k]) * u(rng);
        mn[k] = c - 0.5f * cells * s.cell;
        mx[k] = c + 0.5f * cells * s.cell;
    }
}

// The seeded boxes both trees query, made before timing as the rays are, so that the timed loops hold the
// query alone and not the drawing of its box (a cost of both sides that pulled their ratio towards 1).
struct Box
{
    float mn[3];
    float mx[3];
};
const std::vector<Box>& boxes(const std::string& kind, int n, float cells)
{
    static std::map<std::string, std::vector<Box>> sets;
    // The cell count is part of the key, as in "grid10000/4.000000", because each box size has its
    // own set.
    std::vector<Box>& b = sets[kind + std::to_string(n) + "/" + std::to_string(cells)];
    if (b.empty())
    {
        // A generator of its own, with a fixed seed, gives the same boxes whichever line asks
        // first.
        std::mt19937 rng(2);
        // The size must stay a power of two, since the timed loops wrap their index with a mask of
        // size minus one.
        b.resize(16384);
        for (Box& box : b) queryBox(scene(kind, n), rng, cells, box.mn, box.mx);
    }
    return b;
}

// Draws the start on three axes first, then the end. For a short ray, a draw of 0.75 gives an
// offset of (0.75 - 0.5) * 8 = 2 cells from the start; the offsets lie between -4 and 4.
void queryRay(const Scene& s, std::mt19937& rng, bool longRay, float* from, float* to)
{
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (int k = 0; k < 3; ++k) from[k] = s.lo[k] + (s.hi[k] - s.lo[k]) * u(rng);
    for (int k = 0; k < 3; ++k)
        to[k] = longRay ? s.lo[k] + (s.hi[k] - s.lo[k]) * u(rng) : from[k] + (u(rng) - 0.5f) * 8.0f * s.cell;
}

// The seeded rays both trees cast, made before timing so that the timed loops hold the cast alone: long
// rays join two points of the mesh's box, short ones go up to 4 triangle sizes from a point in it per axis.
struct Ray
{
    float from[3];
    float to[3];
};
const std::vector<Ray>& rays(const std::string& kind, int n, bool longRay)
{
    static std::map<std::string, std::vector<Ray>> sets;
    std::vector<Ray>& r = sets[kind + std::to_string(n) + (longRay ? "long" : "short")];
    if (r.empty())
    {
        std::mt19937 rng(3);
        // A power of two here too, for the same index mask in the ray loops.
        r.resize(16384);
        for (Ray& ray : r) queryRay(scene(kind, n), rng, longRay, ray.from, ray.to);
    }
    return r;
}

void BM_MoppBuild(benchmark::State& state, std::string kind, int n)
{
    memory();
    // Fetched before the loop, so making the mesh is not counted as build time.
    const Scene& s = scene(kind, n);
    double bytes = 0, indexBytes = 0;
    for (auto _ : state)
    {
        hkMoppTestMediator mediator(s.mesh);
        hkpMoppCode* code =
            hkpMoppCompiler::buildMoppCode(hkpMoppBuildInput(hkpMoppCompilerSettings()), &mediator);
        // The sizes must be read before the reference is dropped. Each pass overwrites them, so
        // the counters show the last build.
        bytes = code->getCodeSize();
        indexBytes = code->m_keyIndex.getAllocatedBytes();
        // Releasing the code is inside the timed loop, as deleting the shape and array is on
        // Bullet's side.
        code->removeReference();
    }
    // The code, and the key index that box queries use besides it.
    state.counters["bytes_per_triangle"] = bytes / s.mesh.numTriangles();
    state.counters["index_bytes_per_triangle"] = indexBytes / s.mesh.numTriangles();
    state.SetItemsProcessed(state.iterations());
}

// Works in two passes: 50 untimed boxes compare the number of reported keys with a brute-force
// count, then the timed loop runs the prepared set.
void BM_MoppAabb(benchmark::State& state, std::string kind, int n, float cells)
{
    memory();
    const Scene& s = scene(kind, n);
    const hkpMoppCodeInfo info = moppOf(kind, n)->getCodeInfo();
    // The same seed as in BM_BulletAabb, so both tightness figures come from the same 50 boxes.
    std::mt19937 rng(1);
    hkArray<hkUint32> keys;
    double got = 0, brute = 0;
    for (int i = 0; i < 50; ++i)
    {
        float mn[3], mx[3];
        queryBox(s, rng, cells, mn, mx);
        // Cleared for each box, so that the size added below counts this query alone.
        keys.clear();
        hkVector4 a, b;
        a.set(mn[0], mn[1], mn[2]);
        b.set(mx[0], mx[1], mx[2]);
        hkpMoppObbVirtualMachine::queryAabb(info, a, b, keys);
        got += keys.getSize();
        brute += double(hkMoppTest::bruteBox(s.mesh, mn, mx).size());
    }
    const std::vector<Box>& set = boxes(kind, n, cells);
    size_t i = 0;
    for (auto _ : state)
    {
        // The mask makes the index wrap: after box 16383 comes box 0 again.
        const Box& box = set[i++ & (set.size() - 1)];
        hkVector4 a, b;
        a.set(box.mn[0], box.mn[1], box.mn[2]);
        b.set(box.mx[0], box.mx[1], box.mx[2]);
        keys.clear();
        hkpMoppObbVirtualMachine::queryAabb(info, a, b, keys);
        // Using the result keeps the compiler from dropping the query.
        benchmark::DoNotOptimize(keys.getSize());
    }
    // A ratio of totals, not a mean of ratios: 120 keys reported where brute force finds 100 give
    // 1.2. It is 0 when brute force found nothing in the 50 boxes.
    state.counters["tightness"] = brute > 0 ? got / brute : 0.0;
    state.SetItemsProcessed(state.iterations());
}

void BM_MoppRay(benchmark::State& state, std::string kind, int n, bool longRay)
{
    memory();
    const Scene& s = scene(kind, n);
    const hkpMoppCodeInfo info = moppOf(kind, n)->getCodeInfo();
    const std::vector<Ray>& set = rays(kind, n, longRay);
    // One caster serves the whole run, so its count of tested triangles can be divided by the
    // iterations at the end.
    hkMoppTest::IndexRayCaster caster;
    caster.mesh = &s.mesh;
    size_t i = 0;
    for (auto _ : state)
    {
        const Ray& ray = set[i++ & (set.size() - 1)];
        // Only pointers are set; the arrays belong to the static ray set and outlast the cast.
        caster.from = ray.from;
        caster.to = ray.to;
        hkVector4 a, b;
        a.set(ray.from[0], ray.from[1], ray.from[2]);
        b.set(ray.to[0], ray.to[1], ray.to[2]);
        benchmark::DoNotOptimize(hkpMoppLongRayVirtualMachine::castRay(info, a, b, 1.0f, caster));
    }
    state.counters["triangles_tested"] = double(caster.tested) / double(state.iterations());
    state.SetItemsProcessed(state.iterations());
}

#if HK_BENCH_WITH_BULLET
struct BulletMesh
{
    // Declared before the shape so that it is destroyed after it, as the shape refers to the
    // array.
    std::unique_ptr<btTriangleIndexVertexArray> array;
    std::unique_ptr<btBvhTriangleMeshShape> shape;
};

// Returns only the shape, which does not own its array. The caller must get the array through
// getMeshInterface and delete it after the shape.
btBvhTriangleMeshShape* bulletBuild(const Scene& s)
{
    // The array refers to the mesh's own indices and vertices without copying them, hence the
    // casts; the scene has to outlive it.
    btTriangleIndexVertexArray* array = new btTriangleIndexVertexArray(
        s.mesh.numTriangles(), const_cast<int*>(s.mesh.triangles.data()), 3 * sizeof(int),
        int(s.mesh.vertices.size() / 3), const_cast<btScalar*>(s.mesh.vertices.data()), 3 * sizeof(float));
    // The two flags ask for quantized boxes and for the tree to be built in the constructor, so
    // timing this call times the build.
    btBvhTriangleMeshShape* shape = new btBvhTriangleMeshShape(array, true, true);
    (void)array;
    return shape;
}

BulletMesh& bulletOf(const std::string& kind, int n)
{
    static std::map<std::string, BulletMesh> meshes;
    BulletMesh& m = meshes[kind + std::to_string(n)];
    if (!m.shape)
    {
        m.shape.reset(bulletBuild(scene(kind, n)));
        // The cast holds because bulletBuild makes its array as exactly this type.
        m.array.reset(static_cast<btTriangleIndexVertexArray*>(m.shape->getMeshInterface()));
    }
    return m;
}

void BM_BulletBuild(benchmark::State& state, std::string kind, int n)
{
    const Scene& s = scene(kind, n);
    double bytes = 0;
    for (auto _ : state)
    {
        btBvhTriangleMeshShape* shape = bulletBuild(s);
        bytes = shape->getOptimizedBvh()->calculateSerializeBufferSize();
        // Fetched while the shape still exists, since the pointer can't be read from it after the
        // delete.
        btStridingMeshInterface* array = shape->getMeshInterface();
        delete shape;
        delete array;
    }
    state.counters["bytes_per_triangle"] = bytes / s.mesh.numTriangles();
    state.SetItemsProcessed(state.iterations());
}

// Collects the triangle indices into an array, as our query collects its keys.
struct CollectCallback : btNodeOverlapCallback
{
    std::vector<int> keys;
    // The first argument is the mesh part, ignored because bulletBuild adds just one part.
    void processNode(int, int triangle) override { keys.push_back(triangle); }
};

void BM_BulletAabb(benchmark::State& state, std::string kind, int n, float cells)
{
    const Scene& s = scene(kind, n);
    btOptimizedBvh* bvh = bulletOf(kind, n).shape->getOptimizedBvh();
    std::mt19937 rng(1);
    double got = 0, brute = 0;
    for (int i = 0; i < 50; ++i)
    {
        float mn[3], mx[3];
        queryBox(s, rng, cells, mn, mx);
        CollectCallback cb;
        bvh->reportAabbOverlappingNodex(&cb, btVector3(mn[0], mn[1], mn[2]), btVector3(mx[0], mx[1], mx[2]));
        got += double(cb.keys.size());
        brute += double(hkMoppTest::bruteBox(s.mesh, mn, mx).size());
    }
    const std::vector<Box>& set = boxes(kind, n, cells);
    size_t i = 0;
    // Kept across iterations: clearing a vector leaves its capacity, so allocation stops once it
    // has grown to the largest result.
    CollectCallback cb;
    for (auto _ : state)
    {
        const Box& box = set[i++ & (set.size() - 1)];
        cb.keys.clear();
        bvh->reportAabbOverlappingNodex(&cb, btVector3(box.mn[0], box.mn[1], box.mn[2]),
                                        btVector3(box.mx[0], box.mx[1], box.mx[2]));
        benchmark::DoNotOptimize(cb.keys.size());
    }
    state.counters["tightness"] = brute > 0 ? got / brute : 0.0;
    state.SetItemsProcessed(state.iterations());
}

// Bullet's tree reports every triangle along the ray; the same triangle test keeps the closest.
struct ClosestCallback : btNodeOverlapCallback
{
    // The mesh, both ray ends and the counter have no defaults and must be set before the tree
    // calls processNode.
    const hkMoppTestMesh* mesh;
    const float* from;
    const float* to;
    // Starts at the ray's end, so a miss leaves 1, and a hit at exactly 1 reads the same as a
    // miss. Hits at 0.6, 0.3 and 0.8 leave 0.3.
    float best = 1.0f;
    // A pointer, because the callback is made anew for each ray while the count runs over the
    // whole line.
    long* tested;
    void processNode(int, int triangle) override
    {
        // Counted before the test, so triangles the ray misses are included.
        ++*tested;
        const float f = hkMoppTest::rayTriangle(*mesh, triangle, from, to);
        if (f >= 0.0f && f < best) best = f;
    }
};

void BM_BulletRay(benchmark::State& state, std::string kind, int n, bool longRay)
{
    const Scene& s = scene(kind, n);
    btOptimizedBvh* bvh = bulletOf(kind, n).shape->getOptimizedBvh();
    const std::vector<Ray>& set = rays(kind, n, longRay);
    long tested = 0;
    size_t i = 0;
    for (auto _ : state)
    {
        const Ray& ray = set[i++ & (set.size() - 1)];
        // A fresh callback sets best back to 1 for each ray.
        ClosestCallback cb;
        cb.tested = &tested;
        cb.mesh = &s.mesh;
        cb.from = ray.from;
        cb.to = ray.to;
        bvh->reportRayOverlappingNodex(&cb, btVector3(ray.from[0], ray.from[1], ray.from[2]),
                                       btVector3(ray.to[0], ray.to[1], ray.to[2]));
        benchmark::DoNotOptimize(cb.best);
    }
    state.counters["triangles_tested"] = double(tested) / double(state.iterations());
    state.SetItemsProcessed(state.iterations());
}
#endif

const int kSizes[] = {10000, 100000, 1000000};
const char* kKinds[] = {"grid", "soup"};
// Names use int(c), so values that differ only in their fraction would give two lines the same
// name.
const float kCells[] = {1, 4, 16};

// The peer's line of the same name, when the peer is built in.
std::string peer(const std::string& name)
{
#if HK_BENCH_WITH_BULLET
    return name;
#else
    (void)name;
    // Without Bullet no peer line is registered, so there is no name to give.
    return std::string();
#endif
}

struct Registration
{
    // Runs during static initialization, so the lines exist before main asks for them.
    Registration()
    {
        for (const char* kind : kKinds)
            for (int n : kSizes)
            {
                const std::string suffix = std::string(kind) + "/" + std::to_string(n);
                // A fixed iteration count makes the library add "/iterations:3" or "/iterations:1"
                // to the line's name.
                benchmark::RegisterBenchmark(("MoppBuild/" + suffix).c_str(), BM_MoppBuild, kind, n)
                    ->Unit(benchmark::kMillisecond)
                    ->Iterations(n >= 1000000 ? 1 : 3);
#if HK_BENCH_WITH_BULLET
                benchmark::RegisterBenchmark(("BulletBuild/" + suffix).c_str(), BM_BulletBuild, kind, n)
                    ->Unit(benchmark::kMillisecond)
                    ->Iterations(n >= 1000000 ? 1 : 3);
#endif
                for (float c : kCells)
                {
                    const std::string q = suffix + "/box" + std::to_string(int(c));
                    benchmark::RegisterBenchmark(("MoppAabb/" + q).c_str(), BM_MoppAabb, kind, n, c);
#if HK_BENCH_WITH_BULLET
                    benchmark::RegisterBenchmark(("BulletAabb/" + q).c_str(), BM_BulletAabb, kind, n, c);
#endif
                }
                for (bool longRay : {false, true})
                {
                    const std::string q = suffix + (longRay ? "/long" : "/short");
                    benchmark::RegisterBenchmark(("MoppRay/" + q).c_str(), BM_MoppRay, kind, n, longRay);
#if HK_BENCH_WITH_BULLET
                    benchmark::RegisterBenchmark(("BulletRay/" + q).c_str(), BM_BulletRay, kind, n, longRay);
#endif
                }
            }
    }
} s_registration;

// Every line beside the peer's on the same mesh and queries: build, box queries of 1, 4 and 16 triangle
// sizes, short and long rays.
std::vector<hkBenchPair> pairs()
{
    // Six scenes with one build, three box and two ray lines each make 36 pairs.
    std::vector<hkBenchPair> out;
    for (const char* kind : kKinds)
        for (int n : kSizes)
        {
            const std::string suffix = std::string(kind) + "/" + std::to_string(n);
            // Repeats the suffix the library adds to the build lines, with the same size limit as
            // at registration; otherwise the name would match no line. Box and ray lines set no
            // count and need no suffix.
            const std::string build = suffix + "/iterations:" + std::to_string(n >= 1000000 ? 1 : 3);
            out.push_back(
                {"build time ours/Bullet " + suffix, "MoppBuild/" + build, peer("BulletBuild/" + build)});
            for (float c : kCells)
            {
                const std::string q = suffix + "/box" + std::to_string(int(c));
                out.push_back({"aabb time ours/Bullet " + q, "MoppAabb/" + q, peer("BulletAabb/" + q)});
            }
            for (const char* r : {"/short", "/long"})
            {
                const std::string q = suffix + r;
                out.push_back({"ray time ours/Bullet " + q, "MoppRay/" + q, peer("BulletRay/" + q)});
            }
        }
    return out;
}
} // namespace

// Five rounds of every line and the peer's beside it, run back to back (see hkBenchPairs.h).
int main(int argc, char** argv)
{
    // Takes the flags it knows out of argv, so whatever is left over is unknown and ends the
    // program with 1.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    hkBenchRunPairs(pairs(), 5, 1, "(time ratios ours/Bullet: below 1 means ours is faster)");
    benchmark::Shutdown();
    return 0;
}
