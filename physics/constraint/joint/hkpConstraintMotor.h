// The motors that drive a joint's motor atoms: a type byte and a handful of parameters. The atoms hold
// them by reference; the row builders read them once per solve.
#pragma once

#include "physics/base/object/hkReferencedObject.h"

struct hkpConstraintMotorInput;
struct hkpConstraintMotorOutput;

class hkpConstraintMotor : public hkReferencedObject
{
public:
    enum MotorType : hkUint8
    {
        TYPE_INVALID = 0,
        TYPE_POSITION = 1, // p1 max force, p2 stiffness, p3 damping, p4 recovery factor, p5 recovery speed
        TYPE_VELOCITY = 2, // p0 min force, p1 max force, p2 stiffness, p3 target velocity
        TYPE_SPRING_DAMPER = 3, // p0 min force, p1 max force, p2 spring constant, p3 damping constant
        TYPE_CALLBACK = 4       // m_callback computes the output
    };

    typedef void (*CallbackFunc)(const hkpConstraintMotor* motor, const hkpConstraintMotorInput& input,
                                 hkpConstraintMotorOutput& output);

    static void* operator new(size_t nbytes) noexcept { return allocateCounted(nbytes, 44); }
    static void operator delete(void* p, size_t nbytes) { deallocateCounted(p, nbytes, 44); }

    hkpConstraintMotor() = default;

    static hkpConstraintMotor* createPosition(hkReal maxForce, hkReal stiffness, hkReal damping,
                                              hkReal proportionalRecovery, hkReal constantRecovery);
    static hkpConstraintMotor* createVelocity(hkReal minForce, hkReal maxForce, hkReal stiffness,
                                              hkReal targetVelocity, bool targetFromPositionError);
    static hkpConstraintMotor* createSpringDamper(hkReal minForce, hkReal maxForce, hkReal springConstant,
                                                  hkReal dampingConstant);
    static hkpConstraintMotor* createCallback(CallbackFunc func);

    hkUint8 m_type = TYPE_INVALID;
    // Velocity motor: 0 drives at p3, anything else at the rate that closes the position error this step.
    hkUint8 m_velocityFromPositionError = 0;
    hkReal m_params[6] = {};
    CallbackFunc m_callback = HK_NULL;
};

// What a motor is given: the row's inverse effective mass, the step, the previous export of its slot,
// the change of target since the previous step and the position error (previous target - current value).
struct hkpConstraintMotorInput
{
    hkReal m_invEffMass;
    hkReal m_stepDeltaTime;
    hkReal m_stepInvDeltaTime;
    hkReal m_subStepDeltaTime;
    hkReal m_appliedImpulse;
    hkReal m_residualError;
    hkReal m_deltaTarget;
    hkReal m_positionError;
};

// [0] right-hand-side term, [1] per-step target increment, [2] max force, [3] min force, [4] stiffness,
// [5] damping.
struct hkpConstraintMotorOutput
{
    hkReal m_values[6];
};

namespace hkpConstraintMotorUtil
{
// Computes the motor's output. Answers false (output untouched) for a null motor or an unknown type:
// the caller then treats the motor as disabled.
bool calcMotorOutput(const hkpConstraintMotor* motor, const hkpConstraintMotorInput& input,
                     hkpConstraintMotorOutput& output);

// Releases old and references motor (either may be null); answers motor.
hkpConstraintMotor* replaceMotor(hkReferencedObject* old, hkpConstraintMotor* motor);
} // namespace hkpConstraintMotorUtil
