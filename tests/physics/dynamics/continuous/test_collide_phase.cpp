// The collide phase of a step, in the discrete and the continuous world: every body's broad-phase box
// holds the body where the step left it, also when the new pairs of the same update merge islands.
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
