/*
 * Checks how registrations turn into table cells, and the other state a dispatcher keeps: type
 * masks, contact manager factories, quality records and debug tables. A registration normally
 * stores a new record and writes its number into the cells of the pairs it covers, in the discrete
 * table and, if predictive, in the predictive one too. The expected values are therefore small
 * numbers that follow from the order of calls on a fresh dispatcher. The fixture supplies such a
 * dispatcher to each test, and tests that need another setup create and release their own.
 * Warnings and errors arrive in the fixture's recorder, which is cleared before a later step is
 * judged by its messages.
 */
#include "physics/base/object/hkStatisticsCollector.h"
#include "physics/collide/shape/hkpSphereShape.h"

#include "tests/physics/dispatch/dispatcher/hkpDispatcherTestUtil.h"
#include <algorithm>

#include <cstring>
#include <string>

namespace
{
// Takes the table by reference with its full size, so an array of other dimensions does not
// compile. Each comparison adds 0 or 1.
int countCells(const hkUint8 (&table)[32][32], int value)
{
    int n = 0;
    for (int a = 0; a < 32; ++a)
        for (int b = 0; b < 32; ++b) n += table[a][b] == value;
    return n;
}

// Serves only to have its references counted; the null result is enough because the test never
// asks for a contact manager.
class CountedFactory : public hkpContactMgrFactory
{
public:
    hkpContactMgr* createContactMgr(const hkpCollidable&, const hkpCollidable&,
                                    const hkpCollisionInput&) override
    {
        return nullptr;
    }
};
} // namespace

TEST_F(DispatcherTest, AFreshDispatcherRoutesEveryPairToTheBridgeAndTheNullAgent)
{
    EXPECT_EQ(m_dispatcher->m_numAgents, 1u);
    // Entry 0 is the null agent3 and entry 1 the bridge, so the first entry a test registers is
    // number 2.
    EXPECT_EQ(m_dispatcher->m_numAgent3, 2u);
    for (int table = 0; table < 2; ++table)
    {
        // Type 0 is never written by "all": it keeps the null agent3.
        EXPECT_EQ(countCells(m_dispatcher->m_agent3Types[table], 1), 31 * 31);
        // Row 0 and column 0 share a corner: 32 + 32 - 1 = 63 cells, the same as 1024 - 961.
        EXPECT_EQ(countCells(m_dispatcher->m_agent3Types[table], 0), 32 * 32 - 31 * 31);
        EXPECT_EQ(countCells(m_dispatcher->m_agentTypes[table], 0), 32 * 32);
    }
    EXPECT_EQ(m_dispatcher->m_agents[0].m_createFunc, &hkpNullAgent::createNullAgent);
    // Record 0 stands in the predictive table as well, so it is marked predictive.
    EXPECT_EQ(m_dispatcher->m_agents[0].m_isPredictive, 1);
    EXPECT_EQ(m_dispatcher->getAgent3Funcs(0).m_createFunc, &hkpNullAgent3::create);
    EXPECT_EQ(m_dispatcher->getAgent3Funcs(1).m_createFunc, &hkpClassicAgentBridge::create);
    EXPECT_EQ(m_dispatcher->getAgent3Symmetric(1), hkpCollisionDispatcher::NOT_SYMMETRIC);
    // The last user type has no cells of its own: it reads type 0's and gets no agent.
    EXPECT_EQ(m_dispatcher->getAgent3Type(HK_SHAPE_USER2, HK_SHAPE_BOX, false), 0);
    // Before any inheritance is declared, a type belongs only to its own family. The unsigned 1
    // keeps the shift by 31 well defined.
    for (int s = 0; s < 32; ++s) EXPECT_EQ(m_dispatcher->getTypeMask(s), 1u << s);
}

// Registrations and the cells they must leave, each case on a fresh dispatcher.
struct RegistrationCase
{
    const char* m_name;
    // A plain function pointer, so the lambdas in the table must not capture anything.
    void (*m_register)(hkpCollisionDispatcher& d);
    // The cell to read, which need not be the pair registered: several cases look at a derived
    // type, a mirrored pair or an untouched cell.
    int m_typeA, m_typeB;
    int m_expectedClassicDiscrete, m_expectedClassicPredictive;
    int m_expectedAgent3Discrete;
};

