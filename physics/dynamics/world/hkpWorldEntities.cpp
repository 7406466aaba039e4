// What entities and bodies ask of their world, and the world's entity bookkeeping.
#include "physics/base/error/hkMessageHook.h"
#include "physics/base/memory/hkThreadMemory.h"
#include "physics/base/monitor/hkMonitorTimer.h"
#include "physics/collide/broadphase/hkpBroadPhase.h"
#include "physics/collide/broadphase/hkpBroadPhasePairDispatcher.h"
#include "physics/collide/filter/hkpCollisionFilter.h"
#include "physics/collide/shape/hkpShape.h"
#include "physics/collide/util/hkAabb.h"
#include "physics/collide/world/hkpConstraintInstance.h"
#include "physics/constraint/data/hkpConstraintData.h"
#include "physics/constraint/instance/hkpConstraintAttachUtil.h"
#include "physics/dispatch/hkpCollisionDispatcher.h"
#include "physics/dynamics/entity/hkpRigidBody.h"
#include "physics/dynamics/island/hkpWorldOperationUtil.h"
#include "physics/dynamics/world/hkpAction.h"
#include "physics/dynamics/world/hkpSimulationIsland.h"
#include "physics/dynamics/world/hkpWorld.h"
#include "physics/dynamics/world/hkpWorldOperationQueue.h"
#include "physics/dynamics/world/simulation/hkpSimulation.h"

#include <cstring>

namespace
{
const hkUint32 kNotAvailableId = 0x53C94B47;
const hkUint32 kBadResponseTypeId = 0x53C94B48;

// A body added wholly outside the broad phase's extents is accepted (the border, if any, sees it) but
// warned about: the broad phase clamps it to its edge.
void warnIfOutsideBroadPhase(const hkpWorld* world, const hkpEntity* entity, const hkAabb& aabb)
{
    const hkVector4* extents = world->m_broadPhaseExtents;
    for (int axis = 0; axis < 3; ++axis)
    {
        if (aabb.m_max(axis) >= extents[0](axis) && aabb.m_min(axis) <= extents[1](axis)) continue;
        hkMessageHook::sendf(
            hkMessageHook::MESSAGE_WARNING, hkpWorld::ENTITY_OUTSIDE_BROAD_PHASE_ID, hkpWorld::SOURCE_FILE,
            __LINE__,
            "entity %u is added wholly outside the broad phase (axis %d: %g to %g, the broad "
            "phase %g to %g)",
            unsigned(entity->getUid()), axis, double(aabb.m_min(axis)), double(aabb.m_max(axis)),
            double(extents[0](axis)), double(extents[1](axis)));
        return;
    }
}

// What keeps a constraint out of the world, or null: the solver would spread the numbers of a faulty
// joint through its whole island, and a joint of a body with itself holds nothing.
// A missing entity B stands for the world's fixed body, which may be entity A as well.
const char* findReasonToRefuse(const hkpWorld& world, const hkpConstraintInstance& constraint)
{
    if (!constraint.getEntityA()) return "it has no entity A";
    const hkpConstraintData* data = constraint.getData();
    if (!data) return "it has no data";
    const hkpEntity* b = constraint.getEntityB() ? constraint.getEntityB() : world.getFixedRigidBody();
    if (b == constraint.getEntityA()) return "it joins a body to itself";
    return data->checkSettings();
}

// While the world is locked the operation on the object is queued: answers true when it was.
bool queueWhenLocked(hkpWorld* world, hkpWorldOperation::Type type, hkReferencedObject* object)
{
    if (world->m_criticalOperationsLockCount == 0) return false;
    hkpWorldOperation::BaseOperation op;
    op.m_type = type;
    op.m_object = object;
    world->queueOperation(op);
    return true;
}

} // namespace

