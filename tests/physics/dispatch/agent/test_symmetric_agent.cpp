// A stub agent written for (A, B) and its wrapped forms serving (B, A): each wrapped answer must equal the
// direct answer seen from the other body.
#include "physics/dispatch/hkpSymmetricAgent.h"
#include "tests/support/hkTestMemory.h"
#include "tests/support/physics/dispatch/hkpTestAgent3.h"

#include <gtest/gtest.h>

namespace
{
// What the stub was last called with. The tests read it to check the arguments after the wrapper
// has rearranged them.
struct Seen
{
    const hkpCdBody* a = nullptr;
    const hkpCdBody* b = nullptr;
    hkVector4 path;
    bool hadStartCollector = false;
    int pairsOffered = 0;
};
// Shared at namespace scope because the stub's static queries have no instance to record into. The
// fixture's constructor resets it, so nothing carries over between tests.
Seen s_seen;

// The normal is +z and the distance 0.1, so a flip changes only z of the position, from 3 to 3.1,
// and turns the normal to -z.
hkContactPoint stubContact()
{
    hkContactPoint c;
    c.set(hkVector4(1.0f, 2.0f, 3.0f), hkVector4(0.0f, 0.0f, 1.0f), 0.1f);
    return c;
}

// Reports the same contact for every query, as seen from (A, B); process appends it and a time of impact.
class StubAgent : public hkpCollisionAgent
{
public:
    StubAgent(const hkpCdBody&, const hkpCdBody&, const hkpCollisionInput&, hkpContactMgr* mgr)
        : hkpCollisionAgent(mgr)
    {
    }

    // The virtual queries forward to the static ones, so the instance route and the static route
    // through the wrapper must give the same answers.
    void getPenetrations(const hkpCdBody& a, const hkpCdBody& b, const hkpCollisionInput& input,
                         hkpCdBodyPairCollector& collector) override
    {
        staticGetPenetrations(a, b, input, collector);
    }
    void getClosestPoints(const hkpCdBody& a, const hkpCdBody& b, const hkpCollisionInput& input,
                          hkpCdPointCollector& collector) override
    {
        staticGetClosestPoints(a, b, input, collector);
    }
    void linearCast(const hkpCdBody& a, const hkpCdBody& b, const hkpLinearCastCollisionInput& input,
                    hkpCdPointCollector& collector, hkpCdPointCollector* start) override
    {
        staticLinearCast(a, b, input, collector, start);
    }
    void processCollision(const hkpCdBody& a, const hkpCdBody& b, const hkpProcessCollisionInput&,
                          hkpProcessCollisionOutput& output) override
    {
        s_seen.a = &a;
        s_seen.b = &b;
        // The contact is written into the next free slot first; only advance() makes it count as a
        // point of the output.
        output.getNextContactPoint().m_contact = stubContact();
        output.advance();
        output.m_toi.m_time = 0.5f;
        output.m_toi.m_contactPoint = stubContact();
        // The two dimensions differ on purpose, so that exchanging them is visible.
        output.m_toi.m_gskCache.m_dimA = 1;
        output.m_toi.m_gskCache.m_dimB = 2;
    }
    // Gives up the reference the creator holds, so a test ends an agent with cleanup() and must
    // not use it afterwards.
    void cleanup(hkpConstraintOwner&) override { removeReference(); }

