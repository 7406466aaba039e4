#include <gtest/gtest.h>

#include "physics/base/math/hkVector4.h"
#include "physics/base/memory/hkThreadMemory.h"
#include "physics/base/unionfind/hkUnionFind.h"
#include "tests/support/hkTestMemory.h"

#include <cstring>
#include <vector>

// Step phases take scratch blocks in stack order and give them back in reverse: the area is reused
// exactly, and requests beyond it spill into heap frames that unwind in the same order.
TEST(hkpDynamicsSeam, StackAreaIsStrictlyLastInFirstOut)
{
    hkScopedTestMemory memory(16, 4096);
    hkThreadMemory& tm = memory.threadMemory();
    const char* start = tm.getStackCurrent();
    const char* areaEnd = tm.getStackEnd();
    const int sizes[] = {100, 1000, 3000, 5000, 10};
    std::vector<void*> blocks;
    for (int n : sizes)
    {
        const int reserved = hkThreadMemory::getStackReservation(n);
        EXPECT_EQ(reserved % 16, 0);
        EXPECT_GE(reserved, n);
        void* p = tm.allocateStack(reserved);
        ASSERT_NE(p, nullptr);
        memset(p, 0xab, size_t(n)); // the block is really this large (the sanitizer build checks it)
        blocks.push_back(p);
    }
    // The first two fit the area; the third spills into a heap frame and the later ones follow it there.
    EXPECT_EQ(blocks[0], start);
    EXPECT_EQ(static_cast<char*>(blocks[1]), start + hkThreadMemory::getStackReservation(100));
    const char* spilled = static_cast<const char*>(blocks[2]);
    EXPECT_TRUE(spilled < start || spilled >= areaEnd);
    for (int i = int(blocks.size()) - 1; i >= 0; --i)
    {
        tm.deallocateStack(blocks[size_t(i)]);
        if (i <= 1)
        {
            EXPECT_EQ(tm.getStackCurrent(), static_cast<char*>(blocks[size_t(i)]));
        }
    }
    EXPECT_EQ(tm.getStackCurrent(), start) << "everything given back";
    // And the same again lands in the same places.
    void* again = tm.allocateStack(hkThreadMemory::getStackReservation(100));
    EXPECT_EQ(again, blocks[0]);
    tm.deallocateStack(again);
}

TEST(hkpDynamicsSeam, UnionFindNumbersGroupsByTheirFirstElement)
{
    hkScopedTestMemory memory;
    hkArray<int> parents;
    hkUnionFind uf(parents, 8);
    // Groups {0, 5}, {1}, {2, 3, 4, 7}, {6}.
    uf.addEdge(5, 0);
    uf.addEdge(3, 2);
    uf.addEdge(7, 4);
    uf.addEdge(4, 3);
    hkArray<int> sizes;
    uf.assignGroups(sizes);
    const int expectedGroup[] = {0, 1, 2, 2, 2, 0, 3, 2};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(parents[i], expectedGroup[i]) << i;
    ASSERT_EQ(sizes.getSize(), 4);
    EXPECT_EQ(sizes[0], 2);
    EXPECT_EQ(sizes[2], 4);

    // The biggest group becomes group 0; its old number is answered.
    EXPECT_EQ(uf.moveBiggestGroupToIndexZero(sizes), 2);
    EXPECT_EQ(sizes[0], 4);
    EXPECT_EQ(sizes[2], 2);
    EXPECT_EQ(parents[3], 0);
    EXPECT_EQ(parents[5], 2);
    EXPECT_EQ(uf.moveBiggestGroupToIndexZero(sizes), 0) << "already first: nothing moves";
}

TEST(hkpDynamicsSeam, UnionFindTiesKeepTheFirstBiggestGroup)
{
    hkScopedTestMemory memory;
    hkArray<int> parents;
    hkUnionFind uf(parents, 5);
    uf.addEdge(1, 2);
    uf.addEdge(3, 4);
    hkArray<int> sizes;
    uf.assignGroups(sizes); // {0}, {1, 2}, {3, 4}
    EXPECT_EQ(uf.moveBiggestGroupToIndexZero(sizes), 1);
    EXPECT_EQ(parents[1], 0);
    EXPECT_EQ(parents[0], 1);
    EXPECT_EQ(parents[3], 2);
}

// Deactivation references keep orientations in four bytes; integration reads them back as (b - 128) / 116.36.
TEST(hkpDynamicsSeam, PackedOrientationRoundTripsWithinOneStep)
{
    const hkVector4 q(0.5f, -0.5f, 0.70710677f, -1.0f);
    const hkUint32 packed = q.packInto32Bits();
    for (int i = 0; i < 4; ++i)
    {
        const int b = int((packed >> (8 * i)) & 0xff);
        EXPECT_NEAR((hkReal(b) - 128.0f) * 0.00859375f, q(i), 0.0086f) << i;
    }
    EXPECT_EQ(packed & 0xff, hkUint32(128 + 58)) << "x in the lowest byte";
}
