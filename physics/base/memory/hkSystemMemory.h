// The process-wide pair through which the physics memory reaches the system: pages, large blocks and the
// memory manager objects themselves. Replaceable (before the library starts) to route or limit memory.
#pragma once

#include "physics/base/hkBaseTypes.h"

#include <cstddef>

typedef void* (*hkSystemMallocFunction)(size_t size, int alignment);
typedef void (*hkSystemFreeFunction)(void* p);

// Default: the run-time library's aligned allocation; a failed allocation answers null.
void* hkDefaultSystemMalloc(size_t size, int alignment);
void hkDefaultSystemFree(void* p);

extern hkSystemMallocFunction hkSystemMalloc;
extern hkSystemFreeFunction hkSystemFree;

// A base for objects that live in system memory: the memory managers themselves, which cannot come from the
// memory they manage. They take whole cache lines, so that the thread memories of two threads, written on
// every allocation, never share one.
class hkSystemMemoryObject
{
public:
    static void* operator new(size_t size);
    static void operator delete(void* p);
};
