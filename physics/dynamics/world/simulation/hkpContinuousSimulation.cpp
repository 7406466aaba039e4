// The continuous simulation's queue and collide side: events in and out of the queue, the continuous
// agent function, the collide phase with its widened broad-phase update, advancing time through the
// queued events, and the re-collisions after an impact or a mid-frame change.
#include "physics/dynamics/world/simulation/hkpContinuousSimulation.h"

#include "physics/base/error/hkMessageHook.h"
#include "physics/base/memory/hkMemory.h"
#include "physics/base/monitor/hkMonitorStream.h"
#include "physics/base/object/hkStatisticsCollector.h"
#include "physics/dispatch/hkpCollisionDispatcher.h"
#include "physics/dynamics/entity/hkpEntity.h"
#include "physics/dynamics/simulation/hkpMotionIntegrateUtil.h"
#include "physics/dynamics/simulation/hkpSimulationIslandAccess.h"
#include "physics/dynamics/simulation/hkpStackScratch.h"
#include "physics/dynamics/world/hkpSimulationIsland.h"

const char* const hkpContinuousSimulation::TOI_QUEUE_FULL_TEXT =
    "Toi event queue full, consider using HK_COLLIDABLE_QUALITY_DEBRIS for some objects or increase "
    "hkpWorldCinfo::m_sizeOfToiEventQueue";
const char* const hkpContinuousSimulation::SOURCE_FILE =
    ".\\Dynamics\\World\\Simulation\\Continuous\\hkpContinuousSimulation.cpp";

namespace
{
constexpr int kQueueFullLine = 915;

// The cast is unchecked, so the collidable must belong to an entity and not to another kind of
// world object.
hkpEntity* entityOf(const hkpLinkedCollidable* collidable)
{
    return static_cast<hkpEntity*>(hkpWorldObject::getWorldObject(collidable));
}

// The island whose track holds the pair's agent and whose constraints its contacts join.
hkpSimulationIsland* ownerIslandOf(hkpEntity* a, hkpEntity* b)
{
    // Only a is tested: when a is fixed the island comes from b, otherwise from a, whether or not
    // b is fixed.
    return (a->isFixed() ? b : a)->getSimulationIsland();
}

bool memoryAvailable(int bytes)
{
    return hkMemory::isMemoryAvailable(bytes);
}

} // namespace

hkpContinuousSimulation::hkpContinuousSimulation(hkpWorld* world) : hkpSimulation(world)
{
    m_lastProcessingStep = COLLIDE;
    m_toiResourceManager = new hkpDefaultToiResourceMgr();
    // Without a world the size falls back to 250. A negative setting becomes 0, with which the
    // very first event already raises the warning.
    m_toiQueueWarningSize = world ? world->m_sizeOfToiEventQueue : 250;
    if (m_toiQueueWarningSize < 0) m_toiQueueWarningSize = 0;
    // Other world types leave the lock null, and addToiEvent takes that as the sign to queue
    // without locking.
    if (world && world->m_simulationType == hkpWorldCinfo::SIMULATION_TYPE_MULTITHREADED)
        m_toiQueueLock = new hkMutex(hkMutex::SPIN_COUNT_POOL);
    const int capacity = m_toiEvents.getCapacity();
    // Reserves the larger of the configured size and twice the present capacity: with a capacity
    // of 100, a size of 150 reserves 200 and a size of 250 reserves 250.
    if (capacity < m_toiQueueWarningSize)
        m_toiEvents.reserve(m_toiQueueWarningSize > 2 * capacity ? m_toiQueueWarningSize : 2 * capacity);
}

hkpContinuousSimulation::~hkpContinuousSimulation()
{
    if (m_toiResourceManager) m_toiResourceManager->removeReference();
    m_toiEvents.clearAndDeallocate();
    delete m_toiQueueLock;
}

void hkpContinuousSimulation::setToiResourceMgr(hkpToiResourceMgr* manager)
{
    // The new manager gains its reference before the old one loses its own, so installing the
    // manager that is already in place cannot destroy it halfway. Null is accepted and leaves the
    // simulation without a manager.
    if (manager) manager->addReference();
    if (m_toiResourceManager) m_toiResourceManager->removeReference();
    m_toiResourceManager = manager;
}

