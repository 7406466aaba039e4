// The world's stepping strategy. The discrete simulation integrates (solves the active islands and moves
// their bodies), collides (broad phase, then the narrow phase of each active island) and advances time;
// the continuous one adds time-of-impact handling and the multithreaded one spreads the work over threads.
//
// A step that runs short of physics memory stops at a defined point, records the phase that failed in
// m_previousStepResult, and the next stepDeltaTime resumes from that phase instead of starting a new step.
#pragma once

#include "physics/base/object/hkReferencedObject.h"
#include "physics/base/thread/hkMutex.h"
#include "physics/dynamics/world/hkpWorld.h"

struct hkpAgentEntry;
class hkpSimulationIsland;
class hkpProcessCollisionInput;
class hkpProcessCollisionOutput;

class hkpSimulation : public hkReferencedObject
{
public:
    enum LastProcessingStep
    {
        INTEGRATE = 0,
        COLLIDE = 1
    };
    enum FindContacts
    {
        FIND_CONTACTS_DEFAULT = 0,
        FIND_CONTACTS_EXTRA = 1
    };
    // Bit mask of reintegrateAndRecollideEntities.
    enum ReintegrationRecollideMode
    {
        RR_MODE_REINTEGRATE = 1,
        RR_MODE_RECOLLIDE_BROADPHASE = 2,
        RR_MODE_RECOLLIDE_NARROWPHASE = 4,
        RR_MODE_ALL = 7
    };
    enum : hkUint32
    {
        // Reported once per run, the first time a step runs short of memory.
        MEMORY_FAILURE_WARNING_ID = 0x53C94B50
    };
    // Bytes asked of the memory manager for every new broad-phase pair before its agent is created.
    static constexpr int BYTES_PER_NEW_AGENT = 640;

    // The agent function of processAgentsOfEntities: runs one agent entry of the entity whose links are
    // walked, with the output's constraint owner already set.
    typedef void (*AgentFunction)(hkpAgentEntry* entry, const hkpProcessCollisionInput& input,
                                  hkpProcessCollisionOutput& output, hkpSimulation* simulation);

    explicit hkpSimulation(hkpWorld* world);
    // For a loaded simulation (the loader's record keeps its loaded values).
    explicit hkpSimulation(hkFinishLoadedObjectFlag flag) : hkReferencedObject(flag), m_world(nullptr) {}
    ~hkpSimulation() override = default;

    virtual hkpStepResult stepDeltaTime(hkReal physicsDeltaTime);
    virtual hkpStepResult integrate(hkReal physicsDeltaTime);
    virtual hkpStepResult collide();
    virtual hkpStepResult advanceTime();
    // Re-collides bodies moved or added mid-frame over the interval.
    virtual void collideEntitiesDiscrete(hkpEntity** entities, int numEntities, hkpWorld* world,
                                         const hkpStepInfo& stepInfo, FindContacts findExtraContacts);
    // Forgets the cached collision state of the entities (their agents' time information, unless
    // skipAgents, and their integer boxes).
    virtual void resetCollisionInformationForEntities(hkpEntity** entities, int numEntities, hkpWorld* world,
                                                      bool skipAgents = false);
    // Notifications the continuous simulation uses; nothing here.
    virtual void removeAgentNotification(hkpAgentEntry*) {}
    // Redoes a step's integration and/or collision (ReintegrationRecollideMode bits) for the entities.
    virtual void reintegrateAndRecollideEntities(hkpEntity** entities, int numEntities, hkpWorld* world,
                                                 int mode);
    // The collide phase without its bookkeeping.
    virtual void collideInternal(const hkpStepInfo& stepInfo);
    // Every stored time moves by the shift (the world's time reset).
    virtual void warpTime(hkReal shift);

