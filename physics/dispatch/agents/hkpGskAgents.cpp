/*
 * Runs collision detection for pairs of convex shapes by reducing each pair to one closest-point
 * query and remembering the result. queryGsk places B in A's space, warm-starts from a cache, and
 * returns a world normal whose w is the distance between the rounded surfaces. The agents keep
 * that normal as a separating plane with the time at which it holds, so a later step can shift it
 * by the motion bound and skip the query. That shortcut needs the stored time to equal the step's
 * start exactly, so each path that stamps the end time must also leave the plane describing the
 * end pose. When the plane cannot settle the step, updateManifold refreshes the contact points,
 * after a time-of-impact search if a continuous pair comes too close.
 */
#include "physics/dispatch/agents/hkpGskAgents.h"

#include "physics/base/math/hkMotionState.h"
#include "physics/collide/agent/hkpCdPoint.h"
#include "physics/collide/agent/hkpCollidable.h"
#include "physics/collide/shape/hkpConvexShape.h"
#include "physics/dispatch/agents/hkpAgentRegistration.h"
#include "physics/dispatch/agents/hkpAgentTimer.h"
#include "physics/dispatch/agents/hkpGskManifoldProcess.h"
#include "physics/dispatch/agents/hkpPredGsk.h"
#include "physics/dispatch/kernels/hkpGsk.h"

namespace
{
// The cast is unchecked, so these agents may only be given bodies whose shape is convex.
HK_FORCE_INLINE const hkpConvexShape* convexOf(const hkpCdBody& body)
{
    return static_cast<const hkpConvexShape*>(body.getShape());
}

// The body must carry a motion state, because the pointer is dereferenced without a test.
HK_FORCE_INLINE const hkMotionState& motionOf(const hkpCdBody& body)
{
    return *static_cast<const hkMotionState*>(body.getMotionState());
}

// Seeds a cache for a pair that has no earlier result to start from. Only B is tested for being a
// triangle; a triangle passed as A takes the general path.
void initCacheFor(const hkpCdBody& bodyA, const hkpCdBody& bodyB, const hkTransform& aTb, hkpGskCache& cache)
{
    if (bodyB.getShape()->getType() == HK_SHAPE_TRIANGLE)
        hkpGsk::initCacheFromShapes(cache, convexOf(bodyA), convexOf(bodyB), aTb);
    else
        hkpGsk::initCache(cache, convexOf(bodyA), convexOf(bodyB), aTb);
}

} // namespace

// The kernel works in A's space on the shapes without their radii, so the radii are taken off and
// the normal rotated to world space here. On any status but STATUS_OK normalOut and positionOut
// are left untouched, and callers must choose their own fallback.
int hkpGskBaseAgent::queryGsk(const hkpCdBody& bodyA, const hkTransform& wTa, const hkpCdBody& bodyB,
                              const hkTransform& wTb, hkpGskCache& cache, hkVector4& normalOut,
                              hkVector4* positionOut)
{
    const hkpConvexShape* shapeA = convexOf(bodyA);
    const hkpConvexShape* shapeB = convexOf(bodyB);
    hkTransform aTb;
    aTb.setMulInverseMul(wTa, wTb);
    hkpGsk gsk;
    gsk.init(shapeA, shapeB, cache);
    hkVector4 normal;
    const int status = gsk.getClosestPoint(shapeA, shapeB, aTb, normal);
    // Written back before the status is checked, so the features found also reach the cache when
    // the query fails.
    if (gsk.m_cacheChanged) gsk.getClosestFeature(cache);
    if (status != hkpGsk::STATUS_OK) return status;
    const hkReal radiusA = shapeA->getRadius();
    // With a core distance of 0.15 and radii of 0.05 each, the surfaces are 0.05 apart. A negative
    // result means the rounded surfaces overlap although the cores may not.
    const hkReal distance = normal(3) - radiusA - shapeB->getRadius();
    hkVector4 worldNormal;
    worldNormal.setRotatedDir(wTa.getRotation(), normal);
    normalOut.setXYZ_W(worldNormal, distance);
    if (positionOut)
    {
        hkpGsk::ClosestPointOutput closest;
        gsk.getClosestPointOutput(normal, closest);
        hkVector4 onB;
        // Goes from A's core point against the normal, which points from B to A, to B's surface.
        // In the example above the step is 0.05 + 0.05 = 0.10, the core distance less B's radius.
        onB.setAddMul4(closest.m_pointOnA, normal, -(radiusA + distance));
        positionOut->setTransformedPos(wTa, onB);
        positionOut->zeroW();
    }
    return status;
}

