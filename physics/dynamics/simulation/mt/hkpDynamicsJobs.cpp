#include "physics/dynamics/simulation/mt/hkpDynamicsJobs.h"

#include "physics/base/memory/hkMemory.h"
#include "physics/base/memory/hkThreadMemory.h"
#include "physics/base/monitor/hkMonitorStream.h"
#include "physics/collide/broadphase/hkpBroadPhase.h"
#include "physics/collide/world/hkpConstraintInstance.h"
#include "physics/constraint/data/hkpConstraintCallbackRequest.h"
#include "physics/constraint/instance/hkpConstraintInternal.h"
#include "physics/constraint/solver/hkpConstraintSolver.h"
#include "physics/dispatch/hkpCollisionDispatcher.h"
#include "physics/dynamics/collide/hkpCollisionEvents.h"
#include "physics/dynamics/entity/hkpEntity.h"
#include "physics/dynamics/island/hkpWorldOperationUtil.h"
#include "physics/dynamics/simulation/hkpIslandSolve.h"
#include "physics/dynamics/simulation/hkpMotionIntegrateUtil.h"
#include "physics/dynamics/simulation/hkpWorldSolveListener.h"
#include "physics/dynamics/simulation/mt/hkpDynamicsJob.h"
#include "physics/dynamics/simulation/mt/hkpSpinWait.h"
#include "physics/dynamics/solver/hkpSolverSetupUtil.h"
#include "physics/dynamics/world/hkpAction.h"
#include "physics/dynamics/world/hkpSimulationIsland.h"
#include "physics/dynamics/world/simulation/hkpMultiThreadedSimulation.h"

#include <cstring>

