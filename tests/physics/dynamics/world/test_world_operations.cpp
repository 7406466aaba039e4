/*
 * Checks how calls on an hkpWorld behave while its critical operations are locked: most tests
 * lock, make a call, look at the pending records, unlock, and look again. A call made under the
 * lock is stored as a record in the world's queue, and the unlock that ends the lock runs the
 * records unless execution is blocked. Reference counts serve as the evidence of ownership,
 * because a stored record holds a reference on its object until it has run or is dropped. The
 * fixtures release the world first and then expect the test's own reference to be the last one on
 * each object.
 */
#include "../island/hkpIslandTestUtil.h"

#include "physics/collide/util/hkAabb.h"
#include "physics/collide/world/hkpConstraintInstance.h"
#include "physics/constraint/joint/hkpJointConstraintData.h"
#include "physics/dynamics/phantom/hkpPhantom.h"
#include "physics/dynamics/world/hkpAction.h"
#include "physics/dynamics/world/hkpWorldOperationQueue.h"

#include <cstring>
#include <functional>

namespace
{
// Several callbacks share one log, so the order in which the queue ran them can be compared as a
// single list of strings. The log is held by raw pointer and must outlive the callback.
struct RecordingCallback : hkpWorldOperationUserCallback
{
    RecordingCallback(std::vector<std::string>* log, std::string name) : m_log(log), m_name(std::move(name))
    {
    }
    void worldOperationUserCallback(hkUlong data) override
    {
        m_log->push_back(m_name + " " + std::to_string(data));
        // The hook runs after the entry is logged, so whatever it queues can only appear later in
        // the log than this callback's own line.
        if (m_then) m_then();
    }
    std::vector<std::string>* m_log;
    std::string m_name;
    std::function<void()> m_then;
};

// Builds the record without taking a reference on the callback; the reference is taken by
// queueOperation, which is why the count of a callback goes from 1 to 2 when its record is queued.
hkpWorldOperation::BaseOperation userOperation(hkpWorldOperationUserCallback* callback, hkUlong data)
{
    hkpWorldOperation::BaseOperation op;
    op.m_type = hkpWorldOperation::USER_CALLBACK;
    op.m_object = callback;
    op.m_word = data;
    return op;
}
} // namespace

// Keeps one body inside the world and one outside. At the start of a test m_body has two
// references, the test's and the world's, and m_other has just the test's; the counts expected
// below build on these numbers.
class hkpWorldOperationTest : public hkpWorldTest
{
protected:
    void SetUp() override
    {
        hkpWorldTest::SetUp();
        m_world = new hkpWorld(hkpTestEngineWorldCinfo());
        m_body = makeBody();
        m_world->addEntity(m_body);
        m_other = makeBody();
    }
    void TearDown() override
    {
        // The world must go before the counts are read: its release gives up its reference on the
        // bodies and those of records still queued. A count other than 1 afterwards means that a
        // reference was leaked or released twice.
        m_world->removeReference();
        EXPECT_EQ(m_body->getReferenceCount(), 1);
        EXPECT_EQ(m_other->getReferenceCount(), 1);
        m_body->removeReference();
        m_other->removeReference();
        hkpWorldTest::TearDown();
    }

    hkpWorld* m_world = nullptr;
    hkpRigidBody* m_body = nullptr;
    hkpRigidBody* m_other = nullptr;
};

