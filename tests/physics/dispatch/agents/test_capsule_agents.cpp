#include "physics/collide/shape/hkpCapsuleShape.h"
#include "physics/collide/shape/hkpTriangleShape.h"
#include <algorithm>
#include <vector>

#include "physics/collide/shape/hkpSphereRepShape.h"
#include "physics/dispatch/agents/hkpBoxBoxAgent.h"
#include "physics/dispatch/agents/hkpCapsuleAgents.h"
#include "physics/dispatch/agents/hkpGskAgents.h"
#include "physics/dispatch/agents/hkpMultiRayConvexAgent.h"
#include "physics/dispatch/agents/hkpMultiSphereTriangleAgent.h"
#include "physics/dispatch/agents/hkpSphereAgents.h"
#include "physics/dispatch/hkpSymmetricAgent.h"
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

// Two short capsules, one 0.5 above the other (cores 0.5 apart, radii 0.3: 0.1 deep), turned against
// each other about the vertical by a table of angles. Nearly parallel (within about 26 degrees) they
// touch along their length: the closest pair and the two end pairs. Crossing at a wider angle they touch
// at one point only: an end of one still lies within reach of the other, but a point there would push
// along the slant from that end, which no longer says how the two separate.
TEST_F(CapsuleAgents, CapsulesTouchAlongTheirLengthOnlyWhenNearlyParallel)
{
    const hkReal radius = 0.3f;
    hkpCapsuleShape capsule(hkVector4(-0.3f, 0, 0, 0), hkVector4(0.3f, 0, 0, 0), radius);
    struct Case
    {
        double m_degrees;
        int m_points;
    };
    const Case cases[] = {{0, 3}, {10, 3}, {20, 3}, {30, 1}, {45, 1}, {60, 1}, {75, 1}, {90, 1}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.m_degrees << " degrees");
        const double angle = c.m_degrees * 3.14159265358979 / 180.0;
        hkpTestBody a(&capsule, pose(hkVector4(0, 1, 0, 0), hkReal(angle), hkVector4(0, 0.5f, 0, 0))),
            b(&capsule);
        hkpCollisionAgent* agent =
            hkpCapsuleCapsuleAgent::createAgent(a.m_collidable, b.m_collidable, m_input, &m_mgr);
        process(agent, a, b);
        ASSERT_EQ(m_output->getNumContactPoints(), c.m_points);
        // Closed forms: the crossing is 0.1 deep along the vertical; an end of A (at +-0.3 along its
        // turned axis, 0.5 up) lies sqrt(0.25 + (0.3 sin)^2) from B's axis, and so does an end of B from A's.
        const double endDepth = std::sqrt(0.25 + std::pow(0.3 * std::sin(angle), 2)) - 2.0 * radius;
        for (int i = 0; i < c.m_points; ++i)
        {
            const hkContactPoint& p = m_output->m_contactPoints[i].m_contact;
            EXPECT_NEAR(p.getNormal().length3(), 1.0f, 1e-5f);
            EXPECT_GT(p.getNormal()(1), 0.0f) << "from B up to A";
            if (i == 0)
            {
                EXPECT_NEAR(p.getDistance(), -0.1f, 1e-5f);
                EXPECT_VEC_NEAR(p.getNormal(), 0.0f, 1.0f, 0.0f, 1e-5f);
            }
            else
                EXPECT_NEAR(p.getDistance(), endDepth, 1e-5);
        }
        agent->cleanup(*m_owner.get());
        EXPECT_EQ(m_mgr.getNumLive(), 0);
    }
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

namespace
{
// A set of spheres as a multi-sphere shape offers them.
class TestMultiSphere : public hkpSphereRepShape
{
public:
    explicit TestMultiSphere(const std::vector<hkVector4>& spheres)
        : hkpSphereRepShape(HK_SHAPE_MULTI_SPHERE), m_spheres(spheres)
    {
    }
    int getNumCollisionSpheres() const override { return int(m_spheres.size()); }
    const hkVector4* getCollisionSpheres(hkVector4* out) const override
    {
        for (size_t i = 0; i < m_spheres.size(); ++i) out[i] = m_spheres[i];
        return out;
    }
    hkReal getMaximumProjection(const hkVector4&) const override { return 0.0f; }
    void calcContentStatistics(hkStatisticsCollector*) override {}
    int calcSizeForLocalCopy(const void*, int) const override { return 0; }
    void getAabb(const hkTransform&, hkReal, hkAabb&) const override {}
    hkBool castRay(const hkpShapeRayCastInput&, hkpShapeRayCastOutput&) const override { return false; }

