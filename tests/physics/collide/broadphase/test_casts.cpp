/*
 * Ray and box casts through the broad phase are compared with a plain slab test of every box in
 * the scene. A scene is filled with seeded boxes, which are then read back as the broad phase
 * holds them, so both sides judge the same geometry. Each cast reports objects to a collector, and
 * the fraction the collector returns decides how far the cast goes on: 1 lets it run, an entry
 * fraction shortens it, 0 ends it. Casts through a cache are held against the uncached cast,
 * including the order of the reports.
 */
#include "physics/collide/agent/hkpCollidable.h"
#include "tests/physics/collide/broadphase/hkpSweepTestWorld.h"
#include "tests/support/hkTestMemory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>

namespace
{

// The random boxes take indices 0 to 299 and the extra edge box takes index 300, which is why the
// loops over a scene run to i <= kObjects.
const int kObjects = 300;

// A scene of seeded boxes and the boxes as the broad phase holds them (its integer boxes in world units).
struct CastScene
{
    // A layer scene flattens every box to the slab |z| <= 1 (the lower faces at three heights, so that many
    // endpoints share a value) and keeps the world's corners empty.
    explicit CastScene(int markers, unsigned seed = 17, bool layer = false)
        : m_bp(hkpCreateTestSweep(100.0f, markers)), m_handles(new hkpTypedBroadPhaseHandle[kObjects + 1])
    {
        std::mt19937 rng(seed);
        hkArray<hkpBroadPhasePair> pairs;
        for (int i = 0; i < kObjects; ++i)
        {
            // In a layer the centres stay within 80 and a box is at most 12 wide, so no random box
            // reaches beyond 86 on x or y.
            hkAabb box = hkpRandomBox(rng, layer ? 80.0f : 95.0f, 12.0f);
            if (layer)
            {
                // The lower faces cycle through -1, -1.25 and -1.5.
                box.m_min(2) = -1.0f - 0.25f * hkReal(i % 3);
                box.m_max(2) = 1.0f;
            }
            m_bp->addObject(&m_handles[i], box, pairs);
        }
        // One box against the top corner of the world (in the layer: at its edge).
        const hkAabb last = layer ? hkAabb(hkVector4(85, 85, -1), hkVector4(95, 95, 1))
                                  : hkAabb(hkVector4(90, 90, 90), hkVector4(120, 120, 120));
        // The corner box reaches to 120, past the world's 100, so a point on the world's upper
        // edge lies inside it.
        m_bp->addObject(&m_handles[kObjects], last, pairs);
        for (int i = 0; i <= kObjects; ++i)
        {
            hkAabb b;
            // Read back instead of keeping the input box: the stored ends are rounded to integer
            // steps, and the slab tests have to see the same ends as the casts.
            m_bp->getAabb(&m_handles[i], b);
            m_boxes.push_back(b);
        }
        // One integer step in world units, about 0.003; the margins below are multiples of it.
        m_unit = 200.0f / 65532.0f;
    }
    // Members are destroyed after this body, so the handles still exist when the reference is
    // given up.
    ~CastScene() { m_bp->removeReference(); }
    int indexOf(const hkpBroadPhaseHandle* h) const
    {
        // Valid only for handles out of m_handles. The cast comes before the subtraction because
        // the array elements are of the derived type, and the distance has to be counted in those.
        return int(static_cast<const hkpTypedBroadPhaseHandle*>(h) - m_handles.get());
    }

