/*
 * Attaches constraints to their two entities and detaches them again, keeping several linked
 * structures consistent. The master entity holds the sorted records and one shared runtime buffer
 * laid out in record order, the slave entity holds a plain list of instances, and the owner holds
 * counts and solver totals. Records and runtimes sit in arrays that move, so each insertion or
 * removal must also repair the instances' m_internal pointers, the runtime pointers and the slave
 * indices. Queued operations run through the same attach and detach functions, in their given
 * order.
 */
#include "physics/constraint/instance/hkpConstraintAttachUtil.h"

#include "physics/base/error/hkMessageHook.h"
#include "physics/collide/world/hkpConstraintInstance.h"
#include "physics/constraint/atom/hkpConstraintAtom.h"
#include "physics/constraint/data/hkpConstraintCallbackRequest.h"
#include "physics/constraint/data/hkpConstraintData.h"
#include "physics/constraint/instance/hkpConstraintEntityInterface.h"
#include "physics/constraint/instance/hkpConstraintOwner.h"

#include <cstring>

namespace
{
constexpr hkUint32 kAttachRefusedErrorId = 0x5c0a0002u;

// Where an added record goes among its master's records: by priority, then by the uids of entities A and
// B. The added record's uids are read once per attach, and an entity the two records share is not read
// at all (the same entity has the same uid).
struct RecordOrder
{
    hkUint8 m_priority;
    const hkpEntity* m_entities[2];
    hkUint32 m_uids[2];
};

bool sortsAfter(const hkpConstraintInternal& existing, const RecordOrder& added,
                const hkpConstraintEntityInterface& ei)
{
    // Equal keys answer false, so a new record goes behind its equals. Adding priority 2 to
    // records with priorities 1, 2 and 3, and the same entities, puts it at index 2.
    if (existing.m_priority != added.m_priority) return existing.m_priority > added.m_priority;
    if (existing.m_entities[0] != added.m_entities[0])
    {
        const hkUint32 ea = ei.getUid(existing.m_entities[0]);
        if (ea != added.m_uids[0]) return ea > added.m_uids[0];
    }
    if (existing.m_entities[1] == added.m_entities[1]) return false;
    return ei.getUid(existing.m_entities[1]) > added.m_uids[1];
}

// Every constraint but a contact is a joint: it holds its bodies together, and its island solves it with
// its other joints (the entities count them).
bool isJoint(const hkpConstraintInstance* instance)
{
    return instance->m_data->getType() != hkpConstraintData::CONSTRAINT_TYPE_CONTACT;
}

// Inserts the record at index keeping order; answers whether the array's storage moved.
bool insertRecord(hkSmallArray<hkpConstraintInternal>& records, int index,
                  const hkpConstraintInternal& record)
{
    const hkpConstraintInternal* oldData = records.begin();
    const int oldSize = records.getSize();
    if (oldSize == records.getCapacity())
    {
        int wanted = 2 * records.getCapacity();
        // Doubling a capacity of 0 gives 0, so the first insertion needs this lower bound.
        if (wanted < oldSize + 1) wanted = oldSize + 1;
        records.reserveExactly(wanted);
    }
    // The pushed copy only makes the array one longer. The records from index on then shift up by
    // one, overwriting that copy, and the record is written into the gap. At the end of the array
    // nothing shifts.
    records.pushBack(record);
    hkpConstraintInternal* data = records.begin();
    memmove(static_cast<void*>(data + index + 1), data + index,
            sizeof(hkpConstraintInternal) * size_t(oldSize - index));
    data[index] = record;
    return data != oldData;
}
} // namespace

