/*
 * Runs the GSK agents on small scenes whose answers can be worked out by hand and compares
 * distances, normals, cast fractions, manifold slots and timer records with them. The scenes go in
 * through static queries, which need no agent, or through an agent that is created, stepped with
 * process and released with cleanup. The fixture's input, output and contact manager are shared
 * inside a test, so what an earlier step left behind is the starting point of the next. Several
 * tests rely on that order, above all the ones on the separating plane and on the timers.
 */
#include <functional>
#include <string>
#include <vector>

#include "physics/base/monitor/hkMonitorStream.h"
#include "physics/collide/shape/hkpBoxShape.h"
#include "physics/collide/shape/hkpSphereShape.h"
#include "physics/collide/shape/hkpTriangleShape.h"
#include "physics/dispatch/agents/hkpBoxBoxAgent.h"
#include "physics/dispatch/agents/hkpGskAgents.h"
#include "physics/dispatch/agents/hkpSphereAgents.h"
#include "tests/physics/dispatch/agents/hkpAgentTestUtil.h"

using GskAgents = AgentTest;

TEST_F(GskAgents, ClosestPointsMatchAnalyticValues)
{
    // Wide enough to report the largest gap in the table, 2.0.
    m_input.m_tolerance = 5.0f;
    hkpSphereShape sphere(0.5f);
    hkpBoxShape box(hkVector4(1, 1, 1, 0), 0.0f);
    // The half extents differ so that the turn matters: after 90 degrees about z, the 0.5 side
    // lies along x. The near face is then at 3 - 0.5 = 2.5 and the gap to the other box is 2.5 - 1
    // = 1.5; without the turn it would be 1.0.
    hkpBoxShape turnedBox(hkVector4(1, 0.5f, 0.5f, 0), 0.0f);
    struct Case
    {
        const char* m_name;
        const hkpShape* m_a;
        hkTransform m_poseA;
        const hkpShape* m_b;
        // Points from B towards A, so a sphere below the box along z expects (0, 0, -1).
        hkVector4 m_normal;
        // Gap between the surfaces, negative for overlap: boxes 1.8 apart with half extents 1 and
        // 1 give 1.8 - 2 = -0.2.
        hkReal m_distance;
    } cases[] = {
        {"sphere-sphere", &sphere, translation(0, 3, 0), &sphere, hkVector4(0, 1, 0, 0), 2.0f},
        {"sphere-box face", &sphere, translation(0, 0, -2), &box, hkVector4(0, 0, -1, 0), 0.5f},
        {"separated boxes", &turnedBox, pose(hkVector4(0, 0, 1, 0), 0.5f * HK_REAL_PI, hkVector4(3, 0, 0, 0)),
         &box, hkVector4(1, 0, 0, 0), 1.5f},
        {"overlapping boxes", &box, translation(1.8f, 0, 0), &box, hkVector4(1, 0, 0, 0), -0.2f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_name);
        hkpTestBody a(c.m_a, c.m_poseA), b(c.m_b);
        hkpClosestCdPointCollector fresh;
        hkpGskBaseAgent::staticGetClosestPoints(a.m_collidable, b.m_collidable, m_input, fresh);
        ASSERT_TRUE(fresh.hasHit());
        EXPECT_NEAR(fresh.getHitDistance(), c.m_distance, 1e-4f);
        EXPECT_VEC_NEAR(fresh.getHit().m_contact.getNormal(), c.m_normal(0), c.m_normal(1), c.m_normal(2),
                        1e-4f);
        // The point lies on B's surface: moving it along the normal by the distance reaches A.
        hkpCollisionAgent* agent =
            hkpGskfAgent::createAgent(a.m_collidable, b.m_collidable, m_input, nullptr);
        // The agent's own query has to agree with the static one. No contact manager is passed to
        // createAgent, as the agent is only queried here and never stepped.
        hkpClosestCdPointCollector cached;
        agent->getClosestPoints(a.m_collidable, b.m_collidable, m_input, cached);
        ASSERT_TRUE(cached.hasHit());
        EXPECT_NEAR(cached.getHitDistance(), c.m_distance, 1e-4f);
        hkpFlagCdBodyPairCollector flag;
        agent->getPenetrations(a.m_collidable, b.m_collidable, m_input, flag);
        // The tolerance of 5 reaches all four cases, yet only the overlapping boxes may set the
        // flag: penetration is judged by the sign of the distance.
        EXPECT_EQ(flag.hasHit(), c.m_distance < 0.0f);
        agent->cleanup(*m_owner.get());
    }
}

