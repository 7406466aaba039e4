// Hands the outcome of a solve back to the constraints: each row's accumulated impulse and the position
// error it is left with go into the constraint's result slots (a joint's runtime, a contact point's
// property record, a contact atom's friction results block), and the capped contact points whose impulse
// reached its cap are listed for the world's impulse-limit callbacks.
#pragma once

#include "physics/constraint/solver/hkpJacobianSchema.h"
#include "physics/constraint/solver/hkpSolverInfo.h"
#include "physics/constraint/solver/hkpVelocityAccumulator.h"

class hkpConstraintInstance;
struct hkpContactPointProperties;

// One capped contact point whose impulse came within 1% of its cap. Export lists these in the schema
// buffer itself, from IMPULSE_LIMIT_RECORDS_OFFSET bytes after the stream's start, and stores their count
// in the stream's first 32-bit word. The records hold full pointers.
struct hkpImpulseLimitBreachedElem
{
    hkUint32 m_type; // 0
    hkUint32 m_unused;
    hkpConstraintInstance* m_constraintInstance;
    hkpContactPointProperties* m_solverResult; // the point's property record (its result slot)
};
static_assert(sizeof(hkpImpulseLimitBreachedElem) == 24, "impulse-limit record");

namespace hkpSolverExport
{
constexpr int IMPULSE_LIMIT_RECORDS_OFFSET = 16;

// Walks the stream from its start and writes every result. Changes no accumulator; the motor schemas'
// rhs take their step target. Each record is written behind the walk, in bytes of the stream already
// read; a record that would reach past them (only possible behind a goto) is dropped.
void exportResults(const hkpSolverInfo& info, const hkReal* temps, void* schemas,
                   const hkpVelocityAccumulator* accumulators);

// The entry the island solve and the export jobs call.
HK_FORCE_INLINE void exportResultsWrapper(const hkpSolverInfo& info, const hkReal* temps, void* schemas,
                                          const hkpVelocityAccumulator* accumulators)
{
    exportResults(info, temps, schemas, accumulators);
}

// The records export left in a stream, and their number.
HK_FORCE_INLINE int getNumImpulseLimitRecords(const void* schemas)
{
    return int(*static_cast<const hkUint32*>(schemas));
}
HK_FORCE_INLINE hkpImpulseLimitBreachedElem* getImpulseLimitRecords(void* schemas)
{
    return reinterpret_cast<hkpImpulseLimitBreachedElem*>(static_cast<hkUint8*>(schemas) +
                                                          IMPULSE_LIMIT_RECORDS_OFFSET);
}
} // namespace hkpSolverExport
