/*
 * Builds a world from its construction record, copies its settings back into such a record, and
 * takes the world apart again. Construction follows dependency: operation queue and broad phase,
 * dispatchers and filters, collision input, simulation, islands, then the fixed body, which goes
 * in through the ordinary addEntity. A failed allocation clears m_usable and construction carries
 * on round the gap. Destruction empties the queue and lifts the locks first, removes phantoms and
 * entities while the broad phase and dispatchers still exist, and only then releases those shared
 * parts.
 */
#include "physics/dynamics/world/hkpWorld.h"

#include "physics/base/error/hkMessageHook.h"
#include "physics/base/memory/hkMemory.h"
#include "physics/base/memory/hkThreadMemory.h"
#include "physics/base/monitor/hkMonitorStream.h"
#include "physics/base/object/hkStatisticsCollector.h"
#include "physics/base/thread/hkMutex.h"
#include "physics/collide/broadphase/hkp3AxisSweep.h"
#include "physics/collide/broadphase/hkpBroadPhasePairDispatcher.h"
#include "physics/collide/filter/hkpDefaultConvexListFilter.h"
#include "physics/collide/filter/hkpNullCollisionFilter.h"
#include "physics/collide/shape/hkpWeldingUtility.h"
#include "physics/collide/world/hkpRigidBodyCinfo.h"
#include "physics/dispatch/hkpCollisionAgent.h"
#include "physics/dispatch/hkpCollisionDispatcher.h"
#include "physics/dynamics/collide/hkpDynamicsContactMgr.h"
#include "physics/dynamics/collide/hkpEntityEntityBroadPhaseListener.h"
#include "physics/dynamics/collide/hkpNullContactMgr.h"
#include "physics/dynamics/entity/hkpRigidBody.h"
#include "physics/dynamics/island/hkpWorldConstraintEntityInterface.h"
#include "physics/dynamics/island/hkpWorldOperationUtil.h"
#include "physics/dynamics/phantom/hkpBroadPhaseBorder.h"
#include "physics/dynamics/phantom/hkpPhantomBroadPhaseListener.h"
#include "physics/dynamics/world/hkpSimulationIsland.h"
#include "physics/dynamics/world/hkpWorldMemoryWatchDog.h"
#include "physics/dynamics/world/hkpWorldOperationQueue.h"
#include "physics/dynamics/world/maintenance/hkpWorldMaintenanceMgr.h"
#include "physics/dynamics/world/simulation/hkpMultiThreadedSimulation.h"
#include "physics/dynamics/world/simulation/hkpSimulation.h"

#include <cstdio>
#include <initializer_list>
#include <limits>
#include <new>

const char* const hkpWorld::SOURCE_FILE = ".\\World\\hkpWorld.cpp";

// The broad phase is made through this replaceable pointer. A null pointer here counts as a failed
// allocation in the constructor, so the world is built but marked unusable.
hkpWorld::BroadPhaseFactory hkpWorld::s_broadPhaseFactory = &hkp3AxisSweep::create;

// The loader's records of the world and the simulations (hkpWorldLoadedTypes.cpp), filled with this file.
void hkpWorldFillLoadedTypeRecords();
namespace
{
// The comma expression runs the call during static initialisation and then yields true; the bool
// exists only to give the call a place to run.
const bool s_loadedTypeRecordsFilled = (hkpWorldFillLoadedTypeRecords(), true);
}

