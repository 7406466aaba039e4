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
    EXPECT_LT(comparisons, 100000); // the indices cross instead of swapping forever

    int one[] = {3};
    hkQuickSort(one, 1);
    hkQuickSort(one, 0);
    EXPECT_EQ(one[0], 3);
}

TEST(hkQuickSort, SortsLikeTheStandardLibrary)
{
    std::mt19937 random(3);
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
    for (int i = 0; i < 500; ++i) pointers.push_back(reinterpret_cast<void*>(hkUlong(random()) << 4));
    std::vector<void*> expected = pointers;
    std::sort(expected.begin(), expected.end());
    hkQuickSort(pointers.data(), int(pointers.size()));
    EXPECT_EQ(pointers, expected);
}

} // namespace
