/*
 * Checks an 8-bit float code against its 256-entry table. Encoding rounds up, so decoding gives
 * back at least the input until the last entry, where larger inputs saturate. Zero and negative
 * input encode to 1, although code 0 decodes to zero.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "physics/base/math/hkUFloat8.h"

TEST(hkUFloat8, EncodesToTheFirstEntryNotBelowTheValue)
{
    struct Case
    {
        hkReal value;
        int code;
    };
    // 0.07 keeps code 7, while 0.0701 is already past that entry and takes 8.
    const Case cases[] = {
        {200.0f, 127},     {0.0f, 1},
        {0.005f, 1},       {0.01f, 1},
        {0.015f, 2},       {1000000.0f, 255},
        {1000002.0f, 255}, {-5.0f, 1},
        {202.8f, 127},     {202.9f, 128},
        {0.07f, 7},        {0.0701f, 8},
        {1.0e30f, 255},    {std::numeric_limits<hkReal>::infinity(), 255},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(hkUFloat8::encode(c.value), c.code);
    }
    EXPECT_FLOAT_EQ(hkUFloat8::decode(127), 202.8f);
    EXPECT_FLOAT_EQ(hkUFloat8::decode(255), hkUFloat8::MAX_VALUE);
}

TEST(hkUFloat8, NaNNeverGivesCodeZero)
{
    EXPECT_EQ(hkUFloat8::encode(std::numeric_limits<hkReal>::quiet_NaN()), 255);
    // The two NaNs differ only in sign, which picks the end of the range.
    EXPECT_EQ(hkUFloat8::encode(-std::numeric_limits<hkReal>::quiet_NaN()), 1);
}

// The table rises over all 256 entries, and every entry encodes back to its own code: the search can
// find each one exactly and its neighbours just above it move to the next code.
TEST(hkUFloat8, TableRisesAndEveryEntryRoundTrips)
{
    EXPECT_EQ(hkUFloat8::decode(0), 0.0f);
    for (int i = 1; i < hkUFloat8::NUM_ENTRIES; ++i)
    {
        SCOPED_TRACE(i);
        const hkReal v = hkUFloat8::decode(hkUint8(i));
        EXPECT_LT(hkUFloat8::decode(hkUint8(i - 1)), v);
        EXPECT_EQ(hkUFloat8::encode(v), i);
        // Code 255 has no successor; larger values stay there.
        if (i < 255)
        {
            // The target 2v + 1 exceeds any positive v, so nextafter moves one float upward.
            EXPECT_EQ(hkUFloat8::encode(std::nextafter(v, 2.0f * v + 1.0f)), i + 1);
        }
    }
}

TEST(hkUFloat8, ObjectFormEncodesOnAssignment)
{
    hkUFloat8 f;
    EXPECT_EQ(f.m_value, 0);
    f = 0.3f;
    EXPECT_EQ(f.m_value, 29);
    EXPECT_FLOAT_EQ(hkReal(f), 0.302f);
    hkUint8 code = 0;
    encodeMaxVelocity(200.0f, code);
    EXPECT_EQ(code, 127);
}