const RegistrationCase kRegistrationCases[] = {
    {"unregistered pair", [](hkpCollisionDispatcher&) {}, HK_SHAPE_SPHERE, HK_SHAPE_BOX, 0, 0, 1},
    {"(A, all) reaches every B",
     [](hkpCollisionDispatcher& d) { d.registerCollisionAgent(stubClassic(false, true), HK_SHAPE_BOX, -1); },
     HK_SHAPE_BOX, HK_SHAPE_USER1, 1, 1, 1},
    {"(A, all) leaves type 0",
     [](hkpCollisionDispatcher& d) { d.registerCollisionAgent(stubClassic(false, true), HK_SHAPE_BOX, -1); },
     HK_SHAPE_BOX, HK_SHAPE_INVALID, 0, 0, 0},
    {"a discrete agent leaves the predictive tables",
     [](hkpCollisionDispatcher& d)
     { d.registerCollisionAgent(stubClassic(false, false), HK_SHAPE_BOX, HK_SHAPE_BOX); },
     HK_SHAPE_BOX, HK_SHAPE_BOX, 1, 0, 1},
    {"alternate types receive the base registration",
     [](hkpCollisionDispatcher& d)
     {
         d.registerAlternateShapeType(HK_SHAPE_SPHERE, HK_SHAPE_CONVEX);
         d.registerAlternateShapeType(HK_SHAPE_BOX, HK_SHAPE_CONVEX);
         // One call for (CONVEX, CONVEX) covers each combination of the derived types, so the
         // mixed cell SPHERE vs BOX gets record 1 too.
         d.registerCollisionAgent(stubClassic(false, true), HK_SHAPE_CONVEX, HK_SHAPE_CONVEX);
     },
     HK_SHAPE_SPHERE, HK_SHAPE_BOX, 1, 1, 1},
    {"an exact pair after a general one wins",
     [](hkpCollisionDispatcher& d)
     {
         d.registerAlternateShapeType(HK_SHAPE_SPHERE, HK_SHAPE_CONVEX);
         d.registerCollisionAgent(stubClassic(false, true), HK_SHAPE_CONVEX, HK_SHAPE_CONVEX);
         // Record 2 is discrete only. It replaces record 1 in the discrete cell and leaves it in
         // the predictive one, hence 2 and 1.
         d.registerCollisionAgent(stubClassic(false, false), HK_SHAPE_SPHERE, HK_SHAPE_SPHERE);
     },
     HK_SHAPE_SPHERE, HK_SHAPE_SPHERE, 2, 1, 1},
    {"a general pair after an exact one overwrites it",
     [](hkpCollisionDispatcher& d)
     {
         d.setCheckAgentOrder(false);
         d.registerCollisionAgent(stubClassic(false, true), HK_SHAPE_SPHERE, HK_SHAPE_SPHERE);
         // Cells do not remember how specific their owner was: the last write wins, so record 2
         // replaces the exact record 1 in both tables.
         d.registerCollisionAgent(stubClassic(false, true), -1, -1);
     },
     HK_SHAPE_SPHERE, HK_SHAPE_SPHERE, 2, 2, 1},
    {"alternates of alternates are reached",
     [](hkpCollisionDispatcher& d)
     {
         d.registerAlternateShapeType(HK_SHAPE_SPHERE, HK_SHAPE_CONVEX);
         // Declared after SPHERE was placed under CONVEX, yet SPHERE has to gain SPHERE_REP as
         // well for the next registration to reach it.
         d.registerAlternateShapeType(HK_SHAPE_CONVEX, HK_SHAPE_SPHERE_REP);
         d.registerCollisionAgent(stubClassic(false, true), HK_SHAPE_SPHERE_REP, HK_SHAPE_HEIGHT_FIELD);
     },
     HK_SHAPE_SPHERE, HK_SHAPE_HEIGHT_FIELD, 1, 1, 1},
    {"a mirrored agent3 twin serves (B, A)",
     [](hkpCollisionDispatcher& d)
     { d.registerAgent3(stubAgent3(true), HK_SHAPE_CAPSULE, HK_SHAPE_TRIANGLE); },
     HK_SHAPE_TRIANGLE, HK_SHAPE_CAPSULE, 0, 0, 2},
    {"the agent3 entry itself serves (A, B)",
     [](hkpCollisionDispatcher& d)
     { d.registerAgent3(stubAgent3(true), HK_SHAPE_CAPSULE, HK_SHAPE_TRIANGLE); },
     HK_SHAPE_CAPSULE, HK_SHAPE_TRIANGLE, 0, 0, 3},
    {"a registration outside the table is refused",
     [](hkpCollisionDispatcher& d)
     { d.registerCollisionAgent(stubClassic(false, true), HK_SHAPE_USER2, -1); },
     HK_SHAPE_BOX, HK_SHAPE_BOX, 0, 0, 1},
};

