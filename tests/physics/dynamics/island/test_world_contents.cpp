// Operations queued while the world is locked, phantoms and the border, physics systems, and a world
// built and destroyed with everything inside.
#include "hkpIslandTestUtil.h"

#include "physics/base/memory/hkThreadMemory.h"
#include "physics/collide/world/hkpConstraintInstance.h"
#include "physics/constraint/atom/hkpConstraintAtom.h"
#include "physics/constraint/data/hkpConstraintData.h"
#include "physics/constraint/data/hkpConstraintInfo.h"
#include "physics/dynamics/phantom/hkpBroadPhaseBorder.h"
#include "physics/dynamics/phantom/hkpPhantom.h"
#include "physics/dynamics/world/hkpPhysicsSystem.h"
#include "physics/dynamics/world/hkpWorldOperationQueue.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace
{
// Adds up the data it is handed instead of counting calls. Queued once with 5 it ends at 5, so a
// callback that was dropped (0) or ran twice (10) fails the check.
struct CountingCallback : hkpWorldOperationUserCallback
{
    void worldOperationUserCallback(hkUlong data) override { calls += int(data); }
    int calls = 0;
};

// The 32-byte block a caller hands over with a pose or point-impulse operation (the executor frees it).
void* callerBlock(const hkVector4& first, const hkVector4& second)
{
    // The size and memory class have to be the ones the executor frees with, since the block goes
    // back to the thread memory from there. Each queued operation therefore needs a fresh block
    // that the test must not free or reuse.
    hkVector4* block = static_cast<hkVector4*>(hkThreadMemory::getInstance().allocateChunk(
        hkpWorldOperation::BLOCK_SIZE, hkpWorldOperation::MEMORY_CLASS_BLOCK));
    block[0] = first;
    block[1] = second;
    return block;
}

// Gives each test a world holding two bodies and one phantom, plus a spare body, a spare phantom,
// an action and a constraint that are created but not added. A test adds what it needs. TearDown
// then demands that the creator's reference is the last one left on each object, so a reference
// leaked by any test here shows up there.
class hkpWorldContentsTest : public hkpIslandTest
{
protected:
    void SetUp() override
    {
        hkpIslandTest::SetUp();
        m_world = new hkpWorld(hkpTestEngineWorldCinfo());
        // The bodies stand 10 apart on x. The phantom's box around 0 therefore takes in m_a but
        // not m_b, and the overlap tests start from that state.
        m_a = makeBodyAt(0, 0, 0);
        m_b = makeBodyAt(10, 0, 0);
        m_spare = makeBodyAt(20, 0, 0);
        m_world->addEntity(m_a);
        m_world->addEntity(m_b);
        m_phantom = new hkpAabbPhantom(hkpTestBoxAround(0, 1));
        m_sparePhantom = new hkpAabbPhantom(hkpTestBoxAround(30, 1));
        m_world->addPhantom(m_phantom);
        m_action = new hkpTestPairAction(m_a, m_b);
        m_constraint = hkpTestMakeConstraint(m_a, m_b);
    }
    void TearDown() override
    {
        // The world goes first so that it hands back its references on whatever is still inside.
        // Only then can the counts below be expected to be 1.
        m_world->removeReference();
        // The constraint holds references on its bodies: it goes first.
        hkReferencedObject* objects[] = {m_constraint, m_action,  m_a,           m_b,
                                         m_spare,      m_phantom, m_sparePhantom};
        for (hkReferencedObject* object : objects)
        {
            // The count is read just before the release, so an object that is still held by one
            // later in the list would fail here. Keep holders ahead of what they hold when adding
            // to the list.
            EXPECT_EQ(object->getReferenceCount(), 1);
            object->removeReference();
        }
        hkpIslandTest::TearDown();
    }

    hkpWorld* m_world = nullptr;
    hkpRigidBody* m_a = nullptr;
    hkpRigidBody* m_b = nullptr;
    hkpRigidBody* m_spare = nullptr;
    hkpAabbPhantom* m_phantom = nullptr;
    hkpAabbPhantom* m_sparePhantom = nullptr;
    hkpTestPairAction* m_action = nullptr;
    hkpConstraintInstance* m_constraint = nullptr;
};
} // namespace

