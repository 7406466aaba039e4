/*
 * Checks a world from construction to its last reference: the memory it takes, the parts and
 * derived solver values it builds, the description it hands back, and how it copes with bad values
 * or a part that cannot be made. Most of the work happens in the world's constructor and in the
 * release of its last reference, so the tests read the members between the two and the counters of
 * small listener doubles afterwards. The fixture's message recorder shows what was reported on the
 * way. A world is also finished in place from raw bytes, which takes a different path in and out
 * than new and removeReference.
 */
#include "hkpWorldTestUtil.h"

#include "physics/base/memory/hkMemoryClasses.h"
#include "physics/base/object/hkStatisticsCollector.h"
#include "physics/base/system/hkLoadedTypeRecord.h"
#include "physics/collide/filter/hkpNullCollisionFilter.h"
#include "physics/dispatch/hkpCollisionDispatcher.h"
#include "physics/dynamics/world/hkpWorldMemoryWatchDog.h"
#include "physics/dynamics/world/simulation/hkpMultiThreadedSimulation.h"

#include <cstring>

namespace
{
// Used where a tolerance would hide a change in the order of operations or in rounding: two floats
// pass when their 32 bits agree.
hkUint32 bits(hkReal f)
{
    hkUint32 b;
    memcpy(&b, &f, 4);
    return b;
}

// Keeps the count as well as the world passed in, so a test can tell a repeated callback from a
// missing one. Tests place it on the stack, and it has to outlive the world it listens to.
struct CountingDeletionListener : hkpWorldDeletionListener
{
    void worldDeletedCallback(hkpWorld* w) override
    {
        ++calls;
        world = w;
    }
    int calls = 0;
    hkpWorld* world = nullptr;
};

// Frees nothing; it exists so that a description can carry a watch dog whose reference count can
// be followed.
struct NullWatchDog : hkWorldMemoryWatchDog
{
    void freeMemory(hkpWorld*) override { ++calls; }
    int calls = 0;
};

// An application's own world class, larger than the thread memory's pooled sizes, so that its block
// reaches the memory manager with its memory class.
struct LargeWorld : hkpWorld
{
    explicit LargeWorld(const hkpWorldCinfo& info) : hkpWorld(info) {}
    char m_applicationData[10000] = {};
};

// Flattens the statistics calls into a list of strings: an opened group is "+" and its name, a
// closed one is "-", and chunks and child objects are the bare name. depth rises and falls with
// the groups and is 0 again when each one opened has been closed.
class RecordingCollector : public hkStatisticsCollector
{
public:
    void beginObject(const char* name, int, const void*) override
    {
        lines.push_back(std::string("+") + name);
        ++depth;
    }
    void addChunk(const char* name, int, const void*, int, int) override { lines.push_back(name); }
    void addChildObject(const char* name, const hkClass*, const void*) override { lines.push_back(name); }
    void endObject() override
    {
        lines.push_back("-");
        --depth;
    }
    std::vector<std::string> lines;
    int depth = 0;
};
} // namespace

// A world is made and freed with the world memory class (47), not the class of plain referenced objects.
TEST(hkpWorldMemory, TheWorldsBlockCarriesTheWorldMemoryClass)
{
    // Created outside the scope below because its call list is read after the thread memory and
    // the world are gone.
    hkRecordingMemory* recording = new hkRecordingMemory();
    {
        hkScopedThreadMemory thread(recording);
        hkMessageRecorder messages;
        LargeWorld* world = new LargeWorld(hkpTestEngineWorldCinfo());
        ASSERT_TRUE(world->isUsable());
        // The stored size has to be that of the derived class, not of hkpWorld, since the block
        // was allocated with the extra 10000 bytes.
        EXPECT_EQ(world->m_memSizeAndFlags, sizeof(LargeWorld));
        world->removeReference();
    }
    // Building a world makes other allocations too, so the world's own block is picked out by its
    // size.
    std::vector<hkRecordingMemory::Call> worldBlocks;
    for (const hkRecordingMemory::Call& call : recording->calls)
        if (call.nbytes == int(sizeof(LargeWorld))) worldBlocks.push_back(call);
    // One allocation and one release, in that order; the class is checked on both, because a block
    // has to go back under the class it was taken with.
    ASSERT_EQ(worldBlocks.size(), 2u);
    EXPECT_EQ(worldBlocks[0].op, 'a');
    EXPECT_EQ(worldBlocks[0].memClass, HK_MEMORY_CLASS_WORLD);
    EXPECT_EQ(worldBlocks[1].op, 'd');
    EXPECT_EQ(worldBlocks[1].memClass, HK_MEMORY_CLASS_WORLD);
    recording->removeReference();
}

