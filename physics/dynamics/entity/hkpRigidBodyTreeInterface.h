// The inertia walk along a tree of constraints, over rigid bodies: what the collision library's mass
// utilities ask of a body, answered from its motion and its constraint lists.
#pragma once

#include "physics/collide/world/hkpConstraintTreeBodyInterface.h"

class hkpRigidBodyTreeInterface : public hkpConstraintTreeBodyInterface
{
public:
    int getMotionType(const hkpEntity* body) const override;
    void getInertiaLocal(const hkpEntity* body, hkMatrix3& inertiaOut) const override;
    void setInertiaLocal(hkpEntity* body, const hkMatrix3& inertia) const override;
    int getNumConstraints(const hkpEntity* body) const override;
    hkpConstraintInstance* getConstraint(const hkpEntity* body, int index) const override;

    // One shared instance: the interface keeps no state.
    static const hkpRigidBodyTreeInterface& getInstance();
};
