#include "physics/base/memory/hkPoolMemory.h"
#include "physics/base/memory/hkSystemMemory.h"
#include "physics/base/string/hkOstream.h"
#include "tests/support/hkTestMemory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace
{

// Replaces the system allocation for a test: counts calls and can refuse requests from a given size on.
class SystemMemoryHook
{
public:
    SystemMemoryHook()
    {
        s_calls = 0;
        s_failFrom = SIZE_MAX;
        hkSystemMalloc = &allocate;
    }
    ~SystemMemoryHook() { hkSystemMalloc = &hkDefaultSystemMalloc; }

    static void failFrom(size_t size) { s_failFrom = size; }
    static int calls() { return s_calls; }

private:
    static void* allocate(size_t size, int alignment)
    {
        ++s_calls;
        return size >= s_failFrom ? nullptr : hkDefaultSystemMalloc(size, alignment);
    }
    static inline int s_calls = 0;
    static inline size_t s_failFrom = SIZE_MAX;
};

struct Carve
{
    int size;
    int blocksListed; // on the row's free list after the first allocation from a fresh page
};

TEST(hkPoolMemory, SmallRowsCarveAbout512BytesOfWholeCacheLines)
{
    const Carve table[] = {{8, 63},  {16, 31}, {32, 15}, {48, 11}, {64, 7},  {96, 5},
                           {128, 3}, {160, 3}, {192, 2}, {256, 1}, {320, 1}, {512, 0}};
    for (const Carve& c : table)
    {
        hkPoolMemory pool;
        void* p = pool.allocateChunk(c.size, 0);
        ASSERT_NE(p, nullptr);
        int row = hkMemoryRows::getRow(c.size);
        EXPECT_EQ(pool.getFreeListLength(row), c.blocksListed) << c.size;
        EXPECT_EQ(pool.getBlocksInUse(row), 1);
        EXPECT_EQ(pool.getBytesInUse(), c.size);
        EXPECT_EQ(pool.getNumPages(), 1);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 0u); // the first block of a page
        pool.deallocateChunk(p, c.size, 0);
        EXPECT_EQ(pool.getBytesInUse(), 0);
    }
}

TEST(hkPoolMemory, LargeRowsCutAWholePage)
{
    for (int size : {1024, 2048, 4096, 8192})
    {
        hkPoolMemory pool;
        void* p = pool.allocateChunk(size, 0);
        EXPECT_EQ(pool.getFreeListLength(hkMemoryRows::getRow(size)), 8192 / size - 1);
        EXPECT_EQ(pool.getNumPages(), 1);
        pool.deallocateChunk(p, size, 0);
    }
}

TEST(hkPoolMemory, ThePageTailServesTheSmallerRows)
{
    hkPoolMemory pool;
    std::vector<void*> big;
    for (int i = 0; i < 15; ++i) big.push_back(pool.allocateChunk(512, 0)); // 7680 bytes of the page
    ASSERT_EQ(pool.getNumPages(), 1);
    void* p = pool.allocateChunk(48, 0);
    // 48-byte blocks from 7680 while they end before 8192: ten, one handed out; then the last 32 bytes give
    // one 16-byte and one 8-byte block (each ending strictly before the page end).
    EXPECT_EQ(pool.getFreeListLength(4), 9);
    EXPECT_EQ(pool.getFreeListLength(3), 0);
    EXPECT_EQ(pool.getFreeListLength(2), 1);
    EXPECT_EQ(pool.getFreeListLength(1), 1);
    EXPECT_EQ(pool.getNumPages(), 1);
    void* q = pool.allocateChunk(512, 0);
    EXPECT_EQ(pool.getNumPages(), 2);

    for (void* b : big) pool.deallocateChunk(b, 512, 0);
    pool.deallocateChunk(p, 48, 0);
    pool.deallocateChunk(q, 512, 0);
}

