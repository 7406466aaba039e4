/*
 * Exercises hkp3AxisSweep through SweepFixture, which carries the handles, the presence flags and
 * the set of current pairs from call to call. runRandomSequence turns a seed into a mix of single
 * and batched adds, removes and moves; some tests run it and check the fixture after each step or
 * compare two runs. The other tests pin down single behaviours: rounding to integer boxes, node
 * numbering, refusals that must change nothing, shifts, box queries and statistics. Objects added
 * directly on m_bp bypass the fixture, so its flags and pairs must be brought up to date before
 * check is called.
 */
#include "physics/base/object/hkStatisticsCollector.h"
#include "tests/physics/collide/broadphase/hkpSweepFixture.h"
#include "tests/support/hkTestMemory.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace
{

// Runs the same seeded sequence of operations; calls `after` with a label after each one.
template<typename AFTER>
void runRandomSequence(SweepFixture& f, unsigned seed, int maxObjects, int steps, AFTER after)
{
    // Choices depend only on this generator and on which objects are live, so the same seed and
    // sizes replay the same operations on another fresh fixture.
    std::mt19937 rng(seed);
    // The float box last requested for each object. Moves build on it rather than on a box read
    // back from the sweep, and the entry of a removed object is stale until it is added again.
    std::vector<hkAabb> boxes(static_cast<size_t>(maxObjects));
    for (int step = 0; step < steps; ++step)
    {
        std::vector<int> live = f.live(), dead;
        for (int i = 0; i < maxObjects; ++i)
            if (!f.m_present[size_t(i)]) dead.push_back(i);
        // An operation that cannot run falls to a later branch: with nothing live, 3 to 7 become a
        // batch add and 9 does nothing; with nothing dead, 0 to 2 remove one object and 8 becomes
        // a batch remove.
        int op = int(rng() % 10);
        if (op < 3 && !dead.empty())
        {
            int i = dead[rng() % dead.size()];
            boxes[size_t(i)] = hkpRandomBox(rng, 90.0f, 20.0f);
            f.add(i, boxes[size_t(i)]);
        }
        else if (op < 4 && !live.empty())
        {
            f.remove(live[rng() % live.size()]);
        }
        else if (op < 8 && !live.empty())
        {
            // A few objects, moved a little or far.
            std::vector<int> which;
            std::vector<hkAabb> moved;
            // One to eight draws, fewer when fewer objects are live; repeated picks are skipped,
            // so an update names an object only once.
            int n = 1 + int(rng() % std::min<size_t>(live.size(), 8));
            bool large = rng() % 2;
            for (int k = 0; k < n; ++k)
            {
                int i = live[rng() % live.size()];
                if (std::find(which.begin(), which.end(), i) != which.end()) continue;
                hkAabb b = boxes[size_t(i)];
                std::uniform_real_distribution<float> d(large ? -40.0f : -0.5f, large ? 40.0f : 0.5f);
                for (int a = 0; a < 3; ++a)
                {
                    float s = d(rng), g = d(rng) * 0.1f;
                    b.m_min(a) += s - g;
                    b.m_max(a) += s + g;
                    // A large negative g can turn a small box inside out: [0, 3] with s = 0 and g
                    // = -4 becomes 4 and -1, swapped back to [-1, 4].
                    if (b.m_max(a) < b.m_min(a)) std::swap(b.m_min(a), b.m_max(a));
                }
                boxes[size_t(i)] = b;
                which.push_back(i);
                moved.push_back(b);
            }
            f.update(which, moved);
        }
        else if (op < 9 && !dead.empty())
        {
            std::vector<int> which;
            std::vector<hkAabb> added;
            for (int k = 0, n = 1 + int(rng() % 12); k < n && k < int(dead.size()); ++k)
            {
                int i = dead[(rng() % dead.size())];
                // addObjectBatch refuses a batch that names an object twice, so repeats are
                // dropped here.
                if (std::find(which.begin(), which.end(), i) != which.end()) continue;
                boxes[size_t(i)] = hkpRandomBox(rng, 90.0f, 20.0f);
                which.push_back(i);
                added.push_back(boxes[size_t(i)]);
            }
            f.batchAdd(which, added);
        }
        else if (!live.empty())
        {
            std::vector<int> which;
            for (int k = 0, n = 1 + int(rng() % 12); k < n; ++k)
            {
                int i = live[rng() % live.size()];
                if (std::find(which.begin(), which.end(), i) == which.end()) which.push_back(i);
            }
            f.batchRemove(which);
        }
        after(step);
        // An ASSERT inside the callback returns only from the callback; without this test the
        // sequence would run on.
        if (::testing::Test::HasFatalFailure()) return;
    }
}

TEST(hkp3AxisSweep, SeededSequencesKeepThePairSetAndTheStructure)
{
    for (int markers : {0, 2, 4, 8, 16, 256})
    {
        SCOPED_TRACE(markers);
        hkScopedTestMemory memory;
        SweepFixture f(markers);
        runRandomSequence(f, 1234u, 250, 800, [&](int step) { f.check(std::to_string(step).c_str()); });
        if (HasFatalFailure()) return;
    }
}

TEST(hkp3AxisSweep, MarkersGiveTheSamePairsAsNone)
{
    hkScopedTestMemory memory;
    SweepFixture plain(0), marked(8); // seven markers
    std::vector<std::set<hkpTestPair>> history;
    // One copy of the pair set per step, which the second run compares at the same index. This
    // works because both runs draw identical operations from seed 99.
    runRandomSequence(plain, 99u, 200, 500, [&](int) { history.push_back(plain.m_pairs); });
    size_t k = 0;
    runRandomSequence(marked, 99u, 200, 500,
                      [&](int step) { ASSERT_EQ(marked.m_pairs, history[k++]) << step; });
}

// Thousands of boxes through the batch paths and whole-scene updates, checked after every call.
TEST(hkp3AxisSweep, LargeScenesThroughBatchesAndFullUpdates)
{
    hkScopedTestMemory memory;
    for (int markers : {0, 16})
    {
        SweepFixture f(markers, 4000);
        std::mt19937 rng(7);
        std::vector<int> all;
        std::vector<hkAabb> boxes;
        for (int i = 0; i < 4000; ++i)
        {
            all.push_back(i);
            boxes.push_back(hkpRandomBox(rng, 95.0f, 12.0f));
        }
        f.batchAdd(std::vector<int>(all.begin(), all.begin() + 2500),
                   std::vector<hkAabb>(boxes.begin(), boxes.begin() + 2500));
        f.check("batch add");
        for (int i = 2500; i < 4000; i += 100)
        {
            for (int j = i; j < i + 100; ++j) f.add(j, boxes[size_t(j)]);
        }
        f.check("single adds");
        // Guards against a scene so sparse that the comparisons prove little.
        ASSERT_GT(f.m_pairs.size(), 2000u);
        for (int round = 0; round < 4; ++round)
        {
            // Even rounds nudge boxes by at most 0.05 per axis, odd rounds by up to 3, so both
            // short and long moves of endpoints occur.
            float scale = round % 2 ? 3.0f : 0.05f;
            std::uniform_real_distribution<float> d(-scale, scale);
            for (auto& b : boxes)
            {
                hkVector4 s(d(rng), d(rng), d(rng));
                b.m_min.add4(s);
                b.m_max.add4(s);
            }
            f.update(all, boxes);
            f.check("update");
        }
        std::vector<int> half;
        for (int i = 0; i < 4000; i += 2) half.push_back(i);
        f.batchRemove(half);
        f.check("batch remove");
        for (int i = 1; i < 4000; i += 40) f.remove(i);
        f.check("single removes");
    }
}

TEST(hkp3AxisSweep, ConversionMakesMinimaEvenMaximaOddAndTouchingBoxesOverlap)
{
    hkScopedTestMemory memory;
    SweepFixture f(0);
    // Two boxes sharing a face, a box beyond the world edge and one wholly outside it.
    f.add(0, hkAabb(hkVector4(-10, -10, -10), hkVector4(0, 10, 10)));
    f.add(1, hkAabb(hkVector4(0, -10, -10), hkVector4(10, 10, 10)));
    f.add(2, hkAabb(hkVector4(90, 90, 90), hkVector4(500, 500, 500)));
    f.add(3, hkAabb(hkVector4(300, 300, 300), hkVector4(400, 400, 400)));
    f.check("adds");
    // A shared coordinate converts to an even minimum and an odd maximum one above it, so faces
    // that touch overlap.
    EXPECT_TRUE(f.m_pairs.count(hkpMakeTestPair(0, 1)));
    EXPECT_TRUE(f.m_pairs.count(hkpMakeTestPair(2, 3))); // collapsed onto the boundary
    for (int axis = 0; axis < 3; ++axis)
    {
        const hkArray<hkpSweepEndpoint>& arr = f.m_bp->getAxis(axis);
        // The first and last entries of an axis are skipped; the endpoints between them must not
        // pass 65533, the largest odd maximum the conversion gives.
        for (int i = 1; i < arr.getSize() - 1; ++i) EXPECT_LE(arr[i].m_value, 65533);
    }
    hkAabb beyond;
    f.m_bp->getAabb(&f.m_handles[3], beyond);
    EXPECT_NEAR(beyond.m_max(0), 100.0f, 0.01f);

    struct Case
    {
        // 32-bit coordinates lose their low 15 bits, then the minimum is made even and the maximum
        // odd. For example 101u << 15 gives 101, so the box becomes 100 to 101.
        hkUint32 lo, hi;
        hkUint16 expectLo, expectHi;
    };
    const Case cases[] = {
        {0, 0, 0, 1},
        {101u << 15, 101u << 15, 100, 101}, // odd: the maximum stays at the value
        {100u << 15, 100u << 15, 100, 101},
        {(65532u << 15) + 5, 0xffffffffu, 65532, 65533}, // beyond the top is held at the edge
    };
    for (const Case& c : cases)
    {
        hkAabbUint32 box = {};
        for (int a = 0; a < 3; ++a)
        {
            box.m_min[a] = c.lo;
            box.m_max[a] = c.hi;
        }
        hkUint16 lo[3], hi[3];
        hkp3AxisSweep::convertAabbUint32ToInt(box, lo, hi);
        EXPECT_EQ(lo[0], c.expectLo) << c.lo;
        EXPECT_EQ(hi[0], c.expectHi) << c.hi;
    }
}

// A 32-bit box whose shifted maximum is odd must not reach the next even minimum.
TEST(hkp3AxisSweep, OddShiftedMaximumDoesNotInventAPair)
{
    hkScopedTestMemory memory;
    SweepFixture f(0);
    hkAabbUint32 a = {}, b = {}, c = {};
    for (int i = 0; i < 3; ++i)
    {
        a.m_min[i] = 90u << 15;
        // Converts to a maximum of 101, below b's minimum of 102. Rounding it up to 103 would make
        // a and b overlap.
        a.m_max[i] = 101u << 15;
        b.m_min[i] = 102u << 15;
        b.m_max[i] = 120u << 15;
        c.m_min[i] = 101u << 15; // touches a's maximum
        c.m_max[i] = 101u << 15;
    }
    hkArray<hkpBroadPhasePair> pairs, none;
    ASSERT_EQ(f.m_bp->addObject(&f.m_handles[0], a, pairs), HK_SUCCESS);
    ASSERT_EQ(f.m_bp->addObject(&f.m_handles[1], b, pairs), HK_SUCCESS);
    EXPECT_EQ(pairs.getSize(), 0);
    ASSERT_EQ(f.m_bp->addObject(&f.m_handles[2], c, pairs), HK_SUCCESS);
    // c becomes 100 to 101: it meets a, which ends at 101, but not b, which starts at 102.
    EXPECT_EQ(pairs.getSize(), 1);
    // These adds went past the fixture, so its presence flags and pairs are set by hand before
    // check.
    f.m_present[0] = f.m_present[1] = f.m_present[2] = true;
    f.apply(pairs, none);
    f.check("32-bit adds");
}

TEST(hkp3AxisSweep, MarkerCountsAndNodeCounts)
{
    hkScopedTestMemory memory;
    // Requested count and markers built: the largest power of two not above the request, minus
    // one, so 10 gives 8 - 1 = 7, and both 0 and 1 give none.
    const int table[][2] = {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 3}, {8, 7}, {10, 7}, {15, 7}, {16, 15}};
    for (auto& row : table)
    {
        SweepFixture f(row[0]);
        EXPECT_EQ(f.m_bp->getNumMarkers(), row[1]) << row[0];
        EXPECT_EQ(f.m_bp->getNumObjects(), row[1]); // markers count as objects
        f.add(0, hkAabb(hkVector4(0, 0, 0), hkVector4(1, 1, 1)));
        hkArray<hkAabb> all;
        f.m_bp->getAllAabbs(all);
        EXPECT_EQ(all.getSize(), 2); // the sentinel's box and the object's
    }
}

