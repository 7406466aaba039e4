// The discrete step: the resume rule, the integrate phase (actions, island solves or single-body
// integration, deactivation), the collide phase with its failure bookkeeping, and time with its marker.
#include "physics/dynamics/world/simulation/hkpSimulation.h"

#include "physics/base/error/hkMessageHook.h"
#include "physics/base/memory/hkMemory.h"
#include "physics/base/memory/hkThreadMemory.h"
#include "physics/base/monitor/hkMonitorStream.h"
#include "physics/collide/world/hkpConstraintInstance.h"
#include "physics/dispatch/hkpCollisionDispatcher.h"
#include "physics/dynamics/collide/hkpCollisionEvents.h"
#include "physics/dynamics/entity/hkpEntity.h"
#include "physics/dynamics/simulation/hkpIslandSolve.h"
#include "physics/dynamics/simulation/hkpMotionIntegrateUtil.h"
#include "physics/dynamics/simulation/hkpSimulationIslandAccess.h"
#include "physics/dynamics/simulation/hkpStackScratch.h"
#include "physics/dynamics/simulation/hkpWorldSolveListener.h"
#include "physics/dynamics/world/hkpAction.h"
#include "physics/dynamics/world/hkpSimulationIsland.h"
#include "physics/dynamics/world/maintenance/hkpWorldMaintenanceMgr.h"

namespace
{
// An island sleeps when its bodies have rested for more than this many checks.
constexpr hkUint32 kRestCountToDeactivate = 5;
// The stack area's bytes kept free beyond a solver buffer.
constexpr int kStackAreaReserve = 16;
} // namespace

hkpSimulation::hkpSimulation(hkpWorld* world) : m_world(world) {}

// Without a memory instance the answer is false, so the checks in the step then let it run on.
bool hkpSimulation::isOutOfMemory()
{
    const hkMemory* memory = hkMemory::getInstancePtr();
    return memory && memory->isOutOfMemoryState();
}

void hkpSimulation::setOutOfMemory()
{
    if (hkMemory* memory = hkMemory::getInstancePtr()) memory->setOutOfMemoryState();
}

void hkpSimulation::clearMemoryStateForResume()
{
    // The state is wiped only when the last step failed. After a success there is nothing to
    // resume from, and a shortage flagged since then stays visible to the checks further on in the
    // step.
    if (m_previousStepResult == HK_STEP_RESULT_SUCCESS) return;
    if (hkMemory* memory = hkMemory::getInstancePtr()) memory->m_memoryState = hkMemory::MEMORY_STATE_OK;
}

// Stores the result that stepDeltaTime reads to decide which phase to resume at, and hands it back
// so callers can return it directly. The warning goes out once for this object; later failures are
// recorded silently, because the flag is not lowered here.
hkpStepResult hkpSimulation::recordFailure(hkpStepResult result)
{
    m_previousStepResult = result;
    if (!m_memoryFailureReported)
    {
        m_memoryFailureReported = true;
        hkMessageHook::sendf(
            hkMessageHook::MESSAGE_WARNING, MEMORY_FAILURE_WARNING_ID, __FILE__, __LINE__,
            "the physics step ran short of memory (result %d); it resumes with the next step", int(result));
    }
    return result;
}

// The interval is held twice, in the world's dynamics info and in the collision input, and both
// are written here so that solver and agents work with the same times. A world without a collision
// input gets only the first.
void hkpSimulation::setStepInterval(const hkpStepInfo& stepInfo)
{
    m_world->m_dynamicsStepInfo.m_stepInfo = stepInfo;
    if (hkpProcessCollisionInput* input = m_world->m_collisionInput) input->m_stepInfo = stepInfo;
}

