/*
 * Turns each ray of a multi-ray shape that hits a convex shape into one contact point. All the
 * queries share RayFrame, which moves a ray into B's space, casts it and brings the hit back to
 * world space. processCollision also keeps a contact manager id per ray from step to step, adding
 * it on the first hit and removing it on a miss, while the static queries only report hits and
 * keep nothing. cleanup hands back the ids still held and must be the last call on an agent.
 */
#include "physics/dispatch/agents/hkpMultiRayConvexAgent.h"

#include "physics/collide/agent/hkpCdPoint.h"
#include "physics/collide/shape/hkpShapeRayCastInput.h"
#include "physics/collide/shape/hkpShapeRayCastOutput.h"
#include "physics/dispatch/agents/hkpAgentRegistration.h"
#include "physics/dispatch/agents/hkpAgentTimer.h"
#include "physics/dispatch/agents/hkpMultiRayShape.h"

namespace
{
// Casts ray i of A against B; true with the contact (world space) on a hit.
class RayFrame
{
public:
    RayFrame(const hkpCdBody& bodyA, const hkpCdBody& bodyB)
        : m_shape(static_cast<const hkpMultiRayShape*>(bodyA.getShape())), m_convex(bodyB.getShape()),
          m_wTb(bodyB.getTransform())
    {
        // Takes A's local space straight to B's, so each ray needs one transform before the cast.
        m_bTa.setMulInverseMul(bodyB.getTransform(), bodyA.getTransform());
    }

    int getNumRays() const { return m_shape->getNumRays(); }

    bool cast(int i, hkContactPoint& out) const
    {
        const hkpMultiRayShape::Ray& ray = m_shape->m_rays[i];
        hkpShapeRayCastInput in;
        in.m_from.setTransformedPos(m_bTa, ray.m_start);
        in.m_to.setTransformedPos(m_bTa, ray.m_end);
        // The stored start carries the ray's length in w; both w are cleared so that it cannot
        // leak into the cast or the four-component interpolation below.
        in.m_from.zeroW();
        in.m_to.zeroW();
        hkpShapeRayCastOutput result;
        if (!m_convex->castRay(in, result)) return false;
        const hkReal f = result.m_hitFraction;
        hkVector4 local, position, normal;
        local.setInterpolate4(in.m_from, in.m_to, f);
        position.setTransformedPos(m_wTb, local);
        normal.setRotatedDir(m_wTb.getRotation(), result.m_normal);
        // The distance is minus the length of ray left beyond the hit, plus the shape's
        // penetration distance. With length 2, a hit at fraction 0.75 and a penetration distance
        // of 0.1 it is -0.25 * 2 + 0.1 = -0.4; a hit at the very end gives 0.1.
        out.set(position, normal, (f - 1.0f) * ray.m_start(3) + m_shape->m_rayPenetrationDistance);
        return true;
    }

private:
    const hkpMultiRayShape* m_shape;
    const hkpShape* m_convex;
    // Held by reference while m_bTa is computed once, so a frame is meant for a single query
    // during which the bodies do not move.
    const hkTransform& m_wTb;
    hkTransform m_bTa;
};
} // namespace

hkpMultiRayConvexAgent::hkpMultiRayConvexAgent(const hkpCdBody& bodyMultiRay, const hkpCdBody&,
                                               const hkpCollisionInput&, hkpContactMgr* mgr)
    : hkpIterativeLinearCastAgent(mgr)
{
    const int n = static_cast<const hkpMultiRayShape*>(bodyMultiRay.getShape())->getNumRays();
    // Every ray starts without a contact; the invalid id is what makes the first hit add one and
    // lets cleanup skip the slot.
    m_contactPointIds.setSize(n, HK_INVALID_CONTACT_POINT);
}

hkpCollisionAgent* hkpMultiRayConvexAgent::createAgent(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                                       const hkpCollisionInput& input, hkpContactMgr* mgr)
{
    return new hkpMultiRayConvexAgent(bodyA, bodyB, input, mgr);
}