TEST(hkp3AxisSweep, RemovingRenumbersTheLastNodeAndAnUnchangedUpdateReportsNothing)
{
    hkScopedTestMemory memory;
    SweepFixture f(3);
    for (int i = 0; i < 4; ++i) f.add(i, hkAabb(hkVector4(i * 5.f, 0, 0), hkVector4(i * 5.f + 6, 1, 1)));
    // Object 3 was added last and so holds the highest node id. Removing it moves no other node,
    // and the next add gets the same number.
    hkUint32 lastId = f.m_handles[3].m_id;
    f.remove(3);
    EXPECT_EQ(f.m_handles[3].m_id, 0u);
    f.add(3, hkAabb(hkVector4(15, 0, 0), hkVector4(21, 1, 1)));
    EXPECT_EQ(f.m_handles[3].m_id, lastId);
    // Object 0 was added three places before object 3, so its node is lastId - 3; the last node
    // moves there and its handle must follow.
    f.remove(0);
    EXPECT_EQ(f.m_handles[3].m_id, lastId - 3); // moved into the freed node
    f.check("removes");

    hkAabb same;
    // The box read back must convert to the same integers again, otherwise the update below would
    // move endpoints.
    f.m_bp->getAabb(&f.m_handles[1], same);
    hkpBroadPhaseHandle* h = &f.m_handles[1];
    hkArray<hkpBroadPhasePair> added, removed;
    f.m_bp->updateAabbs(&h, &same, 1, added, removed);
    EXPECT_EQ(added.getSize(), 0);
    EXPECT_EQ(removed.getSize(), 0);
}