TEST_F(hkpWorldTest, EngineWorldIsBuiltWithTheDocumentedState)
{
    // 50500 is the version the world expects; with another number the constructor reports an
    // error, and the empty message list below would fail.
    hkpWorld* world = new hkpWorld(hkpTestEngineWorldCinfo(), 50500);
    EXPECT_TRUE(world->isUsable());
    EXPECT_TRUE(m_messages.messages().empty());
    EXPECT_EQ(world->m_broadPhaseUpdateSize, 512);
    EXPECT_EQ(world->m_sizeOfToiEventQueue, 250);
    EXPECT_EQ(world->m_minDesiredIslandSize, 0u);
    ASSERT_NE(world->m_simulation, nullptr);
    // The two casts together pin the kind of simulation: continuous, but not the multithreaded
    // one.
    EXPECT_NE(dynamic_cast<hkpContinuousSimulation*>(world->m_simulation), nullptr);
    EXPECT_EQ(dynamic_cast<hkpMultiThreadedSimulation*>(world->m_simulation), nullptr);
    EXPECT_EQ(world->getCurrentTime(), 33.0f);
    EXPECT_EQ(world->getCurrentPsiTime(), 33.0f);
    EXPECT_EQ(bits(world->getStepInfo().m_endTime), bits(0.016666668f));
    EXPECT_EQ(world->getStepInfo().m_startTime, 0.0f);
    // The input must point at the world's own step info, not at a copy, so that later changes of
    // the step times are seen through it.
    EXPECT_EQ(world->m_collisionInput->m_worldStepInfo, &world->getStepInfo());
    EXPECT_NE(world->m_worldLock, nullptr);
    EXPECT_NE(world->m_islandDirtyListCriticalSection, nullptr);
    // These two locks are absent here, while the multithreaded world in the cinfo test below has
    // them.
    EXPECT_EQ(world->m_modifyConstraintCriticalSection, nullptr);
    EXPECT_EQ(world->m_propertyMasterLock, nullptr);
    EXPECT_EQ(world->m_multiThreadCheck.m_threadId, 0xFFFFFFD1u);
    EXPECT_EQ(world->m_pendingOperationQueueCount, 1);
    ASSERT_NE(world->m_collisionFilter, nullptr);
    EXPECT_NE(dynamic_cast<hkpNullCollisionFilter*>(world->m_collisionFilter), nullptr);
    EXPECT_EQ(world->m_collisionFilter->m_type, 1u);
    EXPECT_NE(world->m_convexListFilter, nullptr);
    ASSERT_NE(world->m_collisionDispatcher, nullptr);
    EXPECT_EQ(world->m_collisionInput->m_dispatcher, world->m_collisionDispatcher);
    // The cast selects the base class the input stores; with several bases its address can differ
    // from that of the filter object itself.
    EXPECT_EQ(world->m_collisionInput->m_filter,
              static_cast<const hkpShapeCollectionFilter*>(world->m_collisionFilter));
    EXPECT_EQ(world->m_collisionInput->m_collisionQualityInfo,
              world->m_collisionDispatcher->getCollisionQualityInfo(0));
    // The mask of a shape type includes at least its own bit. Other bits are masked off, so they
    // may be set.
    EXPECT_EQ(world->getShapeTypeMask(HK_SHAPE_BOX) & (1u << HK_SHAPE_BOX), 1u << HK_SHAPE_BOX);

    // The fixed body is the first entity, in the fixed island, which is in neither list.
    ASSERT_NE(world->getFixedRigidBody(), nullptr);
    // The fixed body takes uid 0, and the last uid handed out is still 0, so no other entity has
    // been numbered yet.
    EXPECT_EQ(world->getFixedRigidBody()->getUid(), 0u);
    EXPECT_EQ(world->m_lastEntityUid, 0u);
    EXPECT_EQ(world->getFixedRigidBody()->getSimulationIsland(), world->getFixedIsland());
    EXPECT_EQ(world->getFixedRigidBody()->getReferenceCount(), 1);
    // This index marks an island that is in no list; the shared island of a world without islands
    // has 0, its place in the active list.
    EXPECT_EQ(world->getFixedIsland()->m_storageIndex, 0xffff);
    EXPECT_TRUE(world->getActiveSimulationIslands().isEmpty());

    // The 32-bit conversion of a 10000 cube: same scale and offsets on x, y and z, w lanes 0.
    const hkpCollisionInput::Aabb32Info& conv = world->m_collisionInput->m_aabb32Info;
    // The scale is 2147352576 / 10000, about 214735 steps per unit. The high offset adds the size
    // of one step, about 0.0000047, which is smaller than the spacing of single-precision floats
    // near 5000 (about 0.0005), so it rounds back to 5000.
    for (int axis = 0; axis < 3; ++axis)
    {
        EXPECT_EQ(conv.m_bitScale(axis), 2147352576.0f / 10000.0f);
        EXPECT_EQ(conv.m_bitOffsetLow(axis), 5000.0f);
        EXPECT_EQ(conv.m_bitOffsetHigh(axis), 5000.0f + 10000.0f * 4.656897e-10f);
    }
    EXPECT_EQ(conv.m_bitScale(3), 0.0f);
    EXPECT_EQ(conv.m_bitOffsetLow(3), 0.0f);
    world->removeReference();
}

