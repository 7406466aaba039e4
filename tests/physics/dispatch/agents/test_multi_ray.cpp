/*
 * Casts a bundle of five rays against a box and checks which rays report a contact, with what
 * distance and where. The same bodies go through an agent step, the static closest-point query and
 * the static penetration query. A last step with the rays moved away shows that ids are given
 * back.
 */
#include "physics/collide/shape/hkpBoxShape.h"
#include "physics/dispatch/agents/hkpMultiRayConvexAgent.h"
#include "physics/dispatch/agents/hkpMultiRayShape.h"
#include "tests/physics/dispatch/agents/hkpAgentTestUtil.h"

using MultiRay = AgentTest;

namespace
{
// Counts the reported pairs and asks for an early-out at the first one, so any further cast would
// show up as a second call.
struct CountingPairCollector : hkpCdBodyPairCollector
{
    int m_calls = 0;
    void addCdBodyPair(const hkpCdBody&, const hkpCdBody&) override
    {
        ++m_calls;
        m_earlyOut = 1;
    }
};
} // namespace

// Rays down onto a box: the distance is (fraction - 1) x length + the penetration distance, the position
// lies on the box; a ray that misses gives no point.
TEST_F(MultiRay, DistancesAndPositionsOnABox)
{
    hkpBoxShape box(hkVector4(1, 1, 1, 0), 0.0f);
    // The argument is the penetration distance added to each result. The first ray is 2.5 long and
    // hits after 2.0, fraction 0.8, so its distance is (0.8 - 1) * 2.5 + 0.1 = -0.4.
    hkpMultiRayShape rays(0.1f);
    struct Case
    {
        const char* m_name;
        hkVector4 m_from, m_to;
        bool m_hit;
        hkReal m_distance;
        hkVector4 m_position;
    } cases[] = {
        {"hits at 0.8", hkVector4(0, 3, 0, 0), hkVector4(0, 0.5f, 0, 0), true, -0.4f, hkVector4(0, 1, 0, 0)},
        {"misses", hkVector4(2, 3, 0, 0), hkVector4(2, 0, 0, 0), false, 0, hkVector4()},
        {"hits near its end (fraction 1)", hkVector4(0.5f, 3, 0, 0), hkVector4(0.5f, 1 - 1e-5f, 0, 0), true,
         0.1f, hkVector4(0.5f, 1, 0, 0)},
        {"hits near its start (fraction 0)", hkVector4(-0.5f, 1 + 1e-5f, 0.2f, 0),
         hkVector4(-0.5f, -2, 0.2f, 0), true, 0.1f - 3.0f, hkVector4(-0.5f, 1, 0.2f, 0)},
        {"sideways into a face", hkVector4(3, 0, 0.5f, 0), hkVector4(0, 0, 0.5f, 0), true, -1.0f + 0.1f,
         hkVector4(1, 0, 0.5f, 0)},
    };
    // All rays go in before the agent is created, since it sizes its id array by their number at
    // that point.
    for (const Case& c : cases) rays.addRay(c.m_from, c.m_to);
    hkpTestBody a(&rays), b(&box);
    hkpMultiRayConvexAgent* agent = static_cast<hkpMultiRayConvexAgent*>(
        hkpMultiRayConvexAgent::createAgent(a.m_collidable, b.m_collidable, m_input, &m_mgr));
    EXPECT_EQ(agent->m_contactPointIds.getSize(), 5) << "grown past the inline four";
    process(agent, a, b);
    // Rays that miss write nothing, so the output index falls behind the ray index: after the miss
    // of ray 1, ray 2 is found in output slot 1.
    int written = 0;
    for (int i = 0; i < 5; ++i)
    {
        SCOPED_TRACE(cases[i].m_name);
        EXPECT_EQ(agent->m_contactPointIds[i] != HK_INVALID_CONTACT_POINT, cases[i].m_hit);
        if (!cases[i].m_hit) continue;
        const hkContactPoint& p = m_output->m_contactPoints[written++].m_contact;
        EXPECT_NEAR(p.getDistance(), cases[i].m_distance, 1e-4f);
        EXPECT_VEC_NEAR(p.getPosition(), cases[i].m_position(0), cases[i].m_position(1),
                        cases[i].m_position(2), 1e-4f);
    }
    EXPECT_EQ(m_output->getNumContactPoints(), written);

    hkpAllCdPointCollector all;
    hkpMultiRayConvexAgent::staticGetClosestPoints(a.m_collidable, b.m_collidable, m_input, all);
    EXPECT_EQ(all.getNumHits(), 4);
    CountingPairCollector pairs;
    hkpMultiRayConvexAgent::staticGetPenetrations(a.m_collidable, b.m_collidable, m_input, pairs);
    EXPECT_EQ(pairs.m_calls, 1) << "casting stops at the early-out";

    // Moved away, every ray misses and every id is removed.
    a.setPose(translation(10, 0, 0));
    // The ids must be gone after this step already, before cleanup could remove them.
    process(agent, a, b);
    EXPECT_EQ(m_output->getNumContactPoints(), 0);
    EXPECT_EQ(m_mgr.getNumLive(), 0);
    agent->cleanup(*m_owner.get());
}
