/*
 * Checks the rigid hkTransform, its scaled counterpart hkQsTransform, and the conversion of both
 * to and from 4x4 matrices. Many expectations compare two routes to one result, such as a combined
 * product against its separate steps, or a point mapped by a product against the same point mapped
 * by each factor in turn. Random operands serve for the general laws, while hand-made values cover
 * known results and edge cases. A tolerance of 0.0f asks both routes for equal values.
 */
#include "hkMathTestUtil.h"
#include "physics/base/math/hkMatrix4.h"
#include "physics/base/math/hkQsTransform.h"
#include "physics/base/math/hkTransform.h"

using hkMathTest::near3;
using hkMathTest::near4;
using hkMathTest::nearMatrix;

TEST(hkTransformTest, InverseAndComposition)
{
    hkMathTest::Random random(31);
    for (int i = 0; i < 100; ++i)
    {
        hkTransform a = random.transform(), b = random.transform();
        hkVector4 p = random.vector();

        hkTransform inverse, product;
        inverse.setInverse(a);
        product.setMul(a, inverse);
        ASSERT_TRUE(product.isApproximatelyEqual(hkTransform::getIdentity(), 1e-5f));
        product.setMul(inverse, a);
        ASSERT_TRUE(product.isApproximatelyEqual(hkTransform::getIdentity(), 1e-5f));

        product.setMulInverseMul(a, a);
        ASSERT_TRUE(product.isApproximatelyEqual(hkTransform::getIdentity(), 1e-5f));

        // (a b) p = a (b p)
        product.setMul(a, b);
        ASSERT_TRUE(near3(hkMathTest::transformedPos(product, p),
                          hkMathTest::transformedPos(a, hkMathTest::transformedPos(b, p)), 1e-4f));

        // inverse(a) b and a inverse(b) against composing the inverses by hand.
        hkTransform expected, bInverse;
        expected.setMul(inverse, b);
        product.setMulInverseMul(a, b);
        ASSERT_TRUE(product.isApproximatelyEqual(expected, 1e-5f));
        bInverse.setInverse(b);
        expected.setMul(a, bInverse);
        // Has to equal inverting b first and multiplying afterwards without any tolerance, whereas
        // setMulInverseMul above is allowed a rounding difference of 1e-5.
        product.setMulMulInverse(a, b);
        ASSERT_TRUE(product.isApproximatelyEqual(expected, 0.0f));

        // this = this b, and setMul writing an operand.
        hkTransform m = a;
        m.mul(b);
        hkTransform ab;
        ab.setMul(a, b);
        ASSERT_TRUE(hkMathTest::sameBits(m, ab));
        m = b;
        // The result overwrites the second operand, while mul above overwrites the first. Writing
        // a column before all inputs are read would spoil the later ones, and the comparison of
        // bits would show it.
        m.setMul(a, m);
        ASSERT_TRUE(hkMathTest::sameBits(m, ab));
    }
}

TEST(hkTransformTest, InverseOfAKnownTransform)
{
    // A quarter turn about z, then a move by (1, 2, 3).
    hkTransform t(hkQuaternion(hkVector4(0, 0, 1), HK_REAL_HALF_PI), hkVector4(1, 2, 3));
    hkTransform inverse;
    inverse.setInverse(t);
    // The inverse moves by the negated position, turned back by a quarter: (1, 2, 3) turns to (2,
    // -1, 3), and its negation is (-2, 1, -3).
    EXPECT_TRUE(near3(inverse.translation, hkVector4(-2, 1, -3), 1e-6f));
    EXPECT_TRUE(near3(hkMathTest::transformedPos(inverse, hkVector4(1, 2, 3)), hkVector4(0, 0, 0), 1e-6f));
    // The turn takes (1, 0, 0) to (0, 1, 0), and the move then adds (1, 2, 3).
    EXPECT_TRUE(near3(hkMathTest::transformedPos(t, hkVector4(1, 0, 0)), hkVector4(1, 3, 3), 1e-6f));
}

