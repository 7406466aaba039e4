// Boxes through the whole step: broad phase, agents, contact managers, island solve and sleeping.
#include <gtest/gtest.h>

#include "physics/dynamics/collide/hkpCollisionEvents.h"
#include "physics/dynamics/entity/hkpEntityListener.h"
#include "physics/dynamics/world/hkpSimulationIsland.h"
#include "physics/dynamics/world/listener/hkpWorldListeners.h"
#include "physics/dynamics/world/maintenance/hkpWorldMaintenanceMgr.h"
#include "physics/dynamics/world/simulation/hkpSimulation.h"
#include "tests/support/hkTestMemory.h"
#include "tests/support/physics/simulation/hkpTestBoxWorld.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace
{
// Half extents, so the boxes have edges of 1 and one lying on ground whose top is at height 0 has
// its centre at 0.5. The expected rest heights in the tests below follow from this.
const hkVector4 kUnitHalf(0.5f, 0.5f, 0.5f);

hkReal distance(const hkVector4& a, const hkVector4& b)
{
    hkVector4 d;
    d.setSub4(a, b);
    return d.length3();
}

// Takes the larger of the linear and the angular speed, so a single threshold rules out both
// sliding and spinning. The two have different units, which matters little since the value is only
// compared with small limits.
hkReal speed(const hkpRigidBody* body)
{
    return std::max(body->getLinearVelocity().length3(), body->getMotion()->m_angularVelocity.length3());
}

void buildPyramid(hkpTestBoxWorld& scene, int rows)
{
    scene.addGround();
    for (int r = 0; r < rows; ++r)
        for (int i = 0; i < rows - r; ++i)
            scene.addBox(kUnitHalf,
                         hkVector4(hkReal(i) - hkReal(rows - 1 - r) * 0.5f, 0.5f + hkReal(r), 0.0f));
}

// Counts callbacks per island and not per body: ten boxes that sleep as one island add 1 to
// m_deactivated. The world keeps a pointer to the counter, so it has to be removed from the world
// before it dies.
class ActivationCounter : public hkpIslandActivationListener
{
public:
    void islandActivatedCallback(hkpSimulationIsland*) override { ++m_activated; }
    void islandDeactivatedCallback(hkpSimulationIsland*) override { ++m_deactivated; }
    int m_activated = 0;
    int m_deactivated = 0;
};

// The stack of ten in a world that lets it sleep, its islands' activations counted, stepped for five
// seconds: long enough for it to fall asleep.
struct SleepingStackScene
{
    SleepingStackScene()
    {
        // Registered before the scene is built, so anything that happens while the boxes are added
        // is counted too. A test that later expects exactly one activation thereby also checks
        // that building caused none.
        scene.m_world->addIslandActivationListener(&counter);
        scene.buildScene(hkpTestBoxWorld::SCENE_STACK10);
        scene.step(5 * 60);
    }
    // The destructor's body runs before the members are destroyed. Without the removal the
    // counter, declared last, would die first and leave the world with a dangling listener while
    // it shuts down.
    ~SleepingStackScene() { scene.m_world->removeIslandActivationListener(&counter); }
    // Declared ahead of the counter and built with deactivation allowed. Both members exist before
    // the constructor's body runs, which is why the body can already register one with the other.
    hkpTestBoxWorld scene{hkpTestBoxWorld::sceneWorldCinfo(true)};
    ActivationCounter counter;
};
} // namespace

class hkpStepSceneTest : public ::testing::Test
{
protected:
    // As a fixture member it is built before the test body and destroyed after it, so the worlds
    // that tests keep as locals are gone before it goes.
    hkScopedTestMemory m_memory;
};

// The closed-form and stacking cases, run in a world of each simulation type: the continuous world must
// keep them although its boxes grow by their expansion in the broad phase and its step handles impacts.
class hkpStepSceneTypeTest : public ::testing::TestWithParam<int>
{
protected:
    // Can be static because gtest's GetParam() is static as well. It may be called only while a
    // parameterised test is running, not from a fixture shared by TEST_F tests.
    static hkpWorldCinfo worldCinfo(bool wantDeactivation = false)
    {
        hkpWorldCinfo info = hkpTestBoxWorld::sceneWorldCinfo(wantDeactivation);
        info.m_simulationType = hkInt8(GetParam());
        return info;
    }
    hkScopedTestMemory m_memory;
};