// Each lock-safe call queues while the world is locked and takes effect at the unlock, with every
// reference it took given back.
TEST_F(hkpWorldOperationTest, LockSafeBodyCallsQueueAndRunAtUnlock)
{
    // Pairs a call with a test of its effect. The test must be false after the call and true after
    // the unlock, so each effect has to differ from the state the body is in beforehand.
    struct Case
    {
        const char* name;
        void (*call)(hkpRigidBody*, hkpTestBoxShape*);
        bool (*done)(hkpRigidBody*, hkpTestBoxShape*);
    };
    // All cases run on the same m_body in this order. Only velocities and the shape are put back
    // between them, so the body stays at (4, 5, 6) after the first case.
    const Case cases[] = {
        {"set position and rotation",
         [](hkpRigidBody* b, hkpTestBoxShape*)
         { b->setPositionAndRotationLockSafe(hkVector4(4, 5, 6), hkQuaternion(0, 0, 0, 1)); },
         [](hkpRigidBody* b, hkpTestBoxShape*) { return b->getPosition()(2) == 6.0f; }},
        {"linear velocity",
         [](hkpRigidBody* b, hkpTestBoxShape*) { b->setLinearVelocity(hkVector4(1, 0, 0)); },
         [](hkpRigidBody* b, hkpTestBoxShape*) { return b->getLinearVelocity()(0) == 1.0f; }},
        {"angular velocity",
         [](hkpRigidBody* b, hkpTestBoxShape*) { b->setAngularVelocity(hkVector4(0, 2, 0)); },
         [](hkpRigidBody* b, hkpTestBoxShape*) { return b->getAngularVelocity()(1) == 2.0f; }},
        {"linear impulse",
         [](hkpRigidBody* b, hkpTestBoxShape*) { b->applyLinearImpulse(hkVector4(0, 0, 3)); },
         [](hkpRigidBody* b, hkpTestBoxShape*) { return b->getLinearVelocity()(2) > 0.0f; }},
        {"point impulse",
         [](hkpRigidBody* b, hkpTestBoxShape*)
         { b->applyPointImpulse(hkVector4(0, 3, 0), hkVector4(1, 0, 0)); },
         [](hkpRigidBody* b, hkpTestBoxShape*) { return b->getAngularVelocity()(2) != 0.0f; }},
        {"angular impulse",
         [](hkpRigidBody* b, hkpTestBoxShape*) { b->applyAngularImpulse(hkVector4(1, 0, 0)); },
         [](hkpRigidBody* b, hkpTestBoxShape*) { return b->getAngularVelocity()(0) > 0.0f; }},
        {"set shape", [](hkpRigidBody* b, hkpTestBoxShape* s) { b->setShape(s); },
         [](hkpRigidBody* b, hkpTestBoxShape* s) { return b->getShape() == s; }},
    };
    for (const Case& c : cases)
    {
        // A new shape for each case: the body cannot hold it already, so the shape test is false
        // before the unlock, and its count starts from the test's reference alone.
        hkpTestBoxShape* shape = new hkpTestBoxShape(hkVector4(1, 1, 1));
        // Clears what the previous case left behind; a leftover velocity could satisfy the next
        // test before the queued call had run.
        m_body->setLinearVelocity(hkVector4(0, 0, 0));
        m_body->setAngularVelocity(hkVector4(0, 0, 0));
        // Baselines are read before the lock, so a reference taken by the record and not given
        // back shows up as a difference after the unlock.
        const int bodyRefs = m_body->getReferenceCount();
        const int shapeRefs = shape->getReferenceCount();
        m_world->lockCriticalOperations();
        c.call(m_body, shape);
        EXPECT_FALSE(c.done(m_body, shape)) << c.name;
        EXPECT_EQ(m_world->m_pendingOperationsCount, 1) << c.name;
        m_world->unlockCriticalOperations();
        EXPECT_TRUE(c.done(m_body, shape)) << c.name;
        EXPECT_EQ(m_world->m_pendingOperationsCount, 0) << c.name;
        EXPECT_EQ(m_body->getReferenceCount(), bodyRefs) << c.name;
        // After the set shape case the body itself holds the shape. Going back to m_box makes it
        // let go, so the shape's count can be compared with its baseline; the world is unlocked
        // here, so the change needs no queue.
        m_body->setShape(m_box);
        EXPECT_EQ(shape->getReferenceCount(), shapeRefs) << c.name;
        shape->removeReference();
    }
}

TEST_F(hkpWorldOperationTest, TransformSettersMoveAtOnceAndQueueOnlyTheBroadPhaseUpdate)
{
    m_world->lockCriticalOperations();
    // Unlike setPositionAndRotationLockSafe in the test above, this setter writes the position
    // under the lock, and only the follow-up work in the broad phase waits for the unlock.
    m_body->setPosition(hkVector4(7, 0, 0));
    EXPECT_EQ(m_body->getPosition()(0), 7.0f);
    // An assertion that stops the test, because the next check reads element 0 of the array.
    ASSERT_EQ(m_world->m_pendingOperations->m_pending.getSize(), 1);
    EXPECT_EQ(m_world->m_pendingOperations->m_pending[0].m_type,
              hkpWorldOperation::UPDATE_BROAD_PHASE_AFTER_MOVE);
    // Three references: the test's, the world's and that of the queued update. Running the update
    // gives the last one back, which leaves 2.
    EXPECT_EQ(m_body->getReferenceCount(), 3);
    m_world->unlockCriticalOperations();
    EXPECT_EQ(m_body->getReferenceCount(), 2);
    EXPECT_EQ(m_world->m_pendingOperationsCount, 0);
}

