// The container of one physics simulation: its simulation, broad phase, collision input and filters, the
// islands with the world's fixed body, phantoms, listener lists, the queue of changes that arrive while it
// is locked, the solver parameters and the maintenance manager.
#pragma once

#include "physics/base/container/hkArray.h"
#include "physics/base/math/hkUFloat8.h"
#include "physics/base/memory/hkMemoryClasses.h"
#include "physics/base/object/hkReferencedObject.h"
#include "physics/base/thread/hkMultiThreadCheck.h"
#include "physics/constraint/solver/hkpSolverInfo.h"
#include "physics/dispatch/hkpCollisionInterface.h"
#include "physics/dynamics/world/hkpEntityWorldInterface.h"
#include "physics/dynamics/world/hkpWorldCinfo.h"
#include "physics/dynamics/world/hkpWorldOperation.h"
#include "physics/dynamics/world/listener/hkpWorldListeners.h"

class hkAabb;
class hkJobQueue;
class hkMutex;
class hkpAction;
class hkpBroadPhase;
class hkpBroadPhaseBorder;
class hkpBroadPhaseHandle;
class hkpBroadPhaseListener;
class hkpBroadPhasePairDispatcher;
class hkpCollisionDispatcher;
class hkpCollisionFilter;
class hkpConstraintInstance;
class hkpConvexListFilter;
class hkpPhantom;
class hkpPhysicsSystem;
class hkpConstraintData;
class hkpRigidBody;
class hkpSimulation;
class hkpSimulationIsland;
class hkpWorldMaintenanceMgr;
class hkpWorldOperationQueue;
class hkWorldMemoryWatchDog;

enum hkpStepResult
{
    HK_STEP_RESULT_SUCCESS = 0,
    HK_STEP_RESULT_MEMORY_FAILURE_BEFORE_INTEGRATION = 1,
    HK_STEP_RESULT_MEMORY_FAILURE_DURING_COLLIDE = 2,
    HK_STEP_RESULT_MEMORY_FAILURE_DURING_TOI_SOLVE = 3,
    // The step was refused, the world untouched: its time was not a finite number of seconds, or negative.
    HK_STEP_RESULT_INVALID_DELTA_TIME = 4
};

// The tokens a multithreaded world hands to the threads that take part in its step: the first is the
// step's master. More threads get the values after the sixth.
enum hkpThreadToken : int
{
    HK_THREAD_TOKEN_FIRST = 0,
    HK_THREAD_TOKEN_SECOND = 1,
    HK_THREAD_TOKEN_THIRD = 2,
    HK_THREAD_TOKEN_FOURTH = 3,
    HK_THREAD_TOKEN_FIFTH = 4,
    HK_THREAD_TOKEN_SIXTH = 5
};

enum hkpUpdateCollisionFilterOnEntityMode
{
    HK_UPDATE_FILTER_ON_ENTITY_FULL_CHECK = 0,
    HK_UPDATE_FILTER_ON_ENTITY_DISABLE_ENTITY_ENTITY_COLLISIONS_ONLY = 1
};

class alignas(16) hkpWorld : public hkReferencedObject, public hkpEntityWorldInterface
{
public:
    enum : hkUint32
    {
        SDK_VERSION = 50500,
        VERSION_MISMATCH_ID = 0x53C94B42,
        VERSION_MISMATCH_LINE = 2638,
        INVALID_SIMULATION_TYPE_ID = 0x53C94B43,
        INVALID_SOLVER_VALUE_ID = 0x53C94B44,
        INVALID_EXTENTS_ID = 0x53C94B45,
        ALLOCATION_FAILED_ID = 0x53C94B46,
        OPERATION_DROPPED_ID = 0x53C94B52, // no memory for a queued operation's block
        INVALID_DELTA_TIME_ID = 0x53C94B60,
        HUGE_BROAD_PHASE_ID = 0x53C94B62,
        ENTITY_OUTSIDE_BROAD_PHASE_ID = 0x53C94B63,
        FOREIGN_BORDER_ID = 0x53C94B66,
        CONSTRAINT_REFUSED_ID = 0x53C94B67, // a constraint that cannot be solved, refused by addConstraint
        ACTION_REFUSED_ID = 0x53C94B68,     // an action naming an entity that is not in this world
        MUTEX_SPIN_COUNT = 4000,
        MULTITHREAD_CHECK_DISABLED = 0xFFFFFFD1u
    };
    static const char* const SOURCE_FILE;
    // A broad phase this wide or wider on an axis is warned about: its 16-bit integer steps are about 150
    // wide, and every two bodies that close to each other overlap in it.
    static constexpr hkReal LARGEST_SENSIBLE_BROAD_PHASE_SIZE = 1e7f;
    // The longest step the world takes: a body anywhere within half the float range, moving at the largest
    // speed a motion can hold (hkUFloat8::MAX_VALUE, which also bounds what the solver lets through), is
    // still within the float range after it. A longer step is refused as a step that is not a number is.
    static constexpr hkReal MAX_DELTA_TIME = 3.40282347e38f / (2.0f * hkUFloat8::MAX_VALUE);