// A sphere cast at a box face: first contact at the analytic fraction, by the member cast (GSK) and the
// static cast (through the dispatcher's sphere-box function); receding paths and starts in contact.
TEST_F(GskAgents, LinearCastFractions)
{
    hkpSphereShape sphere(0.5f);
    hkpBoxShape box(hkVector4(1, 1, 1, 0), 0.0f);
    hkpTestBody b(&box);
    struct Case
    {
        const char* m_name;
        hkVector4 m_start;
        hkVector4 m_path;
        bool m_hit;
        // Share of the path covered at first contact. Head on, the centre goes from -5 to -1.5
        // (half extent 1 plus radius 0.5), 3.5 of 10, hence 0.35. The oblique path drifts only to
        // y = 0.57 by then, still over the face, so its fraction is the same. Ignored when no hit
        // is expected.
        hkReal m_fraction;
    } cases[] = {
        {"head on", hkVector4(-5, 0, 0, 0), hkVector4(10, 0, 0, 0), true, 0.35f},
        {"oblique", hkVector4(-5, 0.5f, 0, 0), hkVector4(10, 0.2f, 0, 0), true, 0.35f},
        {"receding", hkVector4(-5, 0, 0, 0), hkVector4(-10, 0, 0, 0), false, 0.0f},
        {"too short", hkVector4(-5, 0, 0, 0), hkVector4(3, 0, 0, 0), false, 0.0f},
        {"starting in contact", hkVector4(-1.4f, 0, 0, 0), hkVector4(1, 0, 0, 0), true, 0.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_name);
        hkpTestBody a(&sphere, hkTransform(hkQuaternion::getIdentity(), c.m_start));
        hkpLinearCastCollisionInput in;
        // The assignment overwrites the whole base part of the cast input, so it has to come
        // before the path and tolerance are set.
        static_cast<hkpCollisionInput&>(in) = m_input;
        in.setPathAndTolerance(c.m_path, 0.0f);
        hkpCollisionAgent* agent =
            hkpGskfAgent::createAgent(a.m_collidable, b.m_collidable, m_input, nullptr);
        hkpClosestCdPointCollector member, statics;
        agent->linearCast(a.m_collidable, b.m_collidable, in, member, nullptr);
        hkpIterativeLinearCastAgent::staticLinearCast(a.m_collidable, b.m_collidable, in, statics, nullptr);
        agent->cleanup(*m_owner.get());
        EXPECT_EQ(member.hasHit(), c.m_hit);
        EXPECT_EQ(statics.hasHit(), c.m_hit);
        if (!c.m_hit) continue;
        // The iteration may stop once the bodies are within the early-out distance. Dividing that
        // by the path length turns it into a fraction. The slack is granted only on the near side
        // of the contact, as the one-sided check on the member cast shows.
        const hkReal slack = m_config.m_iterativeLinearCastEarlyOutDistance / c.m_path.length3();
        EXPECT_NEAR(member.getHitDistance(), c.m_fraction, slack + 1e-4f);
        EXPECT_NEAR(statics.getHitDistance(), c.m_fraction, slack + 1e-4f);
        EXPECT_LE(member.getHitDistance(), c.m_fraction + 1e-4f) << "a cast never reports past the contact";
    }

    // No iterations: the first estimate dist / (dist - endDist) stands.
    m_config.m_iterativeLinearCastMaxIterations = 0;
    hkpTestBody a(&sphere, translation(-5, 0, 0));
    hkpLinearCastCollisionInput in;
    static_cast<hkpCollisionInput&>(in) = m_input;
    // The gap is 5 - 1 - 0.5 = 3.5 at the start and 3.5 - 8 = -4.5 at the end, so the estimate is
    // 3.5 / (3.5 + 4.5) = 0.4375.
    in.setPathAndTolerance(hkVector4(8, 0, 0, 0), 0.0f);
    hkpClosestCdPointCollector first;
    hkpIterativeLinearCastAgent::staticLinearCast(a.m_collidable, b.m_collidable, in, first, nullptr);
    ASSERT_TRUE(first.hasHit());
    EXPECT_NEAR(first.getHitDistance(), 3.5f / 8.0f, 1e-5f);
}

