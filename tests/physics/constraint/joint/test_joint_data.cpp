/*
 * Checks joint constraint data on its own, with no world stepped: defaults and reported sizes, the
 * validity rules, the frames that the placing calls write, cloning and motor ownership. Most tests
 * change one object through its setters, then read m_atoms back or ask isValid through the valid
 * helper. Objects made with new start with one reference held by the test, so each test must end
 * by releasing it. The allocations depend on the thread memory set up at namespace scope, before a
 * test runs.
 */
#include "physics/constraint/joint/hkpJointConstraintData.h"

#include "physics/base/math/hkMath.h"

#include "tests/support/hkTestMemory.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// The joints, motors and tests of this program allocate from the main thread's thread memory.
hkMallocMemory s_memory;
// Must stay below s_memory: statics of one file are built in order and destroyed in reverse, so
// the allocator it points to outlives it.
hkScopedThreadMemory s_threadMemory{&s_memory};

// Turns isValid's out-parameter into a plain bool, so that a check fits in one EXPECT.
bool valid(const hkpConstraintData& d)
{
    hkBool v;
    d.isValid(v);
    return bool(v);
}

// Any data that is not one of the joints.
class ContactLikeData : public hkpConstraintData
{
public:
    void isValid(hkBool& v) const override { v = true; }
    // The clone test relies on this type being one that cloneConstraintData answers with null.
    int getType() const override { return CONSTRAINT_TYPE_CONTACT; }
    void getRuntimeInfo(hkBool, RuntimeInfo& out) const override { out = RuntimeInfo{0, 0}; }
    void getConstraintInfo(hkpConstraintInfo& out) const override { out.clear(); }
};
} // namespace

TEST(JointData, FreshHingeIsValidWithFullLimitsAndItsCost)
{
    hkpLimitedHingeConstraintData* h = new hkpLimitedHingeConstraintData();
    EXPECT_TRUE(valid(*h));
    EXPECT_FLOAT_EQ(h->m_atoms.m_angLimit.m_minAngle, -3.1415927f);
    EXPECT_FLOAT_EQ(h->m_atoms.m_angLimit.m_maxAngle, 3.1415927f);
    hkpConstraintInfo info;
    h->getConstraintInfo(info);
    // 416 schema bytes with a 16-byte header; the header is 32 bytes wide here.
    EXPECT_EQ(info.m_sizeOfSchemas, 416 + 16);
    EXPECT_EQ(info.m_numSolverResults, 8);
    EXPECT_EQ(info.m_numSolverElemTemps, 11);
    hkpConstraintData::RuntimeInfo rt;
    h->getRuntimeInfo(true, rt);
    EXPECT_EQ(rt.m_sizeOfExternalRuntime, 80);
    // Both queries must agree on the number of solver results, 8 here.
    EXPECT_EQ(rt.m_numSolverResults, 8);
    h->removeReference();
}

TEST(JointData, MotorNeedsTheLimitAndSwitchesFriction)
{
    hkpLimitedHingeConstraintData* h = new hkpLimitedHingeConstraintData();
    // With the motor off, a hinge without its limit is still valid; only the pair of motor on and
    // limit off is refused below.
    h->setLimitEnabled(false);
    EXPECT_TRUE(valid(*h));
    h->enableMotor(HK_NULL, true);
    EXPECT_FALSE(valid(*h));
    // Motor and friction exclude each other: turning the motor on clears the friction flag, and
    // turning it off sets it again.
    EXPECT_EQ(h->m_atoms.m_angFriction.m_isEnabled, 0);
    h->setLimitEnabled(true);
    EXPECT_TRUE(valid(*h));
    h->enableMotor(HK_NULL, false);
    EXPECT_EQ(h->m_atoms.m_angFriction.m_isEnabled, 1);
    h->removeReference();
}

TEST(JointData, PrismaticLimitOrder)
{
    struct Case
    {
        hkReal min, max;
        bool valid;
    } cases[] = {{1.0f, 0.5f, false}, {0.5f, 0.5f, true}, {-1.0f, 2.0f, true}};
    for (const Case& c : cases)
    {
        hkpPrismaticConstraintData* p = new hkpPrismaticConstraintData();
        p->setMinLinearLimit(c.min);
        p->setMaxLinearLimit(c.max);
        EXPECT_EQ(valid(*p), c.valid) << c.min << " " << c.max;
        p->removeReference();
    }
}

