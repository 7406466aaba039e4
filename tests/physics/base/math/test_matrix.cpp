/*
 * Checks 3x3 matrices and rotations: inversion, products, transposes, changes of basis and
 * orthonormality. Inputs are small matrices with results known by hand or random ones from fixed
 * seeds, and results are held against a scalar formula, an identity such as m * inverse = 1, or a
 * second route to the same value. Where two forms must agree bit for bit the bytes are compared;
 * elsewhere a tolerance allows for rounding. Several tests also pin down the w lanes, which some
 * operations clear and others carry along.
 */
#include <cstring>
#include <limits>

#include "hkMathTestUtil.h"
#include "physics/base/math/hkRotation.h"

using hkMathTest::diagonal;
using hkMathTest::nearMatrix;

namespace
{

hkMatrix3 randomMatrix(hkMathTest::Random& random)
{
    return hkMatrix3(random.vector(), random.vector(), random.vector());
}

// Includes the w lanes and the sign of zeros, which nearMatrix ignores.
bool sameBits(const hkMatrix3& a, const hkMatrix3& b)
{
    return std::memcmp(&a, &b, sizeof(a)) == 0;
}
} // namespace

TEST(hkMatrix3Test, InvertAtTheDeterminantThreshold)
{
    struct Case
    {
        hkReal determinant, epsilon;
        hkResult result;
    };
    const hkReal eps = 1e-2f;
    // Computed in hkReal rather than written as 1e-6, because the borderline cases need the exact
    // float that this product rounds to. A determinant equal to it fails, and the next float above
    // it succeeds.
    const hkReal threshold = eps * eps * eps;
    const Case cases[] = {
        {1e-7f, 1e-2f, HK_FAILURE}, // 1e-7 <= 1e-6
        {1e-7f, 1e-3f, HK_SUCCESS}, // 1e-7 > 1e-9
        {threshold, eps, HK_FAILURE},
        {-threshold, eps, HK_FAILURE},
        {std::nextafter(threshold, 1.0f), eps, HK_SUCCESS},
        {0.0f, 0.0f, HK_FAILURE},
        {-2.0f, 1e-3f, HK_SUCCESS},
    };
    for (const Case& c : cases)
    {
        // The determinant of diag(d, 1, 1) is d itself, so each case controls it exactly.
        hkMatrix3 m = diagonal(c.determinant, 1.0f, 1.0f);
        for (int i = 0; i < 3; ++i) m.cols[i](3) = 9.0f; // w lanes show whether the matrix was written
        const hkMatrix3 before = m;
        ASSERT_EQ(m.invert(c.epsilon), c.result) << c.determinant << " " << c.epsilon;
        if (c.result == HK_FAILURE)
        {
            // A failed inversion must leave the matrix untouched, w lanes included.
            EXPECT_TRUE(sameBits(m, before));
        }
        else
        {
            // The tolerance scales with the largest entry: for a determinant of 1e-7 the inverse
            // holds 1e7, and the allowed error is 10.
            EXPECT_TRUE(
                nearMatrix(m, diagonal(1.0f / c.determinant, 1, 1), std::fabs(1e-6f / c.determinant)));
            // Success writes whole columns, so the 9 placed in each w lane is replaced by 0.
            for (int i = 0; i < 3; ++i) EXPECT_EQ(m.cols[i](3), 0.0f);
        }
    }
}

TEST(hkMatrix3Test, InverseOfGeneralMatrices)
{
    hkMathTest::Random random(11);
    for (int i = 0; i < 100; ++i)
    {
        hkMatrix3 m = randomMatrix(random);
        // Nearly singular draws are skipped, since their inverses magnify rounding beyond the
        // fixed tolerance below.
        if (std::fabs(m.getDeterminant()) < 1.0f) continue;
        hkMatrix3 inverse = m;
        ASSERT_EQ(inverse.invert(1e-3f), HK_SUCCESS);
        hkMatrix3 product;
        product.setMul(m, inverse);
        EXPECT_TRUE(nearMatrix(product, hkMatrix3::getIdentity(), 1e-4f));
        // The inverse has to work from both sides, so the product is checked in the other order
        // too.
        product.setMul(inverse, m);
        EXPECT_TRUE(nearMatrix(product, hkMatrix3::getIdentity(), 1e-4f));
    }
}

TEST(hkMatrix3Test, InvertSymmetric)
{
    // Zero: cofactors 0 times 2^69.
    hkMatrix3 zero;
    zero.setZero();
    zero.invertSymmetric();
    EXPECT_TRUE(sameBits(zero, diagonal(0, 0, 0)));

    // A symmetric positive tensor.
    hkMatrix3 m(hkVector4(4, 1, 0.5f), hkVector4(1, 3, 0.2f), hkVector4(0.5f, 0.2f, 2));
    hkMatrix3 inverse = m;
    inverse.invertSymmetric();
    // The general inversion serves as the reference for the symmetric one.
    hkMatrix3 expected = m;
    ASSERT_EQ(expected.invert(1e-6f), HK_SUCCESS);
    EXPECT_TRUE(nearMatrix(inverse, expected, 1e-6f));

    // A tiny determinant is clamped to 2^-69.
    hkMatrix3 tiny = diagonal(1e-8f, 1e-8f, 1e-8f);
    tiny.invertSymmetric();
    // The cofactors are 1e-8 * 1e-8 = 1e-16 and the determinant is 1e-24, below 2^-69, which is
    // about 1.69e-21. Dividing by the clamp gives about 59030 instead of the true 1e8.
    const hkReal clamped = 1e-16f / 1.6940659e-21f;
    EXPECT_TRUE(nearMatrix(tiny, diagonal(clamped, clamped, clamped), clamped * 1e-5f));
}

