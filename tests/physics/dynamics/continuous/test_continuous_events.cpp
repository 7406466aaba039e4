// The continuous simulation's queue inside a world: which events advanceTime hands to the resource
// manager and in what order, what stays queued, what leaves with a removed body, the warning of a step
// that goes past the configured queue size, and the step that ran out of memory during an impact.
#include "physics/dynamics/world/simulation/hkpContinuousSimulation.h"
#include "tests/support/hkTestMemory.h"
#include "tests/support/physics/continuous/hkpTestFastBodyScene.h"
#include "tests/support/physics/continuous/hkpTestToiResourceMgr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace
{
// Spheres at rest just in front of a wall (no gravity), one step old so that every sphere has its agent
// with the wall; events are then queued by hand through the agent entries.
class QueuedEventScene
{
public:
    // With a back wall, each sphere also has an agent with a second wall just behind it.
    explicit QueuedEventScene(int numSpheres, int queueSize = 250, bool backWall = false)
    {
        hkpWorldCinfo info = hkpTestFastBodyScene::worldCinfo(hkpWorldCinfo::SIMULATION_TYPE_CONTINUOUS);
        info.m_gravity.setZero4();
        info.m_sizeOfToiEventQueue = queueSize;
        m_scene = std::make_unique<hkpTestFastBodyScene>(info);
        m_wall = m_scene->addWall(5.0f, hkVector4(0.0f, 0.0f, 0.0f));
        if (backWall) m_backWall = m_scene->addWall(5.0f, hkVector4(-0.3f, 0.0f, 0.0f));
        for (int i = 0; i < numSpheres; ++i)
            m_spheres.push_back(m_scene->addSphere(0.1f, hkVector4(-0.15f, hkReal(i) - 2.0f, 0.0f),
                                                   hkVector4(0.0f, 0.0f, 0.0f)));
        m_scene->step();
        m_simulation = static_cast<hkpContinuousSimulation*>(m_scene->m_world->getSimulation());
        m_manager = hkpTestToiResourceMgr::install(m_scene->m_world);
        m_manager->m_skipAll = true;
        m_output = std::make_unique<hkpProcessCollisionOutput>(nullptr);
    }

    hkReal psiTime() const { return m_scene->m_world->getCurrentPsiTime(); }

    // An event of the sphere's agent with the wall (or the back wall).
    void queue(int sphere, hkReal time, bool withBackWall = false)
    {
        hkpRigidBody* body = m_spheres[size_t(sphere)];
        hkArray<hkpLinkedCollidable::CollisionEntry>& links = body->getCollidable()->getCollisionEntries();
        const hkpRigidBody* partner = withBackWall ? m_backWall : m_wall;
        int link = 0;
        while (link < links.getSize() && links[link].m_partner != partner->getCollidable()) ++link;
        ASSERT_LT(link, links.getSize());
        m_output->reset();
        m_output->m_toi.m_time = time;
        hkVector4 position = body->getPosition();
        position(0) += 0.1f;
        m_output->m_toi.m_contactPoint.setPosition(position);
        m_output->m_toi.m_contactPoint.setSeparatingNormal(hkVector4(-1.0f, 0.0f, 0.0f), 0.0f);
        m_simulation->addToiEvent(*m_output, *links[link].m_agentEntry);
    }

    std::unique_ptr<hkpTestFastBodyScene> m_scene;
    hkpRigidBody* m_wall = nullptr;
    hkpRigidBody* m_backWall = nullptr;
    std::vector<hkpRigidBody*> m_spheres;
    hkpContinuousSimulation* m_simulation;
    hkpTestToiResourceMgr* m_manager;
    std::unique_ptr<hkpProcessCollisionOutput> m_output;
};

size_t countMessages(hkMessageRecorder& recorder, hkUint32 id)
{
    const std::vector<hkMessageRecorder::Message> messages = recorder.messages();
    return size_t(std::count_if(messages.begin(), messages.end(),
                                [id](const hkMessageRecorder::Message& m) { return m.id == id; }));
}
} // namespace