    // A world's block carries the world memory class, its own among the library's objects.
    static void* operator new(size_t nbytes) noexcept
    {
        return allocateCounted(nbytes, HK_MEMORY_CLASS_WORLD);
    }
    static void operator delete(void* p, size_t nbytes)
    {
        deallocateCounted(p, nbytes, HK_MEMORY_CLASS_WORLD);
    }
    static void* operator new(size_t, void* place) noexcept { return place; }
    static void operator delete(void*, void*) {}

    // The broad phase every world is made with: (minimum, maximum, number of markers).
    typedef hkpBroadPhase* (*BroadPhaseFactory)(const hkVector4& worldMin, const hkVector4& worldMax,
                                                int numMarkers);
    static BroadPhaseFactory s_broadPhaseFactory;

    // A world from the record. Invalid values are reported and replaced by their defaults; a world whose
    // parts could not be allocated refuses to step (result 1) rather than crash.
    hkpWorld(const hkpWorldCinfo& info, hkUint32 sdkVersion = SDK_VERSION);
    explicit hkpWorld(hkFinishLoadedObjectFlag flag);
    ~hkpWorld() override;

    void getCinfo(hkpWorldCinfo& info) const;
    void calcContentStatistics(hkStatisticsCollector* collector) override;

    // Stepping (forwards to the simulation, then the memory watchdog after a success).
    hkpStepResult stepDeltaTime(hkReal deltaTime);
    void integrate(hkReal deltaTime);
    void collide();
    hkpStepResult advanceTime();
    void reintegrateAndRecollideEntities(hkpEntity** entities, int numEntities, int mode);
    hkReal getCurrentTime() const;
    hkReal getCurrentPsiTime() const;
    void setFrameTimeMarker(hkReal frameDeltaTime);
    bool isSimulationAtMarker() const;
    bool isSimulationAtPsi() const;
    // Forwards to the multithreaded simulation; nothing (or the first token, or null) for the other
    // simulations.
    void beginMultithreadedStep(hkReal deltaTime);
    hkpStepResult processMultithreadedStep(hkpThreadToken threadToken);
    void finishMultithreadedStep();
    hkpThreadToken takeThreadToken();
    void resetThreadTokens();
    hkJobQueue* getSimulationJobQueue();
    void getMultithreadedSetting(hkInt32& settingOut) const;
    void setMultithreadedSetting(hkInt32 setting);

    // The largest solver buffer any active island needs; 0 without active islands.
    int calcRequiredSolverBufferSize() const;
    // False when the world's parts could not all be allocated: it then never steps.
    bool isUsable() const { return m_usable; }

