// The world's stepping forwards, the memory watchdog, and its small lock operations.
#include "physics/base/error/hkMessageHook.h"
#include "physics/base/memory/hkMemory.h"
#include "physics/base/monitor/hkMonitorStream.h"
#include "physics/base/thread/hkMutex.h"
#include "physics/dynamics/world/hkpSimulationIsland.h"
#include "physics/dynamics/world/hkpWorld.h"
#include "physics/dynamics/world/hkpWorldMemoryWatchDog.h"
#include "physics/dynamics/world/hkpWorldOperationQueue.h"
#include "physics/dynamics/world/simulation/hkpMultiThreadedSimulation.h"
#include "physics/dynamics/world/simulation/hkpSimulation.h"

#include <limits>

namespace
{
// A step is a number of seconds from 0 to MAX_DELTA_TIME (NaN fails both tests) over which the world's
// gravity stays a finite change of velocity; anything else is refused with a warning before the simulation
// sees it: it would make positions infinite and then NaN, or run time backwards.
bool isValidDeltaTime(const hkpWorld* world, hkReal deltaTime, const char* call)
{
    if (deltaTime >= 0.0f && deltaTime <= hkpWorld::MAX_DELTA_TIME)
    {
        // The largest component stands for the whole vector. Gravity (0, -9.8, 0) gives 9.8, and a
        // step of 0.016 changes velocity by about 0.157. An infinite component is refused for any
        // step: the product is infinite, or NaN for a step of 0, and both fail the comparison.
        const hkVector4& g = world->m_gravity;
        const hkReal strongest =
            hkMath::max2(hkMath::max2(hkMath::fabs(g(0)), hkMath::fabs(g(1))), hkMath::fabs(g(2)));
        if (strongest * deltaTime <= std::numeric_limits<hkReal>::max()) return true;
    }
    hkMessageHook::sendf(
        hkMessageHook::MESSAGE_WARNING, hkpWorld::INVALID_DELTA_TIME_ID, hkpWorld::SOURCE_FILE, __LINE__,
        "%s: a step of %g seconds is refused; the world is left as it was", call, double(deltaTime));
    return false;
}

void checkMemoryWatchDog(hkpWorld* world)
{
    hkWorldMemoryWatchDog* watchDog = world->m_memoryWatchDog;
    if (!watchDog) return;
    hkMemory* memory = hkMemory::getInstancePtr();
    // The watchdog sets its own threshold, and nothing is freed while the memory system can still
    // provide that much.
    if (!memory || memory->hasMemoryAvailable(watchDog->m_minMemoryAvailable)) return;
    hkMonitorStream::timerBegin("TtWatchDog:FreeMem");
    watchDog->freeMemory(world);
    hkMonitorStream::timerEnd("Et");
}
} // namespace

hkpStepResult hkpWorld::stepDeltaTime(hkReal deltaTime)
{
    // This test comes first, so a bad step is reported as such even when the world is unusable or
    // has no simulation.
    if (!isValidDeltaTime(this, deltaTime, "stepDeltaTime")) return HK_STEP_RESULT_INVALID_DELTA_TIME;
    if (!m_usable || !m_simulation) return HK_STEP_RESULT_MEMORY_FAILURE_BEFORE_INTEGRATION;
    // Starts as true for the single-threaded branch, which never writes it; stepThread reports
    // through it whether this thread finished the step.
    bool wasMaster = true;
    hkpStepResult result;
    if (hkpMultiThreadedSimulation* s = dynamic_cast<hkpMultiThreadedSimulation*>(m_simulation))
        result = s->stepThread(deltaTime, &wasMaster);
    else
        result = m_simulation->stepDeltaTime(deltaTime);
    // Every thread of a multithreaded step returns; only the one that finished it looks after memory.
    if (result == HK_STEP_RESULT_SUCCESS && wasMaster) checkMemoryWatchDog(this);
    return result;
}

