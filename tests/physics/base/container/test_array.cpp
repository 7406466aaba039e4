/*
 * Tests the growth, storage ownership and element handling of a dynamic array. Capacity and flags
 * share one word: bit 31 marks storage that the array does not own, bit 30 is a flag left to the
 * user, and the low bits hold the capacity. Frees are observed through the thread memory's count
 * of cached blocks, read once while an array is alive and again after its scope ends. Other tests
 * follow the elements themselves through insertion, removal, moves of the storage, and
 * construction and destruction.
 */
#include "physics/base/container/hkArray.h"
#include "tests/support/hkTestMemory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

class hkArrayTest : public ::testing::Test
{
protected:
    // Owned storage is freed into this thread's row of its byte size.
    int cachedFor(int nbytes)
    {
        return m_memory.threadMemory().getNumCachedBlocks(hkMemoryRows::getRow(nbytes));
    }
    // Set up before a test body runs and torn down after it, so arrays local to the body are gone
    // before their memory is.
    hkScopedTestMemory m_memory;
};

TEST_F(hkArrayTest, AddingToAFullArrayDoublesTheSize)
{
    hkArray<int> a;
    std::vector<int> capacities;
    for (int i = 0; i < 9; ++i)
    {
        a.pushBack(i * 3);
        capacities.push_back(a.getCapacity());
    }
    // A full array goes from capacity 0 to 1 and then doubles, so the ninth element takes it from
    // 8 to 16.
    EXPECT_EQ(capacities, (std::vector<int>{1, 2, 4, 4, 8, 8, 8, 8, 16}));
    for (int i = 0; i < 9; ++i) EXPECT_EQ(a[i], i * 3);
    EXPECT_TRUE(a.ownsStorage());
}

TEST_F(hkArrayTest, GrowthRules)
{
    struct Case
    {
        // The state before the operation; n is not used by "double".
        int size, capacity;
        const char* op;
        int n;
        int capacityAfter;
    };
    // Doubling goes by the size, not the capacity, so 3 of 8 shrinks to 6. Reserving does nothing
    // when there is room; otherwise it takes the larger of n and twice the capacity: from 4,
    // asking for 5 gives 8 and asking for 20 gives 20. The exact form can also shrink, as from 8
    // to 5.
    const Case table[] = {
        {0, 0, "double", 0, 1},  {3, 8, "double", 0, 6},    {5, 5, "double", 0, 10},
        {2, 4, "reserve", 3, 4}, {2, 4, "reserve", 5, 8},   {2, 4, "reserve", 20, 20},
        {0, 0, "reserve", 1, 1}, {3, 4, "exactly", 10, 10}, {3, 8, "exactly", 5, 5},
    };
    for (const Case& c : table)
    {
        hkArray<int> a;
        // Sets the starting capacity first, so that the pushes below fit and do not grow it.
        a.reserveExactly(c.capacity);
        for (int i = 0; i < c.size; ++i) a.pushBack(i);
        ASSERT_EQ(a.getCapacity(), c.capacity);
        if (std::string(c.op) == "double")
            a.growByDoubling();
        else if (std::string(c.op) == "reserve")
            a.reserve(c.n);
        else
            a.reserveExactly(c.n);
        EXPECT_EQ(a.getCapacity(), c.capacityAfter)
            << c.op << " " << c.size << "/" << c.capacity << " " << c.n;
        ASSERT_EQ(a.getSize(), c.size);
        for (int i = 0; i < c.size; ++i) EXPECT_EQ(a[i], i);
    }
}

TEST_F(hkArrayTest, ABufferArrayKeepsBit31UntilItOutgrowsTheBuffer)
{
    int buffer[4] = {-1, -1, -1, -1};
    int cached = 0;
    {
        hkArray<int> a(buffer, 4);
        EXPECT_EQ(a.getCapacityAndFlags(), 0x80000000u | 4u);
        EXPECT_EQ(a.getSize(), 0);
        for (int i = 0; i < 4; ++i) a.pushBack(i + 10);
        EXPECT_FALSE(a.ownsStorage());
        EXPECT_EQ(a.begin(), buffer);
        // The fifth element does not fit in the buffer, so all of them move to owned storage of 2
        // * 4 = 8 and bit 31 is cleared.
        a.pushBack(14);
        EXPECT_TRUE(a.ownsStorage());
        EXPECT_EQ(a.getCapacityAndFlags(), 8u);
        EXPECT_NE(a.begin(), buffer);
        for (int i = 0; i < 5; ++i) EXPECT_EQ(a[i], i + 10);
        // Read while the array still holds its block of eight ints, so the free at the end of the
        // scope adds exactly one.
        cached = cachedFor(8 * int(sizeof(int)));
    }
    // The buffer was left as the caller's and the owned storage went back to the thread memory.
    EXPECT_EQ(buffer[3], 13);
    EXPECT_EQ(cachedFor(8 * int(sizeof(int))), cached + 1);
}