namespace
{
// Size and memory class of the job-data chunk. The destructor hands back the same two values, and
// a change to one side alone would return the chunk to the wrong pool.
const int kMultithreadedJobDataBytes = 32;
const int kMemoryClassWorld = 21;
// The 32-bit box conversion maps each extent onto [0, 2147352576].
const hkReal kAabb32Range = 2147352576.0f;
// The reciprocal of kAabb32Range: an extent multiplied by it gives the world width of one integer
// step. For an extent of 1000 that is about 4.66e-7.
const hkReal kAabb32InvRange = 4.656897e-10f;
const hkReal kDefaultStep = 0.016666668f;

// Stands in 9.81 when gravity is exactly zero, so the collision quality settings get a non-zero
// length even in a weightless world. Only the length is replaced; m_gravity itself stays zero.
hkReal gravityLengthOrDefault(const hkVector4& gravity)
{
    const hkReal length = gravity.length3();
    return length == 0.0f ? 9.81f : length;
}

template<typename T>
void addReferenceIfAny(T* object)
{
    if (object) object->addReference();
}

// Takes the pointer by reference and nulls it, so a second release of the same member does nothing
// and later teardown code sees the part as gone.
template<typename T>
void releaseIfAny(T*& object)
{
    if (object) object->removeReference();
    object = nullptr;
}

// Gives null instead of throwing when memory runs out; the constructor tests the result and
// reports it.
hkMutex* createLock()
{
    return new (std::nothrow) hkMutex(hkpWorld::MUTEX_SPIN_COUNT);
}

// A lock that was not made is null, and deleting null does nothing, so the destructor can call
// this for the locks that only the multithreaded world creates.
void deleteLock(hkMutex*& lock)
{
    delete lock;
    lock = nullptr;
}

// The values the world divides by, checked once: a bad value is reported and the default used.
struct ValidatedSolverCounts
{
    hkInt32 iterations;
    hkInt32 microSteps;
    hkVector4 extents[2];
};

// Works on copies and leaves the caller's record as it was. Bad counts and extents are replaced by
// the defaults with a warning, while a very large broad phase is only warned about and kept.
ValidatedSolverCounts validate(const hkpWorldCinfo& info)
{
    const hkpWorldCinfo defaults;
    ValidatedSolverCounts out{info.m_solverIterations,
                              info.m_solverMicroSteps,
                              {info.m_broadPhaseExtents[0], info.m_broadPhaseExtents[1]}};
    // Ties a name for the message to a field of the result. The value is a reference, so writing
    // through it changes the result even though the table itself is const.
    struct Count
    {
        const char* name;
        hkInt32& value;
        hkInt32 fallback;
    };
    const Count counts[] = {{"solverIterations", out.iterations, defaults.m_solverIterations},
                            {"solverMicroSteps", out.microSteps, defaults.m_solverMicroSteps}};
    for (const Count& count : counts)
    {
        if (count.value >= 1) continue;
        hkMessageHook::sendf(hkMessageHook::MESSAGE_WARNING, hkpWorld::INVALID_SOLVER_VALUE_ID,
                             hkpWorld::SOURCE_FILE, __LINE__, "%s %d is below 1; using %d", count.name,
                             int(count.value), int(count.fallback));
        // With solverIterations given as 0, the default lands in out.iterations, and the later 1 /
        // iterations stays finite.
        count.value = count.fallback;
    }
    for (int axis = 0; axis < 3; ++axis)
    {
        // Also refuses NaN and infinite extents (whose size would divide to a scale of 0 or NaN).
        const hkReal size = out.extents[1](axis) - out.extents[0](axis);
        // Written as a negated test because each comparison with NaN is false: a NaN size fails
        // the inner condition and is refused, which a plain size <= 0 would let through.
        if (!(size > 0.0f && size <= std::numeric_limits<hkReal>::max()))
        {
            hkMessageHook::sendf(
                hkMessageHook::MESSAGE_WARNING, hkpWorld::INVALID_EXTENTS_ID, hkpWorld::SOURCE_FILE, __LINE__,
                "broad-phase extents are empty or not finite on axis %d; using the default extents", axis);
            // Both corners are replaced on all three axes, not just the bad one, so the box never
            // mixes given and default sides. Nothing is left to check after that, hence the break.
            out.extents[0] = defaults.m_broadPhaseExtents[0];
            out.extents[1] = defaults.m_broadPhaseExtents[1];
            break;
        }
    }
    // Runs on the extents that will really be used, after any replacement. The first axis that is
    // too wide gives the one warning.
    for (int axis = 0; axis < 3; ++axis)
    {
        const hkReal size = out.extents[1](axis) - out.extents[0](axis);
        if (size < hkpWorld::LARGEST_SENSIBLE_BROAD_PHASE_SIZE) continue;
        // The step in the message is size / 65535: an axis 131070 wide has steps 2 wide, so bodies
        // closer than that cannot be told apart on it.
        hkMessageHook::sendf(
            hkMessageHook::MESSAGE_WARNING, hkpWorld::HUGE_BROAD_PHASE_ID, hkpWorld::SOURCE_FILE, __LINE__,
            "the broad phase is %g wide on axis %d: one of its integer steps is %g wide, and "
            "bodies that near each other by less all overlap",
            double(size), axis, double(size / 65535.0f));
        break;
    }
    return out;
}
} // namespace

// Marks the world unusable for good, as nothing here sets m_usable back. It does not throw or
// return early from the constructor, so code after a call must still cope with the null part.
void hkpWorld::reportAllocationFailure(const char* what)
{
    m_usable = false;
    hkMessageHook::sendf(hkMessageHook::MESSAGE_ERROR, ALLOCATION_FAILED_ID, SOURCE_FILE, __LINE__,
                         "the world could not allocate its %s; it will not step", what);
}

