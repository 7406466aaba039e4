// Jointed bodies stepped through the whole island solve, against closed-form motion: a hinge pendulum's
// period, energy and axis, a limited hinge, a prismatic slide, a ragdoll cone and a hanging chain.
#include "tests/support/hkTestMemory.h"
#include "tests/support/physics/joint/hkpTestJointScene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
constexpr hkReal kG = 9.81f;
constexpr double kPi = 3.14159265358979;

struct JointScenes : public ::testing::Test
{
    hkScopedTestMemory m_memory;
};

hkReal energyOf(const hkpRigidBody* b, const hkMatrix3& inertiaLocal)
{
    const hkReal m = b->getMass();
    const hkVector4& v = b->getMotion()->getLinearVelocity();
    const hkVector4& w = b->getMotion()->getAngularVelocity();
    hkVector4 wl;
    wl.setRotatedInverseDir(b->getTransform().rotation, w);
    hkVector4 iw;
    iw.setRotatedDir(inertiaLocal, wl);
    return 0.5f * m * v.lengthSquared3() + 0.5f * wl.dot3(iw) + m * kG * b->getCenterOfMassInWorld()(1);
}

// The angle of a body hanging below a pivot at the origin, about z.
hkReal swingAngle(const hkpRigidBody* b)
{
    const hkVector4& c = b->getCenterOfMassInWorld();
    return std::atan2(c(0), -c(1));
}
} // namespace

TEST_F(JointScenes, HingePendulumKeepsPeriodAxisAndEnergy)
{
    // The bob turns about its own centre with a hundred-and-fiftieth of the inertia it has about the pivot;
    // the row-by-row solve follows that closely only with short steps (at 60 Hz the period comes out 2%
    // long, at 120 Hz 0.5%).
    const double hz = 120.0;
    hkpTestJointScene scene(hkReal(1.0 / hz));
    const hkReal L = 1.0f;
    const hkVector4 half(0.1f, 0.1f, 0.1f);
    hkpRigidBody* anchor = scene.addBox(hkVector4(0.05f, 0.05f, 0.05f), hkVector4(0.0f, 0.0f, 0.0f), 0.0f);
    hkpRigidBody* bob = scene.addBox(half, hkVector4(0.0f, -L, 0.0f), 1.0f);
    scene.addHinge(bob, anchor, hkVector4(0.0f, 0.0f, 0.0f), hkVector4(0.0f, 0.0f, 1.0f));
    // Class 1: no slow-body damping, which would stop a small swing at its turning points.
    bob->getMotion()->setDeactivationClass(1);

    const double inertiaPivot = (0.1 * 0.1 + 0.1 * 0.1) / 3.0 + L * L;
    const double omega = std::sqrt(kG * L / inertiaPivot);
    const double period = 2.0 * kPi / omega;
    // A swing of 0.05 rad, started from the bottom.
    const hkReal w0 = hkReal(0.05 * omega);
    bob->setAngularVelocity(hkVector4(0.0f, 0.0f, w0));
    bob->setLinearVelocity(hkVector4(w0 * L, 0.0f, 0.0f));

    hkMatrix3 inertia;
    bob->getMotion()->getInertiaLocal(inertia);
    std::vector<double> upCrossings;
    hkReal previous = swingAngle(bob);
    hkReal firstSwingEnergy = -1e30f, maxLaterEnergy = -1e30f;
    const int steps = int(std::ceil(10.5 * period * hz));
    for (int i = 1; i <= steps; ++i)
    {
        scene.stepJoints();
        const hkReal a = swingAngle(bob);
        if (previous < 0.0f && a >= 0.0f)
            upCrossings.push_back((double(i) - 1.0 + double(-previous / (a - previous))) / hz);
        previous = a;
        const hkReal e = energyOf(bob, inertia);
        if (double(i) / hz <= period)
            firstSwingEnergy = std::max(firstSwingEnergy, e);
        else
            maxLaterEnergy = std::max(maxLaterEnergy, e);
    }
    ASSERT_GE(upCrossings.size(), 10u);
    const double measured = (upCrossings[9] - upCrossings[0]) / 9.0;
    EXPECT_NEAR(measured, period, 0.01 * period);
    EXPECT_LE(maxLaterEnergy, firstSwingEnergy + 1e-4f);

    // The axis after ten seconds.
    scene.stepJointsFor(std::max(0.0f, 10.0f - hkReal(steps / hz)));
    const hkVector4& z = bob->getTransform().rotation.getColumn(2);
    EXPECT_LT(std::acos(std::min(1.0f, z(2))), 1e-3f);
    EXPECT_NEAR(bob->getCenterOfMassInWorld()(2), 0.0f, 1e-3f);
}