void hkpContinuousSimulation::calcContentStatistics(hkStatisticsCollector* collector)
{
    collector->beginObject("hkpContinuousSimulation", hkStatisticsCollector::TYPE_UNKNOWN, this);
    const int record = int(sizeof(hkpToiEventQueue::Entry));
    // Gives the bytes in use and the bytes reserved separately, so a queue that grew in one busy
    // step still shows its full footprint.
    collector->addChunk("toiEvents", hkStatisticsCollector::TYPE_UNKNOWN, &m_toiEvents,
                        m_toiEvents.getSize() * record, m_toiEvents.getCapacity() * record);
    collector->addChildObject("toiResourceManager", nullptr, m_toiResourceManager);
    collector->endObject();
}

// Events in and out of the queue.

void hkpContinuousSimulation::addToiEvent(const hkpProcessCollisionOutput& output, const hkpAgentEntry& entry)
{
    if (m_toiQueueLock)
    {
        hkMutexLock guard(*m_toiQueueLock);
        queueToiEvent(output.m_toi, entry);
    }
    else
    {
        queueToiEvent(output.m_toi, entry);
    }
}

void hkpContinuousSimulation::queueToiEvent(const hkpProcessCollisionOutput::ToiInfo& toi,
                                            const hkpAgentEntry& entry)
{
    // The size is tested before the push, so with a limit of 250 the warning comes with the 251st
    // event. The event is queued in either case, and advanceTime clears the flag.
    if (m_toiEvents.getSize() >= m_toiQueueWarningSize && !m_toiQueueWarned)
    {
        // The queue grows past its configured size; the step is reported once.
        m_toiQueueWarned = true;
        hkMessageHook::sendf(hkMessageHook::MESSAGE_WARNING, TOI_QUEUE_FULL_WARNING_ID, SOURCE_FILE,
                             kQueueFullLine, "%s", TOI_QUEUE_FULL_TEXT);
    }
    hkpToiEvent event;
    event.m_time = toi.m_time;
    event.m_separatingVelocity = toi.m_separatingVelocity;
    event.m_entities[0] = entityOf(entry.m_collidableA);
    event.m_entities[1] = entityOf(entry.m_collidableB);
    event.m_contactMgr = entry.m_contactMgr;
    event.m_contactPoint = toi.m_contactPoint;
    event.m_properties = toi.m_properties;
    // The stamp records how many solves had happened when the impact was found; isOutOfDate later
    // compares it with the stamps of the two entities.
    m_toiEvents.push(event, m_toiStamp);
}

// Has to be called for every event that leaves the queue unhandled, since the contact manager is
// told here to give up the impact's contact properties. The entities must still be in their
// islands, because the constraint owner is looked up through them. An event without a manager
// needs no notice.
void hkpContinuousSimulation::informToiRemoved(hkpToiEvent& event)
{
    if (!event.m_contactMgr) return;
    hkpSimulationIsland* island = ownerIslandOf(event.m_entities[0], event.m_entities[1]);
    event.m_contactMgr->removeToi(*hkpSimulationIslandAccess::getAgentConstraintOwner(island),
                                  event.m_properties);
}

bool hkpContinuousSimulation::isOutOfDate(const hkpToiEventQueue::Entry& entry) const
{
    // An event queued at stamp 4 is stale once either entity has solved stamp 5. One queued by the
    // re-collision after that solve carries stamp 5, and as 5 > 5 is false it stays valid. An
    // entity missing from the map counts as 0 and so never makes an event stale.
    if (m_solvedStamps.getSize() == 0) return false;
    for (const hkpEntity* entity : entry.m_event.m_entities)
        if (m_solvedStamps.getWithDefault(entity, 0) > entry.m_stamp) return true;
    return false;
}

void hkpContinuousSimulation::removeOutOfDateEvents()
{
    if (m_solvedStamps.getSize() == 0) return;
    // The whole queue is swept here, whereas handleTois looks only at the top while it runs.
    // Clearing the map afterwards is possible only because no stale event is left for the stamps
    // to expose.
    m_toiEvents.removeIf([this](const hkpToiEventQueue::Entry& entry) { return isOutOfDate(entry); },
                         [this](hkpToiEventQueue::Entry& entry) { informToiRemoved(entry.m_event); });
    // Every event left was queued after the solves that are remembered.
    m_solvedStamps.clear();
}

