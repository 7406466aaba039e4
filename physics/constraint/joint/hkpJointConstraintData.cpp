/*
 * Sets up, checks, places and clones the data of three joints: a limited hinge, a prismatic joint
 * and a ragdoll joint. Each joint is a run of atoms starting at m_transforms, which the
 * constructor zeroes and fills with defaults. The placing methods then write the two pivot frames,
 * and checkSettings answers the first reason the joint cannot be solved, or null. Friction and
 * motor take turns: enabling one disables the other and clears the start of the instance's
 * runtime. Motor slots hold counted references, so the destructors release them and cloning adds
 * its own.
 */
#include "physics/constraint/joint/hkpJointConstraintData.h"

#include "physics/base/math/hkMath.h"
#include "physics/collide/world/hkpConstraintInstance.h"
#include "physics/constraint/instance/hkpConstraintInternal.h"
#include "physics/constraint/joint/hkpJointAtomWriters.h"

#include <cmath>
#include <cstring>

namespace
{
constexpr hkReal kOrthonormalTolerance = 0.001f;
// Just below the largest float, so it still counts as finite: a prismatic joint left at its
// default range passes finiteRange, which infinity would not.
constexpr hkReal kMaxFloat = 3.40282e38f;

// Wipes the whole atom before setting its type, so it must run before any other field is written;
// fields a constructor does not mention stay 0, which for an enable flag means off.
template<class ATOM>
void initAtom(ATOM& atom, hkUint16 type)
{
    memset(static_cast<void*>(&atom), 0, sizeof(ATOM));
    atom.m_type = type;
}

// Identity rotations are needed because the zeroed ones are not orthonormal: without them a new
// joint would fail checkFrames before it was ever placed.
void initTransforms(hkpSetLocalTransformsAtom& atom)
{
    initAtom(atom, TYPE_SET_LOCAL_TRANSFORMS);
    atom.m_transformA.setIdentity();
    atom.m_transformB.setIdentity();
}

// Zeroes the leading bytes of an attached instance's runtime: the solver results of the previous mode.
void clearRuntime(hkpConstraintInstance* instance, int bytes)
{
    // Joint data may be changed before it is attached, so a missing instance or internal simply
    // means there is nothing to clear.
    if (!instance || !instance->getInternal()) return;
    hkpConstraintInternal* internal = instance->getInternal();
    // A runtime smaller than the requested bytes is left as it is rather than cleared in part.
    if (internal->m_runtime && internal->m_runtimeSize >= bytes)
        memset(internal->m_runtime, 0, size_t(bytes));
}

// Takes the slot by reference and nulls it, so a second call on the same slot cannot release the
// motor twice.
void releaseMotor(hkReferencedObject*& motor)
{
    if (motor) motor->removeReference();
    motor = HK_NULL;
}

// Expresses a world-space pivot and three world-space axes in the body's own space. With an
// unrotated body at (5, 0, 0) and a pivot at (7, 0, 0), the stored translation is (2, 0, 0).
// Calling it for both bodies with the same world values makes the two frames coincide in the world
// at that moment, so the joint starts without error.
void setFrame(hkTransform& frame, const hkTransform& body, const hkVector4& pivot, const hkVector4& c0,
              const hkVector4& c1, const hkVector4& c2)
{
    frame.rotation.getColumn(0).setRotatedInverseDir(body.rotation, c0);
    frame.rotation.getColumn(1).setRotatedInverseDir(body.rotation, c1);
    frame.rotation.getColumn(2).setRotatedInverseDir(body.rotation, c2);
    frame.translation.setTransformedInversePos(body, pivot);
    // Whatever the inputs carried in their fourth component must not end up in the stored frame.
    for (int i = 0; i < 3; ++i) frame.rotation.getColumn(i).zeroW();
    frame.translation.zeroW();
}

// Scales the xyz part to length 1: (3, 0, 4) has squared length 25 and becomes (0.6, 0, 0.8). A
// zero vector stays zero instead of dividing by 0. The input is copied first and not read again,
// so both arguments may be the same vector, as calcPerpendicular relies on.
void normalizedOrZero(const hkVector4& in, hkVector4& out)
{
    out = in;
    out.zeroW();
    const hkReal len2 = out.lengthSquared3();
    if (len2 > 0.0f) out.mul4(1.0f / std::sqrt(len2));
}

// Frames from world-space axes: columns axis, perpendicular and their cross product in both bodies.
void placeFrames(hkpSetLocalTransformsAtom& atom, const hkTransform& bodyA, const hkTransform& bodyB,
                 const hkVector4& pivot, const hkVector4& axis)
{
    // A zero axis is not reported here: it gives zero columns in both frames, which checkFrames
    // later rejects as not orthonormal.
    hkVector4 a;
    normalizedOrZero(axis, a);
    hkVector4 p;
    hkpJointUtil::calcPerpendicular(a, p);
    hkVector4 c;
    // The order of the factors matters: axis x perpendicular makes the three columns a
    // right-handed rotation, while the reverse would make a mirror image.
    c.setCross(a, p);
    setFrame(atom.m_transformA, bodyA, pivot, a, p, c);
    setFrame(atom.m_transformB, bodyB, pivot, a, p, c);
}

bool finite3(const hkVector4& v)
{
    return std::isfinite(v(0)) && std::isfinite(v(1)) && std::isfinite(v(2));
}

bool finiteColumns(const hkMatrix3& m)
{
    return finite3(m.getColumn(0)) && finite3(m.getColumn(1)) && finite3(m.getColumn(2));
}

bool finiteRange(hkReal min, hkReal max)
{
    return std::isfinite(min) && std::isfinite(max);
}

// Farther than this from its body a pivot cannot be solved in single precision: a row's lever and its
// right-hand side lose the metres they are about (a pivot at 1e20 froze its island).
constexpr hkReal kFarthestPivot = 1e6f;

// Tests each component by itself, so the reach is a box and not a sphere: (1e6, 1e6, 1e6) still
// passes. Not a number fails too, since its comparisons are false.
bool near3(const hkVector4& v)
{
    return std::fabs(v(0)) <= kFarthestPivot && std::fabs(v(1)) <= kFarthestPivot &&
           std::fabs(v(2)) <= kFarthestPivot;
}

// Both frames: pivots and axes numbers, pivots within reach, axes orthonormal.
const char* checkFrames(const hkpSetLocalTransformsAtom& atom)
{
    // Finiteness is tested before distance because an infinite pivot also fails near3 and would be
    // reported as too far away. The orthonormal tests come last for the same reason.
    if (!finite3(atom.m_transformA.translation)) return "the pivot of body A is not finite";
    if (!finite3(atom.m_transformB.translation)) return "the pivot of body B is not finite";
    if (!near3(atom.m_transformA.translation)) return "the pivot of body A lies too far from it";
    if (!near3(atom.m_transformB.translation)) return "the pivot of body B lies too far from it";
    if (!finiteColumns(atom.m_transformA.rotation)) return "the axes of body A are not finite";
    if (!finiteColumns(atom.m_transformB.rotation)) return "the axes of body B are not finite";
    if (!atom.m_transformA.rotation.isOrthonormal(kOrthonormalTolerance))
        return "the axes of body A are not orthonormal";
    if (!atom.m_transformB.rotation.isOrthonormal(kOrthonormalTolerance))
        return "the axes of body B are not orthonormal";
    return HK_NULL;
}
// A friction bound is 0 or more: a negative one turns a resting row's zero impulse into not a number.
const char* checkFriction(hkReal maxFriction)
{
    // Must come before the sign test: not a number compares false with 0 and would slip through
    // it.
    if (!std::isfinite(maxFriction)) return "the friction is not finite";
    if (maxFriction < 0.0f) return "the friction is negative";
    return HK_NULL;
}

// The bounds of a motor's force: numbers (either may be infinite), the maximum not below the minimum.
const char* checkForceBounds(hkReal minForce, hkReal maxForce)
{
    // Comparisons with not a number are false, so the ordering test below would accept such a
    // bound; it has to be caught first. Equal bounds are accepted.
    if (std::isnan(minForce) || std::isnan(maxForce)) return "the motor's force limits are not numbers";
    if (maxForce < minForce) return "the motor's maximum force lies below its minimum";
    return HK_NULL;
}

// The parameters a motor's type reads: a motor that cannot be solved sends not a number through its
// body's island, or drives it with a force of the wrong sign. A motor of no known type, or a callback,
// is left to its owner.
const char* checkMotor(const hkReferencedObject* object)
{
    // An empty slot is a valid setting: a joint need not have a motor.
    if (!object) return HK_NULL;
    const hkpConstraintMotor& motor = *static_cast<const hkpConstraintMotor*>(object);
    const hkReal* p = motor.m_params;
    switch (motor.m_type)
    {
        case hkpConstraintMotor::TYPE_POSITION:
            // A position motor has a single force, p[1], used in both directions. A negative one
            // is caught by the ordering test: p[1] = -5 gives a minimum of 5 and a maximum of -5.
            if (const char* bounds = checkForceBounds(-p[1], p[1])) return bounds;
            if (!std::isfinite(p[2]) || !std::isfinite(p[3]))
                return "the motor's stiffness or damping is not finite";
            if (!std::isfinite(p[4]) || !std::isfinite(p[5])) return "the motor's recovery is not finite";
            return HK_NULL;
        case hkpConstraintMotor::TYPE_VELOCITY:
            // Unlike the position motor, this type stores separate minimum and maximum forces, so
            // the range need not be symmetric.
            if (const char* bounds = checkForceBounds(p[0], p[1])) return bounds;
            if (!std::isfinite(p[2])) return "the motor's stiffness or damping is not finite";
            if (!std::isfinite(p[3])) return "the motor's target velocity is not finite";
            return HK_NULL;
        case hkpConstraintMotor::TYPE_SPRING_DAMPER:
            if (const char* bounds = checkForceBounds(p[0], p[1])) return bounds;
            if (!std::isfinite(p[2]) || !std::isfinite(p[3]))
                return "the motor's spring or damping constant is not finite";
            return HK_NULL;
        default:
            return HK_NULL;
    }
}
} // namespace

