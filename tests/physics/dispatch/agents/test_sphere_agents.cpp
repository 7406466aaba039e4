#include <cmath>

#include "physics/collide/shape/hkpBoxShape.h"
#include "physics/collide/shape/hkpCapsuleShape.h"
#include "physics/collide/shape/hkpSphereShape.h"
#include "physics/collide/shape/hkpTriangleShape.h"
#include "physics/dispatch/agents/hkpSphereAgents.h"
#include "tests/physics/dispatch/agents/hkpAgentTestUtil.h"

namespace
{
struct GeometryCase
{
    const char* m_name;
    hkVector4 m_centreA;
    hkVector4 m_normal;
    hkReal m_distance;
    hkVector4 m_position;
};

using SphereAgents = AgentTest;

// Runs the static closest-point query and the agent's step and checks both against the expected contact.
void checkCase(AgentTest& t, const GeometryCase& c, const hkpShape* shapeB, const hkTransform& poseB,
               hkpCollisionAgentCreateFunc create, hkpGetClosestPointsFunc closest, hkReal radiusA)
{
    SCOPED_TRACE(c.m_name);
    hkpSphereShape sphere(radiusA);
    hkpTestBody a(&sphere, hkTransform(hkQuaternion::getIdentity(), c.m_centreA));
    hkpTestBody b(shapeB, poseB);
    hkpClosestCdPointCollector collector;
    closest(a.m_collidable, b.m_collidable, t.m_input, collector);
    ASSERT_TRUE(collector.hasHit());
    const hkContactPoint& hit = collector.getHit().m_contact;
    EXPECT_VEC_NEAR(hit.getNormal(), c.m_normal(0), c.m_normal(1), c.m_normal(2), 1e-5f);
    EXPECT_NEAR(hit.getDistance(), c.m_distance, 1e-5f);
    EXPECT_VEC_NEAR(hit.getPosition(), c.m_position(0), c.m_position(1), c.m_position(2), 1e-5f);

    hkpCollisionAgent* agent = create(a.m_collidable, b.m_collidable, t.m_input, &t.m_mgr);
    t.process(agent, a, b);
    ASSERT_EQ(t.m_output->getNumContactPoints(), 1);
    const hkContactPoint& p = t.m_output->m_contactPoints[0].m_contact;
    EXPECT_NEAR(p.getDistance(), c.m_distance, 1e-5f);
    EXPECT_VEC_NEAR(p.getPosition(), c.m_position(0), c.m_position(1), c.m_position(2), 1e-5f);
    agent->cleanup(*t.m_owner.get());
    EXPECT_EQ(t.m_mgr.getNumLive(), 0);
}
} // namespace

TEST_F(SphereAgents, SphereSphereCases)
{
    m_input.m_tolerance = 2.0f;
    hkpSphereShape b(1.0f);
    const GeometryCase cases[] = {
        {"apart along x", hkVector4(3, 0, 0, 0), hkVector4(1, 0, 0, 0), 1.5f, hkVector4(1, 0, 0, 0)},
        {"coincident centres", hkVector4(0, 0, 0, 0), hkVector4(1, 0, 0, 0), -1.5f, hkVector4(1, 0, 0, 0)},
        {"overlapping along y", hkVector4(0, 1.2f, 0, 0), hkVector4(0, 1, 0, 0), -0.3f,
         hkVector4(0, 1, 0, 0)},
    };
    for (const GeometryCase& c : cases)
        checkCase(*this, c, &b, hkTransform::getIdentity(), &hkpSphereSphereAgent::createAgent,
                  &hkpSphereSphereAgent::staticGetClosestPoints, 0.5f);
}

TEST_F(SphereAgents, SphereCapsuleCases)
{
    m_input.m_tolerance = 2.0f;
    hkpCapsuleShape capsule(hkVector4(0, 0, -1, 0), hkVector4(0, 0, 1, 0), 0.5f);
    const GeometryCase cases[] = {
        {"centre on the axis", hkVector4(0, 0, 0, 0), hkVector4(0, 1, 0, 0), -0.75f,
         hkVector4(0, 0.5f, 0, 0)},
        {"beside the side", hkVector4(1, 0, 0.5f, 0), hkVector4(1, 0, 0, 0), 0.25f,
         hkVector4(0.5f, 0, 0.5f, 0)},
        {"beyond an end", hkVector4(0, 0, 2, 0), hkVector4(0, 0, 1, 0), 0.25f, hkVector4(0, 0, 1.5f, 0)},
    };
    for (const GeometryCase& c : cases)
        checkCase(*this, c, &capsule, hkTransform::getIdentity(), &hkpSphereCapsuleAgent::createAgent,
                  &hkpSphereCapsuleAgent::staticGetClosestPoints, 0.25f);
}