void hkpWorld::integrate(hkReal deltaTime)
{
    // There is no result to return, so a caller learns of a refusal only from the warning. An
    // unusable world does nothing and gives no warning.
    if (!isValidDeltaTime(this, deltaTime, "integrate")) return;
    if (m_usable && m_simulation) m_simulation->integrate(deltaTime);
}

void hkpWorld::collide()
{
    if (m_usable && m_simulation) m_simulation->collide();
}

hkpStepResult hkpWorld::advanceTime()
{
    if (!m_usable || !m_simulation) return HK_STEP_RESULT_MEMORY_FAILURE_BEFORE_INTEGRATION;
    const hkpStepResult result = m_simulation->advanceTime();
    // When a step is driven as integrate, collide and advanceTime, this is the only one of the
    // three that checks memory.
    if (result == HK_STEP_RESULT_SUCCESS) checkMemoryWatchDog(this);
    return result;
}

void hkpWorld::reintegrateAndRecollideEntities(hkpEntity** entities, int numEntities, int mode)
{
    if (numEntities <= 0) return;
    // While critical operations are locked, the whole batch is queued as one operation and left
    // for later. The mode is stored in 8 bits, so it has to lie between 0 and 255.
    if (m_criticalOperationsLockCount != 0)
    {
        hkpWorldOperationQueue::queueBatch(this, hkpWorldOperation::REINTEGRATE_AND_RECOLLIDE,
                                           reinterpret_cast<const void* const*>(entities), numEntities,
                                           hkUint8(mode));
        return;
    }
    if (m_simulation) m_simulation->reintegrateAndRecollideEntities(entities, numEntities, this, mode);
}

namespace
{
hkpMultiThreadedSimulation* multithreaded(hkpSimulation* simulation)
{
    // A dynamic_cast of a null pointer gives null, so the callers need one test for both no
    // simulation and a simulation of another kind.
    return dynamic_cast<hkpMultiThreadedSimulation*>(simulation);
}
} // namespace

void hkpWorld::beginMultithreadedStep(hkReal deltaTime)
{
    if (!isValidDeltaTime(this, deltaTime, "beginMultithreadedStep")) return;
    if (hkpMultiThreadedSimulation* s = multithreaded(m_simulation)) s->prepareStep(deltaTime);
}

hkpStepResult hkpWorld::processMultithreadedStep(hkpThreadToken threadToken)
{
    if (!m_usable) return HK_STEP_RESULT_MEMORY_FAILURE_BEFORE_INTEGRATION;
    hkpMultiThreadedSimulation* s = multithreaded(m_simulation);
    // With no multithreaded simulation there are no jobs to process, and the call reports success.
    // A world marked unusable still reports a memory failure.
    return s ? s->processJobsForThread(threadToken) : HK_STEP_RESULT_SUCCESS;
}

void hkpWorld::finishMultithreadedStep()
{
    hkpMultiThreadedSimulation* s = multithreaded(m_simulation);
    if (!s) return;
    // processMultithreadedStep leaves the memory check to this call, which makes it only when
    // finishStep reports success.
    if (s->finishStep() == HK_STEP_RESULT_SUCCESS) checkMemoryWatchDog(this);
}

hkpThreadToken hkpWorld::takeThreadToken()
{
    hkpMultiThreadedSimulation* s = multithreaded(m_simulation);
    // Without a multithreaded simulation every caller gets the first token and nothing is counted.
    return s ? hkpThreadToken(s->enterStep()) : HK_THREAD_TOKEN_FIRST;
}

hkJobQueue* hkpWorld::getSimulationJobQueue()
{
    hkpMultiThreadedSimulation* s = multithreaded(m_simulation);
    return s ? &s->getJobQueue() : nullptr;
}

void hkpWorld::resetThreadTokens()
{
    if (hkpMultiThreadedSimulation* s = multithreaded(m_simulation)) s->resetThreadTokens();
}

void hkpWorld::getMultithreadedSetting(hkInt32& settingOut) const
{
    // The output is written only by a multithreaded simulation; otherwise it keeps the caller's
    // value, so set a default before the call.
    if (const hkpMultiThreadedSimulation* s = multithreaded(m_simulation))
        s->getSingleThreadIslandLimit(settingOut);
}

