/*
 * Hands out memory by size: requests up to 8192 bytes are rounded up to a row and served from 8 KB
 * pages, larger ones go straight to the system. A pooled request tries the caller's lane, then a
 * donor lane, then carves or cuts a page, while a freed block goes onto the lane of whoever frees
 * it. Lists, pages, counters and the runtime block table are changed under m_lock, which some
 * methods take again while already holding it, so the mutex must let its owner re-enter. Pages go
 * back to the system in two steps: collectFreePages finds the wholly free ones and
 * releaseFreePages frees them.
 */
#include "physics/base/memory/hkPoolMemory.h"

#include "physics/base/container/hkSort.h"
#include "physics/base/error/hkMessageHook.h"
#include "physics/base/memory/hkSystemMemory.h"
#include "physics/base/memory/hkThreadMemory.h"
#include "physics/base/string/hkOstream.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

const char* const hkPoolMemory::SOURCE_FILE = ".\\Memory\\Memory\\Pool\\hkPoolMemory.cpp";
const char* const hkPoolMemory::STATISTICS_TEXT =
    "Statistics are disabled, please enable them in hkbase/config/hkConfigMemoryStats.h\n";

namespace
{
// Fixed positions passed to the message hook together with SOURCE_FILE, so moving code around here
// does not change what is reported.
const int kNewRuntimeBlockLine = 950;
const int kRuntimeTableFullLine = 963;
const int kUnmanagedBlockLine = 990;
const int kOutOfPagesLine = 420;

int kRowSize(int row)
{
    return hkMemoryRows::getRowSize(row);
}

// Lanes are claimed process-wide, one per thread, and given up when the thread ends; a lane no thread holds
// is free for anyone to take blocks from. Threads beyond the last lane share lanes in turn. The lane itself
// is a plain thread-local, so that a thread memory freed late in the thread's exit still finds it (given up
// by then, which only means that others may take what it hands back).
static_assert(hkPoolMemory::NUM_LANES < 64, "one bit per lane");
// One bit per lane, set while a thread holds it. Relaxed ordering is enough because the mask only
// steers choices; the contents of the lanes are guarded by each pool's m_lock.
std::atomic<hkUint64> s_heldLanes{0};
std::atomic<unsigned> s_sharedLaneTurn{0};
thread_local int t_lane = -1;
// True only for a thread that set its bit in s_heldLanes. A thread that shares a lane leaves it
// false, so its exit does not clear the holder's bit.
thread_local bool t_laneHeld = false;

struct LaneRelease
{
    ~LaneRelease()
    {
        if (t_laneHeld) s_heldLanes.fetch_and(~(hkUint64(1) << t_lane), std::memory_order_relaxed);
        t_laneHeld = false;
    }
};

int claimLane()
{
    // Passing this declaration is what registers the destructor to run at thread exit, so it must
    // come before a lane is claimed.
    static thread_local LaneRelease release;
    (void)release;
    const hkUint64 all = (hkUint64(1) << hkPoolMemory::NUM_LANES) - 1;
    hkUint64 held = s_heldLanes.load(std::memory_order_relaxed);
    // A failed exchange reloads held, so each round picks from the current mask. With lanes 0 to 2
    // held (binary 0111), the lowest open bit is 3 and the thread tries lane 3.
    while (hkUint64 open = ~held & all)
    {
        int lane = __builtin_ctzll(open);
        if (s_heldLanes.compare_exchange_weak(held, held | (hkUint64(1) << lane), std::memory_order_relaxed))
        {
            t_laneHeld = true;
            return lane;
        }
    }
    // All lanes are held: the turn counter spreads the extra threads, turn 0 to lane 0, turn 15 to
    // lane 15, turn 16 to lane 0 again. No bit is set for them.
    return int(s_sharedLaneTurn.fetch_add(1, std::memory_order_relaxed) % hkPoolMemory::NUM_LANES);
}

bool isLaneHeld(int lane)
{
    return (s_heldLanes.load(std::memory_order_relaxed) >> lane) & 1;
}

// Scratch memory for garbage collection: the calling thread's stack area when it has room, so that
// collecting never re-enters the pool through a heap frame; the system otherwise.
class Scratch
{
public:
    explicit Scratch(int nbytes)
    {
        hkThreadMemory* tm = hkThreadMemory::getInstancePtr();
        int reserved = hkThreadMemory::getStackReservation(nbytes);
        // The thread may have no thread memory, or one without a stack area, so both are checked
        // before the room left is compared with the reservation.
        if (tm && tm->getStackCurrent() && tm->getStackEnd() - tm->getStackCurrent() >= reserved)
        {
            // Also tells the destructor where the memory came from; null means the system.
            m_threadMemory = tm;
            m_data = tm->allocateStack(reserved);
        }
        else
        {
            m_data = hkSystemMalloc(static_cast<size_t>(nbytes ? nbytes : 1), 16);
        }
    }
    // Stack memory goes back in reverse order of allocation, which holds as long as Scratch
    // objects are plain locals.
    ~Scratch()
    {
        if (m_threadMemory)
            m_threadMemory->deallocateStack(m_data);
        else
            hkSystemFree(m_data);
    }
    // A copy would release the same memory twice.
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    template<typename T>
    T* as()
    {
        return static_cast<T*>(m_data);
    }

private:
    hkThreadMemory* m_threadMemory = nullptr;
    void* m_data = nullptr;
};
} // namespace

