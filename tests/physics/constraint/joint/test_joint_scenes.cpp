// Jointed bodies in a real world (joints added through addConstraint), against closed-form motion: a hinge
// pendulum's period, energy and axis, a limited hinge, a prismatic slide, a ragdoll cone and twist, a
// hanging chain.
#include "physics/collide/world/hkpConstraintInstance.h"
#include "physics/dynamics/world/hkpSimulationIsland.h"
#include "physics/dynamics/world/hkpWorld.h"
#include "tests/support/hkTestMemory.h"
#include "tests/support/physics/joint/hkpTestJointWorld.h"
#include "tests/support/physics/simulation/hkpTestBoxWorld.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace
{
constexpr double kPi = 3.14159265358979;

struct JointScenes : public ::testing::Test
{
    hkScopedTestMemory m_memory{16, 4 * 1024 * 1024};
};

hkpWorldCinfo weightless()
{
    hkpWorldCinfo info = hkpTestJointWorld::discreteCinfo(4);
    info.m_gravity.setZero4();
    return info;
}
} // namespace

TEST_F(JointScenes, JointsGoThroughTheWorldIntoTheirBodiesIsland)
{
    // Each joint is attached: the moving body masters it, the bodies share an island, the world's fixed body
    // fills a missing end, and the joint has its runtime.
    hkpTestJointWorld scene(hkpTestJointWorld::discreteCinfo(4));
    std::vector<hkpRigidBody*> links = scene.buildHingeChain(3, 1.0f, hkVector4(0.0f, 0.0f, 0.0f));
    ASSERT_EQ(scene.m_joints.size(), 3u);
    for (size_t i = 0; i < scene.m_joints.size(); ++i)
    {
        const hkpConstraintInstance* instance = scene.m_joints[i].m_instance;
        ASSERT_NE(instance, nullptr);
        EXPECT_NE(instance->getOwner(), nullptr);
        ASSERT_NE(instance->getInternal(), nullptr);
        EXPECT_NE(instance->getInternal()->m_runtime, nullptr);
        EXPECT_EQ(instance->getEntityA(), links[i]);
        EXPECT_EQ(links[i]->getSimulationIsland(), links[0]->getSimulationIsland());
    }
    EXPECT_EQ(scene.m_joints[0].m_instance->getEntityB(), scene.m_world->getFixedRigidBody());
    EXPECT_EQ(links[0]->getSimulationIsland()->m_numConstraints, 3);
    EXPECT_EQ(links[1]->m_numJoints, 2);
    EXPECT_EQ(links[2]->m_numJoints, 1);
}

