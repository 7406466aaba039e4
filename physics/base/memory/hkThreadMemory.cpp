/*
 * Holds the slow paths behind the inline chunk and stack calls: refilling an empty row, trimming a
 * full one and opening a heap frame when the stack area runs out. The header-carrying allocations
 * use the same chunk path but put 16 bytes before the returned address, from which the matching
 * free recovers size, class and block start. Lists, stack state and reference count have no lock,
 * so an instance has to stay with one thread. The manager is held by plain pointer and must
 * outlive it, because the destructor returns the cached blocks.
 */
#include "physics/base/memory/hkThreadMemory.h"

#include "physics/base/error/hkMessageHook.h"
#include "physics/base/memory/hkMemoryClasses.h"

const char* const hkThreadMemory::SOURCE_FILE = ".\\Memory\\hkThreadMemory.cpp";
const char* const hkThreadMemory::STACK_AREA_MISSING_TEXT =
    "The system needs to use a local stack for simulation.\n"
    "You need to call hkThreadMemory::setStackArea() to set up a buffer for this stack. "
    "Failure to do this results in lots of heap allocations which can lead to large slowdowns.";
// All bits set is an address no stack allocation returns, so deallocateStack never mistakes a
// pointer into the area for the start of a heap frame.
char* const hkThreadMemory::STACK_AREA_IN_USE = reinterpret_cast<char*>(~hkUlong(0));

namespace
{
const int kStackAreaMissingLine = 301;
const int kBadHeaderLine = 170;
} // namespace

// The creator owns the first reference. Null current and end pointers send the first stack request
// to allocateStackSlow until setStackArea is called.
hkThreadMemory::hkThreadMemory(hkMemory* memory, int maxNumElemsOnFreeList)
    : m_memory(memory), m_referenceCount(1), m_stack{nullptr, nullptr, STACK_AREA_IN_USE, nullptr, 0}
{
    if (maxNumElemsOnFreeList > MAX_FREE_LIST_LIMIT) maxNumElemsOnFreeList = MAX_FREE_LIST_LIMIT;
    if (maxNumElemsOnFreeList < 0 || memory->isCachingDisabled()) maxNumElemsOnFreeList = 0;
    m_maxNumElemsOnFreeList = maxNumElemsOnFreeList;
    for (FreeList& list : m_freeList) list = FreeList{nullptr, 0};
}

hkThreadMemory::~hkThreadMemory()
{
    releaseCachedMemory();
}

void hkThreadMemory::removeReference()
{
    if (--m_referenceCount == 0) delete this;
}

void hkThreadMemory::setInstance(hkThreadMemory* memory)
{
    // Installing the instance that is already current with a count of 1 goes to 2 and back to 1;
    // the reverse order would delete it.
    if (memory) memory->addReference();
    if (s_instance) s_instance->removeReference();
    s_instance = memory;
}

// Unlinks up to max blocks from the head and returns how many it got, which is fewer when the list
// runs out.
int hkThreadMemory::popBlocks(FreeList& list, void** out, int max)
{
    int n = 0;
    while (n < max && list.m_head)
    {
        out[n++] = list.m_head;
        list.m_head = list.m_head->m_next;
        --list.m_numElem;
    }
    return n;
}

// Called with the row's list empty. With a bound of 16 it fetches 4 blocks, returns the first and
// caches 3; a bound of 2 fetches only 2, so the refill stays within the bound.
void* hkThreadMemory::onRowEmpty(int row)
{
    int rowSize = hkMemoryRows::getRowSize(row);
    if (m_maxNumElemsOnFreeList == 0) return m_memory->allocateChunk(rowSize, 0);

    void* blocks[BATCH_SIZE];
    int n = m_maxNumElemsOnFreeList < BATCH_SIZE ? m_maxNumElemsOnFreeList : int(BATCH_SIZE);
    m_memory->allocateChunkBatch(blocks, n, rowSize);
    FreeList& list = m_freeList[row];
    for (int i = n - 1; i >= 1; --i) // the next allocations take the blocks in the order they came
    {
        FreeElem* e = static_cast<FreeElem*>(blocks[i]);
        e->m_next = list.m_head;
        list.m_head = e;
    }
    list.m_numElem += n - 1;
    return blocks[0];
}

