// Where a multithreaded step's time goes: steps one scene of bench_physics_mt (fall3000 by default) on a
// number of threads that write timer records, and prints, per stretch of steps, the wall time per step and
// each thread's time per timer (its own time, without the timers nested in it), summed over the threads:
// job work ("St..." and "Tt..." job timers), the job queue ("TtGetNextJob": taking and handing in jobs,
// looking for work; "TtWaitForSignal": asleep), the master's serial parts ("TtSimulate" outside the jobs,
// "LtInterIsland" and the rest of the finish) and the time a thread spends outside the step.
//
// bench_physics_mt_profile [fall3000|stacks64|jointpile|linkpile] [--threads N] [--steps N] [--stretch N]
// [--stepper]
//                          [--handovers] [--token-lanes] [--ask-memory] [--joined-tickets]
//                          [--stage-barriers]
// (--stepper: the threads are the test stepper's, which the multithreaded bench steps with, instead of
// threads that spin for the next step: the time between steps then shows as it is there; every other step
// is recorded. --handovers: per stretch, how often the parallel solve's tasks and their bodies' velocity
// records change threads between the Jacobian build, the passes and the export, and from one step's build
// to the next's; --token-lanes: the solve's lanes follow the tokens of each step's arrival order rather
// than the places threads keep from step to step, for comparing the two in one program; --ask-memory: the
// pool gets a soft limit it never comes near, so that the loops that ask it for memory after every agent
// make the call rather than skip it, as they do while it has no limit; --joined-tickets: a large island's
// build and solve give out tickets only to the threads that have joined the step, not also to those its
// last solve had that come later; --stage-barriers: a large island's parallel solve starts each pass and
// its export only once the whole pass before is done, as separate stages would)
#include "physics/base/monitor/hkMonitorStream.h"
#include "physics/constraint/instance/hkpConstraintInternal.h"
#include "physics/dispatch/hkpCollisionInterface.h"
#include "physics/dynamics/collide/hkpDynamicsContactMgr.h"
#include "physics/dynamics/simulation/mt/hkpDynamicsJob.h"
#include "physics/dynamics/world/hkpSimulationIsland.h"
#include "physics/dynamics/world/simulation/hkpMultiThreadedSimulation.h"
#include "tests/support/hkTestMemory.h"
#include "tests/support/physics/joint/hkpTestJointWorld.h"
#include "tests/support/physics/simulation/hkpTestBoxWorld.h"
#include "tests/support/physics/simulation/hkpTestMtStepper.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

// Time-stamp counter ticks per millisecond, measured against the steady clock.
double ticksPerMs()
{
    const Clock::time_point t0 = Clock::now();
    const hkUint32 c0 = hkMonitorStream::readTimeStamp();
    while (Clock::now() - t0 < std::chrono::milliseconds(50))
    {
    }
    const hkUint32 c1 = hkMonitorStream::readTimeStamp();
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    return double(hkUint32(c1 - c0)) / ms;
}

// Adds the time between each record and the next to the innermost open timer.
struct Interval
{
    hkUint32 m_begin;
    hkUint32 m_end;
    std::string m_label;
};

void attribute(const hkMonitorStream::TimerRecord* records, int count, std::map<std::string, double>& ticks,
               std::vector<Interval>* intervals = HK_NULL)
{
    std::vector<std::string> stack;
    for (int i = 0; i + 1 < count; ++i)
    {
        const std::string name = records[i].m_name;
        const char* kind = records[i].m_name;
        if (kind[0] == 'M') continue; // a counter
        if (!strncmp(kind, "Tt", 2) || !strncmp(kind, "Lt", 2))
            stack.push_back(name);
        else if (!strncmp(kind, "St", 2))
        {
            if (!stack.empty() && (!strncmp(stack.back().c_str(), "St", 2)) && stack.size() >= 2 &&
                !strncmp(stack[stack.size() - 2].c_str(), "Lt", 2))
                stack.back() = name;
            else
                stack.push_back(name);
        }
        else if (!strncmp(kind, "Et", 2))
        {
            if (!stack.empty()) stack.pop_back();
        }
        else if (!strncmp(kind, "lt", 2))
        {
            while (!stack.empty())
            {
                const bool list = !strncmp(stack.back().c_str(), "Lt", 2);
                stack.pop_back();
                if (list) break;
            }
        }
        // The next timed record (counters carry no time of their own).
        int next = i + 1;
        while (next < count && records[next].m_name[0] == 'M') ++next;
        if (next >= count) break;
        const std::string label = stack.empty() ? std::string("(outside)") : stack.back();
        ticks[label] += double(hkUint32(records[next].m_time - records[i].m_time));
        if (intervals) intervals->push_back({records[i].m_time, records[next].m_time, label});
    }
}

// Time in which a thread waits rather than works.
bool isIdle(const std::string& label)
{
    return label == "TtGetNextJob" || label == "TtWaitForSignal" || label == "TtStep" ||
           label == "TtBetweenSteps" || label == "(outside)" || label == "TtCriticalLock";
}

// Over one step's intervals of all threads: the wall time with k threads at work, and, for the time with
// at most `few` threads at work, the labels at work then.
void overlap(const std::vector<std::vector<Interval>>& threads, hkUint32 origin, int few,
             std::vector<double>& byBusy, std::map<std::string, double>& lowParallel)
{
    struct Event
    {
        hkUint32 m_time;
        int m_thread;
        int m_index; // interval index; begins at m_time
    };
    std::vector<Event> events;
    for (size_t t = 0; t < threads.size(); ++t)
        for (size_t i = 0; i < threads[t].size(); ++i)
            events.push_back({hkUint32(threads[t][i].m_begin - origin), int(t), int(i)});
    std::sort(events.begin(), events.end(),
              [](const Event& a, const Event& b) { return a.m_time < b.m_time; });
    std::vector<const Interval*> current(threads.size(), HK_NULL);
    std::vector<hkUint32> currentEnd(threads.size(), 0);
    std::string lastWork = "(start)";
    for (size_t e = 0; e + 1 < events.size(); ++e)
    {
        const Event& ev = events[e];
        current[size_t(ev.m_thread)] = &threads[size_t(ev.m_thread)][size_t(ev.m_index)];
        currentEnd[size_t(ev.m_thread)] = hkUint32(current[size_t(ev.m_thread)]->m_end - origin);
        if (!isIdle(current[size_t(ev.m_thread)]->m_label)) lastWork = current[size_t(ev.m_thread)]->m_label;
        const hkUint32 t0 = ev.m_time;
        const hkUint32 t1 = events[e + 1].m_time;
        if (t1 <= t0) continue;
        int busy = 0;
        for (size_t t = 0; t < threads.size(); ++t)
            if (current[t] && currentEnd[t] > t0 && !isIdle(current[t]->m_label)) ++busy;
        if (byBusy.size() <= size_t(busy)) byBusy.resize(size_t(busy) + 1, 0.0);
        byBusy[size_t(busy)] += double(t1 - t0);
        if (busy <= few)
        {
            for (size_t t = 0; t < threads.size(); ++t)
                if (current[t] && currentEnd[t] > t0 && !isIdle(current[t]->m_label))
                    lowParallel[current[t]->m_label] += double(t1 - t0);
            if (busy == 0)
            {
                lowParallel["(nobody at work)"] += double(t1 - t0);
                lowParallel["(nobody) after " + lastWork] += double(t1 - t0);
                std::string states = "(nobody) in";
                for (size_t t = 0; t < threads.size(); ++t)
                    states +=
                        " " + (current[t] && currentEnd[t] > t0 ? current[t]->m_label : std::string("-"));
                lowParallel[states] += double(t1 - t0);
            }
        }
    }
}

