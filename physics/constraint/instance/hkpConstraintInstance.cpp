/*
 * Ties two entities to constraint data and keeps the attached record and the owner's totals in
 * step with later changes. Modifier atoms form a singly linked chain from m_constraintModifiers,
 * outermost first, ending at the first atom that is no modifier; while the instance is attached,
 * its record points at the same head. The constructors install the hooks through which
 * releaseParts gives back the entity and data references and frees the chain. Adding or removing a
 * modifier relinks the chain first, then hands its cost to the owner, which updates its totals and
 * the record together.
 */
#include "physics/collide/world/hkpConstraintInstance.h"

#include "physics/base/error/hkMessageHook.h"
#include "physics/base/memory/hkThreadMemory.h"
#include "physics/constraint/atom/hkpConstraintAtom.h"
#include "physics/constraint/data/hkpConstraintCallbackRequest.h"
#include "physics/constraint/data/hkpConstraintData.h"
#include "physics/constraint/instance/hkpConstraintAttachUtil.h"
#include "physics/constraint/instance/hkpConstraintEntityInterface.h"
#include "physics/constraint/instance/hkpConstraintOwner.h"

#include <cstring>

// Null until install() is called, so the functions here test get() before they use it.
const hkpConstraintEntityInterface* hkpConstraintEntityInterface::s_instance = HK_NULL;

namespace
{
constexpr int kConstraintMemoryClass = 44;
constexpr hkUint32 kNullEntityErrorId = 0x5c0a0001u;
constexpr hkUint32 kCloneWithoutEntityErrorId = 0x5c0a0003u;

// The size comes from the atom itself, so m_modifierAtomSize must still hold the size the chunk
// was allocated with.
void freeModifier(hkpModifierConstraintAtom* modifier)
{
    hkThreadMemory::getInstance().deallocateChunk(modifier, modifier->m_modifierAtomSize,
                                                  kConstraintMemoryClass);
}

// Clearing m_holdsReferences first makes a second call do nothing, so no reference is given back
// twice. An instance that never took references leaves here at once.
void releaseParts(hkpConstraintInstance* instance)
{
    if (!instance->m_holdsReferences) return;
    instance->m_holdsReferences = 0;
    const hkpConstraintEntityInterface* ei = hkpConstraintEntityInterface::get();
    for (hkpEntity*& entity : instance->m_entities)
    {
        if (entity && ei) ei->removeReference(entity);
        entity = HK_NULL;
    }
    hkpConstraintAtom* atom = instance->m_constraintModifiers;
    // The walk stops at the first atom that is no modifier: that run is not the chain's to free.
    // It still reads that atom's type, which is why the data's reference is dropped only after the
    // loop.
    while (atom && atom->isModifierType())
    {
        hkpModifierConstraintAtom* modifier = static_cast<hkpModifierConstraintAtom*>(atom);
        // The child has to be read before its parent is freed.
        atom = modifier->m_child;
        freeModifier(modifier);
    }
    instance->m_constraintModifiers = HK_NULL;
    if (instance->m_data) instance->m_data->removeReference();
    instance->m_data = HK_NULL;
}

void entityRemoved(hkpConstraintInstance* instance, hkpEntity* entity)
{
    if (const hkpConstraintEntityInterface* ei = hkpConstraintEntityInterface::get())
        ei->removeConstraintLocked(entity, instance);
}

// Called from both constructors, so the hooks are in place before an instance exists that could
// need them. Repeated calls store the same two pointers.
void installHooks()
{
    hkpConstraintInstance::s_releaseParts = releaseParts;
    hkpConstraintInstance::s_entityRemoved = entityRemoved;
}

// The run a new outermost modifier wraps: the record's atoms when attached, else the previous head, else
// the data's own run.
void getOutermostRun(const hkpConstraintInstance* instance, hkpConstraintAtom*& atoms, int& size)
{
    if (instance->m_internal)
    {
        atoms = const_cast<hkpConstraintAtom*>(instance->m_internal->m_atoms);
        size = instance->m_internal->m_atomsSize;
        return;
    }
    if (instance->m_constraintModifiers)
    {
        atoms = instance->m_constraintModifiers;
        size = instance->m_constraintModifiers->m_modifierAtomSize;
        return;
    }
    // Reached only without a record and without modifiers, and m_data must then be set: an
    // instance left empty by its constructor has no run to wrap.
    hkpConstraintInfo info;
    instance->m_data->getConstraintInfo(info);
    atoms = const_cast<hkpConstraintAtom*>(info.m_atoms);
    size = int(info.m_sizeOfAllAtoms);
}
} // namespace