// Takes the operation kinds one at a time: lock, queue, unlock, then check the effect. The same
// world is used throughout, so each row starts from what the rows before it left behind.
TEST_F(hkpWorldContentsTest, EveryOperationKindQueuedWhileLockedRunsAtUnlockAndReleasesItsReferences)
{
    using namespace hkpWorldOperation;
    CountingCallback* callback = new CountingCallback();
    // Declared out here because the row that uses it captures by reference. The arrays below are
    // shared by the batch add and batch remove rows in the same way.
    hkAabb phantomBox = hkpTestBoxAround(10, 1);
    hkpEntity* spareArray[] = {m_spare};
    hkpPhantom* phantomArray[] = {m_sparePhantom};
    // Fills in only the type and the object. Rows that need a payload set the other fields on the
    // returned copy before queueing it.
    auto op = [](Type type, hkReferencedObject* object)
    {
        BaseOperation o;
        o.m_type = type;
        o.m_object = object;
        return o;
    };
    // One operation kind: how to queue it and how to tell that it ran. Where done just returns
    // true, the row relies on the checks the loop makes for every kind.
    struct Row
    {
        Type type;
        std::function<void()> queue;
        std::function<bool()> done; // checked after the unlock
    };
    // The order matters. Each add is followed later by its remove, so m_spare and m_sparePhantom
    // are outside the world again when the next row adds them. Under the lock the add calls return
    // nullptr and the remove calls return false, because the change has not been made yet.
    std::vector<Row> rows = {
        {ENTITY_ADD, [&] { EXPECT_EQ(m_world->addEntity(m_spare), nullptr); },
         [&] { return m_spare->getWorld() != nullptr; }},
        {ENTITY_REMOVE, [&] { EXPECT_FALSE(m_world->removeEntity(m_spare)); },
         [&] { return m_spare->getWorld() == nullptr; }},
        {ENTITY_UPDATE_BROAD_PHASE, [&] { m_world->updateEntityBroadPhase(m_a); }, [] { return true; }},
        {RIGID_BODY_SET_MOTION_TYPE,
         [&]
         {
             // Built by hand and passed to queueOperation, as are the other rows that have no call
             // on the world of their own here. The wanted motion type travels in the first byte of
             // the payload.
             BaseOperation o = op(RIGID_BODY_SET_MOTION_TYPE, m_a);
             o.m_bytes[0] = hkpMotion::MOTION_DYNAMIC;
             o.m_bytes[1] = 1;
             m_world->queueOperation(o);
         },
         [] { return true; }},
        {WORLD_OBJECT_SET_SHAPE,
         [&]
         {
             // m_spare is out of the world at this point, since the remove row has already run.
             // The operation is thus tried on a body that has no world.
             BaseOperation o = op(WORLD_OBJECT_SET_SHAPE, m_spare);
             o.m_secondObject = m_box;
             m_world->queueOperation(o);
         },
         [&] { return m_spare->getShape() == m_box; }},
        {ENTITY_BATCH_ADD, [&] { m_world->addEntityBatch(spareArray, 1, 1); },
         [&] { return m_spare->getWorld() != nullptr; }},
        {ENTITY_BATCH_REMOVE, [&] { m_world->removeEntityBatch(spareArray, 1); },
         [&] { return m_spare->getWorld() == nullptr; }},
        {CONSTRAINT_ADD, [&] { EXPECT_EQ(m_world->addConstraint(m_constraint), nullptr); },
         [&] {
             // Being owned is not enough: a constraint also has to bring its two bodies into one
             // island, so both are checked.
             return m_constraint->getOwner() != nullptr &&
                    m_a->getSimulationIsland() == m_b->getSimulationIsland();
         }},
        {CONSTRAINT_REMOVE, [&] { EXPECT_FALSE(m_world->removeConstraint(m_constraint)); },
         [&] { return m_constraint->getOwner() == nullptr; }},
        {ACTION_ADD, [&] { EXPECT_EQ(m_world->addAction(m_action), nullptr); },
         [&] { return m_action->m_world == m_world; }},
        {ACTION_REMOVE, [&] { m_world->removeAction(m_action); },
         [&] { return m_action->m_world == nullptr; }},
        {ISLAND_MERGE,
         [&]
         {
             // Merging needs two bodies, one from each island. The second travels in
             // m_secondObject, the field the shape row uses for its shape.
             BaseOperation o = op(ISLAND_MERGE, m_a);
             o.m_secondObject = m_b;
             m_world->queueOperation(o);
         },
         [&] { return m_a->getSimulationIsland() == m_b->getSimulationIsland(); }},
        {PHANTOM_ADD, [&] { EXPECT_EQ(m_world->addPhantom(m_sparePhantom), nullptr); },
         [&] { return m_sparePhantom->getWorld() != nullptr; }},
        {PHANTOM_REMOVE, [&] { EXPECT_FALSE(m_world->removePhantom(m_sparePhantom)); },
         [&] { return m_sparePhantom->getWorld() == nullptr; }},
        {PHANTOM_BATCH_ADD, [&] { m_world->addPhantomBatch(phantomArray, 1); },
         [&] { return m_sparePhantom->getWorld() != nullptr; }},
        {PHANTOM_BATCH_REMOVE, [&] { m_world->removePhantomBatch(phantomArray, 1); },
         [&] { return m_sparePhantom->getWorld() == nullptr; }},
        {PHANTOM_UPDATE_BROAD_PHASE, [&] { m_phantom->setAabb(phantomBox); },
         [&] { return m_phantom->isOverlappingCollidableAdded(m_b->getCollidable()); }},
        {UPDATE_FILTER_ENTITY, [&] { m_world->queueOperation(op(UPDATE_FILTER_ENTITY, m_a)); },
         [] { return true; }},
        {UPDATE_FILTER_PHANTOM, [&] { m_world->queueOperation(op(UPDATE_FILTER_PHANTOM, m_phantom)); },
         [] { return true; }},
        {UPDATE_FILTER_WORLD, [&] { m_world->queueOperation(op(UPDATE_FILTER_WORLD, nullptr)); },
         [] { return true; }},
        {UPDATE_BROAD_PHASE_AFTER_MOVE,
         [&] { m_world->queueOperation(op(UPDATE_BROAD_PHASE_AFTER_MOVE, m_a)); }, [] { return true; }},
        {REINTEGRATE_AND_RECOLLIDE,
         [&]
         {
             // The bodies array ends with this lambda, before the unlock runs the operation. The
             // row can only work if queueOperation takes the contents of the array and does not
             // keep the pointer.
             BaseOperation o = op(REINTEGRATE_AND_RECOLLIDE, nullptr);
             hkpEntity* bodies[] = {m_a};
             o.m_array = reinterpret_cast<hkReferencedObject**>(bodies);
             o.m_count = 1;
             m_world->queueOperation(o);
         },
         [] { return true; }},
        {RIGID_BODY_SET_POSITION_AND_ROTATION,
         [&]
         {
             BaseOperation o = op(RIGID_BODY_SET_POSITION_AND_ROTATION, m_a);
             // The first vector is the position and the second the rotation, here the identity
             // quaternion. The value 0.25 has an exact float form, so the check can compare with
             // == and needs no tolerance.
             o.m_pointer = callerBlock(hkVector4(0.0f, 0.25f, 0.0f), hkVector4(0, 0, 0, 1));
             m_world->queueOperation(o);
         },
         [&] { return m_a->getPosition()(1) == 0.25f; }},
        {RIGID_BODY_SET_LINEAR_VELOCITY,
         [&]
         {
             BaseOperation o = op(RIGID_BODY_SET_LINEAR_VELOCITY, m_a);
             // Only the x component is set, and the check reads x back. The world is not stepped
             // in this test, so nothing else changes the velocity between the unlock and the
             // check.
             o.m_floats[0] = 2.0f;
             m_world->queueOperation(o);
         },
         [&] { return m_a->getLinearVelocity()(0) == 2.0f; }},
        {RIGID_BODY_SET_ANGULAR_VELOCITY,
         [&]
         {
             BaseOperation o = op(RIGID_BODY_SET_ANGULAR_VELOCITY, m_a);
             o.m_floats[2] = 1.0f;
             m_world->queueOperation(o);
         },
         [&] { return m_a->getAngularVelocity()(2) == 1.0f; }},
        {RIGID_BODY_APPLY_LINEAR_IMPULSE,
         [&] { m_world->queueOperation(op(RIGID_BODY_APPLY_LINEAR_IMPULSE, m_a)); }, [] { return true; }},
        {RIGID_BODY_APPLY_POINT_IMPULSE,
         [&]
         {
             BaseOperation o = op(RIGID_BODY_APPLY_POINT_IMPULSE, m_a);
             // Impulse and point are both zero, so the body's velocities stay as the earlier rows
             // set them. What the row exercises is the handover of the block.
             o.m_pointer = callerBlock(hkVector4(0, 0, 0), hkVector4(0, 0, 0));
             m_world->queueOperation(o);
         },
         [] { return true; }},
        {RIGID_BODY_APPLY_ANGULAR_IMPULSE,
         [&] { m_world->queueOperation(op(RIGID_BODY_APPLY_ANGULAR_IMPULSE, m_a)); }, [] { return true; }},
        {ADD_REFERENCE, [&] { m_world->queueOperation(op(ADD_REFERENCE, m_spare)); },
         [&] { return m_spare->getReferenceCount() == 2; }},
        {REMOVE_REFERENCE, [&] { m_world->queueOperation(op(REMOVE_REFERENCE, m_spare)); },
         [&] { return m_spare->getReferenceCount() == 1; }},
        {ACTIVATE_REGION, [&] { m_world->activateRegionAroundAabb(hkpTestBoxAround(0, 2)); },
         [] { return true; }},
        {ACTIVATE_ENTITY, [&] { m_world->queueOperation(op(ACTIVATE_ENTITY, m_a)); },
         [&] { return m_a->getSimulationIsland()->m_activeMark == 1; }},
        {DEACTIVATE_ENTITY, [&] { m_world->queueOperation(op(DEACTIVATE_ENTITY, m_b)); },
         [] { return true; }},
        {USER_CALLBACK,
         [&]
         {
             // The word is what reaches the callback as its data, which is why the check expects 5
             // and not 1.
             BaseOperation o = op(USER_CALLBACK, callback);
             o.m_word = 5;
             m_world->queueOperation(o);
         },
         [&] { return callback->calls == 5; }},
    };
    // Ties the table to the enum: a new operation type fails here until it is given a row.
    ASSERT_EQ(int(rows.size()), int(MAX_TYPE));
    for (const Row& row : rows)
    {
        SCOPED_TRACE(int(row.type));
        // A lock and unlock pair for each row keeps the operations apart, so a failure belongs to
        // the one kind named in the trace.
        m_world->lockCriticalOperations();
        row.queue();
        m_world->unlockCriticalOperations();
        // The unlock has to empty the queue by itself. An operation left over would run at the
        // next row's unlock and blur which row failed.
        EXPECT_EQ(m_world->m_pendingOperationsCount, 0);
        EXPECT_TRUE(row.done());
        expectConsistent(m_world);
    }
    m_world->removeAction(m_action);
    // The callback is never added to the world, so the queue was the only other party that could
    // have held it. A count of 1 shows that the queue let go.
    EXPECT_EQ(callback->getReferenceCount(), 1);
    callback->removeReference();
}