// A solver pass's claims played out on a number of threads, every entry taking the same time: each thread,
// once free, claims a task (withLanes: as the step's passes claim them, on a few threads its own lane's
// run of the batch first; else the next task in batch order) and starts it once its inputs are done (the
// tasks of the batch before that it names, and every batch before that one). Answers when the last task ends.
int passLength(const hkpJacobianTasks& tasks, int threads, bool withLanes)
{
    constexpr int kTaskCost = 8;
    const int numTasks = tasks.m_tasks.getSize();
    const int numBatches = tasks.m_batches.getSize();
    std::vector<int> done(size_t(numTasks), 0);
    std::vector<int> free(size_t(threads), 0);
    std::vector<int> cursor(size_t(threads), 0);
    std::vector<bool> finished(size_t(threads), false);
    std::vector<int> batchDone(size_t(numBatches), 0);
    std::vector<int> claimedInBatch(size_t(numBatches), 0);
    hkpSolvePass pass;
    pass.reserve(tasks);
    pass.start(withLanes ? hkpSolvePass::lanesForThreads(threads) : 1);
    int end = 0;
    int frontBatch = 0;
    for (;;)
    {
        // The free thread that is not finished yet.
        int thread = -1;
        for (int k = 0; k < threads; ++k)
            if (!finished[size_t(k)] && (thread < 0 || free[size_t(k)] < free[size_t(thread)])) thread = k;
        if (thread < 0) break;
        int b = 0;
        int t = 0;
        if (withLanes)
        {
            if (!pass.claim(thread, cursor[size_t(thread)], t))
            {
                finished[size_t(thread)] = true;
                continue;
            }
            b = cursor[size_t(thread)];
        }
        else
        {
            while (frontBatch < numBatches &&
                   claimedInBatch[size_t(frontBatch)] == tasks.m_batches[frontBatch].m_numTasks)
                ++frontBatch;
            if (frontBatch >= numBatches)
            {
                finished[size_t(thread)] = true;
                continue;
            }
            b = frontBatch;
            t = tasks.m_batches[b].m_firstTask + claimedInBatch[size_t(b)];
        }
        ++claimedInBatch[size_t(b)];
        const hkpJacobianTask& task = tasks.m_tasks[t];
        int ready = free[size_t(thread)];
        // Every task of the batches before b is claimed, so their times are known.
        for (int k = 0; k + 2 <= b; ++k) ready = std::max(ready, batchDone[size_t(k)]);
        if (b >= 1)
        {
            const hkpSolverBatch& previous = tasks.m_batches[b - 1];
            for (int p = 0; p < previous.m_numTasks; ++p)
                if (task.m_previousBatchTasks == hkpJacobianTask::ALL_PREVIOUS_BATCH_TASKS ||
                    (p < 64 && (task.m_previousBatchTasks >> p) & 1))
                    ready = std::max(ready, done[size_t(previous.m_firstTask + p)]);
        }
        done[size_t(t)] = ready + task.m_numEntries + kTaskCost;
        free[size_t(thread)] = done[size_t(t)];
        batchDone[size_t(b)] = std::max(batchDone[size_t(b)], done[size_t(t)]);
        end = std::max(end, done[size_t(t)]);
    }
    return end;
}

// The parallel solve's task runs one thread saw in a step (--handovers): its Jacobian builds, solve passes
// and exports, in the order it ran them.
struct TaskRun
{
    hkUint16 m_kind;
    hkUint16 m_pass; // solve: the pass in the chain (step x passes of a step + pass of the step)
    int m_task;
};
thread_local int t_streamIndex = 0;
thread_local std::vector<TaskRun>* t_taskRuns = HK_NULL;
// The constraints of the agents a thread collided in a step (--handovers), noted as its narrow-phase jobs
// start: the thread that wrote each contact constraint's points.
thread_local std::vector<const hkpConstraintInstance*>* t_collided = HK_NULL;

// Counts, over a stretch of steps, how many of the parallel solve's contact constraints were collided on
// another thread than the one that builds their Jacobians, and than the one that runs them in the first
// pass.
struct CollideHandovers
{
    double m_built = 0.0, m_builtElsewhere = 0.0;
    double m_solved = 0.0, m_solvedElsewhere = 0.0;
    double m_jobConstraints = 0.0, m_jobConstraintsInMainLane = 0.0;
    int m_steps = 0;
    std::unordered_map<const hkpConstraintInstance*, int> m_collidedBy;