hkPoolMemory::hkPoolMemory()
    : m_numRuntimeBlocks(0), m_pageList(nullptr), m_freePageList(nullptr), m_currentPage(nullptr),
      m_currentPageEnd(nullptr), m_currentPos(nullptr), m_lock(hkMutex::SPIN_COUNT_POOL),
      m_numLargeAllocations(0), m_largeBytes(0), m_peakLargeBytes(0), m_numPages(0), m_bytesInUse(0),
      m_listener(nullptr), m_hardLimit(0), m_softLimit(0)
{
    // Both limits start at 0, meaning unset; setHardLimit and setSoftLimit keep this flag in step
    // with them.
    setHasNoLimit(true);
    for (Lane& lane : m_lanes)
    {
        for (int row = 0; row < hkMemoryRows::NUM_ROWS; ++row)
        {
            lane.m_freeList[row] = nullptr;
            lane.m_numFree[row] = 0;
        }
    }
    for (int row = 0; row < hkMemoryRows::NUM_ROWS; ++row) m_blocksInUse[row] = 0;
    for (RuntimeBlock& b : m_runtimeBlocks) b = RuntimeBlock{false, 0, nullptr, 0, false};
}

hkPoolMemory::~hkPoolMemory()
{
    // Must come before the pages go: a reserved runtime block of 8192 bytes or less lies inside a
    // page, and returning it writes a link into that page.
    freeRuntimeBlocks();
    for (PageHeader* list : {m_pageList, m_freePageList})
    {
        while (list)
        {
            // The link lives in the page itself, so it is read before the page is freed.
            PageHeader* next = list->m_next;
            hkSystemFree(list);
            list = next;
        }
    }
}

// ---- System memory -------------------------------------------------------------------------------------

void* hkPoolMemory::systemAllocateWithListener(size_t nbytes, int alignment)
{
    // Runs with m_lock held. After a first failure the listener gets one chance to release memory,
    // then the request is repeated once; allocationFailure is reported only if that fails too.
    void* p = hkSystemMalloc(nbytes, alignment);
    if (p || !m_listener) return p;
    m_listener->cannotAllocate(this, static_cast<int>(nbytes));
    p = hkSystemMalloc(nbytes, alignment);
    if (!p) m_listener->allocationFailure(this, static_cast<int>(nbytes));
    return p;
}

void* hkPoolMemory::allocateLarge(int nbytes)
{
    // isPooled compares as unsigned, so a negative size counts as not pooled and ends up here.
    if (nbytes < 0) return nullptr;
    hkMutexLock lock(m_lock);
    void* p = systemAllocateWithListener(static_cast<size_t>(nbytes), hkMemoryRows::PAGE_ALIGNMENT);
    if (!p) return nullptr; // only what was really handed out counts as large bytes
    // fetch_add returns the total before the addition, so nbytes is added again to get the new one
    // for the peak.
    hkLong large = m_largeBytes.fetch_add(nbytes, std::memory_order_relaxed) + nbytes;
    if (large > m_peakLargeBytes) m_peakLargeBytes = large;
    // Counts allocations ever made; deallocateChunk lowers m_largeBytes but not this.
    ++m_numLargeAllocations;
    return p;
}

