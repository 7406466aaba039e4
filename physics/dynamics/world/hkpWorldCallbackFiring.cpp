// Every world firing operation, and the entity's own lists that follow the world's.
#include "physics/collide/world/hkpConstraintInstance.h"
#include "physics/dynamics/entity/hkpEntity.h"
#include "physics/dynamics/world/hkpAction.h"
#include "physics/dynamics/world/hkpSimulationIsland.h"
#include "physics/dynamics/world/hkpWorld.h"
#include "physics/dynamics/world/hkpWorldCallbackUtil.h"

namespace
{
// A world list's firing: compacted afterwards unless other threads may be firing it too.
template<typename ARRAY, typename CALL>
void fireWorldList(const hkpWorld& world, ARRAY& list, const char* timerName, CALL call)
{
    // The walk comes first and the compaction second because indices must hold while callbacks
    // run. A listener that removes itself goes through removeFromList, which writes null into its
    // slot instead of closing the gap.
    hkpWalkListenerList(list, timerName, call);
    // For a list [A, B, C] whose B was removed during the walk, the slots read [A, null, C] here
    // and [A, C] afterwards. Compacting moves entries, which would shift them under another
    // thread's walk, hence the flag.
    if (!world.m_listenersFiredInJobs) hkpCompactListenerList(list);
}
} // namespace

// Listeners are appended by addActionListener and walked from the end, so the latest one added
// hears of the action first. The lambda captures this call's parameter by reference and must not
// be kept beyond the call.
void hkpWorld::fireActionAdded(hkpAction* action)
{
    fireWorldList(*this, m_actionListeners, "TtactAddCb",
                  [&](hkpActionListener* l) { l->actionAddedCallback(action); });
}

void hkpWorld::fireActionRemoved(hkpAction* action)
{
    fireWorldList(*this, m_actionListeners, "TtactRemCb",
                  [&](hkpActionListener* l) { l->actionRemovedCallback(action); });
}

void hkpWorld::fireEntityAdded(hkpEntity* entity)
{
    fireWorldList(*this, m_entityListeners, "TtentAddCb",
                  [&](hkpEntityListener* l) { l->entityAddedCallback(entity); });
}

void hkpWorld::fireEntityRemoved(hkpEntity* entity)
{
    fireWorldList(*this, m_entityListeners, "TtentRemCb",
                  [&](hkpEntityListener* l) { l->entityRemovedCallback(entity); });
}

// Uses the same listeners as entity addition and removal. Its timer name is also that of
// firePhantomShapeSet, so the name alone does not tell the two apart in the timings.
void hkpWorld::fireEntityShapeSet(hkpEntity& entity)
{
    fireWorldList(*this, m_entityListeners, "TtsetShapeCb",
                  [&](hkpEntityListener* l) { l->entityShapeSetCallback(&entity); });
}

void hkpWorld::firePhantomAdded(hkpPhantom* phantom)
{
    fireWorldList(*this, m_phantomListeners, "TtphntAddCb",
                  [&](hkpPhantomListener* l) { l->phantomAddedCallback(phantom); });
}

void hkpWorld::firePhantomRemoved(hkpPhantom* phantom)
{
    fireWorldList(*this, m_phantomListeners, "TtphntRemCb",
                  [&](hkpPhantomListener* l) { l->phantomRemovedCallback(phantom); });
}

void hkpWorld::firePhantomShapeSet(hkpPhantom* phantom)
{
    fireWorldList(*this, m_phantomListeners, "TtsetShapeCb",
                  [&](hkpPhantomListener* l) { l->phantomShapeSetCallback(phantom); });
}

void hkpWorld::fireConstraintAdded(hkpConstraintInstance* constraint)
{
    fireWorldList(*this, m_constraintListeners, "TtconAddCb",
                  [&](hkpConstraintListener* l) { l->constraintAddedCallback(constraint); });
}

void hkpWorld::fireConstraintRemoved(hkpConstraintInstance* constraint)
{
    fireWorldList(*this, m_constraintListeners, "TtconRemCb",
                  [&](hkpConstraintListener* l) { l->constraintRemovedCallback(constraint); });
}