class hkpContinuousEventsTest : public ::testing::Test
{
protected:
    hkScopedTestMemory m_memory;
};

TEST_F(hkpContinuousEventsTest, EventsBeforeTheFrameEndGoByTimeThenUidsAndTheOthersStayQueued)
{
    QueuedEventScene s(4);
    const hkReal end = s.psiTime();
    const hkReal early = end - 0.008f;
    const hkReal tie = end - 0.004f;
    s.queue(2, tie);
    s.queue(3, end); // exactly at the frame end: stays
    s.queue(0, tie);
    s.queue(1, early);
    s.queue(0, end + 0.001f); // after it: stays
    EXPECT_EQ(s.m_scene->m_world->advanceTime(), HK_STEP_RESULT_SUCCESS);

    // The wall's uid is the same in every event: the spheres' uids decide between equal times.
    hkpRigidBody* first = s.m_spheres[0];
    hkpRigidBody* second = s.m_spheres[2];
    if (second->getUid() < first->getUid()) std::swap(first, second);
    const std::vector<hkpTestToiResourceMgr::Offered>& offered = s.m_manager->m_offered;
    ASSERT_EQ(offered.size(), 3u);
    EXPECT_EQ(offered[0].m_time, early);
    EXPECT_TRUE(offered[0].m_entityA == s.m_spheres[1] || offered[0].m_entityB == s.m_spheres[1]);
    EXPECT_EQ(offered[1].m_time, tie);
    EXPECT_TRUE(offered[1].m_entityA == first || offered[1].m_entityB == first);
    EXPECT_EQ(offered[2].m_time, tie);
    EXPECT_TRUE(offered[2].m_entityA == second || offered[2].m_entityB == second);
    EXPECT_EQ(s.m_simulation->m_toiCounter, 3u);
    EXPECT_EQ(s.m_scene->m_world->getCurrentTime(), end);
    ASSERT_EQ(s.m_simulation->getToiEvents().getSize(), 2);
    EXPECT_EQ(s.m_simulation->getToiEvents()[0].m_time, end);

    // A removed body takes its queued events along; the others stay.
    s.m_scene->m_world->removeEntity(s.m_spheres[3]);
    ASSERT_EQ(s.m_simulation->getToiEvents().getSize(), 1);
    EXPECT_EQ(s.m_simulation->getToiEvents()[0].m_time, end + 0.001f);
    hkpEntity* entities[] = {s.m_spheres[0]};
    s.m_simulation->resetCollisionInformationForEntities(entities, 1, s.m_scene->m_world);
    EXPECT_EQ(s.m_simulation->getToiEvents().getSize(), 0);
}

TEST_F(hkpContinuousEventsTest, QueueGrowsPastItsSizeWithOneWarningPerStepAndLosesNothing)
{
    hkMessageRecorder recorder;
    QueuedEventScene s(3, 2);
    for (int round = 1; round <= 2; ++round)
    {
        const hkReal end = s.psiTime();
        for (int i = 0; i < 7; ++i) s.queue(i % 3, end - 0.001f * hkReal(i + 1));
        EXPECT_EQ(s.m_simulation->getToiEvents().getSize(), 7);
        EXPECT_EQ(s.m_scene->m_world->advanceTime(), HK_STEP_RESULT_SUCCESS);
        EXPECT_EQ(s.m_manager->m_offered.size(), size_t(7 * round));
        EXPECT_EQ(countMessages(recorder, hkpContinuousSimulation::TOI_QUEUE_FULL_WARNING_ID), size_t(round));
        s.m_scene->step();
    }
    const std::vector<hkMessageRecorder::Message> messages = recorder.messages();
    const auto warning = std::find_if(messages.begin(), messages.end(),
                                      [](const hkMessageRecorder::Message& m)
                                      { return m.id == hkpContinuousSimulation::TOI_QUEUE_FULL_WARNING_ID; });
    ASSERT_NE(warning, messages.end());
    EXPECT_EQ(warning->type, int(hkMessageHook::MESSAGE_WARNING));
    EXPECT_EQ(warning->text,
              "Toi event queue full, consider using HK_COLLIDABLE_QUALITY_DEBRIS for some objects or "
              "increase hkpWorldCinfo::m_sizeOfToiEventQueue");
}