hkpStepResult hkpSimulation::stepDeltaTime(hkReal physicsDeltaTime)
{
    // The stored result picks the phase to start from. After a failure during collide the bodies
    // have already been moved, so integrate must be skipped or they would move twice. In that case
    // the new physicsDeltaTime is ignored and the repeat uses the m_physicsDeltaTime kept from the
    // failed step.
    if (m_previousStepResult == HK_STEP_RESULT_SUCCESS ||
        m_previousStepResult == HK_STEP_RESULT_MEMORY_FAILURE_BEFORE_INTEGRATION)
        integrate(physicsDeltaTime);
    // integrate has rewritten m_previousStepResult by now, so this test sees the outcome of the
    // current call: a failure before integration skips collide and leaves through the next test.
    if (m_previousStepResult == HK_STEP_RESULT_SUCCESS ||
        m_previousStepResult == HK_STEP_RESULT_MEMORY_FAILURE_DURING_COLLIDE)
        collide();
    // A failure during the TOI solve skips both phases above and still goes on to advanceTime,
    // which sets the result back to success. The other failures return here with m_currentTime
    // unchanged.
    if (m_previousStepResult != HK_STEP_RESULT_SUCCESS &&
        m_previousStepResult != HK_STEP_RESULT_MEMORY_FAILURE_DURING_TOI_SOLVE)
        return hkpStepResult(m_previousStepResult);
    advanceTime();
    return hkpStepResult(m_previousStepResult);
}

hkpStepResult hkpSimulation::integrate(hkReal physicsDeltaTime)
{
    hkMonitorStream::timerBegin("TtSimulate");
    clearMemoryStateForResume();
    // Kept in a member because collide, and its repeat in a later call, rebuild the interval from
    // it.
    m_physicsDeltaTime = physicsDeltaTime;

    const int required = m_world->calcRequiredSolverBufferSize();
    if (hkThreadMemory* threadMemory = hkThreadMemory::getInstancePtr())
    {
        // The solver buffer may come from the thread's stack area or from general memory, so the
        // step is refused only when neither can hold it. With 1000 bytes left in the area, 984
        // count as free: a need of 984 passes, while 985 depends on hasMemoryAvailable. Without a
        // thread memory or a memory instance nothing is refused.
        const hkLong free =
            hkLong(threadMemory->getStackEnd() - threadMemory->getStackCurrent()) - kStackAreaReserve;
        hkMemory* memory = hkMemory::getInstancePtr();
        if (required > free && memory && !memory->hasMemoryAvailable(required))
        {
            // This exit comes before any body or time has changed, so the next step can begin from
            // the start of integrate.
            setOutOfMemory();
            hkMonitorStream::timerEnd("Et");
            return recordFailure(HK_STEP_RESULT_MEMORY_FAILURE_BEFORE_INTEGRATION);
        }
    }

    // m_currentPsiTime stays at the start of the step throughout integrate; collide moves it on
    // once it has succeeded.
    hkpStepInfo stepInfo(m_currentPsiTime, m_currentPsiTime + m_physicsDeltaTime);
    setStepInterval(stepInfo);
    if (m_world->m_maintenanceMgr) m_world->m_maintenanceMgr->performMaintenance(m_world, stepInfo);
    // The maintenance may have reset the time: the step runs over the world's interval as it now stands.
    integrateIslands(m_world->m_dynamicsStepInfo.m_stepInfo);

    m_lastProcessingStep = INTEGRATE;
    m_previousStepResult = HK_STEP_RESULT_SUCCESS;
    hkMonitorStream::timerEnd("Et");
    return HK_STEP_RESULT_SUCCESS;
}