TEST(hkPoolMemory, GarbageCollectionFreesExactlyTheWhollyFreePages)
{
    SystemMemoryHook system;
    hkPoolMemory pool;
    // Two whole pages of 1024-byte blocks and one of 2048; one 1024 block stays in use.
    std::vector<void*> blocks;
    for (int i = 0; i < 16; ++i) blocks.push_back(pool.allocateChunk(1024, 0));
    void* kept = blocks[3];
    void* b2048 = pool.allocateChunk(2048, 0);
    ASSERT_EQ(pool.getNumPages(), 3);
    for (void* b : blocks)
        if (b != kept) pool.deallocateChunk(b, 1024, 0);
    pool.deallocateChunk(b2048, 2048, 0);

    pool.garbageCollect();
    EXPECT_EQ(pool.getNumPages(), 1);
    EXPECT_EQ(pool.getNumFreePages(), 0);
    EXPECT_EQ(pool.getFreeListLength(13), 7); // the kept block's page keeps its free blocks
    EXPECT_EQ(pool.getFreeListLength(14), 0);
    EXPECT_EQ(pool.getBytesInUse(), 1024);

    pool.deallocateChunk(kept, 1024, 0);
    pool.collectFreePages();
    EXPECT_EQ(pool.getNumPages(), 0);
    EXPECT_EQ(pool.getNumFreePages(), 1);
    EXPECT_EQ(pool.getFreeListLength(13), 0);

    // A page from the free-page list serves the next request without the system.
    int calls = SystemMemoryHook::calls();
    void* again = pool.allocateChunk(4096, 0);
    EXPECT_EQ(SystemMemoryHook::calls(), calls);
    EXPECT_EQ(pool.getNumPages(), 1);
    pool.deallocateChunk(again, 4096, 0);
    pool.garbageCollect();
    EXPECT_EQ(pool.getNumPages(), 0);
    EXPECT_EQ(pool.getNumFreePages(), 0);
}

TEST(hkPoolMemory, GarbageCollectionCountsUncarvedPageTailsAsFree)
{
    hkScopedTestMemory memory; // the collection takes its scratch arrays from this thread's stack area
    hkPoolMemory& pool = memory.pool();
    std::vector<void*> big;
    for (int i = 0; i < 15; ++i) big.push_back(pool.allocateChunk(512, 0));
    void* small = pool.allocateChunk(48, 0); // leaves the last 8 bytes of the first page uncarved
    void* next = pool.allocateChunk(512, 0); // a second page, carved only 512 bytes far
    ASSERT_EQ(pool.getNumPages(), 2);

    pool.collectFreePages();
    EXPECT_EQ(pool.getNumPages(), 2);

    for (void* b : big) pool.deallocateChunk(b, 512, 0);
    pool.deallocateChunk(small, 48, 0);
    pool.collectFreePages();
    EXPECT_EQ(pool.getNumPages(), 1); // the first page went; the current one still has its block out
    for (int row = 1; row < hkMemoryRows::NUM_ROWS; ++row) EXPECT_EQ(pool.getFreeListLength(row), 0) << row;

    pool.deallocateChunk(next, 512, 0);
    pool.garbageCollect();
    EXPECT_EQ(pool.getNumPages(), 0);
    EXPECT_EQ(pool.getNumFreePages(), 0);
    EXPECT_EQ(pool.getFreeListLength(12), 0);

    // The pool carries on after its current page was collected.
    void* p = pool.allocateChunk(100, 0);
    EXPECT_EQ(pool.getNumPages(), 1);
    pool.deallocateChunk(p, 100, 0);
}

TEST(hkPoolMemory, ReservedPagesWaitOnTheFreePageList)
{
    SystemMemoryHook system;
    hkPoolMemory pool;
    pool.reservePages(3 * 8256 + 100);
    EXPECT_EQ(SystemMemoryHook::calls(), 3);
    EXPECT_EQ(pool.getNumFreePages(), 3);
    EXPECT_EQ(pool.getNumPages(), 0);
    void* p = pool.allocateChunk(64, 0);
    EXPECT_EQ(SystemMemoryHook::calls(), 3);
    EXPECT_EQ(pool.getNumFreePages(), 2);
    pool.deallocateChunk(p, 64, 0);
    pool.releaseFreePages();
    EXPECT_EQ(pool.getNumFreePages(), 0);
}