// Never returns null: when neither the free-page list nor the system has a page, it reports and
// aborts, so callers need no check and no rollback. The caller must link the page into m_pageList,
// because collectFreePages sizes its arrays by m_numPages and fills them from that list.
hkPoolMemory::PageHeader* hkPoolMemory::takePage()
{
    PageHeader* page = m_freePageList;
    if (page)
    {
        m_freePageList = page->m_next;
    }
    else
    {
        page = static_cast<PageHeader*>(
            systemAllocateWithListener(hkMemoryRows::PAGE_SIZE, hkMemoryRows::PAGE_ALIGNMENT));
        if (!page)
        {
            const char* text = "Out of memory: the pool cannot get a page from the system.";
            hkMessageHook::send(hkMessageHook::MESSAGE_ERROR, OUT_OF_PAGES_ID, text, SOURCE_FILE,
                                kOutOfPagesLine);
            fprintf(stderr, "%s\n", text);
            abort();
        }
    }
    page->m_next = nullptr;
    // A reused page still carries its old header; this resets it to nothing carved.
    page->m_carveEnd = page->begin();
    m_numPages.fetch_add(1, std::memory_order_relaxed);
    return page;
}

// ---- Pooled blocks -------------------------------------------------------------------------------------

int hkPoolMemory::getCallerLane()
{
    // The lane number is process-wide, and every pool indexes its own m_lanes with it. No pool
    // lock is needed here.
    if (t_lane < 0) t_lane = claimLane();
    return t_lane;
}

// The link is stored in the first bytes of the free block itself, overwriting its contents; the
// smallest row, 8 bytes, has room for one pointer. The last block pushed is the first taken again.
// m_numFree must follow the list exactly, as findDonorLane trusts it.
void hkPoolMemory::pushFree(int lane, int row, void* p)
{
    FreeElem* e = static_cast<FreeElem*>(p);
    Lane& l = m_lanes[lane];
    e->m_next = l.m_freeList[row];
    l.m_freeList[row] = e;
    ++l.m_numFree[row];
}

// Counterpart of the counting at the top of allocateFromRow: m_bytesInUse moves by the row size,
// not by the size requested.
void hkPoolMemory::returnBlock(int lane, int row, void* p)
{
    pushFree(lane, row, p);
    --m_blocksInUse[row];
    m_bytesInUse -= kRowSize(row);
}

// Blocks cut in address order are linked in that order, so that a thread's batch of four takes neighbours.
class hkPoolMemory::Chain
{
public:
    Chain(Lane& lane, int row)
        : m_list(&lane.m_freeList[row]), m_count(&lane.m_numFree[row]), m_link(&m_first)
    {
    }
    // Puts the new blocks in front of the old list. Until this runs the last block's link is unset
    // and the lane cannot see the blocks. With nothing appended, m_link still points at m_first,
    // and the list ends up unchanged.
    ~Chain()
    {
        *m_link = *m_list;
        *m_list = m_first;
    }
    void append(char* block)
    {
        FreeElem* e = reinterpret_cast<FreeElem*>(block);
        *m_link = e;
        m_link = &e->m_next;
        ++*m_count;
    }

private:
    FreeElem** m_list;
    int* m_count;
    FreeElem* m_first = nullptr;
    // Where the next block's address goes: m_first at the start, then the m_next of the last block
    // appended.
    FreeElem** m_link;
};

void* hkPoolMemory::carveSmallRow(int row, int lane)
{
    const int size = kRowSize(row);
    // An exact fit still serves the request. With 448 bytes left, a request for the 512 row moves
    // on to a new page.
    if (!m_currentPage || m_currentPageEnd - m_currentPos < size)
    {
        // Has to be recorded before m_currentPage changes: uncarvedBytes reads this for pages left
        // behind, and without it the unused tail would not count as free and the page could never
        // be collected.
        if (m_currentPage) m_currentPage->m_carveEnd = m_currentPos;
        PageHeader* page = takePage();
        page->m_next = m_pageList;
        m_pageList = page;
        m_currentPage = page;
        m_currentPos = page->begin();
        m_currentPageEnd = page->end();
    }
    // The first block goes straight to the caller and never onto a list; only the following ones
    // are chained.
    void* first = m_currentPos;
    m_currentPos += size;
    // Whole cache lines of about 512 bytes per refill rather than the whole page: a refill for another lane
    // starts on a line of its own.
    Chain chain(m_lanes[lane], row);
    int carved = size;
    // For the 48 row, 11 blocks make 528 bytes, which is not a multiple of 64, so it goes on to 12
    // blocks and 576 bytes; for the 320 row it stops at 2 blocks and 640 bytes.
    while (carved < CARVE_BYTES || carved % 64 != 0)
    {
        if (m_currentPageEnd - m_currentPos <= size)
        {
            // The page ran out: the rest serves the smaller rows.
            for (int smaller = row - 1; smaller >= 1; --smaller)
            {
                const int s = kRowSize(smaller);
                Chain rest(m_lanes[lane], smaller);
                // Strictly greater, so a few bytes stay behind. If a 96-byte block leaves 32
                // bytes, the 16 row gets one block, the 8 row one, and the last 8 bytes stay at
                // m_currentPos, where an 8-byte carve can still take them.
                while (m_currentPageEnd - m_currentPos > s)
                {
                    rest.append(m_currentPos);
                    m_currentPos += s;
                }
            }
            break;
        }
        chain.append(m_currentPos);
        m_currentPos += size;
        carved += size;
    }
    return first;
}

