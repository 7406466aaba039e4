/*
 * Finds the first contact of body A moving along a straight path towards body B: it asks for
 * closest points, advances A by the gap left along the contact normal and asks again. Both casts
 * open with startCast, which reports points near the start and drops casts that cannot hit, then
 * step a moved copy of A until the gap is small enough or the iterations run out. The member cast
 * uses the agent's own closest points, the static one the dispatcher's, and they differ in the
 * fraction they report.
 */
#include "physics/dispatch/agents/hkpIterativeLinearCastAgent.h"

#include "physics/collide/agent/hkpCdPoint.h"
#include "physics/collide/shape/hkpShape.h"
#include "physics/dispatch/hkpCdPointCollectors.h"
#include "physics/dispatch/hkpCollisionDispatcher.h"

namespace
{
const hkpCollisionAgentConfig s_defaultConfig;

const hkpCollisionAgentConfig& configOf(const hkpLinearCastCollisionInput& input)
{
    return input.m_config ? *input.m_config : s_defaultConfig;
}

void report(const hkpCdBody& bodyA, const hkpCdBody& bodyB, const hkContactPoint& contact,
            hkpCdPointCollector& collector)
{
    hkpCdPoint point(bodyA, bodyB);
    point.copyContact(contact);
    collector.addCdPoint(point);
}

// The first query of both casts, with the tolerance widened by the path length. Answers false when the
// cast ends here; otherwise dist, endDist and the hit.
template<typename Query>
bool startCast(const hkpCdBody& bodyA, const hkpCdBody& bodyB, const hkpLinearCastCollisionInput& input,
               hkpCdPointCollector* startCollector, Query query, hkpCollisionInput& widened,
               hkContactPoint& hit, hkReal& dist, hkReal& endDist)
{
    widened = input;
    // Whatever A can touch during the cast lies within the path length at the start, so the wider
    // query cannot miss it. A tolerance of 0.1 and a path of 5 search out to 5.1.
    widened.m_tolerance = input.m_tolerance + input.m_cachedPathLength;
    hkpSimpleClosestContactCollector closest;
    query(bodyA, bodyB, widened, closest);
    if (!closest.hasHit()) return false;
    hit = closest.m_hitPoint;
    dist = hit.getDistance();
    // Points found only through the widening are not start points. This runs before the rejections
    // below, so a cast that goes nowhere still reports them.
    if (dist < input.m_tolerance && startCollector) report(bodyA, bodyB, hit, *startCollector);
    const hkReal projected = input.m_path.dot3(hit.getNormal());
    // A negative projected means that A moves against the normal, towards B. With dist 2, a
    // projected of -4 gives -2 and the plane is crossed; -1 gives 1 and the cast ends.
    endDist = dist + projected;
    if (endDist > 0.0f) return false;
    // Movement into B has to exceed the allowed extra penetration. With an allowance of zero or
    // more this also leaves projected negative, so the callers never divide by zero.
    if (projected + input.m_maxExtraPenetration >= 0.0f) return false;
    return true;
}
} // namespace

void hkpIterativeLinearCastAgent::castStep(const hkContactPoint& contact, hkReal fraction,
                                           hkContactPoint& out)
{
    out.set(contact.getPosition(), contact.getNormal(), fraction);
}

