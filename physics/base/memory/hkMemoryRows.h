// The size classes ("rows") shared by the pool and the thread memory. Row 0 exists in the tables but no size
// maps to it; there is no row between 320 and 512 bytes.
#pragma once

#include "physics/base/hkBaseTypes.h"

namespace hkMemoryRowTables
{
constexpr int NUM_ROWS = 17;
constexpr int MAX_SIZE_SMALL_BLOCK = 8192;
constexpr int MAX_SIZE_CARVED_BLOCK = 512;
constexpr int FIRST_PAGE_ROW = 13;

constexpr int s_rowSize[NUM_ROWS] = {0,   8,   16,  32,  48,   64,   96,   128, 160,
                                     192, 256, 320, 512, 1024, 2048, 4096, 8192};

// Row of each size 0 to 512, and of each (size - 1) >> 10 for sizes 513 to 8192.
struct Tables
{
    hkUint8 small[MAX_SIZE_CARVED_BLOCK + 1];
    hkUint8 large[MAX_SIZE_SMALL_BLOCK >> 10];
};

constexpr Tables build()
{
    Tables t{};
    int row = 1;
    for (int size = 0; size <= MAX_SIZE_CARVED_BLOCK; ++size)
    {
        if (size > s_rowSize[row]) ++row;
        t.small[size] = static_cast<hkUint8>(row);
    }
    row = FIRST_PAGE_ROW;
    for (int i = 0; i < (MAX_SIZE_SMALL_BLOCK >> 10); ++i)
    {
        while (((i + 1) << 10) > s_rowSize[row]) ++row;
        t.large[i] = static_cast<hkUint8>(row);
    }
    return t;
}

constexpr Tables s_tables = build();
} // namespace hkMemoryRowTables

struct hkMemoryRows
{
    enum
    {
        NUM_ROWS = hkMemoryRowTables::NUM_ROWS,
        MAX_SIZE_SMALL_BLOCK = hkMemoryRowTables::MAX_SIZE_SMALL_BLOCK,   // larger requests are not pooled
        MAX_SIZE_CARVED_BLOCK = hkMemoryRowTables::MAX_SIZE_CARVED_BLOCK, // rows carved from a shared page
        FIRST_PAGE_ROW = hkMemoryRowTables::FIRST_PAGE_ROW,               // rows from here on get whole pages
        PAGE_PAYLOAD = 8192,
        PAGE_HEADER = 64,
        PAGE_SIZE = PAGE_PAYLOAD + PAGE_HEADER,
        PAGE_ALIGNMENT = 64
    };

    // size must lie in 0..8192.
    static HK_FORCE_INLINE int getRow(int size)
    {
        return size <= MAX_SIZE_CARVED_BLOCK ? hkMemoryRowTables::s_tables.small[size]
                                             : hkMemoryRowTables::s_tables.large[(size - 1) >> 10];
    }
    static HK_FORCE_INLINE int getRowSize(int row) { return hkMemoryRowTables::s_rowSize[row]; }
    static HK_FORCE_INLINE bool isPooled(int size)
    {
        return static_cast<unsigned>(size) <= static_cast<unsigned>(MAX_SIZE_SMALL_BLOCK);
    }
};
