/*
 * Tests the small building blocks of collision detection one by one: boxes, the minimum of two
 * reals, the sort of operation records, the links between bodies and their owners, and a pointer
 * map in a buffer owned by the caller. The tests share no state. Most compare against values
 * worked out by hand, while the sort is checked by two properties, order and unchanged content.
 * Several pin what happens at the edge of a range: no points, touching boxes, equal keys, an
 * absent key.
 */
#include "physics/collide/agent/hkpLinkedCollidable.h"
#include "physics/collide/util/hkAabb.h"
#include "physics/collide/util/hkRealUtil.h"
#include "physics/collide/util/hkpSortOperations.h"
#include "tests/support/physics/collide/hkpTestRandom.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace
{

TEST(calcAabbOfPoints, TakesXyzOfStridedPointsAndIgnoresTheRest)
{
    // Five floats per point: x, y, z and two that are not part of the point.
    const hkReal points[15] = {1.0f,  -2.0f,  3.0f, 99.0f, -99.0f, 4.0f,  5.0f,  -6.0f,
                               99.0f, -99.0f, 0.0f, 0.0f,  0.0f,   99.0f, -99.0f};
    hkAabb aabb;
    // The stride is in bytes. The 99 and -99 fillers exceed every real coordinate, so one read by
    // mistake would show in the box.
    calcAabbOfPoints(points, 3, 5 * sizeof(hkReal), aabb);
    EXPECT_TRUE(aabb.m_min.equals4(hkVector4(0.0f, -2.0f, -6.0f, 0.0f), 0.0f));
    EXPECT_TRUE(aabb.m_max.equals4(hkVector4(4.0f, 5.0f, 3.0f, 0.0f), 0.0f));
    // With a single point there is no next one to step to, so the stride may be 0.
    calcAabbOfPoints(points, 1, 0, aabb);
    EXPECT_TRUE(aabb.m_min.equals4(aabb.m_max, 0.0f)) << "one point";
    calcAabbOfPoints(points, 0, 20, aabb);
    EXPECT_TRUE(aabb.isEmpty());
}

TEST(minReal, AnswersTheSecondWhenEqual)
{
    EXPECT_EQ(minReal(1.0f, 2.0f), 1.0f);
    EXPECT_EQ(minReal(2.0f, 1.0f), 1.0f);
    // The two zeros compare equal, so only the sign bit tells which argument came back.
    EXPECT_TRUE(std::signbit(minReal(0.0f, -0.0f)));
    EXPECT_FALSE(std::signbit(minReal(-0.0f, 0.0f)));
}

TEST(hkAabb, OverlapContainsAndCopy)
{
    hkAabb a(hkVector4(0.0f, 0.0f, 0.0f), hkVector4(1.0f, 1.0f, 1.0f));
    hkAabb touching(hkVector4(1.0f, 0.5f, 0.5f), hkVector4(2.0f, 2.0f, 2.0f));
    hkAabb apart(hkVector4(1.5f, 0.0f, 0.0f), hkVector4(2.0f, 1.0f, 1.0f));
    // Bounds are inclusive: sharing the face x = 1 counts as overlap, and a point on that face is
    // contained.
    EXPECT_TRUE(a.overlaps(touching));
    EXPECT_FALSE(a.overlaps(apart));
    EXPECT_TRUE(a.containsPoint(hkVector4(1.0f, 0.0f, 0.5f)));
    hkAabb copy;
    copyAabbPair(copy, touching);
    EXPECT_TRUE(copy.m_max.equals4(touching.m_max, 0.0f));
    hkAabb empty;
    empty.setEmpty();
    EXPECT_TRUE(empty.isEmpty());
    // A box around one point has equal corners and is not empty, so the empty state must be one
    // that the first point replaces entirely.
    empty.includePoint(hkVector4(1.0f, 2.0f, 3.0f));
    EXPECT_FALSE(empty.isEmpty());
}

// A strict order, false both ways for equal keys. The other three words are ignored, so records
// that differ only there count as equal.
bool byFirstWordThenSecond(const hkpOperationRecord& a, const hkpOperationRecord& b)
{
    if (a.m_words[0] != b.m_words[0]) return a.m_words[0] < b.m_words[0];
    return a.m_words[1] < b.m_words[1];
}

TEST(sortOperations, SortsTwentyByteRecordsOfAnyOrder)
{
    hkpTestRandom random(50);
    for (int n : {0, 1, 2, 3, 17, 1000})
    {
        std::vector<hkpOperationRecord> records(static_cast<size_t>(n));
        for (hkpOperationRecord& r : records)
            for (hkUint32& w : r.m_words) w = random.nextUint32() % 16; // many equal keys
        std::vector<hkpOperationRecord> sorted = records;
        // Both bounds are inclusive. No records would give an upper bound of -1, so that call is
        // left out.
        if (n > 0) sortOperations(sorted.data(), 0, n - 1, byFirstWordThenSecond);
        // Asks that no record sorts before its predecessor, which permits equal neighbours.
        for (int i = 1; i < n; ++i)
            ASSERT_FALSE(byFirstWordThenSecond(sorted[size_t(i)], sorted[size_t(i - 1)])) << n;
        // The same records, only reordered.
        auto key = [](const hkpOperationRecord& r)
        {
            // Each word is below 16, so five of them pack into 20 bits without collision: 1, 2, 3,
            // 4, 5 becomes 0x12345.
            hkUint64 k = 0;
            for (hkUint32 w : r.m_words) k = k * 16 + w;
            return k;
        };
        std::vector<hkUint64> before, after;
        for (const hkpOperationRecord& r : records) before.push_back(key(r));
        for (const hkpOperationRecord& r : sorted) after.push_back(key(r));
        // Sorting both key lists compares the contents regardless of order, so the sort need not
        // be stable.
        std::sort(before.begin(), before.end());
        std::sort(after.begin(), after.end());
        EXPECT_EQ(before, after);
    }
    // Already sorted and reversed inputs of many records keep the recursion shallow.
    std::vector<hkpOperationRecord> big(100000);
    // The first words run from 100000 down to 1. A sort that always split off one end would
    // recurse about once per record here.
    for (size_t i = 0; i < big.size(); ++i) big[i] = {{hkUint32(big.size() - i), 0, 0, 0, 0}};
    sortOperations(big.data(), 0, int(big.size()) - 1, byFirstWordThenSecond);
    EXPECT_EQ(big.front().m_words[0], 1u);
    EXPECT_EQ(big.back().m_words[0], hkUint32(big.size()));
}

TEST(hkpCollidable, ANewCollidableHasAnEmptyVolumeAndAHandleThatFindsIt)
{
    hkpLinkedCollidable c(nullptr, nullptr);
    // A minimum above the maximum marks the volume as not yet computed.
    EXPECT_EQ(c.m_boundingVolumeData.m_min[0], 1u);
    EXPECT_EQ(c.m_boundingVolumeData.m_max[0], 0u);
    EXPECT_FALSE(c.m_boundingVolumeData.isValid());
    EXPECT_EQ(c.m_boundingVolumeData.m_numChildShapeAabbs, 0);
    EXPECT_EQ(c.m_boundingVolumeData.m_childShapeAabbs, nullptr);
    EXPECT_EQ(c.getBroadPhaseHandle()->getOwner(), &c);
    EXPECT_EQ(c.getShapeKey(), HK_INVALID_SHAPE_KEY);
    EXPECT_EQ(c.getParent(), nullptr);

    // A copy's handle finds the copy, and the copy has no partners.
    hkpLinkedCollidable copy(c);
    EXPECT_EQ(copy.getBroadPhaseHandle()->getOwner(), &copy);
    EXPECT_EQ(copy.getCollisionEntries().getSize(), 0);

    // The leading array places the collidable above its owner's address. The stored offset leads
    // back to the owner and is therefore negative.
    struct Owner
    {
        int m_before[4];
        hkpCollidable m_collidable;
    } owner;
    owner.m_collidable.setOwner(&owner);
    EXPECT_EQ(owner.m_collidable.getOwner(), &owner);
    EXPECT_LT(owner.m_collidable.m_ownerOffset, 0);
}

TEST(hkpCdBody, ChildBodiesShareTheMotionAndLeadToTheRoot)
{
    const hkTransform t(hkQuaternion(hkVector4(0.0f, 1.0f, 0.0f), 0.3f), hkVector4(1.0f, 2.0f, 3.0f));
    hkpCollidable root(nullptr, &t);
    hkpCdBody child(&root, nullptr, 5);
    hkpCdBody grandChild(&child, nullptr, 7);
    // Comparing addresses proves that the grandchild reaches the root's own transform through two
    // parents, not an equal copy.
    EXPECT_EQ(&grandChild.getTransform(), &t);
    EXPECT_EQ(grandChild.getRootCollidable(), &root);
    EXPECT_EQ(grandChild.getShapeKey(), 7u);
    EXPECT_EQ(grandChild.getParent(), &child);
}

} // namespace

