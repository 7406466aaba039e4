// A solver pass run by several threads at once: claims, the inputs a task waits for, and the order every
// body's constraints run in.
#include <gtest/gtest.h>

#include "physics/dynamics/simulation/mt/hkpJacobianTasks.h"
#include "physics/dynamics/simulation/mt/hkpSolvePass.h"
#include "physics/dynamics/simulation/mt/hkpSpinWait.h"
#include "tests/support/hkTestMemory.h"

#include <atomic>
#include <random>
#include <set>
#include <thread>
#include <vector>

namespace
{
class hkpSolvePassTest : public ::testing::Test
{
protected:
    hkScopedTestMemory m_memory;
};

// Batches of tasks over a number of bodies, as the Jacobian task build makes them: the tasks of a batch
// hold no body twice, and each task names the tasks of the batch before that share a body with it.
struct SyntheticPass
{
    hkpJacobianTasks m_tasks;
    std::vector<std::vector<int>> m_bodiesOfTask;

    // tasksPerBatch[b] tasks in batch b; each body goes into one task of a batch with the given chance.
    SyntheticPass(const std::vector<int>& tasksPerBatch, int numBodies, unsigned seed, double chance = 0.5)
    {
        std::mt19937 random(seed);
        std::uniform_real_distribution<double> coin(0.0, 1.0);
        std::vector<int> lastBatch(size_t(numBodies), -1);
        std::vector<int> lastPlace(size_t(numBodies), 0);
        for (int b = 0; b < int(tasksPerBatch.size()); ++b)
        {
            hkpSolverBatch batch = {};
            batch.m_firstTask = m_tasks.m_tasks.getSize();
            batch.m_numTasks = tasksPerBatch[size_t(b)];
            batch.m_next = b + 1 < int(tasksPerBatch.size()) ? b + 1 : -1;
            m_tasks.m_batches.pushBack(batch);
            const size_t first = m_bodiesOfTask.size();
            m_bodiesOfTask.resize(first + size_t(batch.m_numTasks));
            for (int body = 0; body < numBodies; ++body)
                if (coin(random) < chance)
                    m_bodiesOfTask[first + random() % unsigned(batch.m_numTasks)].push_back(body);
            for (int place = 0; place < batch.m_numTasks; ++place)
            {
                hkpJacobianTask task = {};
                task.m_batch = b;
                for (int body : m_bodiesOfTask[first + size_t(place)])
                {
                    if (b > 0 && lastBatch[size_t(body)] == b - 1)
                        task.m_previousBatchTasks |= tasksPerBatch[size_t(b - 1)] > 64
                                                         ? hkpJacobianTask::ALL_PREVIOUS_BATCH_TASKS
                                                         : hkUint64(1) << lastPlace[size_t(body)];
                    lastBatch[size_t(body)] = b;
                    lastPlace[size_t(body)] = place;
                }
                m_tasks.m_tasks.pushBack(task);
            }
        }
        // From the second pass on, a task of the first batch waits for the last batch's tasks that share
        // a body with it, and with an odd number of batches for the one in its place.
        const int numBatches = int(tasksPerBatch.size());
        const hkpSolverBatch& last = m_tasks.m_batches[numBatches - 1];
        for (int place = 0; place < tasksPerBatch[0]; ++place)
        {
            hkpJacobianTask& task = m_tasks.m_tasks[place];
            for (int u = 0; u < last.m_numTasks; ++u)
            {
                bool shares = numBatches % 2 == 1 && u == place;
                for (int body : m_bodiesOfTask[size_t(place)])
                    for (int other : m_bodiesOfTask[size_t(last.m_firstTask + u)]) shares |= body == other;
                if (shares)
                    task.m_previousPassTasks |=
                        last.m_numTasks > 64 ? hkpJacobianTask::ALL_PREVIOUS_BATCH_TASKS : hkUint64(1) << u;
            }
        }
    }
};

void spinUntilReady(const hkpSolvePass& pass, int batch, int task)
{
    hkpSpinWait spin;
    while (!pass.inputsReady(batch, task)) spin.wait();
}
} // namespace

