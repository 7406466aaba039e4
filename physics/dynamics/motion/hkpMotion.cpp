/*
 * Keeps the state that every motion class shares and builds, clones and rebuilds motions by type.
 * Mass is stored only as an inverse, in the w lane of m_inertiaAndMassInv, so an impulse becomes a
 * velocity change by multiplication; a force is first multiplied by the time step. Pose setters
 * hand over to m_motionState, while torques and forces at a point go through virtual impulse
 * methods that the derived classes supply. Copying a motion builds the class named by m_type, then
 * copies the fields, and counts the reference on the saved motion separately.
 */
#include "physics/dynamics/motion/hkpMotion.h"

#include "physics/dynamics/motion/rigid/hkpBoxMotion.h"
#include "physics/dynamics/motion/rigid/hkpKeyframedRigidMotion.h"
#include "physics/dynamics/motion/rigid/hkpSphereMotion.h"

#include <cstring>
#include <new>

hkpMotion::hkpMotion(const hkVector4& position, const hkQuaternion& rotation, bool wantDeactivationOffset)
{
    m_type = MOTION_INVALID;
    // The offset lies in 0 to 15, so it cannot be mistaken for 255: x = 21.9 gives 21 & 15 = 5,
    // and x = -3.7 gives -3 & 15 = 13.
    m_deactivationIntegrateCounter =
        wantDeactivationOffset ? hkUint8(int(position(0)) & 15) : NEVER_DEACTIVATE;
    m_deactivationNumInactiveFrames[0] = 0;
    m_deactivationNumInactiveFrames[1] = 0;
    m_motionState.init(position, rotation);
    m_motionState.linearDamping = 0.0f;
    m_motionState.angularDamping = 0.0f;
    m_motionState.maxLinearVelocity = 0;
    m_motionState.maxAngularVelocity = 0;
    m_motionState.deactivationClass = 0;
    m_inertiaAndMassInv.setZero4();
    m_linearVelocity.setZero4();
    m_angularVelocity.setZero4();
    m_deactivationRefPosition[0].setZero4();
    m_deactivationRefPosition[1].setZero4();
    m_deactivationRefOrientation[0] = 0;
    m_deactivationRefOrientation[1] = 0;
    m_savedMotion = nullptr;
    m_savedQualityTypeIndex = 0;
}

hkpMotion::~hkpMotion()
{
    if (m_savedMotion) m_savedMotion->removeReference();
}

void hkpMotion::setMass(hkReal m)
{
    // NaN and non-positive masses alike: infinitely heavy rather than an infinite or negative inverse.
    setMassInv(inverseOrZero(m));
}

void hkpMotion::setMassInv(hkReal mi)
{
    // Only the w lane changes: the inverse moments in x, y and z are not rescaled with the mass.
    m_inertiaAndMassInv(3) = mi;
}

// Returns 0 for infinite mass, which setMass turns back into an inverse of 0. A mass of 4 is
// stored as 0.25 and comes back as 4.
hkReal hkpMotion::getMass() const
{
    const hkReal mi = m_inertiaAndMassInv(3);
    return mi == 0.0f ? 0.0f : 1.0f / mi;
}

void hkpMotion::setCenterOfMassLocal(const hkVector4& centerOfMass)
{
    m_motionState.setCenterOfMassLocal(centerOfMass);
}

// Touches only the motion state: the velocities and the deactivation reference positions keep
// their values.
void hkpMotion::setPosition(const hkVector4& position)
{
    m_motionState.setPosition(position);
}

void hkpMotion::setRotation(const hkQuaternion& rotation)
{
    m_motionState.setRotation(rotation);
}

void hkpMotion::setPositionAndRotation(const hkVector4& position, const hkQuaternion& rotation)
{
    m_motionState.setPositionAndRotation(position, rotation);
}

void hkpMotion::setTransform(const hkTransform& transform)
{
    m_motionState.setTransform(transform);
}

void hkpMotion::setLinearVelocity(const hkVector4& velocity)
{
    m_linearVelocity = velocity;
}

void hkpMotion::setAngularVelocity(const hkVector4& velocity)
{
    m_angularVelocity = velocity;
}

void hkpMotion::applyLinearImpulse(const hkVector4& impulse)
{
    m_linearVelocity.addMul4(m_inertiaAndMassInv(3), impulse);
}