TEST_F(hkpWorldOperationTest, AddAndRemoveQueuedWhileLockedRunOrAreSkipped)
{
    // A queued add runs at the unlock and takes the next uid; the world ends with one reference.
    m_world->lockCriticalOperations();
    // Null tells the caller that the add was deferred, so the result cannot be used as proof that
    // the entity is in the world.
    EXPECT_EQ(m_world->addEntity(m_other), nullptr);
    EXPECT_EQ(m_other->getWorld(), nullptr);
    // The second reference belongs to the record and keeps the entity alive until the unlock.
    // After the unlock the count is 2 again, but the second one is then the world's.
    EXPECT_EQ(m_other->getReferenceCount(), 2);
    m_world->unlockCriticalOperations();
    EXPECT_EQ(m_other->getWorld(), static_cast<hkpEntityWorldInterface*>(m_world));
    EXPECT_EQ(m_other->getUid(), m_body->getUid() + 1);
    EXPECT_EQ(m_other->getReferenceCount(), 2);

    // A queued removal of an entity that is removed directly before the unlock is skipped.
    m_world->lockCriticalOperations();
    // False because the entity is still in the world; the removal is only queued.
    EXPECT_FALSE(m_world->removeEntity(m_other));
    // The lock count is set by hand because unlockCriticalOperations would run the queued removal.
    // With the count at 0 the next removeEntity acts directly, and the block keeps the queue from
    // being run meanwhile. Putting the count back to 1 afterwards makes the unlock below balanced
    // and lets it run the queue.
    m_world->m_criticalOperationsLockCount = 0;
    m_world->blockExecutingPendingOperations(true);
    EXPECT_TRUE(m_world->removeEntity(m_other));
    m_world->blockExecutingPendingOperations(false);
    m_world->m_criticalOperationsLockCount = 1;
    EXPECT_EQ(m_other->getReferenceCount(), 2); // the queue's reference
    // The stored removal now meets an entity that has already left the world. It must do nothing
    // except give back its reference, which takes the count from 2 to 1.
    m_world->unlockCriticalOperations();
    EXPECT_EQ(m_other->getWorld(), nullptr);
    EXPECT_EQ(m_other->getReferenceCount(), 1);
}

TEST_F(hkpWorldOperationTest, ReferenceKindsActAtOnceAndNeverStayQueued)
{
    m_world->lockCriticalOperations();
    // The count changes from 1 to 2 and back to 1 while the world is still locked, so neither call
    // waits for the unlock. The test's own reference keeps the count above zero throughout.
    m_other->addReferenceLockSafe();
    EXPECT_EQ(m_other->getReferenceCount(), 2);
    m_other->removeReferenceLockSafe();
    EXPECT_EQ(m_other->getReferenceCount(), 1);
    EXPECT_EQ(m_world->m_pendingOperationsCount, 0);
    EXPECT_TRUE(m_world->m_pendingOperations->m_pending.isEmpty());
    m_world->unlockCriticalOperations();
}

TEST_F(hkpWorldOperationTest, OperationsQueuedWhileExecutingRunBeforeTheNextOuterRecord)
{
    std::vector<std::string> log;
    RecordingCallback* first = new RecordingCallback(&log, "first");
    RecordingCallback* second = new RecordingCallback(&log, "second");
    RecordingCallback* nested = new RecordingCallback(&log, "nested");
    hkpWorld* world = m_world;
    first->m_then = [world, nested]()
    {
        // The executor runs with the lock count at 0: lock to make the call queue.
        world->lockCriticalOperations();
        // Execution is blocked before the unlock, so that the unlock leaves the nested record
        // queued instead of running it inside this hook. The run already in progress picks it up
        // once the hook returns, ahead of the record for the second callback.
        world->blockExecutingPendingOperations(true);
        world->queueOperation(userOperation(nested, 7));
        world->unlockCriticalOperations();
        world->blockExecutingPendingOperations(false);
    };
    m_world->lockCriticalOperations();
    m_world->queueOperation(userOperation(first, 1));
    m_world->queueOperation(userOperation(second, 2));
    EXPECT_EQ(first->getReferenceCount(), 2);
    m_world->unlockCriticalOperations();
    // The nested record was queued last, yet runs in the middle: work caused by a record is
    // finished before the next record of the outer run starts.
    EXPECT_EQ(log, (std::vector<std::string>{"first 1", "nested 7", "second 2"}));
    EXPECT_EQ(first->getReferenceCount(), 1);
    EXPECT_EQ(nested->getReferenceCount(), 1);
    EXPECT_EQ(m_world->m_pendingOperationQueueCount, 1);
    first->removeReference();
    second->removeReference();
    nested->removeReference();
}

TEST_F(hkpWorldOperationTest, BlockedExecutionLeavesTheQueueForLater)
{
    m_world->blockExecutingPendingOperations(true);
    m_world->lockCriticalOperations();
    m_body->setLinearVelocity(hkVector4(5, 0, 0));
    m_world->unlockCriticalOperations();
    EXPECT_EQ(m_world->m_pendingOperationsCount, 1);
    EXPECT_EQ(m_body->getLinearVelocity()(0), 0.0f);
    m_world->blockExecutingPendingOperations(false);
    // The lock count is already 0, so no unlock is left to start the run. After a block is lifted
    // here, the queue is run by an explicit call.
    m_world->executePendingOperations();
    EXPECT_EQ(m_body->getLinearVelocity()(0), 5.0f);
}