// Follows the phantom's box from 0 to 10 to -10 and back to 0. The listener lets m_a go as usual
// but refuses m_b, which shows how a refused overlap is reported when it ends.
TEST_F(hkpWorldContentsTest, PhantomsTrackOverlapsAndListenersMayReject)
{
    struct Rejecting : hkpPhantomOverlapListener
    {
        void collidableAddedCallback(hkpCollidableAddedEvent& event) override
        {
            // The value 1 means refuse, in spite of the field's name. A collidable that is left
            // alone here is accepted.
            if (event.m_collidable == rejected) event.m_collidableAccept = 1;
        }
        void collidableRemovedCallback(const hkpCollidableRemovedEvent& event) override
        {
            // A refused collidable still causes an event when it leaves the box, with this flag
            // unset. Listeners that keep a list of their own must check it before removing
            // anything.
            if (!event.m_collidableWasAdded) ++removedUnknown;
        }
        const hkpCollidable* rejected = nullptr;
        int removedUnknown = 0;
    } listener;
    EXPECT_TRUE(m_phantom->isOverlappingCollidableAdded(m_a->getCollidable()));
    EXPECT_FALSE(m_phantom->isOverlappingCollidableAdded(m_b->getCollidable()));
    m_phantom->addPhantomOverlapListener(&listener);
    listener.rejected = m_b->getCollidable();
    // The move ends the overlap with m_a, which had been added and so is not counted, and begins
    // one with m_b, which the listener refuses. Neither is listed afterwards.
    m_phantom->setAabb(hkpTestBoxAround(10, 1));
    EXPECT_FALSE(m_phantom->isOverlappingCollidableAdded(m_a->getCollidable()));
    EXPECT_FALSE(m_phantom->isOverlappingCollidableAdded(m_b->getCollidable()));
    // Leaving m_b's place produces the one removal of a collidable that was never added, hence the
    // count of 1.
    m_phantom->setAabb(hkpTestBoxAround(-10, 1));
    EXPECT_EQ(listener.removedUnknown, 1);
    // The listener is a local, so it must be off the phantom before this function ends. TearDown
    // destroys the world and the phantom later.
    m_phantom->removePhantomOverlapListener(&listener);
    m_phantom->removePhantomOverlapListener(&listener); // absent: nothing happens
    EXPECT_EQ(m_phantom->m_overlapListeners.getSize(), 0);

    // A move while locked waits for the unlock, with the box given at the call.
    m_world->lockCriticalOperations();
    // The box goes back over m_a at x = 0, but the phantom must go on reporting its state at -10
    // until the unlock.
    m_phantom->setAabb(hkpTestBoxAround(0, 1));
    EXPECT_FALSE(m_phantom->isOverlappingCollidableAdded(m_a->getCollidable()));
    m_world->unlockCriticalOperations();
    EXPECT_TRUE(m_phantom->isOverlappingCollidableAdded(m_a->getCollidable()));
}

