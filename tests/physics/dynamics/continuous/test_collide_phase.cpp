// The collide phase of a step, in the discrete and the continuous world: every body's broad-phase box
// holds the body where the step left it, also when the new pairs of the same update merge islands, and
// fast bodies fired at a thin wall and a mesh floor never come out on the other side.
#include "physics/collide/broadphase/hkpBroadPhase.h"
#include "physics/collide/util/hkAabb.h"
#include "tests/support/hkTestMemory.h"
#include "tests/support/physics/continuous/hkpTestFastBodyScene.h"

#include <gtest/gtest.h>

namespace
{
const int kDiscrete = hkpWorldCinfo::SIMULATION_TYPE_DISCRETE;
const int kContinuous = hkpWorldCinfo::SIMULATION_TYPE_CONTINUOUS;

// Whether the broad phase's box of the body holds the box of its shape at its current transform.
bool broadPhaseHolds(const hkpWorld* world, const hkpRigidBody* body)
{
    hkAabb stored, actual;
    world->getBroadPhase()->getAabb(body->getCollidable()->getBroadPhaseHandle(), stored);
    body->getCollidable()->getShape()->getAabb(body->getTransform(), 0.0f, actual);
    for (int i = 0; i < 3; ++i)
        if (actual.m_min(i) < stored.m_min(i) || actual.m_max(i) > stored.m_max(i)) return false;
    return true;
}
} // namespace

class hkpCollidePhaseTest : public ::testing::Test
{
protected:
    hkScopedTestMemory m_memory;
};

// Pairs of boxes closing on each other, each box its own island until its pair first overlaps in the
// broad phase: the islands of a pair merge while the update walks the active islands.
TEST_F(hkpCollidePhaseTest, EveryBodysBroadPhaseBoxHoldsItAfterEveryStepWhileIslandsMerge)
{
    for (int type : {kDiscrete, kContinuous})
    {
        SCOPED_TRACE(type);
        hkpTestFastBodyScene scene(type);
        std::vector<hkpRigidBody*> boxes;
        const hkVector4 half(0.2f, 0.2f, 0.2f);
        for (int i = 0; i < 40; ++i)
        {
            const hkReal z = 1.5f * hkReal(i);
            // The gaps close at different steps, so that merges and updates interleave.
            const hkReal gap = 0.3f + 0.02f * hkReal(i % 7);
            boxes.push_back(scene.addBoxBody(half, hkVector4(-0.2f - 0.5f * gap, 0.0f, z),
                                             hkVector4(4.0f, 0.0f, 0.0f),
                                             hkpTestFastBodyScene::QUALITY_MOVING));
            boxes.push_back(scene.addBoxBody(half, hkVector4(0.2f + 0.5f * gap, 0.0f, z),
                                             hkVector4(-4.0f, 0.0f, 0.0f),
                                             hkpTestFastBodyScene::QUALITY_MOVING));
        }
        int missed = 0;
        for (int step = 0; step < 30; ++step)
        {
            scene.step();
            for (const hkpRigidBody* box : boxes) missed += broadPhaseHolds(scene.m_world, box) ? 0 : 1;
        }
        EXPECT_EQ(missed, 0);
    }
}

// Spheres and boxes (turned at random) fired at 50 to 300 m/s at a thin wall and down onto a MOPP floor,
// quicker than the world's expected maximum of 200 m/s: none passes either in the continuous world (an
// impact found in the last fraction of a step is handled in that step, and one the bound reaches within
// the minimal step is placed there, not behind a thin shape); in the discrete world most do.
TEST_F(hkpCollidePhaseTest, MixedFastShotsNeverPassTheWallOrTheMoppFloor)
{
    for (int type : {kDiscrete, kContinuous})
        for (unsigned seed : {51u, 7u})
        {
            SCOPED_TRACE(::testing::Message() << "type " << type << " seed " << seed);
            hkpTestFastBodyScene scene(type);
            scene.buildMixedShots(320, seed);
            for (int step = 0; step < 30; ++step)
            {
                scene.step();
                scene.markPassedShots();
            }
            int throughWall, throughFloor;
            scene.countPassed(throughWall, throughFloor);
            if (type == kDiscrete)
            {
                EXPECT_GT(throughWall + throughFloor, 160);
                continue;
            }
            EXPECT_EQ(throughWall, 0);
            EXPECT_EQ(throughFloor, 0);
        }
}

// The box of the first fault: half extent 0.05 at 100 m/s from 1.7 m toward a 5 cm wall; the end
// of its first step lies in the last fortieth of the step after the impact.
TEST_F(hkpCollidePhaseTest, FastBoxStopsAtAThinWallWhenTheImpactFallsAtTheEndOfAStep)
{
    for (bool sphere : {false, true})
    {
        SCOPED_TRACE(sphere ? "sphere" : "box");
        hkpTestFastBodyScene scene(kContinuous);
        scene.addWall(1.0f, hkVector4(0.0f, 0.0f, 0.0f));
        const hkVector4 start(-1.7f, 0.0f, 0.0f), velocity(100.0f, 0.0f, 0.0f);
        hkpRigidBody* body = sphere ? scene.addSphere(0.05f, start, velocity)
                                    : scene.addBoxBody(hkVector4(0.05f, 0.05f, 0.05f), start, velocity,
                                                       hkpTestFastBodyScene::QUALITY_BULLET);
        body->getMotion()->setMaxLinearVelocity(hkpTestFastBodyScene::MIXED_MAX_LINEAR_VELOCITY);
        body->setLinearVelocity(velocity);
        for (int step = 0; step < 10; ++step)
        {
            scene.step();
            // Never deeper into the wall than the impact's target (a fifth of the body's half extent).
            EXPECT_LT(body->getPosition()(0) + 0.05f, -0.5f * hkpTestFastBodyScene::WALL_THICKNESS + 0.011f)
                << "step " << step;
        }
        EXPECT_LT(body->getLinearVelocity()(0), 0.5f);
        EXPECT_GT(body->getLinearVelocity()(0), -0.5f);
    }
}
