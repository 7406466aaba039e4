// One island's solve for one step: its solver buffer laid out in the thread's stack area, the velocity
// accumulators and the Jacobian schema stream built, the solve loops run, the results exported and the
// motions integrated from the accumulators (with their deactivation checks and new bounds).
#pragma once

#include "physics/constraint/instance/hkpConstraintOwner.h"
#include "physics/constraint/jacobian/hkpJacobianBuildInput.h"
#include "physics/constraint/jacobian/hkpSolverExport.h"
#include "physics/dynamics/solver/hkpContactImpulseUtil.h"

class hkpEntity;
struct hkpConstraintInternal;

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

// One constraint of a solve, for solves cut into jobs: the record's pre-solve callbacks (contact-point
// and build-Jacobian requests), and its schemas written at cursor (advanced). The accumulators of the
// record's bodies lie at area + the bodies' solverData indices.
void runConstraintCallbacks(hkpJacobianBuildInput& input, hkpVelocityAccumulator* area,
                            hkpIslandSolveListener* listener, hkpConstraintInternal& record);
void buildConstraintSchemas(hkpJacobianBuildInput& input, hkpVelocityAccumulator* area,
                            const hkpConstraintInternal& record, hkUint8*& cursor);

// Sets the solver parameters that depend on the step: sub-step lengths and the gravity increments.
void setSolverInfoForStep(hkpSolverInfo& solverInfo, const hkpStepInfo& stepInfo, const hkVector4& gravity);

// Advances the deactivation counters by one step.
void advanceDeactivationCounters(hkpSolverInfo& solverInfo);
} // namespace hkpSolverSetupUtil