TEST(hkTransformTest, ColumnMajorExport)
{
    // The 99 in the unused w lane must not be exported: the last element of the matrix has to be 1
    // for points to be moved properly.
    hkTransform t(hkRotation::getIdentity(), hkVector4(1, 2, 3, 99));
    hkReal m[16];
    t.writeColumnMajor4x4(m);
    const hkReal expected[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(m[i], expected[i]) << i;

    hkMathTest::Random random(32);
    hkTransform r = random.transform();
    hkReal a[16], b[16];
    r.writeColumnMajor4x4(a);
    hkTransform::writeColumnMajor4x4(b, r);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(a[i], b[i]);
    EXPECT_EQ(a[3], 0.0f);
    EXPECT_EQ(a[9], r.rotation(1, 2)); // column 2, row 1
    // The 4x4 matrix of the transform holds the same sixteen values.
    hkMatrix4 m4;
    m4.set(r);
    // i % 4 is the row and i / 4 the column, so i = 9 reads row 1 of column 2.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(m4(i % 4, i / 4), a[i]) << i;
    hkTransform back;
    back.set4x4ColumnMajor(a);
    EXPECT_TRUE(back.isApproximatelyEqual(r, 0.0f));
}

TEST(hkTransformTest, ApproximateEquality)
{
    hkTransform a(hkRotation::getIdentity(), hkVector4(1, 2, 3, 0));
    hkTransform b = a;
    b.translation(1) += 0.01f;
    EXPECT_FALSE(a.isApproximatelyEqual(b, 0.005f));
    // Slightly more than the 0.01 that was added, which leaves room for the rounding of 2 + 0.01
    // in float.
    EXPECT_TRUE(a.isApproximatelyEqual(b, 0.011f));
    b = a;
    // A single differing rotation element is enough to make the transforms unequal.
    b.rotation(2, 0) = 0.02f;
    EXPECT_FALSE(a.isApproximatelyEqual(b, 0.01f));
    b = a;
    b.translation(3) = 5.0f; // the w lane is not part of the position
    EXPECT_TRUE(a.isApproximatelyEqual(b, 0.0f));
}

TEST(hkQsTransformTest, ConversionsToAndFromRigidTransforms)
{
    hkMathTest::Random random(33);
    hkTransform t = random.transform();
    hkQsTransform qs;
    qs.setFromTransform(t);
    EXPECT_TRUE(near4(qs.scale, hkVector4(1, 1, 1, 1), 0.0f));
    hkTransform back;
    qs.copyToTransform(back);
    EXPECT_TRUE(back.isApproximatelyEqual(t, 1e-5f));

    // The rigid form of the first operand, then the product.
    hkQsTransform scaled(t.translation, qs.rotation, hkVector4(2, 3, 4, 1));
    hkTransform b = random.transform(), viaQs, expected;
    // A rigid transform cannot hold a scale, so the (2, 3, 4) of the first operand must leave no
    // trace in the product.
    viaQs.setMul(scaled, b);
    expected.setMul(back, b);
    EXPECT_TRUE(viaQs.isApproximatelyEqual(expected, 0.0f));
}

TEST(hkQsTransformTest, MatrixRoundTrip)
{
    hkMathTest::Random random(34);
    for (int i = 0; i < 50; ++i)
    {
        // Scales are positive and well away from 0, so the matrix can be taken apart in one way
        // only: two negated scales would look the same as a half turn.
        hkQsTransform qs(random.vector(), random.unitQuaternion(),
                         hkVector4(random.real(0.5f, 3), random.real(0.5f, 3), random.real(0.5f, 3), 0));
        qs.translation(3) = 1.0f;
        hkMatrix4 m;
        qs.toMatrix4(m);
        EXPECT_EQ(m.cols[3](3), 1.0f);

        // The matrix maps points as the scaled transform does.
        hkVector4 p = random.vector(), viaMatrix, viaQs;
        m.transformPosition(p, viaMatrix);
        viaQs.setTransformedPos(qs, p);
        EXPECT_TRUE(near3(viaMatrix, viaQs, 1e-4f));

        hkQsTransform back;
        EXPECT_TRUE(back.setFromMatrix4(m)) << i;
        // The recovered quaternion may come back with its sign reversed, which this comparison
        // accepts.
        EXPECT_TRUE(back.isApproximatelyEqual(qs, 1e-4f)) << i;
    }

    // A shear is reported.
    hkMatrix4 sheared = hkMatrix4::getIdentity();
    // Column 1 becomes (0.5, 1, 0), no longer perpendicular to column 0, and no rotation combined
    // with a scale along the axes yields such a matrix.
    sheared(0, 1) = 0.5f;
    hkQsTransform qs;
    EXPECT_FALSE(qs.setFromMatrix4(sheared));
}

TEST(hkQsTransformTest, FinitenessAndEquality)
{
    hkQsTransform a(hkVector4(1, 2, 3, std::nanf("")), hkQuaternion(0, 0, 0, 1),
                    hkVector4(1, 1, 1, std::nanf("")));
    EXPECT_TRUE(a.isFinite()); // the w lanes of translation and scale are not examined
    hkQsTransform b = a;
    // Unlike the w lanes of translation and scale, the fourth lane of a quaternion is part of its
    // value, so a NaN there counts.
    b.rotation(3) = std::nanf("");
    EXPECT_FALSE(b.isFinite());
    b = a;
    b.scale(2) = std::numeric_limits<hkReal>::infinity();
    EXPECT_FALSE(b.isFinite());

    // q and -q compare equal.
    b = a;
    b.rotation.vec.setNeg4(a.rotation.vec);
    EXPECT_TRUE(a.isApproximatelyEqual(b, 0.0f));
    b.translation(0) += 0.1f;
    EXPECT_FALSE(a.isApproximatelyEqual(b, 0.05f));
}

TEST(hkQsTransformTest, RenormalizeBatch)
{
    hkMathTest::Random random(35);
    hkQsTransform transforms[7];
    hkReal weights[7];
    for (int i = 0; i < 7; ++i)
    {
        weights[i] = 0.5f + i;
        transforms[i].set(hkVector4(2, 4, 6, 8), random.unitQuaternion(), hkVector4(1, 1, 1, 1));
        // Rotation and translation are multiplied by the weight as in a weighted sum, but the
        // scale stays at 1. Dividing by the weight therefore restores the translation and leaves
        // the scale at 1 / weight, which is 2 for the weight 0.5.
        transforms[i].rotation.vec.mul4(weights[i]);
        transforms[i].translation.mul4(weights[i]);
    }
    // A transform that received no weight and no rotation.
    weights[6] = 0.0f;
    // Dividing these zeros by the zero weight, or normalizing the zero quaternion by its length,
    // would give 0 / 0.
    transforms[6].set(hkVector4(0, 0, 0, 0), hkQuaternion(0, 0, 0, 0), hkVector4(0, 0, 0, 0));

    hkQsTransform::renormalizeBatch(transforms, weights, 7);
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_TRUE(near4(transforms[i].translation, hkVector4(2, 4, 6, 8), 1e-5f)) << i;
        EXPECT_NEAR(transforms[i].scale(0), 1.0f / weights[i], 1e-6f);
        EXPECT_NEAR(transforms[i].rotation.vec.length4(), 1.0f, 1e-6f);
    }
    // Nothing turns into NaN.
    EXPECT_TRUE(transforms[6].translation.isOk4());
    EXPECT_TRUE(transforms[6].scale.isOk4());
    // A zero quaternion has no direction to normalize, so it has to stay zero; code that uses the
    // batch must expect this entry not to be a rotation.
    EXPECT_TRUE(near4(transforms[6].rotation.vec, hkVector4(0, 0, 0, 0), 0.0f));
}