TEST_F(hkpWorldTest, SolverInformationAndDeactivationClassesAreBitExact)
{
    // The deactivation distance is left at its default of 0.02, from which the squared distances
    // below follow.
    hkpWorldCinfo info;
    info.setupSolverInfo(hkpWorldCinfo::SOLVER_TYPE_2ITERS_HARD);
    info.m_solverMicroSteps = 2;
    info.m_gravity.setZero4();
    hkpWorld* zeroGravity = new hkpWorld(info);
    // Gravity along z with length 9.81: the classes must depend on its length and not on its
    // direction, or they would differ from those of the world without gravity.
    info.m_gravity.set(0.0f, 0.0f, -9.81f);
    hkpWorld* standard = new hkpWorld(info);

    const hkpSolverInfo& a = zeroGravity->m_dynamicsStepInfo.m_solverInfo;
    const hkpSolverInfo& b = standard->m_dynamicsStepInfo.m_solverInfo;
    EXPECT_EQ(a.m_numSteps, 2);
    EXPECT_EQ(a.m_invNumSteps, 0.5f);
    EXPECT_EQ(a.m_numMicroSteps, 2);
    EXPECT_EQ(a.m_invNumMicroSteps, 0.5f);
    EXPECT_EQ(a.m_tau, 0.9f);
    // Derived values are compared bit for bit with the same single-precision expression: 0.9 / 2
    // here, and 1.1 / 0.9 for the quotient below.
    EXPECT_EQ(bits(a.m_halfTau), bits(0.45f));
    EXPECT_EQ(a.m_damping, 1.1f);
    EXPECT_EQ(bits(a.m_dampingDivTau), bits(1.1f / 0.9f));
    EXPECT_EQ(a.m_unitScale, 1.0f);
    // A world without gravity uses 9.81 for its classes.
    EXPECT_EQ(memcmp(a.m_deactivationClasses, b.m_deactivationClasses, sizeof(a.m_deactivationClasses)), 0);

    // The first two classes share one huge slow factor and a blend of 1, unlike class 3 below,
    // whose factor is 0.04.
    for (int c = 0; c < 2; ++c)
    {
        EXPECT_EQ(a.m_deactivationClasses[c].m_slowBlend, 1.0f);
        EXPECT_EQ(bits(a.m_deactivationClasses[c].m_slowFactor), bits(2.1267625e37f));
    }
    // D = 0.02: (0.0004, 0.0064) in single precision; the halves square the upper 16 bits.
    const hkpSolverInfo::DeactivationInfo& d = a.m_deactivationClasses[3];
    EXPECT_EQ(bits(d.m_distanceSq[0]), bits(0.02f * 0.02f));
    EXPECT_EQ(bits(d.m_distanceSq[1]), bits(0.08f * 0.08f));
    // Keeps the sign, the exponent and the top 7 mantissa bits of a float by dropping its lower 16
    // bits, which cuts the value towards zero instead of rounding it.
    auto half = [](hkReal f) { return hkUint16(hkInt32(bits(f)) >> 16); };
    // Puts the 16 bits back on top with zeros below, giving the float that the shortened form
    // stands for.
    auto unhalf = [](hkUint16 h)
    {
        const hkUint32 v = hkUint32(h) << 16;
        hkReal f;
        memcpy(&f, &v, 4);
        return f;
    };
    // Twice the distances 0.02 and 0.08, shortened before they are squared; the square is then
    // shortened again. Squaring the full floats and shortening once could give a different last
    // bit.
    const hkReal h2 = unhalf(half(0.04f)), h8 = unhalf(half(0.16f));
    EXPECT_EQ(d.m_halfDistanceSq[0], half(h2 * h2));
    EXPECT_EQ(d.m_halfDistanceSq[1], half(h8 * h8));
    // 0.017 * 9.81 is about 0.167, so the inverse is about 6.0. The slow factor on the next line
    // is 0.008 / 0.2 = 0.04.
    EXPECT_EQ(bits(d.m_velocityThresholdInv), bits(1.0f / (0.017f * 9.81f)));
    EXPECT_EQ(bits(d.m_slowFactor), bits((0.5f * 0.016f) / 0.2f));
    zeroGravity->removeReference();
    standard->removeReference();
}

