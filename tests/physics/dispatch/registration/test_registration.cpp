/*
 * Checks which collision agent each pair of shape types is routed to. A table of rows spells out
 * the expected registration writes in order, and a replay of them on a second dispatcher gives
 * reference tables and records to hold against what registerAllAgents produces. Since records are
 * numbered as they are written, equal cell values show that the writes have the same order and
 * reach. Agents the build reports as missing are left out of the replay, so both sides skip the
 * same writes. Further tests pin the record counts, telling routes and the create and cast
 * functions of chosen pairs.
 */
#include "physics/dispatch/agents/hkpBvTreeAgent.h"
#include "physics/dispatch/agents/hkpConvexListAgent.h"
#include "physics/dispatch/agents/hkpHeightFieldAgent.h"
#include "physics/dispatch/agents/hkpMoppAgent.h"
#include "physics/dispatch/agents/hkpWrapperAgents.h"
#include "physics/dispatch/hkpAgentRegistration.h"
#include "physics/dispatch/hkpCollisionDispatcher.h"
#include "physics/dispatch/hkpSymmetricAgent.h"
#include "tests/support/hkTestMemory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace
{
// Selects the dispatcher call that replays a row: registerCollisionAgent for CLASSIC,
// registerCollisionAgent2 for CLASSIC_ONLY, registerAgent3 for AGENT3. The two classic kinds
// differ in the agent3 tables: a CLASSIC row puts the bridge there, a CLASSIC_ONLY row leaves the
// earlier agent3 route standing.
enum Call
{
    CLASSIC,      // classic tables and the bridge
    CLASSIC_ONLY, // classic tables alone
    AGENT3
};

// One registration write. A function that makes several writes has one row for each, in the order
// it makes them, so a row moved or dropped shifts the numbers of the records after it.
struct Row
{
    // Serves as the key into the missing names as well as the failure text, so it must match the
    // string from getMissingRegistration character for character.
    const char* m_function;
    // Also decides how the three flags below are read: flag 0 means flipped in a classic row but
    // predictive in an agent3 row.
    Call m_call;
    // The pair is ordered: (A, B) and (B, A) are different cells. A type may be a group such as
    // HK_SHAPE_CONVEX, which reaches the concrete types below it, sphere and box among them.
    int m_typeA;
    int m_typeB;
    // classic: flipped, predictive; agent3: predictive, ignore symmetric, reuse previous entry
    int m_flag0, m_flag1, m_flag2;
};

constexpr int ALL = HK_SHAPE_ALL;

// The engine's registration, write by write.
const Row kRows[] = {
    {"hkpBvAgent::registerAgent", CLASSIC, ALL, HK_SHAPE_BV, 1, 1, 0},
    {"hkpBvAgent::registerAgent", CLASSIC, HK_SHAPE_BV, ALL, 0, 1, 0},
    {"hkpMultiSphereAgent::registerAgent", CLASSIC, ALL, HK_SHAPE_MULTI_SPHERE, 1, 1, 0},
    {"hkpMultiSphereAgent::registerAgent", CLASSIC, HK_SHAPE_MULTI_SPHERE, ALL, 0, 1, 0},
    {"hkpBvTreeAgent::registerAgent", CLASSIC, HK_SHAPE_BV_TREE, ALL, 1, 1, 0},
    {"hkpBvTreeAgent::registerAgent", CLASSIC, ALL, HK_SHAPE_BV_TREE, 0, 1, 0},
    {"hkpBvTreeAgent::registerAgent", CLASSIC, HK_SHAPE_BV_TREE, HK_SHAPE_BV_TREE, 0, 1, 0},
    {"hkpMoppAgent::registerAgent", CLASSIC, HK_SHAPE_MOPP, ALL, 1, 0, 0},
    {"hkpMoppAgent::registerAgent", CLASSIC, ALL, HK_SHAPE_MOPP, 0, 0, 0},
    {"hkpMoppAgent::registerAgent", CLASSIC, HK_SHAPE_MOPP, HK_SHAPE_MOPP, 0, 1, 0},
    {"hkpBvTreeStreamAgent::registerAgent", CLASSIC, HK_SHAPE_BV_TREE, HK_SHAPE_CONVEX, 1, 1, 0},
    {"hkpBvTreeStreamAgent::registerAgent", CLASSIC, HK_SHAPE_CONVEX, HK_SHAPE_BV_TREE, 0, 1, 0},
    {"hkpBvTreeStreamAgent::registerMoppAgent", CLASSIC, HK_SHAPE_MOPP, HK_SHAPE_CONVEX, 1, 1, 0},
    {"hkpBvTreeStreamAgent::registerMoppAgent", CLASSIC, HK_SHAPE_CONVEX, HK_SHAPE_MOPP, 0, 1, 0},
    {"hkpBvTreeStreamAgent::registerMoppAgent", CLASSIC, HK_SHAPE_MOPP, HK_SHAPE_MOPP, 0, 1, 0},
    {"hkBvTreeAgent3::registerAgent3", AGENT3, ALL, HK_SHAPE_BV_TREE, 1, 0, 0},
    {"hkpShapeCollectionAgent::registerAgent", CLASSIC, ALL, HK_SHAPE_COLLECTION, 1, 1, 0},
    {"hkpShapeCollectionAgent::registerAgent", CLASSIC, HK_SHAPE_COLLECTION, ALL, 0, 1, 0},
    {"hkpListAgent::registerAgent", CLASSIC, HK_SHAPE_LIST, ALL, 1, 1, 0},
    {"hkpListAgent::registerAgent", CLASSIC, ALL, HK_SHAPE_LIST, 0, 1, 0},
    {"hkpConvexListAgent::registerAgent", CLASSIC, HK_SHAPE_CONVEX_LIST, HK_SHAPE_CONVEX, 1, 1, 0},
    {"hkpConvexListAgent::registerAgent", CLASSIC, HK_SHAPE_CONVEX, HK_SHAPE_CONVEX_LIST, 0, 1, 0},
    {"hkpConvexListAgent::registerAgent", CLASSIC, HK_SHAPE_CONVEX_LIST, HK_SHAPE_CONVEX_LIST, 0, 1, 0},
    {"hkConvexListAgent3::registerAgent3", AGENT3, HK_SHAPE_CONVEX, HK_SHAPE_CONVEX_LIST, 1, 0, 0},
    {"hkConvexListAgent3::registerAgent3", AGENT3, HK_SHAPE_CONVEX_LIST, HK_SHAPE_CONVEX_LIST, 1, 0, 0},
    {"hkpHeightFieldAgent::registerAgent", CLASSIC, HK_SHAPE_HEIGHT_FIELD, HK_SHAPE_SPHERE_REP, 1, 1, 0},
    {"hkpHeightFieldAgent::registerAgent", CLASSIC, HK_SHAPE_SPHERE_REP, HK_SHAPE_HEIGHT_FIELD, 0, 1, 0},
    {"hkListAgent3::registerAgent3", AGENT3, ALL, HK_SHAPE_LIST, 1, 0, 0},
    {"hkpCollectionCollectionAgent3::registerAgent3", AGENT3, HK_SHAPE_BV_TREE, HK_SHAPE_BV_TREE, 1, 0, 0},
    {"hkpCollectionCollectionAgent3::registerAgent3", AGENT3, HK_SHAPE_COLLECTION, HK_SHAPE_BV_TREE, 1, 1, 1},
    {"hkpCollectionCollectionAgent3::registerAgent3", AGENT3, HK_SHAPE_BV_TREE, HK_SHAPE_COLLECTION, 1, 1, 1},
    {"hkpCollectionCollectionAgent3::registerAgent3", AGENT3, HK_SHAPE_COLLECTION, HK_SHAPE_COLLECTION, 1, 1,
     1},
    {"hkpTransformAgent::registerAgent", CLASSIC, ALL, HK_SHAPE_TRANSFORM, 1, 1, 0},
    {"hkpTransformAgent::registerAgent", CLASSIC, HK_SHAPE_TRANSFORM, ALL, 0, 1, 0},
    {"hkpPhantomAgent::registerAgent", CLASSIC, HK_SHAPE_PHANTOM_CALLBACK, ALL, 0, 1, 0},
    {"hkpPhantomAgent::registerAgent", CLASSIC, ALL, HK_SHAPE_PHANTOM_CALLBACK, 0, 1, 0},
    {"hkpPredGskfAgent::registerAgent", CLASSIC, HK_SHAPE_CONVEX, HK_SHAPE_CONVEX, 0, 1, 0},
    {"hkpPredGskAgent3::registerAgent3", AGENT3, HK_SHAPE_CONVEX, HK_SHAPE_CONVEX, 1, 0, 0},
    {"hkpPredGskAgent3::registerCylinderAgent3", AGENT3, HK_SHAPE_CYLINDER, HK_SHAPE_CONVEX, 1, 1, 0},
    {"hkpPredGskAgent3::registerCylinderAgent3", AGENT3, HK_SHAPE_CONVEX, HK_SHAPE_CYLINDER, 1, 1, 1},
    {"hkpBoxBoxAgent::registerAgent", CLASSIC, HK_SHAPE_BOX, HK_SHAPE_BOX, 0, 0, 0},
    {"hkpBoxBoxAgent3::registerAgent3", AGENT3, HK_SHAPE_BOX, HK_SHAPE_BOX, 0, 0, 0},
    {"hkpSphereSphereAgent::registerAgent", CLASSIC, HK_SHAPE_SPHERE, HK_SHAPE_SPHERE, 0, 0, 0},
    {"hkpSphereCapsuleAgent::registerAgent", CLASSIC, HK_SHAPE_CAPSULE, HK_SHAPE_SPHERE, 1, 0, 0},
    {"hkpSphereCapsuleAgent::registerAgent", CLASSIC, HK_SHAPE_SPHERE, HK_SHAPE_CAPSULE, 0, 0, 0},
    {"hkpSphereTriangleAgent::registerAgent", CLASSIC_ONLY, HK_SHAPE_TRIANGLE, HK_SHAPE_SPHERE, 1, 0, 0},
    {"hkpSphereTriangleAgent::registerAgent", CLASSIC_ONLY, HK_SHAPE_SPHERE, HK_SHAPE_TRIANGLE, 0, 0, 0},
    {"hkpSphereBoxAgent::registerAgent", CLASSIC, HK_SHAPE_BOX, HK_SHAPE_SPHERE, 1, 0, 0},
    {"hkpSphereBoxAgent::registerAgent", CLASSIC, HK_SHAPE_SPHERE, HK_SHAPE_BOX, 0, 0, 0},
    {"hkpCapsuleCapsuleAgent::registerAgent", CLASSIC, HK_SHAPE_CAPSULE, HK_SHAPE_CAPSULE, 0, 0, 0},
    {"hkpCapsuleTriangleAgent::registerAgent", CLASSIC, HK_SHAPE_TRIANGLE, HK_SHAPE_CAPSULE, 1, 0, 0},
    {"hkpCapsuleTriangleAgent::registerAgent", CLASSIC, HK_SHAPE_CAPSULE, HK_SHAPE_TRIANGLE, 0, 0, 0},
    {"hkpCapsuleTriangleAgent3::registerAgent3", AGENT3, HK_SHAPE_CAPSULE, HK_SHAPE_TRIANGLE, 0, 0, 0},
    {"hkpMultiSphereTriangleAgent::registerAgent", CLASSIC, HK_SHAPE_TRIANGLE, HK_SHAPE_MULTI_SPHERE, 1, 0,
     0},
    {"hkpMultiSphereTriangleAgent::registerAgent", CLASSIC, HK_SHAPE_MULTI_SPHERE, HK_SHAPE_TRIANGLE, 0, 0,
     0},
    {"hkpMultiRayConvexAgent::registerAgent", CLASSIC, HK_SHAPE_CONVEX, HK_SHAPE_MULTI_RAY, 1, 1, 0},
    {"hkpMultiRayConvexAgent::registerAgent", CLASSIC, HK_SHAPE_MULTI_RAY, HK_SHAPE_CONVEX, 0, 1, 0},
    {"hkpBvTreeStreamAgent::registerMultiRayAgent", CLASSIC, HK_SHAPE_BV_TREE, HK_SHAPE_MULTI_RAY, 1, 1, 0},
    {"hkpBvTreeStreamAgent::registerMultiRayAgent", CLASSIC, HK_SHAPE_MULTI_RAY, HK_SHAPE_BV_TREE, 0, 1, 0},
};
constexpr int kNumRows = int(sizeof(kRows) / sizeof(kRows[0]));

// Gathers the names into a set for lookup by row. The index must stay below the count, since the
// entry at the count is null and a std::string can't be built from null. The set is empty when the
// build has all the agents.
std::set<std::string> missingFunctions()
{
    std::set<std::string> out;
    for (int i = 0; i < hkpAgentRegistration::getNumMissingRegistrations(); ++i)
        out.insert(hkpAgentRegistration::getMissingRegistration(i));
    return out;
}

// Presence goes by function, not by row: if hkpMoppAgent::registerAgent is missing, its three rows
// drop out together.
bool isRowPresent(const Row& row, const std::set<std::string>& missing)
{
    return missing.count(row.m_function) == 0;
}

class RegistrationTest : public ::testing::Test
{
protected:
    // The caller owns the returned reference and must release it with removeReference before the
    // test ends. The null agent takes the first classic record, so rows are numbered from 1.
    hkpCollisionDispatcher* makeDispatcher()
    {
        return new hkpCollisionDispatcher(&hkpNullAgent::createNullAgent, nullptr);
    }
    // As a fixture member it is constructed before the test body and destroyed after it, so
    // dispatchers made and released in the body lie within its lifetime.
    hkScopedTestMemory m_memory;
};

// Replays the rows (those this build has) on a fresh dispatcher with placeholder records.
hkpCollisionDispatcher* replayRows(hkpCollisionDispatcher* d, const std::set<std::string>& missing)
{
    // Comes before the first row because rows name groups: without the inheritance a CONVEX row
    // would have no way to reach spheres, boxes or capsules.
    hkpAgentRegistration::registerShapeInheritance(d);
    d->setCheckAgentOrder(false);
    // Order matters because a later row takes over the cells it shares with earlier ones. For two
    // boxes the CONVEX, CONVEX row first gives agent3 type 10 in both modes; the later BOX, BOX
    // row is not predictive and puts 12 in the non-predictive table alone.
    for (const Row& row : kRows)
    {
        // A skipped row uses up no record number. Replaying it anyway would shift the later
        // indices away from those of the real dispatcher.
        if (!isRowPresent(row, missing)) continue;
        if (row.m_call == AGENT3)
        {
            // Only the flags are filled in, as they are what steers the tables; the reference
            // dispatcher is compared by numbers and flags and never runs an agent.
            hkpAgent3Funcs f;
            f.m_isPredictive = hkUint8(row.m_flag0);
            f.m_ignoreSymmetricVersion = hkUint8(row.m_flag1);
            f.m_reusePreviousEntry = hkUint8(row.m_flag2);
            // The result is the agent type given to the pair, so a negative value means that the
            // row was refused.
            EXPECT_GE(d->registerAgent3(f, row.m_typeA, row.m_typeB), 0) << row.m_function;
            continue;
        }
        // As with agent3, the functions are left alone, which is why the tests can't compare them
        // with those of the real dispatcher.
        hkpCollisionAgentFuncs f;
        f.m_isFlipped = hkUint8(row.m_flag0);
        f.m_isPredictive = hkUint8(row.m_flag1);
        const bool ok = row.m_call == CLASSIC ? d->registerCollisionAgent(f, row.m_typeA, row.m_typeB)
                                              : d->registerCollisionAgent2(f, row.m_typeA, row.m_typeB);
        EXPECT_TRUE(ok) << row.m_function;
    }
    return d;
}
} // namespace

