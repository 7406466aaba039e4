/*
 * Checks that array storage grows by a step its owner sets, not by doubling, and that count,
 * capacity and byteSize stay in agreement. An element type that counts its live objects shows that
 * slots are constructed when storage is made and destroyed when it is freed, whether or not they
 * were appended to. Other cases cover what growth does to the elements, ordered removal, ownership
 * in the pointer array and the search in the string array. The live count is static and shared, so
 * a test that uses it has to bring it back to zero.
 */
#include "engine/NEArray.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

// One row of the growth table: the step, the number of appends, and the capacity and number of
// capacity changes expected from them.
struct Growth
{
    int step;
    int appends;
    int capacity;
    int grows;
};

TEST(NEArray, GrowthByTheOwnersStep)
{
    // With step 3, five appends take the capacity from 0 to 3 to 6, two changes. Step 200 needs a
    // third block for element 401. No append means no storage, and seven appends at step 7 fill
    // the block without growing ahead of need.
    const Growth table[] = {
        {1, 5, 5, 5}, {3, 5, 6, 2}, {1000, 1, 1000, 1}, {200, 401, 600, 3}, {4, 0, 0, 0}, {7, 7, 7, 1},
    };
    for (const auto& g : table)
    {
        NEArray<int> array(g.step);
        int grows = 0;
        for (int i = 0; i < g.appends; ++i)
        {
            int before = array.capacity;
            EXPECT_EQ(array.Append(i * 10), i);
            if (array.capacity != before) ++grows;
        }
        EXPECT_EQ(array.capacity, g.capacity) << "step " << g.step;
        EXPECT_EQ(array.count, g.appends);
        EXPECT_EQ(grows, g.grows) << "step " << g.step;
        // The byte size follows the capacity, not the number of elements in use.
        EXPECT_EQ(array.byteSize, static_cast<size_t>(g.capacity) * sizeof(int));
        for (int i = 0; i < g.appends; ++i) EXPECT_EQ(array[i], i * 10);
    }
}

TEST(NEArray, FullArrayGrowsByTheStepOnTheNextAppend)
{
    struct Wide
    {
        double values[3];
    };
    NEArray<Wide> array(4);
    for (int i = 0; i < 4; ++i) array.Append(Wide{{double(i), 0, 0}});
    ASSERT_EQ(array.capacity, 4);
    // The step may change while the array holds elements; the next growth adds the new step to the
    // old capacity, 4 + 3 = 7.
    array.growthStep = 3;
    array.Append(Wide{{4, 0, 0}});
    EXPECT_EQ(array.capacity, 7);
    EXPECT_EQ(array.byteSize, 7 * sizeof(Wide));
    EXPECT_EQ(array.count, 5);
    EXPECT_EQ(array[4].values[0], 4);
}

// Counts live objects, so the test sees every slot constructed and destroyed.
struct Counted
{
    // Constructors add one and the destructor takes one away. Assignment leaves the count alone
    // because it makes no object. The value -1 marks a slot that was only default-constructed.
    static int alive;
    int value = -1;
    Counted() { ++alive; }
    Counted(const Counted& o) : value(o.value) { ++alive; }
    Counted& operator=(const Counted&) = default;
    ~Counted() { --alive; }
};
int Counted::alive = 0;

TEST(NEArray, EverySlotOfTheStorageIsConstructed)
{
    {
        // The constructor argument is only the step. Had it allocated too, the Grow below would
        // leave 300 objects alive and not 150.
        NEArray<Counted> pool(150);
        pool.Grow(150);
        EXPECT_EQ(Counted::alive, 150);
        EXPECT_EQ(pool.count, 0);
        pool.count = pool.capacity; // owners may use the whole storage as records
        EXPECT_EQ(pool[149].value, -1);
        // The 150 old slots must be destroyed once their values are in the new storage, or 450
        // would be alive.
        pool.Grow(150);
        EXPECT_EQ(Counted::alive, 300);
        pool.Free();
        EXPECT_EQ(Counted::alive, 0);
        EXPECT_EQ(pool.data, nullptr);
    }
    EXPECT_EQ(Counted::alive, 0);
}

