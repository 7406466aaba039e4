/*
 * Checks a growable ring of job entries: its order when entries go in at either end, the
 * capacities it grows through, and where head and tail land once the contents wrap. Entries come
 * from job(), which marks each one with an id and its complement. Most tests end in drain(), which
 * empties the ring from the front and returns the ids in the order they came out.
 */
#include "physics/base/jobqueue/hkJobQueue.h"
#include "tests/support/hkTestMemory.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

hkJobQueueEntry job(hkUint32 id)
{
    hkJobQueueEntry j = {};
    j.m_data[0] = id;
    // The complement sits far from the id, so a copy that stops early shows up as a mismatch in
    // drain().
    j.m_data[31] = ~id;
    return j;
}

std::vector<hkUint32> drain(hkJobRing& ring)
{
    std::vector<hkUint32> ids;
    while (!ring.isEmpty())
    {
        hkJobQueueEntry j;
        ring.take(j);
        EXPECT_EQ(j.m_data[31], ~j.m_data[0]); // copied whole
        ids.push_back(j.m_data[0]);
    }
    return ids;
}

TEST(hkJobRing, AddingAtTheBackGrowsTo8Then16InOrder)
{
    // Declared before the ring, so it is destroyed after it and outlives the ring's storage.
    hkScopedTestMemory memory;
    hkJobRing ring;
    std::vector<int> capacities;
    for (hkUint32 i = 0; i < 9; ++i)
    {
        ring.pushBack(job(i));
        capacities.push_back(ring.getCapacity());
    }
    EXPECT_EQ(capacities, (std::vector<int>{8, 8, 8, 8, 8, 8, 8, 8, 16}));
    EXPECT_EQ(drain(ring), (std::vector<hkUint32>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(hkJobRing, AddingAtTheFrontOfAnEmptyRingUsesItsLastSlot)
{
    hkScopedTestMemory memory;
    hkJobRing ring;
    ring.pushFront(job(42));
    EXPECT_EQ(ring.getCapacity(), 8);
    // The head steps back from slot 0 and wraps to 8 - 1 = 7.
    EXPECT_EQ(ring.getHead(), 7);
    EXPECT_EQ(ring.getSlot(7).m_data[0], 42u);
    ring.pushFront(job(41));
    ring.pushBack(job(43));
    EXPECT_EQ(drain(ring), (std::vector<hkUint32>{41, 42, 43}));
}

TEST(hkJobRing, AWrappedRingKeepsItsOrderWhenItGrows)
{
    hkScopedTestMemory memory;
    hkJobRing ring;
    for (hkUint32 i = 0; i < 6; ++i) ring.pushBack(job(i));
    for (int i = 0; i < 4; ++i)
    {
        hkJobQueueEntry j;
        ring.take(j);
    }
    for (hkUint32 i = 6; i < 12; ++i) ring.pushBack(job(i)); // tail wraps past the end
    ASSERT_EQ(ring.getCapacity(), 8);
    ASSERT_EQ(ring.getSize(), 8);
    // Ids 6 to 11 went to slots 6, 7, 0, 1, 2 and 3, so the tail meets the head at 4. Equal
    // indices here mean full, not empty.
    EXPECT_EQ(ring.getHead(), 4);
    EXPECT_EQ(ring.getTail(), 4);
    ring.pushFront(job(3)); // full: grows, the contents unwrapped from head to tail
    EXPECT_EQ(ring.getCapacity(), 16);
    ring.pushBack(job(12));
    EXPECT_EQ(drain(ring), (std::vector<hkUint32>{3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));

    // Reserving keeps the order of a wrapped ring too, at the larger of n and twice the capacity.
    hkJobRing other;
    for (hkUint32 i = 0; i < 8; ++i) other.pushBack(job(i));
    hkJobQueueEntry j;
    other.take(j);
    other.take(j);
    other.pushBack(job(8));
    other.reserve(9);
    // Twice the capacity, 16, beats the 9 asked for; next, 40 beats 32.
    EXPECT_EQ(other.getCapacity(), 16);
    other.reserve(40);
    EXPECT_EQ(other.getCapacity(), 40);
    EXPECT_EQ(drain(other), (std::vector<hkUint32>{2, 3, 4, 5, 6, 7, 8}));
}

} // namespace
