#include "physics/dynamics/simulation/mt/hkpJacobianTasks.h"

#include "physics/base/monitor/hkMonitorStream.h"
#include "physics/constraint/data/hkpConstraintCallbackRequest.h"
#include "physics/constraint/instance/hkpConstraintInternal.h"
#include "physics/constraint/solver/hkpVelocityAccumulator.h"
#include "physics/dynamics/entity/hkpEntity.h"
#include "physics/dynamics/simulation/hkpIslandSolve.h"
#include "physics/dynamics/simulation/mt/hkpSpinWait.h"

#include <algorithm>
#include <cstring>

namespace
{
// Entities ahead of the one at hand whose data the walks over the island's entities fetch early.
constexpr int kPrefetchAhead = 8;

// Gives each of the slots' entities the accumulator index of its slot, writing only where it differs.
void giveSlotsTheirIndices(hkpEntity* const* slots, int numSlots)
{
    for (int i = 0; i < numSlots; ++i)
    {
        if (i + kPrefetchAhead < numSlots) __builtin_prefetch(&slots[i + kPrefetchAhead]->m_solverData, 1);
        const hkUint32 solverData = hkUint32(i + 1) * hkpVelocityAccumulator::SIZE;
        if (slots[i]->m_solverData != solverData) slots[i]->m_solverData = solverData;
    }
}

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
    m_taskOrder.clear();
    m_streamBytes = 0;
    m_tempBytes = 0;
}

hkpEntity* const* hkpJacobianTasks::orderSlotsInSpace(hkpEntity* const* entities, int numEntities)
{
    if (numEntities > 0 && numEntities == m_layoutEntities.getSize() &&
        numEntities == m_slotEntities.getSize() && m_layoutUses < SPACE_LAYOUT_USES &&
        std::memcmp(entities, m_layoutEntities.begin(), sizeof(hkpEntity*) * size_t(numEntities)) == 0)
    {
        ++m_layoutUses;
        // Other solves (a small island's, a time of impact's) may have used the indices since.
        giveSlotsTheirIndices(m_slotEntities.begin(), numEntities);
        return m_slotEntities.begin();
    }
    m_slotEntities.setSize(numEntities > 0 ? numEntities : 0);
    m_layoutEntities.setSize(numEntities > 0 ? numEntities : 0);
    m_layoutUses = 1;
    if (numEntities <= 0) return m_slotEntities.begin();
    std::memcpy(static_cast<void*>(m_layoutEntities.begin()), entities,
                sizeof(hkpEntity*) * size_t(numEntities));
    // The entities by their place along the axis the island spreads most on, in NUM_SPACE_BUCKETS
    // slabs (a counting sort: the island's order within a slab).
    hkVector4 lo = entities[0]->getMotion()->getPosition();
    hkVector4 hi = lo;
    for (int i = 1; i < numEntities; ++i)
    {
        if (i + kPrefetchAhead < numEntities) __builtin_prefetch(entities[i + kPrefetchAhead]->getMotion());
        const hkVector4& p = entities[i]->getMotion()->getPosition();
        lo.setMin4(lo, p);
        hi.setMax4(hi, p);
    }
    hkVector4 extent;
    extent.setSub4(hi, lo);
    int axis = 0;
    for (int a = 1; a < 3; ++a)
        if (extent(a) > extent(axis)) axis = a;
    const hkReal low = lo(axis);
    const hkReal scale = extent(axis) > 0.0f ? hkReal(NUM_SPACE_BUCKETS) / extent(axis) : 0.0f;
    m_slotKeys.setSize(numEntities);
    int counts[NUM_SPACE_BUCKETS + 1] = {};
    for (int i = 0; i < numEntities; ++i)
    {
        int key = int((entities[i]->getMotion()->getPosition()(axis) - low) * scale);
        key = key < 0 ? 0 : (key >= NUM_SPACE_BUCKETS ? NUM_SPACE_BUCKETS - 1 : key);
        m_slotKeys[i] = hkUint16(key);
        ++counts[key + 1];
    }
    for (int k = 0; k < NUM_SPACE_BUCKETS; ++k) counts[k + 1] += counts[k];
    // Each entity's accumulator index names its slot, written only when it changes.
    for (int i = 0; i < numEntities; ++i)
    {
        if (i + kPrefetchAhead < numEntities)
            __builtin_prefetch(&entities[i + kPrefetchAhead]->m_solverData, 1);
        const int slot = counts[m_slotKeys[i]]++;
        m_slotEntities[slot] = entities[i];
        const hkUint32 solverData = hkUint32(slot + 1) * hkpVelocityAccumulator::SIZE;
        if (entities[i]->m_solverData != solverData) entities[i]->m_solverData = solverData;
    }
    return m_slotEntities.begin();
}

