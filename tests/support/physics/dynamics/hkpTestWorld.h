// A stand-in for the world as entities and bodies see it: a lock count with a queue of the operations that
// arrive while it is locked, island activity per entity, the deactivation counters, a collision input with
// a 32-bit conversion of a given extent, and a log of every call the bodies make of it.
#pragma once

#include "physics/base/thread/hkMutex.h"
#include "physics/dispatch/hkpCollisionInterface.h"
#include "physics/dynamics/world/hkpEntityWorldInterface.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

class hkpEntity;

class hkpTestWorld : public hkpEntityWorldInterface
{
public:
    // The broad phase's space spans [-extent, extent] on each axis; tolerance is the collision tolerance.
    explicit hkpTestWorld(hkReal extent = 1000.0f, hkReal tolerance = 0.1f);
    ~hkpTestWorld() override;

    // Puts the entity in this world (a reference, a uid, an active island) or takes it out again.
    void addEntity(hkpEntity* entity);
    void removeEntity(hkpEntity* entity);

    int getCriticalOperationsLockCount() const override { return m_lockCount; }
    void queueOperation(const hkpEntityWorldOperation& operation) override;
    void lockCriticalOperations() override;
    void unlockCriticalOperationsAndExecutePending() override;
    int getEntityIslandActivity(const hkpEntity& entity) const override;
    void markEntityIslandActive(hkpEntity& entity) override;
    void deactivateEntityIsland(hkpEntity& entity) override;
    void getDeactivationCounters(hkUint8 countersOut[3]) const override;
    hkMutex* getPropertyMasterLock() const override { return m_propertyLock.get(); }
    const hkpCollisionInput* getCollisionInput() const override { return &m_input; }
    hkUint32 getShapeTypeMask(int shapeType) const override;
    void removeEntityFromBroadPhase(hkpEntity& entity) override;
    void addEntityToBroadPhase(hkpEntity& entity) override;
    void resetCollisionInformation(hkpEntity& entity) override;
    void recollideMovedEntity(hkpEntity& entity) override;
    void updateBroadPhase(hkpEntity& entity) override;
    bool shouldActivateOnRigidBodyTransformChange() const override { return m_activateOnTransformChange; }
    void fireEntityShapeSet(hkpEntity& entity) override;
    void fireInactiveEntityMoved(hkpEntity& entity) override;
    void changeMotionType(hkpRigidBody& body, int motionType, int activation, int filterUpdateMode) override;

    // Runs the queued operations on the bodies, as the world does when its lock count returns to 0.
    void executePendingOperations();
    void withPropertyLock() { m_propertyLock = std::make_unique<hkMutex>(); }

    int m_lockCount = 0;
    std::vector<hkpEntityWorldOperation> m_pending;
    std::vector<std::string> m_log;
    std::map<const hkpEntity*, int> m_islandActivity;
    hkUint8 m_counters[3] = {0, 0, 0};
    bool m_activateOnTransformChange = true;
    hkpCollisionInput m_input;
    std::vector<hkpEntity*> m_entities;

private:
    hkUint32 m_nextUid = 0;
    std::unique_ptr<hkMutex> m_propertyLock;
};