TEST_F(hkpContinuousEventsTest, StepShortOfMemoryDuringAnImpactResumesOnceMemoryIsBack)
{
    hkMessageRecorder recorder;
    hkpTestFastBodyScene scene(hkpWorldCinfo::SIMULATION_TYPE_CONTINUOUS);
    scene.addWall(1.0f, hkVector4(0.0f, 0.0f, 0.0f));
    hkpRigidBody* sphere = scene.addSphere(0.1f, hkVector4(-1.0f, 0.0f, 0.0f), hkVector4(150.0f, 0.0f, 0.0f));
    hkpTestToiResourceMgr* manager = hkpTestToiResourceMgr::install(scene.m_world);
    manager->m_runOutOfMemoryOnce = true;
    hkpWorld* world = scene.m_world;

    EXPECT_EQ(world->stepDeltaTime(hkpTestBoxWorld::kDeltaTime),
              HK_STEP_RESULT_MEMORY_FAILURE_DURING_TOI_SOLVE);
    EXPECT_LT(world->getCurrentTime(), world->getCurrentPsiTime());
    const hkReal psi = world->getCurrentPsiTime();

    // The next step only finishes the failed one: the interval is collided again and its impacts handled.
    EXPECT_EQ(world->stepDeltaTime(hkpTestBoxWorld::kDeltaTime), HK_STEP_RESULT_SUCCESS);
    EXPECT_EQ(world->getCurrentPsiTime(), psi);
    EXPECT_EQ(world->getCurrentTime(), psi);
    EXPECT_EQ(hkMemory::getInstance().m_memoryState, hkUint32(hkMemory::MEMORY_STATE_OK));
    for (int i = 0; i < 30; ++i)
        EXPECT_EQ(world->stepDeltaTime(hkpTestBoxWorld::kDeltaTime), HK_STEP_RESULT_SUCCESS);
    EXPECT_LT(sphere->getPosition()(0), -0.025f);
    EXPECT_EQ(countMessages(recorder, hkpSimulation::MEMORY_FAILURE_WARNING_ID), 1u);
}

TEST_F(hkpContinuousEventsTest, QueuedImpactsOfABodyASubSolveMovedAreDroppedAndOthersStay)
{
    QueuedEventScene s(2, 250, true);
    s.m_manager->m_skipAll = false;
    const hkReal end = s.psiTime();
    s.queue(0, end - 0.008f);
    s.queue(0, end - 0.004f, true); // out of date once sphere 0 is solved at the earlier impact
    s.queue(1, end - 0.002f, true);
    s.queue(0, end, true); // stays queued, but goes with the solve too
    EXPECT_EQ(s.m_scene->m_world->advanceTime(), HK_STEP_RESULT_SUCCESS);

    const std::vector<hkpTestToiResourceMgr::Offered>& offered = s.m_manager->m_offered;
    ASSERT_EQ(offered.size(), 2u);
    EXPECT_EQ(offered[0].m_time, end - 0.008f);
    EXPECT_EQ(offered[1].m_time, end - 0.002f);
    EXPECT_TRUE(offered[1].m_entityA == s.m_spheres[1] || offered[1].m_entityB == s.m_spheres[1]);
    EXPECT_EQ(s.m_simulation->m_toiCounter, 2u);
    EXPECT_EQ(s.m_simulation->getToiEvents().getSize(), 0);
    // Everything the handling took from the stack area went back before the manager's end.
    EXPECT_EQ(s.m_manager->m_unbalancedStacks, 0);
    EXPECT_EQ(s.m_manager->m_ended, 2);
}