void hkpContinuousSimulation::removeToiEventsOfAgent(hkpAgentEntry* entry)
{
    // collideEntry queues nothing for an entry without a contact manager, so there would be no
    // event to match.
    if (m_toiEvents.isEmpty() || !entry->m_contactMgr) return;
    const hkpContactMgr* mgr = entry->m_contactMgr;
    m_toiEvents.removeIf([mgr](const hkpToiEventQueue::Entry& e) { return e.m_event.m_contactMgr == mgr; },
                         [this](hkpToiEventQueue::Entry& e) { informToiRemoved(e.m_event); });
}

void hkpContinuousSimulation::removeToiEventsOfEntities(hkpEntity* const* entities, int numEntities)
{
    if (m_toiEvents.isEmpty() || numEntities <= 0) return;
    auto inform = [this](hkpToiEventQueue::Entry& e) { informToiRemoved(e.m_event); };
    // One entity is matched by comparing pointers directly. For more, a map is built first, so
    // that each event costs two lookups instead of a walk through the whole list.
    if (numEntities == 1)
    {
        const hkpEntity* entity = entities[0];
        m_toiEvents.removeIf(
            [entity](const hkpToiEventQueue::Entry& e)
            { return e.m_event.m_entities[0] == entity || e.m_event.m_entities[1] == entity; },
            inform);
        return;
    }
    hkPointerMap<const hkpEntity*, int> set(numEntities);
    for (int i = 0; i < numEntities; ++i) set.insert(entities[i], 1);
    m_toiEvents.removeIf(
        [&set](const hkpToiEventQueue::Entry& e)
        {
            return set.getWithDefault(e.m_event.m_entities[0], 0) != 0 ||
                   set.getWithDefault(e.m_event.m_entities[1], 0) != 0;
        },
        inform);
}

void hkpContinuousSimulation::shiftToiEventTimes(hkReal delta)
{
    // Every event moves by the same amount, so the order of the queue is kept. On a time reset the
    // delta is negative.
    m_toiEvents.shiftTimes(delta);
}

// Collision.

bool hkpContinuousSimulation::collideEntry(hkpAgentEntry* entry, hkpProcessCollisionInput& input,
                                           hkpProcessCollisionOutput& output, int qualityIndex,
                                           hkpContinuousSimulation* queue)
{
    output.reset();
    // Saved because a continuous quality switches it on for this run only; it is put back right
    // after the agent has run, ahead of the early return. The quality record and flags set below
    // are not put back, so a caller that needs the old ones must save them, as
    // collideAgentEntriesToi does.
    const hkUint32 savedPredictive = input.m_createPredictiveAgents;
    if (input.m_dispatcher)
    {
        const hkpCollisionQualityInfo* quality = input.m_dispatcher->getCollisionQualityInfo(qualityIndex);
        input.m_collisionQualityInfo = quality;
        input.m_qualityFlags = quality->m_useContinuous;
        // Child agents made while a continuous pair runs are predictive too.
        if (quality->m_useContinuous) input.m_createPredictiveAgents = 1;
    }
    hkpAgentTrack::process(entry, entry->m_entrySize, input, output);
    input.m_createPredictiveAgents = savedPredictive;
    // When memory has run out the output may be incomplete, so it reaches neither the contact
    // manager nor the queue.
    if (!memoryAvailable(0))
    {
        setOutOfMemory();
        return false;
    }
    // The manager sees the output before the impact is queued, so whatever it writes into the
    // time-of-impact record is what the event copies.
    if (!output.isEmpty() && entry->m_contactMgr)
        entry->m_contactMgr->processContact(*entry->m_collidableA, *entry->m_collidableB, input, output);
    if (queue && output.m_toi.m_time < NO_TOI && entry->m_contactMgr) queue->addToiEvent(output, *entry);
    return true;
}

// The input's const is cast away because collideEntry changes its quality fields while it works.
// The simulation must be a continuous one, as the downcast is unchecked; a null one gives a null
// queue, and impacts are then not queued. The result of collideEntry is dropped, so callers find a
// failure through isOutOfMemory().
void hkpContinuousSimulation::collideContinuousAgent(hkpAgentEntry* entry,
                                                     const hkpProcessCollisionInput& input,
                                                     hkpProcessCollisionOutput& output,
                                                     hkpSimulation* simulation)
{
    collideEntry(entry, const_cast<hkpProcessCollisionInput&>(input), output, entry->m_qualityIndex,
                 static_cast<hkpContinuousSimulation*>(simulation));
}

