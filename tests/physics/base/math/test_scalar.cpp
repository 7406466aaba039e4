/*
 * Checks the scalar helpers of hkMath: the random generator, floor and truncation, clamped arc
 * cosine, minimum and maximum, and the approximate arctangent. Tests that move the generator set
 * its process-wide seed under a SeedGuard, which puts the old one back on exit. Rounding tests
 * hand a lambda to underEveryRoundingMode, so the same expectations have to hold in each
 * floating-point mode. Expected values come from tables, from recomputing a formula or from the
 * standard library.
 */
#include <cfenv>
#include <cmath>
#include <limits>

#include "hkMathTestUtil.h"
#include "physics/base/math/hkMath.h"

using hkMathTest::bits;

namespace
{
const hkReal kNaN = std::numeric_limits<hkReal>::quiet_NaN();
const hkReal kInf = std::numeric_limits<hkReal>::infinity();

// Restores the process-wide seed, so tests leave the generator as they found it.
struct SeedGuard
{
    // Read when the guard is constructed, so the guard must be declared before the first
    // setRandomSeed of a test. The destructor also runs when an ASSERT_ leaves the test early.
    hkUint32 saved = hkMath::getRandomSeed();
    ~SeedGuard() { hkMath::setRandomSeed(saved); }
};

// Runs a check under each of the processor's rounding modes, then restores round-to-nearest.
template<typename Check>
void underEveryRoundingMode(Check check)
{
    for (int mode : {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO})
    {
        std::fesetround(mode);
        check(mode);
    }
    // The mode belongs to the thread, not to a scope; without this line later tests would run
    // under FE_TOWARDZERO, the last mode of the loop. An ASSERT_ that fails inside the check
    // returns only from the lambda, so this line is still reached.
    std::fesetround(FE_TONEAREST);
}
} // namespace

// Runs first in this program, before any test touches the generator.
TEST(hkMathRandom, SeedIs537AtStart)
{
    EXPECT_EQ(hkMath::getRandomSeed(), 537u);
}

TEST(hkMathRandom, FirstValuesFromTheSeed)
{
    SeedGuard guard;
    hkMath::setRandomSeed(hkMath::RANDOM_SEED_AT_START);
    // One step is seed * 1103515245 + 12345 modulo 2^31: 537 gives 592587698910, whose remainder
    // is 2029695710.
    EXPECT_EQ(hkMath::randomReal01(), 2029695710.0f / 2147483648.0f);
    EXPECT_EQ(hkMath::getRandomSeed(), 2029695710u);
    EXPECT_NEAR(2029695710.0f / 2147483648.0f, 0.94515073f, 1e-7f);

    // Further values follow the formula modulo 2^31 and stay within [0, 1].
    hkUint64 seed = 2029695710u;
    for (int i = 0; i < 1000; ++i)
    {
        // Both factors are below 2^31, so the 64-bit product cannot overflow before the remainder
        // is taken.
        seed = (seed * 1103515245u + 12345u) % 2147483648u;
        hkReal r = hkMath::randomReal01();
        ASSERT_EQ(hkMath::getRandomSeed(), seed) << "step " << i;
        // Dividing by a power of two is exact, so only the conversion of the seed to float rounds
        // and equality can be demanded.
        ASSERT_EQ(r, static_cast<hkReal>(seed) / 2147483648.0f);
        ASSERT_TRUE(r >= 0.0f && r <= 1.0f);
    }
}

TEST(hkMathRandom, ValueJustBelowOneRoundsToOne)
{
    SeedGuard guard;
    hkMath::setRandomSeed(230538014u); // the seed whose successor is 2^31 - 1
    // 2147483647 needs 31 bits and a float keeps 24, so the conversion rounds up to 2147483648 and
    // the quotient is exactly 1.
    EXPECT_EQ(hkMath::randomReal01(), 1.0f);
    EXPECT_EQ(hkMath::getRandomSeed(), 2147483647u);
}

