// Closest-point queries per second of the convex kernel, with a fresh cache (cold) and with the cache of
// the previous query of the same pair (warm), on seeded pairs of boxes, sphere-box and hulls of 16 and 64
// points, a few of them overlapping. With Bullet found, its distance algorithm (Voronoi simplex, GJK-EPA
// penetration) runs the same pairs, margins matched to our convex radii, and the ratios printed are
// times: ours over Bullet's (below 1 is faster).
//
// Before the timings, an accuracy sweep: pairs set at gaps drawn log-uniformly in bins of one decade,
// each answer judged against the double-precision closest points of the two cores (the reference proves
// its own bounds), with Bullet on the same pairs beside ours: the worst error and the count of errors
// above 1e-4 per bin. First boxes, triangles and hulls of 4 to 32 points without convex radius at gaps
// 1e-6 to 1e-1, then all kinds with spheres, capsules and radii at gaps 1e-6 to 1. --sweep_pairs=N sets
// the pairs per bin (default 4000; 0 skips the sweep).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/support/hkBenchRatio.h"
#include "physics/dispatch/kernels/hkpGsk.h"
#include "tests/support/hkTestMemory.h"
#include "tests/support/physics/collide/hkpTestConvexDistance.h"
#include "tests/support/physics/collide/hkpTestShapes.h"

#ifdef NE_BENCH_WITH_BULLET
#include <BulletCollision/CollisionShapes/btBoxShape.h>
#include <BulletCollision/CollisionShapes/btCapsuleShape.h>
#include <BulletCollision/CollisionShapes/btConvexHullShape.h>
#include <BulletCollision/CollisionShapes/btSphereShape.h>
#include <BulletCollision/CollisionShapes/btTriangleShape.h>
#include <BulletCollision/NarrowPhaseCollision/btGjkEpaPenetrationDepthSolver.h>
#include <BulletCollision/NarrowPhaseCollision/btGjkPairDetector.h>
#include <BulletCollision/NarrowPhaseCollision/btPointCollector.h>
#include <BulletCollision/NarrowPhaseCollision/btVoronoiSimplexSolver.h>
#endif

