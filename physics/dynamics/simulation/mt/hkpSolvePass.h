// One pass of a solve spread over jobs, run by every thread that holds one of the pass's tickets. Each
// batch's tasks are cut into runs, one per lane (a thread keeps the lane of its place in the step), and
// a thread claims the tasks of its own run (even lanes from the front, odd ones from the back), then
// those left in the other runs from the ends their lanes reach last; a claimed task runs once the tasks
// of the batch before that share a body with it are done and every earlier batch is done. So the
// constraints of each body still run in batch order, and give the same bits as a pass run batch after
// batch, while a thread that finishes its share of a batch goes on with the next one instead of waiting
// for the whole batch. The tasks of a batch lie in slabs of space, so a lane solves about the same
// bodies in every batch and every pass, and their accumulators and schemas mostly stay in its
// processor's cache; two lanes are the two ends of each batch.
//
// Several passes (a solve's passes of every solver step) may run as one chain: the batches of pass p + 1
// follow those of pass p, and the first batch of a pass waits for the tasks of the pass before's last
// batch that share a body with it (hkpJacobianTask::m_previousPassTasks) and for every batch before that
// one. A thread that ends its share of a pass goes on with the next without waiting for the whole pass.
//
// A thread waits only for tasks claimed before its own, and a thread moves to a batch only once every
// task of the batches before it is claimed: the earliest unfinished task always has its inputs, so a pass
// always completes. Two batches run at once at most (a task waits for every batch before the one before
// it): consecutive batches' tasks therefore use fixed records of their own (by batch parity; the first
// batch of a pass and the last of the pass before, of one parity when a pass has an odd number of
// batches, do not run the tasks in one place at once).
#pragma once

#include "physics/base/container/hkArray.h"
#include "physics/base/hkBaseTypes.h"

#include <atomic>

class hkpJacobianTasks;

class hkpSolvePass
{
public:
    enum
    {
        // Batches a pass can count through.
        MAX_BATCHES = 0xffff,
        // Most lanes a pass is cut into; threads beyond share lanes.
        MAX_LANES = 16,
        // Most threads a pass keeps in lanes. A lane's first task of a batch may wait for the last task
        // of the neighbouring lane's run in the batch before; with many lanes the runs are short and
        // those waits lengthen the pass: played out on the 3,000-box fall's pile (about 12 tasks a
        // batch), 2 and 4 lanes on as many threads take the pass of claims from the front, 8 lanes on 8
        // threads 1.07 of it. More threads than this claim from the front of one run.
        MAX_AFFINITY_THREADS = 4,
        // Most passes a chain runs, and most tasks of all batches (a run's ends are kept in 20 bits).
        MAX_PASSES = 0xffffff,
        MAX_TASKS = 0xfffff
    };

    // The lanes for a pass run by threads threads.
    static int lanesForThreads(int threads) { return threads <= MAX_AFFINITY_THREADS ? threads : 1; }

    // Room for the batches and tasks of tasks, which the pass reads from then on (it allocates: called
    // while the island is set up, not while the pass runs).
    void reserve(const hkpJacobianTasks& tasks);
    // The passes of a solve of numSteps solver steps of numMicroSteps passes each (at least one of each,
    // as the solve runs them).
    static int numPassesOf(int numSteps, int numMicroSteps)
    {
        const hkInt64 passes = hkInt64(numSteps > 1 ? numSteps : 1) * (numMicroSteps > 1 ? numMicroSteps : 1);
        return passes > MAX_PASSES ? int(MAX_PASSES) + 1 : int(passes);
    }
    // Whether numPasses passes of the batches of tasks can run as one chain.
    static bool canChain(const hkpJacobianTasks& tasks, int numPasses);

    // Opens the pass, or a chain of numPasses passes (canChain): nothing claimed, nothing done, each
    // batch cut into numLanes runs (at most MAX_LANES). Called before the pass's tickets are queued.
    void start(int numLanes = 1, int numPasses = 1);

    // Claims the next task for the thread in place thread of the step (lane thread % lanes): the next
    // unclaimed one of its lane's run in batch (from the front in even lanes, from the back in odd ones),
    // else one of another lane's run from the end that lane reaches last (the nearest lanes first), else
    // moves batch on. batch is the claimer's own cursor over the batches of every pass of the chain (pass
    // p's batch b is p * batches + b): 0 before its first claim. Answers false once every task of every
    // pass is claimed.
    bool claim(int thread, int& batch, int& task);
    // True once the task's inputs are done: the tasks of the batch before that share a body with it, and
    // every batch before that one. batch counts over the chain, as claim's.
    bool inputsReady(int batch, int task) const;
    // Marks the task done; the batch is done with its last task.
    void markDone(int batch, int task);
    // Every batch of every pass done.
    bool isDone() const;
    // With barriers, the first batch of a pass waits for every task of the pass before, as a pass run as
    // a stage of its own does (to measure what the chain saves; results are the same either way). Set
    // after start.
    void setPassBarriers(bool barriers) { m_passBarriers = barriers; }
    int getNumPasses() const { return m_numPasses; }
    // The lanes the pass was started with.
    int getNumLanes() const { return m_numLanes; }

private:
    // A run: the pass it is open for (24 bits), its first unclaimed task and the end of its unclaimed
    // tasks (20 bits each).
    static hkUint64 packRun(hkUint64 pass, hkUint64 front, hkUint64 end)
    {
        return (pass << 40) | (front << 20) | end;
    }
    std::atomic<hkUint64>& run(int lane, int batch) { return m_runs[lane * m_laneStride + batch]; }
    // The run of a lane in a batch as it opens in a pass.
    hkUint64 freshRun(int lane, int batch, int pass) const;
    // Claims the front (or the back) task of a lane's run in batch of pass; answers -1 when the run is
    // empty. The first claimer of a pass opens the run for it.
    int claimFromRun(int lane, int batch, int pass, bool fromBack);

    const hkpJacobianTasks* m_tasks = HK_NULL;
    int m_numLanes = 1;
    int m_numPasses = 1;
    int m_numBatches = 0; // of one pass
    bool m_passBarriers = false;
    int m_laneStride = 0; // runs of a lane, rounded up to a cache line of them
    // Per lane, per batch: the run the lane's claims of the batch take from, in the latest pass opened.
    hkArray<std::atomic<hkUint64>> m_runs;
    // Batches of the chain done from the first on, with no batch before them still running.
    std::atomic<int> m_numBatchesClosed{0};
    // Per batch and parity of the pass, the tasks done in the passes of that parity: a batch's tasks of
    // pass p + 2 start only once those of pass p are done, so the counts never mix two open passes.
    hkArray<std::atomic<hkUint32>> m_tasksDoneInBatch;
    hkArray<std::atomic<hkUint32>> m_taskDone; // per task, the passes it is done in
};
