// The part shared by the convex wrappers: one convex child held through a single-shape container, and
// the size of that child when a local copy carries it along.
#pragma once

#include "physics/collide/shape/hkpConvexShape.h"

class hkpConvexTransformShapeBase : public hkpConvexShape
{
public:
    const hkpShapeContainer* getContainer() const override { return &m_childShape; }
    int getNumCollisionSpheres() const override { return getChildShape()->getNumCollisionSpheres(); }
    HK_FORCE_INLINE const hkpConvexShape* getChildShape() const
    {
        return static_cast<const hkpConvexShape*>(m_childShape.getChild());
    }

    hkpSingleShapeContainer m_childShape;
    mutable hkUint32 m_childShapeSize = 0; // bytes of a child copied along behind the wrapper elsewhere

protected:
    // The radius is the child's. A wrapper that is counted itself adds a reference to a counted child; one
    // built in a caller's buffer or on the stack (memSizeAndFlags 0, never destroyed by counting) holds none.
    hkpConvexTransformShapeBase(hkpShapeType type, const hkpConvexShape* child)
        : hkpConvexShape(type, child->m_radius), m_childShape(child, m_memSizeAndFlags != 0)
    {
    }
    // The local-copy size of wrapper and child, ownSize being the wrapper's.
    int calcSizeWithChild(const void* context, int bytesLeft, int ownSize) const;
};
