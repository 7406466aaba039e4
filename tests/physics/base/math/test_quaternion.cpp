/*
 * Checks quaternions against rotation matrices and against each other: conversion both ways,
 * products, angle and axis, interpolation, shortest arcs and the split into swing and twist. The
 * random tests draw from fixed seeds and compare two routes to one result, for example the matrix
 * of a product with the product of the matrices. Since q and -q turn vectors alike, comparisons
 * ignore the overall sign unless the operation fixes it. Hand-picked cases cover the special
 * branches, such as half turns, nearly equal quaternions and opposite axes.
 */
#include <cmath>

#include "hkMathTestUtil.h"
#include "physics/base/math/hkRotation.h"

using hkMathTest::axisAngle;
using hkMathTest::near3;
using hkMathTest::near4;
using hkMathTest::nearMatrix;
using hkMathTest::sameRotation;

namespace
{
hkRotation rotationOf(const hkQuaternion& q)
{
    hkRotation r;
    r.setFromQuaternion(q);
    return r;
}
} // namespace

// A matrix with positive trace can yield w directly, but a half turn has trace -1 and w = 0, so
// the conversion must start from the largest diagonal entry instead. The i in the case names is
// the index of that entry: a half turn about z has diagonal (-1, -1, 1), so i = 2.
TEST(hkQuaternionTest, FromRotationBranches)
{
    struct Case
    {
        const char* name;
        hkQuaternion q;
    };
    // The sine and cosine of 45 degrees, the half angle of a quarter turn.
    const hkReal s = std::sqrt(0.5f);
    const Case cases[] = {
        {"identity (trace > 0)", hkQuaternion(0, 0, 0, 1)},
        {"half turn about z (i = 2)", hkQuaternion(0, 0, 1, 0)},
        {"half turn about x (i = 0)", hkQuaternion(1, 0, 0, 0)},
        {"half turn about y (i = 1)", hkQuaternion(0, 1, 0, 0)},
        {"quarter turn about y", hkQuaternion(0, s, 0, s)},
        {"half turn about a diagonal", hkQuaternion(s, s, 0, 0)},
        {"near half turn about x", axisAngle(hkVector4(1, 0.1f, 0), 3.1f)},
        {"near half turn about z", axisAngle(hkVector4(0.2f, 0.1f, -1), 3.0f)},
    };
    for (const Case& c : cases)
    {
        hkQuaternion back;
        back.setFromRotation(rotationOf(c.q));
        // The conversion may return either sign, so the comparison accepts both.
        EXPECT_TRUE(sameRotation(back, c.q, 2e-6f)) << c.name;
    }

    // The two edge cases hold exactly.
    hkQuaternion q;
    q.setFromRotation(hkRotation::getIdentity());
    EXPECT_TRUE(near4(q.vec, hkVector4(0, 0, 0, 1), 0.0f));
    hkRotation halfTurnZ(hkVector4(-1, 0, 0), hkVector4(0, -1, 0), hkVector4(0, 0, 1));
    q.setFromRotation(halfTurnZ);
    EXPECT_TRUE(near4(q.vec, hkVector4(0, 0, 1, 0), 0.0f));
}

TEST(hkQuaternionTest, MatrixFollowsTheFormulaLaneByLane)
{
    // The vector form computes every entry with the same operations, in the same order, as the
    // scalar formula, so the values are identical.
    hkMathTest::Random random(20);
    for (int i = 0; i < 500; ++i)
    {
        hkQuaternion q = random.unitQuaternion();
        // Scaling by 1.5 shows that the conversion does not normalise its input; the resulting
        // matrix is then not a rotation.
        if (i % 5 == 0) q.vec.mul4(1.5f); // not unit: the formula is applied all the same
        const hkReal x = q(0), y = q(1), z = q(2), w = q(3);
        const hkReal x2 = x + x, y2 = y + y, z2 = z + z;
        // Listed by columns, so the first index is the column and the check below reads
        // expected[c][row].
        const hkReal expected[3][3] = {
            {1.0f - (y * y2 + z * z2), x * y2 + w * z2, x * z2 - w * y2},
            {x * y2 - w * z2, 1.0f - (x * x2 + z * z2), y * z2 + w * x2},
            {x * z2 + w * y2, y * z2 - w * x2, 1.0f - (x * x2 + y * y2)},
        };
        hkRotation r = rotationOf(q);
        for (int c = 0; c < 3; ++c)
        {
            for (int row = 0; row < 3; ++row) ASSERT_EQ(r(row, c), expected[c][row]) << i;
            ASSERT_EQ(r.cols[c](3), 0.0f);
        }
    }
}

