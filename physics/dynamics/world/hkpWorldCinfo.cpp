/*
 * Fills the record with defaults and offers two shortcuts that overwrite part of it: a solver
 * preset looked up in a table, and a broad-phase cube. Both write plain fields, so the last writer
 * wins: a tau set before a preset is lost, one set after it stays. No value is checked for being
 * sensible.
 */
#include "physics/dynamics/world/hkpWorldCinfo.h"

namespace
{
// Just below the largest finite float, so it stays finite while acting as no limit in practice.
const hkReal kLargestFloat = 3.40282e38f;

struct SolverPreset
{
    hkInt32 iterations;
    hkReal tau;
    hkReal damping;
};

// Rows must follow the enum's order, shifted by one because type 0 has none: type 6 reads row 5,
// giving 4 iterations, tau 0.9, damping 1.1.
const SolverPreset kSolverPresets[hkpWorldCinfo::SOLVER_TYPE_MAX_ID - 1] = {
    {2, 0.3f, 0.9f}, {2, 0.6f, 1.0f}, {2, 0.9f, 1.1f}, {4, 0.3f, 0.9f}, {4, 0.6f, 1.0f},
    {4, 0.9f, 1.1f}, {8, 0.3f, 0.9f}, {8, 0.6f, 1.0f}, {8, 0.9f, 1.1f}};
} // namespace

hkpWorldCinfo::hkpWorldCinfo()
{
    m_gravity.set(0.0f, -9.8f, 0.0f, 0.0f);
    m_broadPhaseQuerySize = 1024;
    m_solverVelocityLimit = kLargestFloat;
    m_broadPhaseBorderMode = BROADPHASE_BORDER_ASSERT;
    m_broadPhaseExtents[0].set(-500.0f, -500.0f, -500.0f, 0.0f);
    m_broadPhaseExtents[1].set(500.0f, 500.0f, 500.0f, 0.0f);
    m_collisionTolerance = 0.1f;
    m_collisionFilter = nullptr;
    m_convexListFilter = nullptr;
    m_qualityMaxLinearVelocity = 200.0f;
    m_sizeOfToiEventQueue = 250;
    m_qualityMinDeltaTime = 1.0f / 30.0f;
    m_memoryWatchDog = nullptr;
    m_broadPhaseNumMarkers = 0;
    m_contactPointGeneration = CONTACT_POINT_REJECT_MANY;
    // Together with damping 1.0 and 4 iterations this equals preset 5.
    m_solverTau = 0.6f;
    m_solverDamping = 1.0f;
    m_solverIterations = 4;
    m_solverMicroSteps = 1;
    m_solverFlag = false;
    m_snapCollisionToConvexEdgeThreshold = 0.524f;
    m_snapCollisionToConcaveEdgeThreshold = 0.698f;
    m_enableToiWeldRejection = false;
    m_collisionInputOption = false;
    m_agentConfigDistance = 0.01f;
    m_agentConfigIterations = 20;
    m_deactivationCounters[0] = m_deactivationCounters[1] = m_deactivationCounters[2] = 0;
    m_shouldActivateOnRigidBodyTransformChange = true;
    m_deactivationReferenceDistance = 0.02f;
    m_toiCollisionResponseRotateNormal = 0.2f;
    m_maxSectorsPerCollideTask = 4;
    m_processToisMultithreaded = true;
    m_maxEntriesPerToiCollideTask = 1;
    m_wantDeactivation = true;
    m_simulationType = SIMULATION_TYPE_CONTINUOUS;
    m_wantSimulationIslands = true;
    m_minDesiredIslandSize = 64;
    m_processActionsInSingleThread = true;
    m_frameMarkerPsiSnap = 0.0001f;
}

// Assigns no defaults, which would overwrite the loaded values.
hkpWorldCinfo::hkpWorldCinfo(hkFinishLoadedObjectFlag flag) : hkReferencedObject(flag)
{
    if (flag.m_finishing && m_solverVelocityLimit == 0.0f) m_solverVelocityLimit = kLargestFloat;
}

void hkpWorldCinfo::setupSolverInfo(int solverType)
{
    // Keeps the index inside the table: type 0 would read row -1, type 10 one past the end.
    if (solverType <= SOLVER_TYPE_INVALID || solverType >= SOLVER_TYPE_MAX_ID) return;
    const SolverPreset& preset = kSolverPresets[solverType - 1];
    m_solverIterations = preset.iterations;
    m_solverTau = preset.tau;
    m_solverDamping = preset.damping;
}

void hkpWorldCinfo::setBroadPhaseWorldSize(hkReal size)
{
    // Size 1000 gives -500 to 500, the default box in x, y and z. A negative size would swap
    // minimum and maximum.
    m_broadPhaseExtents[0].setAll(-0.5f * size);
    m_broadPhaseExtents[1].setAll(0.5f * size);
}
