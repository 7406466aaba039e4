/*
 * Tests the two jobs of hkpBroadPhasePairDispatcher: cancelling pairs that occur among both the
 * new and the removed ones, and handing pairs to listeners chosen by the types of the two handles.
 * The seeded duplicate test runs the linear, hashed and automatic versions on equal copies and
 * compares them with a slow map-based rule. The dispatch tests use recording listeners, and one a
 * counting filter, to see which pairs arrive. The last test feeds in the output of a real
 * hkp3AxisSweep update, in the order duplicates, removals, additions.
 */
#include "physics/collide/agent/hkpCollidable.h"
#include "physics/collide/broadphase/hkpBroadPhasePairDispatcher.h"
#include "physics/collide/filter/hkpCollidableCollidableFilter.h"
#include "tests/physics/collide/broadphase/hkpSweepTestWorld.h"
#include "tests/support/hkTestMemory.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace
{

// The reference rule: net count per unordered pair (new minus removed), new pairs kept at their first
// position while the count stays positive, removals beyond the new count kept in order.
void referenceRemoveDuplicates(std::vector<hkpBroadPhasePair>& added, std::vector<hkpBroadPhasePair>& removed)
{
    // Orders the two handles by address, so (a,b) and (b,a) share one map entry. The lists
    // themselves keep the orientation they were given.
    auto key = [](const hkpBroadPhasePair& p)
    { return p.m_a < p.m_b ? std::make_pair(p.m_a, p.m_b) : std::make_pair(p.m_b, p.m_a); };
    std::map<std::pair<hkpBroadPhaseHandle*, hkpBroadPhaseHandle*>, std::pair<int, int>>
        count; // first, count
    std::vector<bool> alive(added.size(), false);
    for (size_t i = 0; i < added.size(); ++i)
    {
        auto it = count.find(key(added[i]));
        if (it != count.end() && it->second.second > 0)
        {
            ++it->second.second;
        }
        else
        {
            count[key(added[i])] = {int(i), 1};
            alive[i] = true;
        }
    }
    std::vector<hkpBroadPhasePair> kept;
    for (const hkpBroadPhasePair& p : removed)
    {
        auto it = count.find(key(p));
        if (it == count.end() || it->second.second == 0)
        {
            // No new pair is left to cancel. A pair added once and removed twice loses its add to
            // the first removal, and the second removal stays in the list.
            kept.push_back(p);
            continue;
        }
        // Added twice and removed once leaves a count of 1, so the first add survives; only a
        // count of 0 drops it.
        if (--it->second.second == 0) alive[size_t(it->second.first)] = false;
    }
    std::vector<hkpBroadPhasePair> out;
    for (size_t i = 0; i < added.size(); ++i)
        if (alive[i]) out.push_back(added[i]);
    added = out;
    removed = kept;
}

hkArray<hkpBroadPhasePair> toArray(const std::vector<hkpBroadPhasePair>& v)
{
    hkArray<hkpBroadPhasePair> a;
    for (auto& p : v) a.pushBack(p);
    return a;
}

// Handles are compared side by side, so a pair returned as (b,a) instead of (a,b) fails. The size
// is asserted first because the loop indexes b by a's size.
void expectSame(const hkArray<hkpBroadPhasePair>& a, const std::vector<hkpBroadPhasePair>& b,
                const char* what)
{
    ASSERT_EQ(size_t(a.getSize()), b.size()) << what;
    for (int i = 0; i < a.getSize(); ++i)
    {
        EXPECT_EQ(a[i].m_a, b[size_t(i)].m_a) << what << " " << i;
        EXPECT_EQ(a[i].m_b, b[size_t(i)].m_b) << what << " " << i;
    }
}

TEST(hkpBroadPhasePairDispatcher, BothDuplicatePathsGiveTheReferenceListsInOrder)
{
    // Declared first so that it is destroyed last, after the arrays below it.
    hkScopedTestMemory memory;
    hkpTypedBroadPhaseHandle handles[12];
    std::mt19937 rng(31);
    for (int round = 0; round < 400; ++round)
    {
        // Lists around 32 pairs over few handles, so repeats in either order are common.
        std::vector<hkpBroadPhasePair> added, removed;
        int numNew = 20 + int(rng() % 30), numDel = 20 + int(rng() % 30);
        auto randomPair = [&]()
        {
            int a = int(rng() % 12), b = int(rng() % 11);
            // b is drawn from 11 values and steps over a, so no handle is paired with itself: a =
            // 3 and b = 3 gives 4, a = 11 and b = 10 stays 10.
            if (b >= a) ++b;
            return hkpBroadPhasePair{&handles[a], &handles[b]};
        };
        for (int i = 0; i < numNew; ++i) added.push_back(randomPair());
        for (int i = 0; i < numDel; ++i) removed.push_back(randomPair());

        hkArray<hkpBroadPhasePair> linNew = toArray(added), linDel = toArray(removed);
        hkArray<hkpBroadPhasePair> hashNew = toArray(added), hashDel = toArray(removed);
        hkArray<hkpBroadPhasePair> autoNew = toArray(added), autoDel = toArray(removed);
        hkpBroadPhasePairDispatcher::removeDuplicatesLinear(linNew, linDel);
        hkpBroadPhasePairDispatcher::removeDuplicatesHashed(hashNew, hashDel);
        hkpBroadPhasePairDispatcher::removeDuplicates(autoNew, autoDel);
        // Rewrites its arguments in place, so it has to run after the copies above are made.
        referenceRemoveDuplicates(added, removed);
        expectSame(linNew, added, "linear new");
        expectSame(linDel, removed, "linear removed");
        expectSame(hashNew, added, "hashed new");
        expectSame(hashDel, removed, "hashed removed");
        expectSame(autoNew, added, "chosen new");
        expectSame(autoDel, removed, "chosen removed");
        // An ASSERT in expectSame leaves only that function, so the rounds are stopped here.
        if (HasFatalFailure()) return;
    }
}

TEST(hkpBroadPhasePairDispatcher, RepeatedNewPairsCollapseOnBothPaths)
{
    hkScopedTestMemory memory;
    hkpTypedBroadPhaseHandle a, b, c;
    for (int many : {1, 40})
    {
        // (a,b) twice in either order, (a,c) twice and removed once: one of each is left.
        hkArray<hkpBroadPhasePair> added, removed;
        added.pushBack({&a, &b});
        added.pushBack({&b, &a});
        added.pushBack({&a, &c});
        added.pushBack({&a, &c});
        removed.pushBack({&c, &a});
        for (int i = 1; i < many; ++i)
        {
            // The 39 extra pairs cancel exactly and grow the lists from 4 and 1 entries to 43 and
            // 40, while the expected result stays the same.
            added.pushBack({&b, &c});
            removed.pushBack({&b, &c});
        }
        hkpBroadPhasePairDispatcher::removeDuplicates(added, removed);
        ASSERT_EQ(added.getSize(), 2) << many;
        EXPECT_EQ(added[0].m_a, &a);
        EXPECT_EQ(added[0].m_b, &b);
        EXPECT_EQ(added[1].m_b, &c);
        EXPECT_EQ(removed.getSize(), 0);
    }
}

// Collidables whose handles carry a type, an owner offset and a number the filter reads.
struct PairBody
{
    explicit PairBody(int type = hkpTypedBroadPhaseHandle::BROAD_PHASE_ENTITY)
    {
        m_collidable.m_broadPhaseHandle.setType(type);
    }
    hkpCollidable m_collidable;
    int m_number = 0;
};

struct RecordingListener : hkpBroadPhaseListener
{
    void addPairs(hkpBroadPhasePair& pair) override { m_added.push_back(pair); }
    void removePairs(hkpBroadPhasePair& pair) override { m_removed.push_back(pair); }
    std::vector<hkpBroadPhasePair> m_added, m_removed;
};

// Rejects pairs whose bodies' numbers add up to an odd value.
struct ParityFilter : hkpCollidableCollidableFilter
{
    bool isCollisionEnabled(const hkpCollidable& a, const hkpCollidable& b) const override
    {
        ++m_calls;
        return (m_numbers.at(&a) + m_numbers.at(&b)) % 2 == 0;
    }
    // Copies the number, so it must be set before this call. isCollisionEnabled looks bodies up
    // with at(), which throws for one that was not added.
    void add(const PairBody& body) { m_numbers[&body.m_collidable] = body.m_number; }
    std::map<const hkpCollidable*, int> m_numbers;
    mutable int m_calls = 0;
};

TEST(hkpBroadPhasePairDispatcher, ListenersByTypeFilterOnAddsOnly)
{
    hkScopedTestMemory memory;
    hkpBroadPhasePairDispatcher dispatcher;
    RecordingListener entityEntity, phantomAny;
    dispatcher.setListener(1, 1, &entityEntity);
    dispatcher.setListener(2, 1, &phantomAny);
    PairBody e1, e2, e3, p(hkpTypedBroadPhaseHandle::BROAD_PHASE_PHANTOM), odd, border(3), bad(-5);
    e1.m_number = 2;
    e2.m_number = 4;
    e3.m_number = 6;
    p.m_number = 8;
    odd.m_number = 1;
    border.m_number = 0;
    bad.m_number = 0;
    auto h = [](PairBody& b)
    { return static_cast<hkpBroadPhaseHandle*>(&b.m_collidable.m_broadPhaseHandle); };
    hkArray<hkpBroadPhasePair> pairs;
    pairs.pushBack({h(e1), h(e2)});
    pairs.pushBack({h(p), h(e3)});
    pairs.pushBack({h(e1), h(odd)});    // rejected
    pairs.pushBack({h(border), h(e1)}); // no listener: the null listener
    pairs.pushBack({h(bad), h(e1)});    // a type outside the table: the null listener
    ParityFilter filter;
    for (const PairBody* body : {&e1, &e2, &e3, &p, &odd, &border, &bad}) filter.add(*body);
    dispatcher.addPairs(pairs.begin(), pairs.getSize(), &filter);
    // One call for each pair, the two without a listener included.
    EXPECT_EQ(filter.m_calls, 5);
    ASSERT_EQ(entityEntity.m_added.size(), 1u);
    EXPECT_EQ(entityEntity.m_added[0].m_b, h(e2));
    ASSERT_EQ(phantomAny.m_added.size(), 1u);
    dispatcher.removePairs(pairs.begin(), pairs.getSize());
    EXPECT_EQ(filter.m_calls, 5); // removals are not filtered
    // These are (e1,e2) and also (e1,odd), which the filter had kept out on the add: a listener
    // must cope with the removal of a pair it was never given.
    EXPECT_EQ(entityEntity.m_removed.size(), 2u);
    EXPECT_EQ(phantomAny.m_removed.size(), 1u);
}

// The world's order: remove duplicates, dispatch removals, dispatch additions.
TEST(hkpBroadPhasePairDispatcher, APairAddedAndRemovedInOneUpdateReachesNoListener)
{
    hkScopedTestMemory memory;
    hkp3AxisSweep* bp = hkpCreateTestSweep(100.0f, 0);
    PairBody a, b;
    hkpBroadPhaseHandle* ha = &a.m_collidable.m_broadPhaseHandle;
    hkpBroadPhaseHandle* hb = &b.m_collidable.m_broadPhaseHandle;
    hkArray<hkpBroadPhasePair> added, removed;
    bp->addObject(ha, hkAabb(hkVector4(0, 0, 0), hkVector4(1, 1, 1)), added);
    bp->addObject(hb, hkAabb(hkVector4(5, 0, 0), hkVector4(6, 1, 1)), added);
    ASSERT_EQ(added.getSize(), 0);
    // a moves onto b, then b moves away, in one call.
    hkpBroadPhaseHandle* handles[2] = {ha, hb};
    // The first box puts a at 4.5 to 5.5, onto b's old 5 to 6, and the second takes b away to 50.
    // The update reports the pair as added and as removed, although it exists neither before nor
    // after the call.
    hkAabb boxes[2] = {hkAabb(hkVector4(4.5f, 0, 0), hkVector4(5.5f, 1, 1)),
                       hkAabb(hkVector4(50, 0, 0), hkVector4(51, 1, 1))};
    bp->updateAabbs(handles, boxes, 2, added, removed);
    ASSERT_EQ(added.getSize(), 1);
    ASSERT_EQ(removed.getSize(), 1);
    hkpBroadPhasePairDispatcher dispatcher;
    RecordingListener listener;
    dispatcher.setListener(1, 1, &listener);
    // Must come before both dispatches. Otherwise the listener would get the removal of a pair it
    // never saw, then the add of a pair that no longer overlaps.
    hkpBroadPhasePairDispatcher::removeDuplicates(added, removed);
    dispatcher.removePairs(removed.begin(), removed.getSize());
    dispatcher.addPairs(added.begin(), added.getSize(), nullptr);
    EXPECT_TRUE(listener.m_added.empty());
    EXPECT_TRUE(listener.m_removed.empty());
    bp->removeReference();
}

} // namespace