void hkpWorld::setMultithreadedSetting(hkInt32 setting)
{
    if (hkpMultiThreadedSimulation* s = multithreaded(m_simulation)) s->setSingleThreadIslandLimit(setting);
}

hkReal hkpWorld::getCurrentTime() const
{
    return m_simulation ? m_simulation->m_currentTime : 0.0f;
}

hkReal hkpWorld::getCurrentPsiTime() const
{
    return m_simulation ? m_simulation->m_currentPsiTime : 0.0f;
}

void hkpWorld::setFrameTimeMarker(hkReal frameDeltaTime)
{
    // The marker is an absolute time counted from the current one: at 5.0 with a frame of 0.25 it
    // becomes 5.25. Calling again before time has advanced replaces the marker and does not add to
    // it.
    if (m_simulation) m_simulation->m_simulateUntilTime = m_simulation->m_currentTime + frameDeltaTime;
}

bool hkpWorld::isSimulationAtMarker() const
{
    // The comparison is exact, with no tolerance, so it holds only once the current time has been
    // given the marker's very value. Without a simulation the answer is false.
    return m_simulation && m_simulation->m_simulateUntilTime == m_simulation->m_currentTime;
}

bool hkpWorld::isSimulationAtPsi() const
{
    return m_simulation && m_simulation->m_currentPsiTime == m_simulation->m_currentTime;
}

int hkpWorld::calcRequiredSolverBufferSize() const
{
    int largest = 0;
    for (const hkpSimulationIsland* island : m_activeSimulationIslands)
    {
        // An island with 1000 bytes of schemas, 10 entities and 50 temps needs 1000 + 4 * (320 +
        // 50) + 168 = 2648. The result is the largest island's need, not the sum, and 0 when no
        // island is active.
        const int size = island->m_sizeOfSchemas +
                         4 * (32 * island->getEntityCount() + island->m_numSolverElemTemps) + 168;
        if (size > largest) largest = size;
    }
    return largest;
}

void hkpWorld::unlockCriticalOperations()
{
    // Locks nest: going from 2 to 1 runs nothing, and only the unlock that reaches 0 may run the
    // queue. Each call must match an earlier lock. While execution is blocked, the operations stay
    // pending even at 0.
    --m_criticalOperationsLockCount;
    if (m_criticalOperationsLockCount == 0 && !m_blockExecutingPendingOperations &&
        m_pendingOperationsCount != 0)
        executePendingOperations();
}

void hkpWorld::queueOperation(const hkpWorldOperation::BaseOperation& operation)
{
    if (m_pendingOperations) m_pendingOperations->queueOperation(operation);
}

void hkpWorld::executePendingOperations()
{
    // The count is cleared before the queue runs. An operation that locks and unlocks on its way
    // then does not start the same batch again, and anything counted during the run is not wiped
    // out afterwards.
    m_pendingOperationsCount = 0;
    if (m_pendingOperations) m_pendingOperations->executeAllPending();
}

void hkpWorld::lockWorld()
{
    // Without a mutex, locking and unlocking do nothing. With one, every lock needs its unlock
    // from the same thread.
    if (m_worldLock) m_worldLock->enter();
}

void hkpWorld::unlockWorld()
{
    if (m_worldLock) m_worldLock->leave();
}

bool hkpWorld::isWorldLocked() const
{
    // True when any thread holds the lock, so it does not tell a caller that the lock is its own.
    return m_worldLock && (m_worldLock->getOwnerThreadId() != hkMutex::OWNER_NONE ||
                           m_worldLock->getRecursionCount() != hkMutex::RECURSION_FREE);
}

void hkpWorld::lockForConstraintUpdate()
{
    if (m_modifyConstraintCriticalSection) m_modifyConstraintCriticalSection->enter();
}

void hkpWorld::unlockForConstraintUpdate()
{
    if (m_modifyConstraintCriticalSection) m_modifyConstraintCriticalSection->leave();
}
