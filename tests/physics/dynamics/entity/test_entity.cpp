/*
 * Checks a rigid body's bookkeeping: its defaults, listener slots, constraint lists, activation,
 * statistics, child box storage and the lookups that walk its lists. Some tests use a body alone
 * and fill its constraint or collision lists by hand; others put it in hkpTestWorld, whose
 * activity, counters and lock count they set directly. A body comes from the fixture with one
 * reference, which the test gives back at its end. Listeners, constraints and collision entries
 * live on the test's stack while the body holds pointers to them, so the body is released before
 * they go out of scope.
 */
#include "hkpEntityTestUtil.h"

#include <algorithm>

#include "physics/collide/world/hkpConstraintInstance.h"
#include "physics/dynamics/entity/hkpRigidBodyTreeInterface.h"

namespace
{
// Several listeners write to one log, so the log shows the order they were called in as well as
// who was called. The log must outlive the body, whose deletion still writes to it.
struct RecordingListener : hkpEntityListener
{
    explicit RecordingListener(std::vector<std::string>* log, std::string name) : m_log(log), m_name(name) {}
    void entityShapeSetCallback(hkpEntity*) override { m_log->push_back(m_name + " shapeSet"); }
    void entityDeletedCallback(hkpEntity*) override { m_log->push_back(m_name + " deleted"); }
    std::vector<std::string>* m_log;
    std::string m_name;
};

// For tests that look only at where a listener is stored, not at what it is told.
struct NullActivationListener : hkpEntityActivationListener
{
    void entityDeactivatedCallback(hkpEntity*) override {}
    void entityActivatedCallback(hkpEntity*) override {}
};
} // namespace

TEST_F(hkpEntityTest, NewEntityHasTheDocumentedDefaults)
{
    hkpRigidBody* body = makeBody(defaultInfo());
    EXPECT_EQ(body->getUid(), 0xffffffffu);
    EXPECT_EQ(body->m_storageIndex, 0xffff);
    EXPECT_FLOAT_EQ(body->getMaterial().getFriction(), 0.5f);
    EXPECT_FLOAT_EQ(body->getMaterial().getRestitution(), 0.4f);
    EXPECT_EQ(body->m_coprocessorCollisionCallback.m_eventFilter, 3);
    EXPECT_EQ(body->m_coprocessorCollisionCallback.m_userFilter, 1);
    EXPECT_EQ(body->m_coprocessorCollisionCallback.m_util, nullptr);
    EXPECT_EQ(body->getExtendedListeners(), nullptr);
    EXPECT_EQ(body->getSimulationIsland(), nullptr);
    EXPECT_EQ(body->m_solverData, 0u);
    // One reference, held by the test, so the single removeReference at the end destroys the body.
    EXPECT_EQ(body->getReferenceCount(), 1);
    EXPECT_NE(body->m_memSizeAndFlags, 0);
    EXPECT_EQ(body->getMotion()->m_memSizeAndFlags, 0);
    EXPECT_EQ(body->getMotion()->getReferenceCount(), 1);
    EXPECT_EQ(body->getConstraintsMaster().getCapacityAndFlags(), 0x8000);
    body->removeReference();
}

TEST_F(hkpEntityTest, AddedListenersTakeTheFirstFreeSlot)
{
    std::vector<std::string> log;
    RecordingListener a(&log, "a"), b(&log, "b"), c(&log, "c"), d(&log, "d");
    hkpRigidBody* body = makeBody(defaultInfo());
    body->addEntityListener(&a);
    body->addEntityListener(&b);
    body->addEntityListener(&c);
    body->removeEntityListener(&b);
    body->removeEntityListener(&b); // not listed any more: nothing
    // A reference into the body's own record, so the checks below see later additions and removals
    // without fetching the list again. It now holds a, null, c; the null keeps c at index 2, and d
    // then fills index 1.
    const hkSmallArray<hkpEntityListener*>& list = body->getExtendedListeners()->m_entityListeners;
    ASSERT_EQ(list.getSize(), 3);
    EXPECT_EQ(list[1], nullptr);
    body->addEntityListener(&d);
    ASSERT_EQ(list.getSize(), 3);
    EXPECT_EQ(list[0], &a);
    EXPECT_EQ(list[1], &d);
    EXPECT_EQ(list[2], &c);

    // Firing runs last to first and skips nothing but nulls; the entity's own entity-listener firings leave
    // the null in place, and the next listener added takes it.
    body->removeEntityListener(&a);
    // The list is null, d, c at this point. Walking from the end gives c, then d, and the null at
    // index 0 is passed over.
    body->fireEntityShapeSet();
    EXPECT_EQ(log, (std::vector<std::string>{"c shapeSet", "d shapeSet"}));
    ASSERT_EQ(list.getSize(), 3) << "not compacted";
    EXPECT_EQ(list[0], nullptr);
    body->addEntityListener(&a);
    EXPECT_EQ(list.getSize(), 3);
    EXPECT_EQ(list[0], &a);
    // Leaves a, null, c, so the deletion below must also cope with a hole in the middle while it
    // walks from the end.
    body->removeEntityListener(&d);
    log.clear();
    // Drops the last reference with two listeners still attached; the deletion callbacks come from
    // this call, which is why the log is cleared just before it.
    body->removeReference();
    EXPECT_EQ(log, (std::vector<std::string>{"c deleted", "a deleted"})) << "deletion told before the end";
}