void* hkPoolMemory::cutPageRow(int row, int lane)
{
    const int size = kRowSize(row);
    PageHeader* page = takePage();
    // The whole payload is cut at once, so no bytes may count as uncarved; otherwise
    // collectFreePages would count them twice.
    page->m_carveEnd = page->end();
    // Second in the list, so that the page being carved stays at the head.
    if (m_pageList)
    {
        page->m_next = m_pageList->m_next;
        m_pageList->m_next = page;
    }
    else
    {
        m_pageList = page;
    }
    char* block = page->begin();
    Chain chain(m_lanes[lane], row);
    // Starts at the second block, since the first is returned. The 2048 row chains 3 blocks; the
    // 8192 row chains none.
    for (char* p = block + size; p < page->end(); p += size) chain.append(p);
    return block;
}

// A lane whose thread has ended, else the live lane holding the most of the row from the threshold on, else
// none (-1).
int hkPoolMemory::findDonorLane(int row, int lane)
{
    int donor = -1;
    // One below the threshold, so that the comparison accepts exactly 4096 bytes: 64 free blocks
    // of 64 bytes qualify, 63 do not. In the 8192 row a single free block is enough.
    hkLong donorBytes = STEAL_THRESHOLD_BYTES - 1;
    for (int other = 0; other < NUM_LANES; ++other)
    {
        int numFree = m_lanes[other].m_numFree[row];
        if (other == lane || numFree == 0) continue;
        // A lane without a holder wins at once, however little it has, even over a fuller live
        // lane found earlier.
        if (!isLaneHeld(other)) return other;
        hkLong bytes = hkLong(numFree) * kRowSize(row);
        if (bytes > donorBytes)
        {
            donor = other;
            donorBytes = bytes;
        }
    }
    return donor;
}

// Needs m_lock. Counting first is fine because every path below yields a block or aborts.
void* hkPoolMemory::allocateFromRow(int row, int lane)
{
    ++m_blocksInUse[row];
    m_bytesInUse += kRowSize(row);
    Lane* from = &m_lanes[lane];
    if (!from->m_freeList[row])
    {
        int donor = findDonorLane(row, lane);
        if (donor < 0)
            return row < hkMemoryRows::FIRST_PAGE_ROW ? carveSmallRow(row, lane) : cutPageRow(row, lane);
        // Only one block is taken; the caller's own list stays empty, so its next request searches
        // again. When freed, the block goes to the lane of the thread that frees it.
        from = &m_lanes[donor];
    }
    FreeElem* e = from->m_freeList[row];
    from->m_freeList[row] = e->m_next;
    --from->m_numFree[row];
    return e;
}

void* hkPoolMemory::allocateChunk(int nbytes, int)
{
    if (!hkMemoryRows::isPooled(nbytes)) return allocateLarge(nbytes);
    const int lane = getCallerLane();
    hkMutexLock lock(m_lock);
    return allocateFromRow(hkMemoryRows::getRow(nbytes), lane);
}

void hkPoolMemory::allocateChunkBatch(void** blocksOut, int nblocks, int nbytes)
{
    if (!hkMemoryRows::isPooled(nbytes))
    {
        // Each large block takes the lock by itself, and an entry is null where the system had no
        // memory.
        for (int i = 0; i < nblocks; ++i) blocksOut[i] = allocateLarge(nbytes);
        return;
    }
    const int row = hkMemoryRows::getRow(nbytes);
    const int lane = getCallerLane();
    hkMutexLock lock(m_lock);
    for (int i = 0; i < nblocks; ++i) blocksOut[i] = allocateFromRow(row, lane);
}