TEST(JointData, RagdollConeBounds)
{
    struct Case
    {
        hkReal coneMax;
        // Zero is an allowed cone and pi is already too wide. The cases place the upper bound
        // between 1 and pi without fixing it.
        bool valid;
    } cases[] = {{0.0f, true}, {1.0f, true}, {3.1415927f, false}, {4.0f, false}, {-0.01f, false}};
    for (const Case& c : cases)
    {
        hkpRagdollConstraintData* r = new hkpRagdollConstraintData();
        EXPECT_TRUE(valid(*r));
        r->setConeMaxAngle(c.coneMax);
        EXPECT_EQ(valid(*r), c.valid) << c.coneMax;
        r->removeReference();
    }
    hkpRagdollConstraintData* r = new hkpRagdollConstraintData();
    // The cone's lower angle is checked as well: on otherwise fresh, valid data, this one write is
    // enough to make it invalid.
    r->m_atoms.m_coneLimit.m_minAngle = -99.0f;
    EXPECT_FALSE(valid(*r));
    r->removeReference();
}

TEST(JointData, SetConeAngleRangeTurnsTwistAxisOfB)
{
    hkpRagdollConstraintData* r = new hkpRagdollConstraintData();
    r->setConeAngleRange(-0.2f, 0.6f);
    // The range becomes a symmetric cone: half its width is (0.6 + 0.2) / 2 = 0.4, and its middle,
    // (0.6 - 0.2) / 2 = 0.2, goes into the turn of B's frame.
    EXPECT_NEAR(r->m_atoms.m_coneLimit.m_maxAngle, 0.4f, 1e-6f);
    hkMatrix3 b;
    r->getConstraintFrameB(b);
    // The twist axis (x) turned about y by -0.2: its angle to x is 0.2 and it stays a right-handed frame.
    EXPECT_NEAR(std::acos(b.getColumn(0)(0)), 0.2f, 1e-5f);
    EXPECT_NEAR(b.getColumn(0)(1), 0.0f, 1e-6f);
    // The sign matters: acos above gives 0.2 for a turn either way, and only z = +sin(0.2) tells
    // the direction.
    EXPECT_NEAR(b.getColumn(0)(2), std::sin(0.2f), 1e-5f);
    EXPECT_TRUE(valid(*r));
    r->removeReference();
}

TEST(JointData, PlaceInWorldPutsPivotAndAxisIntoBothBodies)
{
    hkpLimitedHingeConstraintData* h = new hkpLimitedHingeConstraintData();
    hkTransform a, b;
    a.setIdentity();
    b.setIdentity();
    a.translation.set(1.0f, 0.0f, 0.0f);
    // B is turned as well as moved, so a pivot or axis not rotated into B's own space would fail
    // the checks.
    hkQuaternion q(hkVector4(0.0f, 0.0f, 1.0f, 0.0f), 0.5f);
    b.setRotation(q);
    b.translation.set(0.0f, 2.0f, 0.0f);
    hkVector4 pivot(0.5f, 1.0f, -1.0f, 0.0f);
    // Length 5 on purpose: the stored axis must be normalised, to (0, 0.6, 0.8).
    hkVector4 axis(0.0f, 3.0f, 4.0f, 0.0f);
    h->placeInWorld(a, b, pivot, axis);
    EXPECT_TRUE(valid(*h));
    for (const hkTransform* body : {&a, &b})
    {
        const hkTransform& f =
            body == &a ? h->m_atoms.m_transforms.m_transformA : h->m_atoms.m_transforms.m_transformB;
        hkVector4 p, ax;
        // Taking each local frame back through its body must give the same world pivot and axis
        // for both.
        p.setTransformedPos(*body, f.translation);
        ax.setRotatedDir(body->rotation, f.rotation.getColumn(0));
        EXPECT_NEAR(p(0), 0.5f, 1e-5f);
        EXPECT_NEAR(p(1), 1.0f, 1e-5f);
        EXPECT_NEAR(p(2), -1.0f, 1e-5f);
        EXPECT_NEAR(ax(1), 0.6f, 1e-5f);
        EXPECT_NEAR(ax(2), 0.8f, 1e-5f);
    }
    // A zero axis stays zero (and the frame is then not valid).
    h->placeInWorld(a, b, pivot, hkVector4(0.0f, 0.0f, 0.0f, 0.0f));
    EXPECT_FALSE(valid(*h));
    h->removeReference();
}

