// A constraint between two entities as the collision library sees it: the two bodies it joins. The
// constraint library adds the rest of the instance here (and nowhere else).
//
// The constraint library's part: the data the constraint is made of, its modifier chain, its priority,
// the owner (an island) and the record that owner keeps while the constraint is attached. Everything
// that needs more than the fields is defined in the constraint library (physics/constraint/instance);
// the virtual operations are inline so that the collision library links without it.
#pragma once

#include "physics/base/object/hkReferencedObject.h"

class hkpEntity;
class hkpConstraintData;
class hkpConstraintOwner;
class hkpSimulationIsland;
struct hkpConstraintInternal;
struct hkpModifierConstraintAtom;

class hkpConstraintInstance : public hkReferencedObject
{
public:
    enum InstanceType
    {
        TYPE_NORMAL = 0
    };

    // Heap instances account their memory under class 44.
    static void* operator new(size_t nbytes) noexcept { return allocateCounted(nbytes, 44); }
    static void operator delete(void* p, size_t nbytes) { deallocateCounted(p, nbytes, 44); }
    static void* operator new(size_t, void* place) noexcept { return place; }
    static void operator delete(void*, void*) {}

    hkpConstraintInstance(hkpEntity* entityA, hkpEntity* entityB) : m_entities{entityA, entityB} {}
    // A constraint on entity A (which must be given) and entity B (null: the world's fixed body, filled
    // in when it is added to a world) made of the data, with a reference on each.
    hkpConstraintInstance(hkpEntity* entityA, hkpEntity* entityB, hkpConstraintData* data, hkUint8 priority);
    // The embedded form (a contact manager's): no entities, no data yet; the embedder fills them in.
    explicit hkpConstraintInstance(hkUint8 priority);

    ~hkpConstraintInstance() override
    {
        if (s_releaseParts) s_releaseParts(this);
    }

    virtual void entityAddedCallback(hkpEntity*) {}
    // When attached, has the entity's world remove this constraint.
    virtual void entityRemovedCallback(hkpEntity* entity)
    {
        if (m_owner && s_entityRemoved) s_entityRemoved(this, entity);
    }
    virtual void entityDeletedCallback(hkpEntity*) {}
    virtual int getInstanceType() const { return TYPE_NORMAL; }

    HK_FORCE_INLINE hkpEntity* getEntityA() const { return m_entities[0]; }
    HK_FORCE_INLINE hkpEntity* getEntityB() const { return m_entities[1]; }
    // The body on the other end from entity (B for anything that is not B).
    HK_FORCE_INLINE hkpEntity* getOtherEntity(const hkpEntity* entity) const
    {
        return entity == m_entities[1] ? m_entities[0] : m_entities[1];
    }
    HK_FORCE_INLINE hkpConstraintData* getData() const { return m_data; }
    HK_FORCE_INLINE hkpConstraintOwner* getOwner() const { return m_owner; }
    HK_FORCE_INLINE hkpConstraintInternal* getInternal() const { return m_internal; }
    HK_FORCE_INLINE hkUint8 getPriority() const { return m_priority; }
    HK_FORCE_INLINE hkpModifierConstraintAtom* getConstraintModifiers() const
    {
        return m_constraintModifiers;
    }

    // Defined in the constraint library.
    void setPriority(hkUint8 priority);
    hkpSimulationIsland* getSimulationIsland() const;
    void fillMissingEntityWithFixedBody();
    void releaseFixedBodyReference(const void* world);
    void replaceChildAtoms(const void* oldAtoms, void* newAtoms, int newSize);
    hkpModifierConstraintAtom* findModifier(int type) const;
    hkpModifierConstraintAtom* findInnermostModifier() const;
    void addModifier(hkpConstraintOwner* owner, hkpModifierConstraintAtom* modifier);
    void removeModifier(hkpConstraintOwner* owner, int type);
    static hkpConstraintInstance* cloneInstance(const hkpConstraintInstance* instance, hkpEntity* entityA,
                                                hkpEntity* entityB, bool cloneData);

    hkpEntity* m_entities[2];
    hkpConstraintOwner* m_owner = HK_NULL;
    hkpConstraintData* m_data = HK_NULL;
    hkpModifierConstraintAtom* m_constraintModifiers = HK_NULL;
    hkUint8 m_priority = 1;
    hkUint8 m_wantRuntime = 0;
    hkUint8 m_holdsReferences = 0; // 1: the instance holds references on its entities and data
    hkpConstraintInternal* m_internal = HK_NULL;

    // Installed by the constraint library when it makes its first instance.
    inline static void (*s_releaseParts)(hkpConstraintInstance*) = HK_NULL;
    inline static void (*s_entityRemoved)(hkpConstraintInstance*, hkpEntity*) = HK_NULL;
};
