// An island's constraints cut into Jacobian build tasks and solver batches for a solve spread over jobs.
// Constraints are placed in passes: within one pass no two constraints share a body of the island (a body
// outside it, such as a fixed body, addresses the shared record 0), and each pass is one solver batch cut
// into tasks of about equal size, at most MAX_TASK_ENTRIES each; the few constraints of the last passes
// form one batch of a single task, which one job solves in pass order. So the tasks of one batch never
// share a body. Every task owns its own area of the schema stream, so tasks are built independently; the
// areas are chained in task order.
#pragma once

#include "physics/base/container/hkArray.h"
#include "physics/base/hkBaseTypes.h"

#include <atomic>

class hkpEntity;
struct hkpConstraintInternal;

struct hkpJacobianTaskEntry
{
    enum : hkUint16
    {
        OUTSIDE_ISLAND = 65535
    };
    hkpConstraintInternal* m_record;
    hkUint16 m_bodyA; // list index of body A in the island, or OUTSIDE_ISLAND
    hkUint16 m_bodyB;
    // The record's schema bytes and solver temps, kept here so that laying out the tasks reads no record.
    hkUint16 m_schemaBytes;
    hkUint16 m_numTemps;
    // Accumulator index: list index + 1, so that a body outside the island addresses record 0.
    hkUint16 accumulatorA() const { return hkUint16(m_bodyA + 1); }
    hkUint16 accumulatorB() const { return hkUint16(m_bodyB + 1); }
};

struct hkpJacobianTask
{
    // m_previousBatchTasks when the batch before has more tasks than bits: the whole batch.
    static constexpr hkUint64 ALL_PREVIOUS_BATCH_TASKS = ~hkUint64(0);

    int m_firstEntry;
    int m_numEntries;
    int m_schemaOffset; // from the stream's start; a multiple of 16
    int m_schemaBytes;  // room of the area, including its closing goto or end marker
    int m_tempOffset;   // bytes from the start of the temps
    int m_batch;
    // The tasks of the batch before that share a body of the island with this one (bit i: its i-th
    // task), or ALL_PREVIOUS_BATCH_TASKS; 0 in the first batch and in builds without conflict-free
    // batches.
    hkUint64 m_previousBatchTasks;
    // In the first batch of a conflict-free build: the tasks of the last batch (bit i: its i-th task, or
    // ALL_PREVIOUS_BATCH_TASKS) that a pass after the first waits for, those that share a body of the
    // island with this task, and with an odd number of batches the one in its place. 0 elsewhere.
    hkUint64 m_previousPassTasks;
    // The bodies (accumulator indices, in hkpJacobianTasks::m_gravityBodies) whose gravity this task
    // applies before its rows in the first pass: those whose first constraint it holds. And those (in
    // m_velocityBodies) whose velocity pass it runs after its rows in each solver step's last pass: those
    // whose last constraint it holds, in the order of its entries. A body of no constraint has both in a
    // task of the first batch, after the others. Given by giveTaskItsBodies.
    int m_firstGravityBody;
    int m_numGravityBodies;
    int m_firstVelocityBody;
    int m_numVelocityBodies;
};

// Joints of an island that a joint group of their own solves (hkpJointGroupSolver) in a solve spread over
// jobs: the joints the group can take that close no loop of the bodies it moves, in trees of bodies that
// share no body with another tree's. A tree is solved by one task of the batch that follows all others
// in every pass (after every row of its bodies in the pass, as the group's work follows the pass over the
// stream in a solve by one job), built in the Jacobian build and exported in the export pass.
struct hkpJointTree
{
    int m_firstJoint; // in hkpJacobianTasks::m_treeJoints
    int m_numJoints;
    int m_firstBody; // in hkpJacobianTasks::m_treeBodies
    int m_numBodies;
};

struct hkpSolverBatch
{
    int m_firstTask;
    int m_numTasks;
    int m_schemaOffset;
    int m_tempOffset;
    int m_next; // the following batch, -1 after the last
};

class hkpJacobianTasks
{
public:
    enum
    {
        // Most entries of a task: a pass waits, batch after batch, for the tasks of the batch before
        // that share a body with its own, so its length on many threads is about one task per batch;
        // small tasks keep that chain short (with eight threads on a pile of 3,000 bodies a pass takes
        // about 1.1 of its share of the work rather than 1.2), at the cost of a few more jobs.
        MAX_TASK_ENTRIES = 72,
        // Fewest entries of a task that shares its batch with others.
        MIN_TASK_ENTRIES = 16,
        // Constraints of this priority or more are placed after all others.
        HIGH_PRIORITY = 3,
        // Bytes behind every task's schemas for the goto to the next area or the end marker.
        AREA_CLOSE_BYTES = 16,
        // Slabs of space the accumulator slots and the constraints of a pass are ordered by.
        NUM_SPACE_BUCKETS = 64,
        // Parts of the entities whose constraint records the walk of a shared build collects one at a
        // time, whichever thread takes them.
        NUM_COLLECT_PARTS = 4,
        // Calls of orderSlotsInSpace that one layout serves while the entities stay the same.
        SPACE_LAYOUT_USES = 8
    };

