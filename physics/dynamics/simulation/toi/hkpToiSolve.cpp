#include "physics/dynamics/simulation/toi/hkpToiSolve.h"

#include "physics/dynamics/entity/hkpEntity.h"
#include "physics/dynamics/world/hkpSimulationIsland.h"
#include "physics/dynamics/world/hkpWorld.h"

int hkpToiSolve::solveToiGroup(const hkpToiSolveLimits&, hkpToiScratch&, hkpToiEvent&, hkpToiSolveArbiter*,
                               hkpWorld*, hkArray<hkpEntity*>&, hkUint8*, hkpToiAgentCollider*)
{
    return RESULT_NOT_NEEDED;
}

hkpSimulationIsland* hkpToiSolve::getIslandOfEvent(const hkpToiEvent& event)
{
    hkpEntity* e = event.m_entities[0]->isFixed() ? event.m_entities[1] : event.m_entities[0];
    return e->getSimulationIsland();
}

void hkpToiSolve::toiContactResponse(hkpWorld*, hkpToiEvent&, hkReal, hkArray<hkpEntity*>&) {}

void hkpToiSolve::collideAgentEntriesToi(hkpAgentEntry**, int, hkpProcessCollisionInput&,
                                         hkpSimulationIsland*)
{
}

void hkpToiSolve::restartSweepsAtToi(hkReal, hkpSimulationIsland*, hkUint8*, hkArray<hkpEntity*>&) {}

void hkpToiSolve::recomputeTransformFromSweepEnd(hkpEntity*) {}

int hkpToiSolve::layoutIslandBuffer(const hkpSimulationIsland* island, void* buffer,
                                    hkpIslandBufferLayout& out)
{
    return hkpToiScratchUtil::layoutIslandBuffer(island->getEntityCount(), island->m_constraintCount,
                                                 island->m_sizeOfSchemas, island->m_numSolverElemTemps,
                                                 buffer, out);
}

int hkpToiSolve::measureIslandBuffer(const hkpSimulationIsland* island)
{
    hkpIslandBufferLayout layout;
    return layoutIslandBuffer(island, HK_NULL, layout);
}
