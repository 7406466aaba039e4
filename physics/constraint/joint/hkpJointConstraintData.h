// The three joints: a limited hinge, a prismatic (sliding) joint and a ragdoll joint. Each is a fixed run
// of constraint atoms inside the object, starting with the local frames of the joint in both bodies (the
// pivot is the frames' translation, the axes their columns).
#pragma once

#include "physics/base/math/hkTransform.h"
#include "physics/constraint/atom/hkpConstraintAtom.h"
#include "physics/constraint/data/hkpConstraintData.h"
#include "physics/constraint/joint/hkpConstraintMotor.h"

#include <cstddef>

namespace hkpJointUtil
{
// The bytes from the start of a run to the end of its last atom.
inline int runSize(const void* first, const void* end)
{
    // The end pointer is one past the last atom, so that atom counts in full, while padding that
    // the enclosing struct adds after it does not.
    return int(static_cast<const hkUint8*>(end) - static_cast<const hkUint8*>(first));
}
} // namespace hkpJointUtil

// Holds two bodies together at a pivot and leaves them one turn, about the hinge axis. In the
// group solver the ball socket gives three equality rows and the 2D angular atom two; the motor,
// friction and limit act on the turn that is left.
class hkpLimitedHingeConstraintData : public hkpConstraintData
{
public:
    struct Atoms
    {
        // Keep the frames ahead of the atoms that build rows. The group solver plans a run only in
        // that order; otherwise it walks the whole run again each time it rebuilds the equality
        // rows.
        hkpSetLocalTransformsAtom m_transforms;
        // A disabled motor, or one with no motor object, builds no row but still takes up its
        // result slot, so the slots of the atoms after it do not shift when it is switched.
        hkpAngMotorAtom m_angMotor;
        hkpAngFrictionAtom m_angFriction;
        // When exporting, the group solver measures this angle again and wraps its change over the
        // step to within half a turn: from 3.1 to -3.1 the raw change is -6.2, which becomes about
        // +0.083.
        hkpAngLimitAtom m_angLimit;
        hkp2dAngAtom m_2dAng;
        // Must stay the last member, because getAtomsSize ends the run just past it.
        hkpBallSocketAtom m_ballSocket;
    };
    // Eight result slots of 8 bytes, an impulse and a residual each, take 64 of these bytes.
    static constexpr int RUNTIME_SIZE = 80;
    // Five slots belong to the equality rows (2 + 3), which leaves three for the motor, friction
    // and limit.
    static constexpr int NUM_SOLVER_RESULTS = 8;

    hkpLimitedHingeConstraintData();
    ~hkpLimitedHingeConstraintData() override;

    void isValid(hkBool& valid) const override;
    const char* checkSettings() const override;
    int getType() const override { return CONSTRAINT_TYPE_LIMITEDHINGE; }
    void getRuntimeInfo(hkBool wantRuntime, RuntimeInfo& infoOut) const override;
    void getConstraintInfo(hkpConstraintInfo& infoOut) const override;

    void enableMotor(hkpConstraintInstance* instance, bool active);
    void assignMotor(hkpConstraintMotor* motor);
    hkpConstraintMotor* getMotor() const
    {
        return static_cast<hkpConstraintMotor*>(m_atoms.m_angMotor.m_motor);
    }
    void setMotorTargetAngle(hkReal angle) { m_atoms.m_angMotor.m_targetAngle = angle; }

    void placeInWorld(const hkTransform& bodyA, const hkTransform& bodyB, const hkVector4& pivot,
                      const hkVector4& axis);
    void placeInBodies(const hkVector4& pivotA, const hkVector4& pivotB, const hkVector4& axisA,
                       const hkVector4& axisB, const hkVector4& perpA, const hkVector4& perpB);