TEST_F(hkpEntityTest, CollisionAndActivationListenersFollowTheSameSlotRules)
{
    struct Collision : hkpCollisionListener
    {
        void contactPointAddedCallback(hkpContactPointAddedEvent&) override {}
        void contactPointConfirmedCallback(hkpContactPointConfirmedEvent&) override {}
        void contactPointRemovedCallback(hkpContactPointRemovedEvent&) override {}
        void contactProcessCallback(hkpContactProcessEvent&) override {}
    } c1, c2, c3;
    hkpRigidBody* body = makeBody(defaultInfo());
    NullActivationListener act;
    // The record of listeners is created on demand. A removal has to accept a body without one and
    // must not allocate it just to find nothing.
    body->removeActivationListener(&act);
    EXPECT_EQ(body->getExtendedListeners(), nullptr) << "removing from no record creates none";

    body->addCollisionListener(&c1);
    body->addCollisionListener(&c2);
    // Leaves null, c2. The next listener, c3, takes index 0 instead of being appended, and c2 does
    // not move.
    body->removeCollisionListener(&c1);
    body->addCollisionListener(&c3);
    EXPECT_EQ(body->getCollisionListeners()[0], &c3);
    EXPECT_EQ(body->getCollisionListeners()[1], &c2);
    body->removeReference();
}

TEST_F(hkpEntityTest, ReleaseUnusedStorageFreesEmptyListsAndTheEmptyRecord)
{
    hkpRigidBody* body = makeBody(defaultInfo());
    NullActivationListener act;
    body->addActivationListener(&act);
    ASSERT_NE(body->getExtendedListeners(), nullptr);
    // With a listener attached the release may trim but not drop: the record stays, and so does
    // the list's own storage, since it holds the only copy of the pointer.
    body->releaseUnusedStorage();
    ASSERT_NE(body->getExtendedListeners(), nullptr) << "a listener is still held";
    EXPECT_TRUE(body->getExtendedListeners()->m_activationListeners.ownsStorage());

    body->removeActivationListener(&act);
    // With its only listener gone, nothing needs the record any more, so the whole record goes,
    // not just the list inside it. The constraint and collision lists, which never had an entry,
    // end up without storage too.
    body->releaseUnusedStorage();
    EXPECT_EQ(body->getExtendedListeners(), nullptr);
    EXPECT_FALSE(body->getConstraintsMaster().ownsStorage());
    EXPECT_EQ(body->getCollidable()->m_collisionEntries.getCapacity(), 0);
    body->removeReference();
}

TEST_F(hkpEntityTest, ConstraintsCountMastersThenSlaves)
{
    hkpRigidBody* body = makeBody(defaultInfo());
    // The body is the first entity of m0 and m1 and the second of s0. No world links them, so the
    // test puts them into the lists itself.
    hkpConstraintInstance m0(body, nullptr), m1(body, nullptr), s0(nullptr, body);
    for (hkpConstraintInstance* c : {&m0, &m1})
    {
        // The master list stores records by value, each pointing at its constraint, while the
        // slave list stores bare constraint pointers. The fields not set here are zero.
        hkpConstraintInternal record = {};
        record.m_constraint = c;
        body->getConstraintsMaster().pushBack(record);
    }
    body->getConstraintsSlave().pushBack(&s0);
    EXPECT_EQ(body->getNumConstraints(), 3);
    EXPECT_EQ(body->getConstraint(1), &m1);
    // Indices run through the masters first: with two of them, index 2 becomes slave 2 - 2 = 0.
    EXPECT_EQ(body->getConstraint(2), &s0) << "the index equal to the master count is the first slave";
    body->releaseUnusedStorage();
    EXPECT_TRUE(body->getConstraintsMaster().ownsStorage()) << "lists with entries keep their storage";
    body->removeReference();
}

