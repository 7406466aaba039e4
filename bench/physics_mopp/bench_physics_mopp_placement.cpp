// Where the mesh-tree lines' time goes with memory: ours against Bullet on one mesh and one query kind,
// alternating in one process, with what else is alive in memory and where the large blocks lie under control.
//
//   bench_physics_mopp_placement [grid|soup] [10000|100000|1000000] [short|long|box1|box4|box16]
//   bench_physics_mopp_placement chase      (load-to-load latency of a random chase over 256 KB .. 64 MB)
//
// Environment:
//   HKX_ROUNDS, HKX_QUERIES  rounds, and queries per side in each round (the sides alternate every round:
//                            short rounds show what a cold start costs each side)
//   HKX_PRELOAD=1|2          every other mesh, code and peer tree alive before (1) or after (2) this one
//   HKX_BUILDS=k             every mesh's code and tree built and freed k times first
//   HKX_HOOK=1               every physics block of 64 KB or more mapped on its own at page offset HKX_OFF
//   HKX_HOOK=2|3             the same, 2 MB aligned and advised as huge pages: the block's own bytes (2), or
//                            every 2 MB extent it touches (3; more memory, and the only one of the two that
//                            gets huge pages for blocks under 2 MB)
//   HKX_PART=1|2|3           rays only: the triangle tests left out on both sides (1); short rays taken as
//                            the box query of their box without the segment filter (2; 3: and no tests)
//   HKX_SAME=1               every query twice in a row: the mean of a cold and a warm query of each
//   HKX_OLD=1..7             also our queries with the key index built an earlier way over the same code,
//                            timed in the same rounds (both sides' ratios to the peer, and new over old),
//                            the sum of: 1 nested branches' items without what their own items ask in
//                            common, 2 no frame for the whole code, 4 frames below it of at most 4,096 keys
//                            and 256 items
//   HKX_PLACES=p             p copies of mesh, code and tree, each timed in every round (HKX_MIX=1: every
//                            code over the first mesh; 2: the first code over every mesh)
#include "bench/physics_mopp/hkMoppBenchMesh.h"
#include "physics/base/memory/hkSystemMemory.h"
#include "physics/collide/mopp/hkpMoppCompiler.h"
#include "physics/collide/mopp/machine/hkpMoppLongRayVirtualMachine.h"
#include "physics/collide/mopp/machine/hkpMoppObbVirtualMachine.h"
#include "tests/support/hkTestMemory.h"

#include <btBulletCollisionCommon.h>

#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
long envl(const char* name, long def)
{
    const char* v = getenv(name);
    return v ? strtol(v, nullptr, 0) : def;
}

int g_hook = 0;
long g_off = 16;
std::map<void*, std::pair<void*, size_t>> g_maps;
void* hookMalloc(size_t size, int alignment)
{
    if (size < 65536) return hkDefaultSystemMalloc(size, alignment);
    const size_t total = ((size + size_t(g_off) + 4095) & ~size_t(4095)) + (g_hook >= 2 ? (4u << 20) : 0);
    void* base = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    char* p = static_cast<char*>(base);
    if (g_hook >= 2)
    {
        char* a = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(p) + (2u << 20) - 1) &
                                          ~uintptr_t((2u << 20) - 1));
        p = a;
        const size_t whole =
            g_hook == 3 ? ((size + g_off + (2u << 20) - 1) & ~size_t((2u << 20) - 1)) : size + g_off;
        madvise(p, whole, MADV_HUGEPAGE);
    }
    void* user = p + g_off;
    g_maps[user] = {base, total};
    return user;
}
void hookFree(void* p)
{
    auto it = g_maps.find(p);
    if (it == g_maps.end()) return hkDefaultSystemFree(p);
    munmap(it->second.first, it->second.second);
    g_maps.erase(it);
}

struct Scene : hkMoppBenchMesh
{
    hkpMoppCode* code = nullptr;
    btTriangleIndexVertexArray* array = nullptr;
    btBvhTriangleMeshShape* shape = nullptr;
};