// The order of the steps matters: later parts are given pointers to earlier ones, and the fixed
// body near the end is added through addEntity, which needs the islands, simulation and
// dispatchers in place.
hkpWorld::hkpWorld(const hkpWorldCinfo& info, hkUint32 sdkVersion)
{
    m_multiThreadCheck.m_threadId = MULTITHREAD_CHECK_DISABLED;
    m_multiThreadCheck.m_markCount = 0;
    const ValidatedSolverCounts checked = validate(info);

    // Made before anything that might add or remove through the world, and deleted last in the
    // destructor for the same reason.
    m_pendingOperations = new (std::nothrow) hkpWorldOperationQueue(this);
    if (!m_pendingOperations) reportAllocationFailure("operation queue");

    m_broadPhaseExtents[0] = checked.extents[0];
    m_broadPhaseExtents[1] = checked.extents[1];
    m_broadPhaseNumMarkers = info.m_broadPhaseNumMarkers;
    m_broadPhase = s_broadPhaseFactory ? s_broadPhaseFactory(m_broadPhaseExtents[0], m_broadPhaseExtents[1],
                                                             m_broadPhaseNumMarkers)
                                       : nullptr;
    if (!m_broadPhase) reportAllocationFailure("broad phase");

    m_broadPhaseQuerySize = info.m_broadPhaseQuerySize;
    m_broadPhaseUpdateSize = info.m_broadPhaseQuerySize / 2;
    m_sizeOfToiEventQueue = info.m_sizeOfToiEventQueue;

    // A mismatch is reported as an error but does not stop construction or clear m_usable. The
    // line passed with it is a fixed constant, so the message does not shift when this code is
    // edited.
    if (sdkVersion != SDK_VERSION)
    {
        char text[hkMessageHook::MAX_TEXT];
        snprintf(text, sizeof(text),
                 "** Physics libraries built with version [%d], used with code built with version [%u] **",
                 int(SDK_VERSION), unsigned(sdkVersion));
        hkMessageHook::send(hkMessageHook::MESSAGE_ERROR, VERSION_MISMATCH_ID, text, SOURCE_FILE,
                            VERSION_MISMATCH_LINE);
    }

    m_gravity = info.m_gravity;

    hkpTriangleWelding::initSectorTable(info.m_snapCollisionToConvexEdgeThreshold,
                                        info.m_snapCollisionToConcaveEdgeThreshold);
    m_snapCollisionToConvexEdgeThreshold = info.m_snapCollisionToConvexEdgeThreshold;
    m_snapCollisionToConcaveEdgeThreshold = info.m_snapCollisionToConcaveEdgeThreshold;

    m_enableToiWeldRejection = info.m_enableToiWeldRejection;
    m_shouldActivateOnRigidBodyTransformChange = info.m_shouldActivateOnRigidBodyTransformChange;
    m_toiCollisionResponseRotateNormal = info.m_toiCollisionResponseRotateNormal;
    m_processToisMultithreaded = info.m_processToisMultithreaded;
    m_maxSectorsPerCollideTask = info.m_maxSectorsPerCollideTask;
    m_maxEntriesPerToiCollideTask = info.m_maxEntriesPerToiCollideTask;
    m_deactivationReferenceDistance = info.m_deactivationReferenceDistance;

    hkpSolverInfo& solver = m_dynamicsStepInfo.m_solverInfo;
    solver.m_unitScale = 1.0f;
    solver.setTauAndDamping(info.m_solverTau, info.m_solverDamping);
    solver.m_solverVelocityLimit = info.m_solverVelocityLimit;
    // The checked counts are used here, not those of the record, so both inverses are finite. Four
    // iterations give an inverse of 0.25. A change to a count must be followed by its inverse.
    solver.m_numSteps = checked.iterations;
    solver.m_invNumSteps = 1.0f / hkReal(checked.iterations);
    solver.m_numMicroSteps = checked.microSteps;
    solver.m_invNumMicroSteps = 1.0f / hkReal(checked.microSteps);
    solver.m_solverFlag = info.m_solverFlag ? 1 : 0;
    for (int i = 0; i < 3; ++i) solver.m_deactivationCounters[i] = info.m_deactivationCounters[i];
    solver.setupDeactivationClasses(m_gravity.length3(), info.m_deactivationReferenceDistance);

    m_memoryWatchDog = info.m_memoryWatchDog;
    // The world holds its own reference on the watch dog, given up in the destructor or when
    // setMemoryWatchDog replaces it.
    addReferenceIfAny(m_memoryWatchDog);

    m_wantSimulationIslands = info.m_wantSimulationIslands;
    // Deactivation works on whole islands. Without simulation islands all moving bodies share one,
    // so the request is dropped, and getCinfo then reports false whatever the record asked for.
    m_wantDeactivation = info.m_wantSimulationIslands ? info.m_wantDeactivation : hkBool(false);
    m_processActionsInSingleThread = info.m_processActionsInSingleThread;

    m_broadPhaseDispatcher = new hkpBroadPhasePairDispatcher();
    if (!m_broadPhaseDispatcher) reportAllocationFailure("broad-phase pair dispatcher");
    // Entity-entity pairs get agents; pairs with a phantom go to the phantoms, pairs with a border phantom
    // to the border phantoms.
    {
        // These listeners are kept in members of another type, so the destructor casts them back
        // to these classes to release them. Changing a class here means changing its cast there.
        hkpPhantomBroadPhaseListener* phantomListener = new hkpPhantomBroadPhaseListener();
        hkpBroadPhaseBorderListener* borderListener = new hkpBroadPhaseBorderListener();
        m_phantomBroadPhaseListener = phantomListener;
        m_broadPhaseBorderListener = borderListener;
        typedef hkpTypedBroadPhaseHandle H;
        // Each cell is an ordered pair of handle types. Mixed pairs are entered both ways round,
        // so the listener is found whichever object of the pair comes first.
        const int phantomCells[][2] = {{H::BROAD_PHASE_PHANTOM, H::BROAD_PHASE_ENTITY},
                                       {H::BROAD_PHASE_ENTITY, H::BROAD_PHASE_PHANTOM},
                                       {H::BROAD_PHASE_PHANTOM, H::BROAD_PHASE_PHANTOM}};
        const int borderCells[][2] = {{H::BROAD_PHASE_ENTITY, H::BROAD_PHASE_BORDER},
                                      {H::BROAD_PHASE_BORDER, H::BROAD_PHASE_ENTITY},
                                      {H::BROAD_PHASE_PHANTOM, H::BROAD_PHASE_BORDER},
                                      {H::BROAD_PHASE_BORDER, H::BROAD_PHASE_PHANTOM},
                                      {H::BROAD_PHASE_BORDER, H::BROAD_PHASE_BORDER}};
        if (m_broadPhaseDispatcher)
        {
            for (const auto& cell : phantomCells)
                m_broadPhaseDispatcher->setListener(cell[0], cell[1], phantomListener);
            for (const auto& cell : borderCells)
                m_broadPhaseDispatcher->setListener(cell[0], cell[1], borderListener);
        }
    }
    {
        // Fills the one remaining cell among entities, phantoms and borders: entity against
        // entity. This listener needs the world because it creates agents for the pairs.
        hkpEntityEntityBroadPhaseListener* listener = new hkpEntityEntityBroadPhaseListener(this);
        m_entityEntityBroadPhaseListener = listener;
        if (m_broadPhaseDispatcher)
            m_broadPhaseDispatcher->setListener(hkpTypedBroadPhaseHandle::BROAD_PHASE_ENTITY,
                                                hkpTypedBroadPhaseHandle::BROAD_PHASE_ENTITY, listener);
    }
    hkpWorldConstraintEntityInterface::install();
    // The contact-manager factories: simple constraint (the default, and response type 1), report (2) and
    // none (3).
    m_contactMgrFactories[0] = new hkpSimpleConstraintContactMgr::Factory(this);
    m_contactMgrFactories[1] = new hkpReportContactMgr::Factory(this);
    m_contactMgrFactories[2] = new hkpNullContactMgrFactory();
    // The factories must exist by now, since the first of them is passed as the default. The null
    // agent's creation function is the fallback for the agents.
    m_collisionDispatcher =
        new hkpCollisionDispatcher(&hkpNullAgent::createNullAgent, m_contactMgrFactories[0]);
    if (!m_collisionDispatcher) reportAllocationFailure("collision dispatcher");

    // A filter from the caller gets an extra reference, while one made here already carries its
    // creation reference. Either way the world owns exactly one, and the destructor can release it
    // without knowing which case applied.
    if (info.m_collisionFilter)
    {
        m_collisionFilter = info.m_collisionFilter;
        m_collisionFilter->addReference();
    }
    else
    {
        hkpNullCollisionFilter* filter = new hkpNullCollisionFilter();
        if (filter) filter->m_type = 1;
        m_collisionFilter = filter;
    }
    if (info.m_convexListFilter)
    {
        m_convexListFilter = info.m_convexListFilter;
        m_convexListFilter->addReference();
    }
    else
    {
        m_convexListFilter = new hkpDefaultConvexListFilter();
    }
    if (!m_collisionFilter || !m_convexListFilter) reportAllocationFailure("collision filters");

    m_collisionInput = new (std::nothrow) hkpProcessCollisionInput();
    hkpCollisionAgentConfig* config = new (std::nothrow) hkpCollisionAgentConfig();
    // Either half may have failed. Deleting the config covers the case where only the input
    // failed, as nothing would own the config then; if only the config failed, the delete does
    // nothing and the input is kept with a null config.
    if (!m_collisionInput || !config)
    {
        reportAllocationFailure("collision input");
        delete config;
        config = nullptr;
    }
    if (m_collisionInput)
    {
        hkpProcessCollisionInput& input = *m_collisionInput;
        // The input borrows the dispatcher and both filters without taking references here; the
        // world's own references keep them alive for as long as the input exists.
        input.m_dispatcher = m_collisionDispatcher;
        input.m_tolerance = info.m_collisionTolerance;
        input.m_filter = m_collisionFilter;
        input.m_convexListFilter = m_convexListFilter;
        input.m_createPredictiveAgents = 0;
        input.m_config = config;
        if (config)
        {
            config->m_iterativeLinearCastEarlyOutDistance = info.m_agentConfigDistance;
            config->m_iterativeLinearCastMaxIterations = info.m_agentConfigIterations;
        }
        input.m_collisionInputOption = info.m_collisionInputOption ? 1 : 0;
        if (m_collisionDispatcher)
            input.m_collisionQualityInfo = m_collisionDispatcher->getCollisionQualityInfo(0);
    }
    m_contactPointGeneration = info.m_contactPointGeneration;

    {
        hkVector4 extent;
        extent.setSub4(m_broadPhaseExtents[1], m_broadPhaseExtents[0]);
        hkVector4 scale, low, high;
        for (int axis = 0; axis < 3; ++axis)
        {
            // The checked extents are above zero, so this division is sound. For an axis from -500
            // to 500 the extent is 1000, the scale 2147352.576 and the low offset 500: -500 maps
            // to 0 and 500 to 2147352576. The high offset adds the width of one integer step to
            // the low one.
            scale(axis) = kAabb32Range / extent(axis);
            low(axis) = -m_broadPhaseExtents[0](axis);
            high(axis) = -m_broadPhaseExtents[0](axis) + extent(axis) * kAabb32InvRange;
        }
        // A zero scale and offset in the fourth component keep whatever a vector holds there out
        // of the converted box.
        scale(3) = low(3) = high(3) = 0.0f;
        if (m_collisionInput)
        {
            m_collisionInput->m_aabb32Info.m_bitOffsetLow = low;
            m_collisionInput->m_aabb32Info.m_bitOffsetHigh = high;
            m_collisionInput->m_aabb32Info.m_bitScale = scale;
        }
        // The broad phase gets the same three vectors as the collision input. Boxes converted with
        // one set and compared under another would be displaced, so the two must stay equal;
        // shiftBroadPhase renews them after a move.
        if (m_broadPhase) m_broadPhase->set32BitOffsetAndScale(low, high, scale);
    }

    // Response types count from 1 and the array from 0, hence i + 1: slot 0 serves type 1 and slot
    // 2 serves type 3.
    if (m_collisionDispatcher)
        for (int i = 0; i < 3; ++i)
            if (m_contactMgrFactories[i])
                m_collisionDispatcher->registerContactMgrFactoryWithAll(m_contactMgrFactories[i], i + 1);

    // Stays 0 except in the multithreaded case below, so the record's value is ignored by the
    // other two simulation types.
    m_minDesiredIslandSize = 0;
    m_simulationType = info.m_simulationType;
    // Corrected before the switch, so its default case is reached by type 3 alone, and before the
    // quality settings, which also read the type.
    if (m_simulationType < hkpWorldCinfo::SIMULATION_TYPE_DISCRETE ||
        m_simulationType > hkpWorldCinfo::SIMULATION_TYPE_MULTITHREADED)
    {
        hkMessageHook::sendf(
            hkMessageHook::MESSAGE_WARNING, INVALID_SIMULATION_TYPE_ID, SOURCE_FILE, __LINE__,
            "simulationType %d is not 1, 2 or 3; using the continuous simulation (2)", int(m_simulationType));
        m_simulationType = hkpWorldCinfo::SIMULATION_TYPE_CONTINUOUS;
    }
    switch (m_simulationType)
    {
        case hkpWorldCinfo::SIMULATION_TYPE_DISCRETE:
            m_simulation = new hkpSimulation(this);
            break;
        case hkpWorldCinfo::SIMULATION_TYPE_CONTINUOUS:
            m_simulation = new hkpContinuousSimulation(this);
            break;
        default:
            // Only the multithreaded world has these two locks; in the others they stay null, so
            // code that takes them has to test first.
            m_modifyConstraintCriticalSection = createLock();
            m_propertyMasterLock = createLock();
            if (!m_modifyConstraintCriticalSection || !m_propertyMasterLock) reportAllocationFailure("locks");
            m_simulation = new hkpMultiThreadedSimulation(this);
            m_minDesiredIslandSize = hkUint32(info.m_minDesiredIslandSize);
            break;
    }
    if (!m_simulation) reportAllocationFailure("simulation");

    // Unlike the two locks above, these are made for every simulation type.
    m_worldLock = createLock();
    m_islandDirtyListCriticalSection = createLock();
    if (!m_worldLock || !m_islandDirtyListCriticalSection) reportAllocationFailure("locks");

    if (m_simulation) m_simulation->m_frameMarkerPsiSnap = info.m_frameMarkerPsiSnap;

    if (m_collisionDispatcher)
    {
        hkpCollisionDispatcher::InitCollisionQualityInfo quality;
        quality.m_gravityLength = gravityLengthOrDefault(m_gravity);
        quality.m_collisionTolerance = info.m_collisionTolerance;
        quality.m_minDeltaTime = info.m_qualityMinDeltaTime;
        quality.m_maxLinearVelocity = info.m_qualityMaxLinearVelocity;
        for (int i = 0; i < 4; ++i) quality.m_collisionQualityPriorities[i] = hkUint16(i + 1);
        // Continuous treatment is on for types 2 and 3 and off for the discrete type 1.
        quality.m_enableContinuous = m_simulationType >= hkpWorldCinfo::SIMULATION_TYPE_CONTINUOUS;
        // The generation setting works as a ladder: 0 sets neither flag, 1 sets only the negative
        // create distance, and 2 sets both.
        quality.m_useNegativeManifoldTim = info.m_contactPointGeneration == 2;
        quality.m_useNegativeCreateDistance = info.m_contactPointGeneration >= 1;
        quality.m_enableToiWeldRejection = info.m_enableToiWeldRejection ? 1 : 0;
        m_collisionDispatcher->initCollisionQualityInfo(quality);
        // Fetched again now that initCollisionQualityInfo has filled the dispatcher's settings.
        if (m_collisionInput)
            m_collisionInput->m_collisionQualityInfo = m_collisionDispatcher->getCollisionQualityInfo(0);
    }

    m_fixedIsland = new hkpSimulationIsland(this);
    if (m_fixedIsland)
    {
        // An invalid storage index is what isFixedIsland tests. No list may ever give this island
        // a position, or it would stop counting as fixed.
        m_fixedIsland->m_storageIndex = hkpSimulationIsland::INVALID_INDEX;
        m_fixedIsland->m_isInActiveIslandsArray = 0;
        m_fixedIsland->m_activeMark = 0;
    }
    else
    {
        reportAllocationFailure("fixed island");
    }
    // With islands off, one island is made up front for all moving bodies. Its storage index 0
    // matches its place in the active list, which is empty until this push.
    if (!m_wantSimulationIslands)
    {
        hkpSimulationIsland* shared = new hkpSimulationIsland(this);
        if (shared)
        {
            shared->m_storageIndex = 0;
            m_activeSimulationIslands.pushBack(shared);
            m_sharedIsland = shared;
        }
        else
        {
            reportAllocationFailure("shared island");
        }
    }

    {
        hkpRigidBodyCinfo bodyInfo;
        bodyInfo.m_mass = 0.0f;
        bodyInfo.m_motionType = hkpMotion::MOTION_FIXED;
        m_fixedRigidBody = new hkpRigidBody(bodyInfo);
        if (m_fixedRigidBody && m_fixedIsland)
        {
            // Runs the normal entry path, so the body lands in the fixed island made above. Its
            // creation reference is then dropped: being in the world keeps the body alive, and
            // m_fixedRigidBody is a borrowed pointer that holds while the body stays added.
            addEntity(m_fixedRigidBody, hkpRigidBody::HK_ENTITY_ACTIVATION_DO_ACTIVATE);
            m_fixedRigidBody->removeReference();
        }
        else
        {
            // The body was never added here, so giving up the creation reference frees it, and the
            // member is nulled to keep the destructor from removing it.
            if (m_fixedRigidBody) m_fixedRigidBody->removeReference();
            m_fixedRigidBody = nullptr;
            reportAllocationFailure("fixed body");
        }
    }

    // Starts with a step from time 0 to 1/60 of a second, so the step info is meaningful before
    // the first real step.
    m_dynamicsStepInfo.m_stepInfo = hkpStepInfo(0.0f, kDefaultStep);
    if (m_collisionInput)
    {
        m_collisionInput->m_stepInfo = m_dynamicsStepInfo.m_stepInfo;
        // The line above copies the step info, while this one points at the world's own. A later
        // change to the world's step shows through the pointer but not in the copy.
        m_collisionInput->m_worldStepInfo = &m_dynamicsStepInfo.m_stepInfo;
    }

    m_broadPhaseBorderMode = info.m_broadPhaseBorderMode;
    m_broadPhaseBorder = nullptr;
    // The creation reference of the new border is the world's own, which the destructor or
    // setBroadPhaseBorder gives up. A border needs a broad phase to work in, so without one none
    // is made even if the mode asks for it.
    if (m_broadPhaseBorderMode != hkpWorldCinfo::BROADPHASE_BORDER_DO_NOTHING && m_broadPhase)
        m_broadPhaseBorder = new hkpBroadPhaseBorder(this, m_broadPhaseBorderMode);

    m_maintenanceMgr = new hkpDefaultWorldMaintenanceMgr();
    if (m_maintenanceMgr)
        m_maintenanceMgr->init(this);
    else
        reportAllocationFailure("maintenance manager");

    if (m_simulationType != hkpWorldCinfo::SIMULATION_TYPE_MULTITHREADED)
        m_multiThreadCheck.m_threadId = MULTITHREAD_CHECK_DISABLED;

    m_multithreadedSimulationJobData =
        hkThreadMemory::getInstance().allocateChunk(kMultithreadedJobDataBytes, kMemoryClassWorld);
    if (!m_multithreadedSimulationJobData) reportAllocationFailure("job data");
}

