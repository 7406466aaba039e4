// The world's phantoms: adding and removing them (one at a time or as a batch) with their broad-phase
// entries, each queued while the world is locked.
#include "physics/collide/broadphase/hkpBroadPhase.h"
#include "physics/collide/broadphase/hkpBroadPhasePairDispatcher.h"
#include "physics/collide/filter/hkpCollisionFilter.h"
#include "physics/dynamics/phantom/hkpPhantom.h"
#include "physics/dynamics/world/hkpWorld.h"
#include "physics/dynamics/world/hkpWorldOperationQueue.h"

// Returns the phantom only when it was added during this call. Null also covers a queued add, so
// it does not mean the phantom will stay out.
hkpPhantom* hkpWorld::addPhantom(hkpPhantom* phantom)
{
    if (!phantom) return nullptr;
    // Queued whatever the phantom's membership now; the executor looks again when it runs.
    if (m_criticalOperationsLockCount + m_criticalOperationsLockCountForPhantoms != 0)
    {
        hkpWorldOperation::BaseOperation op;
        op.m_type = hkpWorldOperation::PHANTOM_ADD;
        op.m_object = phantom;
        queueOperation(op);
        return nullptr;
    }
    // Applies to membership of any world, this one included, so a repeated add takes no second
    // reference.
    if (phantom->getWorld()) return nullptr;
    // Held across the callbacks, so changes that listeners ask for are queued until the phantom is
    // fully added.
    lockCriticalOperations();
    // The world's own reference, given back at the end of removePhantom.
    phantom->addReference();
    phantom->m_world = this;
    m_phantoms.pushBack(phantom);
    addPhantomToBroadPhase(*phantom);
    firePhantomAdded(phantom);
    phantom->firePhantomAdded();
    unlockCriticalOperations();
    return phantom;
}

// False covers a queued removal as well as a null phantom or one that is not in this world.
bool hkpWorld::removePhantom(hkpPhantom* phantom)
{
    if (!phantom) return false;
    if (m_criticalOperationsLockCount + m_criticalOperationsLockCountForPhantoms != 0)
    {
        hkpWorldOperation::BaseOperation op;
        op.m_type = hkpWorldOperation::PHANTOM_REMOVE;
        op.m_object = phantom;
        queueOperation(op);
        return false;
    }
    if (phantom->getWorld() != static_cast<hkpEntityWorldInterface*>(this)) return false;
    lockCriticalOperations();
    // Listeners are told first, while the phantom still has its world, its list entry and its
    // broad-phase entry.
    firePhantomRemoved(phantom);
    phantom->firePhantomRemoved();
    removePhantomFromBroadPhase(*phantom);
    const int index = m_phantoms.indexOf(phantom);
    if (index >= 0) m_phantoms.removeAtAndCopy(index);
    phantom->m_world = nullptr;
    // Comes after the last use of the phantom, as this may be the final reference.
    phantom->removeReference();
    unlockCriticalOperations();
    return true;
}

void hkpWorld::addPhantomBatch(hkpPhantom* const* phantoms, int numPhantoms)
{
    if (numPhantoms <= 0) return;
    if (m_criticalOperationsLockCount + m_criticalOperationsLockCountForPhantoms != 0)
    {
        // The batch is queued as a whole, and null entries are kept; addPhantom ignores them when
        // the record runs.
        hkpWorldOperationQueue::queueBatch(this, hkpWorldOperation::PHANTOM_BATCH_ADD,
                                           reinterpret_cast<const void* const*>(phantoms), numPhantoms);
        return;
    }
    // Each call locks and unlocks for itself, so the batch is not one locked step: operations
    // queued by a listener may run between two phantoms.
    for (int i = 0; i < numPhantoms; ++i) addPhantom(phantoms[i]);
}

void hkpWorld::removePhantomBatch(hkpPhantom* const* phantoms, int numPhantoms)
{
    if (numPhantoms <= 0) return;
    if (m_criticalOperationsLockCount + m_criticalOperationsLockCountForPhantoms != 0)
    {
        hkpWorldOperationQueue::queueBatch(this, hkpWorldOperation::PHANTOM_BATCH_REMOVE,
                                           reinterpret_cast<const void* const*>(phantoms), numPhantoms);
        return;
    }
    for (int i = 0; i < numPhantoms; ++i) removePhantom(phantoms[i]);
}

// Makes no lock test of its own: the update is queued in every case, and when it runs it is
// skipped if the phantom has left this world.
void hkpWorld::queuePhantomBroadPhaseUpdate(hkpPhantom* phantom, const hkAabb& aabb)
{
    hkpWorldOperation::BaseOperation op;
    op.m_type = hkpWorldOperation::PHANTOM_UPDATE_BROAD_PHASE;
    op.m_object = phantom;
    op.m_pointer = const_cast<hkAabb*>(&aabb); // the queue keeps its own copy
    queueOperation(op);
}

void hkpWorld::addPhantomToBroadPhase(hkpPhantom& phantom)
{
    // Without a broad phase the phantom still joins the world's list; it just gets no entry and no
    // pairs.
    if (!m_broadPhase) return;
    hkAabb aabb;
    phantom.calcAabb(aabb);
    hkArray<hkpBroadPhasePair> newPairs;
    m_broadPhase->addObject(phantom.getCollidable()->getBroadPhaseHandle(), aabb, newPairs);
    // The overlaps found on insertion go to the dispatcher together with the collision filter.
    if (!newPairs.isEmpty())
        m_broadPhaseDispatcher->addPairs(newPairs.begin(), newPairs.getSize(), m_collisionFilter);
}

void hkpWorld::removePhantomFromBroadPhase(hkpPhantom& phantom)
{
    if (!m_broadPhase) return;
    hkArray<hkpBroadPhasePair> lostPairs;
    // Removal reports the pairs that end with it, and the dispatcher is told of them without a
    // filter.
    m_broadPhase->removeObject(phantom.getCollidable()->getBroadPhaseHandle(), lostPairs);
    if (!lostPairs.isEmpty()) m_broadPhaseDispatcher->removePairs(lostPairs.begin(), lostPairs.getSize());
}