void hkpMultiRayConvexAgent::processCollision(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                              const hkpProcessCollisionInput& input,
                                              hkpProcessCollisionOutput& output)
{
    hkpAgentTimer timer("TtmultiRay-cvx");
    const RayFrame frame(bodyA, bodyB);
    // A ray added to the shape after this agent was built has no id slot and is left out here,
    // though the static queries still cast it.
    const int n = hkMath::min2(frame.getNumRays(), m_contactPointIds.getSize());
    for (int i = 0; i < n; ++i)
    {
        hkpContactPointId& id = m_contactPointIds[i];
        hkContactPoint contact;
        if (!frame.cast(i, contact))
        {
            // The id is reset after the removal so that a later hit adds a new point and cleanup
            // does not remove the old one twice.
            if (id != HK_INVALID_CONTACT_POINT)
            {
                m_contactMgr->removeContactPoint(id, *output.m_constraintOwner);
                id = HK_INVALID_CONTACT_POINT;
            }
            continue;
        }
        // With the output full the hit goes unreported but keeps its id, and the loop goes on
        // because later rays may still have contacts to remove.
        if (!output.hasRoom()) continue;
        hkpProcessCdPoint& point = output.getNextContactPoint();
        point.m_contact = contact;
        if (id == HK_INVALID_CONTACT_POINT)
            id = m_contactMgr->addContactPoint(bodyA, bodyB, input, output, nullptr, point.m_contact);
        // If the manager refused the point, the output slot is not advanced and the next ray
        // overwrites it; the id stays invalid, so the next call tries again.
        if (id != HK_INVALID_CONTACT_POINT)
        {
            point.m_contactPointId = id;
            output.advance();
        }
    }
}

void hkpMultiRayConvexAgent::cleanup(hkpConstraintOwner& owner)
{
    for (int i = 0; i < m_contactPointIds.getSize(); ++i)
        if (m_contactPointIds[i] != HK_INVALID_CONTACT_POINT)
            m_contactMgr->removeContactPoint(m_contactPointIds[i], owner);
    // Comes last, since dropping the reference may destroy the agent.
    removeReference();
}

void hkpMultiRayConvexAgent::staticGetClosestPoints(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                                    const hkpCollisionInput&, hkpCdPointCollector& collector)
{
    hkpAgentTimer timer("TtmultiRay-cvx");
    const RayFrame frame(bodyA, bodyB);
    for (int i = 0; i < frame.getNumRays(); ++i)
    {
        hkpCdPoint point(bodyA, bodyB);
        // The input's tolerance plays no part: a ray's reach is its own length, and each hit is
        // reported.
        if (frame.cast(i, point.m_contact)) collector.addCdPoint(point);
    }
}

void hkpMultiRayConvexAgent::staticGetPenetrations(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                                   const hkpCollisionInput&,
                                                   hkpCdBodyPairCollector& collector)
{
    hkpAgentTimer timer("TtmultiRay-cnvx-getPen");
    const RayFrame frame(bodyA, bodyB);
    for (int i = 0; i < frame.getNumRays(); ++i)
    {
        // Asked before each cast, so a satisfied collector saves the remaining rays. One that does
        // not stop early receives the same pair once for each ray that hits.
        if (collector.getEarlyOut()) return;
        hkContactPoint contact;
        if (frame.cast(i, contact)) collector.addCdBodyPair(bodyA, bodyB);
    }
}

void hkpMultiRayConvexAgent::registerAgent(hkpCollisionDispatcher* dispatcher)
{
    hkpRegisterAgentPair<hkpMultiRayConvexAgent, hkpSymmetricAgent<hkpMultiRayConvexAgent>>(
        dispatcher, HK_SHAPE_MULTI_RAY, HK_SHAPE_CONVEX, true, false);
}
