// In-place quick sort. The pivot is the middle item; equal items stop both scans, so ranges of equal items
// end with the indices crossing instead of swapping forever. Below it, an in-place radix sort of two-word
// keys.
#pragma once

#include <algorithm>
#include <utility>

#include "physics/base/hkBaseTypes.h"

template<typename T>
struct hkSortLess
{
    bool operator()(const T& a, const T& b) const { return a < b; }
};

// Sorts items low..high (inclusive). The smaller side is sorted by recursion and the larger by iteration,
// which keeps the recursion depth logarithmic whatever the input.
template<typename T, typename LESS>
void hkQuickSortRecursive(T* items, int low, int high, LESS less)
{
    while (low < high)
    {
        int i = low;
        int j = high;
        const T pivot = items[(low + high) / 2];
        do
        {
            while (less(items[i], pivot)) ++i;
            while (less(pivot, items[j])) --j;
            if (i > j) break;
            if (i != j) std::swap(items[i], items[j]);
            ++i;
            --j;
        } while (i <= j);

        if (j - low < high - i)
        {
            if (low < j) hkQuickSortRecursive(items, low, j, less);
            low = i;
        }
        else
        {
            if (i < high) hkQuickSortRecursive(items, i, high, less);
            high = j;
        }
    }
}

template<typename T, typename LESS>
void hkQuickSort(T* items, int count, LESS less)
{
    if (count > 1) hkQuickSortRecursive(items, 0, count - 1, less);
}

template<typename T>
void hkQuickSort(T* items, int count)
{
    hkQuickSort(items, count, hkSortLess<T>());
}

// A key of two words, ordered by its first word and then by its second.
struct hkSortKey128
{
    hkUint64 m_hi, m_lo;
};

inline bool operator<(const hkSortKey128& a, const hkSortKey128& b)
{
    return a.m_hi < b.m_hi || (a.m_hi == b.m_hi && a.m_lo < b.m_lo);
}

// Sorts keys ascending, in place: a radix sort of the first words from their highest byte (a byte in which
// every key of a range agrees costs only its count), each bucket's keys placed by swaps, then ranges that
// are small or of one first word by comparison. Below some thousands of keys a sort by comparison alone is
// faster. Allocates nothing. Equal keys are alike, so the order is that of any sort.
inline void hkRadixSort128Bytes(hkSortKey128* keys, int count, int byte)
{
    int start[257];
    for (;; --byte) // a byte in which every key agrees is passed over
    {
        if (count < 64 || byte < 0)
        {
            std::sort(keys, keys + count);
            return;
        }
        for (int b = 0; b < 257; ++b) start[b] = 0;
        for (int i = 0; i < count; ++i) ++start[((keys[i].m_hi >> (8 * byte)) & 0xFF) + 1];
        if (start[((keys[0].m_hi >> (8 * byte)) & 0xFF) + 1] != count) break;
    }
    const int shift = 8 * byte;
    auto digit = [shift](const hkSortKey128& k) { return int((k.m_hi >> shift) & 0xFF); };
    for (int b = 0; b < 256; ++b) start[b + 1] += start[b];
    int next[256];
    for (int b = 0; b < 256; ++b) next[b] = start[b];
    for (int b = 0; b < 256; ++b)
        while (next[b] < start[b + 1])
        {
            hkSortKey128 k = keys[next[b]];
            for (int d = digit(k); d != b; d = digit(k)) std::swap(k, keys[next[d]++]);
            keys[next[b]++] = k;
        }
    for (int b = 0; b < 256; ++b)
        if (start[b + 1] - start[b] > 1)
            hkRadixSort128Bytes(keys + start[b], start[b + 1] - start[b], byte - 1);
}

inline void hkRadixSort128(hkSortKey128* keys, int count)
{
    if (count < 6000)
        std::sort(keys, keys + count);
    else
        hkRadixSort128Bytes(keys, count, 7);
}