    void countStep(const hkpJacobianTasks& tasks, const std::vector<std::vector<TaskRun>*>& runs,
                   const std::vector<std::vector<const hkpConstraintInstance*>*>& collided)
    {
        m_collidedBy.clear();
        for (size_t th = 0; th < collided.size(); ++th)
            for (const hkpConstraintInstance* c : *collided[th])
                if (c) m_collidedBy[c] = int(th);
        // How well a narrow-phase job's constraints keep to one lane of the solve: the share of each
        // job's constraints in the lane most of them are in.
        {
            const int numLanes = hkpSolvePass::lanesForThreads(int(runs.size()));
            std::unordered_map<const hkpConstraintInstance*, int> laneOf;
            for (int t = 0; t < tasks.m_tasks.getSize(); ++t)
            {
                const hkpSolverBatch& b = tasks.m_batches[tasks.m_tasks[t].m_batch];
                int lane = 0;
                while (lane + 1 < numLanes &&
                       b.m_firstTask + hkInt64(b.m_numTasks) * (lane + 1) / numLanes <= t)
                    ++lane;
                const hkpJacobianTask& jt = tasks.m_tasks[t];
                for (int e = jt.m_firstEntry; e < jt.m_firstEntry + jt.m_numEntries; ++e)
                    laneOf[tasks.m_entries[e].m_record->m_constraint] = lane;
            }
            for (size_t th = 0; th < collided.size(); ++th)
            {
                std::vector<int> inLane(size_t(numLanes), 0);
                auto close = [&]()
                {
                    int all = 0, most = 0;
                    for (int n : inLane) all += n, most = std::max(most, n);
                    m_jobConstraints += all;
                    m_jobConstraintsInMainLane += most;
                    std::fill(inLane.begin(), inLane.end(), 0);
                };
                for (const hkpConstraintInstance* c : *collided[th])
                {
                    if (!c)
                    {
                        close();
                        continue;
                    }
                    const auto it = laneOf.find(c);
                    if (it != laneOf.end()) ++inLane[size_t(it->second)];
                }
                close();
            }
        }
        for (size_t th = 0; th < runs.size(); ++th)
            for (const TaskRun& r : *runs[th])
            {
                const bool build = r.m_kind == hkpDynamicsJob::BUILD_JACOBIANS;
                if (r.m_task >= tasks.m_tasks.getSize() ||
                    !(build || (r.m_kind == hkpDynamicsJob::SOLVE_BATCH && r.m_pass == 0)))
                    continue;
                const hkpJacobianTask& jt = tasks.m_tasks[r.m_task];
                for (int e = jt.m_firstEntry; e < jt.m_firstEntry + jt.m_numEntries; ++e)
                {
                    const auto it = m_collidedBy.find(tasks.m_entries[e].m_record->m_constraint);
                    if (it == m_collidedBy.end()) continue;
                    const bool elsewhere = it->second != int(th);
                    (build ? m_built : m_solved) += 1;
                    (build ? m_builtElsewhere : m_solvedElsewhere) += elsewhere ? 1 : 0;
                }
            }
        ++m_steps;
    }
    void print()
    {
        const double n = m_steps > 0 ? double(m_steps) : 1.0;
        printf("  contact constraints collided on another thread: than built on %.1f / %.1f (%.1f %%), than "
               "solved on in the first pass %.1f / %.1f (%.1f %%)\n",
               m_builtElsewhere / n, m_built / n, 100.0 * m_builtElsewhere / std::max(1.0, m_built),
               m_solvedElsewhere / n, m_solved / n, 100.0 * m_solvedElsewhere / std::max(1.0, m_solved));
        printf("  narrow-phase jobs' contact constraints in the job's main lane: %.1f / %.1f (%.1f %%)\n",
               m_jobConstraintsInMainLane / n, m_jobConstraints / n,
               100.0 * m_jobConstraintsInMainLane / std::max(1.0, m_jobConstraints));
        *this = CollideHandovers();
    }
};

// Counts, over a stretch of steps, how often a task or a body's velocity record is taken up by another
// thread than the one that touched it last: the build after the build of the step before (the same task
// index lies in about the same memory), the first pass after the build, each pass after the one before,
// the export after the last pass. A body is touched by every task that holds one of its constraints, in
// chain order (the tasks of a batch share no body, and a body's constraints run in batch order).
struct Handovers
{
    enum Phase
    {
        BUILD_AFTER_LAST_STEP,
        FIRST_PASS_AFTER_BUILD,
        PASS_AFTER_PASS,
        EXPORT_AFTER_PASS,
        NUM_PHASES
    };
    double m_taskRuns[NUM_PHASES] = {};
    double m_taskMoves[NUM_PHASES] = {};
    double m_bodyTouches[NUM_PHASES] = {};
    double m_bodyMoves[NUM_PHASES] = {};
    double m_bodyMovesInPass = 0.0; // of PASS_AFTER_PASS and FIRST_PASS_AFTER_BUILD: from the batch before
    double m_bodyMovesAtEdge =
        0.0; // of those, from a neighbouring slab: the thread before ran the batch before
    std::vector<int> m_lastBuildThread; // per task index, the thread that built it in the step before
    std::vector<int> m_lastThreadLane;  // per thread, the lane it kept to in the step before
    double m_bodyMovesInLanes = 0.0;    // body records moved in passes and exports had no task left its lane
    double m_laneChanges = 0.0;         // steps in which a thread kept to another lane than in the one before
    double m_runsOf[3] = {};            // task runs of the builds, the passes and the exports
    double m_stolen[3] = {};            // of those, run by a thread that kept to another lane
    int m_steps = 0;

