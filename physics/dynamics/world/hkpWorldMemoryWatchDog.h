// Asked to free memory after a successful step when less than its minimum is available; how it frees
// memory is the application's choice.
#pragma once

#include "physics/base/object/hkReferencedObject.h"

class hkpWorld;

class hkWorldMemoryWatchDog : public hkReferencedObject
{
public:
    explicit hkWorldMemoryWatchDog(hkInt32 minMemoryAvailable = 0) : m_minMemoryAvailable(minMemoryAvailable)
    {
    }
    virtual void freeMemory(hkpWorld* world) = 0;

    // Bytes the world wants free.
    hkInt32 m_minMemoryAvailable;
};