// Runs the real registration and the replay side by side. A write that is missing, extra, out of
// order or aimed at the wrong pair shows up as a different count, cell or flag.
TEST_F(RegistrationTest, EveryTableCellAndRecordMatchesTheRowsReplayedInOrder)
{
    const std::set<std::string> missing = missingFunctions();
    hkpCollisionDispatcher* real = makeDispatcher();
    hkpAgentRegistration::registerAllAgents(real);
    hkpCollisionDispatcher* reference = replayRows(makeDispatcher(), missing);

    // These must stop the test on failure, because the loops below index the records of both
    // dispatchers up to the real one's counts.
    ASSERT_EQ(real->m_numAgents, reference->m_numAgents);
    ASSERT_EQ(real->m_numAgent3, reference->m_numAgent3);
    for (int mode = 0; mode < 2; ++mode)
        for (int a = 0; a < hkpCollisionDispatcher::MAX_SHAPE_TYPE; ++a)
            for (int b = 0; b < hkpCollisionDispatcher::MAX_SHAPE_TYPE; ++b)
            {
                // Stops at the first differing pair: one misplaced write can change a whole row or
                // column of cells, and the first one is enough to find it.
                ASSERT_EQ(real->m_agentTypes[mode][a][b], reference->m_agentTypes[mode][a][b])
                    << "classic mode " << mode << " pair " << a << "," << b;
                ASSERT_EQ(real->m_agent3Types[mode][a][b], reference->m_agent3Types[mode][a][b])
                    << "agent3 mode " << mode << " pair " << a << "," << b;
            }
    // Starts at 1 to pass over the null agent, which no row registers.
    for (hkUint32 i = 1; i < real->m_numAgents; ++i)
    {
        EXPECT_EQ(real->m_agents[i].m_isFlipped, reference->m_agents[i].m_isFlipped) << i;
        EXPECT_EQ(real->m_agents[i].m_isPredictive, reference->m_agents[i].m_isPredictive) << i;
        // Tested against null and not against the reference, whose records carry only flags. The
        // tests further down check the exact functions for chosen pairs.
        EXPECT_NE(real->m_agents[i].m_createFunc, nullptr) << i;
        EXPECT_NE(real->m_agents[i].m_linearCastFunc, nullptr) << i;
    }
    // Entries 0 and 1 don't come from rows; the first agent3 row starts at 2.
    for (hkUint32 i = 2; i < real->m_numAgent3; ++i)
    {
        EXPECT_EQ(real->m_agent3[i].m_symmetric, reference->m_agent3[i].m_symmetric) << i;
        EXPECT_EQ(real->m_agent3[i].m_funcs.m_isPredictive, reference->m_agent3[i].m_funcs.m_isPredictive);
    }

    // The record counts: one per classic write and the null agent; agent3 entries as the dispatcher stores
    // them. With every agent present: 47 and 15.
    int classicWrites = 0;
    // CLASSIC_ONLY rows count too: they leave the agent3 tables alone but still add a classic
    // record.
    for (const Row& row : kRows)
        classicWrites += (row.m_call != AGENT3 && isRowPresent(row, missing)) ? 1 : 0;
    EXPECT_EQ(int(real->m_numAgents), 1 + classicWrites);
    // The fixed totals hold only with no agent left out; otherwise the computed count above is the
    // check for the classic records.
    if (missing.empty())
    {
        EXPECT_EQ(real->m_numAgents, 47u);
        EXPECT_EQ(real->m_numAgent3, 15u);
    }
    real->removeReference();
    reference->removeReference();
}