    // Runs agentFunction on every pair of the entities once (a pair of two listed entities from the first
    // one's side), stopping when memory runs out.
    void processAgentsOfEntities(hkpEntity** entities, int numEntities, const hkpProcessCollisionInput& input,
                                 AgentFunction agentFunction, FindContacts findExtraContacts);
    // Hands the entities' boxes to the broad phase and creates and removes agents for the pairs it
    // reports (no agent is created when memory is short; the memory state is then set).
    static void broadPhaseUpdate(hkpEntity* const* entities, int numEntities, hkpWorld* world);
    // How a broad-phase update differs from the discrete one (the continuous simulation's update).
    struct BroadPhaseUpdateMode
    {
        bool m_widenByExpansion = false; // each box grows by its expansion bytes
        bool m_lockBroadPhase = false;   // the broad phase's own lock around its update, when it has one
        bool m_lockAgentChanges = false; // the world's modifyConstraintCriticalSection around agent changes
        int m_bytesPerNewPair = BYTES_PER_NEW_AGENT;
        // When given and 0, the update waits (after the sweep, before agents change) until it is 1 or 2.
        const volatile hkUint8* m_exportFlag = nullptr;
        // When given, the found and lost pairs are appended here and no agent changes (the jobs of a
        // multithreaded step leave them to the step's master).
        hkArray<hkpBroadPhasePair>* m_collectNewPairs = nullptr;
        hkArray<hkpBroadPhasePair>* m_collectLostPairs = nullptr;
    };
    static void broadPhaseUpdate(hkpEntity* const* entities, int numEntities, hkpWorld* world,
                                 const BroadPhaseUpdateMode& mode);
    // The agent function of the discrete collide: runs the entry and hands its points to its manager.
    static void collideDiscreteAgent(hkpAgentEntry* entry, const hkpProcessCollisionInput& input,
                                     hkpProcessCollisionOutput& output, hkpSimulation* simulation);

    hkpWorld* m_world;
    hkUint32 m_determinismCheckFrameCounter = 0;
    hkReal m_currentTime = 0.0f;
    hkReal m_currentPsiTime = 0.0f;
    hkReal m_physicsDeltaTime = 0.0f;
    hkReal m_simulateUntilTime = -1.0f;
    hkReal m_frameMarkerPsiSnap = 0.0001f;
    hkInt32 m_previousStepResult = HK_STEP_RESULT_SUCCESS;
    LastProcessingStep m_lastProcessingStep = COLLIDE;
    // Bodies whose velocities ran away (not finite, or a component of 1e6 or more) and were set to zero.
    hkUint32 m_numVelocityResets = 0;

protected:
    // The time advanceTime advances to: the PSI time, or the frame marker when it lies before it (the
    // marker snaps to the PSI time when within m_frameMarkerPsiSnap).
    hkReal calcFrameEndTime();
    void integrateIslands(const hkpStepInfo& stepInfo);
    // The two halves of collideInternal (the world is locked): the broad-phase update of the entities of
    // one active island, and an active island's narrow phase.
    virtual void collideEntitiesBroadPhase(hkpEntity* const* entities, int numEntities);
    virtual void collideIslandNarrowPhase(hkpSimulationIsland* island, hkpProcessCollisionInput& input);
    hkpStepResult reCollideAfterStepFailure();
    // Clears the memory manager's out-of-memory state before a failed phase is run again, so that one
    // shortage does not fail every later step; the phase sets it again while memory stays short.
    void clearMemoryStateForResume();
    // Records a failed phase; the simulation reports its first failure once.
    hkpStepResult recordFailure(hkpStepResult result);
    static bool isOutOfMemory();
    static void setOutOfMemory();
    void setStepInterval(const hkpStepInfo& stepInfo);
    // Re-creates the agents of overlapping pairs that a failed broad-phase update left without one.
    static void repairMissingAgents(hkpWorld* world);
    // Probes a pair with contact points at three rotations of the entity to find further points.
    void findExtraContacts(hkpEntity* entity, hkpAgentEntry* entry, const hkpProcessCollisionInput& input,
                           hkpProcessCollisionOutput& output, AgentFunction agentFunction);

    bool m_memoryFailureReported = false;
};
