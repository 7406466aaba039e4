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
// Steps the scene's shots 30 times and counts those that came out through the wall and the floor.
void stepShots(hkpTestFastBodyScene& scene, int& throughWall, int& throughFloor)
{
    for (int step = 0; step < 30; ++step)
    {
        scene.step();
        scene.markPassedShots();
    }
    scene.countPassed(throughWall, throughFloor);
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
            int throughWall, throughFloor;
            stepShots(scene, throughWall, throughFloor);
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

// A plate 8 mm thick at 284 m/s, turned and spinning, meets a 5 mm wall with a corner. The impact turns
// the plate about that corner far faster than its angular limit; the spin the integration clipped took
// with it most of what stopped the corner, which went on into the wall at half its speed, and each later
// impact, a minimal time after the one before, carried it deeper until it came out behind the wall.
TEST_F(hkpCollidePhaseTest, SpinningThinPlateStaysInFrontOfAThinWall)
{
    hkpTestFastBodyScene scene(kContinuous);
    const hkReal wallHalf = 0.5f * hkpTestFastBodyScene::THIN_WALL_THICKNESS;
    scene.addBoxBody(hkVector4(wallHalf, 30.0f, 60.0f), hkVector4(0.0f, 15.0f, 0.0f),
                     hkVector4(0.0f, 0.0f, 0.0f), 0, 0.0f);
    const hkVector4 half(0x1.bdea56p-5f, 0x1.0624dep-8f, 0x1.bdea56p-5f);
    const hkVector4 velocity(284.25f, 0.0f, 0.0f);
    hkpRigidBody* plate = scene.addBoxBody(half, hkVector4(-3.0f, 0x1.533334p+4f, -0x1.666664p+2f), velocity,
                                           hkpTestFastBodyScene::QUALITY_BULLET);
    plate->setRotation(hkQuaternion(0x1.7e53f6p-2f, -0x1.b7a80cp-1f, 0x1.64f8e2p-2f, 0x1.519fecp-5f));
    plate->setAngularVelocity(hkVector4(-0x1.de633ep+4f, -0x1.51fae6p+3f, -0x1.07247p+3f));
    plate->getMotion()->setMaxLinearVelocity(hkpTestFastBodyScene::MIXED_MAX_LINEAR_VELOCITY);
    plate->setLinearVelocity(velocity);
    for (int step = 0; step < 6; ++step)
    {
        scene.step();
        // Every corner in front of the wall's far face (the plate may rest a little way into the wall).
        const hkTransform& t = plate->getTransform();
        for (int corner = 0; corner < 8; ++corner)
        {
            double x = double(t.getTranslation()(0));
            for (int k = 0; k < 3; ++k)
                x += double(t.getRotation().getColumn(k)(0)) * ((corner >> k) & 1 ? 1.0 : -1.0) *
                     double(half(k));
            EXPECT_LT(x, double(wallHalf)) << "step " << step << " corner " << corner;
        }
    }
    EXPECT_LE(plate->getLinearVelocity()(0), 0.0f);
}

// Thin plates and rods, turned and spinning at up to 40 rad/s, shot at 150 to 390 m/s at a 5 mm wall and
// down onto a MOPP floor: none comes out on the other side.
TEST_F(hkpCollidePhaseTest, ThinSpinningShotsNeverPassAThinWallOrTheMoppFloor)
{
    for (unsigned seed : {1u, 2u, 3u, 4u})
    {
        SCOPED_TRACE(::testing::Message() << "seed " << seed);
        hkpTestFastBodyScene scene(kContinuous);
        scene.buildThinShots(200, seed);
        int throughWall, throughFloor;
        stepShots(scene, throughWall, throughFloor);
        EXPECT_EQ(throughWall, 0);
        EXPECT_EQ(throughFloor, 0);
    }
}

// Rods (and plates) turning off the 5 mm wall after the impact: a rod meets the wall along an edge in a run
// of impacts, each allowed a little deeper than the pair already was, and its corner went up to 8 mm past
// the wall's far face (seeds where it went furthest). No corner comes more than 4 mm past it, and none
// passes.
TEST_F(hkpCollidePhaseTest, ThinRodsTurningOffAThinWallKeepTheirCornersWithin4mmOfItsFarFace)
{
    for (unsigned seed : {5u, 29u, 121u})
    {
        SCOPED_TRACE(::testing::Message() << "seed " << seed);
        hkpTestFastBodyScene scene(kContinuous);
        scene.buildThinShots(200, seed);
        int throughWall, throughFloor;
        stepShots(scene, throughWall, throughFloor);
        EXPECT_LE(scene.deepestPastWall(), 0.004);
        EXPECT_EQ(throughWall, 0);
        EXPECT_EQ(throughFloor, 0);
    }
}
