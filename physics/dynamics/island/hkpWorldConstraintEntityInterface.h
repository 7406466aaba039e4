// What the constraint library asks of entities and their islands, answered by the world's bookkeeping:
// an entity's island is its constraints' owner.
#pragma once

#include "physics/constraint/instance/hkpConstraintEntityInterface.h"

class hkpWorldConstraintEntityInterface : public hkpConstraintEntityInterface
{
public:
    hkSmallArray<hkpConstraintInternal>& getConstraintsMaster(hkpEntity* entity) const override;
    hkArray<hkUint8>& getConstraintRuntime(hkpEntity* entity) const override;
    hkArray<hkpConstraintInstance*>& getConstraintsSlave(hkpEntity* entity) const override;
    bool isFixed(const hkpEntity* entity) const override;
    hkUint32 getUid(const hkpEntity* entity) const override;
    hkpConstraintOwner* getOwner(hkpEntity* entity) const override;
    hkpSimulationIsland* getSimulationIsland(hkpEntity* entity) const override;
    void mergeIslands(hkpEntity* a, hkpEntity* b) const override;
    void requestSplitCheck(hkpConstraintOwner* owner) const override;
    void changeNumJoints(hkpEntity* entity, int change) const override;
    void addReference(hkpEntity* entity) const override;
    void removeReference(hkpEntity* entity) const override;
    const void* getWorld(const hkpEntity* entity) const override;
    hkpEntity* getFixedBody(const void* world) const override;
    void removeConstraintLocked(hkpEntity* entity, hkpConstraintInstance* constraint) const override;

    // Installs the one instance (idempotent).
    static void install();
};