TEST(hkPoolMemory, RuntimeBlocksAreRoundedAndReused)
{
    hkScopedTestMemory memory;
    hkMessageRecorder recorder;
    hkPoolMemory& pool = memory.pool();

    void* a = pool.allocateRuntimeBlock(10000, 23);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(pool.getNumRuntimeBlocks(), 1);
    EXPECT_EQ(pool.getRuntimeBlock(0).m_size, 16320);
    EXPECT_FALSE(pool.getRuntimeBlock(0).m_free);
    auto messages = recorder.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].type, 1);
    EXPECT_EQ(messages[0].id, 0xaf55addeu);
    EXPECT_EQ(messages[0].line, 950);
    EXPECT_EQ(messages[0].file, ".\\Memory\\Memory\\Pool\\hkPoolMemory.cpp");
    EXPECT_EQ(messages[0].text,
              "No runtime block of size 10000 currently available. Allocating new block from system memory.");

    pool.deallocateRuntimeBlock(a, 10000, 23);
    EXPECT_TRUE(pool.getRuntimeBlock(0).m_free);
    void* b = pool.allocateRuntimeBlock(12000, 23);
    EXPECT_EQ(b, a);
    EXPECT_EQ(pool.getNumRuntimeBlocks(), 1);
    EXPECT_EQ(recorder.messages().size(), 1u);

    // 8192 is not below the threshold: it gets a record too, rounded to 16320.
    void* c = pool.allocateRuntimeBlock(8192, 23);
    EXPECT_EQ(pool.getRuntimeBlock(1).m_size, 16320);
    // Smaller requests come from the thread memory without a record.
    void* d = pool.allocateRuntimeBlock(8191, 23);
    EXPECT_EQ(pool.getNumRuntimeBlocks(), 2);
    pool.deallocateRuntimeBlock(d, 8191, 23);
    pool.deallocateRuntimeBlock(b, 12000, 23);
    pool.deallocateRuntimeBlock(c, 8192, 23);
    pool.freeRuntimeBlocks();
    EXPECT_EQ(pool.getNumRuntimeBlocks(), 0);
    EXPECT_EQ(pool.getLargeBytes(), 0);
}

TEST(hkPoolMemory, TheSmallestFreeRuntimeBlockThatFitsIsTaken)
{
    hkScopedTestMemory memory;
    hkPoolMemory& pool = memory.pool();
    pool.reserveRuntimeBlock(20000, 23);
    pool.reserveRuntimeBlock(12000, 23);
    pool.reserveRuntimeBlock(50000, 23);
    void* p = pool.allocateRuntimeBlock(11000, 23);
    EXPECT_EQ(p, pool.getRuntimeBlock(1).m_ptr);
    void* q = pool.allocateRuntimeBlock(11000, 23);
    EXPECT_EQ(q, pool.getRuntimeBlock(0).m_ptr);
    pool.deallocateRuntimeBlock(p, 11000, 23);
    pool.deallocateRuntimeBlock(q, 11000, 23);
    pool.freeRuntimeBlocks();
    EXPECT_EQ(pool.getLargeBytes(), 0);
}

TEST(hkPoolMemory, AFullRuntimeBlockTableFallsBackAndRefusesNewRecords)
{
    hkScopedTestMemory memory;
    hkPoolMemory& pool = memory.pool();
    std::vector<char> provided(9000);
    for (int i = 0; i < 127; ++i) pool.reserveRuntimeBlock(9000, 23);
    pool.provideRuntimeBlock(provided.data(), 9000, 23);
    ASSERT_EQ(pool.getNumRuntimeBlocks(), 128);
    EXPECT_TRUE(pool.getRuntimeBlock(127).m_provided);

    hkMessageRecorder recorder;
    pool.reserveRuntimeBlock(9000, 23);
    pool.provideRuntimeBlock(provided.data(), 9000, 23);
    EXPECT_EQ(pool.getNumRuntimeBlocks(), 128);
    ASSERT_EQ(recorder.messages().size(), 2u);
    EXPECT_EQ(recorder.messages()[0].id, hkPoolMemory::RUNTIME_TABLE_FULL_ID);

    // Every record is free but too small: unmanaged memory, then a warning when it comes back.
    recorder.clear();
    hkLong large = pool.getLargeBytes();
    void* p = pool.allocateRuntimeBlock(20000, 23);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(pool.getLargeBytes(), large + 20000);
    pool.deallocateRuntimeBlock(p, 20000, 23);
    EXPECT_EQ(pool.getLargeBytes(), large);
    auto messages = recorder.messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].id, 0xaf55addeu);
    EXPECT_EQ(messages[0].line, 963);
    EXPECT_EQ(messages[0].text,
              "No runtime block of size 20000 currently available and out of big block memory "
              "slots. Allocating unmanaged system memory.");
    EXPECT_EQ(messages[1].type, 1);
    EXPECT_EQ(messages[1].id, 0xaf55addfu);
    EXPECT_EQ(messages[1].text, "Deallocating unmanaged big block.");

    pool.freeRuntimeBlocks(); // the provided buffer is the caller's and stays untouched
    EXPECT_EQ(pool.getLargeBytes(), 0);
}

