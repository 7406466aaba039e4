// Motion-type changes of bodies in a world: islands, saved motions, constraints and agents follow.
#include "../island/hkpIslandTestUtil.h"

#include "physics/base/math/hkMatrix3.h"
#include "physics/dispatch/hkpCollisionDispatcher.h"
#include "physics/dynamics/world/hkpAction.h"
#include "physics/dynamics/world/hkpWorldFilterModes.h"
#include "tests/physics/dynamics/world/hkpWorldFilterTestUtil.h"

#include <cstring>
#include <string>
#include <vector>

namespace
{
// Each test places boxes in a world, changes a body's motion type, mostly through setMotionType,
// and checks what had to follow: the body's island, its saved motion, mass and quality, and the
// agents and actions that join it to other bodies. SetUp registers a listener that writes world
// callbacks to m_log, so a test clears the log or the inherited m_messages just before the call it
// judges. Bodies made by add are owned by the fixture through m_bodies and released in TearDown.
// Several tests end with expectConsistent to check the world as a whole after the changes.
class MotionTypeTest : public hkpIslandTest
{
protected:
    void SetUp() override
    {
        hkpIslandTest::SetUp();
        m_world = new hkpWorld(hkpTestEngineWorldCinfo());
        m_listener = new hkpRecordingWorldListener(&m_log);
        m_listener->addTo(m_world);
    }
    void TearDown() override
    {
        // The world goes first: the listener is still registered with it and has to outlive it.
        // The bodies lose the fixture's references last.
        m_world->removeReference();
        delete m_listener;
        for (hkpRigidBody* body : m_bodies) body->removeReference();
        hkpIslandTest::TearDown();
    }
    // The creation reference stays in m_bodies until TearDown, so a test must not release the
    // returned body itself.
    hkpRigidBody* add(hkReal x, hkReal y, int motionType = hkpMotion::MOTION_DYNAMIC)
    {
        hkpRigidBody* body = makeBodyAt(x, y, 0, motionType);
        m_world->addEntity(body);
        m_bodies.push_back(body);
        return body;
    }
    bool hasAgent(hkpRigidBody* x, hkpRigidBody* y)
    {
        return hkpAgentTrack::findAgent(*x->getCollidable(), *y->getCollidable()) != nullptr;
    }

    hkpWorld* m_world = nullptr;
    std::vector<std::string> m_log;
    hkpRecordingWorldListener* m_listener = nullptr;
    std::vector<hkpRigidBody*> m_bodies;
};
} // namespace

TEST_F(MotionTypeTest, SameTypeDoesNothingAndFiresNothing)
{
    hkpRigidBody* a = add(0, 0);
    // The type is read back from the motion instead of assumed to be MOTION_DYNAMIC, so the call
    // below asks for exactly what the body already has.
    const int type = a->getMotion()->getType();
    hkpSimulationIsland* island = a->getSimulationIsland();
    m_log.clear();
    a->setMotionType(type);
    EXPECT_TRUE(m_log.empty());
    EXPECT_EQ(a->getSimulationIsland(), island);
    EXPECT_EQ(a->getMotion()->getType(), type);
}

