/*
 * Keeps each phantom's list of overlapping collidables in step with the broad phase and tells
 * listeners about changes. Moving a box goes from setAabb to updateBroadPhase, which collects new
 * and lost pairs and gives them to the world's dispatcher. Pairs come back to the phantoms through
 * the two broad-phase listeners at the end, which call addOverlappingCollidable and
 * removeOverlappingCollidable. The firing loops skip null listener entries, and compact squeezes
 * them out once firing is over.
 */
#include "physics/dynamics/phantom/hkpPhantom.h"

#include "physics/base/object/hkStatisticsCollector.h"
#include "physics/collide/agent/hkpCollidable.h"
#include "physics/collide/broadphase/hkpBroadPhase.h"
#include "physics/collide/broadphase/hkpBroadPhasePairDispatcher.h"
#include "physics/collide/filter/hkpCollisionFilter.h"
#include "physics/dynamics/phantom/hkpPhantomBroadPhaseListener.h"
#include "physics/dynamics/world/hkpWorld.h"
#include "physics/dynamics/world/hkpWorldCallbackUtil.h"
#include "physics/dynamics/world/listener/hkpWorldListeners.h"

#include <cstring>

namespace
{
const int kListenerChunk = 4;
const int kCollidableChunk = 8;

// Works in place and keeps the order: [A, null, B] becomes [A, B] with size 2. The write index
// never passes the read index, so no entry is lost.
template<typename T>
void compact(hkArray<T*>& list)
{
    int out = 0;
    for (int i = 0; i < list.getSize(); ++i)
        if (list[i]) list[out++] = list[i];
    list.setSize(out);
}

// Listener order decides the firing order, so the later entries are shifted down instead of the
// last one filling the gap. One call drops one entry; a listener added twice stays registered
// once.
template<typename T>
void removeKeepingOrder(hkArray<T*>& list, T* item)
{
    const int index = list.indexOf(item);
    if (index >= 0) list.removeAtAndCopy(index);
}

// A border handle belongs to a phantom as well, so both types count.
bool isPhantomHandle(const hkpBroadPhaseHandle* handle)
{
    const int type = static_cast<const hkpTypedBroadPhaseHandle*>(handle)->getType();
    return type == hkpTypedBroadPhaseHandle::BROAD_PHASE_PHANTOM ||
           type == hkpTypedBroadPhaseHandle::BROAD_PHASE_BORDER;
}

bool isBorderHandle(const hkpBroadPhaseHandle* handle)
{
    return static_cast<const hkpTypedBroadPhaseHandle*>(handle)->getType() ==
           hkpTypedBroadPhaseHandle::BROAD_PHASE_BORDER;
}

hkpCollidable* collidableOf(hkpBroadPhaseHandle* handle)
{
    return static_cast<hkpCollidable*>(static_cast<hkpTypedBroadPhaseHandle*>(handle)->getOwner());
}

// The downcast is unchecked; call this only after isPhantomHandle or isBorderHandle has accepted
// the handle.
hkpPhantom* phantomOf(hkpBroadPhaseHandle* handle)
{
    return static_cast<hkpPhantom*>(hkpWorldObject::getWorldObject(collidableOf(handle)));
}
} // namespace

hkpPhantom::~hkpPhantom()
{
    // The derived part is already destroyed here, so a listener can rely only on what hkpPhantom
    // itself holds. Going from last to first lets a listener remove itself in its callback: only
    // entries already visited shift.
    for (int i = m_phantomListeners.getSize() - 1; i >= 0; --i)
        if (m_phantomListeners[i]) m_phantomListeners[i]->phantomDeletedCallback(this);
}

void hkpPhantom::calcContentStatistics(hkStatisticsCollector* collector)
{
    addWorldObjectStatistics(collector);
    collector->addArrayChunk("OvrlapLisPtr", kListenerChunk, m_overlapListeners);
    collector->addArrayChunk("PhantmLisPtr", kListenerChunk, m_phantomListeners);
}

