// The start-up registration replayed with stub records: the resulting routes, the counts, the markers of
// reused entries and the flip flags the track reads.
#include "tests/physics/dispatch/dispatcher/hkpDispatcherTestUtil.h"

namespace
{
// As a type, -1 covers shape types 1 to 31; the cells of type 0 stay as they were.
const int ALL = -1;
enum Kind
{
    // Writes the classic cell and also points the agent3 cell of the same table back at the
    // bridge. SPHERE vs BOX holds agent3 entry 10 after the convex row; its own discrete row turns
    // the discrete cell into 1, while the predictive cell stays 10.
    CLASSIC,
    // Leaves the agent3 cells alone. SPHERE vs TRIANGLE keeps agent3 entry 10 in both tables,
    // although its discrete classic cell becomes record 35.
    CLASSIC_ONLY,
    // Takes one entry when both types are equal or the symmetric version is ignored, otherwise
    // two, with the mirrored twin first. (CAPSULE, TRIANGLE) takes 13 for TRIANGLE vs CAPSULE and
    // 14 for the pair as written.
    AGENT3,
    // Silences the order warning until the next CHECK_ON. The route test fails on any recorded
    // message, so rows that overwrite more specialised cells have to sit between the two.
    CHECK_OFF,
    CHECK_ON
};
// Row order is part of the data: a later row overwrites the cells it shares with an earlier one,
// and records are numbered as they arrive. Moving, adding or removing a row can therefore change
// both the routes and the numbers expected in kRoutes.
struct Row
{
    Kind kind;
    // Zero in the CHECK rows, where neither type is read.
    int typeA, typeB;
    // Classic rows read the first two flags, AGENT3 rows the last three. A predictive row fills
    // both tables, any other only the discrete one: BOX vs BOX ends with record 30 in the discrete
    // table and keeps 29, from the convex row, in the predictive one.
    bool flipped, predictive, ignoreSymmetric, reusePrevious;
};

// Classic record numbers below are 1 + the number of classic rows before the row.
const Row kRows[] = {
    {CLASSIC, ALL, HK_SHAPE_BV, true, true, false, false},            // 1 -> record 1
    {CLASSIC, HK_SHAPE_BV, ALL, false, true, false, false},           // 2
    {CLASSIC, ALL, HK_SHAPE_MULTI_SPHERE, true, true, false, false},  // 3
    {CLASSIC, HK_SHAPE_MULTI_SPHERE, ALL, false, true, false, false}, // 4 -> record 4
    {CHECK_OFF, 0, 0, false, false, false, false},
    {CLASSIC, HK_SHAPE_BV_TREE, ALL, true, true, false, false},               // 5
    {CLASSIC, ALL, HK_SHAPE_BV_TREE, false, true, false, false},              // 6
    {CLASSIC, HK_SHAPE_BV_TREE, HK_SHAPE_BV_TREE, false, true, false, false}, // 7
    {CLASSIC, HK_SHAPE_MOPP, ALL, true, false, false, false},                 // 8
    {CLASSIC, ALL, HK_SHAPE_MOPP, false, false, false, false},                // 9
    {CLASSIC, HK_SHAPE_MOPP, HK_SHAPE_MOPP, false, true, false, false},       // 10
    {CLASSIC, HK_SHAPE_BV_TREE, HK_SHAPE_CONVEX, true, true, false, false},   // 11
    {CLASSIC, HK_SHAPE_CONVEX, HK_SHAPE_BV_TREE, false, true, false, false},  // 12
    {CLASSIC, HK_SHAPE_MOPP, HK_SHAPE_CONVEX, true, true, false, false},      // 13 -> record 13
    {CLASSIC, HK_SHAPE_CONVEX, HK_SHAPE_MOPP, false, true, false, false},     // 14 -> record 14
    {CLASSIC, HK_SHAPE_MOPP, HK_SHAPE_MOPP, false, true, false, false},       // 15 -> record 15
    {AGENT3, ALL, HK_SHAPE_BV_TREE, false, true, false, false},               // 16 -> agent3 2, 3
    {CHECK_ON, 0, 0, false, false, false, false},
    {CHECK_OFF, 0, 0, false, false, false, false},
    {CLASSIC, ALL, HK_SHAPE_COLLECTION, true, true, false, false},  // 17 -> record 16
    {CLASSIC, HK_SHAPE_COLLECTION, ALL, false, true, false, false}, // 18
    {CHECK_ON, 0, 0, false, false, false, false},
    {CLASSIC, HK_SHAPE_LIST, ALL, true, true, false, false},                          // 19
    {CLASSIC, ALL, HK_SHAPE_LIST, false, true, false, false},                         // 20 -> record 19
    {CLASSIC, HK_SHAPE_CONVEX_LIST, HK_SHAPE_CONVEX, true, true, false, false},       // 21
    {CLASSIC, HK_SHAPE_CONVEX, HK_SHAPE_CONVEX_LIST, false, true, false, false},      // 22 -> record 21
    {CLASSIC, HK_SHAPE_CONVEX_LIST, HK_SHAPE_CONVEX_LIST, false, true, false, false}, // 23
    {AGENT3, HK_SHAPE_CONVEX, HK_SHAPE_CONVEX_LIST, false, true, false, false},       // 24 -> agent3 4, 5
    {AGENT3, HK_SHAPE_CONVEX_LIST, HK_SHAPE_CONVEX_LIST, false, true, false, false},  // 25 -> 6
    {CLASSIC, HK_SHAPE_HEIGHT_FIELD, HK_SHAPE_SPHERE_REP, true, true, false, false},  // 26
    {CLASSIC, HK_SHAPE_SPHERE_REP, HK_SHAPE_HEIGHT_FIELD, false, true, false, false}, // 27 -> record 24
    {AGENT3, ALL, HK_SHAPE_LIST, false, true, false, false},                          // 28 -> 7, 8
    {CHECK_OFF, 0, 0, false, false, false, false},
    {AGENT3, HK_SHAPE_BV_TREE, HK_SHAPE_BV_TREE, false, true, false, false},     // 29 -> 9
    {AGENT3, HK_SHAPE_COLLECTION, HK_SHAPE_BV_TREE, false, true, true, true},    // 30
    {AGENT3, HK_SHAPE_BV_TREE, HK_SHAPE_COLLECTION, false, true, true, true},    // 31
    {AGENT3, HK_SHAPE_COLLECTION, HK_SHAPE_COLLECTION, false, true, true, true}, // 32
    {CHECK_ON, 0, 0, false, false, false, false},
    {CLASSIC, ALL, HK_SHAPE_TRANSFORM, true, true, false, false},                    // 33 -> record 25
    {CLASSIC, HK_SHAPE_TRANSFORM, ALL, false, true, false, false},                   // 34
    {CLASSIC, HK_SHAPE_PHANTOM_CALLBACK, ALL, false, true, false, false},            // 35 -> record 27
    {CLASSIC, ALL, HK_SHAPE_PHANTOM_CALLBACK, false, true, false, false},            // 36
    {CLASSIC, HK_SHAPE_CONVEX, HK_SHAPE_CONVEX, false, true, false, false},          // 37 -> record 29
    {AGENT3, HK_SHAPE_CONVEX, HK_SHAPE_CONVEX, false, true, false, false},           // 38 -> 10
    {AGENT3, HK_SHAPE_CYLINDER, HK_SHAPE_CONVEX, false, true, true, false},          // 39 -> 11
    {AGENT3, HK_SHAPE_CONVEX, HK_SHAPE_CYLINDER, false, true, true, true},           // 40
    {CLASSIC, HK_SHAPE_BOX, HK_SHAPE_BOX, false, false, false, false},               // 41 -> record 30
    {AGENT3, HK_SHAPE_BOX, HK_SHAPE_BOX, false, false, false, false},                // 42 -> 12
    {CLASSIC, HK_SHAPE_SPHERE, HK_SHAPE_SPHERE, false, false, false, false},         // 43 -> record 31
    {CLASSIC, HK_SHAPE_CAPSULE, HK_SHAPE_SPHERE, true, false, false, false},         // 44
    {CLASSIC, HK_SHAPE_SPHERE, HK_SHAPE_CAPSULE, false, false, false, false},        // 45
    {CLASSIC_ONLY, HK_SHAPE_TRIANGLE, HK_SHAPE_SPHERE, true, false, false, false},   // 46
    {CLASSIC_ONLY, HK_SHAPE_SPHERE, HK_SHAPE_TRIANGLE, false, false, false, false},  // 47 -> record 35
    {CLASSIC, HK_SHAPE_BOX, HK_SHAPE_SPHERE, true, false, false, false},             // 48
    {CLASSIC, HK_SHAPE_SPHERE, HK_SHAPE_BOX, false, false, false, false},            // 49 -> record 37
    {CLASSIC, HK_SHAPE_CAPSULE, HK_SHAPE_CAPSULE, false, false, false, false},       // 50 -> record 38
    {CLASSIC, HK_SHAPE_TRIANGLE, HK_SHAPE_CAPSULE, true, false, false, false},       // 51 -> record 39
    {CLASSIC, HK_SHAPE_CAPSULE, HK_SHAPE_TRIANGLE, false, false, false, false},      // 52 -> record 40
    {AGENT3, HK_SHAPE_CAPSULE, HK_SHAPE_TRIANGLE, false, false, false, false},       // 53 -> 13, 14
    {CLASSIC, HK_SHAPE_TRIANGLE, HK_SHAPE_MULTI_SPHERE, true, false, false, false},  // 54
    {CLASSIC, HK_SHAPE_MULTI_SPHERE, HK_SHAPE_TRIANGLE, false, false, false, false}, // 55 -> record 42
    {CLASSIC, HK_SHAPE_CONVEX, HK_SHAPE_MULTI_RAY, true, true, false, false},        // 56
    {CLASSIC, HK_SHAPE_MULTI_RAY, HK_SHAPE_CONVEX, false, true, false, false},       // 57
    {CLASSIC, HK_SHAPE_BV_TREE, HK_SHAPE_MULTI_RAY, true, true, false, false},       // 58
    {CLASSIC, HK_SHAPE_MULTI_RAY, HK_SHAPE_BV_TREE, false, true, false, false},      // 59 -> record 46
};

// Each pair is a derived type and its base, and chains count: BOX is CONVEX and CONVEX is
// SPHERE_REP, so record 24 for (SPHERE_REP, HEIGHT_FIELD) reaches BOX vs HEIGHT_FIELD. CONVEX_LIST
// has no base here, so its route against HEIGHT_FIELD stays at the null agent, 0.
const int kInheritance[][2] = {{HK_SHAPE_SPHERE, HK_SHAPE_CONVEX},
                               {HK_SHAPE_TRIANGLE, HK_SHAPE_CONVEX},
                               {HK_SHAPE_BOX, HK_SHAPE_CONVEX},
                               {HK_SHAPE_CAPSULE, HK_SHAPE_CONVEX},
                               {HK_SHAPE_CYLINDER, HK_SHAPE_CONVEX},
                               {HK_SHAPE_CONVEX_VERTICES, HK_SHAPE_CONVEX},
                               {HK_SHAPE_CONVEX_TRANSLATE, HK_SHAPE_CONVEX},
                               {HK_SHAPE_CONVEX_TRANSFORM, HK_SHAPE_CONVEX},
                               {HK_SHAPE_CONVEX_PIECE, HK_SHAPE_CONVEX},
                               {HK_SHAPE_TRIANGLE_COLLECTION, HK_SHAPE_COLLECTION},
                               {HK_SHAPE_LIST, HK_SHAPE_COLLECTION},
                               {HK_SHAPE_EXTENDED_MESH, HK_SHAPE_COLLECTION},
                               {HK_SHAPE_MOPP, HK_SHAPE_BV_TREE},
                               {HK_SHAPE_CONVEX, HK_SHAPE_SPHERE_REP},
                               {HK_SHAPE_PLANE, HK_SHAPE_HEIGHT_FIELD},
                               {HK_SHAPE_SAMPLED_HEIGHT_FIELD, HK_SHAPE_HEIGHT_FIELD}};

// Needs a dispatcher without earlier registrations, because the expected numbers count on from the
// built-in records: classic rows start at 1 and agent3 rows at 2.
void registerAll(hkpCollisionDispatcher& d)
{
    // The families come before the agents, so that a row for CONVEX or COLLECTION also fills the
    // cells of the types derived from it.
    for (const auto& pair : kInheritance) d.registerAlternateShapeType(pair[0], pair[1]);
    for (const Row& r : kRows)
    {
        switch (r.kind)
        {
            case CLASSIC:
                d.registerCollisionAgent(stubClassic(r.flipped, r.predictive), r.typeA, r.typeB);
                break;
            case CLASSIC_ONLY:
                d.registerCollisionAgent2(stubClassic(r.flipped, r.predictive), r.typeA, r.typeB);
                break;
            case AGENT3:
                d.registerAgent3(stubAgent3(r.predictive, r.ignoreSymmetric, r.reusePrevious), r.typeA,
                                 r.typeB);
                break;
            case CHECK_OFF:
                d.setCheckAgentOrder(false);
                break;
            case CHECK_ON:
                d.setCheckAgentOrder(true);
                break;
        }
    }
}

struct Route
{
    int a, b;
    // The first two are agent3 entries, the last two classic records. Both kinds are checked even
    // when agent3 does not lead to the bridge, so a wrong classic cell cannot hide behind an
    // agent3 entry.
    int agent3Discrete, agent3Predictive, classicDiscrete, classicPredictive;
};

// Agent3 entry 1 hands the pair to the classic tables, so on these routes the classic number
// decides which agent is made.
const int BRIDGE = 1;
// Several routes show a later row winning. MOPP vs MOPP has classic record 15, not 10, because the
// pair is registered again after the MOPP vs CONVEX rows. LIST vs EXTENDED_MESH first gets agent3
// entry 7, the twin of (ALL, LIST), and then 9 from the (COLLECTION, COLLECTION) row.
const Route kRoutes[] = {
    {HK_SHAPE_SPHERE, HK_SHAPE_SPHERE, BRIDGE, 10, 31, 29},
    {HK_SHAPE_SPHERE, HK_SHAPE_BOX, BRIDGE, 10, 37, 29},
    {HK_SHAPE_SPHERE, HK_SHAPE_TRIANGLE, 10, 10, 35, 29},
    {HK_SHAPE_TRIANGLE, HK_SHAPE_SPHERE, 10, 10, 34, 29},
    {HK_SHAPE_BOX, HK_SHAPE_BOX, 12, 10, 30, 29},
    {HK_SHAPE_BOX, HK_SHAPE_CAPSULE, 10, 10, 29, 29},
    {HK_SHAPE_BOX, HK_SHAPE_CONVEX_VERTICES, 10, 10, 29, 29},
    {HK_SHAPE_CYLINDER, HK_SHAPE_BOX, 11, 11, 29, 29},
    {HK_SHAPE_BOX, HK_SHAPE_CYLINDER, 11, 11, 29, 29},
    {HK_SHAPE_CAPSULE, HK_SHAPE_CAPSULE, BRIDGE, 10, 38, 29},
    {HK_SHAPE_CAPSULE, HK_SHAPE_TRIANGLE, 14, 10, 40, 29},
    {HK_SHAPE_TRIANGLE, HK_SHAPE_CAPSULE, 13, 10, 39, 29},
    {HK_SHAPE_BOX, HK_SHAPE_MOPP, 3, 3, 14, 14},
    {HK_SHAPE_MOPP, HK_SHAPE_BOX, 2, 2, 13, 13},
    {HK_SHAPE_SPHERE, HK_SHAPE_BV_TREE, 3, 3, 12, 12},
    {HK_SHAPE_BOX, HK_SHAPE_LIST, 8, 8, 19, 19},
    {HK_SHAPE_BOX, HK_SHAPE_CONVEX_LIST, 5, 5, 21, 21},
    {HK_SHAPE_BOX, HK_SHAPE_EXTENDED_MESH, BRIDGE, BRIDGE, 16, 16},
    {HK_SHAPE_MOPP, HK_SHAPE_MOPP, 9, 9, 15, 15},
    {HK_SHAPE_LIST, HK_SHAPE_EXTENDED_MESH, 9, 9, 18, 18},
    {HK_SHAPE_MULTI_SPHERE, HK_SHAPE_TRIANGLE, BRIDGE, BRIDGE, 42, 4},
    {HK_SHAPE_BOX, HK_SHAPE_HEIGHT_FIELD, BRIDGE, BRIDGE, 24, 24},
    {HK_SHAPE_BOX, HK_SHAPE_SAMPLED_HEIGHT_FIELD, BRIDGE, BRIDGE, 24, 24},
    {HK_SHAPE_CONVEX_LIST, HK_SHAPE_HEIGHT_FIELD, BRIDGE, BRIDGE, 0, 0},
    {HK_SHAPE_BOX, HK_SHAPE_TRANSFORM, BRIDGE, BRIDGE, 25, 25},
    {HK_SHAPE_PHANTOM_CALLBACK, HK_SHAPE_BOX, BRIDGE, BRIDGE, 27, 27},
};
} // namespace

