/*
 * Exercises hkVector4 through its public calls: finiteness and unit-length checks, normalising,
 * dot and cross products, byte packing, and moving points and directions through rotations, rigid
 * transforms and scaled transforms. Fixed inputs pin down edge cases such as NaN, zero length and
 * ties. Random inputs are compared with a formula written out in the test or with a second route
 * to the same result. Much of it concerns the w lane, which some calls ignore, some scale along
 * with xyz and some overwrite with zero. Tolerances are zero or bit-exact where the result must
 * not round.
 */
#include <limits>

#include "hkMathTestUtil.h"
#include "physics/base/math/hkQsTransform.h"
#include "physics/base/math/hkTransform.h"

using hkMathTest::bits;
using hkMathTest::near3;
using hkMathTest::near4;

namespace
{
const hkReal kNaN = std::numeric_limits<hkReal>::quiet_NaN();
const hkReal kInf = std::numeric_limits<hkReal>::infinity();
} // namespace

// isOk3 must disregard w, so a NaN or infinity there fails isOk4 alone. The last case holds the
// largest finite value and the smallest denormal: both count as finite, so a check that squares
// the lanes would wrongly reject it, because the square overflows to infinity.
TEST(hkVector4Test, FinitenessTests)
{
    struct Case
    {
        hkVector4 v;
        bool ok3, ok4;
    };
    const Case cases[] = {
        {hkVector4(1, 2, 3, 4), true, true},
        {hkVector4(1, 2, kNaN, 0), false, false},
        {hkVector4(1, 2, 3, kNaN), true, false},
        {hkVector4(kInf, 0, 0, 0), false, false},
        {hkVector4(0, -kInf, 0, 0), false, false},
        {hkVector4(0, 0, 0, -kInf), true, false},
        {hkVector4(std::numeric_limits<hkReal>::max(), std::numeric_limits<hkReal>::denorm_min(), 0, 0), true,
         true},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(bool(c.v.isOk3()), c.ok3) << c.v(0) << " " << c.v(1) << " " << c.v(2) << " " << c.v(3);
        EXPECT_EQ(bool(c.v.isOk4()), c.ok4) << c.v(0) << " " << c.v(1) << " " << c.v(2) << " " << c.v(3);
    }
}

// The tolerance applies to the squared length, and the comparison is a strict less-than. For x =
// 1.01 the square is 1.0201, which is 0.0201 away from 1: that fails 0.02 and passes 0.03,
// although the length itself is off by just 0.01. An exact unit vector fails a tolerance of 0. A
// NaN in a tested lane fails however large the tolerance is, since comparisons with NaN are false.
TEST(hkVector4Test, NormalisedTestsAreStrict)
{
    EXPECT_TRUE(hkVector4(1, 0, 0, 5).isNormalized3(0.01f));
    EXPECT_FALSE(hkVector4(1, 0, 0, 5).isNormalized3(0.0f));
    EXPECT_FALSE(hkVector4(1, 0, 0, 5).isNormalized4(0.01f));
    EXPECT_TRUE(hkVector4(0.6f, 0, 0, 0.8f).isNormalized4(0.01f));
    EXPECT_FALSE(hkVector4(1.01f, 0, 0, 0).isNormalized3(0.02f));
    EXPECT_TRUE(hkVector4(1.01f, 0, 0, 0).isNormalized3(0.03f));
    EXPECT_FALSE(hkVector4(kNaN, 0, 0, 0).isNormalized3(1e30f));
    EXPECT_TRUE(hkVector4(1, 0, 0, kNaN).isNormalized3(0.01f));
    EXPECT_FALSE(hkVector4(1, 0, 0, kNaN).isNormalized4(1e30f));
}

TEST(hkVector4Test, NormaliseScalesEveryLaneAndKeepsZero)
{
    // The length comes from xyz, but w is divided by it too: the length is 5, so w goes from 2 to
    // 0.4.
    hkVector4 v(3, 4, 0, 2);
    v.normalize3();
    EXPECT_TRUE(near4(v, hkVector4(0.6f, 0.8f, 0, 0.4f), 1e-7f));

    hkVector4 w(1, 2, 2, 4);
    EXPECT_FLOAT_EQ(w.normalizeWithLength3(), 3.0f);
    EXPECT_TRUE(near4(w, hkVector4(1 / 3.f, 2 / 3.f, 2 / 3.f, 4 / 3.f), 1e-6f));

    hkVector4 q(1, 1, 1, 1);
    q.normalize4();
    EXPECT_TRUE(near4(q, hkVector4(0.5f, 0.5f, 0.5f, 0.5f), 0.0f));

    for (int lanes : {3, 4})
    {
        // With three lanes, w = 7 does not count towards the length yet must still end as 0, so a
        // zero length multiplies the lanes by 0 instead of leaving them alone. The four-lane run
        // needs w = 0, or the length would not be zero.
        hkVector4 z(0, -0.0f, 0, lanes == 3 ? 7.0f : 0.0f);
        if (lanes == 3)
            z.normalize3();
        else
            z.normalize4();
        EXPECT_TRUE(z.isOk4());
        EXPECT_TRUE(near4(z, hkVector4(0, 0, 0, 0), 0.0f));
    }
    EXPECT_EQ(hkVector4(0, 0, 0, 1).lengthInverse3(), 0.0f);
}