void hkPoolMemory::deallocateChunk(void* p, int nbytes, int)
{
    if (!p) return;
    if (!hkMemoryRows::isPooled(nbytes))
    {
        hkMutexLock lock(m_lock);
        m_largeBytes.fetch_sub(nbytes, std::memory_order_relaxed);
        hkSystemFree(p);
        return;
    }
    // nbytes must map to the row the block was allocated from. 100 and 128 both give the 128 row,
    // but 129 gives the 160 row and would put the block on the wrong list.
    const int row = hkMemoryRows::getRow(nbytes);
    const int lane = getCallerLane();
    hkMutexLock lock(m_lock);
    returnBlock(lane, row, p);
}

void hkPoolMemory::deallocateChunkBatch(void** blocks, int nblocks, int nbytes)
{
    if (!hkMemoryRows::isPooled(nbytes))
    {
        for (int i = 0; i < nblocks; ++i) deallocateChunk(blocks[i], nbytes, 0);
        return;
    }
    const int row = hkMemoryRows::getRow(nbytes);
    const int lane = getCallerLane();
    hkMutexLock lock(m_lock);
    for (int i = 0; i < nblocks; ++i)
        if (blocks[i]) returnBlock(lane, row, blocks[i]);
}

int hkPoolMemory::getAllocatedSize(int nbytes)
{
    // What a block really occupies: 100 gives 128, and 0 gives 8, since size 0 maps to row 1.
    if (hkMemoryRows::isPooled(nbytes)) return kRowSize(hkMemoryRows::getRow(nbytes));
    return hkMemory::getAllocatedSize(nbytes);
}

// ---- Garbage collection --------------------------------------------------------------------------------

hkLong hkPoolMemory::uncarvedBytes(PageHeader* page)
{
    // The current page's m_carveEnd is stale while it is being carved; m_currentPos is the true
    // position.
    char* carveEnd = page == m_currentPage ? m_currentPos : page->m_carveEnd;
    return page->end() - carveEnd;
}

// Needs pages sorted by address. There is no check against the page's end, so the result means
// something only for addresses inside one of the pages, headers included. Returns -1 for an
// address below the first page.
int hkPoolMemory::findPage(PageHeader* const* pages, int numPages, const void* block)
{
    // The last page that starts at or before the block.
    int lo = 0, hi = numPages - 1, found = -1;
    while (lo <= hi)
    {
        int mid = (lo + hi) / 2;
        if (static_cast<const void*>(pages[mid]) <= block)
        {
            found = mid;
            lo = mid + 1;
        }
        else
        {
            hi = mid - 1;
        }
    }
    return found;
}