    hkp3AxisSweep* m_bp;
    std::unique_ptr<hkpTypedBroadPhaseHandle[]> m_handles;
    std::vector<hkAabb> m_boxes;
    float m_unit;
};

// Records every object; answers `answer` (1 keeps every cast going).
struct RecordingCollector : hkpBroadPhaseCastCollector
{
    // The null default only allows construction; a scene must be set before the first report,
    // which goes through m_scene.
    explicit RecordingCollector(const CastScene* scene = nullptr, float answer = 1.0f)
        : m_scene(scene), m_answer(answer)
    {
    }
    hkReal addBroadPhaseHandle(const hkpBroadPhaseHandle* handle, int castIndex) override
    {
        m_hits.push_back(m_scene->indexOf(handle));
        m_castIndices.push_back(castIndex);
        return m_answer;
    }
    const CastScene* m_scene;
    float m_answer;
    std::vector<int> m_hits;
    std::vector<int> m_castIndices;
};

// Answers the entry fraction of the reported box: the cast then stops at the nearest hit.
struct ClosestCollector : hkpBroadPhaseCastCollector
{
    // Keeps a reference to the scene, which must outlive the collector; the end points and the
    // growth are copied.
    ClosestCollector(const CastScene& scene, const hkVector4& from, const hkVector4& to,
                     const hkVector4& grow)
        : m_scene(scene), m_from(from), m_to(to), m_grow(grow)
    {
    }
    hkReal addBroadPhaseHandle(const hkpBroadPhaseHandle* handle, int) override
    {
        int i = m_scene.indexOf(handle);
        hkAabb box = m_scene.m_boxes[size_t(i)];
        // Growing the target by the half extents of the moving box turns a box cast into a segment
        // test for the box's centre. Rays pass zero growth.
        box.m_min.sub4(m_grow);
        box.m_max.add4(m_grow);
        float t = hkpTestSlabEnter(m_from, m_to, box, 0.0f);
        if (t >= 0.0f && t < m_best)
        {
            m_best = t;
            m_bestIndex = i;
        }
        // A box reported only through integer rounding can miss the slab test; answering 1 for it
        // keeps the cast at its current length. A start inside the box gives 0 and ends the cast.
        return t >= 0.0f ? t : 1.0f;
    }
    const CastScene& m_scene;
    hkVector4 m_from, m_to, m_grow;
    // Lies above every fraction in [0, 1], so a value still over 1 after the cast means that
    // nothing was hit.
    float m_best = 2.0f;
    int m_bestIndex = -1;
};

hkVector4 randomPoint(std::mt19937& rng, float half)
{
    std::uniform_real_distribution<float> d(-half, half);
    return hkVector4(d(rng), d(rng), d(rng));
}

// Every box the segment clearly crosses is reported, and every reported box is crossed within a margin.
void expectSetWithinMargin(const CastScene& scene, const hkVector4& from, const hkVector4& to,
                           const hkVector4& grow, const std::vector<int>& reported,
                           const std::vector<int>* restrictTo = nullptr)
{
    // The set drops repeats, so a size below that of the list reveals an object reported twice.
    std::set<int> got(reported.begin(), reported.end());
    EXPECT_EQ(got.size(), reported.size()) << "an object reported twice";
    // 2.5 steps, about 0.0076 world units, to absorb the rounding of the boxes and of the cast
    // itself.
    const float margin = 2.5f * scene.m_unit;
    for (int i = 0; i <= kObjects; ++i)
    {
        if (restrictTo && std::find(restrictTo->begin(), restrictTo->end(), i) == restrictTo->end()) continue;
        hkAabb box = scene.m_boxes[size_t(i)];
        box.m_min.sub4(grow);
        box.m_max.add4(grow);
        // A negative growth shrinks the box. A segment that meets the shrunken box has to be
        // reported, one that misses the enlarged box must not be, and in between either answer
        // passes.
        bool surely = hkpTestSlabEnter(from, to, box, -margin) >= 0.0f;
        bool maybe = hkpTestSlabEnter(from, to, box, margin) >= 0.0f;
        if (surely)
        {
            EXPECT_TRUE(got.count(i)) << "missed object " << i;
        }
        if (!maybe)
        {
            EXPECT_FALSE(got.count(i)) << "reported object " << i;
        }
    }
}

TEST(hkp3AxisSweepCasts, RaysReportTheBoxesTheyCross)
{
    hkScopedTestMemory memory;
    for (int markers : {0, 8})
    {
        CastScene scene(markers);
        std::mt19937 rng(5);
        for (int r = 0; r < 150; ++r)
        {
            // Four rays from one start point, the fourth parallel to the x axis.
            hkVector4 from = randomPoint(rng, 99.0f);
            // The last end starts as a copy of the start point, so moving its x alone leaves y and
            // z with no motion at all.
            hkVector4 ends[4] = {randomPoint(rng, 99.0f), randomPoint(rng, 99.0f), randomPoint(rng, 99.0f),
                                 from};
            // With a start of up to 99 on x, this end can lie as far out as 149, beyond the world.
            ends[3](0) += 50.0f;
            RecordingCollector collectors[4] = {RecordingCollector(&scene), RecordingCollector(&scene),
                                                RecordingCollector(&scene), RecordingCollector(&scene)};
            hkpBroadPhase::BroadPhaseRayInput input;
            input.m_from = from;
            input.m_numCasts = 4;
            input.m_toBase = ends;
            // Both strides are in bytes: ray k takes its end from ends[k] and reports to
            // collectors[k].
            input.m_toStride = int(sizeof(hkVector4));
            scene.m_bp->castRay(input, collectors, int(sizeof(RecordingCollector)));
            for (int k = 0; k < 4; ++k)
            {
                for (int c : collectors[k].m_castIndices) EXPECT_EQ(c, k);
                expectSetWithinMargin(scene, from, ends[k], hkVector4(0, 0, 0), collectors[k].m_hits);
            }
        }
    }
}

TEST(hkp3AxisSweepCasts, ARayStartingInsideReportsThatObjectFirstAndAZeroLengthRayOnlyThose)
{
    hkScopedTestMemory memory;
    CastScene scene(3);
    const hkAabb& box = scene.m_boxes[10];
    hkVector4 inside;
    inside.setInterpolate4(box.m_min, box.m_max, 0.5f);
    // The first ray has no length and the second leaves for a corner of the world, both from the
    // centre of box 10.
    hkVector4 ends[2] = {inside, hkVector4(-99, -99, -99)};
    RecordingCollector collectors[2] = {RecordingCollector(&scene), RecordingCollector(&scene)};
    hkpBroadPhase::BroadPhaseRayInput input;
    input.m_from = inside;
    input.m_numCasts = 2;
    input.m_toBase = ends;
    scene.m_bp->castRay(input, collectors, int(sizeof(RecordingCollector)));
    // With equal end points the slab test becomes a test of a point in a box. The boxes are shrunk
    // by the margin, so only clear containment counts.
    std::set<int> containing;
    for (int i = 0; i <= kObjects; ++i)
        if (hkpTestSlabEnter(inside, inside, scene.m_boxes[size_t(i)], -2.5f * scene.m_unit) >= 0.0f)
            containing.insert(i);
    ASSERT_TRUE(containing.count(10));
    std::set<int> zeroLength(collectors[0].m_hits.begin(), collectors[0].m_hits.end());
    EXPECT_EQ(zeroLength, containing);
    // The long ray reports the containing objects before any other.
    ASSERT_GE(collectors[1].m_hits.size(), containing.size());
    // Compared as a set, because the order among the containing objects is left open.
    std::set<int> firstOnes(collectors[1].m_hits.begin(),
                            collectors[1].m_hits.begin() + long(containing.size()));
    EXPECT_EQ(firstOnes, containing);
}

TEST(hkp3AxisSweepCasts, ClosestHitCollectorsFindTheNearestBoxAndZeroStopsTheRay)
{
    hkScopedTestMemory memory;
    CastScene scene(8);
    std::mt19937 rng(8);
    int hits = 0;
    for (int r = 0; r < 300; ++r)
    {
        hkVector4 from = randomPoint(rng, 99.0f), to = randomPoint(rng, 99.0f);
        // Brute force nearest (clearly hit) box.
        float best = 2.0f;
        for (int i = 0; i <= kObjects; ++i)
        {
            float t = hkpTestSlabEnter(from, to, scene.m_boxes[size_t(i)], 0.0f);
            if (t >= 0.0f && t < best) best = t;
        }
        // Every answer cuts the ray at the box just reported, so the cast may skip farther boxes
        // but must not lose the nearest one.
        ClosestCollector closest(scene, from, to, hkVector4(0, 0, 0));
        hkpBroadPhase::BroadPhaseRayInput input;
        input.m_from = from;
        input.m_toBase = &to;
        // With one ray and one collector there is no next element to step to, so the stride can be
        // 0.
        scene.m_bp->castRay(input, &closest, 0);
        if (best <= 1.0f)
        {
            ++hits;
            // Fractions are compared, not indices: two boxes can be entered at almost the same
            // point, and either may then win.
            EXPECT_NEAR(closest.m_best, best, 0.01f) << r;
        }
        else
        {
            EXPECT_GT(closest.m_best, 1.0f);
        }

        bool startsInside = false;
        for (int i = 0; i <= kObjects; ++i)
            startsInside |= hkpTestSlabEnter(from, from, scene.m_boxes[size_t(i)], 3 * scene.m_unit) >= 0.0f;
        // A start inside several boxes can bring several reports, so the check for exactly one
        // report takes only rays that begin more than three steps clear of every box and do hit
        // something.
        if (startsInside || best > 1.0f) continue;
        // Answers 0 to the first report, after which no other may follow.
        RecordingCollector stopper(&scene, 0.0f);
        scene.m_bp->castRay(input, &stopper, 0);
        EXPECT_EQ(stopper.m_hits.size(), 1u) << r;
    }
    // Keeps the test from passing on rays that mostly miss.
    EXPECT_GT(hits, 100);
}

// Rays that start outside every object's interval on one axis (above or below the layer, beside it on x)
// meet nothing until they reach that interval (never, when they run parallel to it): the walk skips ahead
// there and must still report every box crossed, and the nearest one, as a walk over every crossing would.
TEST(hkp3AxisSweepCasts, RaysFromOutsideEveryIntervalOnAnAxisReportTheBoxesTheyCross)
{
    hkScopedTestMemory memory;
    struct Case
    {
        const char* name;
        int fixedAxis; // the start's coordinate on this axis is fixed outside the layer's intervals
        float start;
        float end; // the end's coordinate there
    };
    // The layer spans z from -1.5 to 1, and on x no box passes 95. Starts at 60, -60 or 99.5 are
    // therefore outside every interval; the rays that end at z = 5 or stay at z = 3 never reach
    // the layer and must report nothing.
    const Case cases[] = {
        {"from above", 2, 60.0f, -60.0f},
        {"from below", 2, -60.0f, 30.0f},
        {"from above, ending over the layer", 2, 60.0f, 5.0f},
        {"beside on x", 0, -99.5f, 99.0f},
        {"beside on x, flat in z", 0, 99.5f, -99.0f},
        {"flat in z over the layer", 2, 3.0f, 3.0f},
    };
    for (int markers : {0, 8})
    {
        CastScene scene(markers, 23, true);
        std::mt19937 rng(31);
        int reported = 0;
        for (const Case& c : cases)
            for (int r = 0; r < 60; ++r)
            {
                hkVector4 from = randomPoint(rng, 90.0f), to = randomPoint(rng, 90.0f);
                from(c.fixedAxis) = c.start;
                to(c.fixedAxis) = c.end;
                // Scales z from within 90 to within 1 and gives both ends the same value. Every
                // box of the layer covers -1 to 1 on z, so this ray runs flat inside all the z
                // intervals and only x and y decide.
                if (c.fixedAxis == 0 && c.start > 0.0f) to(2) = from(2) = 0.5f * from(2) / 45.0f;
                RecordingCollector all(&scene);
                hkpBroadPhase::BroadPhaseRayInput input;
                input.m_from = from;
                input.m_toBase = &to;
                scene.m_bp->castRay(input, &all, 0);
                SCOPED_TRACE(c.name);
                expectSetWithinMargin(scene, from, to, hkVector4(0, 0, 0), all.m_hits);
                reported += int(all.m_hits.size());

                float best = 2.0f;
                for (int i = 0; i <= kObjects; ++i)
                {
                    const float t = hkpTestSlabEnter(from, to, scene.m_boxes[size_t(i)], 0.0f);
                    if (t >= 0.0f && t < best) best = t;
                }
                ClosestCollector closest(scene, from, to, hkVector4(0, 0, 0));
                scene.m_bp->castRay(input, &closest, 0);
                if (best <= 1.0f)
                    EXPECT_NEAR(closest.m_best, best, 0.01f) << r;
                else
                    EXPECT_GT(closest.m_best, 1.0f) << r;
            }
        // Two of the six cases cannot hit anything, so this total has to come from the other four.
        EXPECT_GT(reported, 500);
    }
}

TEST(hkp3AxisSweepCasts, CachedCastsEqualUncachedCastsRestrictedToTheCachedObjects)
{
    hkScopedTestMemory memory;
    CastScene scene(8);
    std::mt19937 rng(9);
    std::vector<int> subset;
    hkArray<hkpBroadPhaseHandle*> handles;
    // Every fifth index from 0 to 300 gives 61 objects, the corner box at 300 among them.
    for (int i = 0; i <= kObjects; i += 5)
    {
        subset.push_back(i);
        handles.pushBack(&scene.m_handles[i]);
    }
    // The storage is made of hkVector4 so that it has that type's alignment; the division rounds
    // down, and the extra element covers the remainder.
    std::vector<hkVector4> cacheStorage(size_t(scene.m_bp->getAabbCacheSize()) / sizeof(hkVector4) + 1);
    hkpBroadPhaseAabbCache* cache = reinterpret_cast<hkpBroadPhaseAabbCache*>(cacheStorage.data());
    scene.m_bp->calcAabbCache(handles, cache);
    {
        // The collidable form builds the same cache from the collidables' handles.
        std::vector<hkVector4> other(cacheStorage.size());
        std::vector<std::unique_ptr<hkpCollidable>> collidables;
        hkpBroadPhaseAabbCache* otherCache = reinterpret_cast<hkpBroadPhaseAabbCache*>(other.data());
        // A second broad phase is needed because the collidables bring handles of their own. It
        // holds the subset only, with the boxes as the first one stored them.
        hkp3AxisSweep* second = hkpCreateTestSweep(100.0f, 8);
        hkArray<hkpCollidable*> list;
        hkArray<hkpBroadPhasePair> pairs;
        for (int i : subset)
        {
            collidables.emplace_back(new hkpCollidable());
            second->addObject(&collidables.back()->m_broadPhaseHandle, scene.m_boxes[size_t(i)], pairs);
            list.pushBack(collidables.back().get());
        }
        second->calcAabbCache(list, otherCache);
        // The cache is read as three endpoint arrays in a row, one for each axis.
        const hkArray<hkpSweepEndpoint>* a = reinterpret_cast<const hkArray<hkpSweepEndpoint>*>(otherCache);
        // 61 objects with two endpoints each, plus one end marker on either side: 124.
        ASSERT_EQ(a[0].getSize(), 2 * int(subset.size()) + 2);
        for (int axis = 0; axis < 3; ++axis)
            for (int k = 1; k < a[axis].getSize(); ++k) EXPECT_LE(a[axis][k - 1].m_value, a[axis][k].m_value);
        EXPECT_EQ(a[0][a[0].getSize() - 1].m_value, hkp3AxisSweep::AXIS_END);
        // Released while the collidables, whose embedded handles it files, are still alive.
        second->removeReference();
    }

    hkAabb region(hkVector4(-50, -50, -50), hkVector4(50, 50, 50));
    std::vector<hkVector4> regionStorage(cacheStorage.size());
    hkpBroadPhaseAabbCache* regionCache = reinterpret_cast<hkpBroadPhaseAabbCache*>(regionStorage.data());
    scene.m_bp->calcAabbCache(region, regionCache);
    std::vector<int> inRegion;
    {
        hkArray<hkpBroadPhasePair> pairs;
        // The box query gives the expected content of the region cache without going through that
        // cache.
        scene.m_bp->querySingleAabb(region, pairs);
        for (int k = 0; k < pairs.getSize(); ++k) inRegion.push_back(scene.indexOf(pairs[k].m_b));
    }

    for (int r = 0; r < 200; ++r)
    {
        // The first rays start on the upper edge of the world, inside the corner box.
        hkVector4 from = r < 5 ? hkVector4(100.0f, 100.0f, 100.0f - r) : randomPoint(rng, 99.0f);
        hkVector4 to = randomPoint(rng, 99.0f);
        hkpBroadPhase::BroadPhaseRayInput input;
        input.m_from = from;
        input.m_toBase = &to;
        RecordingCollector all(&scene), cached(&scene), regional(&scene);
        // The uncached cast runs first, while the input has no cache set; after it only the cache
        // pointer changes, so all three casts follow the same ray.
        scene.m_bp->castRay(input, &all, 0);
        input.m_aabbCacheInfo = cache;
        scene.m_bp->castRay(input, &cached, 0);
        input.m_aabbCacheInfo = regionCache;
        scene.m_bp->castRay(input, &regional, 0);

        auto restricted = [&](const std::vector<int>& keep)
        {
            // Filters the uncached hits and keeps their order, so the comparisons below demand the
            // same sequence from the cached casts and not just the same objects.
            std::vector<int> out;
            for (int i : all.m_hits)
                if (std::find(keep.begin(), keep.end(), i) != keep.end()) out.push_back(i);
            return out;
        };
        EXPECT_EQ(cached.m_hits, restricted(subset)) << r;

        // A box cast along the same path, through the same cache.
        hkpBroadPhase::BroadPhaseBoxCastInput box;
        box.m_from = from;
        box.m_to = to;
        box.m_halfExtents = hkVector4(1.5f, 0.5f, 2.0f);
        RecordingCollector boxAll(&scene), boxCached(&scene);
        scene.m_bp->castAabb(box, boxAll);
        box.m_aabbCacheInfo = cache;
        scene.m_bp->castAabb(box, boxCached);
        std::set<int> expectedBox;
        for (int i : boxAll.m_hits)
            if (std::find(subset.begin(), subset.end(), i) != subset.end()) expectedBox.insert(i);
        EXPECT_EQ(std::set<int>(boxCached.m_hits.begin(), boxCached.m_hits.end()), expectedBox) << r;
        // The sets leave the order of a box cast open; the size check still catches an object
        // reported twice.
        EXPECT_EQ(boxCached.m_hits.size(), expectedBox.size()) << r;
        EXPECT_EQ(regional.m_hits, restricted(inRegion)) << r;
        if (r < 5)
        {
            // The corner box contains these starts and is in the subset. The comparison above
            // would also pass if both casts missed it, so it is asked for by name.
            EXPECT_TRUE(std::count(cached.m_hits.begin(), cached.m_hits.end(), kObjects)) << r;
        }
    }
}

TEST(hkp3AxisSweepCasts, BoxCastsReportTheBoxesTheSweptBoxMeets)
{
    hkScopedTestMemory memory;
    for (int markers : {0, 8})
    {
        CastScene scene(markers);
        std::mt19937 rng(12);
        std::uniform_real_distribution<float> half(0.1f, 4.0f);
        for (int r = 0; r < 150; ++r)
        {
            // One cast in ten stays in place and so reports just what the box overlaps there.
            hkVector4 from = randomPoint(rng, 90.0f), to = r % 10 == 0 ? from : randomPoint(rng, 90.0f);
            if (r % 10 == 1) to(1) = from(1); // no motion on y
            hkVector4 grow(half(rng), half(rng), half(rng));
            hkpBroadPhase::BroadPhaseBoxCastInput input;
            input.m_from = from;
            input.m_to = to;
            input.m_halfExtents = grow;
            RecordingCollector all(&scene);
            scene.m_bp->castAabb(input, all);
            expectSetWithinMargin(scene, from, to, grow, all.m_hits);

            ClosestCollector closest(scene, from, to, grow);
            // The same input is cast again with a collector that shortens the path, to check the
            // nearest hit as well as the full set.
            scene.m_bp->castAabb(input, closest);
            float best = 2.0f;
            for (int i = 0; i <= kObjects; ++i)
            {
                hkAabb box = scene.m_boxes[size_t(i)];
                box.m_min.sub4(grow);
                box.m_max.add4(grow);
                float t = hkpTestSlabEnter(from, to, box, 0.0f);
                if (t >= 0.0f && t < best) best = t;
            }
            if (best <= 1.0f)
            {
                EXPECT_NEAR(closest.m_best, best, 0.01f) << r;
            }
        }
    }
}

} // namespace