// Runs each TEST_P of this fixture twice, once per simulation type. The lambda gives each run a
// readable suffix in place of an index; gtest accepts only letters, digits and underscores there,
// and the names must differ.
INSTANTIATE_TEST_SUITE_P(SimulationTypes, hkpStepSceneTypeTest,
                         ::testing::Values(int(hkpWorldCinfo::SIMULATION_TYPE_DISCRETE),
                                           int(hkpWorldCinfo::SIMULATION_TYPE_CONTINUOUS)),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == hkpWorldCinfo::SIMULATION_TYPE_DISCRETE ? "Discrete"
                                                                                          : "Continuous";
                         });

TEST_P(hkpStepSceneTypeTest, DroppedBoxComesToRestOnAFixedBoxAndStaysThere)
{
    hkpTestBoxWorld scene(worldCinfo());
    scene.addGround();
    hkpRigidBody* box = scene.addBox(kUnitHalf, hkVector4(0.0f, 1.5f, 0.0f));
    // Starts above any height the box can reach, so the first step already replaces it. The
    // minimum over all steps catches a box that sinks into the ground and is pushed out again,
    // which the final position would hide.
    hkReal lowest = 10.0f;
    // The box falls 1 m, which takes about 0.45 s or 27 steps, and the remaining steps let it
    // settle. It lands at about 4.4 m/s and so covers some 0.07 m per step, more than the 0.02 m
    // of sinking allowed below: the contact has to act within the step in which the box arrives.
    for (int i = 0; i < 120; ++i)
    {
        scene.step();
        lowest = std::min(lowest, box->getPosition()(1));
    }
    EXPECT_GT(lowest, 0.5f - 0.02f);
    EXPECT_LT(speed(box), 1e-3f);
    // A copy, taken once the box is at rest. Five more seconds may move it by less than a
    // millimetre, which tells slow creep from the larger tolerance allowed for the rest height
    // itself.
    const hkVector4 settled = box->getPosition();
    scene.step(300);
    EXPECT_LT(distance(box->getPosition(), settled), 1e-3f);
    EXPECT_NEAR(box->getPosition()(1), 0.5f, 0.02f);
}

// A body given an infinite mass (inverse mass 0) is moved by neither gravity nor contacts: resting on the
// ground it stays there with a box dropped onto it, and in flight it keeps its velocity, whether or not
// it touches anything.
TEST_P(hkpStepSceneTypeTest, AnInfinitelyHeavyBodyTakesNoGravity)
{
    hkpTestBoxWorld scene(worldCinfo());
    scene.addGround();
    hkpRigidBody* heavy = scene.addBox(kUnitHalf, hkVector4(0.0f, 0.5f, 0.0f));
    hkpRigidBody* flying = scene.addBox(kUnitHalf, hkVector4(10.0f, 5.0f, 0.0f));
    scene.step(60);
    heavy->setMass(0.0f);
    flying->setMass(0.0f);
    // Replaces the whole velocity, including the fall speed gained during the first 60 steps.
    // Nothing may change it from here on, so the vertical part must stay at exactly 0.
    flying->setLinearVelocity(hkVector4(1.0f, 0.0f, 0.0f, 0.0f));
    heavy->activate();
    const hkVector4 rested = heavy->getPosition();
    // Read back and not assumed to be 5, because the body still had a finite mass during the first
    // 60 steps and fell.
    const hkReal height = flying->getPosition()(1);
    hkpRigidBody* dropped = scene.addBox(kUnitHalf, hkVector4(0.0f, 3.0f, 0.0f));
    scene.step(300);
    EXPECT_LT(distance(heavy->getPosition(), rested), 1e-4f);
    // Compared exactly: with an inverse mass of 0 neither gravity nor the impact of the dropped
    // box changes the velocity at all, so there is no rounding to allow for. The same holds for
    // the velocity and the height of the flying body below.
    EXPECT_EQ(heavy->getLinearVelocity().length3(), 0.0f);
    EXPECT_NEAR(dropped->getPosition()(1), 1.5f, 0.02f) << "the dropped box rests on the heavy one";
    EXPECT_EQ(flying->getLinearVelocity()(0), 1.0f);
    EXPECT_EQ(flying->getLinearVelocity()(1), 0.0f);
    EXPECT_EQ(flying->getPosition()(1), height);
    // 300 steps are 5 s, and at 1 m/s they carry the body from x = 10 to 15. The tolerance covers
    // the rounding of 300 additions.
    EXPECT_NEAR(flying->getPosition()(0), 15.0f, 0.01f);
}

