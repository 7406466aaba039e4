// The pieces the jobs work with: the Jacobian build tasks and solver batches of an island, and the
// deferred owner that holds a narrow-phase job's constraint changes.
#include <gtest/gtest.h>

#include "hkpMtTestScenes.h"
#include "physics/collide/world/hkpConstraintInstance.h"
#include "physics/constraint/contact/hkpSimpleContactConstraintAtom.h"
#include "physics/constraint/contact/hkpSimpleContactConstraintData.h"
#include "physics/constraint/instance/hkpConstraintInternal.h"
#include "physics/dynamics/simulation/mt/hkpDeferredConstraintOwner.h"
#include "physics/dynamics/simulation/mt/hkpJacobianTasks.h"
#include "tests/support/hkTestMemory.h"
#include "tests/support/physics/simulation/hkpTestMtStepper.h"

#include <algorithm>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

using namespace hkpMtTestScenes;

namespace
{
class hkpMtJobsTest : public ::testing::Test
{
protected:
    hkScopedTestMemory m_memory;
};

// Every constraint the island's entities master, placed once; the tasks of a batch are of about equal size
// and no two constraints of a batch share a body of the island, except in a last batch of one task (the
// short last passes, solved in order by one job); tasks hold at most MAX_TASK_ENTRIES entries and own
// disjoint 16-byte aligned areas in stream order; the build and export order holds every task once. inSpace
// lays the accumulator slots out in space first: each entity's record is then its slot's.
void checkTasks(const hkpSimulationIsland& island, bool inSpace = false)
{
    hkpEntity* const* entities = island.m_entities.begin();
    const int n = island.getEntityCount();
    hkpJacobianTasks tasks;
    hkpEntity* const* slots = inSpace ? tasks.orderSlotsInSpace(entities, n) : entities;
    tasks.build(entities, n, true, slots);
    auto slotOf = [slots, n](const hkpEntity* entity)
    { return int(std::find(slots, slots + n, entity) - slots); };

    std::set<const hkpConstraintInternal*> expected;
    for (int i = 0; i < n; ++i)
        for (const hkpConstraintInternal& record : entities[i]->getConstraintsMaster())
            expected.insert(&record);
    std::set<const hkpConstraintInternal*> placed;
    int lastEnd = 0;
    bool highSeen = false;
    for (int b = 0; b < tasks.m_batches.getSize(); ++b)
    {
        const hkpSolverBatch& batch = tasks.m_batches[b];
        const bool last = b + 1 == tasks.m_batches.getSize();
        EXPECT_EQ(batch.m_next, last ? -1 : b + 1);
        const bool mayShare = last && batch.m_numTasks == 1;
        int smallest = 1 << 30;
        int largest = 0;
        std::set<int> bodies;
        for (int t = batch.m_firstTask; t < batch.m_firstTask + batch.m_numTasks; ++t)
        {
            const hkpJacobianTask& task = tasks.m_tasks[t];
            EXPECT_EQ(task.m_batch, b);
            smallest = std::min(smallest, task.m_numEntries);
            largest = std::max(largest, task.m_numEntries);
            EXPECT_LE(task.m_numEntries, int(hkpJacobianTasks::MAX_TASK_ENTRIES));
            EXPECT_EQ(task.m_schemaOffset % 16, 0);
            EXPECT_EQ(task.m_schemaOffset, lastEnd);
            int bytes = hkpJacobianTasks::AREA_CLOSE_BYTES;
            for (int e = task.m_firstEntry; e < task.m_firstEntry + task.m_numEntries; ++e)
            {
                const hkpJacobianTaskEntry& entry = tasks.m_entries[e];
                EXPECT_TRUE(placed.insert(entry.m_record).second);
                bytes += entry.m_record->m_sizeOfSchemas;
                // Normal priorities first, high ones after all of them.
                if (entry.m_record->m_priority >= hkpJacobianTasks::HIGH_PRIORITY)
                    highSeen = true;
                else
                    EXPECT_FALSE(highSeen);
                for (hkUint16 body : {entry.m_bodyA, entry.m_bodyB})
                {
                    if (body == hkpJacobianTaskEntry::OUTSIDE_ISLAND) continue;
                    ASSERT_LT(int(body), n);
                    EXPECT_TRUE(bodies.insert(body).second || mayShare)
                        << "two constraints of batch " << b << " share a body";
                }
                // A body outside the island addresses the fixed record 0.
                const hkpEntity* a = entry.m_record->m_entities[0];
                EXPECT_EQ(entry.accumulatorA(), a->getSimulationIsland() == &island ? slotOf(a) + 1 : 0);
            }
            EXPECT_EQ(task.m_schemaBytes, bytes);
            lastEnd = task.m_schemaOffset + ((task.m_schemaBytes + 15) & ~15);
        }
        EXPECT_LE(largest - smallest, 1) << "batch " << b;
    }
    EXPECT_EQ(lastEnd, tasks.getStreamBytes());
    EXPECT_EQ(placed, expected);

    // Each task names the tasks of the batch before that share a body of the island with it: exactly
    // those (or the whole batch, when that has more tasks than bits).
    auto bodiesOf = [&tasks](int t)
    {
        std::set<int> bodies;
        const hkpJacobianTask& task = tasks.m_tasks[t];
        for (int e = task.m_firstEntry; e < task.m_firstEntry + task.m_numEntries; ++e)
            for (hkUint16 body : {tasks.m_entries[e].m_bodyA, tasks.m_entries[e].m_bodyB})
                if (body != hkpJacobianTaskEntry::OUTSIDE_ISLAND) bodies.insert(body);
        return bodies;
    };
    for (int b = 0; b < tasks.m_batches.getSize(); ++b)
    {
        const hkpSolverBatch& batch = tasks.m_batches[b];
        for (int t = batch.m_firstTask; t < batch.m_firstTask + batch.m_numTasks; ++t)
        {
            hkUint64 expectedMask = 0;
            if (b > 0)
            {
                const hkpSolverBatch& before = tasks.m_batches[b - 1];
                const std::set<int> mine = bodiesOf(t);
                for (int u = 0; u < before.m_numTasks; ++u)
                {
                    const std::set<int> theirs = bodiesOf(before.m_firstTask + u);
                    const bool shared = std::any_of(theirs.begin(), theirs.end(),
                                                    [&mine](int body) { return mine.count(body) > 0; });
                    if (shared)
                        expectedMask |= before.m_numTasks > 64 ? hkpJacobianTask::ALL_PREVIOUS_BATCH_TASKS
                                                               : hkUint64(1) << u;
                }
            }
            EXPECT_EQ(tasks.m_tasks[t].m_previousBatchTasks, expectedMask) << "task " << t;
        }
    }

    // The order the build and export jobs take: every task once, by the middle of its share of its
    // batch, so that its two ends hold the two ends of every batch.
    ASSERT_EQ(tasks.m_taskOrder.getSize(), tasks.m_tasks.getSize());
    std::set<int> ordered;
    double lastPlace = -1.0;
    int lastTask = -1;
    for (int k = 0; k < tasks.m_taskOrder.getSize(); ++k)
    {
        const int t = tasks.m_taskOrder[k];
        ASSERT_GE(t, 0);
        ASSERT_LT(t, tasks.m_tasks.getSize());
        EXPECT_TRUE(ordered.insert(t).second);
        const hkpSolverBatch& batch = tasks.m_batches[tasks.m_tasks[t].m_batch];
        const double place = (2.0 * (t - batch.m_firstTask) + 1.0) / (2.0 * batch.m_numTasks);
        EXPECT_TRUE(place > lastPlace || (place == lastPlace && t > lastTask)) << "order position " << k;
        lastPlace = place;
        lastTask = t;
    }
    for (int i = 0; i < n; ++i) EXPECT_EQ(slots[i]->m_solverData, hkUint32(i + 1) * 128u);
}

// The constraint records of each pass of a build, as sets.
std::vector<std::set<const hkpConstraintInternal*>> recordsByPass(const hkpJacobianTasks& tasks)
{
    std::vector<std::set<const hkpConstraintInternal*>> passes;
    int begin = 0;
    for (int end : tasks.getPassEnds())
    {
        passes.emplace_back();
        for (int e = begin; e < end; ++e) passes.back().insert(tasks.m_entries[e].m_record);
        begin = end;
    }
    return passes;
}
// A pile of 400 boxes stepped a while in scene: its island has more entities than slabs of space.
const hkpSimulationIsland* settledPileIsland(hkpTestBoxWorld& scene)
{
    addPile(scene, 400);
    scene.step(40);
    const hkpSimulationIsland* island = largestActiveIsland(scene);
    if (island && island->getEntityCount() <= 2 * int(hkpJacobianTasks::NUM_SPACE_BUCKETS)) return HK_NULL;
    return island;
}

// The box around the entities' positions.
void spreadOf(const hkpEntity* const* entities, int n, hkVector4& lo, hkVector4& hi)
{
    lo = entities[0]->getMotion()->getPosition();
    hi = lo;
    for (int i = 0; i < n; ++i)
    {
        lo.setMin4(lo, entities[i]->getMotion()->getPosition());
        hi.setMax4(hi, entities[i]->getMotion()->getPosition());
    }
}
} // namespace

