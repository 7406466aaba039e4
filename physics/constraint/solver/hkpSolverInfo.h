// The solver's parameters: embedded in the world, filled by the world constructor and by the simulation at
// the start of every integration, read by the solve loops and the island solve.
#pragma once

#include "physics/base/hkBaseTypes.h"
#include "physics/base/math/hkVector4.h"

struct alignas(16) hkpSolverInfo
{
    enum
    {
        NUM_DEACTIVATION_CLASSES = 6
    };

    // One per deactivation class; the velocity pass reads the first four floats.
    struct DeactivationInfo
    {
        hkReal m_velocityThresholdInv; // weight of linear speed in a body's score
        hkReal m_secondThresholdInv;   // weight of angular speed
        hkReal m_slowBlend;            // factor on a slow body's velocities
        hkReal m_slowFactor;           // score at or below which a slow body is stopped
        hkReal m_distanceSq[2];
        hkUint16 m_halfDistanceSq[2];
    };

    hkReal m_unitScale = 1.0f;
    hkReal m_tau = 0.6f;
    hkReal m_damping = 1.0f;
    hkReal m_halfTau = 0.3f;
    hkVector4 m_accelerationPerSubStep{0.0f, 0.0f, 0.0f, 0.0f};
    hkVector4 m_accelerationPerStep{0.0f, 0.0f, 0.0f, 0.0f};
    hkVector4 m_tauDivDampingVec{0.6f, 0.6f, 0.6f, 0.6f};
    hkVector4 m_dampingDivTauVec{1.0f / 0.6f, 1.0f / 0.6f, 1.0f / 0.6f, 1.0f / 0.6f};
    hkReal m_dampingDivTau = 1.0f / 0.6f;
    hkReal m_tauDivDamping = 0.6f;
    hkReal m_dampingDivHalfTau = 1.0f / 0.3f;
    hkReal m_halfTauDivDamping = 0.3f;
    hkReal m_solverVelocityLimit = 3.40282e38f;
    DeactivationInfo m_deactivationClasses[NUM_DEACTIVATION_CLASSES] = {};
    hkReal m_subStepDeltaTime = 0.0f;
    hkReal m_subStepInvDeltaTime = 0.0f;
    hkInt32 m_numSteps = 4;
    hkInt32 m_numMicroSteps = 1;
    hkReal m_invNumMicroSteps = 1.0f;
    hkReal m_invNumSteps = 0.25f;
    hkUint8 m_solverFlag = 0;
    hkUint8 m_deactivationCounters[3] = {};

    // Default values: preset 5 (4 steps, tau 0.6, damping 1.0) and the deactivation classes of a world
    // with a gravity of 9.81 and a reference distance of 0.02.
    hkpSolverInfo() { setupDeactivationClasses(9.81f, 0.02f); }

    // Writes tau, damping and every ratio derived from them.
    void setTauAndDamping(hkReal tau, hkReal damping);

    // Builds the six deactivation-class records from the gravity's length (9.81 when it is 0), the
    // reference distance and the current invNumSteps.
    void setupDeactivationClasses(hkReal gravityLength, hkReal deactivationReferenceDistance);
};