TEST_F(hkpWorldTest, GetCinfoReturnsEveryValueTheWorldWasBuiltWith)
{
    // Values are chosen away from the known defaults, such as 333 for a query size of 1024, so a
    // field that getCinfo forgets shows up as a default in the output. A new field of the
    // description needs a line here and a matching check below.
    hkpWorldCinfo in;
    // The w lane is written as well because the vectors are compared as raw bytes, all four lanes
    // included.
    in.m_gravity.set(1.0f, -2.0f, 3.0f, 0.0f);
    in.m_broadPhaseQuerySize = 333;
    in.m_solverVelocityLimit = 77.0f;
    in.m_broadPhaseBorderMode = hkpWorldCinfo::BROADPHASE_BORDER_DO_NOTHING;
    in.m_broadPhaseExtents[0].set(-10.0f, -20.0f, -30.0f, 0.0f);
    in.m_broadPhaseExtents[1].set(10.0f, 20.0f, 30.0f, 0.0f);
    in.m_collisionTolerance = 0.05f;
    hkpNullCollisionFilter* filter = new hkpNullCollisionFilter();
    in.m_collisionFilter = filter;
    in.m_qualityMaxLinearVelocity = 123.0f;
    in.m_sizeOfToiEventQueue = 17;
    in.m_qualityMinDeltaTime = 0.05f;
    NullWatchDog* watchDog = new NullWatchDog();
    in.m_memoryWatchDog = watchDog;
    in.m_broadPhaseNumMarkers = 0;
    in.m_contactPointGeneration = 1;
    in.m_solverTau = 0.7f;
    in.m_solverDamping = 0.8f;
    in.m_solverIterations = 6;
    in.m_solverMicroSteps = 3;
    in.m_solverFlag = true;
    in.m_snapCollisionToConvexEdgeThreshold = 0.3f;
    in.m_snapCollisionToConcaveEdgeThreshold = 0.4f;
    in.m_enableToiWeldRejection = true;
    in.m_collisionInputOption = true;
    in.m_agentConfigDistance = 0.2f;
    in.m_agentConfigIterations = 9;
    in.m_deactivationCounters[0] = 1;
    in.m_deactivationCounters[1] = 2;
    in.m_deactivationCounters[2] = 3;
    in.m_shouldActivateOnRigidBodyTransformChange = false;
    in.m_deactivationReferenceDistance = 0.05f;
    in.m_toiCollisionResponseRotateNormal = 0.3f;
    in.m_maxSectorsPerCollideTask = 7;
    in.m_processToisMultithreaded = false;
    in.m_maxEntriesPerToiCollideTask = 5;
    in.m_wantDeactivation = false;
    in.m_simulationType = hkpWorldCinfo::SIMULATION_TYPE_MULTITHREADED;
    in.m_wantSimulationIslands = true;
    in.m_minDesiredIslandSize = 12;
    in.m_processActionsInSingleThread = false;
    in.m_frameMarkerPsiSnap = 0.5f;

    hkpWorld* world = new hkpWorld(in);
    // One reference belongs to the test and one to the world. The test keeps its own so that it
    // can read the counts after the world has gone.
    EXPECT_EQ(filter->getReferenceCount(), 2);
    EXPECT_EQ(watchDog->getReferenceCount(), 2);
    hkpWorldCinfo out;
    world->getCinfo(out);
    EXPECT_EQ(memcmp(&out.m_gravity, &in.m_gravity, 16), 0);
    EXPECT_EQ(out.m_broadPhaseQuerySize, 333);
    EXPECT_EQ(out.m_solverVelocityLimit, 77.0f);
    EXPECT_EQ(out.m_broadPhaseBorderMode, 3);
    // Both extents at once: two vectors of 16 bytes.
    EXPECT_EQ(memcmp(out.m_broadPhaseExtents, in.m_broadPhaseExtents, 32), 0);
    EXPECT_EQ(out.m_collisionTolerance, 0.05f);
    EXPECT_EQ(out.m_collisionFilter, filter);
    // The description left this filter null, so what comes back is the one the world supplied for
    // itself.
    EXPECT_EQ(out.m_convexListFilter, world->m_convexListFilter);
    EXPECT_EQ(out.m_qualityMaxLinearVelocity, 123.0f);
    EXPECT_EQ(out.m_sizeOfToiEventQueue, 17);
    EXPECT_EQ(out.m_qualityMinDeltaTime, 0.05f);
    EXPECT_EQ(out.m_memoryWatchDog, watchDog);
    EXPECT_EQ(out.m_broadPhaseNumMarkers, 0);
    EXPECT_EQ(out.m_contactPointGeneration, 1);
    EXPECT_EQ(out.m_solverTau, 0.7f);
    EXPECT_EQ(out.m_solverDamping, 0.8f);
    EXPECT_EQ(out.m_solverIterations, 6);
    EXPECT_EQ(out.m_solverMicroSteps, 3);
    EXPECT_TRUE(out.m_solverFlag);
    EXPECT_EQ(out.m_snapCollisionToConvexEdgeThreshold, 0.3f);
    EXPECT_EQ(out.m_snapCollisionToConcaveEdgeThreshold, 0.4f);
    EXPECT_TRUE(out.m_enableToiWeldRejection);
    EXPECT_TRUE(out.m_collisionInputOption);
    EXPECT_EQ(out.m_agentConfigDistance, 0.2f);
    EXPECT_EQ(out.m_agentConfigIterations, 9);
    EXPECT_EQ(out.m_deactivationCounters[0], 1);
    EXPECT_EQ(out.m_deactivationCounters[1], 2);
    EXPECT_EQ(out.m_deactivationCounters[2], 3);
    EXPECT_FALSE(out.m_shouldActivateOnRigidBodyTransformChange);
    EXPECT_EQ(out.m_deactivationReferenceDistance, 0.05f);
    EXPECT_EQ(out.m_toiCollisionResponseRotateNormal, 0.3f);
    EXPECT_EQ(out.m_maxSectorsPerCollideTask, 7);
    EXPECT_FALSE(out.m_processToisMultithreaded);
    EXPECT_EQ(out.m_maxEntriesPerToiCollideTask, 5);
    EXPECT_FALSE(out.m_wantDeactivation);
    EXPECT_EQ(out.m_simulationType, 3);
    EXPECT_TRUE(out.m_wantSimulationIslands);
    EXPECT_EQ(out.m_minDesiredIslandSize, 12);
    EXPECT_FALSE(out.m_processActionsInSingleThread);
    EXPECT_EQ(out.m_frameMarkerPsiSnap, 0.5f);
    // The multithreaded world has all four locks.
    EXPECT_NE(world->m_modifyConstraintCriticalSection, nullptr);
    EXPECT_NE(world->m_propertyMasterLock, nullptr);
    world->removeReference();
    // The output description is still alive here and still points at the filter, so a count of 1
    // also shows that it holds no reference of its own.
    EXPECT_EQ(filter->getReferenceCount(), 1);
    EXPECT_EQ(watchDog->getReferenceCount(), 1);
    filter->removeReference();
    watchDog->removeReference();
}