// The contact events' entity field is cleared before the world's listeners once the contact managers'
// event records exist.
void hkpWorld::fireContactPointAdded(hkpContactPointAddedEvent& event)
{
    fireWorldList(*this, m_collisionListeners, "TtcpAddCb",
                  [&](hkpCollisionListener* l) { l->contactPointAddedCallback(event); });
}

void hkpWorld::fireContactPointConfirmed(hkpContactPointConfirmedEvent& event)
{
    fireWorldList(*this, m_collisionListeners, "TtcpConfCb",
                  [&](hkpCollisionListener* l) { l->contactPointConfirmedCallback(event); });
}

void hkpWorld::fireContactPointRemoved(hkpContactPointRemovedEvent& event)
{
    fireWorldList(*this, m_collisionListeners, "TtcpRemCb",
                  [&](hkpCollisionListener* l) { l->contactPointRemovedCallback(event); });
}

void hkpWorld::fireContactProcess(hkpContactProcessEvent& event)
{
    fireWorldList(*this, m_collisionListeners, "TtcpProcCb",
                  [&](hkpCollisionListener* l) { l->contactProcessCallback(event); });
}

// The listeners get the world itself, and its flag and list are still used after the last
// callback. The world's members must therefore be alive throughout, and a callback must not
// destroy the world.
void hkpWorld::fireWorldDeleted()
{
    fireWorldList(*this, m_worldDeletionListeners, "TtworldDelCb",
                  [&](hkpWorldDeletionListener* l) { l->worldDeletedCallback(this); });
}

// Tells the world's listeners first, then the activation listeners of each entity in the island.
void hkpWorld::fireIslandActivated(hkpSimulationIsland* island)
{
    // While the count is above zero, adding or removing entities is queued. Without this, a
    // callback could change island->m_entities under the loop below.
    lockCriticalOperations();
    fireWorldList(*this, m_islandActivationListeners, "TtislActCb",
                  [&](hkpIslandActivationListener* l) { l->islandActivatedCallback(island); });
    for (hkpEntity* entity : island->m_entities)
    {
        // The extended listener block is optional; an entity without one has no activation
        // listeners of its own to call.
        if (!entity->m_extendedListeners) continue;
        hkpFireListenerList(entity->m_extendedListeners->m_activationListeners, "TtentActCb",
                            [&](hkpEntityActivationListener* l) { l->entityActivatedCallback(entity); });
    }
    // The lock is a count, so one held by the caller stays in force. Otherwise queued changes may
    // run from here, so the island's contents should not be relied on after this line.
    unlockCriticalOperations();
}

// Mirrors fireIslandActivated, with the same lock around both rounds of callbacks, so the entity
// list stays stable until every entity has been handled.
void hkpWorld::fireIslandDeactivated(hkpSimulationIsland* island)
{
    lockCriticalOperations();
    fireWorldList(*this, m_islandActivationListeners, "TtislDeacCb",
                  [&](hkpIslandActivationListener* l) { l->islandDeactivatedCallback(island); });
    for (hkpEntity* entity : island->m_entities)
    {
        if (!entity->m_extendedListeners) continue;
        hkpFireListenerList(entity->m_extendedListeners->m_activationListeners, "TtentDeacCb",
                            [&](hkpEntityActivationListener* l) { l->entityDeactivatedCallback(entity); });
    }
    unlockCriticalOperations();
}

// Walks the list by hand, correcting its index when the list shrinks. Removing a listener only
// nulls its slot, but a callback that leads to fireInactiveEntityMoved makes that firing compact
// this same list in the middle of the walk.
void hkpWorld::firePostSimulation()
{
    // This is a reference, not a copy, so changes made by callbacks are seen at once. Listeners
    // appended during the walk land above the index and are not called in this round.
    hkArray<hkpWorldPostSimulationListener*>& list = m_worldPostSimulationListeners;
    int previousSize = list.getSize();
    for (int i = list.getSize() - 1; i >= 0; --i)
    {
        // A callback may shrink the list rather than leave nulls.
        if (list.getSize() < previousSize)
        {
            // The index drops by as much as the list shrank, which keeps it inside the list. With
            // five entries, if the callback at 4 leaves three, i has stepped to 3 and becomes 1,
            // and previousSize becomes 3.
            i -= previousSize - list.getSize();
            previousSize = list.getSize();
            // The loop condition was tested before the correction. If i is 1 and the list shrinks
            // from three entries to one, i becomes -1 and must not be used as an index.
            if (i < 0) break;
        }
        hkpWorldPostSimulationListener* listener = list[i];
        if (!listener) continue;
        // Begun after the null check, so empty slots leave no timer. Each begin needs its end
        // below, so nothing may leave the loop body between them.
        hkMonitorStream::timerBegin("TtpostSimCb");
        listener->postSimulationCallback(this);
        hkMonitorStream::timerEnd("Et");
    }
    if (!m_listenersFiredInJobs) hkpCompactListenerList(list);
}

