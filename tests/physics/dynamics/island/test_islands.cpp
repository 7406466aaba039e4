/*
 * Checks how a world groups bodies into simulation islands, using small scenes placed by hand and
 * no simulation step. Links such as overlaps, actions and constraints merge islands at once, but
 * cutting a link leaves the island whole until splitRequestedIslands() runs. Changes between
 * active and inactive are likewise only noted on the dirty list until processDirtyIslands() runs,
 * so the tests call both themselves and look at the state before and after. Every test keeps its
 * own reference to its bodies and releases it after the world is gone. The later tests rebuild the
 * expected result with a simple reference algorithm and compare it with what the world did.
 */
#include "hkpIslandTestUtil.h"

#include "physics/collide/world/hkpConstraintInstance.h"
#include "physics/constraint/instance/hkpConstraintInternal.h"
#include "physics/constraint/joint/hkpJointConstraintData.h"
#include "physics/dispatch/hkpCollisionInterface.h"

#include <algorithm>
#include <map>

// While the lock is held, a change is queued and carried out by the unlock. The return values,
// null for the add and false for the remove, tell the caller that nothing has happened yet.
TEST_F(hkpIslandTest, AddWhileLockedIsQueuedAndKeepsOneWorldReference)
{
    hkpWorld* world = new hkpWorld(hkpTestEngineWorldCinfo());
    hkpRigidBody* body = makeBodyAt(0, 0, 0);
    // Read before the add, to show that the queued add uses up exactly one uid.
    const hkUint32 lastUid = world->m_lastEntityUid;
    world->lockCriticalOperations();
    EXPECT_EQ(world->addEntity(body), nullptr);
    EXPECT_EQ(body->getWorld(), nullptr);
    world->unlockCriticalOperations();
    EXPECT_EQ(body->getWorld(), static_cast<hkpEntityWorldInterface*>(world));
    EXPECT_EQ(body->getUid(), lastUid + 1);
    // One reference is the test's and one is the world's. A reference left over from the queued
    // add would make it 3.
    EXPECT_EQ(body->getReferenceCount(), 2);

    world->lockCriticalOperations();
    EXPECT_FALSE(world->removeEntity(body));
    EXPECT_NE(body->getWorld(), nullptr);
    world->unlockCriticalOperations();
    EXPECT_EQ(body->getWorld(), nullptr);
    EXPECT_EQ(body->getReferenceCount(), 1);
    body->removeReference();
    world->removeReference();
}

TEST_F(hkpIslandTest, OverlappingBodiesShareAnAgentAndAnIslandUntilMovedApart)
{
    hkpWorld* world = new hkpWorld(hkpTestEngineWorldCinfo());
    hkpRigidBody* a = makeBodyAt(0, 0, 0);
    // The boxes are one unit wide, so centres 0.8 apart overlap by 0.2.
    hkpRigidBody* b = makeBodyAt(0.8f, 0, 0);
    world->addEntity(a);
    world->addEntity(b);
    EXPECT_EQ(countAgents(world), 1);
    EXPECT_EQ(a->getSimulationIsland(), b->getSimulationIsland());
    // The fixed island is not in the active list, so one entry means that the two bodies were
    // merged.
    EXPECT_EQ(world->m_activeSimulationIslands.getSize(), 1);
    EXPECT_EQ(a->getSimulationIsland()->m_agentTrack.getNumEntries(), 1);

    b->setPosition(hkVector4(5.0f, 0, 0));
    // The agent goes as soon as the broad phase hears of the new position; no step is needed for
    // it.
    world->updateEntityBroadPhase(b);
    EXPECT_EQ(countAgents(world), 0);
    EXPECT_EQ(a->getSimulationIsland(), b->getSimulationIsland()); // until maintenance
    world->splitRequestedIslands();
    EXPECT_NE(a->getSimulationIsland(), b->getSimulationIsland());
    EXPECT_EQ(world->m_activeSimulationIslands.getSize(), 2);
    expectConsistent(world);

    // Back together: the islands merge again.
    b->setPosition(hkVector4(0.5f, 0, 0));
    // Merging does not wait for maintenance: the new agent joins the islands within this call,
    // unlike the split above.
    world->updateEntityBroadPhase(b);
    EXPECT_EQ(countAgents(world), 1);
    EXPECT_EQ(a->getSimulationIsland(), b->getSimulationIsland());
    expectConsistent(world);

    world->removeReference();
    EXPECT_EQ(a->getReferenceCount(), 1);
    EXPECT_EQ(b->getReferenceCount(), 1);
    a->removeReference();
    b->removeReference();
}

// Both orders of adding are tried, because the choice of island must depend on which body moves
// and not on which of them came first.
TEST_F(hkpIslandTest, FixedDynamicAgentLivesInTheDynamicIslandWhicheverIsA)
{
    for (int order = 0; order < 2; ++order)
    {
        hkpWorld* world = new hkpWorld(hkpTestEngineWorldCinfo());
        hkpRigidBody* fixed = makeBodyAt(0, 0, 0, hkpMotion::MOTION_FIXED);
        hkpRigidBody* dynamic = makeBodyAt(0.5f, 0, 0);
        if (order == 0)
        {
            world->addEntity(fixed);
            world->addEntity(dynamic);
        }
        else
        {
            world->addEntity(dynamic);
            world->addEntity(fixed);
        }
        // An agent stored in the fixed island would be counted here. It has to sit with the body
        // that moves.
        EXPECT_EQ(world->m_fixedIsland->m_agentTrack.getNumEntries(), 0) << order;
        EXPECT_EQ(dynamic->getSimulationIsland()->m_agentTrack.getNumEntries(), 1) << order;
        EXPECT_EQ(fixed->getSimulationIsland(), world->m_fixedIsland);
        // The fixed body belongs to another island than the agent, yet removing it must still find
        // and drop the agent in the dynamic body's island.
        world->removeEntity(fixed);
        EXPECT_EQ(countAgents(world), 0);
        world->removeReference();
        fixed->removeReference();
        dynamic->removeReference();
    }
}

