/*
 * Array storage is replaced here as raw bytes, with the element size passed in by the caller.
 * Growing, reserving and shrinking all end in moveTo, which fills the new storage, releases the
 * old and rewrites the capacity word. Callers must keep the returned pointer, since the old block
 * may be gone.
 */
#include "physics/base/container/hkArray.h"

#include "physics/base/memory/hkMemoryClasses.h"
#include "physics/base/memory/hkThreadMemory.h"

#include <cstring>

namespace
{
void* moveTo(void* data, int size, hkUint32& capacityAndFlags, void* storage, bool owned, int capacity,
             int elemSize)
{
    if (size > 0) memcpy(storage, data, size_t(size) * size_t(elemSize));
    // Must follow the copy, which reads the old block, and precede the new capacity word, whose
    // old value tells whether to free and how many bytes.
    hkArrayUtil::deallocate(data, capacityAndFlags, elemSize);
    capacityAndFlags = (capacityAndFlags & hkArrayUtil::USER_FLAG) |
                       (owned ? 0u : hkUint32(hkArrayUtil::DONT_DEALLOCATE_FLAG)) | hkUint32(capacity);
    return storage;
}

void* allocateStorage(int numElem, int elemSize)
{
    return hkThreadMemory::getInstance().allocateChunk(numElem * elemSize, HK_MEMORY_CLASS_ARRAY);
}
} // namespace

void hkArrayUtil::deallocate(void* data, hkUint32 capacityAndFlags, int elemSize)
{
    if (!data || (capacityAndFlags & DONT_DEALLOCATE_FLAG)) return;
    int capacity = int(capacityAndFlags & CAPACITY_MASK);
    hkThreadMemory::getInstance().deallocateChunk(data, capacity * elemSize, HK_MEMORY_CLASS_ARRAY);
}

void* hkArrayUtil::reserveExactly(void* data, int size, hkUint32& capacityAndFlags, int numElem, int elemSize)
{
    if (numElem < size) numElem = size; // never cut elements off
    return moveTo(data, size, capacityAndFlags, allocateStorage(numElem, elemSize), true, numElem, elemSize);
}

void* hkArrayUtil::growByDoubling(void* data, int size, hkUint32& capacityAndFlags, int elemSize)
{
    int capacity = size ? 2 * size : 1;
    return reserveExactly(data, size, capacityAndFlags, capacity, elemSize);
}

void* hkArrayUtil::reallocateWithBuffer(void* data, int size, hkUint32& capacityAndFlags, void* buffer,
                                        int capacity, int elemSize)
{
    // Contents that exactly fill the buffer do not go into it: 8 elements and a buffer of 8 get
    // new storage.
    if (buffer && size < capacity)
        return moveTo(data, size, capacityAndFlags, buffer, false, capacity, elemSize);
    return reserveExactly(data, size, capacityAndFlags, capacity, elemSize);
}