namespace
{
// The depth is read from the root collidable, so a body nested in a compound uses the value of its
// root.
hkReal allowedDepthOf(const hkpCdBody& body)
{
    return body.getRootCollidable()->m_allowedPenetrationDepth;
}
} // namespace

// Query-only base

hkpGskBaseAgent::hkpGskBaseAgent(const hkpCdBody& bodyA, const hkpCdBody& bodyB, hkpContactMgr* mgr)
    : hkpIterativeLinearCastAgent(mgr)
{
    hkTransform aTb;
    aTb.setMulInverseMul(bodyA.getTransform(), bodyB.getTransform());
    initCacheFor(bodyA, bodyB, aTb, m_cache);
    // No plane is known yet: the negative distance and the time of -1 keep the first step from
    // taking the shortcut.
    m_separatingNormal.set(0.0f, 0.0f, 0.0f, -1.0f);
    m_timeOfSeparatingNormal = -1.0f;
    // The stricter of the two bodies decides for the pair.
    m_allowedPenetrationDepth = hkMath::min2(allowedDepthOf(bodyA), allowedDepthOf(bodyB));
}

void hkpGskBaseAgent::getPenetrations(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                      const hkpCollisionInput&, hkpCdBodyPairCollector& collector)
{
    hkpAgentTimer timer("LtGsk", "lt");
    timer.split("Sttim");
    hkVector4 normal;
    if (queryGsk(bodyA, bodyA.getTransform(), bodyB, bodyB.getTransform(), m_cache, normal, nullptr) !=
        hkpGsk::STATUS_OK)
    {
        // A failed query counts as a penetration, and the zeroed plane has no direction or
        // distance that could pass for a separation.
        m_separatingNormal.setZero4();
        collector.addCdBodyPair(bodyA, bodyB);
        return;
    }
    timer.split("StSepNormal");
    m_separatingNormal = normal;
    if (normal(3) < 0.0f) collector.addCdBodyPair(bodyA, bodyB);
}

// Needs no agent, so the cache is local, seeded from the shapes and dropped afterwards. As in
// getPenetrations, a failed query reports the pair.
void hkpGskBaseAgent::staticGetPenetrations(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                            const hkpCollisionInput&, hkpCdBodyPairCollector& collector)
{
    hkpAgentTimer timer("TtGsk");
    hkTransform aTb;
    aTb.setMulInverseMul(bodyA.getTransform(), bodyB.getTransform());
    hkpGskCache cache;
    initCacheFor(bodyA, bodyB, aTb, cache);
    hkVector4 normal;
    if (queryGsk(bodyA, bodyA.getTransform(), bodyB, bodyB.getTransform(), cache, normal, nullptr) !=
            hkpGsk::STATUS_OK ||
        normal(3) < 0.0f)
        collector.addCdBodyPair(bodyA, bodyB);
}

// Unlike the penetration query, a failed kernel run reports nothing here, since there would be no
// valid point to hand over.
void hkpGskBaseAgent::staticGetClosestPoints(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                             const hkpCollisionInput& input, hkpCdPointCollector& collector)
{
    hkpAgentTimer timer("TtGsk");
    hkTransform aTb;
    aTb.setMulInverseMul(bodyA.getTransform(), bodyB.getTransform());
    hkpGskCache cache;
    initCacheFor(bodyA, bodyB, aTb, cache);
    hkVector4 normal, position;
    if (queryGsk(bodyA, bodyA.getTransform(), bodyB, bodyB.getTransform(), cache, normal, &position) !=
        hkpGsk::STATUS_OK)
        return;
    // Written as a negated comparison so that a NaN distance is rejected too; a distance equal to
    // the tolerance is also out.
    if (!(normal(3) < input.m_tolerance)) return;
    hkpCdPoint point(bodyA, bodyB);
    point.m_contact.set(position, normal, normal(3));
    collector.addCdPoint(point);
}

