// All overlapping pairs between two lists of integer boxes, each sorted by its x minimum: one sweep along
// x with branch-free y/z tests. Used to pair the children of two shape collections.
#pragma once

#include "physics/base/hkBaseTypes.h"

class hkp1AxisSweep
{
public:
    // The layout of hkAabbUint32 with its first expansion word read as the caller's key.
    struct AabbInt
    {
        hkUint32 m_min[3];
        hkUint32 m_key;
        hkUint32 m_max[3];
        hkUint32 m_expansionMax; // not read
    };

    struct KeyPair
    {
        hkUint32 m_keyA;
        hkUint32 m_keyB;
    };

    enum
    {
        NUM_TERMINATORS = 4,      // elements with min x 0xffffffff the caller writes behind each list
        DEFAULT_MAX_PAIRS = 4095, // what the collection agent passes
    };

    // Writes up to maxPairs pairs (key of A, key of B) and returns how many; each further overlap only adds
    // one to numMissedPairs. Boxes that only touch along x are not paired.
    static int collide(const AabbInt* listA, int numA, const AabbInt* listB, int numB, KeyPair* pairsOut,
                       int maxPairs, int& numMissedPairs);
};
