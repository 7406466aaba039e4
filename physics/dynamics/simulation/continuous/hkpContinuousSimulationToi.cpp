// One time-of-impact event: the resource manager's say, the sub-solve around the impact, and the
// re-collision of the bodies it moved over the rest of the step.
#include "physics/base/monitor/hkMonitorStream.h"
#include "physics/dynamics/entity/hkpEntity.h"
#include "physics/dynamics/simulation/hkpStackScratch.h"
#include "physics/dynamics/simulation/toi/hkpToiSolve.h"
#include "physics/dynamics/world/hkpSimulationIsland.h"
#include "physics/dynamics/world/simulation/hkpContinuousSimulation.h"

namespace
{
// The inline room of the list of bodies a sub-solve moved.
constexpr int kSolvedListInline = 64;
} // namespace

void hkpContinuousSimulation::simulateToi(hkpWorld* world, hkpToiEvent& event, hkReal physicsDeltaTime)
{
    hkpToiResources resources;
    if (m_toiResourceManager->beginToiAndSetupResources(event, m_toiEvents, resources) ==
        hkpToiResourceMgr::TOI_RESOURCE_MGR_RESPONSE_DO_NOT_HANDLE)
        return;

    hkpSolverInfo solverInfo;
    hkpToiSolve::initToiSolverInfo(world->m_dynamicsStepInfo.m_solverInfo, physicsDeltaTime, solverInfo);
    const hkpStepInfo interval(event.m_time, m_currentPsiTime);

    hkMonitorStream::timerBegin("LtTOI");
    hkMonitorStream::timerBegin("StSolveToi");
    {
        hkpEntity* first = event.m_entities[0]->isFixed() ? event.m_entities[1] : event.m_entities[0];
        hkpSimulationIsland* island = first->getSimulationIsland();
        const int numIslandEntities = island ? island->m_entities.getSize() : 0;
        hkpStackScratch<hkUint8> states(numIslandEntities);
        states.zero(numIslandEntities);
        hkpStackScratch<hkpEntity*> solvedStorage(kSolvedListInline);
        hkArray<hkpEntity*> solved(solvedStorage.m_data, kSolvedListInline);

        const int result = solveToiEvent(resources, event, interval, solverInfo, solved,
                                         static_cast<hkUint8*>(states.m_data));
        informToiRemoved(event);

        if (result == 0)
        {
            // Queued events of the moved bodies are out of date from here on.
            ++m_toiStamp;
            for (hkpEntity* entity : solved) m_solvedStamps.insert(entity, m_toiStamp);

            hkMonitorStream::timerBegin("StCollide");
            hkpProcessCollisionInput* input = world->m_collisionInput;
            if (input) input->m_stepInfo = interval;
            if (input && !solved.isEmpty())
            {
                broadPhaseUpdateToi(solved.begin(), solved.getSize(), world);
                if (!isOutOfMemory()) collideEntitiesNarrowPhaseToi(solved.begin(), solved.getSize(), *input);
            }
        }
        // The list's heap storage (when it grew), then the list and the state bytes leave the stack area.
        solved.clearAndDeallocate();
    }
    m_toiResourceManager->endToiAndFreeResources(event, m_toiEvents, resources);
    hkMonitorStream::timerEnd("lt");
}

int hkpContinuousSimulation::solveToiEvent(hkpToiResources& resources, hkpToiEvent& event,
                                           const hkpStepInfo& interval, const hkpSolverInfo& solverInfo,
                                           hkArray<hkpEntity*>& solvedOut, hkUint8* entityStates)
{
    hkpJacobianBuildInput stepParameters;
    stepParameters.setStepFactors(interval, solverInfo);
    hkpToiScratch layout;
    hkpToiScratchUtil::setupScratchLayout(&interval, &solverInfo, &stepParameters, resources.m_scratchpad,
                                          resources.m_scratchpadCapacity, layout);
    return hkpToiSolve::solveToiGroup(resources, layout, event, m_toiResourceManager, m_world, solvedOut,
                                      entityStates, this);
}