    // Gives each entity its accumulator index ((i + 1) x 128 in solverData) and cuts the constraints the
    // entities master into tasks and batches. Records asking for callbacks are also listed for the
    // callback job. With conflictFreeBatches the constraints are placed in passes (batches whose
    // constraints share no body of the island, for solves spread over jobs); without, they keep the
    // order of the single-threaded island solve (the entities' records, high priorities last) in one
    // batch, which a solve by one job walks with the best locality and the same result.
    //
    // slots, when given, is the order of the accumulators (a permutation of entities, from
    // orderSlotsInSpace): the constraints are still taken in the order of entities, so the passes, and
    // every result, are those of the list order.
    //
    // With jointTrees (conflict-free builds only), the joints that joint groups take form trees
    // (hkpJointTree) solved by the tasks of a batch after all others; every other joint is placed as a
    // constraint.
    void build(hkpEntity* const* entities, int numEntities, bool conflictFreeBatches = true,
               hkpEntity* const* slots = HK_NULL, bool jointTrees = false);
    // The same build shared with other threads: beginSharedBuild gives the entities their accumulator
    // indices and opens the walk over their constraint records in NUM_COLLECT_PARTS parts; any thread may
    // then collect parts (collectParts, which answers once no part is left to take); finishSharedBuild,
    // on the thread that began, collects what is left, waits for the parts others took and makes the
    // tasks and batches. The result is build's. Other threads may only look for parts between the begin
    // and the build that follows it (build itself takes no part from them).
    void beginSharedBuild(hkpEntity* const* entities, int numEntities, bool conflictFreeBatches,
                          hkpEntity* const* slots, bool jointTrees = false);
    void collectParts();
    void finishSharedBuild();
    // The entities in slabs along the axis the island spreads most on (within a slab in list order),
    // as accumulator slots for build: the entity-slice and task jobs that threads take from the two ends
    // of a range then keep to their own part of the island. Each entity's solverData then names its slot
    // (as a build with these slots gives it). The answer stays valid until the next call.
    // The same entities in the same order keep the layout of the call before, for up to
    // SPACE_LAYOUT_USES calls: bodies move little from one step to the next, and the layout only places
    // memory (no result depends on it), while finding it again reads every body's position.
    hkpEntity* const* orderSlotsInSpace(hkpEntity* const* entities, int numEntities);
    void clear();
    // Tasks a batch of numEntries is cut into.
    static int getNumTasksOfBatch(int numEntries, bool conflictFree);

    // Gives task t of the last conflict-free build its gravity and velocity bodies and, in the first
    // batch, its waits on the pass before (see hkpJacobianTask). Each task once after the build, on any
    // threads at once.
    void giveTaskItsBodies(int t);

    // The most tasks one batch of constraints of the last build has (the batch of joint trees aside).
    int getMostTasksOfABatch() const;
    // Whether task t solves a joint tree, and which (m_trees[t - m_firstTreeTask]).
    bool isTreeTask(int t) const { return m_firstTreeTask >= 0 && t >= m_firstTreeTask; }
    int getStreamBytes() const { return m_streamBytes; }
    int getTempBytes() const { return m_tempBytes; }
    // Where each pass of the last build ends in m_entries: the entries of a pass share no body of the
    // island (the short last passes may later share one task).
    const hkArray<int>& getPassEnds() const { return m_passEnds; }

