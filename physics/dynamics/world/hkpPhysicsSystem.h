// A group of physics objects that belong together: rigid bodies, the constraints between them, actions
// and phantoms. The system holds one reference on every member.
#pragma once

#include "physics/base/container/hkArray.h"
#include "physics/base/object/hkReferencedObject.h"

class hkpAction;
class hkpConstraintInstance;
class hkpPhantom;
class hkpRigidBody;

class hkpPhysicsSystem : public hkReferencedObject
{
public:
    enum : int
    {
        MEMORY_CLASS_SYSTEM = 47
    };
    enum : hkUint32
    {
        BAD_INDEX_ID = 0x53C94B49,
        CLONE_FAILED_ID = 0x53C94B4A
    };

    static void* operator new(size_t nbytes) noexcept { return allocateCounted(nbytes, MEMORY_CLASS_SYSTEM); }
    static void operator delete(void* p, size_t nbytes) { deallocateCounted(p, nbytes, MEMORY_CLASS_SYSTEM); }
    static void* operator new(size_t, void* place) noexcept { return place; }
    static void operator delete(void*, void*) {}

    hkpPhysicsSystem() = default;
    // Releases every member (bodies, phantoms, constraints, actions).
    ~hkpPhysicsSystem() override;

    // A null argument is ignored; otherwise the member gains a reference and is appended.
    void addRigidBody(hkpRigidBody* body);
    void addPhantom(hkpPhantom* phantom);
    void addConstraint(hkpConstraintInstance* constraint);
    void addAction(hkpAction* action);
    // A bad index is reported and nothing changes; otherwise the member loses its reference and the last
    // one takes its place.
    void removePhantom(int index);
    void removeConstraint(int index);

    // A new system with a clone of every body and phantom at the same position, every constraint joining
    // the clones of its bodies (sharing its data) and every action copied onto the clones of its entities
    // and phantoms. A constraint or action whose entities or phantoms are not members, a constraint
    // without entity A, or a member that cannot be copied is reported, and the clone fails (null).
    virtual hkpPhysicsSystem* clone() const;

    const hkArray<hkpRigidBody*>& getRigidBodies() const { return m_rigidBodies; }
    const hkArray<hkpConstraintInstance*>& getConstraints() const { return m_constraints; }
    const hkArray<hkpAction*>& getActions() const { return m_actions; }
    const hkArray<hkpPhantom*>& getPhantoms() const { return m_phantoms; }

    hkArray<hkpRigidBody*> m_rigidBodies;
    hkArray<hkpConstraintInstance*> m_constraints;
    hkArray<hkpAction*> m_actions;
    hkArray<hkpPhantom*> m_phantoms;
    const char* m_name = nullptr;
    hkUlong m_userData = 0;
    hkBool m_active = true;
};
