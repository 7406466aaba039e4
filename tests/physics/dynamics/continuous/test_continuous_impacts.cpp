// Fast bodies through whole steps of the continuous simulation, against the discrete one as the control.
#include "physics/base/math/hkUFloat8.h"
#include "physics/constraint/contact/hkpSimpleContactConstraintAtom.h"
#include "physics/dynamics/collide/hkpCollisionEvents.h"
#include "physics/dynamics/collide/hkpDynamicsContactMgr.h"
#include "physics/dynamics/entity/hkpEntityListener.h"
#include "physics/dynamics/world/simulation/hkpContinuousSimulation.h"
#include "tests/support/hkTestMemory.h"
#include "tests/support/physics/continuous/hkpTestFastBodyScene.h"
#include "tests/support/physics/continuous/hkpTestToiResourceMgr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace
{
const int kDiscrete = hkpWorldCinfo::SIMULATION_TYPE_DISCRETE;
const int kContinuous = hkpWorldCinfo::SIMULATION_TYPE_CONTINUOUS;

hkpContinuousSimulation* continuousOf(hkpWorld* world)
{
    return dynamic_cast<hkpContinuousSimulation*>(world->getSimulation());
}
} // namespace

class hkpContinuousImpactTest : public ::testing::Test
{
protected:
    hkScopedTestMemory m_memory;
};

TEST_F(hkpContinuousImpactTest, FastSphereStaysInFrontOfAThinWallOnlyWithTheContinuousSimulation)
{
    // A sphere of radius 0.1 at 150 m/s (under the default maximum of 200) at a fixed wall; a flat wall
    // (no thickness) keeps an allowed penetration depth from its floored smallest extent.
    struct Case
    {
        int m_type;
        hkReal m_wallHalfThickness;
        bool m_passesThrough;
    };
    const Case cases[] = {
        {kDiscrete, 0.025f, true}, {kContinuous, 0.025f, false}, {kContinuous, 0.0f, false}};
    for (const Case& c : cases)
    {
        hkpTestFastBodyScene scene(c.m_type);
        scene.m_wall = scene.addBoxBody(hkVector4(c.m_wallHalfThickness, 1.0f, 1.0f),
                                        hkVector4(0.0f, 0.0f, 0.0f), hkVector4(0.0f, 0.0f, 0.0f), 0, 0.0f);
        hkpRigidBody* sphere =
            scene.addSphere(0.1f, hkVector4(-1.0f, 0.0f, 0.0f), hkVector4(150.0f, 0.0f, 0.0f));
        scene.step(30);
        const hkReal x = sphere->getPosition()(0);
        if (c.m_passesThrough)
        {
            EXPECT_GT(x, 0.0f) << "type " << c.m_type;
            continue;
        }
        EXPECT_LT(x, -c.m_wallHalfThickness) << "half thickness " << c.m_wallHalfThickness;
        EXPECT_GT(scene.m_wall->getCollidable()->m_allowedPenetrationDepth, 0.0f);
        EXPECT_GE(continuousOf(scene.m_world)->m_toiCounter, 1u);
    }
}

TEST_F(hkpContinuousImpactTest, HundredBulletsNoneTunnels)
{
    hkpTestFastBodyScene scene(kContinuous);
    scene.buildBullets();
    scene.step(30);
    EXPECT_EQ(scene.countTunnelled(), 0);
    hkpTestFastBodyScene control(kDiscrete);
    control.buildBullets();
    control.step(30);
    EXPECT_GT(control.countTunnelled(), 50);
}

namespace
{
// A column of five unit boxes on the ground, settled, and a box of half extent 0.25 at x = -4 aimed at
// the side of the fourth box at the given speed.
struct StackScene
{
    StackScene(int simulationType, hkReal speed) : m_scene(simulationType)
    {
        m_scene.addGround();
        for (int k = 0; k < 5; ++k)
            m_stack.push_back(
                m_scene.addBoxBody(hkVector4(0.5f, 0.5f, 0.5f), hkVector4(0.0f, 0.5f + hkReal(k), 0.0f),
                                   hkVector4(0.0f, 0.0f, 0.0f), hkpTestFastBodyScene::QUALITY_MOVING));
        m_scene.step(60);
        m_bullet =
            m_scene.addBoxBody(hkVector4(0.25f, 0.25f, 0.25f), hkVector4(-4.0f, 3.5f, 0.0f),
                               hkVector4(speed, 0.0f, 0.0f), hkpTestFastBodyScene::QUALITY_BULLET, 2.0f);
    }