// Drops the component of smallest size, swaps the other two and negates one, which makes the dot
// product with the axis cancel to 0. For a unit axis the two kept components have a squared length
// of at least 2/3, so normalizing never divides by something tiny. The axis (0, 0, 1) takes the
// second branch and gives (1, 0, 0). A zero axis gives zero.
void hkpJointUtil::calcPerpendicular(const hkVector4& axis, hkVector4& perpOut)
{
    const hkReal x = std::fabs(axis(0)), y = std::fabs(axis(1)), z = std::fabs(axis(2));
    if (z <= x && z <= y)
        perpOut.set(-axis(1), axis(0), 0.0f, 0.0f);
    else if (y <= x)
        perpOut.set(axis(2), 0.0f, -axis(0), 0.0f);
    else
        perpOut.set(0.0f, -axis(2), axis(1), 0.0f);
    normalizedOrZero(perpOut, perpOut);
}

// ----------------------------------------------------------------------------------------------- hinge

hkpLimitedHingeConstraintData::hkpLimitedHingeConstraintData()
{
    hkpJointAtomWriters::install();
    memset(static_cast<void*>(&m_atoms), 0, sizeof(m_atoms));
    initTransforms(m_atoms.m_transforms);
    initAtom(m_atoms.m_angMotor, TYPE_ANG_MOTOR);
    // The initialised byte and the previous target lie beyond the 16 bytes that enableMotor
    // clears, so switching modes does not reset them.
    m_atoms.m_angMotor.m_initializedOffset = 64;
    m_atoms.m_angMotor.m_previousTargetAngleOffset = 68;
    m_atoms.m_angMotor.m_correspondingAngLimitSolverResultOffset = 16;
    initAtom(m_atoms.m_angFriction, TYPE_ANG_FRICTION);
    // Friction starts on and the motor off, the same either-or state that enableMotor keeps.
    m_atoms.m_angFriction.m_isEnabled = 1;
    m_atoms.m_angFriction.m_numFrictionAxes = 1;
    initAtom(m_atoms.m_angLimit, TYPE_ANG_LIMIT);
    m_atoms.m_angLimit.m_isEnabled = 1;
    // A full turn either way, with the limit itself switched on, because checkSettings refuses a
    // motor whose limit is off.
    m_atoms.m_angLimit.m_minAngle = -HK_REAL_PI;
    m_atoms.m_angLimit.m_maxAngle = HK_REAL_PI;
    m_atoms.m_angLimit.m_angularLimitsTauFactor = 1.0f;
    initAtom(m_atoms.m_2dAng, TYPE_2D_ANG);
    initAtom(m_atoms.m_ballSocket, TYPE_BALL_SOCKET);
}

