// The process's memory manager: owns 8 KB pages, cuts them into blocks of the 16 size classes, keeps
// reusable runtime blocks for large temporary buffers, and serialises everything with one lock.
//
// Free blocks are kept per thread lane: each thread that calls the pool holds a lane of its own (up to
// NUM_LANES threads; more share them), blocks handed back go to the caller's lane and come back to it, and
// the blocks carved for a request go to the requester's lane. Carving goes in whole cache lines, so two
// threads never get blocks of one line from the pool, and a thread's blocks never drift to another thread
// through the pool: blocks of different threads in one cache line make both threads wait for that line on
// every touch. A thread whose lane is empty takes the blocks of a lane whose thread has ended, then those of
// a lane holding at least STEAL_THRESHOLD_BYTES of the row, and only then new memory, which bounds what the
// lanes can hold back from each other.
#pragma once

#include "physics/base/memory/hkMemory.h"
#include "physics/base/memory/hkMemoryRows.h"
#include "physics/base/thread/hkMutex.h"

#include <atomic>

class hkPoolMemory : public hkMemory
{
public:
    enum
    {
        MAX_RUNTIME_BLOCKS = 128,
        RUNTIME_BLOCK_MIN_SIZE = 8192, // smaller runtime blocks come from the thread memory
        CARVE_BYTES = 512,             // a refill of a carved row cuts at least this much
        NUM_LANES = 16,
        STEAL_THRESHOLD_BYTES = 4096 // a live thread's lane gives away blocks of a row from this much on
    };

    struct RuntimeBlock
    {
        hkBool m_free;
        int m_size;
        void* m_ptr;
        int m_memClass;
        hkBool m_provided; // the caller's memory: never freed by the pool
    };

    hkPoolMemory();
    ~hkPoolMemory() override;

    void allocateChunkBatch(void** blocksOut, int nblocks, int nbytes) override;
    void deallocateChunkBatch(void** blocks, int nblocks, int nbytes) override;
    void* allocateChunk(int nbytes, int memClass) override;
    void deallocateChunk(void* p, int nbytes, int memClass) override;

    void* allocateRuntimeBlock(int nbytes, int memClass) override;
    void deallocateRuntimeBlock(void* p, int nbytes, int memClass) override;
    void reserveRuntimeBlock(int nbytes, int memClass) override;
    void provideRuntimeBlock(void* p, int nbytes, int memClass) override;
    void freeRuntimeBlocks() override;

    void reservePages(int nbytes) override;
    void garbageCollect() override;
    // Moves every page whose blocks all lie on the free lists to the free-page list.
    void collectFreePages() override;
    void releaseFreePages() override;

    void printStatistics(hkOstream& out) override;
    int getAllocatedSize(int nbytes) override;
    void calculateStatistics(hkMemoryStatistics& out) override;

    void setHardLimit(hkLong nbytes) override;
    hkLong getHardLimit() final { return m_hardLimit.load(std::memory_order_relaxed); }
    void setSoftLimit(hkLong nbytes) override;
    hkLong getSoftLimit() final { return m_softLimit.load(std::memory_order_relaxed); }
    void setOutOfMemoryListener(hkOutOfMemoryListener* listener) override { m_listener = listener; }
    hkOutOfMemoryListener* getOutOfMemoryListener() override { return m_listener; }
    // Final, with the limits' getters: the pool says it has no limit while neither limit is set
    // (hasNoLimit), which holds only for this answer.
    hkBool hasMemoryAvailable(int nbytes) final;

    // Inspection.
    int getNumPages() const { return m_numPages.load(std::memory_order_relaxed); }
    int getNumFreePages();
    hkLong getBytesInUse(); // handed out in pooled blocks
    hkLong getLargeBytes() const { return m_largeBytes.load(std::memory_order_relaxed); }
    hkLong getPeakLargeBytes();
    int getNumLargeAllocations();
    int getBlocksInUse(int row);
    int getFreeListLength(int row); // over all lanes
    // The calling thread's lane (claimed on its first call).
    static int getCallerLane();
    int getNumRuntimeBlocks();
    RuntimeBlock getRuntimeBlock(int i);
    hkMutex& getLock() { return m_lock; }

    static const char* const SOURCE_FILE;
    static const char* const STATISTICS_TEXT;
    enum : hkUint32
    {
        RUNTIME_BLOCK_WARNING_ID = 0xaf55addeu,
        UNMANAGED_BLOCK_WARNING_ID = 0xaf55addfu,
        RUNTIME_TABLE_FULL_ID = 0xaf55ade0u,
        OUT_OF_PAGES_ID = 0xaf55ade1u
    };

private:
    struct FreeElem
    {
        FreeElem* m_next;
    };
    // The 64 bytes in front of each page's blocks.
    struct PageHeader
    {
        PageHeader* m_next;
        char* m_carveEnd; // where carving stopped when the pool moved on; the rest was never handed out
        char m_pad[hkMemoryRows::PAGE_HEADER - 2 * sizeof(void*)];

        char* begin() { return reinterpret_cast<char*>(this) + hkMemoryRows::PAGE_HEADER; }
        char* end() { return begin() + hkMemoryRows::PAGE_PAYLOAD; }
    };
    static_assert(sizeof(PageHeader) == hkMemoryRows::PAGE_HEADER, "page header size");

    // The free blocks a lane holds, per row.
    struct Lane
    {
        FreeElem* m_freeList[hkMemoryRows::NUM_ROWS];
        int m_numFree[hkMemoryRows::NUM_ROWS];
    };

    class Chain;

    void* allocateLarge(int nbytes);
    void* systemAllocateWithListener(size_t nbytes, int alignment);
    PageHeader* takePage();
    void* allocateFromRow(int row, int lane);
    int findDonorLane(int row, int lane);
    void* carveSmallRow(int row, int lane);
    void* cutPageRow(int row, int lane);
    void pushFree(int lane, int row, void* p);
    void returnBlock(int lane, int row, void* p);
    int findPage(PageHeader* const* pages, int numPages, const void* block);
    hkLong uncarvedBytes(PageHeader* page);
    bool appendRuntimeBlock(void* p, int nbytes, int memClass, bool provided);

    RuntimeBlock m_runtimeBlocks[MAX_RUNTIME_BLOCKS];
    int m_numRuntimeBlocks;

    PageHeader* m_pageList;
    PageHeader* m_freePageList;
    PageHeader* m_currentPage;
    char* m_currentPageEnd;
    char* m_currentPos;

    hkMutex m_lock;

    Lane m_lanes[NUM_LANES];
    int m_blocksInUse[hkMemoryRows::NUM_ROWS];

    int m_numLargeAllocations;
    std::atomic<hkLong> m_largeBytes;
    hkLong m_peakLargeBytes;

    std::atomic<int> m_numPages;
    hkLong m_bytesInUse;

    hkOutOfMemoryListener* m_listener;
    std::atomic<hkLong> m_hardLimit; // read without the lock by hasMemoryAvailable
    std::atomic<hkLong> m_softLimit;
};