void hkpJacobianTasks::setSlots(hkpEntity* const* entities, int numEntities, hkpEntity* const* slots)
{
    clear();
    if (!slots) slots = entities;
    m_buildEntities = entities;
    m_buildSlots = slots;
    m_numBuildEntities = numEntities > 0 ? numEntities : 0;
    // Slots laid out in space already carry their indices.
    if (slots == m_slotEntities.begin() && numEntities == m_slotEntities.getSize()) return;
    giveSlotsTheirIndices(slots, numEntities);
}

void hkpJacobianTasks::collect(int begin, int end, hkArray<hkpJacobianTaskEntry>& normal,
                               hkArray<hkpJacobianTaskEntry>& high,
                               hkArray<hkpConstraintInternal*>& callbackRecords) const
{
    hkpEntity* const* entities = m_buildEntities;
    hkpEntity* const* slots = m_buildSlots;
    const int numEntities = m_numBuildEntities;
    normal.clear();
    high.clear();
    callbackRecords.clear();
    // A listed entity finds itself at the slot its accumulator index names; any other does not.
    // Entities of other islands are told apart by their island first: their indices belong to solves
    // that may run meanwhile.
    const hkpSimulationIsland* island = numEntities > 0 ? entities[0]->getSimulationIsland() : HK_NULL;
    auto indexOf = [slots, numEntities, island](const hkpEntity* entity)
    {
        if (entity->getSimulationIsland() != island) return hkUint16(hkpJacobianTaskEntry::OUTSIDE_ISLAND);
        const hkUint32 index = entity->m_solverData / hkpVelocityAccumulator::SIZE;
        return index >= 1 && index <= hkUint32(numEntities) && slots[index - 1] == entity
                   ? hkUint16(index - 1)
                   : hkUint16(hkpJacobianTaskEntry::OUTSIDE_ISLAND);
    };
    const hkUint8 callbackBits = hkpConstraintCallbackRequest::CALLBACK_REQUEST_CONTACT_POINT |
                                 hkpConstraintCallbackRequest::CALLBACK_REQUEST_BUILD_JACOBIAN |
                                 hkpConstraintCallbackRequest::CALLBACK_REQUEST_JOINT_TENSION;
    // The records, then their partners, are fetched a few entities ahead: the walk is bound by memory.
    auto prefetchRecords = [entities, end](int i)
    {
        if (i < end) hkpSolverSetupUtil::prefetchMasterRecords(entities[i]);
    };
    auto prefetchPartners = [entities, end](int i)
    {
        if (i >= end) return;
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
    for (int i = begin; i < begin + kPrefetchAhead && i < end; ++i) prefetchRecords(i);
    for (int i = begin; i < end; ++i)
    {
        prefetchRecords(i + kPrefetchAhead);
        prefetchPartners(i + kPrefetchAhead / 2);
        hkSmallArray<hkpConstraintInternal>& records = entities[i]->m_constraintsMaster;
        const hkUint16 self = hkUint16(entities[i]->m_solverData / hkpVelocityAccumulator::SIZE - 1);
        for (int c = 0; c < records.getSize(); ++c)
        {
            hkpConstraintInternal& record = records[c];
            hkpJacobianTaskEntry entry;
            entry.m_record = &record;
            entry.m_schemaBytes = record.m_sizeOfSchemas;
            entry.m_numTemps = record.m_numSolverElemTemps;
            // The master entity is the listed one at hand; only its partner needs looking up.
            const hkpEntity* a = record.m_entities[0];
            const hkpEntity* b = record.m_entities[1];
            entry.m_bodyA = a == entities[i] ? self : indexOf(a);
            entry.m_bodyB = b == entities[i] ? self : indexOf(b);
            if (record.m_callbackRequest & callbackBits) callbackRecords.pushBack(&record);
            (record.m_priority < HIGH_PRIORITY ? normal : high).pushBack(entry);
        }
    }
}

void hkpJacobianTasks::build(hkpEntity* const* entities, int numEntities, bool conflictFreeBatches,
                             hkpEntity* const* slots)
{
    hkMonitorStream::timerBegin("TtBuildJacTask");
    setSlots(entities, numEntities, slots);
    m_conflictFree = conflictFreeBatches;
    collect(0, m_numBuildEntities, m_normal, m_high, m_callbackRecords);
    place(1);
    hkMonitorStream::timerEnd("Et");
}

void hkpJacobianTasks::beginSharedBuild(hkpEntity* const* entities, int numEntities, bool conflictFreeBatches,
                                        hkpEntity* const* slots)
{
    hkMonitorStream::timerBegin("TtBuildJacTask");
    setSlots(entities, numEntities, slots);
    m_conflictFree = conflictFreeBatches;
    m_numPartsDone.store(0, std::memory_order_relaxed);
    // Other threads come to the parts through the job queue, whose lock orders these stores before them.
    m_nextPart.store(0, std::memory_order_release);
}

void hkpJacobianTasks::collectParts()
{
    // Parts are looked at without a write until one is left: most callers come after the last.
    while (m_nextPart.load(std::memory_order_acquire) < NUM_COLLECT_PARTS)
    {
        const int part = m_nextPart.fetch_add(1, std::memory_order_acq_rel);
        if (part >= NUM_COLLECT_PARTS) return;
        const int begin = int(hkInt64(m_numBuildEntities) * part / NUM_COLLECT_PARTS);
        const int end = int(hkInt64(m_numBuildEntities) * (part + 1) / NUM_COLLECT_PARTS);
        if (part == 0)
        {
            collect(begin, end, m_normal, m_high, m_callbackRecords);
        }
        else
        {
            CollectPart& more = m_moreParts[part - 1];
            collect(begin, end, more.m_normal, more.m_high, more.m_callbackRecords);
        }
        m_numPartsDone.fetch_add(1, std::memory_order_release);
    }
}

void hkpJacobianTasks::finishSharedBuild()
{
    collectParts();
    hkpSpinWait spin;
    while (m_numPartsDone.load(std::memory_order_acquire) < NUM_COLLECT_PARTS) spin.wait();
    place(NUM_COLLECT_PARTS);
    hkMonitorStream::timerEnd("Et");
}

void hkpJacobianTasks::gatherList(bool highPriority, int numParts)
{
    // The parts' lists one after another, as one walk would have made them, read where they lie.
    m_placeOrder.clear();
    for (int part = 0; part < numParts; ++part)
    {
        const hkArray<hkpJacobianTaskEntry>& list =
            part == 0 ? (highPriority ? m_high : m_normal)
                      : (highPriority ? m_moreParts[part - 1].m_high : m_moreParts[part - 1].m_normal);
        for (const hkpJacobianTaskEntry& entry : list) m_placeOrder.pushBack(&entry);
    }
}

void hkpJacobianTasks::place(int numParts)
{
    int numConstraints = m_normal.getSize() + m_high.getSize();
    for (int part = 1; part < numParts; ++part)
    {
        const CollectPart& more = m_moreParts[part - 1];
        numConstraints += more.m_normal.getSize() + more.m_high.getSize();
        for (hkpConstraintInternal* record : more.m_callbackRecords) m_callbackRecords.pushBack(record);
    }
    const int numEntities = m_numBuildEntities;
    // Every constraint collected gets its Jacobians built.
    hkMonitorStream::addValue("MiNumEntities", hkUint32(numEntities));
    hkMonitorStream::addValue("MiNumConstraints", hkUint32(numConstraints));
    hkMonitorStream::addValue("MiNumJacobians", hkUint32(numConstraints));
    const bool conflictFreeBatches = m_conflictFree;
    m_passEnds.clear();
    const int numBodies = numEntities > 0 ? numEntities : 0;
    // The slab of slot b is b * numBuckets / numBodies: slab k starts at the first slot b with
    // b * numBuckets >= k * numBodies.
    const int numBuckets =
        numBodies < NUM_SPACE_BUCKETS ? (numBodies > 0 ? numBodies : 1) : NUM_SPACE_BUCKETS;
    if (conflictFreeBatches)
    {
        m_bodyBucket.setSize(numBodies);
        for (int k = 0; k < numBuckets; ++k)
        {
            const int start = int((hkInt64(k) * numBodies + numBuckets - 1) / numBuckets);
            const int end = int((hkInt64(k + 1) * numBodies + numBuckets - 1) / numBuckets);
            for (int b = start; b < end && b < numBodies; ++b) m_bodyBucket[b] = hkUint8(k);
        }
    }
    for (const bool highPriority : {false, true})
    {
        gatherList(highPriority, numParts);
        if (conflictFreeBatches)
            placeList(numBodies, numBuckets);
        else
            for (const hkpJacobianTaskEntry* entry : m_placeOrder) m_entries.pushBack(*entry);
    }
    if (!conflictFreeBatches && m_entries.getSize() > 0) m_passEnds.pushBack(m_entries.getSize());
    cutIntoTasks(conflictFreeBatches, numEntities);
    orderTasks();
}

void hkpJacobianTasks::placeList(int numBodies, int numBuckets)
{
    const hkArray<const hkpJacobianTaskEntry*>& list = m_placeOrder;
    const int n = list.getSize();
    if (n == 0) return;
    // Passes over the list, each taking in list order every entry whose bodies no entry of the pass has
    // taken yet, put each entry in the first pass where no entry before it in the list holds one of its
    // bodies. That pass is found in one sweep: every body keeps a bit per pass it is held in (more words
    // of bits when the passes outgrow them).
    m_entryPass.setSize(n);
    int numPasses = 0;
    for (int words = 1;; words *= 2)
    {
        m_bodyPasses.clear();
        m_bodyPasses.setSize(numBodies * words, 0);
        numPasses = 0;
        int e = 0;
        for (; e < n; ++e)
        {
            const hkpJacobianTaskEntry& entry = *list[e];
            hkUint64* a = entry.m_bodyA == hkpJacobianTaskEntry::OUTSIDE_ISLAND
                              ? HK_NULL
                              : &m_bodyPasses[entry.m_bodyA * words];
            hkUint64* b = entry.m_bodyB == hkpJacobianTaskEntry::OUTSIDE_ISLAND
                              ? HK_NULL
                              : &m_bodyPasses[entry.m_bodyB * words];
            int p = -1;
            for (int w = 0; w < words && p < 0; ++w)
            {
                const hkUint64 held = (a ? a[w] : 0) | (b ? b[w] : 0);
                if (~held) p = 64 * w + __builtin_ctzll(~held);
            }
            if (p < 0) break;
            const hkUint64 bit = hkUint64(1) << (p & 63);
            if (a) a[p >> 6] |= bit;
            if (b) b[p >> 6] |= bit;
            m_entryPass[e] = p;
            if (p >= numPasses) numPasses = p + 1;
        }
        if (e == n) break;
    }

    // The entries by pass, after the passes of the lists placed before; within a pass by the slab of
    // space their body's slot lies in (slots follow space when orderSlotsInSpace laid them out), then in
    // list order. The constraints of a pass share no body, so their order within it changes no result;
    // ordered in space, the tasks a thread takes from one end of every batch keep to one part of the
    // island and its accumulators stay in that thread's cache.
    // Each entry's pass and slab as one key, then a counting sort on it.
    for (int e = 0; e < n; ++e)
    {
        const int body =
            list[e]->m_bodyA != hkpJacobianTaskEntry::OUTSIDE_ISLAND ? list[e]->m_bodyA : list[e]->m_bodyB;
        m_entryPass[e] = m_entryPass[e] * numBuckets +
                         (body == hkpJacobianTaskEntry::OUTSIDE_ISLAND ? 0 : m_bodyBucket[body]);
    }
    m_passStart.clear();
    m_passStart.setSize(numPasses * numBuckets + 1, 0);
    for (int e = 0; e < n; ++e) ++m_passStart[m_entryPass[e] + 1];
    for (int k = 0; k < numPasses * numBuckets; ++k) m_passStart[k + 1] += m_passStart[k];
    m_byPass.setSize(n);
    for (int e = 0; e < n; ++e) m_byPass[m_passStart[m_entryPass[e]]++] = e;
    int next = 0;
    for (int p = 0; p < numPasses; ++p)
    {
        for (; next < m_passStart[(p + 1) * numBuckets - 1]; ++next)
            m_entries.pushBack(*list[m_byPass[next]]);
        m_passEnds.pushBack(m_entries.getSize());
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

void hkpJacobianTasks::cutIntoTasks(bool conflictFree, int numBodies)
{
    const hkArray<int>& passEnds = m_passEnds;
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
    // Each task's inputs in the batch before: per body, the last batch and task it was found in.
    if (conflictFree)
    {
        m_bodyBatch.clear();
        m_bodyBatch.setSize(numBodies, -1);
        m_bodyTask.setSize(numBodies);
    }
    int begin = 0;
    for (int p = 0; p < numPasses; ++p)
    {
        const bool merged = p == mergeFrom;
        const int b = m_batches.getSize();
        const bool manyBefore = b > 0 && m_batches[b - 1].m_numTasks > 64;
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
            task.m_previousBatchTasks = 0;
            for (int e = task.m_firstEntry; e < task.m_firstEntry + task.m_numEntries; ++e)
            {
                task.m_schemaBytes += m_entries[e].m_schemaBytes;
                m_tempBytes += 4 * m_entries[e].m_numTemps;
                if (!conflictFree) continue;
                for (const hkUint16 body : {m_entries[e].m_bodyA, m_entries[e].m_bodyB})
                {
                    if (body == hkpJacobianTaskEntry::OUTSIDE_ISLAND) continue;
                    // A body is in one task of a batch (the merged last task may hold it twice).
                    if (b > 0 && m_bodyBatch[body] == b - 1)
                        task.m_previousBatchTasks |= manyBefore ? hkpJacobianTask::ALL_PREVIOUS_BATCH_TASKS
                                                                : hkUint64(1) << m_bodyTask[body];
                    m_bodyBatch[body] = b;
                    m_bodyTask[body] = t;
                }
            }
            m_streamBytes += roundUp16(task.m_schemaBytes);
        }
        if (m_batches.getSize() > 0) m_batches.back().m_next = m_batches.getSize();
        m_batches.pushBack(batch);
        begin = end;
        if (merged) break;
    }
}

void hkpJacobianTasks::orderTasks()
{
    // A task's place is the middle of its share of its batch, (2i + 1) / 2n for the i-th of n tasks;
    // equal places keep batch order.
    const int numTasks = m_tasks.getSize();
    m_taskOrder.setSize(numTasks);
    for (int t = 0; t < numTasks; ++t) m_taskOrder[t] = t;
    std::sort(m_taskOrder.begin(), m_taskOrder.end(),
              [this](int a, int b)
              {
                  const hkpSolverBatch& batchA = m_batches[m_tasks[a].m_batch];
                  const hkpSolverBatch& batchB = m_batches[m_tasks[b].m_batch];
                  const hkInt64 placeA = hkInt64(2 * (a - batchA.m_firstTask) + 1) * batchB.m_numTasks;
                  const hkInt64 placeB = hkInt64(2 * (b - batchB.m_firstTask) + 1) * batchA.m_numTasks;
                  return placeA != placeB ? placeA < placeB : a < b;
              });
}

int hkpJacobianTasks::getMostTasksOfABatch() const
{
    int most = 0;
    for (const hkpSolverBatch& batch : m_batches)
        if (batch.m_numTasks > most) most = batch.m_numTasks;
    return most;
}