// Gives back the reference the motor slot holds; an empty slot is skipped.
hkpLimitedHingeConstraintData::~hkpLimitedHingeConstraintData()
{
    releaseMotor(m_atoms.m_angMotor.m_motor);
}

void hkpLimitedHingeConstraintData::isValid(hkBool& valid) const
{
    valid = checkSettings() == HK_NULL;
}

// Answers the first failing check as text, or null when the joint can be used; isValid is this
// same test reduced to a yes or no. A caller that edits m_atoms directly should run it again.
const char* hkpLimitedHingeConstraintData::checkSettings() const
{
    if (const char* frames = checkFrames(m_atoms.m_transforms)) return frames;
    const hkpAngLimitAtom& limit = m_atoms.m_angLimit;
    if (!finiteRange(limit.m_minAngle, limit.m_maxAngle)) return "the angular limit is not finite";
    // Equal bounds pass, which holds the hinge at one angle.
    if (limit.m_minAngle > limit.m_maxAngle) return "the angular limit's minimum lies above its maximum";
    // The motor atom carries an offset to the limit's solver result, so the two atoms belong
    // together and the motor is refused without the limit.
    if (m_atoms.m_angMotor.m_isEnabled && !limit.m_isEnabled)
        return "the motor is on while the angular limit is off";
    if (const char* friction = checkFriction(m_atoms.m_angFriction.m_maxFrictionTorque)) return friction;
    if (!std::isfinite(m_atoms.m_angMotor.m_targetAngle)) return "the motor's target is not finite";
    return checkMotor(m_atoms.m_angMotor.m_motor);
}