TEST_F(hkpMtJobsTest, BatchesOfJacobianTasksNeverShareABodyOfTheIsland)
{
    struct Case
    {
        const char* m_name;
        int m_count;
        int m_steps;
    };
    const Case cases[] = {{"settling pile of 150", 150, 40}, {"pile of 400 in its first contacts", 400, 12}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_name);
        hkpTestBoxWorld scene(worldCinfo(hkpWorldCinfo::SIMULATION_TYPE_CONTINUOUS));
        addPile(scene, c.m_count);
        scene.step(c.m_steps);
        const hkpSimulationIsland* island = largestActiveIsland(scene);
        ASSERT_NE(island, nullptr);
        ASSERT_GT(island->m_numConstraints, 100);
        checkTasks(*island);
        checkTasks(*island, true);
    }
}

// Laid out in space, the slots follow the axis the island spreads most on, every pass holds the
// constraints it holds in list order (so the solve gives the same result), and within a pass the
// constraints follow their bodies' slots: the tasks at either end of a batch keep to either end of the
// island.
TEST_F(hkpMtJobsTest, SlotsLaidOutInSpaceKeepEveryPassAndOrderItsConstraintsAlongTheIsland)
{
    hkpTestBoxWorld scene(worldCinfo(hkpWorldCinfo::SIMULATION_TYPE_CONTINUOUS));
    const hkpSimulationIsland* island = settledPileIsland(scene);
    ASSERT_NE(island, nullptr);
    hkpEntity* const* entities = island->m_entities.begin();
    const int n = island->getEntityCount();

    hkpJacobianTasks inList;
    inList.build(entities, n);
    const auto listPasses = recordsByPass(inList);

    hkpJacobianTasks inSpace;
    hkpEntity* const* slots = inSpace.orderSlotsInSpace(entities, n);
    ASSERT_EQ(std::set<hkpEntity*>(slots, slots + n), std::set<hkpEntity*>(entities, entities + n));
    inSpace.build(entities, n, true, slots);
    EXPECT_EQ(recordsByPass(inSpace), listPasses);

    // The longest axis of the island's spread; along it the slots never step back by more than a slab.
    hkVector4 lo;
    hkVector4 hi;
    spreadOf(entities, n, lo, hi);
    int axis = 0;
    for (int a = 1; a < 3; ++a)
        if (hi(a) - lo(a) > hi(axis) - lo(axis)) axis = a;
    const hkReal slab = (hi(axis) - lo(axis)) / hkReal(hkpJacobianTasks::NUM_SPACE_BUCKETS);
    hkReal furthest = lo(axis);
    for (int i = 0; i < n; ++i)
    {
        const hkReal x = slots[i]->getMotion()->getPosition()(axis);
        EXPECT_GE(x, furthest - slab * 1.001f) << "slot " << i;
        furthest = std::max(furthest, x);
    }

    // Within each pass, the slots of the constraints' bodies fall into slabs in order.
    int begin = 0;
    for (int end : inSpace.getPassEnds())
    {
        int lastSlab = 0;
        for (int e = begin; e < end; ++e)
        {
            const hkpJacobianTaskEntry& entry = inSpace.m_entries[e];
            const int body =
                entry.m_bodyA != hkpJacobianTaskEntry::OUTSIDE_ISLAND ? entry.m_bodyA : entry.m_bodyB;
            const int slabOfBody = body * int(hkpJacobianTasks::NUM_SPACE_BUCKETS) / n;
            EXPECT_GE(slabOfBody, lastSlab) << "entry " << e;
            lastSlab = slabOfBody;
        }
        begin = end;
    }
}