    static void staticGetPenetrations(const hkpCdBody& a, const hkpCdBody& b, const hkpCollisionInput&,
                                      hkpCdBodyPairCollector& collector)
    {
        s_seen.a = &a;
        s_seen.b = &b;
        // Offers up to three pairs and asks the collector before each one. The loop ends early
        // only if the wrapper passes on the early-out of the collector behind it.
        for (int i = 0; i < 3 && !collector.getEarlyOut(); ++i)
        {
            ++s_seen.pairsOffered;
            collector.addCdBodyPair(a, b);
        }
    }
    static void staticGetClosestPoints(const hkpCdBody& a, const hkpCdBody& b, const hkpCollisionInput&,
                                       hkpCdPointCollector& collector)
    {
        s_seen.a = &a;
        s_seen.b = &b;
        collector.addCdPoint(hkpCdPoint(a, b, stubContact()));
    }
    static void staticLinearCast(const hkpCdBody& a, const hkpCdBody& b,
                                 const hkpLinearCastCollisionInput& input, hkpCdPointCollector& collector,
                                 hkpCdPointCollector* start)
    {
        s_seen.a = &a;
        s_seen.b = &b;
        // Recorded as it arrives here, after the wrapper has changed it for the exchanged bodies.
        s_seen.path = input.m_path;
        s_seen.hadStartCollector = start != nullptr;
        hkContactPoint hit = stubContact();
        hit.setDistance(0.25f); // the hit fraction
        collector.addCdPoint(hkpCdPoint(a, b, hit));
        // The start point carries the real distance 0.1, unlike the hit above, whose distance
        // field holds a fraction. The wrapper therefore has to flip the two in different ways.
        if (start) start->addCdPoint(hkpCdPoint(a, b, stubContact()));
    }
};

// Leaves its early-out distance alone, so it never cuts a query short.
struct AllPoints : hkpCdPointCollector
{
    void addCdPoint(const hkpCdPoint& p) override
    {
        m_points.push_back(p.m_contact);
        m_a.push_back(&p.m_cdBodyA);
        m_b.push_back(&p.m_cdBodyB);
    }
    std::vector<hkContactPoint> m_points;
    std::vector<const hkpCdBody*> m_a, m_b;
};

// Asks to stop after one pair but does not refuse more: a caller that ignored the flag would
// overwrite the stored pair.
struct FirstPair : hkpCdBodyPairCollector
{
    void addCdBodyPair(const hkpCdBody& a, const hkpCdBody& b) override
    {
        m_a = &a;
        m_b = &b;
        m_earlyOut = 1;
    }
    const hkpCdBody* m_a = nullptr;
    const hkpCdBody* m_b = nullptr;
};

typedef hkpSymmetricAgent<StubAgent> Wrapped;

struct SymmetricAgentTest : ::testing::Test
{
    // Must be declared before the thread memory that points to it, since members are built in this
    // order and destroyed in reverse.
    hkMallocMemory m_memory;
    hkScopedThreadMemory m_threadMemory{&m_memory};
    hkpCollidable m_a{nullptr, &hkTransform::getIdentity()};
    hkpCollidable m_b{nullptr, &hkTransform::getIdentity()};
    hkpCollisionInput m_input;
    SymmetricAgentTest() { s_seen = Seen(); }

    // The flipped contact: on the other surface, normal negated.
    static void expectFlipped(const hkContactPoint& flipped)
    {
        // 3 + 1 x 0.1: the position moves along the original normal by the distance.
        EXPECT_FLOAT_EQ(flipped.getPosition()(2), 3.1f);
        EXPECT_EQ(flipped.getNormal()(2), -1.0f);
        EXPECT_EQ(flipped.getDistance(), 0.1f);
    }
};
} // namespace

TEST_F(SymmetricAgentTest, ClosestPointsArriveWithBodiesSwappedNormalNegatedAndPositionMoved)
{
    // The caller's order is (b, a), the reverse of the one the stub is written for. Each test
    // calls the wrapper this way round.
    hkpCollisionAgent* agent = Wrapped::createAgent(m_b, m_a, m_input, nullptr);
    AllPoints points;
    agent->getClosestPoints(m_b, m_a, m_input, points);
    EXPECT_EQ(s_seen.a, &m_a); // the stub always sees its own order
    EXPECT_EQ(s_seen.b, &m_b);
    ASSERT_EQ(points.m_points.size(), 1u);
    expectFlipped(points.m_points[0]);
    // The caller gets its own order back, so the bodies are exchanged twice: once on the way in
    // and once on the way out.
    EXPECT_EQ(points.m_a[0], &m_b);
    EXPECT_EQ(points.m_b[0], &m_a);

    AllPoints statics;
    // The static entry needs no agent instance, yet must flip the result in the same way.
    Wrapped::staticGetClosestPoints(m_b, m_a, m_input, statics);
    ASSERT_EQ(statics.m_points.size(), 1u);
    expectFlipped(statics.m_points[0]);
    agent->cleanup(hkpTestConstraintOwner()); // the stub never touches the owner
}