    void countStep(const hkpJacobianTasks& tasks, const std::vector<std::vector<TaskRun>*>& logs)
    {
        struct Run
        {
            hkInt64 m_key;
            int m_thread;
            int m_task;
            int m_kind;
        };
        const int numBatches = tasks.m_batches.getSize();
        std::vector<Run> runs;
        for (size_t th = 0; th < logs.size(); ++th)
            for (const TaskRun& r : *logs[th])
            {
                const int batch = r.m_task < tasks.m_tasks.getSize() ? tasks.m_tasks[r.m_task].m_batch : 0;
                hkInt64 key = 0;
                if (r.m_kind == hkpDynamicsJob::SOLVE_BATCH)
                    key = 1 + hkInt64(r.m_pass) * numBatches + batch;
                else if (r.m_kind == hkpDynamicsJob::EXPORT)
                    key = (hkInt64(1) << 40) + batch;
                runs.push_back({key, int(th), r.m_task, int(r.m_kind)});
            }
        std::stable_sort(runs.begin(), runs.end(),
                         [](const Run& a, const Run& b) { return a.m_key < b.m_key; });
        // The lane of each task (its slab of its batch, as the claims cut it for as many lanes as
        // threads) and, per thread, the lane whose tasks it ran most in the passes.
        const int numLanes = hkpSolvePass::lanesForThreads(int(logs.size()));
        auto laneOf = [&](int t)
        {
            const hkpSolverBatch& b = tasks.m_batches[tasks.m_tasks[t].m_batch];
            int lane = 0;
            while (lane + 1 < numLanes && b.m_firstTask + hkInt64(b.m_numTasks) * (lane + 1) / numLanes <= t)
                ++lane;
            return lane;
        };
        std::vector<std::vector<int>> laneRuns(logs.size(), std::vector<int>(size_t(numLanes), 0));
        for (const Run& r : runs)
            if (r.m_kind == hkpDynamicsJob::SOLVE_BATCH && r.m_task < tasks.m_tasks.getSize())
                ++laneRuns[size_t(r.m_thread)][size_t(laneOf(r.m_task))];
        std::vector<int> threadLane(logs.size(), 0);
        for (size_t th = 0; th < logs.size(); ++th)
            threadLane[th] =
                int(std::max_element(laneRuns[th].begin(), laneRuns[th].end()) - laneRuns[th].begin());
        if (m_lastThreadLane.size() == threadLane.size() && m_lastThreadLane != threadLane)
            m_laneChanges += 1;
        m_lastThreadLane = threadLane;
        for (const Run& r : runs)
            if (r.m_task < tasks.m_tasks.getSize())
            {
                const int phase = r.m_kind == hkpDynamicsJob::BUILD_JACOBIANS ? 0
                                  : r.m_kind == hkpDynamicsJob::EXPORT        ? 2
                                                                              : 1;
                m_runsOf[phase] += 1;
                if (laneOf(r.m_task) != threadLane[size_t(r.m_thread)]) m_stolen[phase] += 1;
            }
        // The body records that would move if every task ran in its own lane: those at the lanes' edges.
        {
            std::vector<int> laneBody(65536, -1);
            for (const Run& r : runs)
            {
                if (r.m_task >= tasks.m_tasks.getSize() || r.m_kind == hkpDynamicsJob::BUILD_JACOBIANS)
                    continue;
                const hkpJacobianTask& jt = tasks.m_tasks[r.m_task];
                const int lane = laneOf(r.m_task);
                for (int e = jt.m_firstEntry; e < jt.m_firstEntry + jt.m_numEntries; ++e)
                    for (const hkUint16 body : {tasks.m_entries[e].m_bodyA, tasks.m_entries[e].m_bodyB})
                    {
                        if (body == hkpJacobianTaskEntry::OUTSIDE_ISLAND) continue;
                        if (laneBody[body] >= 0 && laneBody[body] != lane) m_bodyMovesInLanes += 1;
                        laneBody[body] = lane;
                    }
            }
        }
        if (m_lastBuildThread.size() < size_t(tasks.m_tasks.getSize()))
            m_lastBuildThread.resize(size_t(tasks.m_tasks.getSize()), -1);
        std::vector<int> taskThread(size_t(tasks.m_tasks.getSize()), -1);
        std::vector<int> bodyThread(65536, -1);
        std::vector<hkInt64> bodyKey(65536, -1);
        for (const Run& r : runs)
        {
            if (r.m_task >= tasks.m_tasks.getSize()) continue;
            const hkpJacobianTask& jt = tasks.m_tasks[r.m_task];
            Phase phase = PASS_AFTER_PASS;
            int last = taskThread[size_t(r.m_task)];
            if (r.m_kind == hkpDynamicsJob::BUILD_JACOBIANS)
            {
                phase = BUILD_AFTER_LAST_STEP;
                last = m_lastBuildThread[size_t(r.m_task)];
                m_lastBuildThread[size_t(r.m_task)] = r.m_thread;
            }
            else if (r.m_kind == hkpDynamicsJob::EXPORT)
                phase = EXPORT_AFTER_PASS;
            else if (r.m_key <= numBatches)
                phase = FIRST_PASS_AFTER_BUILD;
            if (last >= 0)
            {
                m_taskRuns[phase] += 1;
                if (last != r.m_thread) m_taskMoves[phase] += 1;
            }
            taskThread[size_t(r.m_task)] = r.m_thread;
            if (r.m_kind == hkpDynamicsJob::BUILD_JACOBIANS) continue;
            for (int e = jt.m_firstEntry; e < jt.m_firstEntry + jt.m_numEntries; ++e)
            {
                const hkUint16 bodies[2] = {tasks.m_entries[e].m_bodyA, tasks.m_entries[e].m_bodyB};
                for (const hkUint16 body : bodies)
                {
                    if (body == hkpJacobianTaskEntry::OUTSIDE_ISLAND) continue;
                    const int before = bodyThread[body];
                    if (before >= 0 && bodyKey[body] != r.m_key)
                    {
                        m_bodyTouches[phase] += 1;
                        if (before != r.m_thread)
                        {
                            m_bodyMoves[phase] += 1;
                            if (r.m_kind == hkpDynamicsJob::SOLVE_BATCH && bodyKey[body] == r.m_key - 1)
                            {
                                m_bodyMovesInPass += 1;
                                m_bodyMovesAtEdge += 1;
                            }
                            else if (r.m_kind == hkpDynamicsJob::SOLVE_BATCH)
                                m_bodyMovesInPass += 1;
                        }
                    }
                    bodyThread[body] = r.m_thread;
                    bodyKey[body] = r.m_key;
                }
            }
        }
        ++m_steps;
    }
    void print()
    {
        static const char* names[NUM_PHASES] = {"build after the step before's", "first pass after the build",
                                                "pass after the pass before", "export after the last pass"};
        printf("  handovers per step (tasks moved / task runs; body records moved / touched):\n");
        const double n = m_steps > 0 ? double(m_steps) : 1.0;
        for (int p = 0; p < NUM_PHASES; ++p)
            printf("    %-30s tasks %7.1f / %7.1f (%4.1f %%)  bodies %8.1f / %8.1f (%4.1f %%)\n", names[p],
                   m_taskMoves[p] / n, m_taskRuns[p] / n,
                   100.0 * m_taskMoves[p] / std::max(1.0, m_taskRuns[p]), m_bodyMoves[p] / n,
                   m_bodyTouches[p] / n, 100.0 * m_bodyMoves[p] / std::max(1.0, m_bodyTouches[p]));
        printf("    bodies moved within the passes: %.1f, of which from the batch just before: %.1f\n",
               m_bodyMovesInPass / n, m_bodyMovesAtEdge / n);
        printf(
            "    tasks run out of their lane: builds %.1f / %.1f, passes %.1f / %.1f, exports %.1f / %.1f; "
            "steps whose threads changed lanes: %.0f of %d\n",
            m_stolen[0] / n, m_runsOf[0] / n, m_stolen[1] / n, m_runsOf[1] / n, m_stolen[2] / n,
            m_runsOf[2] / n, m_laneChanges, m_steps);
        printf("    body records moved in the passes and exports had every task run in its lane: %.1f\n",
               m_bodyMovesInLanes / n);
        m_bodyMovesInLanes = 0;
        for (int k = 0; k < 3; ++k) m_stolen[k] = m_runsOf[k] = 0;
        m_laneChanges = 0;
        for (int p = 0; p < NUM_PHASES; ++p)
            m_taskRuns[p] = m_taskMoves[p] = m_bodyTouches[p] = m_bodyMoves[p] = 0;
        m_bodyMovesInPass = m_bodyMovesAtEdge = 0;
        m_steps = 0;
    }
};

// Why the parallel solve's tasks wait for their inputs (--handovers): from the counter records a task
// writes when it ends a wait and when it is done, each wait is matched with the input that was done last
// (a task of the batch before that shares a body, or for a pass's first batch one of the pass before's
// last batch) or with the batches before the one before, when those were done later still.
struct WaitCauses
{
    enum Cause
    {
        NEIGHBOUR_LAST_FOR_FIRST, // the waiter's first task of its batch, on another thread's last of the
                                  // batch before
        OTHER_THREAD,             // on another thread's task of the batch before, otherwise
        PASS_BEFORE,              // a pass's first batch, on the pass before's last batch
        BATCHES_BEFORE,           // on the batches before the one before
        NUM_CAUSES
    };
    double m_count[NUM_CAUSES] = {};
    double m_ticks[NUM_CAUSES] = {};
    int m_steps = 0;

