// The batch update against the one-at-a-time walk and against brute force: two sweeps hold the same objects,
// one always walks and one always batches, and both take the same seeded updates of many boxes moving far.
// After each update the batch's reports must be the walk's after duplicate removal (same pairs, same order,
// same orientation), the axes, nodes and marker lists must be equal, and the change must be the brute-force
// difference of the overlapping pairs.
#include "tests/physics/collide/broadphase/hkpSweepFixture.h"
#include "tests/support/hkTestMemory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace
{

// Two SweepFixture objects, one held to BATCH_NEVER and one to BATCH_ALWAYS, get the same adds,
// removes and updates in the same order, which the comparison of nodes and axis entries depends
// on. The first test runs the table of cases: snappedBox makes the starting boxes, and each step
// passes a shuffled list of moved boxes to updateBoth, which compares the sweeps and then applies
// the batch's reports to its fixture. The second test calls updateAabbs directly, because there
// the walk's raw reports are the expected result. Handles belong to one fixture, so results are
// matched by object index.
struct BatchCase
{
    const char* name;
    int numObjects;
    int numMarkers;
    float size;        // largest box side
    float motion;      // largest move per axis
    float grid;        // coordinates snapped to this step (0: none), so that many endpoints share a value
    float listed;      // share of the objects in each update, in shuffled order
    float unchanged;   // share of the listed objects given their own box again
    bool integerBoxes; // through the 32-bit integer overload
};

const BatchCase kCases[] = {
    {"large motion", 600, 0, 16.0f, 12.0f, 0.0f, 1.0f, 0.0f, false},
    {"large motion, markers", 600, 15, 16.0f, 12.0f, 0.0f, 1.0f, 0.0f, false},
    {"shared values", 500, 7, 12.0f, 10.0f, 2.0f, 1.0f, 0.0f, false},
    {"shared values, some listed, some unchanged", 500, 3, 12.0f, 10.0f, 2.0f, 0.6f, 0.2f, false},
    {"coarse grid at the world's edges", 400, 31, 30.0f, 60.0f, 5.0f, 0.8f, 0.1f, false},
    {"integer boxes", 500, 15, 16.0f, 12.0f, 1.0f, 0.9f, 0.1f, true},
    {"small motion", 800, 0, 10.0f, 0.3f, 0.0f, 1.0f, 0.0f, false},
};

hkAabb snappedBox(std::mt19937& rng, const BatchCase& c)
{
    hkAabb b = hkpRandomBox(rng, 99.0f, c.size);
    if (c.grid > 0.0f)
        for (int a = 0; a < 3; ++a)
        {
            b.m_min(a) = c.grid * std::floor(b.m_min(a) / c.grid);
            b.m_max(a) = std::max(b.m_min(a) + c.grid, c.grid * std::floor(b.m_max(a) / c.grid));
        }
    return b;
}

// One update of the listed objects in both sweeps; checks the reports and the structures.
void updateBoth(SweepFixture& walk, SweepFixture& batch, const std::vector<int>& which,
                const std::vector<hkAabb>& boxes, bool integerBoxes, const std::string& what)
{
    hkArray<hkpBroadPhasePair> walkAdded, walkRemoved, batchAdded, batchRemoved;
    std::vector<hkpBroadPhaseHandle*> walkHandles, batchHandles;
    for (int i : which)
    {
        walkHandles.push_back(&walk.m_handles[i]);
        batchHandles.push_back(&batch.m_handles[i]);
    }
    // Must be taken before the updates: it is computed from the batch sweep itself, so a later
    // call would already see the new boxes.
    const std::set<hkpTestPair> before = hkpBruteForcePairs(*batch.m_bp, batch.m_handles.get(), batch.live());
    if (integerBoxes)
    {
        // Converted once, and the same integers go to both sweeps, so a difference in the results
        // cannot come from the conversion.
        std::vector<hkAabbUint32> ints(boxes.size());
        for (size_t k = 0; k < boxes.size(); ++k) walk.m_bp->convertAabbToUint32(boxes[k], ints[k]);
        walk.m_bp->updateAabbs(walkHandles.data(), ints.data(), int(ints.size()), walkAdded, walkRemoved);
        batch.m_bp->updateAabbs(batchHandles.data(), ints.data(), int(ints.size()), batchAdded, batchRemoved);
    }
    else
    {
        walk.m_bp->updateAabbs(walkHandles.data(), boxes.data(), int(boxes.size()), walkAdded, walkRemoved);
        batch.m_bp->updateAabbs(batchHandles.data(), boxes.data(), int(boxes.size()), batchAdded,
                                batchRemoved);
    }
    // The walk can report a pair that appears and disappears within one update. Only the walk's
    // lists are reduced; the batch's stay as reported, so an extra entry there fails the size
    // comparison.
    hkpBroadPhasePairDispatcher::removeDuplicates(walkAdded, walkRemoved);

    auto same =
        [&](const hkArray<hkpBroadPhasePair>& w, const hkArray<hkpBroadPhasePair>& b, const char* list)
    {
        ASSERT_EQ(w.getSize(), b.getSize()) << what << ": " << list;
        for (int k = 0; k < w.getSize(); ++k)
        {
            // m_a and m_b are compared separately, so a pair reported the other way round fails.
            ASSERT_EQ(walk.indexOf(w[k].m_a), batch.indexOf(b[k].m_a)) << what << ": " << list << " " << k;
            ASSERT_EQ(walk.indexOf(w[k].m_b), batch.indexOf(b[k].m_b)) << what << ": " << list << " " << k;
        }
    };
    same(walkAdded, batchAdded, "added");
    same(walkRemoved, batchRemoved, "removed");

    const hkp3AxisSweep& w = *walk.m_bp;
    const hkp3AxisSweep& b = *batch.m_bp;
    for (int ax = 0; ax < 3; ++ax)
    {
        ASSERT_EQ(w.getAxis(ax).getSize(), b.getAxis(ax).getSize());
        for (int i = 0; i < w.getAxis(ax).getSize(); ++i)
        {
            ASSERT_EQ(w.getAxis(ax)[i].m_value, b.getAxis(ax)[i].m_value)
                << what << ": axis " << ax << " " << i;
            // Where endpoints share a value, only the node index shows whether both sweeps left
            // them in the same order.
            ASSERT_EQ(w.getAxis(ax)[i].m_nodeIndex, b.getAxis(ax)[i].m_nodeIndex)
                << what << ": axis " << ax << " " << i;
        }
    }
    // A byte comparison also catches differences in node fields that no pair report would reveal.
    for (int n = 0; n < w.getNodes().getSize(); ++n)
        ASSERT_EQ(0, std::memcmp(&w.getNodes()[n], &b.getNodes()[n], sizeof(hkpSweepNode)))
            << what << " node " << n;
    for (int m = 0; m < w.getNumMarkers(); ++m)
    {
        const hkArray<hkUint16>& wl = w.getMarker(m).m_spanningNodes;
        const hkArray<hkUint16>& bl = b.getMarker(m).m_spanningNodes;
        ASSERT_EQ(std::vector<hkUint16>(wl.begin(), wl.end()), std::vector<hkUint16>(bl.begin(), bl.end()))
            << what << ": marker " << m;
    }

    // The batch's changes are the brute-force difference, each once.
    const std::set<hkpTestPair> after = hkpBruteForcePairs(*batch.m_bp, batch.m_handles.get(), batch.live());
    std::set<hkpTestPair> added, removed;
    // Inserting a pair already in the set returns false, so a repeated report fails here instead
    // of vanishing in the set.
    for (const hkpBroadPhasePair& p : batchAdded)
        ASSERT_TRUE(added.insert(hkpMakeTestPair(batch.indexOf(p.m_a), batch.indexOf(p.m_b))).second) << what;
    for (const hkpBroadPhasePair& p : batchRemoved)
        ASSERT_TRUE(removed.insert(hkpMakeTestPair(batch.indexOf(p.m_a), batch.indexOf(p.m_b))).second)
            << what;
    // For example, before {(1,2), (2,3)} and after {(2,3), (3,4)} give (3,4) as added and (1,2) as
    // removed.
    std::set<hkpTestPair> expectAdded, expectRemoved;
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                        std::inserter(expectAdded, expectAdded.end()));
    std::set_difference(before.begin(), before.end(), after.begin(), after.end(),
                        std::inserter(expectRemoved, expectRemoved.end()));
    ASSERT_EQ(added, expectAdded) << what;
    ASSERT_EQ(removed, expectRemoved) << what;
    // Applied before the check, so that the fixture's pairs include this update; the next step
    // builds on them.
    batch.apply(batchAdded, batchRemoved);
    batch.check(what.c_str());
}

} // namespace