void hkpMotion::applyForceAtPoint(hkReal deltaTime, const hkVector4& force, const hkVector4& point)
{
    hkVector4 impulse;
    impulse.setMul4(deltaTime, force);
    applyPointImpulse(impulse, point);
}

void hkpMotion::applyForce(hkReal deltaTime, const hkVector4& force)
{
    hkVector4 impulse;
    impulse.setMul4(deltaTime, force);
    // Does not go through applyLinearImpulse, so a class that changes that method must override
    // this one too. A force of 8 over 0.5 at an inverse mass of 0.25 adds 1 to the velocity.
    m_linearVelocity.addMul4(m_inertiaAndMassInv(3), impulse);
}

void hkpMotion::applyTorque(hkReal deltaTime, const hkVector4& torque)
{
    hkVector4 impulse;
    impulse.setMul4(deltaTime, torque);
    applyAngularImpulse(impulse);
}

void hkpMotion::copyStateAndVelocitiesTo(hkpMotion& motionOut) const
{
    motionOut.m_motionState = m_motionState;
    motionOut.m_linearVelocity = m_linearVelocity;
    motionOut.m_angularVelocity = m_angularVelocity;
    motionOut.m_deactivationIntegrateCounter = m_deactivationIntegrateCounter;
}

// The arm starts at the world centre of mass, not at the body's origin. An angular velocity of (0,
// 0, 2) and an arm of (1, 0, 0) add (0, 2, 0) to the linear velocity.
void hkpMotion::getPointVelocity(const hkVector4& point, hkVector4& velocityOut) const
{
    hkVector4 arm;
    arm.setSub4(point, getCenterOfMassInWorld());
    velocityOut.setCross(m_angularVelocity, arm);
    velocityOut.add4(m_linearVelocity);
}

void hkpMotion::approxTransformAt(hkReal time, hkTransform& transformOut) const
{
    m_motionState.sweptTransform.approxTransformAtTime(time, transformOut);
}

void hkpMotion::setDeactivationMarkers(int marker0, int marker1, int frameCounter)
{
    const int k = m_deactivationIntegrateCounter;
    // The first marker compares only the low two bits, a cycle of four frames; the second compares
    // the whole counter. With k = 6 and frame 5, 1 < 2 and 5 < 6, so both are inverted: a marker
    // of 1 becomes 1 ^ 3 = 2, stored as 0x8000.
    const int stamp0 = (marker0 ^ ((frameCounter & 3) < (k & 3) ? 3 : 0)) & 3;
    const int stamp1 = (marker1 ^ (frameCounter < k ? 3 : 0)) & 3;
    m_deactivationNumInactiveFrames[0] =
        hkUint16((m_deactivationNumInactiveFrames[0] & 0x3fff) | (stamp0 << 14));
    m_deactivationNumInactiveFrames[1] =
        hkUint16((m_deactivationNumInactiveFrames[1] & 0x3fff) | (stamp1 << 14));
}

// Copies m_savedMotion as a bare pointer: it neither counts a reference on the new one nor
// releases the old one, so callers must do both around this call.
void hkpMotion::copyFieldsFrom(const hkpMotion& source)
{
    m_type = source.m_type;
    m_deactivationIntegrateCounter = source.m_deactivationIntegrateCounter;
    m_deactivationNumInactiveFrames[0] = source.m_deactivationNumInactiveFrames[0];
    m_deactivationNumInactiveFrames[1] = source.m_deactivationNumInactiveFrames[1];
    m_motionState = source.m_motionState;
    m_inertiaAndMassInv = source.m_inertiaAndMassInv;
    m_linearVelocity = source.m_linearVelocity;
    m_angularVelocity = source.m_angularVelocity;
    m_deactivationRefPosition[0] = source.m_deactivationRefPosition[0];
    m_deactivationRefPosition[1] = source.m_deactivationRefPosition[1];
    m_deactivationRefOrientation[0] = source.m_deactivationRefOrientation[0];
    m_deactivationRefOrientation[1] = source.m_deactivationRefOrientation[1];
    m_savedMotion = source.m_savedMotion;
    m_savedQualityTypeIndex = source.m_savedQualityTypeIndex;
}