TEST_P(hkpStepSceneTypeTest, SlidingBoxStopsWhereFrictionSays)
{
    // The friction of two 0.6 materials, as the contact stores it.
    const hkReal mu = 0.627f;
    const hkReal g = 9.81f;
    const hkReal v0 = 3.0f;
    hkpTestBoxWorld scene(worldCinfo());
    scene.addGround();
    hkpRigidBody* box = scene.addBox(kUnitHalf, hkVector4(0.0f, 0.5f, 0.0f));
    // Lets the contact with the ground form before the push, so friction acts from the first
    // sliding step. x0 is read afterwards, which keeps any movement while settling out of the
    // measured distance.
    scene.step(30);
    const hkReal x0 = box->getPosition()(0);
    box->setLinearVelocity(hkVector4(v0, 0.0f, 0.0f));
    // Friction slows the box by mu * g, about 6.15 m/s², so it stops after roughly 0.49 s or 30
    // steps. The other steps check that it then stays still.
    scene.step(180);
    EXPECT_LT(speed(box), 1e-3f);
    const hkReal travelled = box->getPosition()(0) - x0;
    // Work against friction gives v0² / (2 mu g) = 9 / 12.3, about 0.732 m, with 2% allowed either
    // way. The stored value of mu matters: 0.6 would predict 0.765 m, which is 4.5% longer and
    // outside the band.
    EXPECT_NEAR(travelled, v0 * v0 / (2.0f * mu * g), 0.02f * v0 * v0 / (2.0f * mu * g));
}

TEST_P(hkpStepSceneTypeTest, BouncingBoxNeverGainsEnergyFromBounceToBounce)
{
    hkpTestBoxWorld scene(worldCinfo());
    scene.addGround(100.0f);
    scene.m_ground->getMaterial().setRestitution(0.4f);
    hkpRigidBody* box = scene.addBox(kUnitHalf, hkVector4(0.0f, 3.0f, 0.0f), 1.0f, 0.6f, 0.4f);
    // Total energy (height above rest, motion and spin; the unit box's inertia is 1/6 on each axis) at the
    // top of every real bounce: an apex after the box fell faster than 0.5 m/s since the last one.
    auto energy = [box]()
    {
        const hkReal spin = box->getMotion()->m_angularVelocity.lengthSquared3();
        return 9.81f * (box->getPosition()(1) - 0.5f) + 0.5f * box->getLinearVelocity().lengthSquared3() +
               0.5f * spin / 6.0f;
    };
    std::vector<hkReal> apexEnergies;
    hkReal previousVy = 0.0f;
    hkReal fastestFall = 0.0f;
    for (int i = 0; i < 600; ++i)
    {
        scene.step();
        const hkReal vy = box->getLinearVelocity()(1);
        fastestFall = std::max(fastestFall, -vy);
        // An apex is the step at which the vertical velocity goes from positive to zero or below,
        // for example from 0.1 to -0.06. The start of the drop does not count since previousVy
        // begins at 0, and the small jitter of a resting box does not either since it never falls
        // faster than 0.5 m/s.
        if (previousVy > 0.0f && vy <= 0.0f && fastestFall > 0.5f)
        {
            apexEnergies.push_back(energy());
            // Reset so that the next apex needs a fast fall of its own.
            fastestFall = 0.0f;
        }
        previousVy = vy;
    }
    // With fewer than two apexes the loop below would compare nothing and the test would pass
    // without having checked anything.
    ASSERT_GE(apexEnergies.size(), 2u);
    // The box is released at rest 2.5 m above its rest height, so it starts with 9.81 * 2.5, about
    // 24.5, and the first impact must take some of that.
    EXPECT_LT(apexEnergies[0], 9.81f * 2.5f);
    for (size_t i = 1; i < apexEnergies.size(); ++i) EXPECT_LE(apexEnergies[i], apexEnergies[i - 1]) << i;
}

TEST_P(hkpStepSceneTypeTest, ColumnOfTenStandsForTwentySeconds)
{
    hkpTestBoxWorld scene(worldCinfo());
    scene.buildScene(hkpTestBoxWorld::SCENE_STACK10);
    hkpRigidBody* top = scene.m_dynamic.back();
    // One second for the column to close its gaps and settle. The drift over the next 20 s is
    // measured from this pose, so the initial settling does not use up the tolerance of 0.01.
    scene.step(60);
    const hkVector4 settled = top->getPosition();
    scene.step(20 * 60);
    EXPECT_LT(distance(top->getPosition(), settled), 0.01f);
    EXPECT_EQ(scene.countInPlace(0.02f), 10);
}