hkpEntity* hkpWorld::addEntity(hkpEntity* entity, int activation)
{
    if (!entity) return nullptr;
    // Queued whatever the entity's membership now: a removal queued before this add may take it out
    // first. The executor looks again when it runs.
    if (m_criticalOperationsLockCount != 0)
    {
        hkpWorldOperation::BaseOperation op;
        op.m_type = hkpWorldOperation::ENTITY_ADD;
        op.m_object = entity;
        op.m_word = hkUlong(activation);
        queueOperation(op);
        return nullptr;
    }
    if (entity->getWorld()) return nullptr;
    lockCriticalOperations();
    entity->addReference();
    entity->m_world = this;
    entity->m_uid = ++m_lastEntityUid;
    m_criticalOperationsAllowed = false;
    const bool active = activation == hkpRigidBody::HK_ENTITY_ACTIVATION_DO_ACTIVATE;
    hkpWorldOperationUtil::addEntityToIsland(this, entity, active || !m_wantDeactivation);
    m_criticalOperationsAllowed = true;
    if (entity->getCollidable()->getShape())
    {
        hkAabb aabb;
        calcBroadPhaseAabb(*entity, aabb);
        warnIfOutsideBroadPhase(this, entity, aabb);
    }
    addEntityToBroadPhase(*entity);
    fireEntityAdded(entity);
    entity->fireEntityAdded();
    unlockCriticalOperations();
    return entity;
}

bool hkpWorld::removeEntity(hkpEntity* entity)
{
    if (!entity) return false;
    if (queueWhenLocked(this, hkpWorldOperation::ENTITY_REMOVE, entity)) return false;
    if (entity->getWorld() != static_cast<hkpEntityWorldInterface*>(this)) return false;
    lockCriticalOperations();
    hkpWorldOperationUtil::wakeIslandsTouching(this, entity, true);
    // The agents go with the broad-phase entry (their contact constraints with them) before the callbacks.
    removeEntityFromBroadPhase(*entity);
    releaseEntityOutsideBroadPhase(entity);
    unlockCriticalOperations();
    return true;
}

void hkpWorld::releaseEntityOutsideBroadPhase(hkpEntity* entity)
{
    fireEntityRemoved(entity);
    entity->fireEntityRemoved();
    m_criticalOperationsAllowed = false;
    hkpWorldOperationUtil::removeEntityFromIsland(this, entity);
    m_criticalOperationsAllowed = true;
    entity->m_world = nullptr;
    entity->removeReference();
}

void hkpWorld::addEntityBatch(hkpEntity* const* entities, int numEntities, int activation)
{
    if (numEntities <= 0) return;
    if (m_criticalOperationsLockCount != 0)
    {
        hkpWorldOperationQueue::queueBatch(this, hkpWorldOperation::ENTITY_BATCH_ADD,
                                           reinterpret_cast<const void* const*>(entities), numEntities,
                                           hkUint8(activation));
        return;
    }
    hkMonitorTimer timer("LtAddEntities", "lt");
    timer.split("Stinit");
    lockCriticalOperations();
    // Every entity joins an island first; the broad phase then takes them in one batch, and every new pair
    // (a growing list: none is dropped) gets its agent.
    hkArray<hkpBroadPhaseHandle*> handles;
    hkArray<hkAabb> aabbs;
    // The entities this batch adds: not those already in a world, nor a second mention of one.
    hkArray<hkpEntity*> added;
    handles.reserve(numEntities);
    aabbs.reserve(numEntities);
    added.reserve(numEntities);
    const bool active = activation == hkpRigidBody::HK_ENTITY_ACTIVATION_DO_ACTIVATE || !m_wantDeactivation;
    // With islands, the batch's dynamic entities share one new island that asks for a split check: the
    // maintenance separates what does not touch.
    hkpSimulationIsland* batchIsland = nullptr;
    if (m_wantSimulationIslands)
    {
        batchIsland = new hkpSimulationIsland(this);
        batchIsland->m_splitRequested = 1;
        batchIsland->m_isInActiveIslandsArray = active ? 1 : 0;
        batchIsland->m_activeMark = active ? 1 : 0;
    }
    for (int i = 0; i < numEntities; ++i)
    {
        hkpEntity* entity = entities[i];
        if (!entity || entity->getWorld()) continue;
        added.pushBack(entity);
        entity->addReference();
        entity->m_world = this;
        entity->m_uid = ++m_lastEntityUid;
        if (batchIsland && !entity->isFixed())
            batchIsland->internalAddEntity(entity);
        else
            hkpWorldOperationUtil::addEntityToIsland(this, entity, active);
        if (!entity->getCollidable()->getShape()) continue;
        hkAabb aabb;
        calcBroadPhaseAabb(*entity, aabb);
        warnIfOutsideBroadPhase(this, entity, aabb);
        handles.pushBack(entity->getCollidable()->getBroadPhaseHandle());
        aabbs.pushBack(aabb);
    }
    if (batchIsland && batchIsland->getEntityCount() > 0)
    {
        batchIsland->m_splitCheckFrameCounter = hkUint8(batchIsland->m_entities[0]->getUid());
        hkArray<hkpSimulationIsland*>& list =
            active ? m_activeSimulationIslands : m_inactiveSimulationIslands;
        batchIsland->m_storageIndex = hkUint16(list.getSize());
        list.pushBack(batchIsland);
    }
    else if (batchIsland)
    {
        batchIsland->removeReference();
    }
    if (m_broadPhase && !handles.isEmpty())
    {
        timer.split("StBroadphase");
        hkArray<hkpBroadPhasePair> newPairs;
        newPairs.reserve(m_broadPhaseQuerySize);
        m_broadPhase->addObjectBatch(handles, aabbs, newPairs);
        timer.split("StCreateAgents");
        if (!newPairs.isEmpty())
            m_broadPhaseDispatcher->addPairs(newPairs.begin(), newPairs.getSize(), m_collisionFilter);
    }
    timer.split("StAddedCb");
    for (hkpEntity* entity : added)
    {
        fireEntityAdded(entity);
        entity->fireEntityAdded();
    }
    unlockCriticalOperations();
}