// With a bound of 16 and 16 cached blocks, two batches of 4 go back, 8 stay, and p makes it 9.
void hkThreadMemory::onRowFull(int row, void* p)
{
    int rowSize = hkMemoryRows::getRowSize(row);
    if (m_maxNumElemsOnFreeList == 0)
    {
        m_memory->deallocateChunk(p, rowSize, 0);
        return;
    }
    // Cut the row to half its bound so that alternating frees and allocations do not reach the manager
    // every time.
    FreeList& list = m_freeList[row];
    int keep = m_maxNumElemsOnFreeList / 2;
    while (list.m_numElem > keep)
    {
        int excess = list.m_numElem - keep;
        void* blocks[BATCH_SIZE];
        int n = popBlocks(list, blocks, excess < BATCH_SIZE ? excess : int(BATCH_SIZE));
        m_memory->deallocateChunkBatch(blocks, n, rowSize);
    }
    FreeElem* e = static_cast<FreeElem*>(p);
    e->m_next = list.m_head;
    list.m_head = e;
    ++list.m_numElem;
}

void hkThreadMemory::releaseCachedMemory()
{
    for (int row = hkMemoryRows::NUM_ROWS - 1; row >= 0; --row)
    {
        FreeList& list = m_freeList[row];
        while (list.m_head)
        {
            void* blocks[BATCH_SIZE];
            int n = popBlocks(list, blocks, BATCH_SIZE);
            m_memory->deallocateChunkBatch(blocks, n, hkMemoryRows::getRowSize(row));
        }
    }
}

// A request for 100 bytes takes a chunk of 116; the size in the header lets deallocate name the
// same 116 again and so reach the same row.
void* hkThreadMemory::allocate(int nbytes, int memClass)
{
    char* block = static_cast<char*>(allocateChunk(nbytes + HEADER_SIZE, memClass));
    if (!block) return nullptr;
    BlockHeader* header = reinterpret_cast<BlockHeader*>(block);
    header->m_magic = MAGIC_ALLOCATED;
    header->m_size = static_cast<hkUint32>(nbytes);
    header->m_memClass = static_cast<hkUint32>(memClass);
    header->m_alignOffset = 0;
    return block + HEADER_SIZE;
}

void* hkThreadMemory::alignedAllocate(int alignment, int nbytes, int memClass)
{
    char* block = static_cast<char*>(allocateChunk(alignment + nbytes + HEADER_SIZE, memClass));
    if (!block) return nullptr;
    hkUlong a = static_cast<hkUlong>(alignment);
    // The alignment must be a power of two for this mask. The result lies at least 16 bytes past
    // the block, leaving room for the header: block 0x1010 with alignment 64 gives 0x105f, masked
    // to 0x1040, an offset of 0x30.
    char* p = reinterpret_cast<char*>((reinterpret_cast<hkUlong>(block) + a + (HEADER_SIZE - 1)) & ~(a - 1));
    BlockHeader* header = reinterpret_cast<BlockHeader*>(p - HEADER_SIZE);
    header->m_magic = MAGIC_ALLOCATED;
    // Includes the alignment so that alignedDeallocate, adding HEADER_SIZE, arrives at the full
    // size of the chunk.
    header->m_size = static_cast<hkUint32>(alignment + nbytes);
    header->m_memClass = static_cast<hkUint32>(memClass);
    header->m_alignOffset = static_cast<hkUint32>(p - block);
    return p;
}

hkThreadMemory::BlockHeader* hkThreadMemory::checkedHeader(void* p)
{
    BlockHeader* header = reinterpret_cast<BlockHeader*>(static_cast<char*>(p) - HEADER_SIZE);
    if (header->m_magic == MAGIC_ALLOCATED) return header;
    // Freeing it would hand a block of unknown size (or one already on a free list) to the manager.
    hkMessageHook::sendf(
        hkMessageHook::MESSAGE_ERROR, BAD_HEADER_ID, SOURCE_FILE, kBadHeaderLine,
        "Block %p was not allocated with a header or was freed already; it is not freed again.", p);
    return nullptr;
}

