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

    // The storage of an array (the library's growable or small array) as one chunk of its used and
    // allocated elements; nothing when the array owns no storage of its own.
    template<typename ARRAY>
    void addArrayChunk(const char* name, int type, const ARRAY& array)
    {
        if (!array.ownsStorage() || array.getCapacity() == 0) return;
        const int elementSize = int(sizeof(*array.begin()));
        addChunk(name, type, array.begin(), array.getSize() * elementSize, array.getCapacity() * elementSize);
    }
};