TEST_F(MotionTypeTest, DynamicToFixedAndBackRestoresMassInertiaAndIslands)
{
    // A row of three touching boxes: one island.
    hkpRigidBody* a = add(0, 0);
    // The middle box is the only link: a and c are 1.8 apart and share an island only through b.
    hkpRigidBody* b = add(0.9f, 0);
    hkpRigidBody* c = add(1.8f, 0);
    a->getMotion()->setMass(3.0f);
    hkMatrix3 inertiaBefore;
    b->getMotion()->getInertiaInvLocal(inertiaBefore);
    const int typeBefore = b->getMotion()->getType();
    const hkReal massBefore = b->getMass();
    const int qualityBefore = b->getCollidable()->getQualityType();
    ASSERT_EQ(a->getSimulationIsland(), c->getSimulationIsland());
    hkpSimulationIsland* island = a->getSimulationIsland();

    b->setMotionType(hkpMotion::MOTION_FIXED);
    EXPECT_TRUE(b->isFixed());
    EXPECT_EQ(b->getSimulationIsland(), m_world->getFixedIsland());
    // Fixing b only requests the split; splitRequestedIslands below carries it out, so a and c are
    // compared after that call.
    EXPECT_EQ(island->m_splitRequested, 1);
    EXPECT_NE(b->getSavedMotion(), nullptr);
    EXPECT_EQ(b->getMotion()->getMassInv(), 0.0f);
    // The pairs with the fixed body keep (new) agents.
    EXPECT_TRUE(hasAgent(a, b));
    EXPECT_TRUE(hasAgent(b, c));
    m_world->splitRequestedIslands();
    EXPECT_NE(a->getSimulationIsland(), c->getSimulationIsland());
    expectConsistent(m_world);

    b->setMotionType(hkpMotion::MOTION_DYNAMIC);
    EXPECT_FALSE(b->isFixed());
    EXPECT_EQ(b->getMotion()->getType(), typeBefore);
    EXPECT_FLOAT_EQ(b->getMass(), massBefore);
    EXPECT_EQ(b->getCollidable()->getQualityType(), qualityBefore);
    hkMatrix3 inertiaAfter;
    b->getMotion()->getInertiaInvLocal(inertiaAfter);
    // Compared bit for bit, so the inertia has to come back from the saved motion; a recomputed
    // one could differ by rounding.
    EXPECT_EQ(std::memcmp(&inertiaBefore, &inertiaAfter, sizeof(hkMatrix3)), 0);
    EXPECT_EQ(b->getSavedMotion(), nullptr);
    // Merged again with the bodies it touches.
    EXPECT_EQ(a->getSimulationIsland(), b->getSimulationIsland());
    EXPECT_EQ(b->getSimulationIsland(), c->getSimulationIsland());
    EXPECT_TRUE(hasAgent(a, b));
    EXPECT_TRUE(hasAgent(b, c));
    // Only a-b and b-c touch. A third agent would mean that one was left behind or created twice
    // during the changes.
    EXPECT_EQ(countAgents(m_world), 2);
    expectConsistent(m_world);
}

TEST_F(MotionTypeTest, BodyCreatedFixedStaysFixedWithAWarning)
{
    // Created fixed, this body never had a moving motion that could be saved, so there is nothing
    // to restore.
    hkpRigidBody* ground = add(0, -1, hkpMotion::MOTION_FIXED);
    m_messages.clear();
    ground->setMotionType(hkpMotion::MOTION_DYNAMIC);
    EXPECT_TRUE(ground->isFixed());
    EXPECT_EQ(ground->getSimulationIsland(), m_world->getFixedIsland());
    EXPECT_EQ(messagesWithId(hkpWorld::MOTION_TYPE_NOT_RESTORABLE_ID).size(), 1u);
}

TEST_F(MotionTypeTest, KeyframedAndBackKeepsTheIslandAndTheSavedMotion)
{
    hkpRigidBody* a = add(0, 0);
    hkpRigidBody* b = add(0.9f, 0);
    const hkReal mass = a->getMass();
    a->setMotionType(hkpMotion::MOTION_KEYFRAMED);
    EXPECT_EQ(a->getMotion()->getType(), int(hkpMotion::MOTION_KEYFRAMED));
    EXPECT_EQ(a->getCollidable()->getQualityType(), 2);
    EXPECT_NE(a->getSavedMotion(), nullptr);
    // Unlike a fixed body, a keyframed one stays in the island it shares with its neighbour.
    EXPECT_EQ(a->getSimulationIsland(), b->getSimulationIsland());
    // Keyframed to fixed keeps the same saved motion; back to dynamic restores it.
    a->setMotionType(hkpMotion::MOTION_FIXED);
    EXPECT_NE(a->getSavedMotion(), nullptr);
    // Two changes lie between the original motion and this call. If going from keyframed to fixed
    // had saved the keyframed motion over the first one, the mass would not match.
    a->setMotionType(hkpMotion::MOTION_DYNAMIC);
    EXPECT_FLOAT_EQ(a->getMass(), mass);
    EXPECT_EQ(a->getSimulationIsland(), b->getSimulationIsland());
    expectConsistent(m_world);
}