TEST_F(SphereAgents, SphereBoxCases)
{
    m_input.m_tolerance = 0.1f;
    hkpBoxShape box(hkVector4(1, 2, 3, 0), 0.05f);
    const hkReal s3 = 1.0f / std::sqrt(3.0f);
    const hkReal dCorner = std::sqrt(0.12f) - 0.55f;
    const GeometryCase cases[] = {
        {"face region", hkVector4(1.5f, 0, 0, 0), hkVector4(1, 0, 0, 0), -0.05f, hkVector4(1.05f, 0, 0, 0)},
        {"edge region", hkVector4(1.3f, 2.4f, 0, 0), hkVector4(0.6f, 0.8f, 0, 0), -0.05f,
         hkVector4(1.3f - 0.27f, 2.4f - 0.36f, 0, 0)},
        {"corner region", hkVector4(1.2f, 2.2f, 3.2f, 0), hkVector4(s3, s3, s3, 0), dCorner,
         hkVector4(1.2f - s3 * (0.5f + dCorner), 2.2f - s3 * (0.5f + dCorner), 3.2f - s3 * (0.5f + dCorner),
                   0)},
        {"inside, nearest the negative y face", hkVector4(0, -1.8f, 0, 0), hkVector4(0, -1, 0, 0), -0.75f,
         hkVector4(0, -2.05f, 0, 0)},
    };
    for (const GeometryCase& c : cases)
        checkCase(*this, c, &box, hkTransform::getIdentity(), &hkpSphereBoxAgent::createAgent,
                  &hkpSphereBoxAgent::staticGetClosestPoints, 0.5f);

    // Equally deep on x and y: the later axis wins. The box is turned 90 degrees about z, so its y axis
    // is the world's -x.
    hkpBoxShape square(hkVector4(1, 1, 3, 0), 0.05f);
    const hkTransform turned = pose(hkVector4(0, 0, 1, 0), 0.5f * HK_REAL_PI, hkVector4(0, 0, 0, 0));
    const GeometryCase tie = {"equally deep on x and y", hkVector4(-0.5f, 0.5f, 0, 0), hkVector4(-1, 0, 0, 0),
                              -1.05f, hkVector4(-1.05f, 0.5f, 0, 0)};
    checkCase(*this, tie, &square, turned, &hkpSphereBoxAgent::createAgent,
              &hkpSphereBoxAgent::staticGetClosestPoints, 0.5f);
}

TEST_F(SphereAgents, SphereTriangleAndMirroredPair)
{
    m_input.m_tolerance = 1.0f;
    hkpTriangleShape triangle(hkVector4(0, 0, 0, 0), hkVector4(2, 0, 0, 0), hkVector4(0, 2, 0, 0), 0.05f);
    const GeometryCase c = {"above the face", hkVector4(0.5f, 0.5f, 1, 0), hkVector4(0, 0, 1, 0), 0.45f,
                            hkVector4(0.5f, 0.5f, 0.05f, 0)};
    checkCase(*this, c, &triangle, hkTransform::getIdentity(), &hkpSphereTriangleAgent::createAgent,
              &hkpSphereTriangleAgent::staticGetClosestPoints, 0.5f);

    // The mirrored pair through the dispatcher: bodies exchanged, the normal turned, the point on the
    // sphere's surface.
    hkpSphereShape sphere(0.5f);
    hkpBoxShape box(hkVector4(1, 1, 1, 0), 0.0f);
    hkpTestBody s(&sphere, translation(1.3f, 0, 0));
    hkpTestBody b(&box);
    const hkpCollisionAgentFuncs& f =
        m_dispatcher->getCollisionAgentFuncs(HK_SHAPE_BOX, HK_SHAPE_SPHERE, false);
    EXPECT_EQ(f.m_isFlipped, 1);
    hkpClosestCdPointCollector collector;
    f.m_getClosestPointFunc(b.m_collidable, s.m_collidable, m_input, collector);
    ASSERT_TRUE(collector.hasHit());
    EXPECT_EQ(collector.getHit().m_rootCollidableA, &b.m_collidable);
    EXPECT_VEC_NEAR(collector.getHit().m_contact.getNormal(), -1.0f, 0.0f, 0.0f, 1e-6f);
    EXPECT_NEAR(collector.getHit().m_contact.getDistance(), -0.2f, 1e-6f);
    EXPECT_VEC_NEAR(collector.getHit().m_contact.getPosition(), 0.8f, 0.0f, 0.0f, 1e-6f);
}

