// Everything that moves a body: its motion state (transform, sweep and limits), velocities, inverse mass
// and inertia, and the data of the deactivation test. Every entity embeds one; its class is the body's
// motion type and decides how mass and inertia are kept and how impulses act. No class of the family adds
// a field, so any of them fits in the storage of another, and the class can be rebuilt from m_type.
#pragma once

#include "physics/base/math/hkMatrix3.h"
#include "physics/base/math/hkMotionState.h"
#include "physics/base/math/hkUFloat8.h"
#include "physics/base/object/hkReferencedObject.h"

#include <cstddef>

class hkpMaxSizeMotion;

class hkpMotion : public hkReferencedObject
{
public:
    enum MotionType : hkUint8
    {
        MOTION_INVALID = 0,
        MOTION_DYNAMIC = 1, // box or sphere inertia, chosen from the tensor when a body is built
        MOTION_SPHERE_INERTIA = 2,
        MOTION_STABILIZED_SPHERE_INERTIA = 3,
        MOTION_BOX_INERTIA = 4,
        MOTION_STABILIZED_BOX_INERTIA = 5,
        MOTION_KEYFRAMED = 6,
        MOTION_FIXED = 7,
        MOTION_THIN_BOX_INERTIA = 8,
        MOTION_CHARACTER = 9,
        MOTION_MAX_ID = 10
    };

    // Never deactivates.
    static constexpr hkUint8 NEVER_DEACTIVATE = 255;
    // The deactivation counters' reference after an explicit deactivation: any motion wakes the body.
    static constexpr hkReal REF_POSITION_DEACTIVATED = 3.40282e38f;

    // Motions of their own (saved motions) account their memory under this class.
    enum : int
    {
        MEMORY_CLASS_MOTION = 46
    };
    static void* operator new(size_t nbytes) noexcept { return allocateCounted(nbytes, MEMORY_CLASS_MOTION); }
    static void operator delete(void* p, size_t nbytes) { deallocateCounted(p, nbytes, MEMORY_CLASS_MOTION); }
    static void* operator new(size_t, void* place) noexcept { return place; }
    static void operator delete(void*, void*) {}

    // At rest at the pose: velocities 0, damping 0, type 0, both ends of the sweep at the pose. With
    // wantDeactivationOffset the counter is the low four bits of the position's x, otherwise 255.
    hkpMotion(const hkVector4& position, const hkQuaternion& rotation, bool wantDeactivationOffset = false);
    explicit hkpMotion(hkFinishLoadedObjectFlag flag) : hkReferencedObject(flag) {}
    // Releases the saved motion: the destructor of every class of the family.
    ~hkpMotion() override;

    hkpMotion(const hkpMotion&) = delete;
    hkpMotion& operator=(const hkpMotion&) = delete;

    // Mass and inertia. A mass or an inertia element of 0 or less means infinitely heavy on that axis
    // (an inverse of 0), on every class.
    virtual void setMass(hkReal m);
    virtual void setMassInv(hkReal mi);
    // Inertia queries answer 0 on an axis whose inverse is 0 (infinite inertia), as getMass does.
    virtual void getInertiaLocal(hkMatrix3& inertiaOut) const = 0;
    virtual void getInertiaWorld(hkMatrix3& inertiaOut) const = 0;
    virtual void setInertiaLocal(const hkMatrix3& inertia) = 0;
    virtual void setInertiaInvLocal(const hkMatrix3& inertiaInv) = 0;
    virtual void getInertiaInvLocal(hkMatrix3& inertiaInvOut) const = 0;
    virtual void getInertiaInvWorld(hkMatrix3& inertiaInvOut) const = 0;

    // Pose: the motion state's operations (a teleport: the sweep collapses at the new pose).
    virtual void setCenterOfMassLocal(const hkVector4& centerOfMass);
    virtual void setPosition(const hkVector4& position);
    virtual void setRotation(const hkQuaternion& rotation);
    virtual void setPositionAndRotation(const hkVector4& position, const hkQuaternion& rotation);
    virtual void setTransform(const hkTransform& transform);

    // Velocities, all four lanes.
    virtual void setLinearVelocity(const hkVector4& velocity);
    virtual void setAngularVelocity(const hkVector4& velocity);

    // Impulses and forces, world space.
    virtual void applyLinearImpulse(const hkVector4& impulse);
    virtual void applyPointImpulse(const hkVector4& impulse, const hkVector4& point) = 0;
    virtual void applyAngularImpulse(const hkVector4& impulse) = 0;
    // Forces act as the impulse they give over the time step.
    virtual void applyForceAtPoint(hkReal deltaTime, const hkVector4& force, const hkVector4& point);
    virtual void applyForce(hkReal deltaTime, const hkVector4& force);
    virtual void applyTorque(hkReal deltaTime, const hkVector4& torque);

    // The whole motion state, both velocities and the deactivation counter go into the other motion.
    virtual void copyStateAndVelocitiesTo(hkpMotion& motionOut) const;