void hkPoolMemory::collectFreePages()
{
    hkMutexLock lock(m_lock);
    // Counts the pages on m_pageList only, not those on the free-page list, so it is the exact
    // length of the arrays below.
    const int numPages = getNumPages();
    if (numPages == 0) return;

    Scratch pagesScratch(numPages * static_cast<int>(sizeof(PageHeader*)));
    Scratch freeScratch(numPages * static_cast<int>(sizeof(hkLong)));
    PageHeader** pages = pagesScratch.as<PageHeader*>();
    hkLong* freeBytes = freeScratch.as<hkLong>();

    int n = 0;
    for (PageHeader* page = m_pageList; page; page = page->m_next) pages[n++] = page;
    // Only the array is sorted, for the binary search in findPage; m_pageList keeps its order.
    hkQuickSort(pages, n, [](PageHeader* a, PageHeader* b) { return a < b; });

    // Bytes never carved from a page count as free: they were never handed out.
    for (int i = 0; i < n; ++i) freeBytes[i] = uncarvedBytes(pages[i]);
    // The sums must be complete before anything is unlinked, as the blocks of one page can be
    // spread over several lanes and, in carved pages, several rows.
    for (Lane& lane : m_lanes)
    {
        for (int row = 1; row < hkMemoryRows::NUM_ROWS; ++row)
        {
            for (FreeElem* e = lane.m_freeList[row]; e; e = e->m_next)
            {
                int i = findPage(pages, n, e);
                if (i >= 0) freeBytes[i] += kRowSize(row);
            }
        }
    }

    // Takes a free block or a page header. A page carved up to 7744 bytes with all those blocks on
    // free lists has 7744 + 448 = 8192 free bytes and qualifies; one block still handed out keeps
    // the sum below that.
    auto isWhollyFree = [&](const void* p)
    {
        int i = findPage(pages, n, p);
        return i >= 0 && freeBytes[i] == hkMemoryRows::PAGE_PAYLOAD;
    };

    for (Lane& lane : m_lanes)
    {
        for (int row = 1; row < hkMemoryRows::NUM_ROWS; ++row)
        {
            // Points at the link that leads to the current block, so the head of the list needs no
            // special case; it advances only past blocks that stay.
            FreeElem** link = &lane.m_freeList[row];
            while (FreeElem* e = *link)
            {
                if (isWhollyFree(e))
                {
                    *link = e->m_next;
                    --lane.m_numFree[row];
                }
                else
                {
                    link = &e->m_next;
                }
            }
        }
    }

    // Comes after the blocks are unlinked: once a page is on the free-page list it can be freed or
    // cut anew, and no free list may still point into it.
    PageHeader** link = &m_pageList;
    while (PageHeader* page = *link)
    {
        if (isWhollyFree(page))
        {
            *link = page->m_next;
            page->m_next = m_freePageList;
            m_freePageList = page;
            m_numPages.fetch_sub(1, std::memory_order_relaxed);
            // The pool was still carving this page; clearing the position makes carveSmallRow take
            // a fresh one.
            if (page == m_currentPage)
            {
                m_currentPage = nullptr;
                m_currentPos = m_currentPageEnd = nullptr;
            }
        }
        else
        {
            link = &page->m_next;
        }
    }
}

void hkPoolMemory::releaseFreePages()
{
    hkMutexLock lock(m_lock);
    // Frees pages set aside by reservePages as well, since they wait on the same list.
    while (PageHeader* page = m_freePageList)
    {
        m_freePageList = page->m_next;
        hkSystemFree(page);
    }
}

void hkPoolMemory::garbageCollect()
{
    // The lock is released between the two steps, so another thread may take a collected page for
    // reuse before it is freed.
    collectFreePages();
    releaseFreePages();
}

void hkPoolMemory::reservePages(int nbytes)
{
    hkMutexLock lock(m_lock);
    // Rounds down to whole pages with their headers: 100000 bytes give 12 pages of 8256, and less
    // than 8256 gives none. These pages enter m_numPages only when takePage uses them.
    for (int i = 0; i < nbytes / hkMemoryRows::PAGE_SIZE; ++i)
    {
        PageHeader* page =
            static_cast<PageHeader*>(hkSystemMalloc(hkMemoryRows::PAGE_SIZE, hkMemoryRows::PAGE_ALIGNMENT));
        if (!page) break;
        page->m_next = m_freePageList;
        m_freePageList = page;
    }
}

// ---- Runtime blocks ------------------------------------------------------------------------------------

void* hkPoolMemory::allocateRuntimeBlock(int nbytes, int memClass)
{
    if (nbytes < RUNTIME_BLOCK_MIN_SIZE) return hkThreadMemory::getInstance().allocateChunk(nbytes, memClass);

    bool tableFull;
    void* p;
    {
        hkMutexLock lock(m_lock);
        RuntimeBlock* best = nullptr;
        for (int i = 0; i < m_numRuntimeBlocks; ++i)
        {
            RuntimeBlock& b = m_runtimeBlocks[i];
            // Best fit: the smallest free block that is large enough, whatever its memory class.
            if (b.m_free && b.m_size >= nbytes && (!best || b.m_size < best->m_size)) best = &b;
        }
        if (best)
        {
            best->m_free = false;
            return best->m_ptr;
        }
        tableFull = m_numRuntimeBlocks >= MAX_RUNTIME_BLOCKS;
        if (tableFull)
        {
            // The block gets no entry in the table, so deallocateRuntimeBlock will not find it and
            // treats it as unmanaged.
            p = allocateChunk(nbytes, memClass);
        }
        else
        {
            // Round to a power of two less the system's overhead, so that similar requests reuse the block.
            hkLong rounded = 1;
            while (rounded <= hkLong(nbytes) + 64) rounded <<= 1;
            // A request for 10000 bytes needs more than 10064, so rounded becomes 16384 and the
            // block 16320 bytes. The table keeps this size, which later frees must use.
            int size = static_cast<int>(rounded - 64);
            p = allocateChunk(size, memClass);
            // Entered as in use, because it goes to the caller right away.
            if (p) m_runtimeBlocks[m_numRuntimeBlocks++] = RuntimeBlock{false, size, p, memClass, false};
        }
    }
    // Messages are sent after this method has released its lock, also when the allocation failed
    // and p is null.
    if (tableFull)
        hkMessageHook::sendf(
            hkMessageHook::MESSAGE_WARNING, RUNTIME_BLOCK_WARNING_ID, SOURCE_FILE, kRuntimeTableFullLine,
            "No runtime block of size %d currently available and out of big block memory slots. "
            "Allocating unmanaged system memory.",
            nbytes);
    else
        hkMessageHook::sendf(
            hkMessageHook::MESSAGE_WARNING, RUNTIME_BLOCK_WARNING_ID, SOURCE_FILE, kNewRuntimeBlockLine,
            "No runtime block of size %d currently available. Allocating new block from system "
            "memory.",
            nbytes);
    return p;
}