TEST(hkVector4Test, ReductionsSumInLaneOrder)
{
    // The same inputs give the same bits as the plain scalar sum (x + y) + z (+ w).
    hkMathTest::Random random(3);
    for (int i = 0; i < 200; ++i)
    {
        // Floating-point addition is not associative, so adding the lanes in another order could
        // change the last bits. b's w is random here, which shows that dot4xyz1 takes it as 1 and
        // adds a's w unscaled.
        hkVector4 a = random.vector(100.0f), b = random.vector(100.0f);
        hkReal d3 = (a(0) * b(0) + a(1) * b(1)) + a(2) * b(2);
        EXPECT_EQ(bits(a.dot3(b)), bits(d3));
        EXPECT_EQ(bits(a.dot4(b)), bits(d3 + a(3) * b(3)));
        EXPECT_EQ(bits(a.dot4xyz1(b)), bits(d3 + a(3)));
    }
}

TEST(hkVector4Test, CrossProduct)
{
    hkVector4 c;
    c.setCross(hkVector4(1, 0, 0), hkVector4(0, 1, 0));
    EXPECT_TRUE(near4(c, hkVector4(0, 0, 1, 0), 0.0f));
    hkMathTest::Random random(4);
    for (int i = 0; i < 100; ++i)
    {
        hkVector4 a = random.vector(), b = random.vector();
        c.setCross(a, b);
        EXPECT_NEAR(c.dot3(a), 0.0f, 1e-3f);
        EXPECT_NEAR(c.dot3(b), 0.0f, 1e-3f);
    }
}

// The lane that comes out zero is the one with the smallest magnitude in xyz, and the lowest such
// lane on a tie: (-5, 0.1, 4) clears y, (1, 0, 0) clears y and not z. Leaving out the smallest
// lane keeps the two larger ones, so the result has a length to normalise unless xyz is all zero.
TEST(hkVector4Test, Perpendicular)
{
    struct Case
    {
        hkVector4 v;
        int zeroLane;
    };
    const Case cases[] = {
        {hkVector4(1, 2, 3), 0}, {hkVector4(3, 2, 1), 2},    {hkVector4(2, 1, 3), 1},
        {hkVector4(0, 0, 1), 0}, {hkVector4(1, 0, 0), 1},    {hkVector4(-5, 0.1f, 4), 1},
        {hkVector4(1, 1, 1), 0}, {hkVector4(0, 1, 0, 9), 0},
    };
    for (const Case& c : cases)
    {
        hkVector4 p;
        p.setPerpendicular(c.v);
        EXPECT_NEAR(p.dot3(c.v), 0.0f, 1e-6f);
        EXPECT_NEAR(p.length3(), 1.0f, 1e-6f);
        EXPECT_EQ(p(c.zeroLane), 0.0f);
        EXPECT_EQ(p(3), 0.0f);
    }
    hkVector4 p;
    // Without a direction in xyz the result is the zero vector, not NaN; w = 1 does not rescue it.
    p.setPerpendicular(hkVector4(0, 0, 0, 1));
    EXPECT_TRUE(near4(p, hkVector4(0, 0, 0, 0), 0.0f));
}

TEST(hkVector4Test, PackInto32Bits)
{
    struct Case
    {
        hkVector4 v;
        hkUint32 packed;
    };
    // Each byte is 128 + v * 128 / 1.1, rounded: 1 gives 244.4, so 244, and -1 gives 11.6, so 12.
    // Since nothing clamps, 1.2 packs to the same byte as -1, and callers must keep lanes in range
    // themselves.
    const Case cases[] = {
        {hkVector4(0, 0, 0, 0), 0x80808080u},
        {hkVector4(1, -1, 0, 0), 0x80800cf4u}, // bytes 244, 12, 128, 128, x lowest
        {hkVector4(0, 0, 0, 1), 0xf4808080u},
        {hkVector4(0, 0, -1.1f, 0), 0x80008080u},
        {hkVector4(1.2f, 0, 0, 0), 0x8080800cu}, // outside the range the byte wraps: 268 - 256
    };
    for (const Case& c : cases) EXPECT_EQ(c.v.packInto32Bits(), c.packed) << std::hex << c.packed;

    // Unpacked as (b - 128) * 1.1 / 128 every lane comes back within half a step, plus the 1/128 step
    // by which the biased sum (held to 1/64) may round.
    hkMathTest::Random random(5);
    const hkReal step = 1.1f / 128.0f;
    for (int i = 0; i < 1000; ++i)
    {
        // The upper bound stays at 1.09 because 1.1 itself would give 256 and wrap to 0, while
        // 1.09 gives 254.8 and rounds to 255.
        hkVector4 v(random.real(-1.1f, 1.09f), random.real(-1.1f, 1.09f), random.real(-1, 1),
                    random.real(-1, 1));
        hkUint32 packed = v.packInto32Bits();
        for (int lane = 0; lane < 4; ++lane)
        {
            int b = (packed >> (8 * lane)) & 0xff;
            ASSERT_NEAR((b - 128) * step, v(lane), step * (0.5f + 1.0f / 128.0f) + 1e-6f) << "lane " << lane;
        }
    }
}

