/*
 * Narrow-phase agents that collide a capsule with another capsule or with a triangle. Each query
 * moves the shapes' vertices into world space and hands them with the radii to the collision
 * kernels, which return contacts in fixed slots. An agent keeps one contact point id per slot
 * between steps, and the slot helpers compare the new distances with those ids to add, update or
 * remove points in the contact manager. The static queries need no agent; for a triangle they
 * build a temporary cache, whereas an agent fills its own once at construction. Cleanup has to
 * come last, since it gives up the agent's reference.
 */
#include "physics/dispatch/agents/hkpCapsuleAgents.h"

#include "physics/collide/agent/hkpCdPoint.h"
#include "physics/collide/shape/hkpCapsuleShape.h"
#include "physics/collide/shape/hkpTriangleShape.h"
#include "physics/dispatch/agents/hkpAgentRegistration.h"
#include "physics/dispatch/agents/hkpAgentTimer.h"
#include "physics/dispatch/kernels/hkpCollideCapsuleUtil.h"
#include "physics/dispatch/kernels/hkpGsk.h"

// Slot i of contacts always belongs to ids[i], so a point keeps its id from step to step as long
// as the kernel reports it in the same slot. The manager is called only to add a point or to
// remove one with a valid id.
void hkpProcessPointSlots(hkpContactMgr* mgr, hkpContactPointId* ids, const hkContactPoint* contacts,
                          int numSlots, const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                          const hkpProcessCollisionInput& input, hkpProcessCollisionOutput& output)
{
    for (int i = 0; i < numSlots; ++i)
    {
        // Written as a negated less-than so that a distance equal to the tolerance, or a NaN, also
        // counts as no contact. With tolerance 0.1, a distance of 0.05 goes on to the output,
        // while 0.1 frees the slot.
        if (!(contacts[i].getDistance() < input.m_tolerance))
        {
            if (ids[i] != HK_INVALID_CONTACT_POINT)
            {
                mgr->removeContactPoint(ids[i], *output.m_constraintOwner);
                ids[i] = HK_INVALID_CONTACT_POINT;
            }
            continue;
        }
        // A full output skips the slot but leaves its id alone, so a known point survives the step
        // unreported. The loop goes on because later slots may still have points to remove.
        if (!output.hasRoom()) continue;
        // The record is filled in place before it is known whether it will be kept, because
        // addContactPoint needs the contact. It is committed only by advance() below.
        hkpProcessCdPoint& point = output.getNextContactPoint();
        point.m_contact = contacts[i];
        if (ids[i] == HK_INVALID_CONTACT_POINT)
            ids[i] = mgr->addContactPoint(bodyA, bodyB, input, output, nullptr, point.m_contact);
        // The manager may refuse a new point by returning the invalid id. The output is then not
        // advanced, and the slot tries again on the next step that finds it within the tolerance.
        if (ids[i] != HK_INVALID_CONTACT_POINT)
        {
            point.m_contactPointId = ids[i];
            output.advance();
        }
    }
}

// Drops the points without looking at distances, for when the agent goes away.
void hkpRemovePointSlots(hkpContactMgr* mgr, hkpContactPointId* ids, int numSlots, hkpConstraintOwner& owner)
{
    for (int i = 0; i < numSlots; ++i)
    {
        if (ids[i] != HK_INVALID_CONTACT_POINT) mgr->removeContactPoint(ids[i], owner);
        // Resetting the id makes a second call harmless, as no point can be removed twice.
        ids[i] = HK_INVALID_CONTACT_POINT;
    }
}