TEST_F(hkArrayTest, Bit30IsCarriedThroughEveryReallocation)
{
    int buffer[16];
    hkArray<int> a;
    a.setUserFlag(true);
    a.pushBack(1);
    EXPECT_EQ(a.getCapacityAndFlags(), 0x40000000u | 1u);
    a.reserve(10);
    EXPECT_EQ(a.getCapacityAndFlags(), 0x40000000u | 10u);
    a.reallocateWithBuffer(buffer, 16);
    // Bits 31 and 30 together: the storage is now the caller's buffer and the user flag is still
    // set.
    EXPECT_EQ(a.getCapacityAndFlags(), 0xc0000000u | 16u);
    // With no buffer given the array goes back to owned storage, which clears bit 31 but not bit
    // 30.
    a.reallocateWithBuffer(nullptr, 3);
    EXPECT_EQ(a.getCapacityAndFlags(), 0x40000000u | 3u);
    // One element doubles to a capacity of 2, so this call shrinks the array from 3.
    a.growByDoubling();
    EXPECT_EQ(a.getCapacityAndFlags(), 0x40000000u | 2u);
    EXPECT_EQ(a[0], 1);
    a.clearAndDeallocate();
    EXPECT_TRUE(a.hasUserFlag());
}

TEST_F(hkArrayTest, ReallocatingIntoABufferNeedsRoomToSpare)
{
    int buffer[3];
    hkArray<int> a;
    for (int i = 0; i < 3; ++i) a.pushBack(i);
    a.reallocateWithBuffer(buffer, 3); // size not below the capacity: owned storage of 3
    EXPECT_TRUE(a.ownsStorage());
    EXPECT_EQ(a.getCapacity(), 3);
    a.popBack();
    // With two elements left the size is below the capacity of 3, so the buffer is accepted this
    // time.
    a.reallocateWithBuffer(buffer, 3);
    EXPECT_FALSE(a.ownsStorage());
    EXPECT_EQ(a.begin(), buffer);
    EXPECT_EQ(a[1], 1);
}

TEST_F(hkArrayTest, DestroyingAnOwnedArrayFreesItsCapacity)
{
    int cached = 0;
    {
        hkArray<int> a;
        a.reserveExactly(16);
        a.pushBack(1);
        cached = cachedFor(16 * int(sizeof(int)));
    }
    EXPECT_EQ(cachedFor(16 * int(sizeof(int))), cached + 1);
}

TEST_F(hkArrayTest, InsertRemoveAndExpandKeepTheRightElements)
{
    hkArray<int> a;
    for (int i = 0; i < 5; ++i) a.pushBack(i); // 0 1 2 3 4
    a.insertAt(2, 9);                          // 0 1 9 2 3 4
    // Opening the gap at the front shifts the source pair 3 4 as well, yet the values as they were
    // before the call must be inserted.
    a.insertAt(0, &a[4], 2);                   // 3 4 0 1 9 2 3 4 (source inside the array)
    EXPECT_EQ(std::vector<int>(a.begin(), a.end()), (std::vector<int>{3, 4, 0, 1, 9, 2, 3, 4}));
    a.removeAt(1); // the last fills the hole
    EXPECT_EQ(std::vector<int>(a.begin(), a.end()), (std::vector<int>{3, 4, 0, 1, 9, 2, 3}));
    // Removes two elements from index 0 and, unlike removeAt, keeps the order of the rest.
    a.removeAtAndCopy(0, 2);
    EXPECT_EQ(std::vector<int>(a.begin(), a.end()), (std::vector<int>{0, 1, 9, 2, 3}));
    // Opens a gap of two at index 1 and returns its first slot, which the caller then fills.
    int* gap = a.expandAt(1, 2);
    gap[0] = 7;
    gap[1] = 8;
    EXPECT_EQ(std::vector<int>(a.begin(), a.end()), (std::vector<int>{0, 7, 8, 1, 9, 2, 3}));
    EXPECT_EQ(a.indexOf(9), 4);
    EXPECT_EQ(a.indexOf(42), -1);
    a.setSize(2);
    // The two kept elements stay and the new ones take the fill value 5.
    a.setSize(4, 5);
    EXPECT_EQ(std::vector<int>(a.begin(), a.end()), (std::vector<int>{0, 7, 5, 5}));
    // Trims the capacity to the size plus the one spare asked for: 4 + 1 = 5.
    a.optimizeCapacity(1);
    EXPECT_EQ(a.getCapacity(), 5);
    hkArray<int> copy(a);
    EXPECT_EQ(std::vector<int>(copy.begin(), copy.end()), (std::vector<int>{0, 7, 5, 5}));
}

