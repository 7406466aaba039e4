// What attaching and detaching constraints need of entities and their world. The constraint library
// reaches entities only through this; the dynamics library implements it and installs it.
#pragma once

#include "physics/base/container/hkArray.h"
#include "physics/base/container/hkSmallArray.h"
#include "physics/constraint/instance/hkpConstraintInternal.h"

class hkpConstraintOwner;
class hkpSimulationIsland;

class hkpConstraintEntityInterface
{
public:
    virtual ~hkpConstraintEntityInterface() = default;

    // The entity's constraint storage: the records it masters, their runtime bytes, and the instances it
    // is the slave of.
    virtual hkSmallArray<hkpConstraintInternal>& getConstraintsMaster(hkpEntity* entity) const = 0;
    virtual hkArray<hkUint8>& getConstraintRuntime(hkpEntity* entity) const = 0;
    virtual hkArray<hkpConstraintInstance*>& getConstraintsSlave(hkpEntity* entity) const = 0;

    virtual bool isFixed(const hkpEntity* entity) const = 0; // motion type MOTION_FIXED
    virtual hkUint32 getUid(const hkpEntity* entity) const = 0;
    // The entity's island as a constraint owner, and as the island itself.
    virtual hkpConstraintOwner* getOwner(hkpEntity* entity) const = 0;
    virtual hkpSimulationIsland* getSimulationIsland(hkpEntity* entity) const = 0;
    // Merges the islands of two entities that a new constraint joins.
    virtual void mergeIslands(hkpEntity* a, hkpEntity* b) const = 0;
    // Asks the owner to check whether it falls apart.
    virtual void requestSplitCheck(hkpConstraintOwner* owner) const = 0;
    // Counts a joint (any constraint but a contact) attached to the entity, or detached when change is -1.
    virtual void changeNumJoints(hkpEntity* entity, int change) const = 0;

    // Entity references through the world (queued while the world is locked).
    virtual void addReference(hkpEntity* entity) const = 0;
    virtual void removeReference(hkpEntity* entity) const = 0;

    // The entity's world (null when it is in none) and that world's fixed body.
    virtual const void* getWorld(const hkpEntity* entity) const = 0;
    virtual hkpEntity* getFixedBody(const void* world) const = 0;
    // Has the entity's world remove the constraint while it is locked.
    virtual void removeConstraintLocked(hkpEntity* entity, hkpConstraintInstance* constraint) const = 0;

    static void install(const hkpConstraintEntityInterface* entityInterface) { s_instance = entityInterface; }
    static const hkpConstraintEntityInterface* get() { return s_instance; }

private:
    static const hkpConstraintEntityInterface* s_instance;
};
