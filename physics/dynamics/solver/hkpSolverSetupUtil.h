// Turns the motions of the bodies taking part in a solve into velocity accumulators.
#pragma once

#include "physics/constraint/solver/hkpVelocityAccumulator.h"

class hkpEntity;
struct hkpStepInfo;

namespace hkpSolverSetupUtil
{
// Writes one record per entity, in list order, from firstRecord on (the record pointer advancing by 128
// for every entity). Each entity's motion lies motionOffset bytes into the entity. Dynamic motions are
// damped in place first (once per solve). Answers the record behind the last written; the caller writes
// the terminator there.
hkpVelocityAccumulator* buildAccumulators(const hkpStepInfo& stepInfo, hkpEntity* const* entities,
                                          int numEntities, int motionOffset,
                                          hkpVelocityAccumulator* firstRecord);
} // namespace hkpSolverSetupUtil