TEST_P(hkpStepSceneTypeTest, PyramidOfTenRowsStandsAndSleepsSoonAfterItRests)
{
    {
        // Deactivation is off in this world, so the pyramid is solved in every one of the 1200
        // steps and cannot pass by falling asleep. The inner scope destroys it before the second
        // world is built.
        hkpTestBoxWorld scene(worldCinfo());
        buildPyramid(scene, 10);
        scene.step(20 * 60);
        EXPECT_EQ(scene.countInPlace(0.02f), 55);
    }
    hkpTestBoxWorld scene(worldCinfo(true));
    buildPyramid(scene, 10);
    // Stays at -1 if the pyramid never sleeps. Otherwise the loop ends at the first step after
    // which all boxes sleep and stores its count from 1, so sleeping after the step with i = 89
    // gives 90 and the check for > 0 holds.
    int stepsToSleep = -1;
    for (int i = 0; i < 10 * 60 && stepsToSleep < 0; ++i)
    {
        scene.step();
        if (scene.allAsleep()) stepsToSleep = i + 1;
    }
    EXPECT_GT(stepsToSleep, 0);
    EXPECT_EQ(scene.countInPlace(0.02f), 55);
}

TEST_F(hkpStepSceneTest, RestingStackSleepsAndAnImpulseWakesItOnce)
{
    SleepingStackScene sleeping;
    hkpTestBoxWorld& scene = sleeping.scene;
    ActivationCounter& counter = sleeping.counter;
    ASSERT_TRUE(scene.allAsleep());
    // Ten boxes but one deactivation: touching boxes share an island, and the island sleeps as a
    // whole.
    EXPECT_EQ(counter.m_deactivated, 1);
    const hkVector4 before = scene.m_dynamic[9]->getPosition();
    scene.step(60);
    // Exactly zero and not merely small, since a sleeping island is not integrated and its
    // positions keep their bits.
    EXPECT_EQ(distance(scene.m_dynamic[9]->getPosition(), before), 0.0f);

    scene.m_dynamic[9]->applyLinearImpulse(hkVector4(0.0f, 0.5f, 0.0f));
    scene.step();
    EXPECT_FALSE(scene.allAsleep());
    // The impulse on the top box wakes the whole island in one go. Box by box waking, or a second
    // wake in the same step, would show as a higher count.
    EXPECT_EQ(counter.m_activated, 1);
    scene.step(5 * 60);
    EXPECT_TRUE(scene.allAsleep());
    // The counter is never reset, so this is the first sleep plus the one after the impulse. A
    // stack that woke and slept again in between would give 3.
    EXPECT_EQ(counter.m_deactivated, 2);
    EXPECT_EQ(scene.countInPlace(0.02f), 10);
}