TEST_F(SphereAgents, PenetrationQueriesUseNoTolerance)
{
    m_input.m_tolerance = 1.0f;
    hkpSphereShape a(0.5f), b(0.5f);
    struct Case
    {
        hkReal m_x;
        bool m_penetrating;
    } cases[] = {{0.99f, true}, {1.01f, false}, {0.0f, true}};
    for (const Case& c : cases)
    {
        hkpTestBody ba(&a, translation(c.m_x, 0, 0)), bb(&b);
        hkpFlagCdBodyPairCollector flag;
        hkpSphereSphereAgent::staticGetPenetrations(ba.m_collidable, bb.m_collidable, m_input, flag);
        EXPECT_EQ(flag.hasHit(), c.m_penetrating) << c.m_x;
    }
}

// A point refused by the manager is not written and retried next step; leaving the band removes the
// point once; cleanup removes what is left.
TEST_F(SphereAgents, ContactIdLifecycleWithRefusals)
{
    hkpSphereShape shape(0.5f);
    hkpTestBody a(&shape, translation(0.95f, 0, 0)), b(&shape);
    m_mgr.setRefusalSchedule({true, false, false, false});
    hkpCollisionAgent* agent =
        hkpSphereSphereAgent::createAgent(a.m_collidable, b.m_collidable, m_input, &m_mgr);
    process(agent, a, b);
    EXPECT_EQ(m_output->getNumContactPoints(), 0);
    EXPECT_EQ(m_mgr.m_numRefused, 1);
    process(agent, a, b);
    ASSERT_EQ(m_output->getNumContactPoints(), 1);
    EXPECT_EQ(m_output->m_contactPoints[0].m_contactPointId, m_mgr.m_added[0].m_id);
    process(agent, a, b);
    EXPECT_EQ(m_mgr.m_numRequests, 2) << "an accepted point is kept, not added again";

    a.setPose(translation(1.5f, 0, 0)); // beyond radii + tolerance
    process(agent, a, b);
    process(agent, a, b);
    EXPECT_EQ(m_output->getNumContactPoints(), 0);
    EXPECT_EQ(m_mgr.m_removed.size(), 1u);

    a.setPose(translation(1.0f, 0, 0));
    process(agent, a, b);
    EXPECT_EQ(m_mgr.getNumLive(), 1);
    agent->cleanup(*m_owner.get());
    EXPECT_EQ(m_mgr.getNumLive(), 0);
}

TEST_F(SphereAgents, BoxAgentKeepsInsidePointsAndDropsFarOnes)
{
    hkpSphereShape sphere(0.5f);
    hkpBoxShape box(hkVector4(1, 1, 1, 0), 0.0f);
    hkpTestBody s(&sphere, translation(0, 0, 0)), b(&box);
    hkpCollisionAgent* agent =
        hkpSphereBoxAgent::createAgent(s.m_collidable, b.m_collidable, m_input, &m_mgr);
    process(agent, s, b);
    EXPECT_EQ(m_output->getNumContactPoints(), 1) << "a centre inside the box always keeps a point";
    s.setPose(translation(1.59f, 0, 0)); // just inside the tolerance
    process(agent, s, b);
    EXPECT_EQ(m_output->getNumContactPoints(), 1);
    s.setPose(translation(1.61f, 0, 0));
    process(agent, s, b);
    EXPECT_EQ(m_output->getNumContactPoints(), 0);
    EXPECT_EQ(m_mgr.getNumLive(), 0);
    agent->cleanup(*m_owner.get());
}