// Entity B may be null here; fillMissingEntityWithFixedBody can supply it later. m_holdsReferences
// is set only on the path that takes the references, so a refused instance has nothing to give
// back.
hkpConstraintInstance::hkpConstraintInstance(hkpEntity* entityA, hkpEntity* entityB, hkpConstraintData* data,
                                             hkUint8 priority)
    : m_entities{HK_NULL, HK_NULL}, m_priority(priority)
{
    installHooks();
    if (!entityA || !data)
    {
        hkMessageHook::send(hkMessageHook::MESSAGE_ERROR, kNullEntityErrorId,
                            "A constraint needs entity A and its data; this one stays empty", __FILE__,
                            __LINE__);
        return;
    }
    m_entities[0] = entityA;
    m_entities[1] = entityB;
    m_data = data;
    m_holdsReferences = 1;
    if (const hkpConstraintEntityInterface* ei = hkpConstraintEntityInterface::get())
    {
        ei->addReference(entityA);
        if (entityB) ei->addReference(entityB);
    }
    data->addReference();
}

hkpConstraintInstance::hkpConstraintInstance(hkUint8 priority)
    : m_entities{HK_NULL, HK_NULL}, m_priority(priority)
{
    installHooks();
}

// An attached record holds its own copy of the priority, so both are written.
void hkpConstraintInstance::setPriority(hkUint8 priority)
{
    m_priority = priority;
    if (m_internal) m_internal->m_priority = priority;
}

hkpSimulationIsland* hkpConstraintInstance::getSimulationIsland() const
{
    const hkpConstraintEntityInterface* ei = hkpConstraintEntityInterface::get();
    if (!ei) return HK_NULL;
    // Entity A decides unless it is missing or fixed; then B is taken without a test, even if B is
    // fixed too.
    hkpEntity* entity = (m_entities[0] && !ei->isFixed(m_entities[0])) ? m_entities[0] : m_entities[1];
    return entity ? ei->getSimulationIsland(entity) : HK_NULL;
}

// Fills an empty slot from the world of the other entity. With A set and B null, the pass for i =
// 1 asks A for its world and stores that world's fixed body in B. With both slots empty, or the
// other entity in no world, nothing changes. The added reference is the one
// releaseFixedBodyReference or releaseParts gives back.
void hkpConstraintInstance::fillMissingEntityWithFixedBody()
{
    const hkpConstraintEntityInterface* eiPtr = hkpConstraintEntityInterface::get();
    if (!eiPtr) return;
    const hkpConstraintEntityInterface& ei = *eiPtr;
    for (int i = 0; i < 2; ++i)
    {
        if (m_entities[i]) continue;
        hkpEntity* other = m_entities[1 - i];
        const void* world = other ? ei.getWorld(other) : HK_NULL;
        if (!world) continue;
        m_entities[i] = ei.getFixedBody(world);
        if (m_entities[i]) ei.addReference(m_entities[i]);
    }
}

// Drops the world's fixed body from whichever slot holds it, also when it was passed to the
// constructor. Emptying the slot keeps releaseParts from releasing the same reference again.
void hkpConstraintInstance::releaseFixedBodyReference(const void* world)
{
    const hkpConstraintEntityInterface* eiPtr = hkpConstraintEntityInterface::get();
    if (!eiPtr) return;
    const hkpConstraintEntityInterface& ei = *eiPtr;
    hkpEntity* fixedBody = ei.getFixedBody(world);
    for (hkpEntity*& entity : m_entities)
    {
        if (entity && entity == fixedBody)
        {
            ei.removeReference(entity);
            entity = HK_NULL;
        }
    }
}

// Repoints whatever led to a moved run of atoms. oldAtoms is only compared as an address, never
// read. newSize is stored in 16 bits, so it must not exceed 65535.
void hkpConstraintInstance::replaceChildAtoms(const void* oldAtoms, void* newAtoms, int newSize)
{
    hkpConstraintAtom* atoms = static_cast<hkpConstraintAtom*>(newAtoms);
    // Without modifiers the record is the only holder of the address, and it is overwritten
    // without comparing oldAtoms.
    if (!m_constraintModifiers)
    {
        if (m_internal)
        {
            m_internal->m_atoms = atoms;
            m_internal->m_atomsSize = hkUint16(newSize);
        }
        return;
    }
    if (m_constraintModifiers == oldAtoms)
    {
        // The head itself is the moved run (never the case for a modifier chain head, kept for safety).
        m_constraintModifiers = static_cast<hkpModifierConstraintAtom*>(newAtoms);
        if (m_internal) m_internal->m_atoms = atoms;
        return;
    }
    for (hkpConstraintAtom* a = m_constraintModifiers; a && a->isModifierType();)
    {
        hkpModifierConstraintAtom* m = static_cast<hkpModifierConstraintAtom*>(a);
        // Only the modifier directly around the moved run changes. The head stays, so the record
        // needs no update.
        if (m->m_child == oldAtoms)
        {
            m->m_child = atoms;
            m->m_childSize = hkUint16(newSize);
            return;
        }
        a = m->m_child;
    }
}