void hkPoolMemory::deallocateRuntimeBlock(void* p, int nbytes, int memClass)
{
    // Must be the same test as in allocateRuntimeBlock, so nbytes has to be the size originally
    // requested.
    if (nbytes < RUNTIME_BLOCK_MIN_SIZE)
    {
        hkThreadMemory::getInstance().deallocateChunk(p, nbytes, memClass);
        return;
    }
    {
        hkMutexLock lock(m_lock);
        for (int i = 0; i < m_numRuntimeBlocks; ++i)
        {
            if (m_runtimeBlocks[i].m_ptr == p)
            {
                // The memory stays with the pool for the next request; nbytes is not used on this
                // path.
                m_runtimeBlocks[i].m_free = true;
                return;
            }
        }
    }
    hkMessageHook::send(hkMessageHook::MESSAGE_WARNING, UNMANAGED_BLOCK_WARNING_ID,
                        "Deallocating unmanaged big block.", SOURCE_FILE, kUnmanagedBlockLine);
    // Fits the full-table path above, which allocated exactly nbytes without rounding.
    deallocateChunk(p, nbytes, memClass);
}

bool hkPoolMemory::appendRuntimeBlock(void* p, int nbytes, int memClass, bool provided)
{
    {
        hkMutexLock lock(m_lock);
        if (m_numRuntimeBlocks < MAX_RUNTIME_BLOCKS)
        {
            // Entered as free, so the next allocateRuntimeBlock that fits can use it.
            m_runtimeBlocks[m_numRuntimeBlocks++] = RuntimeBlock{true, nbytes, p, memClass, provided};
            return true;
        }
    }
    hkMessageHook::sendf(hkMessageHook::MESSAGE_WARNING, RUNTIME_TABLE_FULL_ID, SOURCE_FILE,
                         kRuntimeTableFullLine,
                         "Out of big block memory slots: the runtime block of size %d is not kept.", nbytes);
    return false;
}

void hkPoolMemory::reserveRuntimeBlock(int nbytes, int memClass)
{
    void* p = allocateChunk(nbytes, memClass);
    // Without a slot nothing would remember the block, so it is given back at once.
    if (p && !appendRuntimeBlock(p, nbytes, memClass, false)) deallocateChunk(p, nbytes, memClass);
}

void hkPoolMemory::provideRuntimeBlock(void* p, int nbytes, int memClass)
{
    appendRuntimeBlock(p, nbytes, memClass, true);
}

void hkPoolMemory::freeRuntimeBlocks()
{
    hkMutexLock lock(m_lock);
    for (int i = 0; i < m_numRuntimeBlocks; ++i)
    {
        RuntimeBlock& b = m_runtimeBlocks[i];
        // Blocks still marked as in use are freed too, so callers must be done with them. Provided
        // memory is merely forgotten and remains the caller's.
        if (!b.m_provided) deallocateChunk(b.m_ptr, b.m_size, b.m_memClass);
    }
    m_numRuntimeBlocks = 0;
}

// ---- Limits and statistics -----------------------------------------------------------------------------