void hkpGskBaseAgent::getClosestPoints(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                       const hkpCollisionInput& input, hkpCdPointCollector& collector)
{
    hkpAgentTimer timer("TtGsk");
    hkpGsk::GetClosestPointInput query;
    query.m_aTb.setMulInverseMul(bodyA.getTransform(), bodyB.getTransform());
    query.m_transformA = &bodyA.getTransform();
    query.m_shapeA = convexOf(bodyA);
    query.m_shapeB = convexOf(bodyB);
    query.m_tolerance = input.m_tolerance;
    hkVector4 normal, position;
    // The kernel receives the tolerance in the query, so a nonzero answer is the only test needed
    // before the point is reported.
    if (hkpGsk::getClosestPointsAndManifold(query, m_cache, normal, position) != 0) return;
    hkpCdPoint point(bodyA, bodyB);
    point.m_contact.set(position, normal, normal(3));
    collector.addCdPoint(point);
}

// Works on the agent's own cache and so warm-starts the next query, but leaves the separating
// plane and its time alone.
bool hkpGskBaseAgent::getClosestPoint(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                      const hkpCollisionInput& input, hkContactPoint& contactOut)
{
    hkVector4 normal, position;
    if (queryGsk(bodyA, bodyA.getTransform(), bodyB, bodyB.getTransform(), m_cache, normal, &position) !=
        hkpGsk::STATUS_OK)
        return false;
    if (!(normal(3) < input.m_tolerance)) return false;
    contactOut.set(position, normal, normal(3));
    return true;
}

void hkpGskBaseAgent::getClosestPointWithTolerance(const hkpCdBody& bodyA, const hkTransform& transformA,
                                                   const hkpCdBody& bodyB, const hkTransform& transformB,
                                                   hkpGskCache& cache, hkVector4& separatingNormalOut)
{
    hkVector4 normal;
    if (queryGsk(bodyA, transformA, bodyB, transformB, cache, normal, nullptr) == hkpGsk::STATUS_OK)
        separatingNormalOut = normal;
    else
        separatingNormalOut.setZero4();
}

void hkpGskBaseAgent::invalidateTim(const hkpCollisionInput&)
{
    m_separatingNormal.setZero4();
    m_timeOfSeparatingNormal = -1.0f;
}

// A plane that was valid at the old time stays valid under the new name of the same moment. Any
// other stamp no longer fits the time line, so the plane is dropped.
void hkpGskBaseAgent::warpTime(hkReal oldTime, hkReal newTime, const hkpCollisionInput& input)
{
    if (m_timeOfSeparatingNormal == oldTime)
        m_timeOfSeparatingNormal = newTime;
    else
        invalidateTim(input);
}

// Gives B's displacement relative to A and a bound on how far rotation can bring the surfaces
// together. Since the normal points from B to A, a positive dot product of normal and displacement
// is an approach.
void hkpGskBaseAgent::calcMotionBound(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                      const hkpProcessCollisionInput& input, hkVector4& linear,
                                      hkReal& angular)
{
    const hkMotionState& a = motionOf(bodyA);
    const hkMotionState& b = motionOf(bodyB);
    const hkReal dt = input.m_stepInfo.m_deltaTime;
    // Scales the swept motion to this step: a sweep over 1/60 s and a step of 1/120 s give 0.5, so
    // half of the displacement and angle count.
    const hkReal sA = dt * a.getSweptTransform().getInvDeltaTime();
    const hkReal sB = dt * b.getSweptTransform().getInvDeltaTime();
    hkVector4 dA, dB;
    dA.setSub4(a.getSweptTransform().centerOfMass1, a.getSweptTransform().centerOfMass0);
    dB.setSub4(b.getSweptTransform().centerOfMass1, b.getSweptTransform().centerOfMass0);
    linear.setMul4(sB, dB);
    linear.subMul4(sA, dA);
    linear.zeroW();
    // A point at distance r from the centre moves at most angle times r. Both bodies are summed
    // regardless of direction, so callers subtract the whole value.
    angular = sA * a.deltaAngle(3) * a.objectRadius + sB * b.deltaAngle(3) * b.objectRadius;
}

