#include "physics/collide/util/hkpSweptAabbInfo.h"
#include "tests/support/physics/collide/hkpTestBody.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{

hkMotionState spinning(hkReal angle, hkReal dt = 0.016f)
{
    hkMotionState m;
    const hkTransform start(hkQuaternion(0.0f, 0.0f, 0.0f, 1.0f), hkVector4(1.0f, 2.0f, 3.0f));
    // A turn of angle about z; hkpInitMovingMotion takes the short way, so larger turns are set by hand.
    const hkTransform end(hkQuaternion(hkVector4(0.0f, 0.0f, 1.0f), std::fmod(angle, 3.0f)),
                          hkVector4(2.0f, 2.0f, 3.0f));
    hkpInitMovingMotion(m, start, end, 0.5f, dt);
    m.deltaAngle(3) = angle;
    return m;
}

TEST(setupSweptAabbInfo, SampleCountsFollowTheRotationAngle)
{
    struct Case
    {
        hkReal angle;
        int samples;
        hkReal factor; // 0: not checked
    };
    const Case cases[] = {
        {0.0f, 1, 1.0f},       {0.3f, 1, 1.0f / (1.0f - 0.3f * 0.3f * 0.5f)},
        {0.3926991f, 1, 0.0f}, {0.6f, 1, 1.0f / (1.0f - 0.6f * 0.6f * 0.125f)},
        {1.0f, 2, 1.0824f}, // n = 3.55: k = 1, 3
        {2.0f, 3, 1.0824f}, // n = 6.09: k = 1, 3, 5
        {6.2f, 8, 1.0824f}, // n = 16.8: k = 1 .. 15
        {6.7f, 8, 0.0f},    // n = 18.06 would need 9
        {100.0f, 8, 2.0f},  // the half angle between samples is capped at pi/3
    };
    for (const Case& c : cases)
    {
        const hkMotionState m = spinning(c.angle);
        hkpSweptAabbInfo info;
        setupSweptAabbInfo(m, info);
        ASSERT_EQ(info.m_numSamples, c.samples) << c.angle;
        EXPECT_EQ(info.m_motionState, &m);
        if (c.factor > 0.0f)
        {
            EXPECT_NEAR(info.m_samples[0].translation(3), c.factor, 1e-4f) << c.angle;
        }
        for (int i = 0; i < info.m_numSamples; ++i)
            EXPECT_GE(info.m_samples[i].translation(3), 1.0f) << c.angle << " sample " << i;
    }
}

TEST(setupSweptAabbInfo, ClampedSamplesSpreadEvenlyAndWidenTheirFactor)
{
    const hkMotionState m = spinning(6.7f);
    hkpSweptAabbInfo info;
    setupSweptAabbInfo(m, info);
    ASSERT_EQ(info.m_numSamples, hkpSweptAabbInfo::MAX_SAMPLES);
    EXPECT_NEAR(info.m_samples[0].translation(3), 1.0f / std::cos(6.7f / 16.0f), 1e-5f);
    // The centre moves from x = 1 to x = 2: the samples sit at (2j + 1) / 16 of the way.
    for (int j = 0; j < info.m_numSamples; ++j)
        EXPECT_NEAR(info.m_samples[j].translation(0), 1.0f + hkReal(2 * j + 1) / 16.0f, 1e-5f) << j;
}

TEST(setupSweptAabbInfo, NoSweepNoSamplesAndTheStartAndInverseTransforms)
{
    hkMotionState still;
    hkpInitMotionAtRest(
        still, hkTransform(hkQuaternion(hkVector4(1.0f, 0.0f, 0.0f), 0.5f), hkVector4(4.0f, 5.0f, 6.0f)));
    hkpSweptAabbInfo info;
    setupSweptAabbInfo(still, info);
    EXPECT_EQ(info.m_numSamples, 0);
    EXPECT_TRUE(info.m_startTransform.isApproximatelyEqual(still.getTransform(), 1e-6f));
    hkTransform product;
    product.setMul(info.m_inverseCurrentTransform, still.getTransform());
    EXPECT_TRUE(product.isApproximatelyEqual(hkTransform::getIdentity(), 1e-5f));

    // A small move: one sample, the start transform.
    const hkMotionState m = spinning(0.1f);
    setupSweptAabbInfo(m, info);
    ASSERT_EQ(info.m_numSamples, 1);
    EXPECT_TRUE(info.m_samples[0].rotation.isApproximatelyEqual(info.m_startTransform.rotation, 0.0f));
    EXPECT_NEAR(info.m_startTransform.translation(0), 1.0f, 1e-6f);
    EXPECT_EQ(info.m_startTransform.translation(3), 0.0f);
}

} // namespace