TEST(hkMatrix3Test, InvertSymmetricKeepsTheDeterminantSign)
{
    // A negative determinant is inverted, not replaced by +2^-69.
    hkMatrix3 m = diagonal(-1.0f, -2.0f, -4.0f);
    m.invertSymmetric();
    // The determinant is -8 and the diagonal cofactors are 8, 4 and 2, which gives -1, -0.5 and
    // -0.25.
    EXPECT_TRUE(nearMatrix(m, diagonal(-1.0f, -0.5f, -0.25f), 1e-7f));

    // A tiny negative determinant clamps to -2^-69, so the entries keep their signs.
    hkMatrix3 tiny = diagonal(-1e-8f, 1e-8f, 1e-8f);
    tiny.invertSymmetric();
    const hkReal clamped = 1e-16f / 1.6940659e-21f;
    // The first cofactor is +1e-16 and the other two are -1e-16; divided by the negative clamp
    // they give one negative and two positive entries.
    EXPECT_TRUE(nearMatrix(tiny, diagonal(-clamped, clamped, clamped), clamped * 1e-5f));
}

TEST(hkMatrix3Test, ProductsAndTransposes)
{
    hkMathTest::Random random(12);
    hkMatrix3 a = randomMatrix(random), b = randomMatrix(random);

    hkMatrix3 ab;
    ab.setMul(a, b);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
        {
            // The grouping matters for the exact comparison: float addition is not associative, so
            // another order could change the last bit.
            hkReal e = (a(r, 0) * b(0, c) + a(r, 1) * b(1, c)) + a(r, 2) * b(2, c);
            EXPECT_EQ(ab(r, c), e);
        }
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ab.cols[i](3), 0.0f);

    // The free-standing form and in-place forms may write their own operands.
    hkMatrix3 aliased = a;
    // The output is also the left operand, so its columns must be read before they are
    // overwritten.
    hkMatrix3::matrixMul(aliased, aliased, b);
    EXPECT_TRUE(sameBits(aliased, ab));
    aliased = a;
    aliased.mul(b);
    EXPECT_TRUE(sameBits(aliased, ab));

    hkMatrix3 bt;
    bt.setTranspose(b);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(bt.cols[i](3), 0.0f);
    hkMatrix3 viaTranspose, direct;
    viaTranspose.setMul(a, bt);
    direct.setMulTransposeRight(a, b);
    // These two routes must agree to the bit, whereas the transposed-left pair below is held only
    // to a tolerance. Its entries can reach about 300, where 1e-4 is some three float steps.
    EXPECT_TRUE(sameBits(viaTranspose, direct));

    hkMatrix3 at;
    at.setTranspose(a);
    viaTranspose.setMul(at, b);
    direct.setTransposeMul(a, b);
    EXPECT_TRUE(nearMatrix(viaTranspose, direct, 1e-4f));

    // In-place transpose swaps the six off-diagonal entries and leaves w alone.
    hkMatrix3 t = a;
    // Distinct values 5, 6 and 7 show whether a w lane was cleared or moved to another column.
    for (int i = 0; i < 3; ++i) t.cols[i](3) = 5.0f + i;
    t.transpose();
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(t(r, c), a(c, r));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(t.cols[i](3), 5.0f + i);
}

TEST(hkMatrix3Test, ElementWiseOperationsCarryW)
{
    hkMatrix3 a(hkVector4(1, 2, 3, 4), hkVector4(5, 6, 7, 8), hkVector4(9, 10, 11, 12));
    hkMatrix3 m = a;
    m.add(a);
    m.sub(a);
    m.mulScalar(2.0f);
    m.addMul(-1.0f, a);
    // The steps give 2a, a, 2a and a again. Small whole numbers are exact in floats, so the bits
    // must match, w included.
    EXPECT_TRUE(sameBits(m, a));
    hkMatrix3 s;
    s.setMulScalar(3.0f, a);
    // 3 * 12: the w lane is scaled with the rest.
    EXPECT_EQ(s.cols[2](3), 36.0f);
    hkMatrix3 copy;
    copy.assign(a);
    EXPECT_TRUE(sameBits(copy, a));
}

