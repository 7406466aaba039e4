// Moves bodies over one step: from the velocities a solve left in their accumulators, from their own
// velocities after gravity and damping (islands without constraints), or again from their current
// velocities (the re-integration paths). The first two also run the bodies' deactivation checks.
#pragma once

#include "physics/constraint/solver/hkpSolverInfo.h"
#include "physics/constraint/solver/hkpVelocityAccumulator.h"
#include "physics/dispatch/hkpCollisionInterface.h"

class hkpEntity;
class hkpMotion;

namespace hkpMotionIntegrateUtil
{
// The answer for an empty list: the largest signed 32-bit value.
constexpr hkUint32 NO_INACTIVE_FRAMES_LIMIT = 2147483647u;

// Integrates each entity from its accumulator (firstAccumulator, then every 128 bytes) and updates its
// deactivation data. Answers the smallest inactive-frame count over the list. numVelocityResets, when
// given, is raised by the number of bodies whose velocities were not finite or ran away (set to zero).
hkUint32 integrateFromAccumulators(const hkpSolverInfo& solverInfo, const hkpStepInfo& stepInfo,
                                   const hkpVelocityAccumulator* firstAccumulator, hkpEntity* const* entities,
                                   int numEntities, int motionOffset, hkUint32* numVelocityResets = HK_NULL);

// Applies the gravity increment (gravity x dt) and damping to each entity's own velocities and integrates.
hkUint32 applyGravityAndIntegrate(const hkpSolverInfo& solverInfo, const hkpStepInfo& stepInfo,
                                  const hkVector4& gravityIncrement, hkpEntity* const* entities,
                                  int numEntities, int motionOffset, hkUint32* numVelocityResets = HK_NULL);

// Moves each entity along its current velocities again (no deactivation update); the velocities as
// limited by the integration are stored back.
void integrateMotionsFromVelocities(const hkpStepInfo& stepInfo, hkpEntity* const* entities, int numEntities,
                                    int motionOffset, hkUint32* numVelocityResets = HK_NULL);

// Integrates the entities from record 1 of the accumulator area and recomputes their bounds with their
// world's collision input (when they are in a world). Answers the integration's result.
hkUint32 integrateEntities(const hkpSolverInfo& solverInfo, const hkpStepInfo& stepInfo,
                           const hkpVelocityAccumulator* accumulatorArea, hkpEntity* const* entities,
                           int numEntities);

// Recomputes the bounds of the entities with the collision input of the first one's world.
void recomputeAabbs(hkpEntity* const* entities, int numEntities);

// The offset of the embedded motion inside an entity.
int getEntityMotionOffset();

// Fetches the motion at motionOffset in entity early (for writing, or for reading only): the walks over
// an island's entities are bound by these misses when the entities lie apart.
template<bool ForWrite>
HK_FORCE_INLINE void prefetchMotion(const hkpEntity* entity, int motionOffset, int motionBytes)
{
    const char* motion = reinterpret_cast<const char*>(entity) + motionOffset;
    for (int line = 0; line < motionBytes; line += 64) __builtin_prefetch(motion + line, ForWrite ? 1 : 0);
}

// Unpacks a rotation packed into 32 bits (a byte per component, x lowest).
void unpackRotation(hkUint32 packed, hkVector4& out);
} // namespace hkpMotionIntegrateUtil