TEST(hkMathRounding, FloorTable)
{
    struct Case
    {
        hkReal in, floor;
        hkInt32 floorInt, truncInt;
    };
    // Floor and truncation part only for negative values with a fraction: -1.5 gives -2 and -1.
    // 8388607.5 is the largest float that has a fraction at all.
    const Case cases[] = {
        {-0.5f, -1.0f, -1, 0},
        {2.0f, 2.0f, 2, 2},
        {-1.5f, -2.0f, -2, -1},
        {1.5f, 1.0f, 1, 1},
        {0.5f, 0.0f, 0, 0},
        {-2.0f, -2.0f, -2, -2},
        {-1e-30f, -1.0f, -1, 0},
        {3.9999998f, 3.0f, 3, 3},
        {-3.9999998f, -4.0f, -4, -3},
        {8388607.5f, 8388607.0f, 8388607, 8388607},
        {-8388607.5f, -8388608.0f, -8388608, -8388607},
        {16777216.0f, 16777216.0f, 16777216, 16777216},
        {-1073741824.0f, -1073741824.0f, -1073741824, -1073741824},
    };
    underEveryRoundingMode(
        [&](int mode)
        {
            for (const Case& c : cases)
            {
                EXPECT_EQ(hkMath::floor(c.in), c.floor) << c.in << " mode " << mode;
                EXPECT_EQ(hkMath::floorToInt(c.in), c.floorInt) << c.in << " mode " << mode;
                EXPECT_EQ(hkMath::truncToInt(c.in), c.truncInt) << c.in << " mode " << mode;
            }
        });
}

TEST(hkMathRounding, FloorKeepsSpecialValues)
{
    // Compared as bits because -0.0f == 0.0f holds, so a lost sign would pass a comparison of
    // values.
    EXPECT_EQ(bits(hkMath::floor(-0.0f)), bits(-0.0f));
    EXPECT_EQ(bits(hkMath::floor(0.0f)), bits(0.0f));
    EXPECT_EQ(hkMath::floor(kInf), kInf);
    EXPECT_EQ(hkMath::floor(-kInf), -kInf);
    EXPECT_TRUE(std::isnan(hkMath::floor(kNaN)));
    // Beyond the integer range the conversions answer INT32_MIN, as the processor does.
    EXPECT_EQ(hkMath::truncToInt(3e9f), INT32_MIN);
    EXPECT_EQ(hkMath::floorToInt(-3e9f), INT32_MIN);
}

TEST(hkMathRounding, MatchesTheLibraryFloorForManyValues)
{
    hkMathTest::Random random(7);
    underEveryRoundingMode(
        [&](int mode)
        {
            for (int i = 0; i < 2000; ++i)
            {
                // Every third value is scaled down to within [-10, 10], which tests small numbers
                // with many fraction bits beside the large ones.
                hkReal r = random.real(-1e6f, 1e6f) * (i % 3 == 0 ? 1e-5f : 1.0f);
                ASSERT_EQ(hkMath::floor(r), std::floor(r)) << r << " mode " << mode;
                ASSERT_EQ(hkMath::floorToInt(r), static_cast<hkInt32>(std::floor(r))) << r;
                ASSERT_EQ(hkMath::truncToInt(r), static_cast<hkInt32>(std::trunc(r))) << r;
            }
        });
}

TEST(hkMathRounding, OffsetsMeasureTheConversion)
{
    // The processor's conversion rounds to nearest (ties to even): 10.5 still gives 10.
    EXPECT_NEAR(hkMath::findRoundingOffsetFpu(), -0.5f, 1e-5f);
    // The bias technique truncates a sum held to 1/64, so only the last 1/128 below 11 gives 11.
    EXPECT_NEAR(hkMath::findRoundingOffsetBias(), -1.0f / 128.0f, 1e-5f);

    // The offset tells how far from 11 the conversion starts to answer 11. Rounding down needs the
    // full 11, hence 0; rounding up gets there from just above 10, hence -1. The results are kept
    // until the mode is back to nearest.
    std::fesetround(FE_DOWNWARD);
    hkReal down = hkMath::findRoundingOffsetFpu();
    std::fesetround(FE_UPWARD);
    hkReal up = hkMath::findRoundingOffsetFpu();
    std::fesetround(FE_TONEAREST);
    EXPECT_NEAR(down, 0.0f, 1e-5f);
    EXPECT_NEAR(up, -1.0f, 1e-5f);
}