TEST(hkMatrix3Test, FinitenessAndApproximateEquality)
{
    hkMatrix3 m = diagonal(1, 2, 3);
    EXPECT_TRUE(m.isFinite());
    m.cols[1](3) = std::numeric_limits<hkReal>::quiet_NaN(); // w lanes count for finiteness...
    EXPECT_FALSE(m.isFinite());
    // ...but not for equality.
    EXPECT_TRUE(m.isApproximatelyEqual(diagonal(1, 2, 3), 0.0f));
    // The entries differ by exactly 0.5, so the limit itself is accepted and 0.49 is not.
    EXPECT_TRUE(m.isApproximatelyEqual(diagonal(1, 2, 3.5f), 0.5f));
    EXPECT_FALSE(m.isApproximatelyEqual(diagonal(1, 2, 3.5f), 0.49f));
}

TEST(hkMatrix3Test, CrossSkewSymmetric)
{
    hkMathTest::Random random(13);
    for (int i = 0; i < 50; ++i)
    {
        hkVector4 v = random.vector(), w = random.vector();
        hkMatrix3 m;
        m.setCrossSkewSymmetric(v);
        hkVector4 mw, cross;
        // Multiplying by the matrix built from v must equal the cross product v x w, in that
        // order; swapping the operands would change the sign.
        mw.setRotatedDir(m, w);
        cross.setCross(v, w);
        EXPECT_TRUE(hkMathTest::near3(mw, cross, 1e-4f));
    }
}

TEST(hkMatrix3Test, ChangeBasis)
{
    hkMathTest::Random random(14);
    hkMatrix3 m = randomMatrix(random);
    hkMatrix3 same = m;
    // Changing to the identity basis must give the matrix back with no error at all.
    same.changeBasis(hkMatrix3::getIdentity());
    EXPECT_TRUE(nearMatrix(same, m, 0.0f));

    // r m r^T applied to r v equals r (m v).
    hkRotation r;
    r.setFromQuaternion(random.unitQuaternion());
    hkMatrix3 changed = m;
    changed.changeBasis(r);
    hkVector4 v = random.vector(), rv, lhs, mv, rhs;
    rv.setRotatedDir(r, v);
    lhs.setRotatedDir(changed, rv);
    mv.setRotatedDir(m, v);
    rhs.setRotatedDir(r, mv);
    EXPECT_TRUE(hkMathTest::near3(lhs, rhs, 1e-3f));
}

TEST(hkRotationTest, OrthonormalityTest)
{
    // Passing with a tolerance of zero shows that the comparison includes its limit.
    EXPECT_TRUE(hkRotation::getIdentity().isOrthonormal(0.0f));
    hkMathTest::Random random(15);
    for (int i = 0; i < 50; ++i)
    {
        hkRotation r;
        r.setFromQuaternion(random.unitQuaternion());
        EXPECT_TRUE(r.isOrthonormal(1e-5f));
        hkMatrix3 rrt;
        rrt.setMulTransposeRight(r, r);
        EXPECT_TRUE(nearMatrix(rrt, hkMatrix3::getIdentity(), 1e-6f));
    }

    hkRotation scaled = hkRotation::getIdentity();
    scaled.cols[0].mul4(1.01f);
    EXPECT_FALSE(scaled.isOrthonormal(0.01f)); // |1.0201 - 1| > 0.01
    EXPECT_TRUE(scaled.isOrthonormal(0.03f));

    hkRotation leftHanded = hkRotation::getIdentity();
    // Negating one column keeps the lengths and right angles intact, so only a handedness check
    // can reject this basis.
    leftHanded.cols[2].setNeg4(leftHanded.cols[2]);
    EXPECT_FALSE(leftHanded.isOrthonormal(0.5f));

    hkRotation skewed = hkRotation::getIdentity();
    skewed.cols[1].set(0.3f, 0.9539392f, 0.0f); // unit length, but not perpendicular to c0
    // The dot product of the first two columns is 0.3, well above the tolerance of 0.01.
    EXPECT_FALSE(skewed.isOrthonormal(0.01f));
}

TEST(hkRotationTest, RenormalizeRestoresARotation)
{
    hkMathTest::Random random(16);
    hkQuaternion q = random.unitQuaternion();
    hkRotation r;
    r.setFromQuaternion(q);
    hkRotation drifted = r;
    drifted.cols[0].mul4(1.001f);
    // After one column is stretched, another is tilted, so both length and perpendicularity need
    // repair.
    drifted.cols[1](0) += 0.001f;
    drifted.renormalize();
    EXPECT_TRUE(drifted.isOrthonormal(1e-5f));
    // Renormalising gives a proper rotation near the drifted one, not the original itself, so the
    // tolerance covers the 0.001 errors put in above.
    EXPECT_TRUE(nearMatrix(drifted, r, 2e-3f));

    hkVector4 out;
    hkRotation::multiplyTransposedVector(out, r, hkVector4(1, 2, 3, 4));
    hkVector4 expected;
    expected.setRotatedInverseDir(r, hkVector4(1, 2, 3, 4));
    // The static form must equal setRotatedInverseDir exactly, w lane included.
    EXPECT_TRUE(hkMathTest::near4(out, expected, 0.0f));
}
