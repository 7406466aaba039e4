// The world's statistics report: every part under its label, each opened group closed again.
#include "physics/base/object/hkStatisticsCollector.h"
#include "physics/base/thread/hkMutex.h"
#include "physics/collide/broadphase/hkpBroadPhase.h"
#include "physics/collide/broadphase/hkpBroadPhasePairDispatcher.h"
#include "physics/collide/filter/hkpCollisionFilter.h"
#include "physics/collide/filter/hkpConvexListFilter.h"
#include "physics/dynamics/entity/hkpRigidBody.h"
#include "physics/dynamics/world/hkpSimulationIsland.h"
#include "physics/dynamics/world/hkpWorld.h"
#include "physics/dynamics/world/hkpWorldOperationQueue.h"
#include "physics/dynamics/world/maintenance/hkpWorldMaintenanceMgr.h"
#include "physics/dynamics/world/simulation/hkpSimulation.h"

namespace
{
// Every array and raw chunk in this report is filed under this one type.
const int kChunkType = 8;

template<typename T>
void addArray(hkStatisticsCollector* collector, const char* name, const hkArray<T>& array)
{
    // This describes the array itself. Objects its pointers lead to need their own addObject
    // calls, as the phantoms get below.
    collector->addArrayChunk(name, kChunkType, array);
}

void addObject(hkStatisticsCollector* collector, const char* name, const void* object)
{
    // Null parts are left out here, so the callers can pass optional members without testing them.
    // The parameter is a bare void pointer, so a caller must pass the address at which the
    // collector expects the object to begin.
    if (object) collector->addChildObject(name, nullptr, object);
}

void addLock(hkStatisticsCollector* collector, const char* name, const hkMutex* lock)
{
    // A mutex is optional, and one that was not created gets no entry. The same size is given for
    // both size arguments.
    if (lock) collector->addChunk(name, kChunkType, lock, int(sizeof(hkMutex)), int(sizeof(hkMutex)));
}
} // namespace

