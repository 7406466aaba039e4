// What the inertia walk along a tree of constraints needs of a body. The dynamics library implements it
// over its rigid bodies; the collision library's mass-property code walks through it.
#pragma once

#include "physics/base/math/hkMatrix3.h"

class hkpEntity;
class hkpConstraintInstance;

class hkpConstraintTreeBodyInterface
{
public:
    // Motion types that end the walk.
    enum
    {
        MOTION_KEYFRAMED = 6,
        MOTION_FIXED = 7
    };

    virtual ~hkpConstraintTreeBodyInterface() = default;
    virtual int getMotionType(const hkpEntity* body) const = 0;
    virtual void getInertiaLocal(const hkpEntity* body, hkMatrix3& inertiaOut) const = 0;
    // Forwards to the body's motion.
    virtual void setInertiaLocal(hkpEntity* body, const hkMatrix3& inertia) const = 0;
    virtual int getNumConstraints(const hkpEntity* body) const = 0;
    virtual hkpConstraintInstance* getConstraint(const hkpEntity* body, int index) const = 0;
};