void hkpWorld::removeEntityBatch(hkpEntity* const* entities, int numEntities)
{
    if (numEntities <= 0) return;
    if (m_criticalOperationsLockCount != 0)
    {
        hkpWorldOperationQueue::queueBatch(this, hkpWorldOperation::ENTITY_BATCH_REMOVE,
                                           reinterpret_cast<const void* const*>(entities), numEntities);
        return;
    }
    hkMonitorTimer timer("LtRemEntities", "lt");
    timer.split("StInit+CallBck");
    lockCriticalOperations();
    // The agents go first, then every broad-phase entry in one batch (the lost pairs reach the phantoms),
    // then the callbacks and the islands.
    hkArray<hkpEntity*> leaving;
    hkArray<hkpBroadPhaseHandle*> handles;
    for (int i = 0; i < numEntities; ++i)
    {
        hkpEntity* entity = entities[i];
        if (!entity || entity->getWorld() != static_cast<hkpEntityWorldInterface*>(this) ||
            leaving.indexOf(entity) >= 0)
            continue;
        leaving.pushBack(entity);
        hkpWorldOperationUtil::wakeIslandsTouching(this, entity, true);
        resetCollisionInformation(*entity);
        if (entity->getCollidable()->getShape())
            handles.pushBack(entity->getCollidable()->getBroadPhaseHandle());
    }
    if (m_broadPhase && !handles.isEmpty())
    {
        timer.split("StBroadPhase");
        hkArray<hkpBroadPhasePair> lostPairs;
        lostPairs.reserve(m_broadPhaseQuerySize);
        m_broadPhase->removeObjectBatch(handles, lostPairs);
        timer.split("StDelAgents");
        if (!lostPairs.isEmpty()) m_broadPhaseDispatcher->removePairs(lostPairs.begin(), lostPairs.getSize());
    }
    timer.split("StRemoveCb");
    for (hkpEntity* entity : leaving) releaseEntityOutsideBroadPhase(entity);
    unlockCriticalOperations();
}

void hkpWorld::activateRegionAroundAabb(const hkAabb& aabb)
{
    if (m_criticalOperationsLockCount != 0)
    {
        void* block = hkThreadMemory::getInstance().allocateChunk(hkpWorldOperation::BLOCK_SIZE,
                                                                  hkpWorldOperation::MEMORY_CLASS_BLOCK);
        if (!block) return;
        memcpy(block, &aabb, sizeof(hkAabb));
        hkpWorldOperation::BaseOperation op;
        op.m_type = hkpWorldOperation::ACTIVATE_REGION;
        op.m_block = block;
        queueOperation(op);
        return;
    }
    if (!m_broadPhase) return;
    hkArray<hkpBroadPhasePair> pairs;
    m_broadPhase->querySingleAabb(aabb, pairs);
    for (const hkpBroadPhasePair& pair : pairs)
    {
        const hkpTypedBroadPhaseHandle* handle = static_cast<const hkpTypedBroadPhaseHandle*>(pair.m_b);
        if (handle->getType() != hkpTypedBroadPhaseHandle::BROAD_PHASE_ENTITY) continue;
        hkpEntity* entity =
            static_cast<hkpEntity*>(static_cast<hkpCollidable*>(handle->getOwner())->getOwner());
        hkpSimulationIsland* island = entity->getSimulationIsland();
        if (island && !island->isFixedIsland()) hkpWorldOperationUtil::markIslandActive(this, island);
    }
}