void hkpLimitedHingeConstraintData::getRuntimeInfo(hkBool, RuntimeInfo& infoOut) const
{
    infoOut.m_sizeOfExternalRuntime = RUNTIME_SIZE;
    infoOut.m_numSolverResults = NUM_SOLVER_RESULTS;
}

void hkpLimitedHingeConstraintData::getConstraintInfo(hkpConstraintInfo& infoOut) const
{
    // The walk starts at the transforms and covers getAtomsSize() bytes, so the transforms must
    // stay the first atom of the run.
    hkpConstraintInfoUtil::getConstraintInfoFromAtoms(&m_atoms.m_transforms, getAtomsSize(), infoOut);
}

// Keeps exactly one of motor and friction enabled. The instance may be null when the data is not
// attached yet; then there are no old results to clear.
void hkpLimitedHingeConstraintData::enableMotor(hkpConstraintInstance* instance, bool active)
{
    m_atoms.m_angMotor.m_isEnabled = active ? 1 : 0;
    m_atoms.m_angFriction.m_isEnabled = active ? 0 : 1;
    clearRuntime(instance, 16);
}

void hkpLimitedHingeConstraintData::assignMotor(hkpConstraintMotor* motor)
{
    // The old motor is handed over together with the new one, and the slot takes whatever is
    // answered; assigning the pointer directly would upset the reference counts.
    m_atoms.m_angMotor.m_motor = hkpConstraintMotorUtil::replaceMotor(m_atoms.m_angMotor.m_motor, motor);
}

void hkpLimitedHingeConstraintData::placeInWorld(const hkTransform& bodyA, const hkTransform& bodyB,
                                                 const hkVector4& pivot, const hkVector4& axis)
{
    placeFrames(m_atoms.m_transforms, bodyA, bodyB, pivot, axis);
}