#include "physics/base/container/hkPointerMap64.h"
#include "tests/support/hkTestMemory.h"

namespace
{

TEST(hkPointerMap64, WorksInACallersBufferWithFullWidthKeys)
{
    hkMallocMemory memory;
    hkScopedThreadMemory threadMemory(&memory);
    const int bytes = hkPointerMap64::getSizeInBytesFor(5);
    EXPECT_EQ(bytes, 32 * 8);
    std::vector<hkUint64> buffer(size_t(bytes) / 8);
    hkPointerMap64 map;
    // The map works inside this buffer, which must outlive it; being declared first, it is
    // destroyed last.
    map.initWithBuffer(buffer.data(), bytes);
    // Used once as key and once as value, so cutting either to 32 bits would fail the lookups.
    const hkUint64 big = 0x123456789ABCDEF0ull;
    map.insert(big, 7);
    map.insert(3, big);
    EXPECT_EQ(map.getWithDefault(big, 0), 7u);
    EXPECT_EQ(map.getWithDefault(3, 0), big);
    // The capacity, one past the last valid index, is the answer for an absent key.
    EXPECT_EQ(map.findKey(4), map.getCapacity());
    map.removeAt(map.findKey(big));
    EXPECT_EQ(map.findKey(big), map.getCapacity());
}

} // namespace