TEST_F(MotionTypeTest, ConstraintsAndActionsFollowWithoutCallbacks)
{
    hkpRigidBody* a = add(0, 0);
    // At 5 apart the boxes do not touch, so the action alone puts them in one island.
    hkpRigidBody* b = add(5, 0);
    hkpTestPairAction* action = new hkpTestPairAction(a, b);
    m_world->addAction(action);
    ASSERT_EQ(a->getSimulationIsland(), b->getSimulationIsland());
    m_log.clear();
    a->setMotionType(hkpMotion::MOTION_FIXED);
    // Moving the action to another island is internal, so no line may report it as removed or
    // added; other lines are allowed.
    for (const std::string& line : m_log)
        EXPECT_TRUE(line.find("Removed") == std::string::npos && line.find("Added") == std::string::npos)
            << line;
    ASSERT_NE(action->m_island, nullptr);
    // With a in the fixed island, the action belongs to the island of b, the body that still
    // moves.
    EXPECT_EQ(action->m_island, b->getSimulationIsland());
    a->setMotionType(hkpMotion::MOTION_DYNAMIC);
    EXPECT_EQ(a->getSimulationIsland(), b->getSimulationIsland());
    EXPECT_EQ(action->m_island, a->getSimulationIsland());
    m_world->removeAction(action);
    action->removeReference();
    expectConsistent(m_world);
}

TEST_F(MotionTypeTest, BorderModeZeroMakesAFleeingBodyFixed)
{
    hkpWorldCinfo info = hkpTestEngineWorldCinfo();
    info.m_broadPhaseBorderMode = hkpWorldCinfo::BROADPHASE_BORDER_ASSERT;
    info.m_broadPhaseExtents[0].set(-20, -20, -20);
    info.m_broadPhaseExtents[1].set(20, 20, 20);
    hkpWorld* world = new hkpWorld(info);
    hkpRigidBody* body = makeBodyAt(0, 0, 0);
    hkpRigidBody* stay = makeBodyAt(5, 0, 0);
    world->addEntity(body);
    world->addEntity(stay);
    // The centre is still 0.2 inside the border at 20; it is the box around it that reaches past.
    body->setPosition(hkVector4(19.8f, 0, 0));
    world->updateEntityBroadPhase(body);
    EXPECT_TRUE(body->isFixed());
    EXPECT_EQ(body->getSimulationIsland(), world->getFixedIsland());
    EXPECT_NE(body->getSavedMotion(), nullptr);
    EXPECT_FALSE(stay->isFixed());
    // These bodies are not in m_bodies, so the test releases them itself, after its own world.
    world->removeReference();
    body->removeReference();
    stay->removeReference();
}

TEST_F(MotionTypeTest, KeptAgentsTakeThePairQualityOfTheNewMotionType)
{
    // Quality 4 against a fixed body is another quality than against its own kind.
    auto addMoving = [this](hkReal x)
    {
        // The quality is set before construction, so the body enters the world with it and the
        // first agent is already made for the pair 4 and 4.
        hkpRigidBodyCinfo info;
        info.m_shape = m_box;
        info.m_position.set(x, 0, 0);
        info.m_qualityType = 4;
        hkpRigidBody* body = new hkpRigidBody(info);
        m_world->addEntity(body);
        m_bodies.push_back(body);
        return body;
    };
    hkpRigidBody* a = addMoving(0);
    hkpRigidBody* b = addMoving(0.9f);
    const hkpCollisionDispatcher* dispatcher = m_world->m_collisionDispatcher;
    const int together = dispatcher->getCollisionQualityIndex(4, 4);
    const int againstFixed = dispatcher->getCollisionQualityIndex(1, 4);
    // If both indices were equal, the checks below would pass even when the agent kept its old
    // quality.
    ASSERT_NE(together, againstFixed);
    hkpAgentEntry* agent = hkpAgentTrack::findAgent(*a->getCollidable(), *b->getCollidable());
    ASSERT_NE(agent, nullptr);
    EXPECT_EQ(agent->m_qualityIndex, together);

    a->setMotionType(hkpMotion::MOTION_FIXED);
    // Looked up afresh after each change, because the entry may have moved to another track and
    // the old pointer may be stale.
    agent = hkpAgentTrack::findAgent(*a->getCollidable(), *b->getCollidable());
    ASSERT_NE(agent, nullptr);
    EXPECT_EQ(agent->m_qualityIndex, againstFixed);

    a->setMotionType(hkpMotion::MOTION_DYNAMIC);
    agent = hkpAgentTrack::findAgent(*a->getCollidable(), *b->getCollidable());
    ASSERT_NE(agent, nullptr);
    EXPECT_EQ(agent->m_qualityIndex, together);
    EXPECT_EQ(a->getCollidable()->getQualityType(), 4);
}