TEST_F(hkpSolvePassTest,
       OneThreadClaimsEveryTaskOnceBatchByBatchItsLaneFirstThenTheOthersFromTheEndsTheyReachLast)
{
    // Batches of 4, 3 and 1 tasks (tasks 0-3, 4-6 and 7).
    SyntheticPass synthetic({4, 3, 1}, 20, 7);
    hkpSolvePass pass;
    pass.reserve(synthetic.m_tasks);
    struct Case
    {
        int m_lanes;
        int m_thread;
        std::vector<std::pair<int, int>> m_expected;
    };
    const Case cases[] = {
        // One lane: every batch from the front.
        {1, 0, {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 4}, {1, 5}, {1, 6}, {2, 7}}},
        {1, 3, {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 4}, {1, 5}, {1, 6}, {2, 7}}},
        // Two lanes (runs 0-1 | 2-3, 4 | 5-6, - | 7), lane 0 from the front and lane 1 from the back: the
        // own run, then the other's from the end its lane reaches last (the batch's middle).
        {2, 0, {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 4}, {1, 5}, {1, 6}, {2, 7}}},
        {2, 1, {{0, 3}, {0, 2}, {0, 1}, {0, 0}, {1, 6}, {1, 5}, {1, 4}, {2, 7}}},
        // Thread 5 of two lanes keeps lane 1.
        {2, 5, {{0, 3}, {0, 2}, {0, 1}, {0, 0}, {1, 6}, {1, 5}, {1, 4}, {2, 7}}},
        // Four lanes (runs 0 | 1 | 2 | 3, - | 4 | 5 | 6): lane 1 takes lane 2's, then lane 0's, then 3's.
        {4, 1, {{0, 1}, {0, 2}, {0, 0}, {0, 3}, {1, 4}, {1, 5}, {1, 6}, {2, 7}}},
        // More lanes than a pass keeps (16): lanes 3, 7, 11, 15 hold batch 0's tasks, lanes 5, 10, 15
        // batch 1's, lane 15 batch 2's; lane 0 looks at lanes 1, 15, 2, 14, 3, ...
        {40, 0, {{0, 3}, {0, 0}, {0, 2}, {0, 1}, {1, 6}, {1, 4}, {1, 5}, {2, 7}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.m_lanes << " lanes, thread " << c.m_thread);
        pass.start(c.m_lanes);
        std::vector<std::pair<int, int>> claimed;
        int batch = 0;
        int task = -1;
        while (pass.claim(c.m_thread, batch, task))
        {
            EXPECT_TRUE(pass.inputsReady(batch, task)) << "task " << task;
            claimed.push_back({batch, task});
            pass.markDone(batch, task);
        }
        EXPECT_EQ(claimed, c.m_expected);
        EXPECT_TRUE(pass.isDone());
        EXPECT_FALSE(pass.claim(c.m_thread, batch, task));
    }
}

