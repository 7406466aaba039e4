/*
 * Tests the contact collectors, the wrappers that swap bodies before passing results on, and the
 * shared null agent, by feeding them hand-made points and body pairs. The recording collectors
 * stand at the receiving end and keep what arrived, so a test can compare it with what was sent
 * in. They can also change their own early-out value, which shows whether a wrapper hands it back
 * to its caller. The bodies have no shape and sit at the identity, since only their addresses and
 * shape keys matter here.
 */
#include "physics/dispatch/hkpCdPointCollectors.h"
#include "physics/dispatch/hkpCollisionAgent.h"
#include "tests/support/hkTestMemory.h"

#include <gtest/gtest.h>

namespace
{
hkContactPoint contact(hkReal x, hkReal nx, hkReal distance)
{
    hkContactPoint c;
    c.set(hkVector4(x, 0.0f, 0.0f), hkVector4(nx, 0.0f, 0.0f), distance);
    return c;
}

// Keeps the addresses of the bodies, not copies, so the bodies passed in must outlive the checks.
struct RecordingPointCollector : hkpCdPointCollector
{
    void addCdPoint(const hkpCdPoint& point) override
    {
        m_points.push_back(point.m_contact);
        m_bodiesA.push_back(&point.m_cdBodyA);
        m_bodiesB.push_back(&point.m_cdBodyB);
        // Assigns the latest distance without taking a minimum, so a later and larger point raises
        // the early-out again.
        if (m_lowerEarlyOut) m_earlyOutDistance = point.m_contact.getDistance();
    }
    std::vector<hkContactPoint> m_points;
    std::vector<const hkpCdBody*> m_bodiesA, m_bodiesB;
    bool m_lowerEarlyOut = false;
};

struct RecordingPairCollector : hkpCdBodyPairCollector
{
    void addCdBodyPair(const hkpCdBody& a, const hkpCdBody& b) override
    {
        m_pairs.push_back({&a, &b});
        m_earlyOut = 1;
    }
    std::vector<std::pair<const hkpCdBody*, const hkpCdBody*>> m_pairs;
};

struct Bodies
{
    hkpCollidable a{nullptr, &hkTransform::getIdentity()};
    hkpCollidable b{nullptr, &hkTransform::getIdentity()};
    // A child of b under shape key 7. A collector has to walk up to the parent to report b as the
    // root, while the key comes from the child.
    hkpCdBody childB{&b, nullptr, 7};
};
} // namespace

TEST(hkpCdPointCollectors, TheClosestCollectorsKeepOnlyStrictlyCloserPoints)
{
    Bodies bodies;
    hkpClosestCdPointCollector closest;
    hkpSimpleClosestContactCollector simple;
    EXPECT_FALSE(closest.hasHit());
    const hkReal distances[] = {0.5f, 0.2f, 0.2f, 0.7f};
    for (int i = 0; i < 4; ++i)
    {
        // The loop index doubles as the x position, so the position of a kept hit tells which of
        // the four points won.
        hkpCdPoint p(bodies.a, bodies.childB, contact(hkReal(i), 1.0f, distances[i]));
        closest.addCdPoint(p);
        simple.addCdPoint(p);
    }
    ASSERT_TRUE(closest.hasHit());
    EXPECT_EQ(closest.getHitDistance(), 0.2f);
    EXPECT_EQ(closest.getHit().m_contact.getPosition()(0), 1.0f); // the first of the equal pair stays
    EXPECT_EQ(closest.getHit().m_rootCollidableB, &bodies.b);
    EXPECT_EQ(closest.getHit().m_shapeKeyB, 7u);
    // Body A is itself the root collidable, so it has no shape key to report.
    EXPECT_EQ(closest.getHit().m_shapeKeyA, HK_INVALID_SHAPE_KEY);
    // The two collectors differ here: this one leaves its early-out distance at the maximum, while
    // the simple one lowers it to the best distance, 0.2.
    EXPECT_EQ(closest.getEarlyOutDistance(), HK_REAL_MAX);
    EXPECT_EQ(simple.m_hitPoint.getPosition()(0), 1.0f);
    EXPECT_EQ(simple.getEarlyOutDistance(), 0.2f);
    closest.reset();
    EXPECT_FALSE(closest.hasHit());
}

TEST(hkpCdPointCollectors, TheAllCollectorKeepsEveryPointAndSortsByDistanceStably)
{
    hkMallocMemory memory;
    hkScopedThreadMemory threadMemory(&memory);
    Bodies bodies;
    hkpAllCdPointCollector all;
    // The smallest distance, -0.2, comes last, and the value 0.3 occurs at indices 0 and 2 to
    // probe the order of equal keys.
    const hkReal distances[] = {0.3f, -0.1f, 0.3f, 0.0f, 0.5f, 0.1f, 0.2f, 0.4f, 0.9f, -0.2f};
    for (int i = 0; i < 10; ++i)
        all.addCdPoint(hkpCdPoint(bodies.a, bodies.b, contact(hkReal(i), 1.0f, distances[i])));
    ASSERT_EQ(all.getNumHits(), 10);
    all.sortHits();
    for (int i = 1; i < 10; ++i)
        EXPECT_LE(all.getHit(i - 1).m_contact.getDistance(), all.getHit(i).m_contact.getDistance());
    EXPECT_EQ(all.getHit(0).m_contact.getPosition()(0), 9.0f);
    // The two 0.3 points keep their order.
    int first = -1;
    // Sorted, the distances run -0.2, -0.1, 0, 0.1, 0.2, 0.3, 0.3 and on, so the search stops at
    // index 5.
    for (int i = 0; i < 10; ++i)
        if (all.getHit(i).m_contact.getDistance() == 0.3f && first < 0) first = i;
    EXPECT_EQ(all.getHit(first).m_contact.getPosition()(0), 0.0f);
    EXPECT_EQ(all.getHit(first + 1).m_contact.getPosition()(0), 2.0f);
    all.reset();
    EXPECT_FALSE(all.hasHit());
}

