/*
 * Builds rigid bodies, mostly from variations of the fixture's default info, and checks what
 * construction, the setters, cloning and the loader records leave in the body, its motion and its
 * collidable. The world tests steer a test world by hand: they raise m_lockCount, call a setter,
 * look at m_pending, then lower the count before executePendingOperations replays the queue. m_log
 * shows in which order the world was told of a change. A body put in a world leaves it again
 * before the test drops its own reference.
 */
#include "hkpEntityTestUtil.h"

#include "physics/base/math/hkUFloat8.h"
#include "physics/base/system/hkLoadedTypeRecord.h"

#include <cmath>
#include <cstring>

TEST_F(hkpEntityTest, DefaultInfoBuildsASphereMotionBody)
{
    hkpRigidBody* body = makeBody(defaultInfo());
    EXPECT_EQ(body->getMotionType(), hkpMotion::MOTION_SPHERE_INERTIA);
    EXPECT_FLOAT_EQ(body->getMass(), 1.0f);
    EXPECT_FLOAT_EQ(body->getMotionState()->angularDamping, 0.05f);
    // The limits are kept as 8-bit floats, so what reads back is a step of that encoding and not
    // necessarily the number asked for: CinfoReadsTheBodyBack gives 50 and gets 50.27.
    EXPECT_FLOAT_EQ(body->getMotion()->getMaxLinearVelocity(), 202.8f);
    EXPECT_FLOAT_EQ(body->getMotion()->getMaxAngularVelocity(), 202.8f);
    EXPECT_FLOAT_EQ(body->getAllowedPenetrationDepth(), 0.1f);
    EXPECT_EQ(body->getQualityType(), 3);
    EXPECT_EQ(body->getMaterial().getResponseType(), hkpMaterial::RESPONSE_SIMPLE_CONTACT);
    EXPECT_EQ(body->m_processContactCallbackDelay, 0xffff);
    EXPECT_EQ(body->getMotionState()->deactivationClass, 2);
    EXPECT_EQ(body->getDeactivationMode(), 2);
    // 15 is 0xF, the low four bits all set. Compare DeactivationModeTable, where uid 5 gives 5.
    EXPECT_EQ(body->getMotion()->m_deactivationIntegrateCounter, 15) << "the low bits of the unset uid";
    // Half the diagonal of the unit box, its centre on the centre of mass.
    EXPECT_NEAR(body->getMotionState()->objectRadius, 0.5f * std::sqrt(3.0f), 1e-6f);
    body->removeReference();
}

TEST_F(hkpEntityTest, MotionClassFollowsTypeAndInertiaRatio)
{
    struct Case
    {
        int motionType;
        hkReal a, b, c;
        int builtType;
        int quality;
    };
    // MOTION_DYNAMIC leaves the choice to the inertia: a smallest-to-largest ratio of 0.81 still
    // builds a sphere motion, while 0.8 itself already builds a box, whichever axis is the small
    // one. Classes asked for by name are built even with equal inertias, and MOTION_INVALID or the
    // unknown 12 ends as a fixed body. A quality that was not given follows the built motion: 3
    // when dynamic, 2 when keyframed, 1 when fixed.
    const Case cases[] = {
        {hkpMotion::MOTION_DYNAMIC, 1, 1, 0.81f, hkpMotion::MOTION_SPHERE_INERTIA, 3},
        {hkpMotion::MOTION_DYNAMIC, 1, 1, 0.8f, hkpMotion::MOTION_BOX_INERTIA, 3},
        {hkpMotion::MOTION_DYNAMIC, 0.8f, 1, 1, hkpMotion::MOTION_BOX_INERTIA, 3},
        {hkpMotion::MOTION_THIN_BOX_INERTIA, 1, 1, 1, hkpMotion::MOTION_THIN_BOX_INERTIA, 3},
        {hkpMotion::MOTION_CHARACTER, 1, 1, 1, hkpMotion::MOTION_CHARACTER, 3},
        {hkpMotion::MOTION_KEYFRAMED, 1, 1, 1, hkpMotion::MOTION_KEYFRAMED, 2},
        {hkpMotion::MOTION_FIXED, 1, 1, 1, hkpMotion::MOTION_FIXED, 1},
        {hkpMotion::MOTION_INVALID, 1, 1, 1, hkpMotion::MOTION_FIXED, 1},
        {12, 1, 1, 1, hkpMotion::MOTION_FIXED, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.motionType * 1000 + int(c.c * 100));
        hkpRigidBodyCinfo info = defaultInfo();
        info.m_motionType = hkUint8(c.motionType);
        info.m_inertiaTensor.setDiagonal(c.a, c.b, c.c);
        hkpRigidBody* body = makeBody(info);
        EXPECT_EQ(body->getMotionType(), c.builtType);
        EXPECT_EQ(body->getQualityType(), c.quality);
        body->removeReference();
    }
    hkpRigidBodyCinfo info = defaultInfo();
    // -1 counts as a quality that was given, so the default of 3 for this motion is not used. It
    // reads back as 16 bits, hence 0xffff and not -1.
    info.m_qualityType = -1;
    hkpRigidBody* body = makeBody(info);
    EXPECT_EQ(body->getQualityType(), 0xffff) << "a given quality, sign-extended";
    body->removeReference();
}

