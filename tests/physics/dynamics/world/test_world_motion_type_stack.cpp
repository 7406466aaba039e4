// Motion-type changes inside a stepping stack: the agents and contact points of the changed body are kept
// across the change, so the stack never loses its support.
#include <gtest/gtest.h>

#include "physics/collide/world/hkpConstraintInstance.h"
#include "physics/dynamics/collide/hkpDynamicsContactMgr.h"
#include "physics/dynamics/world/hkpSimulationIsland.h"
#include "tests/support/hkTestMemory.h"
#include "tests/support/physics/simulation/hkpTestBoxWorld.h"

#include <vector>

namespace
{
class MotionTypeStackTest : public ::testing::Test
{
protected:
    hkScopedTestMemory m_memory;
    hkMessageRecorder m_messages;
};

hkpSimpleConstraintContactMgr* contactMgrOf(hkpRigidBody* a, hkpRigidBody* b)
{
    hkpAgentEntry* entry = hkpAgentTrack::findAgent(*a->getCollidable(), *b->getCollidable());
    return entry ? static_cast<hkpSimpleConstraintContactMgr*>(entry->m_contactMgr) : nullptr;
}

// The pairs of one body with its neighbours in the column, and their points.
struct PairRecord
{
    hkpRigidBody* m_partner;
    hkpSimpleConstraintContactMgr* m_mgr;
    int m_points;
};

std::vector<PairRecord> recordPairs(hkpRigidBody* body, const std::vector<hkpRigidBody*>& partners)
{
    std::vector<PairRecord> out;
    for (hkpRigidBody* partner : partners)
    {
        hkpSimpleConstraintContactMgr* mgr = contactMgrOf(body, partner);
        out.push_back({partner, mgr, mgr ? mgr->getNumContactPoints() : 0});
    }
    return out;
}

// Every pair keeps its manager and its points; a manager holding points has its constraint in the island
// of the pair's movable body.
void expectKept(hkpRigidBody* body, const std::vector<PairRecord>& before)
{
    for (const PairRecord& record : before)
    {
        hkpSimpleConstraintContactMgr* mgr = contactMgrOf(body, record.m_partner);
        ASSERT_EQ(mgr, record.m_mgr);
        EXPECT_EQ(mgr->getNumContactPoints(), record.m_points);
        hkpConstraintInstance* constraint = mgr->getConstraintInstance();
        ASSERT_NE(constraint->getOwner(), nullptr);
        hkpRigidBody* movable = body->isFixed() ? record.m_partner : body;
        EXPECT_EQ(static_cast<hkpSimulationIsland*>(constraint->getOwner()), movable->getSimulationIsland());
    }
}
} // namespace

// The bottom box rests on the ground (a pair that needs no collisions while both are fixed, and keeps its
// agent and points in the fixed island); a middle box, once fixed, cuts the column's island in two, and
// its two pairs live in the two halves.
TEST_F(MotionTypeStackTest, BoxOfAColumnMadeFixedAndDynamicAgainKeepsItsContactsAndTheColumnStands)
{
    for (int changed : {0, 4})
    {
        SCOPED_TRACE(changed);
        hkpTestBoxWorld scene;
        scene.buildScene(hkpTestBoxWorld::SCENE_STACK10);
        scene.step(60);
        hkpRigidBody* body = scene.m_dynamic[changed];
        hkpRigidBody* above = scene.m_dynamic[changed + 1];
        hkpRigidBody* below = changed == 0 ? scene.m_ground : scene.m_dynamic[changed - 1];
        const std::vector<PairRecord> settled = recordPairs(body, {above, below});
        for (const PairRecord& record : settled)
        {
            ASSERT_NE(record.m_mgr, nullptr);
            ASSERT_GT(record.m_points, 0);
        }
        const hkReal mass = body->getMass();

        body->setMotionType(hkpMotion::MOTION_FIXED);
        ASSERT_TRUE(body->isFixed());
        EXPECT_EQ(body->getSimulationIsland(), scene.m_world->getFixedIsland());
        // Also the pair with the ground, which needs no collisions while both are fixed.
        expectKept(body, settled);
        scene.step(60);
        EXPECT_EQ(scene.countInPlace(0.02f), 10);
        if (!below->isFixed())
        {
            EXPECT_NE(above->getSimulationIsland(), below->getSimulationIsland());
        }

        const std::vector<PairRecord> whileFixed = recordPairs(body, {above, below});
        body->setMotionType(hkpMotion::MOTION_DYNAMIC);
        ASSERT_FALSE(body->isFixed());
        EXPECT_FLOAT_EQ(body->getMass(), mass);
        EXPECT_EQ(body->getSimulationIsland(), above->getSimulationIsland());
        expectKept(body, whileFixed);
        if (!below->isFixed())
        {
            EXPECT_EQ(body->getSimulationIsland(), below->getSimulationIsland());
        }
        scene.step(3 * 60);
        EXPECT_EQ(scene.countInPlace(0.02f), 10);
        EXPECT_EQ(scene.countResting(), 10);
    }
    const std::vector<hkMessageRecorder::Message> messages = m_messages.messages();
    EXPECT_TRUE(messages.empty()) << messages[0].text;
}