// Checks the row table together with the dispatcher's own rules for numbering, mirroring and
// overriding. The real agents take no part, so the result is the same in each build.
TEST_F(RegistrationTest, TheCompleteListHas47ClassicWritesAnd15Agent3Entries)
{
    // The full replay, independent of which agents this build has.
    hkpCollisionDispatcher* full = replayRows(makeDispatcher(), {});
    // 46 classic rows and the null agent.
    EXPECT_EQ(full->m_numAgents, 47u);
    // Of the 13 agent3 rows, four reuse the previous entry and add nothing. Four others add an
    // entry and a mirrored twin (8) and five add one entry (5); with the two entries that are
    // there from the start, 2 + 8 + 5 = 15.
    EXPECT_EQ(full->m_numAgent3, 15u);
    // Telling routes of the complete list.
    EXPECT_EQ(full->getAgent3Type(HK_SHAPE_SPHERE, HK_SHAPE_SPHERE, false),
              int(hkpCollisionDispatcher::CLASSIC_AGENT_BRIDGE));
    // The classic sphere-sphere row is not predictive, so its bridge replaces 10 only in the
    // non-predictive table; the predictive one keeps the convex agent.
    EXPECT_EQ(full->getAgent3Type(HK_SHAPE_SPHERE, HK_SHAPE_SPHERE, true), 10);
    // The sphere-triangle rows are CLASSIC_ONLY, so no bridge covers the convex agent here, unlike
    // for two spheres.
    EXPECT_EQ(full->getAgent3Type(HK_SHAPE_SPHERE, HK_SHAPE_TRIANGLE, false), 10);
    EXPECT_EQ(full->getAgent3Type(HK_SHAPE_BOX, HK_SHAPE_BOX, false), 12);
    // The box-box row is not predictive, so this table keeps the 10 from the CONVEX, CONVEX row.
    EXPECT_EQ(full->getAgent3Type(HK_SHAPE_BOX, HK_SHAPE_BOX, true), 10);
    EXPECT_EQ(full->getAgent3Type(HK_SHAPE_CYLINDER, HK_SHAPE_BOX, false), 11);
    // Both cylinder orders share 11: the first row ignores the symmetric version and so adds no
    // twin, and the second reuses its entry for the exchanged pair.
    EXPECT_EQ(full->getAgent3Type(HK_SHAPE_BOX, HK_SHAPE_CYLINDER, true), 11);
    EXPECT_EQ(full->getAgent3Type(HK_SHAPE_CAPSULE, HK_SHAPE_TRIANGLE, false), 14);
    // The twin for the exchanged pair is stored just before the entry itself, hence 13 here and 14
    // for capsule against triangle.
    EXPECT_EQ(full->getAgent3Type(HK_SHAPE_TRIANGLE, HK_SHAPE_CAPSULE, false), 13);
    EXPECT_EQ(full->getAgent3Type(HK_SHAPE_MOPP, HK_SHAPE_MOPP, false), 9);
    // The ALL, LIST row matched this pair earlier, but the later COLLECTION, COLLECTION row takes
    // it over and reuses entry 9 of the BV_TREE, BV_TREE row.
    EXPECT_EQ(full->getAgent3Type(HK_SHAPE_LIST, HK_SHAPE_EXTENDED_MESH, true), 9);
    // A convex list against a height field: nothing registered, the null agent.
    EXPECT_EQ(full->m_agentTypes[0][HK_SHAPE_CONVEX_LIST][HK_SHAPE_PLANE], 0);
    // Multi-ray rows pair only with CONVEX and BV_TREE, and height-field rows only with
    // SPHERE_REP, so nothing covers this pair.
    EXPECT_EQ(full->m_agentTypes[1][HK_SHAPE_MULTI_RAY][HK_SHAPE_SAMPLED_HEIGHT_FIELD], 0);
    full->removeReference();
}