// Searches from the outermost modifier inwards, so with two of one type the outer one is found.
hkpModifierConstraintAtom* hkpConstraintInstance::findModifier(int type) const
{
    for (hkpConstraintAtom* a = m_constraintModifiers; a && a->isModifierType();
         a = static_cast<hkpModifierConstraintAtom*>(a)->m_child)
        if (a->m_type == type) return static_cast<hkpModifierConstraintAtom*>(a);
    return HK_NULL;
}

hkpModifierConstraintAtom* hkpConstraintInstance::findInnermostModifier() const
{
    hkpModifierConstraintAtom* last = HK_NULL;
    for (hkpConstraintAtom* a = m_constraintModifiers; a && a->isModifierType();
         a = static_cast<hkpModifierConstraintAtom*>(a)->m_child)
        last = static_cast<hkpModifierConstraintAtom*>(a);
    return last;
}

// Links the modifier into the chain, which from then on owns it: removeModifier or releaseParts
// frees it through freeModifier. A modifier normally becomes the new head; the two cases below
// place it further in.
void hkpConstraintInstance::addModifier(hkpConstraintOwner* owner, hkpModifierConstraintAtom* modifier)
{
    if (owner) owner->checkAccessRw();
    hkpModifierConstraintAtom* innermost = findInnermostModifier();
    hkpModifierConstraintAtom* behind = HK_NULL;
    // The Jacobian builder goes from a moving surface straight to the contact atom, so modifiers
    // between the two would be passed over; hence it goes innermost. An ignore modifier ends the
    // build where it stands, so it stays the head and newcomers go behind it.
    if (modifier->m_type == TYPE_MODIFIER_MOVING_SURFACE && innermost)
        behind = innermost;
    else if (m_constraintModifiers && m_constraintModifiers->m_type == TYPE_MODIFIER_IGNORE_CONSTRAINT)
        behind = m_constraintModifiers;

    if (behind)
    {
        // The newcomer takes over the child before the link to it is overwritten. If the atom in
        // front wraps a 96-byte run and the newcomer is 48 bytes, the newcomer's m_childSize
        // becomes 96 and the front atom's becomes 48.
        modifier->m_child = behind->m_child;
        modifier->m_childSize = behind->m_childSize;
        behind->m_child = modifier;
        behind->m_childSize = modifier->m_modifierAtomSize;
    }
    else
    {
        hkpConstraintAtom* run;
        int size;
        // The current run must be fetched before the head and the record are changed, since it is
        // read from them.
        getOutermostRun(this, run, size);
        modifier->m_child = run;
        modifier->m_childSize = hkUint16(size);
        m_constraintModifiers = modifier;
        if (m_internal)
        {
            m_internal->m_atoms = modifier;
            m_internal->m_atomsSize = modifier->m_modifierAtomSize;
        }
    }

    // Only an attached instance with an owner has totals to adjust. The new modifier's callback
    // bits are added to those already requested.
    if (m_internal && owner)
    {
        hkpConstraintInfo delta;
        int flags = hkpConstraintInfoUtil::getModifierFlags(modifier, delta);
        owner->addConstraintStatistics(this, delta);
        m_internal->m_callbackRequest |= hkUint8(flags);
    }
}