hkpConstraintInstance* hkpWorld::addConstraint(hkpConstraintInstance* constraint)
{
    if (!constraint) return nullptr;
    if (const char* reason = findReasonToRefuse(*this, *constraint))
    {
        hkMessageHook::sendf(hkMessageHook::MESSAGE_WARNING, CONSTRAINT_REFUSED_ID, SOURCE_FILE, __LINE__,
                             "Constraint refused: %s.", reason);
        return nullptr;
    }
    if (queueWhenLocked(this, hkpWorldOperation::CONSTRAINT_ADD, constraint)) return nullptr;
    if (constraint->getOwner()) return nullptr;
    constraint->fillMissingEntityWithFixedBody();
    hkpEntity* a = constraint->getEntityA();
    hkpEntity* b = constraint->getEntityB();
    if (!b || a->getWorld() != static_cast<hkpEntityWorldInterface*>(this) ||
        b->getWorld() != static_cast<hkpEntityWorldInterface*>(this))
    {
        hkMessageHook::sendf(hkMessageHook::MESSAGE_ERROR, kNotAvailableId, SOURCE_FILE, __LINE__,
                             "a constraint is added only when both its entities are in the world");
        return nullptr;
    }
    lockCriticalOperations();
    hkpConstraintAttachUtil::attachConstraint(constraint);
    fireConstraintAdded(constraint);
    unlockCriticalOperations();
    return constraint;
}

void hkpWorld::addConstraintBatch(hkpConstraintInstance* const* constraints, int numConstraints)
{
    for (int i = 0; i < numConstraints; ++i) addConstraint(constraints[i]);
}

bool hkpWorld::removeConstraint(hkpConstraintInstance* constraint)
{
    if (!constraint) return false;
    if (queueWhenLocked(this, hkpWorldOperation::CONSTRAINT_REMOVE, constraint)) return false;
    if (!constraint->getOwner()) return false;
    hkpWorldOperationUtil::removeConstraintLocked(this, constraint, true);
    return true;
}

hkpAction* hkpWorld::addAction(hkpAction* action)
{
    if (!action) return nullptr;
    if (queueWhenLocked(this, hkpWorldOperation::ACTION_ADD, action)) return nullptr;
    if (action->m_world) return nullptr;
    hkArray<hkpEntity*> entities;
    action->getEntities(entities);
    // An entity outside this world has no island to join and would be moved by an action the world steps
    // without it; the queued add skips such an action by the same rule.
    for (const hkpEntity* entity : entities)
        if (entity && entity->getWorld() != static_cast<const hkpEntityWorldInterface*>(this))
        {
            hkMessageHook::sendf(hkMessageHook::MESSAGE_WARNING, ACTION_REFUSED_ID, SOURCE_FILE, __LINE__,
                                 "Action refused: an entity it acts on is not in this world.");
            return nullptr;
        }
    lockCriticalOperations();
    action->addReference();
    action->m_world = this;
    // The action joins its entities' islands into one and lives there (with the fixed island's entities
    // left out); an action of fixed entities only is kept by no island.
    hkpEntity* first = nullptr;
    for (hkpEntity* entity : entities)
    {
        if (!entity || entity->isFixed() || !entity->getSimulationIsland()) continue;
        if (!first)
            first = entity;
        else if (first->getSimulationIsland() != entity->getSimulationIsland())
            hkpWorldOperationUtil::mergeIslands(this, first->getSimulationIsland(),
                                                entity->getSimulationIsland());
        entity->m_actions.pushBack(action);
    }
    for (hkpEntity* entity : entities)
        if (entity && entity->isFixed()) entity->m_actions.pushBack(action);
    // An action of fixed entities only goes to the first entity's island.
    if (!first && !entities.isEmpty() && entities[0] && entities[0]->getSimulationIsland())
        first = entities[0];
    if (first) first->getSimulationIsland()->addAction(action);
    fireActionAdded(action);
    unlockCriticalOperations();
    return action;
}