namespace
{
// Passes over one kind. Each pass of a benchmark's timed loop queries all 256 pairs, so the time
// per iteration covers 256 queries; the items figure gives the rate per query.
constexpr int kNumPairs = 256;
constexpr hkReal kBoxRadius = 0.05f;
constexpr hkReal kHullRadius = 0.02f;

// The values index kKindNames and World::m_pairs and are passed to the benchmarks as their kind,
// so a new kind goes before NUM_PAIR_KINDS and needs a name and a case in World's constructor.
enum PairKind
{
    PAIR_BOX_BOX,
    PAIR_SPHERE_BOX,
    PAIR_HULL16,
    PAIR_HULL64,
    NUM_PAIR_KINDS
};

// In the order of PairKind. The names become part of the benchmark names, by which printRatios
// finds the results again.
const char* const kKindNames[NUM_PAIR_KINDS] = {"BoxBox", "SphereBox", "Hull16", "Hull64"};

// One shape of a pair with what is needed to build the same shape for Bullet. Only the fields of
// its own kind are filled: m_halfExtents for a box, m_points for a hull. Copying a Side copies the
// pointer, so the copies share one shape.
struct Side
{
    hkpConvexShape* m_shape = nullptr;
    std::vector<hkVector4> m_points; // hull points (for the peer)
    hkVector4 m_halfExtents;         // box core
    int m_kind = 0;                  // 0 box, 1 sphere, 2 hull
    // Radius about the shape's own origin that encloses it, convex radius included; World spaces
    // the pairs by it.
    hkReal m_bound = 0.0f;
};

// The two world transforms serve Bullet, m_aTb (B in A's space) serves our kernel. m_cache stays
// as initCache left it: the queries work on copies, so it remains a cold start.
struct Pair
{
    Side m_a, m_b;
    hkTransform m_ta, m_tb, m_aTb;
    hkpGskCache m_cache;
};

// The order of the members matters: m_threadMemory is built on m_memory, and both must stand
// before the constructor's body creates shapes. Destruction runs the other way, with the pairs
// going first.
struct World
{
    hkMallocMemory m_memory;
    hkScopedThreadMemory m_threadMemory{&m_memory};
    std::vector<Pair> m_pairs[NUM_PAIR_KINDS];
    World();
};

// Draws from the caller's random stream, so the order of the calls decides which shapes come out.
// hullPoints is used for hulls only.
Side makeSide(hkpTestRandom& random, int kind, int hullPoints)
{
    Side s;
    s.m_kind = kind;
    if (kind == 0)
    {
        hkpBoxShape* box = hkpTestShapes::randomBox(random, 0.3f, 1.0f, 0.0f);
        box->setRadius(kBoxRadius);
        // Taken as the core without the radius: m_bound and the Bullet box both add kBoxRadius to
        // it.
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
        // The farthest point from the origin plus the radius: with the farthest at 0.9 the bound
        // is 0.92.
        for (const hkVector4& p : s.m_points) s.m_bound = hkMath::max2(s.m_bound, p.length3() + kHullRadius);
    }
    return s;
}

// The seed is fixed, so each run builds the same pairs. All kinds share one stream: another draw,
// or a change of kNumPairs, alters the pairs that come after it.
World::World()
{
    hkpTestRandom random(2512);
    for (int kind = 0; kind < NUM_PAIR_KINDS; ++kind)
        for (int i = 0; i < kNumPairs; ++i)
        {
            Pair p;
            // Gives box and box (0, 0), sphere and box (1, 0), and two hulls (2, 2) for both hull
            // kinds, which differ only in their points.
            const int kindA = kind == PAIR_BOX_BOX ? 0 : (kind == PAIR_SPHERE_BOX ? 1 : 2);
            const int kindB = kind == PAIR_BOX_BOX || kind == PAIR_SPHERE_BOX ? 0 : 2;
            const int points = kind == PAIR_HULL64 ? 64 : 16;
            p.m_a = makeSide(random, kindA, points);
            p.m_b = makeSide(random, kindB, points);
            p.m_ta = hkTransform(random.rotation(), random.vector(-1.0f, 1.0f));
            // Mostly apart, some overlapping: centres 0.55 to 1.3 times the bounding radii apart.
            hkVector4 offset = random.unitVector();
            // With bounds 1.0 and 0.8 the centres lie 0.99 to 2.34 apart. From a factor of 1 up
            // the bounding spheres no longer overlap, so the shapes cannot either; below 1 they
            // may or may not.
            offset.mul4((p.m_a.m_bound + p.m_b.m_bound) * random.range(0.55f, 1.3f));
            p.m_tb = hkTransform(random.rotation(), hkVector4::getZero());
            p.m_tb.getTranslation().setAdd4(p.m_ta.getTranslation(), offset);
            p.m_aTb.setMulInverseMul(p.m_ta, p.m_tb);
            hkpGsk::initCache(p.m_cache, p.m_a.m_shape, p.m_b.m_shape, p.m_aTb);
            m_pairs[kind].push_back(p);
        }
}

// Built at the first call and kept until the program ends. The benchmarks call it before their
// timed loop, so building the pairs is not measured.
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
    // Writes the features found back to the caller's cache, which is what makes the next query of
    // this pair a warm one. When nothing changed, the cache already holds them.
    if (gsk.m_cacheChanged) gsk.getClosestFeature(cache);
    passes += gsk.m_numPasses;
    penetrations += gsk.m_penetrationRan;
    // out(3) is the distance of the cores, so both radii come off: two boxes with cores 0.25 apart
    // have surfaces 0.15 apart. A negative result means the shapes overlap.
    return out(3) - p.m_a.m_shape->getRadius() - p.m_b.m_shape->getRadius();
}