TEST_F(hkpSolvePassTest, ATaskWaitsForTheTasksBeforeThatShareABodyAndForEveryBatchBeforeThose)
{
    // Batch 0: tasks 0 and 1; batch 1: task 2 shares a body with task 0 only; batch 2: task 3 shares a
    // body with neither task of batch 1, yet waits for all of batch 0.
    hkpJacobianTasks tasks;
    for (int b = 0; b < 3; ++b)
    {
        hkpSolverBatch batch = {};
        batch.m_firstTask = b == 0 ? 0 : b + 1;
        batch.m_numTasks = b == 0 ? 2 : 1;
        batch.m_next = b < 2 ? b + 1 : -1;
        tasks.m_batches.pushBack(batch);
    }
    for (int t = 0; t < 4; ++t)
    {
        hkpJacobianTask task = {};
        task.m_batch = t < 2 ? 0 : t - 1;
        task.m_previousBatchTasks = t == 2 ? 1 : 0;
        tasks.m_tasks.pushBack(task);
    }
    hkpSolvePass pass;
    pass.reserve(tasks);
    pass.start();
    int batch = 0;
    int task = 0;
    ASSERT_TRUE(pass.claim(0, batch, task));
    ASSERT_EQ(task, 0);
    ASSERT_TRUE(pass.claim(0, batch, task));
    ASSERT_EQ(task, 1);
    ASSERT_TRUE(pass.claim(0, batch, task));
    ASSERT_EQ(task, 2);
    ASSERT_TRUE(pass.claim(0, batch, task));
    ASSERT_EQ(task, 3);
    EXPECT_FALSE(pass.inputsReady(1, 2));
    EXPECT_FALSE(pass.inputsReady(2, 3));
    pass.markDone(0, 0);
    EXPECT_TRUE(pass.inputsReady(1, 2)); // task 1 still runs
    EXPECT_FALSE(pass.inputsReady(2, 3));
    pass.markDone(1, 2);
    EXPECT_FALSE(pass.inputsReady(2, 3)) << "batch 0 is not done";
    pass.markDone(0, 1);
    EXPECT_TRUE(pass.inputsReady(2, 3));
    EXPECT_FALSE(pass.isDone());
    pass.markDone(2, 3);
    EXPECT_TRUE(pass.isDone());
}

TEST_F(hkpSolvePassTest, ThreadsRunEveryTaskOnceAndEveryBodysTasksInBatchOrder)
{
    // Wide and narrow batches, one wider than a task's bits; bodies held by a task are touched without
    // atomics, so that a task run beside one it should have waited for is also a data race.
    const std::vector<int> tasksPerBatch = {12, 12, 8, 70, 4, 8, 4, 1, 2, 1};
    const int numBodies = 300;
    SyntheticPass synthetic(tasksPerBatch, numBodies, 11);
    const int numTasks = synthetic.m_tasks.m_tasks.getSize();
    for (int threads : {1, 2, 4, 8})
    {
        SCOPED_TRACE(threads);
        hkpSolvePass pass;
        pass.reserve(synthetic.m_tasks);
        std::vector<int> lastBatchOfBody(static_cast<size_t>(numBodies));
        std::vector<int> outOfOrder(size_t(threads), 0);
        std::vector<std::atomic<int>> runs(static_cast<size_t>(numTasks));
        for (int round = 0; round < 50; ++round)
        {
            // A lane for each thread, one lane for all, and lanes no thread keeps (their runs are taken
            // by the others).
            const int lanes[] = {threads, 1, threads + 2};
            pass.start(lanes[round % 3]);
            for (int& b : lastBatchOfBody) b = -1;
            for (std::atomic<int>& r : runs) r.store(0);
            std::vector<std::thread> workers;
            for (int k = 0; k < threads; ++k)
            {
                workers.emplace_back(
                    [&, k]
                    {
                        std::minstd_rand random(unsigned(round * 31 + k));
                        int batch = 0;
                        int task = 0;
                        while (pass.claim(k, batch, task))
                        {
                            spinUntilReady(pass, batch, task);
                            runs[size_t(task)].fetch_add(1);
                            for (int body : synthetic.m_bodiesOfTask[size_t(task)])
                            {
                                if (lastBatchOfBody[size_t(body)] >= batch) ++outOfOrder[size_t(k)];
                                lastBatchOfBody[size_t(body)] = batch;
                            }
                            // Tasks of uneven length.
                            for (unsigned spin = random() % 2000; spin > 0; --spin)
                                std::atomic_signal_fence(std::memory_order_seq_cst);
                            pass.markDone(batch, task);
                        }
                    });
            }
            for (std::thread& worker : workers) worker.join();
            ASSERT_TRUE(pass.isDone()) << "round " << round;
            for (int t = 0; t < numTasks; ++t) ASSERT_EQ(runs[size_t(t)].load(), 1) << "task " << t;
        }
        for (int k = 0; k < threads; ++k) EXPECT_EQ(outOfOrder[size_t(k)], 0) << "thread " << k;
    }
}