namespace
{
// The cast is unchecked: the body's shape must be a capsule, which the shape types given at
// registration ensure for dispatched pairs. out needs room for two vertices, in the shape's own
// order.
void worldSegment(const hkpCdBody& body, hkVector4* out)
{
    const hkpCapsuleShape* capsule = static_cast<const hkpCapsuleShape*>(body.getShape());
    out[0].setTransformedPos(body.getTransform(), capsule->getVertex(0));
    out[1].setTransformedPos(body.getTransform(), capsule->getVertex(1));
}

// Goes through the convex base class, so it serves capsules and triangles alike; a triangle's
// radius counts in the distances too.
hkReal radiusOf(const hkpCdBody& body)
{
    return static_cast<const hkpConvexShape*>(body.getShape())->getRadius();
}

void worldTriangle(const hkpCdBody& body, hkVector4* out)
{
    const hkpTriangleShape* triangle = static_cast<const hkpTriangleShape*>(body.getShape());
    for (int i = 0; i < 3; ++i) out[i].setTransformedPos(body.getTransform(), triangle->getVertex(i));
}

// Common path of all capsule-triangle queries: bodyA must be the capsule and bodyB the triangle,
// and points needs three slots. The cache must have been set up from this same triangle, although
// it is built from local vertices and the kernel gets the world ones.
void capsuleTriangleQuery(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                          const hkpCollideTriangleUtil::CapsuleTriangleCache& cache, hkReal tolerance,
                          bool full, hkContactPoint* points)
{
    hkVector4 segment[2], triangle[3];
    worldSegment(bodyA, segment);
    worldTriangle(bodyB, triangle);
    hkpCollideCapsuleUtil::capsuleTriangleManifold(segment, radiusOf(bodyA), triangle, radiusOf(bodyB), cache,
                                                   tolerance, full, points);
}

void capsuleTrianglePenetrations(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                 const hkpCollideTriangleUtil::CapsuleTriangleCache& cache,
                                 hkpCdBodyPairCollector& collector)
{
    hkContactPoint points[3];
    // With a tolerance of 0 only real overlap matters, and the reduced manifold is enough because
    // just the first two slots are read. Surfaces that merely touch, at distance 0, are not
    // reported.
    capsuleTriangleQuery(bodyA, bodyB, cache, 0.0f, false, points);
    if (points[0].getDistance() < 0.0f || points[1].getDistance() < 0.0f)
        collector.addCdBodyPair(bodyA, bodyB);
}

// The closer of the manifold's first two contacts; 0 when it is not within the tolerance.
int capsuleTriangleClosestPoint(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                const hkpCollideTriangleUtil::CapsuleTriangleCache& cache, hkReal tolerance,
                                hkContactPoint& contactOut)
{
    hkContactPoint points[3];
    capsuleTriangleQuery(bodyA, bodyB, cache, tolerance, false, points);
    const hkContactPoint& best = points[1].getDistance() <= points[0].getDistance() ? points[1] : points[0];
    // With slot distances 0.03 and 0.01 and a tolerance of 0.02, the second slot is chosen and
    // passes. With 0.03 and 0.04 the first is chosen and fails, leaving contactOut untouched.
    if (!(best.getDistance() < tolerance)) return 0;
    contactOut = best;
    return 1;
}

void capsuleTriangleClosest(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                            const hkpCollideTriangleUtil::CapsuleTriangleCache& cache,
                            const hkpCollisionInput& input, hkpCdPointCollector& collector)
{
    hkpCdPoint point(bodyA, bodyB);
    if (capsuleTriangleClosestPoint(bodyA, bodyB, cache, input.m_tolerance, point.m_contact))
        collector.addCdPoint(point);
}

// Reads the vertices in the shape's local space, so moving the body does not make the cache stale;
// changing the triangle's vertices would.
void setupCache(const hkpCdBody& triangleBody, hkpCollideTriangleUtil::CapsuleTriangleCache& cache)
{
    hkpCollideTriangleUtil::setupCapsuleTriangleCache(
        static_cast<const hkpTriangleShape*>(triangleBody.getShape())->getVertices(), cache);
}
} // namespace

// Capsule-capsule

hkpCapsuleCapsuleAgent::hkpCapsuleCapsuleAgent(const hkpCdBody&, const hkpCdBody&, const hkpCollisionInput&,
                                               hkpContactMgr* mgr)
    : hkpIterativeLinearCastAgent(mgr)
{
    // The slot helpers treat any other value as a live point, so without this the first step could
    // ask the manager to remove points that were never added.
    for (hkpContactPointId& id : m_contactPointIds) id = HK_INVALID_CONTACT_POINT;
}

hkpCollisionAgent* hkpCapsuleCapsuleAgent::createAgent(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                                       const hkpCollisionInput& input, hkpContactMgr* mgr)
{
    return new hkpCapsuleCapsuleAgent(bodyA, bodyB, input, mgr);
}

void hkpCapsuleCapsuleAgent::processCollision(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                              const hkpProcessCollisionInput& input,
                                              hkpProcessCollisionOutput& output)
{
    hkpTimedStep("TtCapsCaps",
                 [&]
                 {
                     hkContactPoint points[3];
                     getManifold(bodyA, bodyB, input.m_tolerance, points);
                     hkpProcessPointSlots(m_contactMgr, m_contactPointIds, points, 3, bodyA, bodyB, input,
                                          output);
                 });
}