// Agent with a manifold

hkpGskfAgent::hkpGskfAgent(const hkpCdBody& bodyA, const hkpCdBody& bodyB, hkpContactMgr* mgr)
    : hkpGskBaseAgent(bodyA, bodyB, mgr)
{
    m_manifold.init();
}

hkpCollisionAgent* hkpGskfAgent::createAgent(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                             const hkpCollisionInput&, hkpContactMgr* mgr)
{
    // The manifold agent dereferences its contact manager in cleanup, so a pair without one gets
    // the base agent, whose processCollision does nothing.
    if (!mgr) return new hkpGskBaseAgent(bodyA, bodyB, nullptr);
    return new hkpGskfAgent(bodyA, bodyB, mgr);
}

// Callers stamp the plane with the step's end time before coming here, so it is passed along with
// the cache and manifold to be brought to the bodies' current transforms.
void hkpGskfAgent::updateManifold(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                  const hkpProcessCollisionInput& input, hkpProcessCollisionOutput& output,
                                  bool noNewPoints)
{
    hkpGskAgentContext context;
    context.m_bodyA = &bodyA;
    context.m_bodyB = &bodyB;
    context.m_input = &input;
    context.m_contactMgr = m_contactMgr;
    context.m_noNewPoints = noNewPoints;
    context.m_aTb.setMulInverseMul(bodyA.getTransform(), bodyB.getTransform());
    context.setCylinders();
    hkpGskManifold::processWithTim(context, m_cache, m_manifold, m_separatingNormal, output);
}

void hkpGskfAgent::processCollision(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                    const hkpProcessCollisionInput& input, hkpProcessCollisionOutput& output)
{
    hkpAgentTimer timer("LtGskAgent", "lt");
    timer.split("StTim");
    // A plane stored at this step's start is valid: move it by the step's motion bound, and skip the
    // query while it stays beyond the tolerance. The moved plane is valid at the step's end.
    if (m_timeOfSeparatingNormal == input.m_stepInfo.m_startTime && m_separatingNormal(3) > input.m_tolerance)
    {
        hkVector4 linear;
        hkReal angular;
        calcMotionBound(bodyA, bodyB, input, linear, angular);
        // From 0.5 with an approach of 0.2 and an angular bound of 0.05 the plane drops to 0.25,
        // still beyond a tolerance of 0.1. Separating motion has a negative dot product and raises
        // the distance.
        m_separatingNormal(3) -= m_separatingNormal.dot3(linear) + angular;
        if (m_separatingNormal(3) > input.m_tolerance)
        {
            m_timeOfSeparatingNormal = input.m_stepInfo.m_endTime;
            return;
        }
    }
    m_timeOfSeparatingNormal = input.m_stepInfo.m_endTime;
    timer.split("StGsk");
    updateManifold(bodyA, bodyB, input, output);
}

void hkpGskfAgent::cleanup(hkpConstraintOwner& constraintOwner)
{
    // The points must go first, while the agent still exists: dropping the reference may destroy
    // it.
    m_manifold.cleanup(*m_contactMgr, constraintOwner);
    removeReference();
}

void hkpGskfAgent::removePoint(hkpContactPointId id)
{
    for (int i = 0; i < m_manifold.m_numContactPoints; ++i)
    {
        if (m_manifold.getContactPoints()[i].m_id == id)
        {
            m_manifold.removePoint(i);
            // Stops at once because the removal changes the array being walked; an unknown id
            // changes nothing.
            return;
        }
    }
}

