// The world's whole-group operations: physics systems in and out, actions moved between entities, and the
// collision of chosen entities at the current time.
#include "physics/collide/world/hkpConstraintInstance.h"
#include "physics/constraint/atom/hkpConstraintAtom.h"
#include "physics/constraint/instance/hkpConstraintInternal.h"
#include "physics/dynamics/entity/hkpRigidBody.h"
#include "physics/dynamics/island/hkpWorldOperationUtil.h"
#include "physics/dynamics/phantom/hkpBroadPhaseBorder.h"
#include "physics/dynamics/world/hkpAction.h"
#include "physics/dynamics/world/hkpPhysicsSystem.h"
#include "physics/dynamics/world/hkpSimulationIsland.h"
#include "physics/dynamics/world/hkpWorld.h"
#include "physics/dynamics/world/simulation/hkpSimulation.h"

#include <memory>

namespace
{
template<typename T>
bool hasNull(const hkArray<T*>& members)
{
    // An empty array holds no null, so it takes the batch path in removePhysicsSystem with a count
    // of 0.
    for (T* member : members)
        if (!member) return true;
    return false;
}

bool isContactConstraint(const hkpConstraintInternal& record)
{
    const hkpConstraintAtom* atom = record.m_atoms;
    // Modifiers wrap the real atom, possibly several deep, so the type is read from the innermost
    // one: modifier, modifier, contact counts as a contact. A record without atoms does not.
    while (atom && atom->isModifierType())
        atom = static_cast<const hkpModifierConstraintAtom*>(atom)->m_child;
    return atom && atom->m_type == TYPE_CONTACT;
}

void addIslandContents(hkpPhysicsSystem* system, hkpSimulationIsland* island, bool bodies, bool rest)
{
    for (hkpEntity* entity : island->m_entities)
    {
        if (bodies) system->addRigidBody(static_cast<hkpRigidBody*>(entity));
        if (!rest) continue;
        // Only the entity's master list is read, so a constraint is not picked up again from its
        // other body. Contact constraints are left out.
        for (const hkpConstraintInternal& record : entity->getConstraintsMaster())
            if (!isContactConstraint(record)) system->addConstraint(record.m_constraint);
    }
    if (!rest) return;
    for (hkpAction* action : island->m_actions)
        if (action) system->addAction(action);
}
} // namespace

void hkpWorld::removePhysicsSystem(const hkpPhysicsSystem* system)
{
    if (!system) return;
    // Constraints and actions go before the bodies, so none of them is still in the world when the
    // bodies it refers to are removed.
    for (hkpConstraintInstance* constraint : system->m_constraints)
        if (constraint) removeConstraint(constraint);
    for (hkpAction* action : system->m_actions)
        if (action) removeAction(action);
    const hkArray<hkpRigidBody*>& bodies = system->m_rigidBodies;
    // The batch call gets the raw array, so a single null entry switches to removal one by one.
    // The cast reads body pointers as entity pointers, which relies on the entity part lying at
    // the start of hkpRigidBody.
    if (!hasNull(bodies))
        removeEntityBatch(reinterpret_cast<hkpEntity* const*>(bodies.begin()), bodies.getSize());
    else
        for (hkpRigidBody* body : bodies)
            if (body) removeEntity(body);
    const hkArray<hkpPhantom*>& phantoms = system->m_phantoms;
    if (!hasNull(phantoms))
        removePhantomBatch(phantoms.begin(), phantoms.getSize());
    else
        for (hkpPhantom* phantom : phantoms)
            if (phantom) removePhantom(phantom);
}

