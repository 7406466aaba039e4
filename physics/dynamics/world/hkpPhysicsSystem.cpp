/*
 * Keeps four member arrays that own one reference per non-null entry, and copies the whole group.
 * The add and remove calls go through shared templates that pair each stored pointer with its
 * reference, and the destructor gives back what is left. The clone copies bodies and phantoms
 * first and keeps their array positions, because constraints and actions are then rewired by
 * looking up the index of the old object and taking the new one at that index.
 */
#include "physics/dynamics/world/hkpPhysicsSystem.h"

#include "physics/base/error/hkMessageHook.h"
#include "physics/collide/world/hkpConstraintInstance.h"
#include "physics/dynamics/entity/hkpRigidBody.h"
#include "physics/dynamics/phantom/hkpPhantom.h"
#include "physics/dynamics/world/hkpAction.h"
#include "physics/dynamics/world/hkpWorld.h"

namespace
{

// Gives back one reference per entry. Null entries are skipped because a cloned system can hold
// them at the positions where its source did.
template<typename T>
void releaseAll(hkArray<T*>& members)
{
    for (T* member : members)
        if (member) member->removeReference();
    members.clearAndDeallocate();
}

template<typename T>
void append(hkArray<T*>& members, T* member)
{
    if (!member) return;
    member->addReference();
    members.pushBack(member);
}

// The reference goes before the slot does, so the member may already be destroyed when removeAt
// runs; from then on its pointer must not be followed. With members 0 to 3, removing 1 puts the
// old member 3 at index 1, so an index a caller kept for the last member no longer holds.
template<typename T>
void removeAtIndex(hkArray<T*>& members, int index)
{
    if (index < 0 || index >= members.getSize())
    {
        // For an empty array the reported range reads 0..-1, as the upper bound is the size minus
        // 1.
        hkMessageHook::sendf(hkMessageHook::MESSAGE_ERROR, hkpPhysicsSystem::BAD_INDEX_ID, __FILE__, __LINE__,
                             "physics system member index %d is outside 0..%d; nothing was removed", index,
                             members.getSize() - 1);
        return;
    }
    if (members[index]) members[index]->removeReference();
    members.removeAt(index);
}

void reportCloneFailure(const char* what, int index)
{
    hkMessageHook::sendf(hkMessageHook::MESSAGE_ERROR, hkpPhysicsSystem::CLONE_FAILED_ID, __FILE__, __LINE__,
                         "physics system clone failed: %s %d", what, index);
}

// The clone at the position of member in the source array; answers false when it is not a member.
template<typename T, typename U>
bool mapMember(const hkArray<T*>& source, const hkArray<T*>& clones, U* member, T*& cloneOut)
{
    // The array's pointer is cast to the type of the searched one, so a constraint's hkpEntity
    // pointer can be matched against rigid bodies. A null member would match a null slot, which is
    // why the callers test for null first. If a body is listed twice, the first position wins and
    // constraints attach to that clone.
    for (int i = 0; i < source.getSize(); ++i)
        if (static_cast<U*>(source[i]) == member)
        {
            cloneOut = clones[i];
            return true;
        }
    return false;
}

// A constraint's entity B may be absent, or the fixed body of the source's world, which the world of the
// clone fills in again.
bool isWorldFixedBody(hkpEntity* entity)
{
    // An entity that is in no world gives false here, so the clone then demands that it be a
    // member.
    const hkpWorld* world = static_cast<const hkpWorld*>(entity->getWorld());
    return world && static_cast<hkpEntity*>(world->getFixedRigidBody()) == entity;
}
} // namespace

hkpPhysicsSystem::~hkpPhysicsSystem()
{
    releaseAll(m_rigidBodies);
    releaseAll(m_phantoms);
    releaseAll(m_constraints);
    releaseAll(m_actions);
}

void hkpPhysicsSystem::addRigidBody(hkpRigidBody* body)
{
    append(m_rigidBodies, body);
}
void hkpPhysicsSystem::addPhantom(hkpPhantom* phantom)
{
    append(m_phantoms, phantom);
}
void hkpPhysicsSystem::addConstraint(hkpConstraintInstance* constraint)
{
    append(m_constraints, constraint);
}
void hkpPhysicsSystem::addAction(hkpAction* action)
{
    append(m_actions, action);
}
void hkpPhysicsSystem::removePhantom(int index)
{
    removeAtIndex(m_phantoms, index);
}
void hkpPhysicsSystem::removeConstraint(int index)
{
    removeAtIndex(m_constraints, index);
}