TEST_F(hkpWorldTest, EmptyWorldFiresWorldDeletedOnceAndReleasesEverything)
{
    CountingDeletionListener listener;
    hkpWorld* world = new hkpWorld(hkpTestEngineWorldCinfo());
    world->addWorldDeletionListener(&listener);
    // Drops the last reference, so the destructor runs before this call returns and the count can
    // be read straight after it.
    world->removeReference();
    EXPECT_EQ(listener.calls, 1);
    EXPECT_EQ(listener.world, world);
}

TEST_F(hkpWorldTest, WorldWithoutIslandsSharesOneIslandAndNeverDeactivates)
{
    hkpWorldCinfo info;
    info.m_wantSimulationIslands = false;
    // Deactivation is asked for on purpose: without separate islands the world has to turn the
    // request off.
    info.m_wantDeactivation = true;
    hkpWorld* world = new hkpWorld(info);
    EXPECT_FALSE(world->m_wantDeactivation);
    ASSERT_EQ(world->getActiveSimulationIslands().getSize(), 1);
    // The island exists before any entity is added, and both bodies must join this one instead of
    // bringing their own.
    hkpSimulationIsland* shared = world->getActiveSimulationIslands()[0];
    EXPECT_EQ(shared->m_storageIndex, 0);

    hkpRigidBody* a = makeBody();
    hkpRigidBody* b = makeBody();
    world->addEntity(a);
    world->addEntity(b);
    EXPECT_EQ(a->getSimulationIsland(), shared);
    EXPECT_EQ(b->getSimulationIsland(), shared);
    // The request has no effect, since putting the shared island to sleep would stop every body in
    // it.
    a->deactivate();
    EXPECT_TRUE(a->isActive());
    // The bodies are still in the world when it goes. It has to take them out and give back its
    // references, which leaves each with the test's own one and no world pointer.
    world->removeReference();
    EXPECT_EQ(a->getReferenceCount(), 1);
    EXPECT_EQ(a->getWorld(), nullptr);
    a->removeReference();
    b->removeReference();
}