TEST_F(JointScenes, HingePendulumKeepsPeriodAxisAndEnergy)
{
    // The bob turns about its own centre with a hundred-and-fiftieth of the inertia it has about the pivot;
    // stepped at 120 Hz with 4 iterations. Its period is the physical pendulum's.
    const double hz = 120.0;
    const hkReal dt = hkReal(1.0 / hz);
    hkpTestJointWorld scene(hkpTestJointWorld::discreteCinfo(4));
    const hkReal L = 1.0f;
    hkpRigidBody* bob = scene.buildHingePendulum(0.0f, 0.0f, L);
    // Class 1: no slow-body damping, which would stop a small swing at its turning points.
    bob->getMotion()->setDeactivationClass(1);

    const double inertiaPivot = (0.2 * 0.2 + 0.2 * 0.2) / 12.0 + L * L;
    const double omega = std::sqrt(hkpTestJointWorld::kGravity * L / inertiaPivot);
    const double period = 2.0 * kPi / omega;
    // A swing of 0.05 rad, started from the bottom.
    const hkReal w0 = hkReal(0.05 * omega);
    bob->setAngularVelocity(hkVector4(0.0f, 0.0f, w0));
    bob->setLinearVelocity(hkVector4(w0 * L, 0.0f, 0.0f));

    const double rest = hkpTestPendulum::restEnergy(bob, L);
    const double start = hkpTestPendulum::energy(bob) - rest;
    std::vector<double> upCrossings;
    hkReal previous = hkpTestPendulum::swingAngle(bob);
    double firstPeriod = 0.0, lastPeriod = 0.0;
    const int perPeriod = int(std::lround(period * hz));
    const int steps = int(std::ceil(10.5 * period * hz));
    for (int i = 1; i <= steps; ++i)
    {
        scene.m_world->stepDeltaTime(dt);
        const hkReal a = hkpTestPendulum::swingAngle(bob);
        if (previous < 0.0f && a >= 0.0f)
            upCrossings.push_back((double(i) - 1.0 + double(-previous / (a - previous))) / hz);
        previous = a;
        const double e = hkpTestPendulum::energy(bob) - rest;
        if (i <= perPeriod) firstPeriod += e;
        if (i > steps - perPeriod) lastPeriod += e;
    }
    ASSERT_GE(upCrossings.size(), 10u);
    const double measured = (upCrossings[9] - upCrossings[0]) / 9.0;
    EXPECT_NEAR(measured, period, 0.01 * period);
    // Over ten periods the energy, a mean over a period, neither grows nor fades more than a per cent.
    EXPECT_NEAR(lastPeriod / perPeriod, start, 0.01 * start);
    EXPECT_NEAR(firstPeriod / perPeriod, start, 0.01 * start);

    // The axis after ten seconds.
    scene.stepFor(std::max(0.0f, 10.0f - hkReal(steps / hz)), dt);
    const hkVector4& z = bob->getTransform().rotation.getColumn(2);
    EXPECT_LT(std::acos(std::min(1.0f, z(2))), 1e-3f);
    EXPECT_NEAR(bob->getCenterOfMassInWorld()(2), 0.0f, 1e-3f);
}

TEST_F(JointScenes, LimitedHingeStopsAtItsLimits)
{
    // A wheel hinged at its centre, spun towards either limit.
    for (hkReal spin : {4.0f, -4.0f})
    {
        hkpTestJointWorld scene(weightless());
        hkpRigidBody* wheel = scene.addBox(hkVector4(0.5f, 0.5f, 0.1f), hkVector4(0.0f, 0.0f, 0.0f), 1.0f);
        wheel->getMotion()->setDeactivationClass(1);
        hkpLimitedHingeConstraintData* hinge =
            scene.addHinge(wheel, HK_NULL, hkVector4(0.0f, 0.0f, 0.0f), hkVector4(0.0f, 0.0f, 1.0f));
        hinge->setLimitEnabled(true);
        hinge->setLimits(-0.3f, 0.3f);
        wheel->setAngularVelocity(hkVector4(0.0f, 0.0f, spin));
        hkReal extreme = 0.0f;
        hkReal angle = 0.0f;
        for (int i = 0; i < 120; ++i)
        {
            scene.step();
            const hkVector4& x = wheel->getTransform().rotation.getColumn(0);
            angle = std::atan2(x(1), x(0));
            extreme = std::max(extreme, std::fabs(angle));
        }
        // Without friction the wheel rebounds from one limit to the other, never past either.
        EXPECT_LT(extreme, 0.3f + 0.03f) << spin;
        EXPECT_GT(extreme, 0.27f) << spin;
        EXPECT_LE(std::fabs(angle), 0.3f + 0.03f) << spin;
    }
}

TEST_F(JointScenes, PrismaticSlidesOnlyAlongItsAxis)
{
    hkpTestJointWorld scene(hkpTestJointWorld::discreteCinfo(4));
    hkpRigidBody* slider = scene.addBox(hkVector4(0.1f, 0.1f, 0.1f), hkVector4(0.0f, 0.0f, 0.0f), 1.0f);
    // 60 degrees from gravity: along (sin 60, -cos 60).
    const hkReal angle = hkReal(kPi / 3.0);
    const hkVector4 axis(std::sin(angle), -std::cos(angle), 0.0f, 0.0f);
    hkpPrismaticConstraintData* p = new hkpPrismaticConstraintData();
    hkTransform world;
    world.setIdentity();
    p->placeInWorld(slider->getTransform(), world, hkVector4(0.0f, 0.0f, 0.0f), axis);
    ASSERT_NE(scene.addJoint(p, slider, HK_NULL), nullptr);
    p->removeReference();
    scene.stepFor(1.0f);
    const hkVector4& c = slider->getCenterOfMassInWorld();
    const hkReal along = c.dot3(axis);
    hkVector4 off;
    off.setAddMul4(c, axis, -along);
    const hkReal g = hkpTestJointWorld::kGravity;
    EXPECT_NEAR(along, 0.5f * g * std::cos(angle), 0.02f * 0.5f * g * std::cos(angle));
    EXPECT_LT(off.length3(), 1e-3f);
    const hkVector4& x = slider->getTransform().rotation.getColumn(0);
    EXPECT_NEAR(x(0), 1.0f, 1e-4f);
}