namespace
{
// The solver buffer of a large island comes from the physics memory under this class.
constexpr int kSolverBufferMemoryClass = 44;

typedef hkpMultiThreadedSimulation::IslandOutput IslandOutput;

// Reports of a solve: contact-point callbacks go to the world's and the entities' listeners at once;
// breached-impulse records are kept with the island for the master's finish.
class JobSolveListener : public hkpWorldSolveListener
{
public:
    JobSolveListener(hkpWorld* world, IslandOutput* output) : hkpWorldSolveListener(world), m_output(output)
    {
    }
    void fireImpulseLimitsBreached(const hkpImpulseLimitBreachedElem* records, int count) override
    {
        for (int i = 0; i < count; ++i) m_output->m_breachedImpulses.pushBack(records[i]);
    }

private:
    IslandOutput* m_output;
};

HK_FORCE_INLINE IslandOutput* outputOf(hkpMtThreadJobContext& context, const hkpDynamicsJob& job)
{
    return context.m_simulation->getIslandOutput(job.m_islandIndex);
}

hkJobQueue::JobStatus finish(hkpMtThreadJobContext& context, hkJobQueue& queue, hkJobQueueEntry& entry)
{
    return queue.finishJobAndGetNextJob(context.m_threadType, &entry, entry);
}

hkJobQueue::JobStatus becomeJob(hkpMtThreadJobContext& context, hkJobQueue& queue, hkJobQueueEntry& entry,
                                hkpDynamicsJob::Kind kind, int queueIndex, bool toBack)
{
    hkpDynamicsJob& job = hkpDynamicsJob::from(entry);
    job.m_kind = kind;
    return queue.addJobAndGetNextJob(queueIndex, toBack, context.m_threadType, entry);
}

// Grows one of an island output's buffers (from the physics memory) to hold bytes: with room to spare,
// since a settling pile gains contacts over many steps.
hkUint8* ensureBuffer(hkUint8*& buffer, int& capacity, int bytes)
{
    hkMemory* memory = hkMemory::getInstancePtr();
    if (memory && !memory->hasMemoryAvailable(bytes)) return HK_NULL;
    if (capacity < bytes)
    {
        IslandOutput::releaseBuffer(buffer, capacity);
        const int grown = (bytes + bytes / 4 + 4095) & ~4095;
        buffer = static_cast<hkUint8*>(
            hkThreadMemory::getInstance().allocateChunk(grown, kSolverBufferMemoryClass));
        if (!buffer) return HK_NULL;
        capacity = grown;
    }
    return buffer;
}

// Lays out the accumulator area of a large island: the fixed record, one accumulator per entity, the
// terminator, then the fixed records of a batch's tasks, twice (the t-th task of every even batch uses
// the t-th of the first set, of every odd batch the t-th of the second). Needs nothing of the Jacobian
// tasks, so the accumulators are built while they are made.
bool setUpAccumulators(hkpIslandTask* task, int numTaskFixedRecords, IslandOutput* output)
{
    const int n = task->m_numEntities;
    task->m_firstTaskFixedRecord = n + 2;
    task->m_numTaskFixedRecords = numTaskFixedRecords;
    numTaskFixedRecords *= 2;
    const int bytes = (n + 2 + numTaskFixedRecords) * hkpVelocityAccumulator::SIZE;
    hkUint8* area = ensureBuffer(output->m_accumulatorBuffer, output->m_accumulatorBufferCapacity, bytes);
    if (!area) return false;
    task->m_accumulators = reinterpret_cast<hkpVelocityAccumulator*>(area);
    task->m_accumulators[0].setFixed();
    task->m_accumulators[0].m_deactivationClass = 0;
    task->m_accumulators[n + 1].m_type = hkpVelocityAccumulator::HK_END;
    for (int i = 0; i < numTaskFixedRecords; ++i)
    {
        hkpVelocityAccumulator& fixedRecord = task->m_accumulators[task->m_firstTaskFixedRecord + i];
        fixedRecord.setFixed();
        fixedRecord.m_deactivationClass = 0;
    }
    return true;
}

// Lays out the solver buffer once the Jacobian tasks are made: the schema stream (every task's area),
// then the temps. Each task's temps are cleared by the job that builds it (no job reads them before the
// solve, which follows every build); the rest of the area here.
bool setUpSchemas(hkpIslandTask* task, const hkpConstraintOwner& totals, IslandOutput* output)
{
    const int streamBytes = task->m_jacobianTasks.getStreamBytes() + hkpJacobianTasks::AREA_CLOSE_BYTES;
    const int taskTempBytes = task->m_jacobianTasks.getTempBytes();
    int tempBytes = taskTempBytes;
    const int islandTempBytes = 4 * (totals.m_constraintInfo.m_numSolverElemTemps > 0
                                         ? int(totals.m_constraintInfo.m_numSolverElemTemps)
                                         : 0);
    if (islandTempBytes > tempBytes) tempBytes = islandTempBytes;
    tempBytes = (tempBytes + 8 + 15) & ~15;
    task->m_schemas =
        ensureBuffer(output->m_solverBuffer, output->m_solverBufferCapacity, streamBytes + tempBytes);
    if (!task->m_schemas) return false;
    task->m_temps = reinterpret_cast<hkReal*>(task->m_schemas + streamBytes);
    memset(reinterpret_cast<hkUint8*>(task->m_temps) + taskTempBytes, 0, size_t(tempBytes - taskTempBytes));
    return true;
}

void setOutOfMemory()
{
    if (hkMemory* memory = hkMemory::getInstancePtr()) memory->setOutOfMemoryState();
}

void writeGoto(hkUint8* cursor, hkUint8* target)
{
    if (cursor == target) return;
    hkpJacobianGotoSchema& g = *reinterpret_cast<hkpJacobianGotoSchema*>(cursor);
    memset(&g, 0, sizeof(g));
    g.m_type = SCHEMA_TYPE_GOTO;
    g.m_gotoOffset = hkLong(target - cursor);
}

// Points the headers of one constraint's schemas that address the shared fixed record at a task's own.
void redirectFixedRecord(hkUint8* schema, const hkUint8* end, hkUint16 fixedRecord)
{
    while (schema < end)
    {
        if (schema[0] == SCHEMA_TYPE_HEADER)
        {
            hkpJacobianHeaderSchema& header = *reinterpret_cast<hkpJacobianHeaderSchema*>(schema);
            if (header.m_accumulatorIndexA == 0) header.m_accumulatorIndexA = fixedRecord;
            if (header.m_accumulatorIndexB == 0) header.m_accumulatorIndexB = fixedRecord;
        }
        // A constraint's own schemas have sizes of the table (no goto or chain is written for one).
        const int bytes = hkpConstraintSolver::getSchemaSize(schema);
        if (bytes <= 0 || bytes == 255) return;
        schema += bytes;
    }
}

// ---- Job kinds -----------------------------------------------------------------------------------------

hkJobQueue::JobStatus integrateIslandJob(hkpMtThreadJobContext& context, hkJobQueue& queue,
                                         hkJobQueueEntry& entry)
{
    hkpDynamicsJob& job = hkpDynamicsJob::from(entry);
    hkpWorld* world = context.m_world;
    hkpSimulationIsland* island = job.m_island;
    IslandOutput* output = outputOf(context, job);
    hkMonitorStream::timerBegin("LtIntegrate");
    if (!world->m_processActionsInSingleThread)
    {
        hkMonitorStream::timerBegin("StActions");
        for (int a = 0; a < island->m_actions.getSize(); ++a)
            if (hkpAction* action = island->m_actions[a]) action->applyAction(context.m_stepInfo);
    }

    // A split check, when due, looks at the island as the step found it: a large island's runs as a job
    // of its own beside the solve, a small one's here.
    const bool checkSplit = context.m_simulation->isSplitCheckDue(island);
    if (checkSplit)
    {
        island->m_splitRequested = 0;
        output->m_splitChecked = true;
    }

    const hkpSolverInfo& solverInfo = world->m_dynamicsStepInfo.m_solverInfo;
    hkpEntity* const* entities = island->m_entities.begin();
    const int numEntities = island->m_entities.getSize();
    const int size = numEntities > island->m_numConstraints ? numEntities : island->m_numConstraints;
    const bool hasConstraints = island->m_constraintInfo.m_sizeOfSchemas != 0;
    hkInt32 limit = 0;
    context.m_simulation->getSingleThreadIslandLimit(limit);

    // An island with joints is cut into jobs for its other constraints alone: its joint trees are solved
    // by tasks of a batch of their own in every pass, each by its joint group. An island of few other
    // constraints is solved here in one piece, with one joint group for all of its joints.
    const int parallelLimit = context.m_simulation->getParallelSolveConstraintLimit();
    const bool jointTrees = island->m_numJoints != 0;
    const int largestBatchTasks = hkpJacobianTasks::getNumTasksOfBatch(island->m_numConstraints, true);
    if (hasConstraints && size >= limit &&
        (!jointTrees || (island->m_numConstraints - island->m_numJoints >= parallelLimit &&
                         numEntities + 2 + 2 * largestBatchTasks <= 65535)))
    {
        hkMonitorStream::timerBegin("StSetupJobs");
        if (checkSplit)
        {
            output->m_splitCheckRunning = true;
            queue.addJob(
                hkpDynamicsJob::make(hkpDynamicsJob::SPLIT_ISLAND, job.m_islandIndex, island, HK_NULL), true,
                hkpDynamicsJob::QUEUE_SOLVE);
        }
        hkpIslandTask* task = output->takeTask();
        task->m_entities = entities;
        task->m_numEntities = numEntities;
        // Many constraints are solved in conflict-free batches spread over jobs (the same batches for
        // any number of threads); fewer keep the single-threaded solve's order in one job. A batch has no
        // more tasks than a batch of all the island's constraints would have, and accumulator indices are
        // 16 bits: an island whose task fixed records would pass them is solved by one job.
        task->m_parallelSolve = island->m_numConstraints >= parallelLimit;
        int numTaskFixedRecords = task->m_parallelSolve ? largestBatchTasks : 0;
        if (numEntities + 2 + 2 * numTaskFixedRecords > 65535)
        {
            task->m_parallelSolve = false;
            numTaskFixedRecords = 0;
        }
        if (!setUpAccumulators(task, numTaskFixedRecords, output))
        {
            // No room for the solver buffer: the island keeps its motion this step, the step reports it.
            setOutOfMemory();
            output->m_restCount = 0;
            hkMonitorStream::timerEnd("lt");
            return becomeJob(context, queue, entry, hkpDynamicsJob::BROAD_PHASE,
                             hkpDynamicsJob::QUEUE_COLLIDE, false);
        }
        // A solve spread over jobs has its accumulators laid out in space (the entity-slice jobs follow
        // that order); the order of the constraints, and so every result, stays the island's.
        task->m_entities =
            task->m_parallelSolve ? task->m_jacobianTasks.orderSlotsInSpace(entities, numEntities) : entities;
        task->m_numEntityBatches = ((numEntities - 1) >> 7) + 1;
        // The build-accumulator jobs and this job's set-up record.
        task->m_numSetupJobsLeft = task->m_numEntityBatches + 1;
        task->m_numIntegrateJobsLeft = task->m_numEntityBatches;
        job.m_task = task;

        // The accumulators are built by jobs of their own while this job cuts the constraints into tasks;
        // the threads that take them first help to collect the constraints.
        task->m_jacobianTasks.beginSharedBuild(entities, numEntities, task->m_parallelSolve, task->m_entities,
                                               jointTrees);
        hkJobQueueEntry accumulators = entry;
        hkpDynamicsJob& accumulatorJob = hkpDynamicsJob::from(accumulators);
        accumulatorJob.m_kind = hkpDynamicsJob::BUILD_ACCUMULATORS;
        accumulatorJob.m_first = 0;
        accumulatorJob.m_count = hkUint32(numEntities);
        queue.addJob(accumulators, false, hkpDynamicsJob::QUEUE_SOLVE);
        task->m_jacobianTasks.finishSharedBuild();
        if (task->m_parallelSolve &&
            (task->m_jacobianTasks.getMostTasksOfABatch() > numTaskFixedRecords ||
             !hkpSolvePass::canChain(
                 task->m_jacobianTasks,
                 hkpSolvePass::numPassesOf(solverInfo.m_numSteps, solverInfo.m_numMicroSteps) + 1)))
        {
            // (Never met at the island sizes the accumulator indices allow; an island with joints would
            // have them solved as constraints in this step.)
            task->m_parallelSolve = false;
            task->m_jacobianTasks.build(entities, numEntities, false, task->m_entities);
        }
        if (task->m_parallelSolve) task->m_solvePass.reserve(task->m_jacobianTasks);
        for (int tree = task->m_jointGroups.getSize(); tree < task->m_jacobianTasks.m_trees.getSize(); ++tree)
        {
            task->m_jointGroups.pushBack(new hkpJointGroupSolver());
            task->m_jointGroups.back()->keepMemory();
        }
        if (!setUpSchemas(task, *island, output))
        {
            // The set-up's last job sends the island to its broad phase; it keeps its motion this step.
            setOutOfMemory();
            output->m_restCount = 0;
            task->m_setupFailed = true;
        }
        task->m_numJacobianJobsLeft = task->m_jacobianTasks.m_tasks.getSize();
        task->m_numExportJobsLeft.store(task->m_jacobianTasks.m_tasks.getSize(), std::memory_order_relaxed);
        hkMonitorStream::timerEnd("lt");
        job.m_kind = hkpDynamicsJob::SETUP_DONE;
        return finish(context, queue, entry);
    }

    hkUint32 restCount;
    if (hasConstraints)
    {
        hkMonitorStream::timerBegin("StSolver 1Cpu");
        JobSolveListener listener(world, output);
        restCount =
            hkpSolverSetupUtil::solveIsland(context.m_stepInfo, solverInfo, context.m_buildInput, *island,
                                            &listener, entities, numEntities, &context.m_numVelocityResets);
    }
    else
    {
        hkMonitorStream::timerBegin("StSingleObj");
        restCount = hkpMotionIntegrateUtil::applyGravityAndIntegrate(
            solverInfo, context.m_stepInfo, solverInfo.m_accelerationPerStep, entities, numEntities,
            hkpMotionIntegrateUtil::getEntityMotionOffset(), &context.m_numVelocityResets);
        hkpMotionIntegrateUtil::recomputeAabbs(entities, numEntities);
    }
    output->m_restCount = restCount;
    if (checkSplit)
        output->m_splitFound = !hkpWorldOperationUtil::findIslandParts(island, output->m_splitParts);
    hkMonitorStream::timerEnd("lt");
    return becomeJob(context, queue, entry, hkpDynamicsJob::BROAD_PHASE, hkpDynamicsJob::QUEUE_COLLIDE,
                     false);
}

hkJobQueue::JobStatus splitIslandJob(hkpMtThreadJobContext& context, hkJobQueue& queue,
                                     hkJobQueueEntry& entry)
{
    // Only reads the island's entities, agents, constraints and actions: no job changes them before the
    // island's post-collide flush, and that waits for this job (finishJobCallback).
    hkpDynamicsJob& job = hkpDynamicsJob::from(entry);
    hkMonitorStream::timerBegin("TtSplitIsle");
    IslandOutput* output = outputOf(context, job);
    output->m_splitFound = !hkpWorldOperationUtil::findIslandParts(job.m_island, output->m_splitParts);
    hkMonitorStream::timerEnd("Et");
    return finish(context, queue, entry);
}

hkJobQueue::JobStatus buildAccumulatorsJob(hkpMtThreadJobContext& context, hkJobQueue& queue,
                                           hkJobQueueEntry& entry)
{
    hkpDynamicsJob& job = hkpDynamicsJob::from(entry);
    hkpIslandTask* task = job.m_task;
    // While the island's integrate job makes its Jacobian tasks, parts of its walk may be left to take.
    task->m_jacobianTasks.collectParts();
    hkMonitorStream::timerBegin("StBuildAccumulators");
    hkpSolverSetupUtil::buildAccumulators(context.m_stepInfo, task->m_entities + job.m_first,
                                          int(job.m_count), hkpMotionIntegrateUtil::getEntityMotionOffset(),
                                          task->m_accumulators + 1 + job.m_first);
    hkMonitorStream::timerEnd("Et");
    return finish(context, queue, entry);
}

hkJobQueue::JobStatus constraintCallbacksJob(hkpMtThreadJobContext& context, hkJobQueue& queue,
                                             hkJobQueueEntry& entry)
{
    hkpDynamicsJob& job = hkpDynamicsJob::from(entry);
    hkpIslandTask* task = job.m_task;
    hkArray<hkpConstraintInternal*>& records = task->m_jacobianTasks.m_callbackRecords;
    if (records.getSize() > 0)
    {
        hkMonitorStream::timerBegin("StConstraintCallbacks");
        JobSolveListener listener(context.m_world, outputOf(context, job));
        const hkUint8 callbackBits = hkpConstraintCallbackRequest::CALLBACK_REQUEST_CONTACT_POINT |
                                     hkpConstraintCallbackRequest::CALLBACK_REQUEST_BUILD_JACOBIAN;
        for (hkpConstraintInternal* record : records)
            if (record->m_callbackRequest & callbackBits)
                hkpSolverSetupUtil::runConstraintCallbacks(context.m_buildInput, task->m_accumulators,
                                                           &listener, *record);
        hkMonitorStream::timerEnd("Et");
    }
    return finish(context, queue, entry);
}

// Builds the joint group of tree k of the solve (every joint offered joins: the tree holds the joints a
// group takes).
void buildJointTree(hkpMtThreadJobContext& context, hkpIslandTask* task, int k)
{
    const hkpJacobianTasks& tasks = task->m_jacobianTasks;
    const hkpJointTree& tree = tasks.m_trees[k];
    const int n = tree.m_numJoints;
    const int bytes = n * int(sizeof(hkpJointGroupSolver::Joint) + sizeof(bool)) + 16;
    hkThreadMemory& memory = hkThreadMemory::getInstance();
    void* block = memory.allocateStack(hkThreadMemory::getStackReservation(bytes));
    hkpJointGroupSolver::Joint* joints =
        reinterpret_cast<hkpJointGroupSolver::Joint*>((hkUlong(block) + 15) & ~hkUlong(15));
    bool* joined = reinterpret_cast<bool*>(joints + n);
    for (int j = 0; j < n; ++j)
        hkpSolverSetupUtil::describeJoint(*tasks.m_treeJoints[tree.m_firstJoint + j].m_record, joints[j]);
    task->m_jointGroups[k]->build(context.m_buildInput, task->m_accumulators, task->m_numEntities + 1, joints,
                                  n, joined);
    memory.deallocateStack(block);
}

// Builds the schemas of Jacobian task t into its own area of the stream (a joint tree's task: its joint
// group, and an area of the end marker alone).
void buildJacobianTask(hkpMtThreadJobContext& context, hkpIslandTask* task, int t)
{
    const hkpJacobianTasks& tasks = task->m_jacobianTasks;
    const hkpJacobianTask& jt = tasks.m_tasks[t];
    hkUint8* const areaStart = task->m_schemas + jt.m_schemaOffset;
    hkUint8* cursor = areaStart;
    if (tasks.isTreeTask(t))
    {
        buildJointTree(context, task, t - tasks.m_firstTreeTask);
        task->m_jacobianTasks.giveTaskItsBodies(t);
        const hkUint32 endMarker = 0;
        memcpy(cursor, &endMarker, sizeof(endMarker));
        return;
    }
    const hkUint16 fixedRecord = hkUint16(task->getFixedRecordOfTask(t));
    const hkpJacobianTaskEntry* const entries = tasks.m_entries.begin() + jt.m_firstEntry;
    const bool last = t + 1 == tasks.m_tasks.getSize();
    const int tempEnd = last ? tasks.getTempBytes() : tasks.m_tasks[t + 1].m_tempOffset;
    memset(reinterpret_cast<hkUint8*>(task->m_temps) + jt.m_tempOffset, 0, size_t(tempEnd - jt.m_tempOffset));
    for (int e = 0; e < jt.m_numEntries; ++e)
    {
        // Records lie in their master entities' lists and their atoms elsewhere again: both are
        // fetched a few entries ahead.
        if (e + 4 < jt.m_numEntries) __builtin_prefetch(entries[e + 4].m_record);
        if (e + 2 < jt.m_numEntries)
        {
            hkpSolverSetupUtil::prefetchConstraintForBuild(*entries[e + 2].m_record);
            // The bodies' accumulators (known from the entry), their entities and motions: another
            // thread most often built or moved them last.
            const hkUint16 bodies[2] = {entries[e + 2].m_bodyA, entries[e + 2].m_bodyB};
            for (const hkUint16 body : bodies)
            {
                if (body == hkpJacobianTaskEntry::OUTSIDE_ISLAND) continue;
                const char* accumulator = reinterpret_cast<const char*>(task->m_accumulators + 1 + body);
                __builtin_prefetch(accumulator);
                __builtin_prefetch(accumulator + 64);
            }
            for (const hkpEntity* entity : entries[e + 2].m_record->m_entities)
            {
                __builtin_prefetch(&entity->m_solverData);
                __builtin_prefetch(&entity->getMotion()->getTransform());
            }
        }
        const hkpJacobianTaskEntry& taskEntry = entries[e];
        hkUint8* const constraintStart = cursor;
        hkpSolverSetupUtil::buildConstraintSchemas(context.m_buildInput, task->m_accumulators,
                                                   *taskEntry.m_record, cursor);
        if (task->m_parallelSolve && (taskEntry.m_bodyA == hkpJacobianTaskEntry::OUTSIDE_ISLAND ||
                                      taskEntry.m_bodyB == hkpJacobianTaskEntry::OUTSIDE_ISLAND))
            redirectFixedRecord(constraintStart, cursor, fixedRecord);
    }
    if (task->m_parallelSolve) task->m_jacobianTasks.giveTaskItsBodies(t);
    if (task->m_parallelSolve || last)
    {
        // A task solved on its own ends its area, and is exported on its own.
        const hkUint32 endMarker = 0;
        memcpy(cursor, &endMarker, sizeof(endMarker));
    }
    else
        writeGoto(cursor, task->m_schemas + tasks.m_tasks[t + 1].m_schemaOffset);
}

// A ticket of the Jacobian build of a solve spread over jobs claims tasks as the solver passes do, its own
// lane's first, without waiting for any (each task's build stands alone): the thread that builds a task's
// area is then mostly the one that solves and exports it. Each task claimed is seen by the job observer
// as a job of one task.
template<typename Work>
int runTicketTasks(hkpMtThreadJobContext& context, const hkpDynamicsJob& job, Work work)
{
    hkpSolvePass& claims = job.m_task->m_solvePass;
    int numDone = 0;
    int batch = 0;
    int t = 0;
    while (claims.claim(context.m_threadIndex, batch, t))
    {
        hkpDynamicsJob claimed = job;
        claimed.m_first = hkUint32(t);
        claimed.m_count = 1;
        context.m_simulation->observeJob(claimed);
        work(t);
        ++numDone;
    }
    return numDone;
}

hkJobQueue::JobStatus buildJacobiansJob(hkpMtThreadJobContext& context, hkJobQueue& queue,
                                        hkJobQueueEntry& entry)
{
    hkpDynamicsJob& job = hkpDynamicsJob::from(entry);
    hkpIslandTask* task = job.m_task;
    const hkpJacobianTasks& tasks = task->m_jacobianTasks;
    hkMonitorStream::timerBegin("StBuildJacobians");
    if (task->m_parallelSolve)
        runTicketTasks(context, job, [&](int t) { buildJacobianTask(context, task, t); });
    else
        for (hkUint32 k = job.m_first; k < job.m_first + job.m_count; ++k)
            buildJacobianTask(context, task, tasks.m_taskOrder[int(k)]);
    hkMonitorStream::timerEnd("Et");
    return finish(context, queue, entry);
}

// Hands the capped points of the first numAreas schema areas (one area when the island is solved as one
// stream) to the island's listeners, in task order.
void reportBreachedImpulses(hkpMtThreadJobContext& context, const hkpDynamicsJob& job, int numAreas)
{
    const hkpIslandTask* task = job.m_task;
    JobSolveListener listener(context.m_world, outputOf(context, job));
    for (int t = 0; t < numAreas; ++t)
    {
        hkUint8* area = task->m_schemas + task->m_jacobianTasks.m_tasks[t].m_schemaOffset;
        const int numRecords = hkpSolverExport::getNumImpulseLimitRecords(area);
        if (numRecords != 0)
            listener.fireImpulseLimitsBreached(hkpSolverExport::getImpulseLimitRecords(area), numRecords);
    }
}

void exportSolverResults(hkpMtThreadJobContext& context, const hkpDynamicsJob& job)
{
    hkpIslandTask* task = job.m_task;
    const hkpSolverInfo& solverInfo = context.m_world->m_dynamicsStepInfo.m_solverInfo;
    hkMonitorStream::timerBegin("StSolverExport");
    hkpSolverExport::exportResultsWrapper(solverInfo, task->m_temps, task->m_schemas, task->m_accumulators);
    reportBreachedImpulses(context, job, 1);
}

hkJobQueue::JobStatus solveAndExportJob(hkpMtThreadJobContext& context, hkJobQueue& queue,
                                        hkJobQueueEntry& entry)
{
    hkpDynamicsJob& job = hkpDynamicsJob::from(entry);
    hkpIslandTask* task = job.m_task;
    const hkpSolverInfo& solverInfo = context.m_world->m_dynamicsStepInfo.m_solverInfo;
    hkMonitorStream::timerBegin("StSolve");
    hkpConstraintSolver::solveIslandSchemas(solverInfo, task->m_schemas, task->m_accumulators, task->m_temps,
                                            &context.m_numVelocityResets);
    exportSolverResults(context, job);
    hkMonitorStream::timerEnd("Et");
    return finish(context, queue, entry);
}

// ---- The solve spread over jobs: every pass of every solver step and the export as one chain of claims.

hkJobQueue::JobStatus solveBatchJob(hkpMtThreadJobContext& context, hkJobQueue& queue, hkJobQueueEntry& entry)
{
    // A ticket of the solve: its holder claims and solves the tasks of every pass until none is left to
    // claim (its own lane's first, so that a thread keeps to the same part of the island in every pass),
    // each once its inputs are done. A task also runs its bodies' gravity before its rows in the first
    // pass and their velocity pass after its rows in each solver step's last pass (the bodies whose first
    // and last constraints it holds): each body's record goes through the same steps, in the same order,
    // as in a solve with gravity and velocity stages between the passes, and stays with the lane that
    // solves it. The chain's last pass exports each task's area (with the temps its solve walked: they
    // start at the task's own offset, and a constraint may use fewer temps than it was given room for, so
    // one walk over all areas would read the later areas' results from the wrong temps). A task's export
    // reads its bodies' final velocities: it waits as a first pass would for the tasks of the last pass
    // before, whose batches hold the bodies' last constraints.
    hkpDynamicsJob& job = hkpDynamicsJob::from(entry);
    hkpIslandTask* task = job.m_task;
    hkpSolvePass& pass = task->m_solvePass;
    const hkpJacobianTasks& tasks = task->m_jacobianTasks;
    const hkpSolverInfo& solverInfo = context.m_world->m_dynamicsStepInfo.m_solverInfo;
    const int numBatches = tasks.m_batches.getSize();
    const int numMicroSteps = hkpSolvePass::numPassesOf(1, solverInfo.m_numMicroSteps);
    const int exportPass = pass.getNumPasses() - 1;
    int numExported = 0;
    hkMonitorStream::timerBegin("StSolve");
    int batch = 0;
    int t = 0;
    while (pass.claim(context.m_threadIndex, batch, t))
    {
        hkpSpinWait spin;
        if (!pass.inputsReady(batch, t))
        {
            hkMonitorStream::timerBegin("TtSolveWait");
            while (!pass.inputsReady(batch, t)) spin.wait();
            hkMonitorStream::timerEnd("Et");
            // Which task waited (a profile matches it with the tasks it waited for).
            hkMonitorStream::addValue("MiSolveWaited", hkUint32(t));
        }
        const hkpJacobianTask& jt = tasks.m_tasks[t];
        const int passIndex = (batch - jt.m_batch) / numBatches;
        hkpJointGroupSolver* tree =
            tasks.isTreeTask(t) ? task->m_jointGroups[t - tasks.m_firstTreeTask] : HK_NULL;
        if (passIndex == exportPass)
        {
            hkpDynamicsJob exported = job;
            exported.m_kind = hkpDynamicsJob::EXPORT;
            exported.m_first = hkUint32(t);
            exported.m_count = 1;
            context.m_simulation->observeJob(exported);
            hkMonitorStream::timerBegin("StSolverExport");
            if (tree)
                tree->exportResults(solverInfo, task->m_accumulators);
            else
                hkpSolverExport::exportResultsWrapper(
                    solverInfo, task->m_temps + jt.m_tempOffset / int(sizeof(hkReal)),
                    task->m_schemas + jt.m_schemaOffset, task->m_accumulators);
            hkMonitorStream::timerEnd("Et");
            ++numExported;
            pass.markDone(batch, t);
            hkMonitorStream::addValue("MiSolveDone", hkUint32(t));
            continue;
        }
        const int step = passIndex / numMicroSteps;
        const int microStep = passIndex - step * numMicroSteps;
        hkpDynamicsJob solved = job;
        solved.m_first = hkUint32(t);
        solved.m_count = 1;
        solved.m_batch = hkUint32(jt.m_batch);
        solved.m_step = hkUint16(step);
        solved.m_microStep = hkUint16(microStep);
        context.m_simulation->observeJob(solved);
        if (passIndex == 0 && jt.m_numGravityBodies > 0)
        {
            hkMonitorStream::timerBegin("StAppGrav");
            hkpConstraintSolver::applyGravity(solverInfo, task->m_accumulators,
                                              tasks.m_gravityBodies.begin() + jt.m_firstGravityBody,
                                              jt.m_numGravityBodies);
            hkMonitorStream::timerEnd("Et");
        }
        // The tasks that run at once share no accumulator (each has its own fixed record) and no temps. A
        // joint tree's task does its joint group's work of the pass, as a solve by one job does after the
        // pass over its stream.
        if (tree)
        {
            const hkpConstraintSolver::StepValues values = {step, microStep == 0 ? 1.0f : 0.0f};
            hkMonitorStream::timerBegin("StJointTree");
            tree->afterPass(solverInfo, values, task->m_accumulators);
            hkMonitorStream::timerEnd("Et");
        }
        else
        {
            hkpConstraintSolver::solveSchemaBatch(solverInfo, step, microStep,
                                                  task->m_schemas + jt.m_schemaOffset, task->m_accumulators,
                                                  task->m_temps + jt.m_tempOffset / int(sizeof(hkReal)));
        }
        if (microStep + 1 == numMicroSteps && jt.m_numVelocityBodies > 0)
        {
            hkMonitorStream::timerBegin("StIntVel");
            hkpConstraintSolver::integrateVelocities(solverInfo, step, task->m_accumulators,
                                                     tasks.m_velocityBodies.begin() + jt.m_firstVelocityBody,
                                                     jt.m_numVelocityBodies, &context.m_numVelocityResets);
            hkMonitorStream::timerEnd("Et");
        }
        pass.markDone(batch, t);
        hkMonitorStream::addValue("MiSolveDone", hkUint32(t));
    }
    if (numExported > 0 &&
        task->m_numExportJobsLeft.fetch_sub(numExported, std::memory_order_acq_rel) == numExported)
    {
        // The last export of the island hands on every area's capped points, in task order.
        reportBreachedImpulses(context, job, tasks.m_tasks.getSize());
    }
    hkMonitorStream::timerEnd("Et");
    return finish(context, queue, entry);
}

hkJobQueue::JobStatus integrateMotionsJob(hkpMtThreadJobContext& context, hkJobQueue& queue,
                                          hkJobQueueEntry& entry)
{
    hkpDynamicsJob& job = hkpDynamicsJob::from(entry);
    hkpIslandTask* task = job.m_task;
    hkMonitorStream::timerBegin("StIntegrateMotions");
    hkpEntity* const* entities = task->m_entities + job.m_first;
    job.m_result = hkpMotionIntegrateUtil::integrateFromAccumulators(
        context.m_world->m_dynamicsStepInfo.m_solverInfo, context.m_stepInfo,
        task->m_accumulators + 1 + job.m_first, entities, int(job.m_count),
        hkpMotionIntegrateUtil::getEntityMotionOffset(), &context.m_numVelocityResets);
    hkpMotionIntegrateUtil::recomputeAabbs(entities, int(job.m_count));
    hkMonitorStream::timerEnd("Et");
    return finish(context, queue, entry);
}

hkJobQueue::JobStatus broadPhaseJob(hkpMtThreadJobContext& context, hkJobQueue& queue, hkJobQueueEntry& entry)
{
    hkpDynamicsJob& job = hkpDynamicsJob::from(entry);
    hkpWorld* world = context.m_world;
    hkpSimulationIsland* island = job.m_island;
    IslandOutput* output = outputOf(context, job);
    // The island's solve is done; its task stays with the island's output for the next step.
    job.m_task = HK_NULL;
    output->m_allBodiesInactive = output->m_restCount > hkpMultiThreadedSimulation::REST_COUNT_TO_DEACTIVATE;

    // The narrow phase needs nothing from this update (its pairs wait for the master), so its jobs are
    // queued first and run on the other threads while this one updates the broad phase: narrow-phase
    // jobs of a batch of sectors each, every one with a deferred owner of its own.
    const int numSectors = island->m_agentTrack.m_sectors.getSize();
    if (numSectors > 0)
    {
        // Jobs of the world's batch of sectors, or of more where that would make too many; a large job
        // is made of runs of sectors, each with a deferred owner of its own.
        const int worldBatch = world->m_maxSectorsPerCollideTask > 0 ? world->m_maxSectorsPerCollideTask : 1;
        int batch = worldBatch;
        int run = worldBatch;
        if (numSectors / batch > hkpDynamicsJob::MAX_NARROW_PHASE_JOBS)
        {
            batch = (numSectors - 1) / hkpDynamicsJob::MAX_NARROW_PHASE_JOBS + 1;
            run = (batch + hkpDynamicsJob::NARROW_PHASE_RUNS_PER_JOB - 1) /
                  hkpDynamicsJob::NARROW_PHASE_RUNS_PER_JOB;
            batch = (batch + run - 1) / run * run;
        }
        const int numOwners = (numSectors - 1) / run + 1;
        while (output->m_narrowPhaseOwners.getSize() < numOwners)
            output->m_narrowPhaseOwners.pushBack(new hkpDeferredConstraintOwner());
        for (int i = 0; i < numOwners; ++i) output->m_narrowPhaseOwners[i]->setIsland(island);
        output->m_numNarrowPhaseOwners = numOwners;
        output->m_numNarrowPhaseSectorsLeft = numSectors;
        hkJobQueueEntry narrowPhase =
            hkpDynamicsJob::make(hkpDynamicsJob::NARROW_PHASE, job.m_islandIndex, island, HK_NULL);
        hkpDynamicsJob& np = hkpDynamicsJob::from(narrowPhase);
        np.m_first = 0;
        np.m_count = hkUint32(numSectors);
        np.m_batch = hkUint32(batch);
        np.m_run = hkUint32(run);
        queue.addJob(narrowPhase, true, hkpDynamicsJob::QUEUE_SOLVE);
    }

    // The continuous simulation's update (boxes widened by their expansion, under the broad phase's
    // lock); the pairs it finds and loses are kept for the master.
    hkMonitorStream::timerBegin("TtBroadphase");
    hkpSimulation::BroadPhaseUpdateMode mode;
    mode.m_widenByExpansion = true;
    mode.m_lockBroadPhase = true;
    mode.m_collectNewPairs = &output->m_newPairs;
    mode.m_collectLostPairs = &output->m_lostPairs;
    hkpSimulation::broadPhaseUpdate(island->m_entities.begin(), island->m_entities.getSize(), world, mode);
    // Sorted here, beside the narrow phase, rather than by the master after every job.
    output->sortPairs();
    hkMonitorStream::timerEnd("Et");
    return finish(context, queue, entry);
}

hkJobQueue::JobStatus narrowPhaseJob(hkpMtThreadJobContext& context, hkJobQueue& queue,
                                     hkJobQueueEntry& entry)
{
    hkpDynamicsJob& job = hkpDynamicsJob::from(entry);
    hkpSimulationIsland* island = job.m_island;
    IslandOutput* output = outputOf(context, job);
    hkMonitorStream::timerBegin("TtNarrowPhase");
    hkpProcessCollisionInput& input = context.m_collisionInput;
    // Each run of sectors hands its constraint changes to its own deferred owner: the post-collide job
    // runs them in sector order, however the runs were shared out.
    const int run = int(job.m_run != 0 ? job.m_run : job.m_batch);
    hkpProcessCollisionOutput collisionOutput(island);
    hkpAgentTrack& track = island->m_agentTrack;
    const int end = int(job.m_first + job.m_count);
    bool memoryShort = false;
    for (int s = int(job.m_first); s < end && !memoryShort;)
    {
        const int runEnd = (s / run + 1) * run < end ? (s / run + 1) * run : end;
        // Each agent with its own quality; impacts become events of the step (under the queue's lock).
        hkpDeferredConstraintOwner::Scope deferred(output->m_narrowPhaseOwners[s / run]);
        for (; s < runEnd && !memoryShort; ++s)
        {
            hkUint8* sector = track.m_sectors[s]->m_data;
            const int used = track.getSectorBytesUsed(s);
            for (int offset = 0; offset < used;)
            {
                hkpAgentEntry* agent = reinterpret_cast<hkpAgentEntry*>(sector + offset);
                track.prefetchAhead(s, offset, end);
                hkpContinuousSimulation::collideContinuousAgent(agent, input, collisionOutput,
                                                                context.m_simulation);
                if (!hkMemory::isMemoryAvailable(0))
                {
                    setOutOfMemory();
                    memoryShort = true;
                    break;
                }
                offset += agent->m_entrySize;
            }
        }
    }
    hkMonitorStream::timerEnd("Et");
    return finish(context, queue, entry);
}

hkJobQueue::JobStatus postCollideJob(hkpMtThreadJobContext& context, hkJobQueue& queue,
                                     hkJobQueueEntry& entry)
{
    hkpDynamicsJob& job = hkpDynamicsJob::from(entry);
    IslandOutput* output = outputOf(context, job);
    // The fixed body's lists are shared by every island: the lock is held while a constraint with it is
    // attached or detached, so that the islands' flushes run at once otherwise. With one island in the
    // step no other flush runs and none is needed (deciding which changes need it reads every record of
    // each master and the bodies they join).
    hkMutex* sharedLock = context.m_simulation->m_numActiveIslandsAtStart > 1
                              ? &context.m_simulation->getConstraintLock()
                              : HK_NULL;
    hkpDynamicsJobRunner::postCollide(context.m_world, output->m_narrowPhaseOwners.begin(),
                                      output->m_numNarrowPhaseOwners, sharedLock);
    return finish(context, queue, entry);
}

hkJobQueue::JobStatus narrowPhaseToiJob(hkpMtThreadJobContext& context, hkJobQueue& queue,
                                        hkJobQueueEntry& entry)
{
    hkpDynamicsJob& job = hkpDynamicsJob::from(entry);
    hkMonitorStream::timerBegin("TtNarrowPhaseTOI");
    hkpMultiThreadedSimulation::collideToiEntries(
        *static_cast<const hkpMultiThreadedSimulation::ToiCollideTask*>(job.m_entries), int(job.m_first),
        int(job.m_count), context.m_collisionInput);
    hkMonitorStream::timerEnd("Et");
    return finish(context, queue, entry);
}
} // namespace

