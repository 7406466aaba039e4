// What the step needs of an island beyond its entity list: its constraint owner (the solver totals), its
// agent track, and the world's activation bookkeeping. Until islands own agent tracks and constraint
// totals of their own, the step reads the totals the island record keeps and an island has no agents.
#pragma once

#include "physics/constraint/instance/hkpConstraintOwner.h"
#include "physics/dispatch/hkpCollisionInterface.h"
#include "physics/dynamics/world/hkpSimulationIsland.h"
#include "physics/dynamics/world/hkpWorld.h"

#if __has_include("physics/dynamics/island/hkpWorldOperationUtil.h")
#include "physics/dynamics/island/hkpWorldOperationUtil.h"
#define HKP_ISLANDS_OWN_AGENTS 1
#else
#define HKP_ISLANDS_OWN_AGENTS 0
#endif

namespace hkpSimulationIslandAccess
{
// The island as the owner of its constraints' totals; scratch serves when the island is not one itself.
HK_FORCE_INLINE hkpConstraintOwner& getConstraintOwner(hkpSimulationIsland* island,
                                                       hkpConstraintOwner& scratch)
{
#if HKP_ISLANDS_OWN_AGENTS
    (void)scratch;
    return *island;
#else
    scratch.m_constraintInfo.m_maxSizeOfSchema = island->m_maxSizeOfSchema;
    scratch.m_constraintInfo.m_sizeOfSchemas = island->m_sizeOfSchemas;
    scratch.m_constraintInfo.m_numSolverResults = island->m_numSolverResults;
    scratch.m_constraintInfo.m_numSolverElemTemps = island->m_numSolverElemTemps;
    scratch.m_numConstraints = island->m_constraintCount;
    return scratch;
#endif
}

// The owner new and removed contact constraints of the island's agents report to; null without one.
HK_FORCE_INLINE hkpConstraintOwner* getAgentConstraintOwner(hkpSimulationIsland* island)
{
#if HKP_ISLANDS_OWN_AGENTS
    return island;
#else
    (void)island;
    return nullptr;
#endif
}

// Runs the island's agents for the input's step with the separating-plane time check.
HK_FORCE_INLINE void processAgents(hkpSimulationIsland* island, const hkpProcessCollisionInput& input)
{
#if HKP_ISLANDS_OWN_AGENTS
    hkpAgentTrack::processWithTimeCheck(*island, island->m_agentTrack, input);
#else
    (void)island;
    (void)input;
#endif
}

HK_FORCE_INLINE void markIslandInactive(hkpWorld* world, hkpSimulationIsland* island)
{
#if HKP_ISLANDS_OWN_AGENTS
    hkpWorldOperationUtil::markIslandInactive(world, island);
#else
    (void)world;
    island->m_activeMark = 0;
#endif
}

HK_FORCE_INLINE void processDirtyIslands(hkpWorld* world)
{
#if HKP_ISLANDS_OWN_AGENTS
    hkpWorldOperationUtil::processDirtyIslands(world);
#else
    (void)world;
#endif
}
} // namespace hkpSimulationIslandAccess
