/*
 * Checks which create function the dispatcher returns for a pair of shape types, in both the
 * ordinary and the predictive table. The fixture's dispatcher already holds most of the agents,
 * and the test adds two more before it looks anything up. It then fills single records directly,
 * without the dispatcher, to check the flags they carry.
 */
#include "physics/dispatch/agents/hkpBoxBoxAgent.h"
#include "physics/dispatch/agents/hkpCapsuleAgents.h"
#include "physics/dispatch/agents/hkpGskAgents.h"
#include "physics/dispatch/agents/hkpMultiRayConvexAgent.h"
#include "physics/dispatch/agents/hkpMultiSphereTriangleAgent.h"
#include "physics/dispatch/agents/hkpSphereAgents.h"
#include "physics/dispatch/hkpSymmetricAgent.h"
#include "tests/physics/dispatch/agents/hkpAgentTestUtil.h"

using AgentRegistration = AgentTest;

// The records each agent registers: the create function of the pair, mirrored pairs flipped, the
// predictive flag where the table needs it.
TEST_F(AgentRegistration, RecordsOfEveryAgent)
{
    // The fixture's constructor does not register these two, so without these calls their rows
    // below would not find them.
    hkpMultiSphereTriangleAgent::registerAgent(m_dispatcher);
    hkpMultiRayConvexAgent::registerAgent(m_dispatcher);
    // One row for each ordered pair. An agent for two different types appears twice: as itself
    // with flag 0, and with the types exchanged as its symmetric wrapper with flag 1. A pair of
    // equal types needs one row, since exchanging the types changes nothing.
    struct Row
    {
        int m_a, m_b;
        hkpCollisionAgentCreateFunc m_create;
        hkUint8 m_flipped;
    } rows[] = {
        {HK_SHAPE_SPHERE, HK_SHAPE_SPHERE, &hkpSphereSphereAgent::createAgent, 0},
        {HK_SHAPE_SPHERE, HK_SHAPE_BOX, &hkpSphereBoxAgent::createAgent, 0},
        {HK_SHAPE_BOX, HK_SHAPE_SPHERE, &hkpSymmetricAgentLinearCast<hkpSphereBoxAgent>::createAgent, 1},
        {HK_SHAPE_SPHERE, HK_SHAPE_CAPSULE, &hkpSphereCapsuleAgent::createAgent, 0},
        {HK_SHAPE_CAPSULE, HK_SHAPE_SPHERE, &hkpSymmetricAgentLinearCast<hkpSphereCapsuleAgent>::createAgent,
         1},
        {HK_SHAPE_SPHERE, HK_SHAPE_TRIANGLE, &hkpSphereTriangleAgent::createAgent, 0},
        {HK_SHAPE_TRIANGLE, HK_SHAPE_SPHERE,
         &hkpSymmetricAgentLinearCast<hkpSphereTriangleAgent>::createAgent, 1},
        {HK_SHAPE_CAPSULE, HK_SHAPE_CAPSULE, &hkpCapsuleCapsuleAgent::createAgent, 0},
        {HK_SHAPE_CAPSULE, HK_SHAPE_TRIANGLE, &hkpCapsuleTriangleAgent::createAgent, 0},
        {HK_SHAPE_TRIANGLE, HK_SHAPE_CAPSULE,
         &hkpSymmetricAgentLinearCast<hkpCapsuleTriangleAgent>::createAgent, 1},
        {HK_SHAPE_BOX, HK_SHAPE_BOX, &hkpBoxBoxAgent::createAgent, 0},
        {HK_SHAPE_MULTI_SPHERE, HK_SHAPE_TRIANGLE, &hkpMultiSphereTriangleAgent::createAgent, 0},
        {HK_SHAPE_TRIANGLE, HK_SHAPE_MULTI_SPHERE,
         &hkpSymmetricAgentLinearCast<hkpMultiSphereTriangleAgent>::createAgent, 1},
        {HK_SHAPE_MULTI_RAY, HK_SHAPE_BOX, &hkpMultiRayConvexAgent::createAgent, 0},
        {HK_SHAPE_BOX, HK_SHAPE_MULTI_RAY, &hkpSymmetricAgent<hkpMultiRayConvexAgent>::createAgent, 1},
    };
    // The last argument of the lookup is false, which selects the ordinary table. The types are
    // printed on failure because the rows share these lines.
    for (const Row& r : rows)
    {
        const hkpCollisionAgentFuncs& f = m_dispatcher->getCollisionAgentFuncs(r.m_a, r.m_b, false);
        EXPECT_EQ(f.m_createFunc, r.m_create) << r.m_a << ", " << r.m_b;
        EXPECT_EQ(f.m_isFlipped, r.m_flipped) << r.m_a << ", " << r.m_b;
        // Flipped pairs are included, so the wrappers must supply a static linear cast too.
        EXPECT_NE(f.m_linearCastFunc, nullptr);
    }
    // The predictive table: (CONVEX, CONVEX) pairs without their own predictive agent get the predictive
    // GSK agent; the multi-ray agent serves both tables.
    EXPECT_EQ(m_dispatcher->getCollisionAgentFuncs(HK_SHAPE_BOX, HK_SHAPE_BOX, true).m_createFunc,
              &hkpPredGskfAgent::createAgent);
    // The same create function as in the ordinary table above, unlike box against box, where the
    // two tables differ.
    EXPECT_EQ(m_dispatcher->getCollisionAgentFuncs(HK_SHAPE_MULTI_RAY, HK_SHAPE_BOX, true).m_createFunc,
              &hkpMultiRayConvexAgent::createAgent);

    hkpCollisionAgentFuncs record;
    hkpGskfAgent::fillRecord(record);
    EXPECT_EQ(record.m_createFunc, &hkpGskfAgent::createAgent);
    EXPECT_EQ(record.m_isPredictive, 0);
    // Refills the same record, so the flag read next comes from this call.
    hkpSphereTriangleAgent::fillRecordSymmetric(record);
    EXPECT_EQ(record.m_isFlipped, 1);
}