void hkpSimulation::integrateIslands(const hkpStepInfo& stepInfoIn)
{
    // When integrate calls, the argument refers to the world's own step info. The copy keeps one
    // interval for the solver, the integration and the callbacks, even if that record is written
    // while the step runs.
    const hkpStepInfo stepInfo = stepInfoIn;
    hkpWorld* world = m_world;
    hkMonitorStream::timerBegin("LtIntegrate");
    hkMonitorStream::timerBegin("StInit");
    world->m_dynamicsStepInfo.m_stepInfo = stepInfo;
    hkpSolverInfo& solverInfo = world->m_dynamicsStepInfo.m_solverInfo;
    hkpSolverSetupUtil::setSolverInfoForStep(solverInfo, stepInfo, world->m_gravity);
    // Comes before the walks below because they rely on the active list and on the contents of its
    // islands.
    hkpSimulationIslandAccess::processDirtyIslands(world);

    world->lockCriticalOperations();
    // While the actions run, the phantom lock count is one lower than lockCriticalOperations left
    // it. It is raised again before the unlock, so the two changes must stay paired.
    --world->m_criticalOperationsLockCountForPhantoms;
    hkMonitorStream::timerBegin("StActions");
    for (int i = 0; i < world->m_activeSimulationIslands.getSize(); ++i)
    {
        hkpSimulationIsland* island = world->m_activeSimulationIslands[i];
        // Both sizes are read again on each pass, so the loops follow lists that an action
        // changes, and empty action slots are skipped.
        for (int a = 0; a < island->m_actions.getSize(); ++a)
            if (hkpAction* action = island->m_actions[a])
                action->applyAction(world->m_dynamicsStepInfo.m_stepInfo);
    }
    ++world->m_criticalOperationsLockCountForPhantoms;
    // Gives up this method's lock between the actions and the integration and takes it again at
    // once, so that the two phases run under separate locks.
    world->unlockCriticalOperations();
    world->lockCriticalOperations();

    // Runs once per step, ahead of the island loop, so that all islands are checked against the
    // same counters.
    hkpSolverSetupUtil::advanceDeactivationCounters(solverInfo);
    hkpJacobianBuildInput buildInput;
    buildInput.setStepFactors(stepInfo, solverInfo);

    hkMonitorStream::timerBegin("StIntegrate");
    hkpWorldSolveListener listener(world);
    const int motionOffset = hkpMotionIntegrateUtil::getEntityMotionOffset();
    // Walked from the end because an island may be put to sleep on the way. With three active
    // islands, losing index 2 leaves indices 0 and 1 valid for the passes still to come.
    for (int i = world->m_activeSimulationIslands.getSize() - 1; i >= 0; --i)
    {
        hkpSimulationIsland* island = world->m_activeSimulationIslands[i];
        hkpEntity* const* entities = island->m_entities.begin();
        const int numEntities = island->m_entities.getSize();
        const hkpConstraintOwner& owner = hkpSimulationIslandAccess::getConstraintOwner(island);
        hkUint32 restCount;
        // An island with constraint schemas goes through the solver. Without any, its bodies do
        // not affect each other, so each one is integrated from its own velocities with the
        // gravity increment for the step.
        if (owner.m_constraintInfo.m_sizeOfSchemas != 0)
        {
            restCount = hkpSolverSetupUtil::solveIsland(stepInfo, solverInfo, buildInput, owner, &listener,
                                                        entities, numEntities, &m_numVelocityResets);
        }
        else
        {
            hkMonitorStream::timerBegin("TtSingleObj");
            restCount = hkpMotionIntegrateUtil::applyGravityAndIntegrate(
                solverInfo, stepInfo, solverInfo.m_accelerationPerStep, entities, numEntities, motionOffset,
                &m_numVelocityResets);
            // The broad phase in collide reads the stored bounds as long as they are marked valid,
            // so they have to follow the bodies here.
            hkpMotionIntegrateUtil::recomputeAabbs(entities, numEntities);
            hkMonitorStream::timerEnd("Et");
        }
        // A count of 5 keeps the island awake and 6 lets it sleep, provided that its active mark
        // is set and the world wants deactivation.
        if (restCount > kRestCountToDeactivate && island->m_activeMark != 0 && world->m_wantDeactivation)
            hkpSimulationIslandAccess::markIslandInactive(world, island);
        // The callback also runs for an island that was marked inactive just above.
        if (world->m_islandPostIntegrateListeners.getSize() != 0)
        {
            hkMonitorStream::timerBegin("StIslandPostIntegrateCb");
            world->fireIslandPostIntegrate(island, stepInfo);
        }
    }
    world->unlockCriticalOperations();

    if (world->m_worldPostIntegrateListeners.getSize() != 0)
    {
        hkMonitorStream::timerBegin("TtWorldPostIntegrateCb");
        world->firePostIntegrate(stepInfo);
        hkMonitorStream::timerEnd("Et");
    }
    hkMonitorStream::timerEnd("lt");
}