TEST(hkVector4Test, RotationsWriteZeroW)
{
    hkMathTest::Random random(6);
    hkTransform t = random.transform();
    for (int i = 0; i < 3; ++i) t.rotation.cols[i](3) = 5.0f; // w lanes are not part of the matrix
    t.translation(3) = 7.0f;
    hkVector4 v = random.vector();
    // The matrix columns, the translation and the vector all carry a nonzero w, so a w leaking
    // from an input into the result would show up.
    v(3) = 3.0f;

    hkVector4 r;
    r.setRotatedDir(t.rotation, v);
    EXPECT_EQ(r(3), 0.0f);
    r.setRotatedInverseDir(t.rotation, v);
    EXPECT_EQ(r(3), 0.0f);
    r.setTransformedPos(t, v);
    EXPECT_EQ(r(3), 0.0f);
    r.setTransformedInversePos(t, v);
    EXPECT_EQ(r(3), 0.0f);
}

TEST(hkVector4Test, TransformedPositionsRoundTrip)
{
    hkMathTest::Random random(8);
    for (int i = 0; i < 100; ++i)
    {
        hkTransform t = random.transform();
        hkVector4 v = random.vector();
        hkVector4 p, back;
        p.setTransformedPos(t, v);
        back.setTransformedInversePos(t, p);
        // Compares xyz alone, because the transforms write 0 to w and the random w of v is not
        // recovered.
        EXPECT_TRUE(near3(back, v, 1e-4f));

        // The matrix form agrees with rotating by the quaternion.
        hkQuaternion q;
        q.setFromRotation(t.rotation);
        hkVector4 byMatrix, byQuaternion;
        byMatrix.setRotatedDir(t.rotation, v);
        byQuaternion.setRotatedDir(q, v);
        EXPECT_TRUE(near4(byMatrix, byQuaternion, 1e-4f));
        // Passing the whole transform for a direction must use its rotation alone; the quaternion
        // side knows nothing of the translation, so the two would disagree otherwise.
        byMatrix.setRotatedInverseDir(t, v);
        byQuaternion.setRotatedInverseDir(q, v);
        EXPECT_TRUE(near4(byMatrix, byQuaternion, 1e-4f));
    }
}

TEST(hkVector4Test, ScaledTransformForms)
{
    hkMathTest::Random random(9);
    for (int i = 0; i < 100; ++i)
    {
        hkQsTransform qs(random.vector(), random.unitQuaternion(),
                         hkVector4(random.real(0.5f, 2), random.real(0.5f, 2), random.real(0.5f, 2),
                                   random.real(0.5f, 2)));
        hkVector4 v = random.vector();

        // translation + R (s * v)
        hkRotation r;
        r.setFromQuaternion(qs.rotation);
        hkVector4 sv, expected;
        // Scaling has to come before rotating: with unequal scales per axis, the two orders give
        // different points.
        sv.setMul4(qs.scale, v);
        expected.setRotatedDir(r, sv);
        expected.add4(qs.translation);

        hkVector4 p;
        p.setTransformedPos(qs, v);
        EXPECT_TRUE(near3(p, expected, 1e-4f));
        // The w lane: t.w + 2 (q.w (q.xyz . p) + (q.w^2 - 0.5) s.w v.w).
        const hkReal w = qs.rotation(3);
        // This is lane w of the rotation formula 2 ((w^2 - 0.5) v + (q . v) q + w (q x v)) run
        // over four lanes, where the cross product contributes 0. So p's w is not zero here,
        // unlike with hkTransform, and xyz is compared separately above.
        const hkReal wLane =
            qs.translation(3) + 2.0f * (w * qs.rotation.vec.dot3(sv) + (w * w - 0.5f) * sv(3));
        EXPECT_NEAR(p(3), wLane, 1e-4f);

        hkVector4 back;
        back.setTransformedInversePos(qs, p);
        // The tolerance is looser than on the way out, since undoing a scale as small as 0.5
        // doubles the error already in p.
        EXPECT_TRUE(near3(back, v, 1e-3f));
        EXPECT_EQ(back(3), 0.0f);
    }
}
