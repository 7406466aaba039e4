// The 32-bit integer box in which the world keeps each collidable's broad-phase extent: the first and third
// words of each half are the box, the fourth words carry expansion bytes the broad phase does not read.
#pragma once

#include "physics/base/hkBaseTypes.h"

struct hkAabbUint32
{
    hkUint32 m_min[3];
    hkUint8 m_expansionMin[3];
    hkUint8 m_expansionShift;
    hkUint32 m_max[3];
    hkUint8 m_expansionMax[3];
    hkUint8 m_shapeKeyByte; // the sort index of a child's box
};
static_assert(sizeof(hkAabbUint32) == 32, "an integer box is two halves of 16 bytes");
