#include "physics/dynamics/simulation/mt/hkpJacobianTasks.h"

#include "physics/base/monitor/hkMonitorStream.h"
#include "physics/constraint/data/hkpConstraintCallbackRequest.h"
#include "physics/constraint/instance/hkpConstraintInternal.h"
#include "physics/constraint/solver/hkpVelocityAccumulator.h"
#include "physics/dynamics/entity/hkpEntity.h"

namespace
{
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
    for (int i = 0; i < numEntities; ++i)
    {
        hkSmallArray<hkpConstraintInternal>& records = entities[i]->m_constraintsMaster;
        for (int c = 0; c < records.getSize(); ++c)
        {
            hkpConstraintInternal& record = records[c];
            hkpJacobianTaskEntry entry;
            entry.m_record = &record;
            entry.m_bodyA = indexOf(record.m_entities[0]);
            entry.m_bodyB = indexOf(record.m_entities[1]);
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
