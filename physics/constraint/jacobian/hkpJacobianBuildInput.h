// What the Jacobian builders read of a solve and of the constraint being built: the step's factors (filled
// once per step from the step and solver info) and the two bodies' accumulators and transforms, the
// instance and its runtime (filled per constraint by the caller).
#pragma once

#include "physics/base/hkBaseTypes.h"
#include "physics/base/math/hkTransform.h"
#include "physics/constraint/solver/hkpSolverInfo.h"
#include "physics/constraint/solver/hkpVelocityAccumulator.h"
#include "physics/dispatch/hkpCollisionInterface.h"

class hkpConstraintInstance;

class alignas(16) hkpJacobianBuildInput
{
public:
    hkReal m_subStepDeltaTime;
    hkReal m_microStepDeltaTime;
    hkReal m_subStepInvDeltaTime;
    hkReal m_stepDeltaTime;
    hkReal m_stepInvDeltaTime;
    hkReal m_invNumSteps;
    hkReal m_invNumStepsAndMicroSteps;
    hkReal m_rhsFactor;         // turns a position error into a row's right-hand side
    hkReal m_effMassFactor;     // numerator of most rows' inverse effective mass
    hkReal m_frictionRhsFactor; // the same for the contact friction rows
    const hkpVelocityAccumulator* m_accumulatorA;
    const hkpVelocityAccumulator* m_accumulatorB;
    const hkTransform* m_transformA;
    const hkTransform* m_transformB;
    hkReal m_tau;
    hkReal m_damping;
    hkpConstraintInstance* m_instance;
    void* m_results; // the constraint's first solver-result slot (its runtime), or null
    hkUint32 m_accumulatorIndexA;
    hkUint32 m_accumulatorIndexB;
    void* m_runtimeCursor; // a second copy of the runtime address

    // The per-step part, from the step's delta time and the solver parameters.
    void setStepFactors(const hkpStepInfo& stepInfo, const hkpSolverInfo& solverInfo)
    {
        m_subStepDeltaTime = solverInfo.m_subStepDeltaTime;
        m_microStepDeltaTime = solverInfo.m_subStepDeltaTime * solverInfo.m_invNumMicroSteps;
        m_subStepInvDeltaTime = solverInfo.m_subStepInvDeltaTime;
        m_stepDeltaTime = stepInfo.m_deltaTime;
        m_stepInvDeltaTime = stepInfo.m_invDeltaTime;
        m_invNumSteps = solverInfo.m_invNumSteps;
        m_invNumStepsAndMicroSteps = solverInfo.m_invNumSteps * solverInfo.m_invNumMicroSteps;
        m_rhsFactor = solverInfo.m_tauDivDamping * solverInfo.m_subStepInvDeltaTime;
        m_effMassFactor = solverInfo.m_damping;
        m_frictionRhsFactor = solverInfo.m_halfTauDivDamping * solverInfo.m_subStepInvDeltaTime;
        m_tau = solverInfo.m_tau;
        m_damping = solverInfo.m_damping;
    }
};