void hkpPhantom::deallocateInternalArrays()
{
    if (m_overlapListeners.isEmpty()) m_overlapListeners.clearAndDeallocate();
    if (m_phantomListeners.isEmpty()) m_phantomListeners.clearAndDeallocate();
}

void hkpAabbPhantom::calcContentStatistics(hkStatisticsCollector* collector)
{
    collector->beginObject("AabbPhantom", hkStatisticsCollector::TYPE_UNKNOWN, this);
    hkpPhantom::calcContentStatistics(collector);
    collector->addArrayChunk("OvrlpCollPtr", kCollidableChunk, m_overlappingCollidables);
    collector->endObject();
}

void hkpAabbPhantom::deallocateInternalArrays()
{
    hkpPhantom::deallocateInternalArrays();
    if (m_overlappingCollidables.isEmpty()) m_overlappingCollidables.clearAndDeallocate();
}

void hkpPhantom::removePhantomOverlapListener(hkpPhantomOverlapListener* listener)
{
    removeKeepingOrder(m_overlapListeners, listener);
}

void hkpPhantom::removePhantomListener(hkpPhantomListener* listener)
{
    removeKeepingOrder(m_phantomListeners, listener);
}

void hkpPhantom::firePhantomAdded()
{
    for (int i = m_phantomListeners.getSize() - 1; i >= 0; --i)
        if (m_phantomListeners[i]) m_phantomListeners[i]->phantomAddedCallback(this);
    compact(m_phantomListeners);
}

void hkpPhantom::firePhantomRemoved()
{
    for (int i = m_phantomListeners.getSize() - 1; i >= 0; --i)
        if (m_phantomListeners[i]) m_phantomListeners[i]->phantomRemovedCallback(this);
    compact(m_phantomListeners);
}

void hkpPhantom::updateBroadPhase(const hkAabb& aabb)
{
    hkpWorld* world = static_cast<hkpWorld*>(getWorld());
    if (!world) return;
    // A nonzero count of either kind defers the move to the world's queue, leaving the broad phase
    // and the overlap lists unchanged for now.
    if (world->m_criticalOperationsLockCount + world->m_criticalOperationsLockCountForPhantoms != 0)
    {
        world->queuePhantomBroadPhaseUpdate(this, aabb);
        return;
    }
    // Held while the pairs are dispatched, so an overlap callback that moves a phantom of this
    // world lands in the queue above instead of re-entering the update.
    world->lockCriticalOperations();
    hkpBroadPhase* broadPhase = world->getBroadPhase();
    // The broad phase's own lock is taken around the update and released after it.
    broadPhase->lock();
    hkpBroadPhaseHandle* handle = getCollidable()->getBroadPhaseHandle();
    hkArray<hkpBroadPhasePair> newPairs;
    hkArray<hkpBroadPhasePair> lostPairs;
    broadPhase->updateAabbs(&handle, &aabb, 1, newPairs, lostPairs);
    if (!newPairs.isEmpty() || !lostPairs.isEmpty())
    {
        hkpBroadPhasePairDispatcher::removeDuplicates(newPairs, lostPairs);
        // Losses are handed on before gains, so listeners hear of departures first.
        if (!lostPairs.isEmpty())
            world->m_broadPhaseDispatcher->removePairs(lostPairs.begin(), lostPairs.getSize());
        if (!newPairs.isEmpty())
            world->m_broadPhaseDispatcher->addPairs(newPairs.begin(), newPairs.getSize(),
                                                    world->m_collisionFilter);
        // Done only after dispatching, because the firing loops walk this array by index and
        // squeezing it during a callback would shift entries under them.
        compact(m_overlapListeners);
    }
    broadPhase->unlock();
    world->unlockCriticalOperations();
}

// The null shape means the extent lives only in m_aabb. The ray and linear casts skip collidables
// without a shape, so they pass over a phantom of this kind.
hkpAabbPhantom::hkpAabbPhantom(const hkAabb& aabb, hkUint32 collisionFilterInfo)
    : hkpPhantom(nullptr, hkpTypedBroadPhaseHandle::BROAD_PHASE_PHANTOM), m_aabb(aabb)
{
    getCollidable()->getBroadPhaseHandle()->setCollisionFilterInfo(collisionFilterInfo);
    m_overlappingCollidables.reserve(4);
}

