// The broad phase's step work: updateAabbs over moving boxes (1k, 4k and 16k boxes, about 2 and 8 overlaps
// per box, small and large motion; ours as it chooses, and walking every endpoint for comparison), batch add
// and remove, and closest-hit rays. Each line runs beside a
// brute-force pass over the same boxes and, when Bullet is found, beside btAxisSweep3 (same world bounds)
// and btDbvtBroadphase on the same seeded motion; pair counts are checked against each other when the update
// lines ran. Each line is the median of five repetitions run in random order with all others.
#include "bench/support/hkBenchRatio.h"
#include "physics/collide/broadphase/hkp3AxisSweep.h"
#include "physics/collide/broadphase/hkpBroadPhasePairDispatcher.h"
#include "tests/physics/collide/broadphase/hkpSweepTestWorld.h"
#include "tests/support/hkTestMemory.h"

#ifdef NE_BENCH_WITH_BULLET
#include <btBulletCollisionCommon.h>
#endif

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace
{

const float kHalfWorld = 50.0f;  // boxes live in [-50, 50]^3
const float kWorldBound = 60.0f; // the broad phases' world box
// The precomputed frames bound the memory: a scene stores this many boxes per cube, however many
// steps a benchmark runs.
const int kFrames = 32;          // precomputed frames, played forward and back

// A seeded scene of moving cubes: frames of boxes computed up front so that every broad phase is fed the
// same boxes and the motion itself is not timed.
struct MovingScene
{
    MovingScene(int n, float overlapsPerBox, float motionFraction)
    {
        // The seed depends only on n, so a given configuration gets the same boxes in every
        // benchmark that asks for it.
        std::mt19937 rng(2024u + unsigned(n));
        // Two cubes of side s overlap with probability (2s / L)^3: choose s for the wanted overlaps per box.
        const float L = 2.0f * kHalfWorld;
        // Solves n * (2s / L)^3 = overlapsPerBox for s. With 1000 boxes and 8 overlaps the cube
        // root of 0.008 is 0.2, so s = 0.5 * 100 * 0.2 = 10.
        m_size = 0.5f * L * std::cbrt(overlapsPerBox / float(n));
        std::uniform_real_distribution<float> pos(-kHalfWorld + m_size, kHalfWorld - m_size),
            dir(-1.0f, 1.0f);
        std::vector<hkVector4> centre(static_cast<size_t>(n)), velocity(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i)
        {
            centre[size_t(i)] = hkVector4(pos(rng), pos(rng), pos(rng));
            hkVector4 v(dir(rng), dir(rng), dir(rng));
            v.normalize3();
            // The velocity is a distance per frame, not per second, and scales with the cube: at
            // size 10 a fraction of 0.005 moves a box 0.05 per frame and a fraction of 0.5 moves
            // it 5.
            v.mul4(motionFraction * m_size);
            velocity[size_t(i)] = v;
        }
        m_frames.resize(size_t(kFrames));
        for (int f = 0; f < kFrames; ++f)
        {
            std::vector<hkAabb>& boxes = m_frames[size_t(f)];
            boxes.resize(size_t(n));
            for (int i = 0; i < n; ++i)
            {
                hkVector4& c = centre[size_t(i)];
                hkVector4& v = velocity[size_t(i)];
                // The move comes before the box is stored, so frame 0 already lies one step past
                // the random start positions.
                c.add4(v);
                // The velocity flips only after the centre has crossed the limit, so a box may
                // stick out for one frame. In the worst configuration, size 10 and step 5, the
                // centre goes from at most 45 to at most 50 and the box's edge to 55, still within
                // kWorldBound. The next step takes it back by the same amount, so it does not flip
                // twice in a row.
                for (int a = 0; a < 3; ++a)
                    if (std::fabs(c(a)) > kHalfWorld - 0.5f * m_size) v(a) = -v(a);
                hkVector4 h;
                h.setAll3(0.5f * m_size);
                boxes[size_t(i)].m_min.setSub4(c, h);
                boxes[size_t(i)].m_max.setAdd4(c, h);
            }
        }
    }
    // Ping-pong through the frames: the motion stays continuous.
    const std::vector<hkAabb>& frame(long step) const
    {
        // A cycle is 62 steps, and the two end frames occur once in it. Step 31 gives frame 31,
        // step 32 gives 62 - 32 = 30, step 61 gives frame 1 and step 62 starts again at frame 0.
        // The step must not be negative.
        long p = step % (2 * kFrames - 2);
        return m_frames[size_t(p < kFrames ? p : 2 * kFrames - 2 - p)];
    }

    float m_size;
    std::vector<std::vector<hkAabb>> m_frames;
};

// Our broad phase with every box added; one step = updateAabbs + the world's duplicate removal.
struct OurSide
{
    explicit OurSide(const std::vector<hkAabb>& boxes,
                     hkp3AxisSweep::UpdateBatching batching = hkp3AxisSweep::BATCH_WHEN_FASTER)
        : m_bp(hkpCreateTestSweep(kWorldBound, 0)), m_handles(boxes.size())
    {
        // Set before any step, so every updateAabbs call of this object runs in the requested
        // mode.
        m_bp->setUpdateBatching(batching);
        hkArray<hkpBroadPhaseHandle*> hs;
        hkArray<hkAabb> bs;
        for (size_t i = 0; i < boxes.size(); ++i)
        {
            // The sweep and its pairs refer to the handles by address, so m_handles gets its full
            // size in the initialiser list and must not be resized later.
            hs.pushBack(&m_handles[i]);
            bs.pushBack(boxes[i]);
            m_pointers.push_back(&m_handles[i]);
        }
        hkArray<hkpBroadPhasePair> pairs;
        m_bp->addObjectBatch(hs, bs, pairs);
        m_numPairs = pairs.getSize();
    }
    // Runs before the members are destroyed, so the handles still exist when the sweep is
    // released.
    ~OurSide() { m_bp->removeReference(); }
    void step(const std::vector<hkAabb>& boxes)
    {
        // Both lists are emptied first so that the counts below cover this step alone.
        m_added.clear();
        m_removed.clear();
        m_bp->updateAabbs(m_pointers.data(), boxes.data(), int(boxes.size()), m_added, m_removed);
        // Must come before the counting: m_numPairs is kept only by adding differences, so an
        // entry that should cancel out would shift it for good. With 5 pairs added and 3 removed,
        // m_numPairs grows by 2 and m_churn by 8.
        hkpBroadPhasePairDispatcher::removeDuplicates(m_added, m_removed);
        m_numPairs += m_added.getSize() - m_removed.getSize();
        m_churn += m_added.getSize() + m_removed.getSize();
    }

    hkp3AxisSweep* m_bp;
    std::vector<hkpTypedBroadPhaseHandle> m_handles;
    std::vector<hkpBroadPhaseHandle*> m_pointers;
    hkArray<hkpBroadPhasePair> m_added, m_removed;
    long m_numPairs = 0;
    long m_churn = 0;
};

// The baseline: every step from scratch, sort by x and sweep.
struct BruteForceSide
{
    // Sorts box indices by minimum x, then tests each box against those after it until one starts
    // beyond its maximum x. Looking only forward counts each pair once. No pairs are carried over
    // between calls, so any frame can be passed at any time.
    long step(const std::vector<hkAabb>& boxes)
    {
        // The vector is a member, so its storage is reused and steps after the first need no
        // allocation for the same number of boxes.
        m_order.resize(boxes.size());
        for (size_t i = 0; i < boxes.size(); ++i) m_order[i] = int(i);
        std::sort(m_order.begin(), m_order.end(),
                  [&](int a, int b) { return boxes[size_t(a)].m_min(0) < boxes[size_t(b)].m_min(0); });
        long pairs = 0;
        for (size_t i = 0; i < m_order.size(); ++i)
        {
            const hkAabb& a = boxes[size_t(m_order[i])];
            for (size_t j = i + 1; j < m_order.size(); ++j)
            {
                const hkAabb& b = boxes[size_t(m_order[j])];
                // All later boxes start at least as far along x, so none of them can overlap a.
                // Boxes that just touch in x are not cut off here and go on to overlaps().
                if (b.m_min(0) > a.m_max(0)) break;
                pairs += a.overlaps(b);
            }
        }
        return pairs;
    }
    std::vector<int> m_order;
};

#ifdef NE_BENCH_WITH_BULLET
btVector3 toBt(const hkVector4& v)
{
    return btVector3(v(0), v(1), v(2));
}

// A Bullet broad phase with every box as a proxy; one step = setAabb for each + calculateOverlappingPairs.
struct BulletSide
{
    BulletSide(const std::vector<hkAabb>& boxes, bool dbvt) : m_dispatcher(&m_config)
    {
        btVector3 lo(-kWorldBound, -kWorldBound, -kWorldBound), hi(kWorldBound, kWorldBound, kWorldBound);
        // The sweep needs its capacity up front, as a 16-bit number: the box count plus 16, at
        // most 32766. For 16000 boxes that is 16016. The tree has no such limit.
        if (dbvt)
            m_bp.reset(new btDbvtBroadphase());
        else
            m_bp.reset(new btAxisSweep3(lo, hi, (unsigned short)std::min<size_t>(boxes.size() + 16, 32766)));
        // Group 1 with mask -1 lets every box pair with every other, so Bullet's filter rejects
        // nothing. Proxies are created in box order, and the code that turns an id back into a box
        // index relies on that.
        for (size_t i = 0; i < boxes.size(); ++i)
            m_proxies.push_back(m_bp->createProxy(toBt(boxes[i].m_min), toBt(boxes[i].m_max),
                                                  BOX_SHAPE_PROXYTYPE, nullptr, 1, -1, &m_dispatcher));
        // Builds the starting pairs here, so that the first timed step is an update and not the
        // initial fill.
        m_bp->calculateOverlappingPairs(&m_dispatcher);
    }
    ~BulletSide()
    {
        // The proxies belong to m_bp and have to be destroyed through it, while it and the
        // dispatcher still exist.
        for (btBroadphaseProxy* p : m_proxies) m_bp->destroyProxy(p, &m_dispatcher);
    }
    void step(const std::vector<hkAabb>& boxes)
    {
        // Every box is moved before the pairs are computed, so the pairs reflect one complete
        // frame.
        for (size_t i = 0; i < boxes.size(); ++i)
            m_bp->setAabb(m_proxies[i], toBt(boxes[i].m_min), toBt(boxes[i].m_max), &m_dispatcher);
        m_bp->calculateOverlappingPairs(&m_dispatcher);
    }
    long numPairs() const { return m_bp->getOverlappingPairCache()->getNumOverlappingPairs(); }

    // The member order matters: the dispatcher is constructed from this configuration and must be
    // destroyed before it.
    btDefaultCollisionConfiguration m_config;
    btCollisionDispatcher m_dispatcher;
    std::unique_ptr<btBroadphaseInterface> m_bp;
    std::vector<btBroadphaseProxy*> m_proxies;
};
#endif

// One update scene: the box count, the wanted overlaps per box and the motion per frame as a
// fraction of the cube size. Benchmarks receive its index in kConfigs as their argument.
struct Config
{
    int n;
    float overlaps;
    float motion;
};
// Entries 0, 4 and 8 are used elsewhere as the first of each box count, so the grouping by four
// must stay as it is.
const Config kConfigs[] = {
    {1000, 2, 0.005f},  {1000, 2, 0.5f},  {1000, 8, 0.005f},  {1000, 8, 0.5f},
    {4000, 2, 0.005f},  {4000, 2, 0.5f},  {4000, 8, 0.005f},  {4000, 8, 0.5f},
    {16000, 2, 0.005f}, {16000, 2, 0.5f}, {16000, 8, 0.005f}, {16000, 8, 0.5f},
};
const int kNumConfigs = int(sizeof(kConfigs) / sizeof(kConfigs[0]));

// The name is also the key by which results are looked up, so it must differ for every entry. The
// overlaps are cut to an integer and the motion becomes one of two words: {4000, 2, 0.5f} gives
// "4000 boxes, 2 overlaps, large motion".
std::string configName(const Config& c)
{
    return std::to_string(c.n) + " boxes, " + std::to_string(int(c.overlaps)) + " overlaps, " +
           (c.motion < 0.1f ? "small" : "large") + " motion";
}

// Builds a scene on first use and keeps it until the program ends, so repetitions and competing
// broad phases share the same boxes. Benchmarks call it before their timed loop.
const MovingScene& sceneFor(int index)
{
    static std::unique_ptr<MovingScene> scenes[kNumConfigs];
    if (!scenes[index])
        scenes[index].reset(
            new MovingScene(kConfigs[index].n, kConfigs[index].overlaps, kConfigs[index].motion));
    return *scenes[index];
}

// The memory is set up by the first call and stays until exit. Benchmarks that use our sweep call
// this before building it; checkPairCounts does not, and depends on BM_Update_Ours having run.
hkScopedTestMemory& benchMemory()
{
    static hkScopedTestMemory memory(16, 8 * 1024 * 1024);
    return memory;
}

void BM_Update_Ours(benchmark::State& state)
{
    benchMemory();
    const MovingScene& scene = sceneFor(int(state.range(0)));
    OurSide ours(scene.frame(0));
    // Frame 0 went into the constructor, so stepping starts at 1 and the first timed step already
    // moves the boxes.
    long step = 1;
    for (auto _ : state) ours.step(scene.frame(step++));
    // Items are boxes updated, in the same unit in every update benchmark, so their rates can be
    // divided by each other.
    state.SetItemsProcessed(state.iterations() * long(scene.frame(0).size()));
    state.counters["pairs"] = double(ours.m_numPairs);
    state.counters["churn/step"] = double(ours.m_churn) / double(step);
}

// The one-at-a-time walk alone: the update before the batch path, for an A/B in one run.
void BM_Update_OursWalk(benchmark::State& state)
{
    benchMemory();
    const MovingScene& scene = sceneFor(int(state.range(0)));
    OurSide ours(scene.frame(0), hkp3AxisSweep::BATCH_NEVER);
    long step = 1;
    for (auto _ : state) ours.step(scene.frame(step++));
    state.SetItemsProcessed(state.iterations() * long(scene.frame(0).size()));
    state.counters["pairs"] = double(ours.m_numPairs);
}

void BM_Update_BruteForce(benchmark::State& state)
{
    const MovingScene& scene = sceneFor(int(state.range(0)));
    BruteForceSide brute;
    long step = 1, pairs = 0;
    // Keeps the last step's count only. Reporting it as a counter also makes the result used, so
    // the sweep cannot be optimised away.
    for (auto _ : state) pairs = brute.step(scene.frame(step++));
    state.SetItemsProcessed(state.iterations() * long(scene.frame(0).size()));
    state.counters["pairs"] = double(pairs);
}

#ifdef NE_BENCH_WITH_BULLET
void BM_Update_BtAxisSweep3(benchmark::State& state)
{
    const MovingScene& scene = sceneFor(int(state.range(0)));
    // The flag selects btAxisSweep3 here; BM_Update_BtDbvt passes true for the tree.
    BulletSide bullet(scene.frame(0), false);
    long step = 1;
    for (auto _ : state) bullet.step(scene.frame(step++));
    state.SetItemsProcessed(state.iterations() * long(scene.frame(0).size()));
    state.counters["pairs"] = double(bullet.numPairs());
}

void BM_Update_BtDbvt(benchmark::State& state)
{
    const MovingScene& scene = sceneFor(int(state.range(0)));
    BulletSide bullet(scene.frame(0), true);
    long step = 1;
    for (auto _ : state) bullet.step(scene.frame(step++));
    state.SetItemsProcessed(state.iterations() * long(scene.frame(0).size()));
    state.counters["pairs"] = double(bullet.numPairs());
}
#endif

// Batch add of every box of the scene, then batch remove.
void BM_Batch_Ours(benchmark::State& state)
{
    benchMemory();
    const std::vector<hkAabb>& boxes = sceneFor(int(state.range(0))).frame(0);
    hkp3AxisSweep* bp = hkpCreateTestSweep(kWorldBound, 0);
    std::vector<hkpTypedBroadPhaseHandle> handles(boxes.size());
    hkArray<hkpBroadPhaseHandle*> hs;
    hkArray<hkAabb> bs;
    for (size_t i = 0; i < boxes.size(); ++i)
    {
        hs.pushBack(&handles[i]);
        bs.pushBack(boxes[i]);
    }
    hkArray<hkpBroadPhasePair> pairs;
    // Every iteration ends with all boxes removed again, so the next one adds the same handles to
    // an empty sweep. The pairs are cleared first so that the list does not grow from one
    // iteration to the next.
    for (auto _ : state)
    {
        pairs.clear();
        bp->addObjectBatch(hs, bs, pairs);
        bp->removeObjectBatch(hs, pairs);
    }
    state.SetItemsProcessed(state.iterations() * long(boxes.size()));
    bp->removeReference();
}

#ifdef NE_BENCH_WITH_BULLET
void BM_Batch_BtAxisSweep3(benchmark::State& state)
{
    const std::vector<hkAabb>& boxes = sceneFor(int(state.range(0))).frame(0);
    btDefaultCollisionConfiguration config;
    btCollisionDispatcher dispatcher(&config);
    btVector3 lo(-kWorldBound, -kWorldBound, -kWorldBound), hi(kWorldBound, kWorldBound, kWorldBound);
    btAxisSweep3 bp(lo, hi, (unsigned short)std::min<size_t>(boxes.size() + 16, 32766));
    std::vector<btBroadphaseProxy*> proxies(boxes.size());
    for (auto _ : state)
    {
        for (size_t i = 0; i < boxes.size(); ++i)
            proxies[i] = bp.createProxy(toBt(boxes[i].m_min), toBt(boxes[i].m_max), BOX_SHAPE_PROXYTYPE,
                                        nullptr, 1, -1, &dispatcher);
        bp.calculateOverlappingPairs(&dispatcher);
        // All proxies must be gone before the next iteration, as the capacity has room for only
        // one set plus 16: with 1000 boxes, a second set would not fit into 1016.
        for (btBroadphaseProxy* p : proxies) bp.destroyProxy(p, &dispatcher);
    }
    state.SetItemsProcessed(state.iterations() * long(boxes.size()));
}
#endif

// Closest-hit rays: the collector answers the entry fraction into the reported box.
float slabEnter(const hkVector4& from, const hkVector4& to, const hkAabb& box)
{
    // The part of the ray inside the box is narrowed axis by axis, starting from the whole ray. A
    // ray from x = -10 to x = 10 against a box from 2 to 4 enters at 12 / 20 = 0.6 and leaves at
    // 0.7. A start inside the box gives 0, and a miss gives 2, which no hit can reach.
    float t0 = 0.0f, t1 = 1.0f;
    for (int a = 0; a < 3; ++a)
    {
        float d = to(a) - from(a);
        // A ray parallel to this axis cannot be divided by d. It misses if it starts outside the
        // slab; otherwise the axis sets no limit.
        if (std::fabs(d) < 1e-12f)
        {
            if (from(a) < box.m_min(a) || from(a) > box.m_max(a)) return 2.0f;
            continue;
        }
        float inv = 1.0f / d;
        float ta = (box.m_min(a) - from(a)) * inv, tb = (box.m_max(a) - from(a)) * inv;
        // A ray running in the negative direction meets the maximum plane first, so the two are
        // swapped to keep ta as the entry.
        if (ta > tb) std::swap(ta, tb);
        t0 = std::max(t0, ta);
        t1 = std::min(t1, tb);
        // The comparison is strict, so a ray that only grazes an edge, with t0 equal to t1, still
        // counts as a hit.
        if (t0 > t1) return 2.0f;
    }
    return t0;
}

struct RaySet
{
    // The moving scene is a temporary, so its first frame is copied into m_boxes and the rest is
    // thrown away. A motion of zero leaves the boxes at their start positions.
    explicit RaySet(int numBoxes) : m_boxes(MovingScene(numBoxes, 2.0f, 0.0f).frame(0))
    {
        std::mt19937 rng(77);
        std::uniform_real_distribution<float> p(-kHalfWorld, kHalfWorld), d(-30.0f, 30.0f);
        for (int i = 0; i < 4096; ++i)
        {
            // The second point is drawn as an offset of up to 30 per axis, then shifted by the
            // start, so the ray lengths do not depend on where rays begin, and an end may lie
            // outside the scene.
            hkVector4 from(p(rng), p(rng), p(rng)), to(d(rng), d(rng), d(rng));
            to.add4(from);
            m_from.push_back(from);
            m_to.push_back(to);
        }
    }
    std::vector<hkAabb> m_boxes;
    std::vector<hkVector4> m_from, m_to;
};

// There are only two slots, and each keeps the first size it was asked for. This works with the
// sizes 1000 and 10000; a second size above 1000 would get the boxes of the first.
const RaySet& raySet(int numBoxes)
{
    static std::unique_ptr<RaySet> small, large;
    std::unique_ptr<RaySet>& s = numBoxes <= 1000 ? small : large;
    if (!s) s.reset(new RaySet(numBoxes));
    return *s;
}

// Finds the box behind a handle by its distance from m_base, so all handles must sit in one array
// in the same order as m_boxes. The caller sets the ray pointers and resets m_best to 2 before
// each cast; a value still above 1 afterwards means no hit.
struct ClosestHit : hkpBroadPhaseCastCollector
{
    hkReal addBroadPhaseHandle(const hkpBroadPhaseHandle* handle, int) override
    {
        float t =
            slabEnter(*m_from, *m_to,
                      (*m_boxes)[size_t(static_cast<const hkpTypedBroadPhaseHandle*>(handle) - m_base)]);
        if (t < m_best) m_best = t;
        // The answer stays within 0 to 1: the 2 that slabEnter gives for a miss is turned into 1,
        // the full length of the ray.
        return t <= 1.0f ? t : 1.0f;
    }
    const hkVector4* m_from;
    const hkVector4* m_to;
    const std::vector<hkAabb>* m_boxes;
    const hkpTypedBroadPhaseHandle* m_base;
    float m_best;
};

void BM_Rays_Ours(benchmark::State& state)
{
    benchMemory();
    const RaySet& rays = raySet(int(state.range(0)));
    OurSide ours(rays.m_boxes);
    ClosestHit collector;
    collector.m_boxes = &rays.m_boxes;
    collector.m_base = ours.m_handles.data();
    size_t r = 0;
    long hits = 0;
    for (auto _ : state)
    {
        hkpBroadPhase::BroadPhaseRayInput input;
        input.m_from = rays.m_from[r];
        // Both this and the collector hold pointers into the ray set, which lives until the
        // program ends and is not changed after it is built.
        input.m_toBase = &rays.m_to[r];
        collector.m_from = &rays.m_from[r];
        collector.m_to = &rays.m_to[r];
        collector.m_best = 2.0f;
        ours.m_bp->castRay(input, &collector, 0);
        // The comparison adds 1 for a hit and 0 for a miss.
        hits += collector.m_best <= 1.0f;
        // The 4096 rays are used in turn and then repeated, in the same order in every ray
        // benchmark, so the hit rates can be compared.
        r = (r + 1) % rays.m_from.size();
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["hit rate"] = double(hits) / double(state.iterations());
}

void BM_Rays_BruteForce(benchmark::State& state)
{
    const RaySet& rays = raySet(int(state.range(0)));
    size_t r = 0;
    long hits = 0;
    for (auto _ : state)
    {
        // Starts at the miss value, so best stays at 2 when no box is hit. Every box is tested,
        // without stopping early.
        float best = 2.0f;
        for (const hkAabb& b : rays.m_boxes)
            best = std::min(best, slabEnter(rays.m_from[r], rays.m_to[r], b));
        hits += best <= 1.0f;
        r = (r + 1) % rays.m_from.size();
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["hit rate"] = double(hits) / double(state.iterations());
}

#ifdef NE_BENCH_WITH_BULLET
// The Bullet counterpart of ClosestHit. It finds the box from the proxy's id, which requires ids
// that rise by one in the order of m_boxes, starting at m_firstId.
struct BtClosestHit : btBroadphaseRayCallback
{
    bool process(const btBroadphaseProxy* proxy) override
    {
        float t = slabEnter(m_from, m_to, (*m_boxes)[size_t(proxy->m_uniqueId - m_firstId)]);
        // The units differ: t is a fraction of the whole ray, while m_lambda_max is a distance
        // along the unit direction. With a ray of length 20, an entry at t = 0.25 sets the limit
        // to 5. A miss leaves it alone.
        if (t <= 1.0f && t * m_length < m_lambda_max) m_lambda_max = t * m_length;
        if (t < m_best) m_best = t;
        return true;
    }
    hkVector4 m_from, m_to;
    float m_length;
    const std::vector<hkAabb>* m_boxes;
    int m_firstId;
    float m_best;
};

void BM_Rays_BtDbvt(benchmark::State& state)
{
    const RaySet& rays = raySet(int(state.range(0)));
    BulletSide bullet(rays.m_boxes, true);
    BtClosestHit cb;
    cb.m_boxes = &rays.m_boxes;
    cb.m_firstId = bullet.m_proxies[0]->m_uniqueId;
    size_t r = 0;
    long hits = 0;
    for (auto _ : state)
    {
        btVector3 from = toBt(rays.m_from[r]), to = toBt(rays.m_to[r]);
        btVector3 dir = to - from;
        // The length is saved before dir is scaled to unit length, since process() needs it to
        // turn fractions into distances.
        cb.m_length = dir.length();
        dir /= cb.m_length;
        // A zero component gets a very large inverse instead of a division by zero. This and the
        // signs below are set by hand because rayTest reads them from the callback.
        cb.m_rayDirectionInverse.setValue(dir[0] == 0.0f ? BT_LARGE_FLOAT : 1.0f / dir[0],
                                          dir[1] == 0.0f ? BT_LARGE_FLOAT : 1.0f / dir[1],
                                          dir[2] == 0.0f ? BT_LARGE_FLOAT : 1.0f / dir[2]);
        for (int k = 0; k < 3; ++k) cb.m_signs[k] = cb.m_rayDirectionInverse[k] < 0.0f;
        // Has to be set again for each ray, because process() lowers it on every closer hit.
        cb.m_lambda_max = cb.m_length;
        cb.m_from = rays.m_from[r];
        cb.m_to = rays.m_to[r];
        cb.m_best = 2.0f;
        bullet.m_bp->rayTest(from, to, cb);
        hits += cb.m_best <= 1.0f;
        r = (r + 1) % rays.m_from.size();
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["hit rate"] = double(hits) / double(state.iterations());
}
#endif

// The argument i ends up in the benchmark's full name, as in "update ours/1000 boxes, 2 overlaps,
// small motion/0". printRatios builds the same strings to find the results, so a prefix changed
// here must be changed there too.
void registerAll()
{
    for (int i = 0; i < kNumConfigs; ++i)
    {
        std::string name = configName(kConfigs[i]);
        benchmark::RegisterBenchmark(("update ours/" + name).c_str(), BM_Update_Ours)->Arg(i);
        benchmark::RegisterBenchmark(("update ours walk/" + name).c_str(), BM_Update_OursWalk)->Arg(i);
        benchmark::RegisterBenchmark(("update brute force/" + name).c_str(), BM_Update_BruteForce)->Arg(i);
#ifdef NE_BENCH_WITH_BULLET
        benchmark::RegisterBenchmark(("update btAxisSweep3/" + name).c_str(), BM_Update_BtAxisSweep3)->Arg(i);
        benchmark::RegisterBenchmark(("update btDbvt/" + name).c_str(), BM_Update_BtDbvt)->Arg(i);
#endif
    }
    // These are indices into kConfigs, one for each box count; only the boxes of frame 0 are used,
    // so the motion does not matter.
    for (int i : {0, 4, 8})
    {
        std::string name = std::to_string(kConfigs[i].n) + " boxes";
        benchmark::RegisterBenchmark(("batch add+remove ours/" + name).c_str(), BM_Batch_Ours)->Arg(i);
#ifdef NE_BENCH_WITH_BULLET
        benchmark::RegisterBenchmark(("batch add+remove btAxisSweep3/" + name).c_str(), BM_Batch_BtAxisSweep3)
            ->Arg(i);
#endif
    }
    // Here the argument is the box count itself, not an index, so the full name ends in "/1000" or
    // "/10000".
    for (int n : {1000, 10000})
    {
        std::string name = std::to_string(n) + " boxes";
        benchmark::RegisterBenchmark(("rays ours/" + name).c_str(), BM_Rays_Ours)->Arg(n);
        benchmark::RegisterBenchmark(("rays brute force/" + name).c_str(), BM_Rays_BruteForce)->Arg(n);
#ifdef NE_BENCH_WITH_BULLET
        benchmark::RegisterBenchmark(("rays btDbvt/" + name).c_str(), BM_Rays_BtDbvt)->Arg(n);
#endif
    }
}

// Of a set of pairs of box indices, those whose float boxes overlap.
template<typename PAIRS>
long countExact(const PAIRS& pairs, const std::vector<hkAabb>& boxes)
{
    // Each overlap adds 1. The container may be a set or a vector of index pairs; a pair listed
    // twice in a vector would count twice.
    long n = 0;
    for (const auto& p : pairs) n += boxes[size_t(p.first)].overlaps(boxes[size_t(p.second)]);
    return n;
}

// Runs every broad phase through the same 40 steps of each scene. Each works on its own integer or fattened
// boxes, so the raw counts differ by the boxes that only nearly touch; the pairs whose float boxes overlap
// must be the same in all (the brute-force count).
void checkPairCounts()
{
    printf("\nPairs after 40 steps: raw counts (ours%s), then pairs whose float boxes overlap (brute force, "
           "ours%s):\n",
#ifdef NE_BENCH_WITH_BULLET
           ", btAxisSweep3, btDbvt", ", btAxisSweep3, btDbvt"
#else
           "", ""
#endif
    );
    for (int i = 0; i < kNumConfigs; ++i)
    {
        // Usually built already by the update benchmarks; a scene that was filtered out there is
        // built now.
        const MovingScene& scene = sceneFor(i);
        OurSide ours(scene.frame(0));
        BruteForceSide brute;
#ifdef NE_BENCH_WITH_BULLET
        BulletSide sweep(scene.frame(0), false), dbvt(scene.frame(0), true);
#endif
        // Follows our sweep's pairs from its reports alone: it starts from a query and is then
        // changed by each step's removed and added lists. A change the sweep failed to report
        // would therefore show up in the final count.
        std::set<hkpTestPair> ourPairs;
        auto applyOurs = [&]()
        {
            // Handles become box indices by their distance from the start of m_handles. Both loops
            // form the key with hkpMakeTestPair, so an erase finds what an insert stored.
            for (int k = 0; k < ours.m_removed.getSize(); ++k)
                ourPairs.erase(
                    hkpMakeTestPair(int(static_cast<hkpTypedBroadPhaseHandle*>(ours.m_removed[k].m_a) -
                                        ours.m_handles.data()),
                                    int(static_cast<hkpTypedBroadPhaseHandle*>(ours.m_removed[k].m_b) -
                                        ours.m_handles.data())));
            for (int k = 0; k < ours.m_added.getSize(); ++k)
                ourPairs.insert(hkpMakeTestPair(
                    int(static_cast<hkpTypedBroadPhaseHandle*>(ours.m_added[k].m_a) - ours.m_handles.data()),
                    int(static_cast<hkpTypedBroadPhaseHandle*>(ours.m_added[k].m_b) -
                        ours.m_handles.data())));
        };
        {
            hkArray<hkpBroadPhasePair> initial;
            // OurSide keeps only the number of its starting pairs, so the pairs themselves are
            // queried again, handle by handle. The set stores equal pairs once, even if they are
            // reported from both sides.
            for (size_t k = 0; k < ours.m_handles.size(); ++k)
                ours.m_bp->reQuerySingleObject(&ours.m_handles[k], initial);
            for (int k = 0; k < initial.getSize(); ++k)
                ourPairs.insert(hkpMakeTestPair(
                    int(static_cast<hkpTypedBroadPhaseHandle*>(initial[k].m_a) - ours.m_handles.data()),
                    int(static_cast<hkpTypedBroadPhaseHandle*>(initial[k].m_b) - ours.m_handles.data())));
        }
        // Steps 1 to 31 play the frames forward and 32 to 40 play them backward, so the check
        // covers the reversal too. It ends on frame 62 - 40 = 22.
        for (long s = 1; s <= 40; ++s)
        {
            ours.step(scene.frame(s));
            applyOurs();
#ifdef NE_BENCH_WITH_BULLET
            sweep.step(scene.frame(s));
            dbvt.step(scene.frame(s));
#endif
        }
        const std::vector<hkAabb>& last = scene.frame(40);
        // The brute-force pass needs only the last frame, as it carries nothing over from earlier
        // steps.
        long exact = brute.step(last);
        long ourExact = countExact(ourPairs, last);
#ifdef NE_BENCH_WITH_BULLET
        auto bulletPairs = [](BulletSide& side)
        {
            std::vector<std::pair<int, int>> out;
            btBroadphasePairArray& arr = side.m_bp->getOverlappingPairCache()->getOverlappingPairArray();
            // Ids are made relative to the first proxy, which gives box indices as long as the ids
            // are consecutive in creation order.
            int first = side.m_proxies[0]->m_uniqueId;
            for (int k = 0; k < arr.size(); ++k)
                out.push_back({arr[k].m_pProxy0->m_uniqueId - first, arr[k].m_pProxy1->m_uniqueId - first});
            return out;
        };
        long sweepExact = countExact(bulletPairs(sweep), last),
             dbvtExact = countExact(bulletPairs(dbvt), last);
        printf("  %-45s raw %7ld %7ld %7ld   overlapping %7ld %7ld %7ld %7ld  %s\n",
               configName(kConfigs[i]).c_str(), ours.m_numPairs, sweep.numPairs(), dbvt.numPairs(), exact,
               ourExact, sweepExact, dbvtExact,
               exact == ourExact && exact == sweepExact && exact == dbvtExact ? "equal" : "DIFFERENT");
#else
        printf("  %-45s raw %7ld   overlapping %7ld %7ld  %s\n", configName(kConfigs[i]).c_str(),
               ours.m_numPairs, exact, ourExact, exact == ourExact ? "equal" : "DIFFERENT");
#endif
    }
}

// Each ratio is the first key's rate over the second's. Speed-up lines name ours first, while TIME
// lines name the other side first: at 4 million boxes per second for ours and 2 million for the
// other, the line shows 0.5, half the time.
void printRatios(const hkBenchRatioReporter& reporter)
{
    for (int i = 0; i < kNumConfigs; ++i)
    {
        std::string name = configName(kConfigs[i]);
        std::string key = name + "/" + std::to_string(i); // the benchmark library appends the argument
        reporter.printRatio(("update vs brute force (speed-up), " + name).c_str(), "update ours/" + key,
                            "update brute force/" + key);
        reporter.printRatio(("update TIME ours/ours walk only, " + name).c_str(), "update ours walk/" + key,
                            "update ours/" + key);
#ifdef NE_BENCH_WITH_BULLET
        // Time ratios: the baseline's rate over ours is our time over its time (1.0 or below is the goal).
        reporter.printRatio(("update TIME ours/btAxisSweep3, " + name).c_str(), "update btAxisSweep3/" + key,
                            "update ours/" + key);
        reporter.printRatio(("update TIME ours/btDbvt, " + name).c_str(), "update btDbvt/" + key,
                            "update ours/" + key);
#endif
    }
    for (int i : {0, 4, 8})
    {
        std::string name = std::to_string(kConfigs[i].n) + " boxes";
        // Without Bullet nothing reads this key, and the cast to void below keeps the compiler
        // from warning about it.
        std::string key = name + "/" + std::to_string(i);
#ifdef NE_BENCH_WITH_BULLET
        reporter.printRatio(("batch TIME ours/btAxisSweep3, " + name).c_str(),
                            "batch add+remove btAxisSweep3/" + key, "batch add+remove ours/" + key);
#else
        (void)key;
#endif
    }
    for (int n : {1000, 10000})
    {
        std::string name = std::to_string(n) + " boxes";
        std::string key = name + "/" + std::to_string(n);
        reporter.printRatio(("rays vs brute force (speed-up), " + name).c_str(), "rays ours/" + key,
                            "rays brute force/" + key);
#ifdef NE_BENCH_WITH_BULLET
        reporter.printRatio(("rays TIME ours/btDbvt, " + name).c_str(), "rays btDbvt/" + key,
                            "rays ours/" + key);
#endif
    }
    // The check steps every scene in every broad phase: only when the update lines were measured too.
    if (reporter.hasRun("update ours/" + configName(kConfigs[0]) + "/0")) checkPairCounts();
}

} // namespace

int main(int argc, char** argv)
{
    // The benchmarks exist only once this has run, so it must come before RunSpecifiedBenchmarks.
    registerAll();
    // Five repetitions of every benchmark in random order: the lines compare medians that saw the machine's
    // changes of speed alike.
    std::vector<char*> args = hkBenchArguments(
        argc, argv, {"--benchmark_repetitions=5", "--benchmark_enable_random_interleaving=true"});
    // The vector holds one entry more than argc should count. It has to outlive the use of argv,
    // which points into it.
    argc = int(args.size()) - 1;
    argv = args.data();
    benchmark::Initialize(&argc, argv);
    // An unknown option ends the program before anything is measured.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    hkBenchRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printf("\nRatios (speed-ups: higher is better for ours; TIME lines: ours/Bullet, 1.0 or below is the "
           "goal):\n");
    // Needs the finished runs stored in the reporter, so it can only follow
    // RunSpecifiedBenchmarks.
    printRatios(reporter);
    benchmark::Shutdown();
    return 0;
}
