#pragma once

#include "physics/base/thread/hkMutex.h"
#include "physics/dynamics/world/simulation/hkpContinuousSimulation.h"

// Steps taken by every thread that calls in; its one setting starts at 70. The thread tokens are handed
// out here; the step's jobs come with the multithreaded-simulation work, until then the master's
// begin, process and finish run the ordinary step.
class hkpMultiThreadedSimulation : public hkpContinuousSimulation
{
public:
    explicit hkpMultiThreadedSimulation(hkpWorld* world) : hkpContinuousSimulation(world) {}

    void stepBeginSt(hkReal physicsDeltaTime) { m_pendingStepDeltaTime = physicsDeltaTime; }
    hkpStepResult stepProcessMt(int threadToken);
    void stepEndSt() {}
    // The next token, under the simulation's lock; tokens count from 0.
    int getThreadToken();
    void resetThreadTokens();

    hkInt32 m_multithreadedSetting = 70;

private:
    hkMutex m_tokenLock;
    int m_nextThreadToken = 0;
    hkReal m_pendingStepDeltaTime = 0.0f;
};
