// A 100 x 100 grid of bodies joined by contacts with their right and lower neighbours: each round removes
// the contacts across the middle column (the island splits in two at maintenance) and makes them again
// (the halves merge). Beside it, a plain union-find finds the components of the same two edge sets. The
// last lines print the world's rate as a ratio to the union-find's.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/support/hkBenchRatio.h"
#include "physics/dispatch/hkpCollisionInterface.h"
#include "physics/dynamics/entity/hkpRigidBody.h"
#include "physics/dynamics/island/hkpWorldOperationUtil.h"
#include "physics/dynamics/world/hkpSimulationIsland.h"
#include "tests/support/hkTestMemory.h"
#include "tests/support/physics/dynamics/hkpTestShapes.h"
#include "tests/support/physics/dynamics/hkpTestWorldFixture.h"

namespace
{
constexpr int kSide = 100;
constexpr int kMiddle = kSide / 2;

struct Edge
{
    int a, b;
    bool crossesMiddle;
};

std::vector<Edge> gridEdges()
{
    std::vector<Edge> edges;
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
        {
            const int i = y * kSide + x;
            if (x + 1 < kSide) edges.push_back({i, i + 1, x + 1 == kMiddle});
            if (y + 1 < kSide) edges.push_back({i, i + kSide, false});
        }
    return edges;
}

struct Scene
{
    hkScopedTestMemory memory;
    hkpWorld* world;
    std::vector<hkpRigidBody*> bodies;
    std::vector<Edge> edges = gridEdges();

    Scene()
    {
        hkpWorldCinfo info = hkpTestEngineWorldCinfo();
        info.m_broadPhaseBorderMode = hkpWorldCinfo::BROADPHASE_BORDER_DO_NOTHING;
        world = new hkpWorld(info);
        hkpTestBoxShape* box = new hkpTestBoxShape(hkVector4(0.5f, 0.5f, 0.5f));
        // Far enough apart that the broad phase joins nothing: the contacts are made directly.
        for (int i = 0; i < kSide * kSide; ++i)
        {
            hkpRigidBodyCinfo body;
            body.m_shape = box;
            body.m_position.set(3.0f * hkReal(i % kSide), 3.0f * hkReal(i / kSide), 0.0f);
            bodies.push_back(new hkpRigidBody(body));
        }
        world->addEntityBatch(reinterpret_cast<hkpEntity* const*>(bodies.data()), int(bodies.size()), 1);
        for (const Edge& e : edges) connect(e);
        box->removeReference();
    }
    void connect(const Edge& e)
    {
        hkpWorldOperationUtil::addAgent(world, bodies[size_t(e.a)]->getCollidable(),
                                        bodies[size_t(e.b)]->getCollidable(), *world->m_collisionInput);
    }
    void disconnect(const Edge& e)
    {
        hkpAgentEntry* entry = hkpAgentTrack::findAgent(*bodies[size_t(e.a)]->getCollidable(),
                                                        *bodies[size_t(e.b)]->getCollidable());
        hkpWorldOperationUtil::removeAgent(world, entry);
    }
};

Scene& scene()
{
    static Scene* s = new Scene();
    return *s;
}

void BM_WorldSplitAndMerge(benchmark::State& state)
{
    Scene& s = scene();
    for (auto _ : state)
    {
        for (const Edge& e : s.edges)
            if (e.crossesMiddle) s.disconnect(e);
        s.world->splitRequestedIslands();
        if (s.world->getActiveSimulationIslands().getSize() != 2)
            state.SkipWithError("the grid did not split");
        for (const Edge& e : s.edges)
            if (e.crossesMiddle) s.connect(e);
        benchmark::DoNotOptimize(s.world->getActiveSimulationIslands()[0]);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WorldSplitAndMerge)->Unit(benchmark::kMicrosecond);

struct PlainUnionFind
{
    std::vector<int> parent;
    explicit PlainUnionFind(int n) : parent(size_t(n))
    {
        for (int i = 0; i < n; ++i) parent[size_t(i)] = i;
    }
    int find(int x)
    {
        while (parent[size_t(x)] != x) x = parent[size_t(x)] = parent[size_t(parent[size_t(x)])];
        return x;
    }
    void unite(int a, int b) { parent[size_t(find(a))] = find(b); }
    int components()
    {
        int n = 0;
        for (int i = 0; i < int(parent.size()); ++i) n += find(i) == i;
        return n;
    }
};

void BM_PlainUnionFind(benchmark::State& state)
{
    const std::vector<Edge> edges = gridEdges();
    for (auto _ : state)
    {
        // The split: components without the middle edges; the merge: with every edge.
        PlainUnionFind cut(kSide * kSide);
        for (const Edge& e : edges)
            if (!e.crossesMiddle) cut.unite(e.a, e.b);
        if (cut.components() != 2) state.SkipWithError("the grid did not split");
        PlainUnionFind whole(kSide * kSide);
        for (const Edge& e : edges) whole.unite(e.a, e.b);
        benchmark::DoNotOptimize(whole.components());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlainUnionFind)->Unit(benchmark::kMicrosecond);

void printRatios(const hkBenchRatioReporter& reporter)
{
    reporter.printRatio("island split and merge vs plain union-find (10,000 bodies)", "BM_WorldSplitAndMerge",
                        "BM_PlainUnionFind");
}
} // namespace

HK_BENCH_MAIN_WITH_RATIOS(printRatios)
