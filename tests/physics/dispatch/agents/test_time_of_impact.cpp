#include <random>

#include "physics/collide/shape/hkpBoxShape.h"
#include "physics/collide/shape/hkpSphereShape.h"
#include "physics/dispatch/agents/hkpGskAgents.h"
#include "physics/dispatch/agents/hkpPredGsk.h"
#include "physics/dispatch/kernels/hkpGsk.h"
#include "tests/physics/dispatch/agents/hkpAgentTestUtil.h"

namespace
{
const hkReal kAllowedPenetration = 0.05f;
const hkReal kDt = 1.0f / 60.0f;

struct TimeOfImpact : AgentTest
{
    hkpCollisionQualityInfo m_quality = {};

    TimeOfImpact()
    {
        // The continuous record the dispatcher builds for a maximum velocity of 200.
        const hkReal v = 200.0f;
        m_quality.m_keepDistance = m_input.m_tolerance;
        m_quality.m_create4dDistance = m_input.m_tolerance;
        m_quality.m_createDistance = m_input.m_tolerance;
        m_quality.m_manifoldTimThreshold = m_input.m_tolerance;
        m_quality.m_useContinuous = 1;
        m_quality.m_separationLimit = -0.6f;
        m_quality.m_extraSeparationLimit = -0.2f;
        m_quality.m_safeTimeRelative = 5.0f / v;
        m_quality.m_safeTimeAbsolute = 0.005f / v;
        m_quality.m_toiSeparationTarget = -0.3f;
        m_quality.m_toiExtraSeparationTarget = -0.14f;
        m_quality.m_toiTolerance = 0.042f;
        m_quality.m_minToiTimeStep = 0.4f / v;
        m_input.m_collisionQualityInfo = &m_quality;
        setStep(0.0f, kDt);
    }

    void prepare(hkpTestBody& body) { body.m_collidable.m_allowedPenetrationDepth = kAllowedPenetration; }

    // One predictive step; answers whether the output holds an event.
    bool step(const hkpTestBody& a, const hkpTestBody& b)
    {
        hkpCollisionAgent* agent =
            hkpPredGskfAgent::createAgent(a.m_collidable, b.m_collidable, m_input, &m_mgr);
        process(agent, a, b);
        agent->cleanup(*m_owner.get());
        return m_output->m_toi.isValid();
    }

    // The target separation of a pair starting at distance start.
    hkReal targetFor(hkReal start) const
    {
        return hkMath::min2(m_quality.m_toiSeparationTarget * kAllowedPenetration,
                            start + m_quality.m_toiExtraSeparationTarget * kAllowedPenetration);
    }

    // The search run directly from the pair's start pose; answers whether it reported an event.
    bool search(const hkpTestBody& a, const hkpTestBody& b, const hkVector4& linearDisplacement,
                hkpPredGsk::Statistics& stats)
    {
        hkTransform ta, tb, aTb;
        a.m_motion.getSweptTransform().calcTransformAtTime(0.0f, ta);
        b.m_motion.getSweptTransform().calcTransformAtTime(0.0f, tb);
        aTb.setMulInverseMul(ta, tb);
        hkpGskCache cache;
        hkpGsk::initCache(cache, static_cast<const hkpConvexShape*>(a.m_collidable.getShape()),
                          static_cast<const hkpConvexShape*>(b.m_collidable.getShape()), aTb);
        hkVector4 startNormal;
        hkpGskBaseAgent::getClosestPointWithTolerance(a.m_collidable, ta, b.m_collidable, tb, cache,
                                                      startNormal);
        hkpPredGsk::Input in;
        in.m_bodyA = &a.m_collidable;
        in.m_bodyB = &b.m_collidable;
        in.m_input = &m_input;
        in.m_contactMgr = &m_mgr;
        in.m_linearDisplacement = linearDisplacement;
        in.m_minSeparation = m_quality.m_separationLimit * kAllowedPenetration;
        in.m_toiSeparation = targetFor(startNormal(3));
        in.m_allowedPenetrationDepth = kAllowedPenetration;
        m_output->reset();
        return hkpPredGsk::processPredictive(in, cache, startNormal, *m_output, &stats);
    }