    const hkVector4& getGravity() const { return m_gravity; }
    void setGravity(const hkVector4& gravity) { m_gravity = gravity; }
    hkWorldMemoryWatchDog* getMemoryWatchDog() const { return m_memoryWatchDog; }
    void setMemoryWatchDog(hkWorldMemoryWatchDog* watchDog);
    hkpBroadPhaseBorder* getBroadPhaseBorder() const { return m_broadPhaseBorder; }
    // The old border takes its phantoms out of the world and is released; the new one (made for this
    // world, or null for none) is kept with a reference. A border made for another world is refused
    // (reported) and nothing changes.
    void setBroadPhaseBorder(hkpBroadPhaseBorder* border);
    hkpBroadPhase* getBroadPhase() const { return m_broadPhase; }
    hkpSimulation* getSimulation() const { return m_simulation; }
    hkpRigidBody* getFixedRigidBody() const { return m_fixedRigidBody; }
    hkpSimulationIsland* getFixedIsland() const { return m_fixedIsland; }
    const hkArray<hkpSimulationIsland*>& getActiveSimulationIslands() const
    {
        return m_activeSimulationIslands;
    }
    const hkpStepInfo& getStepInfo() const { return m_dynamicsStepInfo.m_stepInfo; }
    // Objects the shift pushed against the border of the broad phase's space are listed in clampedOut.
    void shiftBroadPhase(const hkVector4& shift, hkVector4& effectiveShiftOut,
                         hkArray<hkpBroadPhaseHandle*>& clampedOut);

    // Locking and the pending-operation queue.
    void lockCriticalOperations() override { ++m_criticalOperationsLockCount; }
    void unlockCriticalOperations();
    void queueOperation(const hkpWorldOperation::BaseOperation& operation);
    void executePendingOperations();
    bool areCriticalOperationsLocked() const { return m_criticalOperationsLockCount != 0; }
    void blockExecutingPendingOperations(bool block) { m_blockExecutingPendingOperations = block; }
    void lockWorld();
    void unlockWorld();
    bool isWorldLocked() const;
    void lockForConstraintUpdate();
    void unlockForConstraintUpdate();

    // Entities: each queued while the world is locked (an add then answers null, a remove false). An
    // added entity gets the next uid, one world reference, an island, its broad-phase entry and agents
    // for its overlapping pairs.
    hkpEntity* addEntity(hkpEntity* entity, int activation = 1);
    bool removeEntity(hkpEntity* entity);
    void addEntityBatch(hkpEntity* const* entities, int numEntities, int activation);
    void removeEntityBatch(hkpEntity* const* entities, int numEntities);
    // Wakes the islands of the entities whose broad-phase boxes overlap the box.
    void activateRegionAroundAabb(const hkAabb& aabb);
    // Re-reads the entity's box into the broad phase (tests and the step move bodies by hand).
    void updateEntityBroadPhase(hkpEntity* entity) { updateBroadPhase(*entity); }

    // Constraints (attached to the island of their master entity, merging the two islands) and actions
    // (kept in their entities' island, which they merge). Each queued while the world is locked. An action
    // is added only while every entity it names is in this world (else refused with ACTION_REFUSED_ID and
    // null answered), at once or when its queued add runs. A
    // constraint is first checked, locked or not: one without entity A or data, one that joins a body to
    // itself, or one whose data is not sound (hkpConstraintData::checkSettings) is refused with a warning
    // (CONSTRAINT_REFUSED_ID) that says why, and null is answered. The batch form adds each of the given
    // constraints so, the sound ones added (or queued) and the others refused.
    hkpConstraintInstance* addConstraint(hkpConstraintInstance* constraint);
    void addConstraintBatch(hkpConstraintInstance* const* constraints, int numConstraints);
    bool removeConstraint(hkpConstraintInstance* constraint);
    hkpAction* addAction(hkpAction* action);
    void removeAction(hkpAction* action);
    // Whole groups: a system's constraints, actions, bodies and phantoms leave the world; the world's
    // contents as systems (a first, inactive one with the fixed and sleeping bodies when there are any,
    // then one with the active bodies, the phantoms other than the border's, the constraints other than
    // contacts and the actions).
    void removePhysicsSystem(const hkpPhysicsSystem* system);
    void getWorldAsSystems(hkArray<hkpPhysicsSystem*>& systemsOut) const;
    hkpConstraintInstance* createAndAddConstraint(hkpEntity* entityA, hkpEntity* entityB,
                                                  hkpConstraintData* data);
    // Moves an action between its entities' islands; with no other entity outside the fixed island a
    // detached action stays where it is.
    void detachActionFromEntity(hkpAction* action, hkpEntity* entity);
    void attachActionToEntity(hkpAction* action, hkpEntity* entity);
    // Runs the agents of the entities' pairs for a zero-length step at the current time.
    void collideEntitiesAtCurrentTime(hkpEntity* const* entities, int numEntities);
    void collideAllEntitiesAtCurrentTime();