// Only the thread check is set in this body. No broad phase, simulation or island is created, so
// an object built this way depends on its loaded contents.
hkpWorld::hkpWorld(hkFinishLoadedObjectFlag flag) : hkReferencedObject(flag)
{
    m_multiThreadCheck.m_threadId = MULTITHREAD_CHECK_DISABLED;
    m_multiThreadCheck.m_markCount = 0;
}

// Frees the island and nothing else. The caller must already have emptied it and must drop or
// clear the list entries that point to it.
void hkpWorld::destroyIsland(hkpSimulationIsland* island)
{
    delete island;
}

void hkpWorld::setBroadPhaseBorder(hkpBroadPhaseBorder* border)
{
    // Without this test, setting the current border again would deactivate it and release it
    // before it was stored back.
    if (border == m_broadPhaseBorder) return;
    // Refused before anything is touched, so the old border keeps working. Null passes the test
    // and means that the world should have no border.
    if (border && border->m_world != this)
    {
        hkMessageHook::sendf(
            hkMessageHook::MESSAGE_WARNING, FOREIGN_BORDER_ID, SOURCE_FILE, __LINE__,
            "a broad-phase border made for another world (or one deactivated) is refused; the "
            "world keeps its border");
        return;
    }
    if (m_broadPhaseBorder)
    {
        // Deactivation comes first, while the world's reference still keeps the border alive to
        // remove its phantoms.
        m_broadPhaseBorder->deactivate();
        m_broadPhaseBorder->removeReference();
    }
    m_broadPhaseBorder = border;
    if (border) border->addReference();
    // The mode follows the border, so getCinfo reports the one in force, and clearing the border
    // reports that nothing is done.
    m_broadPhaseBorderMode =
        hkInt8(border ? border->m_mode : hkInt32(hkpWorldCinfo::BROADPHASE_BORDER_DO_NOTHING));
}