    // The first sampled fraction at which the pair is deeper than the band below target (1: none).
    hkReal firstSampledContact(const hkpTestBody& a, const hkpTestBody& b, hkReal target, int samples)
    {
        const hkReal allowed = m_quality.m_toiTolerance * kAllowedPenetration;
        for (int i = 0; i <= samples; ++i)
        {
            const hkReal t = hkReal(i) / hkReal(samples);
            if (distanceAt(a, b, t) <= target - allowed) return t;
        }
        return 1.0f;
    }

    // The distance of the pair placed at fraction t of the step.
    hkReal distanceAt(const hkpTestBody& a, const hkpTestBody& b, hkReal t)
    {
        hkTransform ta, tb;
        a.m_motion.getSweptTransform().calcTransformAtTime(t * kDt, ta);
        b.m_motion.getSweptTransform().calcTransformAtTime(t * kDt, tb);
        hkpCdBody ba(a.m_collidable.getShape(), &ta), bb(b.m_collidable.getShape(), &tb);
        hkpCollisionInput in = m_input;
        in.m_tolerance = 100.0f;
        hkpClosestCdPointCollector c;
        hkpGskBaseAgent::staticGetClosestPoints(ba, bb, in, c);
        return c.getHitDistance();
    }
};
} // namespace

// A fast small sphere at a thin wall and a slower one at a wide floor: the event lies within the band of
// the analytic time at the target separation, never later, with an approaching separating velocity.
TEST_F(TimeOfImpact, SphereIntoWallAndFloor)
{
    hkpSphereShape sphere(0.1f);
    hkpBoxShape wall(hkVector4(0.05f, 2, 2, 0), 0.0f);
    hkpBoxShape floor(hkVector4(10, 0.5f, 10, 0), 0.0f);
    struct Case
    {
        const char* m_name;
        const hkpBoxShape* m_target;
        hkVector4 m_from, m_to;
        hkVector4 m_normal;
        hkReal m_surface; // distance of the face from the target's centre along the normal
    } cases[] = {
        {"through a thin wall", &wall, hkVector4(-1, 0, 0, 0), hkVector4(1, 0, 0, 0), hkVector4(-1, 0, 0, 0),
         0.05f},
        {"oblique through the wall", &wall, hkVector4(-0.8f, 0.2f, 0, 0), hkVector4(0.8f, -0.2f, 0.1f, 0),
         hkVector4(-1, 0, 0, 0), 0.05f},
        {"into a floor", &floor, hkVector4(0.3f, 1.5f, 0, 0), hkVector4(0.3f, -0.2f, 0, 0),
         hkVector4(0, 1, 0, 0), 0.5f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_name);
        hkpTestBody a(&sphere), b(c.m_target);
        prepare(a);
        prepare(b);
        a.setSweep(hkTransform(hkQuaternion::getIdentity(), c.m_from),
                   hkTransform(hkQuaternion::getIdentity(), c.m_to), 0.0f, kDt);
        m_mgr.m_toiCalls.clear();
        ASSERT_TRUE(step(a, b));
        // Start distance along the normal and the approach per step.
        const hkReal start = c.m_from.dot3(c.m_normal) - c.m_surface - 0.1f;
        hkVector4 travel;
        travel.setSub4(c.m_to, c.m_from);
        const hkReal approach = -travel.dot3(c.m_normal);
        const hkReal target =
            hkMath::min2(m_quality.m_toiSeparationTarget * kAllowedPenetration,
                         start + m_quality.m_toiExtraSeparationTarget * kAllowedPenetration);
        const hkReal analytic = (start - target) / approach;
        const hkReal band = m_quality.m_toiTolerance * kAllowedPenetration / approach;
        const hkReal fraction = m_output->m_toi.m_time / kDt;
        EXPECT_NEAR(fraction, analytic, band + 1e-4f);
        EXPECT_LE(fraction, analytic + band + 1e-5f) << "never later than the analytic time";
        EXPECT_VEC_NEAR(m_output->m_toi.m_contactPoint.getNormal(), c.m_normal(0), c.m_normal(1),
                        c.m_normal(2), 1e-4f);
        // The separating velocity is the approach speed (entry: the estimate never turns it to 0 here).
        EXPECT_NEAR(m_output->m_toi.m_separatingVelocity, -approach / kDt, 1e-2f * approach / kDt);
        EXPECT_LT(m_output->m_toi.m_separatingVelocity, 0.0f);
        ASSERT_EQ(m_mgr.m_toiCalls.size(), 1u);
    }
}