TEST_F(JointScenes, RagdollConeHoldsItsLimit)
{
    hkpTestJointWorld scene(weightless());
    hkpRigidBody* limb = scene.addBox(hkVector4(0.1f, 0.5f, 0.1f), hkVector4(0.0f, -0.5f, 0.0f), 1.0f);
    hkpRagdollConstraintData* r = new hkpRagdollConstraintData();
    hkTransform world;
    world.setIdentity();
    r->placeInWorld(limb->getTransform(), world, hkVector4(0.0f, 0.0f, 0.0f), hkVector4(0.0f, -1.0f, 0.0f),
                    hkVector4(1.0f, 0.0f, 0.0f));
    r->setConeMaxAngle(0.4f);
    r->setPlaneMinAngle(-1.0f);
    r->setPlaneMaxAngle(1.0f);
    ASSERT_NE(scene.addJoint(r, limb, HK_NULL), nullptr);
    r->removeReference();
    // Pushed sideways in the plane that the plane limits leave free.
    limb->setLinearVelocity(hkVector4(0.0f, 0.0f, 3.0f));
    limb->setAngularVelocity(hkVector4(-6.0f, 0.0f, 0.0f));
    hkReal extreme = 0.0f;
    for (int i = 0; i < 120; ++i)
    {
        scene.step();
        const hkVector4& down = limb->getTransform().rotation.getColumn(1);
        extreme = std::max(extreme, std::acos(std::min(1.0f, std::fabs(down(1)))));
    }
    // The limit is soft (its tau factor is 0.8) and the limb's own inertia is small against its inertia
    // about the pivot, so the first swing overshoots a little; it then settles on the cone.
    const hkVector4& down = limb->getTransform().rotation.getColumn(1);
    const hkReal settled = std::acos(std::min(1.0f, std::fabs(down(1))));
    EXPECT_LT(extreme, 0.4f + 0.1f);
    EXPECT_LT(settled, 0.4f + 0.02f);
    EXPECT_GT(extreme, 0.3f);
}

TEST_F(JointScenes, RagdollTwistStopsAtItsLimit)
{
    // A limb hanging along its twist axis, spun about it both ways: the twist limit (+-0.3 rad here) stops
    // it, wherever the cone and plane limits leave it free.
    for (hkReal spin : {5.0f, -5.0f})
    {
        SCOPED_TRACE(spin);
        hkpTestJointWorld scene(weightless());
        hkpRigidBody* limb = scene.addBox(hkVector4(0.2f, 0.5f, 0.2f), hkVector4(0.0f, -0.5f, 0.0f), 1.0f);
        limb->getMotion()->setDeactivationClass(1);
        hkpRagdollConstraintData* r = new hkpRagdollConstraintData();
        hkTransform world;
        world.setIdentity();
        r->placeInWorld(limb->getTransform(), world, hkVector4(0.0f, 0.0f, 0.0f),
                        hkVector4(0.0f, -1.0f, 0.0f), hkVector4(1.0f, 0.0f, 0.0f));
        r->setTwistMinAngle(-0.3f);
        r->setTwistMaxAngle(0.3f);
        ASSERT_NE(scene.addJoint(r, limb, HK_NULL), nullptr);
        r->removeReference();
        limb->setAngularVelocity(hkVector4(0.0f, spin, 0.0f));
        hkReal extreme = 0.0f;
        for (int i = 0; i < 120; ++i)
        {
            scene.step();
            const hkVector4& x = limb->getTransform().rotation.getColumn(0);
            extreme = std::max(extreme, std::fabs(std::atan2(-x(2), x(0))));
        }
        // The twist limit is soft too (tau factor 0.8): a little past it on the first turn, never far.
        EXPECT_LT(extreme, 0.3f + 0.1f);
        EXPECT_GT(extreme, 0.25f);
        const hkVector4& x = limb->getTransform().rotation.getColumn(0);
        EXPECT_LT(std::fabs(std::atan2(-x(2), x(0))), 0.3f + 0.03f);
    }
}

