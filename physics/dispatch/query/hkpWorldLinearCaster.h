// Sweeps a collidable's shape along a path through the broad phase and hands every collidable the swept
// box reaches to the dispatcher's linear-cast function for the pair. The cast collector's early-out
// fraction shortens the rest of the sweep.
#pragma once

#include "physics/collide/broadphase/hkpBroadPhase.h"
#include "physics/dispatch/hkpCollisionInterface.h"
#include "physics/dispatch/query/hkpWorldRayCastInput.h"

class hkpCdPointCollector;
class hkpCollidableCollidableFilter;

class hkpWorldLinearCaster : public hkpBroadPhaseCastCollector
{
public:
    // filter may be null (every pair is cast). startCollector may be null. inputLink is kept with the
    // cast for the caller's own use.
    void linearCast(const hkpBroadPhase& broadPhase, const hkpCollidable* collidable,
                    const hkpLinearCastInput& input, const hkpCollidableCollidableFilter* filter,
                    const hkpCollisionInput& collisionInput, const void* inputLink,
                    const hkpBroadPhaseAabbCache* aabbCache, hkpCdPointCollector& castCollector,
                    hkpCdPointCollector* startCollector);

    hkReal addBroadPhaseHandle(const hkpBroadPhaseHandle* handle, int castIndex) override;

private:
    const hkpLinearCastInput* m_input = nullptr;
    const hkpCollidableCollidableFilter* m_filter = nullptr;
    hkpCdPointCollector* m_castCollector = nullptr;
    hkpCdPointCollector* m_startCollector = nullptr;
    const hkpCollidable* m_collidable = nullptr;
    int m_typeA = 0;
    hkpLinearCastCollisionInput m_shapeInput;
    const void* m_inputLink = nullptr;
};