TEST_F(hkpWorldOperationTest, BatchesAreCopiedWithAReferenceOnEachElement)
{
    hkpRigidBody* third = makeBody();
    hkpEntity* batch[2] = {m_other, third};
    m_world->lockCriticalOperations();
    m_world->addEntityBatch(batch, 2, 1);
    batch[0] = batch[1] = nullptr; // the queue keeps its own copy
    // The element's reference is taken when the batch is queued, not when it runs, so the caller
    // may drop its own pointers right after the call.
    EXPECT_EQ(m_other->getReferenceCount(), 2);
    m_world->unlockCriticalOperations();
    EXPECT_NE(m_other->getWorld(), nullptr);
    EXPECT_NE(third->getWorld(), nullptr);
    EXPECT_EQ(third->getReferenceCount(), 2);
    // TearDown knows nothing of this body, so the test takes it out of the world and releases it
    // itself.
    m_world->removeEntity(third);
    third->removeReference();
}

TEST_F(hkpWorldOperationTest, QueueDestroyedWithRecordsReleasesTheirReferences)
{
    // There is no matching unlock on purpose. The add must never run, and m_other must still come
    // back from 2 references to 1 when the world is destroyed.
    m_world->lockCriticalOperations();
    m_world->addEntity(m_other);
    m_world->queueOperation(hkpWorldOperation::BaseOperation()); // kind 0: stored, does nothing
    EXPECT_EQ(m_other->getReferenceCount(), 2);
    // Left locked: the world drops the records unexecuted (TearDown checks the references).
}

namespace
{
// Its handler only counts and does not take the action out of the world, so a walk that waited for
// the action to leave by itself would never end.
struct StubbornAction : hkpAction
{
    void entityRemovedCallback(hkpEntity*) override { ++calls; }
    int calls = 0;
};
} // namespace

TEST_F(hkpWorldOperationTest, EntityRemovedFiringEndsEvenWhenAnActionDoesNotLeave)
{
    // The handler cannot remove the action while the world is locked; the firing takes it off the
    // entity's list itself, so the walk ends.
    StubbornAction* action = new StubbornAction();
    // Put straight into the entity's list, not through addAction, so the world takes no reference
    // and the test owns the only one. The pointer must therefore be off the list before the action
    // is released below.
    m_body->m_actions.pushBack(action);
    m_world->removeEntity(m_body);
    EXPECT_EQ(action->calls, 1);
    EXPECT_EQ(m_body->m_actions.getSize(), 0);
    action->removeReference();
    // Restores the state that SetUp made, with m_body in the world.
    m_world->addEntity(m_body);
}

namespace
{
// Refuses blocks larger than the thread memory's own size classes.
class NoLargeBlocksMemory : public hkMallocMemory
{
public:
    void* allocateChunk(int nbytes, int memClass) override
    {
        // Exactly 8192 bytes still succeed, so the world and body of the test can be built. With
        // 8-byte pointers a batch of 1100 needs 8800 bytes and gets null.
        return nbytes > 8192 ? nullptr : hkMallocMemory::allocateChunk(nbytes, memClass);
    }
};

// The name in front of each entry tells which of several listeners on one entity was called, so
// the log shows their order as well as the event.
struct CountingActivationListener : hkpEntityActivationListener
{
    CountingActivationListener(std::vector<std::string>* log, std::string name)
        : m_log(log), m_name(std::move(name))
    {
    }
    void entityDeactivatedCallback(hkpEntity*) override { m_log->push_back(m_name + " deactivated"); }
    void entityActivatedCallback(hkpEntity*) override { m_log->push_back(m_name + " activated"); }
    std::vector<std::string>* m_log;
    std::string m_name;
};
} // namespace

TEST(hkpWorldOperationMemoryTest, FailedBatchCopyIsReportedAndNothingIsQueued)
{
    // Uses no fixture, because the replacement memory has to be in place before the thread memory
    // and the world objects are created from it.
    NoLargeBlocksMemory* memory = new NoLargeBlocksMemory();
    hkMemory::replaceInstance(memory);
    // Gives up the test's own reference at once. The memory stays installed and in use until
    // replaceInstance(nullptr) at the end of the test.
    memory->removeReference();
    {
        // The inner scope makes the thread memory, the recorder and the batch go away before the
        // memory instance is replaced.
        hkScopedThreadMemory thread(memory);
        hkMessageRecorder messages;
        hkpTestBoxShape* box = new hkpTestBoxShape(hkVector4(0.5f, 0.5f, 0.5f));
        hkpRigidBodyCinfo info;
        info.m_shape = box;
        hkpRigidBody* body = new hkpRigidBody(info);
        hkpWorld* world = new hkpWorld(hkpWorldCinfo());

        // 1100 pointers need more than the largest size class: the copy fails.
        std::vector<hkpEntity*> batch(1100, body);
        world->lockCriticalOperations();
        world->addEntityBatch(batch.data(), int(batch.size()), 1);
        EXPECT_EQ(world->m_pendingOperationsCount, 0);
        // Still only the test's reference: the failed copy leaves none behind on the elements,
        // although the same body was listed 1100 times.
        EXPECT_EQ(body->getReferenceCount(), 1);
        int reports = 0;
        // Messages are filtered by id, so unrelated ones do not matter. One failed call must give
        // one report, not one for each element.
        for (const hkMessageRecorder::Message& m : messages.messages())
            if (m.id == hkpWorldOperationQueue::BATCH_COPY_FAILED_ID) ++reports;
        EXPECT_EQ(reports, 1);
        world->unlockCriticalOperations();
        EXPECT_EQ(body->getWorld(), nullptr);

        world->removeReference();
        body->removeReference();
        box->removeReference();
    }
    hkMemory::replaceInstance(nullptr);
}

