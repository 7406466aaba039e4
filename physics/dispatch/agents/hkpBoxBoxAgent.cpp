/*
 * Handles box pairs for the dispatcher, keeping one contact manifold per agent from step to step.
 * A new hkpBoxBoxCollisionDetection is built for each step or query, so only the manifold and the
 * contact ids in it persist. The static queries pass null for the manager, input and output, which
 * works because they stay on the detection's query-only paths.
 */
#include "physics/dispatch/agents/hkpBoxBoxAgent.h"

#include "physics/collide/agent/hkpCdPoint.h"
#include "physics/collide/shape/hkpBoxShape.h"
#include "physics/dispatch/agents/hkpAgentRegistration.h"
#include "physics/dispatch/agents/hkpAgentTimer.h"
#include "physics/dispatch/agents/hkpBoxBoxCollisionDetection.h"
#include "physics/dispatch/agents/hkpGskAgents.h"

namespace
{
// Just under 2, so nearly the full thickness is compared: with tolerance 0.1, a half extent of
// 0.05 gives 0.09995 and fails, 0.051 gives 0.10195 and passes.
const hkReal kThinBoxFactor = 1.999f;

hkReal smallestHalfExtent(const hkpCdBody& body)
{
    // The fourth component carries the smallest of the three half extents.
    return static_cast<const hkpBoxShape*>(body.getShape())->getHalfExtents()(3);
}
} // namespace

hkpCollisionAgent* hkpBoxBoxAgent::createAgent(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                               const hkpCollisionInput& input, hkpContactMgr* mgr)
{
    const hkReal t = input.m_tolerance;
    if (kThinBoxFactor * smallestHalfExtent(bodyA) > t && kThinBoxFactor * smallestHalfExtent(bodyB) > t)
        return new hkpBoxBoxAgent(mgr);
    return hkpGskfAgent::createAgent(bodyA, bodyB, input, mgr);
}

void hkpBoxBoxAgent::processCollision(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                      const hkpProcessCollisionInput& input,
                                      hkpProcessCollisionOutput& output)
{
    hkpTimedStep("TtBoxBox",
                 [&]
                 {
                     hkpBoxBoxCollisionDetection detection(bodyA, bodyB, &input, m_contactMgr, &output,
                                                           input.m_tolerance);
                     detection.calcManifoldAndUpdate(m_manifold);
                 });
}

void hkpBoxBoxAgent::cleanup(hkpConstraintOwner& constraintOwner)
{
    for (int i = 0; i < m_manifold.m_numPoints; ++i)
    {
        const hkpContactPointId id = m_manifold.m_contactPoints[i].m_contactPointId;
        // Entries without a valid id have nothing to give back to the manager.
        if (id != HK_INVALID_CONTACT_POINT) m_contactMgr->removeContactPoint(id, constraintOwner);
    }
    m_manifold.m_numPoints = 0;
    // Comes last because it may drop the final reference, after which no member may be touched.
    removeReference();
}

void hkpBoxBoxAgent::staticGetPenetrations(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                           const hkpCollisionInput&, hkpCdBodyPairCollector& collector)
{
    hkpAgentTimer timer("TtBoxBox");
    hkpBoxBoxCollisionDetection detection(bodyA, bodyB, nullptr, nullptr, nullptr, 0.0f);
    // checkIntersection returns true for separated boxes, hence the negation; exact touching, a
    // gap of 0, is reported as a penetration.
    if (!detection.checkIntersection(0.0f)) collector.addCdBodyPair(bodyA, bodyB);
}

void hkpBoxBoxAgent::staticGetClosestPoints(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                            const hkpCollisionInput& input, hkpCdPointCollector& collector)
{
    hkpAgentTimer timer("TtBoxBox");
    hkpBoxBoxCollisionDetection detection(bodyA, bodyB, nullptr, nullptr, nullptr, input.m_tolerance);
    hkpCdPoint point(bodyA, bodyB);
    if (detection.getClosestPoint(point.m_contact)) collector.addCdPoint(point);
}

void hkpBoxBoxAgent::fillRecord(hkpCollisionAgentFuncs& record)
{
    hkpFillAgentRecord<hkpBoxBoxAgent>(record, false);
}

void hkpBoxBoxAgent::registerAgent(hkpCollisionDispatcher* dispatcher)
{
    hkpCollisionAgentFuncs record;
    fillRecord(record);
    // One record is enough: both types are the same, so there is no mirrored pair.
    dispatcher->registerCollisionAgent(record, HK_SHAPE_BOX, HK_SHAPE_BOX);
}