hkpMultiThreadedSimulation::IslandOutput::~IslandOutput()
{
    for (hkpDeferredConstraintOwner* owner : m_narrowPhaseOwners) delete owner;
    delete m_task;
    releaseBuffer(m_solverBuffer, m_solverBufferCapacity);
    releaseBuffer(m_accumulatorBuffer, m_accumulatorBufferCapacity);
}

hkpIslandTask* hkpMultiThreadedSimulation::IslandOutput::takeTask()
{
    if (!m_task)
        m_task = new hkpIslandTask();
    else
        m_task->reset();
    return m_task;
}

void hkpMultiThreadedSimulation::IslandOutput::releaseBuffer(hkUint8*& buffer, int& capacity)
{
    if (buffer) hkThreadMemory::getInstance().deallocateChunk(buffer, capacity, kSolverBufferMemoryClass);
    buffer = HK_NULL;
    capacity = 0;
}

hkpMtThreadJobContext::hkpMtThreadJobContext(hkpWorld* world, hkpMultiThreadedSimulation* simulation,
                                             int threadType, int threadIndex)
    : m_world(world), m_simulation(simulation), m_threadType(threadType), m_threadIndex(threadIndex),
      m_stepInfo(world->m_dynamicsStepInfo.m_stepInfo)
{
    m_buildInput.setStepFactors(m_stepInfo, world->m_dynamicsStepInfo.m_solverInfo);
    if (world->m_collisionInput) m_collisionInput = *world->m_collisionInput;
}