    std::vector<hkVector4> m_spheres;
};
} // namespace

// Nine spheres over a triangle: the first eight take part, each with its own id, the ninth never (its
// id would lie past the table); a shape with fewer spheres uses only the first ids.
TEST_F(CapsuleAgents, MultiSphereTriangleUsesAtMostEightSpheres)
{
    hkpTriangleShape triangle(hkVector4(-5, -5, 0, 0), hkVector4(5, -5, 0, 0), hkVector4(0, 5, 0, 0), 0.0f);
    std::vector<hkVector4> spheres;
    for (int i = 0; i < 9; ++i) spheres.push_back(hkVector4(0.3f * i - 1.2f, 0, 0.15f, 0.2f)); // 0.05 deep
    TestMultiSphere nine(spheres);
    hkpTestBody m(&nine), t(&triangle);
    hkpMultiSphereTriangleAgent* agent = static_cast<hkpMultiSphereTriangleAgent*>(
        hkpMultiSphereTriangleAgent::createAgent(m.m_collidable, t.m_collidable, m_input, &m_mgr));
    process(agent, m, t);
    ASSERT_EQ(m_output->getNumContactPoints(), 8);
    for (int i = 0; i < 8; ++i)
    {
        const hkContactPoint& c = m_output->m_contactPoints[i].m_contact;
        EXPECT_NEAR(c.getDistance(), -0.05f, 1e-5f);
        EXPECT_VEC_NEAR(c.getNormal(), 0.0f, 0.0f, 1.0f, 1e-5f);
        EXPECT_NEAR(c.getPosition()(2), 0.0f, 1e-5f);
        EXPECT_NE(agent->m_contactPointIds[i], HK_INVALID_CONTACT_POINT);
    }
    hkpAllCdPointCollector all;
    hkpMultiSphereTriangleAgent::staticGetClosestPoints(m.m_collidable, t.m_collidable, m_input, all);
    EXPECT_EQ(all.getNumHits(), 8);
    agent->cleanup(*m_owner.get());
    EXPECT_EQ(m_mgr.getNumLive(), 0);

    // Three spheres, the middle one out of reach.
    TestMultiSphere three(
        {hkVector4(0, 0, 0.15f, 0.2f), hkVector4(1, 0, 2, 0.2f), hkVector4(2, 0, 0.25f, 0.2f)});
    hkpTestBody m3(&three);
    agent = static_cast<hkpMultiSphereTriangleAgent*>(
        hkpMultiSphereTriangleAgent::createAgent(m3.m_collidable, t.m_collidable, m_input, &m_mgr));
    process(agent, m3, t);
    EXPECT_EQ(m_output->getNumContactPoints(), 2);
    EXPECT_NE(agent->m_contactPointIds[0], HK_INVALID_CONTACT_POINT);
    EXPECT_EQ(agent->m_contactPointIds[1], HK_INVALID_CONTACT_POINT);
    EXPECT_NE(agent->m_contactPointIds[2], HK_INVALID_CONTACT_POINT);
    for (int i = 3; i < 8; ++i) EXPECT_EQ(agent->m_contactPointIds[i], HK_INVALID_CONTACT_POINT);
    hkpFlagCdBodyPairCollector flag;
    agent->getPenetrations(m3.m_collidable, t.m_collidable, m_input, flag);
    EXPECT_TRUE(flag.hasHit());
    agent->cleanup(*m_owner.get());
    EXPECT_EQ(m_mgr.getNumLive(), 0);
}