TEST_F(DispatcherTest, RegistrationsFillTheExpectedCells)
{
    for (const RegistrationCase& c : kRegistrationCases)
    {
        SCOPED_TRACE(c.m_name);
        // Sharing one dispatcher would carry cells over and raise the record numbers from case to
        // case; here the first registration is always record 1.
        hkpCollisionDispatcher* d = hkpCreateTestDispatcher(true);
        c.m_register(*d);
        // Read straight from the arrays, so the case for type 0 sees the stored cell.
        EXPECT_EQ(d->m_agentTypes[0][c.m_typeA][c.m_typeB], c.m_expectedClassicDiscrete);
        EXPECT_EQ(d->m_agentTypes[1][c.m_typeA][c.m_typeB], c.m_expectedClassicPredictive);
        EXPECT_EQ(d->m_agent3Types[0][c.m_typeA][c.m_typeB], c.m_expectedAgent3Discrete);
        d->removeReference();
    }
}

TEST_F(DispatcherTest, RegisteringAgainstAllWritesThirtyOneCellsPerTable)
{
    ASSERT_TRUE(m_dispatcher->registerCollisionAgent(stubClassic(false, true), HK_SHAPE_BOX, -1));
    for (int table = 0; table < 2; ++table)
    {
        // The count and the loop work together: 31 cells hold the record, and the loop finds all
        // 31 in the BOX row, so nothing was written elsewhere, the mirrored (all, BOX) column
        // included.
        EXPECT_EQ(countCells(m_dispatcher->m_agentTypes[table], 1), 31);
        for (int b = 1; b < 32; ++b) EXPECT_EQ(classic(HK_SHAPE_BOX, b, table), 1);
    }
}

TEST_F(DispatcherTest, Agent3MarkersTwinsAndReusedEntries)
{
    const int capsuleTriangle =
        m_dispatcher->registerAgent3(stubAgent3(false), HK_SHAPE_CAPSULE, HK_SHAPE_TRIANGLE);
    // The result is the number of the entry for the pair as given. The mirrored twin was stored
    // just before it, as 2.
    EXPECT_EQ(capsuleTriangle, 3);
    EXPECT_EQ(m_dispatcher->getAgent3Symmetric(2), hkpCollisionDispatcher::IS_SYMMETRIC_AND_FLIPPED);
    EXPECT_EQ(m_dispatcher->getAgent3Symmetric(3), hkpCollisionDispatcher::IS_SYMMETRIC);
    // Not predictive: the predictive cells keep the bridge.
    EXPECT_EQ(agent3(HK_SHAPE_CAPSULE, HK_SHAPE_TRIANGLE, 1), 1);

    // One family for four pairs: the first stores an entry, the others reuse it.
    const int first = m_dispatcher->registerAgent3(stubAgent3(true), HK_SHAPE_BV_TREE, HK_SHAPE_BV_TREE);
    // The flags are predictive, ignore the symmetric version, and reuse the previous entry. With
    // reuse, no record is stored and the cells of the new pair get the number of the latest entry,
    // 4.
    const int second =
        m_dispatcher->registerAgent3(stubAgent3(true, true, true), HK_SHAPE_COLLECTION, HK_SHAPE_BV_TREE);
    const int third =
        m_dispatcher->registerAgent3(stubAgent3(true, true, true), HK_SHAPE_BV_TREE, HK_SHAPE_COLLECTION);
    EXPECT_EQ(first, 4);
    EXPECT_EQ(second, 4);
    EXPECT_EQ(third, 4);
    // Null, bridge, twin, capsule-triangle and one shared entry: the two reusing calls add
    // nothing.
    EXPECT_EQ(m_dispatcher->m_numAgent3, 5u);
    EXPECT_EQ(m_dispatcher->getAgent3Symmetric(4), hkpCollisionDispatcher::NOT_SYMMETRIC);
    EXPECT_EQ(agent3(HK_SHAPE_COLLECTION, HK_SHAPE_BV_TREE, 1), 4);
}

