#include "physics/dynamics/simulation/mt/hkpSolvePass.h"

#include "physics/dynamics/simulation/mt/hkpJacobianTasks.h"

void hkpSolvePass::reserve(const hkpJacobianTasks& tasks)
{
    m_tasks = &tasks;
    m_tasksDoneInBatch.setSize(tasks.m_batches.getSize());
    m_taskDone.setSize(tasks.m_tasks.getSize());
}

void hkpSolvePass::start()
{
    // The threads that run the pass take its tickets from the job queue, whose lock orders these stores
    // before their first look.
    for (std::atomic<hkUint32>& done : m_tasksDoneInBatch) done.store(0, std::memory_order_relaxed);
    for (std::atomic<hkUint32>& done : m_taskDone) done.store(0, std::memory_order_relaxed);
    m_numBatchesClosed.store(0, std::memory_order_relaxed);
    const hkArray<hkpSolverBatch>& batches = m_tasks->m_batches;
    const hkUint64 first = batches.getSize() > 0 ? hkUint64(batches[0].m_firstTask) : 0;
    const hkUint64 end = batches.getSize() > 0 ? first + hkUint64(batches[0].m_numTasks) : 0;
    m_claims.store(packClaims(0, first, end), std::memory_order_relaxed);
}

bool hkpSolvePass::claim(bool fromBack, int& batchOut, int& taskOut)
{
    const hkArray<hkpSolverBatch>& batches = m_tasks->m_batches;
    const hkUint64 numBatches = hkUint64(batches.getSize());
    hkUint64 state = m_claims.load(std::memory_order_acquire);
    for (;;)
    {
        hkUint64 batch = state >> 48;
        hkUint64 front = (state >> 24) & 0xffffff;
        hkUint64 end = state & 0xffffff;
        if (batch >= numBatches) return false;
        if (front >= end)
        {
            // The batch is all claimed: on to the next one.
            ++batch;
            if (batch < numBatches)
            {
                front = hkUint64(batches[int(batch)].m_firstTask);
                end = front + hkUint64(batches[int(batch)].m_numTasks);
            }
            else
            {
                front = end = 0;
            }
        }
        hkUint64 next;
        hkUint64 taken = 0;
        if (batch >= numBatches)
            next = packClaims(numBatches, 0, 0);
        else if (fromBack)
        {
            taken = end - 1;
            next = packClaims(batch, front, end - 1);
        }
        else
        {
            taken = front;
            next = packClaims(batch, front + 1, end);
        }
        if (m_claims.compare_exchange_weak(state, next, std::memory_order_acq_rel, std::memory_order_acquire))
        {
            if (batch >= numBatches) return false;
            batchOut = int(batch);
            taskOut = int(taken);
            return true;
        }
    }
}

bool hkpSolvePass::inputsReady(int batch, int task) const
{
    if (batch == 0) return true;
    if (batch >= 2 && m_numBatchesClosed.load(std::memory_order_acquire) < batch - 1) return false;
    const hkUint64 mask = m_tasks->m_tasks[task].m_previousBatchTasks;
    if (mask == 0) return true;
    const hkpSolverBatch& previous = m_tasks->m_batches[batch - 1];
    if (mask == hkpJacobianTask::ALL_PREVIOUS_BATCH_TASKS)
        return m_tasksDoneInBatch[batch - 1].load(std::memory_order_acquire) == hkUint32(previous.m_numTasks);
    for (hkUint64 bits = mask; bits; bits &= bits - 1)
        if (!m_taskDone[previous.m_firstTask + __builtin_ctzll(bits)].load(std::memory_order_acquire))
            return false;
    return true;
}

void hkpSolvePass::markDone(int batch, int task)
{
    m_taskDone[task].store(1, std::memory_order_release);
    const hkArray<hkpSolverBatch>& batches = m_tasks->m_batches;
    if (m_tasksDoneInBatch[batch].fetch_add(1, std::memory_order_seq_cst) + 1 !=
        hkUint32(batches[batch].m_numTasks))
        return;
    // The batch is done: it, and the done batches after it, are closed once every batch before is. The
    // thread that closes the batch before this one sees this batch done (the counts and the closed count
    // change in one total order), so no done batch is left open.
    int closed = m_numBatchesClosed.load(std::memory_order_seq_cst);
    while (closed < batches.getSize() &&
           m_tasksDoneInBatch[closed].load(std::memory_order_seq_cst) == hkUint32(batches[closed].m_numTasks))
    {
        if (m_numBatchesClosed.compare_exchange_weak(closed, closed + 1, std::memory_order_seq_cst)) ++closed;
    }
}

bool hkpSolvePass::isDone() const
{
    return m_numBatchesClosed.load(std::memory_order_acquire) == m_tasks->m_batches.getSize();
}
