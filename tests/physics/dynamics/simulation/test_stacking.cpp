// Boxes resting, sliding and stacked, stepped through the island solve with contact points placed by hand:
// the closed-form outcomes of a drop, a slide and standing stacks, and determinism.
#include "physics/base/math/hkUFloat8.h"
#include "tests/support/hkTestMemory.h"
#include "tests/support/physics/simulation/hkpTestContactScene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
// As a fixture member, m_memory is constructed before the test body and destroyed after it, so the
// scenes declared inside the tests are gone before it goes.
struct Stacking : public ::testing::Test
{
    hkScopedTestMemory m_memory;
};

hkVector4 positionOf(const hkpEntity* e)
{
    return e->getMotion()->getPosition();
}

hkReal speedOf(const hkpEntity* e)
{
    return e->getMotion()->getLinearVelocity().length3();
}
} // namespace

TEST_F(Stacking, BoxDroppedOnFixedBoxComesToRestAndStays)
{
    hkpTestContactScene scene;
    hkpRigidBody* ground = scene.addGround();
    hkpRigidBody* box = scene.addBox(hkVector4(0.5f, 0.5f, 0.5f), hkVector4(0.0f, 1.5f, 0.0f));
    scene.addContact(box, ground);
    scene.stepFor(2.0f);
    // Positive when the underside is below y = 0: a centre at 0.49 gives 0.01. The bound is
    // one-sided, so a box hovering above the ground would also pass it.
    const hkReal penetration = -(positionOf(box)(1) - 0.5f);
    EXPECT_LT(penetration, 0.02f);
    EXPECT_LT(speedOf(box), 1e-3f);
    const hkVector4 rest = positionOf(box);
    scene.stepFor(5.0f);
    EXPECT_LT(positionOf(box).distanceTo3(rest), 1e-3f);
    EXPECT_EQ(scene.m_numVelocityResets, 0u);
}

TEST_F(Stacking, SlidingBoxStopsWhereFrictionSays)
{
    const hkReal v0 = 3.0f;
    hkpTestContactScene scene;
    hkpRigidBody* ground = scene.addGround();
    hkpRigidBody* box = scene.addBox(hkVector4(0.5f, 0.5f, 0.5f), hkVector4(0.0f, 0.5f, 0.0f));
    scene.addContact(box, ground);
    scene.stepFor(0.5f); // settle: the friction bound needs the normal impulse of a previous solve
    box->getMotion()->setLinearVelocity(hkVector4(v0, 0.0f, 0.0f));
    const hkReal x0 = positionOf(box)(0);
    scene.stepFor(3.0f);
    // The coefficient goes through the 8-bit encoding and back so that the prediction uses the
    // rounded value. With mu near 0.6 the box brakes at about 5.9 m/s^2, stops after roughly 0.5 s
    // and travels 9 / (2 x 0.6 x 9.81) = 0.76 m.
    const hkReal mu = hkUFloat8::decode(hkUFloat8::encode(0.6f));
    const hkReal expected = v0 * v0 / (2.0f * mu * 9.81f);
    const hkReal travelled = positionOf(box)(0) - x0;
    EXPECT_NEAR(travelled, expected, 0.02f * expected) << "mu " << mu;
    EXPECT_LT(speedOf(box), 1e-3f);
}

TEST_F(Stacking, ColumnOfTenStandsTwentySeconds)
{
    hkpTestContactScene scene;
    scene.buildColumn(10);
    const hkpEntity* top = scene.m_dynamic.back();
    const hkVector4 start = positionOf(top);
    scene.stepFor(20.0f);
    hkVector4 drift;
    drift.setSub4(positionOf(top), start);
    // Height is taken out of the drift so that sideways creep gets the tight 0.01 bound, while
    // sinking is judged separately at 0.05.
    drift(1) = 0.0f;
    EXPECT_LT(drift.length3(), 0.01f);
    EXPECT_NEAR(positionOf(top)(1), start(1), 0.05f);
}