// Takes pivots and axes already in each body's space, so the two frames need not coincide in the
// world, unlike placeInWorld. Each perpendicular must be at right angles to its axis: both are
// normalized but not straightened against each other, and a skewed pair is rejected later by
// checkFrames.
void hkpLimitedHingeConstraintData::placeInBodies(const hkVector4& pivotA, const hkVector4& pivotB,
                                                  const hkVector4& axisA, const hkVector4& axisB,
                                                  const hkVector4& perpA, const hkVector4& perpB)
{
    const hkVector4* pivots[2] = {&pivotA, &pivotB};
    const hkVector4* axes[2] = {&axisA, &axisB};
    const hkVector4* perps[2] = {&perpA, &perpB};
    hkTransform* frames[2] = {&m_atoms.m_transforms.m_transformA, &m_atoms.m_transforms.m_transformB};
    for (int i = 0; i < 2; ++i)
    {
        hkVector4 a, p, c;
        normalizedOrZero(*axes[i], a);
        normalizedOrZero(*perps[i], p);
        c.setCross(a, p);
        frames[i]->rotation.setCols(a, p, c);
        frames[i]->translation = *pivots[i];
        frames[i]->translation.zeroW();
    }
}

// ------------------------------------------------------------------------------------------- prismatic

hkpPrismaticConstraintData::hkpPrismaticConstraintData()
{
    hkpJointAtomWriters::install();
    memset(static_cast<void*>(&m_atoms), 0, sizeof(m_atoms));
    initTransforms(m_atoms.m_transforms);
    initAtom(m_atoms.m_motor, TYPE_LIN_MOTOR);
    m_atoms.m_motor.m_initializedOffset = 64;
    m_atoms.m_motor.m_previousTargetPositionOffset = 68;
    initAtom(m_atoms.m_friction, TYPE_LIN_FRICTION);
    m_atoms.m_friction.m_isEnabled = 1;
    initAtom(m_atoms.m_ang, TYPE_ANG);
    // Three constrained angular axes stop relative rotation, and the linear rows on axes 1 and 2
    // below stop sideways motion. What stays free is sliding along axis 0, the column into which
    // placeFrames puts the given axis.
    m_atoms.m_ang.m_numConstrainedAxes = 3;
    initAtom(m_atoms.m_lin0, TYPE_LIN);
    m_atoms.m_lin0.m_axisIndex = 1;
    initAtom(m_atoms.m_lin1, TYPE_LIN);
    m_atoms.m_lin1.m_axisIndex = 2;
    initAtom(m_atoms.m_linLimit, TYPE_LIN_LIMIT);
    // The widest finite range, in effect no limit until the caller narrows it.
    m_atoms.m_linLimit.m_min = -kMaxFloat;
    m_atoms.m_linLimit.m_max = kMaxFloat;
}

hkpPrismaticConstraintData::~hkpPrismaticConstraintData()
{
    releaseMotor(m_atoms.m_motor.m_motor);
}

void hkpPrismaticConstraintData::isValid(hkBool& valid) const
{
    valid = checkSettings() == HK_NULL;
}

const char* hkpPrismaticConstraintData::checkSettings() const
{
    if (const char* frames = checkFrames(m_atoms.m_transforms)) return frames;
    const hkpLinLimitAtom& limit = m_atoms.m_linLimit;
    if (!finiteRange(limit.m_min, limit.m_max)) return "the linear limit is not finite";
    // Written as a negated comparison, so a bound that is not a number would be refused as well.
    if (!(limit.m_max >= limit.m_min)) return "the linear limit's minimum lies above its maximum";
    if (const char* friction = checkFriction(m_atoms.m_friction.m_maxFrictionForce)) return friction;
    if (!std::isfinite(m_atoms.m_motor.m_targetPosition)) return "the motor's target is not finite";
    return checkMotor(m_atoms.m_motor.m_motor);
}

void hkpPrismaticConstraintData::getRuntimeInfo(hkBool, RuntimeInfo& infoOut) const
{
    infoOut.m_sizeOfExternalRuntime = RUNTIME_SIZE;
    infoOut.m_numSolverResults = NUM_SOLVER_RESULTS;
}

void hkpPrismaticConstraintData::getConstraintInfo(hkpConstraintInfo& infoOut) const
{
    hkpConstraintInfoUtil::getConstraintInfoFromAtoms(&m_atoms.m_transforms, getAtomsSize(), infoOut);
}

void hkpPrismaticConstraintData::enableMotor(hkpConstraintInstance* instance, bool active)
{
    m_atoms.m_motor.m_isEnabled = active ? 1 : 0;
    m_atoms.m_friction.m_isEnabled = active ? 0 : 1;
    // Same clearing as for the hinge: the leading 16 bytes, leaving the motor's stored state at
    // offsets 64 and 68 alone.
    clearRuntime(instance, 16);
}

