/*
 * Checks an open-addressed map against std::map and against slot numbers worked out by hand.
 * Random inserts, removes and lookups go to both maps, and expectSame compares them in both
 * directions at intervals. The other tests pin down the layout: when the table doubles, how a
 * removal closes the gap in a probe run, and what capacity a count or a caller's buffer gives.
 */
#include "physics/base/container/hkPointerMap.h"
#include "tests/support/hkTestMemory.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

namespace
{

class hkPointerMapTest : public ::testing::Test
{
protected:
    // As a fixture member it outlives the maps a test body creates, so they can still free their
    // storage.
    hkScopedTestMemory m_memory;
};

// Checks every entry both ways: the map holds exactly what the reference holds.
template<typename MAP>
void expectSame(const MAP& map, const std::map<hkUlong, hkUlong>& reference)
{
    ASSERT_EQ(map.getSize(), int(reference.size()));
    for (const auto& kv : reference)
    {
        int slot = map.findKey(kv.first);
        ASSERT_TRUE(map.isValid(slot)) << kv.first;
        ASSERT_EQ(map.getValue(slot), kv.second);
    }
    // The first loop cannot see extra entries; this walk looks each stored key up in the reference
    // and counts the entries.
    int seen = 0;
    for (auto it = map.getIterator(); map.isValid(it); it = map.getNext(it))
    {
        ++seen;
        auto found = reference.find(map.getKey(it));
        ASSERT_NE(found, reference.end());
        ASSERT_EQ(found->second, map.getValue(it));
    }
    ASSERT_EQ(seen, int(reference.size()));
}

TEST_F(hkPointerMapTest, MatchesAStandardMapUnderRandomInsertsAndRemoves)
{
    std::mt19937 random(12345);
    for (bool withBuffer : {false, true})
    {
        hkPointerMap<hkUlong, hkUlong> map;
        std::vector<hkUlong> buffer(64);
        // 64 words make 32 slots of key and value, too few for up to 600 distinct keys, so this
        // run also covers the move out of a caller's buffer.
        if (withBuffer) map.initWithBuffer(buffer.data(), int(buffer.size() * sizeof(hkUlong)));
        std::map<hkUlong, hkUlong> reference;
        for (int step = 0; step < 20000; ++step)
        {
            // Keys from a small set so that inserts overwrite and removes hit; pointer-like and dense ones.
            hkUlong key = random() % 2 ? (random() % 300) * 16 + 0x7f0000001000ull : random() % 300;
            int op = int(random() % 10);
            if (op < 5)
            {
                hkUlong value = random();
                map.insert(key, value);
                reference[key] = value;
            }
            else if (op < 9)
            {
                hkResult r = map.remove(key);
                EXPECT_EQ(r, reference.erase(key) ? HK_SUCCESS : HK_FAILURE);
            }
            else
            {
                auto found = reference.find(key);
                EXPECT_EQ(map.getWithDefault(key, 99), found == reference.end() ? 99 : found->second);
            }
            if (step % 1000 == 0) expectSame(map, reference);
        }
        expectSame(map, reference);
        EXPECT_LE(2 * map.getSize(), map.getCapacity());
    }
}

TEST_F(hkPointerMapTest, GrowsWhenTwiceTheCountExceedsTheMask)
{
    hkPointerMap<int, int> map;
    EXPECT_EQ(map.getCapacity(), 16);
    // The eighth insert finds 7 entries, and 2 x 7 = 14 is not above the mask of 15, so the table
    // stays at 16.
    for (int i = 0; i < 8; ++i) map.insert(i * 16, i);
    EXPECT_EQ(map.getCapacity(), 16);
    map.insert(1000, 1); // 2 x 8 > 15
    EXPECT_EQ(map.getCapacity(), 32);
    EXPECT_EQ(map.getSize(), 9);
    // The home slot depends on the mask, so growing has to place the old entries anew; a plain
    // copy could lose some.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(map.getWithDefault(i * 16, -1), i);
}

TEST_F(hkPointerMapTest, RemovingFromTheMiddleOfAProbeRunKeepsTheOthersFindable)
{
    hkPointerMap<hkUlong, hkUlong> map;
    const hkUint32 mask = hkUint32(map.getCapacity() - 1);
    // Five keys with the same home slot form one run.
    std::vector<hkUlong> keys;
    // Multiples of 16 are tried until five share home slot 3; inserted into an empty table, they
    // fill slots 3 to 7 in order.
    for (hkUlong k = 0; keys.size() < 5; k += 16)
        if (hkPointerMapStorage::hash(k, mask) == 3) keys.push_back(k);
    for (hkUlong k : keys) map.insert(k, k + 1);
    EXPECT_EQ(map.findKey(keys[0]), 3);
    EXPECT_EQ(map.findKey(keys[4]), 7);

    // This empties slot 5. A lookup stops at an empty slot, so the entries in 6 and 7 must move
    // back to 5 and 6 to stay reachable.
    EXPECT_EQ(map.remove(keys[2]), HK_SUCCESS);
    EXPECT_EQ(map.remove(keys[2]), HK_FAILURE);
    EXPECT_EQ(map.findKey(keys[2]), map.getCapacity()); // absent: mask + 1
    for (hkUlong k : {keys[0], keys[1], keys[3], keys[4]}) EXPECT_EQ(map.getWithDefault(k, 0), k + 1);
    EXPECT_EQ(map.findKey(keys[4]), 6); // shifted back: no tombstones
}

TEST_F(hkPointerMapTest, SizesAndBuffers)
{
    struct SizeFor
    {
        int count, bytes;
    };
    // The size is that of the smallest power of two of 16-byte slots, at least 8, that holds twice
    // the count: 5 needs 10, so 16 slots or 256 bytes.
    for (SizeFor s : {SizeFor{0, 128}, SizeFor{4, 128}, SizeFor{5, 256}, SizeFor{9, 512}})
        EXPECT_EQ(hkPointerMap64::getSizeInBytesFor(s.count), s.bytes) << s.count;

    for (int n : {0, 1, 2, 5, 100})
    {
        hkPointerMap<int, int> sized(n);
        // Constructing for a count reserves three slots per entry, rounded up to a power of two
        // from 4: 2 gives 8, 5 gives 16 and 100 gives 512.
        int expected = 4;
        while (expected < 3 * n) expected *= 2;
        EXPECT_EQ(sized.getCapacity(), expected) << n;
    }

    hkUlong buffer[32];
    hkPointerMap<void*, int> map;
    map.initWithBuffer(buffer, sizeof(buffer));
    EXPECT_EQ(map.getCapacity(), 16);
    EXPECT_FALSE(map.ownsStorage());
    map.insert(&map, 5);
    map.clear();
    EXPECT_EQ(map.getSize(), 0);
    EXPECT_FALSE(map.ownsStorage());
    EXPECT_EQ(buffer[0], ~hkUlong(0));
    EXPECT_EQ(buffer[31], ~hkUlong(0));
    for (int i = 0; i < 9; ++i) map.insert(buffer + i, i);
    EXPECT_TRUE(map.ownsStorage()); // outgrew the buffer
    EXPECT_EQ(map.getWithDefault(buffer + 8, -1), 8);

    // The all-ones key marks empty slots and is never stored.
    hkPointerMap<hkUlong, hkUlong> plain;
    plain.insert(~hkUlong(0), 1);
    EXPECT_EQ(plain.getSize(), 0);
    EXPECT_EQ(plain.findKey(~hkUlong(0)), plain.getCapacity());
}

} // namespace