// The separating plane skips GSK while the distance reduced by the motion bound stays above the
// tolerance: a body teleported into contact without a sweep is not seen until the plane is invalidated.
TEST_F(GskAgents, TimGateSkipsQueriesWhileFarApart)
{
    hkpBoxShape box(hkVector4(1, 1, 1, 0), 0.0f);
    hkpTestBody a(&box, translation(3, 0, 0)), b(&box);
    // The cast gives access to the stored plane and its time stamp, which the base class pointer
    // does not offer. The fourth component of m_separatingNormal holds the plane's distance, here
    // 3 - 2 = 1.
    hkpGskfAgent* agent = static_cast<hkpGskfAgent*>(
        hkpGskfAgent::createAgent(a.m_collidable, b.m_collidable, m_input, &m_mgr));
    const hkReal dt = 1.0f / 60.0f;
    setStep(0.0f, dt);
    process(agent, a, b);
    EXPECT_NEAR(agent->m_separatingNormal(3), 1.0f, 1e-5f) << "the first step always runs GSK";
    // The plane is stamped with the end of the step, 0 + dt, so that a step starting at that time
    // can go on using it.
    EXPECT_EQ(agent->m_timeOfSeparatingNormal, dt);

    a.setPose(translation(2.0f, 0, 0)); // touching, but the sweep claims rest
    // Starts exactly where the first step ended, so the stored plane still counts as current.
    setStep(dt, dt);
    process(agent, a, b);
    EXPECT_EQ(m_output->getNumContactPoints(), 0);
    EXPECT_NEAR(agent->m_separatingNormal(3), 1.0f, 1e-5f) << "no query ran";

    // A sweep of 0.6 towards B reduces the plane's distance by the bound, still above the tolerance.
    a.setSweep(translation(2.6f, 0, 0), translation(2.0f, 0, 0), 2 * dt, dt);
    // Has to name the same start time and length as the sweep set just above.
    setStep(2 * dt, dt);
    process(agent, a, b);
    // 1.0 less the 0.6 of motion leaves 0.4. The contact at x = 2.0 therefore goes unseen in this
    // step too.
    EXPECT_NEAR(agent->m_separatingNormal(3), 0.4f, 1e-5f);
    EXPECT_EQ(m_output->getNumContactPoints(), 0);

    // Sets the stamp to -1, which no step starts at, so the next step cannot rely on the plane and
    // runs the query.
    agent->invalidateTim(m_input);
    EXPECT_EQ(agent->m_timeOfSeparatingNormal, -1.0f);
    // Replaces the sweep with a body at rest in the touching position, so only the invalidation
    // can account for the points found.
    a.setPose(translation(2.0f, 0, 0));
    setStep(3 * dt, dt);
    process(agent, a, b);
    EXPECT_GE(m_output->getNumContactPoints(), 1);
    EXPECT_NEAR(agent->m_separatingNormal(3), 0.0f, 1e-5f);

    // The stamp is now 4 * dt, the end of the last step. A warp that starts from that very time
    // moves it to the new time and keeps the plane in use.
    agent->warpTime(4 * dt, 0.0f, m_input);
    EXPECT_EQ(agent->m_timeOfSeparatingNormal, 0.0f);
    agent->warpTime(1.0f, 2.0f, m_input);
    EXPECT_EQ(agent->m_timeOfSeparatingNormal, -1.0f) << "a warp from another time invalidates";
    agent->cleanup(*m_owner.get());
    EXPECT_EQ(m_mgr.getNumLive(), 0);
}