    void countStep(const hkpJacobianTasks& tasks, const std::vector<hkMonitorStream*>& streams)
    {
        struct Done
        {
            hkInt64 m_time;
            int m_thread;
            int m_task;
            int m_chainBatch;
        };
        struct Wait
        {
            hkInt64 m_begin;
            hkInt64 m_end;
            int m_thread;
            int m_task;
        };
        std::vector<Done> dones;
        std::vector<Wait> waits;
        bool haveOrigin = false;
        hkUint32 origin = 0;
        for (size_t th = 0; th < streams.size(); ++th)
        {
            const hkMonitorStream::TimerRecord* records =
                reinterpret_cast<const hkMonitorStream::TimerRecord*>(streams[th]->m_start);
            const int count =
                int((streams[th]->m_current - streams[th]->m_start) / hkMonitorStream::RECORD_SIZE);
            hkUint32 waitBegin = 0;
            for (int i = 0; i < count; ++i)
            {
                const hkMonitorStream::TimerRecord& r = records[i];
                if (!haveOrigin)
                {
                    origin = r.m_time;
                    haveOrigin = true;
                }
                const hkInt64 time = hkInt32(r.m_time - origin);
                if (!strcmp(r.m_name, "TtSolveWait"))
                    waitBegin = r.m_time;
                else if (!strcmp(r.m_name, "MiSolveWaited"))
                    waits.push_back({hkInt32(waitBegin - origin), time, int(th), int(r.m_value)});
                else if (!strcmp(r.m_name, "MiSolveDone"))
                    dones.push_back({time, int(th), int(r.m_value), 0});
            }
        }
        const int numTasks = tasks.m_tasks.getSize();
        const int numBatches = tasks.m_batches.getSize();
        if (numTasks == 0 || dones.empty()) return;
        std::sort(dones.begin(), dones.end(),
                  [](const Done& a, const Done& b) { return a.m_time < b.m_time; });
        // A task is done pass after pass: its k-th done is of pass k.
        std::vector<std::vector<size_t>> doneOfTask(static_cast<size_t>(numTasks));
        for (size_t i = 0; i < dones.size(); ++i)
        {
            if (dones[i].m_task >= numTasks) return;
            const int pass = int(doneOfTask[size_t(dones[i].m_task)].size());
            dones[i].m_chainBatch = pass * numBatches + tasks.m_tasks[dones[i].m_task].m_batch;
            doneOfTask[size_t(dones[i].m_task)].push_back(i);
        }
        const int numChained = int(doneOfTask[0].size()) * numBatches;
        // Per chain batch, when its last task was done, and when every batch up to it was.
        std::vector<hkInt64> batchDone(size_t(numChained), 0);
        for (const Done& d : dones)
            if (d.m_chainBatch < numChained)
                batchDone[size_t(d.m_chainBatch)] = std::max(batchDone[size_t(d.m_chainBatch)], d.m_time);
        for (int cb = 1; cb < numChained; ++cb)
            batchDone[size_t(cb)] = std::max(batchDone[size_t(cb)], batchDone[size_t(cb - 1)]);
        auto doneTime = [&](int task, int pass, int& thread) -> hkInt64
        {
            const std::vector<size_t>& list = doneOfTask[size_t(task)];
            if (pass < 0 || pass >= int(list.size())) return -1;
            thread = dones[list[size_t(pass)]].m_thread;
            return dones[list[size_t(pass)]].m_time;
        };
        for (const Wait& w : waits)
        {
            if (w.m_task >= numTasks) continue;
            const hkpJacobianTask& jt = tasks.m_tasks[w.m_task];
            int pass = 0;
            for (size_t i : doneOfTask[size_t(w.m_task)])
                if (dones[i].m_time < w.m_end) ++pass;
            const int cb = pass * numBatches + jt.m_batch;
            const bool first = jt.m_batch == 0;
            if (first && pass == 0) continue;
            const hkUint64 mask = first ? jt.m_previousPassTasks : jt.m_previousBatchTasks;
            const hkpSolverBatch& previous = tasks.m_batches[first ? numBatches - 1 : jt.m_batch - 1];
            const int inputPass = first ? pass - 1 : pass;
            hkInt64 latest = -1;
            int latestThread = -1;
            int latestTask = -1;
            for (int k = 0; k < previous.m_numTasks; ++k)
                if (mask == hkpJacobianTask::ALL_PREVIOUS_BATCH_TASKS || (k < 64 && (mask >> k & 1)))
                {
                    int thread = -1;
                    const hkInt64 time = doneTime(previous.m_firstTask + k, inputPass, thread);
                    if (time > latest)
                    {
                        latest = time;
                        latestThread = thread;
                        latestTask = previous.m_firstTask + k;
                    }
                }
            const hkInt64 closed = cb >= 2 ? batchDone[size_t(cb - 2)] : -1;
            Cause cause = OTHER_THREAD;
            if (closed > latest)
                cause = BATCHES_BEFORE;
            else if (first)
                cause = PASS_BEFORE;
            else
            {
                // The waiter's first task of the batch: no task of its own done in this chain batch before
                // it; the input its thread's last of the batch before.
                bool waiterFirst = true;
                bool inputLast = true;
                for (const Done& d : dones)
                {
                    if (d.m_thread == w.m_thread && d.m_chainBatch == cb && d.m_time < w.m_end)
                        waiterFirst = false;
                    if (d.m_thread == latestThread && d.m_chainBatch == cb - 1 && d.m_task != latestTask &&
                        d.m_time > latest)
                        inputLast = false;
                }
                if (waiterFirst && inputLast) cause = NEIGHBOUR_LAST_FOR_FIRST;
            }
            m_count[cause] += 1;
            m_ticks[cause] += double(w.m_end - w.m_begin);
        }
        ++m_steps;
    }
    void print(double ticksPerMs)
    {
        static const char* names[NUM_CAUSES] = {
            "first task of a batch on another thread's last of the batch before",
            "on another thread's task of the batch before, otherwise",
            "first batch of a pass on the pass before's last", "on the batches before the one before"};
        const double n = m_steps > 0 ? double(m_steps) : 1.0;
        printf("  waits for inputs per step, by what was done last (waits, thread-ms):\n");
        for (int c = 0; c < NUM_CAUSES; ++c)
        {
            printf("    %-70s %6.1f %7.3f\n", names[c], m_count[c] / n, m_ticks[c] / n / ticksPerMs);
            m_count[c] = m_ticks[c] = 0;
        }
        m_steps = 0;
    }
};