// Times all pairs of one kind. Cold starts each query from the pair's initial cache; warm starts
// from the cache that the previous query of the same pair left.
void BM_Gsk(benchmark::State& state, int kind, bool warm)
{
    World& w = world();
    std::vector<Pair>& pairs = w.m_pairs[kind];
    std::vector<hkpGskCache> caches(pairs.size());
    int passes = 0, penetrations = 0, queries = 0;
    for (size_t i = 0; i < pairs.size(); ++i)
    {
        caches[i] = pairs[i].m_cache;
        // One untimed query for each pair, so that even the first timed pass finds a warm cache.
        if (warm) query(pairs[i], caches[i], passes, penetrations);
    }
    // Drops what the warming queries counted, so the averages below cover the timed queries alone.
    passes = penetrations = 0;
    hkReal sum = 0.0f;
    for (auto _ : state)
        for (size_t i = 0; i < pairs.size(); ++i)
        {
            // Both modes work on a copy: cold must leave m_cache untouched for the next pass,
            // while warm stores its copy back after the query.
            hkpGskCache cache = warm ? caches[i] : pairs[i].m_cache;
            sum += query(pairs[i], cache, passes, penetrations);
            if (warm) caches[i] = cache;
            ++queries;
        }
    // Uses the sum of the distances, so that the compiler cannot remove the queries as dead work.
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(int64_t(queries));
    // Averages per query; the divisor of 1 avoids a division by zero when no query ran. With 64
    // penetration runs in 256 queries the next counter shows 25.
    state.counters["passes"] = double(passes) / double(queries > 0 ? queries : 1);
    state.counters["penetration%"] = 100.0 * double(penetrations) / double(queries > 0 ? queries : 1);
}

#ifdef NE_BENCH_WITH_BULLET
// Owns its two shapes, so it can be moved but not copied. Bullet takes both world transforms
// instead of the relative one.
struct BulletPair
{
    std::unique_ptr<btConvexShape> m_a, m_b;
    btTransform m_ta, m_tb;
};

btTransform toBullet(const hkTransform& t)
{
    btMatrix3x3 m;
    // Bullet's matrix is indexed by row first and ours is read by column, so the elements are
    // placed one by one to avoid a transpose.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) m[r][c] = t.getRotation().getColumn(c)(r);
    const hkVector4& p = t.getTranslation();
    return btTransform(m, btVector3(p(0), p(1), p(2)));
}

// Builds the Bullet shape with the same core and the same rounded surface as ours. How the radius
// goes in depends on the kind, since Bullet counts the margin differently.
std::unique_ptr<btConvexShape> toBullet(const Side& s)
{
    if (s.m_kind == 0)
    {
        const hkVector4& h = s.m_halfExtents;
        // Bullet's box takes its outer half extents and keeps the margin inside them. A core of
        // 0.5 goes in as 0.55, and with the margin of 0.05 its core is 0.5 again.
        auto box =
            std::make_unique<btBoxShape>(btVector3(h(0) + kBoxRadius, h(1) + kBoxRadius, h(2) + kBoxRadius));
        box->setMargin(kBoxRadius);
        return box;
    }
    if (s.m_kind == 1) return std::make_unique<btSphereShape>(s.m_shape->getRadius());
    auto hull = std::make_unique<btConvexHullShape>();
    // The false puts off the bounds, which are then computed once after the last point. Unlike the
    // box, a hull has its margin added outside its points, so they go in unchanged.
    for (const hkVector4& p : s.m_points) hull->addPoint(btVector3(p(0), p(1), p(2)), false);
    hull->recalcLocalAabb();
    hull->setMargin(kHullRadius);
    return hull;
}

