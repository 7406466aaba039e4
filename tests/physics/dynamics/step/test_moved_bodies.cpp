// Bodies moved by the application between steps (setPosition, setPositionAndRotation), of every motion
// type: a pair that still overlaps after the move keeps its agent and its contact points, found again
// where the bodies now are; a move that takes the body away from a partner ends that pair. Checked right
// after the move, and over the steps after it against where the box must rest, in the discrete,
// continuous and multithreaded worlds.
#include "physics/base/math/hkQuaternion.h"
#include "physics/collide/agent/hkContactPoint.h"
#include "physics/dynamics/collide/hkpDynamicsContactMgr.h"
#include "physics/dynamics/motion/hkpMotion.h"
#include "tests/support/hkTestMemory.h"
#include "tests/support/physics/simulation/hkpTestBoxWorld.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace
{

const hkVector4 kUnitHalf(0.5f, 0.5f, 0.5f);

// What the move does to the pair of the box and its support.
enum Move
{
    SHIFT, // sideways along the support, still resting on it
    LIFT,  // a little up: apart, but within the collision tolerance
    TURN,  // a little up and turned about the vertical
    JUMP,  // far away: the pair ends
};

// Which body of the pair is moved.
enum Mover
{
    BOX,             // the dynamic box resting on the fixed ground
    GROUND,          // the fixed ground under the box
    KEYFRAMED_TABLE, // a keyframed slab the box rests on
};

struct MoveCase
{
    Mover m_mover;
    Move m_move;
    int m_simulationType;
};

const char* moverName(Mover m)
{
    switch (m)
    {
        case BOX:
            return "Box";
        case GROUND:
            return "Ground";
        default:
            return "KeyframedTable";
    }
}

const char* moveName(Move m)
{
    switch (m)
    {
        case SHIFT:
            return "Shift";
        case LIFT:
            return "Lift";
        case TURN:
            return "Turn";
        default:
            return "Jump";
    }
}

const char* worldName(int type)
{
    switch (type)
    {
        case hkpWorldCinfo::SIMULATION_TYPE_DISCRETE:
            return "Discrete";
        case hkpWorldCinfo::SIMULATION_TYPE_CONTINUOUS:
            return "Continuous";
        default:
            return "Multithreaded";
    }
}

void PrintTo(const MoveCase& c, std::ostream* os)
{
    *os << moverName(c.m_mover) << moveName(c.m_move) << worldName(c.m_simulationType);
}

// The contact points of the pair, nearest first.
std::vector<hkReal> pointDistances(hkpRigidBody* a, hkpRigidBody* b)
{
    std::vector<hkReal> out;
    auto* mgr = static_cast<hkpDynamicsContactMgr*>(a->findContactMgrTo(b));
    if (!mgr) return out;
    hkArray<hkpContactPointId> ids;
    mgr->getAllContactPointIds(ids);
    for (hkpContactPointId id : ids) out.push_back(mgr->getContactPoint(id)->getDistance());
    std::sort(out.begin(), out.end());
    return out;
}

class hkpMovedBodyTest : public ::testing::TestWithParam<MoveCase>
{
protected:
    hkScopedTestMemory m_memory;
};

TEST_P(hkpMovedBodyTest, APairThatStillOverlapsKeepsItsContactPointsAndOneThatEndsIsGone)
{
    const MoveCase& c = GetParam();
    hkpWorldCinfo info = hkpTestBoxWorld::sceneWorldCinfo();
    info.m_simulationType = hkInt8(c.m_simulationType);
    hkpTestBoxWorld scene(info);
    scene.addGround();
    hkpRigidBody* support = scene.m_ground;
    hkReal top = 0.0f;
    if (c.m_mover == KEYFRAMED_TABLE)
    {
        support = scene.addKeyframedBox(hkVector4(2.0f, 0.25f, 2.0f), hkVector4(0.0f, 2.0f, 0.0f));
        top = 2.25f;
    }
    hkpRigidBody* box = scene.addBox(kUnitHalf, hkVector4(0.0f, top + 0.5f, 0.0f));
    scene.step(30);
    const std::vector<hkReal> before = pointDistances(box, support);
    ASSERT_GE(before.size(), 3u) << "the box rests on its support";
    hkpContactMgr* const managerBefore = box->findContactMgrTo(support);

    hkpRigidBody* moved = c.m_mover == BOX ? box : support;
    const hkVector4 from = moved->getPosition();
    hkVector4 to = from;
    hkQuaternion rotation = moved->getRotation();
    hkReal gap = 0.0f; // between the box and its support after the move
    switch (c.m_move)
    {
        case SHIFT:
            to(0) += c.m_mover == BOX ? 0.3f : -0.3f;
            break;
        case LIFT:
            gap = 0.04f;
            to(1) += c.m_mover == BOX ? gap : -gap;
            break;
        case TURN:
            gap = 0.02f;
            to(1) += c.m_mover == BOX ? gap : -gap;
            rotation = hkQuaternion(hkVector4(0.0f, 1.0f, 0.0f), 0.4f);
            break;
        case JUMP:
            to(0) += 150.0f;
            break; // past the ground's edge
    }
    moved->setPositionAndRotation(to, rotation);

    const std::vector<hkReal> after = pointDistances(box, support);
    if (c.m_move == JUMP)
    {
        EXPECT_EQ(box->findContactMgrTo(support), nullptr) << "the pair ended";
        EXPECT_TRUE(after.empty());
        scene.step(30);
        // Half a second of free fall: 1.2 m.
        if (c.m_mover != KEYFRAMED_TABLE)
        {
            EXPECT_LT(box->getPosition()(1), 0.5f - 1.0f) << "nothing holds it";
        }
        return;
    }
    EXPECT_EQ(box->findContactMgrTo(support), managerBefore) << "the pair kept its agent";
    ASSERT_GE(after.size(), 1u) << "and its contact points";
    for (hkReal d : after) EXPECT_NEAR(d, gap, 0.01f) << "found where the bodies are now";

    // It rests on its support again, not through it and not held above it.
    hkReal lowest = 10.0f;
    for (int i = 0; i < 60; ++i)
    {
        scene.step();
        lowest = std::min(lowest, box->getPosition()(1));
    }
    const hkReal rest = (c.m_mover == BOX ? top : top - gap) + 0.5f;
    EXPECT_GT(lowest, rest - 0.02f);
    EXPECT_NEAR(box->getPosition()(1), rest, 0.02f);
}

std::vector<MoveCase> moveCases()
{
    std::vector<MoveCase> out;
    for (Mover mover : {BOX, GROUND, KEYFRAMED_TABLE})
        for (Move move : {SHIFT, LIFT, TURN, JUMP})
            for (int type : {int(hkpWorldCinfo::SIMULATION_TYPE_DISCRETE),
                             int(hkpWorldCinfo::SIMULATION_TYPE_CONTINUOUS),
                             int(hkpWorldCinfo::SIMULATION_TYPE_MULTITHREADED)})
                out.push_back({mover, move, type});
    return out;
}

INSTANTIATE_TEST_SUITE_P(Cases, hkpMovedBodyTest, ::testing::ValuesIn(moveCases()),
                         [](const ::testing::TestParamInfo<MoveCase>& info)
                         {
                             return std::string(moverName(info.param.m_mover)) + moveName(info.param.m_move) +
                                    worldName(info.param.m_simulationType);
                         });

} // namespace