hkpStepResult hkpSimulation::collide()
{
    hkMonitorStream::timerBegin("TtSimulate");
    // Any stored failure takes the repair path, which picks its own interval and does its own time
    // keeping.
    if (m_previousStepResult != HK_STEP_RESULT_SUCCESS)
    {
        const hkpStepResult result = reCollideAfterStepFailure();
        hkMonitorStream::timerEnd("Et");
        return result;
    }
    const hkpStepInfo stepInfo(m_currentPsiTime, m_currentPsiTime + m_physicsDeltaTime);
    collideInternal(stepInfo);
    // Checked before the time moves: after a failure m_currentPsiTime still marks the start of the
    // step, so the repeat covers the same interval.
    if (isOutOfMemory())
    {
        hkMonitorStream::timerEnd("Et");
        return recordFailure(HK_STEP_RESULT_MEMORY_FAILURE_DURING_COLLIDE);
    }
    // Moved before the callback, so a listener finds the simulation already at the end of the
    // step. From time 1.0 with a delta of 0.5, m_currentPsiTime is 1.5 while stepInfo still spans
    // 1.0 to 1.5.
    m_currentPsiTime += m_physicsDeltaTime;
    if (m_world->m_worldPostCollideListeners.getSize() != 0)
    {
        hkMonitorStream::timerBegin("TtPostCollideCB");
        m_world->firePostCollide(stepInfo);
        hkMonitorStream::timerEnd("Et");
    }
    m_lastProcessingStep = COLLIDE;
    m_previousStepResult = HK_STEP_RESULT_SUCCESS;
    hkMonitorStream::timerEnd("Et");
    return HK_STEP_RESULT_SUCCESS;
}

hkpStepResult hkpSimulation::reCollideAfterStepFailure()
{
    clearMemoryStateForResume();
    // The failed pass may have updated the broad phase without creating agents for the new pairs.
    // The next update would not report those pairs as new, so they are looked up by query before
    // colliding again.
    repairMissingAgents(m_world);

    // Both branches give the interval of the failed step. Take a step from 1.0 to 1.5: a failure
    // in collide left m_currentPsiTime at 1.0, so the delta is added; a failure in the TOI solve
    // came after it had moved to 1.5, so the interval runs from m_currentTime, 1.0, up to it.
    const hkpStepInfo stepInfo = m_previousStepResult == HK_STEP_RESULT_MEMORY_FAILURE_DURING_TOI_SOLVE
                                     ? hkpStepInfo(m_currentTime, m_currentPsiTime)
                                     : hkpStepInfo(m_currentPsiTime, m_currentPsiTime + m_physicsDeltaTime);
    collideInternal(stepInfo);
    // If memory is short again the old result stays stored, so the next call can try the same
    // repair, and no second warning is sent.
    if (isOutOfMemory()) return hkpStepResult(m_previousStepResult);

    // Only a failure during collide left the time and the post-collide callback undone. Doing them
    // after a TOI failure would move the time twice.
    if (m_previousStepResult == HK_STEP_RESULT_MEMORY_FAILURE_DURING_COLLIDE)
    {
        m_currentPsiTime += m_physicsDeltaTime;
        if (m_world->m_worldPostCollideListeners.getSize() != 0)
        {
            hkMonitorStream::timerBegin("TtPostCollideCB");
            m_world->firePostCollide(stepInfo);
            hkMonitorStream::timerEnd("Et");
        }
        m_lastProcessingStep = COLLIDE;
    }
    m_previousStepResult = HK_STEP_RESULT_SUCCESS;
    return HK_STEP_RESULT_SUCCESS;
}