// Converts a kind's pairs at the first request and keeps them. Entry i matches entry i of
// world().m_pairs[kind], on which checkAgreement relies.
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
    // The detector is new for each query, so no separating axis carries over from the last one:
    // Bullet starts cold here even where our warm cache is measured against it.
    btGjkPairDetector detector(p.m_a.get(), p.m_b.get(), &simplex, &epa);
    btDiscreteCollisionDetectorInterface::ClosestPointInput input;
    input.m_transformA = p.m_ta;
    input.m_transformB = p.m_tb;
    btPointCollector output;
    detector.getClosestPoints(input, output, nullptr);
    // The distance includes the margins and is negative in overlap, like that of query(). A query
    // without result returns a huge value, which shows up as a disagreement or an error and not as
    // a match.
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
            // Overlap is judged by the sign of our distance alone.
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

// ---- Accuracy sweep

// The surface distance our kernel answers for a gap pair, from a fresh cache as an agent starts it.
double oursOnGapPair(const hkpTestGapPair& p)
{
    hkTransform aTb;
    aTb.setMulInverseMul(p.m_transformA, p.m_transformB);
    hkpGskCache cache;
    hkpGsk::initCacheFromShapes(cache, p.m_a.m_shape, p.m_b.m_shape, aTb);
    hkpGsk gsk;
    gsk.init(p.m_a.m_shape, p.m_b.m_shape, cache);
    hkVector4 out;
    gsk.getClosestPoint(p.m_a.m_shape, p.m_b.m_shape, aTb, out);
    // Converted before the radii come off, so the subtraction adds no rounding of hkReal's
    // precision, which would count at gaps near 1e-6.
    return double(out(3)) - p.m_a.m_radius - p.m_b.m_radius;
}

#ifdef NE_BENCH_WITH_BULLET
btTransform toBulletDouble(const Vec3d& origin, const Vec3d& x, const Vec3d& y, const Vec3d& z)
{
    // The constructor takes the elements row by row, so the axes x, y and z end up as the columns.
    btMatrix3x3 m(btScalar(x.x), btScalar(y.x), btScalar(z.x), btScalar(x.y), btScalar(y.y), btScalar(z.y),
                  btScalar(x.z), btScalar(y.z), btScalar(z.z));
    return btTransform(m, btVector3(btScalar(origin.x), btScalar(origin.y), btScalar(origin.z)));
}

// Bullet's shape for one side and its transform: the same core and the radius as its margin. A capsule
// runs along its own y axis, so its frame turns y onto our capsule's segment.
std::unique_ptr<btConvexShape> toBulletCore(const hkpTestCoreShape& s, const hkTransform& t, btTransform& out)
{
    // Set before the switch because the capsule case multiplies its own frame onto it.
    out = toBullet(t);
    const btScalar r = btScalar(s.m_radius);
    switch (s.m_kind)
    {
        case TEST_CORE_BOX:
        {
            const hkVector4& h = s.m_core[0];
            auto box = std::make_unique<btBoxShape>(btVector3(h(0) + r, h(1) + r, h(2) + r));
            box->setMargin(r);
            return box;
        }
        case TEST_CORE_TRIANGLE:
        {
            auto tri =
                std::make_unique<btTriangleShape>(btVector3(s.m_core[0](0), s.m_core[0](1), s.m_core[0](2)),
                                                  btVector3(s.m_core[1](0), s.m_core[1](1), s.m_core[1](2)),
                                                  btVector3(s.m_core[2](0), s.m_core[2](1), s.m_core[2](2)));
            // Set even when r is 0: Bullet's shapes start with a margin above zero, which would
            // shorten the distances.
            tri->setMargin(r);
            return tri;
        }
        case TEST_CORE_HULL:
        {
            auto hull = std::make_unique<btConvexHullShape>();
            for (const hkVector4& p : s.m_core) hull->addPoint(btVector3(p(0), p(1), p(2)), false);
            hull->recalcLocalAabb();
            hull->setMargin(r);
            return hull;
        }
        case TEST_CORE_SPHERE:
            return std::make_unique<btSphereShape>(r);
        default:
        {
            // The capsule: its core is the segment from a to b. The two must differ, since the
            // axis is divided by their distance.
            const Vec3d a(s.m_core[0]), b(s.m_core[1]);
            const double length = (b - a).length();
            const Vec3d y = (b - a) * (1.0 / length);
            // Picks an axis well away from y, so the cross product cannot vanish. Its length is
            // above 0.8 with the x axis and, as y.z is then at most 0.8, at least 0.6 with the z
            // axis.
            const Vec3d helper = std::fabs(y.x) < 0.6 ? Vec3d(1, 0, 0) : Vec3d(0, 0, 1);
            const Vec3d x = helper.cross(y) * (1.0 / helper.cross(y).length());
            const Vec3d z = x.cross(y);
            // Multiplied on the right: the capsule's frame maps into the shape's space first, then
            // into the world. Its origin is the segment's middle, where Bullet centres a capsule.
            out = out * toBulletDouble((a + b) * 0.5, x, y, z);
            // Bullet's height is the length of the segment without the round caps, so it equals
            // the core's length.
            return std::make_unique<btCapsuleShape>(r, btScalar(length));
        }
    }
}

