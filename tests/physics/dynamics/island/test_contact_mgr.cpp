#include "hkpIslandTestUtil.h"

#include "physics/collide/world/hkpConstraintInstance.h"
#include "physics/constraint/contact/hkpSimpleContactConstraintData.h"
#include "physics/dynamics/collide/hkpDynamicsContactMgr.h"
#include "physics/dynamics/entity/hkpEntityListener.h"
#include "physics/dynamics/world/listener/hkpWorldListeners.h"

#include <memory>

namespace
{
struct CountingListener : hkpCollisionListener, hkpConstraintListener
{
    void contactPointAddedCallback(hkpContactPointAddedEvent& event) override
    {
        ++added;
        if (reject) event.m_status = hkpContactPointAddedEvent::CONTACT_POINT_REJECT;
        event.m_nextProcessCallbackDelay = requestedDelay;
    }
    void contactPointConfirmedCallback(hkpContactPointConfirmedEvent&) override { ++confirmed; }
    void contactPointRemovedCallback(hkpContactPointRemovedEvent&) override { ++removed; }
    void contactProcessCallback(hkpContactProcessEvent&) override { ++processed; }
    void constraintAddedCallback(hkpConstraintInstance*) override { ++constraintsAdded; }
    void constraintRemovedCallback(hkpConstraintInstance*) override { ++constraintsRemoved; }
    int added = 0, confirmed = 0, removed = 0, processed = 0, constraintsAdded = 0, constraintsRemoved = 0;
    bool reject = false;
    hkUint16 requestedDelay = 0;
};

class hkpContactMgrTest : public hkpIslandTest
{
protected:
    void SetUp() override
    {
        hkpIslandTest::SetUp();
        m_world = new hkpWorld(hkpTestEngineWorldCinfo());
        m_a = makeBodyAt(0, 0, 0);
        m_b = makeBodyAt(10, 0, 0); // apart: the broad phase makes no manager of its own
        m_world->addEntity(m_a);
        m_world->addEntity(m_b);
        m_world->addCollisionListener(&m_listener);
        m_world->addConstraintListener(&m_listener);
        hkpSimpleConstraintContactMgr::Factory factory(m_world);
        m_mgr = static_cast<hkpSimpleConstraintContactMgr*>(factory.createContactMgr(
            *m_a->getCollidable(), *m_b->getCollidable(), *m_world->m_collisionInput));
        m_output.reset(new hkpProcessCollisionOutput(m_a->getSimulationIsland()));
        m_point.set(hkVector4(0.5f, 0, 0), hkVector4(-1, 0, 0), 0.01f);
    }
    void TearDown() override
    {
        m_mgr->removeReference();
        m_world->removeReference();
        m_a->removeReference();
        m_b->removeReference();
        hkpIslandTest::TearDown();
    }
    hkpContactPointId add()
    {
        return m_mgr->addContactPoint(*m_a->getCollidable(), *m_b->getCollidable(),
                                      *m_world->m_collisionInput, *m_output, nullptr, m_point);
    }

    hkpWorld* m_world = nullptr;
    hkpRigidBody* m_a = nullptr;
    hkpRigidBody* m_b = nullptr;
    hkpSimpleConstraintContactMgr* m_mgr = nullptr;
    CountingListener m_listener;
    std::unique_ptr<hkpProcessCollisionOutput> m_output;
    hkContactPoint m_point;
};
} // namespace

TEST_F(hkpContactMgrTest, AddsUpToTheMaximumLessTwoThenRefusesWithoutEvents)
{
    const int limit = m_mgr->getMaxContactPoints();
    ASSERT_GT(limit, 2);
    std::vector<hkpContactPointId> ids;
    for (int i = 0; i <= limit; ++i)
    {
        const hkpContactPointId id = add();
        ASSERT_NE(id, HK_INVALID_CONTACT_POINT) << i;
        ids.push_back(id);
    }
    EXPECT_EQ(m_mgr->getNumContactPoints(), limit + 1);
    const int events = m_listener.added;
    EXPECT_EQ(add(), HK_INVALID_CONTACT_POINT);
    EXPECT_EQ(m_listener.added, events);
    EXPECT_EQ(m_mgr->reserveContactPoints(1), HK_FAILURE);

    // The constraint is in the island while points are held, and leaves with the last one.
    hkpSimulationIsland* island = m_a->getSimulationIsland();
    EXPECT_EQ(m_listener.constraintsAdded, 1);
    EXPECT_EQ(island->m_numConstraints, 1);
    EXPECT_EQ(m_b->getSimulationIsland(), island);
    for (hkpContactPointId id : ids) m_mgr->removeContactPoint(id, *island);
    EXPECT_EQ(m_mgr->getNumContactPoints(), 0);
    EXPECT_EQ(m_listener.removed, int(ids.size()));
    EXPECT_EQ(m_listener.constraintsRemoved, 1);
    EXPECT_EQ(island->m_numConstraints, 0);
    EXPECT_EQ(m_mgr->getConstraintInstance()->getOwner(), nullptr);
    EXPECT_EQ(island->m_constraintInfo.m_sizeOfSchemas, 0);
    EXPECT_EQ(island->m_constraintInfo.m_numSolverResults, 0);
}