TEST_F(hkpWorldOperationTest, IslandActivationFiresIslandThenEntityListenersWithTheWorldLocked)
{
    std::vector<std::string> log;
    // Both listeners live on the stack while the body outlives the function, so they have to be
    // unregistered before the test returns. They are added as first, second and called as second,
    // first: the entity's listeners are walked from the last added to the first.
    CountingActivationListener first(&log, "first"), second(&log, "second");
    m_body->addActivationListener(&first);
    m_body->addActivationListener(&second);
    struct IslandListener : hkpIslandActivationListener
    {
        void islandActivatedCallback(hkpSimulationIsland*) override
        {
            log->push_back("island activated");
            // The lock has to be sampled inside the callback, since it is already released when
            // fireIslandActivated returns.
            locked = world->areCriticalOperationsLocked();
        }
        std::vector<std::string>* log;
        hkpWorld* world;
        bool locked = false;
    } island;
    // The listener has no constructor, so both pointers must be set before it is registered and
    // can be called.
    island.log = &log;
    island.world = m_world;
    m_world->addIslandActivationListener(&island);
    // The event is fired directly, so the island does not have to be put to sleep and woken to get
    // the callbacks.
    m_world->fireIslandActivated(m_body->getSimulationIsland());
    EXPECT_EQ(log, (std::vector<std::string>{"island activated", "second activated", "first activated"}));
    EXPECT_TRUE(island.locked);
    EXPECT_FALSE(m_world->areCriticalOperationsLocked());
    m_world->removeIslandActivationListener(&island);
    m_body->removeActivationListener(&first);
    m_body->removeActivationListener(&second);
}

TEST_F(hkpWorldOperationTest, BlocksCarriedByOperationsAreCopiedOrTakenAndFreedAfterwards)
{
    // Kind 17 copies the caller's box; kind 31 takes a block the caller made; both are freed after the
    // run (the sanitizer build checks for leaks). A kind-17 record without a box is refused.
    alignas(16) hkReal box[8] = {0, 0, 0, 0, 1, 1, 1, 0};
    hkpWorldOperation::BaseOperation update;
    update.m_type = hkpWorldOperation::PHANTOM_UPDATE_BROAD_PHASE;
    // m_other is a rigid body outside the world. The test looks at the copied box and the
    // reference on the object, not at the effect of a broad phase update.
    update.m_object = m_other;
    update.m_pointer = box;
    hkpWorldOperation::BaseOperation region;
    region.m_type = hkpWorldOperation::ACTIVATE_REGION;
    // Queueing the record hands this block over, so the test does not free it. It is allocated
    // with the size and memory class that belong to operation blocks.
    region.m_block = hkThreadMemory::getInstance().allocateChunk(hkpWorldOperation::BLOCK_SIZE,
                                                                 hkpWorldOperation::MEMORY_CLASS_BLOCK);
    memcpy(region.m_block, box, sizeof(box));
    // Differs from the accepted update only in the missing box, so the refusal can have no other
    // cause.
    hkpWorldOperation::BaseOperation noBox = update;
    noBox.m_pointer = nullptr;

    m_world->lockCriticalOperations();
    m_world->queueOperation(update);
    m_world->queueOperation(region);
    m_world->queueOperation(noBox);
    // Two of the three records were accepted. The refused one also names m_other but takes no
    // reference, so the count on m_other is 2 and not 3.
    EXPECT_EQ(m_world->m_pendingOperationsCount, 2);
    EXPECT_EQ(m_other->getReferenceCount(), 2);
    EXPECT_EQ(messagesWithId(hkpWorldOperationQueue::BOX_COPY_FAILED_ID).size(), 1u);
    box[0] = 99.0f; // the queue holds its own copy
    EXPECT_EQ(static_cast<const hkReal*>(m_world->m_pendingOperations->m_pending[0].m_pointer)[0], 0.0f);
    m_world->unlockCriticalOperations();
    EXPECT_EQ(m_other->getReferenceCount(), 1);
}