TEST_F(hkpEntityTest, KeyframedBodyIgnoresMassAndRunsAtTheKeyframedLimit)
{
    hkpRigidBodyCinfo info = defaultInfo();
    info.m_motionType = hkpMotion::MOTION_KEYFRAMED;
    info.m_mass = 5.0f;
    info.m_linearVelocity.set(1, 2, 3);
    hkpRigidBody* body = makeBody(info);
    EXPECT_EQ(body->getMotionState()->maxLinearVelocity, 255);
    EXPECT_EQ(body->getMotionState()->maxAngularVelocity, 255);
    // The given mass of 5 is dropped: an inverse mass of 0 stands for an infinitely heavy body.
    EXPECT_EQ(body->getMotion()->getMassInv(), 0.0f);
    EXPECT_TRUE(body->getMotion()->m_inertiaAndMassInv.equals4(hkVector4(0, 0, 0, 0), 0.0f));
    EXPECT_TRUE(body->getLinearVelocity().equals3(hkVector4(1, 2, 3), 0.0f)) << "keyframed bodies move";
    body->removeReference();
}

TEST_F(hkpEntityTest, AllowedPenetrationDepthComesFromTheSmallestExtent)
{
    struct Case
    {
        hkReal halfZ;
        // -1 asks the body to derive a depth; 0.3 is taken as it is.
        hkReal given;
        int motionType;
        hkReal depth;
    };
    // For thin shapes the derived depth is a fifth of the smallest extent: halfZ 0.125 gives 0.25
    // / 5 = 0.05, and the flat box 0.01 / 5 = 0.002. At extent 1 the result is 0.1 and not 0.2, so
    // the fifth does not carry on to thick shapes. A fixed body with no given depth gets the
    // largest float, in effect no limit.
    const Case cases[] = {
        {0.125f, -1.0f, hkpMotion::MOTION_DYNAMIC, 0.05f}, // extent 0.25
        {0.5f, -1.0f, hkpMotion::MOTION_DYNAMIC, 0.1f},
        {0.0f, -1.0f, hkpMotion::MOTION_DYNAMIC, 0.002f}, // flat: treated as 0.01 thick
        {0.5f, 0.3f, hkpMotion::MOTION_DYNAMIC, 0.3f},
        {0.5f, -1.0f, hkpMotion::MOTION_FIXED, 3.40282e38f},
        {0.5f, 0.3f, hkpMotion::MOTION_FIXED, 0.3f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.halfZ * 100 + c.motionType);
        hkpTestBoxShape* shape = new hkpTestBoxShape(hkVector4(1.0f, 1.0f, c.halfZ));
        hkpRigidBodyCinfo info = defaultInfo();
        info.m_shape = shape;
        info.m_allowedPenetrationDepth = c.given;
        info.m_motionType = hkUint8(c.motionType);
        hkpRigidBody* body = makeBody(info);
        EXPECT_FLOAT_EQ(body->getAllowedPenetrationDepth(), c.depth);
        body->removeReference();
        shape->removeReference();
    }
}