// A body made fixed where it touches a fixed body keeps that pair's agent and contact manager in the
// fixed island's track (where nothing processes it), and takes them along when it is let go; a filter
// update on the body drops them once the filter disables the pair.
TEST_F(MotionTypeTest, PairWithAFixedBodyKeepsItsAgentWhileBothAreFixedUnlessTheFilterDisablesIt)
{
    hkpTestPairFilter* filter = new hkpTestPairFilter();
    m_world->setCollisionFilter(filter, false);
    // The world holds its own reference, which keeps the filter usable for the setPair calls
    // below.
    filter->removeReference();
    hkpRigidBody* ground = add(0, -0.9f, hkpMotion::MOTION_FIXED);
    hkpRigidBody* a = add(0, 0);
    hkpRigidBody* b = add(0.9f, 0);
    auto mgrOf = [](hkpRigidBody* x, hkpRigidBody* y) -> const hkpContactMgr*
    {
        // The manager is compared, not the entry: an entry can change place between tracks, while
        // the same manager shows that the pair was kept.
        const hkpAgentEntry* entry = hkpAgentTrack::findAgent(*x->getCollidable(), *y->getCollidable());
        return entry ? entry->m_contactMgr : nullptr;
    };
    const hkpContactMgr* groundPair = mgrOf(a, ground);
    ASSERT_NE(groundPair, nullptr);

    a->setMotionType(hkpMotion::MOTION_FIXED);
    EXPECT_EQ(mgrOf(a, ground), groundPair);
    // One entry, for a and ground. The pair a-b still has a moving body, so its agent does not
    // belong here.
    EXPECT_EQ(m_world->getFixedIsland()->m_agentTrack.getNumEntries(), 1);
    EXPECT_TRUE(hasAgent(a, b));
    // The filter still allows the pair, so even a full check must not drop it because both bodies
    // are fixed.
    m_world->updateCollisionFilterOnEntity(a, HK_UPDATE_FILTER_ON_ENTITY_FULL_CHECK, 0);
    EXPECT_EQ(mgrOf(a, ground), groundPair);
    m_world->stepDeltaTime(1.0f / 60.0f);

    a->setMotionType(hkpMotion::MOTION_DYNAMIC);
    EXPECT_EQ(mgrOf(a, ground), groundPair);
    // The entry was moved out with the body, not copied.
    EXPECT_EQ(m_world->getFixedIsland()->m_agentTrack.getNumEntries(), 0);
    EXPECT_TRUE(hasAgent(a, b));
    expectConsistent(m_world);

    a->setMotionType(hkpMotion::MOTION_FIXED);
    // This changes only the filter's answer; the existing agent stays until the update below asks
    // again.
    filter->setPair(a->getCollidable(), ground->getCollidable(), false);
    m_world->updateCollisionFilterOnEntity(
        a, HK_UPDATE_FILTER_ON_ENTITY_DISABLE_ENTITY_ENTITY_COLLISIONS_ONLY, 0);
    EXPECT_FALSE(hasAgent(a, ground));
    EXPECT_EQ(m_world->getFixedIsland()->m_agentTrack.getNumEntries(), 0);
    // Letting the body go must not bring the dropped agent back while the filter disables the
    // pair.
    a->setMotionType(hkpMotion::MOTION_DYNAMIC);
    EXPECT_FALSE(hasAgent(a, ground));
    EXPECT_TRUE(hasAgent(a, b));
    expectConsistent(m_world);

    // Enabled again, the pair gets a new agent; the world goes with the body fixed and the agent kept.
    filter->setPair(a->getCollidable(), ground->getCollidable(), true);
    m_world->updateCollisionFilterOnEntity(a, HK_UPDATE_FILTER_ON_ENTITY_FULL_CHECK, 0);
    ASSERT_TRUE(hasAgent(a, ground));
    a->setMotionType(hkpMotion::MOTION_FIXED);
    EXPECT_TRUE(hasAgent(a, ground));
}