// Runs the same crossing in two border modes, with a new world each time so that nothing carries
// over. In mode 2 the body loses its world; in mode 4 it stays.
TEST_F(hkpIslandTest, BorderRemovesABodyThatCrossesItInModeTwoOnly)
{
    for (int mode : {2, 4})
    {
        hkpWorldCinfo info = hkpTestEngineWorldCinfo();
        info.m_broadPhaseBorderMode = hkInt8(mode);
        hkpWorld* world = new hkpWorld(info);
        ASSERT_NE(world->getBroadPhaseBorder(), nullptr);
        // The border watches through phantoms of its own, one for each face of the extents, and
        // these count among the world's phantoms.
        EXPECT_EQ(world->getPhantoms().getSize(), 6);
        const hkReal edge = world->m_broadPhaseExtents[1](0);
        // The body starts 5 inside the upper x extent. It has to be added clear of the face so
        // that the later move is the crossing.
        hkpRigidBody* body = makeBodyAt(edge - 5.0f, 0, 0);
        world->addEntity(body);
        // Centred on the extent, the body reaches across the face. The call after it passes the
        // new place on to the broad phase, where the overlap with the border's phantom is found.
        body->setPosition(hkVector4(edge, 0, 0));
        world->updateEntityBroadPhase(body);
        EXPECT_EQ(body->getWorld() == nullptr, mode == 2) << mode;
        std::vector<hkpPhysicsSystem*> none;
        world->removeReference();
        // Holds for both modes: the world's reference is gone either with the removal or with the
        // world.
        EXPECT_EQ(body->getReferenceCount(), 1);
        body->removeReference();
    }
}