TEST(hkPoolMemory, LimitsAndAvailableMemory)
{
    hkPoolMemory pool;
    EXPECT_TRUE(pool.hasMemoryAvailable(1 << 30)); // no limit

    void* p = pool.allocateChunk(1024, 0); // one page, 1024 bytes in use
    pool.setHardLimit(1000);
    EXPECT_EQ(pool.getHardLimit(), 0); // below what is in use
    pool.setHardLimit(100000);
    EXPECT_EQ(pool.getHardLimit(), 100000);
    pool.setSoftLimit(200000);
    EXPECT_EQ(pool.getSoftLimit(), 0); // above the hard limit
    pool.setSoftLimit(20000);
    EXPECT_EQ(pool.getSoftLimit(), 20000);
    pool.setHardLimit(15000);
    EXPECT_EQ(pool.getHardLimit(), 100000); // below the soft limit

    // Against the soft limit: 1024 in use.
    EXPECT_TRUE(pool.hasMemoryAvailable(18000));
    EXPECT_FALSE(pool.hasMemoryAvailable(19000));
    EXPECT_TRUE(pool.hasMemoryAvailable(0)); // counts as 4096
    pool.setSoftLimit(5100);
    EXPECT_FALSE(pool.hasMemoryAvailable(0));
    pool.setSoftLimit(0);
    EXPECT_TRUE(pool.hasMemoryAvailable(90000)); // the hard limit applies now

    hkMemoryStatistics stats;
    pool.calculateStatistics(stats);
    EXPECT_EQ(stats.m_sysAllocated, 8256);
    EXPECT_EQ(stats.m_allocated, 1024);
    EXPECT_EQ(stats.m_freeInPages, 8192 - 1024);
    EXPECT_EQ(stats.m_available, 100000 - 1024);
    EXPECT_EQ(stats.m_totalAvailable, 100000 - 8192);
    pool.setHardLimit(0);
    pool.calculateStatistics(stats);
    EXPECT_EQ(stats.m_available, -1);
    EXPECT_EQ(stats.m_totalAvailable, -1);
    pool.deallocateChunk(p, 1024, 0);
}

// A manager over malloc that answers no to every question for memory, and says nothing of its limits.
class NoMemoryLeft : public hkMallocMemory
{
public:
    hkBool hasMemoryAvailable(int) override { return false; }
};

TEST(hkPoolMemory, SaysItHasNoLimitOnlyWhileNeitherLimitIsSetAndTheQuickQuestionAgrees)
{
    // Loops that ask after every item skip the question while the manager says it has no limit, so the
    // flag must follow every change of either limit, refused ones included.
    struct Change
    {
        const char* m_what;
        char m_limit; // 'h' hard, 's' soft
        hkLong m_bytes;
        bool m_noLimit;
        bool m_available; // for any memory at all (4096 bytes); 1024 bytes are in use in one page
    };
    const Change changes[] = {
        {"hard limit", 'h', 100000, false, true},
        {"soft limit under the hard one, too low", 's', 5100, false, false},
        {"soft limit cleared, the hard one stays", 's', 0, false, true},
        {"hard limit cleared", 'h', 0, true, true},
        {"soft limit alone, too low", 's', 5100, false, false},
        {"hard limit below the bytes in use, refused", 'h', 1000, false, false},
        {"soft limit cleared", 's', 0, true, true},
        {"hard limit below the bytes in use, refused, no soft limit", 'h', 1000, true, true},
        {"hard limit again", 'h', 50000, false, true},
        {"soft limit above the hard one, refused", 's', 60000, false, true},
        {"hard limit cleared with no soft limit", 'h', 0, true, true},
    };
    hkMemory* previous = hkMemory::getInstancePtr();
    if (previous) previous->addReference();
    hkPoolMemory* pool = new hkPoolMemory();
    hkMemory::replaceInstance(pool);
    pool->removeReference();
    void* p = pool->allocateChunk(1024, 0);
    EXPECT_TRUE(pool->hasNoLimit());
    EXPECT_TRUE(hkMemory::isMemoryAvailable(0));
    for (const Change& c : changes)
    {
        SCOPED_TRACE(c.m_what);
        if (c.m_limit == 'h')
            pool->setHardLimit(c.m_bytes);
        else
            pool->setSoftLimit(c.m_bytes);
        EXPECT_EQ(pool->hasNoLimit(), c.m_noLimit);
        EXPECT_EQ(bool(pool->hasMemoryAvailable(0)), c.m_available);
        EXPECT_EQ(hkMemory::isMemoryAvailable(0), c.m_available);
    }
    pool->deallocateChunk(p, 1024, 0);

    // A manager that does not say it has no limit is asked every time.
    hkMemory* refusing = new NoMemoryLeft();
    hkMemory::replaceInstance(refusing);
    refusing->removeReference();
    EXPECT_FALSE(refusing->hasNoLimit());
    EXPECT_FALSE(hkMemory::isMemoryAvailable(0));
    hkMemory::replaceInstance(nullptr);
    EXPECT_TRUE(hkMemory::isMemoryAvailable(0));
    hkMemory::replaceInstance(previous);
    if (previous) previous->removeReference();
}

