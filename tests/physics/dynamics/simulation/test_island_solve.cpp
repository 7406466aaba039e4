// The island solve's buffer layouts, build order and reports, driven through the hand-placed contact scene.
#include "tests/support/hkTestMemory.h"
#include "tests/support/physics/simulation/hkpTestContactScene.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
// Steps a four-row pyramid with the given stack area and answers the final state's hash.
hkUint64 pyramidHash(int stackBytes, int steps)
{
    hkScopedTestMemory memory(16, stackBytes);
    hkpTestContactScene scene;
    scene.buildPyramid(4);
    scene.m_dynamic[5]->getMotion()->setAngularVelocity(hkVector4(0.3f, -0.2f, 0.1f));
    for (int i = 0; i < steps; ++i) scene.step();
    return scene.hashState();
}

hkpConstraintInstance* fakeInstance(int i)
{
    return reinterpret_cast<hkpConstraintInstance*>(hkUlong(0x1000 + 16 * i));
}
} // namespace

TEST(IslandSolve, EveryBufferLayoutGivesTheSameBits)
{
    // A four-row pyramid: 10 bodies, 16 contacts of 4 points.
    hkpConstraintInfo totals;
    hkpConstraintInfoUtil::getContactCost(4, totals);
    totals.m_sizeOfSchemas *= 16;
    totals.m_numSolverElemTemps *= 16;
    const hkpSolverSetupUtil::SolverBufferSizes sizes = hkpSolverSetupUtil::getSolverBufferSizes(10, totals);
    const int a = sizes.m_accumulators;
    const int s = sizes.m_schemas;
    const hkUint64 reference = pyramidHash(1 << 20, 120);
    struct Layout
    {
        const char* name;
        int stackBytes;
    };
    const Layout layouts[] = {
        {"schemas continue in a second block after a goto", a + s / 2},
        {"only the temps in a block of their own", a + s + 48},
        {"everything in a second block", a / 2},
        {"no room for any schema in the first block", a + 64},
        {"no stack area", 0},
    };
    for (const Layout& l : layouts) EXPECT_EQ(pyramidHash(l.stackBytes, 120), reference) << l.name;
}

TEST(IslandSolve, HighPriorityConstraintsAreBuiltLast)
{
    hkScopedTestMemory memory;
    hkpTestContactScene scene;
    const int count = 300;
    hkpRigidBody* ground = scene.addGround(1000.0f);
    for (int i = 0; i < count; ++i)
        scene.addContact(scene.addBox(hkVector4(0.5f, 0.5f, 0.5f), hkVector4(2.0f * i, 0.5f, 0.0f)), ground);
    // Every contact capped far below its load, so that each reports its points in stream order.
    std::vector<int> order;
    for (int i = 0; i < count; ++i)
    {
        hkpConstraintInternal& record = scene.m_dynamic[i]->getConstraintsMaster()[0];
        record.m_constraint = fakeInstance(i);
        record.m_priority = (i % 7 == 3) ? 1 : 3;
        for (int p = 0; p < 4; ++p)
        {
            scene.m_pairs[i].m_atom->getProperties(p)->m_maxImpulse = 1;
            scene.m_pairs[i].m_atom->getProperties(p)->m_flags = 0; // a pair's cap is not looked at
        }
    }
    for (int i = 0; i < count; ++i)
        if (i % 7 == 3) order.push_back(i);
    for (int i = 0; i < count; ++i)
        if (i % 7 != 3) order.push_back(i);
    scene.step();
    ASSERT_EQ(scene.m_breachedConstraints.size(), size_t(4 * count));
    for (int i = 0; i < 4 * count; ++i)
        EXPECT_EQ(scene.m_breachedConstraints[i], fakeInstance(order[i / 4])) << i;
}

TEST(IslandSolve, RestingBodiesCountInactiveFramesUpToTheLimit)
{
    hkScopedTestMemory memory;
    hkpTestContactScene scene;
    scene.buildColumn(3);
    scene.stepFor(1.0f);
    const hkUint32 afterOneSecond = scene.m_lastInactiveFrames;
    EXPECT_GT(afterOneSecond, 0u);
    scene.stepFor(10.0f);
    EXPECT_EQ(scene.m_lastInactiveFrames, 64u); // stops at 64 however long they rest
    // A push on one body resets the island's count.
    scene.m_dynamic[1]->getMotion()->setLinearVelocity(hkVector4(2.0f, 0.0f, 0.0f));
    for (int i = 0; i < 4; ++i) scene.step();
    EXPECT_LT(scene.m_lastInactiveFrames, 64u);
}

TEST(IslandSolve, GoldenHashOfFiveHundredSteps)
{
    hkScopedTestMemory memory;
    hkpTestContactScene scene;
    scene.buildPyramid(5);
    scene.m_dynamic[7]->getMotion()->setLinearVelocity(hkVector4(0.5f, 0.0f, -0.25f));
    for (int i = 0; i < 500; ++i) scene.step();
    // A change here means the physics changed: check the change is intended, then update the value.
    EXPECT_EQ(scene.hashState(), 0xf0b9ee21fac1aa7full) << std::hex << scene.hashState();
}