TEST_F(JointScenes, LimitedHingeStopsAtItsLimits)
{
    // A wheel hinged at its centre, spun towards either limit.
    for (hkReal spin : {4.0f, -4.0f})
    {
        hkpTestJointScene scene(1.0f / 60.0f, 0.0f);
        hkpRigidBody* anchor =
            scene.addBox(hkVector4(0.05f, 0.05f, 0.05f), hkVector4(0.0f, 0.0f, 0.0f), 0.0f);
        hkpRigidBody* wheel = scene.addBox(hkVector4(0.5f, 0.5f, 0.1f), hkVector4(0.0f, 0.0f, 0.0f), 1.0f);
        wheel->getMotion()->setDeactivationClass(1);
        hkpLimitedHingeConstraintData* hinge =
            scene.addHinge(wheel, anchor, hkVector4(0.0f, 0.0f, 0.0f), hkVector4(0.0f, 0.0f, 1.0f));
        hinge->setLimits(-0.3f, 0.3f);
        wheel->setAngularVelocity(hkVector4(0.0f, 0.0f, spin));
        hkReal extreme = 0.0f;
        hkReal angle = 0.0f;
        for (int i = 0; i < 120; ++i)
        {
            scene.stepJoints();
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
    hkpTestJointScene scene(1.0f / 60.0f);
    hkpRigidBody* anchor = scene.addBox(hkVector4(0.05f, 0.05f, 0.05f), hkVector4(0.0f, 0.0f, 0.0f), 0.0f);
    hkpRigidBody* slider = scene.addBox(hkVector4(0.1f, 0.1f, 0.1f), hkVector4(0.0f, 0.0f, 0.0f), 1.0f);
    // 60 degrees from gravity: along (sin 60, -cos 60).
    const hkReal angle = hkReal(kPi / 3.0);
    const hkVector4 axis(std::sin(angle), -std::cos(angle), 0.0f, 0.0f);
    hkpPrismaticConstraintData* p = new hkpPrismaticConstraintData();
    p->placeInWorld(slider->getTransform(), anchor->getTransform(), hkVector4(0.0f, 0.0f, 0.0f), axis);
    scene.addJoint(p, slider, anchor);
    p->removeReference();
    scene.stepJointsFor(1.0f);
    const hkVector4& c = slider->getCenterOfMassInWorld();
    const hkReal along = c.dot3(axis);
    hkVector4 off;
    off.setAddMul4(c, axis, -along);
    EXPECT_NEAR(along, 0.5f * kG * std::cos(angle), 0.02f * 0.5f * kG * std::cos(angle));
    EXPECT_LT(off.length3(), 1e-3f);
    const hkVector4& x = slider->getTransform().rotation.getColumn(0);
    EXPECT_NEAR(x(0), 1.0f, 1e-4f);
}

TEST_F(JointScenes, RagdollConeHoldsItsLimit)
{
    hkpTestJointScene scene(1.0f / 60.0f, 0.0f);
    hkpRigidBody* anchor = scene.addBox(hkVector4(0.05f, 0.05f, 0.05f), hkVector4(0.0f, 0.0f, 0.0f), 0.0f);
    hkpRigidBody* limb = scene.addBox(hkVector4(0.1f, 0.5f, 0.1f), hkVector4(0.0f, -0.5f, 0.0f), 1.0f);
    hkpRagdollConstraintData* r = new hkpRagdollConstraintData();
    r->placeInWorld(limb->getTransform(), anchor->getTransform(), hkVector4(0.0f, 0.0f, 0.0f),
                    hkVector4(0.0f, -1.0f, 0.0f), hkVector4(1.0f, 0.0f, 0.0f));
    r->setConeMaxAngle(0.4f);
    r->setPlaneMinAngle(-1.0f);
    r->setPlaneMaxAngle(1.0f);
    scene.addJoint(r, limb, anchor);
    r->removeReference();
    // Pushed sideways in the plane that the plane limits leave free.
    limb->setLinearVelocity(hkVector4(0.0f, 0.0f, 3.0f));
    limb->setAngularVelocity(hkVector4(-6.0f, 0.0f, 0.0f));
    hkReal extreme = 0.0f;
    for (int i = 0; i < 120; ++i)
    {
        scene.stepJoints();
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

TEST_F(JointScenes, HangingChainDoesNotStretch)
{
    hkpTestJointScene scene(1.0f / 60.0f);
    const hkVector4 half(0.05f, 0.25f, 0.05f);
    std::vector<hkpRigidBody*> links = scene.buildHangingChain(20, hkVector4(0.0f, 10.0f, 0.0f), half);
    scene.stepJointsFor(3.0f);
    const hkpRigidBody* last = links.back();
    hkVector4 bottom;
    bottom.setTransformedPos(last->getTransform(), hkVector4(0.0f, -half(1), 0.0f));
    const hkReal rest = 20.0f * 2.0f * half(1);
    EXPECT_LT(10.0f - bottom(1), rest * 1.01f);
    EXPECT_GT(10.0f - bottom(1), rest * 0.99f);
}

TEST_F(JointScenes, SameChainSameBits)
{
    hkUint64 hashes[2];
    for (hkUint64& h : hashes)
    {
        hkpTestJointScene scene(1.0f / 60.0f);
        std::vector<hkpRigidBody*> links =
            scene.buildHangingChain(8, hkVector4(0.0f, 5.0f, 0.0f), hkVector4(0.05f, 0.25f, 0.05f));
        links.back()->setLinearVelocity(hkVector4(2.0f, 0.0f, 1.0f));
        scene.stepJointsFor(2.0f);
        h = scene.hashState();
    }
    EXPECT_EQ(hashes[0], hashes[1]);
}
