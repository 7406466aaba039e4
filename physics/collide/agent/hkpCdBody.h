// The body an agent or a query sees: a shape, where it sits in its parent container and the transform
// that places it in the world. Root bodies are collidables; containers hand their children to agents as
// bodies on the stack that point back at the parent.
#pragma once

#include "physics/base/math/hkTransform.h"
#include "physics/collide/shape/hkpShapeType.h"

class hkpShape;
class hkpCollidable;

class hkpCdBody
{
public:
    hkpCdBody() = default;
    // A root body: no parent, no key.
    explicit hkpCdBody(const hkpShape* shape, const void* motion = nullptr)
        : m_shape(shape), m_shapeKey(HK_INVALID_SHAPE_KEY), m_motion(motion), m_parent(nullptr)
    {
    }
    // A child body of parent: it shares the parent's motion.
    hkpCdBody(const hkpCdBody* parent, const hkpShape* shape, hkpShapeKey key)
        : m_shape(shape), m_shapeKey(key), m_motion(parent->m_motion), m_parent(parent)
    {
    }

    HK_FORCE_INLINE const hkpShape* getShape() const { return m_shape; }
    HK_FORCE_INLINE hkpShapeKey getShapeKey() const { return m_shapeKey; }
    HK_FORCE_INLINE const hkpCdBody* getParent() const { return m_parent; }
    HK_FORCE_INLINE const void* getMotionState() const { return m_motion; }
    // The motion pointer names a record whose first member is the world transform of the body (a motion
    // state, or a bare transform for query bodies).
    HK_FORCE_INLINE const hkTransform& getTransform() const
    {
        return *static_cast<const hkTransform*>(m_motion);
    }

    HK_FORCE_INLINE void setShape(const hkpShape* shape, hkpShapeKey key)
    {
        m_shape = shape;
        m_shapeKey = key;
    }
    HK_FORCE_INLINE void setMotionState(const void* motion) { m_motion = motion; }
    HK_FORCE_INLINE void setTransform(const hkTransform* transform) { m_motion = transform; }

    // The body at the top of the parent chain: the collidable that owns this body.
    HK_FORCE_INLINE const hkpCollidable* getRootCollidable() const
    {
        const hkpCdBody* body = this;
        while (body->m_parent) body = body->m_parent;
        return reinterpret_cast<const hkpCollidable*>(body);
    }

    const hkpShape* m_shape = nullptr;
    hkpShapeKey m_shapeKey =
        HK_INVALID_SHAPE_KEY; // this body's key in its parent's container, -1 at the root
    const void* m_motion = nullptr;
    const hkpCdBody* m_parent = nullptr;
};