// Listeners are asked before the collidable enters the list. They share one event that starts at 0
// (accept), and each may overwrite the answer; the value left after the last call, which goes to
// the listener at index 0, decides. A rejected collidable is not stored, yet its removal is still
// announced later.
void hkpAabbPhantom::addOverlappingCollidable(hkpCollidable* collidable)
{
    hkpCollidableAddedEvent event{this, collidable, 0};
    for (int i = m_overlapListeners.getSize() - 1; i >= 0; --i)
        if (m_overlapListeners[i]) m_overlapListeners[i]->collidableAddedCallback(event);
    if (event.m_collidableAccept == 0) m_overlappingCollidables.pushBack(collidable);
}

hkBool hkpAabbPhantom::isOverlappingCollidableAdded(const hkpCollidable* collidable)
{
    return m_overlappingCollidables.indexOf(const_cast<hkpCollidable*>(collidable)) >= 0;
}

void hkpAabbPhantom::removeOverlappingCollidable(hkpCollidable* collidable)
{
    // Looked up before the callbacks so that the event can say whether the collidable had been
    // accepted; it is false for a rejected one. The index is used again after them, so a callback
    // must not change this list.
    const int index = m_overlappingCollidables.indexOf(collidable);
    const hkpCollidableRemovedEvent event{this, collidable, index >= 0};
    for (int i = m_overlapListeners.getSize() - 1; i >= 0; --i)
        if (m_overlapListeners[i]) m_overlapListeners[i]->collidableRemovedCallback(event);
    if (index >= 0) m_overlappingCollidables.removeAt(index);
}

void hkpAabbPhantom::setAabb(const hkAabb& aabb)
{
    // Stored first, so callbacks during the update already read the new box, and a phantom outside
    // a world keeps it although updateBroadPhase returns at once.
    m_aabb = aabb;
    updateBroadPhase(aabb);
}

void hkpPhantomBroadPhaseListener::addPairs(hkpBroadPhasePair& pair)
{
    // The two tests are independent: with a phantom on both sides, each one is told of the other.
    if (isPhantomHandle(pair.m_a)) phantomOf(pair.m_a)->addOverlappingCollidable(collidableOf(pair.m_b));
    if (isPhantomHandle(pair.m_b)) phantomOf(pair.m_b)->addOverlappingCollidable(collidableOf(pair.m_a));
}

void hkpPhantomBroadPhaseListener::removePairs(hkpBroadPhasePair& pair)
{
    if (isPhantomHandle(pair.m_a)) phantomOf(pair.m_a)->removeOverlappingCollidable(collidableOf(pair.m_b));
    if (isPhantomHandle(pair.m_b)) phantomOf(pair.m_b)->removeOverlappingCollidable(collidableOf(pair.m_a));
}

void hkpBroadPhaseBorderListener::addPairs(hkpBroadPhasePair& pair)
{
    const bool a = isBorderHandle(pair.m_a);
    const bool b = isBorderHandle(pair.m_b);
    // Neighbouring border faces touch along their edges, +x and +y for example, so such pairs do
    // arise and carry no news. Past this point at most one side is a border.
    if (a && b) return;
    if (a) phantomOf(pair.m_a)->addOverlappingCollidable(collidableOf(pair.m_b));
    if (b) phantomOf(pair.m_b)->addOverlappingCollidable(collidableOf(pair.m_a));
}

void hkpBroadPhaseBorderListener::removePairs(hkpBroadPhasePair& pair)
{
    const bool a = isBorderHandle(pair.m_a);
    const bool b = isBorderHandle(pair.m_b);
    // The same test as in addPairs, so a pair ignored on arrival is ignored on departure as well.
    if (a && b) return;
    if (a) phantomOf(pair.m_a)->removeOverlappingCollidable(collidableOf(pair.m_b));
    if (b) phantomOf(pair.m_b)->removeOverlappingCollidable(collidableOf(pair.m_a));
}
