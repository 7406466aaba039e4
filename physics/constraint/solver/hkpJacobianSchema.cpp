#include "physics/constraint/solver/hkpJacobianSchema.h"

namespace hkpJacobianSchemaTables
{
// The header's size is 32 bytes here (its result and instance addresses are pointers).
const hkUint8 s_schemaSize[SCHEMA_TYPE_NUM_TYPES] = {16,  32,  16,  16, 255, 48,  64,  64,  64, 80,
                                                     64,  32,  48,  48, 64,  48,  48,  48,  48, 112,
                                                     112, 112, 144, 32, 32,  255, 255, 255, 255};

const hkUint8 s_numSolverResults[SCHEMA_TYPE_NUM_TYPES] = {
    255, 255, 255, 255, 255, 1, 1, 1, 2, 3, 1, 1, 1, 2, 3, 1, 1, 1, 1, 2, 2, 3, 4, 0, 0, 255, 255, 255, 255};
} // namespace hkpJacobianSchemaTables

static_assert(sizeof(hkpJacobianHeaderSchema) == 32, "the size table's header entry");