// A layout serves later calls for the same entities in the same order, up to SPACE_LAYOUT_USES calls,
// and gives back the indices other solves took meanwhile; other entities, or the last use, get a new one.
TEST_F(hkpMtJobsTest, ASpaceLayoutServesTheSameEntitiesForItsUsesAndIsMadeAgainAfterThem)
{
    hkpTestBoxWorld scene(worldCinfo(hkpWorldCinfo::SIMULATION_TYPE_CONTINUOUS));
    const hkpSimulationIsland* island = settledPileIsland(scene);
    ASSERT_NE(island, nullptr);
    std::vector<hkpEntity*> entities(island->m_entities.begin(), island->m_entities.end());
    const int n = int(entities.size());

    hkpJacobianTasks tasks;
    const hkpEntity* const* first = tasks.orderSlotsInSpace(entities.data(), n);
    const std::vector<const hkpEntity*> layout(first, first + n);
    auto expectIndicesNameSlots = [n](const hkpEntity* const* slots, int call)
    {
        for (int i = 0; i < n; ++i)
            ASSERT_EQ(slots[i]->m_solverData, hkUint32(i + 1) * hkpVelocityAccumulator::SIZE)
                << "call " << call << " slot " << i;
    };
    expectIndicesNameSlots(first, 0);

    // The body in the first slot is carried past the far end of the island's spread: a new layout puts it
    // last, a kept one where it was (and, carried as far past the near end, first).
    hkpRigidBody* moved = static_cast<hkpRigidBody*>(const_cast<hkpEntity*>(layout[0]));
    hkVector4 lo;
    hkVector4 hi;
    spreadOf(entities.data(), n, lo, hi);
    hkVector4 beyond;
    beyond.setSub4(hi, lo);
    beyond.setAdd4(hi, beyond);
    moved->setPosition(beyond);

    for (int call = 1; call < int(hkpJacobianTasks::SPACE_LAYOUT_USES); ++call)
    {
        // Another solve took the indices.
        for (hkpEntity* entity : entities) entity->m_solverData = 0;
        const hkpEntity* const* slots = tasks.orderSlotsInSpace(entities.data(), n);
        ASSERT_EQ(std::vector<const hkpEntity*>(slots, slots + n), layout) << "call " << call;
        expectIndicesNameSlots(slots, call);
    }
    const hkpEntity* const* renewed = tasks.orderSlotsInSpace(entities.data(), n);
    EXPECT_EQ(renewed[n - 1], moved);
    expectIndicesNameSlots(renewed, hkpJacobianTasks::SPACE_LAYOUT_USES);

    // The same entities in another order, or fewer of them, are laid out at once.
    hkVector4 below;
    below.setSub4(hi, lo);
    below.setSub4(lo, below);
    moved->setPosition(below);
    std::reverse(entities.begin(), entities.end());
    const hkpEntity* const* reversed = tasks.orderSlotsInSpace(entities.data(), n);
    EXPECT_EQ(reversed[0], moved);
    expectIndicesNameSlots(reversed, 0);
    const hkpEntity* const* fewer = tasks.orderSlotsInSpace(entities.data(), n - 1);
    EXPECT_EQ(std::set<const hkpEntity*>(fewer, fewer + n - 1),
              std::set<const hkpEntity*>(entities.begin(), entities.end() - 1));
    for (int i = 0; i < n - 1; ++i)
        EXPECT_EQ(fewer[i]->m_solverData, hkUint32(i + 1) * hkpVelocityAccumulator::SIZE) << "slot " << i;
}

