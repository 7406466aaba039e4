/*
 * Sets up and tears down what the agent tests share: an input with a tolerance and a first step,
 * and a dispatcher filled with agents. Shape types are tied to the convex family first, then the
 * general convex agent and the agents for particular pairs are registered.
 */
#include "tests/physics/dispatch/agents/hkpAgentTestUtil.h"

#include "physics/dispatch/agents/hkpBoxBoxAgent.h"
#include "physics/dispatch/agents/hkpCapsuleAgents.h"
#include "physics/dispatch/agents/hkpGskAgents.h"
#include "physics/dispatch/agents/hkpSphereAgents.h"

AgentTest::AgentTest()
{
    m_input.m_tolerance = 0.1f;
    m_input.m_config = &m_config;
    setStep(0.0f, 1.0f / 60.0f);
    // The dispatcher keeps its own reference to the factory, so the one from new is dropped right
    // after the dispatcher is built.
    hkpNoContactMgrFactory* factory = new hkpNoContactMgrFactory();
    m_dispatcher = new hkpCollisionDispatcher(&hkpNullAgent::createNullAgent, factory);
    factory->removeReference();
    // The convex family, as the world's registration sets it up before the agents.
    for (int type : {HK_SHAPE_SPHERE, HK_SHAPE_TRIANGLE, HK_SHAPE_BOX, HK_SHAPE_CAPSULE, HK_SHAPE_CYLINDER,
                     HK_SHAPE_CONVEX_VERTICES})
        m_dispatcher->registerAlternateShapeType(type, HK_SHAPE_CONVEX);
    hkpPredGskfAgent::registerAgent(m_dispatcher);
    hkpSphereSphereAgent::registerAgent(m_dispatcher);
    hkpSphereCapsuleAgent::registerAgent(m_dispatcher);
    hkpSphereTriangleAgent::registerAgent(m_dispatcher);
    hkpSphereBoxAgent::registerAgent(m_dispatcher);
    hkpCapsuleCapsuleAgent::registerAgent(m_dispatcher);
    hkpCapsuleTriangleAgent::registerAgent(m_dispatcher);
    hkpBoxBoxAgent::registerAgent(m_dispatcher);
    m_input.m_dispatcher = m_dispatcher;
}

AgentTest::~AgentTest()
{
    m_dispatcher->removeReference();
}