TEST_F(hkpWorldTest, BadConstructionValuesAreReportedAndReplaced)
{
    struct Case
    {
        const char* name;
        void (*change)(hkpWorldCinfo&);
        hkUint32 id;
    };
    // Each case spoils one value of an otherwise default description, which lets the checks below
    // expect the defaults in every case.
    const Case cases[] = {
        {"simulation type 0", [](hkpWorldCinfo& i) { i.m_simulationType = 0; },
         hkpWorld::INVALID_SIMULATION_TYPE_ID},
        {"simulation type 7", [](hkpWorldCinfo& i) { i.m_simulationType = 7; },
         hkpWorld::INVALID_SIMULATION_TYPE_ID},
        {"iterations 0", [](hkpWorldCinfo& i) { i.m_solverIterations = 0; },
         hkpWorld::INVALID_SOLVER_VALUE_ID},
        {"micro steps 0", [](hkpWorldCinfo& i) { i.m_solverMicroSteps = 0; },
         hkpWorld::INVALID_SOLVER_VALUE_ID},
        {"flat extents", [](hkpWorldCinfo& i) { i.m_broadPhaseExtents[1](1) = i.m_broadPhaseExtents[0](1); },
         hkpWorld::INVALID_EXTENTS_ID},
    };
    for (const Case& c : cases)
    {
        // The fixture's recorder lives through the whole loop, so reports of the previous case
        // would otherwise be counted again.
        m_messages.clear();
        hkpWorldCinfo info;
        c.change(info);
        hkpWorld* world = new hkpWorld(info);
        EXPECT_EQ(messagesWithId(c.id).size(), 1u) << c.name;
        hkpWorldCinfo out;
        world->getCinfo(out);
        EXPECT_EQ(out.m_simulationType, 2) << c.name;
        EXPECT_EQ(out.m_solverIterations, 4) << c.name;
        EXPECT_EQ(out.m_solverMicroSteps, 1) << c.name;
        // In the flat case the upper y was set to -500, equal to the lower one, and must be back
        // at 500.
        EXPECT_EQ(out.m_broadPhaseExtents[1](1), 500.0f) << c.name;
        const hkpSolverInfo& solver = world->m_dynamicsStepInfo.m_solverInfo;
        // The inverses must come from the replaced values, 1 / 4 and 1 / 1; taking them from the
        // bad zeros would divide by zero.
        EXPECT_EQ(solver.m_invNumSteps, 0.25f) << c.name;
        EXPECT_EQ(solver.m_invNumMicroSteps, 1.0f) << c.name;
        // The world still steps.
        EXPECT_EQ(world->stepDeltaTime(1.0f / 60.0f), HK_STEP_RESULT_SUCCESS) << c.name;
        world->removeReference();
    }
}