void hkpWorld::removeAction(hkpAction* action)
{
    if (!action) return;
    if (queueWhenLocked(this, hkpWorldOperation::ACTION_REMOVE, action)) return;
    if (action->m_world != this) return;
    lockCriticalOperations();
    fireActionRemoved(action);
    hkArray<hkpEntity*> entities;
    action->getEntities(entities);
    for (hkpEntity* entity : entities)
    {
        if (!entity) continue;
        const int index = entity->m_actions.indexOf(action);
        if (index >= 0) entity->m_actions.removeAt(index);
    }
    hkpSimulationIsland* island = action->m_island;
    if (island) island->removeAction(action);
    action->m_world = nullptr;
    action->removeReference();
    // The island compacts its action list when the dirty list is processed.
    if (island && !island->isFixedIsland()) hkpWorldOperationUtil::putOnDirtyList(this, island);
    unlockCriticalOperations();
}

void hkpWorld::splitRequestedIslands()
{
    lockCriticalOperations();
    hkpWorldOperationUtil::splitRequestedIslands(this);
    unlockCriticalOperations();
}

void hkpWorld::processDirtyIslands()
{
    lockCriticalOperations();
    hkpWorldOperationUtil::processDirtyIslands(this);
    unlockCriticalOperations();
}

int hkpWorld::validResponseType(const hkpEntity* entity) const
{
    const int type = entity->getMaterial().getResponseType();
    if (type >= 0 && type < hkpCollisionDispatcher::MAX_RESPONSE_TYPES) return type;
    hkMessageHook::sendf(hkMessageHook::MESSAGE_WARNING, kBadResponseTypeId, SOURCE_FILE, __LINE__,
                         "response type %d of entity %u is not 0 to 7; using 0", type,
                         unsigned(entity->getUid()));
    return 0;
}

void hkpWorld::calcBroadPhaseAabb(hkpEntity& entity, hkAabb& aabbOut) const
{
    const hkpCollidable* collidable = entity.getCollidable();
    const hkReal tolerance = m_collisionInput ? m_collisionInput->m_tolerance * 0.5f : 0.0f;
    collidable->getShape()->getAabb(collidable->getTransform(), tolerance, aabbOut);
}

void hkpWorld::queueOperation(const hkpEntityWorldOperation& operation)
{
    typedef hkpEntityWorldOperation E;
    hkpWorldOperation::BaseOperation op;
    op.m_type = operation.m_type;
    op.m_object = operation.m_object;
    switch (operation.m_type)
    {
        case E::SET_RIGID_BODY_MOTION_TYPE:
            op.m_bytes[0] = operation.m_bytes[0];
            op.m_bytes[1] = operation.m_bytes[1];
            op.m_bytes[2] = operation.m_bytes[2];
            break;
        case E::SET_WORLD_OBJECT_SHAPE:
            op.m_secondObject = const_cast<hkpShape*>(operation.m_shape);
            break;
        case E::SET_POSITION_AND_ROTATION:
        case E::APPLY_POINT_IMPULSE:
        {
            // The 32-byte block the executor frees.
            void* block = hkThreadMemory::getInstance().allocateChunk(hkpWorldOperation::BLOCK_SIZE,
                                                                      hkpWorldOperation::MEMORY_CLASS_BLOCK);
            if (!block)
            {
                hkMessageHook::sendf(hkMessageHook::MESSAGE_ERROR, OPERATION_DROPPED_ID, SOURCE_FILE,
                                     __LINE__, "no memory for the queued operation %d; it is dropped",
                                     int(op.m_type));
                return;
            }
            memcpy(block, operation.m_vectors, hkpWorldOperation::BLOCK_SIZE);
            op.m_pointer = block;
            break;
        }
        case E::SET_LINEAR_VELOCITY:
        case E::SET_ANGULAR_VELOCITY:
        case E::APPLY_LINEAR_IMPULSE:
        case E::APPLY_ANGULAR_IMPULSE:
            for (int i = 0; i < 3; ++i) op.m_floats[i] = operation.m_vectors[0](i);
            break;
        default:
            break;
    }
    queueOperation(op);
}

int hkpWorld::getEntityIslandActivity(const hkpEntity& entity) const
{
    const hkpSimulationIsland* island = entity.getSimulationIsland();
    return island ? island->m_activeMark : 0;
}

void hkpWorld::markEntityIslandActive(hkpEntity& entity)
{
    hkpSimulationIsland* island = entity.getSimulationIsland();
    if (island && !island->isFixedIsland()) hkpWorldOperationUtil::markIslandActive(this, island);
}

void hkpWorld::deactivateEntityIsland(hkpEntity& entity)
{
    // With islands off the shared island never sleeps.
    hkpSimulationIsland* island = entity.getSimulationIsland();
    if (island && !island->isFixedIsland()) hkpWorldOperationUtil::markIslandInactive(this, island);
}

