/*
 * Checks hkp1AxisSweep::collide, which pairs the boxes of two x-sorted lists, against a quadratic
 * loop over the same boxes. makeList builds seeded, sorted and terminated input, bruteForce gives
 * the expected key pairs, and the first test compares the two as sets, then repeats the call with
 * too little room. The second test covers empty lists and equal x intervals.
 */
#include "physics/collide/broadphase/hkp1AxisSweep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

namespace
{

typedef hkp1AxisSweep::AabbInt Box;

// A sorted list followed by the four terminators.
std::vector<Box> makeList(std::mt19937& rng, int n, hkUint32 keyBase, hkUint32 extent)
{
    std::uniform_int_distribution<hkUint32> pos(0, 1u << 20), size(1, extent);
    std::vector<Box> list(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
    {
        Box& b = list[size_t(i)];
        for (int a = 0; a < 3; ++a)
        {
            b.m_min[a] = pos(rng);
            b.m_max[a] = b.m_min[a] + size(rng);
        }
        // Some identical x intervals.
        if (i % 7 == 1)
        {
            // Copied before the sort, so equal minima in x reach the sweep, and the order of such
            // ties is left to std::sort.
            b.m_min[0] = list[size_t(i - 1)].m_min[0];
            b.m_max[0] = list[size_t(i - 1)].m_max[0];
        }
        b.m_key = keyBase + hkUint32(i);
        // bruteForce never reads this field, so the filler value must have no influence on the
        // pairs found.
        b.m_expansionMax = 0xdeadbeef;
    }
    std::sort(list.begin(), list.end(), [](const Box& a, const Box& b) { return a.m_min[0] < b.m_min[0]; });
    for (int t = 0; t < hkp1AxisSweep::NUM_TERMINATORS; ++t)
    {
        Box end = {};
        end.m_min[0] = 0xffffffffu;
        list.push_back(end);
    }
    return list;
}

// x is compared strictly but y and z inclusively. With x intervals [10, 20] and [20, 30] the test
// 20 < 20 fails and there is no pair, while the same touch on y or z still counts.
std::set<std::pair<hkUint32, hkUint32>> bruteForce(const std::vector<Box>& a, int na,
                                                   const std::vector<Box>& b, int nb)
{
    std::set<std::pair<hkUint32, hkUint32>> out;
    for (int i = 0; i < na; ++i)
        for (int j = 0; j < nb; ++j)
        {
            const Box& x = a[size_t(i)];
            const Box& y = b[size_t(j)];
            bool overlapX = x.m_min[0] < y.m_max[0] && y.m_min[0] < x.m_max[0];
            bool overlapYZ = x.m_max[1] >= y.m_min[1] && y.m_max[1] >= x.m_min[1] &&
                             x.m_max[2] >= y.m_min[2] && y.m_max[2] >= x.m_min[2];
            if (overlapX && overlapYZ) out.insert({x.m_key, y.m_key});
        }
    return out;
}

TEST(hkp1AxisSweep, MatchesBruteForceAndCountsWhatDoesNotFit)
{
    std::mt19937 rng(41);
    for (int round = 0; round < 60; ++round)
    {
        int na = int(rng() % 120), nb = int(rng() % 120);
        hkUint32 extent = round % 3 == 0 ? (1u << 19) : (1u << 16);
        // Keys of b start at 100000 while those of a stay below 119, so a pair written with its
        // sides swapped cannot match.
        std::vector<Box> a = makeList(rng, na, 0, extent), b = makeList(rng, nb, 100000, extent);
        auto expected = bruteForce(a, na, b, nb);

        std::vector<hkp1AxisSweep::KeyPair> out(expected.size() + 8);
        int missed = 0;
        int n = hkp1AxisSweep::collide(a.data(), na, b.data(), nb, out.data(), int(out.size()), missed);
        EXPECT_EQ(missed, 0);
        std::set<std::pair<hkUint32, hkUint32>> got;
        for (int i = 0; i < n; ++i) got.insert({out[size_t(i)].m_keyA, out[size_t(i)].m_keyB});
        EXPECT_EQ(size_t(n), got.size()) << "a pair written twice";
        EXPECT_EQ(got, expected) << round;

        // Room for fewer: exactly that many written, the rest counted.
        if (expected.size() < 2) continue;
        int room = int(expected.size()) / 2;
        // One slot beyond the room holds a key that makeList never hands out here, which exposes a
        // write past the end. With 7 expected pairs the room is 3 and missed must be 4.
        std::vector<hkp1AxisSweep::KeyPair> small(size_t(room) + 1,
                                                  hkp1AxisSweep::KeyPair{0xffffffffu, 0xffffffffu});
        missed = 0;
        n = hkp1AxisSweep::collide(a.data(), na, b.data(), nb, small.data(), room, missed);
        EXPECT_EQ(n, room);
        EXPECT_EQ(missed, int(expected.size()) - room);
        EXPECT_EQ(small[size_t(room)].m_keyA, 0xffffffffu); // nothing written past the room
    }
}

TEST(hkp1AxisSweep, EmptyListsAndIdenticalIntervals)
{
    std::mt19937 rng(1);
    std::vector<Box> a = makeList(rng, 5, 0, 1000), none = makeList(rng, 0, 0, 1000);
    hkp1AxisSweep::KeyPair out[8];
    int missed = 0;
    EXPECT_EQ(hkp1AxisSweep::collide(a.data(), 5, none.data(), 0, out, 8, missed), 0);
    EXPECT_EQ(hkp1AxisSweep::collide(none.data(), 0, a.data(), 5, out, 8, missed), 0);
    std::vector<Box> one = {a[0]}, same = {a[0]};
    one[0].m_key = 1;
    same[0].m_key = 2;
    for (int t = 0; t < 4; ++t)
    {
        // a holds five boxes at 0 to 4, so indices 5 to 8 are its terminators.
        one.push_back(a[5 + size_t(t)]);
        same.push_back(a[5 + size_t(t)]);
    }
    EXPECT_EQ(hkp1AxisSweep::collide(one.data(), 1, same.data(), 1, out, 8, missed), 1);
    EXPECT_EQ(out[0].m_keyA, 1u);
    EXPECT_EQ(out[0].m_keyB, 2u);
    EXPECT_EQ(missed, 0);
}

} // namespace