TEST_F(hkpWorldTest, VersionMismatchIsReportedAsAnErrorAndConstructionGoesOn)
{
    // Any version but the expected one will do; the report names both numbers in brackets.
    hkpWorld* world = new hkpWorld(hkpWorldCinfo(), 40000);
    const auto reports = messagesWithId(0x53C94B42);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].type, 3);
    // The line is pinned to a number, so the report has to keep passing 2638; code that passed its
    // own current line would fail here as soon as it moved.
    EXPECT_EQ(reports[0].line, 2638);
    EXPECT_EQ(reports[0].text.substr(0, 2), "**");
    EXPECT_NE(reports[0].text.find("[50500]"), std::string::npos);
    EXPECT_NE(reports[0].text.find("[40000]"), std::string::npos);
    EXPECT_TRUE(world->isUsable());
    world->removeReference();
}

TEST_F(hkpWorldTest, StatisticsOpenAndCloseEveryGroup)
{
    hkpWorld* world = new hkpWorld(hkpTestEngineWorldCinfo());
    // Gives the world a non-empty action listener list, whose entry "ActLisPtr" is looked for
    // below.
    hkpActionListener listener;
    world->addActionListener(&listener);
    RecordingCollector collector;
    world->calcContentStatistics(&collector);
    // A group left open would leave this above 0, and one closed twice would take it below.
    EXPECT_EQ(collector.depth, 0);
    ASSERT_FALSE(collector.lines.empty());
    EXPECT_EQ(collector.lines.front(), "+hkpWorld");
    EXPECT_EQ(collector.lines.back(), "-");
    // Compares whole strings, so these names match chunks or child objects; an opened group would
    // carry a "+" in front.
    auto has = [&](const char* s)
    { return std::find(collector.lines.begin(), collector.lines.end(), s) != collector.lines.end(); };
    EXPECT_TRUE(has("ActLisPtr"));
    EXPECT_TRUE(has("Fixed"));
    EXPECT_TRUE(has("Simulation"));
    EXPECT_TRUE(has("Broadphase"));
    EXPECT_TRUE(has("worldLock"));
    world->removeReference();
}