TEST_F(hkpWorldOperationTest, CollectedIslandMergesAreSortedByIslandAndRunFirst)
{
    // With m_body these make three separate islands. The sort is by island index, so at least
    // three are needed to tell apart an order by first island from an order by second.
    hkpRigidBody* b1 = makeBody();
    hkpRigidBody* b2 = makeBody();
    // Apart, so that the broad phase joins nothing.
    b1->setPosition(hkVector4(10.0f, 0.0f, 0.0f));
    b2->setPosition(hkVector4(20.0f, 0.0f, 0.0f));
    m_world->addEntity(b1);
    m_world->addEntity(b2);
    hkpRigidBody* b0 = m_body;
    // The order expected after the sort is worked out from these indices, so the test stops if the
    // islands are numbered otherwise.
    ASSERT_EQ(b0->getSimulationIsland()->m_storageIndex, 0);
    ASSERT_EQ(b1->getSimulationIsland()->m_storageIndex, 1);
    ASSERT_EQ(b2->getSimulationIsland()->m_storageIndex, 2);
    auto merge = [](hkpEntity* a, hkpEntity* b)
    {
        hkpWorldOperation::BaseOperation op;
        op.m_type = hkpWorldOperation::ISLAND_MERGE;
        op.m_object = a;
        op.m_secondObject = b;
        return op;
    };
    std::vector<std::string> log;
    RecordingCallback* callback = new RecordingCallback(&log, "callback");

    hkpWorldOperationQueue* queue = m_world->m_pendingOperations;
    // While this is set, merge records go to the list m_islandMerges and other kinds still go to
    // m_pending. It has to be set before the merges are queued.
    queue->m_collectIslandMerges = 1;
    m_world->lockCriticalOperations();
    m_world->queueOperation(userOperation(callback, 0));
    m_world->queueOperation(merge(b2, b0));
    m_world->queueOperation(merge(b1, b2));
    m_world->queueOperation(merge(b1, b0));
    EXPECT_EQ(queue->m_pending.getSize(), 1);
    ASSERT_EQ(queue->m_islandMerges.getSize(), 3);
    // The pending count covers both lists: one callback and three merges make 4.
    EXPECT_EQ(m_world->m_pendingOperationsCount, 4);
    // b1 has the test's reference, the world's, and one from each of the two merges that name it.
    // Both entities of a merge are held, not just the first.
    EXPECT_EQ(b1->getReferenceCount(), 4);

    // Sorts a copy, so the queue's own list stays in the order of the calls until the unlock deals
    // with it.
    hkArray<hkpWorldOperation::BaseOperation> sorted = queue->m_islandMerges;
    hkpWorldOperationQueue::sortIslandMerges(sorted);
    // By island index the merges were queued as (2, 0), (1, 2), (1, 0). They are ordered by the
    // first entity's island and then by the second's, which gives (1, 0), (1, 2), (2, 0).
    EXPECT_EQ(sorted[0].m_object, b1);
    EXPECT_EQ(sorted[0].m_secondObject, b0);
    EXPECT_EQ(sorted[1].m_object, b1);
    EXPECT_EQ(sorted[1].m_secondObject, b2);
    EXPECT_EQ(sorted[2].m_object, b2);

    m_world->unlockCriticalOperations();
    queue->m_collectIslandMerges = 0;
    EXPECT_TRUE(queue->m_islandMerges.isEmpty());
    EXPECT_EQ(log, std::vector<std::string>{"callback 0"});
    // The merge references are gone, and the test's and the world's remain.
    EXPECT_EQ(b1->getReferenceCount(), 2);
    EXPECT_EQ(b2->getReferenceCount(), 2);
    m_world->removeEntity(b1);
    m_world->removeEntity(b2);
    b1->removeReference();
    b2->removeReference();
    callback->removeReference();
}