hkpWorld::~hkpWorld()
{
    // A world released while locked would queue its own removals for ever: what is still queued is
    // dropped (references released) and the removals below act at once.
    if (m_pendingOperations) m_pendingOperations->discardAll();
    // With the counts at zero the removals below are carried out immediately. If they were queued,
    // the loops that wait for a list to shrink would never end.
    m_pendingOperationsCount = 0;
    m_criticalOperationsLockCount = 0;
    m_blockExecutingPendingOperations = false;
    if (m_multithreadedSimulationJobData)
        hkThreadMemory::getInstance().deallocateChunk(m_multithreadedSimulationJobData,
                                                      kMultithreadedJobDataBytes, kMemoryClassWorld);
    m_multithreadedSimulationJobData = nullptr;
    releaseIfAny(m_maintenanceMgr);
    deleteLock(m_modifyConstraintCriticalSection);
    deleteLock(m_propertyMasterLock);
    deleteLock(m_worldLock);
    deleteLock(m_islandDirtyListCriticalSection);
    releaseIfAny(m_memoryWatchDog);

    // The border goes first (it removes its own phantoms), then every other phantom.
    if (m_broadPhaseBorder)
    {
        m_broadPhaseBorder->deactivate();
        // The border dropped the reference it held on itself; the world's own goes here.
        m_broadPhaseBorder->removeReference();
        m_broadPhaseBorder = nullptr;
    }
    while (!m_phantoms.isEmpty()) removePhantom(m_phantoms.back());

    // Every entity of every island leaves, an island's last one taking the island with it (the list's
    // last island moves into its place). An empty island has no first entity to read: it is passed over,
    // and the islands behind it still lose their entities.
    for (hkArray<hkpSimulationIsland*>* list : {&m_activeSimulationIslands, &m_inactiveSimulationIslands})
    {
        // The index moves on only past empty islands. With A (2 bodies), B (empty) and C (1 body),
        // two removals at index 0 finish A and C moves there; one more finishes C, leaving B,
        // which is passed over and destroyed below.
        int i = 0;
        while (i < list->getSize())
        {
            hkpSimulationIsland* island = (*list)[i];
            if (island->getEntityCount() > 0)
                removeEntity(island->m_entities[0]);
            else
                ++i;
        }
    }
    // Empty islands left in either list (the shared island when islands are off) go with the world.
    for (hkpSimulationIsland* island : m_activeSimulationIslands) destroyIsland(island);
    for (hkpSimulationIsland* island : m_inactiveSimulationIslands) destroyIsland(island);
    // The arrays still hold pointers to islands just deleted; clearing them keeps the remaining
    // removals and the deletion listeners from following one.
    m_activeSimulationIslands.clear();
    m_inactiveSimulationIslands.clear();
    m_dirtySimulationIslands.clear();
    // The shared island was in the active list and went with it, so the pointer is only nulled.
    // Deleting it here would free it twice.
    m_sharedIsland = nullptr;

    if (m_fixedRigidBody) removeEntity(m_fixedRigidBody);
    // No release here: the creation reference was dropped after the body was added, so the removal
    // above gave up the world's hold on it.
    m_fixedRigidBody = nullptr;
    if (m_fixedIsland)
    {
        while (m_fixedIsland->getEntityCount() > 0) removeEntity(m_fixedIsland->m_entities[0]);
        destroyIsland(m_fixedIsland);
        m_fixedIsland = nullptr;
    }

    // Listeners are told when the world is empty of entities and phantoms but still has its broad
    // phase, dispatchers, filters and simulation.
    fireWorldDeleted();

    // From here on no entity or phantom is left to be removed, so the parts that removal relies on
    // can go.
    releaseIfAny(m_broadPhase);
    releaseIfAny(m_collisionDispatcher);
    releaseIfAny(m_broadPhaseDispatcher);
    if (m_phantomBroadPhaseListener)
        static_cast<hkpPhantomBroadPhaseListener*>(m_phantomBroadPhaseListener)->removeReference();
    m_phantomBroadPhaseListener = nullptr;
    if (m_broadPhaseBorderListener)
        static_cast<hkpBroadPhaseBorderListener*>(m_broadPhaseBorderListener)->removeReference();
    m_broadPhaseBorderListener = nullptr;
    if (m_entityEntityBroadPhaseListener)
        static_cast<hkpEntityEntityBroadPhaseListener*>(m_entityEntityBroadPhaseListener)->removeReference();
    m_entityEntityBroadPhaseListener = nullptr;
    for (hkpContactMgrFactory*& factory : m_contactMgrFactories) releaseIfAny(factory);
    // The border is released here once the world makes one.
    releaseIfAny(m_collisionFilter);
    releaseIfAny(m_convexListFilter);
    if (m_collisionInput)
    {
        // The config is a plain object owned by the world through the input, so it must be deleted
        // before the input that holds the only pointer to it. It may be null after a failed
        // construction.
        delete m_collisionInput->m_config;
        delete m_collisionInput;
        m_collisionInput = nullptr;
    }
    releaseIfAny(m_simulation);
    delete m_pendingOperations;
    m_pendingOperations = nullptr;
}