void hkpConstraintAttachUtil::attachConstraint(hkpConstraintInstance* instance)
{
    const hkpConstraintEntityInterface* eiPtr = hkpConstraintEntityInterface::get();
    // A non-null m_internal marks an instance that is already attached. Refusing it here keeps it
    // from being counted and listed twice.
    if (!instance || !eiPtr || !instance->m_entities[0] || !instance->m_entities[1] || !instance->m_data ||
        instance->m_internal)
    {
        hkMessageHook::send(hkMessageHook::MESSAGE_ERROR, kAttachRefusedErrorId,
                            "A constraint is attached only once, with both entities and its data", __FILE__,
                            __LINE__);
        return;
    }
    const hkpConstraintEntityInterface& ei = *eiPtr;
    // This reference belongs to the attachment and is given back at the end of detachConstraint.
    instance->addReference();
    hkpConstraintInfo info;
    instance->m_data->getConstraintInfo(info);

    hkpConstraintInternal record;
    memset(static_cast<void*>(&record), 0, sizeof(record));
    record.m_constraint = instance;
    record.m_entities[0] = instance->m_entities[0];
    record.m_entities[1] = instance->m_entities[1];
    if (instance->m_constraintModifiers)
    {
        // With modifiers present the record starts at the head of their chain, while info still
        // describes the run that the data itself reported.
        record.m_atoms = instance->m_constraintModifiers;
        record.m_atomsSize = instance->m_constraintModifiers->m_modifierAtomSize;
    }
    else
    {
        record.m_atoms = info.m_atoms;
        record.m_atomsSize = hkUint16(info.m_sizeOfAllAtoms);
    }
    record.m_priority = instance->m_priority;

    hkpEntity* a = record.m_entities[0];
    hkpEntity* b = record.m_entities[1];
    const bool fixedA = ei.isFixed(a);
    // A fixed entity A hands the master role to B. Otherwise A is master, even when B is fixed.
    record.m_whoIsMaster = fixedA ? 1 : 0;
    hkpEntity* master = record.getMasterEntity();
    hkpEntity* slave = record.getSlaveEntity();
    // The master's island owns the constraint: a merge of two islands may change entity A's.
    hkpConstraintOwner* owner = ei.getOwner(master);
    // Islands merge only when both entities can move; a fixed entity does not join its partner's
    // island to another.
    if (!fixedA && !ei.isFixed(b) && owner != ei.getOwner(b))
    {
        ei.mergeIslands(a, b);
        owner = ei.getOwner(master);
    }
    instance->m_owner = owner;
    owner->m_numConstraints++;
    if (isJoint(instance)) owner->m_numJoints++;

    record.m_isNormalType = 1;
    const hkpConstraintAtom* run = info.m_atoms;
    if (run && run->m_type == TYPE_BRIDGE)
    {
        hkBool needsCallback = false;
        instance->m_data->isBuildJacobianCallbackRequired(needsCallback);
        record.m_callbackRequest =
            hkpConstraintCallbackRequest::CALLBACK_REQUEST_SETUP_CALLBACK |
            (needsCallback ? hkpConstraintCallbackRequest::CALLBACK_REQUEST_BUILD_JACOBIAN : 0);
        record.m_isNormalType = instance->getInstanceType() == 0 ? 1 : 0;
    }
    else if (run && run->m_type == TYPE_PULLEY)
    {
        record.m_callbackRequest = hkpConstraintCallbackRequest::CALLBACK_REQUEST_SETUP_CALLBACK;
    }
    // This also adds the modifiers' cost adjustments to info, so it has to run before the owner's
    // statistics are updated.
    if (instance->m_constraintModifiers)
        record.m_callbackRequest |=
            hkUint8(hkpConstraintInfoUtil::collectModifierFlags(instance->m_constraintModifiers, info));
    if (isJoint(instance))
    {
        ei.changeNumJoints(a, 1);
        ei.changeNumJoints(b, 1);
    }

    // Until the record has its place in the master's array, the instance points at this local
    // copy. insertRecord copies it only after the statistics call, so what is written through
    // m_internal before then is carried along.
    instance->m_internal = &record;
    owner->addConstraintStatistics(instance, info);

    hkSmallArray<hkpConstraintInternal>& records = ei.getConstraintsMaster(master);
    int index = 0;
    if (records.getSize() > 0)
    {
        const RecordOrder order = {record.m_priority, {a, b}, {ei.getUid(a), ei.getUid(b)}};
        while (index < records.getSize() && !sortsAfter(records[index], order, ei)) ++index;
    }
    const bool moved = insertRecord(records, index, record);
    // If the storage moved, every record has a new address and every instance is repointed.
    // Otherwise only the new record and those shifted behind it need it.
    for (int i = moved ? 0 : index; i < records.getSize(); ++i)
        records[i].m_constraint->m_internal = &records[i];
    hkpConstraintInternal& placed = records[index];

    hkpConstraintData::RuntimeInfo runtimeInfo;
    instance->m_data->getRuntimeInfo(instance->m_wantRuntime != 0, runtimeInfo);
    // Sizes round up to a multiple of 16: 20 becomes 32, and 0 stays 0 and takes no runtime.
    const int runtimeSize = (runtimeInfo.m_sizeOfExternalRuntime + 15) & ~15;
    placed.m_runtimeSize = hkUint16(runtimeSize);
    placed.m_runtime = HK_NULL;
    if (runtimeSize > 0)
    {
        hkArray<hkUint8>& buffer = ei.getConstraintRuntime(master);
        // The old base is kept because the records' runtime pointers still refer to it after the
        // buffer grows; their offsets are measured from it below.
        hkUint8* oldBase = buffer.begin();
        const int oldSize = buffer.getSize();
        // The new runtime follows the runtime of the last record in front of it that has one.
        int insertAt = 0;
        for (int i = 0; i < index; ++i)
            if (records[i].m_runtime)
                insertAt =
                    int(static_cast<hkUint8*>(records[i].m_runtime) - oldBase) + records[i].m_runtimeSize;
        if (buffer.getCapacity() < oldSize + runtimeSize) buffer.reserveExactly(oldSize + runtimeSize);
        buffer.setSize(oldSize + runtimeSize);
        hkUint8* newBase = buffer.begin();
        // This opens a gap in the buffer. With insertAt 32, an old size of 64 and a new runtime of
        // 16 bytes, bytes 32 to 63 move to 48 to 79.
        memmove(newBase + insertAt + runtimeSize, newBase + insertAt, size_t(oldSize - insertAt));
        for (int i = 0; i < records.getSize(); ++i)
        {
            if (i == index || !records[i].m_runtime) continue;
            hkLong offset = static_cast<hkUint8*>(records[i].m_runtime) - oldBase;
            // Every runtime is rebased onto the new block, and those of later records also shift
            // by the size of the gap, which keeps the buffer in record order.
            records[i].m_runtime = newBase + offset + (i > index ? runtimeSize : 0);
        }
        placed.m_runtime = newBase + insertAt;
    }
    // The gap can still hold bytes of the runtime that was shifted away, so the default
    // addInstance clears it.
    instance->m_data->addInstance(instance, placed.m_runtime, runtimeSize);

    hkArray<hkpConstraintInstance*>& slaves = ei.getConstraintsSlave(slave);
    // The index is taken before the push, so it names the slot the instance is about to fill.
    placed.m_slaveIndex = hkUint16(slaves.getSize());
    slaves.pushBack(instance);
}

