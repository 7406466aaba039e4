// Motions of bodies that nothing pushes: keyframed bodies move only by the velocities they are given, fixed
// bodies not at all. Both have infinite mass and inertia and ignore every mass, inertia, impulse and force
// call. While a body is keyframed or fixed its dynamic motion can be kept in m_savedMotion.
#pragma once

#include "physics/dynamics/motion/hkpMotion.h"

class hkpKeyframedRigidMotion : public hkpMotion
{
public:
    hkpKeyframedRigidMotion(const hkVector4& position, const hkQuaternion& rotation);
    explicit hkpKeyframedRigidMotion(hkFinishLoadedObjectFlag flag) : hkpMotion(flag) {}

    void setMass(hkReal m) override;
    void setMassInv(hkReal mi) override;
    // The zero matrix.
    void getInertiaLocal(hkMatrix3& inertiaOut) const override;
    void getInertiaWorld(hkMatrix3& inertiaOut) const override;
    void setInertiaLocal(const hkMatrix3& inertia) override;
    void setInertiaInvLocal(const hkMatrix3& inertiaInv) override;
    void getInertiaInvLocal(hkMatrix3& inertiaInvOut) const override;
    void getInertiaInvWorld(hkMatrix3& inertiaInvOut) const override;

    void applyLinearImpulse(const hkVector4& impulse) override;
    void applyPointImpulse(const hkVector4& impulse, const hkVector4& point) override;
    void applyAngularImpulse(const hkVector4& impulse) override;
    void applyForceAtPoint(hkReal deltaTime, const hkVector4& force, const hkVector4& point) override;
    void applyForce(hkReal deltaTime, const hkVector4& force) override;
    void applyTorque(hkReal deltaTime, const hkVector4& torque) override;

    // Has no effect.
    virtual void keyframeHook(hkUint32 a, hkUint32 b);
    // Holds the motion by reference (null clears), releasing the one held before.
    virtual void setStoredMotion(hkpMotion* savedMotion);
};

class hkpFixedRigidMotion : public hkpKeyframedRigidMotion
{
public:
    hkpFixedRigidMotion(const hkVector4& position, const hkQuaternion& rotation);
    explicit hkpFixedRigidMotion(hkFinishLoadedObjectFlag flag) : hkpKeyframedRigidMotion(flag) {}

    // Velocities stay 0.
    void setLinearVelocity(const hkVector4& velocity) override;
    void setAngularVelocity(const hkVector4& velocity) override;

    // The whole motion state into the other motion, whose velocities become 0.
    virtual void copyStateWithZeroVelocitiesTo(hkpMotion& motionOut) const;
};

// The storage of a motion of any class: entities embed one and construct the class they need in it.
class hkpMaxSizeMotion : public hkpKeyframedRigidMotion
{
public:
    hkpMaxSizeMotion(const hkVector4& position, const hkQuaternion& rotation)
        : hkpKeyframedRigidMotion(position, rotation)
    {
    }
    explicit hkpMaxSizeMotion(hkFinishLoadedObjectFlag flag) : hkpKeyframedRigidMotion(flag) {}
};

static_assert(sizeof(hkpMaxSizeMotion) == sizeof(hkpMotion), "every motion class fits the same storage");
