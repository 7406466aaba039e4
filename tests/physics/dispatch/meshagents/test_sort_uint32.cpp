// The allocation-free unsigned key sort against std::sort: seeded keys, many above 0x7FFFFFFF, with runs
// of duplicates, sorted and presorted inputs, at sizes around the insertion-sort cut.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "physics/dispatch/agents/hkSortUint32.h"

TEST(SortUint32, EqualsStdSortOnSeededKeys)
{
    std::mt19937 random(1234);
    const int sizes[] = {0, 1, 2, 3, 15, 16, 17, 33, 100, 1000, 5000};
    for (int size : sizes)
    {
        for (int shape = 0; shape < 4; ++shape)
        {
            std::vector<hkUint32> keys(static_cast<size_t>(size));
            for (hkUint32& k : keys)
            {
                // Half the keys carry the top bit (subpart bits of mesh keys); shape 1 has few distinct
                // values.
                k = shape == 1 ? (random() % 7) | ((random() & 1u) << 31)
                               : hkUint32(random()) | ((random() & 1u) << 31);
            }
            if (shape == 2) std::sort(keys.begin(), keys.end());
            if (shape == 3) std::sort(keys.rbegin(), keys.rend());
            std::vector<hkUint32> expected = keys;
            std::sort(expected.begin(), expected.end());
            hkSortUint32(keys.data(), size);
            EXPECT_EQ(expected, keys) << "size " << size << ", shape " << shape;
        }
    }
}
