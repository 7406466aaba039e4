/*
 * Builds motors of four kinds and turns a motor's parameters plus one row's step data into the six
 * output values. Each create function stores its arguments unchecked in the slots of m_params that
 * the matching case of calcMotorOutput reads back, so the two must change together.
 * calcMotorOutput keeps no state between calls and writes only to the output, while replaceMotor
 * handles the reference counts when a holder swaps motors.
 */
#include "physics/constraint/joint/hkpConstraintMotor.h"

#include "physics/base/math/hkMath.h"

#include <cmath>

// Slot 0 keeps its default of zero, because the force range is symmetric and the minimum is
// derived as the negated maximum.
hkpConstraintMotor* hkpConstraintMotor::createPosition(hkReal maxForce, hkReal stiffness, hkReal damping,
                                                       hkReal proportionalRecovery, hkReal constantRecovery)
{
    hkpConstraintMotor* m = new hkpConstraintMotor();
    m->m_type = TYPE_POSITION;
    m->m_params[1] = maxForce;
    m->m_params[2] = stiffness;
    m->m_params[3] = damping;
    m->m_params[4] = proportionalRecovery;
    m->m_params[5] = constantRecovery;
    return m;
}

// The minimum force is passed on with its sign unchanged, so a motor that pushes both ways needs a
// negative one.
hkpConstraintMotor* hkpConstraintMotor::createVelocity(hkReal minForce, hkReal maxForce, hkReal stiffness,
                                                       hkReal targetVelocity, bool targetFromPositionError)
{
    hkpConstraintMotor* m = new hkpConstraintMotor();
    m->m_type = TYPE_VELOCITY;
    m->m_params[0] = minForce;
    m->m_params[1] = maxForce;
    m->m_params[2] = stiffness;
    m->m_params[3] = targetVelocity;
    m->m_velocityFromPositionError = targetFromPositionError ? 1 : 0;
    return m;
}

hkpConstraintMotor* hkpConstraintMotor::createSpringDamper(hkReal minForce, hkReal maxForce,
                                                           hkReal springConstant, hkReal dampingConstant)
{
    hkpConstraintMotor* m = new hkpConstraintMotor();
    m->m_type = TYPE_SPRING_DAMPER;
    m->m_params[0] = minForce;
    m->m_params[1] = maxForce;
    m->m_params[2] = springConstant;
    m->m_params[3] = dampingConstant;
    return m;
}

hkpConstraintMotor* hkpConstraintMotor::createCallback(CallbackFunc func)
{
    hkpConstraintMotor* m = new hkpConstraintMotor();
    m->m_type = TYPE_CALLBACK;
    m->m_callback = func;
    return m;
}

namespace
{
HK_FORCE_INLINE hkReal clamp01(hkReal v)
{
    return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
}
} // namespace

bool hkpConstraintMotorUtil::calcMotorOutput(const hkpConstraintMotor* motor,
                                             const hkpConstraintMotorInput& in, hkpConstraintMotorOutput& out)
{
    if (!motor) return false;
    const hkReal* p = motor->m_params;
    hkReal* o = out.m_values;
    const hkReal e = in.m_positionError;
    const hkReal rho = in.m_residualError;
    switch (motor->m_type)
    {
        case hkpConstraintMotor::TYPE_POSITION:
        {
            const hkReal dt = in.m_stepDeltaTime;
            // The proportional part comes first, then constant recovery covers the rest by at most
            // maxStep. With e 0.1, dt 0.02, p[4] 10 and p[5] 1, v is 0.02, w is 0.08 and maxStep
            // is 0.02, so target becomes 0.04.
            const hkReal v = dt * e * p[4];
            const hkReal w = e - v;
            hkReal target = e;
            const hkReal maxStep = p[5] * dt;
            if (maxStep < std::fabs(w)) target = (w > 0.0f) ? v + maxStep : v - maxStep;
            // Bounds target plus rho to the size of the position error, so the recovery and the
            // residual together cannot overshoot it.
            const hkReal lo = -std::fabs(e) - rho;
            const hkReal hi = std::fabs(e) - rho;
            if (target < lo) target = lo;
            if (target > hi) target = hi;
            o[0] = rho;
            o[1] = (target + in.m_deltaTarget) * in.m_stepInvDeltaTime;
            o[2] = p[1];
            o[3] = -p[1];
            o[4] = p[2];
            o[5] = p[3];
            return true;
        }
        case hkpConstraintMotor::TYPE_VELOCITY:
            o[0] = rho;
            o[1] = motor->m_velocityFromPositionError == 0 ? p[3]
                                                           : (in.m_deltaTarget + e) * in.m_stepInvDeltaTime;
            o[2] = p[1];
            o[3] = p[0];
            o[4] = p[2];
            o[5] = p[2];
            return true;
        case hkpConstraintMotor::TYPE_SPRING_DAMPER:
        {
            const hkReal h = in.m_subStepDeltaTime;
            // A zero inverse mass gives k zero, which avoids the division and makes both fractions
            // below zero.
            const hkReal k = in.m_invEffMass != 0.0f ? 1.0f / in.m_invEffMass : 0.0f;
            o[0] = e + in.m_deltaTarget;
            o[1] = 0.0f;
            o[2] = p[1];
            o[3] = p[0];
            // Turns the spring constant into a fraction per substep: with k 2, h 0.01 and p[2]
            // 1000 it is 0.2, and stiffer springs saturate at 1.
            o[4] = clamp01(k * h * h * p[2]);
            o[5] = clamp01(p[3] * h * k);
            return true;
        }
        case hkpConstraintMotor::TYPE_CALLBACK:
            if (!motor->m_callback) return false;
            motor->m_callback(motor, in, out);
            return true;
        default:
            return false;
    }
}

hkpConstraintMotor* hkpConstraintMotorUtil::replaceMotor(hkReferencedObject* old, hkpConstraintMotor* motor)
{
    // The new reference is taken before the old one is released, so passing the same motor as both
    // cannot destroy it.
    if (motor) motor->addReference();
    if (old) old->removeReference();
    return motor;
}