TEST_F(hkpEntityTest, NewShapeOfAFixedBodyRecomputesItsDepth)
{
    hkpRigidBodyCinfo info = defaultInfo();
    info.m_motionType = hkpMotion::MOTION_FIXED;
    hkpRigidBody* body = makeBody(info);
    EXPECT_FLOAT_EQ(body->getAllowedPenetrationDepth(), 3.40282e38f);
    hkpTestBoxShape* thin = new hkpTestBoxShape(hkVector4(2.0f, 0.1f, 2.0f));
    // With no world there is no lock to wait for, so the shape is swapped at once and the call
    // returns 1. The depth is then derived although the body is fixed: the smallest extent is 2 *
    // 0.1 = 0.2, a fifth of it 0.04.
    EXPECT_EQ(body->setShape(thin), 1);
    EXPECT_FLOAT_EQ(body->getAllowedPenetrationDepth(), 0.04f);
    EXPECT_EQ(body->getShape(), thin);
    // The old shape is back to the fixture's own reference; the new one is held by the test and by
    // the body.
    EXPECT_EQ(m_box->getReferenceCount(), 1);
    EXPECT_EQ(thin->getReferenceCount(), 2);
    body->removeReference();
    thin->removeReference();
}

TEST_F(hkpEntityTest, SetShapeInALockedWorldQueuesAndReturnsZero)
{
    hkpRigidBody* body = makeBody(defaultInfo());
    hkpTestWorld world;
    world.addEntity(body);
    hkpTestBoxShape* other = new hkpTestBoxShape(hkVector4(1, 1, 1));
    world.m_lockCount = 1;
    EXPECT_EQ(body->setShape(other), 0);
    EXPECT_EQ(body->getShape(), m_box) << "nothing changes until the queue runs";
    world.m_lockCount = 0;
    // Emptied so that the log holds just what the replayed call causes. The body leaves the broad
    // phase before its shape changes and returns after it, since its bounds there depend on the
    // shape.
    world.m_log.clear();
    world.executePendingOperations();
    EXPECT_EQ(body->getShape(), other);
    EXPECT_EQ(world.m_log, (std::vector<std::string>{"lock", "removeFromBroadPhase", "worldShapeSet",
                                                     "addToBroadPhase", "unlock"}));
    world.removeEntity(body);
    body->removeReference();
    other->removeReference();
}

TEST_F(hkpEntityTest, VelocitySettersQueueWhileLockedAndWakeTheBodyOtherwise)
{
    hkpRigidBody* body = makeBody(defaultInfo());
    hkpTestWorld world;
    world.addEntity(body);
    world.m_lockCount = 1;
    const hkVector4 v(1, 2, 3);
    body->setLinearVelocity(v);
    body->setAngularVelocity(v);
    body->applyLinearImpulse(v);
    body->applyPointImpulse(v, hkVector4(0, 1, 0));
    body->applyAngularImpulse(v);
    body->setPositionAndRotationLockSafe(hkVector4(5, 0, 0), hkQuaternion(0, 0, 0, 1));
    std::vector<int> kinds;
    for (const hkpEntityWorldOperation& op : world.m_pending) kinds.push_back(op.m_type);
    // The queue keeps the order of the calls, not of the numbers: the position call came last and
    // is 23.
    EXPECT_EQ(kinds, (std::vector<int>{24, 25, 26, 27, 28, 23}));
    // The call takes the impulse first and the point second; the operation stores them the other
    // way round, so code that replays it must swap them back.
    EXPECT_TRUE(world.m_pending[3].m_vectors[0].equals3(hkVector4(0, 1, 0), 0.0f)) << "the point first";
    EXPECT_TRUE(body->getLinearVelocity().equals3(hkVector4(0, 0, 0), 0.0f));
    EXPECT_TRUE(body->getPosition().equals3(hkVector4(0, 0, 0), 0.0f));

    world.m_lockCount = 0;
    // Marked inactive by hand, so that isActive below proves the replayed calls woke the body.
    world.m_islandActivity[body] = 0;
    world.executePendingOperations();
    EXPECT_TRUE(body->isActive());
    // At mass 1 an impulse adds its own value to the velocity: (1, 2, 3) is set and then added
    // twice.
    EXPECT_TRUE(body->getLinearVelocity().equals3(hkVector4(3, 6, 9), 1e-6f)); // set, impulse, point impulse
    EXPECT_TRUE(body->getPosition().equals3(hkVector4(5, 0, 0), 0.0f));
    world.removeEntity(body);
    body->removeReference();
}

