// The time-of-impact search of the predictive GSK agents: conservative advancement of two swept bodies
// along the closest-point normal, then a bounded root refinement, reported as one event through the
// contact manager and the process output. When rotation dominates and the advancement's steps shrink,
// a search over B's vertices against the plane supporting A (each vertex' approach bounded by its own
// rate and a quadratic in its acceleration) finds a much longer safe step.
#pragma once

#include "physics/dispatch/hkpCollisionInterface.h"

namespace hkpPredGsk
{
enum
{
    MAX_REFINE_ITERATIONS = 10,
    MAX_ADVANCE_STEPS = 64,
    // The vertex search of a rotation-dominated pair: runs per search, and time steps per run.
    MAX_VERTEX_SEARCHES = 4,
    MAX_VERTEX_STEPS = 64
};

struct alignas(16) Input
{
    const hkpCdBody* m_bodyA;
    const hkpCdBody* m_bodyB;
    const hkpProcessCollisionInput* m_input;
    hkpContactMgr* m_contactMgr;
    hkVector4 m_linearDisplacement;   // B's displacement minus A's over the step
    hkReal m_minSeparation;           // closer than this before the step's end needs an event
    hkReal m_toiSeparation;           // the distance the event is placed at
    hkReal m_allowedPenetrationDepth; // scales the quality record's time-of-impact tolerance
};

// What one search did (for tests and statistics).
struct Statistics
{
    int m_numAdvanceSteps = 0;
    int m_numRefineSteps = 0;
    int m_numVertexSearches = 0;
    int m_numVertexSteps = 0;
};

// separatingNormal: the world normal and surface distance at the step's start. Answers whether an
// event was reported.
bool processPredictive(const Input& input, hkpGskCache& cache, const hkVector4& separatingNormal,
                       hkpProcessCollisionOutput& output, Statistics* statistics = nullptr);

// The distance bound at a time along normal n: every rotational term pushed 20 % towards a smaller
// distance.
hkReal conservativeDistance(hkReal rotationalA, hkReal linearAlongNormal, hkReal rotationalB);
} // namespace hkpPredGsk
