#include "physics/dynamics/world/simulation/hkpMultiThreadedSimulation.h"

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
