// The record a world is built from. Default-construct it, change what matters, optionally apply a solver
// preset and a broad-phase world size, and hand it to the world's constructor, which copies every value;
// the world keeps no pointer to the record.
#pragma once

#include "physics/base/math/hkVector4.h"
#include "physics/base/object/hkReferencedObject.h"

class hkpCollisionFilter;
class hkpConvexListFilter;
class hkWorldMemoryWatchDog;

class alignas(16) hkpWorldCinfo : public hkReferencedObject
{
public:
    enum SimulationType : hkInt8
    {
        SIMULATION_TYPE_INVALID = 0,
        SIMULATION_TYPE_DISCRETE = 1,
        SIMULATION_TYPE_CONTINUOUS = 2,
        SIMULATION_TYPE_MULTITHREADED = 3
    };
    enum BroadPhaseBorderBehaviour : hkInt8
    {
        BROADPHASE_BORDER_ASSERT = 0,
        BROADPHASE_BORDER_FIX_ENTITY = 1,
        BROADPHASE_BORDER_REMOVE_ENTITY = 2,
        BROADPHASE_BORDER_DO_NOTHING = 3 // no border is made
    };
    enum ContactPointGeneration : hkInt8
    {
        CONTACT_POINT_ACCEPT_ALWAYS = 0,
        CONTACT_POINT_REJECT_DUBIOUS = 1,
        CONTACT_POINT_REJECT_MANY = 2
    };
    // The solver presets of setupSolverInfo: iterations 2, 4 or 8 (rows), tau and damping soft, medium
    // or hard (columns).
    enum SolverType
    {
        SOLVER_TYPE_INVALID = 0,
        SOLVER_TYPE_2ITERS_SOFT = 1,
        SOLVER_TYPE_2ITERS_MEDIUM = 2,
        SOLVER_TYPE_2ITERS_HARD = 3,
        SOLVER_TYPE_4ITERS_SOFT = 4,
        SOLVER_TYPE_4ITERS_MEDIUM = 5,
        SOLVER_TYPE_4ITERS_HARD = 6,
        SOLVER_TYPE_8ITERS_SOFT = 7,
        SOLVER_TYPE_8ITERS_MEDIUM = 8,
        SOLVER_TYPE_8ITERS_HARD = 9,
        SOLVER_TYPE_MAX_ID = 10
    };

    hkpWorldCinfo();
    // For a record whose fields were loaded: with the flag's finishing set, a loaded velocity limit of
    // exactly 0 becomes the largest float; nothing else changes.
    explicit hkpWorldCinfo(hkFinishLoadedObjectFlag flag);

    // Presets 1 to 9 set the iteration count, tau and damping; any other value changes nothing.
    void setupSolverInfo(int solverType);
    // A cube of the given edge around the origin, all four lanes of both extents.
    void setBroadPhaseWorldSize(hkReal size);

    hkVector4 m_gravity;
    hkInt32 m_broadPhaseQuerySize;
    hkReal m_solverVelocityLimit;
    hkInt8 m_broadPhaseBorderMode;
    hkVector4 m_broadPhaseExtents[2]; // minimum, maximum
    hkReal m_collisionTolerance;
    hkpCollisionFilter* m_collisionFilter;
    hkpConvexListFilter* m_convexListFilter;
    hkReal m_qualityMaxLinearVelocity;
    hkInt32 m_sizeOfToiEventQueue;
    hkReal m_qualityMinDeltaTime;
    hkWorldMemoryWatchDog* m_memoryWatchDog;
    hkInt32 m_broadPhaseNumMarkers;
    hkInt8 m_contactPointGeneration;
    hkReal m_solverTau;
    hkReal m_solverDamping;
    hkInt32 m_solverIterations;
    hkInt32 m_solverMicroSteps;
    hkBool m_solverFlag;
    hkReal m_snapCollisionToConvexEdgeThreshold;
    hkReal m_snapCollisionToConcaveEdgeThreshold;
    hkBool m_enableToiWeldRejection;
    hkBool m_collisionInputOption;
    hkReal m_agentConfigDistance;
    hkInt32 m_agentConfigIterations;
    hkUint8 m_deactivationCounters[3];
    hkBool m_shouldActivateOnRigidBodyTransformChange;
    hkReal m_deactivationReferenceDistance;
    hkReal m_toiCollisionResponseRotateNormal;
    hkInt32 m_maxSectorsPerCollideTask;
    hkBool m_processToisMultithreaded;
    hkInt32 m_maxEntriesPerToiCollideTask;
    hkBool m_wantDeactivation;
    hkInt8 m_simulationType;
    hkBool m_wantSimulationIslands;
    hkInt32 m_minDesiredIslandSize;
    hkBool m_processActionsInSingleThread;
    hkReal m_frameMarkerPsiSnap;
};