void hkpPrismaticConstraintData::assignMotor(hkpConstraintMotor* motor)
{
    m_atoms.m_motor.m_motor = hkpConstraintMotorUtil::replaceMotor(m_atoms.m_motor.m_motor, motor);
}

void hkpPrismaticConstraintData::placeInWorld(const hkTransform& bodyA, const hkTransform& bodyB,
                                              const hkVector4& pivot, const hkVector4& axis)
{
    placeFrames(m_atoms.m_transforms, bodyA, bodyB, pivot, axis);
}

// --------------------------------------------------------------------------------------------- ragdoll

hkpRagdollConstraintData::hkpRagdollConstraintData()
{
    hkpJointAtomWriters::install();
    memset(static_cast<void*>(&m_atoms), 0, sizeof(m_atoms));
    initTransforms(m_atoms.m_transforms);
    hkpRagdollMotorAtom& motors = m_atoms.m_ragdollMotors;
    initAtom(motors, TYPE_RAGDOLL_MOTOR);
    motors.m_initializedOffset = 96;
    motors.m_previousTargetAnglesOffset = 100;
    // Has to follow initAtom, which zeroed the matrix; the identity makes the default target a
    // real rotation.
    motors.m_targetBRca.setIdentity();
    initAtom(m_atoms.m_angFriction, TYPE_ANG_FRICTION);
    m_atoms.m_angFriction.m_isEnabled = 1;
    m_atoms.m_angFriction.m_numFrictionAxes = 3;
    hkpTwistLimitAtom& twist = m_atoms.m_twistLimit;
    initAtom(twist, TYPE_TWIST_LIMIT);
    twist.m_isEnabled = 1;
    twist.m_refAxis = 1;
    // About 30 degrees either way, since pi/6 is 0.5236.
    twist.m_minAngle = -0.5236f;
    twist.m_maxAngle = 0.5236f;
    twist.m_angularLimitsTauFactor = 0.8f;
    hkpConeLimitAtom& cone = m_atoms.m_coneLimit;
    initAtom(cone, TYPE_CONE_LIMIT);
    cone.m_isEnabled = 1;
    cone.m_memOffsetToAngleOffset = 56;
    // checkSettings insists on exactly this value. At -100 radians it lies below any angle the
    // cone can measure, so the maximum alone does the limiting.
    cone.m_minAngle = CONE_MIN_ANGLE;
    cone.m_maxAngle = 1.0f;
    cone.m_angularLimitsTauFactor = 0.8f;
    hkpConeLimitAtom& planes = m_atoms.m_planesLimit;
    // The plane limit reuses the cone atom type but measures against axis 1 of B in another mode,
    // and its range is signed: the default allows 0.025 to either side of 0.
    initAtom(planes, TYPE_CONE_LIMIT);
    planes.m_isEnabled = 1;
    planes.m_refAxisInB = 1;
    planes.m_angleMeasurementMode = 1;
    planes.m_minAngle = -0.025f;
    planes.m_maxAngle = 0.025f;
    planes.m_angularLimitsTauFactor = 0.8f;
    initAtom(m_atoms.m_ballSocket, TYPE_BALL_SOCKET);
}

hkpRagdollConstraintData::~hkpRagdollConstraintData()
{
    // Each slot holds its own reference, so a motor assigned to all three is released three times.
    for (int i = 0; i < 3; ++i) releaseMotor(m_atoms.m_ragdollMotors.m_motors[i]);
}

void hkpRagdollConstraintData::isValid(hkBool& valid) const
{
    valid = checkSettings() == HK_NULL;
}

