// The solver's per-body record: everything the Jacobian builder and the solve loops need of one body,
// 128 bytes apart in an accumulator area. Record 0 of an area is the fixed record; a type byte 3 ends it.
#pragma once

#include "physics/base/hkBaseTypes.h"
#include "physics/base/math/hkMatrix3.h"
#include "physics/base/math/hkVector4.h"

class alignas(16) hkpVelocityAccumulator
{
public:
    enum hkpAccumulatorType : hkUint8
    {
        HK_RIGID_BODY = 0,            // dynamic: receives gravity in the gravity pass
        HK_KEYFRAMED_RIGID_BODY = 1,  // infinite mass (keyframed, fixed and the fixed record)
        HK_NO_GRAVITY_RIGID_BODY = 2, // dynamic without gravity (characters)
        HK_END = 3                    // terminator of an accumulator list
    };

    // Byte distance between records; schemas name a record by (byte offset >> 7).
    static constexpr int SIZE = 128;
    static constexpr int INDEX_SHIFT = 7;

    hkUint8 m_type;
    hkUint8 m_identityFrame; // 1: the body frame is the world frame
    // 1: the body moves as one step of its own: it takes the whole step's gravity before the first
    // sub-step, and keeps the mean of its sub-step velocities (see hkpSolverSetupUtil::buildAccumulators).
    hkUint8 m_stabilized;
    hkUint8 m_unused;
    hkUint32 m_deactivationClass;
    hkUint8 m_unused2[8];
    hkVector4 m_linearVelocity;
    hkVector4 m_angularVelocity; // in the body frame unless identityFrame
    hkVector4 m_invMasses;       // xyz: inverse inertia about the body axes, w: inverse mass
    // While Jacobians are built: the centre of mass in world space. From the start of the solve: the
    // blended linear velocity.
    hkVector4 m_centerOfMass;
    // While Jacobians are built: the rotation from world to body frame. From the start of the solve its
    // first column holds the blended angular velocity, and for a stabilized body the second and third the
    // share of its force impulses (friction, motors) that its mean velocity leaves out, linear and angular.
    hkMatrix3 m_worldToBody;

    HK_FORCE_INLINE hkVector4& getBlendedLinearVelocity() { return m_centerOfMass; }
    HK_FORCE_INLINE hkVector4& getBlendedAngularVelocity() { return m_worldToBody.getColumn(0); }
    HK_FORCE_INLINE const hkVector4& getBlendedLinearVelocity() const { return m_centerOfMass; }
    HK_FORCE_INLINE const hkVector4& getBlendedAngularVelocity() const { return m_worldToBody.getColumn(0); }
    HK_FORCE_INLINE hkVector4& getKeptForceLinearVelocity() { return m_worldToBody.getColumn(1); }
    HK_FORCE_INLINE hkVector4& getKeptForceAngularVelocity() { return m_worldToBody.getColumn(2); }
    HK_FORCE_INLINE const hkVector4& getKeptForceLinearVelocity() const { return m_worldToBody.getColumn(1); }
    HK_FORCE_INLINE const hkVector4& getKeptForceAngularVelocity() const
    {
        return m_worldToBody.getColumn(2);
    }

    // The fixed record: type 1, identity frame, everything else zero (the deactivation class untouched).
    void setFixed()
    {
        m_type = HK_KEYFRAMED_RIGID_BODY;
        m_identityFrame = 1;
        m_stabilized = 0;
        m_linearVelocity.setZero4();
        m_angularVelocity.setZero4();
        m_invMasses.setZero4();
        m_centerOfMass.setZero4();
        m_worldToBody.getColumn(0).setZero4();
        m_worldToBody.getColumn(1).setZero4();
        m_worldToBody.getColumn(2).setZero4();
    }
};
static_assert(sizeof(hkpVelocityAccumulator) == hkpVelocityAccumulator::SIZE, "accumulator size");

namespace hkpSolverSetupUtil
{
// Copies type, identityFrame, the stabilized flag, deactivationClass and the seven vectors of one record.
void copyAccumulator(hkpVelocityAccumulator& dst, const hkpVelocityAccumulator& src);
} // namespace hkpSolverSetupUtil