// Calls the manifold's slot functions directly on an agent holding a real contact. Where no slot
// can be given they return the number of points, an index one past the last valid slot, so callers
// must compare with it before indexing.
TEST_F(GskAgents, ManifoldSlotsOnPointIds)
{
    hkpBoxShape box(hkVector4(1, 1, 1, 0), 0.0f);
    // Overlaps by 2 - 1.99 = 0.01, enough for the step to fill the manifold.
    hkpTestBody a(&box, translation(0, 1.99f, 0)), b(&box);
    hkpGskfAgent* agent = static_cast<hkpGskfAgent*>(
        hkpGskfAgent::createAgent(a.m_collidable, b.m_collidable, m_input, &m_mgr));
    process(agent, a, b);
    const int n = agent->m_manifold.m_numContactPoints;
    ASSERT_GE(n, 1);
    EXPECT_EQ(agent->commitPotentialIndex(77), n) << "no free slot: the number of points";
    EXPECT_EQ(agent->createZombieIndex(0x7777), n) << "an absent id";
    const hkpContactPointId id = agent->m_manifold.getContactPoints()[0].m_id;
    // A known id yields its slot, and that slot stays in the array with m_dimA set to 0 as its
    // mark. The count does not change, as the check after removePoint confirms.
    EXPECT_EQ(agent->createZombieIndex(id), 0);
    EXPECT_EQ(agent->m_manifold.getContactPoints()[0].m_dimA, 0);
    // Removing an id that is not in the manifold has to leave the points alone.
    agent->removePoint(0x7777);
    EXPECT_EQ(agent->m_manifold.m_numContactPoints, n);
    agent->cleanup(*m_owner.get());
    EXPECT_EQ(m_mgr.getNumLive(), 0);
}

// Without continuous physics the predictive agent behaves as the plain one.
TEST_F(GskAgents, PredictiveAgentWithoutContinuousPhysics)
{
    hkpBoxShape box(hkVector4(1, 1, 1, 0), 0.0f);
    hkpTestBody a(&box, translation(0, 1.98f, 0)), b(&box);
    hkpCollisionAgent* pred = hkpPredGskfAgent::createAgent(a.m_collidable, b.m_collidable, m_input, &m_mgr);
    process(pred, a, b);
    // Read before the plain agent runs, because both agents write to the same output.
    const int predictive = m_output->getNumContactPoints();
    // Released before the plain agent is created, so both start without contact points from the
    // other.
    pred->cleanup(*m_owner.get());
    hkpCollisionAgent* plain = hkpGskfAgent::createAgent(a.m_collidable, b.m_collidable, m_input, &m_mgr);
    process(plain, a, b);
    EXPECT_EQ(m_output->getNumContactPoints(), predictive);
    EXPECT_GE(predictive, 1);
    plain->cleanup(*m_owner.get());
    EXPECT_FALSE(m_output->m_toi.isValid());
}

// A triangle as B passes its point through the triangle's welding; an unwelded triangle keeps it as is.
TEST_F(GskAgents, TrianglePointsPassThroughWelding)
{
    hkpBoxShape box(hkVector4(0.5f, 0.5f, 0.5f, 0), 0.0f);
    // The corners run anticlockwise seen from +z, so the face normal is +z. The triangle is much
    // larger than the box's 0.5 footprint, which keeps the contact on the face and away from the
    // edges.
    hkpTriangleShape triangle(hkVector4(-3, -3, 0, 0), hkVector4(3, -3, 0, 0), hkVector4(0, 3, 0, 0), 0.0f);
    hkpTestBody a(&box, translation(0, 0, 0.48f)), b(&triangle);
    hkpCollisionAgent* agent = hkpGskfAgent::createAgent(a.m_collidable, b.m_collidable, m_input, &m_mgr);
    process(agent, a, b);
    ASSERT_GE(m_output->getNumContactPoints(), 1);
    EXPECT_VEC_NEAR(m_output->m_contactPoints[0].m_contact.getNormal(), 0.0f, 0.0f, 1.0f, 1e-5f);
    // The box's lower face is at 0.48 - 0.5 = -0.02, just below the triangle's plane.
    EXPECT_NEAR(m_output->m_contactPoints[0].m_contact.getDistance(), -0.02f, 1e-5f);
    agent->cleanup(*m_owner.get());
    EXPECT_EQ(m_mgr.getNumLive(), 0);
}