TEST_F(hkpContactMgrTest, VetoRestoresTheManagerAndTheIsland)
{
    const hkpContactPointId kept = add();
    ASSERT_NE(kept, HK_INVALID_CONTACT_POINT);
    hkpSimulationIsland* island = m_a->getSimulationIsland();
    const hkpConstraintInfo before = island->m_constraintInfo;
    m_listener.reject = true;
    EXPECT_EQ(add(), HK_INVALID_CONTACT_POINT);
    EXPECT_EQ(m_mgr->getNumContactPoints(), 1);
    EXPECT_EQ(island->m_constraintInfo.m_sizeOfSchemas, before.m_sizeOfSchemas);
    EXPECT_EQ(island->m_constraintInfo.m_numSolverResults, before.m_numSolverResults);
    hkArray<hkpContactPointId> ids;
    m_mgr->getAllContactPointIds(ids);
    ASSERT_EQ(ids.getSize(), 1);
    EXPECT_EQ(ids[0], kept);

    // A veto of the first point leaves no constraint behind.
    m_mgr->removeContactPoint(kept, *island);
    EXPECT_EQ(add(), HK_INVALID_CONTACT_POINT);
    EXPECT_EQ(m_mgr->getConstraintInstance()->getOwner(), nullptr);
    EXPECT_EQ(island->m_numConstraints, 0);
}

TEST_F(hkpContactMgrTest, ProcessCallbacksHonourTheDelay)
{
    m_a->m_processContactCallbackDelay = 3;
    m_b->m_processContactCallbackDelay = 3;
    ASSERT_NE(add(), HK_INVALID_CONTACT_POINT);
    std::vector<int> fired;
    for (int step = 0; step < 9; ++step)
    {
        const int before = m_listener.processed;
        m_mgr->processContact(*m_a->getCollidable(), *m_b->getCollidable(), *m_world->m_collisionInput,
                              *m_output);
        if (m_listener.processed != before) fired.push_back(step);
    }
    EXPECT_EQ(fired, (std::vector<int>{0, 4, 8}));
}

TEST(hkpContactMgrRestitution, IsClampedToAByte)
{
    struct Case
    {
        hkReal a, b;
        int expected;
    } cases[] = {{0.0f, 1.0f, 0},   {1.0f, 1.0f, 128}, {0.25f, 1.0f, 64},  {1.99f, 1.99f, 255},
                 {3.0f, 3.0f, 255}, {-1.0f, 1.0f, 0},  {1e30f, 1e30f, 255}};
    for (const Case& c : cases)
        EXPECT_EQ(hkpSimpleConstraintContactMgr::encodeRestitution(c.a, c.b), c.expected)
            << c.a << " " << c.b;
}

TEST_F(hkpIslandTest, OverlappingBodiesGetASimpleConstraintContactManager)
{
    hkpWorld* world = new hkpWorld(hkpTestEngineWorldCinfo());
    hkpRigidBody* a = makeBodyAt(0, 0, 0);
    hkpRigidBody* b = makeBodyAt(0.5f, 0, 0);
    world->addEntity(a);
    world->addEntity(b);
    ASSERT_EQ(a->getCollidable()->getCollisionEntries().getSize(), 1);
    hkpAgentEntry* entry = a->getCollidable()->getCollisionEntries()[0].m_agentEntry;
    ASSERT_NE(entry->m_contactMgr, nullptr);
    EXPECT_EQ(static_cast<hkpDynamicsContactMgr*>(entry->m_contactMgr)->m_type,
              hkpDynamicsContactMgr::TYPE_SIMPLE_CONSTRAINT_CONTACT_MGR);
    world->removeReference();
    a->removeReference();
    b->removeReference();
}

TEST_F(hkpContactMgrTest, RemovingABodyTakesItsContactConstraintOut)
{
    ASSERT_NE(add(), HK_INVALID_CONTACT_POINT);
    ASSERT_NE(add(), HK_INVALID_CONTACT_POINT);
    hkpSimulationIsland* island = m_a->getSimulationIsland();
    ASSERT_EQ(island->m_numConstraints, 1);
    m_world->removeEntity(m_b);
    EXPECT_EQ(m_mgr->getConstraintInstance()->getOwner(), nullptr);
    EXPECT_EQ(island->m_numConstraints, 0);
    EXPECT_EQ(m_listener.constraintsRemoved, 1);
    EXPECT_EQ(m_b->getReferenceCount(), 1); // a contact constraint holds no references
}
