/*
 * Checks a per-thread block allocator that sits on top of a pool: how a request size picks a row
 * of fixed-size blocks, when blocks move between the thread's free lists and the pool, and how
 * header blocks and the stack area behave. A block waiting in a free list still counts as in use
 * for the pool, so several tests call releaseCachedMemory() before they expect zero. Chunks must
 * be freed with the size they were requested with, while header blocks carry their size
 * themselves.
 */
#include "physics/base/memory/hkMemoryClasses.h"
#include "physics/base/memory/hkThreadMemory.h"
#include "tests/support/hkTestMemory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace
{

struct SizeClass
{
    int request;
    int row;
    int blockSize;
};

TEST(hkThreadMemory, SizeClassOfARequest)
{
    // Requests sit on both sides of the row limits: 48 still gets row 4 with 48 bytes, 49 moves to
    // row 5 with 64.
    const SizeClass table[] = {
        {0, 1, 8},        {1, 1, 8},        {8, 1, 8},        {9, 2, 16},       {16, 2, 16},
        {17, 3, 32},      {33, 4, 48},      {48, 4, 48},      {49, 5, 64},      {65, 6, 96},
        {97, 7, 128},     {129, 8, 160},    {161, 9, 192},    {193, 10, 256},   {257, 11, 320},
        {320, 11, 320},   {321, 12, 512},   {400, 12, 512},   {512, 12, 512},   {513, 13, 1024},
        {1024, 13, 1024}, {1025, 14, 2048}, {2049, 15, 4096}, {4096, 15, 4096}, {4097, 16, 8192},
        {8192, 16, 8192},
    };
    hkScopedTestMemory memory;
    for (const SizeClass& c : table)
    {
        EXPECT_EQ(hkMemoryRows::getRow(c.request), c.row) << c.request;
        EXPECT_EQ(hkMemoryRows::getRowSize(c.row), c.blockSize);
        EXPECT_EQ(memory.pool().getAllocatedSize(c.request), c.blockSize) << c.request;

        // The first request of a row takes a batch of 4 from the pool and keeps 3.
        int before = memory.pool().getBlocksInUse(c.row);
        // Read before allocating, because earlier entries leave blocks behind: after request 0 its
        // freed block joins the 3 kept ones in row 1, so request 1 finds a filled list and the
        // batch check is skipped.
        int cached = memory.threadMemory().getNumCachedBlocks(c.row);
        void* p = memory.threadMemory().allocateChunk(c.request, HK_MEMORY_CLASS_BASE);
        ASSERT_NE(p, nullptr);
        memset(p, 0xab, size_t(c.request)); // the whole block is usable
        if (cached == 0)
        {
            EXPECT_EQ(memory.pool().getBlocksInUse(c.row), before + 4) << c.request;
            EXPECT_EQ(memory.threadMemory().getNumCachedBlocks(c.row), 3) << c.request;
        }
        memory.threadMemory().deallocateChunk(p, c.request, HK_MEMORY_CLASS_BASE);
    }
}

TEST(hkThreadMemory, RequestsAbove8192GoToTheManagersLargePath)
{
    hkScopedTestMemory memory;
    void* p = memory.threadMemory().allocateChunk(8193, HK_MEMORY_CLASS_ARRAY);
    ASSERT_NE(p, nullptr);
    // The large counters track the requested 8193 bytes, whereas getAllocatedSize() reports the
    // real cost: 8193 rounded up to a multiple of 16 is 8208, plus 16 more.
    EXPECT_EQ(memory.pool().getLargeBytes(), 8193);
    EXPECT_EQ(memory.pool().getNumLargeAllocations(), 1);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 0u);
    EXPECT_EQ(memory.pool().getAllocatedSize(8193), 8208 + 16);
    memory.threadMemory().deallocateChunk(p, 8193, HK_MEMORY_CLASS_ARRAY);
    EXPECT_EQ(memory.pool().getLargeBytes(), 0);
    EXPECT_EQ(memory.pool().getPeakLargeBytes(), 8193);
    EXPECT_EQ(memory.pool().getNumPages(), 0);
}

