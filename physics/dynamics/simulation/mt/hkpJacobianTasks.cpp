#include "physics/dynamics/simulation/mt/hkpJacobianTasks.h"

#include "physics/base/monitor/hkMonitorStream.h"
#include "physics/constraint/data/hkpConstraintCallbackRequest.h"
#include "physics/constraint/instance/hkpConstraintInternal.h"
#include "physics/constraint/solver/hkpVelocityAccumulator.h"
#include "physics/dynamics/entity/hkpEntity.h"

namespace
{
// Entities ahead of the one at hand whose data the walks over the island's entities fetch early.
constexpr int kPrefetchAhead = 8;

int roundUp16(int n)
{
    return (n + 15) & ~15;
}
} // namespace

void hkpJacobianTasks::clear()
{
    m_entries.clear();
    m_tasks.clear();
    m_batches.clear();
    m_callbackRecords.clear();
    m_streamBytes = 0;
    m_tempBytes = 0;
}

void hkpJacobianTasks::build(hkpEntity* const* entities, int numEntities, bool conflictFreeBatches)
{
    hkMonitorStream::timerBegin("TtBuildJacTask");
    clear();
    for (int i = 0; i < numEntities; ++i)
    {
        if (i + kPrefetchAhead < numEntities)
            __builtin_prefetch(&entities[i + kPrefetchAhead]->m_solverData, 1);
        const hkUint32 solverData = hkUint32(i + 1) * hkpVelocityAccumulator::SIZE;
        if (entities[i]->m_solverData != solverData) entities[i]->m_solverData = solverData;
    }
    // A listed entity finds itself at the list index its accumulator index names; any other does not.
    // Entities of other islands are told apart by their island first: their indices belong to solves
    // that may run meanwhile.
    const hkpSimulationIsland* island = numEntities > 0 ? entities[0]->getSimulationIsland() : HK_NULL;
    auto indexOf = [entities, numEntities, island](const hkpEntity* entity)
    {
        if (entity->getSimulationIsland() != island) return hkUint16(hkpJacobianTaskEntry::OUTSIDE_ISLAND);
        const hkUint32 index = entity->m_solverData / hkpVelocityAccumulator::SIZE;
        return index >= 1 && index <= hkUint32(numEntities) && entities[index - 1] == entity
                   ? hkUint16(index - 1)
                   : hkUint16(hkpJacobianTaskEntry::OUTSIDE_ISLAND);
    };

    hkArray<hkpJacobianTaskEntry>& normal = m_normal;
    hkArray<hkpJacobianTaskEntry>& high = m_high;
    normal.clear();
    high.clear();
    const hkUint8 callbackBits = hkpConstraintCallbackRequest::CALLBACK_REQUEST_CONTACT_POINT |
                                 hkpConstraintCallbackRequest::CALLBACK_REQUEST_BUILD_JACOBIAN;
    // The records, then their partners, are fetched a few entities ahead: the walk is bound by memory.
    auto prefetchRecords = [entities, numEntities](int i)
    {
        if (i >= numEntities) return;
        const hkSmallArray<hkpConstraintInternal>& records = entities[i]->m_constraintsMaster;
        const char* bytes = reinterpret_cast<const char*>(records.begin());
        const char* end = reinterpret_cast<const char*>(records.end());
        for (; bytes < end; bytes += 64) __builtin_prefetch(bytes);
    };
    auto prefetchPartners = [entities, numEntities](int i)
    {
        if (i >= numEntities) return;
        for (const hkpConstraintInternal& record : entities[i]->m_constraintsMaster)
        {
            for (const hkpEntity* partner : record.m_entities)
            {
                if (partner == entities[i]) continue;
                __builtin_prefetch(&partner->m_solverData);
                __builtin_prefetch(&partner->m_simulationIsland);
            }
        }
    };
    for (int i = 0; i < kPrefetchAhead && i < numEntities; ++i) prefetchRecords(i);
    for (int i = 0; i < numEntities; ++i)
    {
        prefetchRecords(i + kPrefetchAhead);
        prefetchPartners(i + kPrefetchAhead / 2);
        hkSmallArray<hkpConstraintInternal>& records = entities[i]->m_constraintsMaster;
        for (int c = 0; c < records.getSize(); ++c)
        {
            hkpConstraintInternal& record = records[c];
            hkpJacobianTaskEntry entry;
            entry.m_record = &record;
            // The master entity is the listed one at hand; only its partner needs looking up.
            const hkpEntity* a = record.m_entities[0];
            const hkpEntity* b = record.m_entities[1];
            entry.m_bodyA = a == entities[i] ? hkUint16(i) : indexOf(a);
            entry.m_bodyB = b == entities[i] ? hkUint16(i) : indexOf(b);
            if (record.m_callbackRequest & callbackBits) m_callbackRecords.pushBack(&record);
            (record.m_priority < HIGH_PRIORITY ? normal : high).pushBack(entry);
        }
    }

    m_takenInPass.clear();
    m_takenInPass.setSize(numEntities > 0 ? numEntities : 0, -1);
    int pass = 0;
    if (conflictFreeBatches)
    {
        placeList(normal, pass, true);
        placeList(high, pass, true);
    }
    else
    {
        for (const hkpJacobianTaskEntry& entry : high) normal.pushBack(entry);
        placeList(normal, pass, false);
    }
    hkMonitorStream::timerEnd("Et");
}