void hkpContinuousSimulation::collideIslandContinuous(hkpSimulationIsland* island,
                                                      const hkpProcessCollisionInput& input)
{
    hkMonitorStream::timerBegin("TtNarrowPhase");
    hkpProcessCollisionOutput output(hkpSimulationIslandAccess::getAgentConstraintOwner(island));
    hkpAgentTrack& track = island->m_agentTrack;
    for (int s = 0; s < track.m_sectors.getSize(); ++s)
    {
        hkUint8* sector = track.m_sectors[s]->m_data;
        const int used = track.getSectorBytesUsed(s);
        // Entries lie one after another and can differ in size, so the offset advances by each
        // entry's own m_entrySize and not by a fixed stride.
        for (int offset = 0; offset < used;)
        {
            hkpAgentEntry* entry = reinterpret_cast<hkpAgentEntry*>(sector + offset);
            track.prefetchAhead(s, offset, track.m_sectors.getSize());
            collideContinuousAgent(entry, input, output, this);
            // Stops at once and leaves the remaining entries uncollided; the memory state tells
            // the caller that the phase is incomplete.
            if (!memoryAvailable(0) || isOutOfMemory())
            {
                setOutOfMemory();
                hkMonitorStream::timerEnd("Et");
                return;
            }
            offset += entry->m_entrySize;
        }
    }
    hkMonitorStream::timerEnd("Et");
}

void hkpContinuousSimulation::broadPhaseUpdateToi(hkpEntity* const* entities, int numEntities,
                                                  hkpWorld* world, const volatile hkUint8* exportFlag)
{
    if (numEntities <= 0) return;
    BroadPhaseUpdateMode mode;
    mode.m_widenByExpansion = true;
    mode.m_lockBroadPhase = true;
    mode.m_lockAgentChanges = true;
    mode.m_bytesPerNewPair = BYTES_PER_NEW_AGENT_TOI;
    mode.m_exportFlag = exportFlag;
    broadPhaseUpdate(entities, numEntities, world, mode);
}

void hkpContinuousSimulation::collideInternal(const hkpStepInfo& stepInfo)
{
    if (m_previousStepResult != HK_STEP_RESULT_SUCCESS)
    {
        // A failed step is collided again from scratch: its impacts will be found again.
        m_toiEvents.removeIf([](const hkpToiEventQueue::Entry&) { return true; },
                             [this](hkpToiEventQueue::Entry& e) { informToiRemoved(e.m_event); });
        // With the queue emptied, old stamps have nothing left to be compared with.
        m_solvedStamps.clear();
    }
    hkpSimulation::collideInternal(stepInfo);
}

void hkpContinuousSimulation::collideEntitiesBroadPhase(hkpEntity* const* entities, int numEntities)
{
    broadPhaseUpdateToi(entities, numEntities, m_world);
}

void hkpContinuousSimulation::collideIslandNarrowPhase(hkpSimulationIsland* island,
                                                       hkpProcessCollisionInput& input)
{
    collideIslandContinuous(island, input);
}

void hkpContinuousSimulation::collideEntitiesNarrowPhaseToi(hkpEntity** entities, int numEntities,
                                                            hkpProcessCollisionInput& input)
{
    if (numEntities <= 0) return;
    hkMonitorStream::timerBegin("TtNarrowPhaseTOI");
    hkpSimulationIsland* island = entities[0]->getSimulationIsland();
    const int numMarks = island ? island->m_entities.getSize() : 0;
    // One byte for each entity of the island, indexed by storage index, gives a constant-time test
    // of whether a partner has already had its turn.
    hkpStackScratch<hkUint8> marks(numMarks);
    marks.zero(numMarks);
    hkpProcessCollisionOutput output(nullptr);
    for (int i = 0; i < numEntities && !isOutOfMemory(); ++i)
    {
        hkpEntity* entity = entities[i];
        // The mark is set before the links are walked. For listed bodies A and B, the pair runs
        // during A's turn, when B is still unmarked; during B's turn A is marked and the pair is
        // skipped. A partner from another island has no mark here, so its pair is run.
        if (entity->getSimulationIsland() == island) marks.m_data[entity->m_storageIndex] = 1;
        hkArray<hkpLinkedCollidable::CollisionEntry>& links = entity->getCollidable()->getCollisionEntries();
        for (int k = 0; k < links.getSize(); ++k)
        {
            hkpAgentEntry* entry = links[k].m_agentEntry;
            hkpEntity* partner = entityOf(links[k].m_partner);
            // A pair of two listed entities is taken from the side listed first.
            if (partner->getSimulationIsland() == island && marks.m_data[partner->m_storageIndex] != 0)
                continue;
            // The output is shared by all pairs and starts without an owner, so the owner has to
            // be set for each entry before its contacts are processed.
            output.m_constraintOwner = hkpSimulationIslandAccess::getAgentConstraintOwner(
                ownerIslandOf(entityOf(entry->m_collidableA), entityOf(entry->m_collidableB)));
            hkpAgentTrack::invalidateTim(entry, input);
            collideContinuousAgent(entry, input, output, this);
            if (isOutOfMemory()) break;
        }
    }
    hkMonitorStream::timerEnd("Et");
}