TEST(hkp3AxisSweepBatchUpdate, MatchesTheWalkAndBruteForceOverRandomMoves)
{
    // Declared before the fixtures, so it is destroyed after them.
    hkScopedTestMemory memory;
    for (const BatchCase& c : kCases)
    {
        SCOPED_TRACE(c.name);
        SweepFixture walk(c.numMarkers, c.numObjects), batch(c.numMarkers, c.numObjects);
        walk.m_bp->setUpdateBatching(hkp3AxisSweep::BATCH_NEVER);
        batch.m_bp->setUpdateBatching(hkp3AxisSweep::BATCH_ALWAYS);
        // Cases with equal object counts share a seed. The first two both use 1834 and differ only
        // in markers, so they run the same boxes and moves.
        std::mt19937 rng(1234u + unsigned(c.numObjects));
        std::vector<hkAabb> boxes;
        for (int i = 0; i < c.numObjects; ++i)
        {
            boxes.push_back(snappedBox(rng, c));
            walk.add(i, boxes.back());
            batch.add(i, boxes.back());
        }
        // Removals renumber nodes: the node order is not the list order.
        for (int i = 0; i < c.numObjects; i += 9)
        {
            walk.remove(i);
            batch.remove(i);
        }
        // A separate loop, so that all the chosen objects are out before the first returns: with
        // 600 objects, the 67 indices from 0 to 594.
        for (int i = 0; i < c.numObjects; i += 9)
        {
            walk.add(i, boxes[size_t(i)]);
            batch.add(i, boxes[size_t(i)]);
        }
        std::uniform_real_distribution<float> unit(0.0f, 1.0f), move(-c.motion, c.motion);
        for (int step = 0; step < 6; ++step)
        {
            std::vector<int> which;
            // Each index is pushed at most once; a repeated object would make the batch sweep walk
            // the list.
            for (int i = 0; i < c.numObjects; ++i)
                if (unit(rng) < c.listed) which.push_back(i);
            std::shuffle(which.begin(), which.end(), rng);
            std::vector<hkAabb> listedBoxes;
            for (int i : which)
            {
                // A reference, so moves accumulate over the six steps.
                hkAabb& b = boxes[size_t(i)];
                // An object that keeps its box still goes into the list, so the update also has to
                // handle entries that change nothing.
                if (unit(rng) >= c.unchanged)
                {
                    hkVector4 d(move(rng), move(rng), move(rng));
                    // Snapping the move keeps a snapped box on the grid with its size unchanged.
                    // With grid 2, a move of 5.3 becomes 4 and one of -0.5 becomes -2.
                    if (c.grid > 0.0f)
                        for (int a = 0; a < 3; ++a) d(a) = c.grid * std::floor(d(a) / c.grid);
                    b.m_min.add4(d);
                    b.m_max.add4(d);
                }
                listedBoxes.push_back(b);
            }
            updateBoth(walk, batch, which, listedBoxes, c.integerBoxes,
                       std::string(c.name) + ", step " + std::to_string(step));
            // A fatal assertion in updateBoth does not end this test by itself; without this
            // return, later steps would run on sweeps that already differ.
            if (HasFatalFailure()) return;
        }
    }
}

