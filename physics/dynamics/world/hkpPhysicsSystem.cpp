#include "physics/dynamics/world/hkpPhysicsSystem.h"

#include "physics/base/error/hkMessageHook.h"
#include "physics/collide/world/hkpConstraintInstance.h"
#include "physics/dynamics/entity/hkpRigidBody.h"
#include "physics/dynamics/phantom/hkpPhantom.h"
#include "physics/dynamics/world/hkpAction.h"

namespace
{
const hkUint32 kBadIndexId = 0x53C94B49;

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

template<typename T>
void removeAtIndex(hkArray<T*>& members, int index)
{
    if (index < 0 || index >= members.getSize())
    {
        hkMessageHook::sendf(hkMessageHook::MESSAGE_ERROR, kBadIndexId, __FILE__, __LINE__,
                             "physics system member index %d is outside 0..%d; nothing was removed", index,
                             members.getSize() - 1);
        return;
    }
    if (members[index]) members[index]->removeReference();
    members.removeAt(index);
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