double bulletOnGapPair(const hkpTestGapPair& p)
{
    BulletPair b;
    b.m_a = toBulletCore(p.m_a, p.m_transformA, b.m_ta);
    b.m_b = toBulletCore(p.m_b, p.m_transformB, b.m_tb);
    btVoronoiSimplexSolver simplex;
    btGjkEpaPenetrationDepthSolver epa;
    return double(bulletQuery(b, simplex, epa));
}
#endif

// The figures of one decade of gaps. Index 0 is ours and 1 is Bullet's, which stays zero in a
// build without Bullet.
struct SweepBin
{
    int m_pairs = 0;
    int m_over[2] = {0, 0}; // ours, Bullet's
    double m_worst[2] = {0.0, 0.0};
    double m_worstGap = 0.0; // of our worst
};

// The printed lines spell out 1e-4 as text, so a new limit must be changed there too.
constexpr double kSweepLimit = 1e-4;

// Bin k covers the decade from 10^(firstDecade + k): with -6 and 5 bins the gaps run from 1e-6 to
// 1e-1. A line is printed for each bin, and the reference's own uncertainty once at the end.
void accuracySweep(const char* title, const std::vector<hkpTestCoreKind>& kinds, hkReal maxRadius,
                   int firstDecade, int numBins, int pairsPerBin)
{
    // A negative firstDecade wraps in the unsigned cast and the sum wraps back: -6 with 5 bins
    // gives seed 5149, with 6 bins 5150. So the two sweeps draw different streams, the same in
    // each run.
    hkpTestRandom random(5150 + hkUint64(firstDecade) + hkUint64(numBins));
    printf("%s\n", title);
    double uncertified = 0.0;
    for (int bin = 0; bin < numBins; ++bin)
    {
        SweepBin result;
        const double lo = std::pow(10.0, firstDecade + bin);
        for (int i = 0; i < pairsPerBin; ++i)
        {
            // Uniform in the exponent: a draw of 0.5 at lo = 1e-6 gives a gap of about 3.2e-6, so
            // small gaps within the decade are not drowned by large ones.
            const double gap = lo * std::pow(10.0, double(random.nextReal01()));
            const hkpTestGapPair p = hkpTestMakeGapPair(random, kinds, maxRadius, gap);
            // The largest span between the reference's distance and its proven lower bound, over
            // all bins. Errors no larger than this say nothing about either kernel.
            uncertified = std::max(uncertified, p.m_closest.m_distance - p.m_closest.m_lowerBound);
            double errors[2] = {std::fabs(oursOnGapPair(p) - p.m_reference), 0.0};
#ifdef NE_BENCH_WITH_BULLET
            errors[1] = std::fabs(bulletOnGapPair(p) - p.m_reference);
#endif
            for (int side = 0; side < 2; ++side)
            {
                result.m_over[side] += errors[side] > kSweepLimit ? 1 : 0;
                if (errors[side] > result.m_worst[side])
                {
                    result.m_worst[side] = errors[side];
                    if (side == 0) result.m_worstGap = p.m_reference;
                }
            }
            ++result.m_pairs;
        }
        printf("  gaps %.0e..%.0e: %5d pairs; ours: worst %.2g (at gap %.2g), %4d over 1e-4", lo, lo * 10.0,
               result.m_pairs, result.m_worst[0], result.m_worstGap, result.m_over[0]);
#ifdef NE_BENCH_WITH_BULLET
        printf("; Bullet: worst %.2g, %4d over 1e-4", result.m_worst[1], result.m_over[1]);
#endif
        printf("\n");
    }
    printf("  (reference: upper minus lower bound at most %.2g)\n", uncertified);
}