    // Phantoms (each queued while the world is locked; an add then answers null, a remove false).
    hkpPhantom* addPhantom(hkpPhantom* phantom);
    bool removePhantom(hkpPhantom* phantom);
    void addPhantomBatch(hkpPhantom* const* phantoms, int numPhantoms);
    void removePhantomBatch(hkpPhantom* const* phantoms, int numPhantoms);
    // Queues a phantom's broad-phase move to the box (copied).
    void queuePhantomBroadPhaseUpdate(hkpPhantom* phantom, const hkAabb& aabb);
    void addPhantomToBroadPhase(hkpPhantom& phantom);
    void removePhantomFromBroadPhase(hkpPhantom& phantom);
    const hkArray<hkpPhantom*>& getPhantoms() const { return m_phantoms; }

    // Splits the islands that asked for it (the maintenance's split step) and applies the requested
    // activation changes.
    void splitRequestedIslands();
    void processDirtyIslands();

    // The material's response type when it is one of the eight known ones, else 0 (reported).
    int validResponseType(const hkpEntity* entity) const;
    // The entity's box as the broad phase holds it (half the collision tolerance around the shape).
    void calcBroadPhaseAabb(hkpEntity& entity, hkAabb& aabbOut) const;

    // Listener lists.
    void addActionListener(hkpActionListener* l) { m_actionListeners.pushBack(l); }
    void removeActionListener(hkpActionListener* l) { removeFromList(m_actionListeners, l); }
    void addEntityListener(hkpEntityListener* l) { m_entityListeners.pushBack(l); }
    void removeEntityListener(hkpEntityListener* l) { removeFromList(m_entityListeners, l); }
    void addPhantomListener(hkpPhantomListener* l) { m_phantomListeners.pushBack(l); }
    void removePhantomListener(hkpPhantomListener* l) { removeFromList(m_phantomListeners, l); }
    void addConstraintListener(hkpConstraintListener* l) { m_constraintListeners.pushBack(l); }
    void removeConstraintListener(hkpConstraintListener* l) { removeFromList(m_constraintListeners, l); }
    void addWorldDeletionListener(hkpWorldDeletionListener* l) { m_worldDeletionListeners.pushBack(l); }
    void removeWorldDeletionListener(hkpWorldDeletionListener* l)
    {
        removeFromList(m_worldDeletionListeners, l);
    }
    void addIslandActivationListener(hkpIslandActivationListener* l)
    {
        m_islandActivationListeners.pushBack(l);
    }
    void removeIslandActivationListener(hkpIslandActivationListener* l)
    {
        removeFromList(m_islandActivationListeners, l);
    }
    void addWorldPostSimulationListener(hkpWorldPostSimulationListener* l)
    {
        m_worldPostSimulationListeners.pushBack(l);
    }
    void removeWorldPostSimulationListener(hkpWorldPostSimulationListener* l)
    {
        removeFromList(m_worldPostSimulationListeners, l);
    }
    void addWorldPostIntegrateListener(hkpWorldPostIntegrateListener* l)
    {
        m_worldPostIntegrateListeners.pushBack(l);
    }
    void removeWorldPostIntegrateListener(hkpWorldPostIntegrateListener* l)
    {
        removeFromList(m_worldPostIntegrateListeners, l);
    }
    void addWorldPostCollideListener(hkpWorldPostCollideListener* l)
    {
        m_worldPostCollideListeners.pushBack(l);
    }
    void removeWorldPostCollideListener(hkpWorldPostCollideListener* l)
    {
        removeFromList(m_worldPostCollideListeners, l);
    }
    void addIslandPostIntegrateListener(hkpIslandPostIntegrateListener* l)
    {
        m_islandPostIntegrateListeners.pushBack(l);
    }
    void removeIslandPostIntegrateListener(hkpIslandPostIntegrateListener* l)
    {
        removeFromList(m_islandPostIntegrateListeners, l);
    }
    void addIslandPostCollideListener(hkpIslandPostCollideListener* l)
    {
        m_islandPostCollideListeners.pushBack(l);
    }
    void removeIslandPostCollideListener(hkpIslandPostCollideListener* l)
    {
        removeFromList(m_islandPostCollideListeners, l);
    }
    void addCollisionListener(hkpCollisionListener* l) { m_collisionListeners.pushBack(l); }
    void removeCollisionListener(hkpCollisionListener* l) { removeFromList(m_collisionListeners, l); }
    void addContactImpulseLimitBreachedListener(hkpContactImpulseLimitBreachedListener* l)
    {
        m_contactImpulseLimitBreachedListeners.pushBack(l);
    }
    void removeContactImpulseLimitBreachedListener(hkpContactImpulseLimitBreachedListener* l)
    {
        removeFromList(m_contactImpulseLimitBreachedListeners, l);
    }