    void setLimits(hkReal minAngle, hkReal maxAngle)
    {
        // Changes the bounds only; they have no effect while the limit atom is disabled.
        m_atoms.m_angLimit.m_minAngle = minAngle;
        m_atoms.m_angLimit.m_maxAngle = maxAngle;
    }
    void setLimitEnabled(bool enabled) { m_atoms.m_angLimit.m_isEnabled = enabled ? 1 : 0; }
    // With a bound of zero or less the group solver builds no friction row, though the result slot
    // stays reserved.
    void setMaxFrictionTorque(hkReal t) { m_atoms.m_angFriction.m_maxFrictionTorque = t; }

    int getAtomsSize() const { return hkpJointUtil::runSize(&m_atoms, &m_atoms.m_ballSocket + 1); }

    // The group solver's build keeps pointers into this run and reads them again at later solver
    // steps and at export, so the object must neither move nor be freed until that solve is over.
    Atoms m_atoms;
};

// Leaves the bodies one free direction, the slide. The angular atom holds their relative turn and
// the two linear atoms hold the sideways directions. Those linear rows need not lie along the
// world axes, so the group solver computes full linear products at both bodies instead of its ball
// socket shortcut.
class hkpPrismaticConstraintData : public hkpConstraintData
{
public:
    struct Atoms
    {
        hkpSetLocalTransformsAtom m_transforms;
        hkpLinMotorAtom m_motor;
        hkpLinFrictionAtom m_friction;
        hkpAngAtom m_ang;
        hkpLinAtom m_lin0;
        hkpLinAtom m_lin1;
        // Last in the run, as getAtomsSize expects. Unlike the angular limits, the group solver
        // takes it as building a row without looking at an enabled byte.
        hkpLinLimitAtom m_linLimit;
    };
    // The eight result slots take 64 of these bytes.
    static constexpr int RUNTIME_SIZE = 72;
    static constexpr int NUM_SOLVER_RESULTS = 8;

    hkpPrismaticConstraintData();
    ~hkpPrismaticConstraintData() override;

    void isValid(hkBool& valid) const override;
    const char* checkSettings() const override;
    int getType() const override { return CONSTRAINT_TYPE_PRISMATIC; }
    void getRuntimeInfo(hkBool wantRuntime, RuntimeInfo& infoOut) const override;
    void getConstraintInfo(hkpConstraintInfo& infoOut) const override;

    void enableMotor(hkpConstraintInstance* instance, bool active);
    void assignMotor(hkpConstraintMotor* motor);
    hkpConstraintMotor* getMotor() const { return static_cast<hkpConstraintMotor*>(m_atoms.m_motor.m_motor); }

    void placeInWorld(const hkTransform& bodyA, const hkTransform& bodyB, const hkVector4& pivot,
                      const hkVector4& axis);

    void setMinLinearLimit(hkReal v) { m_atoms.m_linLimit.m_min = v; }
    void setMaxLinearLimit(hkReal v) { m_atoms.m_linLimit.m_max = v; }
    void setMaxFrictionForce(hkReal f) { m_atoms.m_friction.m_maxFrictionForce = f; }

    int getAtomsSize() const { return hkpJointUtil::runSize(&m_atoms, &m_atoms.m_linLimit + 1); }

    Atoms m_atoms;
};

// Only the ball socket gives equality rows here, so the group solver holds the pivot exactly and
// treats twist, cone, planes, friction and motors as bounded rows solved before it in each pass.
class hkpRagdollConstraintData : public hkpConstraintData
{
public:
    struct Atoms
    {
        hkpSetLocalTransformsAtom m_transforms;
        hkpRagdollMotorAtom m_ragdollMotors;
        hkpAngFrictionAtom m_angFriction;
        hkpTwistLimitAtom m_twistLimit;
        hkpConeLimitAtom m_coneLimit;
        // Same atom type as the cone limit, so code that walks the run by type meets two of them
        // and can tell them apart only by position.
        hkpConeLimitAtom m_planesLimit;
        hkpBallSocketAtom m_ballSocket;
    };
    static constexpr int RUNTIME_SIZE = 128;
    // The ball socket uses three slots; the other nine are shared by the motors, friction and the
    // three limits.
    static constexpr int NUM_SOLVER_RESULTS = 12;
    static constexpr hkReal CONE_MIN_ANGLE = -100.0f;