// A count of zero or less skips both sweeps. The first has plain cores over five decades, the
// second adds round shapes and radii and a sixth decade, up to gaps of 1.
void runAccuracySweeps(int pairsPerBin)
{
    if (pairsPerBin <= 0) return;
    World& w = world(); // the thread memory the shapes come from
    (void)w;
    accuracySweep("Accuracy: boxes, triangles, hulls of 4-32 points, convex radius 0",
                  {TEST_CORE_BOX, TEST_CORE_TRIANGLE, TEST_CORE_HULL}, 0.0f, -6, 5, pairsPerBin);
    accuracySweep("Accuracy: all kinds with spheres, capsules and convex radii up to 0.1",
                  {TEST_CORE_BOX, TEST_CORE_TRIANGLE, TEST_CORE_HULL, TEST_CORE_SPHERE, TEST_CORE_CAPSULE},
                  0.1f, -6, 6, pairsPerBin);
    printf("\n");
}

// printRatios builds the same names again to look up the results, so the two must be changed
// together.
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
        // With Bullet at 2 million queries per second and ours at 4 million this prints 0.5: ours
        // takes half the time. Bullet's one result serves both the cold and the warm ratio.
        reporter.printRatio((std::string("time ours/Bullet, cold cache: ") + kKindNames[kind]).c_str(),
                            bullet, cold);
        reporter.printRatio((std::string("time ours/Bullet, warm cache: ") + kKindNames[kind]).c_str(),
                            bullet, warm);
    }
    printf("\n");
    checkAgreement();
#else
    // Without Bullet our own two modes are compared: above 1 means that the kept cache speeds up
    // the queries.
    for (int kind = 0; kind < NUM_PAIR_KINDS; ++kind)
        reporter.printRatio((std::string("warm over cold cache: ") + kKindNames[kind]).c_str(),
                            std::string("Gsk/") + kKindNames[kind] + "/warm",
                            std::string("Gsk/") + kKindNames[kind] + "/cold");
#endif
}
} // namespace

int main(int argc, char** argv)
{
    int sweepPairs = 4000;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--sweep_pairs=", 14) == 0)
        {
            // The prefix is 14 characters long, and the number follows it. Text that is not a
            // number reads as 0 and so skips the sweeps.
            sweepPairs = std::atoi(argv[i] + 14);
            // Takes the argument out of the list, since the benchmark library does not know it and
            // the check below would end the program. Stepping i back makes the loop look at the
            // argument that moved into its place.
            for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
            --argc;
            --i;
        }
    runAccuracySweeps(sweepPairs);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    registerAll();
    hkBenchRatioReporter reporter;
    // The reporter collects the results during the run, so the ratios can be printed only
    // afterwards.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printf("\nRatios:\n");
    printRatios(reporter);
    benchmark::Shutdown();
    return 0;
}