hkpMotion* hkpMotion::createInPlace(int type, void* storage, const hkVector4& position,
                                    const hkQuaternion& rotation)
{
    switch (type)
    {
        case MOTION_SPHERE_INERTIA:
            return new (storage) hkpSphereMotion(position, rotation);
        case MOTION_STABILIZED_SPHERE_INERTIA:
            return new (storage) hkpStabilizedSphereMotion(position, rotation);
        case MOTION_BOX_INERTIA:
            return new (storage) hkpBoxMotion(position, rotation);
        case MOTION_STABILIZED_BOX_INERTIA:
            return new (storage) hkpStabilizedBoxMotion(position, rotation);
        case MOTION_KEYFRAMED:
            return new (storage) hkpKeyframedRigidMotion(position, rotation);
        case MOTION_THIN_BOX_INERTIA:
            return new (storage) hkpThinBoxMotion(position, rotation);
        case MOTION_CHARACTER:
            return new (storage) hkpCharacterMotion(position, rotation);
        case MOTION_FIXED:
        default:
            return new (storage) hkpFixedRigidMotion(position, rotation);
    }
}

hkpMotion* hkpMotion::finishLoadedInPlace(void* storage, int type)
{
    // The flag constructors set no motion fields of their own, unlike the pose constructors in
    // createInPlace, which would overwrite the loaded values.
    const hkFinishLoadedObjectFlag flag;
    switch (type)
    {
        case MOTION_SPHERE_INERTIA:
            return new (storage) hkpSphereMotion(flag);
        case MOTION_STABILIZED_SPHERE_INERTIA:
            return new (storage) hkpStabilizedSphereMotion(flag);
        case MOTION_BOX_INERTIA:
            return new (storage) hkpBoxMotion(flag);
        case MOTION_STABILIZED_BOX_INERTIA:
            return new (storage) hkpStabilizedBoxMotion(flag);
        case MOTION_KEYFRAMED:
            return new (storage) hkpKeyframedRigidMotion(flag);
        case MOTION_FIXED:
            return new (storage) hkpFixedRigidMotion(flag);
        case MOTION_THIN_BOX_INERTIA:
            return new (storage) hkpThinBoxMotion(flag);
        case MOTION_CHARACTER:
            return new (storage) hkpCharacterMotion(flag);
        default:
            return new (storage) hkpMaxSizeMotion(flag);
    }
}

int hkpMotion::getStoredType(const void* storage)
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
    constexpr size_t typeOffset = offsetof(hkpMotion, m_type);
#pragma GCC diagnostic pop
    hkUint8 type;
    memcpy(&type, static_cast<const char*>(storage) + typeOffset, 1);
    return type;
}

hkpMotion* hkpMotion::cloneMotion(const hkpMotion& source)
{
    // Sized for any class, whatever the source's type, so copyInPlace can later rebuild the clone
    // as another class.
    void* block = hkpMotion::operator new(sizeof(hkpMaxSizeMotion));
    if (!block) return nullptr;
    hkpMotion* copy = createInPlace(source.m_type, block, source.getPosition(), source.getRotation());
    copy->copyFieldsFrom(source);
    // The saved motion is shared, not cloned. Without this reference both motions would release it
    // with only one reference counted.
    if (copy->m_savedMotion) copy->m_savedMotion->addReference();
    return copy;
}

hkpMotion* hkpMotion::copyInPlace(hkpMotion* target, const hkpMotion& source)
{
    // Going on with the same object would destroy the source before its fields are read.
    if (target == &source) return target;
    // The source's saved motion may be the one the target is about to release.
    if (source.m_savedMotion) source.m_savedMotion->addReference();
    // Size and count belong to this storage and its holders, not to the source, so they are set
    // aside before the destructor runs and put back after the rebuild.
    const hkUint16 memSizeAndFlags = target->m_memSizeAndFlags;
    const hkInt16 referenceCount = target->m_referenceCount;
    void* storage = target;
    target->~hkpMotion();
    hkpMotion* motion = finishLoadedInPlace(storage, source.m_type);
    motion->m_memSizeAndFlags = memSizeAndFlags;
    motion->m_referenceCount = referenceCount;
    motion->copyFieldsFrom(source);
    return motion;
}
