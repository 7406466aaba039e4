#include "physics/dynamics/simulation/mt/hkpSolvePass.h"

#include "physics/dynamics/simulation/mt/hkpJacobianTasks.h"

void hkpSolvePass::reserve(const hkpJacobianTasks& tasks)
{
    m_tasks = &tasks;
    m_tasksDoneInBatch.setSize(tasks.m_batches.getSize());
    m_taskDone.setSize(tasks.m_tasks.getSize());
    m_laneStride = (tasks.m_batches.getSize() + 7) & ~7;
    m_runs.setSize(MAX_LANES * m_laneStride);
}

void hkpSolvePass::start(int numLanes)
{
    // The threads that run the pass take its tickets from the job queue, whose lock orders these stores
    // before their first look.
    for (std::atomic<hkUint32>& done : m_tasksDoneInBatch) done.store(0, std::memory_order_relaxed);
    for (std::atomic<hkUint32>& done : m_taskDone) done.store(0, std::memory_order_relaxed);
    m_numBatchesClosed.store(0, std::memory_order_relaxed);
    m_numLanes = numLanes < 1 ? 1 : (numLanes > MAX_LANES ? int(MAX_LANES) : numLanes);
    const hkArray<hkpSolverBatch>& batches = m_tasks->m_batches;
    for (int b = 0; b < batches.getSize(); ++b)
    {
        const hkUint64 first = hkUint64(batches[b].m_firstTask);
        const hkUint64 n = hkUint64(batches[b].m_numTasks);
        for (int lane = 0; lane < m_numLanes; ++lane)
            run(lane, b).store(packRun(first + n * hkUint64(lane) / hkUint64(m_numLanes),
                                       first + n * hkUint64(lane + 1) / hkUint64(m_numLanes)),
                               std::memory_order_relaxed);
    }
}

int hkpSolvePass::claimFromRun(int lane, int batch, bool fromBack)
{
    std::atomic<hkUint64>& r = run(lane, batch);
    hkUint64 state = r.load(std::memory_order_acquire);
    for (;;)
    {
        const hkUint64 front = state >> 32;
        const hkUint64 end = state & 0xffffffffu;
        if (front >= end) return -1;
        const hkUint64 next = fromBack ? packRun(front, end - 1) : packRun(front + 1, end);
        if (r.compare_exchange_weak(state, next, std::memory_order_acq_rel, std::memory_order_acquire))
            return int(fromBack ? end - 1 : front);
    }
}

bool hkpSolvePass::claim(int thread, int& batch, int& taskOut)
{
    const int numBatches = m_tasks->m_batches.getSize();
    const int lane = (thread < 0 ? 0 : thread) % m_numLanes;
    for (; batch < numBatches; ++batch)
    {
        // Even lanes walk their runs from the front, odd lanes from the back: neighbouring lanes start
        // a batch together at every other edge between them and end it together at the others, so the
        // first tasks of a lane's run mostly wait only for first tasks of the batch before.
        int task = claimFromRun(lane, batch, (lane & 1) != 0);
        // The other lanes' runs, nearest first, alternating above and below, from the end their own
        // lanes reach last.
        for (int d = 1; task < 0 && d < m_numLanes; ++d)
        {
            const int other = ((d & 1) ? lane + (d + 1) / 2 : lane - d / 2 + m_numLanes) % m_numLanes;
            task = claimFromRun(other, batch, (other & 1) == 0);
        }
        if (task >= 0)
        {
            taskOut = task;
            return true;
        }
    }
    return false;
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
