/*
 * Compares a quicksort and a radix sort of two-word keys with std::sort on the same input.
 * Quicksort is given shapes that are hard on partitioning, such as equal, sorted, reversed and
 * rising-then-falling values, and its comparisons are counted for equal values. The radix sort
 * runs through five key patterns, eight sizes and three starting orders. The random engines have
 * fixed seeds, so a failure repeats.
 */
#include "physics/base/container/hkSort.h"
#include "physics/base/hkBaseTypes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace
{

TEST(hkQuickSort, SmallAndDegenerateRanges)
{
    int two[] = {5, 2};
    // The recursive form takes the first and last index, both included, while hkQuickSort takes a
    // count.
    hkQuickSortRecursive(two, 0, 1, hkSortLess<int>());
    EXPECT_EQ(two[0], 2);
    EXPECT_EQ(two[1], 5);

    std::vector<int> equal(1000, 7);
    int comparisons = 0;
    hkQuickSort(equal.data(), int(equal.size()),
                [&](int a, int b)
                {
                    ++comparisons;
                    return a < b;
                });
    EXPECT_TRUE(std::all_of(equal.begin(), equal.end(), [](int v) { return v == 7; }));
    // Comparing each pair once would take 1000 x 999 / 2 = 499500 comparisons, so the limit rules
    // out quadratic behaviour.
    EXPECT_LT(comparisons, 100000); // the indices cross instead of swapping forever

    int one[] = {3};
    hkQuickSort(one, 1);
    hkQuickSort(one, 0);
    EXPECT_EQ(one[0], 3);
}

TEST(hkQuickSort, SortsLikeTheStandardLibrary)
{
    std::mt19937 random(3);
    // Takes its argument by value, so the caller's vector keeps its order.
    auto sorted = [](std::vector<unsigned> v)
    {
        std::sort(v.begin(), v.end());
        return v;
    };
    std::vector<std::vector<unsigned>> inputs;
    for (int n : {3, 17, 1000, 20000})
    {
        std::vector<unsigned> v(static_cast<size_t>(n));
        for (unsigned& x : v) x = unsigned(random() % unsigned(n));
        inputs.push_back(v);
        inputs.push_back(sorted(v));
        std::vector<unsigned> reversed = sorted(v);
        std::reverse(reversed.begin(), reversed.end());
        inputs.push_back(reversed);
    }
    // Rises from 0 to 9999, then falls from 10000 to 1, so the values 1 to 9999 occur twice.
    std::vector<unsigned> organ(20000);
    for (size_t i = 0; i < organ.size(); ++i)
        organ[i] = unsigned(i < organ.size() / 2 ? i : organ.size() - i);
    inputs.push_back(organ);
    for (std::vector<unsigned> v : inputs)
    {
        std::vector<unsigned> expected = sorted(v);
        hkQuickSort(v.data(), int(v.size()));
        EXPECT_EQ(v, expected);
    }

    std::vector<void*> pointers;
    // The addresses are made-up multiples of 16; they are compared, never dereferenced.
    for (int i = 0; i < 500; ++i) pointers.push_back(reinterpret_cast<void*>(hkUlong(random()) << 4));
    std::vector<void*> expected = pointers;
    std::sort(expected.begin(), expected.end());
    hkQuickSort(pointers.data(), int(pointers.size()));
    EXPECT_EQ(pointers, expected);
}

// Two-word keys against a sort by comparison of both words: random words, first words of few values (long
// runs of one first word, sorted by the second), first words that agree in their high bytes (bytes that
// cost no pass), equal keys, sorted and reversed input, and sizes on both sides of the switch to the radix
// sort and of its buckets' switch to comparison.
TEST(hkRadixSort128, SortsLikeAComparisonOfBothWords)
{
    std::mt19937_64 random(5);
    auto byBothWords = [](const hkSortKey128& a, const hkSortKey128& b)
    { return a.m_hi != b.m_hi ? a.m_hi < b.m_hi : a.m_lo < b.m_lo; };
    struct Case
    {
        const char* what;
        // A first word is hiBase with the random bits that hiMask lets through; 0xFFFFF leaves the
        // top five bytes the same in each key.
        hkUint64 hiMask, hiBase, loMask;
    };
    const Case cases[] = {{"random", ~0ull, 0, ~0ull},
                          {"few first words", 0x7, 0, ~0ull},
                          {"high bytes alike", 0xFFFFFull, 0x1234567800000000ull, ~0ull},
                          {"one first word", 0, 42, ~0ull},
                          {"equal keys", 0x3, 0, 0x1}};
    for (const Case& c : cases)
        for (int n : {0, 1, 63, 64, 5999, 6000, 6001, 20000})
            for (int order = 0; order < 3; ++order)
            {
                std::vector<hkSortKey128> keys(static_cast<size_t>(n));
                for (hkSortKey128& k : keys)
                {
                    k.m_hi = c.hiBase | (random() & c.hiMask);
                    k.m_lo = random() & c.loMask;
                }
                // Order 0 stays as generated, 1 is sorted, and 2 passes both steps and ends up
                // reversed.
                if (order > 0) std::sort(keys.begin(), keys.end(), byBothWords);
                if (order > 1) std::reverse(keys.begin(), keys.end());
                std::vector<hkSortKey128> expected = keys;
                // Keys equal in both words cannot be told apart, so the expected result is unique
                // and stability does not matter.
                std::sort(expected.begin(), expected.end(), byBothWords);
                hkRadixSort128(keys.data(), n);
                // One flag per run gives a single failure message instead of one per key.
                bool same = true;
                for (int i = 0; i < n && same; ++i)
                    same = keys[size_t(i)].m_hi == expected[size_t(i)].m_hi &&
                           keys[size_t(i)].m_lo == expected[size_t(i)].m_lo;
                EXPECT_TRUE(same) << c.what << ", " << n << " keys, order " << order;
            }
}

} // namespace
