/*
 * Implements motions with infinite mass and inertia, stored as inverses of 0. Mass, inertia,
 * impulse and force calls have empty bodies, so those zeros stay and velocities change only when
 * set directly. The fixed variant ignores the velocity setters as well. A keyframed or fixed
 * motion can also hold a counted reference to another motion, which the base destructor releases.
 */
#include "physics/dynamics/motion/rigid/hkpKeyframedRigidMotion.h"

hkpKeyframedRigidMotion::hkpKeyframedRigidMotion(const hkVector4& position, const hkQuaternion& rotation)
    : hkpMotion(position, rotation)
{
    m_type = MOTION_KEYFRAMED;
    m_savedMotion = nullptr;
    m_savedQualityTypeIndex = 0;
    m_inertiaAndMassInv.setZero4();
}

// Ignoring the value keeps the inverse mass at 0, so getMass goes on answering 0.
void hkpKeyframedRigidMotion::setMass(hkReal) {}
void hkpKeyframedRigidMotion::setMassInv(hkReal) {}

void hkpKeyframedRigidMotion::getInertiaLocal(hkMatrix3& inertiaOut) const
{
    inertiaOut.setZero();
}

void hkpKeyframedRigidMotion::getInertiaWorld(hkMatrix3& inertiaOut) const
{
    inertiaOut.setZero();
}

void hkpKeyframedRigidMotion::setInertiaLocal(const hkMatrix3&) {}
void hkpKeyframedRigidMotion::setInertiaInvLocal(const hkMatrix3&) {}

void hkpKeyframedRigidMotion::getInertiaInvLocal(hkMatrix3& inertiaInvOut) const
{
    inertiaInvOut.setZero();
}

void hkpKeyframedRigidMotion::getInertiaInvWorld(hkMatrix3& inertiaInvOut) const
{
    inertiaInvOut.setZero();
}

void hkpKeyframedRigidMotion::applyLinearImpulse(const hkVector4&) {}
void hkpKeyframedRigidMotion::applyPointImpulse(const hkVector4&, const hkVector4&) {}
void hkpKeyframedRigidMotion::applyAngularImpulse(const hkVector4&) {}
void hkpKeyframedRigidMotion::applyForceAtPoint(hkReal, const hkVector4&, const hkVector4&) {}
void hkpKeyframedRigidMotion::applyForce(hkReal, const hkVector4&) {}
void hkpKeyframedRigidMotion::applyTorque(hkReal, const hkVector4&) {}
void hkpKeyframedRigidMotion::keyframeHook(hkUint32, hkUint32) {}

void hkpKeyframedRigidMotion::setStoredMotion(hkpMotion* savedMotion)
{
    // The new reference comes before the old one is released: if the same motion is passed again
    // with a count of 1, it goes to 2 and back to 1 instead of being destroyed in between.
    if (savedMotion) savedMotion->addReference();
    if (m_savedMotion) m_savedMotion->removeReference();
    m_savedMotion = savedMotion;
}

hkpFixedRigidMotion::hkpFixedRigidMotion(const hkVector4& position, const hkQuaternion& rotation)
    : hkpKeyframedRigidMotion(position, rotation)
{
    m_type = MOTION_FIXED;
}

void hkpFixedRigidMotion::setLinearVelocity(const hkVector4&) {}
void hkpFixedRigidMotion::setAngularVelocity(const hkVector4&) {}

// Writes the fields directly, so it works on a target of any class. Unlike
// copyStateAndVelocitiesTo it leaves the target's deactivation counter alone.
void hkpFixedRigidMotion::copyStateWithZeroVelocitiesTo(hkpMotion& motionOut) const
{
    motionOut.m_motionState = m_motionState;
    motionOut.m_linearVelocity.setZero4();
    motionOut.m_angularVelocity.setZero4();
}