void hkpContinuousSimulation::collideAgentEntriesToi(hkpAgentEntry* const* entries, int numEntries,
                                                     hkpProcessCollisionInput& input,
                                                     hkpSimulationIsland* island, bool addToiEvents)
{
    if (numEntries <= 0) return;
    hkpProcessCollisionOutput output(hkpSimulationIslandAccess::getAgentConstraintOwner(island));
    const hkpCollisionQualityInfo* savedQuality = input.m_collisionQualityInfo;
    const hkUint32 savedFlags = input.m_qualityFlags;
    for (int i = 0; i < numEntries; ++i)
    {
        hkpAgentTrack::invalidateTim(entries[i], input);
        // The fixed quality index replaces the entry's own m_qualityIndex. A failure only leaves
        // the loop, so the input's quality fields are still restored below; the caller learns of
        // it from the memory state.
        if (!collideEntry(entries[i], input, output, EXPANSION_QUALITY_INDEX, addToiEvents ? this : nullptr))
            break;
    }
    input.m_collisionQualityInfo = savedQuality;
    input.m_qualityFlags = savedFlags;
}

// Time.

hkpStepResult hkpContinuousSimulation::advanceTime()
{
    hkMonitorStream::timerBegin("TtSimulate");
    if (m_previousStepResult != HK_STEP_RESULT_SUCCESS)
    {
        // Clears the memory state first, so the step resumes once memory is back.
        hkMonitorStream::timerBegin("TtreCollideAfterStepFailure");
        const hkpStepResult result = reCollideAfterStepFailure();
        hkMonitorStream::timerEnd("Et");
        if (result != HK_STEP_RESULT_SUCCESS)
        {
            hkMonitorStream::timerEnd("Et");
            m_toiQueueWarned = false;
            return result;
        }
    }
    const hkReal frameEnd = calcFrameEndTime();
    if (!m_toiEvents.isEmpty())
    {
        hkMonitorStream::timerBegin("TtTOIs");
        const hkpStepResult result = handleTois(frameEnd);
        hkMonitorStream::timerEnd("Et");
        if (result != HK_STEP_RESULT_SUCCESS)
        {
            hkMonitorStream::timerEnd("Et");
            m_toiQueueWarned = false;
            return recordFailure(result);
        }
    }
    m_previousStepResult = HK_STEP_RESULT_SUCCESS;
    // handleTois leaves the current time at the last event it handled, so it has to be moved on to
    // the frame end here.
    m_currentTime = frameEnd;
    // Cleared on every way out of this method, so that a later step can warn again.
    m_toiQueueWarned = false;
    hkMonitorStream::timerEnd("Et");
    // With a limit of 1.0, a frame ending at 0.9 does not notify the listeners and one ending at
    // 1.0 does. The marker -1 lies below every time from 0 up, so then each successful call
    // notifies them.
    if (m_simulateUntilTime <= m_currentTime && m_world->m_worldPostSimulationListeners.getSize() != 0)
    {
        hkMonitorStream::timerBegin("TtPostSimCb");
        m_world->firePostSimulation();
        hkMonitorStream::timerEnd("Et");
    }
    return HK_STEP_RESULT_SUCCESS;
}

