// Closest-point queries per second of the convex kernel, with a fresh cache (cold) and with the cache of
// the previous query of the same pair (warm), on seeded pairs of boxes, sphere-box and hulls of 16 and 64
// points, a few of them overlapping. With Bullet found, its distance algorithm (Voronoi simplex, GJK-EPA
// penetration) runs the same pairs, margins matched to our convex radii, and the ratios printed are
// times: ours over Bullet's (below 1 is faster).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "bench/support/hkBenchRatio.h"
#include "physics/dispatch/kernels/hkpGsk.h"
#include "tests/support/hkTestMemory.h"
#include "tests/support/physics/collide/hkpTestShapes.h"

#ifdef NE_BENCH_WITH_BULLET
#include <BulletCollision/CollisionShapes/btBoxShape.h>
#include <BulletCollision/CollisionShapes/btConvexHullShape.h>
#include <BulletCollision/CollisionShapes/btSphereShape.h>
#include <BulletCollision/NarrowPhaseCollision/btGjkEpaPenetrationDepthSolver.h>
#include <BulletCollision/NarrowPhaseCollision/btGjkPairDetector.h>
#include <BulletCollision/NarrowPhaseCollision/btPointCollector.h>
#include <BulletCollision/NarrowPhaseCollision/btVoronoiSimplexSolver.h>
#endif

namespace
{
constexpr int kNumPairs = 256;
constexpr hkReal kBoxRadius = 0.05f;
constexpr hkReal kHullRadius = 0.02f;

enum PairKind
{
    PAIR_BOX_BOX,
    PAIR_SPHERE_BOX,
    PAIR_HULL16,
    PAIR_HULL64,
    NUM_PAIR_KINDS
};

const char* const kKindNames[NUM_PAIR_KINDS] = {"BoxBox", "SphereBox", "Hull16", "Hull64"};

struct Side
{
    hkpConvexShape* m_shape = nullptr;
    std::vector<hkVector4> m_points; // hull points (for the peer)
    hkVector4 m_halfExtents;         // box core
    int m_kind = 0;                  // 0 box, 1 sphere, 2 hull
    hkReal m_bound = 0.0f;
};

struct Pair
{
    Side m_a, m_b;
    hkTransform m_ta, m_tb, m_aTb;
    hkpGskCache m_cache;
};

struct World
{
    hkMallocMemory m_memory;
    hkScopedThreadMemory m_threadMemory{&m_memory};
    std::vector<Pair> m_pairs[NUM_PAIR_KINDS];
    World();
};

Side makeSide(hkpTestRandom& random, int kind, int hullPoints)
{
    Side s;
    s.m_kind = kind;
    if (kind == 0)
    {
        hkpBoxShape* box = hkpTestShapes::randomBox(random, 0.3f, 1.0f, 0.0f);
        box->setRadius(kBoxRadius);
        s.m_halfExtents = box->getHalfExtents();
        s.m_shape = box;
        s.m_bound = s.m_halfExtents.length3() + kBoxRadius;
    }
    else if (kind == 1)
    {
        hkpSphereShape* sphere = hkpTestShapes::randomSphere(random, 0.2f, 1.0f);
        s.m_shape = sphere;
        s.m_bound = sphere->getRadius();
    }
    else
    {
        s.m_points = hkpTestShapes::randomPointCloud(random, hullPoints, 1.0f);
        s.m_shape = hkpTestShapes::convexVerticesOfPoints(s.m_points, kHullRadius);
        for (const hkVector4& p : s.m_points) s.m_bound = hkMath::max2(s.m_bound, p.length3() + kHullRadius);
    }
    return s;
}

World::World()
{
    hkpTestRandom random(2512);
    for (int kind = 0; kind < NUM_PAIR_KINDS; ++kind)
        for (int i = 0; i < kNumPairs; ++i)
        {
            Pair p;
            const int kindA = kind == PAIR_BOX_BOX ? 0 : (kind == PAIR_SPHERE_BOX ? 1 : 2);
            const int kindB = kind == PAIR_BOX_BOX || kind == PAIR_SPHERE_BOX ? 0 : 2;
            const int points = kind == PAIR_HULL64 ? 64 : 16;
            p.m_a = makeSide(random, kindA, points);
            p.m_b = makeSide(random, kindB, points);
            p.m_ta = hkTransform(random.rotation(), random.vector(-1.0f, 1.0f));
            // Mostly apart, some overlapping: centres 0.55 to 1.3 times the bounding radii apart.
            hkVector4 offset = random.unitVector();
            offset.mul4((p.m_a.m_bound + p.m_b.m_bound) * random.range(0.55f, 1.3f));
            p.m_tb = hkTransform(random.rotation(), hkVector4::getZero());
            p.m_tb.getTranslation().setAdd4(p.m_ta.getTranslation(), offset);
            p.m_aTb.setMulInverseMul(p.m_ta, p.m_tb);
            hkpGsk::initCache(p.m_cache, p.m_a.m_shape, p.m_b.m_shape, p.m_aTb);
            m_pairs[kind].push_back(p);
        }
}

World& world()
{
    static World w;
    return w;
}

// One query: the surface distance, with its iteration count and whether the penetration solver ran.
HK_FORCE_INLINE hkReal query(const Pair& p, hkpGskCache& cache, int& passes, int& penetrations)
{
    hkpGsk gsk;
    gsk.init(p.m_a.m_shape, p.m_b.m_shape, cache);
    hkVector4 out;
    gsk.getClosestPoint(p.m_a.m_shape, p.m_b.m_shape, p.m_aTb, out);
    if (gsk.m_cacheChanged) gsk.getClosestFeature(cache);
    passes += gsk.m_numPasses;
    penetrations += gsk.m_penetrationRan;
    return out(3) - p.m_a.m_shape->getRadius() - p.m_b.m_shape->getRadius();
}

void BM_Gsk(benchmark::State& state, int kind, bool warm)
{
    World& w = world();
    std::vector<Pair>& pairs = w.m_pairs[kind];
    std::vector<hkpGskCache> caches(pairs.size());
    int passes = 0, penetrations = 0, queries = 0;
    for (size_t i = 0; i < pairs.size(); ++i)
    {
        caches[i] = pairs[i].m_cache;
        if (warm) query(pairs[i], caches[i], passes, penetrations);
    }
    passes = penetrations = 0;
    hkReal sum = 0.0f;
    for (auto _ : state)
        for (size_t i = 0; i < pairs.size(); ++i)
        {
            hkpGskCache cache = warm ? caches[i] : pairs[i].m_cache;
            sum += query(pairs[i], cache, passes, penetrations);
            if (warm) caches[i] = cache;
            ++queries;
        }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(int64_t(queries));
    state.counters["passes"] = double(passes) / double(queries > 0 ? queries : 1);
    state.counters["penetration%"] = 100.0 * double(penetrations) / double(queries > 0 ? queries : 1);
}

#ifdef NE_BENCH_WITH_BULLET
struct BulletPair
{
    std::unique_ptr<btConvexShape> m_a, m_b;
    btTransform m_ta, m_tb;
};

btTransform toBullet(const hkTransform& t)
{
    btMatrix3x3 m;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) m[r][c] = t.getRotation().getColumn(c)(r);
    const hkVector4& p = t.getTranslation();
    return btTransform(m, btVector3(p(0), p(1), p(2)));
}