TEST_F(hkpIslandTest, MergeKeepsTheLargerIslandAndActivationPutsTheLargestFirst)
{
    hkpWorld* world = new hkpWorld(hkpTestEngineWorldCinfo());
    std::vector<hkpRigidBody*> bodies;
    for (int i = 0; i < 5; ++i)
    {
        // Bodies 10 apart do not touch, so each starts in its own island and only the actions
        // below join them.
        bodies.push_back(makeBodyAt(10.0f * i, 0, 0));
        world->addEntity(bodies.back());
    }
    std::vector<hkpTestPairAction*> actions;
    auto join = [&](int i, int j)
    {
        // The test keeps the creation reference of each action and releases it after
        // removeAction().
        actions.push_back(new hkpTestPairAction(bodies[i], bodies[j]));
        world->addAction(actions.back());
    };
    join(1, 2);
    join(2, 3);
    // Bodies 1, 2 and 3 are now together. The pointer is kept to see which island object survives
    // the next merge.
    hkpSimulationIsland* big = bodies[1]->getSimulationIsland();
    EXPECT_EQ(big->getEntityCount(), 3);
    // Body 4 is given first on purpose: the island of three must survive whatever the order of the
    // action's bodies.
    join(4, 1); // the single island of body 4 is absorbed
    EXPECT_EQ(bodies[4]->getSimulationIsland(), big);
    // Body 0 still has an island of its own, but the larger one stands at index 0.
    EXPECT_EQ(world->m_activeSimulationIslands[0], big);
    expectConsistent(world);

    // Deactivated, the island goes to the inactive list; woken again it is first.
    world->deactivateEntityIsland(*bodies[1]);
    // The request only takes effect here. One island moves to the inactive list, and the island of
    // body 0 stays as the single active one.
    world->processDirtyIslands();
    EXPECT_EQ(world->m_inactiveSimulationIslands.getSize(), 1);
    EXPECT_EQ(world->m_activeSimulationIslands.getSize(), 1);
    world->markEntityIslandActive(*bodies[1]);
    world->markEntityIslandActive(*bodies[1]); // listed once
    EXPECT_EQ(world->m_dirtySimulationIslands.getSize(), 1);
    world->processDirtyIslands();
    EXPECT_EQ(world->m_activeSimulationIslands[0], big);
    expectConsistent(world);

    for (hkpTestPairAction* action : actions)
    {
        world->removeAction(action);
        action->removeReference();
    }
    // With the three actions gone nothing links the bodies, so the island of four falls apart and
    // makes five together with body 0.
    world->splitRequestedIslands();
    EXPECT_EQ(world->m_activeSimulationIslands.getSize(), 5);
    expectConsistent(world);
    world->removeReference();
    for (hkpRigidBody* body : bodies) body->removeReference();
}

TEST_F(hkpIslandTest, IslandsOffKeepTheSharedIslandActiveAndWhole)
{
    hkpWorldCinfo info = hkpTestEngineWorldCinfo();
    // Must be set before the world is built from this info. The world then has one shared island
    // that takes every moving body, linked or not.
    info.m_wantSimulationIslands = false;
    hkpWorld* world = new hkpWorld(info);
    hkpSimulationIsland* shared = world->m_sharedIsland;
    ASSERT_NE(shared, nullptr);
    hkpRigidBody* a = makeBodyAt(0, 0, 0);
    hkpRigidBody* b = makeBodyAt(20, 0, 0);
    world->addEntity(a);
    world->addEntity(b);
    EXPECT_EQ(a->getSimulationIsland(), shared);
    EXPECT_EQ(b->getSimulationIsland(), shared);
    // Neither this request nor the split below may change anything: the shared island stays
    // active, and two bodies 20 apart stay together in it.
    world->deactivateEntityIsland(*a);
    world->processDirtyIslands();
    world->splitRequestedIslands();
    ASSERT_EQ(world->m_activeSimulationIslands.getSize(), 1);
    EXPECT_EQ(world->m_activeSimulationIslands[0], shared);
    // Taking out the last body must not destroy the shared island, which the next body added, c,
    // still has to land in.
    world->removeEntity(a);
    world->removeEntity(b);
    hkpRigidBody* c = makeBodyAt(0, 0, 0);
    world->addEntity(c);
    EXPECT_EQ(c->getSimulationIsland(), shared);
    world->removeReference();
    a->removeReference();
    b->removeReference();
    c->removeReference();
}

