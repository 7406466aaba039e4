// A body that stops holding up sleeping bodies wakes them: a stack asleep on a platform falls as soon as
// the platform leaves the world (on its own, in a batch, or from a queue the locked world runs later), is
// moved away, takes a smaller shape, stops colliding with the stack by the filter, or is let go. Bodies
// that did not touch it sleep on.
#include <gtest/gtest.h>

#include "hkpWorldFilterTestUtil.h"

#include "physics/collide/shape/hkpBoxShape.h"
#include "physics/dynamics/world/hkpSimulationIsland.h"
#include "physics/dynamics/world/hkpWorldFilterModes.h"
#include "tests/support/hkTestMemory.h"
#include "tests/support/physics/simulation/hkpTestBoxWorld.h"

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace
{

enum class Support
{
    Fixed,
    Keyframed
};

enum class Removal
{
    Single,
    Batch,
    WhileLocked,
    // The platform stays in the world:
    MovedAway,      // set 40 m aside
    ShapeShrunk,    // a box of 0.1 m under the stack's middle
    FilteredOut,    // the filter disables the pair of it and the bottom box
    FilteredOutAll, // the same, the whole world's filter updated
    LetGo           // made dynamic: it falls with the stack
};

struct Case
{
    Support support;
    Removal removal;
    // Steps between the one that sent the scene to sleep and the removal: at 0 an island that has
    // just been marked asleep is still among the active ones, until the next step moves it.
    int stepsAsleep;
    const char* name;
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

// Where the semi-implicit integrator takes a body that starts at rest: after n steps of dt under g it
// has fallen g dt^2 n (n + 1) / 2.
hkReal freeFallDrop(int steps)
{
    const hkReal dt = hkpTestBoxWorld::kDeltaTime;
    return 9.81f * dt * dt * hkReal(steps) * hkReal(steps + 1) * 0.5f;
}

bool asleep(const hkpRigidBody* body)
{
    const hkpSimulationIsland* island = body->getSimulationIsland();
    return island && !island->isActive();
}

class RemovalWakesTest : public ::testing::TestWithParam<Case>
{
protected:
    hkScopedTestMemory m_memory;
    hkMessageRecorder m_messages;
};

TEST_P(RemovalWakesTest, AStackAsleepOnAPlatformThatGoesFallsFreelyAndAnotherSleepsOn)
{
    const Case c = GetParam();
    hkpWorldCinfo info = hkpTestBoxWorld::sceneWorldCinfo(true);
    hkpTestPairFilter* filter = new hkpTestPairFilter();
    info.m_collisionFilter = filter;
    hkpTestBoxWorld scene(info);
    filter->removeReference();
    scene.addGround();
    const hkVector4 slab(1.5f, 0.5f, 1.5f);
    const hkVector4 unit(0.5f, 0.5f, 0.5f);
    // Three boxes on the platform, their bottom at y = 10.5, far above the ground.
    hkpRigidBody* platform = nullptr;
    if (c.removal == Removal::LetGo)
    {
        // Made dynamic, then held: only a body that was dynamic can be let go.
        platform = scene.addBox(slab, hkVector4(0.0f, 10.0f, 0.0f));
        platform->setMotionType(c.support == Support::Fixed ? hkpMotion::MOTION_FIXED
                                                            : hkpMotion::MOTION_KEYFRAMED);
    }
    else if (c.support == Support::Fixed)
        platform = scene.addBox(slab, hkVector4(0.0f, 10.0f, 0.0f), 0.0f);
    else
        platform = scene.addKeyframedBox(slab, hkVector4(0.0f, 10.0f, 0.0f));
    std::vector<hkpRigidBody*> stack;
    for (int k = 0; k < 3; ++k) stack.push_back(scene.addBox(unit, hkVector4(0.0f, 11.0f + hkReal(k), 0.0f)));
    // A second platform with its own box, far from the first: nothing of it touches the first.
    scene.addBox(slab, hkVector4(20.0f, 10.0f, 0.0f), 0.0f);
    hkpRigidBody* elsewhere = scene.addBox(unit, hkVector4(20.0f, 11.0f, 0.0f));
    // A box on the ground, for the batch to take along.
    hkpRigidBody* bystander = scene.addBox(unit, hkVector4(-20.0f, 0.5f, 0.0f));

    for (int i = 0; i < 1200 && !scene.allAsleep(); ++i) scene.step();
    ASSERT_TRUE(scene.allAsleep()) << "the scene never settled";
    scene.step(c.stepsAsleep);
    ASSERT_TRUE(scene.allAsleep());
    std::vector<hkReal> before;
    for (const hkpRigidBody* body : stack) before.push_back(body->getPosition()(1));
    const hkVector4 elsewhereBefore = elsewhere->getPosition();

    hkpWorld* world = scene.m_world;
    switch (c.removal)
    {
        case Removal::Single:
            ASSERT_TRUE(world->removeEntity(platform));
            break;
        case Removal::Batch:
        {
            hkpEntity* leaving[] = {bystander, platform};
            world->removeEntityBatch(leaving, 2);
            EXPECT_EQ(bystander->getWorld(), nullptr);
            break;
        }
        case Removal::WhileLocked:
            world->lockCriticalOperations();
            EXPECT_FALSE(world->removeEntity(platform));
            EXPECT_NE(platform->getWorld(), nullptr) << "queued until the world is unlocked";
            world->unlockCriticalOperations();
            break;
        case Removal::MovedAway:
            platform->setPosition(hkVector4(-40.0f, 10.0f, 0.0f));
            break;
        case Removal::ShapeShrunk:
        {
            hkpBoxShape* small = new hkpBoxShape(hkVector4(0.1f, 0.1f, 0.1f), 0.0f);
            platform->setShape(small);
            small->removeReference();
            break;
        }
        case Removal::FilteredOut:
        case Removal::FilteredOutAll:
            for (const hkpRigidBody* box : stack)
                filter->setPair(platform->getCollidable(), box->getCollidable(), false);
            if (c.removal == Removal::FilteredOut)
                world->updateCollisionFilterOnEntity(platform, HK_UPDATE_FILTER_ON_ENTITY_FULL_CHECK,
                                                     HK_UPDATE_COLLECTION_FILTER_IGNORE_SHAPE_COLLECTIONS);
            else
                world->updateCollisionFilterOnWorld(HK_UPDATE_FILTER_ON_WORLD_FULL_CHECK,
                                                    HK_UPDATE_COLLECTION_FILTER_IGNORE_SHAPE_COLLECTIONS);
            break;
        case Removal::LetGo:
            platform->setMotionType(hkpMotion::MOTION_DYNAMIC);
            break;
    }
    const bool removed =
        c.removal == Removal::Single || c.removal == Removal::Batch || c.removal == Removal::WhileLocked;
    ASSERT_EQ(platform->getWorld() == nullptr, removed);

    const int steps = 60; // one second
    scene.step(steps);
    // The shrunk platform's top is 0.4 m under the stack: the stack lands on it.
    const hkReal drop = c.removal == Removal::ShapeShrunk ? 0.4f : freeFallDrop(steps);
    for (size_t k = 0; k < stack.size(); ++k)
    {
        if (c.removal != Removal::ShapeShrunk)
        {
            EXPECT_FALSE(asleep(stack[k])) << "box " << k;
        }
        EXPECT_NEAR(before[k] - stack[k]->getPosition()(1), drop, std::max(0.03f * drop, 0.02f))
            << "box " << k;
    }
    EXPECT_TRUE(asleep(elsewhere));
    EXPECT_EQ(elsewhere->getPosition()(1), elsewhereBefore(1));
}

const Case kCases[] = {
    {Support::Fixed, Removal::Single, 0, "FixedSingle"},
    {Support::Fixed, Removal::Batch, 0, "FixedBatch"},
    {Support::Fixed, Removal::WhileLocked, 0, "FixedWhileLocked"},
    {Support::Fixed, Removal::Single, 30, "FixedSingleLater"},
    {Support::Keyframed, Removal::Single, 0, "KeyframedSingle"},
    {Support::Keyframed, Removal::Batch, 0, "KeyframedBatch"},
    {Support::Keyframed, Removal::WhileLocked, 0, "KeyframedWhileLocked"},
    {Support::Keyframed, Removal::Single, 30, "KeyframedSingleLater"},
    {Support::Keyframed, Removal::Batch, 30, "KeyframedBatchLater"},
    {Support::Fixed, Removal::MovedAway, 0, "FixedMovedAway"},
    {Support::Fixed, Removal::MovedAway, 30, "FixedMovedAwayLater"},
    {Support::Keyframed, Removal::MovedAway, 30, "KeyframedMovedAwayLater"},
    {Support::Fixed, Removal::ShapeShrunk, 30, "FixedShapeShrunkLater"},
    {Support::Keyframed, Removal::ShapeShrunk, 0, "KeyframedShapeShrunk"},
    {Support::Fixed, Removal::FilteredOut, 30, "FixedFilteredOutLater"},
    {Support::Keyframed, Removal::FilteredOut, 0, "KeyframedFilteredOut"},
    {Support::Fixed, Removal::FilteredOutAll, 30, "FixedFilteredOutAllLater"},
    {Support::Fixed, Removal::LetGo, 30, "FixedLetGoLater"},
    {Support::Keyframed, Removal::LetGo, 0, "KeyframedLetGo"},
};

INSTANTIATE_TEST_SUITE_P(Supports, RemovalWakesTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info)
                         { return std::string(info.param.name); });

} // namespace