const char* hkpRagdollConstraintData::checkSettings() const
{
    if (const char* frames = checkFrames(m_atoms.m_transforms)) return frames;
    const hkpConeLimitAtom& cone = m_atoms.m_coneLimit;
    const hkpConeLimitAtom& planes = m_atoms.m_planesLimit;
    const hkpTwistLimitAtom& twist = m_atoms.m_twistLimit;
    if (cone.m_minAngle != CONE_MIN_ANGLE) return "the cone's minimum is not -100";
    // The maximum may be 0 but must stay below pi in single precision. No separate finiteness test
    // is needed: the negated form also refuses not a number, and infinity fails the upper bound.
    if (!(cone.m_maxAngle >= 0.0f && cone.m_maxAngle < 3.1415927410125732f))
        return "the cone's maximum lies outside 0 to pi";
    if (!finiteRange(planes.m_minAngle, planes.m_maxAngle)) return "the plane limits are not finite";
    if (!(planes.m_maxAngle >= planes.m_minAngle))
        return "the plane limits' maximum lies below their minimum";
    if (!finiteRange(twist.m_minAngle, twist.m_maxAngle)) return "the twist limit is not finite";
    if (!(twist.m_maxAngle >= twist.m_minAngle)) return "the twist limit's maximum lies below its minimum";
    if (const char* friction = checkFriction(m_atoms.m_angFriction.m_maxFrictionTorque)) return friction;
    // Checks for finite numbers alone; a target that is not a pure rotation passes.
    if (!finiteColumns(m_atoms.m_ragdollMotors.m_targetBRca)) return "the motors' target frame is not finite";
    for (const hkReferencedObject* motor : m_atoms.m_ragdollMotors.m_motors)
        if (const char* reason = checkMotor(motor)) return reason;
    return HK_NULL;
}

void hkpRagdollConstraintData::getRuntimeInfo(hkBool, RuntimeInfo& infoOut) const
{
    infoOut.m_sizeOfExternalRuntime = RUNTIME_SIZE;
    infoOut.m_numSolverResults = NUM_SOLVER_RESULTS;
}

void hkpRagdollConstraintData::getConstraintInfo(hkpConstraintInfo& infoOut) const
{
    hkpConstraintInfoUtil::getConstraintInfoFromAtoms(&m_atoms.m_transforms, getAtomsSize(), infoOut);
}

void hkpRagdollConstraintData::enableMotors(hkpConstraintInstance* instance, bool active)
{
    m_atoms.m_ragdollMotors.m_isEnabled = active ? 1 : 0;
    m_atoms.m_angFriction.m_isEnabled = active ? 0 : 1;
    // Three motors share the switch here, so 48 bytes are cleared where the joints with one motor
    // clear 16.
    clearRuntime(instance, 48);
}

void hkpRagdollConstraintData::assignMotor(int index, hkpConstraintMotor* motor)
{
    // An index outside 0 to 2 is ignored without a report, and the given motor is not stored.
    if (index < 0 || index > 2) return;
    hkReferencedObject*& slot = m_atoms.m_ragdollMotors.m_motors[index];
    slot = hkpConstraintMotorUtil::replaceMotor(slot, motor);
}

// Answers null both for an empty slot and for an index out of range. No reference is added, so a
// caller that keeps the motor must take its own.
hkpConstraintMotor* hkpRagdollConstraintData::getMotor(int index) const
{
    if (index < 0 || index > 2) return HK_NULL;
    return static_cast<hkpConstraintMotor*>(m_atoms.m_ragdollMotors.m_motors[index]);
}

// The plane axis is taken as given, not derived as placeFrames does, so it must be perpendicular
// to the twist axis. Otherwise the columns are not orthonormal and checkSettings rejects the
// joint.
void hkpRagdollConstraintData::placeInWorld(const hkTransform& bodyA, const hkTransform& bodyB,
                                            const hkVector4& pivot, const hkVector4& twistAxis,
                                            const hkVector4& planeAxis)
{
    hkVector4 t, p, c;
    normalizedOrZero(twistAxis, t);
    normalizedOrZero(planeAxis, p);
    c.setCross(t, p);
    setFrame(m_atoms.m_transforms.m_transformA, bodyA, pivot, t, p, c);
    setFrame(m_atoms.m_transforms.m_transformB, bodyB, pivot, t, p, c);
}

void hkpRagdollConstraintData::setTargetRelativeOrientationOfBodies(const hkRotation& bRa)
{
    // Uses A's frame as it stands now, so place the joint first; placing it again later does not
    // update the stored target.
    hkMatrix3::matrixMul(m_atoms.m_ragdollMotors.m_targetBRca, bRa,
                         m_atoms.m_transforms.m_transformA.rotation);
}

