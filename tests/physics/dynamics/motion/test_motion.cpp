/*
 * Checks the motion classes on their own, without a world: how each is built, how it answers mass,
 * inertia, impulses and velocities, and how its state is copied or shared. Most tests build a
 * motion by type number in a local buffer, change it and compare whole vectors. Much rests on one
 * vector, m_inertiaAndMassInv, whose first three lanes are the inverse inertia and whose fourth is
 * the inverse mass. A zero there means that the body cannot be accelerated. Motions in a buffer
 * are destroyed by hand, while those on the heap live by reference count.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "physics/dynamics/motion/rigid/hkpBoxMotion.h"
#include "physics/dynamics/motion/rigid/hkpKeyframedRigidMotion.h"
#include "physics/dynamics/motion/rigid/hkpSphereMotion.h"
#include "tests/support/hkTestMemory.h"

namespace
{
const hkVector4 kOrigin(0.0f, 0.0f, 0.0f, 0.0f);
const hkQuaternion kIdentity(0.0f, 0.0f, 0.0f, 1.0f);

// Storage for a motion of any class, as an entity embeds it.
struct MotionStorage
{
    // Sized for the largest motion class so that any type fits, and aligned to 16 bytes for the
    // vectors inside.
    alignas(16) unsigned char bytes[sizeof(hkpMaxSizeMotion)];
    hkpMotion* motion = nullptr;

    // Replaces whatever motion the buffer held. Pointers from an earlier build are dead after this
    // call.
    hkpMotion* build(int type, const hkVector4& position = kOrigin, const hkQuaternion& rotation = kIdentity)
    {
        // The bytes are about to be reused, so the old motion is ended first; otherwise a saved
        // motion it held would never be released. The destructor is called directly because the
        // memory was not allocated.
        if (motion) motion->~hkpMotion();
        motion = hkpMotion::createInPlace(type, bytes, position, rotation);
        return motion;
    }
    ~MotionStorage()
    {
        // A storage that was never built has nothing to destroy.
        if (motion) motion->~hkpMotion();
    }
};

hkMatrix3 diagonal(hkReal a, hkReal b, hkReal c)
{
    hkMatrix3 m;
    m.setDiagonal(a, b, c);
    return m;
}

// Compares the fourth lane too, since that is where m_inertiaAndMassInv keeps the inverse mass.
void expectVector(const hkVector4& v, hkReal x, hkReal y, hkReal z, hkReal w, hkReal eps = 1e-6f)
{
    EXPECT_NEAR(v(0), x, eps);
    EXPECT_NEAR(v(1), y, eps);
    EXPECT_NEAR(v(2), z, eps);
    EXPECT_NEAR(v(3), w, eps);
}

class hkpMotionTest : public ::testing::Test
{
protected:
    // A fixture member outlives the locals of the test body, so the motions are destroyed while
    // this memory is still there.
    hkScopedTestMemory m_memory;
};
} // namespace

// Goes through the type numbers a caller may pass, including ones that name no concrete class.
// INVALID, DYNAMIC and the unknown 12 all end up as type 7, the fixed motion.
TEST_F(hkpMotionTest, ConstructionGivesEachClassItsTypeAndTheBaseDefaults)
{
    struct Case
    {
        int requested;
        // Written as a plain number in the table, so renumbering the enum would fail here.
        int type;
        // Expected in all four lanes: 1 for the classes that can be pushed, which start with unit
        // mass and inertia, and 0 for keyframed and fixed.
        hkReal inertiaInv;
    };
    const Case cases[] = {
        {hkpMotion::MOTION_SPHERE_INERTIA, 2, 1.0f},
        {hkpMotion::MOTION_STABILIZED_SPHERE_INERTIA, 3, 1.0f},
        {hkpMotion::MOTION_BOX_INERTIA, 4, 1.0f},
        {hkpMotion::MOTION_STABILIZED_BOX_INERTIA, 5, 1.0f},
        {hkpMotion::MOTION_KEYFRAMED, 6, 0.0f},
        {hkpMotion::MOTION_FIXED, 7, 0.0f},
        {hkpMotion::MOTION_THIN_BOX_INERTIA, 8, 1.0f},
        {hkpMotion::MOTION_CHARACTER, 9, 1.0f},
        {hkpMotion::MOTION_INVALID, 7, 0.0f},
        {hkpMotion::MOTION_DYNAMIC, 7, 0.0f},
        {12, 7, 0.0f},
    };
    const hkVector4 position(5.5f, 2.0f, -1.0f);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.requested);
        MotionStorage s;
        hkpMotion* m = s.build(c.requested, position);
        EXPECT_EQ(m->getType(), c.type);
        EXPECT_EQ(m->m_memSizeAndFlags, 0) << "an embedded motion is never counted";
        EXPECT_EQ(m->getReferenceCount(), 1);
        expectVector(m->m_inertiaAndMassInv, c.inertiaInv, c.inertiaInv, c.inertiaInv, c.inertiaInv);
        expectVector(m->getLinearVelocity(), 0, 0, 0, 0);
        expectVector(m->getAngularVelocity(), 0, 0, 0, 0);
        expectVector(m->getPosition(), 5.5f, 2.0f, -1.0f, 0.0f);
        EXPECT_EQ(m->m_deactivationIntegrateCounter, 255);
        EXPECT_EQ(m->m_deactivationNumInactiveFrames[0], 0);
        EXPECT_EQ(m->m_deactivationNumInactiveFrames[1], 0);
        EXPECT_EQ(m->m_motionState.objectRadius, 1.0f);
        EXPECT_EQ(m->m_motionState.angularDamping, 0.0f);
        EXPECT_EQ(m->m_savedMotion, nullptr);
    }
}

// Gives the same diagonal to both families. The box keeps a value for each axis, while the sphere
// has to reduce it to one.
TEST_F(hkpMotionTest, InertiaFromOneDiagonal)
{
    MotionStorage sphere, box;
    sphere.build(hkpMotion::MOTION_SPHERE_INERTIA)->setMass(4.0f);
    box.build(hkpMotion::MOTION_BOX_INERTIA)->setMass(4.0f);

    sphere.motion->setInertiaLocal(diagonal(2, 4, 8));
    box.motion->setInertiaLocal(diagonal(2, 4, 8));
    // The sphere takes the largest element, 8, and stores 1/8 in three lanes. The box stores 1/2,
    // 1/4 and 1/8. The fourth lane is still 1/4 from the mass of 4, so setting the inertia leaves
    // the mass alone.
    expectVector(sphere.motion->m_inertiaAndMassInv, 0.125f, 0.125f, 0.125f, 0.25f);
    expectVector(box.motion->m_inertiaAndMassInv, 0.5f, 0.25f, 0.125f, 0.25f);

    hkMatrix3 m;
    box.motion->getInertiaLocal(m);
    EXPECT_TRUE(m.isApproximatelyEqual(diagonal(2, 4, 8), 1e-6f));
    // The reduction cannot be undone: the sphere reads back 8 on every axis.
    sphere.motion->getInertiaLocal(m);
    EXPECT_TRUE(m.isApproximatelyEqual(diagonal(8, 8, 8), 1e-6f));

    // Given inverses, the sphere takes the smallest, 0.125. That is again the largest inertia, so
    // both setters lead to the same state.
    sphere.motion->setInertiaInvLocal(diagonal(0.5f, 0.25f, 0.125f));
    expectVector(sphere.motion->m_inertiaAndMassInv, 0.125f, 0.125f, 0.125f, 0.25f);
    box.motion->setInertiaInvLocal(diagonal(0.5f, 0.25f, 0.125f));
    expectVector(box.motion->m_inertiaAndMassInv, 0.5f, 0.25f, 0.125f, 0.25f);
    box.motion->getInertiaInvLocal(m);
    EXPECT_TRUE(m.isApproximatelyEqual(diagonal(0.5f, 0.25f, 0.125f), 1e-6f));
}

TEST_F(hkpMotionTest, BoxInertiaTurnsWithTheBodyAndSphereInertiaDoesNot)
{
    // The turn carries the body's x axis onto world y, so the x and y elements trade places in
    // world space: (2, 4, 8) becomes (4, 2, 8).
    const hkQuaternion quarterTurnZ(hkVector4(0, 0, 1), HK_REAL_PI * 0.5f);
    MotionStorage sphere, box;
    sphere.build(hkpMotion::MOTION_SPHERE_INERTIA, kOrigin, quarterTurnZ)->setInertiaLocal(diagonal(2, 4, 8));
    box.build(hkpMotion::MOTION_BOX_INERTIA, kOrigin, quarterTurnZ)->setInertiaLocal(diagonal(2, 4, 8));
    hkMatrix3 m;
    box.motion->getInertiaWorld(m);
    EXPECT_TRUE(m.isApproximatelyEqual(diagonal(4, 2, 8), 1e-5f));
    box.motion->getInertiaInvWorld(m);
    EXPECT_TRUE(m.isApproximatelyEqual(diagonal(0.25f, 0.5f, 0.125f), 1e-5f));
    // Equal on every axis, the sphere's inertia looks the same after any rotation.
    sphere.motion->getInertiaWorld(m);
    EXPECT_TRUE(m.isApproximatelyEqual(diagonal(8, 8, 8), 1e-5f));

    // A unit angular impulse about world x is about the body's y after the quarter turn.
    box.motion->applyAngularImpulse(hkVector4(1, 0, 0));
    // The inertia about that axis is 4, so a unit impulse gives 1/4. Using the body's x element
    // without the rotation would give 0.5.
    expectVector(box.motion->getAngularVelocity(), 0.25f, 0, 0, 0, 1e-6f);
}

TEST_F(hkpMotionTest, ImpulseAtTheCentreOfMassChangesOnlyTheLinearVelocity)
{
    // The types that can be pushed; 6 and 7 are covered by a test of their own.
    for (int type : {2, 3, 4, 5, 8, 9})
    {
        SCOPED_TRACE(type);
        MotionStorage s;
        hkpMotion* m = s.build(type, hkVector4(1, 2, 3), hkQuaternion(hkVector4(0, 1, 0), 0.7f));
        // The centre of mass is moved off the body's origin and the body is turned, so an impulse
        // applied at the position instead of the centre would show up as spin.
        m->setCenterOfMassLocal(hkVector4(0.5f, 0, 0));
        m->setMass(2.0f);
        m->setInertiaLocal(diagonal(1, 2, 3));
        m->applyPointImpulse(hkVector4(4, 0, -2), m->getCenterOfMassInWorld());
        // The impulse (4, 0, -2) over a mass of 2 gives (2, 0, -1).
        expectVector(m->getLinearVelocity(), 2, 0, -1, 0);
        expectVector(m->getAngularVelocity(), 0, 0, 0, 0);

        // Off the centre the same impulse also turns the body, and forces act as impulses over time.
        hkVector4 point = m->getCenterOfMassInWorld();
        point.add4(hkVector4(0, 1, 0));
        // A force of 2 for half a second is an impulse of 1, which adds 0.5 to x at mass 2. The
        // linear part does not depend on the point.
        m->applyForceAtPoint(0.5f, hkVector4(2, 0, 0), point);
        expectVector(m->getLinearVelocity(), 2.5f, 0, -1, 0);
        // Only the sign is checked, because the size of the turn differs between the sphere and
        // box families.
        EXPECT_LT(m->getAngularVelocity()(2), 0.0f) << "r = +y, J = +x gives a turn about -z";
        // Here 4 for half a second is an impulse of 2, so y gains 1.
        m->applyForce(0.5f, hkVector4(0, 4, 0));
        expectVector(m->getLinearVelocity(), 2.5f, 1, -1, 0);
    }
}

TEST_F(hkpMotionTest, SphereAngularImpulseScalesEveryLane)
{
    MotionStorage s;
    hkpMotion* m = s.build(hkpMotion::MOTION_SPHERE_INERTIA);
    m->setMass(2.0f);
    m->setInertiaLocal(diagonal(4, 4, 4));
    m->applyTorque(2.0f, hkVector4(1, 2, 3, 4));
    // The torque over 2 seconds is (2, 4, 6, 8). The first three lanes are scaled by 1/4, but the
    // fourth is scaled by the inverse mass, 1/2, and gives 4.
    expectVector(m->getAngularVelocity(), 0.5f, 1.0f, 1.5f, 4.0f);
}

// Keyframed and fixed bodies cannot be pushed: a table of every mass, inertia, impulse and force call.
TEST_F(hkpMotionTest, KeyframedAndFixedIgnoreMassImpulseAndForce)
{
    // No lane is zero, and the point used below lies off the origin, so an impulse that got
    // through would change both velocities.
    const hkVector4 v(1, 2, 3, 4);
    const std::vector<std::pair<std::string, std::function<void(hkpMotion*)>>> calls = {
        {"setMass", [](hkpMotion* m) { m->setMass(3.0f); }},
        {"setMassInv", [](hkpMotion* m) { m->setMassInv(3.0f); }},
        {"setInertiaLocal", [](hkpMotion* m) { m->setInertiaLocal(diagonal(1, 2, 3)); }},
        {"setInertiaInvLocal", [](hkpMotion* m) { m->setInertiaInvLocal(diagonal(1, 2, 3)); }},
        {"applyLinearImpulse", [&](hkpMotion* m) { m->applyLinearImpulse(v); }},
        {"applyPointImpulse", [&](hkpMotion* m) { m->applyPointImpulse(v, hkVector4(0, 5, 0)); }},
        {"applyAngularImpulse", [&](hkpMotion* m) { m->applyAngularImpulse(v); }},
        {"applyForceAtPoint", [&](hkpMotion* m) { m->applyForceAtPoint(1.0f, v, hkVector4(0, 5, 0)); }},
        {"applyForce", [&](hkpMotion* m) { m->applyForce(1.0f, v); }},
        {"applyTorque", [&](hkpMotion* m) { m->applyTorque(1.0f, v); }},
    };
    for (int type : {6, 7})
    {
        for (const auto& call : calls)
        {
            SCOPED_TRACE(std::to_string(type) + " " + call.first);
            // A new motion for each call, so that the effect of one cannot hide in the next.
            MotionStorage s;
            hkpMotion* m = s.build(type);
            call.second(m);
            expectVector(m->m_inertiaAndMassInv, 0, 0, 0, 0);
            expectVector(m->getLinearVelocity(), 0, 0, 0, 0);
            expectVector(m->getAngularVelocity(), 0, 0, 0, 0);
            // An inverse mass of 0 reads back as mass 0, not as infinity, and the inertia below
            // follows the same rule.
            EXPECT_EQ(m->getMass(), 0.0f);
            hkMatrix3 inertia;
            m->getInertiaLocal(inertia);
            EXPECT_TRUE(inertia.isApproximatelyEqual(diagonal(0, 0, 0), 0.0f));
        }
    }
}

TEST_F(hkpMotionTest, FixedIgnoresVelocitiesAndKeyframedTakesThem)
{
    MotionStorage keyframed, fixed;
    // All four lanes are given and expected back, so a keyframed motion stores a velocity
    // unchanged.
    keyframed.build(hkpMotion::MOTION_KEYFRAMED)->setLinearVelocity(hkVector4(1, 2, 3, 4));
    keyframed.motion->setAngularVelocity(hkVector4(5, 6, 7, 8));
    fixed.build(hkpMotion::MOTION_FIXED)->setLinearVelocity(hkVector4(1, 2, 3, 4));
    fixed.motion->setAngularVelocity(hkVector4(5, 6, 7, 8));
    expectVector(keyframed.motion->getLinearVelocity(), 1, 2, 3, 4);
    expectVector(keyframed.motion->getAngularVelocity(), 5, 6, 7, 8);
    expectVector(fixed.motion->getLinearVelocity(), 0, 0, 0, 0);
    expectVector(fixed.motion->getAngularVelocity(), 0, 0, 0, 0);
}

// A mass or an inertia element of 0 (or less, or NaN) means infinitely heavy on every class: no infinite
// inverse that would turn the next integration into NaN.
TEST_F(hkpMotionTest, ZeroMassAndInertiaGiveZeroInversesOnEveryFamily)
{
    const hkReal nan = std::numeric_limits<hkReal>::quiet_NaN();
    for (int type : {2, 3, 4, 5, 8, 9})
    {
        for (hkReal bad : {0.0f, -1.0f, nan})
        {
            SCOPED_TRACE(std::to_string(type) + " " + std::to_string(bad));
            MotionStorage s;
            hkpMotion* m = s.build(type);
            m->setMass(bad);
            // The middle element is good on purpose. The box has to zero only the bad axes, while
            // the sphere still finds a usable largest element, 2, and stores 0.5.
            m->setInertiaLocal(diagonal(bad, 2.0f, bad));
            EXPECT_EQ(m->getMassInv(), 0.0f);
            EXPECT_EQ(m->getMass(), 0.0f);
            EXPECT_TRUE(m->m_inertiaAndMassInv.isOk4());
            const bool box = type == 4 || type == 5 || type == 8;
            // For the sphere family the result of picking a maximum among NaNs is left open, so
            // lane 0 is not compared in that case. The finiteness checks still apply.
            if (box || !std::isnan(bad))
            {
                EXPECT_EQ(m->m_inertiaAndMassInv(0), box ? 0.0f : 0.5f);
            }

            // One step of integration under gravity and a push.
            const hkReal dt = 1.0f / 60.0f;
            m->setLinearVelocity(hkVector4(0, -1, 0));
            m->applyForce(dt, hkVector4(0, -9.81f, 0));
            m->applyPointImpulse(hkVector4(1, 0, 0), hkVector4(0, 1, 0));
            m->applyTorque(dt, hkVector4(0, 0, 1));
            hkVector4 newCenter = m->getCenterOfMassInWorld();
            // A body of infinite mass still moves with the velocity it has: at -1 on y the centre
            // drops by 1/60.
            newCenter.addMul4(dt, m->getLinearVelocity());
            m->m_motionState.advanceSweep(hkVector4(0, 0, 0, 1.0f / dt), newCenter, m->getRotation());
            EXPECT_TRUE(m->getLinearVelocity().isOk4());
            EXPECT_TRUE(m->getAngularVelocity().isOk4());
            EXPECT_TRUE(m->getPosition().isOk3());
            hkMatrix3 inertia;
            m->getInertiaLocal(inertia);
            EXPECT_TRUE(inertia.isFinite());
            // The downward force is scaled by an inverse mass of 0, so the speed set before the
            // push is unchanged.
            EXPECT_EQ(m->getLinearVelocity()(1), -1.0f) << "an infinite mass is not accelerated";
        }
    }
}

TEST_F(hkpMotionTest, CopiesOfStateCarryOrDropVelocities)
{
    MotionStorage source, target;
    // Source and target are of different classes on purpose: the state crosses over, but the
    // target keeps its own type.
    hkpMotion* src = source.build(hkpMotion::MOTION_BOX_INERTIA, hkVector4(1, 2, 3));
    src->setLinearVelocity(hkVector4(1, 1, 1, 0));
    src->setAngularVelocity(hkVector4(2, 2, 2, 0));
    src->m_deactivationIntegrateCounter = 7;
    src->m_motionState.objectRadius = 4.0f;
    hkpMotion* dst = target.build(hkpMotion::MOTION_SPHERE_INERTIA);
    src->copyStateAndVelocitiesTo(*dst);
    expectVector(dst->getPosition(), 1, 2, 3, 0);
    expectVector(dst->getLinearVelocity(), 1, 1, 1, 0);
    expectVector(dst->getAngularVelocity(), 2, 2, 2, 0);
    EXPECT_EQ(dst->m_deactivationIntegrateCounter, 7);
    EXPECT_EQ(dst->m_motionState.objectRadius, 4.0f);
    EXPECT_EQ(dst->getType(), hkpMotion::MOTION_SPHERE_INERTIA);

    MotionStorage fixedStorage;
    auto* fixed =
        static_cast<hkpFixedRigidMotion*>(fixedStorage.build(hkpMotion::MOTION_FIXED, hkVector4(9, 9, 9)));
    // The target still has the velocities from the first copy, so the zeros show that they were
    // overwritten and not merely left alone.
    fixed->copyStateWithZeroVelocitiesTo(*dst);
    expectVector(dst->getPosition(), 9, 9, 9, 0);
    expectVector(dst->getLinearVelocity(), 0, 0, 0, 0);
    expectVector(dst->getAngularVelocity(), 0, 0, 0, 0);
}

// A marker takes the top two bits of a word and the other 14 are kept. Inverting a marker means 3
// minus it: 1 becomes 2 and 0 becomes 3. Each word makes its own comparison of frame and counter,
// the first on their low two bits only: counter 5 and frame 6 compare as 1 and 2.
TEST_F(hkpMotionTest, DeactivationMarkersGoIntoTheTopBitsAndInvertBeforeTheBodysTurn)
{
    struct Case
    {
        int counter;
        int marker0, marker1, frame;
        hkUint16 word0, word1;
    };
    const Case cases[] = {
        {0, 1, 1, 0, 0x4000 | 0x1234, 0x4000 | 0x0fff}, // turn has come: markers as given
        {3, 1, 0, 1, 0x8000 | 0x1234, 0xc000 | 0x0fff}, // 1 < 3: both inverted
        {5, 2, 1, 6, 0x8000 | 0x1234, 0x4000 | 0x0fff}, // low bits 2 >= 1, 6 >= 5: none inverted
        {5, 2, 1, 4, 0x4000 | 0x1234, 0x8000 | 0x0fff}, // low bits 0 < 1, 4 < 5: both inverted
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.counter * 100 + c.frame);
        MotionStorage s;
        hkpMotion* m = s.build(hkpMotion::MOTION_SPHERE_INERTIA);
        m->m_deactivationIntegrateCounter = hkUint8(c.counter);
        // The top two bits are already set here and have to be replaced, not added to: 0xd234
        // keeps only 0x1234.
        m->m_deactivationNumInactiveFrames[0] = 0xd234;
        m->m_deactivationNumInactiveFrames[1] = 0x0fff;
        m->setDeactivationMarkers(c.marker0, c.marker1, c.frame);
        EXPECT_EQ(m->m_deactivationNumInactiveFrames[0], c.word0);
        EXPECT_EQ(m->m_deactivationNumInactiveFrames[1], c.word1);
    }
}

TEST_F(hkpMotionTest, SavedMotionIsHeldByReference)
{
    // Built in memory from the motion's own operator new, this one is counted, unlike the motions
    // in a buffer. Holding it by reference only works because of that.
    hkpMotion* saved = hkpMotion::createInPlace(hkpMotion::MOTION_BOX_INERTIA,
                                                hkpMotion::operator new(sizeof(hkpMaxSizeMotion)),
                                                hkVector4(1, 0, 0), kIdentity);
    ASSERT_NE(saved->m_memSizeAndFlags, 0);
    saved->setMass(5.0f);
    {
        MotionStorage s;
        auto* keyframed = static_cast<hkpKeyframedRigidMotion*>(s.build(hkpMotion::MOTION_KEYFRAMED));
        keyframed->setStoredMotion(saved);
        EXPECT_EQ(saved->getReferenceCount(), 2);

        // The clone lives on the heap and shares the saved motion instead of copying it, which
        // accounts for the third reference.
        hkpMotion* copy = hkpMotion::cloneMotion(*keyframed);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->getType(), hkpMotion::MOTION_KEYFRAMED);
        EXPECT_NE(copy->m_memSizeAndFlags, 0);
        EXPECT_EQ(copy->m_savedMotion, saved);
        EXPECT_EQ(saved->getReferenceCount(), 3);
        // The clone's only reference, so it is destroyed and gives back its hold on the saved
        // motion.
        copy->removeReference();
        EXPECT_EQ(saved->getReferenceCount(), 2);

        keyframed->setStoredMotion(saved); // the same again keeps one reference
        EXPECT_EQ(saved->getReferenceCount(), 2);
    } // the embedded motion's destructor releases it
    EXPECT_EQ(saved->getReferenceCount(), 1);
    // The saved motion keeps its own mass although the keyframed one that held it reports none.
    EXPECT_FLOAT_EQ(saved->getMass(), 5.0f);
    saved->removeReference();
}

TEST_F(hkpMotionTest, CopyInPlaceRebuildsTheSourcesClass)
{
    MotionStorage source, target;
    hkpMotion* src = source.build(hkpMotion::MOTION_BOX_INERTIA, hkVector4(3, 0, 0));
    src->setInertiaLocal(diagonal(1, 2, 4));
    hkpMotion* dst = target.build(hkpMotion::MOTION_FIXED);
    // The object in the buffer is now of another class, so the storage has to take the returned
    // pointer. Its destructor will use it.
    target.motion = hkpMotion::copyInPlace(dst, *src);
    EXPECT_EQ(target.motion->getType(), hkpMotion::MOTION_BOX_INERTIA);
    // The copy sits in a buffer and so stays uncounted.
    EXPECT_EQ(target.motion->m_memSizeAndFlags, 0);
    expectVector(target.motion->m_inertiaAndMassInv, 1.0f, 0.5f, 0.25f, 1.0f);
    // Behaves as a box now: an impulse is accepted.
    target.motion->applyLinearImpulse(hkVector4(1, 0, 0));
    // The default mass of 1 turns the unit impulse into a speed of 1. The fixed motion that was
    // here before would have stayed at 0.
    expectVector(target.motion->getLinearVelocity(), 1, 0, 0, 0);
}