TEST(hkThreadMemory, FreeListCappedAt16KeepsNineAfter17Frees)
{
    hkScopedTestMemory memory(16);
    hkThreadMemory& tm = memory.threadMemory();
    const int row = hkMemoryRows::getRow(64);
    std::vector<void*> blocks;
    for (int i = 0; i < 17; ++i) blocks.push_back(tm.allocateChunk(64, 0));
    // Seventeen requests in batches of 4 take 20 blocks from the pool and leave 3 cached. Giving
    // those back makes the starting point exact: an empty list and 17 blocks in use.
    tm.releaseCachedMemory();
    ASSERT_EQ(tm.getNumCachedBlocks(row), 0);
    ASSERT_EQ(memory.pool().getBlocksInUse(row), 17);

    for (int i = 0; i < 16; ++i)
    {
        tm.deallocateChunk(blocks[size_t(i)], 64, 0);
        EXPECT_EQ(tm.getNumCachedBlocks(row), i + 1);
    }
    EXPECT_EQ(memory.pool().getBlocksInUse(row), 17);
    // The list is at its cap of 16, so this free sends 8 blocks back as well as storing one: 16 -
    // 8 + 1 = 9. The pool drops from 17 to 9, which are the 9 still cached.
    tm.deallocateChunk(blocks[16], 64, 0);
    EXPECT_EQ(tm.getNumCachedBlocks(row), 9);
    EXPECT_EQ(memory.pool().getBlocksInUse(row), 9); // eight went back in two batches of four
}

TEST(hkThreadMemory, TheFreeListBoundIsClampedAndZeroWithoutCaching)
{
    hkScopedTestMemory memory;
    EXPECT_EQ(hkThreadMemory(&memory.pool(), 0x7fffffff).getMaxNumElemsOnFreeList(), 0x0fffffff);
    EXPECT_EQ(hkThreadMemory(&memory.pool(), 16).getMaxNumElemsOnFreeList(), 16);

    // With a bound of 0 a request takes a single block instead of a batch of 4, and the free
    // passes it straight to the pool, so the counts can be checked without releasing anything.
    hkThreadMemory uncached(&memory.pool(), 0);
    const int row = hkMemoryRows::getRow(100);
    void* a = uncached.allocateChunk(100, 0);
    EXPECT_EQ(memory.pool().getBlocksInUse(row), 1);
    EXPECT_EQ(uncached.getNumCachedBlocks(row), 0);
    uncached.deallocateChunk(a, 100, 0);
    EXPECT_EQ(memory.pool().getBlocksInUse(row), 0);
    uncached.deallocateChunk(nullptr, 100, 0); // ignored
}

TEST(hkThreadMemory, ReleasingCachedMemoryGivesEveryBlockBack)
{
    hkScopedTestMemory memory;
    hkThreadMemory& tm = memory.threadMemory();
    std::vector<std::pair<void*, int>> blocks;
    // Steps of 37 give 222 sizes from 0 to 8177. Each is stored beside its pointer because
    // deallocateChunk() has to be told the size again.
    for (int size = 0; size <= 8192; size += 37) blocks.emplace_back(tm.allocateChunk(size, 0), size);
    for (auto& b : blocks) tm.deallocateChunk(b.first, b.second, 0);
    EXPECT_GT(memory.pool().getBytesInUse(), 0);
    tm.releaseCachedMemory();
    EXPECT_EQ(memory.pool().getBytesInUse(), 0);
    for (int row = 0; row < hkMemoryRows::NUM_ROWS; ++row) EXPECT_EQ(tm.getNumCachedBlocks(row), 0);
}