TEST(hkMathScalar, ClampedArcCosineAndMinMax)
{
    // The next float above 1, such as rounding leaves in a dot product; std::acos would answer
    // NaN.
    EXPECT_EQ(hkMath::acosClamped(1.0000001f), 0.0f);
    EXPECT_EQ(hkMath::acosClamped(1.0f), 0.0f);
    EXPECT_EQ(hkMath::acosClamped(-2.0f), HK_REAL_PI);
    EXPECT_EQ(hkMath::acosClamped(-1.0f), HK_REAL_PI);
    EXPECT_FLOAT_EQ(hkMath::acosClamped(0.5f), std::acos(0.5f));

    // A comparison with NaN is false, so the second argument comes out; the order of the operands
    // decides whether a NaN survives.
    EXPECT_TRUE(std::isnan(hkMath::maxReal(1.0f, kNaN)));
    EXPECT_EQ(hkMath::maxReal(kNaN, 1.0f), 1.0f);
    EXPECT_EQ(hkMath::maxReal(2.0f, 1.0f), 2.0f);
    EXPECT_EQ(bits(hkMath::maxReal(0.0f, -0.0f)), bits(-0.0f)); // b when equal
    EXPECT_EQ(hkMath::minReal(2.0f, 1.0f), 1.0f);
    EXPECT_EQ(bits(hkMath::minReal(0.0f, -0.0f)), bits(-0.0f)); // b when equal
    EXPECT_EQ(bits(hkMath::minReal(-0.0f, 0.0f)), bits(0.0f));
}

TEST(hkMathScalar, ArcTangentApproximation)
{
    // p(1) = 1 - 0.121079 - 0.0935228.
    EXPECT_FLOAT_EQ(hkMath::atan2Approx(1.0f, 1.0f), 1.0f - 0.121079f - 0.0935228f);
    EXPECT_NEAR(hkMath::atan2Approx(1.0f, 1.0f), 0.7853982f, 1e-6f);
    EXPECT_EQ(hkMath::atan2Approx(0.0f, -1.0f), 3.1415927f);
    EXPECT_EQ(hkMath::atan2Approx(-1.0f, 0.0f), -1.5707963f);
    EXPECT_EQ(hkMath::atan2Approx(1.0f, 0.0f), 1.5707963f);
    EXPECT_EQ(hkMath::atan2Approx(0.0f, 1.0f), 0.0f);
    // The origin has no direction, and a plain y / x would be NaN there; the expected answer is 0.
    EXPECT_EQ(hkMath::atan2Approx(0.0f, 0.0f), 0.0f);
    EXPECT_NEAR(hkMath::atan2Approx(-1.0f, -1.0f), -(3.1415927f - 0.7853982f), 1e-6f);

    // Within 0.006 radians of the true arctangent all round the circle.
    hkReal worst = 0.0f;
    for (int i = 0; i < 3600; ++i)
    {
        double a = i * (2.0 * M_PI / 3600.0);
        // Only the ratio of y to x should matter, so each angle is tried at three lengths.
        for (hkReal radius : {1e-3f, 1.0f, 1e4f})
        {
            hkReal y = radius * static_cast<hkReal>(std::sin(a));
            hkReal x = radius * static_cast<hkReal>(std::cos(a));
            hkReal err = std::fabs(hkMath::atan2Approx(y, x) - std::atan2(y, x));
            // Near the negative x axis one function may give 3.1415 and the other -3.1415: the raw
            // difference of 6.283 becomes about 0.0002.
            if (err > HK_REAL_PI) err = std::fabs(err - 2.0f * HK_REAL_PI); // the +pi / -pi seam
            worst = std::max(worst, err);
        }
    }
    EXPECT_LT(worst, 0.006f);
}
