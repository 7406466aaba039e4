// Changing a body's motion type while it is in the world: the embedded motion is rebuilt as the new type
// (a dynamic motion waits as the saved motion while the body is fixed or keyframed), and a body that
// becomes fixed or stops being fixed moves between the fixed island and the dynamic islands with its
// constraints, actions and agents, also those it has with fixed bodies.
#include "physics/dynamics/world/hkpWorld.h"

#include "physics/base/error/hkMessageHook.h"
#include "physics/base/math/hkMatrix3.h"
#include "physics/collide/world/hkpConstraintInstance.h"
#include "physics/constraint/instance/hkpConstraintAttachUtil.h"
#include "physics/dispatch/hkpCollisionDispatcher.h"
#include "physics/dynamics/entity/hkpRigidBody.h"
#include "physics/dynamics/island/hkpWorldOperationUtil.h"
#include "physics/dynamics/motion/rigid/hkpKeyframedRigidMotion.h"
#include "physics/dynamics/world/hkpAction.h"
#include "physics/dynamics/world/hkpSimulationIsland.h"
#include "physics/dynamics/world/simulation/hkpSimulation.h"

#include <new>

namespace
{
bool isDynamicType(int type)
{
    return type != hkpMotion::MOTION_FIXED && type != hkpMotion::MOTION_KEYFRAMED;
}

// Motion-sized scratch storage on the stack.
struct alignas(16) MotionScratch
{
    unsigned char bytes[sizeof(hkpMaxSizeMotion)];
};

// A copy of the motion in the scratch, with no reference of its own on the saved motion.
hkpMotion* copyToScratch(const hkpMotion& motion, MotionScratch& scratch)
{
    hkpMotion* copy =
        hkpMotion::createInPlace(motion.getType(), scratch.bytes, motion.getPosition(), motion.getRotation());
    copy = hkpMotion::copyInPlace(copy, motion);
    return copy;
}

// Destroys a scratch copy; a saved motion it still points to loses the reference the copy took.
void destroyScratch(hkpMotion* copy)
{
    copy->~hkpMotion();
}

hkpEntity* entityOf(const hkpLinkedCollidable* collidable)
{
    return static_cast<hkpEntity*>(collidable->getOwner());
}

// Moves the entry from the track that holds it (the island of one of the two entities) to destination.
void moveAgent(hkpAgentEntry* entry, hkpSimulationIsland* islandA, hkpSimulationIsland* islandB,
               hkpAgentTrack& destination)
{
    hkpSimulationIsland* holder = hkpWorldOperationUtil::findIslandOfAgent(entry, islandA, islandB);
    if (&holder->m_agentTrack == &destination) return;
    hkpAgentTrack::copyEntry(destination, entry);
    hkpAgentTrack::removeEntry(holder->m_agentTrack, entry);
}

// Takes the body's agents out of its island's track before the body leaves the island: an agent with a
// fixed partner goes to parked (it follows the body to its new island); when the body becomes fixed, an
// agent with a movable partner goes to the partner's island. A body that becomes fixed keeps its agents
// with fixed partners, and their contacts, in the fixed island's track, where nothing processes them
// (the filter update keeps them); their pending times of impact are dropped.
void parkAgents(hkpWorld* world, hkpEntity* body, bool becomesFixed, hkpAgentTrack& parked)
{
    hkpSimulationIsland* island = body->getSimulationIsland();
    hkArray<hkpLinkedCollidable::CollisionEntry>& entries = body->getCollidable()->getCollisionEntries();
    // Moving an entry rewrites the back pointers in entries, never their order.
    for (int i = 0; i < entries.getSize(); ++i)
    {
        hkpEntity* partner = entityOf(entries[i].m_partner);
        hkpSimulationIsland* partnerIsland = partner->getSimulationIsland();
        if (partner->isFixed())
        {
            if (becomesFixed && world->getSimulation())
                world->getSimulation()->removeAgentNotification(entries[i].m_agentEntry);
            moveAgent(entries[i].m_agentEntry, island, partnerIsland, parked);
        }
        else if (becomesFixed)
            moveAgent(entries[i].m_agentEntry, island, partnerIsland, partnerIsland->m_agentTrack);
    }
}

// The pair's collision quality follows the body's new quality type.
void refreshAgentQualities(hkpEntity* body, const hkpCollisionDispatcher& dispatcher)
{
    for (const hkpLinkedCollidable::CollisionEntry& entry : body->getCollidable()->getCollisionEntries())
    {
        hkpAgentEntry* agent = entry.m_agentEntry;
        agent->m_qualityIndex = hkUint8(dispatcher.getCollisionQualityIndex(
            agent->m_collidableA->getQualityType(), agent->m_collidableB->getQualityType()));
    }
}

void setQuality(hkpEntity* entity, int quality)
{
    entity->getCollidable()->setQualityType(quality);
}
} // namespace

