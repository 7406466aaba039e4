// The single-contact solver: restitution, the friction cone, the impulse cap, and the relative normal
// velocities read back from built contact schemas.
#include "physics/constraint/contact/hkpSimpleConstraintContactSolver.h"
#include "tests/support/physics/constraint/hkpSchemaStreamBuilder.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using namespace hkpSimpleConstraintContactSolver;

// Two unit spheres of mass 1 touching at the origin plane, A above B; the normal points from B to A.
struct SpherePair
{
    hkpSimpleContactBody bodyA, bodyB;
    hkpSimpleContactVelocities velA, velB;
    hkpSimpleContactMassMatrix matrix;
    hkVector4 frame[3];

    explicit SpherePair(const hkVector4& contactPoint = hkVector4(0, 0, 0, 0))
    {
        const hkVector4 centerA(0, 1, 0, 0), centerB(0, -1, 0, 0);
        // The offset runs from the body's centre to the contact, so the default contact gives (0,
        // -1, 0) for A and (0, 1, 0) for B.
        bodyA.m_offset.setSub4(contactPoint, centerA);
        bodyB.m_offset.setSub4(contactPoint, centerB);
        for (hkpSimpleContactBody* b : {&bodyA, &bodyB})
        {
            b->m_invMass = 1.0f;
            // 2.5 is the inverse of 2/5 m r^2, the inertia of a solid sphere of mass 1 and radius
            // 1.
            b->m_invInertiaWorld.setDiagonal(2.5f, 2.5f, 2.5f);
        }
        velA.m_angular.setZero4();
        velB.m_angular.setZero4();
        buildContactFrame(hkVector4(0, 1, 0, 0), frame);
        // The matrix is built from the offsets and the frame, so this must come last, and a
        // different contact point needs a new pair. The linear velocities are left for each test
        // to set.
        setupMassMatrix(bodyA, bodyB, frame, matrix);
    }
    hkReal relativeNormalVelocity() const
    {
        hkReal u[3];
        getRelativePointVelocity(matrix, velA, velB, u);
        // Component 0 is the one along the normal; a negative value means the bodies approach.
        return u[0];
    }
};
} // namespace

TEST(SingleContact, ContactFrameIsOrthonormal)
{
    // Normals along the axes matter because a tangent built from a fixed helper axis would vanish
    // when the normal is parallel to it.
    const hkVector4 normals[] = {hkVector4(0, 1, 0, 0), hkVector4(1, 0, 0, 0), hkVector4(0, 0, -1, 0),
                                 hkVector4(0.6f, 0.8f, 0, 0), hkVector4(0.48f, 0.6f, 0.64f, 0)};
    for (const hkVector4& n : normals)
    {
        hkVector4 f[3];
        buildContactFrame(n, f);
        for (int i = 0; i < 3; ++i)
        {
            EXPECT_NEAR(f[i].length3(), 1.0f, 1e-6f);
            for (int j = i + 1; j < 3; ++j) EXPECT_NEAR(f[i].dot3(f[j]), 0.0f, 1e-6f);
        }
    }
}

TEST(SingleContact, HeadOnHitWithHalfRestitutionChangesNormalVelocityByThree)
{
    SpherePair pair;
    pair.velA.m_linear.set(0, -1, 0, 0);
    pair.velB.m_linear.set(0, 1, 0, 0);
    EXPECT_FLOAT_EQ(pair.relativeNormalVelocity(), -2.0f);
    hkpSimpleContactInput input;
    input.m_restitution = 0.5f;
    input.m_friction = 0.5f;
    // The approach velocity is passed in separately from the body velocities; restitution 0.5
    // turns its -2 into a target of +1.
    input.m_approachVelocity = -2.0f;
    const hkReal pn = solveSingleContact(pair.matrix, input, pair.velA, pair.velB);
    // The contact lies on the line of centres, so only the inverse masses count: a change of 3
    // divided by 1 + 1 gives 1.5.
    EXPECT_NEAR(pn, 1.5f, 1e-5f);
    EXPECT_NEAR(pair.relativeNormalVelocity(), 1.0f, 1e-5f); // from -2 to +1
    EXPECT_EQ(pair.velA.m_linear(0), 0.0f);                  // no friction impulse
    EXPECT_EQ(pair.velA.m_linear(2), 0.0f);
    EXPECT_NEAR(pair.velA.m_angular.length3(), 0.0f, 1e-6f);
    EXPECT_FALSE(input.m_impulseCapped);
}