namespace
{
// What a build makes, field by field.
std::vector<std::vector<long long>> contentsOf(const hkpJacobianTasks& tasks)
{
    std::vector<std::vector<long long>> all;
    for (const hkpJacobianTaskEntry& entry : tasks.m_entries)
        all.push_back({0, (long long)(entry.m_record), entry.m_bodyA, entry.m_bodyB});
    for (const hkpJacobianTask& task : tasks.m_tasks)
        all.push_back({1, task.m_firstEntry, task.m_numEntries, task.m_schemaOffset, task.m_schemaBytes,
                       task.m_tempOffset, task.m_batch, (long long)(task.m_previousBatchTasks)});
    for (const hkpSolverBatch& batch : tasks.m_batches)
        all.push_back(
            {2, batch.m_firstTask, batch.m_numTasks, batch.m_schemaOffset, batch.m_tempOffset, batch.m_next});
    for (const hkpConstraintInternal* record : tasks.m_callbackRecords)
        all.push_back({3, (long long)(record)});
    for (int t : tasks.m_taskOrder) all.push_back({4, t});
    for (int end : tasks.getPassEnds()) all.push_back({5, end});
    all.push_back({6, tasks.getStreamBytes(), tasks.getTempBytes()});
    return all;
}
} // namespace

// A build whose constraint walk is shared out in parts, taken by however many threads come, makes what
// a build by one thread makes: the same entries in the same order, tasks, batches and callback records.
TEST_F(hkpMtJobsTest, ASharedBuildMakesWhatABuildByOneThreadMakes)
{
    struct Case
    {
        const char* m_name;
        int m_count; // boxes of the pile
        bool m_conflictFree;
        int m_threads; // taking parts beside the thread that began
    };
    const Case cases[] = {
        {"pile of 400, alone", 400, true, 0},
        {"pile of 400, two threads", 400, true, 1},
        {"pile of 400, five threads", 400, true, 4},
        {"pile of 400, one batch", 400, false, 1},
        {"two boxes, fewer than the parts", 2, true, 3},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_name);
        hkpTestBoxWorld scene(worldCinfo(hkpWorldCinfo::SIMULATION_TYPE_CONTINUOUS));
        addPile(scene, c.m_count);
        scene.step(40);
        const hkpSimulationIsland* island = largestActiveIsland(scene);
        ASSERT_NE(island, nullptr);
        ASSERT_GT(island->m_numConstraints, 0);
        hkpEntity* const* entities = island->m_entities.begin();
        const int n = island->getEntityCount();

        hkpJacobianTasks alone;
        alone.build(entities, n, c.m_conflictFree, alone.orderSlotsInSpace(entities, n));
        const auto expected = contentsOf(alone);

        for (int round = 0; round < 3; ++round)
        {
            hkpJacobianTasks shared;
            hkpEntity* const* slots = shared.orderSlotsInSpace(entities, n);
            shared.beginSharedBuild(entities, n, c.m_conflictFree, slots);
            std::vector<std::thread> helpers;
            for (int k = 0; k < c.m_threads; ++k)
                helpers.emplace_back(
                    [&shared]
                    {
                        hkScopedThreadMemory memory(hkMemory::getInstancePtr());
                        shared.collectParts();
                    });
            shared.finishSharedBuild();
            for (std::thread& helper : helpers) helper.join();
            ASSERT_EQ(contentsOf(shared), expected) << "round " << round;
            // A later look for parts finds none, and a build by one thread that follows is whole.
            shared.collectParts();
            shared.build(entities, n, c.m_conflictFree, slots);
            ASSERT_EQ(contentsOf(shared), expected) << "round " << round;
        }
    }
}

