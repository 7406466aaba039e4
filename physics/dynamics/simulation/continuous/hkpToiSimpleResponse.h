// The plain response to one time-of-impact event: the impact's impulse on the two bodies, then the
// bodies that can move are integrated from the impact to the end of the step. The local sub-solve does
// this for a whole group of bodies; this one touches the two bodies of the event only.
#pragma once

#include "physics/base/container/hkArray.h"
#include "physics/dispatch/hkpCollisionInterface.h"

struct hkpToiEvent;
class hkpEntity;
class hkpWorld;

namespace hkpToiSimpleResponse
{
// Confirms the event to its contact manager and applies the response. Answers 0 when bodies were moved
// (listed in solvedOut, their bytes in entityStates, indexed by storage index in the island of the
// event's first movable entity, set to 16), 1 when nothing moved (the impulse was capped or both bodies
// are fixed or keyframed).
int solve(hkpWorld* world, hkpToiEvent& event, const hkpStepInfo& interval, hkArray<hkpEntity*>& solvedOut,
          hkUint8* entityStates, hkUint32* numVelocityResets);
} // namespace hkpToiSimpleResponse