// Gives the new id to the first point still waiting for one: ids 4, invalid, 7 with newId 9 become
// 4, 9, 7 and the answer is 1.
int hkpGskfAgent::commitPotentialIndex(hkpContactPointId newId)
{
    hkpGskManifold::ContactPoint* points = m_manifold.getContactPoints();
    for (int i = 0; i < m_manifold.m_numContactPoints; ++i)
    {
        if (points[i].m_id == HK_INVALID_CONTACT_POINT)
        {
            points[i].m_id = newId;
            return i;
        }
    }
    return m_manifold.m_numContactPoints;
}

int hkpGskfAgent::createZombieIndex(hkpContactPointId id)
{
    hkpGskManifold::ContactPoint* points = m_manifold.getContactPoints();
    for (int i = 0; i < m_manifold.m_numContactPoints; ++i)
    {
        if (points[i].m_id == id)
        {
            // The point keeps its slot and id but loses its features on both shapes; removePoint
            // is what takes it out of the array.
            points[i].m_dimA = 0;
            points[i].m_dimB = 0;
            return i;
        }
    }
    return m_manifold.m_numContactPoints;
}

void hkpGskfAgent::commitPotential(hkpContactPointId newId)
{
    commitPotentialIndex(newId);
}
void hkpGskfAgent::createZombie(hkpContactPointId id)
{
    createZombieIndex(id);
}

void hkpGskfAgent::fillRecord(hkpCollisionAgentFuncs& record)
{
    hkpFillAgentRecord<hkpGskfAgent, hkpIterativeLinearCastAgent>(record, false);
}

// Uses the same shape pair as the predictive agent's registration, so the two compete for one
// entry.
void hkpGskfAgent::registerAgent(hkpCollisionDispatcher* dispatcher)
{
    hkpCollisionAgentFuncs record;
    fillRecord(record);
    dispatcher->registerCollisionAgent(record, HK_SHAPE_CONVEX, HK_SHAPE_CONVEX);
}

// Predictive agent

hkpCollisionAgent* hkpPredGskfAgent::createAgent(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                                 const hkpCollisionInput&, hkpContactMgr* mgr)
{
    if (!mgr) return new hkpGskBaseAgent(bodyA, bodyB, nullptr);
    return new hkpPredGskfAgent(bodyA, bodyB, mgr);
}

void hkpPredGskfAgent::registerAgent(hkpCollisionDispatcher* dispatcher)
{
    hkpCollisionAgentFuncs record;
    hkpFillAgentRecord<hkpPredGskfAgent, hkpIterativeLinearCastAgent>(record, true);
    dispatcher->registerCollisionAgent(record, HK_SHAPE_CONVEX, HK_SHAPE_CONVEX);
}