void hkpCapsuleCapsuleAgent::getManifold(const hkpCdBody& bodyA, const hkpCdBody& bodyB, hkReal tolerance,
                                         hkContactPoint* pointsOut)
{
    hkVector4 segmentA[2], segmentB[2];
    worldSegment(bodyA, segmentA);
    worldSegment(bodyB, segmentB);
    // The kernel writes only the slots it finds closer. The rest stay exactly at the tolerance,
    // fail the strict test in hkpProcessPointSlots and so lose any point left from an earlier
    // step.
    for (int i = 0; i < 3; ++i) pointsOut[i].setDistance(tolerance);
    hkpCollideCapsuleUtil::capsuleCapsuleManifold(segmentA, radiusOf(bodyA), segmentB, radiusOf(bodyB),
                                                  pointsOut);
}

int hkpCapsuleCapsuleAgent::getClosestPoint(const hkpCdBody& bodyA, const hkpCdBody& bodyB, hkReal tolerance,
                                            hkContactPoint& contactOut)
{
    hkVector4 segmentA[2], segmentB[2];
    worldSegment(bodyA, segmentA);
    worldSegment(bodyB, segmentB);
    return hkpCollideCapsuleUtil::capsuleCapsuleClosestPoint(segmentA, radiusOf(bodyA), segmentB,
                                                             radiusOf(bodyB), tolerance, contactOut);
}

void hkpCapsuleCapsuleAgent::cleanup(hkpConstraintOwner& owner)
{
    // The points go first, because removeReference() may destroy the agent and the ids with it.
    // Nothing may touch the agent afterwards.
    hkpRemovePointSlots(m_contactMgr, m_contactPointIds, 3, owner);
    removeReference();
}

// Skips the manifold: two capsules overlap when their core segments come closer than the sum of
// the radii.
void hkpCapsuleCapsuleAgent::staticGetPenetrations(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                                   const hkpCollisionInput&,
                                                   hkpCdBodyPairCollector& collector)
{
    hkpAgentTimer timer("TtCapsCaps");
    hkVector4 segmentA[2], segmentB[2], dirA, dirB;
    worldSegment(bodyA, segmentA);
    worldSegment(bodyB, segmentB);
    // The kernel takes each segment as a start point and the full vector to its end, not a unit
    // direction.
    dirA.setSub4(segmentA[1], segmentA[0]);
    dirB.setSub4(segmentB[1], segmentB[0]);
    hkpSegmentSegmentResult result;
    hkpGsk::closestPointSegmentSegment(segmentA[0], dirA, segmentB[0], dirB, result);
    const hkReal r = radiusOf(bodyA) + radiusOf(bodyB);
    // Comparing squares avoids a square root. Radii 0.5 and 0.25 give r = 0.75 and r * r = 0.5625,
    // so a squared distance of 0.5 is a hit, while exactly 0.5625 is only touching and is not.
    if (result.m_distanceSquared < r * r) collector.addCdBodyPair(bodyA, bodyB);
}

void hkpCapsuleCapsuleAgent::staticGetClosestPoints(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                                    const hkpCollisionInput& input,
                                                    hkpCdPointCollector& collector)
{
    hkpCdPoint point(bodyA, bodyB);
    // Here 0 means a contact was written, the reverse of capsuleTriangleClosestPoint, where 1
    // does.
    if (getClosestPoint(bodyA, bodyB, input.m_tolerance, point.m_contact) == 0) collector.addCdPoint(point);
}

void hkpCapsuleCapsuleAgent::registerAgent(hkpCollisionDispatcher* dispatcher)
{
    hkpCollisionAgentFuncs record;
    hkpFillAgentRecord<hkpCapsuleCapsuleAgent>(record, false);
    // Both sides have the same shape type, so one record serves either order and no mirrored one
    // is needed.
    dispatcher->registerCollisionAgent(record, HK_SHAPE_CAPSULE, HK_SHAPE_CAPSULE);
}

// Capsule-triangle

hkpCapsuleTriangleAgent::hkpCapsuleTriangleAgent(const hkpCdBody&, const hkpCdBody& bodyB,
                                                 const hkpCollisionInput&, hkpContactMgr* mgr)
    : hkpIterativeLinearCastAgent(mgr)
{
    for (hkpContactPointId& id : m_contactPointIds) id = HK_INVALID_CONTACT_POINT;
    // Filled once and reused by every later query of this agent, which must therefore keep getting
    // the same triangle as bodyB.
    setupCache(bodyB, m_triangleCache);
}

hkpCollisionAgent* hkpCapsuleTriangleAgent::createAgent(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                                        const hkpCollisionInput& input, hkpContactMgr* mgr)
{
    return new hkpCapsuleTriangleAgent(bodyA, bodyB, input, mgr);
}

