// Whether every body of an island moves slowly enough to be put to sleep, from the motions' velocities
// and their deactivation references.
#pragma once

#include "physics/base/hkBaseTypes.h"

class hkpEntity;
class hkpMotion;

namespace hkpDeactivationTest
{
// |linear velocity|^2 + r^2 |angular velocity|^2 of one motion.
hkReal getMotionEnergy(const hkpMotion& motion, hkReal radius);

// True when no entity's test value, (r^2 |w|^2 + |v|^2) / 4 - 0.01 with r its object radius capped at 1,
// exceeds the threshold of its busier deactivation class (also for an empty list). Each motion lies
// motionOffset bytes into its entity.
bool allEntitiesBelowDeactivationThreshold(hkpEntity* const* entities, int count, int motionOffset);
} // namespace hkpDeactivationTest