void hkpDynamicsJobRunner::postCollide(hkpWorld* world, hkpDeferredConstraintOwner* const* owners,
                                       int numOwners, hkMutex* sharedLock)
{
    hkMonitorStream::timerBegin("LtNarrowPhase");
    hkMonitorStream::timerBegin("StPostCollide");
    const int numCommands = hkpDeferredConstraintOwner::flushInOrder(owners, numOwners, world, sharedLock);
    hkMonitorStream::addValue("MinumCmds", hkUint32(numCommands));
    hkMonitorStream::timerEnd("lt");
}

hkJobQueue::JobStatus hkpDynamicsJobRunner::run(hkpMtThreadJobContext& context, hkJobQueue& queue,
                                                hkJobQueueEntry& entry)
{
    const hkpDynamicsJob& job = hkpDynamicsJob::from(entry);
    // A ticket of a solve spread over jobs is seen once for each task it solves, builds or exports.
    const bool ticket = job.m_kind == hkpDynamicsJob::SOLVE_BATCH ||
                        (job.m_kind == hkpDynamicsJob::BUILD_JACOBIANS && job.m_task->m_parallelSolve);
    if (!ticket) context.m_simulation->observeJob(job);
    switch (job.m_kind)
    {
        case hkpDynamicsJob::INTEGRATE:
            return integrateIslandJob(context, queue, entry);
        case hkpDynamicsJob::BUILD_ACCUMULATORS:
            return buildAccumulatorsJob(context, queue, entry);
        case hkpDynamicsJob::SPLIT_ISLAND:
            return splitIslandJob(context, queue, entry);
        case hkpDynamicsJob::CONSTRAINT_CALLBACKS:
            return constraintCallbacksJob(context, queue, entry);
        case hkpDynamicsJob::BUILD_JACOBIANS:
            return buildJacobiansJob(context, queue, entry);
        case hkpDynamicsJob::SOLVE_AND_EXPORT:
            return solveAndExportJob(context, queue, entry);
        case hkpDynamicsJob::SOLVE_BATCH:
            return solveBatchJob(context, queue, entry);
        case hkpDynamicsJob::INTEGRATE_MOTIONS:
            return integrateMotionsJob(context, queue, entry);
        case hkpDynamicsJob::BROAD_PHASE:
            return broadPhaseJob(context, queue, entry);
        case hkpDynamicsJob::NARROW_PHASE:
            return narrowPhaseJob(context, queue, entry);
        case hkpDynamicsJob::POST_COLLIDE:
            return postCollideJob(context, queue, entry);
        case hkpDynamicsJob::NARROW_PHASE_TOI:
            return narrowPhaseToiJob(context, queue, entry);
        default:
            // No work of its own (the set-up record, or a kind this loop does not know): handed back.
            return finish(context, queue, entry);
    }
}