// Reports failure through the memory state instead of a result: callers must ask isOutOfMemory
// afterwards. Each early return gives back the lock and closes the timer first.
void hkpSimulation::collideInternal(const hkpStepInfo& stepInfo)
{
    hkpWorld* world = m_world;
    hkMonitorStream::timerBegin("TtCollide");
    setStepInterval(stepInfo);
    hkpSolverInfo& solverInfo = world->m_dynamicsStepInfo.m_solverInfo;
    // Set here as well because a repeated collide runs without integrate before it. With 4 solver
    // steps over 0.02 seconds and m_invNumSteps at 0.25, the sub-step is 0.005 and its inverse 4 x
    // 50 = 200.
    solverInfo.m_subStepDeltaTime = stepInfo.m_deltaTime * solverInfo.m_invNumSteps;
    solverInfo.m_subStepInvDeltaTime = hkReal(solverInfo.m_numSteps) * stepInfo.m_invDeltaTime;

    world->lockCriticalOperations();
    {
        // A new pair merges its two islands at once, so the update of one island can take islands out of
        // the active list, or move them within it, while it is walked: the entities of every active
        // island are listed first and updated island by island from that list.
        const hkArray<hkpSimulationIsland*>& islands = world->m_activeSimulationIslands;
        const int numIslands = islands.getSize();
        int numEntities = 0;
        for (int i = 0; i < numIslands; ++i) numEntities += islands[i]->m_entities.getSize();
        hkpStackScratch<hkpEntity*> entities(numEntities);
        // One slot more than there are islands, so that each range ends where the next begins.
        // Islands of 3, 0 and 2 entities give 0, 3, 3, 5; the empty one becomes a range of length
        // zero, which broadPhaseUpdate ignores.
        hkpStackScratch<int> firsts(numIslands + 1);
        int n = 0;
        for (int i = 0; i < numIslands; ++i)
        {
            firsts.m_data[i] = n;
            const hkArray<hkpEntity*>& own = islands[i]->m_entities;
            for (int k = 0; k < own.getSize(); ++k) entities.m_data[n++] = own[k];
        }
        firsts.m_data[numIslands] = n;
        for (int i = 0; i < numIslands; ++i)
        {
            collideEntitiesBroadPhase(entities.m_data + firsts.m_data[i],
                                      firsts.m_data[i + 1] - firsts.m_data[i]);
            // Leaves the block, which releases the two scratch arrays, before the failure is
            // handled below.
            if (isOutOfMemory()) break;
        }
    }
    if (isOutOfMemory())
    {
        world->unlockCriticalOperations();
        hkMonitorStream::timerEnd("Et");
        return;
    }
    world->unlockCriticalOperations();
    world->lockCriticalOperations();

    hkpProcessCollisionInput* input = world->m_collisionInput;
    // The active list is read afresh here since the broad phase may have merged islands. Without a
    // collision input the narrow phase and its island callbacks are skipped.
    for (int i = 0; input && i < world->m_activeSimulationIslands.getSize(); ++i)
    {
        hkpSimulationIsland* island = world->m_activeSimulationIslands[i];
        collideIslandNarrowPhase(island, *input);
        // The islands after this one stay unprocessed; the repeat after the failure goes over all
        // active islands again.
        if (isOutOfMemory())
        {
            world->unlockCriticalOperations();
            hkMonitorStream::timerEnd("Et");
            return;
        }
        if (world->m_islandPostCollideListeners.getSize() != 0)
        {
            hkMonitorStream::timerBegin("TtIslandPostCollideCb");
            world->fireIslandPostCollide(island, stepInfo);
            hkMonitorStream::timerEnd("Et");
        }
    }
    world->unlockCriticalOperations();
    hkMonitorStream::timerEnd("Et");
}

hkReal hkpSimulation::calcFrameEndTime()
{
    if (m_simulateUntilTime == -1.0f) return m_currentPsiTime;
    if (hkMath::fabs(m_simulateUntilTime - m_currentPsiTime) < m_frameMarkerPsiSnap)
        m_simulateUntilTime = m_currentPsiTime;
    return m_simulateUntilTime < m_currentPsiTime ? m_simulateUntilTime : m_currentPsiTime;
}

void hkpSimulation::collideEntitiesBroadPhase(hkpEntity* const* entities, int numEntities)
{
    broadPhaseUpdate(entities, numEntities, m_world);
}

void hkpSimulation::collideIslandNarrowPhase(hkpSimulationIsland* island, hkpProcessCollisionInput& input)
{
    hkMonitorStream::timerBegin("TtNarrowPhase");
    // Set once for the whole island before its agents run. Without a dispatcher the input keeps
    // the quality record it had.
    if (m_world->m_collisionDispatcher)
        input.m_collisionQualityInfo = m_world->m_collisionDispatcher->getCollisionQualityInfo(1);
    input.m_qualityFlags = 0;
    hkpSimulationIslandAccess::processAgents(island, input);
    hkMonitorStream::timerEnd("Et");
}

hkpStepResult hkpSimulation::advanceTime()
{
    clearMemoryStateForResume();
    m_currentTime = calcFrameEndTime();
    // Fires once the time has reached the marker. With no marker set, the value -1 passes the test
    // at any time from zero up, so the callback then runs on each step.
    if (m_simulateUntilTime <= m_currentTime && m_world->m_worldPostSimulationListeners.getSize() != 0)
    {
        hkMonitorStream::timerBegin("TtPostSimCb");
        m_world->firePostSimulation();
        hkMonitorStream::timerEnd("Et");
    }
    // Also ends a TOI solve failure that stepDeltaTime let through, so the next call starts with
    // integrate again.
    m_previousStepResult = HK_STEP_RESULT_SUCCESS;
    return HK_STEP_RESULT_SUCCESS;
}

void hkpSimulation::warpTime(hkReal) {}