TEST_F(TimeOfImpact, RecedingOrSlowBodiesGiveNone)
{
    hkpSphereShape sphere(0.1f);
    hkpBoxShape wall(hkVector4(0.05f, 2, 2, 0), 0.0f);
    struct Case
    {
        const char* m_name;
        hkReal m_from, m_to;
    } cases[] = {
        {"receding", -0.5f, -1.5f},
        {"stops short", -1.0f, -0.6f},
        {"at rest near", -0.2f, -0.2f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_name);
        hkpTestBody a(&sphere), b(&wall);
        prepare(a);
        prepare(b);
        a.setSweep(translation(c.m_from, 0, 0), translation(c.m_to, 0, 0), 0.0f, kDt);
        m_mgr.m_toiCalls.clear();
        EXPECT_FALSE(step(a, b));
        EXPECT_TRUE(m_mgr.m_toiCalls.empty());
    }
}

// A thin bar spinning over a box: the event is not later than the first contact that fine sampling of
// the sweep finds, and the refinement stays within its bound.
TEST_F(TimeOfImpact, SpinningBarNotLaterThanSampledContact)
{
    hkpBoxShape bar(hkVector4(1, 0.02f, 0.02f, 0), 0.0f);
    hkpBoxShape box(hkVector4(0.5f, 0.5f, 0.5f, 0), 0.0f);
    hkpTestBody a(&bar), b(&box);
    prepare(a);
    prepare(b);
    const hkVector4 centre(0, 0.6f, 0, 0);
    a.setSweep(hkTransform(hkQuaternion::getIdentity(), centre), pose(hkVector4(0, 0, 1, 0), -1.0f, centre),
               0.0f, kDt);
    a.m_motion.objectRadius = 1.01f;
    ASSERT_TRUE(step(a, b));
    const hkReal fraction = m_output->m_toi.m_time / kDt;

    const hkReal start = distanceAt(a, b, 0.0f);
    const hkReal target = hkMath::min2(m_quality.m_toiSeparationTarget * kAllowedPenetration,
                                       start + m_quality.m_toiExtraSeparationTarget * kAllowedPenetration);
    // The event may settle anywhere in the band around the target; it is never deeper than the band.
    const hkReal allowed = m_quality.m_toiTolerance * kAllowedPenetration;
    EXPECT_GE(distanceAt(a, b, fraction), target - allowed - 1e-4f);
    const int samples = 4000;
    hkReal firstContact = 1.0f;
    for (int i = 0; i <= samples; ++i)
    {
        const hkReal t = hkReal(i) / samples;
        if (distanceAt(a, b, t) <= target - allowed)
        {
            firstContact = t;
            break;
        }
    }
    ASSERT_LT(firstContact, 1.0f);
    EXPECT_LE(fraction, firstContact + 1.0f / samples);
    EXPECT_GT(fraction, 0.5f * firstContact) << "not absurdly early either";

    // The search itself, run directly: bounded refinement.
    hkpGskCache cache;
    hkTransform aTb;
    aTb.setMulInverseMul(a.getTransform(), b.getTransform());
    hkpGsk::initCache(cache, &bar, &box, aTb);
    hkVector4 startNormal;
    hkTransform ta, tb;
    a.m_motion.getSweptTransform().calcTransformAtTime(0.0f, ta);
    b.m_motion.getSweptTransform().calcTransformAtTime(0.0f, tb);
    hkpGskBaseAgent::getClosestPointWithTolerance(a.m_collidable, ta, b.m_collidable, tb, cache, startNormal);
    hkpPredGsk::Input in;
    in.m_bodyA = &a.m_collidable;
    in.m_bodyB = &b.m_collidable;
    in.m_input = &m_input;
    in.m_contactMgr = &m_mgr;
    in.m_linearDisplacement.setZero4();
    in.m_minSeparation = m_quality.m_separationLimit * kAllowedPenetration;
    in.m_toiSeparation = target;
    in.m_allowedPenetrationDepth = kAllowedPenetration;
    hkpPredGsk::Statistics stats;
    m_output->reset();
    EXPECT_TRUE(hkpPredGsk::processPredictive(in, cache, startNormal, *m_output, &stats));
    EXPECT_LE(stats.m_numRefineSteps, hkpPredGsk::MAX_REFINE_ITERATIONS);
    EXPECT_GT(stats.m_numAdvanceSteps, 1);
}