TEST(SingleContact, GlancingHitStaysInsideTheFrictionCone)
{
    const hkReal frictions[] = {0.0f, 0.2f, 0.5f, 2.0f};
    for (hkReal mu : frictions)
    {
        // This contact is off the line of centres, so the normal impulse also turns the spheres
        // and affects the tangential velocities.
        SpherePair pair(hkVector4(0.3f, 0.0f, 0.1f, 0.0f));
        pair.velA.m_linear.set(3.0f, -1.0f, 1.0f, 0.0f);
        pair.velB.m_linear.setZero4();
        hkpSimpleContactInput input;
        input.m_friction = mu;
        input.m_approachVelocity = pair.relativeNormalVelocity();
        const hkVector4 before = pair.velA.m_linear;
        const hkReal pn = solveSingleContact(pair.matrix, input, pair.velA, pair.velB);
        hkVector4 impulse; // mass 1: the impulse is A's change of velocity
        impulse.setSub4(pair.velA.m_linear, before);
        const hkReal normal = impulse(1);
        const hkReal tangential = std::sqrt(impulse(0) * impulse(0) + impulse(2) * impulse(2));
        EXPECT_NEAR(normal, pn, 1e-5f) << mu;
        EXPECT_GT(pn, 0.0f);
        // The bound is on the length of both tangential parts together, a circle rather than a
        // limit per axis. With friction 0 it leaves just the tolerance.
        EXPECT_LE(tangential, mu * pn + 1e-5f) << mu;
        EXPECT_GE(pair.relativeNormalVelocity(), -1e-5f) << mu; // no longer approaching
        // Equal and opposite on B.
        EXPECT_NEAR(pair.velB.m_linear(1), -normal, 1e-6f);
    }
}

TEST(SingleContact, SeparatingPairGetsNoImpulse)
{
    struct Case
    {
        hkReal vy, approach;
    };
    // Moving apart or resting gives an approach of 0 or more, so there is nothing to bounce.
    // Without a normal impulse the friction limit is 0 too, so the sideways 0.2 stays.
    const Case cases[] = {{1.0f, 0.0f}, {0.5f, 0.25f}, {0.0f, 0.0f}};
    for (const Case& c : cases)
    {
        SpherePair pair;
        pair.velA.m_linear.set(0.2f, c.vy, 0, 0);
        pair.velB.m_linear.setZero4();
        hkpSimpleContactInput input;
        input.m_friction = 1.0f;
        input.m_restitution = 0.9f;
        input.m_approachVelocity = c.approach;
        EXPECT_EQ(solveSingleContact(pair.matrix, input, pair.velA, pair.velB), 0.0f) << c.vy;
        EXPECT_EQ(pair.velA.m_linear(1), c.vy);
        EXPECT_EQ(pair.velA.m_linear(0), 0.2f);
    }
}

TEST(SingleContact, MaximumImpulseCapsAndScalesTheWholeImpulse)
{
    SpherePair pair;
    pair.velA.m_linear.set(0, -1, 0, 0);
    pair.velB.m_linear.set(0, 1, 0, 0);
    hkpSimpleContactInput input;
    input.m_approachVelocity = -2.0f;
    input.m_maxImpulse = 0.5f;
    EXPECT_NEAR(solveSingleContact(pair.matrix, input, pair.velA, pair.velB), 0.5f, 1e-6f);
    EXPECT_TRUE(input.m_impulseCapped);
    // With mass 1 the capped impulse of 0.5 takes A from -1 to -0.5, so the pair still approaches
    // after the call.
    EXPECT_NEAR(pair.velA.m_linear(1), -0.5f, 1e-6f);
}

