// The blocks a leak-checking memory manager still holds: their addresses and, in a parallel array, what is
// known about each. Both arrays come from the system allocation functions.
#pragma once

#include "physics/base/hkBaseTypes.h"

struct hkMemoryLeakReport
{
    struct Block
    {
        int m_size;
        int m_memClass;
    };

    void** m_addresses = nullptr;
    Block* m_blocks = nullptr;
    int m_count = 0;

    // Room for count entries.
    void allocate(int count);
    // By address (unsigned), the blocks travelling with their addresses.
    void sortByAddress();
    // Sets to 0 every address that the other sorted report also holds (both sorted).
    void removeAddressesIn(const hkMemoryLeakReport& other);
    // The addresses still set.
    int countLeaks() const;
    void free();
};