// First gets a plane valid at the step's start, then lowers its distance by the motion bound, and
// picks the cheapest sufficient work: nothing, an impact search with a manifold update, a refresh
// of stored points, or a full update.
void hkpPredGskfAgent::processCollision(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                        const hkpProcessCollisionInput& input,
                                        hkpProcessCollisionOutput& output)
{
    hkpAgentTimer timer("TtGsk");
    const hkpCollisionQualityInfo* quality = input.m_collisionQualityInfo;
    // True only with quality info present, which lets the continuous branch below use the pointer
    // without another test.
    const bool continuous = quality && quality->m_useContinuous;
    if (m_timeOfSeparatingNormal != input.m_stepInfo.m_startTime)
    {
        // Without continuous handling only the end pose matters, so a stale plane is simply
        // replaced by a full update there.
        if (!continuous)
        {
            m_timeOfSeparatingNormal = input.m_stepInfo.m_endTime;
            updateManifold(bodyA, bodyB, input, output);
            return;
        }
        // The motion bound counts from the step's start, so the missing plane has to be measured
        // at that pose, taken from the sweep, and not at the bodies' current transforms.
        hkTransform startA, startB;
        motionOf(bodyA).getSweptTransform().calcTransformAtTime(input.m_stepInfo.m_startTime, startA);
        motionOf(bodyB).getSweptTransform().calcTransformAtTime(input.m_stepInfo.m_startTime, startB);
        getClosestPointWithTolerance(bodyA, startA, bodyB, startB, m_cache, m_separatingNormal);
    }
    m_timeOfSeparatingNormal = input.m_stepInfo.m_endTime;

    hkVector4 linear;
    hkReal angular;
    calcMotionBound(bodyA, bodyB, input, linear, angular);
    // A lower bound for the distance at the step's end. It is kept apart from the plane's w,
    // because the limits below still need the distance at the start.
    const hkReal distance = m_separatingNormal(3) - m_separatingNormal.dot3(linear) - angular;
    const hkReal keepDistance = quality ? quality->m_keepDistance : input.m_tolerance;
    if (distance > keepDistance && distance > 0.5f * m_allowedPenetrationDepth)
    {
        m_separatingNormal(3) = distance;
        // A pair this far apart gives up its contacts. The constraint owner is dereferenced only
        // when there are points, so it must be set in that case.
        if (m_manifold.m_numContactPoints) m_manifold.cleanup(*m_contactMgr, *output.m_constraintOwner);
        return;
    }

    if (continuous)
    {
        const hkReal allowed = m_allowedPenetrationDepth;
        // A pair that starts close is measured from where it starts. With an allowed depth of 0.1,
        // factors of 0.5 and 0.1 and a start distance of 0.02, the limit is min(0.05, 0.03) =
        // 0.03; an end bound of 0.01 then triggers the search.
        const hkReal minSeparation =
            hkMath::min2(quality->m_separationLimit * allowed,
                         m_separatingNormal(3) + quality->m_extraSeparationLimit * allowed);
        if (minSeparation > distance)
        {
            hkpPredGsk::Input cast;
            cast.m_bodyA = &bodyA;
            cast.m_bodyB = &bodyB;
            cast.m_input = &input;
            cast.m_contactMgr = m_contactMgr;
            cast.m_linearDisplacement = linear;
            cast.m_minSeparation = minSeparation;
            cast.m_allowedPenetrationDepth = allowed;
            // Same form as the limit above, with its own factors: an absolute target, lowered for
            // pairs that already start near.
            cast.m_toiSeparation =
                hkMath::min2(quality->m_toiSeparationTarget * allowed,
                             m_separatingNormal(3) + quality->m_toiExtraSeparationTarget * allowed);
            // Must run before the manifold update, which needs to know whether an impact was
            // reported: if so, no new points are made for the end pose.
            const bool toiReported = hkpPredGsk::processPredictive(cast, m_cache, m_separatingNormal, output);
            updateManifold(bodyA, bodyB, input, output, toiReported);
            return;
        }
    }

    if (quality && distance > quality->m_manifoldTimThreshold &&
        !(m_cache.m_flags & HK_GSK_CACHE_FLAG_WELDED))
    {
        // The stored points follow the plane without a query (not after a welded step, whose contacts
        // do not follow the stored plane).
        m_separatingNormal(3) = distance;
        hkpGskAgentContext context;
        context.m_bodyA = &bodyA;
        context.m_bodyB = &bodyB;
        context.m_input = &input;
        context.m_contactMgr = m_contactMgr;
        context.m_aTb.setMulInverseMul(bodyA.getTransform(), bodyB.getTransform());
        context.setCylinders();
        // A refresh that loses a point is undone for a full query, which alone makes new points.
        const int numBefore = m_manifold.m_numContactPoints;
        // Remembers where this agent's output begins, so that records written by the refresh can
        // be discarded.
        hkpProcessCdPoint* const firstRecord = output.m_firstFreeContactPoint;
        hkpGskRefreshManifold(context, m_manifold, m_separatingNormal, output);
        if (m_manifold.m_numContactPoints >= numBefore) return;
        // If 4 points went in and 3 are left, the pointer moves back and the full update writes
        // its records over those of the refresh.
        output.m_firstFreeContactPoint = firstRecord;
    }
    // Reached without quality info, at or below the threshold, after a welded step, or when the
    // refresh lost a point.
    updateManifold(bodyA, bodyB, input, output);
}