void hkpJacobianTasks::placeList(const hkArray<hkpJacobianTaskEntry>& list, int& pass, bool conflictFree)
{
    hkArray<int>& takenInPass = m_takenInPass;
    // The first pass reads the list itself; every later one what the pass before left waiting.
    hkArray<hkpJacobianTaskEntry>& remaining = m_remaining;
    hkArray<hkpJacobianTaskEntry>& waiting = m_waiting;
    remaining.clear();
    const hkArray<hkpJacobianTaskEntry>* source = &list;
    while (source->getSize() > 0)
    {
        hkpSolverBatch batch;
        batch.m_firstTask = m_tasks.getSize();
        batch.m_numTasks = 0;
        batch.m_schemaOffset = m_streamBytes;
        batch.m_tempOffset = m_tempBytes;
        batch.m_next = -1;
        waiting.clear();
        hkpJacobianTask* task = HK_NULL;
        for (const hkpJacobianTaskEntry& entry : *source)
        {
            const bool freeA = !conflictFree || entry.m_bodyA == hkpJacobianTaskEntry::OUTSIDE_ISLAND ||
                               takenInPass[entry.m_bodyA] != pass;
            const bool freeB = !conflictFree || entry.m_bodyB == hkpJacobianTaskEntry::OUTSIDE_ISLAND ||
                               takenInPass[entry.m_bodyB] != pass;
            if (!freeA || !freeB)
            {
                waiting.pushBack(entry);
                continue;
            }
            if (entry.m_bodyA != hkpJacobianTaskEntry::OUTSIDE_ISLAND) takenInPass[entry.m_bodyA] = pass;
            if (entry.m_bodyB != hkpJacobianTaskEntry::OUTSIDE_ISLAND) takenInPass[entry.m_bodyB] = pass;
            if (!task || task->m_numEntries == MAX_TASK_ENTRIES)
            {
                if (task) m_streamBytes += roundUp16(task->m_schemaBytes);
                task = &m_tasks.expandOne();
                task->m_firstEntry = m_entries.getSize();
                task->m_numEntries = 0;
                task->m_schemaOffset = m_streamBytes;
                task->m_schemaBytes = AREA_CLOSE_BYTES;
                task->m_tempOffset = m_tempBytes;
                task->m_batch = m_batches.getSize();
                ++batch.m_numTasks;
            }
            m_entries.pushBack(entry);
            ++task->m_numEntries;
            task->m_schemaBytes += entry.m_record->m_sizeOfSchemas;
            m_tempBytes += 4 * entry.m_record->m_numSolverElemTemps;
        }
        if (task) m_streamBytes += roundUp16(task->m_schemaBytes);
        if (m_batches.getSize() > 0) m_batches.back().m_next = m_batches.getSize();
        m_batches.pushBack(batch);
        ++pass;
        remaining.swap(waiting);
        source = &remaining;
    }
}