// The border's phantoms hear of every object that crosses the world's extents, phantoms included, but
// not of each other (the faces meet along the box's edges); the phantom crossing hears of no border.
TEST_F(hkpIslandTest, BorderPhantomsHearOfPhantomsCrossingThemButNotOfEachOther)
{
    hkpWorldCinfo info = hkpTestEngineWorldCinfo();
    info.m_broadPhaseBorderMode = hkpWorldCinfo::BROADPHASE_BORDER_REMOVE_ENTITY;
    hkpWorld* world = new hkpWorld(info);
    hkpBroadPhaseBorder* border = world->getBroadPhaseBorder();
    ASSERT_NE(border, nullptr);
    const hkReal edge = world->m_broadPhaseExtents[1](0);
    hkAabb box;
    // The box lies wholly inside, between 5 and 3 short of the upper x extent, and stays near 0 on
    // y and z, away from the other faces. It can therefore meet only the +x phantom.
    box.m_min.set(edge - 5.0f, -1.0f, -1.0f);
    box.m_max.set(edge - 3.0f, 1.0f, 1.0f);
    hkpAabbPhantom* phantom = new hkpAabbPhantom(box);
    world->addPhantom(phantom);
    // The checks below depend on the order of the border's phantoms: index 0 is the upper x face.
    hkpPhantom* upperX = border->m_phantoms[0];
    EXPECT_FALSE(upperX->isOverlappingCollidableAdded(phantom->getCollidable()));

    // Across the +x face: that face lists the phantom, and drops it when the phantom moves back.
    box.m_max(0) = edge + 1.0f;
    // Only the upper bound has moved, so the box runs from 5 inside to 1 outside and straddles the
    // face.
    phantom->setAabb(box);
    EXPECT_TRUE(upperX->isOverlappingCollidableAdded(phantom->getCollidable()));
    EXPECT_EQ(phantom->getOverlappingCollidables().getSize(), 0);
    for (int i = 1; i < hkpBroadPhaseBorder::NUM_PHANTOMS; ++i)
        EXPECT_FALSE(border->m_phantoms[i]->isOverlappingCollidableAdded(phantom->getCollidable())) << i;
    box.m_max(0) = edge - 3.0f;
    phantom->setAabb(box);
    EXPECT_FALSE(upperX->isOverlappingCollidableAdded(phantom->getCollidable()));
    for (int i = 0; i < hkpBroadPhaseBorder::NUM_PHANTOMS; ++i)
        EXPECT_EQ(border->m_phantoms[i]->getOverlappingCollidables().getSize(), 0) << i;

    world->removePhantom(phantom);
    phantom->removeReference();
    world->removeReference();
}