    // Firing: each walks its list from the last entry to the first, skips nulls and compacts afterwards.
    void fireActionAdded(hkpAction* action);
    void fireActionRemoved(hkpAction* action);
    void fireEntityAdded(hkpEntity* entity);
    void fireEntityRemoved(hkpEntity* entity);
    void firePhantomAdded(hkpPhantom* phantom);
    void firePhantomRemoved(hkpPhantom* phantom);
    void firePhantomShapeSet(hkpPhantom* phantom);
    void fireConstraintAdded(hkpConstraintInstance* constraint);
    void fireConstraintRemoved(hkpConstraintInstance* constraint);
    void fireContactPointAdded(hkpContactPointAddedEvent& event);
    void fireContactPointConfirmed(hkpContactPointConfirmedEvent& event);
    void fireContactPointRemoved(hkpContactPointRemovedEvent& event);
    void fireContactProcess(hkpContactProcessEvent& event);
    void fireWorldDeleted();
    void fireIslandActivated(hkpSimulationIsland* island);
    void fireIslandDeactivated(hkpSimulationIsland* island);
    void firePostSimulation();
    void firePostIntegrate(const hkpStepInfo& stepInfo);
    void firePostCollide(const hkpStepInfo& stepInfo);
    void fireIslandPostIntegrate(hkpSimulationIsland* island, const hkpStepInfo& stepInfo);
    void fireIslandPostCollide(hkpSimulationIsland* island, const hkpStepInfo& stepInfo);
    void fireContactImpulseLimitBreached(const void* breachedLimits, int numBreachedLimits);
    // Drops the null entries of every listener list of the world, keeping the order of the others.
    void compactListenerLists();

    // hkpEntityWorldInterface.
    int getCriticalOperationsLockCount() const override { return m_criticalOperationsLockCount; }
    void queueOperation(const hkpEntityWorldOperation& operation) override;
    void unlockCriticalOperationsAndExecutePending() override { unlockCriticalOperations(); }
    int getEntityIslandActivity(const hkpEntity& entity) const override;
    void markEntityIslandActive(hkpEntity& entity) override;
    void deactivateEntityIsland(hkpEntity& entity) override;
    void getDeactivationCounters(hkUint8 countersOut[3]) const override;
    hkMutex* getPropertyMasterLock() const override { return m_propertyMasterLock; }
    const hkpCollisionInput* getCollisionInput() const override { return m_collisionInput; }
    hkUint32 getShapeTypeMask(int shapeType) const override;
    void removeEntityFromBroadPhase(hkpEntity& entity) override;
    void addEntityToBroadPhase(hkpEntity& entity) override;
    void resetCollisionInformation(hkpEntity& entity) override;
    void recollideMovedEntity(hkpEntity& entity) override;
    void updateBroadPhase(hkpEntity& entity) override;
    bool shouldActivateOnRigidBodyTransformChange() const override
    {
        return m_shouldActivateOnRigidBodyTransformChange;
    }
    void fireEntityShapeSet(hkpEntity& entity) override;
    void fireInactiveEntityMoved(hkpEntity& entity) override;
    void changeMotionType(hkpRigidBody& body, int motionType, int activation, int filterUpdateMode) override;