// Guards the name matching the replay relies on: a missing name spelled differently from its rows
// would leave them in the replay although the build lacks the agent.
TEST_F(RegistrationTest, MissingRegistrationsAreNamedOnceAndAreRowsOfTheList)
{
    std::set<std::string> names;
    // Rows of the same function collapse into one name, so the 59 rows give 31 names.
    for (const Row& row : kRows) names.insert(row.m_function);
    std::set<std::string> seen;
    for (int i = 0; i < hkpAgentRegistration::getNumMissingRegistrations(); ++i)
    {
        const std::string name = hkpAgentRegistration::getMissingRegistration(i);
        EXPECT_TRUE(names.count(name)) << name;
        // The second member of insert's result is false when the name was already there, which
        // catches a name reported twice.
        EXPECT_TRUE(seen.insert(name).second) << name;
    }
    // One past the last index gives null, so the list can also be walked until null.
    EXPECT_EQ(
        hkpAgentRegistration::getMissingRegistration(hkpAgentRegistration::getNumMissingRegistrations()),
        nullptr);
    // The wrapping and height-field agents are part of this build.
    for (const char* own : {"hkpBvAgent::registerAgent", "hkpMultiSphereAgent::registerAgent",
                            "hkpHeightFieldAgent::registerAgent", "hkpTransformAgent::registerAgent",
                            "hkpPhantomAgent::registerAgent"})
        EXPECT_FALSE(seen.count(own)) << own;
    // A check on the row table itself: it changes when a function is added or removed, or when one
    // row's name is misspelled.
    EXPECT_EQ(int(names.size()), 31);
}