// A sleeping stack is woken by what reaches it through the world: a box dropped onto it, and a box added
// resting on its top. Either way every box of the stack wakes with the newcomer, the newcomer comes to
// rest on top (its centre one box above the top box's), and the whole stack sleeps again.
TEST_F(hkpStepSceneTest, ASleepingStackWakesWhenABoxLandsOnItOrIsAddedOnTopAndSleepsAgain)
{
    struct Case
    {
        const char* name;
        hkReal height; // of the newcomer's centre above the top box's
    };
    // Centres 3 apart leave 2 m between the faces, a fall of about 0.64 s or 38 steps, which fits
    // in the 60 steps allowed for waking. Centres 1 apart make the faces touch from the start.
    const Case cases[] = {{"dropped from above", 3.0f}, {"added on top", 1.0f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SleepingStackScene sleeping;
        hkpTestBoxWorld& scene = sleeping.scene;
        ActivationCounter& counter = sleeping.counter;
        ASSERT_TRUE(scene.allAsleep());
        ASSERT_EQ(counter.m_deactivated, 1);
        // A copy, since addBox appends the newcomer to m_dynamic. The checks on the stack below
        // must cover only the ten original boxes.
        const std::vector<hkpRigidBody*> stack = scene.m_dynamic;
        const hkVector4 top = stack.back()->getPosition();

        hkpRigidBody* newcomer =
            scene.addBox(hkVector4(0.5f, 0.5f, 0.5f), hkVector4(top(0), top(1) + c.height, top(2)));
        bool stackWoke = false;
        for (int i = 0; i < 60 && !stackWoke; ++i)
        {
            scene.step();
            // Set to true again on each step and cleared by any box that still sleeps. The loop
            // therefore ends only when all ten are awake after the same step, not when each has
            // been awake at some time.
            stackWoke = true;
            for (const hkpRigidBody* body : stack) stackWoke &= body->isActive();
        }
        EXPECT_TRUE(stackWoke);
        EXPECT_GE(counter.m_activated, 1);
        // Woken together: the newcomer and the stack share one island.
        EXPECT_EQ(newcomer->getSimulationIsland(), stack.front()->getSimulationIsland());

        scene.step(5 * 60);
        EXPECT_TRUE(scene.allAsleep());
        // One for the stack's first sleep and one for the joint island. If the newcomer slept in
        // an island of its own, the count would be higher.
        EXPECT_EQ(counter.m_deactivated, 2);
        EXPECT_NEAR(newcomer->getPosition()(1), stack.back()->getPosition()(1) + 1.0f, 0.05f);
        EXPECT_NEAR(newcomer->getPosition()(0), top(0), 0.05f);
        // Every box of the stack stands where it stood.
        for (size_t i = 0; i < stack.size(); ++i)
            EXPECT_LT(distance(stack[i]->getPosition(), scene.m_startPositions[i]), 0.02f) << "box " << i;
    }
}

TEST_F(hkpStepSceneTest, TimeResetKeepsARestingStackAsARunWithoutReset)
{
    hkpTestBoxWorld withReset;
    hkpTestBoxWorld withoutReset;
    // The two worlds differ only in this limit, and it is set before the first step. The cast is
    // unchecked, so it relies on the world having been given the default maintenance manager. The
    // value lies far beyond the 68 s this world's clock reaches, so its time is never reset.
    static_cast<hkpDefaultWorldMaintenanceMgr*>(withoutReset.m_world->m_maintenanceMgr)->m_maxTimeValue =
        1e9f;
    withReset.buildScene(hkpTestBoxWorld::SCENE_STACK10);
    withoutReset.buildScene(hkpTestBoxWorld::SCENE_STACK10);
    // The world starts at 33 s: the reset comes after 30 s of steps.
    hkReal largestGap = 0.0f;
    hkReal largestSpeed = 0.0f;
    // 35 s of steps take the clock past 63 s, where the reset falls, with about 5 s left to show
    // any after-effect.
    for (int i = 0; i < 35 * 60; ++i)
    {
        withReset.step();
        withoutReset.step();
        for (size_t k = 0; k < withReset.m_dynamic.size(); ++k)
        {
            // Taken over every box and every step, so a jolt at the reset counts even if the stack
            // has recovered by the end.
            largestGap = std::max(largestGap, distance(withReset.m_dynamic[k]->getPosition(),
                                                       withoutReset.m_dynamic[k]->getPosition()));
            // The first second is left out because the boxes may still be settling then.
            if (i > 60) largestSpeed = std::max(largestSpeed, speed(withReset.m_dynamic[k]));
        }
    }
    // A clock that had run on would read about 68 s, so this shows that the reset really took
    // place. The next line shows that the other world had none, without which the comparison would
    // mean nothing.
    EXPECT_LT(withReset.m_world->getCurrentTime(), 63.0f);
    EXPECT_GT(withoutReset.m_world->getCurrentTime(), 63.0f);
    EXPECT_LT(largestGap, 1e-3f);
    EXPECT_LT(largestSpeed, 0.05f);
    EXPECT_EQ(withReset.countInPlace(0.02f), 10);
}

TEST_F(hkpStepSceneTest, Pyramid20IsBitIdenticalRunToRunAndMatchesItsGoldenHash)
{
    hkUint64 hashes[2];
    for (hkUint64& hash : hashes)
    {
        // A fresh world for each run, destroyed before the next begins, so the second run can
        // match only if no state carries over and nothing depends on where objects lie in memory.
        hkpTestBoxWorld scene;
        scene.buildScene(hkpTestBoxWorld::SCENE_PYRAMID20);
        scene.step(500);
        hash = scene.hashState();
    }
    // Checked apart from the golden value because the two failures differ: unequal runs mean the
    // step is not deterministic, while equal runs that miss the golden value mean the result
    // itself has changed.
    EXPECT_EQ(hashes[0], hashes[1]);
    // 500 steps of the 210-box pyramid; a change here is a change in the physics.
    const hkUint64 golden = 8847005604820612528ull;
    // The message prints the hash that was computed, which is the number to store if the change in
    // behaviour was intended.
    EXPECT_EQ(hashes[0], golden) << hashes[0];
}

TEST_F(hkpStepSceneTest, SmallStackAreaGivesTheSameBitsAsALargeOne)
{
    struct Case
    {
        int stackBytes; // 0: the fixture's large area
    };
    // The case with 0 has to stay first, because it sets the reference the others are compared
    // with. The smaller areas force more of the step's temporary buffers to come from elsewhere,
    // and that must not change a single bit of the result.
    const Case cases[] = {{0}, {16 * 1024}, {2 * 1024}, {256}};
    hkUint64 reference = 0;
    for (const Case& c : cases)
    {
        // Declared outside the inner block so that it outlives the scene that works in it. For the
        // case with 0 it holds one unused byte.
        std::vector<char> area(size_t(c.stackBytes > 0 ? c.stackBytes : 1));
        if (c.stackBytes > 0) m_memory.threadMemory().setStackArea(area.data(), c.stackBytes);
        hkUint64 hash;
        {
            hkpTestBoxWorld scene;
            buildPyramid(scene, 10);
            // Pushes the box at one end of the bottom row out of the pyramid's plane, so the
            // solver has sliding contacts and real motion to work on and not just a pyramid at
            // rest.
            scene.m_dynamic[0]->setLinearVelocity(hkVector4(0.0f, 0.0f, 2.0f));
            scene.step(120);
            hash = scene.hashState();
        }
        // Detached after the scene is gone and before the vector frees the bytes at the end of
        // this pass.
        if (c.stackBytes > 0) m_memory.threadMemory().setStackArea(nullptr, 0);
        if (c.stackBytes == 0)
            reference = hash;
        else
            EXPECT_EQ(hash, reference) << c.stackBytes;
    }
}

namespace
{
// Answers by the size of a single request and keeps no running total: with m_available at 100 a
// request for 100 bytes passes however often it is made, and one for 101 fails. Only the answer
// changes; the allocation itself is still that of hkMallocMemory.
class LimitedMemory : public hkMallocMemory
{
public:
    hkBool hasMemoryAvailable(int nbytes) override { return nbytes <= m_available; }
    int m_available = 1 << 30;
};
} // namespace

TEST_F(hkpStepSceneTest, PairsFoundWhileMemoryIsShortGetTheirAgentsOnceItReturns)
{
    hkMemory* previous = hkMemory::getInstancePtr();
    // Keeps the current manager alive while another one is installed. The new one is handed over
    // the same way: replaceInstance holds a reference of its own, so the creator's can be dropped
    // and the pointer stays usable as long as that manager is installed.
    previous->addReference();
    LimitedMemory* memory = new LimitedMemory();
    hkMemory::replaceInstance(memory);
    memory->removeReference();
    {
        hkpTestBoxWorld scene;
        scene.addGround();
        hkpRigidBody* box = scene.addBox(kUnitHalf, hkVector4(0.0f, 1.5f, 0.0f));
        // No room for new agents: the step that first finds the pair fails in collide.
        memory->m_available = 100;
        int failures = 0;
        hkReal psiAtFailure = 0.0f;
        // Stops at the first failure. The box falls only 1 m and would reach the ground after
        // about 27 steps, so the pair has to turn up well within the 60.
        for (int i = 0; i < 60 && failures == 0; ++i)
        {
            const hkpStepResult result = scene.m_world->stepDeltaTime(hkpTestBoxWorld::kDeltaTime);
            if (result == HK_STEP_RESULT_MEMORY_FAILURE_DURING_COLLIDE)
            {
                ++failures;
                // The clock has not advanced when collide fails, so this is the start of the
                // interval the next call must finish.
                psiAtFailure = scene.m_world->getCurrentPsiTime();
            }
        }
        ASSERT_EQ(failures, 1);
        memory->m_available = 1 << 30;
        // The resumed step repairs the missing agent and completes the failed interval once.
        EXPECT_EQ(scene.m_world->stepDeltaTime(hkpTestBoxWorld::kDeltaTime), HK_STEP_RESULT_SUCCESS);
        // Exactly one interval further: the failed step is completed and not followed by a second
        // one in the same call.
        EXPECT_FLOAT_EQ(scene.m_world->getCurrentPsiTime(), psiAtFailure + hkpTestBoxWorld::kDeltaTime);
        scene.step(120);
        // Without an agent for the pair the box would fall through the ground, so resting on it
        // shows that the agent was created after all.
        EXPECT_NEAR(box->getPosition()(1), 0.5f, 0.02f);
        EXPECT_LT(speed(box), 1e-3f);
    }
    hkMemory::replaceInstance(previous);
    previous->removeReference();
}

TEST_F(hkpStepSceneTest, MorePairsInOneStepThanTheListsStartWithAllGetAgents)
{
    hkpWorldCinfo info = hkpTestBoxWorld::sceneWorldCinfo();
    info.m_broadPhaseQuerySize = 4; // the update lists start with room for two pairs
    hkpTestBoxWorld scene(info);
    // Guards the premise of the test: with larger lists to start with, nothing would need to grow.
    ASSERT_EQ(scene.m_world->m_broadPhaseUpdateSize, 2);
    scene.addGround();
    // A layer of 36 boxes reaching the ground in the same step, each touching its neighbours too.
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j)
            scene.addBox(kUnitHalf, hkVector4(hkReal(i) * 1.01f, 0.8f, hkReal(j) * 1.01f));
    // The layer starts 0.3 m above the ground and lands after about 15 steps. The 36 pairs with
    // the ground alone are far more than the two there is room for, and a box whose pair was
    // dropped would fall through and miss the height checked below.
    scene.step(120);
    for (const hkpRigidBody* box : scene.m_dynamic) EXPECT_NEAR(box->getPosition()(1), 0.5f, 0.02f);
}