std::unique_ptr<btConvexShape> toBullet(const Side& s)
{
    if (s.m_kind == 0)
    {
        const hkVector4& h = s.m_halfExtents;
        auto box =
            std::make_unique<btBoxShape>(btVector3(h(0) + kBoxRadius, h(1) + kBoxRadius, h(2) + kBoxRadius));
        box->setMargin(kBoxRadius);
        return box;
    }
    if (s.m_kind == 1) return std::make_unique<btSphereShape>(s.m_shape->getRadius());
    auto hull = std::make_unique<btConvexHullShape>();
    for (const hkVector4& p : s.m_points) hull->addPoint(btVector3(p(0), p(1), p(2)), false);
    hull->recalcLocalAabb();
    hull->setMargin(kHullRadius);
    return hull;
}

std::vector<BulletPair>& bulletPairs(int kind)
{
    static std::vector<BulletPair> pairs[NUM_PAIR_KINDS];
    if (pairs[kind].empty())
        for (const Pair& p : world().m_pairs[kind])
        {
            BulletPair b;
            b.m_a = toBullet(p.m_a);
            b.m_b = toBullet(p.m_b);
            b.m_ta = toBullet(p.m_ta);
            b.m_tb = toBullet(p.m_tb);
            pairs[kind].push_back(std::move(b));
        }
    return pairs[kind];
}