TEST_F(hkpEntityTest, MovingAnInactiveBodyWakesItAndTellsTheWorld)
{
    hkpRigidBody* body = makeBody(defaultInfo());
    body->setPosition(hkVector4(1, 0, 0)); // no world: the motion alone
    EXPECT_TRUE(body->getPosition().equals3(hkVector4(1, 0, 0), 0.0f));
    hkpTestWorld world;
    world.addEntity(body);
    world.m_islandActivity[body] = 0;
    // The world collides the body again where it is (keeping the agents of the pairs it still has).
    body->setPosition(hkVector4(2, 0, 0));
    // The body is woken after the new collision pass, and the whole move runs inside one lock and
    // unlock.
    EXPECT_EQ(world.m_log, (std::vector<std::string>{"lock", "recollideMovedEntity", "activate",
                                                     "inactiveEntityMoved", "unlock"}));
    EXPECT_TRUE(body->isActive());

    world.m_log.clear();
    world.m_lockCount = 1;
    // Unlike setPositionAndRotationLockSafe, this setter changes the motion even while the world
    // is locked; the single queued operation leaves the world's side of the move for later.
    body->setRotation(hkQuaternion(hkVector4(0, 0, 1), 0.5f));
    EXPECT_NEAR(body->getRotation().getAngle(), 0.5f, 1e-6f) << "the motion moves at once";
    EXPECT_EQ(world.m_log, (std::vector<std::string>{"queue 21"}));
    world.m_lockCount = 0;
    world.m_pending.clear();
    world.removeEntity(body);
    body->removeReference();
}

TEST_F(hkpEntityTest, MotionTypeChangeGoesThroughTheWorld)
{
    hkpRigidBody* body = makeBody(defaultInfo());
    body->setMotionType(hkpMotion::MOTION_KEYFRAMED); // no world: nothing
    EXPECT_EQ(body->getMotionType(), hkpMotion::MOTION_SPHERE_INERTIA);
    hkpTestWorld world;
    world.addEntity(body);
    world.m_lockCount = 1;
    body->setMotionType(hkpMotion::MOTION_FIXED, 0, 1);
    ASSERT_EQ(world.m_pending.size(), 1u);
    // The operation carries the three arguments as bytes in the order of the call: 7 is
    // MOTION_FIXED, then the 0 and the 1.
    EXPECT_EQ(world.m_pending[0].m_bytes[0], 7);
    EXPECT_EQ(world.m_pending[0].m_bytes[1], 0);
    EXPECT_EQ(world.m_pending[0].m_bytes[2], 1);
    world.m_lockCount = 0;
    world.executePendingOperations();
    EXPECT_EQ(world.m_log.back(), "changeMotionType 7");
    world.removeEntity(body);
    body->removeReference();
}

TEST_F(hkpEntityTest, ConstructionInfoIsValidated)
{
    hkMessageRecorder recorder;
    hkpRigidBodyCinfo info = defaultInfo();
    info.m_restitution = -0.5f;
    info.m_responseType = 9;
    hkpRigidBody* body = makeBody(info);
    // Bad values do not stop construction: the negative restitution becomes 0 and the unknown
    // response type 9 becomes RESPONSE_INVALID. Each leaves one message, the response type's
    // first.
    EXPECT_EQ(body->getMaterial().getRestitution(), 0.0f);
    EXPECT_EQ(body->getMaterial().getResponseType(), hkpMaterial::RESPONSE_INVALID);
    const auto messages = recorder.messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].id, hkpMaterial::BAD_RESPONSE_TYPE_ID);
    EXPECT_EQ(messages[1].id, hkpMaterial::BAD_RESTITUTION_ID);
    body->setRestitution(1.5f); // above 1 is allowed; the contact managers clamp their byte
    EXPECT_EQ(body->getMaterial().getRestitution(), 1.5f);
    body->removeReference();
}

