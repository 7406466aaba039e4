// Every world firing operation, and the entity's own lists that follow the world's.
#include "physics/collide/world/hkpConstraintInstance.h"
#include "physics/dynamics/entity/hkpEntity.h"
#include "physics/dynamics/world/hkpAction.h"
#include "physics/dynamics/world/hkpSimulationIsland.h"
#include "physics/dynamics/world/hkpWorld.h"
#include "physics/dynamics/world/hkpWorldCallbackUtil.h"

void hkpWorld::fireActionAdded(hkpAction* action)
{
    hkpFireListenerList(m_actionListeners, "TtactAddCb",
                        [&](hkpActionListener* l) { l->actionAddedCallback(action); });
}

void hkpWorld::fireActionRemoved(hkpAction* action)
{
    hkpFireListenerList(m_actionListeners, "TtactRemCb",
                        [&](hkpActionListener* l) { l->actionRemovedCallback(action); });
}

void hkpWorld::fireEntityAdded(hkpEntity* entity)
{
    hkpFireListenerList(m_entityListeners, "TtentAddCb",
                        [&](hkpEntityListener* l) { l->entityAddedCallback(entity); });
}

void hkpWorld::fireEntityRemoved(hkpEntity* entity)
{
    hkpFireListenerList(m_entityListeners, "TtentRemCb",
                        [&](hkpEntityListener* l) { l->entityRemovedCallback(entity); });
}

void hkpWorld::firePhantomAdded(hkpPhantom* phantom)
{
    hkpFireListenerList(m_phantomListeners, "TtphntAddCb",
                        [&](hkpPhantomListener* l) { l->phantomAddedCallback(phantom); });
}

void hkpWorld::firePhantomRemoved(hkpPhantom* phantom)
{
    hkpFireListenerList(m_phantomListeners, "TtphntRemCb",
                        [&](hkpPhantomListener* l) { l->phantomRemovedCallback(phantom); });
}

void hkpWorld::firePhantomShapeSet(hkpPhantom* phantom)
{
    hkpFireListenerList(m_phantomListeners, "TtsetShapeCb",
                        [&](hkpPhantomListener* l) { l->phantomShapeSetCallback(phantom); });
}

void hkpWorld::fireConstraintAdded(hkpConstraintInstance* constraint)
{
    hkpFireListenerList(m_constraintListeners, "TtconAddCb",
                        [&](hkpConstraintListener* l) { l->constraintAddedCallback(constraint); });
}

void hkpWorld::fireConstraintRemoved(hkpConstraintInstance* constraint)
{
    hkpFireListenerList(m_constraintListeners, "TtconRemCb",
                        [&](hkpConstraintListener* l) { l->constraintRemovedCallback(constraint); });
}

// The contact events' entity field is cleared before the world's listeners once the contact managers'
// event records exist.
void hkpWorld::fireContactPointAdded(hkpContactPointAddedEvent& event)
{
    hkpFireListenerList(m_collisionListeners, "TtcpAddCb",
                        [&](hkpCollisionListener* l) { l->contactPointAddedCallback(event); });
}

void hkpWorld::fireContactPointConfirmed(hkpContactPointConfirmedEvent& event)
{
    hkpFireListenerList(m_collisionListeners, "TtcpConfCb",
                        [&](hkpCollisionListener* l) { l->contactPointConfirmedCallback(event); });
}

void hkpWorld::fireContactPointRemoved(hkpContactPointRemovedEvent& event)
{
    hkpFireListenerList(m_collisionListeners, "TtcpRemCb",
                        [&](hkpCollisionListener* l) { l->contactPointRemovedCallback(event); });
}

void hkpWorld::fireContactProcess(hkpContactProcessEvent& event)
{
    hkpFireListenerList(m_collisionListeners, "TtcpProcCb",
                        [&](hkpCollisionListener* l) { l->contactProcessCallback(event); });
}

void hkpWorld::fireWorldDeleted()
{
    hkpFireListenerList(m_worldDeletionListeners, "TtworldDelCb",
                        [&](hkpWorldDeletionListener* l) { l->worldDeletedCallback(this); });
}