TEST(NEArray, GrowthHandsOwnedListsOverInsteadOfCopyingThem)
{
    struct Record
    {
        NEArray<int> children;
        std::string name;
    };
    NEArray<Record> records(1);
    records.Append(Record());
    records[0].children.Append(11);
    records[0].children.Append(12);
    records[0].name = "node";
    // With step 1, each of the five appends below moves the record to new storage. The address of
    // the inner list stays the same only if the list is handed over; a copy would have storage of
    // its own.
    const int* inner = records[0].children.data;

    for (int i = 0; i < 5; ++i) records.Append(Record());
    ASSERT_EQ(records.count, 6);
    EXPECT_EQ(records[0].children.data, inner) << "the inner storage moved with its record";
    EXPECT_EQ(records[0].children.count, 2);
    EXPECT_EQ(records[0].children[1], 12);
    EXPECT_EQ(records[0].name, "node");
}

// Appending one of the array's own elements when it is full: the value is copied before the storage moves.
TEST(NEArray, AppendingItsOwnElementWhenFullCopiesItFirst)
{
    NEArray<std::string> texts(2);
    texts.Append(std::string(64, 'a')); // long enough to live outside the string object
    texts.Append(std::string(64, 'b'));
    ASSERT_EQ(texts.Count(), texts.capacity);
    // The array is full, so this append has to grow while its argument refers into the storage
    // being replaced.
    texts.Append(texts[0]);
    texts.Append(texts[1]);
    ASSERT_EQ(texts.Count(), 4);
    EXPECT_EQ(texts[2], std::string(64, 'a'));
    EXPECT_EQ(texts[3], std::string(64, 'b'));
}

TEST(NEArray, RemoveKeepsOrder)
{
    int a = 1, b = 2, c = 3;
    NEArray<int*> pointers(2);
    // The value &a is added twice, so that the removal shows which occurrence goes: a b a c
    // becomes b a c.
    for (int* p : {&a, &b, &a, &c}) pointers.Append(p);

    EXPECT_TRUE(pointers.Remove(&a));
    EXPECT_EQ(pointers.count, 3);
    EXPECT_EQ(pointers[0], &b);
    EXPECT_EQ(pointers[1], &a) << "only the first occurrence goes";
    EXPECT_EQ(pointers[2], &c);
    int missing = 0;
    EXPECT_FALSE(pointers.Remove(&missing));

    pointers.RemoveAt(0);
    EXPECT_EQ(pointers.count, 2);
    EXPECT_EQ(pointers[0], &a);
    EXPECT_EQ(pointers[1], &c);
    // An index past the end or below zero is ignored.
    pointers.RemoveAt(5);
    pointers.RemoveAt(-1);
    EXPECT_EQ(pointers.count, 2);
}

TEST(NEPtrArray, AddNewOwnsAndClearDeletes)
{
    NEPtrArray<Counted> owned(2);
    // AddNew creates the object and returns it. Five objects at step 2 take the capacity through 2
    // and 4 to 6.
    for (int i = 0; i < 5; ++i) owned.AddNew()->value = i;
    EXPECT_EQ(owned.count, 5);
    EXPECT_EQ(owned.capacity, 6);
    EXPECT_EQ(Counted::alive, 5);
    EXPECT_EQ(owned[3]->value, 3);
    owned.Clear();
    EXPECT_EQ(Counted::alive, 0);
    EXPECT_EQ(owned.count, 0);
    EXPECT_EQ(owned.capacity, 6);
    // Clear keeps the storage but nulls the slots up to the capacity, including the sixth, which
    // never held an object.
    for (int i = 0; i < owned.capacity; ++i) EXPECT_EQ(owned.data[i], nullptr);
}

TEST(NEStringArray, AddGetAndAddUnique)
{
    NEStringArray strings;
    EXPECT_EQ(strings.Add("a"), 0);
    EXPECT_EQ(strings.Add("b"), 1);
    EXPECT_EQ(strings.Add("a"), 2);
    // "a" stands at 0 and at 2; a search from the front would answer 0.
    EXPECT_EQ(strings.AddUnique("a"), 2) << "searched from the last element";
    EXPECT_EQ(strings.AddUnique("b"), 1);
    EXPECT_EQ(strings.count, 3);
    EXPECT_EQ(strings.AddUnique("c"), 3);
    EXPECT_EQ(strings.count, 4);
    EXPECT_EQ(strings.Get(3), "c");
    EXPECT_EQ(strings.Get(4), "");
    EXPECT_EQ(strings.Get(-1), "");
}

} // namespace