TEST_F(JointScenes, HangingChainDoesNotStretch)
{
    hkpTestJointWorld scene(hkpTestJointWorld::discreteCinfo(4));
    const hkVector4 half(0.05f, 0.25f, 0.05f);
    std::vector<hkpRigidBody*> links = scene.buildHingeChain(20, 1.0f, hkVector4(0.0f, 10.0f, 0.0f), half);
    scene.stepFor(3.0f);
    const hkpRigidBody* last = links.back();
    hkVector4 bottom;
    bottom.setTransformedPos(last->getTransform(), hkVector4(0.0f, -half(1), 0.0f));
    const hkReal rest = 20.0f * 2.0f * half(1);
    EXPECT_LT(10.0f - bottom(1), rest * 1.01f);
    EXPECT_GT(10.0f - bottom(1), rest * 0.99f);
}

TEST_F(JointScenes, JointedBoxesRestAndSlideOnTheGroundLikeLoneOnes)
{
    // Two unit boxes on the ground hinged to each other (bodies a joint holds are solved as stabilized
    // bodies): they come to rest, and pushed at 3 m/s they slide to a stop about as far as a lone box does
    // (the closed form v^2 / (2 mu g) is 0.76 m; a lone box, whose friction the solve spreads over the
    // step's sub-steps, stops at 0.72 m).
    auto slide = [](bool jointed)
    {
        hkpWorldCinfo info = hkpTestBoxWorld::sceneWorldCinfo(false);
        info.m_solverIterations = 4;
        hkpTestBoxWorld scene(info);
        scene.addGround();
        const hkVector4 half(0.5f, 0.5f, 0.5f);
        hkpRigidBody* a = scene.addBox(half, hkVector4(0.0f, 0.5f, 0.0f));
        hkpRigidBody* b = scene.addBox(half, hkVector4(0.0f, 0.5f, 3.0f));
        hkpConstraintInstance* joint = HK_NULL;
        if (jointed)
        {
            hkpLimitedHingeConstraintData* hinge = new hkpLimitedHingeConstraintData();
            hinge->placeInWorld(a->getTransform(), b->getTransform(), hkVector4(0.0f, 0.5f, 1.5f),
                                hkVector4(1.0f, 0.0f, 0.0f));
            hinge->setLimitEnabled(false);
            joint = scene.m_world->createAndAddConstraint(a, b, hinge);
            hinge->removeReference();
            EXPECT_NE(joint, nullptr);
        }
        scene.step(180);
        for (hkpRigidBody* body : {a, b})
        {
            EXPECT_LT(body->getLinearVelocity().length3(), hkpTestBoxWorld::kRestingSpeed) << jointed;
            EXPECT_LT(body->getMotion()->m_angularVelocity.length3(), hkpTestBoxWorld::kRestingSpeed)
                << jointed;
            EXPECT_NEAR(body->getPosition()(1), 0.5f, 0.02f) << jointed;
        }
        const hkReal x0 = a->getPosition()(0);
        a->setLinearVelocity(hkVector4(3.0f, 0.0f, 0.0f));
        b->setLinearVelocity(hkVector4(3.0f, 0.0f, 0.0f));
        scene.step(180);
        EXPECT_LT(a->getLinearVelocity().length3(), hkpTestBoxWorld::kRestingSpeed) << jointed;
        if (joint) scene.m_world->removeConstraint(joint);
        return a->getPosition()(0) - x0;
    };
    const hkReal lone = slide(false);
    const hkReal jointed = slide(true);
    const hkReal closedForm = 9.0f / (2.0f * 0.6f * 9.81f);
    EXPECT_NEAR(lone, closedForm, 0.1f * closedForm);
    EXPECT_NEAR(jointed, lone, 0.2f * lone);
}