TEST(hkp3AxisSweep, TheObjectLimitRefusesTheAddAndChangesNothing)
{
    hkScopedTestMemory memory;
    hkMessageRecorder recorder;
    SweepFixture f(0, hkp3AxisSweep::MAX_NODES + 2, 1000.0f);
    std::vector<int> which;
    std::vector<hkAabb> boxes;
    std::mt19937 rng(3);
    // One node is not available to objects, so MAX_NODES - 1 of them fill the sweep.
    for (int i = 0; i < hkp3AxisSweep::MAX_NODES - 1; ++i)
    {
        which.push_back(i);
        boxes.push_back(hkpRandomBox(rng, 990.0f, 4.0f));
    }
    f.batchAdd(which, boxes);
    ASSERT_EQ(f.m_bp->getNumObjects(), hkp3AxisSweep::MAX_NODES - 1);
    f.check("full");
    const std::set<hkpTestPair> before = f.m_pairs;

    hkArray<hkpBroadPhasePair> pairs;
    hkpBroadPhaseHandle* extra = &f.m_handles[hkp3AxisSweep::MAX_NODES - 1];
    // A nonzero value, so that the test can see the failed add reset the id to 0.
    extra->m_id = 77;
    // A box this large would be likely to meet others, so an add that began before noticing the
    // limit would leave pairs behind.
    EXPECT_EQ(f.m_bp->addObject(extra, hkAabb(hkVector4(0, 0, 0), hkVector4(900, 900, 900)), pairs),
              HK_FAILURE);
    EXPECT_EQ(extra->m_id, 0u);
    hkArray<hkpBroadPhaseHandle*> batch;
    batch.pushBack(extra);
    hkArray<hkAabb> batchBoxes;
    batchBoxes.pushBack(hkAabb(hkVector4(0, 0, 0), hkVector4(900, 900, 900)));
    EXPECT_EQ(f.m_bp->addObjectBatch(batch, batchBoxes, pairs), HK_FAILURE);
    EXPECT_EQ(pairs.getSize(), 0);
    EXPECT_EQ(f.m_bp->getNumObjects(), hkp3AxisSweep::MAX_NODES - 1);
    f.check("after the refusal");
    EXPECT_EQ(f.m_pairs, before);
    int reports = 0;
    // One report is expected from each refused call, the single add and the batch.
    for (auto& m : recorder.messages()) reports += m.id == hkp3AxisSweep::TOO_MANY_OBJECTS_ID;
    EXPECT_EQ(reports, 2);
}

