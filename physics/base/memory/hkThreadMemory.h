// The per-thread front of the memory manager: short free lists of blocks per size class, so that most
// allocations and frees touch only this thread's lists, and a stack area for scratch memory.
#pragma once

#include "physics/base/hkBaseTypes.h"
#include "physics/base/memory/hkMemory.h"
#include "physics/base/memory/hkMemoryRows.h"

#include <cstddef>

class hkThreadMemory : public hkSystemMemoryObject
{
public:
    enum
    {
        MAX_FREE_LIST_LIMIT = 0x0fffffff,
        BATCH_SIZE = 4,          // blocks moved to or from the manager in one call
        HEADER_SIZE = 16,        // in front of allocate() and alignedAllocate() blocks
        STACK_FRAME_HEADER = 32, // saved stack state in front of a heap frame: four pointers
        MIN_STACK_FRAME = 4096,
        STACK_FRAME_SLACK = 1024
    };

    enum : hkUint32
    {
        MAGIC_ALLOCATED = 0x2345656u,
        MAGIC_FREED = 0xdeadbeefu
    };

    // Written in front of the blocks of the header-carrying allocations.
    struct BlockHeader
    {
        hkUint32 m_magic;
        hkUint32 m_size; // the caller's size; alignment + size for the aligned form
        hkUint32 m_memClass;
        hkUint32 m_alignOffset; // distance from the underlying block to the returned address
    };

    // maxNumElemsOnFreeList bounds each row's list (clamped to MAX_FREE_LIST_LIMIT; 0 when the manager
    // disables caching, so every block goes straight to the manager).
    explicit hkThreadMemory(hkMemory* memory, int maxNumElemsOnFreeList = 16);
    hkThreadMemory(const hkThreadMemory&) = delete;
    hkThreadMemory& operator=(const hkThreadMemory&) = delete;

    virtual void* alignedAllocate(int alignment, int nbytes, int memClass);
    virtual void alignedDeallocate(void* p);
    // Rounds the start up to a multiple of 16; the area ends at buffer + nbytes.
    virtual void setStackArea(void* buffer, int nbytes);
    // Returns every cached block to the manager.
    virtual void releaseCachedMemory();
    virtual ~hkThreadMemory();
    // Stack requests beyond the area: a heap frame from this memory.
    virtual void* allocateStackSlow(int nbytes);
    virtual void deallocateStackSlow(void* p);

    // A block of at least nbytes; never null up to 8192 bytes. Larger requests go to the manager.
    HK_FORCE_INLINE void* allocateChunk(int nbytes, int memClass)
    {
        if (hkMemoryRows::isPooled(nbytes))
        {
            int row = hkMemoryRows::getRow(nbytes);
            FreeList& list = m_freeList[row];
            if (FreeElem* e = list.m_head)
            {
                list.m_head = e->m_next;
                --list.m_numElem;
                return e;
            }
            return onRowEmpty(row);
        }
        return m_memory->allocateChunk(nbytes, memClass);
    }

    // nbytes must be the size given at allocation; null is ignored.
    HK_FORCE_INLINE void deallocateChunk(void* p, int nbytes, int memClass)
    {
        if (!p) return;
        if (hkMemoryRows::isPooled(nbytes))
        {
            int row = hkMemoryRows::getRow(nbytes);
            FreeList& list = m_freeList[row];
            if (list.m_numElem < m_maxNumElemsOnFreeList)
            {
                FreeElem* e = static_cast<FreeElem*>(p);
                e->m_next = list.m_head;
                list.m_head = e;
                ++list.m_numElem;
                return;
            }
            onRowFull(row, p);
            return;
        }
        m_memory->deallocateChunk(p, nbytes, memClass);
    }

    // The header-carrying pair: the size is read back from the header on free.
    void* allocate(int nbytes, int memClass);
    void deallocate(void* p);

    // Scratch memory in strict stack order. Callers reserve getStackReservation(their byte count).
    HK_FORCE_INLINE void* allocateStack(int nbytes)
    {
        char* p = m_stack.m_current;
        if (reinterpret_cast<hkUlong>(p) + static_cast<hkUlong>(nbytes) >
            reinterpret_cast<hkUlong>(m_stack.m_end))
            return allocateStackSlow(nbytes);
        m_stack.m_current = p + nbytes;
        return p;
    }
    HK_FORCE_INLINE void deallocateStack(void* p)
    {
        m_stack.m_current = static_cast<char*>(p);
        if (p == m_stack.m_frameStart) deallocateStackSlow(p);
    }
    // The byte count plus 16, rounded down to a multiple of 16.
    static HK_FORCE_INLINE int getStackReservation(int nbytes) { return (nbytes + 16) & ~15; }

    // The calling thread's instance (a thread-local slot).
    static HK_FORCE_INLINE hkThreadMemory& getInstance() { return *s_instance; }
    static HK_FORCE_INLINE hkThreadMemory* getInstancePtr() { return s_instance; }
    // Installs the calling thread's instance: a reference to the new one first, then one off the old one.
    static void setInstance(hkThreadMemory* memory);

    void addReference() { ++m_referenceCount; }
    // At 0 the cached blocks go back to the manager and the object to the system.
    void removeReference();
    int getReferenceCount() const { return m_referenceCount; }

    hkMemory* getMemory() const { return m_memory; }
    int getMaxNumElemsOnFreeList() const { return m_maxNumElemsOnFreeList; }
    int getNumCachedBlocks(int row) const { return m_freeList[row].m_numElem; }
    const char* getStackCurrent() const { return m_stack.m_current; }
    const char* getStackEnd() const { return m_stack.m_end; }
    int getStackAreaSize() const { return m_stack.m_areaSize; }

    // Texts and ids of the messages this memory sends.
    static const char* const STACK_AREA_MISSING_TEXT;
    static const char* const SOURCE_FILE;
    enum : hkUint32
    {
        STACK_AREA_MISSING_ID = 0x2bebba62u,
        BAD_HEADER_ID = 0x2bebba63u
    };

protected:
    struct FreeElem
    {
        FreeElem* m_next;
    };
    struct FreeList
    {
        FreeElem* m_head;
        int m_numElem;
    };
    struct Stack
    {
        char* m_current;
        char* m_frameBlock; // the block of the current heap frame
        char* m_frameStart; // its start, or STACK_AREA_IN_USE while the area itself is in use
        char* m_end;
        int m_areaSize;
    };
    // What a heap frame saves of the state before it.
    struct StackFrameHeader
    {
        char* m_current;
        char* m_frameBlock;
        char* m_frameStart;
        char* m_end;
    };
    static_assert(sizeof(StackFrameHeader) == STACK_FRAME_HEADER, "frame header size");

    void* onRowEmpty(int row);
    void onRowFull(int row, void* p);
    int popBlocks(FreeList& list, void** out, int max);
    BlockHeader* checkedHeader(void* p);

    static char* const STACK_AREA_IN_USE;

    hkMemory* m_memory;
    int m_referenceCount;
    Stack m_stack;
    int m_maxNumElemsOnFreeList;
    FreeList m_freeList[hkMemoryRows::NUM_ROWS];

    static inline thread_local hkThreadMemory* s_instance = nullptr;
};