// Turns an uneven range into a symmetric cone by tilting B's twist axis to the middle of the
// range. For -0.2 to 0.8 the axis turns by -0.3 about the plane axis and the cone's maximum
// becomes 0.5. Call it after placeInWorld, which overwrites the tilt. Each call turns the axis
// from where it stands, so repeating it adds another turn.
void hkpRagdollConstraintData::setConeAngleRange(hkReal minAngle, hkReal maxAngle)
{
    hkRotation& frameB = m_atoms.m_transforms.m_transformB.rotation;
    // Both columns are copied by value, because column 0 is overwritten below while the old values
    // are still part of the calculation.
    const hkVector4 k = frameB.getColumn(1);
    const hkVector4 v = frameB.getColumn(0);
    const hkReal angle = -(minAngle + maxAngle) * 0.5f;
    const hkReal c = std::cos(angle), s = std::sin(angle);
    // Rodrigues: v cos + (k x v) sin + k (k . v)(1 - cos).
    hkVector4 kxv;
    kxv.setCross(k, v);
    hkVector4 r;
    r.setMul4(c, v);
    r.addMul4(s, kxv);
    // With perpendicular columns k . v is 0 and this term vanishes; it keeps the rotation exact
    // when they are slightly off.
    r.addMul4(k.dot3(v) * (1.0f - c), k);
    r.zeroW();
    frameB.getColumn(0) = r;
    // Rebuilt from the turned axis in the same order as in placeInWorld, so B's frame stays
    // right-handed and orthonormal.
    frameB.getColumn(2).setCross(r, k);
    frameB.getColumn(2).zeroW();
    // Half the width of the range. A maximum below the minimum makes this negative, which
    // checkSettings then refuses. The cone's minimum must not be touched.
    m_atoms.m_coneLimit.m_maxAngle = (maxAngle - minAngle) * 0.5f;
}

// ------------------------------------------------------------------------------------------------ clone

namespace
{
// DATA must be the real type of the source, since the cast is unchecked; the caller picks it from
// getType().
template<class DATA>
DATA* cloneJoint(const hkpConstraintData* source)
{
    const DATA* src = static_cast<const DATA*>(source);
    DATA* copy = new DATA();
    if (!copy) return HK_NULL;
    copy->m_userData = src->m_userData;
    // Copies the motor pointers without counting them. The new object's own slots were still null,
    // so nothing is lost, but the caller must add a reference per motor, or the copy's destructor
    // would release references it never took.
    memcpy(static_cast<void*>(&copy->m_atoms), &src->m_atoms, sizeof(src->m_atoms));
    return copy;
}

void addRef(hkReferencedObject* motor)
{
    if (motor) motor->addReference();
}
} // namespace

// Makes an independent copy of the settings that shares the motors with the source. Null input and
// types other than these three answer null, so callers must check the result. No instance or
// runtime is copied, and the caller receives the new object.
hkpConstraintData* hkpJointUtil::cloneConstraintData(const hkpConstraintData* data)
{
    if (!data) return HK_NULL;
    switch (data->getType())
    {
        case hkpConstraintData::CONSTRAINT_TYPE_LIMITEDHINGE:
        {
            hkpLimitedHingeConstraintData* c = cloneJoint<hkpLimitedHingeConstraintData>(data);
            if (c) addRef(c->m_atoms.m_angMotor.m_motor);
            return c;
        }
        case hkpConstraintData::CONSTRAINT_TYPE_PRISMATIC:
        {
            hkpPrismaticConstraintData* c = cloneJoint<hkpPrismaticConstraintData>(data);
            if (c) addRef(c->m_atoms.m_motor.m_motor);
            return c;
        }
        case hkpConstraintData::CONSTRAINT_TYPE_RAGDOLL:
        {
            hkpRagdollConstraintData* c = cloneJoint<hkpRagdollConstraintData>(data);
            // One reference per slot, matching the destructor, even when several slots hold the
            // same motor.
            if (c)
                for (int i = 0; i < 3; ++i) addRef(c->m_atoms.m_ragdollMotors.m_motors[i]);
            return c;
        }
        default:
            return HK_NULL;
    }
}
