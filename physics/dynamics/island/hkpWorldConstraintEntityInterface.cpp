/*
 * Lets the constraint code work on entities and islands without knowing the world's classes. Most
 * calls forward to the entity; the island calls cast between an island and its role as constraint
 * owner, and merging or removing goes on to hkpWorldOperationUtil. The instance has to be
 * installed before constraints are attached through the interface.
 */
#include "physics/dynamics/island/hkpWorldConstraintEntityInterface.h"

#include "physics/dynamics/entity/hkpRigidBody.h"
#include "physics/dynamics/island/hkpWorldOperationUtil.h"
#include "physics/dynamics/world/hkpSimulationIsland.h"
#include "physics/dynamics/world/hkpWorld.h"

namespace
{
hkpWorld* worldOf(const hkpEntity* entity)
{
    // The entity stores its world as an interface pointer; the cast holds because the world is
    // what implements that interface.
    return static_cast<hkpWorld*>(entity->getWorld());
}
} // namespace

hkSmallArray<hkpConstraintInternal>&
hkpWorldConstraintEntityInterface::getConstraintsMaster(hkpEntity* entity) const
{
    return entity->getConstraintsMaster();
}

hkArray<hkUint8>& hkpWorldConstraintEntityInterface::getConstraintRuntime(hkpEntity* entity) const
{
    return entity->m_constraintRuntime;
}

hkArray<hkpConstraintInstance*>&
hkpWorldConstraintEntityInterface::getConstraintsSlave(hkpEntity* entity) const
{
    return entity->getConstraintsSlave();
}

bool hkpWorldConstraintEntityInterface::isFixed(const hkpEntity* entity) const
{
    return entity->isFixed();
}

hkUint32 hkpWorldConstraintEntityInterface::getUid(const hkpEntity* entity) const
{
    return entity->getUid();
}

hkpConstraintOwner* hkpWorldConstraintEntityInterface::getOwner(hkpEntity* entity) const
{
    hkpSimulationIsland* island = entity->getSimulationIsland();
    return island ? static_cast<hkpConstraintOwner*>(island) : nullptr;
}

void hkpWorldConstraintEntityInterface::changeNumJoints(hkpEntity* entity, int change) const
{
    // The change may be negative: 3 joints and a change of -1 leave 2. The sum is cut to 16 bits,
    // so removals must match earlier additions.
    entity->m_numJoints = hkUint16(entity->m_numJoints + change);
}

hkpSimulationIsland* hkpWorldConstraintEntityInterface::getSimulationIsland(hkpEntity* entity) const
{
    return entity->getSimulationIsland();
}

void hkpWorldConstraintEntityInterface::mergeIslands(hkpEntity* a, hkpEntity* b) const
{
    hkpWorld* world = worldOf(a);
    // Entities outside a world, or in two different worlds, have no islands that could be joined.
    if (!world || worldOf(b) != world) return;
    // The constraint is attached while the world is locked: the merge happens at once all the same, so
    // that the constraint's owner holds both entities.
    hkpWorldOperationUtil::mergeIslands(world, a->getSimulationIsland(), b->getSimulationIsland());
}

void hkpWorldConstraintEntityInterface::requestSplitCheck(hkpConstraintOwner* owner) const
{
    if (owner) static_cast<hkpSimulationIsland*>(owner)->m_splitRequested = 1;
}

void hkpWorldConstraintEntityInterface::addReference(hkpEntity* entity) const
{
    entity->addReference();
}

void hkpWorldConstraintEntityInterface::removeReference(hkpEntity* entity) const
{
    entity->removeReference();
}

const void* hkpWorldConstraintEntityInterface::getWorld(const hkpEntity* entity) const
{
    // Passed through worldOf so that the untyped pointer is that of an hkpWorld, the type
    // getFixedBody casts it back to; the interface pointer could have another address.
    return worldOf(entity);
}

hkpEntity* hkpWorldConstraintEntityInterface::getFixedBody(const void* world) const
{
    return world ? static_cast<const hkpWorld*>(world)->getFixedRigidBody() : nullptr;
}

void hkpWorldConstraintEntityInterface::removeConstraintLocked(hkpEntity* entity,
                                                               hkpConstraintInstance* constraint) const
{
    hkpWorld* world = worldOf(entity);
    // The last argument has the world's constraint listeners told of the removal.
    if (world) hkpWorldOperationUtil::removeConstraintLocked(world, constraint, true);
}

void hkpWorldConstraintEntityInterface::install()
{
    static const hkpWorldConstraintEntityInterface s_interface;
    hkpConstraintEntityInterface::install(&s_interface);
}