    hkpTestFastBodyScene m_scene;
    std::vector<hkpRigidBody*> m_stack;
    hkpRigidBody* m_bullet;
};

// Caps the impulse of every time-of-impact contact, so that the response moves nothing.
class CapToiImpulse : public hkpCollisionListener
{
public:
    void contactPointAddedCallback(hkpContactPointAddedEvent& event) override
    {
        if (event.isToi() && event.m_contactPointProperties)
            event.m_contactPointProperties->m_maxImpulse = hkUFloat8::encode(1e-3f);
    }
    void contactPointConfirmedCallback(hkpContactPointConfirmedEvent&) override {}
    void contactPointRemovedCallback(hkpContactPointRemovedEvent&) override {}
    void contactProcessCallback(hkpContactProcessEvent&) override {}
};

bool sameBits(const hkTransform& a, const hkTransform& b)
{
    return std::memcmp(&a, &b, sizeof(hkTransform)) == 0;
}
} // namespace

TEST_F(hkpContinuousImpactTest, FourHundredBulletsInOneStepAllHandledPastTheQueueSizeWithOneWarning)
{
    hkMessageRecorder recorder;
    hkpWorldCinfo info = hkpTestFastBodyScene::worldCinfo(kContinuous);
    info.m_sizeOfToiEventQueue = 250;
    hkpTestFastBodyScene scene(info);
    // Fast enough that every sphere reaches the wall within the first step.
    scene.buildBullets(400, 130.0f, 190.0f);
    const char* stackBefore = m_memory.threadMemory().getStackCurrent();
    scene.step();
    // Everything the 400 sub-solves took from the stack area went back.
    EXPECT_EQ(m_memory.threadMemory().getStackCurrent(), stackBefore);
    hkpContinuousSimulation* simulation = continuousOf(scene.m_world);
    EXPECT_GE(simulation->m_toiCounter, 400u);
    const std::vector<hkMessageRecorder::Message> messages = recorder.messages();
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                            [](const hkMessageRecorder::Message& m)
                            { return m.id == hkpContinuousSimulation::TOI_QUEUE_FULL_WARNING_ID; }),
              1);
    scene.step(30);
    EXPECT_EQ(scene.countTunnelled(), 0);
}

TEST_F(hkpContinuousImpactTest, ImpactWhoseResponseMovesNothingLeavesBothBodiesAtTheirSweepEnds)
{
    CapToiImpulse cap;
    hkpTestFastBodyScene scenes[2] = {hkpTestFastBodyScene(kContinuous), hkpTestFastBodyScene(kDiscrete)};
    hkpRigidBody* spheres[2];
    for (int i = 0; i < 2; ++i)
    {
        scenes[i].addWall(1.0f, hkVector4(0.0f, 0.0f, 0.0f));
        spheres[i] = scenes[i].addSphere(0.1f, hkVector4(-1.0f, 0.0f, 0.0f), hkVector4(150.0f, 0.0f, 0.0f));
    }
    scenes[0].m_world->addCollisionListener(&cap);
    for (hkpTestFastBodyScene& scene : scenes) scene.step();
    EXPECT_EQ(continuousOf(scenes[0].m_world)->m_toiCounter, 1u);
    // The impact was handled, and the sphere is where the discrete step put it, on its sweep's end.
    EXPECT_TRUE(sameBits(spheres[0]->getTransform(), spheres[1]->getTransform()));
    EXPECT_TRUE(sameBits(scenes[0].m_wall->getTransform(), scenes[1].m_wall->getTransform()));
    scenes[0].m_world->removeCollisionListener(&cap);
}

TEST_F(hkpContinuousImpactTest, FastBoxIntoTheSideOfAStackDoesNotDriveTheLowerBoxesIntoTheGround)
{
    StackScene s(kContinuous, 80.0f);
    hkReal lowest = 10.0f;
    for (int i = 0; i < 120; ++i)
    {
        s.m_scene.step();
        for (int k = 0; k < 3; ++k)
            lowest = std::min(lowest, s.m_stack[size_t(k)]->getPosition()(1) - hkReal(k));
    }
    EXPECT_GE(continuousOf(s.m_scene.m_world)->m_toiCounter, 1u);
    // The bottom box's centre stays at its resting height (0.5) within the penetration the solver allows.
    EXPECT_GT(lowest, 0.5f - 0.05f);
    // The struck box was knocked out of the column: the fast box hit it instead of passing through.
    EXPECT_GT(s.m_stack[3]->getPosition()(0), 1.0f);
}

