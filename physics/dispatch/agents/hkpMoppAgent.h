// The classic agent of a MOPP tree against another MOPP tree: the tree agent with a sorted child array,
// whose static linear cast sweeps A's box through B's MOPP code instead of querying a swept box, so the
// walk visits the nearer children first and stops at the first hit the collector keeps.
#pragma once

#include "physics/dispatch/agents/hkpBvTreeAgent.h"
#include "physics/dispatch/hkpSymmetricAgent.h"

class hkpMoppAgent : public hkpBvTreeAgent
{
public:
    using hkpBvTreeAgent::hkpBvTreeAgent;

    // B is a MOPP shape: A's box in B's space grown by the tolerance, swept along the cast path through
    // B's code; every child the sweep reaches (and the filter enables) gets the discrete record's cast.
    static void staticLinearCast(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                 const hkpLinearCastCollisionInput& input, hkpCdPointCollector& castCollector,
                                 hkpCdPointCollector* startCollector);

    // Registers (MOPP, all) mirrored and (all, MOPP), both discrete only, then (MOPP, MOPP).
    static void registerAgent(hkpCollisionDispatcher* dispatcher);
};

// MOPP against MOPP: the body with the larger code is queried as the tree, A when the sizes are equal.
// So unlike every other mirrored create function, this one answers a mirrored agent (A is the tree) or a
// plain hkpMoppAgent (B is the tree).
template<>
hkpCollisionAgent*
hkpSymmetricAgent<hkpMoppAgent>::createAgent(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                             const hkpCollisionInput& input, hkpContactMgr* mgr);