    // Fields, in the world's order.
    hkpSimulation* m_simulation = nullptr;
    hkVector4 m_gravity;
    hkpSimulationIsland* m_fixedIsland = nullptr;
    hkpRigidBody* m_fixedRigidBody = nullptr;
    hkArray<hkpSimulationIsland*> m_activeSimulationIslands;
    hkArray<hkpSimulationIsland*> m_inactiveSimulationIslands;
    hkArray<hkpSimulationIsland*> m_dirtySimulationIslands;
    hkpWorldMaintenanceMgr* m_maintenanceMgr = nullptr;
    hkWorldMemoryWatchDog* m_memoryWatchDog = nullptr;
    hkpBroadPhase* m_broadPhase = nullptr;
    hkpBroadPhasePairDispatcher* m_broadPhaseDispatcher = nullptr;
    hkpBroadPhaseListener* m_phantomBroadPhaseListener = nullptr;
    hkpBroadPhaseListener* m_entityEntityBroadPhaseListener = nullptr;
    hkpBroadPhaseListener* m_broadPhaseBorderListener = nullptr;
    void* m_multithreadedSimulationJobData = nullptr;
    hkpProcessCollisionInput* m_collisionInput = nullptr;
    hkpCollisionFilter* m_collisionFilter = nullptr;
    hkpCollisionDispatcher* m_collisionDispatcher = nullptr;
    hkpConvexListFilter* m_convexListFilter = nullptr;
    hkpWorldOperationQueue* m_pendingOperations = nullptr;
    hkInt32 m_pendingOperationsCount = 0;
    hkInt32 m_criticalOperationsLockCount = 0;
    hkInt32 m_criticalOperationsLockCountForPhantoms = 0;
    hkBool m_blockExecutingPendingOperations = false;
    hkBool m_criticalOperationsAllowed = true;
    void* m_pendingOperationQueues = nullptr;
    hkInt32 m_pendingOperationQueueCount = 1;
    hkMultiThreadCheck m_multiThreadCheck;
    hkBool m_processActionsInSingleThread = true;
    hkUint32 m_minDesiredIslandSize = 0;
    hkMutex* m_modifyConstraintCriticalSection = nullptr;
    hkMutex* m_worldLock = nullptr;
    hkMutex* m_islandDirtyListCriticalSection = nullptr;
    hkMutex* m_propertyMasterLock = nullptr;
    hkBool m_wantSimulationIslands = true;
    hkReal m_snapCollisionToConvexEdgeThreshold = 0.524f;
    hkReal m_snapCollisionToConcaveEdgeThreshold = 0.698f;
    hkBool m_enableToiWeldRejection = false;
    hkBool m_wantDeactivation = true;
    hkBool m_shouldActivateOnRigidBodyTransformChange = true;
    hkReal m_deactivationReferenceDistance = 0.02f;
    hkReal m_toiCollisionResponseRotateNormal = 0.2f;
    hkBool m_processToisMultithreaded = true;
    hkInt32 m_maxSectorsPerCollideTask = 4;
    hkInt32 m_maxEntriesPerToiCollideTask = 1;
    hkInt32 m_simulationType = hkpWorldCinfo::SIMULATION_TYPE_CONTINUOUS;
    hkUint32 m_lastEntityUid = 0xffffffffu;
    hkArray<hkpPhantom*> m_phantoms;
    hkArray<hkpActionListener*> m_actionListeners;
    hkArray<hkpEntityListener*> m_entityListeners;
    hkArray<hkpPhantomListener*> m_phantomListeners;
    hkArray<hkpConstraintListener*> m_constraintListeners;
    hkArray<hkpWorldDeletionListener*> m_worldDeletionListeners;
    hkArray<hkpIslandActivationListener*> m_islandActivationListeners;
    hkArray<hkpWorldPostSimulationListener*> m_worldPostSimulationListeners;
    hkArray<hkpWorldPostIntegrateListener*> m_worldPostIntegrateListeners;
    hkArray<hkpWorldPostCollideListener*> m_worldPostCollideListeners;
    hkArray<hkpIslandPostIntegrateListener*> m_islandPostIntegrateListeners;
    hkArray<hkpIslandPostCollideListener*> m_islandPostCollideListeners;
    hkArray<hkpCollisionListener*> m_collisionListeners;
    hkArray<hkpContactImpulseLimitBreachedListener*> m_contactImpulseLimitBreachedListeners;
    // Set while a multithreaded step's jobs run: they fire the world's lists on several threads at once,
    // so the firings leave the nulls of removed listeners in place and the step's end compacts the lists.
    hkBool m_listenersFiredInJobs = false;
    hkpBroadPhaseBorder* m_broadPhaseBorder = nullptr;
    // The current step followed by the solver information.
    struct alignas(16) DynamicsStepInfo
    {
        hkpStepInfo m_stepInfo;
        hkpSolverInfo m_solverInfo;
    } m_dynamicsStepInfo;
    hkVector4 m_broadPhaseExtents[2];
    hkInt32 m_broadPhaseNumMarkers = 0;
    hkInt32 m_sizeOfToiEventQueue = 250;
    hkInt32 m_broadPhaseQuerySize = 1024;
    hkInt32 m_broadPhaseUpdateSize = 512;
    hkInt8 m_contactPointGeneration = hkpWorldCinfo::CONTACT_POINT_REJECT_MANY;

