// A constraint between two entities as the collision library sees it: the two bodies it joins. The
// constraint library adds the rest of the instance here (and nowhere else).
#pragma once

#include "physics/base/object/hkReferencedObject.h"

class hkpEntity;

class hkpConstraintInstance : public hkReferencedObject
{
public:
    hkpConstraintInstance(hkpEntity* entityA, hkpEntity* entityB) : m_entities{entityA, entityB} {}

    HK_FORCE_INLINE hkpEntity* getEntityA() const { return m_entities[0]; }
    HK_FORCE_INLINE hkpEntity* getEntityB() const { return m_entities[1]; }
    // The body on the other end from entity (B for anything that is not B).
    HK_FORCE_INLINE hkpEntity* getOtherEntity(const hkpEntity* entity) const
    {
        return entity == m_entities[1] ? m_entities[0] : m_entities[1];
    }

    hkpEntity* m_entities[2];
};