// The manifold and closest-point helpers of the capsule agents against closed forms: parallel capsules fill
// all three slots at their gap, crossing ones only the first (the others keep the tolerance); a capsule lying
// over a triangle's face is as far as its axis height less the radii, and nothing beyond the tolerance is
// answered.
TEST_F(CapsuleAgents, ManifoldAndClosestPointHelpers)
{
    m_input.m_tolerance = 0.2f;
    hkpCapsuleShape capsule(hkVector4(-1, 0, 0), hkVector4(1, 0, 0), 0.25f);
    hkpTestBody b(&capsule);
    {
        hkpTestBody parallel(&capsule, translation(0.0f, 0.6f, 0));
        hkContactPoint points[3];
        hkpCapsuleCapsuleAgent::getManifold(parallel.m_collidable, b.m_collidable, m_input.m_tolerance,
                                            points);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(0.1f, points[i].getDistance(), 1e-5f) << i;
        hkContactPoint one;
        EXPECT_EQ(0, hkpCapsuleCapsuleAgent::getClosestPoint(parallel.m_collidable, b.m_collidable,
                                                             m_input.m_tolerance, one));
        EXPECT_NEAR(0.1f, one.getDistance(), 1e-5f);
        EXPECT_VEC_NEAR(one.getNormal(), 0.0f, 1.0f, 0.0f, 1e-5f);
    }
    {
        hkpTestBody above(&capsule, pose(hkVector4(0, 1, 0), 0.5f * HK_REAL_PI, hkVector4(0.3f, 0.55f, 0)));
        hkContactPoint points[3];
        hkpCapsuleCapsuleAgent::getManifold(above.m_collidable, b.m_collidable, m_input.m_tolerance, points);
        EXPECT_NEAR(0.05f, points[0].getDistance(), 1e-5f);
        EXPECT_EQ(m_input.m_tolerance, points[1].getDistance());
        EXPECT_EQ(m_input.m_tolerance, points[2].getDistance());
        hkpTestBody far(&capsule, translation(0, 0.8f, 0));
        hkContactPoint untouched;
        untouched.setDistance(-123.0f);
        EXPECT_EQ(1, hkpCapsuleCapsuleAgent::getClosestPoint(far.m_collidable, b.m_collidable,
                                                             m_input.m_tolerance, untouched));
    }

    hkpTriangleShape triangle(hkVector4(-2, -2, 0), hkVector4(2, -2, 0), hkVector4(0, 2, 0), 0.02f);
    hkpTestBody t(&triangle);
    for (const hkReal height : {0.3f, 0.4f, 0.6f})
    {
        hkpTestBody lying(&capsule, translation(0, -0.5f, height));
        hkpCapsuleTriangleAgent* agent = static_cast<hkpCapsuleTriangleAgent*>(
            hkpCapsuleTriangleAgent::createAgent(lying.m_collidable, t.m_collidable, m_input, &m_mgr));
        const hkReal gap = height - 0.25f - 0.02f;
        for (const bool full : {false, true})
        {
            hkContactPoint points[3];
            agent->getManifold(lying.m_collidable, t.m_collidable, m_input.m_tolerance, full, points);
            if (gap < m_input.m_tolerance)
            {
                // The nearest contact is the gap, and no contact claims to be nearer.
                EXPECT_NEAR(gap, std::min(points[0].getDistance(), points[1].getDistance()), 1e-5f) << height;
                for (int i = 0; i < 3; ++i) EXPECT_GE(points[i].getDistance(), gap - 1e-5f) << height;
            }
        }
        hkContactPoint closest;
        closest.setDistance(-123.0f);
        const int found =
            agent->getClosestPoint(lying.m_collidable, t.m_collidable, m_input.m_tolerance, closest);
        EXPECT_EQ(gap < m_input.m_tolerance ? 1 : 0, found) << height;
        EXPECT_NEAR(found ? gap : -123.0f, closest.getDistance(), 1e-5f) << height;
        if (found) EXPECT_VEC_NEAR(closest.getNormal(), 0.0f, 0.0f, 1.0f, 1e-5f);
        agent->cleanup(*m_owner.get());
    }
}
