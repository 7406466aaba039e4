/*
 * Each answer is forwarded straight to the body's motion or constraint lists, so an inertia set
 * through this interface changes the live body at once.
 */
#include "physics/dynamics/entity/hkpRigidBodyTreeInterface.h"

#include "physics/dynamics/entity/hkpEntity.h"

int hkpRigidBodyTreeInterface::getMotionType(const hkpEntity* body) const
{
    return body->getMotion()->getType();
}

void hkpRigidBodyTreeInterface::getInertiaLocal(const hkpEntity* body, hkMatrix3& inertiaOut) const
{
    body->getMotion()->getInertiaLocal(inertiaOut);
}

void hkpRigidBodyTreeInterface::setInertiaLocal(hkpEntity* body, const hkMatrix3& inertia) const
{
    body->getMotion()->setInertiaLocal(inertia);
}

int hkpRigidBodyTreeInterface::getNumConstraints(const hkpEntity* body) const
{
    return body->getNumConstraints();
}

hkpConstraintInstance* hkpRigidBodyTreeInterface::getConstraint(const hkpEntity* body, int index) const
{
    return body->getConstraint(index);
}

const hkpRigidBodyTreeInterface& hkpRigidBodyTreeInterface::getInstance()
{
    // Built on the first call; C++ makes that happen once even when several threads arrive
    // together.
    static const hkpRigidBodyTreeInterface instance;
    return instance;
}
