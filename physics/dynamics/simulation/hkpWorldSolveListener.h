// Forwards an island solve's reports to the world's listeners and then to each entity's.
#pragma once

#include "physics/collide/world/hkpConstraintInstance.h"
#include "physics/dispatch/hkpCollisionDispatcher.h"
#include "physics/dynamics/collide/hkpCollisionEvents.h"
#include "physics/dynamics/entity/hkpEntity.h"
#include "physics/dynamics/simulation/hkpIslandSolve.h"
#include "physics/dynamics/world/hkpWorld.h"

// Turns each contact point reported by an island solve into a confirmed-contact event, which goes
// to the world first, then to entity A and entity B. Batches of breached impulse limits go to the
// world alone.
class hkpWorldSolveListener : public hkpIslandSolveListener
{
public:
    explicit hkpWorldSolveListener(hkpWorld* world) : m_world(world)
    {
        if (const hkpCollisionInput* input = world->m_collisionInput)
            if (input->m_config) m_minBounceSpeed = input->m_config->m_iterativeLinearCastEarlyOutDistance;
    }
    void fireContactPointCallback(hkpSimpleContactConstraintData* data, hkContactPoint& point,
                                  hkpContactPointProperties& properties, hkReal) override
    {
        hkpContactPointConfirmedEvent event;
        // Contact data without a constraint yields null entities and collidables: the world still
        // gets the event, while both entity calls are skipped.
        hkpEntity* a = data->m_constraint ? data->m_constraint->getEntityA() : nullptr;
        hkpEntity* b = data->m_constraint ? data->m_constraint->getEntityB() : nullptr;
        event.m_collidableA = a ? a->getCollidable() : nullptr;
        event.m_collidableB = b ? b->getCollidable() : nullptr;
        // The event carries the addresses of the caller's point and properties, not copies, so a
        // listener works on the solve's own objects.
        event.m_contactPoint = &point;
        event.m_contactPointProperties = &properties;
        event.m_contactData = data;
        m_world->fireContactPointConfirmed(event);
        if (a) a->fireContactPointConfirmed(event);
        if (b) b->fireContactPointConfirmed(event);
    }
    void fireImpulseLimitsBreached(const hkpImpulseLimitBreachedElem* records, int count) override
    {
        // An empty batch never reaches the world.
        if (count > 0) m_world->fireContactImpulseLimitBreached(records, count);
    }

protected:
    hkpWorld* m_world;
};
