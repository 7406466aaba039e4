// The process-wide memory manager: the interface behind every thread memory. hkPoolMemory is the
// implementation; the base class carries the defaults.
#pragma once

#include "physics/base/hkBaseTypes.h"
#include "physics/base/memory/hkSystemMemory.h"

#include <cstddef>

class hkMemory;
class hkOstream;
struct hkMemoryLeakReport;

// Told when the system cannot serve the manager: first to free what it can before one retry, then once
// more when the retry failed too.
class hkOutOfMemoryListener
{
public:
    virtual ~hkOutOfMemoryListener() = default;
    virtual void cannotAllocate(hkMemory* memory, int nbytes) = 0;
    virtual void allocationFailure(hkMemory* memory, int nbytes) = 0;
};

struct hkMemoryStatistics
{
    hkLong m_sysAllocated;   // from the system: pages and large blocks
    hkLong m_allocated;      // handed out, large blocks included
    hkLong m_freeInPages;    // free inside pages
    hkLong m_available;      // hard limit - in use; -1 without a hard limit
    hkLong m_totalAvailable; // hard limit - pages - large blocks; -1 without a hard limit
};

class hkMemory : public hkSystemMemoryObject
{
public:
    enum MemoryState
    {
        MEMORY_STATE_OK = 0,
        MEMORY_STATE_OUT_OF_MEMORY = 1 // set by the simulation when it could not get the stack it needs
    };

    hkMemory() = default;
    virtual ~hkMemory() = default;
    hkMemory(const hkMemory&) = delete;
    hkMemory& operator=(const hkMemory&) = delete;

    virtual void allocateChunkBatch(void** blocksOut, int nblocks, int nbytes) = 0;
    virtual void deallocateChunkBatch(void** blocks, int nblocks, int nbytes) = 0;
    virtual void* allocateChunk(int nbytes, int memClass) = 0;
    virtual void deallocateChunk(void* p, int nbytes, int memClass) = 0;

    // Large temporary buffers, kept for reuse instead of going back to the system.
    virtual void* allocateRuntimeBlock(int nbytes, int memClass) = 0;
    virtual void deallocateRuntimeBlock(void* p, int nbytes, int memClass) = 0;
    virtual void reserveRuntimeBlock(int nbytes, int memClass) = 0;
    virtual void provideRuntimeBlock(void* p, int nbytes, int memClass) = 0;
    virtual void freeRuntimeBlocks() = 0;

    virtual void reservePages(int /*nbytes*/) {}
    virtual void garbageCollect() {}
    virtual void collectFreePages() {}
    virtual void releaseFreePages() {}

    virtual void printStatistics(hkOstream& out) = 0;
    // The bytes an allocation of this size really takes.
    virtual int getAllocatedSize(int nbytes);
    virtual hkBool isCachingDisabled() { return false; }
    // The blocks still allocated, for managers that check for leaks (those disable caching); none here.
    virtual void getLeakReport(hkMemoryLeakReport& /*out*/) {}
    virtual void calculateStatistics(hkMemoryStatistics& out) = 0;

    virtual void setHardLimit(hkLong /*nbytes*/) {}
    virtual hkLong getHardLimit() { return 0; }
    virtual void setSoftLimit(hkLong /*nbytes*/) {}
    virtual hkLong getSoftLimit() { return 0; }
    virtual void setOutOfMemoryListener(hkOutOfMemoryListener* /*listener*/) {}
    virtual hkOutOfMemoryListener* getOutOfMemoryListener() { return nullptr; }
    // Whether nbytes more (4096 for 0) stay below the soft limit, or the hard limit without a soft one.
    virtual hkBool hasMemoryAvailable(int /*nbytes*/) { return true; }
    // True while hasMemoryAvailable answers yes to any size however much is allocated: a manager that
    // has no limit says so, and loops that ask after every item then skip the call. False unless the
    // manager sets it, so that a manager with its own answer is asked every time.
    bool hasNoLimit() const { return __atomic_load_n(&m_hasNoLimit, __ATOMIC_RELAXED); }
    // Whether the process's manager, if there is one, has nbytes more available (4096 for 0); the
    // manager is asked only while it may have a limit.
    static bool isMemoryAvailable(int nbytes)
    {
        hkMemory* memory = s_instance;
        return !memory || memory->hasNoLimit() || memory->hasMemoryAvailable(nbytes);
    }

    // Reference count of the manager itself (the base system holds one).
    void addReference() { ++m_referenceCount; }
    void removeReference();
    int getReferenceCount() const { return m_referenceCount; }

    // The process's manager; replaceInstance takes a reference to the new one and drops one from the old.
    static hkMemory* getInstancePtr() { return s_instance; }
    static hkMemory& getInstance() { return *s_instance; }
    static void replaceInstance(hkMemory* memory);

    hkUint32 m_memoryState = MEMORY_STATE_OK;
    // The state as jobs on several threads set and read it at once (a plain store or load races there).
    void setOutOfMemoryState()
    {
        __atomic_store_n(&m_memoryState, hkUint32(MEMORY_STATE_OUT_OF_MEMORY), __ATOMIC_RELAXED);
    }
    bool isOutOfMemoryState() const
    {
        return __atomic_load_n(&m_memoryState, __ATOMIC_RELAXED) == hkUint32(MEMORY_STATE_OUT_OF_MEMORY);
    }

protected:
    // For managers whose limits change while other threads may be asking.
    void setHasNoLimit(bool noLimit) { __atomic_store_n(&m_hasNoLimit, noLimit, __ATOMIC_RELAXED); }

private:
    bool m_hasNoLimit = false;
    hkInt32 m_spareLimit = 0x7fffffff;
    hkInt32 m_spareWord = 0;
    hkInt32 m_referenceCount = 1;

    static hkMemory* s_instance;
};