void hkpConstraintAttachUtil::detachConstraint(hkpConstraintInstance* instance)
{
    const hkpConstraintEntityInterface* eiPtr = hkpConstraintEntityInterface::get();
    if (!instance || !instance->m_internal || !eiPtr) return;
    const hkpConstraintEntityInterface& ei = *eiPtr;
    hkpConstraintInternal* record = instance->m_internal;
    hkpConstraintOwner* owner = instance->m_owner;
    // The owner is needed here and for the totals below, so m_owner is cleared only after both.
    ei.requestSplitCheck(owner);

    hkpConstraintInfo share;
    // The cost comes from the record rather than from the data again, since a contact's atom can
    // gain points after attaching.
    share.add(record->m_sizeOfSchemas, record->m_numSolverResults, record->m_numSolverElemTemps);
    owner->subtractConstraintStatistics(instance, share);
    owner->m_numConstraints--;
    if (isJoint(instance)) owner->m_numJoints--;
    instance->m_owner = HK_NULL;
    if (isJoint(instance))
    {
        ei.changeNumJoints(record->m_entities[0], -1);
        ei.changeNumJoints(record->m_entities[1], -1);
    }

    hkArray<hkpConstraintInstance*>& slaves = ei.getConstraintsSlave(record->getSlaveEntity());
    const int slaveIndex = record->m_slaveIndex;
    const int lastSlave = slaves.getSize() - 1;
    // The last slave fills the hole, and its record learns the new index. Removing slot 0 of p, q,
    // r leaves r, q, and r's m_slaveIndex becomes 0.
    if (slaveIndex != lastSlave)
    {
        slaves[slaveIndex] = slaves[lastSlave];
        slaves[slaveIndex]->m_internal->m_slaveIndex = hkUint16(slaveIndex);
    }
    slaves.popBack();

    hkpEntity* master = record->getMasterEntity();
    const int runtimeSize = record->m_runtime ? record->m_runtimeSize : 0;
    if (runtimeSize)
    {
        hkArray<hkUint8>& buffer = ei.getConstraintRuntime(master);
        hkUint8* at = static_cast<hkUint8*>(record->m_runtime);
        hkUint8* end = buffer.end();
        // The bytes behind this runtime close up over it. The pointers to them are corrected in
        // the record loop below.
        memmove(at, at + runtimeSize, size_t(end - (at + runtimeSize)));
        buffer.setSize(buffer.getSize() - runtimeSize);
        record->m_runtime = HK_NULL;
    }

    instance->m_internal = HK_NULL;
    hkSmallArray<hkpConstraintInternal>& records = ei.getConstraintsMaster(master);
    // The index is worked out before the loop, which overwrites the place that record points to.
    const int index = int(record - records.begin());
    for (int i = index + 1; i < records.getSize(); ++i)
    {
        records[i - 1] = records[i];
        hkpConstraintInternal& moved = records[i - 1];
        moved.m_constraint->m_internal = &moved;
        // Later records have their runtimes behind the removed one, so each pointer moves back by
        // its size. That size is 0 when the constraint had no runtime.
        if (moved.m_runtime) moved.m_runtime = static_cast<hkUint8*>(moved.m_runtime) - runtimeSize;
    }
    records.removeAt(records.getSize() - 1);

    // Dropping the reference comes last because it may be the final one, after which the instance
    // must not be touched.
    instance->removeReference();
}

