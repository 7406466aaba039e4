// In-place ascending sort of unsigned 32-bit values (shape keys above 0x7FFFFFFF sort after the others).
// Allocates nothing: a quicksort on the median of three with an explicit stack and insertion sort for short
// runs.
#pragma once

#include "physics/base/hkBaseTypes.h"

void hkSortUint32(hkUint32* values, int count);