TEST(JointData, CloneCopiesAtomsAndSharesMotors)
{
    hkpConstraintMotor* motor = hkpConstraintMotor::createVelocity(-1.0f, 1.0f, 0.5f, 2.0f, false);
    hkpRagdollConstraintData* r = new hkpRagdollConstraintData();
    // The joint takes its own reference: the count goes from 1 to 2, to 3 with the clone, then
    // back down as each joint is released.
    r->setConeMotor(motor);
    r->setTwistMinAngle(-0.3f);
    r->m_userData = 77;
    EXPECT_EQ(motor->getReferenceCount(), 2);
    hkpConstraintData* c = hkpJointUtil::cloneConstraintData(r);
    // Fatal on failure, since the clone is dereferenced right after.
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->getType(), hkpConstraintData::CONSTRAINT_TYPE_RAGDOLL);
    EXPECT_EQ(c->m_userData, 77u);
    hkpRagdollConstraintData* rc = static_cast<hkpRagdollConstraintData*>(c);
    EXPECT_EQ(rc->getConeMotor(), motor);
    EXPECT_FLOAT_EQ(rc->m_atoms.m_twistLimit.m_minAngle, -0.3f);
    EXPECT_EQ(motor->getReferenceCount(), 3);
    c->removeReference();
    EXPECT_EQ(motor->getReferenceCount(), 2);
    r->removeReference();
    EXPECT_EQ(motor->getReferenceCount(), 1);
    motor->removeReference();

    ContactLikeData* contact = new ContactLikeData();
    EXPECT_EQ(hkpJointUtil::cloneConstraintData(contact), nullptr);
    contact->removeReference();
    EXPECT_EQ(hkpJointUtil::cloneConstraintData(HK_NULL), nullptr);
}

TEST(JointData, AssignMotorReplacesAndReleases)
{
    hkpConstraintMotor* m1 = hkpConstraintMotor::createSpringDamper(-1, 1, 10, 1);
    hkpConstraintMotor* m2 = hkpConstraintMotor::createSpringDamper(-1, 1, 20, 1);
    hkpPrismaticConstraintData* p = new hkpPrismaticConstraintData();
    p->assignMotor(m1);
    // Replacing must release m1, leaving the test's reference alone, and add one to m2.
    p->assignMotor(m2);
    EXPECT_EQ(m1->getReferenceCount(), 1);
    EXPECT_EQ(m2->getReferenceCount(), 2);
    p->removeReference();
    EXPECT_EQ(m2->getReferenceCount(), 1);
    m1->removeReference();
    m2->removeReference();
}

TEST(JointData, PlaceInBodiesNormalisesAndCompletesTheFrames)
{
    hkpLimitedHingeConstraintData* h = new hkpLimitedHingeConstraintData();
    // The arguments come in pairs for A and B: pivots, hinge axes, then perpendicular axes. The
    // lengths 2, 3, 5 and 0.5 show that each axis is normalised before it becomes column 0 or 1.
    h->placeInBodies(hkVector4(1.0f, 2.0f, 3.0f), hkVector4(-1.0f, 0.0f, 0.0f), hkVector4(0.0f, 0.0f, 2.0f),
                     hkVector4(0.0f, 3.0f, 0.0f), hkVector4(5.0f, 0.0f, 0.0f), hkVector4(0.0f, 0.0f, 0.5f));
    EXPECT_TRUE(valid(*h));
    const hkTransform& a = h->m_atoms.m_transforms.m_transformA;
    const hkTransform& b = h->m_atoms.m_transforms.m_transformB;
    EXPECT_FLOAT_EQ(a.translation(1), 2.0f);
    EXPECT_FLOAT_EQ(b.translation(0), -1.0f);
    EXPECT_FLOAT_EQ(a.rotation.getColumn(0)(2), 1.0f);
    EXPECT_FLOAT_EQ(a.rotation.getColumn(1)(0), 1.0f);
    EXPECT_FLOAT_EQ(a.rotation.getColumn(2)(1), 1.0f); // z x x = y
    EXPECT_FLOAT_EQ(b.rotation.getColumn(2)(0), 1.0f); // y x z = x
    h->removeReference();
}

TEST(JointData, RagdollTargetFromRelativeOrientation)
{
    hkpRagdollConstraintData* r = new hkpRagdollConstraintData();
    hkRotation turn;
    turn.setFromQuaternion(hkQuaternion(hkVector4(0.0f, 1.0f, 0.0f, 0.0f), 0.4f));
    r->setTargetRelativeOrientationOfBodies(turn);
    hkMatrix3 target;
    r->getTarget(target);
    for (int c = 0; c < 3; ++c)
        for (int row = 0; row < 3; ++row)
            EXPECT_NEAR(target(row, c), turn(row, c), 1e-6f); // frame A is identity
    r->removeReference();
}
