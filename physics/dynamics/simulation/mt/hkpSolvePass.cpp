#include "physics/dynamics/simulation/mt/hkpSolvePass.h"

#include "physics/dynamics/simulation/mt/hkpJacobianTasks.h"

bool hkpSolvePass::canChain(const hkpJacobianTasks& tasks, int numPasses)
{
    const hkInt64 numBatches = tasks.m_batches.getSize();
    return numPasses >= 1 && numPasses <= MAX_PASSES && numBatches <= MAX_BATCHES &&
           tasks.m_tasks.getSize() <= MAX_TASKS && numBatches * numPasses < (hkInt64(1) << 30);
}

void hkpSolvePass::reserve(const hkpJacobianTasks& tasks)
{
    m_tasks = &tasks;
    m_tasksDoneInBatch.setSize(2 * tasks.m_batches.getSize());
    m_taskDone.setSize(tasks.m_tasks.getSize());
    m_laneStride = (tasks.m_batches.getSize() + 7) & ~7;
    m_runs.setSize(MAX_LANES * m_laneStride);
}

hkUint64 hkpSolvePass::freshRun(int lane, int batch, int pass) const
{
    const hkpSolverBatch& b = m_tasks->m_batches[batch];
    const hkUint64 first = hkUint64(b.m_firstTask);
    const hkUint64 n = hkUint64(b.m_numTasks);
    return packRun(hkUint64(pass), first + n * hkUint64(lane) / hkUint64(m_numLanes),
                   first + n * hkUint64(lane + 1) / hkUint64(m_numLanes));
}

void hkpSolvePass::start(int numLanes, int numPasses)
{
    // The threads that run the pass take its tickets from the job queue, whose lock orders these stores
    // before their first look.
    for (std::atomic<hkUint32>& done : m_tasksDoneInBatch) done.store(0, std::memory_order_relaxed);
    for (std::atomic<hkUint32>& done : m_taskDone) done.store(0, std::memory_order_relaxed);
    m_numBatchesClosed.store(0, std::memory_order_relaxed);
    m_numLanes = numLanes < 1 ? 1 : (numLanes > MAX_LANES ? int(MAX_LANES) : numLanes);
    m_numPasses = numPasses < 1 ? 1 : numPasses;
    m_numBatches = m_tasks->m_batches.getSize();
    for (int b = 0; b < m_numBatches; ++b)
        for (int lane = 0; lane < m_numLanes; ++lane)
            run(lane, b).store(freshRun(lane, b, 0), std::memory_order_relaxed);
}

int hkpSolvePass::claimFromRun(int lane, int batch, int pass, bool fromBack)
{
    std::atomic<hkUint64>& r = run(lane, batch);
    hkUint64 state = r.load(std::memory_order_acquire);
    for (;;)
    {
        const hkUint64 runPass = state >> 40;
        // A later pass's run: this pass's was emptied before anyone moved on.
        if (runPass > hkUint64(pass)) return -1;
        if (runPass < hkUint64(pass))
        {
            // Opened for this pass by its first claimer; every claim of the pass before is made (the
            // claimer moved past that batch only once all its runs were empty).
            const hkUint64 fresh = freshRun(lane, batch, pass);
            if (r.compare_exchange_weak(state, fresh, std::memory_order_acq_rel, std::memory_order_acquire))
                state = fresh;
            continue;
        }
        const hkUint64 front = (state >> 20) & 0xfffffu;
        const hkUint64 end = state & 0xfffffu;
        if (front >= end) return -1;
        const hkUint64 next = fromBack ? packRun(runPass, front, end - 1) : packRun(runPass, front + 1, end);
        if (r.compare_exchange_weak(state, next, std::memory_order_acq_rel, std::memory_order_acquire))
            return int(fromBack ? end - 1 : front);
    }
}

