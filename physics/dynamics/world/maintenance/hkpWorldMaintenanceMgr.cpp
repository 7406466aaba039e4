/*
 * Starts the simulation clock at the reset value and brings it back there when a step begins at or
 * past the upper limit. Both maintenance entry points share resetWorldTime, but only one of them
 * splits islands first. The reset adds one shift to the clock, sweep starts and queued impacts,
 * and the step keeps its length, so distances in time do not change.
 */
#include "physics/dynamics/world/maintenance/hkpWorldMaintenanceMgr.h"

#include "physics/base/monitor/hkMonitorStream.h"
#include "physics/dynamics/entity/hkpEntity.h"
#include "physics/dynamics/island/hkpWorldOperationUtil.h"
#include "physics/dynamics/world/hkpSimulationIsland.h"
#include "physics/dynamics/world/hkpWorld.h"
#include "physics/dynamics/world/simulation/hkpSimulation.h"

void hkpDefaultWorldMaintenanceMgr::init(hkpWorld* world)
{
    if (!world->m_simulation) return;
    world->m_simulation->m_currentTime = m_resetTimeValue;
    world->m_simulation->m_currentPsiTime = m_resetTimeValue;
}

void hkpDefaultWorldMaintenanceMgr::performMaintenance(hkpWorld* world, hkpStepInfo& stepInfo)
{
    hkMonitorStream::timerBegin("LtMaintenance");
    hkMonitorStream::timerBegin("StSplit");
    world->splitRequestedIslands();
    if (stepInfo.m_startTime >= m_maxTimeValue)
    {
        hkMonitorStream::timerBegin("StResetTime");
        resetWorldTime(world, stepInfo);
    }
    hkMonitorStream::timerEnd("lt");
}

void hkpDefaultWorldMaintenanceMgr::performMaintenanceNoSplit(hkpWorld* world, hkpStepInfo& stepInfo)
{
    hkMonitorStream::timerBegin("LtMaintenance");
    hkMonitorStream::timerBegin("StResetTime");
    if (stepInfo.m_startTime >= m_maxTimeValue) resetWorldTime(world, stepInfo);
    hkMonitorStream::timerEnd("lt");
}

void hkpDefaultWorldMaintenanceMgr::resetWorldTime(hkpWorld* world, hkpStepInfo& stepInfo)
{
    const hkReal deltaTime = stepInfo.m_endTime - stepInfo.m_startTime;
    // A zero-length step gets an inverse of 0, as hkpStepInfo gives it.
    const hkpStepInfo newInfo(m_resetTimeValue, m_resetTimeValue + deltaTime);
    hkpStepInfo& worldInfo = world->m_dynamicsStepInfo.m_stepInfo;
    worldInfo.m_startTime = newInfo.m_startTime;
    worldInfo.m_endTime = newInfo.m_endTime;
    worldInfo.m_deltaTime = deltaTime;
    worldInfo.m_invDeltaTime = deltaTime != 0.0f ? 1.0f / deltaTime : 0.0f;
    // A step starting at 63.5 gives 33 - 63.5 = -30.5. The old times are still read from stepInfo
    // here and in the loop below, so it must not be the same object as worldInfo, already
    // overwritten.
    const hkReal shift = m_resetTimeValue - stepInfo.m_startTime;

    hkpSimulation* simulation = world->m_simulation;
    if (simulation)
    {
        simulation->m_currentTime += shift;
        simulation->m_currentPsiTime = m_resetTimeValue;
        // The value -1 is a marker, not a time; shifting it would make it look like a real limit.
        if (simulation->m_simulateUntilTime != -1.0f) simulation->m_simulateUntilTime += shift;
    }

    // Sleeping islands were collapsed when they fell asleep and are warped when they wake.
    for (hkpSimulationIsland* island : world->m_activeSimulationIslands)
    {
        for (hkpEntity* entity : island->m_entities)
        {
            hkSweptTransform& swept = entity->getMotion()->getMotionState()->getSweptTransform();
            // The fourth component holds the time at which the sweep starts; the position in the
            // other three stays put.
            swept.centerOfMass0(3) += shift;
        }
        hkpWorldOperationUtil::warpAgentTimes(world, island, stepInfo.m_endTime, newInfo.m_endTime);
    }

    if (simulation) simulation->warpTime(shift);
    stepInfo = worldInfo;
    if (world->m_collisionInput) world->m_collisionInput->m_stepInfo = worldInfo;
}
