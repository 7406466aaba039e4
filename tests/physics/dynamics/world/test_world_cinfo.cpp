/*
 * Pins the values a world description starts with and the operations that alter one: solver
 * presets, the world size and the in-place finishing of a loaded record. Each test fills its own
 * description, so no state passes between them. Values are compared exactly where the stored float
 * matters and within a few units in the last place where a decimal literal is enough.
 */
#include "hkpWorldTestUtil.h"

#include <cstring>

namespace
{
// Copies the bytes rather than casting the pointer, which would break the aliasing rules. Equal
// results mean the same float to the last bit, so 0.0f and -0.0f count as different.
hkUint32 bits(hkReal f)
{
    hkUint32 b;
    memcpy(&b, &f, 4);
    return b;
}
} // namespace

TEST(hkpWorldCinfoTest, DefaultsAreTheDocumentedOnes)
{
    hkpWorldCinfo info;
    EXPECT_EQ(info.getReferenceCount(), 1);
    EXPECT_FLOAT_EQ(info.m_gravity(1), -9.8f);
    EXPECT_EQ(info.m_gravity(3), 0.0f);
    EXPECT_EQ(info.m_broadPhaseQuerySize, 1024);
    EXPECT_EQ(info.m_solverVelocityLimit, 3.40282e38f);
    EXPECT_EQ(info.m_broadPhaseBorderMode, 0);
    EXPECT_EQ(info.m_broadPhaseExtents[0](0), -500.0f);
    EXPECT_EQ(info.m_broadPhaseExtents[1](2), 500.0f);
    EXPECT_EQ(info.m_broadPhaseExtents[1](3), 0.0f);
    EXPECT_FLOAT_EQ(info.m_collisionTolerance, 0.1f);
    EXPECT_EQ(info.m_collisionFilter, nullptr);
    EXPECT_EQ(info.m_convexListFilter, nullptr);
    EXPECT_EQ(info.m_qualityMaxLinearVelocity, 200.0f);
    EXPECT_EQ(info.m_sizeOfToiEventQueue, 250);
    EXPECT_EQ(bits(info.m_qualityMinDeltaTime), bits(0.033333335f));
    EXPECT_EQ(info.m_contactPointGeneration, 2);
    EXPECT_EQ(info.m_solverIterations, 4);
    EXPECT_EQ(info.m_solverMicroSteps, 1);
    EXPECT_FLOAT_EQ(info.m_snapCollisionToConvexEdgeThreshold, 0.524f);
    EXPECT_FLOAT_EQ(info.m_snapCollisionToConcaveEdgeThreshold, 0.698f);
    EXPECT_FLOAT_EQ(info.m_agentConfigDistance, 0.01f);
    EXPECT_EQ(info.m_agentConfigIterations, 20);
    EXPECT_TRUE(info.m_shouldActivateOnRigidBodyTransformChange);
    EXPECT_FLOAT_EQ(info.m_deactivationReferenceDistance, 0.02f);
    EXPECT_EQ(info.m_maxSectorsPerCollideTask, 4);
    EXPECT_EQ(info.m_maxEntriesPerToiCollideTask, 1);
    EXPECT_TRUE(info.m_wantDeactivation);
    EXPECT_EQ(info.m_simulationType, 2);
    EXPECT_TRUE(info.m_wantSimulationIslands);
    EXPECT_EQ(info.m_minDesiredIslandSize, 64);
    EXPECT_FLOAT_EQ(info.m_frameMarkerPsiSnap, 0.0001f);
}

TEST(hkpWorldCinfoTest, SolverPresetsSetIterationsTauAndDampingOnly)
{
    struct Case
    {
        int preset;
        int iterations;
        hkReal tau;
        hkReal damping;
    };
    // Out-of-range presets keep the values set beforehand.
    const Case cases[] = {{0, 7, 0.123f, 0.456f}, {1, 2, 0.3f, 0.9f}, {3, 2, 0.9f, 1.1f},
                          {5, 4, 0.6f, 1.0f},     {9, 8, 0.9f, 1.1f}, {10, 7, 0.123f, 0.456f},
                          {-1, 7, 0.123f, 0.456f}};
    for (const Case& c : cases)
    {
        hkpWorldCinfo info;
        info.m_solverIterations = 7;
        info.m_solverTau = 0.123f;
        info.m_solverDamping = 0.456f;
        // Starts at 3, not at the default 1, so a preset that also wrote the micro steps would be
        // caught.
        info.m_solverMicroSteps = 3;
        info.setupSolverInfo(c.preset);
        EXPECT_EQ(info.m_solverIterations, c.iterations) << "preset " << c.preset;
        EXPECT_EQ(info.m_solverTau, c.tau) << "preset " << c.preset;
        EXPECT_EQ(info.m_solverDamping, c.damping) << "preset " << c.preset;
        EXPECT_EQ(info.m_solverMicroSteps, 3) << "preset " << c.preset;
    }
}

TEST(hkpWorldCinfoTest, WorldSizeSetsAllFourLanesOfBothExtents)
{
    hkpWorldCinfo info;
    // A size of 10000 becomes -5000 and 5000. The w lanes take the same values, although the
    // default upper extent holds 0 there.
    info.setBroadPhaseWorldSize(10000.0f);
    for (int lane = 0; lane < 4; ++lane)
    {
        EXPECT_EQ(info.m_broadPhaseExtents[0](lane), -5000.0f);
        EXPECT_EQ(info.m_broadPhaseExtents[1](lane), 5000.0f);
    }
}

TEST(hkpWorldCinfoTest, FinishingALoadedRecordRepairsOnlyAZeroVelocityLimit)
{
    alignas(16) unsigned char storage[sizeof(hkpWorldCinfo)];
    hkpWorldCinfo* loaded = new (storage) hkpWorldCinfo();
    loaded->m_solverVelocityLimit = 0.0f;
    loaded->m_solverIterations = 11;
    hkFinishLoadedObjectFlag flag;
    // Runs the finishing constructor over the object already in the storage. The 11 iterations
    // must survive it, so it may not fill in defaults as the ordinary constructor does.
    new (storage) hkpWorldCinfo(flag);
    EXPECT_EQ(loaded->m_solverVelocityLimit, 3.40282e38f);
    EXPECT_EQ(loaded->m_solverIterations, 11);
    EXPECT_EQ(loaded->getReferenceCount(), 1);

    loaded->m_solverVelocityLimit = 0.0f;
    // With the flag cleared the same constructor must leave even a zero limit alone.
    flag.m_finishing = 0;
    new (storage) hkpWorldCinfo(flag);
    EXPECT_EQ(loaded->m_solverVelocityLimit, 0.0f);
}