TEST_F(hkpContinuousImpactTest, EmptyScratchpadMovesOnlyTheBodiesOfTheImpact)
{
    // Two runs of one scene: one skips every event, one handles them with a 0-byte scratchpad. At the end
    // of the step of the first impact only the impact's own bodies differ.
    StackScene skipped(kContinuous, 80.0f);
    StackScene handled(kContinuous, 80.0f);
    hkpTestToiResourceMgr::install(skipped.m_scene.m_world)->m_skipAll = true;
    hkpTestToiResourceMgr* manager = hkpTestToiResourceMgr::install(handled.m_scene.m_world);
    manager->m_scratchpadSize = 0;
    for (int i = 0; i < 60 && manager->m_offered.empty(); ++i)
    {
        skipped.m_scene.step();
        handled.m_scene.step();
    }
    ASSERT_FALSE(manager->m_offered.empty());
    EXPECT_EQ(manager->m_unbalancedStacks, 0);
    for (size_t k = 0; k < handled.m_stack.size(); ++k)
    {
        const hkpEntity* box = handled.m_stack[k];
        bool inImpact = false;
        for (const hkpTestToiResourceMgr::Offered& o : manager->m_offered)
            inImpact = inImpact || o.m_entityA == box || o.m_entityB == box;
        if (inImpact) continue;
        EXPECT_TRUE(sameBits(handled.m_stack[k]->getTransform(), skipped.m_stack[k]->getTransform())) << k;
    }
    EXPECT_FALSE(sameBits(handled.m_bullet->getTransform(), skipped.m_bullet->getTransform()));
}

TEST_F(hkpContinuousImpactTest, SameContinuousScenesTwiceGiveTheSameBits)
{
    hkUint64 hashes[2][2];
    for (hkUint64(&h)[2] : hashes)
    {
        hkpTestFastBodyScene bullets(kContinuous);
        bullets.buildBullets();
        bullets.step(40);
        h[0] = bullets.hashAll();
        StackScene stack(kContinuous, 80.0f);
        stack.m_scene.step(60);
        h[1] = stack.m_scene.hashAll();
    }
    EXPECT_EQ(hashes[0][0], hashes[1][0]);
    EXPECT_EQ(hashes[0][1], hashes[1][1]);
}

// After a sub-solve the continuous simulation collides the bodies it moved over the rest of the step; their
// agents' stored separating planes describe the motion they had before, so every agent must run. A box
// leaving the ground stores a plane that lets the next step skip the pair; moved into the ground behind
// the world's back, as a sub-solve moves its bodies, its re-collision from the plane's own time finds the
// contact.
TEST_F(hkpContinuousImpactTest, ReCollidingBodiesAfterAnImpactRunsTheirAgentsWhateverTheirPlanes)
{
    hkpTestFastBodyScene scene(kContinuous);
    hkpRigidBody* ground = scene.addGround();
    hkpRigidBody* box = scene.addBoxBody(hkVector4(0.5f, 0.5f, 0.5f), hkVector4(0.0f, 0.55f, 0.0f),
                                         hkVector4(0.0f, 6.0f, 0.0f), hkpTestFastBodyScene::QUALITY_MOVING);
    scene.step();
    const hkpSimpleConstraintContactMgr* mgr =
        static_cast<const hkpSimpleConstraintContactMgr*>(box->findContactMgrTo(ground));
    ASSERT_NE(mgr, nullptr);
    ASSERT_EQ(mgr->getNumContactPoints(), 0);

    box->getMotion()->getMotionState()->setPosition(hkVector4(0.0f, 0.45f, 0.0f));
    hkpProcessCollisionInput& input = *scene.m_world->m_collisionInput;
    const hkpStepInfo saved = input.m_stepInfo;
    const hkReal planeTime = scene.m_world->getCurrentPsiTime();
    input.m_stepInfo = hkpStepInfo(planeTime, planeTime + hkpTestBoxWorld::kDeltaTime);
    hkpEntity* moved = box;
    continuousOf(scene.m_world)->collideEntitiesNarrowPhaseToi(&moved, 1, input);
    input.m_stepInfo = saved;
    EXPECT_GT(mgr->getNumContactPoints(), 0);
}
