// In-place quick sort. The pivot is the middle item; equal items stop both scans, so ranges of equal items
// end with the indices crossing instead of swapping forever.
#pragma once

#include <utility>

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
