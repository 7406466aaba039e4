// Motions whose inertia is one value, the same about every axis: world-space queries and impulses use it
// without turning it through the body's rotation.
#pragma once

#include "physics/dynamics/motion/hkpMotion.h"

class hkpSphereMotion : public hkpMotion
{
public:
    // The inverse inertia starts at 1 on every axis, the inverse mass at 1, until the body sets its own.
    hkpSphereMotion(const hkVector4& position, const hkQuaternion& rotation);
    explicit hkpSphereMotion(hkFinishLoadedObjectFlag flag) : hkpMotion(flag) {}

    void getInertiaLocal(hkMatrix3& inertiaOut) const override;
    void getInertiaWorld(hkMatrix3& inertiaOut) const override;
    // Keeps the largest diagonal element.
    void setInertiaLocal(const hkMatrix3& inertia) override;
    // Keeps the smallest diagonal element.
    void setInertiaInvLocal(const hkMatrix3& inertiaInv) override;
    void getInertiaInvLocal(hkMatrix3& inertiaInvOut) const override;
    void getInertiaInvWorld(hkMatrix3& inertiaInvOut) const override;

    void applyPointImpulse(const hkVector4& impulse, const hkVector4& point) override;
    // Lane by lane over all four: the inverse mass scales w.
    void applyAngularImpulse(const hkVector4& impulse) override;
};

// A sphere motion that the solver and the integration stabilise; otherwise the same.
class hkpStabilizedSphereMotion : public hkpSphereMotion
{
public:
    hkpStabilizedSphereMotion(const hkVector4& position, const hkQuaternion& rotation);
    explicit hkpStabilizedSphereMotion(hkFinishLoadedObjectFlag flag) : hkpSphereMotion(flag) {}
};

// A sphere motion for characters; the integration treats it apart.
class hkpCharacterMotion : public hkpSphereMotion
{
public:
    hkpCharacterMotion(const hkVector4& position, const hkQuaternion& rotation);
    explicit hkpCharacterMotion(hkFinishLoadedObjectFlag flag) : hkpSphereMotion(flag) {}
};
