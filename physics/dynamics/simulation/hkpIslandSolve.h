// One island's solve for one step: its solver buffer laid out in the thread's stack area, the velocity
// accumulators and the Jacobian schema stream built, the solve loops run, the results exported and the
// motions integrated from the accumulators (with their deactivation checks and new bounds).
#pragma once

#include "physics/constraint/instance/hkpConstraintInternal.h"
#include "physics/constraint/instance/hkpConstraintOwner.h"
#include "physics/constraint/jacobian/hkpJacobianBuildInput.h"
#include "physics/constraint/jacobian/hkpSolverExport.h"
#include "physics/constraint/joint/hkpJointGroupSolver.h"
#include "physics/dynamics/entity/hkpEntity.h"
#include "physics/dynamics/solver/hkpContactImpulseUtil.h"

// What the island solve reports to the world: the contact-point callbacks of new points and immediate
// bounces (through the sink), and the capped contact points whose impulse reached its cap. The world (or
// a test) implements it; a null listener reports nothing.
class hkpIslandSolveListener : public hkpContactPointCallbackSink
{
public:
    void fireContactPointCallback(hkpSimpleContactConstraintData*, hkContactPoint&,
                                  hkpContactPointProperties&, hkReal) override
    {
    }
    void fireContactImpulseLimitBreached(hkpSimpleContactConstraintData*, hkContactPoint&,
                                         hkpContactPointProperties&) override
    {
    }
    // The records export left in the island's schema buffer.
    virtual void fireImpulseLimitsBreached(const hkpImpulseLimitBreachedElem* records, int count) = 0;

    // The smallest approach speed that bounces at once (the collision agent configuration's first value).
    hkReal m_minBounceSpeed = 0.01f;
};

namespace hkpSolverSetupUtil
{
// Byte sizes of one island's solver buffer.
struct SolverBufferSizes
{
    int m_accumulators; // n x 128 + 144
    int m_schemas;      // schema sum + 16
    int m_temps;        // temps x 4 + 8
};

SolverBufferSizes getSolverBufferSizes(int numEntities, const hkpConstraintInfo& islandTotals);

// Solves the island whose totals are given (the island's constraint owner part) over its entities: the
// constraints are those the entities master. Answers the smallest inactive-frame count of the island's
// bodies, or 0 when the solve did not succeed. The build input's per-step factors must be set.
// numVelocityResets, when given, counts the bodies whose velocities ran away and were set to zero.
hkUint32 solveIsland(const hkpStepInfo& stepInfo, const hkpSolverInfo& solverInfo,
                     hkpJacobianBuildInput& input, const hkpConstraintOwner& island,
                     hkpIslandSolveListener* listener, hkpEntity* const* entities, int numEntities,
                     hkUint32* numVelocityResets = HK_NULL);

// Whether a constraint record is a joint (any constraint but a contact): one a joint group may take.
bool isJoint(const hkpConstraintInternal& record);
// Whether the record buildAccumulators builds for the entity's motion is one a joint group moves: a
// dynamic one with some inverse mass or inertia.
bool isJointGroupBody(const hkpEntity& entity);
// A joint record as a joint group takes it; its bodies' accumulators are the ones their solverData name.
void describeJoint(const hkpConstraintInternal& record, hkpJointGroupSolver::Joint& joint);

// One constraint of a solve, for solves cut into jobs: the record's pre-solve callbacks (contact-point
// and build-Jacobian requests), and its schemas written at cursor (advanced). The accumulators of the
// record's bodies lie at area + the bodies' solverData indices.
void runConstraintCallbacks(hkpJacobianBuildInput& input, hkpVelocityAccumulator* area,
                            hkpIslandSolveListener* listener, hkpConstraintInternal& record);
void buildConstraintSchemas(hkpJacobianBuildInput& input, hkpVelocityAccumulator* area,
                            const hkpConstraintInternal& record, hkUint8*& cursor);
// Fetches the records the entity masters: walks over an island's entities call it a few entities ahead,
// since such a walk is bound by memory.
HK_FORCE_INLINE void prefetchMasterRecords(const hkpEntity* entity)
{
    const hkSmallArray<hkpConstraintInternal>& records = entity->m_constraintsMaster;
    const char* bytes = reinterpret_cast<const char*>(records.begin());
    const char* end = reinterpret_cast<const char*>(records.end());
    for (; bytes < end; bytes += 64) __builtin_prefetch(bytes);
}
// Fetches early what building the record's schemas reads first (its atoms and runtime, which lie apart
// from the record): a build walk calls it a few records ahead.
HK_FORCE_INLINE void prefetchConstraintForBuild(const hkpConstraintInternal& record)
{
    const char* atoms = reinterpret_cast<const char*>(record.m_atoms);
    const int bytes = record.m_atomsSize < 256 ? record.m_atomsSize : 256;
    for (int offset = 0; offset < bytes; offset += 64) __builtin_prefetch(atoms + offset);
    if (record.m_runtime) __builtin_prefetch(record.m_runtime, 1);
}

// Sets the solver parameters that depend on the step: sub-step lengths and the gravity increments.
void setSolverInfoForStep(hkpSolverInfo& solverInfo, const hkpStepInfo& stepInfo, const hkVector4& gravity);

// Advances the deactivation counters by one step.
void advanceDeactivationCounters(hkpSolverInfo& solverInfo);
} // namespace hkpSolverSetupUtil
