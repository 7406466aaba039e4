// What entities and bodies ask of their world, and the world's entity bookkeeping.
#include "physics/base/error/hkMessageHook.h"
#include "physics/base/memory/hkThreadMemory.h"
#include "physics/collide/shape/hkpShape.h"
#include "physics/dispatch/hkpCollisionDispatcher.h"
#include "physics/dynamics/entity/hkpRigidBody.h"
#include "physics/dynamics/world/hkpSimulationIsland.h"
#include "physics/dynamics/world/hkpWorld.h"
#include "physics/dynamics/world/hkpWorldCallbackUtil.h"

#include <cstring>

namespace
{
const hkUint32 kNotAvailableId = 0x53C94B47;

void reportNotAvailable(const char* operation)
{
    hkMessageHook::sendf(hkMessageHook::MESSAGE_WARNING, kNotAvailableId, hkpWorld::SOURCE_FILE, __LINE__,
                         "%s is not available in this world yet; nothing was done", operation);
}
} // namespace

hkpEntity* hkpWorld::addEntity(hkpEntity* entity, int activation)
{
    if (!entity || entity->getWorld()) return nullptr;
    if (m_criticalOperationsLockCount != 0)
    {
        hkpWorldOperation::BaseOperation op;
        op.m_type = hkpWorldOperation::ENTITY_ADD;
        op.m_object = entity;
        op.m_word = hkUlong(activation);
        queueOperation(op);
        return nullptr;
    }
    lockCriticalOperations();
    entity->addReference();
    entity->m_world = this;
    entity->m_uid = ++m_lastEntityUid;
    // The island choice below is the bookkeeping only; the broad phase, agents, activation and island
    // merging come with the bodies-in-the-world work.
    m_criticalOperationsAllowed = false;
    hkpSimulationIsland* island = nullptr;
    if (entity->isFixed())
        island = m_fixedIsland;
    else if (!m_wantSimulationIslands)
        island = m_activeSimulationIslands[0];
    else
    {
        island = new hkpSimulationIsland(this);
        island->m_storageIndex = hkUint16(m_activeSimulationIslands.getSize());
        m_activeSimulationIslands.pushBack(island);
    }
    island->internalAddEntity(entity);
    m_criticalOperationsAllowed = true;
    fireEntityAdded(entity);
    fireEntityAddedToEntity(entity);
    unlockCriticalOperations();
    return entity;
}

bool hkpWorld::removeEntity(hkpEntity* entity)
{
    if (!entity || entity->getWorld() != static_cast<hkpEntityWorldInterface*>(this)) return false;
    if (m_criticalOperationsLockCount != 0)
    {
        hkpWorldOperation::BaseOperation op;
        op.m_type = hkpWorldOperation::ENTITY_REMOVE;
        op.m_object = entity;
        queueOperation(op);
        return false;
    }
    m_criticalOperationsLockCount = 1;
    fireEntityRemoved(entity);
    fireEntityRemovedFromEntity(entity);
    m_criticalOperationsAllowed = false;
    hkpSimulationIsland* island = entity->getSimulationIsland();
    if (island)
    {
        island->internalRemoveEntity(entity);
        // A dynamic island of its own goes when it empties; the shared and the fixed island stay.
        if (island != m_fixedIsland && m_wantSimulationIslands && island->getEntityCount() == 0)
        {
            hkArray<hkpSimulationIsland*>& list =
                island->m_isInActiveIslandsArray ? m_activeSimulationIslands : m_inactiveSimulationIslands;
            const int index = island->m_storageIndex;
            if (index < list.getSize() && list[index] == island)
            {
                list[index] = list.back();
                list[index]->m_storageIndex = hkUint16(index);
                list.popBack();
            }
            delete island;
        }
    }
    m_criticalOperationsAllowed = true;
    entity->m_world = nullptr;
    entity->removeReference();
    unlockCriticalOperations();
    return true;
}

void hkpWorld::addEntityBatch(hkpEntity* const* entities, int numEntities, int activation)
{
    if (m_criticalOperationsLockCount != 0)
    {
        hkpWorldOperation::BaseOperation op;
        op.m_type = hkpWorldOperation::ENTITY_BATCH_ADD;
        op.m_array = reinterpret_cast<hkReferencedObject**>(const_cast<hkpEntity**>(entities));
        op.m_count = hkUint16(numEntities);
        op.m_bytes[2] = hkUint8(activation);
        queueOperation(op);
        return;
    }
    for (int i = 0; i < numEntities; ++i) addEntity(entities[i], activation);
}

void hkpWorld::removeEntityBatch(hkpEntity* const* entities, int numEntities)
{
    if (m_criticalOperationsLockCount != 0)
    {
        hkpWorldOperation::BaseOperation op;
        op.m_type = hkpWorldOperation::ENTITY_BATCH_REMOVE;
        op.m_array = reinterpret_cast<hkReferencedObject**>(const_cast<hkpEntity**>(entities));
        op.m_count = hkUint16(numEntities);
        queueOperation(op);
        return;
    }
    for (int i = 0; i < numEntities; ++i) removeEntity(entities[i]);
}

void hkpWorld::activateRegionAroundAabb(const hkAabb&)
{
    reportNotAvailable("activateRegionAroundAabb");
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
                hkMessageHook::sendf(hkMessageHook::MESSAGE_ERROR, ALLOCATION_FAILED_ID, SOURCE_FILE,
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
    // Moving the island to the active list comes with the island operations.
    hkpSimulationIsland* island = entity.getSimulationIsland();
    if (island && island != m_fixedIsland) island->m_activeMark = 1;
}

void hkpWorld::deactivateEntityIsland(hkpEntity& entity)
{
    // With islands off the shared island never sleeps; the move to the inactive list comes with the
    // island operations.
    hkpSimulationIsland* island = entity.getSimulationIsland();
    if (island && island != m_fixedIsland && m_wantDeactivation) island->m_activeMark = 0;
}

void hkpWorld::getDeactivationCounters(hkUint8 countersOut[3]) const
{
    for (int i = 0; i < 3; ++i) countersOut[i] = m_dynamicsStepInfo.m_solverInfo.m_deactivationCounters[i];
}

hkUint32 hkpWorld::getShapeTypeMask(int shapeType) const
{
    return m_collisionDispatcher ? m_collisionDispatcher->getTypeMask(shapeType) : (1u << shapeType);
}

void hkpWorld::removeEntityFromBroadPhase(hkpEntity&)
{
    // The entity's broad-phase entry comes with the bodies-in-the-world work.
}

void hkpWorld::addEntityToBroadPhase(hkpEntity&)
{
    // The entity's broad-phase entry comes with the bodies-in-the-world work.
}

void hkpWorld::resetCollisionInformation(hkpEntity&)
{
    // Agents come with the agent-creation work.
}

void hkpWorld::updateBroadPhase(hkpEntity& entity)
{
    // The broad-phase update of the new box comes with the bodies-in-the-world work.
    entity.updateAabb();
}

void hkpWorld::fireEntityShapeSet(hkpEntity& entity)
{
    hkpFireListenerList(m_entityListeners, "TtsetShapeCb",
                        [&](hkpEntityListener* l) { l->entityShapeSetCallback(&entity); });
}

void hkpWorld::changeMotionType(hkpRigidBody&, int, int, int)
{
    reportNotAvailable("changing a body's motion type in a world");
}