void hkpWorld::replaceMotion(hkpEntity* entity, int motionType, hkpWorld* world)
{
    hkpMotion* motion = entity->getMotion();
    const bool newDynamic = isDynamicType(motionType);
    const bool oldDynamic = isDynamicType(motion->getType());
    if (newDynamic)
    {
        if (!oldDynamic)
        {
            hkpMotion* saved = motion->m_savedMotion;
            if (!saved) return;
            motion->copyStateAndVelocitiesTo(*saved);
            saved->m_deactivationNumInactiveFrames[0] = 0;
            saved->m_deactivationNumInactiveFrames[1] = 0;
            setQuality(entity, motion->m_savedQualityTypeIndex);
            // The copy releases the embedded motion's hold on the saved one: keep it alive meanwhile.
            saved->addReference();
            motion = hkpMotion::copyInPlace(motion, *saved);
            saved->removeReference();
        }
        if (motion->getType() != motionType && motionType != hkpMotion::MOTION_DYNAMIC)
        {
            MotionScratch scratch;
            hkpMotion* old = copyToScratch(*motion, scratch);
            motion->~hkpMotion();
            motion = hkpMotion::createInPlace(motionType, entity->m_motion, old->getPosition(),
                                              old->getRotation());
            hkMatrix3 inertia;
            old->getInertiaInvLocal(inertia);
            motion->setInertiaInvLocal(inertia);
            motion->setMassInv(old->getMassInv());
            old->copyStateAndVelocitiesTo(*motion);
            destroyScratch(old);
        }
    }
    else
    {
        MotionScratch scratch;
        hkpMotion* old = copyToScratch(*motion, scratch);
        motion->~hkpMotion();
        const hkMotionState& state = *old->getMotionState();
        motion = hkpMotion::createInPlace(motionType, entity->m_motion, state.transform.getTranslation(),
                                          state.sweptTransform.rotation1);
        if (motionType == hkpMotion::MOTION_KEYFRAMED)
        {
            old->copyStateAndVelocitiesTo(*motion);
        }
        else
        {
            motion->m_motionState = state;
            motion->m_deactivationIntegrateCounter = old->m_deactivationIntegrateCounter;
            hkSweptTransform& swept = motion->m_motionState.sweptTransform;
            if (swept.centerOfMass1(3) != 0.0f)
            {
                const hkReal time = (world && world->getSimulation())
                                        ? world->getSimulation()->m_currentTime
                                        : swept.centerOfMass0(3) + 1.0f / swept.centerOfMass1(3);
                motion->m_motionState.collapseToTime(time);
            }
        }
        if (oldDynamic)
        {
            // The dynamic motion waits as the saved motion (without a saved motion of its own).
            hkpMotion* saved = hkpMotion::cloneMotion(*old);
            if (saved)
            {
                if (saved->m_savedMotion)
                {
                    saved->m_savedMotion->removeReference();
                    saved->m_savedMotion = nullptr;
                }
                motion->m_savedMotion = saved;
                motion->m_savedQualityTypeIndex = hkUint16(entity->getCollidable()->getQualityType());
            }
        }
        else
        {
            motion->m_savedMotion = old->m_savedMotion;
            if (motion->m_savedMotion) motion->m_savedMotion->addReference();
            motion->m_savedQualityTypeIndex = old->m_savedQualityTypeIndex;
        }
        entity->m_solverData = 0;
        setQuality(entity, motionType == hkpMotion::MOTION_KEYFRAMED ? 2 : 1);
        destroyScratch(old);
    }
    entity->getCollidable()->setMotionState(motion->getMotionState());
}

void hkpWorld::changeMotionType(hkpRigidBody& body, int motionType, int activation, int filterUpdateMode)
{
    changeMotionTypeInternal(&body, motionType, activation, filterUpdateMode);
}

