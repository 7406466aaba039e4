/*
 * Checks an array that packs its capacity and two flags into one word: the low 14 bits are the
 * capacity, 0x4000 is the locked flag and 0x8000 marks storage the array does not own. The tests
 * follow that word through growth, through the move out of a caller's buffer and up to the largest
 * capacity it can express.
 */
#include "physics/base/container/hkSmallArray.h"
#include "physics/base/memory/hkMemoryClasses.h"
#include "tests/support/hkTestMemory.h"

#include <gtest/gtest.h>

namespace
{

TEST(hkSmallArray, StartsEmptyAndNotOwningThenGrowsByDoublingTheSize)
{
    hkScopedTestMemory memory;
    hkSmallArray<int> a;
    EXPECT_EQ(a.getCapacityAndFlags(), 0x8000);
    EXPECT_FALSE(a.ownsStorage());

    ASSERT_EQ(a.growByDoubling(), HK_SUCCESS);
    EXPECT_EQ(a.getCapacity(), 1); // empty: 1
    EXPECT_TRUE(a.ownsStorage());
    // Capacity goes 1, 2, 4, 8: the fifth element finds four slots full.
    for (int i = 0; i < 5; ++i) a.pushBack(i);
    EXPECT_EQ(a.getSize(), 5);
    EXPECT_EQ(a.getCapacity(), 8);
    a.reserveExactly(5);
    ASSERT_EQ(a.growByDoubling(), HK_SUCCESS);
    EXPECT_EQ(a.getCapacity(), 10); // twice the size, not the capacity
    for (int i = 0; i < 5; ++i) EXPECT_EQ(a[i], i);

    // The last element fills the gap, giving 0, 4, 2, 3, so removal does not keep the order.
    a.removeAt(1);
    EXPECT_EQ(a.getSize(), 4);
    EXPECT_EQ(a[1], 4);
    EXPECT_EQ(a.indexOf(3), 3);
    EXPECT_EQ(a.indexOf(1), -1);
}

TEST(hkSmallArray, ReallocationKeepsTheFlagAndNeverFreesACallersBuffer)
{
    hkScopedTestMemory memory;
    int buffer[3] = {};
    hkSmallArray<int> a;
    a.setLockedFlag(true);
    a.setBuffer(buffer, 3);
    EXPECT_EQ(a.getCapacityAndFlags(), 0x8000 | 0x4000 | 3);
    a.pushBack(1);
    a.pushBack(2);
    a.pushBack(3);
    EXPECT_EQ(a.begin(), buffer);
    a.pushBack(4); // moves out of the caller's buffer, which is left alone
    EXPECT_NE(a.begin(), buffer);
    EXPECT_EQ(a.getCapacityAndFlags(), 0x4000 | 6);
    EXPECT_EQ(buffer[2], 3);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(a[i], i + 1);

    // Freed storage goes back to the thread memory's row of its size.
    const int row = hkMemoryRows::getRow(6 * int(sizeof(int)));
    // Growing to 100 frees the 24-byte block of six ints, which must raise this count by one.
    int cached = memory.threadMemory().getNumCachedBlocks(row);
    a.reserveExactly(100);
    EXPECT_EQ(memory.threadMemory().getNumCachedBlocks(row), cached + 1);
}

TEST(hkSmallArray, ACapacityBeyondFourteenBitsIsRefused)
{
    hkScopedTestMemory memory;
    hkMessageRecorder recorder;
    hkSmallArray<char> a;
    ASSERT_EQ(a.reserveExactly(0x3fff), HK_SUCCESS);
    for (int i = 0; i < 0x3fff; ++i) ASSERT_TRUE(a.pushBack(char(i)));
    // One more element would need capacity 0x4000, which is the locked flag's bit.
    EXPECT_FALSE(a.pushBack('x')); // refused, nothing written
    EXPECT_EQ(a.getSize(), 0x3fff);
    EXPECT_EQ(a.getCapacity(), 0x3fff);
    ASSERT_EQ(recorder.messages().size(), 1u);
    EXPECT_EQ(recorder.messages()[0].id, hkSmallArrayUtil::CAPACITY_ERROR_ID);
}

} // namespace