TEST_F(hkpMtJobsTest, ABatchIsCutIntoEqualTasksThatTwoOrFourThreadsShareEvenly)
{
    const int most = hkpJacobianTasks::MAX_TASK_ENTRIES;
    for (int entries = 1; entries <= 3000; ++entries)
    {
        SCOPED_TRACE(entries);
        const int tasks = hkpJacobianTasks::getNumTasksOfBatch(entries, true);
        ASSERT_GE(tasks, 1);
        EXPECT_LE((entries + tasks - 1) / tasks, most);
        if (tasks > 1)
        {
            EXPECT_GE(entries / tasks, int(hkpJacobianTasks::MIN_TASK_ENTRIES));
        }
        if (entries > most)
        {
            EXPECT_EQ(tasks % 4, 0);
        }
        else if (tasks > 1)
        {
            EXPECT_EQ(tasks % 2, 0);
        }
        // A solve by one job needs no more tasks than its size asks for.
        EXPECT_EQ(hkpJacobianTasks::getNumTasksOfBatch(entries, false), (entries + most - 1) / most);
    }
}

TEST_F(hkpMtJobsTest, TheShortLastPassesOfAHeapBecomeOneTaskInPassOrder)
{
    hkpTestBoxWorld scene(worldCinfo(hkpWorldCinfo::SIMULATION_TYPE_CONTINUOUS));
    addHeap(scene, 8);
    scene.step(120);
    const hkpSimulationIsland* island = largestActiveIsland(scene);
    ASSERT_NE(island, nullptr);
    hkpJacobianTasks tasks;
    tasks.build(island->m_entities.begin(), island->getEntityCount());
    ASSERT_GE(tasks.m_batches.getSize(), 3);
    const hkpSolverBatch& last = tasks.m_batches.back();
    ASSERT_EQ(last.m_numTasks, 1);
    const hkpJacobianTask& merged = tasks.m_tasks[last.m_firstTask];
    EXPECT_LE(merged.m_numEntries, int(hkpJacobianTasks::MAX_TASK_ENTRIES));

    // The constraints of the merged task share bodies: they come from more than one pass.
    std::set<int> bodies;
    bool shared = false;
    for (int e = merged.m_firstEntry; e < merged.m_firstEntry + merged.m_numEntries; ++e)
        for (hkUint16 body : {tasks.m_entries[e].m_bodyA, tasks.m_entries[e].m_bodyB})
            if (body != hkpJacobianTaskEntry::OUTSIDE_ISLAND && !bodies.insert(body).second) shared = true;
    EXPECT_TRUE(shared);
    checkTasks(*island);
}

