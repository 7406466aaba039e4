#include "physics/dynamics/world/simulation/hkpSimulation.h"

#include "physics/dynamics/world/maintenance/hkpWorldMaintenanceMgr.h"

hkpSimulation::hkpSimulation(hkpWorld* world) : m_world(world) {}

hkpStepResult hkpSimulation::stepDeltaTime(hkReal physicsDeltaTime)
{
    // Resume where a failed step stopped.
    if (m_lastProcessingStep == COLLIDE)
    {
        const hkpStepResult result = integrate(physicsDeltaTime);
        if (result != HK_STEP_RESULT_SUCCESS) return result;
    }
    const hkpStepResult collideResult = collide();
    if (collideResult != HK_STEP_RESULT_SUCCESS) return collideResult;
    return advanceTime();
}

hkpStepResult hkpSimulation::integrate(hkReal physicsDeltaTime)
{
    m_physicsDeltaTime = physicsDeltaTime;
    hkpStepInfo stepInfo(m_currentPsiTime, m_currentPsiTime + physicsDeltaTime);
    m_world->m_dynamicsStepInfo.m_stepInfo = stepInfo;
    if (m_world->m_maintenanceMgr) m_world->m_maintenanceMgr->performMaintenance(m_world, stepInfo);
    m_world->m_dynamicsStepInfo.m_stepInfo = stepInfo;
    hkpSolverInfo& solverInfo = m_world->m_dynamicsStepInfo.m_solverInfo;
    solverInfo.m_deactivationCounters[2]++;
    // Island solving and integration are filled in by the Jacobian-builder work.
    m_world->firePostIntegrate(stepInfo);
    m_lastProcessingStep = INTEGRATE;
    return HK_STEP_RESULT_SUCCESS;
}

hkpStepResult hkpSimulation::collide()
{
    // Broad and narrow phase are filled in with the agent and contact-manager work.
    const hkpStepInfo& stepInfo = m_world->m_dynamicsStepInfo.m_stepInfo;
    m_world->firePostCollide(stepInfo);
    m_currentPsiTime = stepInfo.m_endTime;
    m_lastProcessingStep = COLLIDE;
    return HK_STEP_RESULT_SUCCESS;
}

hkpStepResult hkpSimulation::advanceTime()
{
    m_currentTime = m_currentPsiTime;
    m_world->firePostSimulation();
    return HK_STEP_RESULT_SUCCESS;
}

void hkpSimulation::reintegrateAndRecollideEntities(hkpEntity**, int, hkpWorld*, int)
{
    // Filled in with the discrete simulation's step.
}

void hkpSimulation::warpTime(hkReal) {}

hkpStepResult hkpMultiThreadedSimulation::stepProcessMt(int threadToken)
{
    // Only the master steps until the step is spread over jobs.
    if (threadToken != 0) return HK_STEP_RESULT_SUCCESS;
    return stepDeltaTime(m_pendingStepDeltaTime);
}

int hkpMultiThreadedSimulation::getThreadToken()
{
    hkMutexLock guard(m_tokenLock);
    return m_nextThreadToken++;
}

void hkpMultiThreadedSimulation::resetThreadTokens()
{
    hkMutexLock guard(m_tokenLock);
    m_nextThreadToken = 0;
}