TEST_F(DispatcherTest, FullTablesRefuseFurtherRegistrationsAndStayUnchanged)
{
    // Starts at 1 because the null agent already holds record 0; 63 registrations fill the table,
    // and the last one is record 63.
    for (int i = 1; i < hkpCollisionDispatcher::MAX_AGENTS; ++i)
        ASSERT_TRUE(
            m_dispatcher->registerCollisionAgent(stubClassic(false, true), HK_SHAPE_BOX, HK_SHAPE_BOX));
    EXPECT_EQ(classic(HK_SHAPE_BOX, HK_SHAPE_BOX), 63);
    // Clears whatever the filling produced, so that the single message expected below can only
    // come from the refused call.
    m_messages.clear();
    EXPECT_FALSE(
        m_dispatcher->registerCollisionAgent(stubClassic(false, true), HK_SHAPE_SPHERE, HK_SHAPE_SPHERE));
    // A refused registration must not touch its cells, or they would name a record that does not
    // exist.
    EXPECT_EQ(classic(HK_SHAPE_SPHERE, HK_SHAPE_SPHERE), 0);
    EXPECT_EQ(m_dispatcher->m_numAgents, 64u);
    ASSERT_EQ(m_messages.messages().size(), 1u);
    EXPECT_EQ(m_messages.messages()[0].id, hkpCollisionDispatcher::CAPACITY_ERROR_ID);

    // 14 entries left for agent3 families; a mirrored registration needs two.
    for (int i = 0; i < 13; ++i)
        ASSERT_GE(m_dispatcher->registerAgent3(stubAgent3(true), HK_SHAPE_BOX, HK_SHAPE_BOX), 0);
    EXPECT_EQ(m_dispatcher->m_numAgent3, 15u);
    m_messages.clear();
    // Different types need an entry and a twin, and only one place is left. The call is refused as
    // a whole instead of storing half of the pair.
    EXPECT_EQ(m_dispatcher->registerAgent3(stubAgent3(true), HK_SHAPE_BOX, HK_SHAPE_SPHERE), -1);
    ASSERT_EQ(m_messages.messages().size(), 1u);
    EXPECT_EQ(m_messages.messages()[0].id, hkpCollisionDispatcher::AGENT3_CAPACITY_ERROR_ID);
    // The mirrored cell still names the bridge, so nothing was written before the refusal.
    EXPECT_EQ(agent3(HK_SHAPE_SPHERE, HK_SHAPE_BOX), 1);
    // The refusal used up nothing: a registration that needs a single entry still gets the last
    // one, 15, and only the next call finds the table full.
    EXPECT_EQ(m_dispatcher->registerAgent3(stubAgent3(true), HK_SHAPE_SPHERE, HK_SHAPE_SPHERE), 15);
    EXPECT_EQ(m_dispatcher->registerAgent3(stubAgent3(true), HK_SHAPE_SPHERE, HK_SHAPE_SPHERE), -1);
}

TEST_F(DispatcherTest, TheOrderWarningNamesBothPairsOnlyWithDebugTablesAndTheCheckOn)
{
    m_dispatcher->registerCollisionAgent(stubClassic(false, true), HK_SHAPE_SPHERE, HK_SHAPE_BOX);
    EXPECT_TRUE(m_messages.messages().empty()); // no debug tables: nothing to compare

    // The reset drops the record made above, so the two registrations below are records 1 and 2 on
    // empty tables.
    m_dispatcher->enableDebugTables();
    m_dispatcher->reset();
    m_dispatcher->registerCollisionAgent(stubClassic(false, true), HK_SHAPE_SPHERE, HK_SHAPE_BOX);
    m_dispatcher->registerCollisionAgent(stubClassic(false, true), HK_SHAPE_SPHERE, -1);
    // (SPHERE, all) at depth 1 over the exact cell: once per table it overrides (two classic, two agent3).
    std::vector<hkMessageRecorder::Message> messages = m_messages.messages();
    // A predictive classic registration writes the classic cell and the bridge cell in both the
    // discrete and the predictive table, and each of these four writes covers a more specialised
    // one.
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[0].type, hkMessageHook::MESSAGE_WARNING);
    EXPECT_EQ(messages[0].text,
              "Agent handling types <HK_SHAPE_SPHERE-HK_SHAPE_ALL> would override more specialized "
              "agent <HK_SHAPE_SPHERE-HK_SHAPE_BOX>\nMaybe the order of registering your collision "
              "agent is wrong, make sure you register your alternate type agents first");
    // The warning reports but does not refuse, so callers cannot count on it to protect the exact
    // pair.
    EXPECT_EQ(classic(HK_SHAPE_SPHERE, HK_SHAPE_BOX), 2); // the later registration still wins

    m_messages.clear();
    // The debug tables stay enabled here, so the silence below comes from the check alone.
    m_dispatcher->setCheckAgentOrder(false);
    m_dispatcher->registerCollisionAgent(stubClassic(false, true), HK_SHAPE_SPHERE, HK_SHAPE_BOX);
    // The broadest registration possible, right after an exact one: with the check on it would
    // warn.
    m_dispatcher->registerCollisionAgent(stubClassic(false, true), -1, -1);
    EXPECT_TRUE(m_messages.messages().empty());
}

