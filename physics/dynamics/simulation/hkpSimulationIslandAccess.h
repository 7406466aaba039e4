// What the step needs of an island beyond its entity list: its constraint owner (the solver totals), its
// agent track, and the world's activation bookkeeping.
#pragma once

#include "physics/dispatch/hkpCollisionInterface.h"
#include "physics/dynamics/island/hkpWorldOperationUtil.h"
#include "physics/dynamics/world/hkpSimulationIsland.h"
#include "physics/dynamics/world/hkpWorld.h"

namespace hkpSimulationIslandAccess
{
HK_FORCE_INLINE const hkpConstraintOwner& getConstraintOwner(hkpSimulationIsland* island)
{
    return *island;
}

// The owner that new and removed contact constraints of the island's agents report to.
HK_FORCE_INLINE hkpConstraintOwner* getAgentConstraintOwner(hkpSimulationIsland* island)
{
    return island;
}

// Runs the island's agents for the input's step with the separating-plane time check.
HK_FORCE_INLINE void processAgents(hkpSimulationIsland* island, const hkpProcessCollisionInput& input)
{
    hkpAgentTrack::processWithTimeCheck(*island, island->m_agentTrack, input);
}

HK_FORCE_INLINE void markIslandInactive(hkpWorld* world, hkpSimulationIsland* island)
{
    hkpWorldOperationUtil::markIslandInactive(world, island);
}

HK_FORCE_INLINE void processDirtyIslands(hkpWorld* world)
{
    hkpWorldOperationUtil::processDirtyIslands(world);
}
} // namespace hkpSimulationIslandAccess