Scene* makeScene(const std::string& kind, int n, bool bullet)
{
    Scene* s = new Scene;
    s->make(kind, n);
    hkMoppTestMediator mediator(s->mesh);
    s->code = hkpMoppCompiler::buildMoppCode(hkpMoppBuildInput(hkpMoppCompilerSettings()), &mediator);
    if (bullet)
    {
        s->array = new btTriangleIndexVertexArray(s->mesh.numTriangles(), s->mesh.triangles.data(),
                                                  3 * sizeof(int), int(s->mesh.vertices.size() / 3),
                                                  s->mesh.vertices.data(), 3 * sizeof(float));
        s->shape = new btBvhTriangleMeshShape(s->array, true, true);
    }
    return s;
}

struct Ray
{
    float from[3];
    float to[3];
};
struct Box
{
    float mn[3];
    float mx[3];
};

// Rays: the triangle tests are left out (the casters only count).
bool g_noTests = false;
// 1: every query made twice in a row, the second with the first's lines in the caches.
int g_same = 0;

struct ClosestCallback : btNodeOverlapCallback
{
    const hkMoppTestMesh* mesh;
    const float* from;
    const float* to;
    float best = 1.0f;
    void processNode(int, int triangle) override
    {
        if (g_noTests) return;
        const float f = hkMoppTest::rayTriangle(*mesh, triangle, from, to);
        if (f >= 0.0f && f < best) best = f;
    }
};
struct CollectCallback : btNodeOverlapCallback
{
    std::vector<int> keys;
    void processNode(int, int triangle) override { keys.push_back(triangle); }
};

double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void printPlace(const char* name, const void* p, size_t bytes)
{
    const uintptr_t a = reinterpret_cast<uintptr_t>(p);
    printf("  %-10s %14p  page+%4lu  2M+%7lu  %9zu bytes\n", name, p, (unsigned long)(a & 4095),
           (unsigned long)(a & ((2u << 20) - 1)), bytes);
}