// Every operation that takes an element of the same array as its source, at the moment the storage moves:
// the source is read before the old storage is freed.
TEST_F(hkArrayTest, AnElementOfTheSameArrayAsTheSourceSurvivesTheMove)
{
    struct Case
    {
        const char* what;
        // A plain function pointer, so the lambdas in the table must not capture anything.
        void (*run)(hkArray<std::string>& a);
        int size;     // afterwards
        int from, to; // the elements in [from, to) ...
        int original; // ... equal this original element
    };
    const Case cases[] = {
        {"pushBack", [](hkArray<std::string>& a) { a.pushBack(a[1]); }, 5, 4, 5, 1},
        {"insertAt", [](hkArray<std::string>& a) { a.insertAt(0, a[3]); }, 5, 0, 1, 3},
        {"insertAt range", [](hkArray<std::string>& a) { a.insertAt(4, &a[2], 1); }, 5, 4, 5, 2},
        {"setSize with a fill", [](hkArray<std::string>& a) { a.setSize(100, a[0]); }, 100, 4, 100, 0},
        {"setSize with the last", [](hkArray<std::string>& a) { a.setSize(9, a[3]); }, 9, 4, 9, 3},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        hkArray<std::string> a;
        for (int i = 0; i < 4; ++i) a.pushBack(std::string(40, char('a' + i))); // held outside the object
        // The array has to be full here; with room to spare the operations could finish without
        // moving the storage and would prove nothing.
        ASSERT_EQ(a.getSize(), a.getCapacity());
        // Copied before the operation, because the element may move or be overwritten during it.
        const std::string original = a[c.original];
        c.run(a);
        ASSERT_EQ(a.getSize(), c.size);
        for (int i = c.from; i < c.to; ++i) EXPECT_EQ(a[i], original) << i;
    }

    // Plain values too: the freed block's first word is where the thread memory keeps its free list.
    hkArray<hkUint64> values;
    values.pushBack(0x5a5a5a5a5a5a5a5aull);
    values.setSize(64, values[0]);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(values[i], 0x5a5a5a5a5a5a5a5aull) << i;
}

TEST_F(hkArrayTest, ElementsWithConstructorsAreBuiltAndDestroyed)
{
    struct Tracked
    {
        Tracked() { ++live(); }
        Tracked(const Tracked&) { ++live(); }
        ~Tracked() { --live(); }
        // The counter sits in a function because a local class cannot have static data members.
        static int& live()
        {
            static int n = 0;
            return n;
        }
    };
    {
        hkArray<Tracked> a;
        a.setSize(10);
        EXPECT_EQ(Tracked::live(), 10);
        a.removeAt(3);
        a.removeAtAndCopy(0, 2);
        a.popBack();
        // 10 less one, two and one removed leaves 6; a removal that skipped a destructor would
        // show a higher count.
        EXPECT_EQ(Tracked::live(), 6);
        // The temporary is counted and then destroyed within this statement, so just the array's
        // copy remains: 7.
        a.pushBack(Tracked());
        EXPECT_EQ(Tracked::live(), 7);
    }
    EXPECT_EQ(Tracked::live(), 0);
}

TEST_F(hkArrayTest, AnInplaceArrayMovesOutWhenItOutgrowsItsRoom)
{
    hkInplaceArray<void*, 128> a;
    EXPECT_FALSE(a.ownsStorage());
    EXPECT_EQ(a.getCapacity(), 128);
    // Any non-null pointer would do; the array's own address is easy to compare after the move.
    for (int i = 0; i < 128; ++i) a.pushBack(&a);
    EXPECT_FALSE(a.wasReallocated());
    a.pushBack(nullptr);
    EXPECT_TRUE(a.wasReallocated());
    // The 129th element doubles the capacity, 2 * 128 = 256, just as for an array that began with
    // owned storage.
    EXPECT_EQ(a.getCapacity(), 256);
    EXPECT_EQ(a[127], &a);
}

} // namespace