TEST_F(hkpMtJobsTest, AStackOfTenIsPlacedInTwoBatchesOfAlternateLevels)
{
    hkpTestBoxWorld scene(worldCinfo(hkpWorldCinfo::SIMULATION_TYPE_CONTINUOUS));
    addStacks(scene, 1, 1, 10);
    scene.step(3);
    const hkpSimulationIsland* island = largestActiveIsland(scene);
    ASSERT_EQ(island->getEntityCount(), 10);
    hkpJacobianTasks tasks;
    tasks.build(island->m_entities.begin(), island->getEntityCount());
    ASSERT_EQ(tasks.m_entries.getSize(), 10);
    EXPECT_EQ(tasks.m_batches.getSize(), 2);
    checkTasks(*island);
}

TEST_F(hkpMtJobsTest, ABodyHeldByMoreThanSixtyFourConstraintsGetsOneBatchForEach)
{
    // 81 boxes resting on one dynamic plate: every contact holds the plate, so no two share a batch.
    hkpTestBoxWorld scene(worldCinfo(hkpWorldCinfo::SIMULATION_TYPE_CONTINUOUS));
    scene.addGround();
    scene.addBox(hkVector4(14.0f, 0.5f, 14.0f), hkVector4(0.0f, 0.5f, 0.0f), 50.0f);
    for (int i = 0; i < 9; ++i)
        for (int j = 0; j < 9; ++j)
            scene.addBox(kUnitHalf, hkVector4(3.0f * hkReal(i) - 12.0f, 1.5f, 3.0f * hkReal(j) - 12.0f));
    scene.step(3);
    const hkpSimulationIsland* island = largestActiveIsland(scene);
    ASSERT_EQ(island->getEntityCount(), 82);
    hkpJacobianTasks tasks;
    tasks.build(island->m_entities.begin(), island->getEntityCount());
    // A pass for each contact of the plate; no pass holds a body twice.
    const hkArray<int>& passEnds = tasks.getPassEnds();
    EXPECT_GE(passEnds.getSize(), 81);
    int begin = 0;
    for (int p = 0; p < passEnds.getSize(); ++p)
    {
        std::set<int> bodies;
        for (int e = begin; e < passEnds[p]; ++e)
        {
            for (int body : {int(tasks.m_entries[e].m_bodyA), int(tasks.m_entries[e].m_bodyB)})
            {
                const bool repeated =
                    body != hkpJacobianTaskEntry::OUTSIDE_ISLAND && !bodies.insert(body).second;
                EXPECT_FALSE(repeated) << p;
            }
        }
        begin = passEnds[p];
    }
    EXPECT_EQ(begin, tasks.m_entries.getSize());
    checkTasks(*island);
}

namespace
{
// A contact constraint between two bodies of a world, with n points in its atom.
struct ContactPair
{
    hkpTestBoxWorld m_scene{worldCinfo(hkpWorldCinfo::SIMULATION_TYPE_CONTINUOUS)};
    hkpRigidBody* m_a;
    hkpRigidBody* m_b;
    ContactPair()
    {
        m_scene.addGround();
        m_a = m_scene.addBox(kUnitHalf, hkVector4(0.0f, 0.5f, 0.0f));
        m_b = m_scene.addBox(kUnitHalf, hkVector4(0.0f, 1.5f, 0.0f));
        m_scene.step(2);
    }
    hkpConstraintInstance* constraint() const
    {
        for (const hkpConstraintInternal& record : m_b->getConstraintsMaster())
            if (record.m_entities[0] == m_a || record.m_entities[1] == m_a) return record.m_constraint;
        for (const hkpConstraintInternal& record : m_a->getConstraintsMaster())
            if (record.m_entities[0] == m_b || record.m_entities[1] == m_b) return record.m_constraint;
        return nullptr;
    }
};
} // namespace

