// The world's stepping strategy. The discrete simulation integrates, collides and advances time; the
// continuous one adds time-of-impact handling and the multithreaded one spreads the work over threads.
//
// The phases here run the world's maintenance, move time and fire the phase listeners; the solving,
// collision and time-of-impact work of each phase comes with the Jacobian-builder and continuous-simulation
// work, which fills these slots.
#pragma once

#include "physics/base/object/hkReferencedObject.h"
#include "physics/base/thread/hkMutex.h"
#include "physics/dynamics/world/hkpWorld.h"

class hkpSimulation : public hkReferencedObject
{
public:
    enum LastProcessingStep
    {
        INTEGRATE = 0,
        COLLIDE = 1
    };

    explicit hkpSimulation(hkpWorld* world);
    // For a loaded simulation (the loader's record keeps its loaded values).
    explicit hkpSimulation(hkFinishLoadedObjectFlag flag) : hkReferencedObject(flag), m_world(nullptr) {}
    ~hkpSimulation() override = default;

    virtual hkpStepResult stepDeltaTime(hkReal physicsDeltaTime);
    virtual hkpStepResult integrate(hkReal physicsDeltaTime);
    virtual hkpStepResult collide();
    virtual hkpStepResult advanceTime();
    virtual void reintegrateAndRecollideEntities(hkpEntity** entities, int numEntities, hkpWorld* world,
                                                 int mode);
    // Every stored time moves by the shift (the world's time reset).
    virtual void warpTime(hkReal shift);

    hkpWorld* m_world;
    hkUint32 m_determinismCheckFrameCounter = 0;
    hkReal m_currentTime = 0.0f;
    hkReal m_currentPsiTime = 0.0f;
    hkReal m_physicsDeltaTime = 0.0f;
    hkReal m_simulateUntilTime = -1.0f;
    hkReal m_frameMarkerPsiSnap = 0.0001f;
    hkInt32 m_previousStepResult = HK_STEP_RESULT_SUCCESS;
    LastProcessingStep m_lastProcessingStep = COLLIDE;
};

// Discrete steps plus time-of-impact handling (the time-of-impact part comes later).
class hkpContinuousSimulation : public hkpSimulation
{
public:
    explicit hkpContinuousSimulation(hkpWorld* world) : hkpSimulation(world) {}
};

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