TEST(hkQuaternionTest, RotationRoundTripsForRandomQuaternions)
{
    hkMathTest::Random random(21);
    for (int i = 0; i < 2000; ++i)
    {
        hkQuaternion q = random.unitQuaternion();
        hkRotation r = rotationOf(q);
        ASSERT_TRUE(r.isOrthonormal(1e-5f));
        hkQuaternion back;
        back.setFromRotation(r);
        ASSERT_TRUE(sameRotation(back, q, 1e-5f)) << i;
        back.setFromRotationNormalized(r);
        ASSERT_TRUE(back.isValid());
        // Comparing matrices instead of quaternions makes the sign of the result irrelevant.
        ASSERT_TRUE(nearMatrix(rotationOf(back), r, 1e-5f));
    }
}

TEST(hkQuaternionTest, ProductsStayNormalisedAndMatchMatrices)
{
    hkMathTest::Random random(22);
    hkQuaternion chain = hkQuaternion::getIdentity();
    for (int i = 0; i < 1000; ++i)
    {
        hkQuaternion a = random.unitQuaternion(), b = random.unitQuaternion();
        hkQuaternion ab;
        ab.setMul(a, b);
        ASSERT_NEAR(ab.vec.length4(), 1.0f, 1e-5f);
        hkMatrix3 product;
        // The factors keep their order: both forms apply b first and then a.
        product.setMul(rotationOf(a), rotationOf(b));
        ASSERT_TRUE(nearMatrix(rotationOf(ab), product, 1e-5f)) << i;

        // q1 conjugate(q2) by both routes.
        hkQuaternion viaInverse, viaConjugate, conjugate;
        viaInverse.setMulInverse(a, b);
        conjugate.setInverse(b);
        viaConjugate.setMul(a, conjugate);
        ASSERT_TRUE(near4(viaInverse.vec, viaConjugate.vec, 1e-6f));
        hkQuaternion inverseMul, expected;
        inverseMul.setInverseMul(a, b);
        conjugate.setInverse(a);
        expected.setMul(conjugate, b);
        // No tolerance here: the direct form must match the product with the conjugate exactly,
        // while setMulInverse above is allowed 1e-6.
        ASSERT_TRUE(near4(inverseMul.vec, expected.vec, 0.0f));

        // A long chain of products drifts only by rounding.
        chain.setMul(chain, a);
    }
    EXPECT_NEAR(chain.vec.length4(), 1.0f, 1e-4f);
}

