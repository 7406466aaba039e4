/*
 * Keeps the books of one simulation island: its entities, its actions and the solver totals of its
 * constraints. Entities carry their own array index, so they leave in constant time by a swap with
 * the last one, while a removed action leaves a null slot to be compacted later. Both removals
 * request a split, since what remains may no longer be connected. Constraint totals are kept in
 * the owner base class and mirrored into the island's own fields after a direct change or a merge;
 * during multithreaded work they go to the thread's deferred owner first.
 */
#include "physics/dynamics/world/hkpSimulationIsland.h"
#include "physics/dynamics/simulation/mt/hkpDeferredConstraintOwner.h"

#include "physics/base/memory/hkThreadMemory.h"
#include "physics/base/object/hkStatisticsCollector.h"
#include "physics/collide/world/hkpConstraintInstance.h"
#include "physics/constraint/data/hkpConstraintData.h"
#include "physics/dynamics/entity/hkpEntity.h"
#include "physics/dynamics/world/hkpAction.h"
#include "physics/dynamics/world/hkpWorld.h"

namespace
{
const int kPointerChunk = 8;
} // namespace

// A new island starts out marked active and as being in the active array, but nothing here inserts
// it there: whoever creates it has to make that true.
hkpSimulationIsland::hkpSimulationIsland(hkpWorld* world)
    : m_world(world), m_splitRequested(0), m_sparse(0), m_actionsNeedCompaction(0), m_unused(0),
      m_isInActiveIslandsArray(1), m_activeMark(1), m_unused2(0)
{
}

hkpSimulationIsland::~hkpSimulationIsland()
{
    // Agents left in the track belong to pairs whose entities are gone; the world destroys them before
    // deleting an island, so only the storage can remain.
    for (hkpAgentTrack::Sector* sector : m_agentTrack.m_sectors)
        hkThreadMemory::getInstance().deallocateChunk(sector, hkpAgentTrack::SECTOR_SIZE,
                                                      hkpAgentTrack::MEMORY_CLASS);
    // The pointers dangle once the loop has freed the sectors, so they are dropped before the
    // track itself is destroyed.
    m_agentTrack.m_sectors.clear();
}

void hkpSimulationIsland::calcContentStatistics(hkStatisticsCollector* collector)
{
    collector->addArrayChunk("EntityPtrs", kPointerChunk, m_entities);
    for (hkpEntity* entity : m_entities)
    {
        collector->addChildObject("Entity", nullptr, entity);
        collector->beginObject("Constraints", hkStatisticsCollector::TYPE_UNKNOWN, entity);
        // Constraints are reported from the master side, and for the slave side just the array's
        // storage, so a constraint between two entities is not counted twice.
        const hkSmallArray<hkpConstraintInternal>& masters = entity->getConstraintsMaster();
        collector->addArrayChunk("ConMstPtr", kPointerChunk, masters);
        collector->addArrayChunk("ConSlvPtr", kPointerChunk, entity->getConstraintsSlave());
        for (const hkpConstraintInternal& internal : masters)
        {
            const hkpConstraintInstance* instance = internal.m_constraint;
            // Instances that live in memory of their own owners (static, embedded) are theirs to report.
            if (!instance || instance->m_memSizeAndFlags == 0) continue;
            collector->addChildObject("ConInstance", nullptr, instance);
            if (instance->getData()) collector->addChildObject("ConData", nullptr, instance->getData());
        }
        collector->addArrayChunk("Runtime", kPointerChunk, entity->m_constraintRuntime);
        collector->endObject();
    }
    collector->addArrayChunk("ActionPtrs", kPointerChunk, m_actions);
    for (hkpAction* action : m_actions)
        if (action) collector->addChildObject("Actions", nullptr, action);
    hkpAgentTrack::calcSectorStatistics(m_agentTrack, collector);
    collector->beginObject("CollAgents", hkStatisticsCollector::TYPE_UNKNOWN, &m_agentTrack);
    // The agent statistics need the world's collision input; without it the CollAgents entry is
    // still opened and closed, but stays empty.
    if (m_world && m_world->m_collisionInput)
        hkpAgentTrack::calcContentStatistics(m_agentTrack, *m_world->m_collisionInput, collector);
    collector->endObject();
}

