// Small float helpers shared by the collision, world and constraint code.
#pragma once

#include "physics/base/hkBaseTypes.h"

// The smaller of two floats; b when they are equal (and b when either is a NaN, as a plain compare does).
HK_FORCE_INLINE hkReal minReal(hkReal a, hkReal b)
{
    return a < b ? a : b;
}
