// A body dropped onto the fixed ground falls until it touches, then rests on it: the contact points made
// while it is still above the ground never hold it up or push it back.
#include "tests/support/hkTestMemory.h"
#include "tests/support/physics/continuous/hkpTestFastBodyScene.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace
{
const int kDiscrete = hkpWorldCinfo::SIMULATION_TYPE_DISCRETE;
const int kContinuous = hkpWorldCinfo::SIMULATION_TYPE_CONTINUOUS;
// The default collision quality of a dynamic body.
const int kDebris = 3;
const hkReal kHalfSize = 0.5f;
} // namespace

class hkpLandingTest : public ::testing::Test
{
protected:
    hkScopedTestMemory m_memory;
};

TEST_F(hkpLandingTest, DroppedBodyFallsWithoutStoppingAboveTheGroundAndRestsOnIt)
{
    struct Case
    {
        int m_type;
        bool m_sphere;
        hkReal m_dropHeight; // of the body's lowest point above the ground
    };
    const Case cases[] = {{kDiscrete, false, 0.5f},  {kDiscrete, false, 3.0f},   {kDiscrete, true, 0.5f},
                          {kDiscrete, true, 3.0f},   {kContinuous, false, 0.5f}, {kContinuous, false, 3.0f},
                          {kContinuous, true, 0.5f}, {kContinuous, true, 3.0f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "type " << c.m_type << (c.m_sphere ? " sphere" : " box")
                                          << " from " << c.m_dropHeight);
        hkpTestFastBodyScene scene(c.m_type);
        scene.addGround();
        const hkVector4 start(0.0f, kHalfSize + c.m_dropHeight, 0.0f);
        const hkVector4 still(0.0f, 0.0f, 0.0f);
        hkpRigidBody* body =
            c.m_sphere ? scene.addSphere(kHalfSize, start, still, kDebris)
                       : scene.addBoxBody(hkVector4(kHalfSize, kHalfSize, kHalfSize), start, still, kDebris);
        // While the body is clearly above the ground it keeps falling: every step lowers it.
        hkReal previous = body->getPosition()(1);
        int step = 0;
        for (; step < 600 && previous - kHalfSize > 0.01f; ++step)
        {
            scene.step();
            const hkReal height = body->getPosition()(1);
            ASSERT_LT(height, previous) << "step " << step << " gap " << previous - kHalfSize;
            // No stop above the ground: a body still clearly apart from it is still moving down.
            if (height - kHalfSize > 0.01f)
            {
                ASSERT_LT(body->getLinearVelocity()(1), -0.1f)
                    << "step " << step << " gap " << height - kHalfSize;
            }
            previous = height;
        }
        // Then it lands and stays on the ground.
        scene.step(120);
        EXPECT_NEAR(body->getPosition()(1), kHalfSize, 0.01f);
        EXPECT_LT(body->getLinearVelocity().length3(), 0.05f);
    }
}

namespace
{
using Drop = hkpTestFastBodyScene::Drop;
using Landing = hkpTestFastBodyScene::Landing;

const int kMoving = hkpTestFastBodyScene::QUALITY_MOVING;
const int kBullet = hkpTestFastBodyScene::QUALITY_BULLET;
const hkReal kTilt = 0.3f;

std::string describe(const Drop& d)
{
    std::ostringstream s;
    s << "type " << d.m_simulationType << " quality " << d.m_qualityType << " from " << d.m_height
      << " m, tilt " << d.m_tilt << ", restitution " << d.m_restitution;
    return s.str();
}
} // namespace

// A box of continuous quality lands like a debris box: its first points are made before it touches, a
// flat face gets all its corners at once, and an impact is placed where the faces meet. Measured by the
// depth of the box's lowest corner below the ground at every step, against the same drop of a debris box.
TEST_F(hkpLandingTest, ContinuousQualityLandingsSinkNoMoreThanDebris)
{
    for (int type : {kDiscrete, kContinuous})
        for (hkReal height : {2.0f, 5.0f, 10.0f})
            for (hkReal tilt : {0.0f, kTilt})
            {
                Drop drop;
                drop.m_simulationType = type;
                drop.m_height = height;
                drop.m_tilt = tilt;
                drop.m_qualityType = kDebris;
                const Landing debris = hkpTestFastBodyScene::dropBox(drop);
                for (int quality : {kMoving, kBullet})
                {
                    drop.m_qualityType = quality;
                    SCOPED_TRACE(describe(drop));
                    const Landing landing = hkpTestFastBodyScene::dropBox(drop);
                    EXPECT_LE(landing.m_deepest, debris.m_deepest + 0.002);
                    if (tilt == 0.0f)
                    {
                        EXPECT_LE(landing.m_deepest, 0.01);
                    }
                }
            }
}

// A box dropped flat falls straight, lands on its face and stays below its drop point, turned as it was,
// resting on the ground: with and without restitution (whose bounce is one impulse through the face, not
// one per corner), at every quality.
TEST_F(hkpLandingTest, FlatBoxLandingFlatEndsWhereItFellUnturned)
{
    for (int type : {kDiscrete, kContinuous})
        for (int quality : {kDebris, kMoving, kBullet})
            for (hkReal height : {2.0f, 5.0f, 10.0f})
                for (hkReal restitution : {0.0f, 0.4f})
                {
                    Drop drop;
                    drop.m_simulationType = type;
                    drop.m_qualityType = quality;
                    drop.m_height = height;
                    drop.m_restitution = restitution;
                    SCOPED_TRACE(describe(drop));
                    const Landing landing = hkpTestFastBodyScene::dropBox(drop);
                    EXPECT_LT(landing.m_drift, 0.01);
                    EXPECT_LT(landing.m_turned, 1.0);
                    EXPECT_LT(landing.m_restError, 0.01);
                    EXPECT_LT(landing.m_speed, 0.05);
                }
}