TEST_F(hkpEntityTest, CinfoReadsTheBodyBack)
{
    hkpRigidBodyCinfo info = defaultInfo();
    info.m_position.set(1, 2, 3);
    info.m_rotation = hkQuaternion(hkVector4(0, 1, 0), 0.25f);
    info.m_linearVelocity.set(4, 5, 6);
    info.m_mass = 2.0f;
    // 1 / 3 is below the 0.8 bound, so this inertia builds a box motion, and m_motionType reads
    // back that built class.
    info.m_inertiaTensor.setDiagonal(1, 2, 3);
    info.m_centerOfMass.set(0.1f, 0, 0);
    info.m_friction = 0.7f;
    info.m_collisionFilterInfo = 0x1234;
    info.m_deactivationMode = 1;
    info.m_deactivationClass = 3;
    info.m_autoRemoveLevel = 2;
    info.m_forceCollideOntoMainCore = true;
    info.m_maxLinearVelocity = 50.0f;
    hkpRigidBody* body = makeBody(info);
    hkpRigidBodyCinfo out;
    body->getCinfo(out);
    EXPECT_TRUE(out.m_position.equals3(hkVector4(1, 2, 3), 1e-6f));
    EXPECT_TRUE(out.m_rotation.vec.equals4(info.m_rotation.vec, 1e-6f));
    EXPECT_TRUE(out.m_linearVelocity.equals3(hkVector4(4, 5, 6), 0.0f));
    EXPECT_FLOAT_EQ(out.m_mass, 2.0f);
    EXPECT_TRUE(out.m_inertiaTensor.isApproximatelyEqual(info.m_inertiaTensor, 1e-6f));
    EXPECT_TRUE(out.m_centerOfMass.equals3(info.m_centerOfMass, 0.0f));
    EXPECT_FLOAT_EQ(out.m_friction, 0.7f);
    EXPECT_EQ(out.m_collisionFilterInfo, 0x1234u);
    EXPECT_EQ(out.m_deactivationMode, 1);
    EXPECT_EQ(out.m_deactivationClass, 3);
    EXPECT_EQ(out.m_autoRemoveLevel, 2);
    EXPECT_TRUE(bool(out.m_forceCollideOntoMainCore));
    // 50 comes back as a step of the 8-bit encoding, so a body built from this info would start
    // from 50.27.
    EXPECT_FLOAT_EQ(out.m_maxLinearVelocity, 50.27f);
    EXPECT_EQ(out.m_motionType, hkpMotion::MOTION_BOX_INERTIA);
    EXPECT_EQ(out.m_shape, m_box);
    EXPECT_EQ(out.m_qualityType, 3);
    body->removeReference();
}

TEST_F(hkpEntityTest, CloneOwnsItsSavedMotionAndOutlivesItsSource)
{
    hkpRigidBodyCinfo info = defaultInfo();
    info.m_motionType = hkpMotion::MOTION_KEYFRAMED;
    info.m_deactivationMode = 1;
    hkpRigidBody* source = makeBody(info);
    source->addProperty(5, hkpPropertyValue(55));
    source->setName("crate");
    source->setUserData(77);
    // The block has room for the largest motion class and comes from the class's own operator new,
    // so that the last removeReference can free it.
    hkpMotion* saved = hkpMotion::createInPlace(hkpMotion::MOTION_BOX_INERTIA,
                                                hkpMotion::operator new(sizeof(hkpMaxSizeMotion)),
                                                hkVector4(0, 0, 0), hkQuaternion(0, 0, 0, 1));
    saved->setMass(4.0f);
    static_cast<hkpKeyframedRigidMotion*>(source->getMotion())->setStoredMotion(saved);
    saved->removeReference(); // the source holds it now

    hkpRigidBody* copy = source->clone();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->getReferenceCount(), 1);
    EXPECT_EQ(copy->getWorld(), nullptr);
    EXPECT_EQ(copy->getMotionType(), hkpMotion::MOTION_KEYFRAMED);
    EXPECT_EQ(copy->getDeactivationMode(), 1);
    // The clone's collidable must point to the clone's motion state, or it would follow the source
    // and dangle once that is gone.
    EXPECT_EQ(copy->getCollidable()->getMotionState(), copy->getMotionState());
    EXPECT_EQ(copy->getProperty(5).m_data, 55u);
    EXPECT_STREQ(copy->getName(), "crate");
    EXPECT_EQ(copy->getUserData(), 77u);
    ASSERT_NE(copy->getSavedMotion(), nullptr);
    EXPECT_NE(copy->getSavedMotion(), source->getSavedMotion());
    EXPECT_EQ(source->getSavedMotion()->getReferenceCount(), 1);

    // The source goes first: a saved motion that the two shared without counting would be gone
    // when the clone's is read below.
    source->removeReference();
    EXPECT_FLOAT_EQ(copy->getSavedMotion()->getMass(), 4.0f);
    EXPECT_EQ(copy->getSavedMotion()->getType(), hkpMotion::MOTION_BOX_INERTIA);
    copy->removeReference();
}