void hkpWorld::getWorldAsSystems(hkArray<hkpPhysicsSystem*>& systemsOut) const
{
    // Each system made here goes into the output array and is not released, so the reference from
    // new passes to the caller.
    hkpPhysicsSystem* system = new hkpPhysicsSystem();
    // Fixed and sleeping bodies first; the world's own fixed body (the first, without a shape) stays out.
    for (int i = 0; i < m_fixedIsland->getEntityCount(); ++i)
    {
        hkpEntity* entity = m_fixedIsland->m_entities[i];
        if (i == 0 && !entity->getCollidable()->getShape()) continue;
        system->addRigidBody(static_cast<hkpRigidBody*>(entity));
    }
    // Only the bodies of sleeping islands go in here; their constraints and actions follow in the
    // last system, after all the bodies they may refer to.
    for (hkpSimulationIsland* island : m_inactiveSimulationIslands)
        addIslandContents(system, island, true, false);
    // The test looks at the islands, not at what was added. If the fixed island holds only the
    // world's shapeless body, an inactive system with no bodies is still put out, ahead of the
    // active one.
    if (m_fixedIsland->getEntityCount() > 0 || !m_inactiveSimulationIslands.isEmpty())
    {
        system->m_active = false;
        systemsOut.pushBack(system);
        system = new hkpPhysicsSystem();
    }
    // The system is pushed before it is filled; the array holds a pointer, so the contents added
    // below still arrive.
    systemsOut.pushBack(system);
    for (hkpSimulationIsland* island : m_activeSimulationIslands)
        addIslandContents(system, island, true, true);
    for (hkpSimulationIsland* island : m_inactiveSimulationIslands)
        addIslandContents(system, island, false, true);
    for (hkpPhantom* phantom : m_phantoms)
    {
        // Phantoms of the broad phase's border are left out, as they are part of the world's
        // border and not of its contents.
        bool border = false;
        if (m_broadPhaseBorder)
            for (hkpAabbPhantom* p : m_broadPhaseBorder->m_phantoms) border |= p == phantom;
        if (!border) system->addPhantom(phantom);
    }
}

hkpConstraintInstance* hkpWorld::createAndAddConstraint(hkpEntity* entityA, hkpEntity* entityB,
                                                        hkpConstraintData* data)
{
    hkpConstraintInstance* constraint = new hkpConstraintInstance(entityA, entityB, data, 1);
    hkpConstraintInstance* added = addConstraint(constraint);
    // Drops the reference from new, so the caller receives none of its own; the constraint lives
    // on through what addConstraint took.
    constraint->removeReference();
    return added;
}

void hkpWorld::detachActionFromEntity(hkpAction* action, hkpEntity* entity)
{
    const int index = entity->m_actions.indexOf(action);
    if (index < 0) return;
    entity->m_actions.removeAt(index);
    hkpSimulationIsland* island = entity->getSimulationIsland();
    // Without this action the island's entities may no longer be connected. The split is only
    // requested here, not carried out.
    if (island) island->m_splitRequested = 1;
    hkArray<hkpEntity*> entities;
    action->getEntities(entities);
    for (hkpEntity* other : entities)
    {
        // The action may still name the entity being detached, so that one is skipped, along with
        // entities outside the world or in the fixed island. The first one left decides where the
        // action lives.
        if (!other || other == entity || !other->getSimulationIsland() ||
            other->getSimulationIsland()->isFixedIsland())
            continue;
        hkpSimulationIsland* target = other->getSimulationIsland();
        if (target != action->m_island)
        {
            // An action records one island, so it leaves the old one before it joins the new.
            if (action->m_island) action->m_island->removeAction(action);
            target->addAction(action);
        }
        return;
    }
    // No other entity outside the fixed island: the action stays where it is.
}

void hkpWorld::attachActionToEntity(hkpAction* action, hkpEntity* entity)
{
    entity->m_actions.pushBack(action);
    hkpSimulationIsland* island = entity->getSimulationIsland();
    // For a fixed entity, or one not in an island, the action is only noted on the entity and its
    // own island stays unchanged.
    if (entity->isFixed() || !island) return;
    if (!action->m_island || action->m_island->isFixedIsland())
    {
        if (action->m_island) action->m_island->removeAction(action);
        island->addAction(action);
    }
    else if (action->m_island != island)
    {
        // The action now ties together bodies of two moving islands, which have to be simulated as
        // one, so the islands are merged and not just the action moved.
        hkpWorldOperationUtil::mergeIslands(this, action->m_island, island);
    }
}