TEST_F(JointScenes, StabilizedAndJointedBoxesSlideDownAFrictionlessSlopeAtGSinTheta)
{
    // A box on a frictionless 30 degree slope slides 1/2 g sin(30) t^2 down it in t: a plain box, a box of
    // the stabilized motion type (which keeps the mean of its sub-step velocities) and two boxes hinged
    // side by side (solved as stabilized bodies) alike.
    const hkReal angle = 0.5235988f;
    const hkVector4 down(-std::cos(angle), -std::sin(angle), 0.0f, 0.0f);
    const hkVector4 normal(-std::sin(angle), std::cos(angle), 0.0f, 0.0f);
    enum Kind
    {
        PLAIN,
        STABILIZED,
        JOINTED
    };
    for (Kind kind : {PLAIN, STABILIZED, JOINTED})
    {
        SCOPED_TRACE(kind);
        hkpWorldCinfo info = hkpTestBoxWorld::sceneWorldCinfo(false);
        info.m_solverIterations = 4;
        hkpTestBoxWorld scene(info);
        const hkQuaternion tilt(hkVector4(0.0f, 0.0f, 1.0f), angle);
        scene.addBox(hkVector4(20.0f, 1.0f, 20.0f), hkVector4(0.0f, 0.0f, 0.0f), 0.0f, 0.0f, 0.0f, tilt);
        const hkVector4 half(0.5f, 0.5f, 0.5f);
        const int type =
            kind == STABILIZED ? hkpMotion::MOTION_STABILIZED_BOX_INERTIA : hkpMotion::MOTION_DYNAMIC;
        hkVector4 onSlope;
        onSlope.setMul4(1.5f, normal);
        hkpRigidBody* box = scene.addBox(half, onSlope, 1.0f, 0.0f, 0.0f, tilt, type);
        if (kind == JOINTED)
        {
            hkVector4 beside = onSlope;
            beside(2) = 2.0f;
            hkpRigidBody* other = scene.addBox(half, beside, 1.0f, 0.0f, 0.0f, tilt, type);
            hkVector4 pivot = onSlope;
            pivot(2) = 1.0f;
            hkpLimitedHingeConstraintData* hinge = new hkpLimitedHingeConstraintData();
            hinge->placeInWorld(box->getTransform(), other->getTransform(), pivot,
                                hkVector4(0.0f, 0.0f, 1.0f));
            hinge->setLimitEnabled(false);
            EXPECT_NE(scene.m_world->createAndAddConstraint(box, other, hinge), nullptr);
            hinge->removeReference();
        }
        scene.step(30); // settled on the slope
        const hkVector4 start = box->getPosition();
        const hkReal speed = box->getLinearVelocity().dot3(down);
        scene.step(60);
        hkVector4 moved;
        moved.setSub4(box->getPosition(), start);
        const hkReal expected = speed + 0.5f * 9.81f * std::sin(angle);
        EXPECT_NEAR(moved.dot3(down), expected, 0.03f * expected);
        EXPECT_LT(std::fabs(moved.dot3(normal)), 0.01f);
    }
}

TEST_F(JointScenes, SameChainSameBits)
{
    hkUint64 hashes[2];
    for (hkUint64& h : hashes)
    {
        hkpTestJointWorld scene(hkpTestJointWorld::discreteCinfo(4));
        std::vector<hkpRigidBody*> links =
            scene.buildHingeChain(8, 1.0f, hkVector4(0.0f, 5.0f, 0.0f), hkVector4(0.05f, 0.25f, 0.05f));
        links.back()->setLinearVelocity(hkVector4(2.0f, 0.0f, 1.0f));
        scene.stepFor(2.0f);
        h = scene.hashState();
    }
    EXPECT_EQ(hashes[0], hashes[1]);
}