TEST_F(DispatcherTest, InheritanceMasksPropagateAndDuplicatesAreDropped)
{
    m_dispatcher->registerAlternateShapeType(HK_SHAPE_SPHERE, HK_SHAPE_CONVEX);
    m_dispatcher->registerAlternateShapeType(HK_SHAPE_SPHERE, HK_SHAPE_CONVEX);
    // The same pair declared twice is stored once.
    EXPECT_EQ(m_dispatcher->m_shapeInheritance.getSize(), 1);
    m_dispatcher->registerAlternateShapeType(HK_SHAPE_CONVEX, HK_SHAPE_SPHERE_REP);
    const hkUint32 sphere = m_dispatcher->getTypeMask(HK_SHAPE_SPHERE);
    // The mask holds the type itself, its base and the base of that base, although SPHERE was
    // linked to CONVEX before CONVEX got a base of its own.
    EXPECT_EQ(sphere, (1u << HK_SHAPE_SPHERE) | (1u << HK_SHAPE_CONVEX) | (1u << HK_SHAPE_SPHERE_REP));
    EXPECT_TRUE(m_dispatcher->hasAlternateType(HK_SHAPE_SPHERE, HK_SHAPE_SPHERE_REP));
    // Inheritance runs one way: the base does not count as one of its derived types.
    EXPECT_FALSE(m_dispatcher->hasAlternateType(HK_SHAPE_SPHERE_REP, HK_SHAPE_SPHERE));

    // A declaration that would close a cycle is refused: masks and pairs stay.
    m_messages.clear();
    // Would close the ring SPHERE, CONVEX, SPHERE_REP, SPHERE, in which each type would be an
    // alternate of the others.
    m_dispatcher->registerAlternateShapeType(HK_SHAPE_SPHERE_REP, HK_SHAPE_SPHERE);
    EXPECT_EQ(m_messages.messages().size(), 1u);
    EXPECT_EQ(m_dispatcher->m_shapeInheritance.getSize(), 2);
    EXPECT_FALSE(m_dispatcher->hasAlternateType(HK_SHAPE_SPHERE_REP, HK_SHAPE_SPHERE));
    // Registrations spread from a base to its derived types only. The exact SPHERE pair gets
    // record 1, while CONVEX, its base, must keep the null agent.
    m_dispatcher->registerCollisionAgent(stubClassic(false, true), HK_SHAPE_SPHERE, HK_SHAPE_SPHERE);
    EXPECT_EQ(classic(HK_SHAPE_SPHERE, HK_SHAPE_SPHERE), 1);
    EXPECT_EQ(classic(HK_SHAPE_CONVEX, HK_SHAPE_CONVEX), 0);

    // reset keeps inheritance and masks.
    m_dispatcher->reset();
    EXPECT_EQ(m_dispatcher->getTypeMask(HK_SHAPE_SPHERE) & sphere, sphere);
    EXPECT_EQ(classic(HK_SHAPE_CONVEX, HK_SHAPE_CONVEX), 0);
}

TEST_F(DispatcherTest, FactoryCellsHoldOneReferenceEach)
{
    CountedFactory* defaultFactory = new CountedFactory();
    // Built directly, not through the helper, because the test needs a default factory it can
    // count.
    hkpCollisionDispatcher* d = new hkpCollisionDispatcher(&hkpNullAgent::createNullAgent, defaultFactory);
    // One reference belongs to this test and one to each cell of the 8 x 8 factory table.
    EXPECT_EQ(defaultFactory->getReferenceCount(), 1 + 64);

    CountedFactory* special = new CountedFactory();
    d->registerContactMgrFactoryWithAll(special, 3);
    // Row and column have 8 cells each and share one, so 8 + 8 - 1 = 15; counting the diagonal
    // twice would leave a reference that is never released.
    EXPECT_EQ(special->getReferenceCount(), 1 + 15); // row 3 and column 3 share the diagonal cell
    // Each replaced cell gives its reference to the old factory back.
    EXPECT_EQ(defaultFactory->getReferenceCount(), 1 + 64 - 15);
    EXPECT_EQ(d->getContactMgrFactory(3, 7), special);
    EXPECT_EQ(d->getContactMgrFactory(7, 3), special);

    d->registerContactMgrFactory(special, 3, 3); // the same factory again: counts unchanged
    EXPECT_EQ(special->getReferenceCount(), 1 + 15);

    // Destroying the dispatcher must release all 64 cells, which leaves only the references this
    // test holds itself.
    d->removeReference();
    EXPECT_EQ(special->getReferenceCount(), 1);
    EXPECT_EQ(defaultFactory->getReferenceCount(), 1);
    special->removeReference();
    defaultFactory->removeReference();
}