hkpPhysicsSystem* hkpPhysicsSystem::clone() const
{
    hkpPhysicsSystem* copy = new hkpPhysicsSystem();
    // The class's operator new is noexcept, so a failed allocation yields null and skips the
    // constructor instead of throwing.
    if (!copy) return nullptr;
    // Copies the pointer and not the text: both systems share one name string, which has to
    // outlive them both.
    copy->m_name = m_name;
    copy->m_userData = m_userData;
    copy->m_active = m_active;
    copy->m_rigidBodies.reserve(m_rigidBodies.getSize());
    copy->m_phantoms.reserve(m_phantoms.getSize());
    copy->m_constraints.reserve(m_constraints.getSize());
    copy->m_actions.reserve(m_actions.getSize());

    // Every failure below leaves through here: the partial copy releases what it holds.
    auto fail = [copy](const char* what, int index) -> hkpPhysicsSystem*
    {
        reportCloneFailure(what, index);
        copy->removeReference();
        return nullptr;
    };

    // Members keep their positions: a null member stays null.
    for (int i = 0; i < m_rigidBodies.getSize(); ++i)
    {
        // The new body goes into the array without another addReference: the reference it comes
        // with is the one the copy's destructor releases. Using append here would leave one too
        // many.
        hkpRigidBody* body = m_rigidBodies[i] ? m_rigidBodies[i]->clone() : nullptr;
        if (m_rigidBodies[i] && !body) return fail("the rigid body cannot be copied, index", i);
        copy->m_rigidBodies.pushBack(body);
    }
    for (int i = 0; i < m_phantoms.getSize(); ++i)
    {
        hkpPhantom* phantom = m_phantoms[i] ? m_phantoms[i]->clone() : nullptr;
        if (m_phantoms[i] && !phantom) return fail("the phantom cannot be copied, index", i);
        copy->m_phantoms.pushBack(phantom);
    }

    for (int i = 0; i < m_constraints.getSize(); ++i)
    {
        const hkpConstraintInstance* constraint = m_constraints[i];
        if (!constraint)
        {
            copy->m_constraints.pushBack(nullptr);
            continue;
        }
        hkpEntity* a = constraint->getEntityA();
        hkpEntity* b = constraint->getEntityB();
        hkpRigidBody* cloneA = nullptr;
        hkpRigidBody* cloneB = nullptr;
        if (!a) return fail("the constraint has no entity A, index", i);
        if (!mapMember(m_rigidBodies, copy->m_rigidBodies, a, cloneA))
            return fail("entity A of the constraint is not a member, index", i);
        // The fixed body is tested before the lookup, so cloneB stays null for it even if it is
        // listed as a member. Entity A has no such exception and must be found among the bodies.
        if (b && !isWorldFixedBody(b) && !mapMember(m_rigidBodies, copy->m_rigidBodies, b, cloneB))
            return fail("entity B of the constraint is not a member, index", i);
        hkpConstraintInstance* instance =
            hkpConstraintInstance::cloneInstance(constraint, cloneA, cloneB, false);
        if (!instance) return fail("the constraint cannot be copied, index", i);
        copy->m_constraints.pushBack(instance);
    }

    hkArray<hkpEntity*> entities;
    hkArray<hkpPhantom*> phantoms;
    for (int i = 0; i < m_actions.getSize(); ++i)
    {
        hkpAction* action = m_actions[i];
        if (!action)
        {
            copy->m_actions.pushBack(nullptr);
            continue;
        }
        // Both queries append to what they are given, so without clearing, the entities of the
        // previous action would be handed to this one too.
        entities.clear();
        phantoms.clear();
        action->getEntities(entities);
        action->getPhantoms(phantoms);
        // Iterates by reference to overwrite each entry with its clone in place, which keeps the
        // order that hkpAction::clone expects.
        for (hkpEntity*& entity : entities)
        {
            hkpRigidBody* mapped = nullptr;
            if (!entity || !mapMember(m_rigidBodies, copy->m_rigidBodies, entity, mapped))
                return fail("an entity of the action is not a member, index", i);
            entity = mapped;
        }
        for (hkpPhantom*& phantom : phantoms)
        {
            hkpPhantom* mapped = nullptr;
            if (!phantom || !mapMember(m_phantoms, copy->m_phantoms, phantom, mapped))
                return fail("a phantom of the action is not a member, index", i);
            phantom = mapped;
        }
        // An action that names no entities or phantoms gets here with empty lists. The default
        // hkpAction::clone returns null, so a single action without its own override makes the
        // clone of the whole system fail.
        hkpAction* cloned = action->clone(entities, phantoms);
        if (!cloned) return fail("the action cannot be copied, index", i);
        copy->m_actions.pushBack(cloned);
    }
    return copy;
}
