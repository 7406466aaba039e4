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

// One sweep of placeList over the lists with words words of pass bits per body (kWords, or words when
// kWords is 0): gives each entry its pass and slab as one key in keys, counts the keys in counts (grown a
// pass at a time) and answers the number of passes, or -1 when the passes outgrow the bits.
template<int kWords>
int sweepPasses(const hkArray<hkpJacobianTaskEntry>* const* lists, int numLists, int words, int numBodies,
                int numBuckets, const hkUint8* buckets, hkUint64* passes, int* keys, hkArray<int>& counts)
{
    if (kWords != 0) words = kWords;
    counts.clear();
    int* count = counts.begin();
    int numPasses = 0;
    for (int l = 0; l < numLists; ++l)
    {
        for (const hkpJacobianTaskEntry& entry : *lists[l])
        {
            const bool inA = entry.m_bodyA != hkpJacobianTaskEntry::OUTSIDE_ISLAND;
            const bool inB = entry.m_bodyB != hkpJacobianTaskEntry::OUTSIDE_ISLAND;
            const int bodyA = inA ? int(entry.m_bodyA) : numBodies;
            const int bodyB = inB ? int(entry.m_bodyB) : numBodies;
            hkUint64* const a = passes + bodyA * words;
            hkUint64* const b = passes + bodyB * words;
            const hkUint64 maskA = hkUint64(0) - hkUint64(inA);
            const hkUint64 maskB = hkUint64(0) - hkUint64(inB);
            int p = -1;
            for (int w = 0; w < words; ++w)
            {
                const hkUint64 free = ~((a[w] & maskA) | (b[w] & maskB));
                if (free)
                {
                    p = 64 * w + __builtin_ctzll(free);
                    break;
                }
            }
            if (p < 0) return -1;
            const hkUint64 bit = hkUint64(1) << (p & 63);
            a[p >> 6] |= bit;
            b[p >> 6] |= bit;
            // A new pass is the one after the last: the entry's bodies are held in every pass before.
            if (p >= numPasses)
            {
                numPasses = p + 1;
                counts.setSize(numPasses * numBuckets, 0);
                count = counts.begin();
            }
            const int key = p * numBuckets + buckets[inA ? bodyA : bodyB];
            *keys++ = key;
            ++count[key];
        }
    }
    return numPasses;
}
} // namespace

void hkpJacobianTasks::clear()
{
    m_entries.clear();
    m_tasks.clear();
    m_batches.clear();
    m_callbackRecords.clear();
    m_taskOrder.clear();
    m_gravityBodies.clear();
    m_velocityBodies.clear();
    m_trees.clear();
    m_treeJoints.clear();
    m_treeBodies.clear();
    m_firstTreeTask = -1;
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
                               hkArray<hkpConstraintInternal*>& callbackRecords,
                               hkArray<hkpJacobianTaskEntry>& joints) const
{
    hkpEntity* const* entities = m_buildEntities;
    hkpEntity* const* slots = m_buildSlots;
    const int numEntities = m_numBuildEntities;
    normal.clear();
    high.clear();
    callbackRecords.clear();
    joints.clear();
    // A listed entity finds itself at the slot its accumulator index names; any other does not.
    // Entities of other islands are told apart by their island first: their indices belong to solves
    // that may run meanwhile.
    const hkpSimulationIsland* island = numEntities > 0 ? entities[0]->getSimulationIsland() : HK_NULL;
    auto indexOf = [slots, numEntities, island](const hkpEntity* entity)
    {
        if (entity->getSimulationIsland() != island) return hkUint16(hkpJacobianTaskEntry::OUTSIDE_ISLAND);
        // Index 0 wraps to past the slots.
        const hkUint32 slot = entity->m_solverData / hkpVelocityAccumulator::SIZE - 1;
        return slot < hkUint32(numEntities) && slots[slot] == entity
                   ? hkUint16(slot)
                   : hkUint16(hkpJacobianTaskEntry::OUTSIDE_ISLAND);
    };
    const hkUint8 callbackBits = hkpConstraintCallbackRequest::CALLBACK_REQUEST_CONTACT_POINT |
                                 hkpConstraintCallbackRequest::CALLBACK_REQUEST_BUILD_JACOBIAN;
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
            const hkpEntity* partner = record.getSlaveEntity();
            __builtin_prefetch(&partner->m_solverData);
            __builtin_prefetch(&partner->m_simulationIsland);
        }
    };
    for (int i = begin; i < begin + kPrefetchAhead && i < end; ++i) prefetchRecords(i);
    for (int i = begin; i < end; ++i)
    {
        prefetchRecords(i + kPrefetchAhead);
        prefetchPartners(i + kPrefetchAhead / 2);
        hkSmallArray<hkpConstraintInternal>& records = entities[i]->m_constraintsMaster;
        const hkUint16 self = hkUint16(entities[i]->m_solverData / hkpVelocityAccumulator::SIZE - 1);
        const bool holdsJoints = m_jointTrees && entities[i]->m_numJoints != 0;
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
            // Joints wait for formJointTrees, which places those no tree takes.
            if (holdsJoints && hkpSolverSetupUtil::isJoint(record))
            {
                joints.pushBack(entry);
                continue;
            }
            if (record.m_callbackRequest & callbackBits) callbackRecords.pushBack(&record);
            (record.m_priority < HIGH_PRIORITY ? normal : high).pushBack(entry);
        }
    }
}