TEST(hkpCdPointCollectors, AFlippedPointLiesOnTheOtherSurfaceWithTheNormalNegated)
{
    Bodies bodies;
    RecordingPointCollector wrapped;
    wrapped.m_lowerEarlyOut = true;
    hkpSymmetricAgentFlipCollector flip(wrapped);
    EXPECT_EQ(flip.getEarlyOutDistance(), HK_REAL_MAX);
    flip.addCdPoint(hkpCdPoint(bodies.a, bodies.childB, contact(2.0f, 1.0f, 0.1f)));
    ASSERT_EQ(wrapped.m_points.size(), 1u);
    const hkContactPoint& p = wrapped.m_points[0];
    // The point moves along the normal by the distance: 2.0 + 1.0 x 0.1.
    EXPECT_FLOAT_EQ(p.getPosition()(0), 2.1f);
    EXPECT_EQ(p.getNormal()(0), -1.0f);
    EXPECT_EQ(p.getDistance(), 0.1f);
    EXPECT_EQ(wrapped.m_bodiesA[0], &bodies.childB);
    EXPECT_EQ(wrapped.m_bodiesB[0], &bodies.a);
    EXPECT_EQ(flip.getEarlyOutDistance(), 0.1f);

    // A tilted normal: the witness point moves along it by the distance.
    hkContactPoint tilted, flipped;
    tilted.set(hkVector4(1.0f, 2.0f, 3.0f), hkVector4(0.6f, 0.0f, 0.8f), -0.5f);
    hkpSymmetricAgentFlipCollector::flipPoint(flipped, tilted);
    // A negative distance moves the point against the normal: 1 + 0.6 x -0.5 = 0.7 in x and 3 +
    // 0.8 x -0.5 = 2.6 in z.
    EXPECT_FLOAT_EQ(flipped.getPosition()(0), 0.7f);
    EXPECT_FLOAT_EQ(flipped.getPosition()(1), 2.0f);
    EXPECT_FLOAT_EQ(flipped.getPosition()(2), 2.6f);
    EXPECT_FLOAT_EQ(flipped.getNormal()(0), -0.6f);
    EXPECT_FLOAT_EQ(flipped.getNormal()(2), -0.8f);
    EXPECT_EQ(flipped.getDistance(), -0.5f);

    // A cast hit moves along the path by its fraction.
    hkpSymmetricAgentFlipCastCollector cast(hkVector4(0.0f, 4.0f, 0.0f), wrapped);
    // This appends to the same recorder, which may reallocate its vector, so the reference p taken
    // above must not be used from here on.
    cast.addCdPoint(hkpCdPoint(bodies.a, bodies.b, contact(1.0f, 1.0f, 0.25f)));
    const hkContactPoint& hit = wrapped.m_points[1];
    EXPECT_EQ(hit.getPosition()(0), 1.0f);
    // For a cast the distance is a fraction of the path: 0 + 4 x 0.25 = 1. The normal plays no
    // part in the move, so x stays at 1.
    EXPECT_EQ(hit.getPosition()(1), 1.0f);
    EXPECT_EQ(hit.getNormal()(0), -1.0f);
    EXPECT_EQ(hit.getDistance(), 0.25f);
    EXPECT_EQ(cast.getEarlyOutDistance(), 0.25f);
}

TEST(hkpCdPointCollectors, BodyPairsArriveExchangedAndTheEarlyOutComesBack)
{
    Bodies bodies;
    RecordingPairCollector wrapped;
    hkpSymmetricAgentFlipBodyCollector flip(wrapped);
    EXPECT_FALSE(flip.getEarlyOut());
    flip.addCdBodyPair(bodies.a, bodies.b);
    ASSERT_EQ(wrapped.m_pairs.size(), 1u);
    EXPECT_EQ(wrapped.m_pairs[0].first, &bodies.b);
    EXPECT_EQ(wrapped.m_pairs[0].second, &bodies.a);
    // The recorder raised its flag on the first pair, and the wrapper must show it to the agent
    // that is feeding it.
    EXPECT_TRUE(flip.getEarlyOut());

    hkpFlagCdBodyPairCollector flag;
    EXPECT_FALSE(flag.hasHit());
    flag.addCdBodyPair(bodies.a, bodies.b);
    EXPECT_TRUE(flag.hasHit());
}

TEST(hkpNullAgent, TheSharedInstanceDoesNothingAndIsNeverFreed)
{
    Bodies bodies;
    hkpCollisionInput input;
    // The create function allocates nothing per pair; it hands out the one shared instance, which
    // also reports a size of 0.
    hkpCollisionAgent* agent = hkpNullAgent::createNullAgent(bodies.a, bodies.b, input, nullptr);
    EXPECT_EQ(agent, hkpNullAgent::getNullAgent());
    EXPECT_EQ(agent->m_contactMgr, nullptr);
    EXPECT_EQ(agent->getAllocatedSize(), 0);
    RecordingPointCollector points;
    agent->getClosestPoints(bodies.a, bodies.b, input, points);
    EXPECT_TRUE(points.m_points.empty());
    agent->removeReference(); // not counted: stays alive
    EXPECT_EQ(hkpNullAgent::getNullAgent()->getReferenceCount(), 1);
}
