// The discrete step plus continuous collision handling. During the collide phase the agents of fast or
// high-quality pairs report the earliest time of impact within the step; each report becomes an event in
// the queue. advanceTime then handles the events in time order: the bodies of an event go back to their
// pose at its time, a local sub-solve resolves the impact, the solved bodies are integrated to the end of
// the step and collided again over the rest of it, which may add later events.
//
// The queue starts with the world's sizeOfToiEventQueue and grows past it (no event is ever dropped);
// a step in which it goes past that size is reported once through the message hook.
#pragma once

#include "physics/base/container/hkPointerMap.h"
#include "physics/dispatch/hkpCollisionDispatcher.h"
#include "physics/dynamics/world/simulation/hkpSimulation.h"
#include "physics/dynamics/world/simulation/hkpToiEventQueue.h"
#include "physics/dynamics/world/simulation/hkpToiResourceMgr.h"

class hkpSimulationIsland;
class hkStatisticsCollector;

class hkpContinuousSimulation : public hkpSimulation
{
public:
    enum : hkUint32
    {
        TOI_QUEUE_FULL_WARNING_ID = 0xf0323454
    };
    // The warning of a step whose events went past the configured queue size.
    static const char* const TOI_QUEUE_FULL_TEXT;
    static const char* const SOURCE_FILE;
    // Bytes asked of the memory manager for every new broad-phase pair of the continuous update.
    static constexpr int BYTES_PER_NEW_AGENT_TOI = 1024;
    // The time of an agent output that found no impact.
    static constexpr hkReal NO_TOI = 3.40282e38f;
    // The dispatcher's quality record with which the group expansion collides its entries.
    static constexpr int EXPANSION_QUALITY_INDEX = hkpCollisionDispatcher::IMPACT_QUALITY_INFO;

    explicit hkpContinuousSimulation(hkpWorld* world);
    ~hkpContinuousSimulation() override;

    void calcContentStatistics(hkStatisticsCollector* collector) override;

    hkpStepResult advanceTime() override;
    // The discrete reset, then the events of the entities leave the queue.
    void resetCollisionInformationForEntities(hkpEntity** entities, int numEntities, hkpWorld* world,
                                              bool skipAgents = false) override;
    // The agent is about to go: its events leave the queue.
    void removeAgentNotification(hkpAgentEntry* entry) override { removeToiEventsOfAgent(entry); }
    void reintegrateAndRecollideEntities(hkpEntity** entities, int numEntities, hkpWorld* world,
                                         int mode) override;
    void collideInternal(const hkpStepInfo& stepInfo) override;
    // The world's time reset: the events move with the time line.
    void warpTime(hkReal shift) override { shiftToiEventTimes(shift); }

    // Removes every event whose contact manager is the entry's.
    virtual void removeToiEventsOfAgent(hkpAgentEntry* entry);
    // Adds delta to every event's time.
    virtual void shiftToiEventTimes(hkReal delta);
    // Re-collides the entities (all in the island of the first) after an impact over the collision input's
    // interval; each pair once; new impacts become events.
    virtual void collideEntitiesNarrowPhaseToi(hkpEntity** entities, int numEntities,
                                               hkpProcessCollisionInput& input);
    // Handles one event: asks the resource manager, sub-solves the bodies around the impact, removes the
    // out-of-date events of the solved bodies and re-collides them.
    virtual void simulateToi(hkpWorld* world, hkpToiEvent& event, hkReal physicsDeltaTime);
    // Collides the given agent entries over the input's interval with the dispatcher's quality record 6
    // and hands their points to their contact managers; with addToiEvents their impacts become events
    // (the group expansion of the sub-solve passes false).
    virtual void collideAgentEntriesToi(hkpAgentEntry* const* entries, int numEntries,
                                        hkpProcessCollisionInput& input, hkpSimulationIsland* island,
                                        bool addToiEvents);
    // Queues the impact of the output (its time-of-impact record) for the entry's pair, under
    // m_toiQueueLock when the simulation has one.
    virtual void addToiEvent(const hkpProcessCollisionOutput& output, const hkpAgentEntry& entry);