TEST_F(hkpEntityTest, ZeroMassBoxBodyStaysFiniteThroughAStep)
{
    hkpRigidBodyCinfo info = hkpTestBoxBodyInfo(m_box, hkVector4(0.5f, 0.5f, 0.5f), hkVector4(0, 0, 0));
    info.m_motionType = hkpMotion::MOTION_BOX_INERTIA;
    info.m_linearVelocity.set(0, -1, 0);
    hkpRigidBody* body = makeBody(info);
    // A mass of 0 must become an inverse mass of 0, not 1 / 0, and the zero matrix below has no
    // inverse either. An infinity or NaN from these would spread through the step into the values
    // the isOk checks read.
    body->setMass(0.0f);
    body->setInertiaLocal(hkMatrix3(hkVector4(0, 0, 0), hkVector4(0, 0, 0), hkVector4(0, 0, 0)));
    EXPECT_EQ(body->getMotion()->getMassInv(), 0.0f);
    // Scaled by an inverse mass of 0, this impulse and the force below add nothing, so the
    // velocity ends at exactly the (0, -1, 0) it started with.
    body->applyPointImpulse(hkVector4(10, 0, 0), hkVector4(0, 1, 0));
    body->getMotion()->applyForce(0.016f, hkVector4(0, -9.8f, 0));
    hkpRigidBody* list[] = {body};
    hkpTestIntegrateMotionStates(list, 1, 0.016f);
    EXPECT_TRUE(body->getLinearVelocity().isOk4());
    EXPECT_TRUE(body->getAngularVelocity().isOk4());
    EXPECT_TRUE(body->getPosition().isOk3());
    EXPECT_TRUE(body->getRotation().vec.isOk4());
    EXPECT_TRUE(body->getLinearVelocity().equals3(hkVector4(0, -1, 0), 0.0f));
    body->removeReference();
}

TEST_F(hkpEntityTest, DeactivationModeTable)
{
    hkpRigidBody* body = makeBody(defaultInfo());
    body->setDeactivationMode(1);
    EXPECT_EQ(body->getDeactivationMode(), 1);
    EXPECT_EQ(body->getMotion()->m_deactivationIntegrateCounter, 255);
    body->setDeactivationMode(7); // unknown: nothing
    EXPECT_EQ(body->getDeactivationMode(), 1);
    hkpTestWorld world;
    world.addEntity(body); // uid 0
    // With the world's counter at 0, uid 5 gives 5. The uid 0 from addEntity would give 0, which
    // could not show that the uid takes part.
    world.m_counters[2] = 0;
    body->m_uid = 5;
    body->setDeactivationMode(2);
    EXPECT_EQ(body->getMotion()->m_deactivationIntegrateCounter, 5);
    EXPECT_EQ(body->getDeactivationMode(), 2);
    world.removeEntity(body);
    body->removeReference();
}

