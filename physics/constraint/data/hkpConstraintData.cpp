#include "physics/constraint/data/hkpConstraintData.h"

#include <cstring>

void hkpConstraintData::addInstance(hkpConstraintInstance*, void* runtime, int runtimeSize) const
{
    if (runtime && runtimeSize > 0) memset(runtime, 0, size_t(runtimeSize));
}
