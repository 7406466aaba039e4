// Receives the memory an object reports about itself: a tree of objects, each with the chunks it owns.
#pragma once

#include "physics/base/hkBaseTypes.h"

class hkClass;

class hkStatisticsCollector
{
public:
    enum
    {
        TYPE_UNKNOWN = 4 // an object whose class is not known
    };

    virtual ~hkStatisticsCollector() = default;
    virtual void beginObject(const char* name, int type, const void* object) = 0;
    virtual void addChunk(const char* name, int type, const void* chunk, int usedBytes,
                          int allocatedBytes) = 0;
    virtual void addChildObject(const char* name, const hkClass* cls, const void* object) = 0;
    virtual void endObject() = 0;

    // A block of hkThreadMemory::allocate: one chunk from its header on, header included.
    void addChunkWithHeader(const char* name, int type, const void* p);
};