void hkPoolMemory::setHardLimit(hkLong nbytes)
{
    hkMutexLock lock(m_lock);
    // Zero removes the limit. A value below what is in use now, or below the soft limit, is
    // ignored and the old limit stays.
    if (nbytes == 0)
        m_hardLimit.store(0, std::memory_order_relaxed);
    else if (nbytes >= m_bytesInUse + getLargeBytes() && nbytes >= getSoftLimit())
        m_hardLimit.store(nbytes, std::memory_order_relaxed);
    setHasNoLimit(!getHardLimit() && !getSoftLimit());
}

void hkPoolMemory::setSoftLimit(hkLong nbytes)
{
    hkMutexLock lock(m_lock);
    hkLong hard = getHardLimit();
    // A soft limit above the hard one is ignored, which keeps soft <= hard whenever both are set.
    if (hard && nbytes > hard) return;
    m_softLimit.store(nbytes, std::memory_order_relaxed);
    setHasNoLimit(!hard && !nbytes);
}

hkBool hkPoolMemory::hasMemoryAvailable(int nbytes)
{
    if (nbytes == 0) nbytes = 4096;
    hkLong soft = getSoftLimit();
    // The soft limit decides when it is set; the hard limit counts only without one.
    hkLong limit = soft ? soft : getHardLimit();
    if (!limit) return true;
    // The pages already taken bound what is in use, so a wide margin needs no lock.
    if (hkLong(getNumPages()) * hkMemoryRows::PAGE_PAYLOAD + getLargeBytes() + nbytes < limit) return true;
    hkMutexLock lock(m_lock);
    return getLargeBytes() + m_bytesInUse + nbytes < limit;
}

void hkPoolMemory::calculateStatistics(hkMemoryStatistics& out)
{
    hkMutexLock lock(m_lock);
    hkLong pages = getNumPages();
    hkLong large = getLargeBytes();
    // Pages waiting on the free-page list are not included, as m_numPages leaves them out. Ten
    // pages give 82560 bytes with their headers, plus the large blocks.
    out.m_sysAllocated = pages * hkMemoryRows::PAGE_SIZE + large;
    out.m_allocated = m_bytesInUse + large;
    out.m_freeInPages = pages * hkMemoryRows::PAGE_PAYLOAD - m_bytesInUse;
    hkLong hard = getHardLimit();
    out.m_available = hard ? hard - m_bytesInUse : -1;
    out.m_totalAvailable = hard ? hard - pages * hkMemoryRows::PAGE_PAYLOAD - large : -1;
}

void hkPoolMemory::printStatistics(hkOstream& out)
{
    out << STATISTICS_TEXT;
}

// ---- Inspection ----------------------------------------------------------------------------------------

int hkPoolMemory::getNumFreePages()
{
    hkMutexLock lock(m_lock);
    int n = 0;
    for (PageHeader* page = m_freePageList; page; page = page->m_next) ++n;
    return n;
}

hkLong hkPoolMemory::getBytesInUse()
{
    // A plain integer changed under the lock, unlike the atomic page and large-byte counters, so
    // reading it needs the lock.
    hkMutexLock lock(m_lock);
    return m_bytesInUse;
}

hkLong hkPoolMemory::getPeakLargeBytes()
{
    hkMutexLock lock(m_lock);
    return m_peakLargeBytes;
}

int hkPoolMemory::getNumLargeAllocations()
{
    hkMutexLock lock(m_lock);
    return m_numLargeAllocations;
}

int hkPoolMemory::getBlocksInUse(int row)
{
    hkMutexLock lock(m_lock);
    return m_blocksInUse[row];
}

int hkPoolMemory::getFreeListLength(int row)
{
    hkMutexLock lock(m_lock);
    // Walks the lists themselves instead of adding up m_numFree, so it takes time in proportion to
    // the free blocks.
    int n = 0;
    for (const Lane& lane : m_lanes)
        for (FreeElem* e = lane.m_freeList[row]; e; e = e->m_next) ++n;
    return n;
}

int hkPoolMemory::getNumRuntimeBlocks()
{
    hkMutexLock lock(m_lock);
    return m_numRuntimeBlocks;
}

hkPoolMemory::RuntimeBlock hkPoolMemory::getRuntimeBlock(int i)
{
    hkMutexLock lock(m_lock);
    // A copy, so the caller can read it after the lock is gone. i is not checked and must be below
    // getNumRuntimeBlocks.
    return m_runtimeBlocks[i];
}