TEST(hkQuaternionTest, AngleAxisAndValidity)
{
    hkQuaternion q(hkVector4(0, 0, 1), 1.0f);
    // A quaternion stores the half angle, so a turn of 1 radian gives the sine and cosine of 0.5.
    EXPECT_NEAR(q(2), std::sin(0.5f), 1e-7f);
    EXPECT_NEAR(q(3), std::cos(0.5f), 1e-7f);
    EXPECT_NEAR(q.getAngle(), 1.0f, 1e-6f);
    // w = -1 is the identity with its sign reversed, so the angle is 0 and not a full turn.
    EXPECT_EQ(hkQuaternion(0, 0, 0, -1).getAngle(), 0.0f);
    // Rounding can push w slightly above 1, where the arc cosine is undefined; the angle must
    // still come out as 0.
    EXPECT_EQ(hkQuaternion(0, 0, 0, 1.0001f).getAngle(), 0.0f);
    EXPECT_NEAR(hkQuaternion(1, 0, 0, 0).getAngle(), HK_REAL_PI, 1e-6f);

    struct AxisCase
    {
        hkQuaternion q;
        hkVector4 axis;
    };
    // The expected w lane is 1 when an axis exists and 0 when the vector part is zero. A negative
    // w reverses the axis: (0, 3, 4, -5) has a vector part of length 5 and gives (0, -0.6, -0.8).
    const AxisCase axes[] = {
        {hkQuaternion(0, 0, 0, 1), hkVector4(0, 0, 0, 0)},
        {hkQuaternion(0, 0, 1, -1), hkVector4(0, 0, -1, 1)},
        {hkQuaternion(0, 3, 4, 5), hkVector4(0, 0.6f, 0.8f, 1)},
        {hkQuaternion(0, 3, 4, -5), hkVector4(0, -0.6f, -0.8f, 1)},
    };
    for (const AxisCase& c : axes)
    {
        hkVector4 axis;
        c.q.getNormalizedAxis(axis);
        EXPECT_TRUE(near4(axis, c.axis, 1e-7f));
    }

    struct ValidCase
    {
        hkQuaternion q;
        bool valid;
    };
    // A deviation of 0.0004 from unit length is accepted on either side and 0.001 is not. The zero
    // quaternion and one holding a NaN are invalid.
    const ValidCase valid[] = {
        {hkQuaternion(0, 0, 0, 1.0004f), true}, {hkQuaternion(0, 0, 0, 1.001f), false},
        {hkQuaternion(0, 0, 0, 0.9996f), true}, {hkQuaternion(0.5f, 0.5f, 0.5f, 0.5f), true},
        {hkQuaternion(0, 0, 0, 0), false},      {hkQuaternion(0, 0, std::nanf(""), 1), false},
    };
    for (const ValidCase& c : valid) EXPECT_EQ(bool(c.q.isValid()), c.valid) << c.q(3);
}

TEST(hkQuaternionTest, Slerp)
{
    hkMathTest::Random random(23);
    hkQuaternion q = random.unitQuaternion();
    hkQuaternion negated;
    negated.vec.setNeg4(q.vec);

    // q and -q: the sign is folded, cos = 1, the linear branch returns q.
    hkQuaternion r;
    r.setSlerp(q, negated, 0.5f);
    EXPECT_TRUE(near4(r.vec, q.vec, 1e-6f));

    // cos exactly 0.999 takes the linear branch: r = normalise((1 - t) q0 + t q1).
    hkQuaternion q0(0, 0, 0, 1), q1(std::sqrt(1.0f - 0.999f * 0.999f), 0, 0, 0.999f);
    // The branch depends on this value, so the test stops here if rounding moved the cosine off
    // 0.999.
    ASSERT_EQ(q0.vec.dot4(q1.vec), 0.999f);
    r.setSlerp(q0, q1, 0.25f);
    hkVector4 linear;
    // With t = 0.25 the weights are 0.75 and 0.25, and the blend is normalised afterwards.
    linear.setMul4(0.75f, q0.vec);
    linear.addMul4(0.25f, q1.vec);
    linear.normalize4();
    EXPECT_TRUE(near4(r.vec, linear, 0.0f));

    // Otherwise the angle grows evenly with t, along the shorter arc.
    hkQuaternion a = axisAngle(hkVector4(1, 2, 3), 0.3f), b = axisAngle(hkVector4(1, 2, 3), 2.3f);
    hkQuaternion bNegated;
    bNegated.vec.setNeg4(b.vec);
    for (hkReal t : {0.0f, 0.25f, 0.5f, 0.75f, 1.0f})
    {
        r.setSlerp(a, b, t);
        EXPECT_TRUE(sameRotation(r, axisAngle(hkVector4(1, 2, 3), 0.3f + 2.0f * t), 2e-6f)) << t;
        hkQuaternion viaNegated;
        // Negating b makes the dot product negative; without the sign fold the path would take the
        // long way round.
        viaNegated.setSlerp(a, bNegated, t);
        EXPECT_TRUE(sameRotation(viaNegated, r, 2e-6f)) << t;
    }
}