TEST_F(hkpStepSceneTest, EntityCollisionServicesKeepBodiesWhereTheyAre)
{
    struct Case
    {
        const char* name;
        int mode; // -1: collideEntitiesDiscrete with extra contacts, -2: resetCollisionInformation
    };
    // The negative modes exist only in this table and choose one of the direct calls below. The
    // others are flags passed on unchanged to reintegrateAndRecollideEntities.
    const Case cases[] = {
        {"extra contacts", -1},
        {"reset", -2},
        {"reintegrate", hkpSimulation::RR_MODE_REINTEGRATE},
        {"recollide",
         hkpSimulation::RR_MODE_RECOLLIDE_BROADPHASE | hkpSimulation::RR_MODE_RECOLLIDE_NARROWPHASE},
        {"all", hkpSimulation::RR_MODE_ALL},
    };
    for (const Case& c : cases)
    {
        hkpTestBoxWorld scene;
        scene.addGround();
        hkpRigidBody* box = scene.addBox(kUnitHalf, hkVector4(0.0f, 0.5f, 0.0f));
        box->setAngularVelocity(hkVector4(0.0f, 0.0f, 0.0f));
        scene.step(60);
        // A copy, while `after` below is a reference to the live transform. As a reference this
        // one would follow the body and the comparison would always hold.
        const hkTransform before = box->getTransform();
        // The calls take an array of entity pointers. The address of a hkpRigidBody pointer does
        // not convert to that, so a pointer of the base type is needed, and its address serves as
        // an array of one.
        hkpEntity* entity = box;
        hkpSimulation* simulation = scene.m_world->getSimulation();
        if (c.mode == -1)
            simulation->collideEntitiesDiscrete(&entity, 1, scene.m_world, scene.m_world->getStepInfo(),
                                                hkpSimulation::FIND_CONTACTS_EXTRA);
        else if (c.mode == -2)
        {
            simulation->resetCollisionInformationForEntities(&entity, 1, scene.m_world);
            EXPECT_FALSE(box->getCollidable()->m_boundingVolumeData.isValid()) << c.name;
        }
        else
            scene.m_world->reintegrateAndRecollideEntities(&entity, 1, c.mode);
        // Restored through the motion (rotation rebuilt from its quaternion): the same pose within rounding.
        const hkTransform& after = box->getTransform();
        for (int row = 0; row < 3; ++row)
        {
            EXPECT_NEAR(after.getTranslation()(row), before.getTranslation()(row), 1e-5f) << c.name;
            for (int column = 0; column < 3; ++column)
                EXPECT_NEAR(after.getRotation()(row, column), before.getRotation()(row, column), 1e-5f)
                    << c.name;
        }
        // The pose alone does not show that the collision state is still usable. Two more seconds
        // of steps do, after the reset in particular, where the box has to find its contacts
        // afresh.
        scene.step(120);
        EXPECT_NEAR(box->getPosition()(1), 0.5f, 0.02f) << c.name;
        EXPECT_LT(speed(box), 1e-3f) << c.name;
    }
}