TEST(hkp3AxisSweep, UnknownHandlesAreReportedAndIgnored)
{
    hkScopedTestMemory memory;
    hkMessageRecorder recorder;
    SweepFixture f(0);
    f.add(0, hkAabb(hkVector4(0, 0, 0), hkVector4(1, 1, 1)));
    hkpTypedBroadPhaseHandle stranger;
    stranger.m_id = 1; // names a node that belongs to another handle
    hkArray<hkpBroadPhasePair> pairs;
    // The id alone looks valid, so the sweep has to check which handle owns the node; object 0
    // must stay.
    f.m_bp->removeObject(&stranger, pairs);
    hkpBroadPhaseHandle* h = &stranger;
    hkAabb box(hkVector4(0, 0, 0), hkVector4(1, 1, 1));
    f.m_bp->updateAabbs(&h, &box, 1, pairs, pairs);
    EXPECT_EQ(pairs.getSize(), 0);
    EXPECT_EQ(f.m_bp->getNumObjects(), 1);
    EXPECT_EQ(recorder.messages().size(), 2u);

    // Adding a held object again, or a batch naming one object twice, is refused.
    EXPECT_EQ(f.m_bp->addObject(&f.m_handles[0], box, pairs), HK_FAILURE);
    hkArray<hkpBroadPhaseHandle*> twice;
    twice.pushBack(&f.m_handles[1]);
    twice.pushBack(&f.m_handles[2]);
    twice.pushBack(&f.m_handles[1]);
    hkArray<hkAabb> boxes;
    for (int i = 0; i < 3; ++i) boxes.pushBack(box);
    EXPECT_EQ(f.m_bp->addObjectBatch(twice, boxes, pairs), HK_FAILURE);
    // Now the batch holds two new objects and one already held. It is refused as a whole, so the
    // count stays at 1.
    twice[2] = &f.m_handles[0];
    EXPECT_EQ(f.m_bp->addObjectBatch(twice, boxes, pairs), HK_FAILURE);
    EXPECT_EQ(pairs.getSize(), 0);
    EXPECT_EQ(f.m_bp->getNumObjects(), 1);
    // The two earlier messages plus one for each of the three refused adds.
    EXPECT_EQ(recorder.messages().size(), 5u);
    f.check("unchanged");
}

