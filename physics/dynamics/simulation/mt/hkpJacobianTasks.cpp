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

    hkArray<hkpJacobianTaskEntry> normal;
    hkArray<hkpJacobianTaskEntry> high;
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

    hkArray<int> takenInPass;
    takenInPass.setSize(numEntities > 0 ? numEntities : 0, -1);
    hkArray<int> passEnds;
    if (conflictFreeBatches)
    {
        placeList(normal, takenInPass, passEnds);
        placeList(high, takenInPass, passEnds);
    }
    else
    {
        for (const hkpJacobianTaskEntry& entry : normal) m_entries.pushBack(entry);
        for (const hkpJacobianTaskEntry& entry : high) m_entries.pushBack(entry);
        if (m_entries.getSize() > 0) passEnds.pushBack(m_entries.getSize());
    }
    cutIntoTasks(passEnds, conflictFreeBatches);
    hkMonitorStream::timerEnd("Et");
}

void hkpJacobianTasks::placeList(const hkArray<hkpJacobianTaskEntry>& list, hkArray<int>& takenInPass,
                                 hkArray<int>& passEnds)
{
    hkArray<hkpJacobianTaskEntry> remaining;
    remaining = list;
    hkArray<hkpJacobianTaskEntry> waiting;
    // Passes are numbered on from the previous list's, so that a body taken there counts as free here.
    int pass = passEnds.getSize();
    while (remaining.getSize() > 0)
    {
        waiting.clear();
        for (const hkpJacobianTaskEntry& entry : remaining)
        {
            const bool freeA =
                entry.m_bodyA == hkpJacobianTaskEntry::OUTSIDE_ISLAND || takenInPass[entry.m_bodyA] != pass;
            const bool freeB =
                entry.m_bodyB == hkpJacobianTaskEntry::OUTSIDE_ISLAND || takenInPass[entry.m_bodyB] != pass;
            if (!freeA || !freeB)
            {
                waiting.pushBack(entry);
                continue;
            }
            if (entry.m_bodyA != hkpJacobianTaskEntry::OUTSIDE_ISLAND) takenInPass[entry.m_bodyA] = pass;
            if (entry.m_bodyB != hkpJacobianTaskEntry::OUTSIDE_ISLAND) takenInPass[entry.m_bodyB] = pass;
            m_entries.pushBack(entry);
        }
        passEnds.pushBack(m_entries.getSize());
        ++pass;
        remaining.swap(waiting);
    }
}

int hkpJacobianTasks::getNumTasksOfBatch(int numEntries, bool conflictFree)
{
    const int needed = (numEntries + MAX_TASK_ENTRIES - 1) / MAX_TASK_ENTRIES;
    if (!conflictFree) return needed;
    // A multiple of four equal tasks shares a batch evenly between two or four threads; a small batch
    // keeps tasks of a useful size, in an even number.
    const int even = (needed + 3) & ~3;
    const int mostBySize = numEntries / MIN_TASK_ENTRIES > needed ? numEntries / MIN_TASK_ENTRIES : needed;
    const int tasks = even < mostBySize ? even : mostBySize;
    return tasks > 1 ? tasks & ~1 : tasks;
}

void hkpJacobianTasks::cutIntoTasks(const hkArray<int>& passEnds, bool conflictFree)
{
    const int numPasses = passEnds.getSize();
    // The last passes of a pile are short: solved one after another by one job, in the same order, they
    // cost one job instead of a round of jobs each.
    int mergeFrom = numPasses;
    if (conflictFree)
    {
        int tail = 0;
        for (int p = numPasses - 1; p >= 1; --p)
        {
            tail += passEnds[p] - passEnds[p - 1];
            if (tail > MAX_TASK_ENTRIES) break;
            if (numPasses - p >= 2) mergeFrom = p;
        }
    }
    int begin = 0;
    for (int p = 0; p < numPasses; ++p)
    {
        const bool merged = p == mergeFrom;
        const int end = merged ? passEnds[numPasses - 1] : passEnds[p];
        const int numEntries = end - begin;
        hkpSolverBatch batch;
        batch.m_firstTask = m_tasks.getSize();
        batch.m_numTasks = merged ? 1 : getNumTasksOfBatch(numEntries, conflictFree);
        batch.m_schemaOffset = m_streamBytes;
        batch.m_tempOffset = m_tempBytes;
        batch.m_next = -1;
        for (int t = 0; t < batch.m_numTasks; ++t)
        {
            hkpJacobianTask& task = m_tasks.expandOne();
            task.m_firstEntry = begin + int(hkInt64(numEntries) * t / batch.m_numTasks);
            task.m_numEntries =
                begin + int(hkInt64(numEntries) * (t + 1) / batch.m_numTasks) - task.m_firstEntry;
            task.m_schemaOffset = m_streamBytes;
            task.m_schemaBytes = AREA_CLOSE_BYTES;
            task.m_tempOffset = m_tempBytes;
            task.m_batch = m_batches.getSize();
            for (int e = task.m_firstEntry; e < task.m_firstEntry + task.m_numEntries; ++e)
            {
                task.m_schemaBytes += m_entries[e].m_record->m_sizeOfSchemas;
                m_tempBytes += 4 * m_entries[e].m_record->m_numSolverElemTemps;
            }
            m_streamBytes += roundUp16(task.m_schemaBytes);
        }
        if (m_batches.getSize() > 0) m_batches.back().m_next = m_batches.getSize();
        m_batches.pushBack(batch);
        begin = end;
        if (merged) break;
    }
}
