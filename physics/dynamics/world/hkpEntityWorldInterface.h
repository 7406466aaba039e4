// What world objects and bodies ask of the world they are in. The world implements it; entities reach it
// through their world pointer and never need the world's own header. Every call assumes the object is in
// this world.
#pragma once

#include "physics/base/math/hkQuaternion.h"
#include "physics/base/math/hkVector4.h"

class hkMutex;
class hkpCollisionInput;
class hkpEntity;
class hkpRigidBody;
class hkpShape;
class hkpWorldObject;

// A change that arrives while the world is locked for critical operations: the world queues it and
// performs it when its lock count returns to 0. The type numbers are the world's operation kinds.
struct alignas(16) hkpEntityWorldOperation
{
    enum Type : hkUint8
    {
        SET_RIGID_BODY_MOTION_TYPE = 4, // m_bytes: motion type, activation, filter-update mode
        SET_WORLD_OBJECT_SHAPE = 5,     // m_shape
        UPDATE_BROAD_PHASE_AFTER_MOVE = 21,
        SET_POSITION_AND_ROTATION = 23, // m_vectors[0] position, m_vectors[1] rotation
        SET_LINEAR_VELOCITY = 24,       // m_vectors[0]
        SET_ANGULAR_VELOCITY = 25,
        APPLY_LINEAR_IMPULSE = 26,
        APPLY_POINT_IMPULSE = 27, // m_vectors[0] point, m_vectors[1] impulse
        APPLY_ANGULAR_IMPULSE = 28,
        ADD_REFERENCE = 29,
        REMOVE_REFERENCE = 30,
        ACTIVATE_ENTITY = 32,
        DEACTIVATE_ENTITY = 33
    };

    hkVector4 m_vectors[2];
    hkpWorldObject* m_object = nullptr;
    const hkpShape* m_shape = nullptr;
    hkUint8 m_type = 0;
    hkUint8 m_bytes[3] = {0, 0, 0};
};

class hkpEntityWorldInterface
{
public:
    virtual ~hkpEntityWorldInterface() = default;

    // Not 0 while the world is locked: lock-safe calls then queue instead of acting.
    virtual int getCriticalOperationsLockCount() const = 0;
    virtual void queueOperation(const hkpEntityWorldOperation& operation) = 0;
    // Raises the lock count; the release lowers it and, at 0, runs the pending operations unless the
    // world blocks them.
    virtual void lockCriticalOperations() = 0;
    virtual void unlockCriticalOperationsAndExecutePending() = 0;

    // Islands. The activity is the island's 2-bit wish to be active, 0 for an entity without an island.
    virtual int getEntityIslandActivity(const hkpEntity& entity) const = 0;
    virtual void markEntityIslandActive(hkpEntity& entity) = 0;
    // The whole deactivation of the entity's island (splitting it first when it is flagged).
    virtual void deactivateEntityIsland(hkpEntity& entity) = 0;
    // The three deactivation counters of the solver information: two frame markers and the frame counter.
    virtual void getDeactivationCounters(hkUint8 countersOut[3]) const = 0;

    // Null when the world has none.
    virtual hkMutex* getPropertyMasterLock() const = 0;
    virtual const hkpCollisionInput* getCollisionInput() const = 0;
    // The dispatcher's mask of the shape types a shape type can be treated as (bit n: shape type n).
    virtual hkUint32 getShapeTypeMask(int shapeType) const = 0;

    // Broad phase and collision information of one entity, each under the caller's lock.
    virtual void removeEntityFromBroadPhase(hkpEntity& entity) = 0;
    virtual void addEntityToBroadPhase(hkpEntity& entity) = 0;
    virtual void resetCollisionInformation(hkpEntity& entity) = 0;
    // After the application moved the entity: what touches it wakes, its agents stay and find their
    // contact points again where it is now, pairs it left lose their agents and pairs it reached get new
    // ones.
    virtual void recollideMovedEntity(hkpEntity& entity) = 0;
    virtual void updateBroadPhase(hkpEntity& entity) = 0;
    virtual bool shouldActivateOnRigidBodyTransformChange() const = 0;

    // The world's own listeners.
    virtual void fireEntityShapeSet(hkpEntity& entity) = 0;
    virtual void fireInactiveEntityMoved(hkpEntity& entity) = 0;

    // The world's change of a body's motion type (saving and restoring the dynamic motion).
    virtual void changeMotionType(hkpRigidBody& body, int motionType, int activation,
                                  int filterUpdateMode) = 0;
};
