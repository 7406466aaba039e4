/*
 * Gives containers their default answers, so a subclass need only supply its keys and children,
 * and manages the single child's reference.
 */
#include "physics/collide/shape/hkpShapeContainer.h"

#include "physics/collide/shape/hkpShape.h"

int hkpShapeContainer::getNumChildShapes() const
{
    int count = 0;
    for (hkpShapeKey key = getFirstKey(); key != HK_INVALID_SHAPE_KEY; key = getNextKey(key)) ++count;
    return count;
}

hkUint32 hkpShapeContainer::getCollisionFilterInfo(hkpShapeKey) const
{
    return 0;
}

bool hkpShapeContainer::childKeyQuery(hkpShapeKey) const
{
    return true;
}

bool hkpShapeContainer::isWeldingEnabled() const
{
    return true;
}

// A null child clears the flag even when a reference was asked for, so constructor and destructor
// both skip the null pointer.
hkpSingleShapeContainer::hkpSingleShapeContainer(const hkpShape* child, bool holdReference)
    : m_childShape(child), m_holdsReference(holdReference && child)
{
    if (m_holdsReference) const_cast<hkpShape*>(child)->addReference();
}

hkpSingleShapeContainer::~hkpSingleShapeContainer()
{
    if (m_holdsReference) const_cast<hkpShape*>(m_childShape)->removeReference();
}
