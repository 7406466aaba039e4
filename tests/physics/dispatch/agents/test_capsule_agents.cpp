#include "physics/collide/shape/hkpCapsuleShape.h"
#include "physics/collide/shape/hkpTriangleShape.h"
#include "physics/dispatch/agents/hkpCapsuleAgents.h"
#include "tests/physics/dispatch/agents/hkpAgentTestUtil.h"

using CapsuleAgents = AgentTest;

// Parallel capsules make three points; turning one away leaves one and removes the others' ids.
TEST_F(CapsuleAgents, CapsulePairSlotsFollowTheKernel)
{
    hkpCapsuleShape capsule(hkVector4(-1, 0, 0, 0), hkVector4(1, 0, 0, 0), 0.25f);
    hkpTestBody a(&capsule, translation(0, 0.45f, 0)), b(&capsule);
    hkpCollisionAgent* agent =
        hkpCapsuleCapsuleAgent::createAgent(a.m_collidable, b.m_collidable, m_input, &m_mgr);
    process(agent, a, b);
    const int parallel = m_output->getNumContactPoints();
    EXPECT_GE(parallel, 2);
    for (int i = 0; i < parallel; ++i)
    {
        EXPECT_NEAR(m_output->m_contactPoints[i].m_contact.getDistance(), -0.05f, 1e-5f);
        EXPECT_NEAR(m_output->m_contactPoints[i].m_contact.getNormal()(1), 1.0f, 1e-5f);
    }
    a.setPose(pose(hkVector4(0, 0, 1, 0), 0.5f * HK_REAL_PI, hkVector4(0, 1.45f, 0, 0)));
    process(agent, a, b);
    EXPECT_EQ(m_output->getNumContactPoints(), 1);
    EXPECT_EQ(m_mgr.getNumLive(), 1);
    agent->cleanup(*m_owner.get());
    EXPECT_EQ(m_mgr.getNumLive(), 0);
}

TEST_F(CapsuleAgents, CapsuleTriangleQueriesAndMirror)
{
    hkpCapsuleShape capsule(hkVector4(-0.5f, 0, 0.3f, 0), hkVector4(0.5f, 0, 0.3f, 0), 0.25f);
    hkpTriangleShape triangle(hkVector4(-2, -2, 0, 0), hkVector4(2, -2, 0, 0), hkVector4(0, 2, 0, 0), 0.0f);
    hkpTestBody c(&capsule), t(&triangle);
    hkpClosestCdPointCollector closest;
    hkpCapsuleTriangleAgent::staticGetClosestPoints(c.m_collidable, t.m_collidable, m_input, closest);
    ASSERT_TRUE(closest.hasHit());
    EXPECT_NEAR(closest.getHit().m_contact.getDistance(), 0.05f, 1e-5f);
    EXPECT_VEC_NEAR(closest.getHit().m_contact.getNormal(), 0.0f, 0.0f, 1.0f, 1e-5f);

    hkpFlagCdBodyPairCollector flag;
    hkpCapsuleTriangleAgent::staticGetPenetrations(c.m_collidable, t.m_collidable, m_input, flag);
    EXPECT_FALSE(flag.hasHit());

    // The mirrored record answers the same contact seen from the triangle.
    const hkpCollisionAgentFuncs& f =
        m_dispatcher->getCollisionAgentFuncs(HK_SHAPE_TRIANGLE, HK_SHAPE_CAPSULE, false);
    hkpClosestCdPointCollector mirrored;
    f.m_getClosestPointFunc(t.m_collidable, c.m_collidable, m_input, mirrored);
    ASSERT_TRUE(mirrored.hasHit());
    EXPECT_NEAR(mirrored.getHit().m_contact.getDistance(), 0.05f, 1e-5f);
    EXPECT_VEC_NEAR(mirrored.getHit().m_contact.getNormal(), 0.0f, 0.0f, -1.0f, 1e-5f);

    hkpCollisionAgent* agent =
        hkpCapsuleTriangleAgent::createAgent(c.m_collidable, t.m_collidable, m_input, &m_mgr);
    process(agent, c, t);
    EXPECT_GE(m_output->getNumContactPoints(), 1);
    for (int i = 0; i < m_output->getNumContactPoints(); ++i)
        EXPECT_LT(m_output->m_contactPoints[i].m_contact.getDistance(), m_input.m_tolerance);
    agent->cleanup(*m_owner.get());
    EXPECT_EQ(m_mgr.getNumLive(), 0);
}