namespace
{
// Counts the added and removed callbacks of every kind of object.
struct MembershipCounter : hkpEntityListener, hkpConstraintListener, hkpActionListener, hkpPhantomListener
{
    void entityAddedCallback(hkpEntity*) override { ++added; }
    void entityRemovedCallback(hkpEntity*) override { ++removed; }
    void constraintAddedCallback(hkpConstraintInstance*) override { ++added; }
    void constraintRemovedCallback(hkpConstraintInstance*) override { ++removed; }
    void actionAddedCallback(hkpAction*) override { ++added; }
    void actionRemovedCallback(hkpAction*) override { ++removed; }
    void phantomAddedCallback(hkpPhantom*) override { ++added; }
    void phantomRemovedCallback(hkpPhantom*) override { ++removed; }
    // One pair of counters serves all kinds, which works because a run changes the membership of a
    // single object. The counters have to be reset before each run.
    int added = 0;
    int removed = 0;
};

// One object of each kind that can be added to and removed from the world, with its single and batch
// forms of both operations.
class LockedPairScene : public hkpWorldTest
{
public:
    // Only m_a and m_b enter the world here, because the constraint and the action are built on
    // them and those two bodies stay in throughout. The constraint, the action, the phantom and
    // m_c start outside and are the objects under test.
    void SetUp() override
    {
        hkpWorldTest::SetUp();
        m_world = new hkpWorld(hkpTestEngineWorldCinfo());
        // Far apart: no contact constraint comes or goes beside the ones under test.
        m_a = makeBody();
        m_b = makeBody();
        m_c = makeBody();
        m_a->setPosition(hkVector4(0, 0, 0));
        m_b->setPosition(hkVector4(20, 0, 0));
        m_c->setPosition(hkVector4(40, 0, 0));
        m_world->addEntity(m_a);
        m_world->addEntity(m_b);
        m_data = new hkpLimitedHingeConstraintData();
        m_constraint = new hkpConstraintInstance(m_a, m_b, m_data, 1);
        m_action = new hkpTestPairAction(m_a, m_b);
        hkAabb box;
        box.m_min.set(60, 0, 0);
        box.m_max.set(61, 1, 1);
        m_phantom = new hkpAabbPhantom(box);
        // The world keeps a pointer to m_counter, a member of the fixture. It needs no
        // unregistering, because TearDown releases the world while the fixture still exists.
        m_world->addEntityListener(&m_counter);
        m_world->addConstraintListener(&m_counter);
        m_world->addActionListener(&m_counter);
        m_world->addPhantomListener(&m_counter);
    }
    void TearDown() override
    {
        m_world->removeReference();
        // The constraint and the action come before the bodies they were built on, so any
        // reference they hold on a body is gone when that body's count is checked.
        for (hkReferencedObject* o :
             {static_cast<hkReferencedObject*>(m_constraint), static_cast<hkReferencedObject*>(m_action),
              static_cast<hkReferencedObject*>(m_phantom), static_cast<hkReferencedObject*>(m_a),
              static_cast<hkReferencedObject*>(m_b), static_cast<hkReferencedObject*>(m_c)})
        {
            EXPECT_EQ(o->getReferenceCount(), 1);
            o->removeReference();
        }
        m_data->removeReference();
        hkpWorldTest::TearDown();
    }

    hkpWorld* m_world = nullptr;
    hkpRigidBody* m_a = nullptr;
    hkpRigidBody* m_b = nullptr;
    hkpRigidBody* m_c = nullptr;
    hkpLimitedHingeConstraintData* m_data = nullptr;
    hkpConstraintInstance* m_constraint = nullptr;
    hkpTestPairAction* m_action = nullptr;
    hkpAabbPhantom* m_phantom = nullptr;
    MembershipCounter m_counter;
};
} // namespace