TEST_F(DispatcherTest, TheStartupRegistrationGivesTheDocumentedRoutes)
{
    // The order check compares against the debug tables, so they must exist before the replay;
    // without them no warning could appear and the loop over the messages below would prove
    // nothing.
    m_dispatcher->enableDebugTables();
    m_dispatcher->reset();
    registerAll(*m_dispatcher);
    // The null agent plus one record for each of the 46 classic rows.
    EXPECT_EQ(m_dispatcher->m_numAgents, 47u);
    // The null entry and the bridge, then 13 from the rows: of 13 agent3 rows four reuse an entry,
    // nine store one, and four of those nine add a mirrored twin.
    EXPECT_EQ(m_dispatcher->m_numAgent3, 15u);
    for (const Route& r : kRoutes)
    {
        SCOPED_TRACE(std::string(hkGetShapeTypeName(r.a)) + " vs " + hkGetShapeTypeName(r.b));
        EXPECT_EQ(agent3(r.a, r.b, 0), r.agent3Discrete);
        EXPECT_EQ(agent3(r.a, r.b, 1), r.agent3Predictive);
        EXPECT_EQ(classic(r.a, r.b, 0), r.classicDiscrete);
        EXPECT_EQ(classic(r.a, r.b, 1), r.classicPredictive);
    }
    // The agents' own order never overrides a more specific registration while the check is on.
    for (const hkMessageRecorder::Message& m : m_messages.messages()) ADD_FAILURE() << m.text;
}