// Removes and frees the outermost modifier of this type; others of the same type stay, and a type
// not in the chain changes nothing. The record's callback bits are left as they are.
void hkpConstraintInstance::removeModifier(hkpConstraintOwner* owner, int type)
{
    if (owner) owner->checkAccessRw();
    hkpModifierConstraintAtom* found = findModifier(type);
    if (!found) return;

    if (m_constraintModifiers == found)
    {
        if (m_internal)
        {
            m_internal->m_atoms = found->m_child;
            m_internal->m_atomsSize = found->m_childSize;
        }
        // m_constraintModifiers may only point at a modifier, so it becomes null when the removed
        // atom wrapped the plain run. The record takes that run either way.
        m_constraintModifiers = (found->m_child && found->m_child->isModifierType())
                                    ? static_cast<hkpModifierConstraintAtom*>(found->m_child)
                                    : HK_NULL;
    }
    else
    {
        // The links run inwards only, so the parent is found by walking from the head.
        for (hkpConstraintAtom* a = m_constraintModifiers; a && a->isModifierType();)
        {
            hkpModifierConstraintAtom* m = static_cast<hkpModifierConstraintAtom*>(a);
            if (m->m_child == found)
            {
                m->m_child = found->m_child;
                m->m_childSize = found->m_childSize;
                break;
            }
            a = m->m_child;
        }
    }

    // The cost is worked out from the removed atom itself, so this has to come before the atom is
    // freed.
    if (m_internal && owner)
    {
        hkpConstraintInfo delta;
        hkpConstraintInfoUtil::getModifierFlags(found, delta);
        owner->subtractConstraintStatistics(this, delta);
    }
    freeModifier(found);
}

// The clone shares the source's data and takes its own references in the constructor. It starts
// unattached and without the source's modifiers.
hkpConstraintInstance* hkpConstraintInstance::cloneInstance(const hkpConstraintInstance* instance,
                                                            hkpEntity* entityA, hkpEntity* entityB,
                                                            bool cloneData)
{
    if (!instance || !instance->m_data || !entityA)
    {
        hkMessageHook::send(hkMessageHook::MESSAGE_ERROR, kCloneWithoutEntityErrorId,
                            "A constraint clone needs an instance with data and entity A", __FILE__,
                            __LINE__);
        return HK_NULL;
    }
    // Data classes that can be copied do so through the joints' clone; the others are shared.
    (void)cloneData;
    return new hkpConstraintInstance(entityA, entityB, instance->m_data, instance->m_priority);
}

// The owner's totals.

void hkpConstraintOwner::addConstraintStatistics(hkpConstraintInstance* constraint,
                                                 const hkpConstraintInfo& delta)
{
    // With a largest size of 100, a delta of 160 schema bytes and no larger maximum raises it to
    // 160. If the record already held 200 bytes it now holds 360, and the last test raises the
    // largest size to 360.
    hkpConstraintInfo& total = m_constraintInfo;
    hkInt32 largest = total.m_maxSizeOfSchema;
    if (delta.m_maxSizeOfSchema > largest) largest = delta.m_maxSizeOfSchema;
    if (delta.m_sizeOfSchemas > largest) largest = delta.m_sizeOfSchemas;
    total.m_maxSizeOfSchema = largest;
    total.add(delta.m_sizeOfSchemas, delta.m_numSolverResults, delta.m_numSolverElemTemps);
    if (constraint && constraint->m_internal)
    {
        hkpConstraintInternal& record = *constraint->m_internal;
        record.m_sizeOfSchemas = hkUint16(record.m_sizeOfSchemas + delta.m_sizeOfSchemas);
        record.m_numSolverResults = hkUint16(record.m_numSolverResults + delta.m_numSolverResults);
        record.m_numSolverElemTemps = hkUint16(record.m_numSolverElemTemps + delta.m_numSolverElemTemps);
        if (record.m_sizeOfSchemas > total.m_maxSizeOfSchema)
            total.m_maxSizeOfSchema = record.m_sizeOfSchemas;
    }
}

// Must get the same delta that was added: the record's fields are unsigned 16-bit values and would
// wrap below zero. After a record falls from 360 bytes to 200, the total's largest size still
// reads 360, an upper bound and not an exact value.
void hkpConstraintOwner::subtractConstraintStatistics(hkpConstraintInstance* constraint,
                                                      const hkpConstraintInfo& delta)
{
    m_constraintInfo.add(-delta.m_sizeOfSchemas, -delta.m_numSolverResults, -delta.m_numSolverElemTemps);
    if (constraint && constraint->m_internal)
    {
        hkpConstraintInternal& record = *constraint->m_internal;
        record.m_sizeOfSchemas = hkUint16(record.m_sizeOfSchemas - delta.m_sizeOfSchemas);
        record.m_numSolverResults = hkUint16(record.m_numSolverResults - delta.m_numSolverResults);
        record.m_numSolverElemTemps = hkUint16(record.m_numSolverElemTemps - delta.m_numSolverElemTemps);
    }
}
