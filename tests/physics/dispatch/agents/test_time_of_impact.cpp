#include <random>

#include "physics/collide/shape/hkpBoxShape.h"
#include "physics/collide/shape/hkpSphereShape.h"
#include "physics/dispatch/agents/hkpGskAgents.h"
#include "physics/dispatch/agents/hkpPredGsk.h"
#include "physics/dispatch/kernels/hkpGsk.h"
#include "tests/physics/dispatch/agents/hkpAgentTestUtil.h"
#include "tests/support/physics/collide/hkpTestConvexDistance.h"
#include "tests/support/physics/collide/hkpTestRandom.h"

#include <cstring>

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

    // The search run directly from the pair's start pose; answers whether it reported an event. The
    // advance-only form never hands over to the vertex search.
    bool search(const hkpTestBody& a, const hkpTestBody& b, const hkVector4& linearDisplacement,
                hkpPredGsk::Statistics& stats, bool advanceOnly = false)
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
        if (advanceOnly)
            return hkpPredGsk::processPredictive(in, cache, startNormal, *m_output, hkpPredGsk::AdvanceOnly(),
                                                 &stats);
        return hkpPredGsk::processPredictive(in, cache, startNormal, *m_output, &stats);
    }

    // The search's input for the pair (its bodies, this fixture's input and manager).
    hkpPredGsk::Input inputFor(const hkpTestBody& a, const hkpTestBody& b,
                               const hkVector4& linearDisplacement)
    {
        hkpPredGsk::Input in;
        in.m_bodyA = &a.m_collidable;
        in.m_bodyB = &b.m_collidable;
        in.m_input = &m_input;
        in.m_contactMgr = &m_mgr;
        in.m_linearDisplacement = linearDisplacement;
        in.m_minSeparation = m_quality.m_separationLimit * kAllowedPenetration;
        in.m_toiSeparation = 0.0f;
        in.m_allowedPenetrationDepth = kAllowedPenetration;
        return in;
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

// The advance-only form of the search: on pairs that close along the normal (a sphere or a block into a
// wall) it reports the same event as the full search, bit for bit; on a fast-spinning bar it
// never hands over to the vertex search, and its event is still never later than the sampled contact.
TEST_F(TimeOfImpact, TheAdvanceOnlyFormNeverSearchesVertices)
{
    hkpSphereShape sphere(0.1f);
    hkpBoxShape wall(hkVector4(0.05f, 2, 2, 0), 0.0f);
    hkpBoxShape block(hkVector4(0.3f, 0.3f, 0.3f, 0), 0.0f);
    struct LinearCase
    {
        const char* m_name;
        const hkpConvexShape* m_moving;
        hkVector4 m_from, m_to;
    } linear[] = {
        {"a sphere into the wall", &sphere, hkVector4(-1, 0, 0, 0), hkVector4(1, 0, 0, 0)},
        {"a sphere obliquely into the wall", &sphere, hkVector4(-0.8f, 0.2f, 0, 0),
         hkVector4(0.8f, -0.2f, 0.1f, 0)},
        {"a block into the wall", &block, hkVector4(-1.5f, 0, 0, 0), hkVector4(0.5f, 0.1f, 0, 0)},
        {"a sphere receding", &sphere, hkVector4(-0.5f, 0, 0, 0), hkVector4(-1.5f, 0, 0, 0)},
    };
    for (const LinearCase& c : linear)
    {
        SCOPED_TRACE(c.m_name);
        hkpTestBody a(c.m_moving), b(&wall);
        prepare(a);
        prepare(b);
        a.setSweep(hkTransform(hkQuaternion::getIdentity(), c.m_from),
                   hkTransform(hkQuaternion::getIdentity(), c.m_to), 0.0f, kDt);
        hkVector4 displacement;
        displacement.setSub4(c.m_from, c.m_to);
        hkpPredGsk::Statistics full, advanceOnly;
        const bool foundFull = search(a, b, displacement, full);
        const hkpProcessCollisionOutput::ToiInfo fullToi = m_output->m_toi;
        const bool foundAdvance = search(a, b, displacement, advanceOnly, true);
        ASSERT_EQ(foundFull, foundAdvance);
        EXPECT_EQ(full.m_numVertexSearches, 0);
        EXPECT_EQ(advanceOnly.m_numVertexSearches, 0);
        EXPECT_EQ(full.m_numAdvanceSteps, advanceOnly.m_numAdvanceSteps);
        if (!foundFull) continue;
        EXPECT_EQ(fullToi.m_time, m_output->m_toi.m_time);
        EXPECT_EQ(
            0, std::memcmp(&fullToi.m_contactPoint, &m_output->m_toi.m_contactPoint, sizeof(hkContactPoint)));
        EXPECT_EQ(fullToi.m_separatingVelocity, m_output->m_toi.m_separatingVelocity);
    }

    // The bar of FastSpinningBarAgainstAWall, as B, spinning its tip into the wall.
    hkpBoxShape bar(hkVector4(1.0f, 0.02f, 0.02f, 0), 0.0f);
    const hkVector4 zAxis(0, 0, 1, 0);
    const hkReal degrees = 3.14159265f / 180.0f;
    const hkReal spins[][3] = {{-0.9f, 100.0f, -20.0f}, {-0.95f, -110.0f, 10.0f}, {-1.0f, 70.0f, -50.0f}};
    for (const auto& spin : spins)
    {
        SCOPED_TRACE(spin[0]);
        hkpTestBody barBody(&bar), wallBody(&wall);
        prepare(barBody);
        prepare(wallBody);
        barBody.setSweep(pose(zAxis, spin[1] * degrees, hkVector4(spin[0], 0, 0, 0)),
                         pose(zAxis, spin[2] * degrees, hkVector4(spin[0] - 0.001f, 0, 0, 0)), 0.0f, kDt);
        barBody.m_motion.objectRadius = 1.001f;
        const hkVector4 displacement(-0.001f, 0, 0, 0);
        hkpPredGsk::Statistics full, advanceOnly;
        search(wallBody, barBody, displacement, full);
        EXPECT_GE(full.m_numVertexSearches, 1);
        const bool found = search(wallBody, barBody, displacement, advanceOnly, true);
        EXPECT_EQ(advanceOnly.m_numVertexSearches, 0);
        EXPECT_EQ(advanceOnly.m_numVertexSteps, 0);
        EXPECT_LE(advanceOnly.m_numAdvanceSteps, hkpPredGsk::MAX_ADVANCE_STEPS + 1);
        const hkReal target = targetFor(distanceAt(wallBody, barBody, 0.0f));
        const hkReal sampled = firstSampledContact(wallBody, barBody, target, 2000);
        ASSERT_LT(sampled, 1.0f) << "the case's geometry";
        if (found)
        {
            EXPECT_LE(m_output->m_toi.m_time / kDt, sampled + 1.0f / 2000.0f)
                << "never later than the contact";
        }
    }
}

// The search's parts as routines: the approach bound's rotational part, the distance without the 1.2
// factor, one closest-point query at a fixed time, and the vertex search's set-up, frames, refinement and
// run, each against closed forms in double precision or fine sampling.
TEST_F(TimeOfImpact, TheSearchsPartsAsRoutines)
{
    // Rotational approach: |w_A x n| r_A + |w_B x n| r_B, w the rotation over the step.
    hkpBoxShape box(hkVector4(0.5f, 0.2f, 0.3f, 0), 0.0f);
    hkpTestRandom random(7);
    for (int i = 0; i < 50; ++i)
    {
        hkpTestBody a(&box), b(&box);
        const hkVector4 axisA = random.unitVector(), axisB = random.unitVector();
        const hkReal turnA = random.range(-1.5f, 1.5f), turnB = random.range(-1.5f, 1.5f);
        a.setSweep(pose(axisA, 0.0f, hkVector4(0, 0, 0, 0)), pose(axisA, turnA, random.vector(-0.1f, 0.1f)),
                   0.0f, kDt);
        b.setSweep(pose(axisB, 0.3f, hkVector4(2, 0, 0, 0)), pose(axisB, 0.3f + turnB, hkVector4(2, 0, 0, 0)),
                   0.0f, kDt);
        a.m_motion.objectRadius = 0.7f;
        b.m_motion.objectRadius = 0.9f;
        hkpPredGsk::BodyMotion ma, mb;
        hkpPredGsk::readMotion(a.m_collidable, m_input, ma);
        hkpPredGsk::readMotion(b.m_collidable, m_input, mb);
        const hkVector4 n = random.unitVector();
        const Vec3d nd(n);
        const double expected = (Vec3d(a.m_motion.deltaAngle).cross(nd)).length() * 0.7 +
                                (Vec3d(b.m_motion.deltaAngle).cross(nd)).length() * 0.9;
        EXPECT_NEAR(hkpPredGsk::calcRotationalApproach(ma, mb, n), expected, 1e-5 * (1.0 + expected));
    }

    // The plain distance and the conservative one: the same terms, pushed towards less distance only by
    // the 1.2 factor.
    const hkReal terms[] = {-0.3f, 0.0f, 0.25f};
    for (hkReal ra : terms)
        for (hkReal rb : terms)
        {
            const hkReal plain = hkpPredGsk::distanceAlongNormal(ra, 0.1f, rb);
            EXPECT_EQ(plain, ra - 0.1f - rb);
            const hkReal conservative = hkpPredGsk::conservativeDistance(ra, 0.1f, rb);
            EXPECT_LE(conservative, plain + 1e-7f);
            if (ra == 0.0f && rb == 0.0f)
            {
                EXPECT_EQ(conservative, plain);
            }
        }

    // One query at a fixed time: two spheres passing each other, against their centres' distance then.
    hkpSphereShape small(0.2f), large(0.5f);
    hkpTestBody s1(&small), s2(&large);
    s1.setSweep(translation(-2, 0.3f, 0), translation(2, 0.3f, 0), 0.0f, kDt);
    s2.setSweep(translation(1, -0.4f, 0), translation(-1, -0.4f, 0.5f), 0.0f, kDt);
    const hkpPredGsk::Input pair = inputFor(s1, s2, hkVector4(0, 0, 0, 0));
    for (int i = 0; i <= 10; ++i)
    {
        const hkReal t = hkReal(i) / 10.0f;
        hkpGskCache cache;
        hkTransform aTb;
        aTb.setMulInverseMul(s1.getTransform(), s2.getTransform());
        hkpGsk::initCache(cache, &small, &large, aTb);
        hkVector4 normal, position;
        ASSERT_TRUE(hkpPredGsk::castAtTime(pair, cache, t, normal, position));
        const Vec3d c1(-2.0 + 4.0 * t, 0.3, 0.0), c2(1.0 - 2.0 * t, -0.4, 0.5 * t);
        const Vec3d between = c1 - c2;
        EXPECT_NEAR(normal(3), between.length() - 0.7, 1e-5) << t;
        EXPECT_NEAR((Vec3d(normal) - between * (1.0 / between.length())).length(), 0.0, 1e-5) << t;
    }

    // The vertex search over the spinning bar (B) against the wall (A).
    hkpBoxShape bar(hkVector4(1.0f, 0.02f, 0.02f, 0), 0.0f);
    hkpBoxShape wall(hkVector4(0.05f, 2, 2, 0), 0.0f);
    hkpTestBody wallBody(&wall), barBody(&bar);
    const hkVector4 zAxis(0, 0, 1, 0);
    const hkReal degrees = 3.14159265f / 180.0f;
    barBody.setSweep(pose(zAxis, 100.0f * degrees, hkVector4(-0.9f, 0, 0, 0)),
                     pose(zAxis, -20.0f * degrees, hkVector4(-0.9f, 0, 0, 0)), 0.0f, kDt);
    barBody.m_motion.objectRadius = 1.001f;
    const hkpPredGsk::Input in = inputFor(wallBody, barBody, hkVector4(0, 0, 0, 0));
    hkpPredGsk::BodyMotion ma, mb;
    hkpPredGsk::readMotion(wallBody.m_collidable, m_input, ma);
    hkpPredGsk::readMotion(barBody.m_collidable, m_input, mb);
    const hkReal threshold = 0.01f, allowed = m_quality.m_toiTolerance * kAllowedPenetration;
    hkpPredGsk::VertexSearch vertexSearch(in, ma, mb, threshold, allowed, 0.001f);
    ASSERT_EQ(vertexSearch.getNumSpheres(), bar.getNumCollisionSpheres());
    hkVector4 spheres[8];
    bar.getCollisionSpheres(spheres);
    for (int i = 0; i < vertexSearch.getNumSpheres(); ++i)
        EXPECT_TRUE(vertexSearch.getSpheres()[i].equals4(spheres[i], 0.0f)) << i;
    const double spin = Vec3d(barBody.m_motion.deltaAngle).length();
    EXPECT_NEAR(vertexSearch.getInvSpinSquared(), 1.0 / (spin * spin), 1e-4 / (spin * spin));
    {
        hkpPredGsk::BodyMotion still = ma;
        hkpPredGsk::VertexSearch atRest(in, ma, still, threshold, allowed, 0.001f);
        EXPECT_EQ(atRest.getInvSpinSquared(), 1.0f / HK_REAL_EPSILON) << "the guard against no spin";
    }

    // The plane supporting the wall (its face x = -0.05, normal from the bar to the wall: +x).
    const hkVector4 nLocal(1, 0, 0, 0);
    const hkReal offsetLocal = -0.05f;
    for (int i = 0; i <= 4; ++i)
    {
        const hkReal t = hkReal(i) / 4.0f;
        hkpPredGsk::VertexSearch::Frame frame;
        vertexSearch.calcTimeOfImpact(t, nLocal, offsetLocal, frame);
        hkTransform barAt;
        barBody.m_motion.getSweptTransform().calcTransformAtTime(t * kDt, barAt);
        EXPECT_TRUE(frame.m_wTb.getTranslation().equals3(barAt.getTranslation(), 1e-6f)) << t;
        EXPECT_NEAR(frame.m_offset, -0.05f, 1e-6f);
        // Every sphere's distance beyond the threshold, against the bar's corners placed at t.
        for (int k = 0; k < vertexSearch.getNumSpheres(); ++k)
        {
            hkVector4 corner;
            corner.setTransformedPos(barAt, spheres[k]);
            EXPECT_NEAR(vertexSearch.distance(frame, spheres[k], nullptr, nullptr, 0.0f),
                        -0.05f - corner(0) - spheres[k](3) - threshold, 1e-5f);
        }
    }

    // The first time a corner of the bar comes within the threshold of the face, sampled finely.
    // (one corner, or any when k is negative).
    auto firstCrossing = [&](int samples, int only)
    {
        for (int i = 0; i <= samples; ++i)
        {
            const hkReal t = hkReal(i) / hkReal(samples);
            hkTransform barAt;
            barBody.m_motion.getSweptTransform().calcTransformAtTime(t * kDt, barAt);
            for (int k = 0; k < bar.getNumCollisionSpheres(); ++k)
            {
                if (only >= 0 && k != only) continue;
                hkVector4 corner;
                corner.setTransformedPos(barAt, spheres[k]);
                if (corner(0) >= -0.05f - threshold) return t;
            }
        }
        return 1.0f;
    };
    const hkReal crossing = firstCrossing(4000, -1);
    ASSERT_LT(crossing, 1.0f);
    hkpPredGsk::Probe probe;
    probe.m_t = 0.0f;
    probe.m_normal.set(1, 0, 0, 0);
    probe.m_position.set(-0.05f, 0, 0, 0);
    // The probe's plane: normal . position + w = the face's offset.
    probe.m_normal(3) = 0.0f;
    int numSteps = 0;
    const hkReal found = vertexSearch.vertexTimeOfImpact(probe, numSteps);
    EXPECT_LE(found, crossing + 1.0f / 4000.0f) << "never later than the first crossing";
    EXPECT_GT(found, 0.0f) << "and ahead of the probe";
    EXPECT_GT(numSteps, 0);
    EXPECT_LE(numSteps, int(hkpPredGsk::MAX_VERTEX_STEPS));

    // Refining one corner between a time outside and one inside lands within a quarter band of the
    // threshold, or at the last time known outside, never past the crossing.
    hkpPredGsk::VertexSearch::Frame frame;
    int corner = -1;
    vertexSearch.calcTimeOfImpact(1.0f, nLocal, offsetLocal, frame);
    for (int k = 0; k < vertexSearch.getNumSpheres() && corner < 0; ++k)
        if (vertexSearch.distance(frame, vertexSearch.getSpheres()[k], nullptr, nullptr, 0.0f) < 0.0f)
            corner = k;
    ASSERT_GE(corner, 0);
    const hkReal refined = vertexSearch.refineTimeOfImpact(corner, nLocal, offsetLocal, 0.0f, 1.0f);
    vertexSearch.calcTimeOfImpact(refined, nLocal, offsetLocal, frame);
    const hkReal d = vertexSearch.distance(frame, vertexSearch.getSpheres()[corner], nullptr, nullptr, 0.0f);
    EXPECT_GT(d, -0.25f * allowed - 1e-6f);
    EXPECT_TRUE(refined == 0.0f || hkMath::fabs(d) < 0.25f * allowed || d > 0.0f) << refined << " " << d;
    EXPECT_LE(refined, firstCrossing(4000, corner) + 1.0f / 4000.0f);
}