TEST_F(hkpWorldTest, LoadedWorldKeepsItsValuesAndGetsEmptyListsAndAVirtualTable)
{
    // The loaded bytes are written at the members' offsets, taken from a live world.
    hkpWorld* live = new hkpWorld(hkpWorldCinfo());
    // Measures a member's distance in bytes from the start of a real object, so the test follows
    // the class when its layout changes.
    auto offsetOf = [live](const void* member) {
        return size_t(static_cast<const unsigned char*>(member) -
                      reinterpret_cast<const unsigned char*>(live));
    };
    alignas(16) unsigned char storage[sizeof(hkpWorld)];
    // Zeros stand in for all the members not written below, including the table pointers that
    // finishing has to supply.
    memset(storage, 0, sizeof(storage));
    const hkInt32 querySize = 77, numSteps = 9;
    // A loaded count of 5 that must not survive: finishing sets it to 1, while the query size,
    // gravity and step count stay as written.
    const hkInt16 count = 5;
    const hkVector4 gravity(0.0f, -3.0f, 0.0f, 0.0f);
    memcpy(storage + offsetOf(&live->m_broadPhaseQuerySize), &querySize, 4);
    memcpy(storage + offsetOf(&live->m_dynamicsStepInfo.m_solverInfo.m_numSteps), &numSteps, 4);
    memcpy(storage + offsetOf(&live->m_referenceCount), &count, 2);
    memcpy(storage + offsetOf(&live->m_gravity), &gravity, 16);
    // The live world was needed for its offsets alone, so it goes before the loaded one is
    // finished.
    live->removeReference();
    hkpWorld* loaded = reinterpret_cast<hkpWorld*>(storage);

    ASSERT_NE(hkpWorldTypeRecord.m_finishLoadedObjectFunction, nullptr);
    hkpWorldTypeRecord.m_finishLoadedObjectFunction(storage, 1);
    // The object begins with its virtual table pointer, so the first word of the storage must be
    // the table named in the type record.
    EXPECT_EQ(*reinterpret_cast<const void* const*>(storage), hkpWorldTypeRecord.m_vtable);
    EXPECT_EQ(loaded->getReferenceCount(), 1);
    EXPECT_EQ(loaded->m_broadPhaseQuerySize, 77);
    EXPECT_EQ(loaded->m_gravity(1), -3.0f);
    EXPECT_EQ(loaded->m_dynamicsStepInfo.m_solverInfo.m_numSteps, 9);
    EXPECT_TRUE(loaded->m_entityListeners.isEmpty());
    // The same value as in a newly built world, although the loaded bytes held 0, so finishing has
    // to set it.
    EXPECT_EQ(loaded->m_multiThreadCheck.m_threadId, 0xFFFFFFD1u);
    // Both virtual tables work.
    const hkpEntityWorldInterface* asInterface = loaded;
    EXPECT_EQ(asInterface->getCriticalOperationsLockCount(), 0);
    // Cleans up through the type record instead of removeReference, because the bytes are on the
    // stack and must not be given back to the memory manager.
    hkpWorldTypeRecord.m_cleanupLoadedObjectFunction(storage);
}

TEST_F(hkpWorldTest, WorldWhosePartsCouldNotBeMadeRefusesToStepAndStillGoesCleanly)
{
    // The factory is shared by every world in the process, so it is saved here and put back right
    // after the construction, before any check can end the test early.
    const hkpWorld::BroadPhaseFactory previous = hkpWorld::s_broadPhaseFactory;
    hkpWorld::s_broadPhaseFactory = [](const hkVector4&, const hkVector4&, int) -> hkpBroadPhase*
    { return nullptr; };
    CountingDeletionListener listener;
    hkpWorld* world = new hkpWorld(hkpWorldCinfo());
    hkpWorld::s_broadPhaseFactory = previous;
    EXPECT_FALSE(world->isUsable());
    EXPECT_EQ(messagesWithId(hkpWorld::ALLOCATION_FAILED_ID).size(), 1u);
    // Both ways of advancing the world refuse with the same result, and do so before anything is
    // integrated.
    EXPECT_EQ(world->stepDeltaTime(0.01f), HK_STEP_RESULT_MEMORY_FAILURE_BEFORE_INTEGRATION);
    EXPECT_EQ(world->advanceTime(), HK_STEP_RESULT_MEMORY_FAILURE_BEFORE_INTEGRATION);
    // A world that cannot step still takes listeners and tells them of its deletion, so its
    // destructor must cope with the absent broad phase.
    world->addWorldDeletionListener(&listener);
    world->removeReference();
    EXPECT_EQ(listener.calls, 1);
}
