// A recursive quicksort of small records with a comparison callback, deterministic for equal inputs.
// The hull merge sorts its frontier records with it; the world's operation queue uses the same routine.
#pragma once

#include "physics/base/hkBaseTypes.h"

// The 20-byte record the routine was made for: five 32-bit words whose meaning is the caller's.
struct hkpOperationRecord
{
    hkUint32 m_words[5];
};
static_assert(sizeof(hkpOperationRecord) == 20, "five words");

// Sorts records[lo .. hi] (both inclusive) so that no record is lessThan its predecessor. hi < lo sorts
// nothing. Recursion goes into the smaller part only, so the depth stays below log2 of the count.
template<typename T>
void sortOperations(T* records, int lo, int hi, bool (*lessThan)(const T& a, const T& b))
{
    while (lo < hi)
    {
        const T pivot = records[lo + (hi - lo) / 2];
        int i = lo;
        int j = hi;
        while (i <= j)
        {
            while (lessThan(records[i], pivot)) ++i;
            while (lessThan(pivot, records[j])) --j;
            if (i <= j)
            {
                T t = records[i];
                records[i] = records[j];
                records[j] = t;
                ++i;
                --j;
            }
        }
        if (j - lo < hi - i)
        {
            sortOperations(records, lo, j, lessThan);
            lo = i;
        }
        else
        {
            sortOperations(records, i, hi, lessThan);
            hi = j;
        }
    }
}
