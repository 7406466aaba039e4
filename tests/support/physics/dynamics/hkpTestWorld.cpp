/*
 * Plays the world's part for entities without simulating anything. Entities join and leave through
 * addEntity and removeEntity, which keep the reference, the back pointer and the island activity
 * in step. Operations handed to queueOperation wait in m_pending until the lock count falls to 0
 * or a test runs them directly, and are then turned back into calls on the bodies. Most other
 * notifications just append a line to m_log, so a test can check which calls came and in what
 * order.
 */
#include "tests/support/physics/dynamics/hkpTestWorld.h"

#include "physics/dynamics/entity/hkpRigidBody.h"

#include <algorithm>

hkpTestWorld::hkpTestWorld(hkReal extent, hkReal tolerance)
{
    m_input.m_tolerance = tolerance;
    // The broad phase's conversion: [-extent, extent] onto [0, 2^31 - 2^17], the maxima one unit up.
    const hkReal scale = hkReal(0x7ffe0000) / (2.0f * extent);
    // At an extent of 1000 the scale is about 1073676 integer steps per unit of length, which puts
    // the coordinate 0 near the middle of the range, at about 1073676288. An extent of 0 would
    // divide by zero.
    m_input.m_aabb32Info.m_bitScale.setAll(scale);
    m_input.m_aabb32Info.m_bitOffsetLow.setAll(extent);
    m_input.m_aabb32Info.m_bitOffsetHigh.setAll(extent + 1.0f / scale);
}

// Takes entities out from the back; each removal shrinks m_entities, which ends the loop, and
// clears the entity's pointer to this world before it is gone.
hkpTestWorld::~hkpTestWorld()
{
    while (!m_entities.empty()) removeEntity(m_entities.back());
}

void hkpTestWorld::addEntity(hkpEntity* entity)
{
    entity->addReference();
    entity->m_world = this;
    // Uids count up from 0 in order of adding and are not reused after a removal; an entity added
    // again gets a new one.
    entity->m_uid = m_nextUid++;
    m_islandActivity[entity] = 1;
    entity->updateChildShapeAabbStorage(this, entity->getShape());
    m_entities.push_back(entity);
}

void hkpTestWorld::removeEntity(hkpEntity* entity)
{
    auto it = std::find(m_entities.begin(), m_entities.end(), entity);
    // An entity that is not in this world is left untouched, so its reference count stays
    // balanced.
    if (it == m_entities.end()) return;
    m_entities.erase(it);
    m_islandActivity.erase(entity);
    entity->updateChildShapeAabbStorage(nullptr, nullptr);
    entity->m_world = nullptr;
    // Has to come last: this may be the final reference, and the lines above still use the entity.
    entity->removeReference();
}

// Only stores the operation, even when the world is not locked.
void hkpTestWorld::queueOperation(const hkpEntityWorldOperation& operation)
{
    m_pending.push_back(operation);
    m_log.push_back("queue " + std::to_string(operation.m_type));
}

void hkpTestWorld::lockCriticalOperations()
{
    ++m_lockCount;
    m_log.push_back("lock");
}

void hkpTestWorld::unlockCriticalOperationsAndExecutePending()
{
    --m_lockCount;
    m_log.push_back("unlock");
    // Locks nest: after two locks the first unlock leaves the count at 1 and the queue untouched,
    // and the second runs it. The count has already dropped by then, so bodies called from the
    // queue see an unlocked world.
    if (m_lockCount == 0) executePendingOperations();
}

