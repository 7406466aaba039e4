/*
 * Checks the splitting of a matrix into translation, rotation, scale and skew, with flags for
 * scale, skew and mirroring. Diagonal matrices give parts that are known by hand, random rotations
 * with and without scaling must return the quaternion they were built from, and a sheared matrix
 * is multiplied back together. A singular matrix must still produce a usable rotation. Rotations
 * are compared up to the sign of the quaternion.
 */
#include "hkMathTestUtil.h"
#include "physics/base/math/hkMatrixDecomposition.h"

using hkMathTest::diagonal;
using hkMathTest::near4;
using hkMathTest::nearMatrix;
using hkMathTest::sameRotation;

namespace
{
hkMatrix4 fromColumns(const hkMatrix3& m, const hkVector4& translation)
{
    return hkMatrix4(m.cols[0], m.cols[1], m.cols[2], translation);
}

} // namespace

TEST(hkMatrixDecompositionTest, Table)
{
    // One input with its expected parts. A mirrored matrix carries its negative sign in scale, so
    // that rotation can stay a proper one.
    struct Case
    {
        const char* name;
        hkMatrix3 m;
        hkVector4 scale;
        bool hasScale, hasSkew, flipped;
        hkQuaternion rotation;
    };
    // In the last case the factors differ from 1 by 0.0009, which is not flagged as scale, yet the
    // reported scale still holds the measured values.
    const Case cases[] = {
        {"identity", diagonal(1, 1, 1), hkVector4(1, 1, 1, 0), false, false, false, hkQuaternion(0, 0, 0, 1)},
        {"scaled", diagonal(2, 3, 4), hkVector4(2, 3, 4, 0), true, false, false, hkQuaternion(0, 0, 0, 1)},
        {"flipped", diagonal(-1, 1, 1), hkVector4(-1, 1, 1, 0), true, false, true, hkQuaternion(0, 0, 0, 1)},
        // The basis diag(1, -1, 1) has its first axis negated: a half turn about z, which turns the
        // negative factor onto x.
        {"flipped in y", diagonal(2, -3, 4), hkVector4(-2, 3, 4, 0), true, false, true,
         hkQuaternion(0, 0, 1, 0)},
        {"within the scale tolerance", diagonal(1.0009f, 0.9991f, 1), hkVector4(1.0009f, 0.9991f, 1, 0),
         false, false, false, hkQuaternion(0, 0, 0, 1)},
    };
    for (const Case& c : cases)
    {
        hkMatrixDecomposition d;
        hkMatrix4::decompose(fromColumns(c.m, hkVector4(1, 2, 3, 1)), d);
        // Zero tolerance: the translation column must come through unchanged, w included.
        EXPECT_TRUE(near4(d.translation, hkVector4(1, 2, 3, 1), 0.0f)) << c.name;
        EXPECT_TRUE(near4(d.scale, c.scale, 1e-6f)) << c.name;
        EXPECT_EQ(bool(d.hasScale), c.hasScale) << c.name;
        EXPECT_EQ(bool(d.hasSkew), c.hasSkew) << c.name;
        EXPECT_EQ(bool(d.flipped), c.flipped) << c.name;
        EXPECT_TRUE(sameRotation(d.rotation, c.rotation, 1e-6f)) << c.name;
    }
}

TEST(hkMatrixDecompositionTest, RotationOnly)
{
    hkMathTest::Random random(41);
    for (int i = 0; i < 50; ++i)
    {
        hkQuaternion q = random.unitQuaternion();
        hkRotation r;
        r.setFromQuaternion(q);
        hkMatrixDecomposition d;
        hkMatrix3::decompose(r, d);
        // A 3x3 input has no translation, so all four lanes must be zero.
        EXPECT_TRUE(near4(d.translation, hkVector4(0, 0, 0, 0), 0.0f));
        EXPECT_FALSE(d.hasScale);
        EXPECT_FALSE(d.hasSkew);
        EXPECT_FALSE(d.flipped);
        EXPECT_TRUE(sameRotation(d.rotation, q, 1e-5f)) << i;
        EXPECT_TRUE(nearMatrix(d.basis, r, 1e-5f));
    }
}

TEST(hkMatrixDecompositionTest, RotatedAndScaled)
{
    hkMathTest::Random random(42);
    for (int i = 0; i < 50; ++i)
    {
        hkQuaternion q = random.unitQuaternion();
        hkRotation r;
        r.setFromQuaternion(q);
        hkMatrix3 m;
        // The diagonal on the right multiplies the columns of r, so scaling acts first and
        // rotation second. This is the order rotation * scaleAndSkew, which lets the factors come
        // back as 0.5, 2 and 7 on their own axes.
        m.setMul(r, diagonal(0.5f, 2.0f, 7.0f));
        hkMatrixDecomposition d;
        hkMatrix3::decompose(m, d);
        EXPECT_TRUE(near4(d.scale, hkVector4(0.5f, 2.0f, 7.0f, 0), 1e-4f)) << i;
        EXPECT_TRUE(sameRotation(d.rotation, q, 1e-5f)) << i;
        EXPECT_TRUE(d.hasScale);
        EXPECT_FALSE(d.hasSkew);
        // Without skew, scaleAndSkew is diag(0.5, 2, 7), and dividing each row by its own scale
        // leaves the identity.
        EXPECT_TRUE(nearMatrix(d.skew, hkMatrix3::getIdentity(), 1e-4f));
    }
}

TEST(hkMatrixDecompositionTest, Skewed)
{
    hkMatrix3 shear = diagonal(1, 1, 1);
    // The two off-diagonal entries leave the determinant at 1, so the matrix is skewed but not
    // mirrored.
    shear(0, 1) = 0.5f;
    shear(2, 0) = -0.3f;
    hkMatrixDecomposition d;
    hkMatrix3::decompose(shear, d);
    EXPECT_TRUE(d.hasSkew);
    EXPECT_FALSE(d.flipped);

    // rotation * scaleAndSkew gives the matrix back, and the rotation is a proper one.
    hkRotation r;
    r.setFromQuaternion(d.rotation);
    // The orthonormality test also rejects left-handed bases, so this rules out a mirrored
    // rotation.
    EXPECT_TRUE(r.isOrthonormal(1e-5f));
    hkMatrix3 back;
    back.setMul(r, d.scaleAndSkew);
    EXPECT_TRUE(nearMatrix(back, shear, 1e-5f));
    // The skew is the scale-and-skew matrix with its rows divided by the scale.
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col)
            EXPECT_NEAR(d.skew(row, col), d.scaleAndSkew(row, col) / d.scale(row), 1e-6f);
}

TEST(hkMatrixDecompositionTest, SingularInputEndsAndIsReported)
{
    // A zero column: every inversion fails, the iteration still stops, and the flags say so.
    hkMatrix3 m = diagonal(2, 3, 0);
    hkMatrixDecomposition d;
    hkMatrix3::decompose(m, d);
    EXPECT_TRUE(d.hasScale);
    EXPECT_TRUE(d.hasSkew);
    // Even with a column of zeros the quaternion must pass isOk4; the flags tell the caller that
    // the split is not a plain rotation.
    EXPECT_TRUE(d.rotation.vec.isOk4());
}