void hkpWorld::changeMotionTypeInternal(hkpRigidBody* body, int motionType, int activation,
                                        int filterUpdateMode)
{
    if (!body) return;
    hkpMotion* motion = body->getMotion();
    const int oldType = motion->getType();
    if (motionType == oldType) return;
    if (isDynamicType(motionType) && !isDynamicType(oldType) && !motion->m_savedMotion)
    {
        hkMessageHook::sendf(
            hkMessageHook::MESSAGE_WARNING, MOTION_TYPE_NOT_RESTORABLE_ID, SOURCE_FILE, __LINE__,
            "a body that was never dynamic cannot become dynamic; its motion type stays %d", oldType);
        return;
    }
    if (m_criticalOperationsLockCount != 0)
    {
        body->setMotionType(motionType, activation, filterUpdateMode);
        return;
    }
    body->addReference();
    const bool inWorld = body->getWorld() == static_cast<hkpEntityWorldInterface*>(this);
    const bool crossesFixed = (oldType == hkpMotion::MOTION_FIXED) != (motionType == hkpMotion::MOTION_FIXED);
    // Asked to wake, the body also wakes what rests on it or leans against it: their support changes its
    // kind (a platform let go falls with what sleeps on it).
    if (inWorld && activation != 0) hkpWorldOperationUtil::wakeIslandsTouching(this, body, false);
    if (inWorld && crossesFixed)
    {
        m_blockExecutingPendingOperations = true;
        lockCriticalOperations();

        // Constraints leave without callbacks and come back afterwards.
        hkArray<hkpConstraintInstance*> constraints;
        for (int i = body->getConstraintsMaster().getSize() - 1; i >= 0; --i)
            constraints.pushBack(body->getConstraintsMaster()[i].m_constraint);
        for (int i = body->getConstraintsSlave().getSize() - 1; i >= 0; --i)
            constraints.pushBack(body->getConstraintsSlave()[i]);
        for (hkpConstraintInstance* constraint : constraints)
        {
            constraint->addReference();
            hkpWorldOperationUtil::removeConstraintLocked(this, constraint, false);
        }

        // Actions leave the island they are kept in, to join the body's new one.
        hkArray<hkpAction*> actions;
        for (int i = 0; i < body->m_actions.getSize(); ++i)
        {
            hkpAction* action = body->m_actions[i];
            if (!action) continue;
            action->addReference();
            if (action->m_island)
            {
                hkpSimulationIsland* island = action->m_island;
                island->removeAction(action);
                hkpWorldOperationUtil::putOnDirtyList(this, island);
            }
            actions.pushBack(action);
        }

        // The agents stay alive: those with a fixed partner wait in a track of their own, the others stay
        // with (or go to) their dynamic partner's island.
        hkpAgentTrack parked;
        parkAgents(this, body, motionType == hkpMotion::MOTION_FIXED, parked);

        hkpSimulationIsland* oldIsland = body->getSimulationIsland();
        if (oldType != hkpMotion::MOTION_FIXED && oldIsland && oldIsland->getEntityCount() > 2)
            oldIsland->m_splitRequested = 1;
        hkpWorldOperationUtil::removeEntityFromIsland(this, body);
        replaceMotion(body, motionType, this);
        hkpWorldOperationUtil::addEntityToIsland(this, body, activation != 0);

        for (hkpAction* action : actions)
        {
            hkArray<hkpEntity*> entities;
            action->getEntities(entities);
            hkpSimulationIsland* target = body->getSimulationIsland();
            if (body->isFixed())
            {
                // Kept by the island of another movable entity of the action, else by the fixed island.
                for (hkpEntity* other : entities)
                    if (other != body && other && !other->isFixed() && other->getSimulationIsland())
                    {
                        target = other->getSimulationIsland();
                        break;
                    }
            }
            target->addAction(action);
            if (!body->isFixed())
                for (hkpEntity* other : entities)
                    if (other && other != body && !other->isFixed() &&
                        other->getSimulationIsland() != body->getSimulationIsland())
                        hkpWorldOperationUtil::mergeIslandsOfEntities(this, body, other);
            action->removeReference();
        }

        for (hkpConstraintInstance* constraint : constraints)
        {
            hkpConstraintAttachUtil::attachConstraint(constraint);
            constraint->removeReference();
        }

        // A movable body joins the islands of the movable bodies it touches; the parked agents follow it.
        if (motionType != hkpMotion::MOTION_FIXED)
            for (const hkpLinkedCollidable::CollisionEntry& entry :
                 body->getCollidable()->getCollisionEntries())
            {
                hkpEntity* partner = entityOf(entry.m_partner);
                if (!partner->isFixed() && partner->getSimulationIsland() != body->getSimulationIsland())
                    hkpWorldOperationUtil::mergeIslands(this, body->getSimulationIsland(),
                                                        partner->getSimulationIsland());
            }
        hkpAgentTrack::appendTrack(body->getSimulationIsland()->m_agentTrack, parked);
        refreshAgentQualities(body, *m_collisionDispatcher);

        unlockCriticalOperations();
        if (motionType == hkpMotion::MOTION_FIXED)
        {
            // A newly fixed body stands where it is: its box is taken again now.
            updateBroadPhase(*body);
            lockCriticalOperations();
            fireInactiveEntityMoved(*body);
            unlockCriticalOperations();
        }
        updateCollisionFilterOnEntity(body, filterUpdateMode, 0);
        m_blockExecutingPendingOperations = false;
        if (m_criticalOperationsLockCount == 0 && m_pendingOperationsCount != 0) executePendingOperations();
    }
    else
    {
        replaceMotion(body, motionType, inWorld ? this : nullptr);
        if (inWorld) updateCollisionFilterOnEntity(body, filterUpdateMode, 0);
    }
    body->removeReference();
}
