#include "physics/base/hkBaseTypes.h"

// The record layouts of the library rely on these sizes.
static_assert(sizeof(hkReal) == 4 && sizeof(hkInt32) == 4 && sizeof(hkUint16) == 2, "fixed-size types");
static_assert(sizeof(hkUlong) == sizeof(void*), "hkUlong holds a pointer");