namespace
{
// Used for both the world and a body: m_fromEntity counts the calls whose event names an entity as
// the source, which lets the test tell the two routes apart.
class ConfirmedCounter : public hkpCollisionListener
{
public:
    void contactPointAddedCallback(hkpContactPointAddedEvent&) override {}
    void contactPointRemovedCallback(hkpContactPointRemovedEvent&) override {}
    void contactProcessCallback(hkpContactProcessEvent&) override {}
    void contactPointConfirmedCallback(hkpContactPointConfirmedEvent& event) override
    {
        ++m_calls;
        if (event.m_callbackFiredFrom) ++m_fromEntity;
        // Copied because the event is only a reference for the length of the call. Pointers inside
        // the copy may be stale later, so the test compares them but does not follow them.
        m_last = event;
    }
    int m_calls = 0;
    int m_fromEntity = 0;
    hkpContactPointConfirmedEvent m_last;
};
} // namespace

TEST_F(hkpStepSceneTest, BouncingPointsAreConfirmedToTheWorldAndTheBodies)
{
    hkpTestBoxWorld scene;
    scene.addGround();
    scene.m_ground->getMaterial().setRestitution(0.4f);
    hkpRigidBody* box = scene.addBox(kUnitHalf, hkVector4(0.0f, 1.5f, 0.0f), 1.0f, 0.6f, 0.4f);
    ConfirmedCounter worldListener;
    ConfirmedCounter boxListener;
    scene.m_world->addCollisionListener(&worldListener);
    box->addCollisionListener(&boxListener);
    scene.step(60);
    EXPECT_GT(worldListener.m_calls, 0);
    // The box and the ground are the only pair, so each confirmation the world hears of must reach
    // the box as well, once.
    EXPECT_EQ(boxListener.m_calls, worldListener.m_calls);
    EXPECT_EQ(boxListener.m_fromEntity, boxListener.m_calls);
    ASSERT_NE(worldListener.m_last.m_contactData, nullptr);
    const hkpCollidable* a = worldListener.m_last.m_collidableA;
    const hkpCollidable* b = worldListener.m_last.m_collidableB;
    // Which body comes first in the pair is not fixed, so both orders are accepted.
    EXPECT_TRUE((a == box->getCollidable() && b == scene.m_ground->getCollidable()) ||
                (b == box->getCollidable() && a == scene.m_ground->getCollidable()));
    // Both listeners are declared after the scene and die before it, so they have to be taken off
    // while the world and the box still exist.
    box->removeCollisionListener(&boxListener);
    scene.m_world->removeCollisionListener(&worldListener);
}