void hkpWorld::getDeactivationCounters(hkUint8 countersOut[3]) const
{
    for (int i = 0; i < 3; ++i) countersOut[i] = m_dynamicsStepInfo.m_solverInfo.m_deactivationCounters[i];
}

hkUint32 hkpWorld::getShapeTypeMask(int shapeType) const
{
    return m_collisionDispatcher ? m_collisionDispatcher->getTypeMask(shapeType) : (1u << shapeType);
}

void hkpWorld::removeEntityFromBroadPhase(hkpEntity& entity)
{
    if (!entity.getCollidable()->getShape() || !m_broadPhase) return;
    resetCollisionInformation(entity);
    hkArray<hkpBroadPhasePair> lostPairs;
    m_broadPhase->removeObject(entity.getCollidable()->getBroadPhaseHandle(), lostPairs);
    if (!lostPairs.isEmpty()) m_broadPhaseDispatcher->removePairs(lostPairs.begin(), lostPairs.getSize());
}

void hkpWorld::addEntityToBroadPhase(hkpEntity& entity)
{
    if (!entity.getCollidable()->getShape() || !m_broadPhase) return;
    hkAabb aabb;
    calcBroadPhaseAabb(entity, aabb);
    hkArray<hkpBroadPhasePair> newPairs;
    m_broadPhase->addObject(entity.getCollidable()->getBroadPhaseHandle(), aabb, newPairs);
    if (!newPairs.isEmpty())
        m_broadPhaseDispatcher->addPairs(newPairs.begin(), newPairs.getSize(), m_collisionFilter);
}

void hkpWorld::resetCollisionInformation(hkpEntity& entity)
{
    // The entity's agents go with their contact managers. A body asleep against it (it leaves, is moved
    // or takes another shape) wakes: what held it may be gone.
    hkpWorldOperationUtil::wakeIslandsTouching(this, &entity, false);
    hkpWorldOperationUtil::removeAgentsOfEntity(this, &entity);
}

void hkpWorld::recollideMovedEntity(hkpEntity& entity)
{
    // A body asleep against it wakes: what held it may have moved away.
    hkpWorldOperationUtil::wakeIslandsTouching(this, &entity, false);
    if (!m_simulation) return;
    hkpEntity* moved = &entity;
    // Its box is computed again and its pending times of impact go; its agents stay, with their contact
    // managers and points, so that a pair that still overlaps is never lost and found again as a new one.
    m_simulation->resetCollisionInformationForEntities(&moved, 1, this, true);
    if (!entity.getCollidable()->getShape()) return;
    // The broad phase ends the pairs the body left and begins those it reached, and every agent of the
    // body runs at once: the next solve sees the contacts of where the bodies are, not of where they were.
    m_simulation->reintegrateAndRecollideEntities(&moved, 1, this,
                                                  hkpSimulation::RR_MODE_RECOLLIDE_BROADPHASE |
                                                      hkpSimulation::RR_MODE_RECOLLIDE_NARROWPHASE);
}

void hkpWorld::updateBroadPhase(hkpEntity& entity)
{
    if (m_criticalOperationsLockCount != 0)
    {
        hkpWorldOperation::BaseOperation op;
        op.m_type = hkpWorldOperation::ENTITY_UPDATE_BROAD_PHASE;
        op.m_object = &entity;
        queueOperation(op);
        return;
    }
    entity.updateAabb();
    if (!entity.getCollidable()->getShape() || !m_broadPhase) return;
    lockCriticalOperations();
    hkAabb aabb;
    calcBroadPhaseAabb(entity, aabb);
    hkpBroadPhaseHandle* handle = entity.getCollidable()->getBroadPhaseHandle();
    hkArray<hkpBroadPhasePair> newPairs;
    hkArray<hkpBroadPhasePair> lostPairs;
    m_broadPhase->updateAabbs(&handle, &aabb, 1, newPairs, lostPairs);
    if (!newPairs.isEmpty() || !lostPairs.isEmpty())
    {
        hkpBroadPhasePairDispatcher::removeDuplicates(newPairs, lostPairs);
        if (!lostPairs.isEmpty()) m_broadPhaseDispatcher->removePairs(lostPairs.begin(), lostPairs.getSize());
        if (!newPairs.isEmpty())
            m_broadPhaseDispatcher->addPairs(newPairs.begin(), newPairs.getSize(), m_collisionFilter);
    }
    unlockCriticalOperations();
}
