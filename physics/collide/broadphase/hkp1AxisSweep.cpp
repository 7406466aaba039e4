#include "physics/collide/broadphase/hkp1AxisSweep.h"

namespace
{
// Overlap on y and z: every difference non-negative, read from the sign bits.
HK_FORCE_INLINE bool overlapYZ(const hkp1AxisSweep::AabbInt& a, const hkp1AxisSweep::AabbInt& b)
{
    hkInt32 m = hkInt32(a.m_max[1] - b.m_min[1]) | hkInt32(b.m_max[1] - a.m_min[1]) |
                hkInt32(a.m_max[2] - b.m_min[2]) | hkInt32(b.m_max[2] - a.m_min[2]);
    return m >= 0;
}

// Pairs `fixed` with every element of `scan` starting at `first` whose min x lies below fixed's max x.
template<bool FIXED_IS_A>
HK_FORCE_INLINE void scanAgainst(const hkp1AxisSweep::AabbInt& fixed, const hkp1AxisSweep::AabbInt* scan,
                                 const hkp1AxisSweep::AabbInt* end, hkp1AxisSweep::KeyPair* pairsOut,
                                 int maxPairs, int& numPairs, int& numMissed)
{
    const hkUint32 limit = fixed.m_max[0];
    // The list's end bounds the scan too, so a maximum of 0xffffffff cannot run past the terminators.
    for (const hkp1AxisSweep::AabbInt* e = scan; e < end && e->m_min[0] < limit; ++e)
    {
        if (!overlapYZ(fixed, *e)) continue;
        if (numPairs < maxPairs)
        {
            hkp1AxisSweep::KeyPair& p = pairsOut[numPairs++];
            p.m_keyA = FIXED_IS_A ? fixed.m_key : e->m_key;
            p.m_keyB = FIXED_IS_A ? e->m_key : fixed.m_key;
        }
        else
        {
            ++numMissed;
        }
    }
}
} // namespace

int hkp1AxisSweep::collide(const AabbInt* listA, int numA, const AabbInt* listB, int numB, KeyPair* pairsOut,
                           int maxPairs, int& numMissedPairs)
{
    int numPairs = 0;
    if (numA <= 0 || numB <= 0) return 0;
    const AabbInt* a = listA;
    const AabbInt* b = listB;
    const AabbInt* endA = listA + numA;
    const AabbInt* endB = listB + numB;
    for (;;)
    {
        if (a->m_min[0] > b->m_min[0])
        {
            if (a->m_min[0] < b->m_max[0])
                scanAgainst<false>(*b, a, endA, pairsOut, maxPairs, numPairs, numMissedPairs);
            ++b;
            if (--numB == 0) break;
        }
        else
        {
            if (b->m_min[0] < a->m_max[0])
                scanAgainst<true>(*a, b, endB, pairsOut, maxPairs, numPairs, numMissedPairs);
            ++a;
            if (--numA == 0) break;
        }
    }
    return numPairs;
}