TEST(hkThreadMemory, HeaderFormsRecordSizeAndClassAndAreMarkedWhenFreed)
{
    hkScopedTestMemory memory;
    hkThreadMemory& tm = memory.threadMemory();
    char* p = static_cast<char*>(tm.allocate(100, 5));
    ASSERT_NE(p, nullptr);
    // The header fills the 16 bytes directly before the returned pointer, in the plain form as in
    // the aligned one below.
    const auto* header = reinterpret_cast<const hkThreadMemory::BlockHeader*>(p - 16);
    EXPECT_EQ(header->m_magic, 0x2345656u);
    EXPECT_EQ(header->m_size, 100u);
    EXPECT_EQ(header->m_memClass, 5u);
    EXPECT_EQ(header->m_alignOffset, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    tm.deallocate(p);
    tm.deallocate(nullptr);

    for (int alignment : {16, 32, 64, 128, 256, 1024})
    {
        char* q = static_cast<char*>(tm.alignedAllocate(alignment, 200, 9));
        ASSERT_NE(q, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(q) % uintptr_t(alignment), 0u) << alignment;
        const auto* h = reinterpret_cast<const hkThreadMemory::BlockHeader*>(q - 16);
        EXPECT_EQ(h->m_magic, 0x2345656u);
        // The recorded size includes the padding: for alignment 64 it is 64 + 200 = 264, and the
        // offset lies between 16 and 79. The lower limit leaves room for the header in front of
        // the aligned pointer.
        EXPECT_EQ(h->m_size, unsigned(alignment + 200));
        EXPECT_EQ(h->m_memClass, 9u);
        EXPECT_GE(h->m_alignOffset, 16u);
        EXPECT_LT(h->m_alignOffset, unsigned(alignment + 16));
        memset(q, 1, 200);
        tm.alignedDeallocate(q);
    }
    tm.releaseCachedMemory();
    EXPECT_EQ(memory.pool().getBytesInUse(), 0);
}

TEST(hkThreadMemory, FreeingAHeaderBlockTwiceIsReportedAndIgnored)
{
    hkScopedTestMemory memory(0); // uncached: the first free reaches the pool at once
    hkMessageRecorder recorder;
    hkThreadMemory& tm = memory.threadMemory();
    void* p = tm.allocate(40, 3);
    tm.deallocate(p);
    hkLong inUse = memory.pool().getBytesInUse();
    EXPECT_EQ(inUse, 0);
    tm.deallocate(p);
    EXPECT_EQ(memory.pool().getBytesInUse(), inUse);
    auto messages = recorder.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].type, hkMessageHook::MESSAGE_ERROR);
    EXPECT_EQ(messages[0].id, hkThreadMemory::BAD_HEADER_ID);
}

TEST(hkThreadMemory, StackAreaStartsAlignedAndUnwindsInOrder)
{
    hkScopedTestMemory memory(16, 0);
    hkThreadMemory& tm = memory.threadMemory();
    alignas(16) char buffer[1024 + 16];
    char* unaligned = buffer + 3;
    // The start is rounded up to 16 but the end is not moved: buffer + 3 becomes buffer + 16, the
    // end is buffer + 1003. The reported size stays 1000, although 13 bytes are skipped.
    tm.setStackArea(unaligned, 1000);
    EXPECT_EQ(tm.getStackCurrent(), buffer + 16);
    EXPECT_EQ(tm.getStackEnd(), unaligned + 1000);
    EXPECT_EQ(tm.getStackAreaSize(), 1000);

    // A reservation is the next multiple of 16 strictly above the request, so 16 gives 32 and 0
    // still gives 16.
    EXPECT_EQ(hkThreadMemory::getStackReservation(0), 16);
    EXPECT_EQ(hkThreadMemory::getStackReservation(10), 16);
    EXPECT_EQ(hkThreadMemory::getStackReservation(16), 32);
    EXPECT_EQ(hkThreadMemory::getStackReservation(100), 112);

    // The current pointer advances by just the amount given, so the sizes here are already
    // multiples of 16. Freeing sets it back to the freed block, which requires last-in, first-out
    // order: b before a.
    void* a = tm.allocateStack(112);
    void* b = tm.allocateStack(256);
    EXPECT_EQ(a, buffer + 16);
    EXPECT_EQ(b, buffer + 16 + 112);
    tm.deallocateStack(b);
    EXPECT_EQ(tm.getStackCurrent(), b);
    tm.deallocateStack(a);
    EXPECT_EQ(tm.getStackCurrent(), buffer + 16);
}

