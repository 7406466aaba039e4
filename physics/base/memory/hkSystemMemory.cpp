/*
 * Supplies aligned memory from the run-time library through two replaceable function pointers,
 * which hkSystemMemoryObject uses for its own new and delete.
 */
#include "physics/base/memory/hkSystemMemory.h"

#include <cstdlib>
#include <new>

void* hkDefaultSystemMalloc(size_t size, int alignment)
{
    size_t align =
        alignment < static_cast<int>(sizeof(void*)) ? sizeof(void*) : static_cast<size_t>(alignment);
    void* p = nullptr;
    // A zero size may give null even on success, which would read as a failure, so one byte is
    // requested.
    return posix_memalign(&p, align, size ? size : 1) == 0 ? p : nullptr;
}

void hkDefaultSystemFree(void* p)
{
    free(p);
}

hkSystemMallocFunction hkSystemMalloc = &hkDefaultSystemMalloc;
hkSystemFreeFunction hkSystemFree = &hkDefaultSystemFree;

void* hkSystemMemoryObject::operator new(size_t size)
{
    const size_t line = 64;
    // Rounds up to whole lines: 100 bytes become 128.
    void* p = hkSystemMalloc((size + line - 1) & ~(line - 1), int(line));
    if (!p) throw std::bad_alloc();
    return p;
}

void hkSystemMemoryObject::operator delete(void* p)
{
    hkSystemFree(p);
}