TEST_F(hkpEntityTest, LoaderRecordsFinishBodiesAndMotions)
{
    ASSERT_NE(hkpRigidBodyTypeRecord.m_finishLoadedObjectFunction, nullptr);
    ASSERT_NE(hkpMaxSizeMotionTypeRecord.m_vtable, nullptr);
    ASSERT_NE(hkpEntityTypeRecord.m_vtable, nullptr);
    hkpRigidBody* body = makeBody(defaultInfo());
    EXPECT_EQ(*reinterpret_cast<const void* const*>(body), hkpRigidBodyTypeRecord.m_vtable);

    // A loaded motion gets the class its stored type names, its fields as they were.
    alignas(16) unsigned char storage[sizeof(hkpMaxSizeMotion)];
    hkpMotion* motion = hkpMotion::createInPlace(hkpMotion::MOTION_BOX_INERTIA, storage, hkVector4(1, 2, 3),
                                                 hkQuaternion(0, 0, 0, 1));
    motion->setMass(8.0f);
    // The class comes from the record, not from what lies in the storage: a box motion goes in and
    // a keyframed one comes out. Its inverse mass stays 1 / 8 = 0.125, although a body built as
    // keyframed has 0, so finishing does not set the fields up anew.
    hkpKeyframedRigidMotionTypeRecord.m_finishLoadedObjectFunction(storage, 1);
    motion = reinterpret_cast<hkpMotion*>(storage);
    EXPECT_EQ(*reinterpret_cast<const void* const*>(storage), hkpKeyframedRigidMotionTypeRecord.m_vtable);
    EXPECT_FLOAT_EQ(motion->getMassInv(), 0.125f);
    EXPECT_TRUE(motion->getPosition().equals3(hkVector4(1, 2, 3), 0.0f));
    body->removeReference();
}

TEST_F(hkpEntityTest, FinishingALoadedBodyKeepsItsLoadedValues)
{
    hkpRigidBodyCinfo info = defaultInfo();
    info.m_friction = 0.9f;
    info.m_collisionFilterInfo = 0xabcd;
    info.m_position.set(4, 5, 6);
    info.m_motionType = hkpMotion::MOTION_BOX_INERTIA;
    hkpRigidBody* body = makeBody(info);
    body->setUserData(42);
    body->setName("loaded");

    // The bytes as a loader would have them in its buffer; the copy takes its own reference on the shape.
    alignas(16) unsigned char buffer[sizeof(hkpRigidBody)];
    memcpy(buffer, static_cast<void*>(body), sizeof(hkpRigidBody));
    // memcpy copies the shape pointer without counting it, yet the body and the copy each release
    // it in the end. Without this line the second release would use up the fixture's own
    // reference.
    m_box->addReference();
    hkpRigidBodyTypeRecord.m_finishLoadedObjectFunction(buffer, 1);
    hkpRigidBody* loaded = reinterpret_cast<hkpRigidBody*>(buffer);

    EXPECT_EQ(*reinterpret_cast<const void* const*>(buffer), hkpRigidBodyTypeRecord.m_vtable);
    EXPECT_EQ(loaded->getShape(), m_box);
    EXPECT_FLOAT_EQ(loaded->getMaterial().getFriction(), 0.9f);
    EXPECT_EQ(loaded->getCollidable()->getCollisionFilterInfo(), 0xabcdu);
    EXPECT_EQ(loaded->getUserData(), 42u);
    EXPECT_STREQ(loaded->getName(), "loaded");
    EXPECT_EQ(loaded->getMotionType(), hkpMotion::MOTION_BOX_INERTIA) << "the motion's class from its type";
    EXPECT_TRUE(loaded->getPosition().equals3(hkVector4(4, 5, 6), 0.0f));
    // The copied bytes held the address of the first body's motion state; finishing has to turn it
    // to the one inside the buffer.
    EXPECT_EQ(loaded->getCollidable()->getMotionState(), loaded->getMotionState());
    EXPECT_EQ(hkpWorldObject::getWorldObject(loaded->getCollidable()), loaded);
    EXPECT_EQ(loaded->getReferenceCount(), 1);
    EXPECT_FALSE(loaded->getCollidable()->m_boundingVolumeData.isValid());

    // The buffer is on the stack, so this ends the object without freeing its memory. It gives
    // back the reference taken for the copy, and the next line gives back the body's.
    hkpRigidBodyTypeRecord.m_cleanupLoadedObjectFunction(buffer);
    body->removeReference();
    EXPECT_EQ(m_box->getReferenceCount(), 1);
}
