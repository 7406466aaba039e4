// One pass of a solve spread over jobs, run by every thread that holds one of the pass's tickets. The
// tasks are claimed batch by batch, from the front of the current batch (or, for the second thread, from
// its back); a claimed task runs once the tasks of the batch before that share a body with it are done
// and every earlier batch is done. So the constraints of each body still run in batch order, and give the
// same bits as a pass run batch after batch, while a thread that finishes its share of a batch goes on
// with the next one instead of waiting for the whole batch.
//
// A thread waits only for tasks claimed before its own, and claims move to a batch only once every task
// of the batches before it is claimed: the earliest unfinished task always has its inputs, so a pass
// always completes. Two batches run at once at most (a task waits for every batch before the one before
// it): consecutive batches' tasks therefore use fixed records of their own (by batch parity).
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
        // Batches a pass can count through (its claims hold the batch in 16 bits).
        MAX_BATCHES = 0xffff
    };

    // Room for the batches and tasks of tasks, which the pass reads from then on (it allocates: called
    // while the island is set up, not while the pass runs).
    void reserve(const hkpJacobianTasks& tasks);
    // Opens the pass: nothing claimed, nothing done. Called before the pass's tickets are queued.
    void start();

    // Claims the next task, the first unclaimed one of the current batch or, fromBack, its last; answers
    // false once every task of the pass is claimed.
    bool claim(bool fromBack, int& batch, int& task);
    // True once the task's inputs are done: the tasks of the batch before that share a body with it, and
    // every batch before that one.
    bool inputsReady(int batch, int task) const;
    // Marks the task done; the batch is done with its last task.
    void markDone(int batch, int task);
    // Every batch done.
    bool isDone() const;

private:
    static hkUint64 packClaims(hkUint64 batch, hkUint64 front, hkUint64 end)
    {
        return (batch << 48) | (front << 24) | end;
    }

    const hkpJacobianTasks* m_tasks = HK_NULL;
    // The current batch, the first unclaimed task of it and the end of its unclaimed tasks.
    std::atomic<hkUint64> m_claims{0};
    // Batches done from the first on, with no batch before them still running.
    std::atomic<int> m_numBatchesClosed{0};
    hkArray<std::atomic<hkUint32>> m_tasksDoneInBatch; // per batch
    hkArray<std::atomic<hkUint32>> m_taskDone;         // per task, 1 once done
};
