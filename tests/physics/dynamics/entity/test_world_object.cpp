/*
 * Checks what a body carries as a world object: its keyed properties, the links between its
 * collidable and itself, and its reference count. Properties sit in an array in the order they
 * were added, and a missing key reads as 0. Two tests need a world: property locking does nothing
 * outside one, and the lock-safe reference calls queue in m_pending while it is locked, until
 * executePendingOperations runs them.
 */
#include "hkpEntityTestUtil.h"

namespace
{
hkpPropertyValue value(hkUint64 v)
{
    return hkpPropertyValue(v);
}
} // namespace

TEST_F(hkpEntityTest, PropertiesKeepTheFirstValueAndTheirOrder)
{
    hkpRigidBody* body = makeBody(defaultInfo());
    body->addProperty(1, value(10));
    body->addProperty(2, value(20));
    body->addProperty(3, value(30));
    body->addProperty(2, value(99)); // existing key: unchanged
    EXPECT_EQ(body->getProperty(2).m_data, 20u);

    body->setProperty(4, value(40)); // missing key: nothing added
    EXPECT_FALSE(body->hasProperty(4));
    EXPECT_EQ(body->getProperties().getSize(), 3);
    body->setProperty(3, value(33));
    EXPECT_EQ(body->getProperty(3).m_data, 33u);

    EXPECT_EQ(body->removeProperty(7).m_data, 0u);
    EXPECT_EQ(body->removeProperty(1).m_data, 10u);
    ASSERT_EQ(body->getProperties().getSize(), 2);
    // Removing key 1 from 1, 2, 3 moves the rest down and leaves 2, 3. Filling the gap with the
    // last entry would have put key 3 here.
    EXPECT_EQ(body->getProperties()[0].m_key, 2u);
    EXPECT_EQ(body->getProperties()[1].m_key, 3u);

    // A stored 0 and a missing key read alike.
    body->addProperty(5, value(0));
    EXPECT_EQ(body->removeProperty(5).m_data, 0u);

    hkpPropertyValue halves;
    halves.set(0x11223344u, 0xaabbccddu);
    // The first argument is the low half and the second the high half.
    EXPECT_EQ(halves.m_data, 0xaabbccdd11223344ull);
    EXPECT_EQ(halves.getHigh(), 0xaabbccddu);
    body->removeReference();
}

TEST_F(hkpEntityTest, CopyPropertiesMakesAnExactCopy)
{
    hkpRigidBody* a = makeBody(defaultInfo());
    hkpRigidBody* b = makeBody(defaultInfo());
    for (hkUint32 k = 0; k < 5; ++k) a->addProperty(k, value(k * 100));
    // This key is not in the source and must be gone afterwards: the copy replaces the list and
    // does not merge into it.
    b->addProperty(77, value(1));
    b->copyPropertiesFrom(a);
    ASSERT_EQ(b->getProperties().getSize(), 5);
    EXPECT_EQ(b->getProperties().getCapacity(), 5) << "storage of exactly the needed size";
    for (int k = 0; k < 5; ++k) EXPECT_EQ(b->getProperties()[k].m_value.m_data, hkUint64(k) * 100);
    EXPECT_FALSE(b->hasProperty(77));
    // Copying from itself must leave the list whole; clearing the target before reading the source
    // would lose all five.
    b->copyPropertiesFrom(b);
    EXPECT_EQ(b->getProperties().getSize(), 5);
    a->removeReference();
    b->removeReference();
}

TEST_F(hkpEntityTest, PropertyLockIsTheWorldsAndNothingOutsideOne)
{
    hkpRigidBody* body = makeBody(defaultInfo());
    body->lockProperty(1); // no world: nothing
    body->unlockProperty(1);
    hkpTestWorld world;
    world.withPropertyLock();
    world.addEntity(body);
    // The owner id of a free lock is read here, not assumed, and serves as the mark for "released"
    // below.
    const hkUint32 freeOwner = world.getPropertyMasterLock()->getOwnerThreadId();
    body->lockProperty(1);
    EXPECT_NE(world.getPropertyMasterLock()->getOwnerThreadId(), freeOwner);
    body->unlockProperty(1);
    EXPECT_EQ(world.getPropertyMasterLock()->getOwnerThreadId(), freeOwner);
    world.removeEntity(body);
    body->removeReference();
}

TEST_F(hkpEntityTest, CollidableLeadsBackToItsOwner)
{
    hkpRigidBody* body = makeBody(defaultInfo());
    EXPECT_EQ(hkpWorldObject::getWorldObject(body->getCollidable()), body);
    EXPECT_EQ(body->getCollidable()->getBroadPhaseHandle()->getOwner(), body->getCollidable());
    EXPECT_EQ(body->getCollidable()->getType(), hkpTypedBroadPhaseHandle::BROAD_PHASE_ENTITY);
    EXPECT_EQ(body->getCollidable()->getShapeKey(), HK_INVALID_SHAPE_KEY);
    EXPECT_EQ(body->getCollidable()->getMotionState(), body->getMotionState());
    EXPECT_EQ(m_box->getReferenceCount(), 2) << "the body holds the shape";
    EXPECT_EQ(body->getWorld(), nullptr);
    EXPECT_EQ(body->getUserData(), 0u);
    EXPECT_EQ(body->getName(), nullptr);
    EXPECT_FALSE(body->m_multiThreadCheck.isCheckingEnabled());
    body->removeReference();
    EXPECT_EQ(m_box->getReferenceCount(), 1);
}

TEST_F(hkpEntityTest, UncountedObjectsAreNeverCountedOrDeleted)
{
    alignas(16) unsigned char storage[sizeof(hkpRigidBody)];
    hkpRigidBody* body = new (storage) hkpRigidBody(defaultInfo());
    // Placement new bypasses the class's own allocation, so the size stays 0, which marks the
    // object as uncounted.
    EXPECT_EQ(body->m_memSizeAndFlags, 0);
    for (int i = 0; i < 3; ++i) body->addReference();
    // If these calls counted, 1 + 3 = 4 references would be used up by the fourth release, and the
    // body would be deleted from memory on the stack.
    for (int i = 0; i < 5; ++i) body->removeReference();
    EXPECT_EQ(body->getReferenceCount(), 1);
    // No release ever destroys an uncounted object, so the destructor is called by hand.
    body->~hkpRigidBody();
}

TEST_F(hkpEntityTest, LockSafeReferencesQueueWhileTheWorldIsLocked)
{
    hkpRigidBody* body = makeBody(defaultInfo());
    hkpTestWorld world;
    world.addEntity(body);
    // One reference is the test's and one the world's.
    EXPECT_EQ(body->getReferenceCount(), 2);
    world.m_lockCount = 1;
    body->addReferenceLockSafe();
    body->removeReferenceLockSafe();
    EXPECT_EQ(body->getReferenceCount(), 2);
    ASSERT_EQ(world.m_pending.size(), 2u);
    EXPECT_EQ(world.m_pending[0].m_type, hkpEntityWorldOperation::ADD_REFERENCE);
    EXPECT_EQ(world.m_pending[1].m_type, hkpEntityWorldOperation::REMOVE_REFERENCE);
    world.m_lockCount = 0;
    world.executePendingOperations();
    // The queued pair ran in the order of the calls, 2 to 3 and back to 2, so the count never came
    // near 0.
    EXPECT_EQ(body->getReferenceCount(), 2);
    body->addReferenceLockSafe();
    EXPECT_EQ(body->getReferenceCount(), 3);
    body->removeReferenceLockSafe();
    world.removeEntity(body);
    body->removeReference();
}