TEST_F(Stacking, PyramidOfTenRowsStands)
{
    hkpTestContactScene scene;
    scene.buildPyramid(10);
    std::vector<hkVector4> start;
    for (hkpEntity* e : scene.m_dynamic) start.push_back(positionOf(e));
    scene.stepFor(20.0f);
    hkReal worst = 0.0f;
    for (size_t i = 0; i < start.size(); ++i)
    {
        // The index pairs each body with its own start, so m_dynamic must keep its order while
        // stepping. Sinking counts here as well as sideways drift.
        const hkReal d = positionOf(scene.m_dynamic[i]).distanceTo3(start[i]);
        worst = d > worst ? d : worst;
    }
    EXPECT_LT(worst, 0.02f);
}

TEST_F(Stacking, SameSceneTwiceGivesTheSameBits)
{
    hkUint64 hashes[2];
    for (hkUint64& h : hashes)
    {
        // The scene is built anew in each pass, so nothing but the fixture's memory carries over
        // from the first run to the second.
        hkpTestContactScene scene;
        scene.buildPyramid(4);
        scene.m_dynamic[3]->getMotion()->setAngularVelocity(hkVector4(0.1f, 0.2f, 0.3f));
        for (int i = 0; i < 200; ++i) scene.step();
        h = scene.hashState();
    }
    EXPECT_EQ(hashes[0], hashes[1]);
}

TEST_F(Stacking, BouncingBoxNeverGainsEnergy)
{
    hkpTestContactScene scene;
    hkpRigidBody* ground =
        scene.addBox(hkVector4(50.0f, 0.5f, 50.0f), hkVector4(0.0f, -0.5f, 0.0f), 0.0f, 0.6f, 0.4f);
    hkpRigidBody* box =
        scene.addBox(hkVector4(0.5f, 0.5f, 0.5f), hkVector4(0.0f, 1.5f, 0.0f), 1.0f, 0.6f, 0.4f);
    scene.addContact(box, ground);
    // Energy above the resting pose at each top of a flight (flights of a millimetre or more: the rest
    // settles penetration recovery by micrometres).
    std::vector<hkReal> peaks;
    hkReal previousVy = 0.0f;
    for (int i = 0; i < 300; ++i)
    {
        scene.step();
        const hkReal vy = box->getMotion()->getLinearVelocity()(1);
        // A top is where vy turns from positive to zero or below. previousVy starts at 0, so the
        // initial drop isn't counted as a flight.
        if (previousVy > 0.0f && vy <= 0.0f)
        {
            const hkReal h = positionOf(box)(1) - 0.5f;
            const hkVector4 v = box->getMotion()->getLinearVelocity();
            // Energy per unit mass, without the spin part: a top 0.1 m up with no sideways speed
            // gives 0.981.
            const hkReal energy = 9.81f * h + 0.5f * v.lengthSquared3();
            if (energy > 9.81f * 1e-3f) peaks.push_back(energy);
        }
        previousVy = vy;
    }
    ASSERT_GE(peaks.size(), 1u);
    EXPECT_GT(peaks[0], 9.81f * 0.02f); // it did bounce
    EXPECT_LT(peaks[0], 9.81f * 1.0f);
    // No tolerance is allowed: each top must be no higher in energy than the one before it.
    for (size_t i = 1; i < peaks.size(); ++i) EXPECT_LE(peaks[i], peaks[i - 1]) << i;
}

TEST_F(Stacking, PyramidRestCountPassesTheSleepThresholdSoon)
{
    // An island sleeps once its rest count (the smallest inactive-frame count) is above 5.
    hkpTestContactScene scene;
    scene.buildPyramid(10);
    // Negative means the threshold has not been reached. If it never is, the value stays -1 and
    // the EXPECT_GT below fails, since -1 would pass the upper bound.
    hkReal asleepAt = -1.0f;
    for (int i = 0; i < 60 * 12 && asleepAt < 0.0f; ++i)
    {
        scene.step();
        if (scene.m_lastInactiveFrames > 5) asleepAt = scene.m_time;
    }
    EXPECT_GT(asleepAt, 0.0f);
    EXPECT_LT(asleepAt, 10.0f);
}