TEST(hkQuaternionTest, ShortestArcOfAxis)
{
    const hkVector4 a(0, 0, 1);
    // Not turned: identity.
    hkQuaternion q = axisAngle(a, 0.7f);
    // Here the quaternion is both the input and the place where its arc is stored.
    q.setShortestArcOfAxis(a);
    EXPECT_TRUE(near4(q.vec, hkVector4(0, 0, 0, 1), 0.0f));

    // The arc takes a to where the rotation takes it, about an axis perpendicular to a.
    hkMathTest::Random random(24);
    for (int i = 0; i < 200; ++i)
    {
        hkQuaternion r = random.unitQuaternion();
        hkVector4 axis = random.unitVector();
        hkQuaternion arc = r;
        arc.setShortestArcOfAxis(axis);
        hkVector4 viaR, viaArc;
        viaR.setRotatedDir(r, axis);
        viaArc.setRotatedDir(arc, axis);
        const hkReal d = axis.dot3(viaR);
        // Within 0.001 of parallel or opposite, the image of the axis is not compared, but the
        // checks after this block still apply.
        if (d > -0.999f && d < 0.999f)
        {
            EXPECT_TRUE(near3(viaArc, viaR, 1e-4f)) << i;
        }
        EXPECT_NEAR(arc.vec.dot3(axis), 0.0f, 1e-5f);
        EXPECT_TRUE(arc.isValid());
    }
}

TEST(hkQuaternionTest, ShortestArcOfAnOppositeAxisIsUnit)
{
    // A half turn that takes a to -a; the perpendicular axis is normalised, so the result is a unit
    // quaternion even for an axis off the coordinate axes.
    hkVector4 a(1, 1, 1);
    a.normalize3();
    hkVector4 perpendicular;
    perpendicular.setPerpendicular(a);
    // A half turn about an axis perpendicular to a sends a to -a, where the cross product of the
    // two vanishes and cannot supply a turning axis.
    hkQuaternion q(perpendicular, HK_REAL_PI);
    q.setShortestArcOfAxis(a);
    EXPECT_NEAR(q.vec.length4(), 1.0f, 1e-6f);
    EXPECT_NEAR(q.getAngle(), HK_REAL_PI, 1e-3f);
    hkVector4 image;
    image.setRotatedDir(q, a);
    EXPECT_TRUE(near3(image, hkVector4(-a(0), -a(1), -a(2)), 1e-5f));
}

TEST(hkQuaternionTest, SwingTwistSigns)
{
    hkVector4 a(1, 2, 3);
    a.normalize3();
    hkVector4 minusA;
    minusA.setNeg4(a);

    struct Case
    {
        hkVector4 axis;
        hkReal angle;
    };
    // A turn about -a counts as the opposite turn about a, so {minusA, 2.5} must report -2.5,
    // while {a, -1.2} keeps its own sign.
    const Case cases[] = {{a, 0.5f}, {minusA, 0.5f}, {a, -1.2f}, {minusA, 2.5f}};
    for (const Case& c : cases)
    {
        hkQuaternion q(c.axis, c.angle);
        hkQuaternion swing;
        hkReal angle;
        q.splitSwingTwist(a, swing, angle);
        // A turn purely about a leaves nothing for the swing, which must be exactly the identity
        // with w = +1.
        EXPECT_TRUE(near4(swing.vec, hkVector4(0, 0, 0, 1), 0.0f));
        hkReal expected = c.axis.dot3(a) > 0 ? c.angle : -c.angle;
        EXPECT_NEAR(angle, expected, 1e-5f) << c.angle;
    }

    // In general q = swing * twist about a.
    hkMathTest::Random random(25);
    for (int i = 0; i < 200; ++i)
    {
        hkQuaternion q = random.unitQuaternion();
        hkQuaternion swing;
        hkReal angle;
        q.splitSwingTwist(a, swing, angle);
        hkQuaternion twist(a, angle), product;
        // The twist stands on the right, so it acts first and the swing follows.
        product.setMul(swing, twist);
        // An angle shifted by a full turn negates the twist quaternion, so the product is compared
        // without regard to sign.
        EXPECT_TRUE(sameRotation(product, q, 1e-4f)) << i;
    }
}