TEST(hkp3AxisSweep, SortNodesByXKeepsPairsAndHandles)
{
    hkScopedTestMemory memory;
    SweepFixture f(8);
    runRandomSequence(f, 5u, 120, 200, [](int) {});
    f.m_bp->sortNodesByX();
    f.check("sorted");
    const hkArray<hkpSweepNode>& nodes = f.m_bp->getNodes();
    // Starts at 2 because each node is compared with the one before it and node 0 stays out of the
    // order.
    for (int n = 2; n < nodes.getSize(); ++n)
        EXPECT_LE(f.m_bp->getAxis(0)[nodes[n - 1].m_index[4]].m_value,
                  f.m_bp->getAxis(0)[nodes[n].m_index[4]].m_value);
    runRandomSequence(f, 6u, 120, 200, [&](int step) { f.check(std::to_string(step).c_str()); });
}

TEST(hkp3AxisSweep, AShiftThatClampsThenReinsertionGivesTheBruteForcePairs)
{
    hkScopedTestMemory memory;
    SweepFixture f(3);
    std::mt19937 rng(11);
    std::vector<hkAabb> boxes;
    for (int i = 0; i < 300; ++i)
    {
        boxes.push_back(hkpRandomBox(rng, 95.0f, 10.0f));
        f.add(i, boxes.back());
    }
    // One integer unit is 200 / 65532, about 0.003, so -0.001 rounds to no shift on y. On x, 30
    // carries boxes near the upper side past the edge at 100, where they are clamped.
    hkVector4 shift(30.0f, -0.001f, 0.0f), effective;
    hkArray<hkpBroadPhaseHandle*> clamped;
    f.m_bp->shiftAllObjects(shift, effective, clamped);
    EXPECT_NEAR(effective(0), 30.0f, 0.01f);
    EXPECT_EQ(effective(1), 0.0f); // below half an integer unit
    ASSERT_GT(clamped.getSize(), 0);
    std::set<int> again;
    for (int i = 0; i < clamped.getSize(); ++i) again.insert(f.indexOf(clamped[i]));
    for (int i : again)
    {
        f.remove(i);
        // Clamping lost the true extent, so the box is rebuilt from the original floats; y needs
        // no change as its effective shift is 0.
        boxes[size_t(i)].m_min(0) += 30.0f;
        boxes[size_t(i)].m_max(0) += 30.0f;
    }
    for (int i : again) f.add(i, boxes[size_t(i)]);
    const char* why = "";
    ASSERT_TRUE(f.m_bp->isConsistent(&why)) << why;
    std::set<hkpTestPair> requeried;
    for (int i : f.live())
    {
        hkArray<hkpBroadPhasePair> pairs;
        // shiftAllObjects hands back no pairs, so the current ones are gathered by querying each
        // live object.
        f.m_bp->reQuerySingleObject(&f.m_handles[i], pairs);
        for (int k = 0; k < pairs.getSize(); ++k)
            requeried.insert(hkpMakeTestPair(i, f.indexOf(pairs[k].m_b)));
    }
    EXPECT_EQ(requeried, hkpBruteForcePairs(*f.m_bp, f.m_handles.get(), f.live()));
}