// A border put in place of the world's takes over: the old one's six phantoms leave the world and the old
// border goes, and a body crossing the extents meets the new border's mode. Without a border a crossing
// body is left alone; a border made for another world is refused and changes nothing.
TEST_F(hkpIslandTest, ABorderSetInPlaceOfTheWorldsTakesOverAndTheOldOneGoes)
{
    // Two worlds with the same settings: the second only supplies a border that belongs elsewhere.
    // The extra references on the old border and on one of its phantoms keep both readable after
    // the world has dropped them.
    hkpWorldCinfo info = hkpTestEngineWorldCinfo();
    info.m_broadPhaseBorderMode = hkpWorldCinfo::BROADPHASE_BORDER_REMOVE_ENTITY;
    hkpWorld* world = new hkpWorld(info);
    hkpWorld* other = new hkpWorld(info);
    hkpBroadPhaseBorder* old = world->getBroadPhaseBorder();
    ASSERT_NE(old, nullptr);
    old->addReference(); // to see it let go
    // Taken after the test's own addReference, so the later difference of 2 covers only what the
    // swap released.
    const int oldReferences = old->getReferenceCount();
    hkpPhantom* oldPhantom = old->m_phantoms[0];
    oldPhantom->addReference();
    const hkReal edge = world->m_broadPhaseExtents[1](0);
    // Adds the body inside the extents first and then moves it onto the face, so that the border
    // in place at that moment sees a real crossing.
    auto cross = [&](hkpRigidBody* body)
    {
        world->addEntity(body);
        body->setPosition(hkVector4(edge, 0, 0));
        world->updateEntityBroadPhase(body);
    };

    // The border is made for this world, which setBroadPhaseBorder requires. The test keeps its
    // own reference and gives it back at the end.
    hkpBroadPhaseBorder* fixing = new hkpBroadPhaseBorder(world, hkpWorldCinfo::BROADPHASE_BORDER_FIX_ENTITY);
    world->setBroadPhaseBorder(fixing);
    EXPECT_EQ(world->getBroadPhaseBorder(), fixing);
    EXPECT_EQ(old->getReferenceCount(), oldReferences - 2); // the world's and its own on itself
    EXPECT_EQ(old->m_world, nullptr);
    EXPECT_EQ(oldPhantom->getWorld(), nullptr);
    EXPECT_EQ(world->getPhantoms().getSize(), 6);
    // Six is also the count from before the swap, so each phantom is checked to be one of the new
    // border's.
    for (hkpPhantom* phantom : world->getPhantoms())
        EXPECT_NE(std::find(fixing->m_phantoms, fixing->m_phantoms + 6, phantom), fixing->m_phantoms + 6);
    hkpWorldCinfo out;
    // The mode is reported from the border now in place: the world was built with the remove mode,
    // yet the fix mode comes out.
    world->getCinfo(out);
    EXPECT_EQ(out.m_broadPhaseBorderMode, hkpWorldCinfo::BROADPHASE_BORDER_FIX_ENTITY);
    hkpRigidBody* fixed = makeBodyAt(edge - 5.0f, 0, 0);
    cross(fixed);
    EXPECT_NE(fixed->getWorld(), nullptr);
    EXPECT_TRUE(fixed->isFixed());

    // Another world's border is refused.
    hkpBroadPhaseBorder* foreign = other->getBroadPhaseBorder();
    world->setBroadPhaseBorder(foreign);
    EXPECT_EQ(world->getBroadPhaseBorder(), fixing);
    EXPECT_EQ(messagesWithId(hkpWorld::FOREIGN_BORDER_ID).size(), 1u);

    // No border: nothing watches the edge.
    world->setBroadPhaseBorder(nullptr);
    EXPECT_EQ(world->getBroadPhaseBorder(), nullptr);
    EXPECT_EQ(world->getPhantoms().getSize(), 0);
    world->getCinfo(out);
    EXPECT_EQ(out.m_broadPhaseBorderMode, hkpWorldCinfo::BROADPHASE_BORDER_DO_NOTHING);
    // Set 5 aside on y because the body fixed earlier is still in the world, on the same face at y
    // = 0.
    hkpRigidBody* free = makeBodyAt(edge - 5.0f, 5, 0);
    cross(free);
    EXPECT_NE(free->getWorld(), nullptr);
    EXPECT_FALSE(free->isFixed());

    EXPECT_EQ(fixing->getReferenceCount(), 1); // the caller's
    fixing->removeReference();
    world->removeReference();
    other->removeReference();
    // What remains is the reference taken at the start. A border that still held itself would show
    // 2 here.
    EXPECT_EQ(old->getReferenceCount(), 1);
    old->removeReference();
    EXPECT_EQ(oldPhantom->getReferenceCount(), 1);
    oldPhantom->removeReference();
    for (hkpRigidBody* body : {fixed, free})
    {
        EXPECT_EQ(body->getReferenceCount(), 1);
        body->removeReference();
    }
}