void hkpWorld::calcContentStatistics(hkStatisticsCollector* collector)
{
    // This group stays open until the last endObject of the method. Each beginObject needs its
    // endObject on the same path, or everything after it lands in the wrong group.
    collector->beginObject("hkpWorld", hkStatisticsCollector::TYPE_UNKNOWN, this);

    // The array member's address identifies this group, which keeps it apart from the world's own
    // entry and from the inactive islands.
    collector->beginObject("activeIslands", hkStatisticsCollector::TYPE_UNKNOWN, &m_activeSimulationIslands);
    for (hkpSimulationIsland* island : m_activeSimulationIslands) addObject(collector, "Active", island);
    collector->endObject();
    collector->beginObject("inactiveIslands", hkStatisticsCollector::TYPE_UNKNOWN,
                           &m_inactiveSimulationIslands);
    for (hkpSimulationIsland* island : m_inactiveSimulationIslands) addObject(collector, "Inactive", island);
    collector->endObject();
    // The fixed island is reported directly under the world, outside the active and inactive
    // groups.
    addObject(collector, "Fixed", m_fixedIsland);

    // The pointer array is reported first and then each phantom it points to, as separate entries.
    addArray(collector, "PhantomPtrs", m_phantoms);
    for (hkpPhantom* phantom : m_phantoms) addObject(collector, "Phantoms", phantom);

    addLock(collector, "modifyConstraintCriticalSection", m_modifyConstraintCriticalSection);
    addLock(collector, "worldLock", m_worldLock);
    addLock(collector, "islandDirtyListCriticalSection", m_islandDirtyListCriticalSection);
    addLock(collector, "propertyMasterLock", m_propertyMasterLock);
    // The size is a literal and not a sizeof, so it does not follow changes to the job data's
    // type.
    if (m_multithreadedSimulationJobData)
        collector->addChunk("multithreadedSimulationJobData", kChunkType, m_multithreadedSimulationJobData,
                            32, 32);
    // Both entries for these queues carry the same address and a size of zero, so they show that
    // the queues exist without adding bytes.
    if (m_pendingOperationQueues)
        collector->addChunk("pendingOperationQueues", kChunkType, m_pendingOperationQueues, 0, 0);
    if (m_pendingOperationQueues)
        collector->addChunk("pendingOperationQueuesArray", kChunkType, m_pendingOperationQueues, 0, 0);

    // This group, like Collide and Listeners, has no object of its own and borrows the world's
    // pointer; only the label tells them apart.
    collector->beginObject("Internal", hkStatisticsCollector::TYPE_UNKNOWN, this);
    addObject(collector, "Simulation", m_simulation);
    addArray(collector, "DirtyIslPtr", m_dirtySimulationIslands);
    addObject(collector, "MaintnceMgr", m_maintenanceMgr);
    // The group is opened by hand so that the pending array can sit inside it. The null test
    // covers both the read of m_pending and the begin and end pair, which keeps the nesting
    // balanced.
    if (m_pendingOperations)
    {
        collector->beginObject("OpQueue", hkStatisticsCollector::TYPE_UNKNOWN, m_pendingOperations);
        addArray(collector, "Operations", m_pendingOperations->m_pending);
        collector->endObject();
    }
    addObject(collector, "broadPhaseBorder", m_broadPhaseBorder);
    collector->endObject();

    collector->beginObject("Collide", hkStatisticsCollector::TYPE_UNKNOWN, this);
    addObject(collector, "Broadphase", m_broadPhase);
    // The dispatcher and the three listeners share one label, so a reader of the report can tell
    // them apart only by address and order.
    addObject(collector, "BpDispatch", m_broadPhaseDispatcher);
    addObject(collector, "BpDispatch", m_phantomBroadPhaseListener);
    addObject(collector, "BpDispatch", m_entityEntityBroadPhaseListener);
    addObject(collector, "BpDispatch", m_broadPhaseBorderListener);
    if (m_collisionInput)
    {
        collector->addChunk("CollInput", kChunkType, m_collisionInput, int(sizeof(hkpProcessCollisionInput)),
                            int(sizeof(hkpProcessCollisionInput)));
        // The config is reached through the collision input, so its test has to sit inside the one
        // for the input.
        if (m_collisionInput->m_config)
            collector->addChunk("collisionAgentConfig", kChunkType, m_collisionInput->m_config,
                                int(sizeof(hkpCollisionAgentConfig)), int(sizeof(hkpCollisionAgentConfig)));
    }
    // The cast matters because addObject takes a void pointer: it selects the address of the
    // filter's hkReferencedObject part, which can differ from the address of the filter itself.
    addObject(collector, "Filter", static_cast<hkReferencedObject*>(m_collisionFilter));
    addObject(collector, "convexListFilter", m_convexListFilter);
    addObject(collector, "Dispatcher", m_collisionDispatcher);
    collector->endObject();

    collector->beginObject("Listeners", hkStatisticsCollector::TYPE_UNKNOWN, this);
    // Only the pointer arrays are reported for listeners; the listeners belong to the code that
    // added them and are not counted as the world's.
    addArray(collector, "ActLisPtr", m_actionListeners);
    addArray(collector, "EntLisPtr", m_entityListeners);
    addArray(collector, "PhantLisPtr", m_phantomListeners);
    addArray(collector, "ConstrLisPtr", m_constraintListeners);
    addArray(collector, "WldDelLisPtr", m_worldDeletionListeners);
    addArray(collector, "IslActLisPtr", m_islandActivationListeners);
    addArray(collector, "PstSimLisPtr", m_worldPostSimulationListeners);
    addArray(collector, "PstIntLisPtr", m_worldPostIntegrateListeners);
    addArray(collector, "PstColLisPtr", m_worldPostCollideListeners);
    // The two island lists reuse the labels of the world lists above. The order separates them:
    // world first, island second.
    addArray(collector, "PstIntLisPtr", m_islandPostIntegrateListeners);
    addArray(collector, "PstColLisPtr", m_islandPostCollideListeners);
    addArray(collector, "CollLisPtr", m_collisionListeners);
    addArray(collector, "ImpLimLisPtr", m_contactImpulseLimitBreachedListeners);
    collector->endObject();

    collector->endObject();
}