// With a cache of every object the cast walks copies of the same axes: the uncached walk must report the same
// objects in the same order, also when the collector shortens the ray as it goes.
TEST(hkp3AxisSweepCasts, UncachedRaysReportInTheOrderOfTheFullCacheWalk)
{
    hkScopedTestMemory memory;
    for (int markers : {0, 8})
    {
        CastScene scene(markers, 23);
        hkArray<hkpBroadPhaseHandle*> handles;
        // All 301 objects go in, so the cached walk leaves nothing out and no filtering is needed
        // before comparing.
        for (int i = 0; i <= kObjects; ++i) handles.pushBack(&scene.m_handles[i]);
        std::vector<hkVector4> cacheStorage(size_t(scene.m_bp->getAabbCacheSize()) / sizeof(hkVector4) + 1);
        hkpBroadPhaseAabbCache* cache = reinterpret_cast<hkpBroadPhaseAabbCache*>(cacheStorage.data());
        scene.m_bp->calcAabbCache(handles, cache);

        // Logs each report before the base class works out the entry fraction, so the log shows
        // the order of arrival even for boxes that do not become the best hit.
        struct Shortening : ClosestCollector
        {
            using ClosestCollector::ClosestCollector;
            hkReal addBroadPhaseHandle(const hkpBroadPhaseHandle* handle, int castIndex) override
            {
                m_hits.push_back(m_scene.indexOf(handle));
                hkReal f = ClosestCollector::addBroadPhaseHandle(handle, castIndex);
                // Only some answers shorten the ray, so later objects still arrive.
                return (m_hits.size() % 3 == 0) ? f : 1.0f;
            }
            std::vector<int> m_hits;
        };
        std::mt19937 rng(31);
        for (int r = 0; r < 400; ++r)
        {
            hkVector4 from = randomPoint(rng, 99.0f);
            hkVector4 to = randomPoint(rng, 99.0f);
            // The axis varies with r: ray 1 is flat on y, ray 5 on z, ray 9 on x. The zero-length
            // rays 3, 11, 19 and so on never coincide with these.
            if (r % 4 == 1) to(r % 3) = from(r % 3); // parallel to one axis
            if (r % 8 == 3) to = from;               // zero length
            const hkVector4 grow(0, 0, 0);
            hkpBroadPhase::BroadPhaseRayInput input;
            input.m_from = from;
            input.m_toBase = &to;
            // Each walk needs its own collector, since the answers depend on how many reports that
            // collector has had.
            Shortening uncached(scene, from, to, grow), cached(scene, from, to, grow);
            scene.m_bp->castRay(input, &uncached, 0);
            input.m_aabbCacheInfo = cache;
            scene.m_bp->castRay(input, &cached, 0);
            // Comparing the lists checks the order too; one swapped report would also shift which
            // later answers shorten the ray.
            EXPECT_EQ(uncached.m_hits, cached.m_hits) << markers << " " << r;
        }
    }
}
