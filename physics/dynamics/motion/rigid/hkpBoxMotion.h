// Motions with three principal moments of inertia in the body's frame, turned into world space through
// the current rotation for every world-space query and impulse.
#pragma once

#include "physics/dynamics/motion/hkpMotion.h"

class hkpBoxMotion : public hkpMotion
{
public:
    // Inverse inertia and inverse mass start at 1.
    hkpBoxMotion(const hkVector4& position, const hkQuaternion& rotation);
    explicit hkpBoxMotion(hkFinishLoadedObjectFlag flag) : hkpMotion(flag) {}

    void getInertiaLocal(hkMatrix3& inertiaOut) const override;
    void getInertiaWorld(hkMatrix3& inertiaOut) const override;
    // The three diagonal elements; the inverse mass stays.
    void setInertiaLocal(const hkMatrix3& inertia) override;
    void setInertiaInvLocal(const hkMatrix3& inertiaInv) override;
    void getInertiaInvLocal(hkMatrix3& inertiaInvOut) const override;
    void getInertiaInvWorld(hkMatrix3& inertiaInvOut) const override;

    void applyPointImpulse(const hkVector4& impulse, const hkVector4& point) override;
    void applyAngularImpulse(const hkVector4& impulse) override;

protected:
    // R diag(inverse inertia) R^T v on x, y, z.
    void applyWorldInverseInertia(const hkVector4& v, hkVector4& out) const;
};

class hkpStabilizedBoxMotion : public hkpBoxMotion
{
public:
    hkpStabilizedBoxMotion(const hkVector4& position, const hkQuaternion& rotation);
    explicit hkpStabilizedBoxMotion(hkFinishLoadedObjectFlag flag) : hkpBoxMotion(flag) {}
};

// A box motion for flat bodies; the solver and the integration treat it apart.
class hkpThinBoxMotion : public hkpBoxMotion
{
public:
    hkpThinBoxMotion(const hkVector4& position, const hkQuaternion& rotation);
    explicit hkpThinBoxMotion(hkFinishLoadedObjectFlag flag) : hkpBoxMotion(flag) {}
};