class RecordingListener : public hkOutOfMemoryListener
{
public:
    void cannotAllocate(hkMemory*, int nbytes) override
    {
        calls.push_back(1000000 + nbytes);
        if (freeOnFirstCall) SystemMemoryHook::failFrom(SIZE_MAX);
    }
    void allocationFailure(hkMemory*, int nbytes) override { calls.push_back(2000000 + nbytes); }
    bool freeOnFirstCall = false;
    std::vector<int> calls;
};

TEST(hkPoolMemory, TheOutOfMemoryListenerIsAskedBeforeALargeRequestFails)
{
    SystemMemoryHook system;
    hkPoolMemory pool;
    SystemMemoryHook::failFrom(100000);
    EXPECT_EQ(pool.allocateChunk(200000, 0), nullptr); // no listener
    EXPECT_EQ(pool.getLargeBytes(), 0);

    RecordingListener listener;
    pool.setOutOfMemoryListener(&listener);
    EXPECT_EQ(pool.getOutOfMemoryListener(), &listener);
    EXPECT_EQ(pool.allocateChunk(200000, 0), nullptr);
    EXPECT_EQ(listener.calls, (std::vector<int>{1200000, 2200000}));

    listener.calls.clear();
    listener.freeOnFirstCall = true;
    void* p = pool.allocateChunk(200000, 0);
    EXPECT_NE(p, nullptr);
    EXPECT_EQ(listener.calls, (std::vector<int>{1200000}));
    EXPECT_EQ(pool.getLargeBytes(), 200000);
    pool.deallocateChunk(p, 200000, 0);
}

TEST(hkPoolMemoryDeathTest, RunningOutOfPagesStopsTheProgram)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            SystemMemoryHook system;
            SystemMemoryHook::failFrom(0);
            hkPoolMemory pool;
            pool.allocateChunk(64, 0);
        },
        "cannot get a page");
}

TEST(hkPoolMemory, AllocatedSizesAndStatisticsText)
{
    hkPoolMemory pool;
    EXPECT_EQ(pool.getAllocatedSize(0), 8);
    EXPECT_EQ(pool.getAllocatedSize(330), 512);
    EXPECT_EQ(pool.getAllocatedSize(10000), 10016);

    // The manager's default formula, for managers without size classes.
    hkMemory* plain = new hkMallocMemory();
    EXPECT_EQ(plain->getAllocatedSize(0), 8);
    EXPECT_EQ(plain->getAllocatedSize(16), 24);
    EXPECT_EQ(plain->getAllocatedSize(17), 48);
    EXPECT_EQ(plain->getAllocatedSize(100), 128);
    EXPECT_TRUE(plain->hasMemoryAvailable(1 << 30));
    EXPECT_EQ(plain->getHardLimit(), 0);
    plain->removeReference();

    hkScopedTestMemory streams; // the text goes through a stream from the thread memory
    hkArray<char> printed;
    {
        hkOstream out(printed);
        pool.printStatistics(out);
    }
    EXPECT_STREQ(printed.begin(),
                 "Statistics are disabled, please enable them in hkbase/config/hkConfigMemoryStats.h\n");
    printed.clearAndDeallocate();
}

TEST(hkPoolMemory, ItsLockIsInTheGlobalListWithSpinCount4000)
{
    hkMutex* found = nullptr;
    {
        hkPoolMemory pool;
        for (hkMutex* m = hkMutex::getGlobalLock().getNextLock(); m; m = m->getNextLock())
            if (m == &pool.getLock()) found = m;
        ASSERT_EQ(found, &pool.getLock());
        EXPECT_EQ(found->getSpinCount(), 4000);
        EXPECT_EQ(hkMutex::getGlobalLock().getNextLock(), found); // newest first
    }
    for (hkMutex* m = hkMutex::getGlobalLock().getNextLock(); m; m = m->getNextLock()) EXPECT_NE(m, found);
}

} // namespace