TEST_F(hkpSolvePassTest, AChainOfPassesOpensEachPassBehindTheTasksOfThePassBeforeThatItsFirstBatchWaitsFor)
{
    // Two batches: task 0 (batch 0) shares a body with task 3 (batch 1), task 1 with task 2; three passes.
    hkpJacobianTasks tasks;
    for (int b = 0; b < 2; ++b)
    {
        hkpSolverBatch batch = {};
        batch.m_firstTask = 2 * b;
        batch.m_numTasks = 2;
        batch.m_next = b == 0 ? 1 : -1;
        tasks.m_batches.pushBack(batch);
    }
    for (int t = 0; t < 4; ++t)
    {
        hkpJacobianTask task = {};
        task.m_batch = t / 2;
        task.m_previousBatchTasks = t == 2 ? 2 : (t == 3 ? 1 : 0);
        task.m_previousPassTasks = t == 0 ? 2 : (t == 1 ? 1 : 0);
        tasks.m_tasks.pushBack(task);
    }
    hkpSolvePass pass;
    pass.reserve(tasks);
    pass.start(1, 3);
    EXPECT_EQ(pass.getNumPasses(), 3);
    // One thread claims every pass's tasks in chain order: batch b of pass p is claimed as p * 2 + b.
    std::vector<std::pair<int, int>> claimed;
    int batch = 0;
    int task = 0;
    while (pass.claim(0, batch, task)) claimed.push_back({batch, task});
    const std::vector<std::pair<int, int>> expected = {{0, 0}, {0, 1}, {1, 2}, {1, 3}, {2, 0}, {2, 1},
                                                       {3, 2}, {3, 3}, {4, 0}, {4, 1}, {5, 2}, {5, 3}};
    EXPECT_EQ(claimed, expected);
    // Pass 0 done but for task 3: pass 1's task 0 waits for it, task 1 does not (task 2 is done).
    pass.markDone(0, 0);
    pass.markDone(0, 1);
    pass.markDone(1, 2);
    EXPECT_FALSE(pass.inputsReady(2, 0));
    EXPECT_TRUE(pass.inputsReady(2, 1));
    // Pass 1's batch 1 waits for its own pass's batch 0, not for the pass before's.
    EXPECT_FALSE(pass.inputsReady(3, 2));
    pass.markDone(2, 1);
    EXPECT_FALSE(pass.inputsReady(3, 2)) << "batch 1 of pass 0 is still open";
    pass.markDone(1, 3);
    EXPECT_TRUE(pass.inputsReady(2, 0));
    EXPECT_TRUE(pass.inputsReady(3, 2)) << "task 1 of pass 1 is done";
    EXPECT_FALSE(pass.inputsReady(3, 3)) << "task 0 of pass 1 is not";
    pass.markDone(2, 0);
    pass.markDone(3, 2);
    pass.markDone(3, 3);
    EXPECT_FALSE(pass.isDone());
    for (const auto& c : std::vector<std::pair<int, int>>{{4, 0}, {4, 1}, {5, 2}, {5, 3}})
    {
        EXPECT_TRUE(pass.inputsReady(c.first, c.second));
        pass.markDone(c.first, c.second);
    }
    EXPECT_TRUE(pass.isDone());
}

