/*
 * Queues attach and detach requests as records and later replays them in flush, which does the
 * real work through hkpConstraintAttachUtil. Each record holds one reference on its constraint
 * until clear, so the constraint outlives the wait between request and replay. Totals kept in the
 * base class travel apart from the records and are merged into the island before the replay. Scope
 * sets the thread-local pointer through which code on a thread finds its owner.
 */
#include "physics/dynamics/simulation/mt/hkpDeferredConstraintOwner.h"

#include "physics/base/thread/hkMutex.h"
#include "physics/collide/world/hkpConstraintInstance.h"
#include "physics/constraint/contact/hkpSimpleContactConstraintAtom.h"
#include "physics/constraint/contact/hkpSimpleContactConstraintData.h"
#include "physics/constraint/instance/hkpConstraintAttachUtil.h"
#include "physics/constraint/instance/hkpConstraintInternal.h"
#include "physics/dynamics/entity/hkpEntity.h"
#include "physics/dynamics/world/hkpSimulationIsland.h"
#include "physics/dynamics/world/hkpWorld.h"

namespace
{
thread_local hkpDeferredConstraintOwner* t_threadOwner = HK_NULL;

// A contact constraint without points is not attached: its manager attaches it with its next point.
bool isEmptyContact(const hkpConstraintInstance* constraint)
{
    const hkpConstraintData* data = constraint->getData();
    if (!data || data->getType() != hkpConstraintData::CONSTRAINT_TYPE_CONTACT) return false;
    const hkpSimpleContactConstraintAtom* atom =
        static_cast<const hkpSimpleContactConstraintData*>(data)->getAtom();
    // A contact with no atom counts as empty too, so flush drops its addition.
    return !atom || atom->m_numContactPoints == 0;
}
bool touchesFixed(const hkpConstraintInternal& record)
{
    return record.m_entities[0]->isFixed() || record.m_entities[1]->isFixed();
}

// Whether attaching (or detaching) the constraint changes what another island's flush may change at the
// same time:
// - a fixed body's list of the constraints it is the slave of (every island's constraints with it);
// - the records of the master entity, when one of them is a constraint with a fixed body: a detach from
//   the fixed body's list, in any island, writes the slave index of the constraint it moves into that
//   constraint's record, and an attach or detach moves the master's records;
// - two islands (the attach merges them).
bool changesShared(const hkpConstraintInstance* constraint)
{
    const hkpEntity* a = constraint->getEntityA();
    const hkpEntity* b = constraint->getEntityB();
    if (a->isFixed() || b->isFixed() || a->getSimulationIsland() != b->getSimulationIsland()) return true;
    // Neither is fixed: an attach makes entity A the master.
    const hkpConstraintInternal* internal = constraint->getInternal();
    // A constraint with a record is about to be detached and its record names the master; one
    // without is about to be attached.
    hkpEntity* master = internal ? internal->getMasterEntity() : const_cast<hkpEntity*>(a);
    for (const hkpConstraintInternal& record : master->getConstraintsMaster())
        if (touchesFixed(record)) return true;
    return false;
}

// Held over one attach or detach that changes what other islands' flushes change too.
class SharedLock
{
public:
    SharedLock(hkMutex* mutex, const hkpConstraintInstance* constraint) : m_mutex(HK_NULL)
    {
        // The test runs once, before the change, and its answer is kept in m_mutex. Asking again
        // in the destructor could give another answer, since an attach that merges two islands
        // makes them equal, and the mutex would stay held.
        if (!mutex || !changesShared(constraint)) return;
        m_mutex = mutex;
        m_mutex->enter();
    }
    ~SharedLock()
    {
        if (m_mutex) m_mutex->leave();
    }
    SharedLock(const SharedLock&) = delete;
    SharedLock& operator=(const SharedLock&) = delete;

private:
    hkMutex* m_mutex;
};
} // namespace

hkpDeferredConstraintOwner::hkpDeferredConstraintOwner() = default;

hkpDeferredConstraintOwner::~hkpDeferredConstraintOwner()
{
    // Requests that were never flushed are dropped here, and their references given back, before
    // the buffer goes.
    clear();
    m_pending.clearAndDeallocate();
}

hkpDeferredConstraintOwner* hkpDeferredConstraintOwner::getThreadOwner()
{
    return t_threadOwner;
}

// Saving the previous owner lets scopes nest, provided they end in reverse order on the thread
// that opened them. A null owner suspends deferral for the inner scope.
hkpDeferredConstraintOwner::Scope::Scope(hkpDeferredConstraintOwner* owner) : m_previous(t_threadOwner)
{
    t_threadOwner = owner;
}

hkpDeferredConstraintOwner::Scope::~Scope()
{
    t_threadOwner = m_previous;
}

void hkpDeferredConstraintOwner::addConstraint(hkpConstraintInstance* constraint)
{
    PendingRecord& record = m_pending.expandOne();
    record.m_constraint = constraint;
    record.m_kind = ADD;
    record.m_pad[0] = record.m_pad[1] = record.m_pad[2] = 0;
    record.m_callbackRequest = 0;
    constraint->addReference();
    m_lastConstraint = constraint;
    // A net count, not the number of records: two additions and one removal leave 1, and removals
    // alone take it below zero.
    ++m_numAdded;
}