// Looks at the create functions themselves, which the replay can't check. The cases need only the
// wrapper and height-field agents that the test above requires, plus one pair left to the null
// agent.
TEST_F(RegistrationTest, WrapperAndHeightFieldPairsReachTheirAgents)
{
    hkpCollisionDispatcher* d = makeDispatcher();
    hkpAgentRegistration::registerAllAgents(d);
    struct Case
    {
        int a, b;
        hkpCollisionAgentCreateFunc create;
    };
    // Exchanged pairs are listed where the order matters: plane against capsule needs the
    // symmetric wrapper, while the phantom agent is created by the same function in both orders.
    const Case cases[] = {
        {HK_SHAPE_SPHERE, HK_SHAPE_PLANE, &hkpHeightFieldAgent::createAgent},
        {HK_SHAPE_BOX, HK_SHAPE_SAMPLED_HEIGHT_FIELD, &hkpHeightFieldAgent::createAgent},
        {HK_SHAPE_PLANE, HK_SHAPE_CAPSULE, &hkpSymmetricAgent<hkpHeightFieldAgent>::createAgent},
        {HK_SHAPE_TRANSFORM, HK_SHAPE_BOX, &hkpTransformAgent::createAgent},
        {HK_SHAPE_BOX, HK_SHAPE_TRANSFORM, &hkpSymmetricAgent<hkpTransformAgent>::createAgent},
        {HK_SHAPE_PHANTOM_CALLBACK, HK_SHAPE_SPHERE, &hkpPhantomAgent::createAgent},
        {HK_SHAPE_SPHERE, HK_SHAPE_PHANTOM_CALLBACK, &hkpPhantomAgent::createAgent},
        {HK_SHAPE_BV, HK_SHAPE_PLANE, &hkpBvAgent::createAgent},
        {HK_SHAPE_PLANE, HK_SHAPE_MULTI_SPHERE, &hkpSymmetricAgent<hkpMultiSphereAgent>::createAgent},
        {HK_SHAPE_CONVEX_LIST, HK_SHAPE_PLANE, &hkpNullAgent::createNullAgent},
    };
    // The rows behind these pairs are predictive and so fill both tables, which is why one
    // expected function serves both modes.
    for (const Case& c : cases)
        for (int mode = 0; mode < 2; ++mode)
            EXPECT_EQ(d->getCollisionAgentFuncs(c.a, c.b, mode != 0).m_createFunc, c.create)
                << c.a << "," << c.b << " mode " << mode;
    // Every classic row here runs through the bridge inside a track.
    EXPECT_EQ(d->getAgent3Type(HK_SHAPE_SPHERE, HK_SHAPE_PLANE, false),
              int(hkpCollisionDispatcher::CLASSIC_AGENT_BRIDGE));
    d->removeReference();
}