void hkpWorld::fireIslandActivated(hkpSimulationIsland* island)
{
    lockCriticalOperations();
    hkpFireListenerList(m_islandActivationListeners, "TtislActCb",
                        [&](hkpIslandActivationListener* l) { l->islandActivatedCallback(island); });
    for (hkpEntity* entity : island->m_entities)
    {
        if (!entity->m_extendedListeners) continue;
        hkpFireListenerList(entity->m_extendedListeners->m_activationListeners, "TtentActCb",
                            [&](hkpEntityActivationListener* l) { l->entityActivatedCallback(entity); });
    }
    unlockCriticalOperations();
}

void hkpWorld::fireIslandDeactivated(hkpSimulationIsland* island)
{
    lockCriticalOperations();
    hkpFireListenerList(m_islandActivationListeners, "TtislDeacCb",
                        [&](hkpIslandActivationListener* l) { l->islandDeactivatedCallback(island); });
    for (hkpEntity* entity : island->m_entities)
    {
        if (!entity->m_extendedListeners) continue;
        hkpFireListenerList(entity->m_extendedListeners->m_activationListeners, "TtentDeacCb",
                            [&](hkpEntityActivationListener* l) { l->entityDeactivatedCallback(entity); });
    }
    unlockCriticalOperations();
}

void hkpWorld::firePostSimulation()
{
    hkArray<hkpWorldPostSimulationListener*>& list = m_worldPostSimulationListeners;
    int previousSize = list.getSize();
    for (int i = list.getSize() - 1; i >= 0; --i)
    {
        // A callback may shrink the list rather than leave nulls.
        if (list.getSize() < previousSize)
        {
            i -= previousSize - list.getSize();
            previousSize = list.getSize();
            if (i < 0) break;
        }
        hkpWorldPostSimulationListener* listener = list[i];
        if (!listener) continue;
        hkMonitorStream::timerBegin("TtpostSimCb");
        listener->postSimulationCallback(this);
        hkMonitorStream::timerEnd("Et");
    }
    hkpCompactListenerList(list);
}

void hkpWorld::fireInactiveEntityMoved(hkpEntity& entity)
{
    hkpFireListenerList(m_worldPostSimulationListeners, "TtentMvdCb",
                        [&](hkpWorldPostSimulationListener* l) { l->inactiveEntityMovedCallback(&entity); });
}

void hkpWorld::firePostIntegrate(const hkpStepInfo& stepInfo)
{
    hkpFireListenerList(m_worldPostIntegrateListeners, "TtpostIntCb",
                        [&](hkpWorldPostIntegrateListener* l) { l->postIntegrateCallback(this, stepInfo); });
}

void hkpWorld::firePostCollide(const hkpStepInfo& stepInfo)
{
    hkpFireListenerList(m_worldPostCollideListeners, "TtpostCollCb",
                        [&](hkpWorldPostCollideListener* l) { l->postCollideCallback(this, stepInfo); });
}

void hkpWorld::fireIslandPostIntegrate(hkpSimulationIsland* island, const hkpStepInfo& stepInfo)
{
    hkpFireListenerList(m_islandPostIntegrateListeners, "TtpostIntCb",
                        [&](hkpIslandPostIntegrateListener* l)
                        { l->postIntegrateCallback(island, stepInfo); });
}

void hkpWorld::fireIslandPostCollide(hkpSimulationIsland* island, const hkpStepInfo& stepInfo)
{
    hkpFireListenerList(m_islandPostCollideListeners, "TtpostCollCb",
                        [&](hkpIslandPostCollideListener* l) { l->postCollideCallback(island, stepInfo); });
}

void hkpWorld::fireContactImpulseLimitBreached(const void* breachedLimits, int numBreachedLimits)
{
    hkpFireListenerList(m_contactImpulseLimitBreachedListeners, "TtimpLimitCb",
                        [&](hkpContactImpulseLimitBreachedListener* l)
                        { l->contactImpulseLimitBreachedCallback(breachedLimits, numBreachedLimits); });
}