// Moving the broad phase's window: objects keep their place in the world, the world box moves.
TEST(hkp3AxisSweep, ShiftingTheBroadPhaseMovesTheWorldBoxAndKeepsObjectsInPlace)
{
    hkScopedTestMemory memory;
    SweepFixture f(4);
    f.add(0, hkAabb(hkVector4(-10, -10, -10), hkVector4(10, 10, 10)));
    f.add(1, hkAabb(hkVector4(5, 5, 5), hkVector4(20, 20, 20)));
    hkAabb before[2], after[2];
    for (int i = 0; i < 2; ++i) f.m_bp->getAabb(&f.m_handles[i], before[i]);
    hkVector4 worldMin, worldMax, newMin, newMax;
    f.m_bp->getWorldBox(worldMin, worldMax);
    hkVector4 shift(10.0f, -20.0f, 0.0f), effective;
    hkArray<hkpBroadPhaseHandle*> clamped;
    f.m_bp->shiftBroadPhase(shift, effective, clamped);
    // The window moves to about -90 to 110 on x and -120 to 80 on y, and both objects still fit
    // inside.
    EXPECT_EQ(clamped.getSize(), 0);
    f.m_bp->getWorldBox(newMin, newMax);
    for (int a = 0; a < 3; ++a)
    {
        EXPECT_NEAR(effective(a), shift(a), 0.01f);
        EXPECT_NEAR(newMin(a) - worldMin(a), effective(a), 1e-3f);
        EXPECT_NEAR(newMax(a) - worldMax(a), effective(a), 1e-3f);
    }
    for (int i = 0; i < 2; ++i)
    {
        f.m_bp->getAabb(&f.m_handles[i], after[i]);
        for (int a = 0; a < 3; ++a)
        {
            // The tolerance is below one integer unit of about 0.003, so a box that slipped by a
            // single unit fails.
            EXPECT_NEAR(after[i].m_min(a), before[i].m_min(a), 1e-3f);
            EXPECT_NEAR(after[i].m_max(a), before[i].m_max(a), 1e-3f);
        }
    }
    f.check("shifted");
    // New objects land where their world boxes say.
    f.add(2, hkAabb(hkVector4(19, 19, 19), hkVector4(25, 25, 25)));
    f.check("added after the shift");
    EXPECT_TRUE(f.m_pairs.count(hkpMakeTestPair(1, 2)));
}