TEST_F(hkpIslandTest, BatchAddCreatesAnAgentForEveryOverlappingPair)
{
    // A 3D lattice of unit boxes with spacing 0.9: each overlaps its neighbours along the axes.
    hkpWorldCinfo info = hkpTestEngineWorldCinfo();
    // Lattice boxes also overlap their diagonal neighbours, since overlap is judged on each axis
    // alone. If the reach lies between 0.9 and 1.8, there are (37 * 37 * 37 - 2197) / 2 = 24228
    // pairs, where 37 = 13 + 2 * 12 counts the neighbours along one axis, each box with itself
    // included.
    hkpWorld* world = new hkpWorld(info);
    const int side = 13; // 2197 boxes
    std::vector<hkpEntity*> bodies;
    std::vector<hkVector4> centres;
    for (int x = 0; x < side; ++x)
        for (int y = 0; y < side; ++y)
            for (int z = 0; z < side; ++z)
            {
                hkpRigidBody* body = makeBodyAt(0.9f * x, 0.9f * y, 0.9f * z);
                bodies.push_back(body);
                centres.push_back(hkVector4(0.9f * x, 0.9f * y, 0.9f * z));
            }
    world->addEntityBatch(bodies.data(), int(bodies.size()), hkpRigidBody::HK_ENTITY_ACTIVATION_DO_ACTIVATE);
    // All pairs whose broad-phase boxes overlap (half extent 0.5 plus the tolerance margin on each side).
    hkAabb probe;
    world->calcBroadPhaseAabb(*bodies[0], probe);
    // The full width of one broad-phase box. Two boxes of equal width overlap on an axis when
    // their centres are no further apart than that. The width is read from the world so that the
    // test does not depend on the margin.
    const hkReal reach = probe.m_max(0) - probe.m_min(0);
    long expected = 0;
    // Plain comparison of every pair, about 2.4 million of them, independent of the way the broad
    // phase finds overlaps.
    for (size_t i = 0; i < centres.size(); ++i)
        for (size_t j = i + 1; j < centres.size(); ++j)
        {
            bool overlap = true;
            for (int axis = 0; axis < 3; ++axis)
                if (std::fabs(centres[i](axis) - centres[j](axis)) > reach) overlap = false;
            if (overlap) ++expected;
        }
    // Guards the scene itself: if few boxes overlapped, equal counts would prove little. The
    // division is a whole-number one, so this asks for at least four pairs per box.
    EXPECT_GT(expected / long(bodies.size()), 3);
    EXPECT_EQ(countAgents(world), expected);
    EXPECT_EQ(world->m_activeSimulationIslands.getSize(), 1);
    // Each agent has both its bodies in this batch and must still be removed just once.
    world->removeEntityBatch(bodies.data(), int(bodies.size()));
    EXPECT_EQ(countAgents(world), 0);
    world->removeReference();
    for (hkpEntity* body : bodies)
    {
        EXPECT_EQ(body->getReferenceCount(), 1);
        body->removeReference();
    }
}

TEST_F(hkpIslandTest, BatchSharesOneIslandUntilMaintenanceSeparatesIt)
{
    hkpWorld* world = new hkpWorld(hkpTestEngineWorldCinfo());
    std::vector<hkpEntity*> bodies;
    // Six bodies 10 apart, then a seventh half a unit from the first: six separate groups of
    // moving bodies in all.
    for (int i = 0; i < 6; ++i) bodies.push_back(makeBodyAt(10.0f * i, 0, 0));
    bodies.push_back(makeBodyAt(0.5f, 0, 0)); // touches the first
    bodies.push_back(makeBodyAt(-10, 0, 0, hkpMotion::MOTION_FIXED));
    const int before = world->getActiveSimulationIslands().getSize();
    // An empty batch must not leave an empty island behind.
    world->addEntityBatch(bodies.data(), 0, 1); // nothing
    EXPECT_EQ(world->getActiveSimulationIslands().getSize(), before);
    world->addEntityBatch(bodies.data(), int(bodies.size()), 1);
    // All moving bodies of the batch enter one new island, although most of them do not touch. The
    // fixed one goes to the fixed island and adds nothing to the count.
    EXPECT_EQ(world->getActiveSimulationIslands().getSize(), before + 1);
    EXPECT_EQ(bodies.back()->getSimulationIsland(), world->getFixedIsland());
    world->splitRequestedIslands();
    // Bodies 0 and 6 stay together and bodies 1 to 5 get an island each, which gives 1 + 5 = 6.
    EXPECT_EQ(world->getActiveSimulationIslands().getSize(), before + 6);
    EXPECT_EQ(bodies[0]->getSimulationIsland(), bodies[6]->getSimulationIsland());
    EXPECT_EQ(world->getActiveSimulationIslands()[0], bodies[0]->getSimulationIsland()); // the biggest kept
    expectConsistent(world);

    // A batch of fixed bodies only makes no island.
    hkpEntity* fixedOnly[] = {makeBodyAt(-20, 0, 0, hkpMotion::MOTION_FIXED)};
    world->addEntityBatch(fixedOnly, 1, 1);
    EXPECT_EQ(world->getActiveSimulationIslands().getSize(), before + 6);
    world->removeReference();
    for (hkpEntity* body : bodies) body->removeReference();
    fixedOnly[0]->removeReference();
}