// Jobs run per kind, and the shape of the last solve spread over jobs. The observer only notes the solve's
// task (kept by its island from step to step); its passes are played out between steps (passLengths), not
// in the job threads, where the master's turn to look would hold up the step.
struct JobCounts
{
    std::atomic<int> m_byKind[hkpDynamicsJob::NUM_KINDS] = {};
    std::atomic<const hkpIslandTask*> m_lastTask{HK_NULL};
    int m_entities = 0;
    int m_tasks = 0;
    int m_batches = 0;
    int m_mostTasksOfABatch = 0;
    std::vector<int> m_tasksPerBatch;
    // The pass's length on 1, 2, 4 and 8 threads as the claims would run it, in entries solved (each task
    // costing its entries and kTaskCost more), when every entry takes the same time.
    int m_passLength[4] = {};
    int m_passLengthFront[4] = {}; // with every thread claiming from the batch's front
    bool m_logTaskRuns = false;
    int m_passesOfAStep = 1;
    static void observe(void* context, const hkpDynamicsJob& job)
    {
        JobCounts& counts = *static_cast<JobCounts*>(context);
        counts.m_byKind[job.m_kind].fetch_add(1, std::memory_order_relaxed);
        if (counts.m_logTaskRuns && t_taskRuns && job.m_task && job.m_task->m_parallelSolve &&
            (job.m_kind == hkpDynamicsJob::BUILD_JACOBIANS || job.m_kind == hkpDynamicsJob::SOLVE_BATCH ||
             job.m_kind == hkpDynamicsJob::EXPORT) &&
            job.m_count == 1)
            t_taskRuns->push_back({job.m_kind,
                                   hkUint16(job.m_step * counts.m_passesOfAStep + job.m_microStep),
                                   int(job.m_first)});
        if (counts.m_logTaskRuns && t_collided && job.m_kind == hkpDynamicsJob::NARROW_PHASE)
        {
            const hkpAgentTrack& track = job.m_island->m_agentTrack;
            t_collided->push_back(HK_NULL); // a job's start
            for (int s = int(job.m_first); s < int(job.m_first + job.m_count); ++s)
            {
                const int used = track.getSectorBytesUsed(s);
                for (int offset = 0; offset < used;)
                {
                    const hkpAgentEntry* agent =
                        reinterpret_cast<const hkpAgentEntry*>(track.m_sectors[s]->m_data + offset);
                    if (agent->m_contactMgr)
                        if (const hkpConstraintInstance* c =
                                static_cast<hkpDynamicsContactMgr*>(agent->m_contactMgr)
                                    ->getConstraintInstance())
                            t_collided->push_back(c);
                    offset += agent->m_entrySize;
                }
            }
        }
        // The solve's first task (the first pass's first batch opens with it).
        if (job.m_kind == hkpDynamicsJob::SOLVE_BATCH && job.m_task && job.m_first == 0 && job.m_step == 0 &&
            job.m_microStep == 0)
            counts.m_lastTask.store(job.m_task, std::memory_order_relaxed);
    }
    // Between steps: the shape of the last solve noted.
    void passLengths()
    {
        const hkpIslandTask* task = m_lastTask.load();
        if (!task) return;
        const hkpJacobianTasks& tasks = task->m_jacobianTasks;
        m_entities = task->m_numEntities;
        m_tasks = tasks.m_tasks.getSize();
        m_batches = tasks.m_batches.getSize();
        m_mostTasksOfABatch = tasks.getMostTasksOfABatch();
        m_tasksPerBatch.clear();
        for (const hkpSolverBatch& b : tasks.m_batches) m_tasksPerBatch.push_back(b.m_numTasks);
        for (int k = 0; k < 4; ++k)
        {
            m_passLength[k] = passLength(tasks, 1 << k, true);
            m_passLengthFront[k] = passLength(tasks, 1 << k, false);
        }
    }
};

// The labels by their time, largest first, in ms per step (ticksPerStep: ticks of a ms times the steps).
void printByTime(const std::map<std::string, double>& ticks, double ticksPerStep)
{
    std::vector<std::pair<double, std::string>> sorted;
    for (const auto& kv : ticks) sorted.emplace_back(kv.second, kv.first);
    std::sort(sorted.rbegin(), sorted.rend());
    for (const auto& e : sorted)
        if (e.first / ticksPerStep >= 0.005)
            printf("    %-28s %8.3f ms\n", e.second.c_str(), e.first / ticksPerStep);
}

// The wall time with k threads at work, and what works while at most `few` threads do.
void printLowParallel(const std::vector<double>& byBusy, const std::map<std::string, double>& lowParallel,
                      int few, double ticksPerStep, const char* what)
{
    printf("  wall time per step with k threads at work:");
    for (size_t k = 0; k < byBusy.size(); ++k) printf(" %zu: %.3f", k, byBusy[k] / ticksPerStep);
    printf("\n  at work while at most %d threads work%s (wall ms per step):\n", few, what);
    printByTime(lowParallel, ticksPerStep);
}

struct Shared
{
    hkpWorld* m_world = HK_NULL;
    int m_threads = 1;
    std::atomic<int> m_generation{0};
    std::atomic<int> m_finished{0};
    std::atomic<bool> m_quit{false};
    std::vector<hkMonitorStream*> m_streams;
    std::vector<std::vector<TaskRun>*> m_taskRuns;                      // per thread, --handovers
    std::vector<std::vector<const hkpConstraintInstance*>*> m_collided; // per thread, --handovers
};

// A thread's timer stream, open while it lives.
void openStream(Shared& shared, int index)
{
    hkMonitorStream::init();
    hkMonitorStream::getInstancePtr()->resize(64 << 20);
    hkMonitorStream::setTimersEnabled(true);
    shared.m_streams[size_t(index)] = hkMonitorStream::getInstancePtr();
    t_streamIndex = index;
    t_taskRuns = shared.m_taskRuns[size_t(index)];
    t_collided = shared.m_collided[size_t(index)];
}

void closeStream()
{
    t_taskRuns = HK_NULL;
    t_collided = HK_NULL;
    hkMonitorStream::setTimersEnabled(false);
    hkMonitorStream::quit();
}

void stepOnce(Shared& shared)
{
    hkMonitorStream::timerBegin("TtStep");
    shared.m_world->stepDeltaTime(hkpTestBoxWorld::kDeltaTime);
    hkMonitorStream::timerEnd("Et");
    // Waiting for the next step is outside the step: a record marks its start.
    hkMonitorStream::timerBegin("TtBetweenSteps");
    hkMonitorStream::timerEnd("Et");
    shared.m_finished.fetch_add(1, std::memory_order_acq_rel);
}

// The threads beside the calling one, which steps too (as the multithreaded bench's stepper does), so
// that k threads pinned to k cores have a core each.
void worker(Shared& shared, int index)
{
    hkScopedThreadMemory memory(hkMemory::getInstancePtr());
    openStream(shared, index);
    shared.m_finished.fetch_add(1);
    int seen = 0;
    for (;;)
    {
        while (shared.m_generation.load(std::memory_order_acquire) == seen && !shared.m_quit.load())
            __builtin_ia32_pause();
        if (shared.m_quit.load()) break;
        seen = shared.m_generation.load(std::memory_order_acquire);
        stepOnce(shared);
    }
    closeStream();
}
} // namespace