// An event replaces a later one held by the output and withdraws it through its manager; a later one
// is not reported.
TEST_F(TimeOfImpact, EarliestEventWins)
{
    hkpSphereShape sphere(0.1f);
    hkpBoxShape wall(hkVector4(0.05f, 2, 2, 0), 0.0f);
    hkpTestBody a(&sphere), b(&wall);
    prepare(a);
    prepare(b);
    a.setSweep(translation(-1, 0, 0), translation(1, 0, 0), 0.0f, kDt);
    hkpCollisionAgent* agent = hkpPredGskfAgent::createAgent(a.m_collidable, b.m_collidable, m_input, &m_mgr);
    m_output->reset();
    m_output->m_toi.m_time = 0.9f * kDt;
    m_output->m_toi.m_contactMgr = &m_mgr;
    agent->processCollision(a.m_collidable, b.m_collidable, m_input, *m_output);
    EXPECT_LT(m_output->m_toi.m_time, 0.5f * kDt);
    EXPECT_EQ(m_mgr.m_numToiRemovals, 1);
    agent->cleanup(*m_owner.get());

    agent = hkpPredGskfAgent::createAgent(a.m_collidable, b.m_collidable, m_input, &m_mgr);
    m_output->reset();
    m_output->m_toi.m_time = 0.1f * kDt;
    agent->processCollision(a.m_collidable, b.m_collidable, m_input, *m_output);
    EXPECT_EQ(m_output->m_toi.m_time, 0.1f * kDt);
    agent->cleanup(*m_owner.get());
}

// A long thin bar that barely moves but spins fast (about 120 degrees in the step) next to a wall: the
// linear approach is nil, so only the rotation can find the event. Its tip sweeping into the wall gives
// an event not later than the first sampled contact, in either order of the pair; a tip that turns back
// short of the wall gives none. The shrinking advancement steps hand over to the vertex search, which
// keeps the number of closest-point probes small.
TEST_F(TimeOfImpact, FastSpinningBarAgainstAWall)
{
    hkpBoxShape bar(hkVector4(1.0f, 0.02f, 0.02f, 0), 0.0f);
    hkpBoxShape wall(hkVector4(0.05f, 2, 2, 0), 0.0f);
    const hkVector4 zAxis(0, 0, 1, 0);
    struct Case
    {
        const char* m_name;
        bool m_barIsB;      // the vertex search runs over B's vertices
        hkReal m_centreX;   // the bar's centre; the wall's face is at x = -0.05
        hkReal m_fromAngle; // about z, degrees; 0 points the bar at the wall
        hkReal m_toAngle;
        bool m_hits;
    } cases[] = {
        {"tip into the wall, bar as B", true, -0.9f, 100.0f, -20.0f, true},
        {"tip into the wall, bar as A", false, -0.9f, 100.0f, -20.0f, true},
        {"tip into the wall the other way round", true, -0.95f, -110.0f, 10.0f, true},
        {"tip turns back short of the wall", true, -1.2f, 70.0f, -50.0f, false},
        {"tip turns back short, bar as A", false, -1.2f, 70.0f, -50.0f, false},
        {"tip grazes past a centimetre short", true, -1.06f, 70.0f, -50.0f, false},
        {"tip grazes two centimetres into the wall", true, -1.0f, 70.0f, -50.0f, true},
    };
    const hkReal degrees = 3.14159265f / 180.0f;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_name);
        hkpTestBody barBody(&bar), wallBody(&wall);
        prepare(barBody);
        prepare(wallBody);
        const hkVector4 centre(c.m_centreX, 0, 0, 0);
        // A drift of a millimetre away from the wall: the linear part never approaches.
        const hkVector4 drifted(c.m_centreX - 0.001f, 0, 0, 0);
        barBody.setSweep(pose(zAxis, c.m_fromAngle * degrees, centre),
                         pose(zAxis, c.m_toAngle * degrees, drifted), 0.0f, kDt);
        barBody.m_motion.objectRadius = 1.001f;
        const hkpTestBody& a = c.m_barIsB ? wallBody : barBody;
        const hkpTestBody& b = c.m_barIsB ? barBody : wallBody;
        hkVector4 displacement(c.m_barIsB ? -0.001f : 0.001f, 0, 0, 0);

        hkpPredGsk::Statistics stats;
        const bool found = search(a, b, displacement, stats);
        const hkReal target = targetFor(distanceAt(a, b, 0.0f));
        const hkReal sampled = firstSampledContact(a, b, target, 2000);
        EXPECT_EQ(found, c.m_hits);
        EXPECT_EQ(sampled < 1.0f, c.m_hits) << "the case's geometry";
        if (found)
        {
            const hkReal fraction = m_output->m_toi.m_time / kDt;
            EXPECT_LE(fraction, sampled + 1.0f / 2000.0f) << "never later than the contact";
            EXPECT_GT(fraction, sampled - 0.1f) << "and not far earlier";
            EXPECT_GE(distanceAt(a, b, fraction),
                      target - m_quality.m_toiTolerance * kAllowedPenetration - 1e-4f);
        }
        EXPECT_LE(stats.m_numRefineSteps, int(hkpPredGsk::MAX_REFINE_ITERATIONS));
        if (c.m_barIsB)
        {
            EXPECT_GE(stats.m_numVertexSearches, 1);
        }
        EXPECT_LT(stats.m_numAdvanceSteps, 16) << "no creeping advancement";
    }
}