// The entry that reuses the previous one right after a mirrored twin would take the twin: every such
// row of the start-up order follows a registration of its own, so each pair reaches an unmirrored entry.
TEST_F(DispatcherTest, ReusedEntriesOfTheStartupOrderAreNeverMirroredTwins)
{
    registerAll(*m_dispatcher);
    // The first three pairs share entry 9, which was stored for (BV_TREE, BV_TREE) and has no twin
    // because both types are equal. The last two share entry 11: its row ignores the symmetric
    // version, so it adds no twin either.
    const int pairs[][2] = {{HK_SHAPE_COLLECTION, HK_SHAPE_BV_TREE},
                            {HK_SHAPE_BV_TREE, HK_SHAPE_COLLECTION},
                            {HK_SHAPE_COLLECTION, HK_SHAPE_COLLECTION},
                            {HK_SHAPE_CONVEX, HK_SHAPE_CYLINDER},
                            {HK_SHAPE_CYLINDER, HK_SHAPE_CONVEX}};
    // The rows behind these pairs are predictive, so both tables have to lead to the unmirrored
    // entry.
    for (const auto& p : pairs)
        for (int table = 0; table < 2; ++table)
            EXPECT_NE(m_dispatcher->getAgent3Symmetric(agent3(p[0], p[1], table)),
                      hkpCollisionDispatcher::IS_SYMMETRIC_AND_FLIPPED)
                << p[0] << "," << p[1];
}

// The track takes the bridge's flip flag from the discrete classic table even when the bridge creates
// from the predictive one: after the start-up order both tables agree on it for every pair the bridge
// serves in the predictive tables.
TEST_F(DispatcherTest, BothClassicTablesAgreeOnTheFlipFlagWhereTheBridgeServes)
{
    registerAll(*m_dispatcher);
    // Type 0 is skipped because registrations for all types do not write its cells.
    for (int a = 1; a < 32; ++a)
        for (int b = 1; b < 32; ++b)
        {
            // The filter matters: BOX vs SPHERE has a flipped discrete record (36) and an
            // unflipped predictive one (29), but its predictive agent3 cell is 10, so the bridge
            // is not used there and the difference does no harm.
            if (agent3(a, b, 1) != BRIDGE) continue;
            // MULTI_SPHERE vs TRIANGLE is a pair that counts: the bridge serves it in both tables,
            // with records 42 and 4, and neither is flipped.
            EXPECT_EQ(m_dispatcher->getCollisionAgentFuncs(a, b, false).m_isFlipped,
                      m_dispatcher->getCollisionAgentFuncs(a, b, true).m_isFlipped)
                << hkGetShapeTypeName(a) << " vs " << hkGetShapeTypeName(b);
        }
}
