// The cut of an island's constraints into Jacobian tasks and solver batches, compared whole (entries, tasks,
// batches, pass ends, build order, callback records) with a plain construction written here from what the
// cut promises: passes by repeated scans of the list, entries ordered in a pass by the slab of their body's
// slot, one batch per pass cut into equal tasks, the short last passes in one task, and each task's
// inputs in the batch before found by comparing body sets.
#include <gtest/gtest.h>

#include "hkpMtTestScenes.h"
#include "physics/collide/world/hkpConstraintInstance.h"
#include "physics/constraint/data/hkpConstraintCallbackRequest.h"
#include "physics/constraint/instance/hkpConstraintInternal.h"
#include "physics/dynamics/simulation/mt/hkpJacobianTasks.h"
#include "tests/support/hkTestMemory.h"
#include "tests/support/physics/joint/hkpTestJointWorld.h"

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

using namespace hkpMtTestScenes;

namespace
{
typedef hkpJacobianTasks Tasks;

struct RefEntry
{
    const hkpConstraintInternal* m_record;
    int m_bodyA; // slot, or -1 outside the island
    int m_bodyB;
    int m_schemaBytes;
    int m_temps;
};

struct RefTask
{
    int m_firstEntry;
    int m_numEntries;
    int m_schemaOffset;
    int m_schemaBytes;
    int m_tempOffset;
    int m_batch;
    unsigned long long m_previousBatchTasks;
    unsigned long long m_previousPassTasks = 0;
    std::vector<int> m_gravityRecords; // accumulator indices, in order
    std::vector<int> m_velocityRecords;
};

struct RefBatch
{
    int m_firstTask;
    int m_numTasks;
    int m_schemaOffset;
    int m_tempOffset;
};

struct RefCut
{
    std::vector<RefEntry> m_entries;
    std::vector<int> m_passEnds;
    std::vector<RefTask> m_tasks;
    std::vector<RefBatch> m_batches;
    std::vector<int> m_taskOrder;
    std::vector<const hkpConstraintInternal*> m_callbackRecords;
    int m_streamBytes = 0;
    int m_tempBytes = 0;
    int m_numBodiesInNoTask = 0;
};

// The cut of the constraints mastered by entities (in their order), with the accumulators in slots.
RefCut referenceCut(hkpEntity* const* entities, int n, hkpEntity* const* slots, bool conflictFree)
{
    RefCut cut;
    std::unordered_map<const hkpEntity*, int> slotOf;
    for (int i = 0; i < n; ++i) slotOf[slots[i]] = i;
    auto bodyOf = [&slotOf](const hkpEntity* entity)
    {
        const auto found = slotOf.find(entity);
        return found == slotOf.end() ? -1 : found->second;
    };
    const hkUint8 callbackBits = hkpConstraintCallbackRequest::CALLBACK_REQUEST_CONTACT_POINT |
                                 hkpConstraintCallbackRequest::CALLBACK_REQUEST_BUILD_JACOBIAN;
    std::vector<RefEntry> lists[2];
    for (int i = 0; i < n; ++i)
    {
        for (const hkpConstraintInternal& record : entities[i]->getConstraintsMaster())
        {
            lists[record.m_priority >= Tasks::HIGH_PRIORITY].push_back(
                {&record, bodyOf(record.m_entities[0]), bodyOf(record.m_entities[1]),
                 int(record.m_sizeOfSchemas), int(record.m_numSolverElemTemps)});
            if (record.m_callbackRequest & callbackBits) cut.m_callbackRecords.push_back(&record);
        }
    }

    const int numSlabs = std::max(1, std::min(n, int(Tasks::NUM_SPACE_BUCKETS)));
    for (const std::vector<RefEntry>& list : lists)
    {
        if (!conflictFree)
        {
            cut.m_entries.insert(cut.m_entries.end(), list.begin(), list.end());
            continue;
        }
        // Each pass takes, in list order, every entry left whose bodies the pass has not taken yet.
        std::vector<bool> placed(list.size(), false);
        size_t numPlaced = 0;
        while (numPlaced < list.size())
        {
            std::set<int> taken;
            std::vector<std::pair<int, int>> pass; // (slab, list index)
            for (size_t e = 0; e < list.size(); ++e)
            {
                if (placed[e]) continue;
                const RefEntry& entry = list[e];
                if ((entry.m_bodyA >= 0 && taken.count(entry.m_bodyA)) ||
                    (entry.m_bodyB >= 0 && taken.count(entry.m_bodyB)))
                    continue;
                if (entry.m_bodyA >= 0) taken.insert(entry.m_bodyA);
                if (entry.m_bodyB >= 0) taken.insert(entry.m_bodyB);
                placed[e] = true;
                ++numPlaced;
                const int body = entry.m_bodyA >= 0 ? entry.m_bodyA : entry.m_bodyB;
                pass.push_back({body < 0 ? 0 : int(hkInt64(body) * numSlabs / n), int(e)});
            }
            std::sort(pass.begin(), pass.end());
            for (const auto& slabAndIndex : pass) cut.m_entries.push_back(list[size_t(slabAndIndex.second)]);
            cut.m_passEnds.push_back(int(cut.m_entries.size()));
        }
    }
    if (!conflictFree && !cut.m_entries.empty()) cut.m_passEnds.push_back(int(cut.m_entries.size()));

    // One batch per pass; with conflict-free batches, the last two or more passes that hold no more than
    // a task's most entries together form one batch of one task.
    const int numPasses = int(cut.m_passEnds.size());
    auto passSize = [&cut](int p)
    { return cut.m_passEnds[size_t(p)] - (p > 0 ? cut.m_passEnds[size_t(p - 1)] : 0); };
    int mergeFrom = numPasses;
    if (conflictFree)
    {
        for (int p = 1; p + 2 <= numPasses; ++p)
        {
            int tail = 0;
            for (int q = p; q < numPasses; ++q) tail += passSize(q);
            if (tail <= int(Tasks::MAX_TASK_ENTRIES))
            {
                mergeFrom = p;
                break;
            }
        }
    }
    int begin = 0;
    for (int p = 0; p < numPasses && p <= mergeFrom; ++p)
    {
        const int end = p == mergeFrom ? cut.m_passEnds.back() : cut.m_passEnds[size_t(p)];
        const int size = end - begin;
        RefBatch batch{int(cut.m_tasks.size()),
                       p == mergeFrom ? 1 : Tasks::getNumTasksOfBatch(size, conflictFree), cut.m_streamBytes,
                       cut.m_tempBytes};
        for (int t = 0; t < batch.m_numTasks; ++t)
        {
            RefTask task{};
            task.m_firstEntry = begin + int(hkInt64(size) * t / batch.m_numTasks);
            task.m_numEntries = begin + int(hkInt64(size) * (t + 1) / batch.m_numTasks) - task.m_firstEntry;
            task.m_schemaOffset = cut.m_streamBytes;
            task.m_schemaBytes = Tasks::AREA_CLOSE_BYTES;
            task.m_tempOffset = cut.m_tempBytes;
            task.m_batch = int(cut.m_batches.size());
            for (int e = task.m_firstEntry; e < task.m_firstEntry + task.m_numEntries; ++e)
            {
                task.m_schemaBytes += cut.m_entries[size_t(e)].m_schemaBytes;
                cut.m_tempBytes += 4 * cut.m_entries[size_t(e)].m_temps;
            }
            cut.m_streamBytes += (task.m_schemaBytes + 15) / 16 * 16;
            cut.m_tasks.push_back(task);
        }
        cut.m_batches.push_back(batch);
        begin = end;
    }

    // A task's inputs: the tasks of the batch before that hold one of its bodies (all of them when that
    // batch has more tasks than bits).
    for (size_t b = 1; conflictFree && b < cut.m_batches.size(); ++b)
    {
        const RefBatch& before = cut.m_batches[b - 1];
        std::unordered_map<int, std::set<int>> tasksHolding; // body -> tasks of the batch before
        for (int u = 0; u < before.m_numTasks; ++u)
        {
            const RefTask& task = cut.m_tasks[size_t(before.m_firstTask + u)];
            for (int e = task.m_firstEntry; e < task.m_firstEntry + task.m_numEntries; ++e)
                for (int body : {cut.m_entries[size_t(e)].m_bodyA, cut.m_entries[size_t(e)].m_bodyB})
                    if (body >= 0) tasksHolding[body].insert(u);
        }
        for (int t = cut.m_batches[b].m_firstTask;
             t < cut.m_batches[b].m_firstTask + cut.m_batches[b].m_numTasks; ++t)
        {
            RefTask& task = cut.m_tasks[size_t(t)];
            for (int e = task.m_firstEntry; e < task.m_firstEntry + task.m_numEntries; ++e)
            {
                for (int body : {cut.m_entries[size_t(e)].m_bodyA, cut.m_entries[size_t(e)].m_bodyB})
                {
                    const auto holders = tasksHolding.find(body);
                    if (body < 0 || holders == tasksHolding.end()) continue;
                    for (int u : holders->second)
                        task.m_previousBatchTasks |= before.m_numTasks > 64 ? ~0ull : 1ull << u;
                }
            }
        }
    }

    // From the second pass on, a task of the first batch waits for the tasks of the last batch that hold
    // one of its bodies, and with an odd number of batches for the one in its own place as well (the
    // fixed records and temps of tasks in one place of batches of one parity are shared).
    if (conflictFree && !cut.m_batches.empty())
    {
        const RefBatch& first = cut.m_batches.front();
        const RefBatch& last = cut.m_batches.back();
        std::vector<std::set<int>> bodiesOfTask(cut.m_tasks.size());
        for (size_t t = 0; t < cut.m_tasks.size(); ++t)
        {
            const RefTask& task = cut.m_tasks[t];
            for (int e = task.m_firstEntry; e < task.m_firstEntry + task.m_numEntries; ++e)
                for (int body : {cut.m_entries[size_t(e)].m_bodyA, cut.m_entries[size_t(e)].m_bodyB})
                    if (body >= 0) bodiesOfTask[t].insert(body);
        }
        auto bodiesOf = [&bodiesOfTask](int t) -> const std::set<int>& { return bodiesOfTask[size_t(t)]; };
        for (int place = 0; place < first.m_numTasks; ++place)
        {
            RefTask& task = cut.m_tasks[size_t(first.m_firstTask + place)];
            const std::set<int> mine = bodiesOf(first.m_firstTask + place);
            for (int u = 0; u < last.m_numTasks; ++u)
            {
                bool shares = cut.m_batches.size() % 2 == 1 && u == place;
                for (int body : bodiesOf(last.m_firstTask + u)) shares |= mine.count(body) != 0;
                if (shares) task.m_previousPassTasks |= last.m_numTasks > 64 ? ~0ull : 1ull << u;
            }
        }
        // Each body's gravity goes to the first task holding it and its velocity pass to the last, listed in
        // the order of the task's entries; a body no task holds has both in the first batch's task of its
        // share of the slots, after the others.
        std::vector<int> firstTask(size_t(n), -1);
        std::vector<int> lastTask(size_t(n), -1);
        for (int t = 0; t < int(cut.m_tasks.size()); ++t)
        {
            for (int body : bodiesOf(t))
            {
                if (firstTask[size_t(body)] < 0) firstTask[size_t(body)] = t;
                lastTask[size_t(body)] = t;
            }
        }
        for (int t = 0; t < int(cut.m_tasks.size()); ++t)
        {
            RefTask& task = cut.m_tasks[size_t(t)];
            for (int e = task.m_firstEntry; e < task.m_firstEntry + task.m_numEntries; ++e)
            {
                for (int body : {cut.m_entries[size_t(e)].m_bodyA, cut.m_entries[size_t(e)].m_bodyB})
                {
                    if (body < 0) continue;
                    std::vector<int>& gravity = task.m_gravityRecords;
                    std::vector<int>& velocity = task.m_velocityRecords;
                    if (firstTask[size_t(body)] == t &&
                        std::find(gravity.begin(), gravity.end(), body + 1) == gravity.end())
                        gravity.push_back(body + 1);
                    if (lastTask[size_t(body)] == t &&
                        std::find(velocity.begin(), velocity.end(), body + 1) == velocity.end())
                        velocity.push_back(body + 1);
                }
            }
        }
        for (int body = 0; body < n; ++body)
        {
            if (firstTask[size_t(body)] >= 0) continue;
            ++cut.m_numBodiesInNoTask;
            RefTask& home =
                cut.m_tasks[size_t(first.m_firstTask + int(hkInt64(body) * first.m_numTasks / n))];
            home.m_gravityRecords.push_back(body + 1);
            home.m_velocityRecords.push_back(body + 1);
        }
    }

    // The build order: by the middle of each task's share of its batch, ties in task order.
    for (int t = 0; t < int(cut.m_tasks.size()); ++t) cut.m_taskOrder.push_back(t);
    auto place = [&cut](int t)
    {
        const RefBatch& batch = cut.m_batches[size_t(cut.m_tasks[size_t(t)].m_batch)];
        return (2.0 * (t - batch.m_firstTask) + 1.0) / (2.0 * batch.m_numTasks);
    };
    std::stable_sort(cut.m_taskOrder.begin(), cut.m_taskOrder.end(),
                     [&place](int a, int b) { return place(a) < place(b); });
    return cut;
}

// The cut as comparable rows, one per item (its kind, then its fields); both sides go through it.
typedef std::vector<long long> Row;
enum RowKind
{
    ENTRY,
    PASS_END,
    TASK,
    BATCH,
    ORDER,
    CALLBACK,
    BYTES,
    GRAVITY,
    VELOCITY
};

std::vector<Row> rowsOf(const RefCut& cut)
{
    std::vector<Row> rows;
    for (const RefEntry& e : cut.m_entries)
        rows.push_back(
            {ENTRY, (long long)(uintptr_t(e.m_record)), e.m_bodyA, e.m_bodyB, e.m_schemaBytes, e.m_temps});
    for (int end : cut.m_passEnds) rows.push_back({PASS_END, end});
    for (const RefTask& t : cut.m_tasks)
        rows.push_back({TASK, t.m_firstEntry, t.m_numEntries, t.m_schemaOffset, t.m_schemaBytes,
                        t.m_tempOffset, t.m_batch, (long long)(t.m_previousBatchTasks),
                        (long long)(t.m_previousPassTasks)});
    for (size_t b = 0; b < cut.m_batches.size(); ++b)
    {
        const RefBatch& batch = cut.m_batches[b];
        const int next = b + 1 < cut.m_batches.size() ? int(b + 1) : -1;
        rows.push_back(
            {BATCH, batch.m_firstTask, batch.m_numTasks, batch.m_schemaOffset, batch.m_tempOffset, next});
    }
    for (int t : cut.m_taskOrder) rows.push_back({ORDER, t});
    for (const hkpConstraintInternal* r : cut.m_callbackRecords)
        rows.push_back({CALLBACK, (long long)(uintptr_t(r))});
    rows.push_back({BYTES, cut.m_streamBytes, cut.m_tempBytes});
    for (size_t t = 0; t < cut.m_tasks.size(); ++t)
    {
        for (const auto& list : {std::make_pair(GRAVITY, &cut.m_tasks[t].m_gravityRecords),
                                 std::make_pair(VELOCITY, &cut.m_tasks[t].m_velocityRecords)})
        {
            if (list.second->empty()) continue;
            Row row = {list.first, (long long)(t)};
            row.insert(row.end(), list.second->begin(), list.second->end());
            rows.push_back(row);
        }
    }
    return rows;
}

std::vector<Row> rowsOf(const Tasks& tasks)
{
    RefCut cut;
    for (const hkpJacobianTaskEntry& e : tasks.m_entries)
        cut.m_entries.push_back({e.m_record,
                                 e.m_bodyA == hkpJacobianTaskEntry::OUTSIDE_ISLAND ? -1 : int(e.m_bodyA),
                                 e.m_bodyB == hkpJacobianTaskEntry::OUTSIDE_ISLAND ? -1 : int(e.m_bodyB),
                                 int(e.m_schemaBytes), int(e.m_numTemps)});
    cut.m_passEnds.assign(tasks.getPassEnds().begin(), tasks.getPassEnds().end());
    for (const hkpJacobianTask& t : tasks.m_tasks)
    {
        RefTask task;
        task.m_firstEntry = t.m_firstEntry;
        task.m_numEntries = t.m_numEntries;
        task.m_schemaOffset = t.m_schemaOffset;
        task.m_schemaBytes = t.m_schemaBytes;
        task.m_tempOffset = t.m_tempOffset;
        task.m_batch = t.m_batch;
        task.m_previousBatchTasks = t.m_previousBatchTasks;
        task.m_previousPassTasks = t.m_previousPassTasks;
        task.m_gravityRecords.assign(tasks.m_gravityBodies.begin() + t.m_firstGravityBody,
                                     tasks.m_gravityBodies.begin() + t.m_firstGravityBody +
                                         t.m_numGravityBodies);
        task.m_velocityRecords.assign(tasks.m_velocityBodies.begin() + t.m_firstVelocityBody,
                                      tasks.m_velocityBodies.begin() + t.m_firstVelocityBody +
                                          t.m_numVelocityBodies);
        cut.m_tasks.push_back(task);
    }
    for (size_t b = 0; b < size_t(tasks.m_batches.getSize()); ++b)
    {
        const hkpSolverBatch& batch = tasks.m_batches[int(b)];
        cut.m_batches.push_back(
            {batch.m_firstTask, batch.m_numTasks, batch.m_schemaOffset, batch.m_tempOffset});
        const int next = b + 1 < size_t(tasks.m_batches.getSize()) ? int(b + 1) : -1;
        // The links between batches are checked here, the rest by the rows.
        EXPECT_EQ(batch.m_next, next) << "batch " << b;
    }
    cut.m_taskOrder.assign(tasks.m_taskOrder.begin(), tasks.m_taskOrder.end());
    cut.m_callbackRecords.assign(tasks.m_callbackRecords.begin(), tasks.m_callbackRecords.end());
    cut.m_streamBytes = tasks.getStreamBytes();
    cut.m_tempBytes = tasks.getTempBytes();
    return rowsOf(cut);
}

// What the Jacobian build jobs of a solve spread over jobs add to each task, in an order of their own.
void giveTasksTheirBodies(Tasks& tasks, bool conflictFree)
{
    if (!conflictFree) return;
    for (int t = tasks.m_tasks.getSize() - 1; t >= 0; --t) tasks.giveTaskItsBodies(t);
}

// The first row where two cuts differ, or empty.
std::string firstDifference(const std::vector<Row>& got, const std::vector<Row>& expected)
{
    const size_t n = std::min(got.size(), expected.size());
    size_t i = 0;
    while (i < n && got[i] == expected[i]) ++i;
    if (i == n && got.size() == expected.size()) return std::string();
    auto text = [](const std::vector<Row>& rows, size_t r)
    {
        static const char* const kKinds[] = {"entry",    "pass end", "task",    "batch",   "order",
                                             "callback", "bytes",    "gravity", "velocity"};
        if (r >= rows.size()) return std::string("(none)");
        std::string line = kKinds[rows[r][0]];
        for (size_t k = 1; k < rows[r].size(); ++k) line += " " + std::to_string(rows[r][k]);
        return line;
    };
    return "row " + std::to_string(i) + " of " + std::to_string(expected.size()) + ": got '" + text(got, i) +
           "', expected '" + text(expected, i) + "'";
}

class hkpMtTaskCutTest : public ::testing::Test
{
protected:
    hkScopedTestMemory m_memory;
};

// A world with one large island to cut, made and stepped by m_make (a shared pointer deletes the world as
// the class it was made as).
struct Scene
{
    const char* m_name;
    std::shared_ptr<hkpTestBoxWorld> (*m_make)();
};

std::shared_ptr<hkpTestBoxWorld> boxWorld()
{
    return std::make_shared<hkpTestBoxWorld>(worldCinfo(hkpWorldCinfo::SIMULATION_TYPE_CONTINUOUS));
}

// A hinge chain hanging from the world (its first link's joint holds a body outside the island), with every
// fifth joint of high priority and a few asking for callbacks.
std::shared_ptr<hkpTestBoxWorld> hingeChain()
{
    auto world = std::make_shared<hkpTestJointWorld>(worldCinfo(hkpWorldCinfo::SIMULATION_TYPE_CONTINUOUS));
    world->buildHingeChain(150, 1.0f, hkVector4(0.0f, 80.0f, 0.0f));
    world->step(2);
    for (size_t j = 0; j < world->m_joints.size(); ++j)
    {
        if (j % 5 == 2) world->m_joints[j].m_instance->setPriority(hkUint8(Tasks::HIGH_PRIORITY));
        if (j % 7 == 3)
            world->m_joints[j].m_instance->getInternal()->m_callbackRequest |=
                hkpConstraintCallbackRequest::CALLBACK_REQUEST_BUILD_JACOBIAN;
    }
    return world;
}

const Scene kScenes[] = {
    {"hinge chain from the world", hingeChain},
    {"settled pile of 400 on the ground",
     []
     {
         auto world = boxWorld();
         addPile(*world, 400);
         world->step(40);
         return world;
     }},
    {"heap of 8 layers with short last passes",
     []
     {
         auto world = boxWorld();
         addHeap(*world, 8);
         world->step(120);
         return world;
     }},
    // Every contact holds the plate: more passes than a word has bits.
    {"81 boxes on one dynamic plate",
     []
     {
         auto world = boxWorld();
         world->addGround();
         world->addBox(hkVector4(14.0f, 0.5f, 14.0f), hkVector4(0.0f, 0.5f, 0.0f), 50.0f);
         for (int i = 0; i < 9; ++i)
             for (int j = 0; j < 9; ++j)
                 world->addBox(kUnitHalf,
                               hkVector4(3.0f * hkReal(i) - 12.0f, 1.5f, 3.0f * hkReal(j) - 12.0f));
         world->step(3);
         return world;
     }},
    // One island for every body: boxes in flight beside a touching layer hold no constraint.
    {"boxes in flight in the layer's island",
     []
     {
         hkpWorldCinfo info = worldCinfo(hkpWorldCinfo::SIMULATION_TYPE_CONTINUOUS);
         info.m_wantSimulationIslands = false;
         auto world = std::make_shared<hkpTestBoxWorld>(info);
         addTouchingLayer(*world, 12, 12);
         for (int i = 0; i < 40; ++i)
             world->addBox(kUnitHalf, hkVector4(3.0f * hkReal(i % 7), 40.0f + 3.0f * hkReal(i / 7), -9.0f));
         world->step(2);
         return world;
     }},
    // A first pass of ground contacts with more tasks than bits: the next batch waits for all of it.
    {"touching layer of 70 x 70",
     []
     {
         auto world = boxWorld();
         addTouchingLayer(*world, 70, 70);
         world->step(1);
         return world;
     }},
};
} // namespace