// A random cyclic chase through `bytes`, one line per step: nanoseconds per load.
double chase(size_t bytes)
{
    const size_t n = bytes / 64;
    std::vector<size_t> order(n);
    for (size_t i = 0; i < n; ++i) order[i] = i;
    std::mt19937_64 rng(1);
    std::shuffle(order.begin(), order.end(), rng);
    std::vector<size_t> next(n * 8);
    for (size_t i = 0; i < n; ++i) next[order[i] * 8] = order[(i + 1) % n] * 8;
    size_t p = 0;
    for (size_t i = 0; i < 2 * n; ++i) p = next[p];
    const long steps = 20000000;
    const auto t0 = std::chrono::steady_clock::now();
    for (long i = 0; i < steps; ++i) p = next[p];
    const auto t1 = std::chrono::steady_clock::now();
    volatile size_t keep = p;
    (void)keep;
    return std::chrono::duration<double>(t1 - t0).count() / double(steps) * 1e9;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::string(argv[1]) == "chase")
    {
        for (size_t kb = 256; kb <= 65536; kb *= 2)
            printf("%6zu KB: %.1f ns per load\n", kb, chase(kb << 10));
        return 0;
    }
    const std::string kind = argc > 1 ? argv[1] : "soup";
    const int n = argc > 2 ? atoi(argv[2]) : 100000;
    const std::string query = argc > 3 ? argv[3] : "short";
    if ((kind != "grid" && kind != "soup") || n < 100 ||
        (query != "short" && query != "long" && query != "box1" && query != "box4" && query != "box16"))
    {
        printf("usage: %s [grid|soup] [triangles] [short|long|box1|box4|box16] | chase\n", argv[0]);
        return 0;
    }
    g_hook = int(envl("HKX_HOOK", 0));
    g_off = envl("HKX_OFF", 16);
    if (g_hook)
    {
        hkSystemMalloc = &hookMalloc;
        hkSystemFree = &hookFree;
    }
    static hkScopedTestMemory memory(16, 4 * 1024 * 1024);
    const int preload = int(envl("HKX_PRELOAD", 0)); // 1: every other mesh, code and tree alive first
    const int builds = int(envl("HKX_BUILDS", 0));   // build and free every mesh's code this many times first
    std::vector<Scene*> others;
    const char* kinds[] = {"grid", "soup"};
    const int sizes[] = {10000, 100000, 1000000};
    for (int b = 0; b < builds; ++b)
        for (const char* k : kinds)
            for (int m : sizes)
            {
                Scene* s = makeScene(k, m, true);
                s->code->removeReference();
                delete s->shape;
                delete s->array;
                delete s;
            }
    if (preload == 1)
        for (const char* k : kinds)
            for (int m : sizes)
                if (!(k == kind && m == n)) others.push_back(makeScene(k, m, true));
    Scene* s = makeScene(kind, n, true);
    if (preload == 2)
        for (const char* k : kinds)
            for (int m : sizes)
                if (!(k == kind && m == n)) others.push_back(makeScene(k, m, true));

    const hkpMoppCodeInfo info = s->code->getCodeInfo();
    const hkpMoppKeyIndex& ix = s->code->m_keyIndex;
    printf("%s %d %s hook %d off %ld preload %d builds %d\n", kind.c_str(), n, query.c_str(), g_hook, g_off,
           preload, builds);
    printPlace("code", info.m_data, size_t(info.m_size));
    printPlace("keys", ix.m_keys.begin(), ix.m_keys.getSize() * 4);
    printPlace("slots", ix.m_slots.begin(), ix.m_slots.getSize() * sizeof(hkpMoppKeyIndex::Slot));
    printPlace("frames", ix.m_frames.begin(), ix.m_frames.getSize() * sizeof(hkpMoppKeyIndex::Frame));
    printPlace("tests", ix.m_tests.begin(), ix.m_tests.getSize());
    printPlace("nested", ix.m_nested.begin(), ix.m_nested.getSize() * sizeof(hkpMoppKeyIndex::Nested));
    printPlace("vertices", s->mesh.vertices.data(), s->mesh.vertices.size() * 4);
    printPlace("triangles", s->mesh.triangles.data(), s->mesh.triangles.size() * 4);
    btOptimizedBvh* bvh = s->shape->getOptimizedBvh();
    printPlace("btnodes", &bvh->getQuantizedNodeArray()[0], bvh->getQuantizedNodeArray().size() * 16);

    {
        FILE* f = fopen("/proc/self/smaps_rollup", "r");
        char line[256];
        while (f && fgets(line, sizeof line, f))
            if (strstr(line, "AnonHuge")) printf("  %s", line);
        if (f) fclose(f);
    }
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    std::vector<Ray> rays(16384);
    for (Ray& r : rays)
    {
        const bool longRay = query == "long";
        for (int k = 0; k < 3; ++k) r.from[k] = s->lo[k] + (s->hi[k] - s->lo[k]) * u(rng);
        for (int k = 0; k < 3; ++k)
            r.to[k] =
                longRay ? s->lo[k] + (s->hi[k] - s->lo[k]) * u(rng) : r.from[k] + (u(rng) - 0.5f) * 8.0f;
    }
    std::vector<Box> boxes(16384);
    const float cells = query == "box4" ? 4.0f : query == "box16" ? 16.0f : 1.0f;
    std::mt19937 rng2(2);
    for (Box& b : boxes)
        for (int k = 0; k < 3; ++k)
        {
            const float c = s->lo[k] + (s->hi[k] - s->lo[k]) * u(rng2);
            b.mn[k] = c - 0.5f * cells;
            b.mx[k] = c + 0.5f * cells;
        }
    const bool isRay = query == "short" || query == "long";
    const int part = isRay ? int(envl("HKX_PART", 0)) : 0;
    g_noTests = part == 1 || part == 3;
    g_same = envl("HKX_SAME", 0) ? 1 : 0;
    const long perRound = envl("HKX_QUERIES", 65536);
    const int rounds = int(envl("HKX_ROUNDS", 15));
    std::vector<double> ours, theirs;
    hkArray<hkUint32> keys;
    CollectCallback collect;
    volatile float sink = 0;
    // Nanoseconds per query of a round of ours, and of the peer's, on the given code or tree over the mesh.
    auto oursRound = [&](const hkpMoppCodeInfo& code, const hkMoppTestMesh& mesh)
    {
        hkMoppTest::IndexRayCaster caster;
        caster.mesh = &mesh;
        caster.testTriangles = !g_noTests;
        const double t0 = now();
        for (long i = 0; i < perRound; ++i)
        {
            if (isRay)
            {
                const Ray& ray = rays[(i >> g_same) & 16383];
                caster.from = ray.from;
                caster.to = ray.to;
                hkVector4 a, b;
                a.set(ray.from[0], ray.from[1], ray.from[2]);
                b.set(ray.to[0], ray.to[1], ray.to[2]);
                hkVector4 boxMin, boxMax;
                if (part >= 2 &&
                    hkpMoppLongRayVirtualMachine::boxOfShortRay(code, a, b, 1.0f, boxMin, boxMax))
                {
                    keys.clear();
                    hkpMoppObbVirtualMachine::queryAabb(code, boxMin, boxMax, keys);
                    hkReal earlyOut = 1.0f;
                    for (int k = 0; k < keys.getSize() && earlyOut > 0.0f; ++k)
                        earlyOut = caster.castPrimitive(keys[k], earlyOut);
                    sink = sink + earlyOut;
                }
                else
                    sink = sink + hkpMoppLongRayVirtualMachine::castRay(code, a, b, 1.0f, caster);
            }
            else
            {
                const Box& box = boxes[(i >> g_same) & 16383];
                hkVector4 a, b;
                a.set(box.mn[0], box.mn[1], box.mn[2]);
                b.set(box.mx[0], box.mx[1], box.mx[2]);
                keys.clear();
                hkpMoppObbVirtualMachine::queryAabb(code, a, b, keys);
                sink = sink + float(keys.getSize());
            }
        }
        return (now() - t0) / double(perRound) * 1e9;
    };
    auto peerRound = [&](btOptimizedBvh* tree, const hkMoppTestMesh& mesh)
    {
        const double t0 = now();
        for (long i = 0; i < perRound; ++i)
        {
            if (isRay)
            {
                const Ray& ray = rays[(i >> g_same) & 16383];
                ClosestCallback cb;
                cb.mesh = &mesh;
                cb.from = ray.from;
                cb.to = ray.to;
                tree->reportRayOverlappingNodex(&cb, btVector3(ray.from[0], ray.from[1], ray.from[2]),
                                                btVector3(ray.to[0], ray.to[1], ray.to[2]));
                sink = sink + cb.best;
            }
            else
            {
                const Box& box = boxes[(i >> g_same) & 16383];
                collect.keys.clear();
                tree->reportAabbOverlappingNodex(&collect, btVector3(box.mn[0], box.mn[1], box.mn[2]),
                                                 btVector3(box.mx[0], box.mx[1], box.mx[2]));
                sink = sink + float(collect.keys.size());
            }
        }
        return (now() - t0) / double(perRound) * 1e9;
    };
    if (envl("HKX_OLD", 0))
    {
        hkpMoppKeyIndex oldIndex;
        const long old = envl("HKX_OLD", 0);
        hkpMoppObbVirtualMachine::KeyIndexRules rules;
        rules.narrowNested = (old & 1) == 0;
        rules.rootFrame = (old & 2) == 0;
        rules.largeFrames = (old & 4) == 0;
        hkpMoppObbVirtualMachine::buildKeyIndex(info, oldIndex, n, rules);
        hkpMoppCodeInfo oldInfo = info;
        oldInfo.m_keyIndex = &oldIndex;
        printf("index bytes: new %d old %d\n", ix.getAllocatedBytes(), oldIndex.getAllocatedBytes());
        std::vector<double> a, b, c;
        for (int r = 0; r < rounds; ++r)
        {
            // The three sides in a turning order, so that none always follows the same one.
            for (int k = 0; k < 3; ++k)
            {
                const int side = (r + k) % 3;
                if (side == 0) a.push_back(oursRound(info, s->mesh));
                if (side == 1) b.push_back(oursRound(oldInfo, s->mesh));
                if (side == 2) c.push_back(peerRound(bvh, s->mesh));
            }
        }
        std::vector<double> na, nb, ab;
        for (int r = 0; r < rounds; ++r)
        {
            na.push_back(a[r] / c[r]);
            nb.push_back(b[r] / c[r]);
            ab.push_back(a[r] / b[r]);
        }
        auto med = [](std::vector<double> v)
        {
            std::sort(v.begin(), v.end());
            return v[v.size() / 2];
        };
        printf("new %.1f ns  old %.1f ns  bullet %.1f ns  new/bullet %.3f  old/bullet %.3f  new/old %.3f "
               "(medians of rounds' ratios)\n",
               med(a), med(b), med(c), med(na), med(nb), med(ab));
        return 0;
    }
    for (int r = 0; r < rounds; ++r)
    {
        ours.push_back(oursRound(info, s->mesh));
        theirs.push_back(peerRound(bvh, s->mesh));
    }
    const int places = int(envl("HKX_PLACES", 0));
    if (places > 0)
    {
        // Several copies of everything a query touches, each in memory of its own; every round times each
        // copy's ours and Bullet, so that placements compare within one process.
        std::vector<Scene*> copies;
        for (int p = 0; p < places; ++p)
        {
            Scene* c = new Scene(*s);
            hkMoppTestMediator mediator(c->mesh);
            c->code = hkpMoppCompiler::buildMoppCode(hkpMoppBuildInput(hkpMoppCompilerSettings()), &mediator);
            c->array = new btTriangleIndexVertexArray(c->mesh.numTriangles(), c->mesh.triangles.data(),
                                                      3 * sizeof(int), int(c->mesh.vertices.size() / 3),
                                                      c->mesh.vertices.data(), 3 * sizeof(float));
            c->shape = new btBvhTriangleMeshShape(c->array, true, true);
            copies.push_back(c);
            // something in between, as other scenes would be
            std::vector<char>* gap = new std::vector<char>(size_t(envl("HKX_GAP", 1 << 20)) + 4096 * p, 1);
            (void)gap;
        }
        const int mode =
            int(envl("HKX_MIX", 0)); // 0 copy p alone; 1 our code p over mesh 0; 2 mesh p under code 0
        std::vector<std::vector<double>> o(places), b(places);
        for (int r = 0; r < rounds; ++r)
            for (int p = 0; p < places; ++p)
            {
                Scene* codeOf = mode == 2 ? copies[0] : copies[p];
                Scene* meshOf = mode == 1 ? copies[0] : copies[p];
                o[p].push_back(oursRound(codeOf->code->getCodeInfo(), meshOf->mesh));
                b[p].push_back(peerRound(codeOf->shape->getOptimizedBvh(), meshOf->mesh));
            }
        for (int p = 0; p < places; ++p)
        {
            std::vector<double> x = o[p], y = b[p];
            std::sort(x.begin(), x.end());
            std::sort(y.begin(), y.end());
            const hkpMoppKeyIndex& cx = copies[p]->code->m_keyIndex;
            auto off = [](const void* q) { return (unsigned long)(reinterpret_cast<uintptr_t>(q) & 4095); };
            printf("place %d: ours %.1f (min %.1f) bullet %.1f (min %.1f) ratio %.3f | code+%lu keys+%lu "
                   "frames+%lu tests+%lu nested+%lu slots+%lu verts+%lu tris+%lu\n",
                   p, x[x.size() / 2], x[0], y[y.size() / 2], y[0], x[x.size() / 2] / y[y.size() / 2],
                   off(copies[p]->code->m_bytes.begin()), off(cx.m_keys.begin()), off(cx.m_frames.begin()),
                   off(cx.m_tests.begin()), off(cx.m_nested.begin()), off(cx.m_slots.begin()),
                   off(copies[p]->mesh.vertices.data()), off(copies[p]->mesh.triangles.data()));
        }
        return 0;
    }
    std::vector<double> ratio;
    for (int r = 0; r < rounds; ++r) ratio.push_back(ours[r] / theirs[r]);
    auto med = [](std::vector<double> v)
    {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    printf("ours %.1f ns  bullet %.1f ns  ratio %.3f (median of rounds' ratios %.3f)\n", med(ours),
           med(theirs), med(ours) / med(theirs), med(ratio));
    return 0;
}