TEST_F(hkpIslandTest, SparseIslandsJoinSmallEntitiesAndSplitOnlyWhatRests)
{
    // The four bodies have no links, so whether they separate depends only on the two flags: it
    // takes both deactivation being wanted and the bodies being at rest.
    struct Case
    {
        const char* name;
        bool wantDeactivation;
        bool resting;
        int islandsAfterSplit;
    } cases[] = {{"moving bodies stay together", true, false, 1},
                 {"resting bodies go apart", true, true, 4},
                 {"without deactivation nothing splits", false, true, 1}};
    for (const Case& c : cases)
    {
        hkpWorld* world = new hkpWorld(hkpTestEngineWorldCinfo());
        // Set before the bodies are added, because joining small islands happens during the add.
        // Four bodies stay below the size of 5, so they end up in one island.
        world->m_minDesiredIslandSize = 5;
        world->m_wantDeactivation = c.wantDeactivation;
        std::vector<hkpRigidBody*> bodies;
        for (int i = 0; i < 4; ++i)
        {
            bodies.push_back(makeBodyAt(10.0f * i, 0, 0));
            world->addEntity(bodies.back());
        }
        ASSERT_EQ(world->getActiveSimulationIslands().getSize(), 1) << c.name;
        hkpSimulationIsland* island = bodies[0]->getSimulationIsland();
        // The flag tells that the island holds bodies that are not linked to each other.
        EXPECT_TRUE(island->m_sparse) << c.name;
        // Makes the bodies count as resting for the split, without running any frames.
        if (c.resting)
            for (hkpRigidBody* body : bodies) body->getMotion()->m_deactivationNumInactiveFrames[0] = 0x7f;
        // No link was cut, so nothing has asked for a split. Without this, the first and third
        // cases would pass without testing the rule.
        island->m_splitRequested = 1;
        world->splitRequestedIslands();
        EXPECT_EQ(world->getActiveSimulationIslands().getSize(), c.islandsAfterSplit) << c.name;
        expectConsistent(world);
        world->removeReference();
        for (hkpRigidBody* body : bodies) body->removeReference();
    }
}

TEST_F(hkpIslandTest, DirtyListSkipsIslandsThatDiedAndTheDeactivationTestUsesItsReference)
{
    hkpWorld* world = new hkpWorld(hkpTestEngineWorldCinfo());
    hkpRigidBody* a = makeBodyAt(0, 0, 0);
    hkpRigidBody* b = makeBodyAt(10, 0, 0);
    world->addEntity(a);
    world->addEntity(b);
    world->deactivateEntityIsland(*a);
    world->deactivateEntityIsland(*b);
    // Each island has its own entry, in the order of the calls, so the island of a is at index 0.
    ASSERT_EQ(world->m_dirtySimulationIslands.getSize(), 2);
    world->removeEntity(a); // its island dies and leaves a null entry
    EXPECT_EQ(world->m_dirtySimulationIslands[0], nullptr);
    // The null entry has to be passed over. Only the island of b is left to be moved to the
    // inactive list.
    world->processDirtyIslands();
    EXPECT_TRUE(world->m_dirtySimulationIslands.isEmpty());
    EXPECT_EQ(world->m_inactiveSimulationIslands.getSize(), 1);

    // Radius 3 is taken as 1; at rest the energy is 0, so the reference must be at least -0.01.
    hkpEntity* entities[] = {a};
    hkpMotion* motion = a->getMotion();
    motion->getMotionState()->objectRadius = 3.0f;
    motion->m_deactivationRefPosition[0](3) = -0.01f;
    motion->m_deactivationRefPosition[1](3) = -0.01f;
    EXPECT_TRUE(hkpWorldOperationUtil::allEntitiesBelowDeactivationThreshold(entities, 1));
    // Only the second reference is lowered and the first keeps -0.01, so the false result shows
    // that both references have to pass.
    motion->m_deactivationRefPosition[1](3) = -0.011f;
    EXPECT_FALSE(hkpWorldOperationUtil::allEntitiesBelowDeactivationThreshold(entities, 1));
    world->removeReference();
    a->removeReference();
    b->removeReference();
}

TEST_F(hkpIslandTest, RegionActivationWakesSleepersAndVisitingSeesEveryIslandOnce)
{
    hkpWorld* world = new hkpWorld(hkpTestEngineWorldCinfo());
    hkpRigidBody* awake = makeBodyAt(0, 0, 0);
    hkpRigidBody* asleep = makeBodyAt(10, 0, 0);
    world->addEntity(awake);
    world->addEntity(asleep);
    world->deactivateEntityIsland(*asleep);
    world->processDirtyIslands();
    ASSERT_EQ(world->m_inactiveSimulationIslands.getSize(), 1);

    std::vector<hkpSimulationIsland*> seen;
    // The callback is a plain function with a user pointer, so the lambda captures nothing and
    // gets the vector through that pointer.
    hkpWorldOperationUtil::visitAllIslands(
        world,
        [](hkpSimulationIsland* island, void* user)
        { static_cast<std::vector<hkpSimulationIsland*>*>(user)->push_back(island); },
        &seen);
    // Comparing whole vectors checks the order too: active islands, then inactive ones, then the
    // fixed island. An island visited twice would also show.
    EXPECT_EQ(seen,
              (std::vector<hkpSimulationIsland*>{awake->getSimulationIsland(), asleep->getSimulationIsland(),
                                                 world->getFixedIsland()}));

    // A box that touches no body must leave the sleeper asleep.
    hkAabb far;
    far.m_min.set(100, 100, 100);
    far.m_max.set(101, 101, 101);
    world->activateRegionAroundAabb(far);
    world->processDirtyIslands();
    EXPECT_EQ(world->m_inactiveSimulationIslands.getSize(), 1);
    // Spans 9 to 11 along x, around the sleeper at 10 and clear of the body at 0.
    hkAabb around;
    around.m_min.set(9, -1, -1);
    around.m_max.set(11, 1, 1);
    world->lockCriticalOperations();
    world->activateRegionAroundAabb(around); // queued with its own copy of the box
    world->unlockCriticalOperations();
    // The unlock carries out the queued activation, which only marks the island. This call moves
    // it to the active list.
    world->processDirtyIslands();
    EXPECT_EQ(world->m_inactiveSimulationIslands.getSize(), 0);
    EXPECT_EQ(world->getActiveSimulationIslands().getSize(), 2);
    world->removeReference();
    awake->removeReference();
    asleep->removeReference();
}