// Any two or three adds and removes of one object, each in its single or batch form, made while the
// world is locked, end as the same calls made one after the other: the object is in the world exactly
// when the last call was an add, every call that changed membership fired its callback once, and only
// the world's reference is left. A model of membership, not the world, gives what to expect.
TEST_F(LockedPairScene, OperationsOnOneObjectWhileLockedEndAsTheCallsMadeOneAfterTheOther)
{
    // Describes one kind of object through plain functions, so the same loop can drive all kinds.
    // Where hasBatch is false the functions ignore the batch flag, and sequences that contain a
    // batch call are skipped.
    struct Kind
    {
        const char* name;
        hkReferencedObject* (*object)(LockedPairScene&);
        bool (*in)(LockedPairScene&);
        void (*add)(LockedPairScene&, bool batch);
        void (*remove)(LockedPairScene&, bool batch);
        bool hasBatch;
    };
    const Kind kinds[] = {
        {"entity", [](LockedPairScene& s) -> hkReferencedObject* { return s.m_c; },
         [](LockedPairScene& s)
         { return s.m_c->getWorld() == static_cast<hkpEntityWorldInterface*>(s.m_world); },
         [](LockedPairScene& s, bool batch)
         {
             // The batch call wants an array of hkpEntity pointers, so this local acts as an array
             // of one. It may go out of scope while the call is still queued, as the queue copies
             // the batch.
             hkpEntity* e = s.m_c;
             if (batch)
                 s.m_world->addEntityBatch(&e, 1, hkpRigidBody::HK_ENTITY_ACTIVATION_DO_ACTIVATE);
             else
                 s.m_world->addEntity(e);
         },
         [](LockedPairScene& s, bool batch)
         {
             hkpEntity* e = s.m_c;
             if (batch)
                 s.m_world->removeEntityBatch(&e, 1);
             else
                 s.m_world->removeEntity(e);
         },
         true},
        {"constraint", [](LockedPairScene& s) -> hkReferencedObject* { return s.m_constraint; },
         [](LockedPairScene& s) { return s.m_constraint->getOwner() != nullptr; },
         [](LockedPairScene& s, bool) { s.m_world->addConstraint(s.m_constraint); },
         [](LockedPairScene& s, bool) { s.m_world->removeConstraint(s.m_constraint); }, false},
        {"action", [](LockedPairScene& s) -> hkReferencedObject* { return s.m_action; },
         [](LockedPairScene& s) { return s.m_action->m_world == s.m_world; },
         [](LockedPairScene& s, bool) { s.m_world->addAction(s.m_action); },
         [](LockedPairScene& s, bool) { s.m_world->removeAction(s.m_action); }, false},
        {"phantom", [](LockedPairScene& s) -> hkReferencedObject* { return s.m_phantom; },
         [](LockedPairScene& s)
         {
             // Membership is recorded both in the world's list and in the phantom itself. Each
             // time it is read, the two are also checked against each other.
             const bool listed = s.m_world->getPhantoms().indexOf(s.m_phantom) >= 0;
             EXPECT_EQ(listed, s.m_phantom->getWorld() == static_cast<hkpEntityWorldInterface*>(s.m_world));
             return listed;
         },
         [](LockedPairScene& s, bool batch)
         {
             hkpPhantom* p = s.m_phantom;
             if (batch)
                 s.m_world->addPhantomBatch(&p, 1);
             else
                 s.m_world->addPhantom(p);
         },
         [](LockedPairScene& s, bool batch)
         {
             hkpPhantom* p = s.m_phantom;
             if (batch)
                 s.m_world->removePhantomBatch(&p, 1);
             else
                 s.m_world->removePhantom(p);
         },
         true},
    };
    // Each call: add or remove, single or batch.
    struct Call
    {
        bool add;
        bool batch;
    };
    // Includes repeated adds and repeated removes, which must change nothing the second time, and
    // the triples, in which the final state depends on all three calls being run in order.
    const std::vector<std::vector<Call>> sequences = {
        {{true, false}, {false, false}},
        {{false, false}, {true, false}},
        {{true, false}, {true, false}},
        {{false, false}, {false, false}},
        {{true, true}, {false, false}},
        {{false, true}, {true, false}},
        {{true, false}, {false, true}},
        {{false, false}, {true, true}},
        {{true, true}, {false, true}},
        {{false, true}, {true, true}},
        {{false, false}, {true, false}, {false, false}},
        {{true, false}, {false, false}, {true, false}},
    };
    // Entity and phantom run all 12 sequences, and constraint and action the 6 without a batch.
    // With two starting states and with and without the lock that makes 144 runs. The unlocked
    // runs hold direct calls to the same model.
    for (const Kind& kind : kinds)
        for (const bool startIn : {false, true})
            for (const std::vector<Call>& sequence : sequences)
                for (const bool locked : {true, false})
                {
                    bool batchUsed = false;
                    for (const Call& c : sequence) batchUsed |= c.batch;
                    if (batchUsed && !kind.hasBatch) continue;
                    std::string name = std::string(kind.name) + (startIn ? " in:" : " out:");
                    for (const Call& c : sequence)
                        name += std::string(c.add ? " add" : " remove") + (c.batch ? "(batch)" : "");
                    name += locked ? ", locked" : ", unlocked";

                    // The previous run may have left the object in either state. A single call,
                    // made unlocked so that it acts at once, brings it to the wanted start.
                    if (kind.in(*this) != startIn) (startIn ? kind.add : kind.remove)(*this, false);
                    ASSERT_EQ(kind.in(*this), startIn) << name;
                    // The count without the world's reference, so that one formula fits both
                    // starts: an object that starts inside with 2 references has a base of 1, and
                    // must end at 2 if it is inside or 1 if it is outside.
                    const int baseReferences = kind.object(*this)->getReferenceCount() - (startIn ? 1 : 0);

                    // The model: membership after each call, and the calls that change it.
                    bool in = startIn;
                    // For remove, add, remove on an object that starts inside, the model counts
                    // two removals and one add and ends outside. Starting outside, the first
                    // remove changes nothing, so it counts one add and one removal.
                    int expectAdded = 0;
                    int expectRemoved = 0;
                    for (const Call& c : sequence)
                    {
                        if (c.add && !in) ++expectAdded;
                        if (!c.add && in) ++expectRemoved;
                        in = c.add;
                    }

                    // Reset after the object was brought to its starting state, since that step
                    // can fire a callback of its own.
                    m_counter.added = m_counter.removed = 0;
                    if (locked) m_world->lockCriticalOperations();
                    for (const Call& c : sequence) (c.add ? kind.add : kind.remove)(*this, c.batch);
                    if (locked)
                    {
                        EXPECT_EQ(kind.in(*this), startIn) << name << ": nothing changes before the unlock";
                        m_world->unlockCriticalOperations();
                    }
                    EXPECT_EQ(kind.in(*this), in) << name;
                    EXPECT_EQ(m_counter.added, expectAdded) << name;
                    EXPECT_EQ(m_counter.removed, expectRemoved) << name;
                    EXPECT_EQ(kind.object(*this)->getReferenceCount(), baseReferences + (in ? 1 : 0)) << name;
                    EXPECT_EQ(m_world->m_pendingOperationsCount, 0) << name;
                }
    // The last sequence ends with an add, so the objects are normally still in the world here.
    // They are taken out by direct calls before TearDown.
    if (m_constraint->getOwner()) m_world->removeConstraint(m_constraint);
    if (m_action->m_world) m_world->removeAction(m_action);
    if (m_phantom->getWorld()) m_world->removePhantom(m_phantom);
    if (m_c->getWorld()) m_world->removeEntity(m_c);
}