TEST_F(hkpEntityTest, ActivationNeedsAWorldAndAMovableBody)
{
    hkpRigidBody* body = makeBody(defaultInfo());
    body->activate(); // no world: nothing
    EXPECT_FALSE(body->isActive());

    hkpTestWorld world;
    world.addEntity(body);
    // Marks the body's island inactive by hand, so that the activation below has a change to make.
    world.m_islandActivity[body] = 0;
    // The first two counters supply the markers checked below. Inverted in two bits, 2 (binary 10)
    // becomes 1 and 1 (binary 01) becomes 2, hence 1 << 14 and 2 << 14 in the two words.
    world.m_counters[0] = 2;
    world.m_counters[1] = 1;
    world.m_counters[2] = 0;
    // A nonzero value within the low 14 bits, so that the zero found there after activation must
    // have been written by it.
    body->getMotion()->m_deactivationNumInactiveFrames[0] = 0x1234;
    body->activate();
    EXPECT_TRUE(body->isActive());
    EXPECT_EQ(body->getMotion()->m_deactivationNumInactiveFrames[0] & 0x3fff, 0) << "counters zeroed";
    // The offset 15 the body got at construction is ahead of frame 0: both markers are stored inverted.
    EXPECT_EQ(body->getMotion()->m_deactivationNumInactiveFrames[0], 1 << 14);
    EXPECT_EQ(body->getMotion()->m_deactivationNumInactiveFrames[1], 2 << 14);

    body->deactivate();
    EXPECT_FALSE(body->isActive());
    // While the world is locked, the lock-safe calls only queue their operation. The body
    // therefore stays inactive even though an activation was requested, and both requests wait in
    // the order they were made.
    world.m_lockCount = 1;
    body->activateLockSafe();
    body->deactivateLockSafe();
    EXPECT_FALSE(body->isActive());
    ASSERT_EQ(world.m_pending.size(), 2u);
    EXPECT_EQ(world.m_pending[0].m_type, hkpEntityWorldOperation::ACTIVATE_ENTITY);
    EXPECT_EQ(world.m_pending[1].m_type, hkpEntityWorldOperation::DEACTIVATE_ENTITY);
    world.m_lockCount = 0;
    // Drops the queued requests, so they play no part in the fixed body's check below.
    world.m_pending.clear();

    hkpRigidBodyCinfo fixedInfo = defaultInfo();
    fixedInfo.m_motionType = hkpMotion::MOTION_FIXED;
    hkpRigidBody* fixed = makeBody(fixedInfo);
    world.addEntity(fixed);
    // The fixed body gets the same world and inactive island as the movable one had, so its motion
    // type is what makes activate leave it asleep.
    world.m_islandActivity[fixed] = 0;
    fixed->activate();
    EXPECT_FALSE(fixed->isActive()) << "a fixed body never wakes";
    world.removeEntity(fixed);
    world.removeEntity(body);
    fixed->removeReference();
    body->removeReference();
}

TEST_F(hkpEntityTest, StatisticsOpenAndCloseEveryObject)
{
    hkpRigidBody* body = makeBody(defaultInfo());
    NullActivationListener act;
    body->addActivationListener(&act);
    body->addProperty(1, hkpPropertyValue(2));
    hkpRecordingCollector collector;
    body->calcContentStatistics(&collector);
    int depth = 0;
    for (const std::string& line : collector.m_lines)
    {
        // A "+" line opens an object and a "-" line closes one; chunk and child lines leave the
        // depth alone. Never going below zero and ending at zero means that each close has its
        // open.
        if (line[0] == '+') ++depth;
        if (line == "-") --depth;
        EXPECT_GE(depth, 0);
    }
    EXPECT_EQ(depth, 0);
    EXPECT_EQ(collector.m_lines.front(), "+Entity");
    EXPECT_EQ(collector.m_lines[1], "+hkpRigidBody");
    auto has = [&](const std::string& s)
    { return std::find(collector.m_lines.begin(), collector.m_lines.end(), s) != collector.m_lines.end(); };
    // Lines are matched whole, so names must agree letter for letter with the report. The sizes
    // are bytes used and allocated: one property takes 16, and one listener pointer takes 8, as in
    // a 64-bit build.
    EXPECT_TRUE(has("child Shape"));
    EXPECT_TRUE(has("chunk Properties 16/16"));
    EXPECT_TRUE(has("chunk ActivatonListners 8/8"));
    body->removeReference();
}