TEST_F(SymmetricAgentTest, PenetrationsStopAsSoonAsTheWrappedCollectorSetsItsEarlyOut)
{
    FirstPair pair;
    Wrapped::staticGetPenetrations(m_b, m_a, m_input, pair);
    // One of the three possible pairs: the flag set by the first reached the stub's loop before
    // the second.
    EXPECT_EQ(s_seen.pairsOffered, 1);
    EXPECT_EQ(pair.m_a, &m_b);
    EXPECT_EQ(pair.m_b, &m_a);
}

TEST_F(SymmetricAgentTest, ProcessFlipsTheAppendedPointsAndAChangedImpactRecord)
{
    hkpCollisionAgent* agent = Wrapped::createAgent(m_b, m_a, m_input, nullptr);
    hkpProcessCollisionInput input;
    hkpProcessCollisionOutput output(nullptr);
    // A point already in the output belongs to another pair and must stay as it is.
    output.getNextContactPoint().m_contact = stubContact();
    // Makes the point above count, so the agent starts appending at index 1 and the wrapper must
    // flip from there on only.
    output.advance();
    agent->processCollision(m_b, m_a, input, output);
    ASSERT_EQ(output.getNumContactPoints(), 2);
    EXPECT_EQ(output.m_contactPoints[0].m_contact.getNormal()(2), 1.0f);
    expectFlipped(output.m_contactPoints[1].m_contact);
    // The stub has overwritten the impact record, so its contact is flipped like a point, and the
    // cached dimensions change places from (1, 2) to (2, 1).
    EXPECT_EQ(output.m_toi.m_contactPoint.getNormal()(2), -1.0f);
    EXPECT_EQ(output.m_toi.m_gskCache.m_dimA, 2);
    EXPECT_EQ(output.m_toi.m_gskCache.m_dimB, 1);
    agent->cleanup(hkpTestConstraintOwner());
}

TEST_F(SymmetricAgentTest, TheLinearCastNegatesThePathAndMovesHitsBackAlongIt)
{
    hkpLinearCastCollisionInput input;
    input.setPathAndTolerance(hkVector4(0.0f, 0.0f, 2.0f), 0.1f);
    AllPoints hits;
    Wrapped::staticLinearCast(m_b, m_a, input, hits, nullptr);
    EXPECT_FALSE(s_seen.hadStartCollector); // none given: none passed
    // If b moves by +2 relative to a, then a moves by -2 relative to b, which is the motion the
    // stub has to cast.
    EXPECT_EQ(s_seen.path(2), -2.0f);
    ASSERT_EQ(hits.m_points.size(), 1u);
    EXPECT_EQ(hits.m_points[0].getPosition()(2), 3.5f); // 3 + 2 x 0.25
    EXPECT_EQ(hits.m_points[0].getNormal()(2), -1.0f);
    EXPECT_EQ(hits.m_points[0].getDistance(), 0.25f);

    AllPoints start;
    hkpCollisionAgent* agent = Wrapped::createAgent(m_b, m_a, m_input, nullptr);
    // The hits collector is used again and gains a second point; only the start collector is
    // checked after this call.
    agent->linearCast(m_b, m_a, input, hits, &start);
    EXPECT_TRUE(s_seen.hadStartCollector);
    ASSERT_EQ(start.m_points.size(), 1u);
    // Start points also come back in the caller's order, through a flip of their own.
    EXPECT_EQ(start.m_a[0], &m_b);
    agent->cleanup(hkpTestConstraintOwner());
}