// Seeded spinning and drifting bars and boxes against a box in both orders: every event lies no later
// than the first contact that fine sampling finds, and a pair that sampling never finds in contact may
// only get an event that is early (never one past the step's contact).
TEST_F(TimeOfImpact, SeededSpinsAreNeverLate)
{
    hkpBoxShape bar(hkVector4(0.8f, 0.03f, 0.05f, 0), 0.0f);
    hkpBoxShape block(hkVector4(0.3f, 0.4f, 0.5f, 0), 0.01f);
    std::mt19937 random(1234);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    int numEvents = 0, numSearches = 0;
    for (int i = 0; i < 200; ++i)
    {
        SCOPED_TRACE(i);
        hkpTestBody spinning(&bar), still(&block);
        prepare(spinning);
        prepare(still);
        const hkVector4 axis(unit(random), unit(random), unit(random), 0);
        const hkReal from = 3.0f * unit(random), turn = 2.4f * unit(random);
        const hkVector4 start(1.0f + 0.3f * unit(random), 0.3f * unit(random), 0.3f * unit(random), 0);
        hkVector4 end = start;
        end.addMul4(0.05f, hkVector4(unit(random), unit(random), unit(random), 0));
        spinning.setSweep(pose(axis, from, start), pose(axis, from + turn, end), 0.0f, kDt);
        spinning.m_motion.objectRadius = 0.81f;
        hkVector4 displacement;
        displacement.setSub4(end, start);
        const bool barIsB = (i & 1) != 0;
        const hkpTestBody& a = barIsB ? still : spinning;
        const hkpTestBody& b = barIsB ? spinning : still;
        if (!barIsB) displacement.setNeg4(displacement);
        if (distanceAt(a, b, 0.0f) < 0.02f) continue; // starts in contact: nothing to predict

        hkpPredGsk::Statistics stats;
        const bool found = search(a, b, displacement, stats);
        numSearches += stats.m_numVertexSearches;
        if (!found) continue;
        ++numEvents;
        const hkReal target = targetFor(distanceAt(a, b, 0.0f));
        const hkReal sampled = firstSampledContact(a, b, target, 2000);
        EXPECT_LE(m_output->m_toi.m_time / kDt, sampled + 1.0f / 2000.0f);
        EXPECT_LE(stats.m_numRefineSteps, int(hkpPredGsk::MAX_REFINE_ITERATIONS));
    }
    EXPECT_GE(numEvents, 20) << "the seed gives events";
    EXPECT_GE(numSearches, 20) << "and vertex searches";
}