    hkInt8 m_broadPhaseBorderMode = hkpWorldCinfo::BROADPHASE_BORDER_DO_NOTHING;
    // Without simulation islands every dynamic entity lives here: never split, never moved out of the
    // active list, never deactivated.
    hkpSimulationIsland* m_sharedIsland = nullptr;
    // The default contact-manager factory and the factories of the response types.
    hkpContactMgrFactory* m_contactMgrFactories[3] = {nullptr, nullptr, nullptr};

    // Queries and filter updates. The queries read the broad phase, filter and dispatcher and take no lock;
    // a collidable never reports itself.
    void getClosestPoints(const hkpCollidable* collidable, const hkpCollisionInput& input,
                          class hkpCdPointCollector& collector);
    void getPenetrations(const hkpCollidable* collidable, const hkpCollisionInput& input,
                         class hkpCdBodyPairCollector& collector);
    void castRay(const struct hkpWorldRayCastInput& input, class hkpRayHitCollector& collector) const;
    void castRay(const struct hkpWorldRayCastInput& input, struct hkpWorldRayCastOutput& output) const;
    void linearCast(const hkpCollidable* collidable, const struct hkpLinearCastInput& input,
                    class hkpCdPointCollector& castCollector,
                    class hkpCdPointCollector* startCollector = nullptr);
    // Brings agents and phantom overlaps into line with the filter (queued while the world is locked).
    void updateCollisionFilterOnEntity(hkpEntity* entity, int mode, int collectionMode);
    void updateCollisionFilterOnPhantom(hkpPhantom* phantom, int collectionMode);
    void updateCollisionFilterOnWorld(int mode, int collectionMode);
    // A null filter installs one that enables everything.
    void setCollisionFilter(hkpCollisionFilter* filter, bool runUpdate = true, int mode = 0,
                            int collectionMode = 0);
    hkpCollisionFilter* getCollisionFilter() const { return m_collisionFilter; }
    // Adds or removes the phantom's overlap with other (and other's, when it is a phantom) as the filter
    // says.
    static void updatePhantomOverlap(hkpPhantom* phantom, const hkpCollidable* other,
                                     const hkpCollisionFilter* filter);
    // Motion-type change of a body in this world: the body moves between the fixed island and the dynamic
    // islands with its constraints, actions and agents. A body that was never dynamic stays as it is
    // (reported as a warning).
    void changeMotionTypeInternal(hkpRigidBody* body, int motionType, int activation, int filterUpdateMode);
    // Rebuilds the entity's embedded motion as the new type; a dynamic motion is kept as the saved motion
    // while the entity is fixed or keyframed. world may be null.
    static void replaceMotion(hkpEntity* entity, int motionType, hkpWorld* world);
    enum : hkUint32
    {
        MOTION_TYPE_NOT_RESTORABLE_ID = 0x53C94B51
    };

private:
    template<typename T>
    static void removeFromList(hkArray<T*>& list, T* listener)
    {
        const int index = list.indexOf(listener);
        if (index >= 0) list[index] = nullptr;
    }
    void reportAllocationFailure(const char* what);
    void destroyIsland(hkpSimulationIsland* island);
    // The rest of an entity's removal once its broad-phase entry and agents are gone: callbacks, island,
    // the world's reference.
    void releaseEntityOutsideBroadPhase(hkpEntity* entity);
    bool m_usable = true;
};