HK_FORCE_INLINE btScalar bulletQuery(const BulletPair& p, btVoronoiSimplexSolver& simplex,
                                     btGjkEpaPenetrationDepthSolver& epa)
{
    btGjkPairDetector detector(p.m_a.get(), p.m_b.get(), &simplex, &epa);
    btDiscreteCollisionDetectorInterface::ClosestPointInput input;
    input.m_transformA = p.m_ta;
    input.m_transformB = p.m_tb;
    btPointCollector output;
    detector.getClosestPoints(input, output, nullptr);
    return output.m_hasResult ? output.m_distance : btScalar(BT_LARGE_FLOAT);
}

void BM_Bullet(benchmark::State& state, int kind)
{
    std::vector<BulletPair>& pairs = bulletPairs(kind);
    btVoronoiSimplexSolver simplex;
    btGjkEpaPenetrationDepthSolver epa;
    int queries = 0;
    btScalar sum = 0;
    for (auto _ : state)
        for (const BulletPair& p : pairs)
        {
            sum += bulletQuery(p, simplex, epa);
            ++queries;
        }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(int64_t(queries));
}

// The two answer the same pairs alike: prints how many distances differ by more than 1e-3.
void checkAgreement()
{
    btVoronoiSimplexSolver simplex;
    btGjkEpaPenetrationDepthSolver epa;
    for (int kind = 0; kind < NUM_PAIR_KINDS; ++kind)
    {
        int differ = 0, overlapping = 0;
        double worst = 0.0;
        std::vector<Pair>& pairs = world().m_pairs[kind];
        for (size_t i = 0; i < pairs.size(); ++i)
        {
            hkpGskCache cache = pairs[i].m_cache;
            int passes = 0, penetrations = 0;
            const double ours = query(pairs[i], cache, passes, penetrations);
            const double theirs = bulletQuery(bulletPairs(kind)[i], simplex, epa);
            overlapping += ours < 0.0 ? 1 : 0;
            worst = std::max(worst, std::fabs(ours - theirs));
            differ += std::fabs(ours - theirs) > 1e-3 ? 1 : 0;
        }
        printf("%-10s distances agreeing with Bullet within 1e-3: %d of %d (%d overlapping, largest "
               "difference %.2g)\n",
               kKindNames[kind], int(pairs.size()) - differ, int(pairs.size()), overlapping, worst);
    }
}
#endif

void registerAll()
{
    for (int kind = 0; kind < NUM_PAIR_KINDS; ++kind)
    {
        benchmark::RegisterBenchmark((std::string("Gsk/") + kKindNames[kind] + "/cold").c_str(), BM_Gsk, kind,
                                     false);
        benchmark::RegisterBenchmark((std::string("Gsk/") + kKindNames[kind] + "/warm").c_str(), BM_Gsk, kind,
                                     true);
#ifdef NE_BENCH_WITH_BULLET
        benchmark::RegisterBenchmark((std::string("Bullet/") + kKindNames[kind]).c_str(), BM_Bullet, kind);
#endif
    }
}

void printRatios(const hkBenchRatioReporter& reporter)
{
#ifdef NE_BENCH_WITH_BULLET
    // Bullet's rate over ours is our time over Bullet's.
    for (int kind = 0; kind < NUM_PAIR_KINDS; ++kind)
    {
        const std::string bullet = std::string("Bullet/") + kKindNames[kind];
        const std::string cold = std::string("Gsk/") + kKindNames[kind] + "/cold";
        const std::string warm = std::string("Gsk/") + kKindNames[kind] + "/warm";
        reporter.printRatio((std::string("time ours/Bullet, cold cache: ") + kKindNames[kind]).c_str(),
                            bullet, cold);
        reporter.printRatio((std::string("time ours/Bullet, warm cache: ") + kKindNames[kind]).c_str(),
                            bullet, warm);
    }
    printf("\n");
    checkAgreement();
#else
    for (int kind = 0; kind < NUM_PAIR_KINDS; ++kind)
        reporter.printRatio((std::string("warm over cold cache: ") + kKindNames[kind]).c_str(),
                            std::string("Gsk/") + kKindNames[kind] + "/warm",
                            std::string("Gsk/") + kKindNames[kind] + "/cold");
#endif
}
} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    registerAll();
    hkBenchRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printf("\nRatios:\n");
    printRatios(reporter);
    benchmark::Shutdown();
    return 0;
}