    hkReal getMass() const;
    HK_FORCE_INLINE hkReal getMassInv() const { return m_inertiaAndMassInv(3); }
    HK_FORCE_INLINE int getType() const { return m_type; }
    HK_FORCE_INLINE hkMotionState* getMotionState() { return &m_motionState; }
    HK_FORCE_INLINE const hkMotionState* getMotionState() const { return &m_motionState; }
    HK_FORCE_INLINE const hkTransform& getTransform() const { return m_motionState.transform; }
    HK_FORCE_INLINE const hkVector4& getPosition() const { return m_motionState.transform.translation; }
    HK_FORCE_INLINE const hkQuaternion& getRotation() const { return m_motionState.sweptTransform.rotation1; }
    HK_FORCE_INLINE const hkVector4& getCenterOfMassLocal() const
    {
        return m_motionState.sweptTransform.centerOfMassLocal;
    }
    HK_FORCE_INLINE const hkVector4& getCenterOfMassInWorld() const
    {
        return m_motionState.sweptTransform.centerOfMass1;
    }
    HK_FORCE_INLINE const hkVector4& getLinearVelocity() const { return m_linearVelocity; }
    HK_FORCE_INLINE const hkVector4& getAngularVelocity() const { return m_angularVelocity; }
    // The velocity of a world point carried by the body.
    void getPointVelocity(const hkVector4& point, hkVector4& velocityOut) const;

    HK_FORCE_INLINE void setDeactivationClass(int deactivationClass)
    {
        m_motionState.deactivationClass = hkUint8(deactivationClass);
    }
    HK_FORCE_INLINE void setLinearDamping(hkReal d) { m_motionState.linearDamping = d; }
    HK_FORCE_INLINE void setAngularDamping(hkReal d) { m_motionState.angularDamping = d; }
    HK_FORCE_INLINE hkReal getMaxLinearVelocity() const
    {
        return hkUFloat8::decode(m_motionState.maxLinearVelocity);
    }
    HK_FORCE_INLINE hkReal getMaxAngularVelocity() const
    {
        return hkUFloat8::decode(m_motionState.maxAngularVelocity);
    }
    HK_FORCE_INLINE void setMaxLinearVelocity(hkReal v)
    {
        encodeMaxVelocity(v, m_motionState.maxLinearVelocity);
    }
    HK_FORCE_INLINE void setMaxAngularVelocity(hkReal v)
    {
        encodeMaxVelocity(v, m_motionState.maxAngularVelocity);
    }

    void approxTransformAt(hkReal time, hkTransform& transformOut) const;

    // Puts the frame markers of the two deactivation frequency classes into bits 14-15 of the two
    // inactive-frame words; a marker is stored inverted while this body's offset in the frame cycle
    // has not come round yet. The counters in bits 0-13 stay.
    void setDeactivationMarkers(int marker0, int marker1, int frameCounter);

    HK_FORCE_INLINE bool isFixedOrKeyframed() const
    {
        return m_type == MOTION_KEYFRAMED || m_type == MOTION_FIXED;
    }

    // Builds the class of a motion type in the storage (which must hold sizeof(hkpMaxSizeMotion) bytes,
    // 16-byte aligned). Types without a class of their own (0, 1, 10 and above) build a fixed motion.
    static hkpMotion* createInPlace(int type, void* storage, const hkVector4& position,
                                    const hkQuaternion& rotation);
    // Gives memory holding a loaded motion the class its stored type names; unknown types get
    // hkpMaxSizeMotion. The fields stay as they are.
    static hkpMotion* finishLoadedInPlace(void* storage, int type);
    // The type byte of motion memory that holds no constructed object yet (a loaded motion).
    static int getStoredType(const void* storage);
    // A new motion of its own (reference count 1) of the same class and with the same fields; the copy
    // takes a reference of its own on the saved motion.
    static hkpMotion* cloneMotion(const hkpMotion& source);
    // Rebuilds this motion's storage as a copy of the source: same class, same fields. The old saved
    // motion is released, the source's gains a reference. Returns the motion now in the storage.
    static hkpMotion* copyInPlace(hkpMotion* target, const hkpMotion& source);

    hkUint8 m_type;
    hkUint8 m_deactivationIntegrateCounter;
    hkUint16 m_deactivationNumInactiveFrames[2];
    hkMotionState m_motionState;
    // xyz: the inverse principal moments in the body's frame; w: the inverse mass (0 for infinite mass).
    hkVector4 m_inertiaAndMassInv;
    hkVector4 m_linearVelocity;
    hkVector4 m_angularVelocity;
    // xyz: the reference centre of mass of each deactivation class; w: the largest motion measured since.
    hkVector4 m_deactivationRefPosition[2];
    hkUint32 m_deactivationRefOrientation[2];
    // Keyframed and fixed motions only: the dynamic motion kept while the body is not dynamic, and the
    // collidable quality to restore with it. Any class of the family, held by reference.
    hkpMotion* m_savedMotion;
    hkUint16 m_savedQualityTypeIndex;

protected:
    // The inverse of a mass or moment; 0 (infinitely heavy) for 0, negative values and NaN.
    static HK_FORCE_INLINE hkReal inverseOrZero(hkReal v) { return v > 0.0f ? 1.0f / v : 0.0f; }
    // Every data field but the object header (size and count).
    void copyFieldsFrom(const hkpMotion& source);
};

// The solver and the integration read these members by position.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(hkpMotion, m_motionState) == 32, "motion state after the deactivation words");
static_assert(offsetof(hkpMotion, m_inertiaAndMassInv) == 208 &&
                  offsetof(hkpMotion, m_linearVelocity) == 224 &&
                  offsetof(hkpMotion, m_angularVelocity) == 240 &&
                  offsetof(hkpMotion, m_deactivationRefPosition) == 256,
              "motion layout");
#pragma GCC diagnostic pop
