// The physics glue: the world it builds, the fixed-step loop with its accumulator and its two
// switches, and a start and stop that leave nothing of the physics library behind.
#include "engine/NEDebugOutput.h"
#include "engine/NEPhysicsGlue.h"
#include "physics/base/error/hkMessageHook.h"
#include "physics/base/memory/hkThreadMemory.h"
#include "physics/base/system/hkBaseSystem.h"
#include "physics/dispatch/hkpCollisionDispatcher.h"
#include "physics/dispatch/hkpCollisionInterface.h"
#include "physics/dynamics/world/hkpWorld.h"
#include "tests/support/NETempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

class PhysicsGlueTest : public ::testing::Test
{
protected:
    PhysicsGlueTest() : inside(dir.Path()) {}

    void SetUp() override
    {
        NEDebugOutput::GetInstance();
        glue = NEPhysicsGlue::Create();
        glue->Start(-9.8f);
    }
    void TearDown() override
    {
        NEPhysicsGlue::Destroy();
        NEDebugOutput::DestroyInstance();
    }

    std::vector<std::string> Log() const { return NESplitLines(dir.Read(NEDebugOutput::kFileName)); }

    NETempDir dir;
    NEScopedChdir inside;
    NEPhysicsGlue* glue = nullptr;
};

TEST_F(PhysicsGlueTest, StartBuildsTheEnginesWorldOverTheMainThreadsStackArea)
{
    EXPECT_EQ(Log(), std::vector<std::string>{"NEPhysicsGlue::Start()"});
    EXPECT_EQ(NEPhysicsGlue::Instance(), glue);
    ASSERT_NE(glue->memory, nullptr);
    EXPECT_TRUE(hkBaseSystem::isInitialized());
    const hkThreadMemory& thread = hkThreadMemory::getInstance();
    EXPECT_GE(thread.getStackEnd() - thread.getStackCurrent(), NEPhysicsGlue::kStackBytes - 16);

    const hkpWorld* world = NEPhysicsGlue::World();
    ASSERT_NE(world, nullptr);
    EXPECT_EQ(glue->enabled, 1);
    EXPECT_EQ(glue->accumulator, 0.0f);
    EXPECT_EQ(glue->reserved, nullptr);
    EXPECT_FLOAT_EQ(world->m_gravity(1), -9.8f);
    EXPECT_EQ(world->m_gravity(0), 0.0f);
    EXPECT_EQ(world->m_gravity(2), 0.0f);
    for (int axis = 0; axis < 3; ++axis)
    {
        EXPECT_EQ(world->m_broadPhaseExtents[0](axis), -5000.0f);
        EXPECT_EQ(world->m_broadPhaseExtents[1](axis), 5000.0f);
    }
    EXPECT_EQ(world->m_simulationType, hkpWorldCinfo::SIMULATION_TYPE_CONTINUOUS);
    EXPECT_EQ(world->m_dynamicsStepInfo.m_solverInfo.m_numSteps, 4);
    EXPECT_FLOAT_EQ(world->m_dynamicsStepInfo.m_solverInfo.m_tau, 0.6f);
    EXPECT_FLOAT_EQ(world->m_dynamicsStepInfo.m_solverInfo.m_damping, 1.0f);
    ASSERT_NE(world->m_collisionInput, nullptr);
    EXPECT_FLOAT_EQ(world->m_collisionInput->getTolerance(), 0.1f);
    EXPECT_EQ(NEPhysicsGlue::EntityCount(), 0);
    // The agents are registered: the pairs of the engine's shapes find theirs.
    const hkpCollisionDispatcher* dispatcher = world->m_collisionDispatcher;
    ASSERT_NE(dispatcher, nullptr);
    for (int type : {int(HK_SHAPE_BOX), int(HK_SHAPE_SPHERE), int(HK_SHAPE_MOPP)})
        EXPECT_NE(dispatcher->getCollisionAgentFuncs(HK_SHAPE_BOX, type, false).m_createFunc, nullptr)
            << type;

    glue->Start(3.0f); // a second start changes nothing
    EXPECT_EQ(NEPhysicsGlue::World(), world);
    EXPECT_EQ(Log().size(), 1u);
}

struct StepCase
{
    std::vector<float> frames;
    int steps;
    float carried;
};