TEST_F(hkpStepSceneTest, ABoxMovedWhileItStillTouchesTheGroundKeepsCollidingWithIt)
{
    // Each move ends where the box's bounds still overlap the ground's: the pair is never lost, and the
    // box must find the ground again from there.
    struct Case
    {
        const char* name;
        hkReal y;
        bool rotate;
    };
    const Case cases[] = {{"in place", 0.5f, false}, {"a little up", 0.55f, false}, {"turned", 0.52f, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        hkpTestBoxWorld scene;
        scene.addGround();
        hkpRigidBody* box = scene.addBox(kUnitHalf, hkVector4(0.0f, 0.5f, 0.0f));
        // Gives the box contacts with the ground before it is moved. The move then has to cope
        // with contact state that belongs to the old pose.
        scene.step(10);
        if (c.rotate)
            box->setPositionAndRotation(hkVector4(0.0f, c.y, 0.0f),
                                        hkQuaternion(hkVector4(0.0f, 1.0f, 0.0f), 0.3f));
        else
            box->setPosition(hkVector4(0.0f, c.y, 0.0f));
        // Follows the lowest point over all steps, so a box that drops into the ground and is
        // pushed back out fails even though its final height is right.
        hkReal lowest = 10.0f;
        for (int i = 0; i < 120; ++i)
        {
            scene.step();
            lowest = std::min(lowest, box->getPosition()(1));
        }
        EXPECT_GT(lowest, 0.5f - 0.02f);
        EXPECT_NEAR(box->getPosition()(1), 0.5f, 0.02f);
    }
}