// The quality records and the 10 x 10 table.
TEST_F(DispatcherTest, QualityRecordsWithContinuousOnAndOff)
{
    const hkReal v = 200.0f;
    const hkpCollisionQualityInfo* q = m_dispatcher->m_collisionQualityInfo;
    EXPECT_EQ(m_dispatcher->m_maxLinearVelocity, v);
    EXPECT_FLOAT_EQ(m_dispatcher->m_minStepTime, 1.0f / 30.0f);
    EXPECT_EQ(q[1].m_useContinuous, 0u);
    EXPECT_EQ(q[1].m_keepDistance, 0.1f);
    EXPECT_EQ(q[1].m_separationLimit, -5e19f);
    EXPECT_EQ(q[1].m_violationLimit, HK_REAL_MAX);
    struct Row
    {
        // The expected values are tied together: the target is half of sep, violation is extra
        // with the sign changed, extraTarget is 0.7 of extra, and tol is 0.21 of violation. For
        // the first row: -0.3, 0.2, -0.14 and 0.042. The last float, minStepV, is a distance and
        // becomes a time when divided by v.
        hkReal sep, extra, target, extraTarget, tol, violation, minStepV;
        int priority;
    };
    const Row rows[3] = {
        {-0.6f, -0.2f, -0.3f, -0.14f, 0.042f, 0.2f, 0.4f, 2},
        {-0.5f, -0.16666667f, -0.25f, -0.11666667f, 0.035f, 0.16666667f, 0.16666667f, 3},
        {-0.4f, -0.031578947f, -0.2f, -0.022105262f, 0.006631579f, 0.031578947f, 0.031578947f, 4}};
    // Row k describes quality record k + 2.
    for (int k = 0; k < 3; ++k)
    {
        SCOPED_TRACE(k + 2);
        const hkpCollisionQualityInfo& r = q[2 + k];
        EXPECT_EQ(r.m_useContinuous, 1u);
        // These comparisons are exact, so a change in the order of the float operations that
        // alters the last bit already fails.
        EXPECT_EQ(r.m_separationLimit, rows[k].sep);
        EXPECT_EQ(r.m_extraSeparationLimit, rows[k].extra);
        EXPECT_EQ(r.m_toiSeparationTarget, rows[k].target);
        EXPECT_EQ(r.m_toiExtraSeparationTarget, rows[k].extraTarget);
        EXPECT_EQ(r.m_toiTolerance, rows[k].tol);
        EXPECT_EQ(r.m_violationLimit, rows[k].violation);
        // For the first row 0.4 / 200 = 0.002.
        EXPECT_EQ(r.m_minToiTimeStep, rows[k].minStepV / v);
        EXPECT_EQ(r.m_safeTimeRelative, 5.0f / v);
        EXPECT_EQ(r.m_safeTimeAbsolute, 0.005f / v);
        EXPECT_EQ(r.m_priority, rows[k].priority);
    }
    EXPECT_EQ(
        0, std::memcmp(&q[5].m_useContinuous, &q[4].m_useContinuous,
                       sizeof(hkpCollisionQualityInfo) - offsetof(hkpCollisionQualityInfo, m_useContinuous)));

    hkpCollisionDispatcher* off = hkpCreateTestDispatcher(false);
    const hkpCollisionQualityInfo* p = off->m_collisionQualityInfo;
    // With continuous off, records 2 to 4 must match record 1 byte for byte, so the pairs that
    // select them are treated like those that select record 1.
    for (int i = 2; i <= 4; ++i)
        EXPECT_EQ(0, std::memcmp(&p[i], &p[1], sizeof(hkpCollisionQualityInfo))) << i;
    EXPECT_EQ(0, std::memcmp(&p[5], &p[6], sizeof(hkpCollisionQualityInfo)));
    off->removeReference();

    // Holds record numbers, not settings: qualities 1 and 4 select record 3, whose values are in
    // the second line of rows above.
    static const int kTable[10][10] = {{1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, {1, 0, 0, 1, 3, 4, 3, 1, 5, 2},
                                       {1, 0, 0, 1, 2, 2, 2, 1, 2, 2}, {1, 1, 1, 1, 1, 1, 2, 1, 1, 1},
                                       {1, 3, 2, 1, 1, 2, 2, 1, 2, 2}, {1, 4, 2, 1, 2, 2, 2, 1, 2, 2},
                                       {1, 3, 2, 2, 2, 2, 2, 1, 2, 2}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
                                       {1, 5, 2, 1, 2, 2, 2, 1, 2, 2}, {1, 2, 2, 1, 2, 2, 2, 1, 2, 2}};
    for (int a = 0; a < 10; ++a)
        for (int b = 0; b < 10; ++b)
        {
            EXPECT_EQ(m_dispatcher->getCollisionQualityIndex(a, b), kTable[a][b]) << a << "," << b;
            // Callers may pass the two bodies in either order, so the lookup has to be symmetric.
            EXPECT_EQ(m_dispatcher->getCollisionQualityIndex(a, b),
                      m_dispatcher->getCollisionQualityIndex(b, a));
        }
}

TEST_F(DispatcherTest, NegativeDistancesComeFromTheFallOfOneStep)
{
    // The empty braces zero the fields that are not set below.
    hkpCollisionDispatcher::InitCollisionQualityInfo info{};
    info.m_gravityLength = 10.0f;
    info.m_collisionTolerance = 0.1f;
    info.m_minDeltaTime = 0.1f;
    info.m_maxLinearVelocity = 100.0f;
    info.m_useNegativeManifoldTim = 1;
    info.m_useNegativeCreateDistance = 1;
    m_dispatcher->initCollisionQualityInfo(info);
    // Half of gravity times the step squared: 0.5 * 10 * 0.01 = 0.05. Record 1 then creates
    // contacts at -0.05 and has a manifold threshold of -0.1.
    const hkReal fall = 0.5f * 10.0f * 0.1f * 0.1f;
    EXPECT_FLOAT_EQ(m_dispatcher->m_collisionQualityInfo[1].m_createDistance, -fall);
    EXPECT_FLOAT_EQ(m_dispatcher->m_collisionQualityInfo[1].m_manifoldTimThreshold, -2.0f * fall);
    // The negative distances do not apply to every record: record 6 keeps the tolerance as its
    // create distance, and record 5 keeps it as its manifold threshold.
    EXPECT_EQ(m_dispatcher->m_collisionQualityInfo[6].m_createDistance, 0.1f);
    EXPECT_EQ(m_dispatcher->m_collisionQualityInfo[5].m_manifoldTimThreshold, 0.1f);
}

TEST_F(DispatcherTest, TheTypeMaskLookupAnswersForTheInputsDispatcher)
{
    m_dispatcher->registerAlternateShapeType(HK_SHAPE_MOPP, HK_SHAPE_BV_TREE);
    hkpCollisionInput input;
    input.m_dispatcher = m_dispatcher;
    EXPECT_TRUE(hkpCollisionDispatcher::getTypeMaskOfInput(input, HK_SHAPE_MOPP) & (1u << HK_SHAPE_BV_TREE));
    EXPECT_FALSE(hkpCollisionDispatcher::getTypeMaskOfInput(input, HK_SHAPE_BOX) & (1u << HK_SHAPE_BV_TREE));
    // Without a dispatcher the mask is empty, lacking even the type's own bit, so a test for any
    // family fails instead of following the null pointer.
    input.m_dispatcher = nullptr;
    EXPECT_EQ(hkpCollisionDispatcher::getTypeMaskOfInput(input, HK_SHAPE_MOPP), 0u);
}

TEST_F(DispatcherTest, StatisticsNameTheInheritanceArrayAndEveryFactoryCell)
{
    struct Collector : hkStatisticsCollector
    {
        void beginObject(const char*, int, const void*) override { ++begins; }
        void addChunk(const char* name, int, const void*, int, int) override { chunks.push_back(name); }
        void addChildObject(const char* name, const hkClass*, const void*) override
        {
            // Compares the text, since equal names need not share an address. The result adds 0 or
            // 1.
            children += name == std::string("contactMgrFactory");
        }
        void endObject() override { ++ends; }
        int begins = 0, ends = 0, children = 0;
        // Stores copies of the names, so they can be counted after the call whatever happens to
        // the pointers passed in.
        std::vector<std::string> chunks;
    } collector;
    // Without this call there would be no debug tables to report, and the four chunks expected
    // below would be missing.
    m_dispatcher->enableDebugTables();
    m_dispatcher->calcContentStatistics(&collector);
    EXPECT_EQ(collector.begins, 1);
    EXPECT_EQ(collector.ends, 1);
    // One child for each of the 8 x 8 cells, even where cells hold the same factory.
    EXPECT_EQ(collector.children, 64);
    EXPECT_EQ(std::count(collector.chunks.begin(), collector.chunks.end(), "DebugTable"), 4);
    EXPECT_EQ(std::count(collector.chunks.begin(), collector.chunks.end(), "shapeInheritanceArray"), 1);
}

#if __has_include("physics/collide/filter/hkpDefaultConvexListFilter.h")
#include "physics/collide/filter/hkpDefaultConvexListFilter.h"

// A convex list meets the tree family as a list of children and everything else as the registered agent
// decides; the family comes from the masks of the input's dispatcher.
TEST_F(DispatcherTest, TheDefaultConvexListFilterReadsTheDispatchersFamilies)
{
    m_dispatcher->registerAlternateShapeType(HK_SHAPE_MOPP, HK_SHAPE_BV_TREE);
    // Ordinary spheres with the type number overwritten. The filter can only go by type here, as
    // there are no child shapes to look at.
    hkpSphereShape list(1.0f), other(1.0f);
    list.m_type = HK_SHAPE_CONVEX_LIST;
    hkpCdBody listBody(&list), otherBody(&other);
    hkpCollisionInput input;
    input.m_dispatcher = m_dispatcher;
    hkpDefaultConvexListFilter filter;
    const struct
    {
        int type;
        int expected;
    } cases[] = {{HK_SHAPE_MOPP, 1}, {HK_SHAPE_BV_TREE, 1}, {HK_SHAPE_BOX, 0}, {HK_SHAPE_EXTENDED_MESH, 0}};
    for (const auto& c : cases)
    {
        other.m_type = hkUint32(c.type);
        EXPECT_EQ(filter.getConvexListCollisionType(listBody, otherBody, input), c.expected) << c.type;
    }
}
#endif

TEST_F(DispatcherTest, ThePrintedTableListsEachRegisteredCellWithItsPriority)
{
    m_dispatcher->debugPrintTable();
    EXPECT_TRUE(m_messages.messages().empty()); // no debug tables: nothing to print
    m_dispatcher->enableDebugTables();
    m_dispatcher->reset();
    m_dispatcher->registerCollisionAgent(stubClassic(false, false), HK_SHAPE_SPHERE, HK_SHAPE_BOX);
    m_dispatcher->debugPrintTable();
    int headings = 0;
    std::vector<std::string> cells;
    for (const hkMessageRecorder::Message& m : m_messages.messages())
    {
        // A search with start position 0 can only match at the beginning, so this tests for a
        // prefix. Anything that is not a heading counts as a cell line.
        if (m.text.rfind("\nEntries for (", 0) == 0)
            ++headings;
        else
            cells.push_back(m.text);
    }
    // Two tables with 32 rows each; a heading is printed even for a row without entries.
    EXPECT_EQ(headings, 2 * 32);
    // Discrete only: one line, in the discrete half.
    ASSERT_EQ(cells.size(), 1u);
    // The number before the colon is the priority, 0 for an exact pair. The cell is named after
    // the pair that was registered for it, which for a general registration would differ from the
    // cell's own types.
    EXPECT_EQ(cells[0], "vs                   HK_SHAPE_BOX <0:HK_SHAPE_SPHERE-HK_SHAPE_BOX>");
}

TEST_F(DispatcherTest, ARecordThatMakesNoAgentLeavesThePairToTheNullAgent)
{
    hkpCollisionAgentFuncs empty; // no create function
    // The record is stored and the cell points to it, so the missing function is only noticed when
    // an agent is requested.
    m_dispatcher->registerCollisionAgent(empty, HK_SHAPE_SPHERE, HK_SHAPE_SPHERE);
    hkpSphereShape sphere(1.0f);
    hkpCdBody a(&sphere), b(&sphere);
    hkpCollisionInput input;
    input.m_dispatcher = m_dispatcher;
    // The result is the shared null agent, not a null pointer, so the caller still gets an object
    // it can use.
    EXPECT_EQ(m_dispatcher->getNewCollisionAgent(a, b, input, nullptr), hkpNullAgent::getNullAgent());
}