TEST_F(PhysicsGlueTest, TheFixedStepRunsEveryWholeStepOfTheFrameAndCarriesTheRest)
{
    const StepCase cases[] = {
        {{0.05f}, 3, 0.00002f},
        {{0.01f}, 0, 0.01f},
        {{0.01666f}, 1, 0.0f},
        {{1.0f}, 60, 0.0004f},
        {{0.01f, 0.01f}, 1, 0.00334f},
        {{0.0f}, 0, 0.0f},
        {{0.008f, 0.008f, 0.008f}, 1, 0.00734f},
    };
    for (const StepCase& c : cases)
    {
        glue->accumulator = 0.0f;
        const int before = glue->stepsRun;
        int steps = 0;
        for (float frame : c.frames) steps += glue->Step(frame);
        EXPECT_EQ(steps, c.steps) << c.frames[0];
        EXPECT_EQ(glue->stepsRun - before, c.steps);
        EXPECT_NEAR(glue->accumulator, c.carried, 2e-6f) << c.frames[0];
    }
}

// The engine's own switch only stops stepping; the scripts' switch also forgets the carried time.
TEST_F(PhysicsGlueTest, ADisabledStepKeepsTheAccumulatorWhileSwitchingOffClearsIt)
{
    glue->Step(0.01f);
    glue->enabled = 0;
    EXPECT_EQ(glue->Step(0.5f), 0);
    EXPECT_FLOAT_EQ(glue->accumulator, 0.01f);
    glue->enabled = 1;
    EXPECT_EQ(glue->Step(0.01f), 1); // resumes from what was carried
    EXPECT_NEAR(glue->accumulator, 0.00334f, 2e-6f);

    glue->SetEnabled(false);
    EXPECT_EQ(glue->enabled, 0);
    EXPECT_EQ(glue->accumulator, 0.0f);
    EXPECT_EQ(glue->Step(0.5f), 0);
    EXPECT_EQ(glue->accumulator, 0.0f);
    glue->SetEnabled(true);
    EXPECT_EQ(glue->Step(0.01f), 0); // starts from an empty accumulator
    EXPECT_FLOAT_EQ(glue->accumulator, 0.01f);
}

// The library's messages go to the log as the library's handler formats them, a line each: a report, a
// warning with its id and text, and an error (whose stack trace follows it, also line by line).
TEST_F(PhysicsGlueTest, ThePhysicsLibrarysMessagesReachTheLog)
{
    hkMessageHook::send(hkMessageHook::MESSAGE_REPORT, 0x12u, "two\nlines", "a.cpp", 7);
    hkMessageHook::send(hkMessageHook::MESSAGE_WARNING, 0x53c94b6au, "body 3 has a mass of 2e+09", "b.cpp",
                        51);
    hkMessageHook::send(hkMessageHook::MESSAGE_ERROR, 0xabcdu, "the world could not allocate", "c.cpp", 9);
    const std::vector<std::string> log = Log();
    ASSERT_GE(log.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 5),
              (std::vector<std::string>{
                  "NEPhysicsGlue::Start()", "[Physics] a.cpp(7): [0x12] Report : 'two", "[Physics] lines'",
                  "[Physics] b.cpp(51): [0x53c94b6a] Warning : 'body 3 has a mass of 2e+09'",
                  "[Physics] c.cpp(9): [0xabcd] Error : 'the world could not allocate'"}));
    for (size_t i = 5; i < log.size(); ++i) EXPECT_EQ(log[i].rfind("[Physics] ", 0), 0u) << log[i];
}

TEST_F(PhysicsGlueTest, StopReleasesTheWorldAndQuitsTheBaseSystemOnce)
{
    glue->Stop();
    EXPECT_EQ(NEPhysicsGlue::World(), nullptr);
    EXPECT_EQ(glue->memory, nullptr);
    EXPECT_FALSE(hkBaseSystem::isInitialized());
    glue->Stop();
    EXPECT_EQ(Log(), (std::vector<std::string>{"NEPhysicsGlue::Start()", "NEPhysicsGlue::Stop()"}));
    // Stepping without a world only keeps time.
    EXPECT_EQ(glue->Step(0.05f), 3);
    // And the glue starts again.
    glue->Start(-1.0f);
    EXPECT_NE(NEPhysicsGlue::World(), nullptr);
}

} // namespace