void hkpDeferredConstraintOwner::removeConstraint(hkpConstraintInstance* constraint)
{
    PendingRecord& record = m_pending.expandOne();
    record.m_constraint = constraint;
    record.m_kind = REMOVE;
    record.m_pad[0] = record.m_pad[1] = record.m_pad[2] = 0;
    record.m_callbackRequest = 0;
    // A removal needs its reference as well, since flush still reads the constraint to detach it.
    constraint->addReference();
    m_lastConstraint = constraint;
    --m_numAdded;
}

void hkpDeferredConstraintOwner::addCallbackRequest(hkpConstraintInstance* constraint, hkUint32 flags)
{
    if (hkpConstraintInternal* internal = constraint->getInternal())
    {
        // The attached record keeps only the low 8 bits: flags of 0x101 add 0x01. A pending
        // addition holds all 32 bits until flush narrows them the same way.
        internal->m_callbackRequest |= hkUint8(flags);
        return;
    }
    // Searching from the newest record lets the latest request decide. After an addition followed
    // by a removal, the removal is met first and the flags are dropped; with no record for the
    // constraint, nothing happens.
    for (int i = m_pending.getSize() - 1; i >= 0; --i)
    {
        if (m_pending[i].m_constraint != constraint) continue;
        if (m_pending[i].m_kind == ADD) m_pending[i].m_callbackRequest |= flags;
        return;
    }
}

void hkpDeferredConstraintOwner::flush(hkpWorld* world, hkMutex* sharedLock)
{
    if (m_island)
    {
        m_island->mergeConstraintInfo(*this);
        // Reset at once so that the same totals cannot be merged twice.
        m_constraintInfo = hkpConstraintInfo();
    }
    for (const PendingRecord& record : m_pending)
    {
        hkpConstraintInstance* constraint = record.m_constraint;
        if (record.m_kind == ADD)
        {
            // Points are counted now, not when the request was made. If an addition is dropped
            // here, a later removal of the same constraint finds no record and is skipped too; a
            // repeated addition attaches only once.
            if (constraint->getInternal() || isEmptyContact(constraint)) continue;
            {
                // The inner block releases the lock before the listeners are called.
                SharedLock lock(sharedLock, constraint);
                hkpConstraintAttachUtil::attachConstraint(constraint);
                if (hkpConstraintInternal* internal = constraint->getInternal())
                    internal->m_callbackRequest |= hkUint8(record.m_callbackRequest);
            }
            if (world) world->fireConstraintAdded(constraint);
        }
        else
        {
            if (!constraint->getInternal()) continue;
            // Listeners hear of a removal while the constraint still has its record, hence the
            // call before the lock and the detach.
            if (world && !world->m_constraintListeners.isEmpty()) world->fireConstraintRemoved(constraint);
            SharedLock lock(sharedLock, constraint);
            hkpConstraintAttachUtil::detachConstraint(constraint);
        }
    }
    // References go only after the whole replay, so a constraint named by several records stays
    // alive until the last one has run.
    clear();
}

void hkpDeferredConstraintOwner::prefetchPending(hkpDeferredConstraintOwner* const* owners, int numOwners,
                                                 int level)
{
    for (int i = 0; i < numOwners; ++i)
    {
        for (const PendingRecord& record : owners[i]->m_pending)
        {
            const hkpConstraintInstance* constraint = record.m_constraint;
            if (level == 0)
            {
                __builtin_prefetch(constraint);
                continue;
            }
            const hkpEntity* const entities[2] = {constraint->getEntityA(), constraint->getEntityB()};
            if (level == 1)
            {
                // A prefetch is only a hint and does not fault on a null address, so these
                // pointers go untested; level 2 dereferences them and must test.
                __builtin_prefetch(constraint->getData());
                __builtin_prefetch(constraint->getInternal());
                __builtin_prefetch(entities[0]);
                __builtin_prefetch(entities[1]);
                continue;
            }
            const hkpConstraintData* data = constraint->getData();
            if (data && data->getType() == hkpConstraintData::CONSTRAINT_TYPE_CONTACT)
                __builtin_prefetch(static_cast<const hkpSimpleContactConstraintData*>(data)->getAtom());
            for (const hkpEntity* entity : entities)
            {
                // A fixed body's lists are every island's: another island's flush may be changing them.
                if (!entity || entity->isFixed()) continue;
                __builtin_prefetch(entity->m_constraintsMaster.end());
                __builtin_prefetch(entity->m_constraintsSlave.end());
            }
        }
    }
}

int hkpDeferredConstraintOwner::flushInOrder(hkpDeferredConstraintOwner* const* owners, int numOwners,
                                             hkpWorld* world, hkMutex* sharedLock)
{
    // Each level runs over all owners before the next starts, giving the fetches time to arrive.
    // With two owners of 10 records, 20 constraints are requested before level 1 reads the first.
    for (int level = 0; level < 3; ++level) prefetchPending(owners, numOwners, level);
    int numPending = 0;
    for (int i = 0; i < numOwners; ++i)
    {
        // Taken before the flush, which empties the buffer. Skipped records count too: three
        // records with one dropped still add 3.
        numPending += owners[i]->getNumPending();
        owners[i]->flush(world, sharedLock);
    }
    return numPending;
}

// Leaves m_island set, so the owner can gather again for the same island.
void hkpDeferredConstraintOwner::clear()
{
    m_constraintInfo = hkpConstraintInfo();
    m_numConstraints = 0;
    m_numJoints = 0;
    for (const PendingRecord& record : m_pending) record.m_constraint->removeReference();
    m_pending.clear();
    // This pointer has no reference of its own, so it must not outlast the records.
    m_lastConstraint = HK_NULL;
    m_numAdded = 0;
}
