/*
 * Implements motions whose three inverse moments may differ and are kept along the body's own
 * axes. World-space tensors are derived from them through the current rotation on each call, so
 * nothing has to be refreshed when the body turns. Impulses take the same route: the angular part
 * is turned into the body's frame, scaled per axis and turned back. The stabilized and thin
 * variants differ here only in their type.
 */
#include "physics/dynamics/motion/rigid/hkpBoxMotion.h"

hkpBoxMotion::hkpBoxMotion(const hkVector4& position, const hkQuaternion& rotation)
    : hkpMotion(position, rotation)
{
    m_type = MOTION_BOX_INERTIA;
    m_inertiaAndMassInv.set(1.0f, 1.0f, 1.0f, 1.0f);
}

void hkpBoxMotion::getInertiaLocal(hkMatrix3& inertiaOut) const
{
    inertiaOut.setDiagonal(inverseOrZero(m_inertiaAndMassInv(0)), inverseOrZero(m_inertiaAndMassInv(1)),
                           inverseOrZero(m_inertiaAndMassInv(2)));
}

void hkpBoxMotion::getInertiaWorld(hkMatrix3& inertiaOut) const
{
    getInertiaLocal(inertiaOut);
    inertiaOut.changeBasis(m_motionState.transform.rotation);
}

// Off-diagonal elements are ignored, so the tensor must already be expressed along the principal
// axes.
void hkpBoxMotion::setInertiaLocal(const hkMatrix3& inertia)
{
    // An axis with a moment of 0 or less cannot turn: an inverse of 0, never an infinite one.
    m_inertiaAndMassInv.set(inverseOrZero(inertia(0, 0)), inverseOrZero(inertia(1, 1)),
                            inverseOrZero(inertia(2, 2)), m_inertiaAndMassInv(3));
}

void hkpBoxMotion::setInertiaInvLocal(const hkMatrix3& inertiaInv)
{
    m_inertiaAndMassInv.set(inertiaInv(0, 0), inertiaInv(1, 1), inertiaInv(2, 2), m_inertiaAndMassInv(3));
}

void hkpBoxMotion::getInertiaInvLocal(hkMatrix3& inertiaInvOut) const
{
    inertiaInvOut.setDiagonal(m_inertiaAndMassInv(0), m_inertiaAndMassInv(1), m_inertiaAndMassInv(2));
}

void hkpBoxMotion::getInertiaInvWorld(hkMatrix3& inertiaInvOut) const
{
    getInertiaInvLocal(inertiaInvOut);
    inertiaInvOut.changeBasis(m_motionState.transform.rotation);
}

// Turned 90 degrees about z, the body's y axis lies along world x. With inverse moments (2, 5, 1),
// v = (1, 0, 0) becomes (0, -1, 0) locally, then (0, -5, 0), and comes back as (5, 0, 0).
void hkpBoxMotion::applyWorldInverseInertia(const hkVector4& v, hkVector4& out) const
{
    const hkRotation& r = m_motionState.transform.rotation;
    hkVector4 local;
    local.setRotatedInverseDir(r, v);
    local.mul4(m_inertiaAndMassInv);
    out.setRotatedDir(r, local);
    // The four-lane multiplication also scaled w, by the inverse mass, which has no meaning in an
    // angular result.
    out.zeroW();
}

void hkpBoxMotion::applyPointImpulse(const hkVector4& impulse, const hkVector4& point)
{
    m_linearVelocity.addMul4(m_inertiaAndMassInv(3), impulse);
    hkVector4 arm;
    arm.setSub4(point, getCenterOfMassInWorld());
    hkVector4 angularImpulse;
    angularImpulse.setCross(arm, impulse);
    hkVector4 dw;
    applyWorldInverseInertia(angularImpulse, dw);
    m_angularVelocity.add4(dw);
}

void hkpBoxMotion::applyAngularImpulse(const hkVector4& impulse)
{
    hkVector4 dw;
    applyWorldInverseInertia(impulse, dw);
    m_angularVelocity.add4(dw);
}

hkpStabilizedBoxMotion::hkpStabilizedBoxMotion(const hkVector4& position, const hkQuaternion& rotation)
    : hkpBoxMotion(position, rotation)
{
    // Must follow the base constructor, which has just written MOTION_BOX_INERTIA.
    m_type = MOTION_STABILIZED_BOX_INERTIA;
}

hkpThinBoxMotion::hkpThinBoxMotion(const hkVector4& position, const hkQuaternion& rotation)
    : hkpBoxMotion(position, rotation)
{
    m_type = MOTION_THIN_BOX_INERTIA;
}