// Every kind of build of an island (conflict-free in list order, in a space layout, by a shared walk, and
// in one batch) cuts exactly as the plain construction does, build after build on the same object.
TEST_F(hkpMtTaskCutTest, TheCutMatchesAPlainConstruction)
{
    // One object for every build of every island: nothing of one build may leak into the next.
    Tasks tasks;
    for (const Scene& scene : kScenes)
    {
        SCOPED_TRACE(scene.m_name);
        const std::shared_ptr<hkpTestBoxWorld> world = scene.m_make();
        const hkpSimulationIsland* island = largestActiveIsland(*world);
        ASSERT_NE(island, nullptr);
        ASSERT_GT(island->m_numConstraints, 75);
        hkpEntity* const* entities = island->m_entities.begin();
        const int n = island->getEntityCount();

        bool sawBodyInNoTask = false;
        bool sawMerge = false;
        bool sawManyBefore = false;
        bool sawOutside = false;
        size_t mostPasses = 0;
        // The expected rows of each kind of build, made in the first round: the second round builds again
        // on the same object (and the same space layout, which it keeps) and must match them.
        std::vector<Row> expectedRows[2][2]; // [conflict-free][in space]
        std::vector<hkpEntity*> layouts[2];
        for (int round = 0; round < 2; ++round)
        {
            for (const bool conflictFree : {true, false})
            {
                SCOPED_TRACE(conflictFree ? "conflict-free" : "one batch");
                std::vector<Row>* expected = expectedRows[conflictFree];
                if (round == 0)
                {
                    const RefCut inList = referenceCut(entities, n, entities, conflictFree);
                    expected[0] = rowsOf(inList);
                    for (const RefEntry& e : inList.m_entries) sawOutside |= e.m_bodyA < 0 || e.m_bodyB < 0;
                    for (const RefBatch& b : inList.m_batches) sawManyBefore |= b.m_numTasks > 64;
                    mostPasses = std::max(mostPasses, inList.m_passEnds.size());
                    sawMerge |= conflictFree && inList.m_batches.size() < inList.m_passEnds.size();
                    sawBodyInNoTask |= inList.m_numBodiesInNoTask > 0;
                }
                tasks.build(entities, n, conflictFree);
                giveTasksTheirBodies(tasks, conflictFree);
                EXPECT_EQ(firstDifference(rowsOf(tasks), expected[0]), "") << "list order, round " << round;

                // The layout is kept for its uses: the second round's slots are the first round's.
                hkpEntity* const* slots = tasks.orderSlotsInSpace(entities, n);
                std::vector<hkpEntity*>& layout = layouts[conflictFree];
                if (round == 0)
                {
                    layout.assign(slots, slots + n);
                    expected[1] = rowsOf(referenceCut(entities, n, layout.data(), conflictFree));
                }
                ASSERT_EQ(std::vector<hkpEntity*>(slots, slots + n), layout);
                tasks.beginSharedBuild(entities, n, conflictFree, slots);
                tasks.finishSharedBuild();
                giveTasksTheirBodies(tasks, conflictFree);
                EXPECT_EQ(firstDifference(rowsOf(tasks), expected[1]), "") << "space layout, round " << round;
            }
        }
        // What each scene is here for.
        const std::string name = scene.m_name;
        if (name.find("world") != std::string::npos || name.find("ground") != std::string::npos)
        {
            EXPECT_TRUE(sawOutside);
        }
        if (name.find("short last") != std::string::npos)
        {
            EXPECT_TRUE(sawMerge);
        }
        if (name.find("in flight") != std::string::npos)
        {
            EXPECT_TRUE(sawBodyInNoTask);
        }
        if (name.find("plate") != std::string::npos)
        {
            EXPECT_GT(mostPasses, 64u);
        }
        if (name.find("70 x 70") != std::string::npos)
        {
            EXPECT_TRUE(sawManyBefore);
        }
    }
}