// Reports the values in force, not those first asked for: corrected solver counts, extents and
// simulation type come back corrected. Where a part was never made, the fields read from it keep
// what the caller had in the record.
void hkpWorld::getCinfo(hkpWorldCinfo& info) const
{
    const hkpSolverInfo& solver = m_dynamicsStepInfo.m_solverInfo;
    info.m_gravity = m_gravity;
    info.m_broadPhaseQuerySize = m_broadPhaseQuerySize;
    info.m_broadPhaseExtents[0] = m_broadPhaseExtents[0];
    info.m_broadPhaseExtents[1] = m_broadPhaseExtents[1];
    if (m_collisionInput) info.m_collisionTolerance = m_collisionInput->m_tolerance;
    // Adds no reference here, and the same goes for the convex list filter and the watch dog. A
    // caller who keeps the record beyond the world's life must hold its own.
    info.m_collisionFilter = m_collisionFilter;
    info.m_convexListFilter = m_convexListFilter;
    // Until the border exists the world reports the mode it was built with.
    info.m_broadPhaseBorderMode = m_broadPhaseBorderMode;
    if (m_collisionDispatcher)
    {
        info.m_qualityMaxLinearVelocity = m_collisionDispatcher->m_maxLinearVelocity;
        info.m_qualityMinDeltaTime = m_collisionDispatcher->m_minStepTime;
    }
    info.m_snapCollisionToConvexEdgeThreshold = m_snapCollisionToConvexEdgeThreshold;
    info.m_snapCollisionToConcaveEdgeThreshold = m_snapCollisionToConcaveEdgeThreshold;
    info.m_enableToiWeldRejection = m_enableToiWeldRejection;
    info.m_memoryWatchDog = m_memoryWatchDog;
    info.m_broadPhaseNumMarkers = m_broadPhaseNumMarkers;
    info.m_sizeOfToiEventQueue = m_sizeOfToiEventQueue;
    info.m_contactPointGeneration = m_contactPointGeneration;
    info.m_solverVelocityLimit = solver.m_solverVelocityLimit;
    info.m_solverTau = solver.m_tau;
    info.m_solverDamping = solver.m_damping;
    info.m_solverIterations = solver.m_numSteps;
    info.m_solverMicroSteps = solver.m_numMicroSteps;
    info.m_solverFlag = solver.m_solverFlag != 0;
    for (int i = 0; i < 3; ++i) info.m_deactivationCounters[i] = solver.m_deactivationCounters[i];
    if (m_collisionInput && m_collisionInput->m_config)
    {
        info.m_agentConfigDistance = m_collisionInput->m_config->m_iterativeLinearCastEarlyOutDistance;
        info.m_agentConfigIterations = m_collisionInput->m_config->m_iterativeLinearCastMaxIterations;
    }
    if (m_collisionInput) info.m_collisionInputOption = m_collisionInput->m_collisionInputOption != 0;
    info.m_shouldActivateOnRigidBodyTransformChange = m_shouldActivateOnRigidBodyTransformChange;
    info.m_toiCollisionResponseRotateNormal = m_toiCollisionResponseRotateNormal;
    info.m_processToisMultithreaded = m_processToisMultithreaded;
    info.m_maxSectorsPerCollideTask = m_maxSectorsPerCollideTask;
    info.m_maxEntriesPerToiCollideTask = m_maxEntriesPerToiCollideTask;
    info.m_deactivationReferenceDistance = m_deactivationReferenceDistance;
    info.m_wantDeactivation = m_wantDeactivation;
    info.m_simulationType = hkInt8(m_simulationType);
    if (m_simulation) info.m_frameMarkerPsiSnap = m_simulation->m_frameMarkerPsiSnap;
    info.m_wantSimulationIslands = m_wantSimulationIslands;
    info.m_processActionsInSingleThread = m_processActionsInSingleThread;
    info.m_minDesiredIslandSize = hkInt32(m_minDesiredIslandSize);
}