    // Removes every event whose first or second entity is one of the entities.
    void removeToiEventsOfEntities(hkpEntity* const* entities, int numEntities);
    // Handles the queued events before frameEnd, earliest first; answers 0, or
    // HK_STEP_RESULT_MEMORY_FAILURE_DURING_TOI_SOLVE when memory ran out (the failed event is gone).
    hkpStepResult handleTois(hkReal frameEnd);
    // The continuous narrow phase of one island: every agent entry of its track in track order.
    void collideIslandContinuous(hkpSimulationIsland* island, const hkpProcessCollisionInput& input);
    // The broad-phase update of the continuous simulation: each box is widened by its expansion, the
    // broad phase's lock is held during its update, and agents are made under the world's
    // modifyConstraintCriticalSection. With an export flag holding 0, waits until another thread has
    // set it to 1 or 2.
    static void broadPhaseUpdateToi(hkpEntity* const* entities, int numEntities, hkpWorld* world,
                                    const volatile hkUint8* exportFlag = nullptr);
    // The agent function of the continuous collide and re-collisions: runs the entry with its own quality
    // record, hands its points to its contact manager and queues its time of impact.
    static void collideContinuousAgent(hkpAgentEntry* entry, const hkpProcessCollisionInput& input,
                                       hkpProcessCollisionOutput& output, hkpSimulation* simulation);

    const hkpToiEventQueue& getToiEvents() const { return m_toiEvents; }
    hkpToiResourceMgr* getToiResourceMgr() const { return m_toiResourceManager; }
    // Installs another manager (the simulation takes a reference and gives up the old one).
    void setToiResourceMgr(hkpToiResourceMgr* manager);

    hkpToiEventQueue m_toiEvents;
    hkpToiResourceMgr* m_toiResourceManager;
    // Events handled since construction.
    hkUint32 m_toiCounter = 0;
    // The configured queue size: the starting capacity and the warning's threshold.
    hkInt32 m_toiQueueWarningSize;
    // Serialises addToiEvent; made for a multithreaded world (whose agents run on several threads).
    hkMutex* m_toiQueueLock = nullptr;

protected:
    // Runs one entry with the dispatcher's quality record qualityIndex and hands its points to its
    // manager; with a queue, its impact is queued there. Answers false when memory ran out (the memory
    // state is then set).
    static bool collideEntry(hkpAgentEntry* entry, hkpProcessCollisionInput& input,
                             hkpProcessCollisionOutput& output, int qualityIndex,
                             hkpContinuousSimulation* queue);
    void collideEntitiesBroadPhase(hkpEntity* const* entities, int numEntities) override;
    void collideIslandNarrowPhase(hkpSimulationIsland* island, hkpProcessCollisionInput& input) override;
    // The sub-solve of one event: 0 when bodies were solved (they are listed in solvedOut, their state
    // bytes 16), 1 when the impact needed no solve.
    int solveToiEvent(hkpToiResources& resources, hkpToiEvent& event, const hkpStepInfo& stepInfo,
                      const hkpSolverInfo& solverInfo, hkArray<hkpEntity*>& solvedOut, hkUint8* entityStates);
    // Whether one of the event's entities was solved after the event was queued.
    bool isOutOfDate(const hkpToiEventQueue::Entry& entry) const;
    // Tells the event's contact manager that its impact is dropped.
    void informToiRemoved(hkpToiEvent& event);
    // Removes the out-of-date events (those the sub-solves made stale but left queued).
    void removeOutOfDateEvents();
    // Queues the impact an agent run of the entry found (the caller holds the lock where one is needed).
    void queueToiEvent(const hkpProcessCollisionOutput::ToiInfo& toi, const hkpAgentEntry& entry);

    // Raised by every sub-solve that solved bodies; an event is out of date when one of its entities has
    // a larger solved stamp than the event.
    hkUint32 m_toiStamp = 0;
    hkPointerMap<const hkpEntity*, hkUint32> m_solvedStamps;
    bool m_toiQueueWarned = false;
};