TEST(SingleContact, MovingSurfaceVelocityIsTangential)
{
    hkVector4 t;
    // The part along the normal, 3, is removed and the rest comes back with its sign reversed: (2,
    // 3, 0) gives (-2, 0, 0).
    getSurfaceVelocity(hkVector4(2.0f, 3.0f, 0.0f, 0.0f), hkVector4(0.0f, 1.0f, 0.0f, 0.0f), t);
    EXPECT_FLOAT_EQ(t(0), -2.0f);
    EXPECT_FLOAT_EQ(t(1), 0.0f);
}

TEST(SingleContact, RelativeVelocitiesOfContactRows)
{
    hkpAccumulatorArea area(2);
    // Body 1 moves at -1 and body 2 at 0.5 along y, so a row pointing up reads -1 - 0.5 = -1.5 and
    // one pointing down reads 1.5.
    area[1].m_linearVelocity.set(0.0f, -1.0f, 0.0f, 0.0f);
    area[2].m_linearVelocity.set(0.0f, 0.5f, 0.0f, 0.0f);
    const hkVector4 up(0, 1, 0, 0), zero(0, 0, 0, 0), down(0, -1, 0, 0);
    hkpSchemaStreamBuilder b;
    hkpJacobianHeaderSchema& header = b.header(1, 2);
    auto& pair = b.alloc<hkpPairContactSchema>();
    hkpSchemaStreamBuilder::writeRow(&pair.m_jac0, up, 0, zero, 1, zero, 1);
    hkpSchemaStreamBuilder::writeRow(&pair.m_jac1, down, 0, zero, 1, zero, 1);
    hkpSchemaStreamBuilder::setType(&pair, SCHEMA_TYPE_PAIR_CONTACT);
    b.row<hkp1dLinearFrictionSchema>(SCHEMA_TYPE_1D_LINEAR_FRICTION, up, 0, zero, 1, zero, 1); // skipped
    b.row<hkp1dLinearFrictionSchema>(SCHEMA_TYPE_1D_LINEAR_FRICTION, up, 0, zero, 1, zero, 1);
    b.row<hkp1dLinearBilateralSchema>(SCHEMA_TYPE_SINGLE_CONTACT_CAPPED, up, 0, zero, 1, zero, 1);
    b.row<hkp1dLinearBilateralSchema>(SCHEMA_TYPE_1D_LINEAR, down, 0, zero, 1, zero, 1);
    b.row<hkp2dFrictionSchema>(SCHEMA_TYPE_2D_FRICTION, up, 0, zero, 1, zero, 1);
    b.row<hkp1dLinearBilateralSchema>(SCHEMA_TYPE_1D_LINEAR, up, 0, zero, 1, zero, 1); // behind the friction
    b.end();

    hkReal out[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    // A pair needs two outputs and is written whole or not at all, so room for one returns 0 and
    // leaves out untouched.
    EXPECT_EQ(getContactRelativeVelocities(&header, area.records(), 1, out), 0); // the pair does not fit
    EXPECT_EQ(out[0], 9.0f);
    // The four results are the two of the pair, the capped contact and the plain linear row. The
    // one-axis friction rows give no output, and the 2D friction row ends the walk before the row
    // behind it.
    EXPECT_EQ(getContactRelativeVelocities(&header, area.records(), 8, out), 4);
    EXPECT_NEAR(out[0], -1.5f, 1e-6f); // approaching: kept
    EXPECT_EQ(out[1], 0.0f);           // separating: clamped to 0
    EXPECT_NEAR(out[2], -1.5f, 1e-6f);
    EXPECT_NEAR(out[3], 1.5f, 1e-6f); // a plain row is not clamped
    EXPECT_EQ(out[4], 9.0f);
}