void hkpTestWorld::executePendingOperations()
{
    std::vector<hkpEntityWorldOperation> pending;
    // Emptying the member first keeps the loop valid if a body queues something while it runs;
    // such an operation lands in m_pending and waits for the next run.
    pending.swap(m_pending);
    for (const hkpEntityWorldOperation& op : pending)
    {
        hkpRigidBody* body = static_cast<hkpRigidBody*>(op.m_object);
        // Built for every operation, but only SET_POSITION_AND_ROTATION reads it; for the others
        // the second vector may hold something else, or nothing of use.
        const hkQuaternion rotation(op.m_vectors[1](0), op.m_vectors[1](1), op.m_vectors[1](2),
                                    op.m_vectors[1](3));
        switch (op.m_type)
        {
            case hkpEntityWorldOperation::SET_RIGID_BODY_MOTION_TYPE:
                body->setMotionType(op.m_bytes[0], op.m_bytes[1], op.m_bytes[2]);
                break;
            case hkpEntityWorldOperation::SET_WORLD_OBJECT_SHAPE:
                body->setShape(op.m_shape);
                break;
            case hkpEntityWorldOperation::UPDATE_BROAD_PHASE_AFTER_MOVE:
                body->updateBroadPhaseAfterMove();
                break;
            case hkpEntityWorldOperation::SET_POSITION_AND_ROTATION:
                body->setPositionAndRotation(op.m_vectors[0], rotation);
                break;
            case hkpEntityWorldOperation::SET_LINEAR_VELOCITY:
                body->setLinearVelocity(op.m_vectors[0]);
                break;
            case hkpEntityWorldOperation::SET_ANGULAR_VELOCITY:
                body->setAngularVelocity(op.m_vectors[0]);
                break;
            case hkpEntityWorldOperation::APPLY_LINEAR_IMPULSE:
                body->applyLinearImpulse(op.m_vectors[0]);
                break;
            case hkpEntityWorldOperation::APPLY_POINT_IMPULSE:
                // The slots are passed in reverse, the second vector first; whoever fills the
                // operation must keep to that layout.
                body->applyPointImpulse(op.m_vectors[1], op.m_vectors[0]);
                break;
            case hkpEntityWorldOperation::APPLY_ANGULAR_IMPULSE:
                body->applyAngularImpulse(op.m_vectors[0]);
                break;
            case hkpEntityWorldOperation::ADD_REFERENCE:
                op.m_object->addReference();
                break;
            case hkpEntityWorldOperation::REMOVE_REFERENCE:
                op.m_object->removeReference();
                break;
            case hkpEntityWorldOperation::ACTIVATE_ENTITY:
                body->activate();
                break;
            case hkpEntityWorldOperation::DEACTIVATE_ENTITY:
                body->deactivate();
                break;
            default:
                break;
        }
    }
}

int hkpTestWorld::getEntityIslandActivity(const hkpEntity& entity) const
{
    auto it = m_islandActivity.find(&entity);
    // An entity without an entry reads as 0, the same as one whose island was deactivated.
    return it == m_islandActivity.end() ? 0 : it->second;
}

void hkpTestWorld::markEntityIslandActive(hkpEntity& entity)
{
    m_islandActivity[&entity] = 1;
    m_log.push_back("activate");
}

void hkpTestWorld::deactivateEntityIsland(hkpEntity& entity)
{
    m_islandActivity[&entity] = 0;
    m_log.push_back("deactivate");
}

void hkpTestWorld::getDeactivationCounters(hkUint8 countersOut[3]) const
{
    for (int i = 0; i < 3; ++i) countersOut[i] = m_counters[i];
}

hkUint32 hkpTestWorld::getShapeTypeMask(int shapeType) const
{
    // Each type owns the bit of its own number, so the type must be below 32. A list also sets the
    // collection bit and a MOPP the bounding volume tree bit.
    hkUint32 mask = 1u << shapeType;
    if (shapeType == HK_SHAPE_LIST) mask |= hkpEntity::SHAPE_MASK_COLLECTION;
    if (shapeType == HK_SHAPE_MOPP) mask |= hkpEntity::SHAPE_MASK_BV_TREE;
    return mask;
}

void hkpTestWorld::removeEntityFromBroadPhase(hkpEntity&)
{
    m_log.push_back("removeFromBroadPhase");
}

void hkpTestWorld::addEntityToBroadPhase(hkpEntity&)
{
    m_log.push_back("addToBroadPhase");
}

void hkpTestWorld::resetCollisionInformation(hkpEntity&)
{
    m_log.push_back("resetCollisionInformation");
}

void hkpTestWorld::recollideMovedEntity(hkpEntity&)
{
    m_log.push_back("recollideMovedEntity");
}

void hkpTestWorld::updateBroadPhase(hkpEntity& entity)
{
    // Logged before the update, so the line precedes any that updateAabb may cause.
    m_log.push_back("updateBroadPhase");
    entity.updateAabb();
}

void hkpTestWorld::fireEntityShapeSet(hkpEntity&)
{
    m_log.push_back("worldShapeSet");
}

void hkpTestWorld::fireInactiveEntityMoved(hkpEntity&)
{
    m_log.push_back("inactiveEntityMoved");
}

// Records only the requested type; the body keeps its motion, and the activation and filter
// arguments are ignored.
void hkpTestWorld::changeMotionType(hkpRigidBody&, int motionType, int, int)
{
    m_log.push_back("changeMotionType " + std::to_string(motionType));
}