void hkpIterativeLinearCastAgent::linearCast(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                             const hkpLinearCastCollisionInput& input,
                                             hkpCdPointCollector& collector,
                                             hkpCdPointCollector* startCollector)
{
    auto query = [this](const hkpCdBody& a, const hkpCdBody& b, const hkpCollisionInput& in,
                        hkpCdPointCollector& c) { getClosestPoints(a, b, in, c); };
    hkpCollisionInput widened;
    hkContactPoint hit;
    hkReal dist, endDist;
    if (!startCast(bodyA, bodyB, input, startCollector, query, widened, hit, dist, endDist)) return;

    const hkpCollisionAgentConfig& config = configOf(input);
    hkContactPoint result;
    if (dist <= config.m_iterativeLinearCastEarlyOutDistance)
    {
        hkReal fraction = 0.0f;
        // Bodies that touch or overlap at the start hit at fraction 0; a small positive gap still
        // gets its share of the path.
        if (dist > 0.0f)
        {
            fraction = dist / (dist - endDist);
            if (fraction > collector.m_earlyOutDistance) return;
        }
        castStep(hit, fraction, result);
        report(bodyA, bodyB, result, collector);
        return;
    }

    hkReal fraction = dist / (dist - endDist);
    castStep(hit, fraction, result);
    hkTransform movedA = bodyA.getTransform();
    hkpCdBody moved(&bodyA, bodyA.getShape(), HK_INVALID_SHAPE_KEY);
    // The loop only rewrites movedA and does not call setTransform again, so moved has to see
    // those changes through this pointer.
    moved.setTransform(&movedA);
    for (int i = 0; i < config.m_iterativeLinearCastMaxIterations; ++i)
    {
        movedA.getTranslation().setAddMul4(bodyA.getTransform().getTranslation(), input.m_path, fraction);
        hkpSimpleClosestContactCollector closest;
        getClosestPoints(moved, bodyB, widened, closest);
        if (!closest.hasHit()) return;
        const hkContactPoint& step = closest.m_hitPoint;
        const hkReal projected = input.m_path.dot3(step.getNormal());
        if (projected >= 0.0f) return;
        const hkReal newDist = step.getDistance();
        // Tests, before dividing, whether the new fraction would pass 1. With fraction 0.5 and
        // projected -4, a newDist of 1 gives 3 against 4 and the fraction becomes 0.75; a newDist
        // of 3 gives 5, so the path ends before contact.
        if (fraction * -projected + newDist > -projected) return;
        fraction += newDist / -projected;
        if (fraction > collector.m_earlyOutDistance) return;
        castStep(step, fraction, result);
        if (newDist <= config.m_iterativeLinearCastEarlyOutDistance) break;
    }
    // Names the caller's bodyA, since moved and its transform end with this call. When the
    // iterations run out, the latest estimate is reported.
    report(bodyA, bodyB, result, collector);
}

void hkpIterativeLinearCastAgent::staticLinearCast(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                                   const hkpLinearCastCollisionInput& input,
                                                   hkpCdPointCollector& collector,
                                                   hkpCdPointCollector* startCollector)
{
    const hkpGetClosestPointsFunc closestPoints =
        input.m_dispatcher
            ->getCollisionAgentFuncs(bodyA.getShape()->getType(), bodyB.getShape()->getType(), false)
            .m_getClosestPointFunc;
    hkpCollisionInput widened;
    hkContactPoint hit;
    hkReal dist, endDist;
    if (!startCast(bodyA, bodyB, input, startCollector, closestPoints, widened, hit, dist, endDist)) return;

    const hkpCollisionAgentConfig& config = configOf(input);
    hkContactPoint result;
    if (dist <= config.m_iterativeLinearCastEarlyOutDistance)
    {
        // Unlike the member cast, a small positive gap is not turned into a fraction here.
        if (0.0f > collector.m_earlyOutDistance) return;
        castStep(hit, 0.0f, result);
        report(bodyA, bodyB, result, collector);
        return;
    }

    hkReal fraction = dist / (dist - endDist);
    castStep(hit, fraction, result);
    hkTransform movedA = bodyA.getTransform();
    hkpCdBody moved(&bodyA, bodyA.getShape(), HK_INVALID_SHAPE_KEY);
    moved.setTransform(&movedA);
    for (int i = 0; i < config.m_iterativeLinearCastMaxIterations; ++i)
    {
        // Kept because fraction moves on before castStep runs. A query placed at 0.5 that advances
        // to 0.75 records 0.5, the place where its position and normal were measured.
        const hkReal placedAt = fraction;
        movedA.getTranslation().setAddMul4(bodyA.getTransform().getTranslation(), input.m_path, placedAt);
        hkpSimpleClosestContactCollector closest;
        closestPoints(moved, bodyB, widened, closest);
        if (!closest.hasHit()) return;
        const hkContactPoint& step = closest.m_hitPoint;
        const hkReal projected = input.m_path.dot3(step.getNormal());
        if (projected >= 0.0f) return;
        const hkReal newDist = step.getDistance();
        if (fraction * -projected + newDist > -projected) return;
        fraction += newDist / -projected;
        if (fraction > collector.m_earlyOutDistance) return;
        castStep(step, placedAt, result);
        if (newDist <= config.m_iterativeLinearCastEarlyOutDistance) break;
    }
    report(bodyA, bodyB, result, collector);
}