    hkpRagdollConstraintData();
    ~hkpRagdollConstraintData() override;

    void isValid(hkBool& valid) const override;
    const char* checkSettings() const override;
    int getType() const override { return CONSTRAINT_TYPE_RAGDOLL; }
    void getRuntimeInfo(hkBool wantRuntime, RuntimeInfo& infoOut) const override;
    void getConstraintInfo(hkpConstraintInfo& infoOut) const override;

    void enableMotors(hkpConstraintInstance* instance, bool active);
    // One flag serves all three motors, so they cannot be enabled separately.
    bool areMotorsEnabled() const { return m_atoms.m_ragdollMotors.m_isEnabled != 0; }
    // index 0 twist, 1 plane, 2 cone; out-of-range indices are ignored.
    void assignMotor(int index, hkpConstraintMotor* motor);
    void setTwistMotor(hkpConstraintMotor* motor) { assignMotor(0, motor); }
    void setPlaneMotor(hkpConstraintMotor* motor) { assignMotor(1, motor); }
    void setConeMotor(hkpConstraintMotor* motor) { assignMotor(2, motor); }
    hkpConstraintMotor* getTwistMotor() const { return getMotor(0); }
    hkpConstraintMotor* getPlaneMotor() const { return getMotor(1); }
    hkpConstraintMotor* getConeMotor() const { return getMotor(2); }
    hkpConstraintMotor* getMotor(int index) const;

    void placeInWorld(const hkTransform& bodyA, const hkTransform& bodyB, const hkVector4& pivot,
                      const hkVector4& twistAxis, const hkVector4& planeAxis);

    // Copies the axes only; the pivot stays behind in the same transform's translation.
    void getConstraintFrameA(hkMatrix3& out) const { out = m_atoms.m_transforms.m_transformA.rotation; }
    void getConstraintFrameB(hkMatrix3& out) const { out = m_atoms.m_transforms.m_transformB.rotation; }
    // Stores the matrix unconverted, so getTarget returns exactly what was set here. Use
    // setTargetRelativeOrientationOfBodies when starting from a relative orientation.
    void setTarget(const hkMatrix3& targetFrame) { m_atoms.m_ragdollMotors.m_targetBRca = targetFrame; }
    // The target from a relative orientation of B's frame against A's frame.
    void setTargetRelativeOrientationOfBodies(const hkRotation& bRa);
    void getTarget(hkMatrix3& out) const { out = m_atoms.m_ragdollMotors.m_targetBRca; }
    void setMaxFrictionTorque(hkReal t) { m_atoms.m_angFriction.m_maxFrictionTorque = t; }
    void setAsymmetricConeAngle(bool on) { m_atoms.m_coneLimit.m_memOffsetToAngleOffset = on ? 56 : 0; }

    void setConeAngleRange(hkReal minAngle, hkReal maxAngle);
    void setTwistMinAngle(hkReal a) { m_atoms.m_twistLimit.m_minAngle = a; }
    void setTwistMaxAngle(hkReal a) { m_atoms.m_twistLimit.m_maxAngle = a; }
    void setPlaneMinAngle(hkReal a) { m_atoms.m_planesLimit.m_minAngle = a; }
    void setPlaneMaxAngle(hkReal a) { m_atoms.m_planesLimit.m_maxAngle = a; }
    // Moves only the upper bound; the cone's minimum angle keeps its earlier value.
    void setConeMaxAngle(hkReal a) { m_atoms.m_coneLimit.m_maxAngle = a; }

    int getAtomsSize() const { return hkpJointUtil::runSize(&m_atoms, &m_atoms.m_ballSocket + 1); }

    Atoms m_atoms;
};

namespace hkpJointUtil
{
// A new joint of the same type with the same atoms and user data (motors shared, with a reference each);
// null for any other constraint type.
hkpConstraintData* cloneConstraintData(const hkpConstraintData* data);

// A unit vector perpendicular to a unit axis (zero for a zero axis).
void calcPerpendicular(const hkVector4& axis, hkVector4& perpOut);
} // namespace hkpJointUtil