int main(int argc, char** argv)
{
    hkScopedTestMemory memory;
    int threads = 4;
    int steps = 600;
    int stretch = 100;
    bool stacks = false;
    const char* pile = HK_NULL; // jointpile or linkpile
    bool useStepper = false;
    bool handovers = false;
    bool tokenLanes = false;
    bool askMemory = false;
    bool joinedTickets = false;
    bool stageBarriers = false;
    for (int i = 1; i < argc; ++i)
    {
        if (!strcmp(argv[i], "--threads") && i + 1 < argc)
            threads = atoi(argv[++i]);
        else if (!strcmp(argv[i], "--steps") && i + 1 < argc)
            steps = atoi(argv[++i]);
        else if (!strcmp(argv[i], "--stretch") && i + 1 < argc)
            stretch = atoi(argv[++i]);
        else if (!strcmp(argv[i], "--stepper"))
            useStepper = true;
        else if (!strcmp(argv[i], "--handovers"))
            handovers = true;
        else if (!strcmp(argv[i], "--token-lanes"))
            tokenLanes = true;
        else if (!strcmp(argv[i], "--ask-memory"))
            askMemory = true;
        else if (!strcmp(argv[i], "--joined-tickets"))
            joinedTickets = true;
        else if (!strcmp(argv[i], "--stage-barriers"))
            stageBarriers = true;
        else if (!strcmp(argv[i], "stacks64"))
            stacks = true;
        else if (!strcmp(argv[i], "jointpile") || !strcmp(argv[i], "linkpile"))
            pile = argv[i];
        else if (strcmp(argv[i], "fall3000"))
        {
            fprintf(stderr, "unknown option: %s\n", argv[i]);
            return 1;
        }
    }
    if (threads < 1) threads = 1;
    if (stretch < 1) stretch = 1;
    // The serial sections: what works while one thread does (on 8 threads, while two do).
    const int few = threads > 4 ? threads / 4 : 1;

    hkpWorldCinfo info = hkpTestBoxWorld::sceneWorldCinfo(!stacks && !pile);
    info.m_simulationType = hkpWorldCinfo::SIMULATION_TYPE_MULTITHREADED;
    if (askMemory) memory.pool().setSoftLimit(hkLong(1) << 50);
    hkpTestBoxWorld scene(info);
    if (pile)
    {
        // As bench_physics_mt's: 500 boxes and 20 chains of 8 links across them, joined or free.
        hkpTestJointPile::build(scene, 10, 5, 10, 20, 8, !strcmp(pile, "jointpile"));
    }
    else if (stacks)
    {
        scene.addGround();
        const hkVector4 half(0.5f, 0.5f, 0.5f);
        for (int i = 0; i < 8; ++i)
            for (int j = 0; j < 8; ++j)
                for (int k = 0; k < 8; ++k)
                    scene.addBox(half, hkVector4(3.0f * hkReal(i) - 10.5f, 0.5f + hkReal(k),
                                                 3.0f * hkReal(j) - 10.5f));
    }
    else
    {
        scene.buildScene(hkpTestBoxWorld::SCENE_FALL3000);
    }

    JobCounts jobCounts;
    static_cast<hkpMultiThreadedSimulation*>(scene.m_world->m_simulation)
        ->setJobObserver(JobCounts::observe, &jobCounts);
    static_cast<hkpMultiThreadedSimulation*>(scene.m_world->m_simulation)->setThreadsKeepPlaces(!tokenLanes);
    static_cast<hkpMultiThreadedSimulation*>(scene.m_world->m_simulation)
        ->setSolveTicketsExpectLateThreads(!joinedTickets);
    static_cast<hkpMultiThreadedSimulation*>(scene.m_world->m_simulation)
        ->setSolveStageBarriers(stageBarriers);
    Shared shared;
    shared.m_world = scene.m_world;
    shared.m_threads = threads;
    shared.m_streams.assign(size_t(threads), HK_NULL);
    std::vector<std::vector<TaskRun>> taskRunLogs(static_cast<size_t>(threads));
    for (std::vector<TaskRun>& log : taskRunLogs)
    {
        log.reserve(1 << 16);
        shared.m_taskRuns.push_back(&log);
    }
    std::vector<std::vector<const hkpConstraintInstance*>> collidedLogs(static_cast<size_t>(threads));
    for (std::vector<const hkpConstraintInstance*>& log : collidedLogs)
    {
        log.reserve(1 << 16);
        shared.m_collided.push_back(&log);
    }
    jobCounts.m_logTaskRuns = handovers;
    jobCounts.m_passesOfAStep =
        hkpSolvePass::numPassesOf(1, scene.m_world->m_dynamicsStepInfo.m_solverInfo.m_numMicroSteps);
    Handovers handoverCounts;
    CollideHandovers collideCounts;
    WaitCauses waitCauses;
    openStream(shared, 0);
    std::vector<std::thread> workers;
    std::unique_ptr<hkpTestMtStepper> stepper;
    if (useStepper)
    {
        hkpTestMtStepper::ThreadHooks hooks;
        hooks.m_context = &shared;
        hooks.m_start = [](void* context, int index)
        {
            Shared& s = *static_cast<Shared*>(context);
            openStream(s, index);
            s.m_finished.fetch_add(1);
        };
        hooks.m_end = [](void*, int) { closeStream(); };
        stepper.reset(new hkpTestMtStepper(scene.m_world, threads, 1, 0, false, hooks));
    }
    else
    {
        for (int i = 1; i < threads; ++i) workers.emplace_back(worker, std::ref(shared), i);
    }
    while (shared.m_finished.load() != threads - 1) std::this_thread::yield();
    const double tpm = ticksPerMs();
    printf("%s on %d threads, %d steps; %u cores\n", pile ? pile : (stacks ? "stacks64" : "fall3000"),
           threads, steps, std::thread::hardware_concurrency());

    std::map<std::string, double> total;
    std::map<std::string, double> totalLowParallel;
    std::vector<double> totalByBusy;
    double totalWall = 0.0;
    for (int first = 0; first < steps; first += stretch)
    {
        const int n = std::min(stretch, steps - first);
        std::map<std::string, double> ticks;
        std::map<std::string, double> lowParallel;
        std::vector<double> byBusy;
        double wall = 0.0;
        std::vector<double> stepWalls;
        std::map<std::string, std::vector<double>> stepTimes; // per label, its thread-ms in each step
        for (int s = 0; s < n; ++s)
        {
            // With the stepper, each recorded step follows one that is not recorded, so that its threads
            // come to it straight from the step before, as in a run of steps, and not from their sleep
            // during this loop's look at the records (the scene goes on by two steps per recorded one).
            if (stepper)
            {
                for (std::vector<TaskRun>* log : shared.m_taskRuns) log->clear();
                for (std::vector<const hkpConstraintInstance*>* log : shared.m_collided) log->clear();
                stepper->step(hkpTestBoxWorld::kDeltaTime);
                if (handovers)
                    if (const hkpIslandTask* task = jobCounts.m_lastTask.load())
                    {
                        handoverCounts.countStep(task->m_jacobianTasks, shared.m_taskRuns);
                        collideCounts.countStep(task->m_jacobianTasks, shared.m_taskRuns, shared.m_collided);
                    }
            }
            for (hkMonitorStream* stream : shared.m_streams) stream->m_current = stream->m_start;
            for (std::vector<TaskRun>* log : shared.m_taskRuns) log->clear();
            for (std::vector<const hkpConstraintInstance*>* log : shared.m_collided) log->clear();
            const Clock::time_point t0 = Clock::now();
            if (stepper)
            {
                // The stepper's own step, wrapped as a step of the calling thread: its wait for the
                // workers' return is the end of the step's records.
                hkMonitorStream::timerBegin("TtStep");
                stepper->step(hkpTestBoxWorld::kDeltaTime);
                hkMonitorStream::timerEnd("Et");
            }
            else
            {
                scene.m_world->resetThreadTokens();
                shared.m_finished.store(0);
                shared.m_generation.fetch_add(1, std::memory_order_release);
                stepOnce(shared);
                while (shared.m_finished.load(std::memory_order_acquire) != threads) __builtin_ia32_pause();
            }
            const double stepWall = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
            wall += stepWall;
            stepWalls.push_back(stepWall);
            if (handovers)
                if (const hkpIslandTask* task = jobCounts.m_lastTask.load())
                {
                    handoverCounts.countStep(task->m_jacobianTasks, shared.m_taskRuns);
                    collideCounts.countStep(task->m_jacobianTasks, shared.m_taskRuns, shared.m_collided);
                    waitCauses.countStep(task->m_jacobianTasks, shared.m_streams);
                }
            std::vector<std::vector<Interval>> intervals(shared.m_streams.size());
            hkUint32 origin = 0;
            std::map<std::string, double> stepTicks;
            for (size_t t = 0; t < shared.m_streams.size(); ++t)
            {
                hkMonitorStream* stream = shared.m_streams[t];
                attribute(reinterpret_cast<const hkMonitorStream::TimerRecord*>(stream->m_start),
                          int((stream->m_current - stream->m_start) / hkMonitorStream::RECORD_SIZE),
                          stepTicks, &intervals[t]);
            }
            for (const auto& kv : stepTicks)
            {
                ticks[kv.first] += kv.second;
                stepTimes[kv.first].push_back(kv.second / tpm);
            }
            // The earliest record of any thread (time stamps wrap: compared as signed differences).
            bool haveOrigin = false;
            for (const std::vector<Interval>& list : intervals)
                if (!list.empty() && (!haveOrigin || hkInt32(list[0].m_begin - origin) < 0))
                {
                    origin = list[0].m_begin;
                    haveOrigin = true;
                }
            overlap(intervals, origin, few, byBusy, lowParallel);
        }
        totalWall += wall;
        for (const auto& kv : lowParallel) totalLowParallel[kv.first] += kv.second;
        if (totalByBusy.size() < byBusy.size()) totalByBusy.resize(byBusy.size(), 0.0);
        for (size_t k = 0; k < byBusy.size(); ++k) totalByBusy[k] += byBusy[k];
        jobCounts.passLengths();
        printf("steps %d-%d: %.3f ms/step wall, %d active islands now; last parallel solve: %d entities, %d "
               "tasks in %d batches (at most %d in one); jobs per step:",
               first, first + n - 1, wall / n, scene.m_world->m_activeSimulationIslands.getSize(),
               jobCounts.m_entities, jobCounts.m_tasks, jobCounts.m_batches, jobCounts.m_mostTasksOfABatch);
        for (int k = 0; k < hkpDynamicsJob::NUM_KINDS; ++k)
        {
            const int c = jobCounts.m_byKind[k].exchange(0);
            if (c) printf(" %d: %.1f", k, double(c) / n);
        }
        auto ratio = [](const int* lengths, int k) { return double(lengths[0]) / std::max(1, lengths[k]); };
        printf("\n  its solver pass played out on 1, 2, 4, 8 threads (entries): %d %d %d %d (x%.2f x%.2f "
               "x%.2f); "
               "all claiming from the front: %d %d %d %d (x%.2f x%.2f x%.2f)\n",
               jobCounts.m_passLength[0], jobCounts.m_passLength[1], jobCounts.m_passLength[2],
               jobCounts.m_passLength[3], ratio(jobCounts.m_passLength, 1), ratio(jobCounts.m_passLength, 2),
               ratio(jobCounts.m_passLength, 3), jobCounts.m_passLengthFront[0],
               jobCounts.m_passLengthFront[1], jobCounts.m_passLengthFront[2], jobCounts.m_passLengthFront[3],
               ratio(jobCounts.m_passLengthFront, 1), ratio(jobCounts.m_passLengthFront, 2),
               ratio(jobCounts.m_passLengthFront, 3));
        printf("  tasks per batch:");
        for (const int n : jobCounts.m_tasksPerBatch) printf(" %d", n);
        printf("\n");
        // Medians over the stretch's steps: a step in which another process took a core away moves them
        // little, where it moves the sums by a lot on a shared machine.
        auto median = [](std::vector<double> v)
        {
            if (v.empty()) return 0.0;
            std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
            return v[v.size() / 2];
        };
        printf("  medians of the steps: wall %.3f ms;", median(stepWalls));
        for (const char* label : {"StSolve", "TtSolveWait", "StBuildJacobians", "StIntVel", "StSolverExport",
                                  "TtBoxBox3", "TtGetNextJob"})
        {
            std::vector<double> v = stepTimes[label];
            v.resize(size_t(n), 0.0);
            printf(" %s %.3f", label, median(v));
        }
        printf(" thread-ms\n");
        printf("thread time per step:\n");
        for (const auto& kv : ticks) total[kv.first] += kv.second;
        printByTime(ticks, tpm * n);
        printLowParallel(byBusy, lowParallel, few, tpm * n, "");
        if (handovers)
        {
            handoverCounts.print();
            collideCounts.print();
            waitCauses.print(tpm);
        }
    }
    printf("all steps: %.3f ms/step wall (x%d threads = %.3f thread-ms), thread time per step:\n",
           totalWall / steps, threads, totalWall / steps * threads);
    printByTime(total, tpm * steps);
    // The serial sections of the whole run: what is at work while at most `few` threads are.
    printLowParallel(totalByBusy, totalLowParallel, few, tpm * steps, ", all steps");
    printf("hash %016llx\n", static_cast<unsigned long long>(scene.hashState()));

    shared.m_quit.store(true);
    for (std::thread& t : workers) t.join();
    stepper.reset();
    closeStream();
    return 0;
}