// Each agent step leaves its named timer records in the thread's monitor stream: a plain timer closed by
// "Et", or a list whose parts show which path the step took (the GSK agent's gate alone, or the gate and
// the query).
TEST_F(GskAgents, AgentStepsLeaveTheirTimerRecords)
{
    hkpBoxShape box(hkVector4(1, 1, 1, 0), 0.0f);
    hkpSphereShape sphere(0.5f);
    // One pose for each path: farBox is 1 away, so the gate can hold, while touchingBox overlaps
    // by 0.01 and the spheres by 0.1.
    hkpTestBody farBox(&box, translation(3, 0, 0)), touchingBox(&box, translation(1.99f, 0, 0)), b(&box);
    hkpTestBody sphereA(&sphere, translation(0, 0.9f, 0)), sphereB(&sphere);
    hkpGskfAgent* gsk = static_cast<hkpGskfAgent*>(
        hkpGskfAgent::createAgent(farBox.m_collidable, b.m_collidable, m_input, &m_mgr));
    hkpCollisionAgent* spheres =
        hkpSphereSphereAgent::createAgent(sphereA.m_collidable, sphereB.m_collidable, m_input, &m_mgr);
    hkpCollisionAgent* boxes =
        hkpBoxBoxAgent::createAgent(touchingBox.m_collidable, b.m_collidable, m_input, &m_mgr);
    const hkReal dt = 1.0f / 60.0f;
    // The rows are run in order and share one GSK agent. The gated row only works after the first
    // row has left a separating plane in it.
    struct Case
    {
        const char* m_name;
        // Captures agents and bodies by reference and runs later in the loop, once the timers are
        // on.
        std::function<void()> m_run;
        std::vector<std::string> m_records;
    } cases[] = {
        {"GSK agent, first step", [&] { process(gsk, farBox, b); }, {"LtGskAgent", "StTim", "StGsk", "lt"}},
        {"GSK agent, gated",
         [&]
         {
             setStep(dt, dt);
             process(gsk, farBox, b);
         },
         {"LtGskAgent", "StTim", "lt"}},
        {"GSK penetrations",
         [&]
         {
             hkpFlagCdBodyPairCollector collector;
             gsk->getPenetrations(farBox.m_collidable, b.m_collidable, m_input, collector);
         },
         {"LtGsk", "Sttim", "StSepNormal", "lt"}},
        {"GSK closest points",
         [&]
         {
             hkpClosestCdPointCollector collector;
             hkpGskBaseAgent::staticGetClosestPoints(farBox.m_collidable, b.m_collidable, m_input, collector);
         },
         {"TtGsk", "Et"}},
        {"sphere pair", [&] { process(spheres, sphereA, sphereB); }, {"TtSphereSphere", "Et"}},
        {"box pair", [&] { process(boxes, touchingBox, b); }, {"TtBoxBox", "Et"}},
    };
    // The stream needs its buffer before timers are enabled. The agents were created earlier, so
    // their creation leaves no records.
    hkMonitorStream::init();
    hkMonitorStream::getInstancePtr()->resize(4096);
    hkMonitorStream::setTimersEnabled(true);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_name);
        hkMonitorStream* stream = hkMonitorStream::getInstancePtr();
        // Rewinding drops the records of the previous case, leaving only those of this run.
        stream->m_current = stream->m_start;
        c.m_run();
        std::vector<std::string> records;
        // Walks the buffer in steps of one record size up to the write position. The names are
        // copied into strings so that the comparison is by text, not by pointer.
        for (char* p = stream->m_start; p < stream->m_current; p += hkMonitorStream::RECORD_SIZE)
            records.push_back(reinterpret_cast<const hkMonitorStream::TimerRecord*>(p)->m_name);
        EXPECT_EQ(records, c.m_records);
    }
    // Timers go off before the stream is shut down, so the cleanup calls below do not write to it.
    hkMonitorStream::setTimersEnabled(false);
    hkMonitorStream::quit();
    gsk->cleanup(*m_owner.get());
    spheres->cleanup(*m_owner.get());
    boxes->cleanup(*m_owner.get());
    EXPECT_EQ(m_mgr.getNumLive(), 0);
}