    hkArray<hkpJacobianTaskEntry> m_entries;
    hkArray<hkpJacobianTask> m_tasks;
    hkArray<hkpSolverBatch> m_batches;
    hkArray<hkpConstraintInternal*> m_callbackRecords;
    // Every task once, by its place within its batch (the batches' first tasks, ..., their last ones):
    // the jobs that build and export tasks take this order from its two ends, as the solve takes each
    // batch's tasks, so that a thread mostly builds, solves and exports the same bodies' constraints.
    hkArray<int> m_taskOrder;
    // Per task, its bodies' accumulator indices for gravity and the velocity pass (see hkpJacobianTask)
    // in a room of their own; each lists every body of the island once. Conflict-free builds only.
    hkArray<hkUint16> m_gravityBodies;
    hkArray<hkUint16> m_velocityBodies;
    // The joint trees of the last build with jointTrees, their joints (in the order of the walk over the
    // entities' records) and their bodies (list indices of the island), and the first of their tasks (-1:
    // none), one per tree in the last batch.
    hkArray<hkpJointTree> m_trees;
    hkArray<hkpJacobianTaskEntry> m_treeJoints;
    hkArray<hkUint16> m_treeBodies;
    int m_firstTreeTask = -1;

private:
    struct CollectPart
    {
        hkArray<hkpJacobianTaskEntry> m_normal;
        hkArray<hkpJacobianTaskEntry> m_high;
        hkArray<hkpConstraintInternal*> m_callbackRecords;
        hkArray<hkpJacobianTaskEntry> m_joints; // with joint trees: the part's joints, placed later
    };
    void setSlots(hkpEntity* const* entities, int numEntities, hkpEntity* const* slots);
    // Sorts the constraint records of the build's entities [begin, end) into the lists.
    void collect(int begin, int end, hkArray<hkpJacobianTaskEntry>& normal,
                 hkArray<hkpJacobianTaskEntry>& high, hkArray<hkpConstraintInternal*>& callbackRecords,
                 hkArray<hkpJacobianTaskEntry>& joints) const;
    // The joints the first numParts parts collected: those joint groups take into trees, the others into
    // the last part's lists as constraints.
    void formJointTrees(int numParts);
    // Places the lists of the first numParts parts (part 0's are m_normal, m_high and m_callbackRecords),
    // one after another, in passes and cuts them into tasks and batches.
    void place(int numParts);
    // Appends the entries of the lists (one after another) to m_entries, which has room for them, in
    // passes of constraints that share no body of the island, and the end of each pass to m_passEnds.
    // Within a pass the entries follow the slabs of m_bodyBucket (numBuckets of them).
    void placeList(const hkArray<hkpJacobianTaskEntry>* const* lists, int numLists, int numBodies,
                   int numBuckets);
    // One batch per pass (the short last passes together in one batch of one task), each cut into tasks
    // of about equal size; with conflictFree, each task's m_previousBatchTasks.
    void cutIntoTasks(bool conflictFree, int numBodies);
    void orderTasks();

    int m_streamBytes = 0;
    int m_tempBytes = 0;
    // Working lists of build, kept so that an island's build allocates nothing once they have grown.
    hkArray<hkpJacobianTaskEntry> m_normal;
    hkArray<hkpJacobianTaskEntry> m_high;
    // The build under way: its entities, slots and kind, and the parts of its walk.
    hkpEntity* const* m_buildEntities = HK_NULL;
    hkpEntity* const* m_buildSlots = HK_NULL;
    int m_numBuildEntities = 0;
    bool m_conflictFree = true;
    bool m_jointTrees = false;
    hkArray<hkpJacobianTaskEntry> m_joints; // part 0's joints
    hkArray<int> m_bodyRoot;                // per body, its parent in the union of the bodies joints join
    hkArray<int> m_treeRoot;                // per body, its parent in the union of a tree's bodies
    hkArray<int> m_rootTree;                // per tree root body, its tree
    hkArray<int> m_jointTree;               // per joint taken, its tree
    CollectPart
        m_moreParts[NUM_COLLECT_PARTS - 1]; // part 0 collects into m_normal, m_high, m_callbackRecords
    // The next part to take (NUM_COLLECT_PARTS and more: none), and the parts collected.
    std::atomic<int> m_nextPart{NUM_COLLECT_PARTS};
    std::atomic<int> m_numPartsDone{0};
    hkArray<hkUint64> m_bodyPasses; // per body, a bit for each pass that holds it
    hkArray<int> m_entryPass;       // per entry of the list being placed, its pass and slab
    hkArray<int> m_passStart;       // per pass and slab, its entries' count, then where they go
    hkArray<int> m_passEnds;
    // Per body, the last task cutIntoTasks found it in, as m_taskStamp + its index: the stamp grows past
    // every build's tasks, so that no build reads the tasks of one before it.
    hkArray<int> m_bodyTask;
    hkArray<int> m_bodyFirstTask; // per body, the first task cutIntoTasks found it in (not stamped)
    int m_taskStamp = 0;
    hkArray<hkUint64> m_orderKeys; // per task, its place in m_taskOrder's order and its index
    int m_cutStamp = 0;            // the stamp of the last cut's tasks in m_bodyTask
    int m_numCutBodies = 0;        // its bodies
    int m_mergedTask = -1;         // its task of merged last passes, or -1
    hkArray<hkpEntity*> m_slotEntities;
    hkArray<hkUint16> m_slotKeys;
    hkArray<hkpEntity*> m_layoutEntities; // the entities, in their order, m_slotEntities was laid out for
    int m_layoutUses = 0;                 // calls the layout has served
    hkArray<hkUint8> m_bodyBucket;        // per slot, its slab of space; 0 for the bodies outside
    int m_bodyBucketBodies = -1;          // the number of bodies m_bodyBucket is laid out for
};