TEST(hkp3AxisSweep, BoxQueriesMatchBruteForce)
{
    hkScopedTestMemory memory;
    for (int markers : {0, 8})
    {
        SweepFixture f(markers);
        std::mt19937 rng(21);
        for (int i = 0; i < 400; ++i) f.add(i, hkpRandomBox(rng, 95.0f, 15.0f));
        hkArray<hkAabb> all;
        f.m_bp->getAllAabbs(all);
        for (int q = 0; q < 100; ++q)
        {
            hkAabb query = q == 0 ? hkAabb(hkVector4(150, 150, 150), hkVector4(200, 200, 200))
                                  : hkpRandomBox(rng, 100.0f, 40.0f);
            hkArray<hkpBroadPhasePair> pairs;
            f.m_bp->querySingleAabb(query, pairs);
            std::set<int> got;
            for (int k = 0; k < pairs.getSize(); ++k)
            {
                EXPECT_EQ(pairs[k].m_a, nullptr);
                got.insert(f.indexOf(pairs[k].m_b));
            }
            // The query's own integer box against each object's.
            hkUint16 lo[3], hi[3];
            // Comparing integers with integers keeps rounding differences out of the expected
            // result, and boxes that only touch count as overlapping.
            f.m_bp->convertAabbToInt(query, lo, hi);
            std::set<int> expected;
            for (int i = 0; i < 400; ++i)
            {
                const hkpSweepNode& n = f.m_bp->getNodes()[int(f.m_handles[i].m_id)];
                bool overlap = true;
                for (int a = 0; a < 3; ++a)
                {
                    hkUint16 olo = f.m_bp->getAxis(a)[n.m_index[hkpSweepNode::field(a, 0)]].m_value;
                    hkUint16 ohi = f.m_bp->getAxis(a)[n.m_index[hkpSweepNode::field(a, 1)]].m_value;
                    overlap = overlap && olo <= hi[a] && lo[a] <= ohi;
                }
                if (overlap) expected.insert(i);
            }
            EXPECT_EQ(got, expected) << q;

            struct Collect : hkpBroadPhaseCastCollector
            {
                hkReal addBroadPhaseHandle(const hkpBroadPhaseHandle* h, int castIndex) override
                {
                    EXPECT_EQ(castIndex, 0);
                    m_hits.push_back(h);
                    return 0.0f; // ignored by a box query
                }
                std::vector<const hkpBroadPhaseHandle*> m_hits;
            } collector;
            f.m_bp->queryBoxWithCollector(query, collector);
            // Asserted because the loop below indexes by pair count; the two query forms must
            // report the same objects in the same order.
            ASSERT_EQ(collector.m_hits.size(), size_t(pairs.getSize()));
            for (int k = 0; k < pairs.getSize(); ++k) EXPECT_EQ(collector.m_hits[size_t(k)], pairs[k].m_b);
        }
    }
}

struct RecordingStatistics : hkStatisticsCollector
{
    void beginObject(const char* name, int, const void*) override
    {
        // A "+name" opens an object, a bare name is a chunk and "-" closes, so the vector records
        // nesting as well as names.
        names.push_back(std::string("+") + name);
    }
    void addChunk(const char* name, int, const void*, int used, int allocated) override
    {
        names.push_back(name);
        EXPECT_LE(used, allocated);
    }
    void addChildObject(const char*, const hkClass*, const void*) override {}
    void endObject() override { names.push_back("-"); }
    std::vector<std::string> names;
};

TEST(hkp3AxisSweep, StatisticsNameEveryBlock)
{
    hkScopedTestMemory memory;
    SweepFixture f(3);
    f.add(0, hkAabb(hkVector4(0, 0, 0), hkVector4(1, 1, 1)));
    RecordingStatistics stats;
    f.m_bp->calcContentStatistics(&stats);
    // Asserted first because front() and back() on an empty vector are undefined.
    ASSERT_GE(stats.names.size(), 7u);
    EXPECT_EQ(stats.names.front(), "+3AxisSweep");
    EXPECT_EQ(stats.names.back(), "-");
    EXPECT_EQ(std::count(stats.names.begin(), stats.names.end(), "Axis"), 3);
    EXPECT_GE(std::count(stats.names.begin(), stats.names.end(), "Markers"), 1);
}

} // namespace