void hkpJacobianTasks::build(hkpEntity* const* entities, int numEntities, bool conflictFreeBatches,
                             hkpEntity* const* slots, bool jointTrees)
{
    hkMonitorStream::timerBegin("TtBuildJacTask");
    setSlots(entities, numEntities, slots);
    m_conflictFree = conflictFreeBatches;
    m_jointTrees = jointTrees && conflictFreeBatches;
    collect(0, m_numBuildEntities, m_normal, m_high, m_callbackRecords, m_joints);
    place(1);
    hkMonitorStream::timerEnd("Et");
}

void hkpJacobianTasks::beginSharedBuild(hkpEntity* const* entities, int numEntities, bool conflictFreeBatches,
                                        hkpEntity* const* slots, bool jointTrees)
{
    hkMonitorStream::timerBegin("TtBuildJacTask");
    setSlots(entities, numEntities, slots);
    m_conflictFree = conflictFreeBatches;
    m_jointTrees = jointTrees && conflictFreeBatches;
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
            collect(begin, end, m_normal, m_high, m_callbackRecords, m_joints);
        }
        else
        {
            CollectPart& more = m_moreParts[part - 1];
            collect(begin, end, more.m_normal, more.m_high, more.m_callbackRecords, more.m_joints);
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

void hkpJacobianTasks::formJointTrees(int numParts)
{
    m_trees.clear();
    m_treeJoints.clear();
    m_treeBodies.clear();
    const int numBodies = m_numBuildEntities;
    hkpEntity* const* slots = m_buildSlots;
    m_bodyRoot.setSize(numBodies);
    m_treeRoot.setSize(numBodies);
    m_rootTree.setSize(numBodies);
    for (int b = 0; b < numBodies; ++b)
    {
        m_bodyRoot[b] = b;
        m_treeRoot[b] = b;
        m_rootTree[b] = -1;
    }
    auto findRoot = [](int* parent, int i)
    {
        while (parent[i] != i)
        {
            parent[i] = parent[parent[i]];
            i = parent[i];
        }
        return i;
    };
    // The joints no tree takes go behind the constraints of the last part, as constraints.
    CollectPart* lastPart = numParts > 1 ? &m_moreParts[numParts - 2] : HK_NULL;
    hkArray<hkpJacobianTaskEntry>& normal = lastPart ? lastPart->m_normal : m_normal;
    hkArray<hkpJacobianTaskEntry>& high = lastPart ? lastPart->m_high : m_high;
    hkArray<hkpConstraintInternal*>& callbackRecords =
        lastPart ? lastPart->m_callbackRecords : m_callbackRecords;
    const hkUint8 callbackBits = hkpConstraintCallbackRequest::CALLBACK_REQUEST_CONTACT_POINT |
                                 hkpConstraintCallbackRequest::CALLBACK_REQUEST_BUILD_JACOBIAN;
    // A joint is taken as a joint group takes it (hkpJointGroupSolver::build), in the order of the walk: one
    // the group can solve, holding a body the group moves, closing no loop of such bodies.
    for (int part = 0; part < numParts; ++part)
    {
        const hkArray<hkpJacobianTaskEntry>& joints = part == 0 ? m_joints : m_moreParts[part - 1].m_joints;
        for (const hkpJacobianTaskEntry& entry : joints)
        {
            const hkpConstraintInternal& record = *entry.m_record;
            const bool inA = entry.m_bodyA != hkpJacobianTaskEntry::OUTSIDE_ISLAND;
            const bool inB = entry.m_bodyB != hkpJacobianTaskEntry::OUTSIDE_ISLAND;
            const bool nodeA = inA && hkpSolverSetupUtil::isJointGroupBody(*slots[entry.m_bodyA]);
            const bool nodeB = inB && hkpSolverSetupUtil::isJointGroupBody(*slots[entry.m_bodyB]);
            bool taken = entry.accumulatorA() != entry.accumulatorB() && (nodeA || nodeB) &&
                         hkpJointGroupSolver::canSolve(record.m_atoms, record.m_atomsSize);
            if (taken && nodeA && nodeB)
            {
                const int ra = findRoot(m_bodyRoot.begin(), entry.m_bodyA);
                const int rb = findRoot(m_bodyRoot.begin(), entry.m_bodyB);
                taken = ra != rb;
                if (taken) m_bodyRoot[ra] = rb;
            }
            if (!taken)
            {
                (record.m_priority < HIGH_PRIORITY ? normal : high).pushBack(entry);
                if (record.m_callbackRequest & callbackBits)
                    callbackRecords.pushBack(const_cast<hkpConstraintInternal*>(&record));
                continue;
            }
            // A tree holds every body of the island its joints hold (a keyframed one too: its task reads it).
            if (inA && inB)
            {
                const int ra = findRoot(m_treeRoot.begin(), entry.m_bodyA);
                const int rb = findRoot(m_treeRoot.begin(), entry.m_bodyB);
                if (ra != rb) m_treeRoot[ra] = rb;
            }
            m_treeJoints.pushBack(entry);
        }
    }
    // The trees in the order of their first joints, each with its joints in walk order and its bodies in the
    // order its joints meet them.
    const int numJoints = m_treeJoints.getSize();
    m_jointTree.setSize(numJoints);
    for (int k = 0; k < numJoints; ++k)
    {
        const hkpJacobianTaskEntry& entry = m_treeJoints[k];
        const int body =
            entry.m_bodyA != hkpJacobianTaskEntry::OUTSIDE_ISLAND ? entry.m_bodyA : entry.m_bodyB;
        const int root = findRoot(m_treeRoot.begin(), body);
        if (m_rootTree[root] < 0)
        {
            m_rootTree[root] = m_trees.getSize();
            hkpJointTree tree = {0, 0, 0, 0};
            m_trees.pushBack(tree);
        }
        m_jointTree[k] = m_rootTree[root];
        ++m_trees[m_jointTree[k]].m_numJoints;
    }
    int first = 0;
    for (hkpJointTree& tree : m_trees)
    {
        tree.m_firstJoint = first;
        first += tree.m_numJoints;
        tree.m_numJoints = 0;
    }
    m_joints.setSize(numJoints); // part 0's joints are read: the sorted copy goes there
    for (int k = 0; k < numJoints; ++k)
    {
        hkpJointTree& tree = m_trees[m_jointTree[k]];
        m_joints[tree.m_firstJoint + tree.m_numJoints++] = m_treeJoints[k];
    }
    m_treeJoints.swap(m_joints);
    // Each body once, in its tree's list (the union's parents are no longer needed: -1 marks a body listed).
    for (hkpJointTree& tree : m_trees)
    {
        tree.m_firstBody = m_treeBodies.getSize();
        for (int k = tree.m_firstJoint; k < tree.m_firstJoint + tree.m_numJoints; ++k)
            for (const hkUint16 body : {m_treeJoints[k].m_bodyA, m_treeJoints[k].m_bodyB})
                if (body != hkpJacobianTaskEntry::OUTSIDE_ISLAND && m_bodyRoot[body] >= 0)
                {
                    m_bodyRoot[body] = -1;
                    m_treeBodies.pushBack(body);
                }
        tree.m_numBodies = m_treeBodies.getSize() - tree.m_firstBody;
    }
}

void hkpJacobianTasks::place(int numParts)
{
    if (m_jointTrees) formJointTrees(numParts);
    // The parts' lists one after another, as one walk would have made them, read where they lie.
    const hkArray<hkpJacobianTaskEntry>* normal[NUM_COLLECT_PARTS] = {&m_normal};
    const hkArray<hkpJacobianTaskEntry>* high[NUM_COLLECT_PARTS] = {&m_high};
    int numConstraints = m_normal.getSize() + m_high.getSize();
    for (int part = 1; part < numParts; ++part)
    {
        const CollectPart& more = m_moreParts[part - 1];
        normal[part] = &more.m_normal;
        high[part] = &more.m_high;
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
    m_entries.setSize(numConstraints);
    const int numBodies = numEntities > 0 ? numEntities : 0;
    if (conflictFreeBatches)
    {
        // The slab of slot b is b * numBuckets / numBodies: slab k starts at the first slot b with
        // b * numBuckets >= k * numBodies. The table depends on the number of bodies alone.
        const int numBuckets =
            numBodies < NUM_SPACE_BUCKETS ? (numBodies > 0 ? numBodies : 1) : NUM_SPACE_BUCKETS;
        if (m_bodyBucketBodies != numBodies)
        {
            m_bodyBucketBodies = numBodies;
            m_bodyBucket.setSize(numBodies + 1);
            for (int k = 0; k < numBuckets; ++k)
            {
                const int start = int((hkInt64(k) * numBodies + numBuckets - 1) / numBuckets);
                const int end = int((hkInt64(k + 1) * numBodies + numBuckets - 1) / numBuckets);
                for (int b = start; b < end && b < numBodies; ++b) m_bodyBucket[b] = hkUint8(k);
            }
            m_bodyBucket[numBodies] = 0;
        }
        placeList(normal, numParts, numBodies, numBuckets);
        placeList(high, numParts, numBodies, numBuckets);
    }
    else
    {
        hkpJacobianTaskEntry* out = m_entries.begin();
        for (const auto* lists : {normal, high})
        {
            for (int part = 0; part < numParts; ++part)
            {
                const int n = lists[part]->getSize();
                if (n > 0) std::memcpy(out, lists[part]->begin(), sizeof(hkpJacobianTaskEntry) * size_t(n));
                out += n;
            }
        }
        if (numConstraints > 0) m_passEnds.pushBack(numConstraints);
    }
    cutIntoTasks(conflictFreeBatches, numEntities);
    orderTasks();
}

void hkpJacobianTasks::placeList(const hkArray<hkpJacobianTaskEntry>* const* lists, int numLists,
                                 int numBodies, int numBuckets)
{
    int n = 0;
    for (int l = 0; l < numLists; ++l) n += lists[l]->getSize();
    if (n == 0) return;
    const int base = m_passEnds.isEmpty() ? 0 : m_passEnds.back();
    // Passes over the list, each taking in list order every entry whose bodies no entry of the pass has
    // taken yet, put each entry in the first pass where no entry before it in the list holds one of its
    // bodies. That pass is found in one sweep: every body keeps a bit per pass it is held in (more words
    // of bits when the passes outgrow them). Bodies outside the island mark a record of their own, which
    // is never read.
    // The entries go by pass, after the passes of the lists placed before; within a pass by the slab of
    // space their body's slot lies in (slots follow space when orderSlotsInSpace laid them out), then in
    // list order. The constraints of a pass share no body, so their order within it changes no result;
    // ordered in space, the tasks a thread takes from one end of every batch keep to one part of the
    // island and its accumulators stay in that thread's cache. The sweep gives each entry its pass and
    // slab as one key and counts the keys; a counting sort on them follows.
    m_entryPass.setSize(n);
    int* const keys = m_entryPass.begin();
    int numPasses = -1;
    for (int words = 1; numPasses < 0; words *= 2)
    {
        m_bodyPasses.setSize((numBodies + 1) * words);
        std::memset(m_bodyPasses.begin(), 0, sizeof(hkUint64) * size_t(m_bodyPasses.getSize()));
        numPasses = words == 1
                        ? sweepPasses<1>(lists, numLists, words, numBodies, numBuckets, m_bodyBucket.begin(),
                                         m_bodyPasses.begin(), keys, m_passStart)
                        : sweepPasses<0>(lists, numLists, words, numBodies, numBuckets, m_bodyBucket.begin(),
                                         m_bodyPasses.begin(), keys, m_passStart);
    }

    int* const starts = m_passStart.begin();
    int next = base;
    for (int p = 0; p < numPasses; ++p)
    {
        for (int k = p * numBuckets; k < (p + 1) * numBuckets; ++k)
        {
            const int count = starts[k];
            starts[k] = next;
            next += count;
        }
        m_passEnds.pushBack(next);
    }
    hkpJacobianTaskEntry* const out = m_entries.begin();
    int e = 0;
    for (int l = 0; l < numLists; ++l)
        for (const hkpJacobianTaskEntry& entry : *lists[l]) out[starts[keys[e++]]++] = entry;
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
    int numTasks = 0;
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
    for (int p = 0, begin = 0; p < numPasses && p <= mergeFrom; begin = passEnds[p++])
        numTasks += p == mergeFrom ? 1 : getNumTasksOfBatch(passEnds[p] - begin, conflictFree);
    // The joint trees' batch follows the constraints' batches.
    const int numConstraintBatches = mergeFrom < numPasses ? mergeFrom + 1 : numPasses;
    const int numTrees = conflictFree ? m_trees.getSize() : 0;
    m_firstTreeTask = numTrees > 0 ? numTasks : -1;
    numTasks += numTrees;
    m_tasks.setSize(numTasks);
    m_batches.setSize(numConstraintBatches + (numTrees > 0 ? 1 : 0));

    // Each task's inputs in the batch before: per body, the last task it was found in. Tasks are numbered
    // from the stamp, above every number an earlier build wrote, so nothing is cleared. The bodies outside
    // the island read the record past the bodies, which this build never writes, and write the next.
    if (conflictFree)
    {
        if (m_taskStamp > (1 << 30))
        {
            m_bodyTask.clear();
            m_taskStamp = 0;
        }
        if (m_bodyTask.getSize() < numBodies + 2) m_bodyTask.setSize(numBodies + 2, -1);
    }
    int* const bodyTask = m_bodyTask.begin();
    if (conflictFree) m_bodyFirstTask.setSize(numBodies + 1);
    int* const bodyFirstTask = m_bodyFirstTask.begin();
    const int stamp = m_taskStamp;
    m_taskStamp += numTasks;

    const hkpJacobianTaskEntry* const entries = m_entries.begin();
    int begin = 0;
    int taskIndex = 0;
    int listRoom = 0;
    for (int b = 0; b < m_batches.getSize(); ++b)
    {
        const bool trees = b == numConstraintBatches;
        const bool merged = b == mergeFrom;
        const int end = trees ? begin : (merged ? passEnds[numPasses - 1] : passEnds[b]);
        const int numEntries = end - begin;
        hkpSolverBatch& batch = m_batches[b];
        batch.m_firstTask = taskIndex;
        batch.m_numTasks = trees ? numTrees : (merged ? 1 : getNumTasksOfBatch(numEntries, conflictFree));
        batch.m_schemaOffset = m_streamBytes;
        batch.m_tempOffset = m_tempBytes;
        batch.m_next = b + 1 < m_batches.getSize() ? b + 1 : -1;
        const int previousFirst = b > 0 ? m_batches[b - 1].m_firstTask + stamp : 0;
        const hkUint32 numPrevious = b > 0 ? hkUint32(m_batches[b - 1].m_numTasks) : 0;
        const bool manyBefore = numPrevious > 64;
        for (int t = 0; t < batch.m_numTasks; ++t, ++taskIndex)
        {
            // A joint tree's task has no entries (its area holds the end marker alone): its bodies are
            // those of its joints.
            const hkpJointTree* tree = trees ? &m_trees[t] : HK_NULL;
            hkpJacobianTask& task = m_tasks[taskIndex];
            task.m_firstEntry = begin + int(hkInt64(numEntries) * t / batch.m_numTasks);
            const int last = begin + int(hkInt64(numEntries) * (t + 1) / batch.m_numTasks);
            task.m_numEntries = last - task.m_firstEntry;
            task.m_schemaOffset = m_streamBytes;
            task.m_tempOffset = m_tempBytes;
            task.m_batch = b;
            int schemaBytes = AREA_CLOSE_BYTES;
            int tempBytes = m_tempBytes;
            hkUint64 previous = 0;
            const int stamped = stamp + taskIndex;
            for (int e = task.m_firstEntry; e < last; ++e)
            {
                const hkpJacobianTaskEntry& entry = entries[e];
                schemaBytes += entry.m_schemaBytes;
                tempBytes += 4 * entry.m_numTemps;
            }
            // A body is in one task of a batch (the merged last task may hold it twice, which is no task
            // of the batch before).
            auto visit = [&](hkUint16 body)
            {
                const bool inside = body != hkpJacobianTaskEntry::OUTSIDE_ISLAND;
                const int last = bodyTask[inside ? int(body) : numBodies];
                const hkUint32 before = hkUint32(last - previousFirst);
                if (before < numPrevious)
                    previous |=
                        manyBefore ? hkpJacobianTask::ALL_PREVIOUS_BATCH_TASKS : hkUint64(1) << before;
                // A body not met yet in this build (its number is below the stamp) has its first task.
                if (inside && last < stamp) bodyFirstTask[body] = taskIndex;
                bodyTask[inside ? int(body) : numBodies + 1] = stamped;
            };
            for (int e = task.m_firstEntry; conflictFree && e < last; ++e)
            {
                visit(entries[e].m_bodyA);
                visit(entries[e].m_bodyB);
            }
            for (int k = 0; tree && k < tree->m_numBodies; ++k) visit(m_treeBodies[tree->m_firstBody + k]);
            task.m_schemaBytes = schemaBytes;
            task.m_previousBatchTasks = previous;
            // Room for the task's gravity and velocity bodies: two for each entry, and in the first batch
            // its share of the bodies of no constraint.
            task.m_previousPassTasks = 0;
            task.m_firstGravityBody = listRoom;
            task.m_numGravityBodies = 0;
            task.m_firstVelocityBody = listRoom;
            task.m_numVelocityBodies = 0;
            listRoom += tree ? tree->m_numBodies : 2 * task.m_numEntries;
            if (b == 0)
                listRoom += int(hkInt64(t + 1) * numBodies / batch.m_numTasks) -
                            int(hkInt64(t) * numBodies / batch.m_numTasks);
            m_tempBytes = tempBytes;
            m_streamBytes += roundUp16(schemaBytes);
        }
        begin = end;
    }
    m_cutStamp = stamp;
    m_numCutBodies = numBodies;
    m_mergedTask = mergeFrom < numPasses ? m_batches[mergeFrom].m_firstTask : -1;
    if (conflictFree)
    {
        m_gravityBodies.setSize(listRoom);
        m_velocityBodies.setSize(listRoom);
    }
}

void hkpJacobianTasks::giveTaskItsBodies(int t)
{
    // Reads only what the cut left (each body's first and last task, the entries): the tasks of a build
    // get their bodies on any threads at once, each writing its own task and its own room of the lists.
    hkpJacobianTask& task = m_tasks[t];
    const int* const bodyTask = m_bodyTask.begin();
    const int* const bodyFirstTask = m_bodyFirstTask.begin();
    const int stamp = m_cutStamp;
    const int numBodies = m_numCutBodies;
    const hkpSolverBatch& first = m_batches[0];
    const hkpSolverBatch& last = m_batches.back();
    const hkpJacobianTaskEntry* const entries = m_entries.begin() + task.m_firstEntry;
    hkUint16* const gravity = m_gravityBodies.begin() + task.m_firstGravityBody;
    hkUint16* const velocity = m_velocityBodies.begin() + task.m_firstVelocityBody;
    int numGravity = 0;
    int numVelocity = 0;
    // Only the merged last task may hold a body twice.
    const bool mayRepeat = t == m_mergedTask;
    auto listed = [](const hkUint16* list, int n, hkUint16 record)
    {
        for (int i = 0; i < n; ++i)
            if (list[i] == record) return true;
        return false;
    };
    const bool inFirstBatch = task.m_batch == 0;
    const hkUint32 lastFirst = hkUint32(stamp + last.m_firstTask);
    const bool manyLast = last.m_numTasks > 64;
    hkUint64 previousPass = 0;
    auto visit = [&](hkUint16 body)
    {
        if (body == hkpJacobianTaskEntry::OUTSIDE_ISLAND) return;
        const hkUint16 record = hkUint16(body + 1);
        const int lastTask = bodyTask[body];
        if (bodyFirstTask[body] == t && !(mayRepeat && listed(gravity, numGravity, record)))
            gravity[numGravity++] = record;
        if (lastTask == stamp + t && !(mayRepeat && listed(velocity, numVelocity, record)))
            velocity[numVelocity++] = record;
        // From the second pass on, a task of the first batch waits for the tasks of the last batch that
        // hold one of its bodies: per body, the last task of the cut is its last of every pass.
        const hkUint32 before = hkUint32(lastTask) - lastFirst;
        if (inFirstBatch && before < hkUint32(last.m_numTasks))
            previousPass |= manyLast ? hkpJacobianTask::ALL_PREVIOUS_BATCH_TASKS : hkUint64(1) << before;
    };
    if (isTreeTask(t))
    {
        const hkpJointTree& tree = m_trees[t - m_firstTreeTask];
        for (int k = tree.m_firstBody; k < tree.m_firstBody + tree.m_numBodies; ++k) visit(m_treeBodies[k]);
    }
    for (int e = 0; e < task.m_numEntries; ++e)
    {
        visit(entries[e].m_bodyA);
        visit(entries[e].m_bodyB);
    }
    if (inFirstBatch)
    {
        // With an odd number of batches the first and the last batch use the fixed records of one parity
        // (and a single batch is its own last): the task also waits for the one in its place in the last
        // batch, so that no two tasks that run at once write one fixed record or temp.
        const int place = t - first.m_firstTask;
        if ((m_batches.getSize() & 1) != 0 && place < last.m_numTasks)
            previousPass |= manyLast ? hkpJacobianTask::ALL_PREVIOUS_BATCH_TASKS : hkUint64(1) << place;
        // The bodies of no constraint in its share of the slots (slots follow space, as the tasks of a
        // batch do): their gravity and velocity passes go here.
        const int begin = int(hkInt64(place) * numBodies / first.m_numTasks);
        const int end = int(hkInt64(place + 1) * numBodies / first.m_numTasks);
        for (int body = begin; body < end; ++body)
        {
            if (bodyTask[body] >= stamp) continue;
            gravity[numGravity++] = hkUint16(body + 1);
            velocity[numVelocity++] = hkUint16(body + 1);
        }
    }
    task.m_previousPassTasks = previousPass;
    task.m_numGravityBodies = numGravity;
    task.m_numVelocityBodies = numVelocity;
}

void hkpJacobianTasks::orderTasks()
{
    // A task's place is the middle of its share of its batch, (2i + 1) / 2n for the i-th of n tasks;
    // equal places keep batch order. Two places that differ do so by 1 / 4nm or more, so 40 bits of
    // fraction tell them apart while batches have fewer than 2^19 tasks (a pass holds no more constraints
    // than the island has bodies, fewer than 2^16); each key holds its task (one of fewer than 2^23)
    // below the place, and one sort of the keys gives the order.
    const int numTasks = m_tasks.getSize();
    m_taskOrder.setSize(numTasks);
    m_orderKeys.setSize(numTasks);
    hkUint64* const keys = m_orderKeys.begin();
    for (const hkpSolverBatch& batch : m_batches)
    {
        const hkUint64 twiceTasks = hkUint64(2 * batch.m_numTasks);
        for (int i = 0; i < batch.m_numTasks; ++i)
        {
            const hkUint64 place = (hkUint64(2 * i + 1) << 40) / twiceTasks;
            keys[batch.m_firstTask + i] = place << 23 | hkUint64(batch.m_firstTask + i);
        }
    }
    std::sort(keys, keys + numTasks);
    for (int k = 0; k < numTasks; ++k) m_taskOrder[k] = int(keys[k] & ((hkUint64(1) << 23) - 1));
}

int hkpJacobianTasks::getMostTasksOfABatch() const
{
    int most = 0;
    for (const hkpSolverBatch& batch : m_batches)
        if (batch.m_numTasks > most && !isTreeTask(batch.m_firstTask)) most = batch.m_numTasks;
    return most;
}