// Shares its list with firePostSimulation and, outside multithreaded jobs, compacts it, even when
// called from within one of that method's callbacks.
void hkpWorld::fireInactiveEntityMoved(hkpEntity& entity)
{
    fireWorldList(*this, m_worldPostSimulationListeners, "TtentMvdCb",
                  [&](hkpWorldPostSimulationListener* l) { l->inactiveEntityMovedCallback(&entity); });
}

void hkpWorld::firePostIntegrate(const hkpStepInfo& stepInfo)
{
    fireWorldList(*this, m_worldPostIntegrateListeners, "TtpostIntCb",
                  [&](hkpWorldPostIntegrateListener* l) { l->postIntegrateCallback(this, stepInfo); });
}

void hkpWorld::firePostCollide(const hkpStepInfo& stepInfo)
{
    fireWorldList(*this, m_worldPostCollideListeners, "TtpostCollCb",
                  [&](hkpWorldPostCollideListener* l) { l->postCollideCallback(this, stepInfo); });
}

// The timer name equals that of firePostIntegrate, so world and island callbacks appear under one
// name; the same holds for the two post-collide firings.
void hkpWorld::fireIslandPostIntegrate(hkpSimulationIsland* island, const hkpStepInfo& stepInfo)
{
    fireWorldList(*this, m_islandPostIntegrateListeners, "TtpostIntCb",
                  [&](hkpIslandPostIntegrateListener* l) { l->postIntegrateCallback(island, stepInfo); });
}

void hkpWorld::fireIslandPostCollide(hkpSimulationIsland* island, const hkpStepInfo& stepInfo)
{
    fireWorldList(*this, m_islandPostCollideListeners, "TtpostCollCb",
                  [&](hkpIslandPostCollideListener* l) { l->postCollideCallback(island, stepInfo); });
}

// The pointer and count are passed on unchecked, and a count of zero still calls the listeners.
// The untyped pointer means caller and listeners must agree on the element type.
void hkpWorld::fireContactImpulseLimitBreached(const void* breachedLimits, int numBreachedLimits)
{
    fireWorldList(*this, m_contactImpulseLimitBreachedListeners, "TtimpLimitCb",
                  [&](hkpContactImpulseLimitBreachedListener* l)
                  { l->contactImpulseLimitBreachedCallback(breachedLimits, numBreachedLimits); });
}

// Must run only when no thread is walking these lists, since entries move. A new listener list
// belongs here too; otherwise nulls left during jobs stay until its next firing outside them.
void hkpWorld::compactListenerLists()
{
    hkpCompactListenerList(m_actionListeners);
    hkpCompactListenerList(m_entityListeners);
    hkpCompactListenerList(m_phantomListeners);
    hkpCompactListenerList(m_constraintListeners);
    hkpCompactListenerList(m_worldDeletionListeners);
    hkpCompactListenerList(m_islandActivationListeners);
    hkpCompactListenerList(m_worldPostSimulationListeners);
    hkpCompactListenerList(m_worldPostIntegrateListeners);
    hkpCompactListenerList(m_worldPostCollideListeners);
    hkpCompactListenerList(m_islandPostIntegrateListeners);
    hkpCompactListenerList(m_islandPostCollideListeners);
    hkpCompactListenerList(m_collisionListeners);
    hkpCompactListenerList(m_contactImpulseLimitBreachedListeners);
}
