#include "physics/dynamics/simulation/mt/hkpDeferredConstraintOwner.h"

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
    return !atom || atom->m_numContactPoints == 0;
}
} // namespace

hkpDeferredConstraintOwner::hkpDeferredConstraintOwner() = default;

hkpDeferredConstraintOwner::~hkpDeferredConstraintOwner()
{
    clear();
    m_pending.clearAndDeallocate();
}

hkpDeferredConstraintOwner* hkpDeferredConstraintOwner::getThreadOwner()
{
    return t_threadOwner;
}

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
    ++m_numAdded;
}

void hkpDeferredConstraintOwner::removeConstraint(hkpConstraintInstance* constraint)
{
    PendingRecord& record = m_pending.expandOne();
    record.m_constraint = constraint;
    record.m_kind = REMOVE;
    record.m_pad[0] = record.m_pad[1] = record.m_pad[2] = 0;
    record.m_callbackRequest = 0;
    constraint->addReference();
    m_lastConstraint = constraint;
    --m_numAdded;
}

void hkpDeferredConstraintOwner::addCallbackRequest(hkpConstraintInstance* constraint, hkUint32 flags)
{
    if (hkpConstraintInternal* internal = constraint->getInternal())
    {
        internal->m_callbackRequest |= hkUint8(flags);
        return;
    }
    for (int i = m_pending.getSize() - 1; i >= 0; --i)
    {
        if (m_pending[i].m_constraint != constraint) continue;
        if (m_pending[i].m_kind == ADD) m_pending[i].m_callbackRequest |= flags;
        return;
    }
}

void hkpDeferredConstraintOwner::flush(hkpWorld* world)
{
    if (m_island)
    {
        m_island->mergeConstraintInfo(*this);
        m_constraintInfo = hkpConstraintInfo();
    }
    for (const PendingRecord& record : m_pending)
    {
        hkpConstraintInstance* constraint = record.m_constraint;
        if (record.m_kind == ADD)
        {
            if (constraint->getInternal() || isEmptyContact(constraint)) continue;
            hkpConstraintAttachUtil::attachConstraint(constraint);
            if (hkpConstraintInternal* internal = constraint->getInternal())
                internal->m_callbackRequest |= hkUint8(record.m_callbackRequest);
            if (world) world->fireConstraintAdded(constraint);
        }
        else
        {
            if (!constraint->getInternal()) continue;
            if (world && !world->m_constraintListeners.isEmpty()) world->fireConstraintRemoved(constraint);
            hkpConstraintAttachUtil::detachConstraint(constraint);
        }
    }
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
                if (!entity) continue;
                __builtin_prefetch(entity->m_constraintsMaster.end());
                __builtin_prefetch(entity->m_constraintsSlave.end());
            }
        }
    }
}

void hkpDeferredConstraintOwner::clear()
{
    m_constraintInfo = hkpConstraintInfo();
    m_numConstraints = 0;
    for (const PendingRecord& record : m_pending) record.m_constraint->removeReference();
    m_pending.clear();
    m_lastConstraint = HK_NULL;
    m_numAdded = 0;
}