// A constraint's cost is added to its island and to its own record: the three sums grow, and the largest
// schema size becomes the largest of itself, the cost's largest and the cost's schema bytes; subtracting
// the cost lowers the sums again and leaves the largest as it is.
TEST_F(hkpIslandTest, ConstraintStatisticsGrowAndShrinkTheIslandsAndTheRecordsTotals)
{
    hkpWorld* world = new hkpWorld(hkpTestEngineWorldCinfo());
    hkpRigidBody* a = makeBodyAt(0, 0, 0);
    hkpRigidBody* b = makeBodyAt(10, 0, 0);
    world->addEntity(a);
    world->addEntity(b);
    hkpLimitedHingeConstraintData* data = new hkpLimitedHingeConstraintData();
    // The bodies are 10 apart, so this constraint is the only thing that puts them in one island.
    hkpConstraintInstance* constraint = world->createAndAddConstraint(a, b, data);
    hkpSimulationIsland* island = a->getSimulationIsland();
    ASSERT_EQ(constraint->getOwner(), static_cast<hkpConstraintOwner*>(island));
    // Copied after the constraint was added, so the baseline already contains its own cost and the
    // cases below are measured on top of it.
    const hkpConstraintInfo before = island->m_constraintInfo;
    // Also a copy, because the calls under test change the record in place.
    const hkpConstraintInternal record = *constraint->getInternal();
    struct Case
    {
        hkInt32 largest, bytes, results, temps;
    };
    // Write M for the largest size at the start. The first case raises it to M + 400 through the
    // cost's largest, the second to M + 900 through the schema bytes. The first result stays after
    // its subtraction, so the second case must exceed it; in the other order the expected value
    // would be wrong.
    for (const Case c :
         {Case{before.m_maxSizeOfSchema + 400, 64, 2, 3}, Case{0, before.m_maxSizeOfSchema + 900, 1, 1}})
    {
        hkpConstraintInfo cost;
        cost.m_maxSizeOfSchema = c.largest;
        cost.m_sizeOfSchemas = c.bytes;
        cost.m_numSolverResults = c.results;
        cost.m_numSolverElemTemps = c.temps;
        island->addConstraintStatistics(constraint, cost);
        // The last candidate is the constraint's own total after the addition: what its record
        // held before plus the new bytes.
        const hkInt32 largest = std::max(
            {before.m_maxSizeOfSchema, c.largest, c.bytes, hkInt32(record.m_sizeOfSchemas + c.bytes)});
        EXPECT_EQ(island->m_constraintInfo.m_maxSizeOfSchema, largest);
        EXPECT_EQ(island->m_constraintInfo.m_sizeOfSchemas, before.m_sizeOfSchemas + c.bytes);
        EXPECT_EQ(island->m_constraintInfo.m_numSolverResults, before.m_numSolverResults + c.results);
        EXPECT_EQ(island->m_constraintInfo.m_numSolverElemTemps, before.m_numSolverElemTemps + c.temps);
        EXPECT_EQ(constraint->getInternal()->m_sizeOfSchemas, record.m_sizeOfSchemas + c.bytes);
        EXPECT_EQ(constraint->getInternal()->m_numSolverResults, record.m_numSolverResults + c.results);
        EXPECT_EQ(constraint->getInternal()->m_numSolverElemTemps, record.m_numSolverElemTemps + c.temps);
        EXPECT_EQ(island->m_sizeOfSchemas, island->m_constraintInfo.m_sizeOfSchemas);

        island->subtractConstraintStatistics(constraint, cost);
        // A maximum cannot be undone by subtraction, since the next largest size is not known. It
        // stays as an upper bound while the sums return to the baseline.
        EXPECT_EQ(island->m_constraintInfo.m_maxSizeOfSchema, largest);
        EXPECT_EQ(island->m_constraintInfo.m_sizeOfSchemas, before.m_sizeOfSchemas);
        EXPECT_EQ(island->m_constraintInfo.m_numSolverResults, before.m_numSolverResults);
        EXPECT_EQ(island->m_constraintInfo.m_numSolverElemTemps, before.m_numSolverElemTemps);
        EXPECT_EQ(constraint->getInternal()->m_sizeOfSchemas, record.m_sizeOfSchemas);
    }
    world->removeConstraint(constraint); // the world held the only reference
    // This releases the test's own reference to the data, which it created itself.
    data->removeReference();
    world->removeReference();
    a->removeReference();
    b->removeReference();
}