TEST_F(hkpSolvePassTest, ThreadsRunAChainOfPassesWithEveryBodysTasksInOrderAndNoSharedRecordInUseTwice)
{
    // Even and odd numbers of batches (the first and last batch then share their places' fixed records
    // and a single batch is its own last), a last batch wider than a task's bits, and a first batch
    // of one task. The bodies' counts, the fixed records and the tasks' temps are touched without
    // atomics: a task run beside one it should have waited for is also a data race.
    struct Case
    {
        const char* m_name;
        std::vector<int> m_tasksPerBatch;
        int m_passes;
    };
    const Case cases[] = {
        {"even batches", {12, 8, 70, 4, 8, 6}, 4},
        {"odd batches", {12, 8, 4, 1, 6}, 5},
        {"one batch", {10}, 6},
        {"wide last batch, odd", {6, 4, 70}, 3},
        {"one task first", {1, 4, 3, 2}, 4},
    };
    const int numBodies = 200;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_name);
        SyntheticPass synthetic(c.m_tasksPerBatch, numBodies, 23);
        const hkpJacobianTasks& tasks = synthetic.m_tasks;
        const int numTasks = tasks.m_tasks.getSize();
        const int numBatches = tasks.m_batches.getSize();
        // Each task's place in the chain among the tasks of each of its bodies: the body's tasks before it.
        std::vector<std::vector<int>> ordinal(size_t(c.m_passes) * size_t(numTasks));
        {
            std::vector<int> seen(size_t(numBodies), 0);
            for (int p = 0; p < c.m_passes; ++p)
                for (int t = 0; t < numTasks; ++t)
                    for (int body : synthetic.m_bodiesOfTask[size_t(t)])
                        ordinal[size_t(p * numTasks + t)].push_back(seen[size_t(body)]++);
        }
        int mostTasks = 0;
        for (int n : c.m_tasksPerBatch) mostTasks = std::max(mostTasks, n);
        for (int threads : {1, 2, 3, 4, 8})
        {
            SCOPED_TRACE(threads);
            hkpSolvePass pass;
            pass.reserve(tasks);
            std::vector<int> doneOfBody(static_cast<size_t>(numBodies));
            std::vector<int> fixedRecordUse(size_t(2 * mostTasks));
            std::vector<int> tempUse(static_cast<size_t>(numTasks));
            std::vector<std::atomic<int>> runs(size_t(c.m_passes) * size_t(numTasks));
            std::vector<int> faults(size_t(threads), 0);
            for (int round = 0; round < 12; ++round)
            {
                pass.start(round % 2 ? 1 : hkpSolvePass::lanesForThreads(threads), c.m_passes);
                for (int& d : doneOfBody) d = 0;
                for (std::atomic<int>& r : runs) r.store(0);
                std::vector<std::thread> workers;
                for (int k = 0; k < threads; ++k)
                {
                    workers.emplace_back(
                        [&, k]
                        {
                            std::minstd_rand random(unsigned(round * 31 + k));
                            int batch = 0;
                            int task = 0;
                            while (pass.claim(k, batch, task))
                            {
                                spinUntilReady(pass, batch, task);
                                const int b = tasks.m_tasks[task].m_batch;
                                const int p = (batch - b) / numBatches;
                                runs[size_t(p * numTasks + task)].fetch_add(1);
                                // Every task before it holding one of its bodies is done.
                                const std::vector<int>& before = ordinal[size_t(p * numTasks + task)];
                                const std::vector<int>& bodies = synthetic.m_bodiesOfTask[size_t(task)];
                                for (size_t i = 0; i < bodies.size(); ++i)
                                    if (doneOfBody[size_t(bodies[i])] != before[i]) ++faults[size_t(k)];
                                int& fixed = fixedRecordUse[size_t((b & 1) * mostTasks + task -
                                                                   tasks.m_batches[b].m_firstTask)];
                                int& temps = tempUse[size_t(task)];
                                fixed += 1;
                                temps += 1;
                                for (unsigned spin = random() % 1500; spin > 0; --spin)
                                    std::atomic_signal_fence(std::memory_order_seq_cst);
                                if (fixed != 1 || temps != 1) ++faults[size_t(k)];
                                fixed -= 1;
                                temps -= 1;
                                for (int body : bodies) ++doneOfBody[size_t(body)];
                                pass.markDone(batch, task);
                            }
                        });
                }
                for (std::thread& worker : workers) worker.join();
                ASSERT_TRUE(pass.isDone()) << "round " << round;
                for (size_t r = 0; r < runs.size(); ++r) ASSERT_EQ(runs[r].load(), 1) << "run " << r;
            }
            for (int k = 0; k < threads; ++k) EXPECT_EQ(faults[size_t(k)], 0) << "thread " << k;
        }
    }
}