TEST_F(hkpWorldContentsTest, WorldAsSystemsAndRemovingASystem)
{
    // With the constraint and the action in, the world holds something of each kind that a system
    // can list.
    m_world->addConstraint(m_constraint);
    m_world->addAction(m_action);
    hkArray<hkpPhysicsSystem*> systems;
    m_world->getWorldAsSystems(systems);
    ASSERT_EQ(systems.getSize(), 2);
    EXPECT_FALSE(systems[0]->m_active);
    // The world's own fixed body is in neither system: this one is empty, and the other lists just
    // m_a and m_b.
    EXPECT_EQ(systems[0]->getRigidBodies().getSize(), 0);
    EXPECT_TRUE(systems[1]->m_active);
    EXPECT_EQ(systems[1]->getRigidBodies().getSize(), 2);
    EXPECT_EQ(systems[1]->getConstraints().getSize(), 1);
    EXPECT_EQ(systems[1]->getActions().getSize(), 1);
    EXPECT_EQ(systems[1]->getPhantoms().getSize(), 1); // the border's six are left out

    // Takes the system's contents out of the world but leaves the system's own lists filled, as
    // the phantom count of 1 further down shows.
    m_world->removePhysicsSystem(systems[1]);
    EXPECT_EQ(m_a->getWorld(), nullptr);
    EXPECT_EQ(m_b->getWorld(), nullptr);
    EXPECT_EQ(m_phantom->getWorld(), nullptr);
    EXPECT_EQ(m_constraint->getOwner(), nullptr);
    EXPECT_EQ(m_action->m_world, nullptr);
    // With one phantom in the list, index 7 is out of range.
    systems[1]->removePhantom(7); // reported, nothing changes
    EXPECT_EQ(systems[1]->getPhantoms().getSize(), 1);
    // The array holds plain pointers, so the caller has to release the systems. TearDown's counts
    // would otherwise still include what the systems hold.
    for (hkpPhysicsSystem* system : systems) system->removeReference();
}