void hkpConstraintAttachUtil::flushPendingConstraintOps(const PendingOperation* ops, int count,
                                                        ConstraintCallback fireAdded,
                                                        ConstraintCallback fireRemoved)
{
    for (int i = 0; i < count; ++i)
    {
        const PendingOperation& op = ops[i];
        if (op.m_kind == 0)
        {
            attachConstraint(op.m_constraint);
            if (fireAdded) fireAdded(op.m_constraint);
            // The extra request bits go in after the callback has run. The test covers an attach
            // that was refused and a callback that detached the constraint again.
            if (op.m_constraint->m_internal)
                op.m_constraint->m_internal->m_callbackRequest |= hkUint8(op.m_callbackRequest);
        }
        else if (op.m_kind == 1)
        {
            // The callback runs while the constraint is still attached, so it can read the record
            // and owner.
            if (fireRemoved) fireRemoved(op.m_constraint);
            detachConstraint(op.m_constraint);
        }
        else
        {
            // An unknown kind ends the flush, and the operations behind it are not carried out.
            return;
        }
    }
}

hkpConstraintInstance* hkpConstraintAttachUtil::findConstraintBetween(hkpEntity* entity1, hkpEntity* entity2)
{
    const hkpConstraintEntityInterface* ei = hkpConstraintEntityInterface::get();
    if (!ei || !entity1 || !entity2) return HK_NULL;
    // A record is kept only under its master, and either entity may hold that role, so both lists
    // are searched. The first match wins whatever its type, so the answer may be a contact.
    hkpEntity* searched[2] = {entity1, entity2};
    for (hkpEntity* master : searched)
    {
        const hkSmallArray<hkpConstraintInternal>& records = ei->getConstraintsMaster(master);
        for (const hkpConstraintInternal& r : records)
        {
            if ((r.m_entities[0] == entity1 && r.m_entities[1] == entity2) ||
                (r.m_entities[0] == entity2 && r.m_entities[1] == entity1))
                return r.m_constraint;
        }
    }
    return HK_NULL;
}