TEST_F(hkpEntityTest, ChildBoxStorageFollowsTheShapeKind)
{
    hkArray<const hkpShape*> children;
    // The same box three times: only the number of children matters here, and both collections are
    // built from this array.
    for (int i = 0; i < 3; ++i) children.pushBack(m_box);
    hkpTestCollectionShape* list = new hkpTestCollectionShape(children, HK_SHAPE_LIST);
    hkpTestCollectionShape* tree = new hkpTestCollectionShape(children, HK_SHAPE_MOPP);
    hkpTestWorld world;

    struct Case
    {
        const hkpShape* shape;
        int motionType;
        int count;
    };
    // A list shape gets a box per child whatever the motion type. The HK_SHAPE_MOPP shape gets
    // them for the dynamic body but not for the keyframed one, and a single box has no children to
    // store.
    const Case cases[] = {
        {list, hkpMotion::MOTION_DYNAMIC, 3},  {list, hkpMotion::MOTION_FIXED, 3},
        {tree, hkpMotion::MOTION_DYNAMIC, 3},  {tree, hkpMotion::MOTION_KEYFRAMED, 0},
        {m_box, hkpMotion::MOTION_DYNAMIC, 0},
    };
    for (const Case& c : cases)
    {
        // Packs the shape type and the motion type into one number, so a failure tells which case
        // it came from.
        SCOPED_TRACE(int(c.shape->getType()) * 10 + c.motionType);
        hkpRigidBodyCinfo info = defaultInfo();
        info.m_shape = c.shape;
        info.m_motionType = hkUint8(c.motionType);
        hkpRigidBody* body = makeBody(info);
        world.addEntity(body);
        // Refers to data inside the body, which is why the check after removeEntity can still use
        // it, and why the body is released only after that check.
        const hkpCollidableBoundingVolumeData& v = body->getCollidable()->m_boundingVolumeData;
        EXPECT_EQ(v.m_numChildShapeAabbs, c.count);
        if (c.count)
        {
            EXPECT_FALSE(v.isValid()) << "marked for recomputation";
            const unsigned char* bytes = reinterpret_cast<const unsigned char*>(v.m_childShapeAabbs);
            // Each child's box takes 32 bytes, so three children make 96 bytes to check.
            for (int i = 0; i < c.count * 32; ++i) ASSERT_EQ(bytes[i], 0) << "a fresh cache is zeroed";
        }
        world.removeEntity(body);
        EXPECT_EQ(v.m_childShapeAabbs, nullptr);
        body->removeReference();
    }
    list->removeReference();
    tree->removeReference();
}

TEST_F(hkpEntityTest, TreeInterfaceAnswersFromTheBody)
{
    hkpRigidBodyCinfo info = defaultInfo();
    // Three different diagonal entries, which a sphere's inertia cannot have; the body reports the
    // box inertia type below.
    info.m_inertiaTensor.setDiagonal(1, 2, 4);
    hkpRigidBody* body = makeBody(info);
    hkpConstraintInstance slave(nullptr, body);
    body->getConstraintsSlave().pushBack(&slave);
    const hkpConstraintTreeBodyInterface& tree = hkpRigidBodyTreeInterface::getInstance();
    EXPECT_EQ(tree.getMotionType(body), hkpMotion::MOTION_BOX_INERTIA);
    EXPECT_EQ(tree.getNumConstraints(body), 1);
    // There are no masters, so index 0 is already the first slave.
    EXPECT_EQ(tree.getConstraint(body, 0), &slave);
    hkMatrix3 m;
    m.setDiagonal(2, 2, 2);
    tree.setInertiaLocal(body, m);
    tree.getInertiaLocal(body, m);
    // The body was built with 4 in this element, so a setter that changed nothing would not read
    // back as 2.
    EXPECT_FLOAT_EQ(m(2, 2), 2.0f);
    body->removeReference();
}

TEST_F(hkpEntityTest, ContactManagerIsFoundThroughTheAgentOfThePair)
{
    hkpRigidBody* a = makeBody(defaultInfo());
    hkpRigidBody* b = makeBody(defaultInfo());
    hkpRigidBody* c = makeBody(defaultInfo());
    hkpAgentEntry entry = {};
    alignas(16) unsigned char managerStorage[64];
    entry.m_contactMgr = reinterpret_cast<hkpContactMgr*>(managerStorage); // only compared, never called
    // Stands in for a collision agent: the entry in a's list pairs the agent with b's collidable.
    // The lookup finds the entry by that partner and returns the agent's manager; c is no entry's
    // partner, so it gives null.
    a->getCollidable()->m_collisionEntries.pushBack({&entry, b->getCollidable()});
    EXPECT_EQ(a->findContactMgrTo(b), entry.m_contactMgr);
    EXPECT_EQ(a->findContactMgrTo(c), nullptr);
    EXPECT_EQ(b->findContactMgrTo(a), nullptr) << "only the entity's own entries are walked";
    // The entry lives on this stack frame and its manager is only raw storage, so it leaves the
    // list before the body is destroyed.
    a->getCollidable()->m_collisionEntries.clear();
    for (hkpRigidBody* body : {a, b, c}) body->removeReference();
}