TEST_F(hkpMtJobsTest, DeferredOwnerRunsItsRecordsInOrderAndGrowsPastItsFirstRoom)
{
    ContactPair pair;
    hkpConstraintInstance* contact = pair.constraint();
    ASSERT_NE(contact, nullptr);
    ASSERT_NE(contact->getInternal(), nullptr);
    hkpSimulationIsland* island = pair.m_a->getSimulationIsland();
    const int constraintsBefore = island->m_numConstraints;

    hkpDeferredConstraintOwner owner;
    // Remove and add again, many times over: far more records than the first room holds.
    const int rounds = 3 * hkpDeferredConstraintOwner::INITIAL_RECORDS;
    for (int i = 0; i < rounds; ++i)
    {
        owner.removeConstraint(contact);
        owner.addConstraint(contact);
    }
    owner.addCallbackRequest(contact, 2); // attached: straight into its record
    EXPECT_EQ(contact->getInternal()->m_callbackRequest & 2, 2);
    ASSERT_EQ(owner.getNumPending(), 2 * rounds);
    for (int i = 0; i < owner.getNumPending(); ++i)
        EXPECT_EQ(owner.getPending()[i].m_kind,
                  i % 2 == 0 ? hkpDeferredConstraintOwner::REMOVE : hkpDeferredConstraintOwner::ADD);
    EXPECT_EQ(owner.getNumAdded(), 0);
    EXPECT_EQ(owner.getLastConstraint(), contact);

    owner.flush(pair.m_scene.m_world);
    EXPECT_EQ(owner.getNumPending(), 0);
    EXPECT_NE(contact->getInternal(), nullptr);
    EXPECT_EQ(island->m_numConstraints, constraintsBefore);
}

TEST_F(hkpMtJobsTest, DeferredOwnerSkipsChangesThatNoLongerApply)
{
    ContactPair pair;
    hkpConstraintInstance* contact = pair.constraint();
    ASSERT_NE(contact, nullptr);
    hkpSimulationIsland* island = pair.m_a->getSimulationIsland();
    const int constraintsBefore = island->m_numConstraints;
    {
        // An addition of a constraint already attached changes nothing.
        hkpDeferredConstraintOwner owner;
        owner.addConstraint(contact);
        owner.flush(pair.m_scene.m_world);
        EXPECT_EQ(island->m_numConstraints, constraintsBefore);
    }
    {
        // Removed, then removed again: the second finds it detached; a pending addition then carries
        // the callback flags into the record it gets.
        hkpDeferredConstraintOwner owner;
        owner.removeConstraint(contact);
        owner.removeConstraint(contact);
        owner.flush(pair.m_scene.m_world);
        EXPECT_EQ(contact->getInternal(), nullptr);
        EXPECT_EQ(island->m_numConstraints, constraintsBefore - 1);
        owner.addConstraint(contact);
        owner.addCallbackRequest(contact, 1);
        owner.flush(pair.m_scene.m_world);
        ASSERT_NE(contact->getInternal(), nullptr);
        EXPECT_EQ(contact->getInternal()->m_callbackRequest & 1, 1);
        EXPECT_EQ(island->m_numConstraints, constraintsBefore);
    }
    {
        // A contact that lost all its points again before the flush is not attached.
        hkpDeferredConstraintOwner owner;
        owner.removeConstraint(contact);
        owner.flush(pair.m_scene.m_world);
        hkpSimpleContactConstraintAtom* atom =
            static_cast<hkpSimpleContactConstraintData*>(contact->getData())->getAtom();
        const hkUint16 points = atom->m_numContactPoints;
        atom->m_numContactPoints = 0;
        owner.addConstraint(contact);
        owner.flush(pair.m_scene.m_world);
        EXPECT_EQ(contact->getInternal(), nullptr);
        atom->m_numContactPoints = points;
        owner.addConstraint(contact);
        owner.flush(pair.m_scene.m_world);
        EXPECT_NE(contact->getInternal(), nullptr);
    }
}