// A list naming one object twice is walked: the reports are the walk's own, transient pairs included.
TEST(hkp3AxisSweepBatchUpdate, AnObjectListedTwiceIsWalked)
{
    hkScopedTestMemory memory;
    SweepFixture walk(0, 200), batch(0, 200);
    walk.m_bp->setUpdateBatching(hkp3AxisSweep::BATCH_NEVER);
    batch.m_bp->setUpdateBatching(hkp3AxisSweep::BATCH_ALWAYS);
    std::mt19937 rng(5);
    std::vector<int> which;
    std::vector<hkAabb> boxes;
    for (int i = 0; i < 200; ++i)
    {
        hkAabb b = hkpRandomBox(rng, 90.0f, 20.0f);
        walk.add(i, b);
        batch.add(i, b);
        which.push_back(i);
        // The target is drawn independently of the starting box, so objects can travel far and
        // meet others on the way.
        boxes.push_back(hkpRandomBox(rng, 90.0f, 20.0f));
    }
    // Object 3 now stands at positions 3 and 200 of the list, each with its own target box.
    which.push_back(3);
    boxes.push_back(hkpRandomBox(rng, 90.0f, 20.0f));
    std::vector<hkpBroadPhaseHandle*> wh, bh;
    for (int i : which)
    {
        wh.push_back(&walk.m_handles[i]);
        bh.push_back(&batch.m_handles[i]);
    }
    hkArray<hkpBroadPhasePair> wa, wr, ba, br;
    walk.m_bp->updateAabbs(wh.data(), boxes.data(), int(wh.size()), wa, wr);
    batch.m_bp->updateAabbs(bh.data(), boxes.data(), int(bh.size()), ba, br);
    // Neither side goes through removeDuplicates here, so transient pairs count in both sizes.
    ASSERT_EQ(wa.getSize(), ba.getSize());
    ASSERT_EQ(wr.getSize(), br.getSize());
    for (int k = 0; k < wa.getSize(); ++k)
    {
        EXPECT_EQ(walk.indexOf(wa[k].m_a), batch.indexOf(ba[k].m_a));
        EXPECT_EQ(walk.indexOf(wa[k].m_b), batch.indexOf(ba[k].m_b));
    }
    walk.apply(wa, wr);
    batch.apply(ba, br);
    batch.check("listed twice");
}