bool hkpSolvePass::claim(int thread, int& batch, int& taskOut)
{
    const int numBatches = m_numBatches;
    const int lane = (thread < 0 ? 0 : thread) % m_numLanes;
    if (numBatches == 0) return false;
    int pass = batch / numBatches;
    int b = batch - pass * numBatches;
    for (; pass < m_numPasses; ++pass, b = 0)
    {
        for (; b < numBatches; ++b)
        {
            // Even lanes walk their runs from the front, odd lanes from the back: neighbouring lanes
            // start a batch together at every other edge between them and end it together at the others,
            // so the first tasks of a lane's run mostly wait only for first tasks of the batch before.
            int task = claimFromRun(lane, b, pass, (lane & 1) != 0);
            // The other lanes' runs, nearest first, alternating above and below, from the end their own
            // lanes reach last.
            for (int d = 1; task < 0 && d < m_numLanes; ++d)
            {
                const int other = ((d & 1) ? lane + (d + 1) / 2 : lane - d / 2 + m_numLanes) % m_numLanes;
                task = claimFromRun(other, b, pass, (other & 1) == 0);
            }
            if (task >= 0)
            {
                batch = pass * numBatches + b;
                taskOut = task;
                return true;
            }
        }
    }
    batch = m_numPasses * numBatches;
    return false;
}

bool hkpSolvePass::inputsReady(int batch, int task) const
{
    if (batch == 0) return true;
    if (batch >= 2 && m_numBatchesClosed.load(std::memory_order_acquire) < batch - 1) return false;
    const hkpJacobianTask& t = m_tasks->m_tasks[task];
    const int b = t.m_batch;
    const hkUint32 pass = hkUint32((batch - b) / m_numBatches);
    // The first batch of a later pass waits on the last batch of the pass before.
    const bool first = b == 0;
    if (first && m_passBarriers) return m_numBatchesClosed.load(std::memory_order_acquire) >= batch;
    const hkUint64 mask = first ? t.m_previousPassTasks : t.m_previousBatchTasks;
    if (mask == 0) return true;
    // The batch before is done once closed: every batch before it is (checked above).
    if (mask == hkpJacobianTask::ALL_PREVIOUS_BATCH_TASKS)
        return m_numBatchesClosed.load(std::memory_order_acquire) >= batch;
    const hkpSolverBatch& previous = m_tasks->m_batches[first ? m_numBatches - 1 : b - 1];
    // Tasks count the passes they are done in: the pass before's, or this one's.
    const hkUint32 needed = first ? pass : pass + 1;
    for (hkUint64 bits = mask; bits; bits &= bits - 1)
        if (m_taskDone[previous.m_firstTask + __builtin_ctzll(bits)].load(std::memory_order_acquire) < needed)
            return false;
    return true;
}

void hkpSolvePass::markDone(int batch, int task)
{
    const hkArray<hkpSolverBatch>& batches = m_tasks->m_batches;
    const int b = m_tasks->m_tasks[task].m_batch;
    const int pass = (batch - b) / m_numBatches;
    m_taskDone[task].store(hkUint32(pass + 1), std::memory_order_release);
    const hkUint32 numTasks = hkUint32(batches[b].m_numTasks);
    if (m_tasksDoneInBatch[2 * b + (pass & 1)].fetch_add(1, std::memory_order_seq_cst) + 1 !=
        numTasks * hkUint32(pass / 2 + 1))
        return;
    // The batch is done: it, and the done batches after it, are closed once every batch before is. The
    // thread that closes the batch before this one sees this batch done (the counts and the closed count
    // change in one total order), so no done batch is left open.
    const int numChained = m_numPasses * m_numBatches;
    int closed = m_numBatchesClosed.load(std::memory_order_seq_cst);
    while (closed < numChained)
    {
        const int closedPass = closed / m_numBatches;
        const int closedBatch = closed - closedPass * m_numBatches;
        const hkUint32 target = hkUint32(batches[closedBatch].m_numTasks) * hkUint32(closedPass / 2 + 1);
        if (m_tasksDoneInBatch[2 * closedBatch + (closedPass & 1)].load(std::memory_order_seq_cst) < target)
            break;
        if (m_numBatchesClosed.compare_exchange_weak(closed, closed + 1, std::memory_order_seq_cst)) ++closed;
    }
}

bool hkpSolvePass::isDone() const
{
    return m_numBatchesClosed.load(std::memory_order_acquire) == m_numPasses * m_numBatches;
}