// Adding the action puts m_a and m_b in one island, and the action is kept by that island. Once it
// is gone the two bodies can be split apart again.
TEST_F(hkpWorldContentsTest, ActionsMoveBetweenEntityIslands)
{
    m_world->addAction(m_action);
    hkpSimulationIsland* shared = m_a->getSimulationIsland();
    EXPECT_EQ(m_action->m_island, shared);
    // Detaching one body first means that the removal has to cope with an action that is no longer
    // tied to both.
    m_world->detachActionFromEntity(m_action, m_a);
    m_world->removeAction(m_action);
    // The test carries out the requested split itself before it compares the islands.
    m_world->splitRequestedIslands();
    EXPECT_NE(m_a->getSimulationIsland(), m_b->getSimulationIsland());
    // An action whose entities are all fixed lives in the fixed island.
    hkpRigidBody* fixed = makeBodyAt(40, 0, 0, hkpMotion::MOTION_FIXED);
    m_world->addEntity(fixed);
    // Both ends are fixed, the second being the world's own fixed body, so there is no moving body
    // whose island could take the action.
    hkpTestPairAction* onFixed = new hkpTestPairAction(fixed, m_world->getFixedRigidBody());
    m_world->addAction(onFixed);
    EXPECT_EQ(onFixed->m_island, m_world->getFixedIsland());
    // The action is taken out and released before the body it refers to.
    m_world->removeAction(onFixed);
    onFixed->removeReference();
    m_world->removeEntity(fixed);
    fixed->removeReference();
}

TEST_F(hkpWorldContentsTest, WorldDestroyedWithEverythingInside)
{
    // Fills the world with the parts the other tests leave out. Nothing but the action is taken
    // out by hand afterwards, so the release of the rest falls to the world's destruction.
    m_world->addConstraint(m_constraint);
    m_world->addAction(m_action);
    m_world->addEntity(m_spare);
    m_world->addPhantom(m_sparePhantom);
    // The action is removed by its owner when an entity leaves; the test action leaves that to the world.
    m_world->removeAction(m_action);
    m_world->addAction(m_action);
    // TearDown destroys the world and checks every count is back to the creator's.
    EXPECT_EQ(m_constraint->getReferenceCount(), 2);
    // When TearDown starts, the three bodies, the constraint and both test phantoms are still in
    // the world.
    m_world->removeAction(m_action);
}