void hkpWorld::collideEntitiesAtCurrentTime(hkpEntity* const* entities, int numEntities)
{
    if (!m_collisionInput || !m_simulation) return;
    const hkReal now = m_simulation->m_currentTime;
    // Works on a copy, so the step info set next does not leak into the world's own input. The
    // interval has no length: at time 2.5 it runs from 2.5 to 2.5.
    hkpProcessCollisionInput input = *m_collisionInput;
    input.m_stepInfo = hkpStepInfo(now, now);
    // Contact processing may ask for changes to the world. The lock lets them be queued until the
    // loops are done, so the collision entries being walked are not altered underneath them.
    lockCriticalOperations();
    std::unique_ptr<hkpProcessCollisionOutput> output(new hkpProcessCollisionOutput(nullptr));
    for (int i = 0; i < numEntities; ++i)
    {
        hkpEntity* entity = entities[i];
        // Null entries and entities of another world, or of none, are skipped. The cast gives the
        // address of the interface part, which is what getWorld is compared with.
        if (!entity || entity->getWorld() != static_cast<const hkpEntityWorldInterface*>(this)) continue;
        for (const hkpLinkedCollidable::CollisionEntry& e : entity->getCollidable()->getCollisionEntries())
        {
            hkpAgentEntry* entry = e.m_agentEntry;
            // A pair of two listed entities runs once, from its first collidable.
            if (entry->m_collidableA != entity->getCollidable())
            {
                bool partnerListed = false;
                // With A and B both listed, the pair runs on A's turn and is skipped on B's. With
                // only B listed, A is not found and the pair runs on B's turn.
                for (int j = 0; j < numEntities; ++j)
                    partnerListed |= entities[j] && entities[j]->getCollidable() == entry->m_collidableA;
                if (partnerListed) continue;
            }
            hkpEntity* a = static_cast<hkpEntity*>(entry->m_collidableA->getOwner());
            // If the first body is fixed, the second body's island is used, so the constraint
            // owner is a moving island whenever one of the two bodies moves.
            hkpSimulationIsland* island =
                a->isFixed()
                    ? static_cast<hkpEntity*>(entry->m_collidableB->getOwner())->getSimulationIsland()
                    : a->getSimulationIsland();
            output->m_constraintOwner = island;
            output->reset();
            // Passing the size of one entry makes the track routine handle just this pair. Without
            // a contact manager the result goes no further than the output, which the next pair
            // resets.
            hkpAgentTrack::process(entry, hkpAgentEntry::ENTRY_SIZE, input, *output);
            if (entry->m_contactMgr)
                entry->m_contactMgr->processContact(*entry->m_collidableA, *entry->m_collidableB, input,
                                                    *output);
        }
    }
    // The outermost unlock, so operations queued during the loops may run here and change islands
    // and entities.
    unlockCriticalOperations();
}

void hkpWorld::collideAllEntitiesAtCurrentTime()
{
    // Active islands first, then sleeping ones. Fixed bodies are not listed and take part only as
    // partners.
    for (int pass = 0; pass < 2; ++pass)
    {
        const hkArray<hkpSimulationIsland*>& list =
            pass == 0 ? m_activeSimulationIslands : m_inactiveSimulationIslands;
        // Entities are copied out of the islands first, because the unlock at the end of the
        // collision may run operations that change those lists.
        hkArray<hkpEntity*> entities;
        for (hkpSimulationIsland* island : list)
            for (hkpEntity* entity : island->m_entities) entities.pushBack(entity);
        collideEntitiesAtCurrentTime(entities.begin(), entities.getSize());
    }
}
