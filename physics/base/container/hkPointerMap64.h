// The map of 64-bit keys to 64-bit values that the collection agents keep in a buffer of the caller's
// (getSizeInBytesFor, initWithBuffer): on this 64-bit build it is the pointer map itself.
#pragma once

#include "physics/base/container/hkPointerMap.h"

static_assert(sizeof(hkPointerMapStorage::Word) == 8, "64-bit keys fit the pointer map");
typedef hkPointerMap<hkUint64, hkUint64> hkPointerMap64;