hkpStepResult hkpContinuousSimulation::handleTois(hkReal frameEnd)
{
    hkpWorld* world = m_world;
    // The top is read afresh on each pass, because handling one event can add new ones that come
    // before those already waiting.
    for (;;)
    {
        // Events the sub-solves made stale are dropped when they come up.
        while (!m_toiEvents.isEmpty() && isOutOfDate(m_toiEvents.top()))
        {
            hkpToiEventQueue::Entry stale;
            m_toiEvents.pop(stale);
            informToiRemoved(stale.m_event);
        }
        // Events at or after the frame end stay for a later call.
        if (m_toiEvents.isEmpty() || !(m_toiEvents.top().m_event.m_time < frameEnd)) break;

        hkpToiEventQueue::Entry entry;
        m_toiEvents.pop(entry);
        m_currentTime = entry.m_event.m_time;
        // What is left of the step runs from the impact to the PSI time: an impact at 0.25 with a
        // PSI time of 1.0 leaves 0.75 to solve and re-collide.
        setStepInterval(hkpStepInfo(m_currentTime, m_currentPsiTime));

        world->lockCriticalOperations();
        simulateToi(world, entry.m_event, m_physicsDeltaTime);
        world->unlockCriticalOperations();
        ++m_toiCounter;

        // The event was popped before it was solved, so it is not retried after a failure. Stale
        // events are still swept out first, which keeps them from surviving into the resumed step.
        if (isOutOfMemory())
        {
            removeOutOfDateEvents();
            return HK_STEP_RESULT_MEMORY_FAILURE_DURING_TOI_SOLVE;
        }
    }
    // Events left for a later call may be stale without having reached the top, so they are swept
    // out before the stamps are forgotten.
    removeOutOfDateEvents();
    return HK_STEP_RESULT_SUCCESS;
}

// Mid-frame changes.

void hkpContinuousSimulation::resetCollisionInformationForEntities(hkpEntity** entities, int numEntities,
                                                                   hkpWorld* world, bool skipAgents)
{
    hkpSimulation::resetCollisionInformationForEntities(entities, numEntities, world, skipAgents);
    // Done whatever skipAgents says, since an impact predicted from the old motion no longer holds
    // even when the agents are left alone.
    removeToiEventsOfEntities(entities, numEntities);
}

void hkpContinuousSimulation::reintegrateAndRecollideEntities(hkpEntity** entities, int numEntities,
                                                              hkpWorld* world, int mode)
{
    hkpProcessCollisionInput* input = world->m_collisionInput;
    world->lockCriticalOperations();
    // The input's interval is borrowed for the time from now to the PSI time and put back at the
    // end. A world without a collision input can still be reintegrated, but its narrow phase is
    // skipped.
    const hkpStepInfo savedInterval = input ? input->m_stepInfo : hkpStepInfo();
    const hkpStepInfo stepInfo(m_currentTime, m_currentPsiTime);
    if (input) input->m_stepInfo = stepInfo;

    if (mode & RR_MODE_REINTEGRATE)
    {
        for (int i = 0; i < numEntities; ++i)
        {
            // The sweep starts again from where the body is at the current time.
            hkMotionState& state = *entities[i]->getMotion()->getMotionState();
            const hkSweptTransform& sweep = state.getSweptTransform();
            // An inverse of 0 means the body has no sweep to cut. An interpolation value of 0.5
            // means the body is halfway through its sweep and is taken back to that pose; at 1 or
            // more the sweep is already over by the current time and is left as it is.
            if (sweep.getInvDeltaTime() != 0.0f && sweep.getInterpolationValue(m_currentTime) < 1.0f)
                state.backStepToTime(m_currentTime);
        }
        hkpMotionIntegrateUtil::integrateMotionsFromVelocities(
            stepInfo, entities, numEntities, hkpMotionIntegrateUtil::getEntityMotionOffset(),
            &m_numVelocityResets);
        // The boxes must follow the new sweeps before the broad phase below uses them to find
        // pairs.
        hkpMotionIntegrateUtil::recomputeAabbs(entities, numEntities);
    }
    // Has to come before the re-collision, which queues fresh impacts for these same entities; run
    // afterwards, it would throw those away along with the old ones.
    resetCollisionInformationForEntities(entities, numEntities, world, true);
    if (mode & RR_MODE_RECOLLIDE_BROADPHASE) broadPhaseUpdateToi(entities, numEntities, world);
    if ((mode & RR_MODE_RECOLLIDE_NARROWPHASE) && input)
        processAgentsOfEntities(entities, numEntities, *input, collideContinuousAgent, FIND_CONTACTS_DEFAULT);
    world->unlockCriticalOperations();
    if (input) input->m_stepInfo = savedInterval;
}