void hkpCapsuleTriangleAgent::processCollision(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                               const hkpProcessCollisionInput& input,
                                               hkpProcessCollisionOutput& output)
{
    hkpTimedStep("TtCapsuleTri",
                 [&]
                 {
                     hkContactPoint points[3];
                     // Asks for the full manifold, unlike the penetration and closest-point
                     // queries, since all three slots feed the contact points here.
                     capsuleTriangleQuery(bodyA, bodyB, m_triangleCache, input.m_tolerance, true, points);
                     hkpProcessPointSlots(m_contactMgr, m_contactPointIds, points, 3, bodyA, bodyB, input,
                                          output);
                 });
}

void hkpCapsuleTriangleAgent::cleanup(hkpConstraintOwner& owner)
{
    hkpRemovePointSlots(m_contactMgr, m_contactPointIds, 3, owner);
    removeReference();
}

void hkpCapsuleTriangleAgent::getPenetrations(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                              const hkpCollisionInput&, hkpCdBodyPairCollector& collector)
{
    hkpAgentTimer timer("TtCapsTriangle");
    capsuleTrianglePenetrations(bodyA, bodyB, m_triangleCache, collector);
}

void hkpCapsuleTriangleAgent::getClosestPoints(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                               const hkpCollisionInput& input, hkpCdPointCollector& collector)
{
    hkpAgentTimer timer("TtCapsTriangle");
    capsuleTriangleClosest(bodyA, bodyB, m_triangleCache, input, collector);
}

void hkpCapsuleTriangleAgent::staticGetPenetrations(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                                    const hkpCollisionInput&,
                                                    hkpCdBodyPairCollector& collector)
{
    hkpAgentTimer timer("TtCapsTriangle");
    // Without an agent there is no stored cache, so one is built on the stack for this single
    // call, a cost the member version avoids.
    hkpCollideTriangleUtil::CapsuleTriangleCache cache;
    setupCache(bodyB, cache);
    capsuleTrianglePenetrations(bodyA, bodyB, cache, collector);
}

void hkpCapsuleTriangleAgent::staticGetClosestPoints(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                                     const hkpCollisionInput& input,
                                                     hkpCdPointCollector& collector)
{
    hkpAgentTimer timer("TtCapsTriangle");
    hkpCollideTriangleUtil::CapsuleTriangleCache cache;
    setupCache(bodyB, cache);
    capsuleTriangleClosest(bodyA, bodyB, cache, input, collector);
}

void hkpCapsuleTriangleAgent::getManifold(const hkpCdBody& bodyA, const hkpCdBody& bodyB, hkReal tolerance,
                                          bool fullManifold, hkContactPoint* pointsOut) const
{
    capsuleTriangleQuery(bodyA, bodyB, m_triangleCache, tolerance, fullManifold, pointsOut);
}

int hkpCapsuleTriangleAgent::getClosestPoint(const hkpCdBody& bodyA, const hkpCdBody& bodyB, hkReal tolerance,
                                             hkContactPoint& contactOut) const
{
    return capsuleTriangleClosestPoint(bodyA, bodyB, m_triangleCache, tolerance, contactOut);
}

void hkpCapsuleTriangleAgent::fillRecord(hkpCollisionAgentFuncs& record)
{
    hkpFillAgentRecord<hkpCapsuleTriangleAgent>(record, false);
}

void hkpCapsuleTriangleAgent::fillRecordSymmetric(hkpCollisionAgentFuncs& record)
{
    // For pairs that arrive with the triangle first: the wrapper swaps the bodies, so the agent's
    // code still sees the capsule as A.
    hkpFillAgentRecordSymmetric<hkpSymmetricAgentLinearCast<hkpCapsuleTriangleAgent>>(record, false);
}

void hkpCapsuleTriangleAgent::registerAgent(hkpCollisionDispatcher* dispatcher)
{
    hkpRegisterAgentPair<hkpCapsuleTriangleAgent>(dispatcher, HK_SHAPE_CAPSULE, HK_SHAPE_TRIANGLE, false,
                                                  false);
}

void hkpCapsuleTriangleAgent::registerAgent2(hkpCollisionDispatcher* dispatcher)
{
    // Differs from registerAgent only in the last flag.
    hkpRegisterAgentPair<hkpCapsuleTriangleAgent>(dispatcher, HK_SHAPE_CAPSULE, HK_SHAPE_TRIANGLE, false,
                                                  true);
}