TEST(hkThreadMemory, StackBeyondTheAreaUsesHeapFramesAndRestoresTheAreaExactly)
{
    hkScopedTestMemory memory(16, 0);
    hkMessageRecorder recorder;
    hkThreadMemory& tm = memory.threadMemory();
    alignas(16) char buffer[512];
    tm.setStackArea(buffer, 512);

    void* inArea = tm.allocateStack(400);
    // Remembered with 400 of 512 bytes taken. The 112 left cannot hold 256, so the next request
    // moves both pointers to a heap frame, and unwinding must bring these two values back.
    const char* current = tm.getStackCurrent();
    const char* end = tm.getStackEnd();

    void* frame1 = tm.allocateStack(256); // does not fit: a heap frame of 4096
    EXPECT_NE(frame1, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(frame1) % 16, 0u);
    EXPECT_EQ(tm.getStackEnd() - static_cast<char*>(frame1), 4096);
    memset(frame1, 7, 256);
    void* inFrame = tm.allocateStack(3000); // fits into the same frame
    EXPECT_EQ(inFrame, static_cast<char*>(frame1) + 256);
    // The first frame has 4096 - 256 - 3000 = 840 bytes left, too few for 10000.
    void* frame2 = tm.allocateStack(10000); // a second, larger frame: 10000 + 1024
    EXPECT_EQ(tm.getStackEnd() - static_cast<char*>(frame2), 11024);
    memset(frame2, 9, 10000);

    tm.deallocateStack(frame2);
    EXPECT_EQ(tm.getStackCurrent(), static_cast<char*>(inFrame) + 3000);
    tm.deallocateStack(inFrame);
    // frame1 is the first block of its heap frame, so freeing it leaves that frame and makes the
    // area current again.
    tm.deallocateStack(frame1);
    EXPECT_EQ(tm.getStackCurrent(), current);
    EXPECT_EQ(tm.getStackEnd(), end);
    tm.deallocateStack(inArea);
    EXPECT_EQ(tm.getStackCurrent(), buffer);

    EXPECT_TRUE(recorder.messages().empty()); // an area exists: no complaint
    tm.releaseCachedMemory();
    EXPECT_EQ(memory.pool().getBytesInUse(), 0);
    EXPECT_EQ(memory.pool().getLargeBytes(), 0);
}

TEST(hkThreadMemory, StackWithoutAnAreaReportsAndFallsBackToTheHeap)
{
    hkScopedTestMemory memory(16, 0);
    hkMessageRecorder recorder;
    hkThreadMemory& tm = memory.threadMemory();
    ASSERT_EQ(tm.getStackCurrent(), nullptr);

    void* p = tm.allocateStack(128);
    ASSERT_NE(p, nullptr);
    memset(p, 0, 128);
    tm.deallocateStack(p);
    EXPECT_EQ(tm.getStackCurrent(), nullptr);
    EXPECT_EQ(tm.getStackEnd(), nullptr);

    auto messages = recorder.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].type, 3);
    EXPECT_EQ(messages[0].id, 0x2bebba62u);
    EXPECT_EQ(messages[0].file, ".\\Memory\\hkThreadMemory.cpp");
    EXPECT_EQ(
        messages[0].text,
        "The system needs to use a local stack for simulation.\nYou need to call "
        "hkThreadMemory::setStackArea() to set up a buffer for this stack. Failure to do this results in "
        "lots of heap allocations which can lead to large slowdowns.");
}

TEST(hkThreadMemory, SettingTheInstanceCountsReferences)
{
    hkScopedTestMemory memory;
    hkThreadMemory* installed = hkThreadMemory::getInstancePtr();
    ASSERT_EQ(installed, &memory.threadMemory());
    EXPECT_EQ(installed->getReferenceCount(), 1);

    installed->addReference(); // keeps the fixture's one alive while another is installed
    hkThreadMemory* other = new hkThreadMemory(&memory.pool(), 16);
    hkThreadMemory::setInstance(other);
    // setInstance() adds a reference to the new instance and drops one from the previous: other
    // goes from 1 to 2, installed from 2 to 1. Without the extra addReference() installed would
    // have reached 0 here.
    EXPECT_EQ(other->getReferenceCount(), 2);
    EXPECT_EQ(installed->getReferenceCount(), 1);
    hkThreadMemory::setInstance(installed);
    EXPECT_EQ(other->getReferenceCount(), 1);
    EXPECT_EQ(installed->getReferenceCount(), 2);
    installed->removeReference();
    other->removeReference();
}

} // namespace
