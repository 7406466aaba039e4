/*
 * Manages the storage behind the small array template, working on raw bytes so that one copy of
 * the code serves all element types. Growth goes through reserveExactly, which allocates, copies,
 * frees the old block if owned and then updates the caller's pointer and capacity word.
 */
#include "physics/base/container/hkSmallArray.h"

#include "physics/base/error/hkMessageHook.h"
#include "physics/base/memory/hkMemoryClasses.h"
#include "physics/base/memory/hkThreadMemory.h"

#include <cstring>

namespace
{
const char* const kSourceFile = ".\\Container\\SmallArray\\hkSmallArray.cpp";
const int kCapacityErrorLine = 12;
} // namespace

void hkSmallArrayUtil::deallocate(void* data, hkUint16 capacityAndFlags, int elemSize)
{
    if (!data || (capacityAndFlags & DONT_DEALLOCATE_FLAG)) return;
    int capacity = capacityAndFlags & CAPACITY_MASK;
    hkThreadMemory::getInstance().deallocateChunk(data, capacity * elemSize, HK_MEMORY_CLASS_ARRAY);
}

hkResult hkSmallArrayUtil::reserveExactly(void*& data, int size, hkUint16& capacityAndFlags, int numElem,
                                          int elemSize)
{
    if (numElem < size) numElem = size; // never cut elements off
    // A larger count would spill into the flag bits. Doubling a full array of 8192 asks for 16384,
    // over the limit of 16383, and so fails.
    if (numElem > CAPACITY_MASK)
    {
        hkMessageHook::sendf(hkMessageHook::MESSAGE_ERROR, CAPACITY_ERROR_ID, kSourceFile, kCapacityErrorLine,
                             "A small array cannot hold %d elements (at most %d).", numElem,
                             int(CAPACITY_MASK));
        return HK_FAILURE;
    }
    void* storage = hkThreadMemory::getInstance().allocateChunk(numElem * elemSize, HK_MEMORY_CLASS_ARRAY);
    if (size > 0) memcpy(storage, data, size_t(size) * size_t(elemSize));
    // Freed only after the copy, and with the old capacity word, which gives the block's size and
    // owner.
    deallocate(data, capacityAndFlags, elemSize);
    data = storage;
    // Keeping just the locked flag drops the not-owned bit, so the new block will be freed.
    capacityAndFlags = hkUint16((capacityAndFlags & LOCKED_FLAG) | numElem);
    return HK_SUCCESS;
}

hkResult hkSmallArrayUtil::growByDoubling(void*& data, int size, hkUint16& capacityAndFlags, int elemSize)
{
    return reserveExactly(data, size, capacityAndFlags, size ? 2 * size : 1, elemSize);
}