// Only for blocks from allocate(), where the header is the start of the chunk; an aligned block
// starts m_alignOffset bytes before its address and needs alignedDeallocate.
void hkThreadMemory::deallocate(void* p)
{
    if (!p) return;
    BlockHeader* header = checkedHeader(p);
    if (!header) return;
    // Marked before the chunk is handed over, since afterwards the memory belongs to the free list
    // or the manager.
    header->m_magic = MAGIC_FREED;
    deallocateChunk(reinterpret_cast<char*>(header), static_cast<int>(header->m_size) + HEADER_SIZE,
                    static_cast<int>(header->m_memClass));
}

void hkThreadMemory::alignedDeallocate(void* p)
{
    if (!p) return;
    BlockHeader* header = checkedHeader(p);
    if (!header) return;
    header->m_magic = MAGIC_FREED;
    char* block = static_cast<char*>(p) - header->m_alignOffset;
    deallocateChunk(block, static_cast<int>(header->m_size) + HEADER_SIZE,
                    static_cast<int>(header->m_memClass));
}

// Call it with no stack memory outstanding: the link to any open heap frame is dropped here
// without freeing the frame.
void hkThreadMemory::setStackArea(void* buffer, int nbytes)
{
    char* start = static_cast<char*>(buffer);
    m_stack.m_current = reinterpret_cast<char*>((reinterpret_cast<hkUlong>(start) + 15) & ~hkUlong(15));
    m_stack.m_end = start + nbytes;
    m_stack.m_frameBlock = nullptr;
    m_stack.m_frameStart = STACK_AREA_IN_USE;
    m_stack.m_areaSize = nbytes;
}

void* hkThreadMemory::allocateStackSlow(int nbytes)
{
    // An open heap frame makes m_current non-null, so nested requests do not repeat the message.
    if (!m_stack.m_current)
        hkMessageHook::send(hkMessageHook::MESSAGE_ERROR, STACK_AREA_MISSING_ID, STACK_AREA_MISSING_TEXT,
                            SOURCE_FILE, kStackAreaMissingLine);

    // The slack leaves room for later small requests in the same frame: 100 bytes get a frame of
    // 4096, 5000 bytes one of 6024.
    int frameSize =
        nbytes + STACK_FRAME_SLACK > MIN_STACK_FRAME ? nbytes + STACK_FRAME_SLACK : int(MIN_STACK_FRAME);
    char* block = static_cast<char*>(allocateChunk(frameSize + STACK_FRAME_HEADER, HK_MEMORY_CLASS_ARRAY));
    if (!block) return nullptr;
    StackFrameHeader* saved = reinterpret_cast<StackFrameHeader*>(block);
    // The saved state links the frames into a chain, so frames can nest and each release returns
    // to the one before, and finally to the area.
    saved->m_current = m_stack.m_current;
    saved->m_frameBlock = m_stack.m_frameBlock;
    saved->m_frameStart = m_stack.m_frameStart;
    saved->m_end = m_stack.m_end;

    m_stack.m_frameBlock = block;
    m_stack.m_frameStart = block + STACK_FRAME_HEADER;
    m_stack.m_end = m_stack.m_frameStart + frameSize;
    m_stack.m_current = m_stack.m_frameStart + nbytes;
    return m_stack.m_frameStart;
}

// Reached when the pointer being freed is the start of the current frame, so the state alone
// identifies the block and the argument is not needed.
void hkThreadMemory::deallocateStackSlow(void*)
{
    char* block = m_stack.m_frameBlock;
    // Must equal the size used at allocation, for example 4096 + 32, or the block would land in
    // the wrong row.
    int frameBytes = static_cast<int>(m_stack.m_end - m_stack.m_frameStart) + STACK_FRAME_HEADER;
    const StackFrameHeader* saved = reinterpret_cast<const StackFrameHeader*>(block);
    // The saved state is copied out before the block is freed, because a free list writes its link
    // over the first bytes.
    m_stack.m_current = saved->m_current;
    m_stack.m_frameBlock = saved->m_frameBlock;
    m_stack.m_frameStart = saved->m_frameStart;
    m_stack.m_end = saved->m_end;
    deallocateChunk(block, frameBytes, HK_MEMORY_CLASS_ARRAY);
}
