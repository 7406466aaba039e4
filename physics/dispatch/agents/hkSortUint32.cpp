/*
 * Sorts unsigned integers in place, in ascending order, by a quicksort that keeps postponed ranges
 * on a small local stack instead of recursing. Ranges of 16 values or fewer are finished by
 * insertion sort.
 */
#include "physics/dispatch/agents/hkSortUint32.h"

namespace
{
enum
{
    INSERTION_LIMIT = 16,
    MAX_DEPTH = 64 // the larger side waits on the stack while the smaller goes on: log2(count) entries
};

HK_FORCE_INLINE void swapValues(hkUint32& a, hkUint32& b)
{
    const hkUint32 t = a;
    a = b;
    b = t;
}

// Both bounds are inclusive. Testing j >= lo first keeps v[j] from being read below the range.
void insertionSort(hkUint32* v, int lo, int hi)
{
    for (int i = lo + 1; i <= hi; ++i)
    {
        const hkUint32 x = v[i];
        int j = i - 1;
        while (j >= lo && v[j] > x)
        {
            v[j + 1] = v[j];
            --j;
        }
        v[j + 1] = x;
    }
}
} // namespace

void hkSortUint32(hkUint32* values, int count)
{
    if (count < 2) return;
    int stackLo[MAX_DEPTH];
    int stackHi[MAX_DEPTH];
    int depth = 0;
    int lo = 0;
    int hi = count - 1;
    for (;;)
    {
        while (hi - lo >= INSERTION_LIMIT)
        {
            // Median of three moved to lo; the two others bracket the scan.
            const int mid = lo + ((hi - lo) >> 1);
            if (values[mid] < values[lo]) swapValues(values[mid], values[lo]);
            if (values[hi] < values[lo]) swapValues(values[hi], values[lo]);
            if (values[hi] < values[mid]) swapValues(values[hi], values[mid]);
            // Now values[lo] <= pivot <= values[hi], so both scans stop without index checks. For
            // 7, 3, 5 at lo, mid, hi the pivot is 5.
            swapValues(values[mid], values[lo + 1]);
            const hkUint32 pivot = values[lo + 1];
            int i = lo + 1;
            int j = hi;
            for (;;)
            {
                // Values equal to the pivot stop both scans, which keeps the split balanced among
                // many duplicates.
                do ++i;
                while (values[i] < pivot);
                do --j;
                while (values[j] > pivot);
                if (i >= j) break;
                swapValues(values[i], values[j]);
            }
            // The pivot reaches its final place at j, so neither remaining side includes it.
            swapValues(values[lo + 1], values[j]);
            // Keep the larger side for later, go on with the smaller one.
            if (j - lo > hi - j)
            {
                stackLo[depth] = lo;
                stackHi[depth] = j - 1;
                lo = j + 1;
            }
            else
            {
                stackLo[depth] = j + 1;
                stackHi[depth] = hi;
                hi = j - 1;
            }
            ++depth;
        }
        insertionSort(values, lo, hi);
        if (depth == 0) return;
        --depth;
        lo = stackLo[depth];
        hi = stackHi[depth];
    }
}