// Covers pairs that several rows compete for. Multi-sphere against MOPP is matched by the
// multi-sphere and tree rows first, and then taken over in the discrete table by the MOPP row.
TEST_F(RegistrationTest, MoppAndConvexListPairsReachTheirAgents)
{
    hkpCollisionDispatcher* d = makeDispatcher();
    hkpAgentRegistration::registerAllAgents(d);
    // Create and cast functions are checked apart because they can come from different agents:
    // multi-sphere against MOPP creates a tree agent but casts with the MOPP agent.
    struct Case
    {
        int a, b;
        // Set for each case, since the MOPP rows against ALL are not predictive and the two tables
        // differ for those pairs.
        bool predictive;
        hkpCollisionAgentCreateFunc create;
        hkpLinearCastFunc cast;
    };
    const Case cases[] = {
        // Two MOPP shapes: the MOPP agent in both tables, its cast sweeping through the code.
        {HK_SHAPE_MOPP, HK_SHAPE_MOPP, false, &hkpSymmetricAgent<hkpMoppAgent>::createAgent,
         &hkpMoppAgent::staticLinearCast},
        {HK_SHAPE_MOPP, HK_SHAPE_MOPP, true, &hkpSymmetricAgent<hkpMoppAgent>::createAgent,
         &hkpMoppAgent::staticLinearCast},
        // A convex body keeps the stream agent the later MOPP stream rows give it.
        {HK_SHAPE_SPHERE, HK_SHAPE_MOPP, false, &hkpBvTreeStreamAgent::createAgent,
         &hkpBvTreeAgent::staticLinearCast},
        // Other bodies against a MOPP: the tree agent with the MOPP cast, in the discrete table only.
        {HK_SHAPE_MULTI_SPHERE, HK_SHAPE_MOPP, false, &hkpBvTreeAgent::createAgent,
         &hkpMoppAgent::staticLinearCast},
        {HK_SHAPE_MOPP, HK_SHAPE_MULTI_SPHERE, false, &hkpSymmetricAgent<hkpBvTreeAgent>::createAgent,
         &hkpSymmetricAgent<hkpMoppAgent>::staticLinearCast},
        {HK_SHAPE_BOX, HK_SHAPE_CONVEX_LIST, false, &hkpConvexListAgent::createAgent,
         &hkpConvexListAgent::staticLinearCast},
        {HK_SHAPE_CONVEX_LIST, HK_SHAPE_CAPSULE, true, &hkpSymmetricAgent<hkpConvexListAgent>::createAgent,
         &hkpSymmetricAgent<hkpConvexListAgent>::staticLinearCast},
        {HK_SHAPE_CONVEX_LIST, HK_SHAPE_CONVEX_LIST, true, &hkpConvexListAgent::createListListAgent,
         &hkpConvexListAgent::staticLinearCast},
    };
    for (const Case& c : cases)
    {
        // Refers to the dispatcher's record, so it must not be used after the release below.
        const hkpCollisionAgentFuncs& f = d->getCollisionAgentFuncs(c.a, c.b, c.predictive);
        EXPECT_EQ(f.m_createFunc, c.create) << c.a << "," << c.b << " predictive " << c.predictive;
        EXPECT_EQ(f.m_linearCastFunc, c.cast) << c.a << "," << c.b << " predictive " << c.predictive;
    }
    d->removeReference();
}
