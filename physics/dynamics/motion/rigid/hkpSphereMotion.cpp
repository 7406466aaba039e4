/*
 * Implements motions with one moment of inertia for every axis, held three times in x, y and z
 * beside the inverse mass. Such a tensor looks the same in any rotation, so world-space queries
 * and impulses skip the turn into the body's frame that box motions need. The stabilized and
 * character variants differ here only in their type.
 */
#include "physics/dynamics/motion/rigid/hkpSphereMotion.h"

hkpSphereMotion::hkpSphereMotion(const hkVector4& position, const hkQuaternion& rotation)
    : hkpMotion(position, rotation)
{
    m_type = MOTION_SPHERE_INERTIA;
    m_inertiaAndMassInv.set(1.0f, 1.0f, 1.0f, 1.0f);
}

void hkpSphereMotion::getInertiaLocal(hkMatrix3& inertiaOut) const
{
    // The setters write the same value to all three lanes, so x speaks for them all.
    const hkReal inertia = inverseOrZero(m_inertiaAndMassInv(0));
    inertiaOut.setDiagonal(inertia, inertia, inertia);
}

void hkpSphereMotion::getInertiaWorld(hkMatrix3& inertiaOut) const
{
    getInertiaLocal(inertiaOut);
}

void hkpSphereMotion::setInertiaLocal(const hkMatrix3& inertia)
{
    // The largest moment wins, making the body at least as hard to turn on each axis: a diagonal
    // of (2, 5, 3) gives 5, stored as 0.2.
    const hkReal largest = hkMath::max2(hkMath::max2(inertia(0, 0), inertia(1, 1)), inertia(2, 2));
    const hkReal inv = inverseOrZero(largest);
    m_inertiaAndMassInv.set(inv, inv, inv, m_inertiaAndMassInv(3));
}

void hkpSphereMotion::setInertiaInvLocal(const hkMatrix3& inertiaInv)
{
    // The smallest inverse matches the largest moment chosen in setInertiaLocal: (0.5, 0.2, 0.25)
    // gives 0.2.
    const hkReal smallest = hkMath::min2(hkMath::min2(inertiaInv(0, 0), inertiaInv(1, 1)), inertiaInv(2, 2));
    m_inertiaAndMassInv.set(smallest, smallest, smallest, m_inertiaAndMassInv(3));
}

void hkpSphereMotion::getInertiaInvLocal(hkMatrix3& inertiaInvOut) const
{
    const hkReal inv = m_inertiaAndMassInv(0);
    inertiaInvOut.setDiagonal(inv, inv, inv);
}

void hkpSphereMotion::getInertiaInvWorld(hkMatrix3& inertiaInvOut) const
{
    getInertiaInvLocal(inertiaInvOut);
}

void hkpSphereMotion::applyPointImpulse(const hkVector4& impulse, const hkVector4& point)
{
    m_linearVelocity.addMul4(m_inertiaAndMassInv(3), impulse);
    hkVector4 arm;
    // An impulse through the centre of mass has no turning effect. With an arm of (1, 0, 0), an
    // impulse of (0, 4, 0) and inverse moments of 2, the cross product (0, 0, 4) adds (0, 0, 8) to
    // the angular velocity.
    arm.setSub4(point, getCenterOfMassInWorld());
    hkVector4 angularImpulse;
    angularImpulse.setCross(arm, impulse);
    angularImpulse.mul4(m_inertiaAndMassInv);
    angularImpulse.zeroW();
    m_angularVelocity.add4(angularImpulse);
}

void hkpSphereMotion::applyAngularImpulse(const hkVector4& impulse)
{
    m_angularVelocity.addMul4(m_inertiaAndMassInv, impulse);
}

hkpStabilizedSphereMotion::hkpStabilizedSphereMotion(const hkVector4& position, const hkQuaternion& rotation)
    : hkpSphereMotion(position, rotation)
{
    m_type = MOTION_STABILIZED_SPHERE_INERTIA;
}

hkpCharacterMotion::hkpCharacterMotion(const hkVector4& position, const hkQuaternion& rotation)
    : hkpSphereMotion(position, rotation)
{
    m_type = MOTION_CHARACTER;
}