void hkpWorld::setMemoryWatchDog(hkWorldMemoryWatchDog* watchDog)
{
    // The new reference is taken before the old one is dropped. If the same watch dog is set again
    // and the world holds its last reference, the count goes 1, 2, 1; the other order would reach
    // 0 and destroy it. Null clears the watch dog.
    addReferenceIfAny(watchDog);
    releaseIfAny(m_memoryWatchDog);
    m_memoryWatchDog = watchDog;
}

void hkpWorld::shiftBroadPhase(const hkVector4& shift, hkVector4& effectiveShiftOut,
                               hkArray<hkpBroadPhaseHandle*>& clampedOut)
{
    // Without a broad phase both outputs are left as the caller passed them, so they should be
    // initialised beforehand.
    if (!m_broadPhase) return;
    m_broadPhase->shiftBroadPhase(shift, effectiveShiftOut, clampedOut);
    // The shift changes the offsets that turn positions into integers, so the collision input has
    // to take over the new ones; otherwise its boxes would be converted for the old place. The
    // scale depends only on the size of the extents and is not renewed.
    if (m_collisionInput)
        m_broadPhase->getOffsetLowHigh32bit(m_collisionInput->m_aabb32Info.m_bitOffsetLow,
                                            m_collisionInput->m_aabb32Info.m_bitOffsetHigh);
}