// An island is on the dirty list at most once, at its dirty index; the index is cleared when the list is
// processed or the island dies.
TEST_F(hkpIslandTest, AnIslandIsOnTheDirtyListOnceAtItsDirtyIndex)
{
    hkpWorld* world = new hkpWorld(hkpTestEngineWorldCinfo());
    hkpRigidBody* bodies[3] = {makeBodyAt(0, 0, 0), makeBodyAt(10, 0, 0), makeBodyAt(20, 0, 0)};
    for (hkpRigidBody* body : bodies) world->addEntity(body);
    // Starts from an empty dirty list, so that the positions checked below come only from the
    // marks made here.
    world->processDirtyIslands();
    hkpSimulationIsland* islands[3];
    for (int i = 0; i < 3; ++i)
    {
        islands[i] = bodies[i]->getSimulationIsland();
        EXPECT_EQ(islands[i]->m_dirtyIndex, hkpSimulationIsland::INVALID_INDEX);
    }
    // Marked twice with opposite wishes, this island gets a single entry at index 0, and the last
    // mark decides: it is still active at the end.
    hkpWorldOperationUtil::markIslandInactive(world, islands[1]);
    hkpWorldOperationUtil::markIslandActive(world, islands[1]);
    // These marks take indices 1 and 2, so the list order is islands 1, 2, 0. It differs from the
    // array order on purpose, so that a mixed-up index would show.
    hkpWorldOperationUtil::markIslandInactive(world, islands[2]);
    hkpWorldOperationUtil::markIslandInactive(world, islands[0]);
    ASSERT_EQ(world->m_dirtySimulationIslands.getSize(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(world->m_dirtySimulationIslands[islands[i]->m_dirtyIndex], islands[i]) << i;
    EXPECT_EQ(islands[1]->m_dirtyIndex, 0);
    EXPECT_EQ(islands[0]->m_dirtyIndex, 2);

    world->removeEntity(bodies[2]); // its island dies: a null entry in its place
    // The entry is nulled and not erased. Erasing it would shift island 0 from index 2 and make
    // its stored index wrong.
    EXPECT_EQ(world->m_dirtySimulationIslands[1], nullptr);
    world->processDirtyIslands();
    EXPECT_TRUE(world->m_dirtySimulationIslands.isEmpty());
    // Island 2 died with its body, so only the other two pointers may still be read.
    EXPECT_EQ(islands[0]->m_dirtyIndex, hkpSimulationIsland::INVALID_INDEX);
    EXPECT_EQ(islands[1]->m_dirtyIndex, hkpSimulationIsland::INVALID_INDEX);
    EXPECT_TRUE(islands[1]->isActive());
    world->removeReference();
    for (hkpRigidBody* body : bodies) body->removeReference();
}

namespace
{
// Stands for an agent by its two collidables in the stored order A, B, so it can still be compared
// after the entry has been moved.
typedef std::pair<const hkpLinkedCollidable*, const hkpLinkedCollidable*> AgentPair;

// Lists the agents in storage order, sector by sector. Entries are packed at a fixed size, and the
// number of bytes used limits the walk in each sector, so the unused rest of a sector is not read
// as entries.
std::vector<AgentPair> trackPairs(const hkpSimulationIsland* island)
{
    std::vector<AgentPair> pairs;
    const hkpAgentTrack& track = island->m_agentTrack;
    for (int s = 0; s < track.m_sectors.getSize(); ++s)
        for (int offset = 0; offset < track.getSectorBytesUsed(s); offset += hkpAgentEntry::ENTRY_SIZE)
        {
            const hkpAgentEntry* entry =
                reinterpret_cast<const hkpAgentEntry*>(track.m_sectors[s]->m_data + offset);
            pairs.push_back({entry->m_collidableA, entry->m_collidableB});
        }
    return pairs;
}

// The downcast holds only for collidables that belong to entities, which is the case for all
// bodies made in these tests.
const hkpEntity* entityOfCollidable(const hkpLinkedCollidable* collidable)
{
    return static_cast<const hkpEntity*>(hkpWorldObject::getWorldObject(collidable));
}
} // namespace

// A split moves each agent to the island of its first entity that is not fixed. Reference: a walk over a
// copy of the track from its back, each leaving agent appended to its island's list and its place filled
// with the list's last agent. Leaving bodies are spread through the batch so that their agents lie between
// staying ones, a few of them with fixed bodies as entity A or B; with few leaving bodies only their agents
// are moved, with many the track is laid out again.
TEST_F(hkpIslandTest, SplitMovesEveryAgentToItsIslandInTheOrderOfAWalkFromTheTrackBack)
{
    // The cases differ in how many bodies leave, which selects the way the track is updated, and
    // in whether the fixed boxes come first or last in the batch.
    struct Case
    {
        const char* name;
        int numStaying;  // boxes in a row, each touching the next
        int numClusters; // pairs of boxes far from the row, on a fixed box each
        bool fixedFirst; // fixed boxes ahead of the others in the batch
    } cases[] = {{"few leave, fixed last", 48, 2, false},
                 {"few leave, fixed first", 48, 2, true},
                 {"one cluster leaves", 40, 1, false},
                 {"many leave", 8, 3, true}};
    for (const Case& c : cases)
    {
        hkpWorld* world = new hkpWorld(hkpTestEngineWorldCinfo());
        std::vector<hkpEntity*> staying;
        std::vector<hkpEntity*> leaving;
        std::vector<hkpEntity*> fixed;
        for (int i = 0; i < c.numStaying; ++i)
        {
            // Neighbours 0.9 apart overlap, so the row is one chain and stays together. Every
            // fourth box also rests against a fixed one below it, which adds agents with a fixed
            // body.
            staying.push_back(makeBodyAt(0.9f * hkReal(i), 0, 0));
            if (i % 4 == 0) fixed.push_back(makeBodyAt(0.9f * hkReal(i), -0.9f, 0, hkpMotion::MOTION_FIXED));
        }
        for (int k = 0; k < c.numClusters; ++k)
        {
            // Beside the row, along its length: found among the row's pairs.
            const hkReal x = 0.9f * hkReal(3 + 7 * k);
            // At z = 10 the pair is out of reach of the row. Nothing links the two, so the pair
            // has to leave when the island is split.
            leaving.push_back(makeBodyAt(x, 0, 10.0f));
            leaving.push_back(makeBodyAt(x + 0.9f, 0, 10.0f));
            // Centred under the two boxes, it overlaps both. It must not join them to anything,
            // but its agents have to leave with them.
            fixed.push_back(makeBodyAt(x + 0.45f, -0.9f, 10.0f, hkpMotion::MOTION_FIXED));
        }
        // The leaving boxes between the staying ones.
        std::vector<hkpEntity*> batch;
        if (c.fixedFirst) batch.insert(batch.end(), fixed.begin(), fixed.end());
        size_t next = 0;
        for (size_t i = 0; i < staying.size(); ++i)
        {
            batch.push_back(staying[i]);
            // Puts one leaving box after staying boxes 3, 10, 17 and so on. With 48 staying, the
            // four leaving ones follow boxes 3, 10, 17 and 24. With 8 staying only one fits in,
            // and the loop below appends the other five.
            if (i % 7 == 3 && next < leaving.size()) batch.push_back(leaving[next++]);
        }
        while (next < leaving.size()) batch.push_back(leaving[next++]);
        if (!c.fixedFirst) batch.insert(batch.end(), fixed.begin(), fixed.end());
        world->addEntityBatch(batch.data(), int(batch.size()),
                              hkpRigidBody::HK_ENTITY_ACTIVATION_DO_ACTIVATE);

        hkpSimulationIsland* island = staying[0]->getSimulationIsland();
        ASSERT_EQ(world->m_activeSimulationIslands.getSize(), 1) << c.name;
        ASSERT_EQ(leaving[0]->getSimulationIsland(), island) << c.name;
        // Taken before the split, because the old order of the track is the input of the reference
        // below.
        const std::vector<AgentPair> before = trackPairs(island);
        // The fixture's point: some leaving agent lies before a staying one.
        auto leaves = [&](const AgentPair& pair)
        {
            for (const hkpLinkedCollidable* collidable : {pair.first, pair.second})
                if (std::find(leaving.begin(), leaving.end(), entityOfCollidable(collidable)) !=
                    leaving.end())
                    return true;
            return false;
        };
        bool interleaved = false;
        for (size_t i = 0; i + 1 < before.size(); ++i)
            if (leaves(before[i]) && !leaves(before[i + 1])) interleaved = true;
        ASSERT_TRUE(interleaved) << c.name;

        world->splitRequestedIslands();
        // One island for the row and one for each pair.
        ASSERT_EQ(world->m_activeSimulationIslands.getSize(), 1 + c.numClusters) << c.name;
        // The largest part keeps the island object, so the pointer is still valid and can tell
        // staying agents from leaving ones.
        ASSERT_EQ(staying[0]->getSimulationIsland(), island) << c.name;
        expectConsistent(world);

        // Reads the islands as they are after the split, so pairs recorded before it give their
        // new owner. If A is fixed then B moves, since two fixed bodies get no agent.
        auto ownerOf = [](const AgentPair& pair)
        {
            const hkpEntity* a = entityOfCollidable(pair.first);
            return a->isFixed() ? entityOfCollidable(pair.second)->getSimulationIsland()
                                : a->getSimulationIsland();
        };
        std::vector<AgentPair> kept;
        std::map<const hkpSimulationIsland*, std::vector<AgentPair>> moved;
        // With 48 staying and 4 leaving, 8 * 4 = 32 is below 52, so agents are moved one by one.
        // With 8 and 6, 48 is at least 14 and the track is laid out again.
        if (8 * leaving.size() >= staying.size() + leaving.size())
        {
            // Laid out again: every island's agents in the order of the old track.
            for (const AgentPair& pair : before)
                (ownerOf(pair) == island ? kept : moved[ownerOf(pair)]).push_back(pair);
        }
        else
        {
            kept = before;
            // From the back, the agent that fills a gap has already been looked at and stays. With
            // staying s1, s2 and leaving l1, l2 in the order s1, l1, s2, l2, first l2 is dropped,
            // then l1 is replaced by s2. This leaves s1, s2, and the moved list reads l2, l1.
            for (int p = int(kept.size()) - 1; p >= 0; --p)
            {
                const hkpSimulationIsland* owner = ownerOf(kept[size_t(p)]);
                if (owner == island) continue;
                moved[owner].push_back(kept[size_t(p)]);
                kept[size_t(p)] = kept.back();
                kept.pop_back();
            }
        }
        EXPECT_EQ(trackPairs(island), kept) << c.name;
        for (hkpSimulationIsland* other : world->m_activeSimulationIslands)
        {
            if (other == island) continue;
            // The lookup creates an empty list for an unknown island, so without this check an
            // island without agents would compare equal to nothing.
            EXPECT_FALSE(moved[other].empty()) << c.name;
            EXPECT_EQ(trackPairs(other), moved[other]) << c.name;
        }
        world->removeReference();
        for (hkpEntity* body : batch) body->removeReference();
    }
}

// Groups found apart are joined, in the order of their first entities, into islands of at least the least
// size: a moving group takes the moving groups after it while it weighs (one per entity without
// constraints) under ten below that size and the sum stays under it. Reference: that rule over the groups'
// full weights, against splits of a large moving group and small ones, moving or at rest.
TEST_F(hkpIslandTest, SplitJoinsSmallMovingGroupsAsTheirFullWeightsSay)
{
    // The two vectors run in parallel, with one entry per group.
    struct Case
    {
        const char* name;
        std::vector<int> sizes;   // bodies of each group, in the island's order
        std::vector<bool> moving; // whether the group moves
    } cases[] = {{"large group first", {20, 1, 2, 3, 1, 2}, {true, true, true, false, true, true}},
                 {"small groups first", {2, 1, 20, 3, 1}, {true, true, true, true, true}},
                 {"all small", {3, 3, 2, 1, 1, 4, 2}, {true, false, true, true, true, true, true}},
                 {"large group at rest", {1, 30, 2, 2}, {true, false, true, true}}};
    const int minSize = 16;
    for (const Case& c : cases)
    {
        hkpWorld* world = new hkpWorld(hkpTestEngineWorldCinfo());
        // Set before the batch is added, since the split below reads it when it joins the groups.
        world->m_minDesiredIslandSize = hkUint32(minSize);
        std::vector<std::vector<hkpEntity*>> groups;
        std::vector<hkpEntity*> batch;
        for (size_t g = 0; g < c.sizes.size(); ++g)
        {
            groups.emplace_back();
            for (int i = 0; i < c.sizes[g]; ++i)
            {
                // Each group is a chain of overlapping boxes in its own row, and the rows are 10
                // apart, so groups are linked only within themselves.
                hkpRigidBody* body = makeBodyAt(0.9f * hkReal(i), 0, 10.0f * hkReal(g));
                // In a moving group only the first body is left moving. One such body has to be
                // enough to make the whole group count as moving.
                if (!c.moving[g] || i > 0) body->getMotion()->m_deactivationNumInactiveFrames[0] = 0x7f;
                groups.back().push_back(body);
                batch.push_back(body);
            }
        }
        world->addEntityBatch(batch.data(), int(batch.size()),
                              hkpRigidBody::HK_ENTITY_ACTIVATION_DO_ACTIVATE);
        ASSERT_EQ(world->m_activeSimulationIslands.getSize(), 1) << c.name;
        hkpSimulationIsland* island = batch[0]->getSimulationIsland();
        // The groups in the order of their first entities in the island.
        std::vector<size_t> order;
        // The rule depends on the order, so the order is read from the island and not assumed to
        // be that of the batch.
        for (hkpEntity* entity : island->m_entities)
            for (size_t g = 0; g < groups.size(); ++g)
                if (groups[g][0] == entity) order.push_back(g);
        // Every group must be found exactly once, or the reference would leave some group
        // undecided.
        ASSERT_EQ(order.size(), groups.size()) << c.name;

        // Holds the index of the group that leads the joined island, or -1 while the group is
        // undecided. Two groups should share an island when their values are equal.
        std::vector<int> joinedTo(groups.size(), -1);
        for (size_t k = 0; k < order.size(); ++k)
        {
            const size_t g = order[k];
            if (joinedTo[g] >= 0) continue;
            joinedTo[g] = int(g);
            // A group at rest stands alone: it gathers no others here and is passed over by the
            // loop below.
            if (!c.moving[g]) continue;
            // In the case "all small", taken in the listed order, group 0 starts at 3, passes over
            // the resting group 1 and takes group 2 to reach 5. 5 + 10 is still below 16, so it
            // takes group 3 for 6 and stops. Group 4 then takes 5 and 6, for 1 + 4 + 2 = 7.
            int running = c.sizes[g];
            for (size_t j = k + 1; j < order.size() && running + 10 < minSize; ++j)
            {
                const size_t h = order[j];
                // A group that is too heavy is passed over and does not end the search. In "small
                // groups first", in the listed order, 2 + 1 = 3, then 20 would make 23 and is
                // skipped, and 3 more gives 6. The last group is left alone.
                if (joinedTo[h] >= 0 || !c.moving[h] || running + c.sizes[h] >= minSize) continue;
                joinedTo[h] = int(g);
                running += c.sizes[h];
            }
        }
        // No link was cut, so the split has to be requested by hand.
        island->m_splitRequested = 1;
        world->splitRequestedIslands();
        expectConsistent(world);
        // Tests every pair for being together and for being apart, so a missing join shows as well
        // as one too many.
        for (size_t g = 0; g < groups.size(); ++g)
            for (size_t h = 0; h < groups.size(); ++h)
                EXPECT_EQ(groups[g][0]->getSimulationIsland() == groups[h][0]->getSimulationIsland(),
                          joinedTo[g] == joinedTo[h])
                    << c.name << ": groups " << g << " and " << h;
        // The pair test looks only at first bodies. This shows that the rest of each group went
        // along with them.
        for (const std::vector<hkpEntity*>& group : groups)
            for (hkpEntity* entity : group)
                EXPECT_EQ(entity->getSimulationIsland(), group[0]->getSimulationIsland());
        world->removeReference();
        for (hkpEntity* body : batch) body->removeReference();
    }
}