void hkpSimulationIsland::internalAddEntity(hkpEntity* entity)
{
    entity->m_simulationIsland = this;
    // The index is taken before the append, so it equals the slot the entity is about to get. It
    // is stored in 16 bits, which the entity count has to fit.
    entity->m_storageIndex = hkUint16(m_entities.getSize());
    m_entities.pushBack(entity);
}

// The entity must be in this island, as its stored index is used unchecked. Removing B from A, B,
// C, D moves D to slot 1 and gives A, D, C. When the entity is itself the last one, it is first
// written back onto its own slot; its index is therefore invalidated after the swap, or the swap
// would overwrite the invalid mark.
void hkpSimulationIsland::internalRemoveEntity(hkpEntity* entity)
{
    const int index = entity->m_storageIndex;
    hkpEntity* last = m_entities.back();
    m_entities[index] = last;
    last->m_storageIndex = hkUint16(index);
    m_entities.popBack();
    entity->m_simulationIsland = nullptr;
    entity->m_storageIndex = INVALID_INDEX;
    m_splitRequested = 1;
}

void hkpSimulationIsland::addAction(hkpAction* action)
{
    // No reference is taken and no check for duplicates is made.
    m_actions.pushBack(action);
    action->m_island = this;
}

void hkpSimulationIsland::removeAction(hkpAction* action)
{
    const int index = m_actions.indexOf(action);
    // The slot is nulled rather than closed, so the other actions keep their indices. Code that
    // walks m_actions has to skip nulls, as the statistics above do.
    if (index >= 0) m_actions[index] = nullptr;
    action->m_island = nullptr;
    m_splitRequested = 1;
    m_actionsNeedCompaction = 1;
}

// Has to run after each change to m_constraintInfo or m_numConstraints, or the mirrored fields go
// stale.
void hkpSimulationIsland::syncConstraintTotals()
{
    m_maxSizeOfSchema = m_constraintInfo.m_maxSizeOfSchema;
    m_sizeOfSchemas = m_constraintInfo.m_sizeOfSchemas;
    m_numSolverResults = m_constraintInfo.m_numSolverResults;
    m_numSolverElemTemps = m_constraintInfo.m_numSolverElemTemps;
    m_constraintCount = m_numConstraints;
}

void hkpSimulationIsland::addConstraintStatistics(hkpConstraintInstance* constraint,
                                                  const hkpConstraintInfo& delta)
{
    // Several narrow-phase jobs of a multithreaded step may work on this island: each keeps its share
    // of the totals until the island's post-collide work merges them.
    hkpDeferredConstraintOwner* deferred = hkpDeferredConstraintOwner::getThreadOwner();
    if (deferred && deferred->getIsland() == this)
    {
        deferred->addConstraintStatistics(constraint, delta);
        return;
    }
    // The qualified name selects the base class version; an unqualified call would come back to
    // this method and recurse without end.
    hkpConstraintOwner::addConstraintStatistics(constraint, delta);
    syncConstraintTotals();
}

void hkpSimulationIsland::subtractConstraintStatistics(hkpConstraintInstance* constraint,
                                                       const hkpConstraintInfo& delta)
{
    hkpDeferredConstraintOwner* deferred = hkpDeferredConstraintOwner::getThreadOwner();
    // A deferred owner that serves another island does not count: the change is then applied to
    // this island directly.
    if (deferred && deferred->getIsland() == this)
    {
        deferred->subtractConstraintStatistics(constraint, delta);
        return;
    }
    hkpConstraintOwner::subtractConstraintStatistics(constraint, delta);
    syncConstraintTotals();
}

// Sums add up, but the largest schema size is a maximum: 96 merged with 160 gives 160, while
// schema totals of 400 and 300 give 700. The other owner is left unchanged, so merging it twice
// would count its constraints twice.
void hkpSimulationIsland::mergeConstraintInfo(const hkpConstraintOwner& other)
{
    hkpConstraintInfo& mine = m_constraintInfo;
    const hkpConstraintInfo& theirs = other.m_constraintInfo;
    if (theirs.m_maxSizeOfSchema > mine.m_maxSizeOfSchema) mine.m_maxSizeOfSchema = theirs.m_maxSizeOfSchema;
    mine.m_sizeOfSchemas += theirs.m_sizeOfSchemas;
    mine.m_numSolverResults += theirs.m_numSolverResults;
    mine.m_numSolverElemTemps += theirs.m_numSolverElemTemps;
    m_numConstraints += other.m_numConstraints;
    m_numJoints += other.m_numJoints;
    syncConstraintTotals();
}
