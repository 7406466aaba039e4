#include "physics/dispatch/agents/hkpPredGsk.h"

#include "physics/base/math/hkMotionState.h"
#include "physics/base/memory/hkThreadMemory.h"
#include "physics/base/monitor/hkMonitorStream.h"
#include "physics/collide/agent/hkpCdBody.h"
#include "physics/collide/agent/hkpCollidable.h"
#include "physics/collide/shape/hkpConvexShape.h"
#include "physics/dispatch/agents/hkpGskAgents.h"
#include "physics/dispatch/agents/hkpGskFaceContact.h"
#include "physics/dispatch/agents/hkpGskManifoldProcess.h"

namespace
{
const hkReal kVelocityEstimateFactor = 1.2f;
const hkReal kMinRegulaFalsi = 0.1f;
const hkReal kMaxRegulaFalsi = 0.9f;

} // namespace

void hkpPredGsk::readMotion(const hkpCdBody& body, const hkpProcessCollisionInput& input, BodyMotion& out)
{
    out.m_motion = static_cast<const hkMotionState*>(body.getMotionState());
    const hkSweptTransform& sweep = out.m_motion->getSweptTransform();
    const hkReal invDt = sweep.getInvDeltaTime();
    const hkReal dt = input.m_stepInfo.m_deltaTime;
    out.m_linearVelocity.setSub4(sweep.centerOfMass1, sweep.centerOfMass0);
    out.m_linearVelocity.mul4(invDt);
    out.m_linearVelocity.zeroW();
    if (input.m_toiMotionReader)
    {
        hkpToiMotion m;
        input.m_toiMotionReader->getToiMotion(*body.getRootCollidable(), m);
        out.m_angularVelocity = m.m_angularVelocity;
        out.m_angularBound.setMul4(dt * m.m_angularFactor, m.m_angularVelocity);
        out.m_maxExtent = m.m_maxExtentRadius;
    }
    else
    {
        out.m_angularVelocity.setMul4(invDt, out.m_motion->deltaAngle);
        out.m_angularBound.setMul4(dt * invDt, out.m_motion->deltaAngle);
        out.m_maxExtent = out.m_motion->objectRadius;
    }
    out.m_angularVelocity.zeroW();
    out.m_angularBound.zeroW();
}

namespace
{
using hkpPredGsk::BodyMotion;
using hkpPredGsk::Probe;

HK_FORCE_INLINE bool evaluate(const hkpPredGsk::Input& in, hkpGskCache& cache, hkReal t, Probe& out)
{
    out.m_t = t;
    return hkpPredGsk::castAtTime(in, cache, t, out.m_normal, out.m_position);
}

// The velocity of a body's point at the time of the event.
void pointVelocity(const BodyMotion& m, hkReal time, const hkVector4& point, hkVector4& out)
{
    hkTransform t;
    m.m_motion->getSweptTransform().calcTransformAtTime(time, t);
    hkVector4 com, arm;
    com.setTransformedPos(t, m.m_motion->getSweptTransform().centerOfMassLocal);
    arm.setSub4(point, com);
    out.setCross(m.m_angularVelocity, arm);
    out.add4(m.m_linearVelocity);
}

// Rotation bounds of the vertex search: the pose between the sweep's ends turns at up to this factor of
// its mean rate, and turns unevenly; the acceleration bound of a steady spin is widened to cover that.
const hkReal kAccelerationFactor = 1.5f;
// An advancement step shorter than this fraction of the step, under a rotation that outweighs the linear
// approach, hands over to the vertex search.
const hkReal kVertexSearchFraction = 0.2f;

// A rotational rate pushed 20 % towards approach (the mean spin over the step stands for a varying one).
HK_FORCE_INLINE hkReal towardsApproach(hkReal rate)
{
    return rate <= 0.0f ? kVelocityEstimateFactor * rate : rate / kVelocityEstimateFactor;
}

} // namespace

hkpPredGsk::VertexSearch::VertexSearch(const Input& in, const BodyMotion& a, const BodyMotion& b,
                                       hkReal threshold, hkReal allowed, hkReal minStep)
    : m_in(in), m_a(a), m_b(b), m_threshold(threshold), m_allowed(allowed), m_minStep(minStep)
{
    const hkpConvexShape* shapeB = static_cast<const hkpConvexShape*>(in.m_bodyB->getShape());
    m_num = shapeB->getNumCollisionSpheres();
    m_bytes = hkThreadMemory::getStackReservation(int(sizeof(hkVector4)) * (m_num + 1));
    m_spheres = static_cast<hkVector4*>(hkThreadMemory::getInstance().allocateStack(m_bytes));
    shapeB->getCollisionSpheres(m_spheres);
    m_speedSq = in.m_linearDisplacement.lengthSquared3();
    m_spinA = a.m_angularBound.length3();
    m_spinB = b.m_angularBound.length3();
    m_invSpinSquared = 1.0f / hkMath::max2(m_spinA * m_spinA + m_spinB * m_spinB, HK_REAL_EPSILON);
}

hkpPredGsk::VertexSearch::~VertexSearch()
{
    hkThreadMemory::getInstance().deallocateStack(m_spheres);
}

hkReal hkpPredGsk::VertexSearch::vertexTimeOfImpact(const Probe& probe, int& numSteps)
{
    // The plane in A's frame: nLocal . x = offsetLocal.
    hkTransform wTa, wTb;
    transformsAt(probe.m_t, wTa, wTb);
    hkVector4 nLocal;
    nLocal.setRotatedInverseDir(wTa.getRotation(), probe.m_normal);
    nLocal.zeroW();
    const hkReal offset = probe.m_normal.dot3(probe.m_position) + probe.m_normal(3);
    const hkReal offsetLocal = offset - probe.m_normal.dot3(wTa.getTranslation());

    int numActive = m_num;
    hkReal t = probe.m_t, previousT = t;
    hkReal best = 1.0f;
    for (int iteration = 0; iteration < MAX_VERTEX_STEPS; ++iteration, ++numSteps)
    {
        Frame frame;
        calcTimeOfImpact(t, nLocal, offsetLocal, frame);
        const hkReal remaining = best - t;
        hkReal step = remaining;
        for (int i = 0; i < numActive;)
        {
            hkReal rate, acceleration;
            const hkReal d = distance(frame, m_spheres[i], &rate, &acceleration, remaining);
            if (d <= 0.0f)
            {
                // Within the threshold: at once on the first frame, else between the last two.
                if (t == probe.m_t) return t;
                const hkReal crossing = refineTimeOfImpact(i, nLocal, offsetLocal, previousT, t);
                if (crossing < best) best = crossing;
                ++i;
                continue;
            }
            const hkReal safe = safeStep(d, rate, acceleration);
            if (safe >= remaining)
            {
                // Cannot reach the threshold before the best time: settled for this search.
                --numActive;
                hkVector4 swap = m_spheres[i];
                m_spheres[i] = m_spheres[numActive];
                m_spheres[numActive] = swap;
                continue;
            }
            if (safe < step) step = safe;
            ++i;
        }
        if (best < t || numActive == 0) return best;
        const hkReal next = t + hkMath::max2(step, m_minStep);
        if (!(next > t) || next >= best) return best;
        previousT = t;
        t = next;
    }
    // Out of steps: the time reached is still safe.
    return hkMath::min2(t, best);
}

void hkpPredGsk::VertexSearch::transformsAt(hkReal t, hkTransform& wTa, hkTransform& wTb) const
{
    const hkReal time = m_in.m_input->m_stepInfo.m_startTime + t * m_in.m_input->m_stepInfo.m_deltaTime;
    m_a.m_motion->getSweptTransform().calcTransformAtTime(time, wTa);
    m_b.m_motion->getSweptTransform().calcTransformAtTime(time, wTb);
}

void hkpPredGsk::VertexSearch::calcTimeOfImpact(hkReal t, const hkVector4& nLocal, hkReal offsetLocal,
                                                Frame& f) const
{
    hkTransform wTa;
    transformsAt(t, wTa, f.m_wTb);
    f.m_normal.setRotatedDir(wTa.getRotation(), nLocal);
    f.m_normal.zeroW();
    f.m_offset = offsetLocal + f.m_normal.dot3(wTa.getTranslation());
    f.m_comA.setTransformedPos(wTa, m_a.m_motion->getSweptTransform().centerOfMassLocal);
    f.m_comB.setTransformedPos(f.m_wTb, m_b.m_motion->getSweptTransform().centerOfMassLocal);
    hkVector4 between;
    between.setSub4(f.m_comA, f.m_comB);
    f.m_comDistance = between.length3();
}

hkReal hkpPredGsk::VertexSearch::distance(const Frame& f, const hkVector4& sphere, hkReal* rate,
                                          hkReal* acceleration, hkReal remaining) const
{
    hkVector4 v;
    v.setTransformedPos(f.m_wTb, sphere);
    const hkReal d = f.m_offset - f.m_normal.dot3(v) - sphere(3) - m_threshold;
    if (!rate) return d;
    hkVector4 fromA, fromB, spinA, spinB;
    fromA.setSub4(f.m_comA, v);
    fromB.setSub4(v, f.m_comB);
    spinA.setCross(m_a.m_angularBound, f.m_normal);
    spinB.setCross(m_b.m_angularBound, f.m_normal);
    *rate = -m_in.m_linearDisplacement.dot3(f.m_normal) + towardsApproach(spinA.dot3(fromA)) +
            towardsApproach(spinB.dot3(fromB));
    const hkReal speed = hkMath::sqrt(m_speedSq);
    const hkReal armB = fromB.length3();
    const hkReal armA = fromA.length3() + remaining * (speed + m_spinB * armB);
    *acceleration = kAccelerationFactor * (2.0f * m_spinA * speed + m_spinA * m_spinA * armA +
                                           2.0f * m_spinA * m_spinB * armB + m_spinB * m_spinB * armB);
    return d;
}

hkReal hkpPredGsk::VertexSearch::safeStep(hkReal d, hkReal rate, hkReal acceleration)
{
    const hkReal denominator = hkMath::sqrt(rate * rate + 2.0f * acceleration * d) - rate;
    return denominator > HK_REAL_EPSILON * d ? 2.0f * d / denominator : HK_REAL_MAX;
}

hkReal hkpPredGsk::VertexSearch::refineTimeOfImpact(int sphere, const hkVector4& nLocal, hkReal offsetLocal,
                                                    hkReal t0, hkReal t1) const
{
    Frame f;
    calcTimeOfImpact(t0, nLocal, offsetLocal, f);
    hkReal d0 = distance(f, m_spheres[sphere], nullptr, nullptr, 0.0f);
    calcTimeOfImpact(t1, nLocal, offsetLocal, f);
    hkReal d1 = distance(f, m_spheres[sphere], nullptr, nullptr, 0.0f);
    const hkReal close = 0.25f * m_allowed;
    for (int i = 0; i < MAX_REFINE_ITERATIONS; ++i)
    {
        if (d0 <= 0.0f || d1 - d0 > -close) break;
        hkReal fraction = d0 / (d0 - d1);
        if ((i & 1) == 0) fraction = hkMath::clamp(fraction, kMinRegulaFalsi, kMaxRegulaFalsi);
        const hkReal t = fraction * t1 + (1.0f - fraction) * t0;
        calcTimeOfImpact(t, nLocal, offsetLocal, f);
        const hkReal d = distance(f, m_spheres[sphere], nullptr, nullptr, 0.0f);
        if (hkMath::fabs(d) < close) return t;
        if (d >= 0.0f)
        {
            t0 = t;
            d0 = d;
        }
        else
        {
            t1 = t;
            d1 = d;
        }
    }
    return t0;
}

hkReal hkpPredGsk::distanceAlongNormal(hkReal rotationalA, hkReal linearAlongNormal, hkReal rotationalB)
{
    return rotationalA - linearAlongNormal - rotationalB;
}

bool hkpPredGsk::castAtTime(const Input& in, hkpGskCache& cache, hkReal t, hkVector4& normalOut,
                            hkVector4& positionOut)
{
    const hkReal time = in.m_input->m_stepInfo.m_startTime + t * in.m_input->m_stepInfo.m_deltaTime;
    hkTransform wTa, wTb;
    static_cast<const hkMotionState*>(in.m_bodyA->getMotionState())
        ->getSweptTransform()
        .calcTransformAtTime(time, wTa);
    static_cast<const hkMotionState*>(in.m_bodyB->getMotionState())
        ->getSweptTransform()
        .calcTransformAtTime(time, wTb);
    return hkpGskBaseAgent::queryGsk(*in.m_bodyA, wTa, *in.m_bodyB, wTb, cache, normalOut, &positionOut) == 0;
}
namespace
{
// One run of the vertex search, out of line: the advancement loop stays small for the common pair.
__attribute__((noinline)) hkReal searchVertices(const hkpPredGsk::Input& in, const BodyMotion& a,
                                                const BodyMotion& b, hkReal target, hkReal allowed,
                                                hkReal minStep, const Probe& probe,
                                                hkpPredGsk::Statistics& stats)
{
    ++stats.m_numVertexSearches;
    hkpPredGsk::VertexSearch search(in, a, b, target, allowed, minStep);
    return search.vertexTimeOfImpact(probe, stats.m_numVertexSteps);
}
} // namespace

hkReal hkpPredGsk::conservativeDistance(hkReal rotationalA, hkReal linearAlongNormal, hkReal rotationalB)
{
    const hkReal f =
        rotationalA <= 0.0f ? kVelocityEstimateFactor * rotationalA : rotationalA / kVelocityEstimateFactor;
    const hkReal g =
        rotationalB >= 0.0f ? kVelocityEstimateFactor * rotationalB : rotationalB / kVelocityEstimateFactor;
    return f - linearAlongNormal - g;
}

namespace
{
// The search, with or without the hand-over to the vertex search when rotation dominates.
template<bool kVertexSearch>
bool processPredictiveWith(const hkpPredGsk::Input& in, hkpGskCache& cache, const hkVector4& separatingNormal,
                           hkpProcessCollisionOutput& output, hkpPredGsk::Statistics* statistics)
{
    using namespace hkpPredGsk;
    const hkpProcessCollisionInput& input = *in.m_input;
    const hkpCollisionQualityInfo& quality = *input.m_collisionQualityInfo;
    const hkpStepInfo& step = input.m_stepInfo;
    const hkReal minStepFraction =
        hkMath::max2(quality.m_safeTimeAbsolute, step.m_deltaTime * quality.m_safeTimeRelative) *
        step.m_invDeltaTime;
    const hkReal allowed = quality.m_toiTolerance * hkMath::fabs(in.m_allowedPenetrationDepth);
    const hkReal target = in.m_toiSeparation;
    Statistics localStatistics;
    Statistics& stats = statistics ? *statistics : localStatistics;

    BodyMotion a, b;
    readMotion(*in.m_bodyA, input, a);
    readMotion(*in.m_bodyB, input, b);

    // Conservative advancement: a step never passes the target distance under the approach bound.
    Probe current;
    current.m_t = 0.0f;
    current.m_normal = separatingNormal;
    current.m_position.setZero4();
    Probe previous = current;
    bool probed = false;
    hkReal reachFraction = 0.0f;
    int vertexSearchesLeft = kVertexSearch ? int(MAX_VERTEX_SEARCHES) : 0;
    while (current.m_normal(3) > target + allowed)
    {
        // A search that creeps (rotation dominating, minimal steps) reports where it stands: an earlier
        // event is safe, a missed one lets the bodies pass.
        if (++stats.m_numAdvanceSteps > MAX_ADVANCE_STEPS) break;
        const hkReal remaining = 1.0f - current.m_t;
        if (remaining <= 0.0f) return false;
        const hkReal rotational = calcRotationalApproach(a, b, current.m_normal);
        const hkReal linear = in.m_linearDisplacement.dot3(current.m_normal);
        const hkReal bound = rotational + linear;
        const hkReal d = current.m_normal(3);
        if (bound <= 0.0f || d - bound * remaining > in.m_minSeparation) return false;
        hkReal f = (d - target) / bound;
        if (f < kVertexSearchFraction && probed && rotational > linear && vertexSearchesLeft > 0)
        {
            // Rotation dominates and the steps shrink: bound each of B's vertices against A's plane.
            const hkReal ahead =
                searchVertices(in, a, b, target, allowed, minStepFraction, current, stats) - current.m_t;
            // A search that hardly helps is not repeated.
            vertexSearchesLeft = ahead < 2.0f * f ? 0 : vertexSearchesLeft - 1;
            if (ahead > f) f = ahead;
        }
        if (current.m_t + f >= 1.0f) return false;
        if (f < minStepFraction && linear >= rotational)
        {
            // The bodies close mostly along the normal, and the bound reaches the target within less
            // than the minimal step. A step raised to the minimum could carry them through a thin shape
            // (a triangle, a thin wall), and the next probe would see them from its far side, apart: the
            // event is placed where the bound reaches the target, never later than the contact.
            reachFraction = f;
            break;
        }
        f = hkMath::max2(f, minStepFraction);
        previous = current;
        if (!evaluate(in, cache, hkMath::min2(current.m_t + f, 1.0f), current)) return false;
        probed = true;
    }
    if (!probed)
    {
        // Already within the band at the step's start, or about to reach it.
        if (!evaluate(in, cache, current.m_t, current)) return false;
        previous = current;
    }
    if (reachFraction > 0.0f)
    {
        current.m_t += reachFraction;
        previous = current;
    }

    // Regula falsi between the last probe outside the band and the first inside it.
    if (probed && current.m_normal(3) < target - allowed)
    {
        Probe outside = previous, inside = current;
        for (int i = 0; i < MAX_REFINE_ITERATIONS; ++i)
        {
            ++stats.m_numRefineSteps;
            const hkReal d0 = outside.m_normal(3), d1 = inside.m_normal(3);
            hkReal f = d1 < d0 ? (d0 - target) / (d0 - d1) : 0.5f;
            f = hkMath::clamp(f, kMinRegulaFalsi, kMaxRegulaFalsi);
            Probe probe;
            if (!evaluate(in, cache, outside.m_t + f * (inside.m_t - outside.m_t), probe)) break;
            if (probe.m_normal(3) >= target)
                outside = probe;
            else
                inside = probe;
            if (hkMath::fabs(probe.m_normal(3) - target) < allowed) break;
        }
        // Never later than the contact: the event takes the last time known to be outside the band's
        // lower edge, unless the refined probe landed inside the band.
        previous = outside;
        current = (hkMath::fabs(inside.m_normal(3) - target) < allowed) ? inside : outside;
    }

    // An event keeps the absolute safe time from both ends of the step, so that handling it always
    // advances time. The step's minimal fraction would leave the last fortieth of the step to the next
    // one, whose start then finds a fast body that far inside the other, or through a thin shape.
    const hkReal minOffset = hkMath::min2(quality.m_safeTimeAbsolute, 0.5f * step.m_deltaTime);
    const hkReal toi = step.m_startTime + hkMath::max2(current.m_t * step.m_deltaTime, minOffset);
    if (!(toi < output.m_toi.m_time) || !(toi < step.m_endTime - minOffset)) return false;

    // A triangle's welding turns the event's normal on a flat shared edge; a contact it rejects is
    // dropped when the quality record asks so.
    hkVector4 normal = current.m_normal;
    {
        hkTransform wTa, wTb;
        a.m_motion->getSweptTransform().calcTransformAtTime(toi, wTa);
        b.m_motion->getSweptTransform().calcTransformAtTime(toi, wTb);
        if (hkpGskWeldNormal(*in.m_bodyA, wTa, *in.m_bodyB, wTb, cache, current.m_position, normal) ==
                hkpConvexShape::WELD_RESULT_REJECT_CONTACT_POINT &&
            quality.m_enableToiWeldRejection)
            return false;
    }
    // Two flat faces meet along their whole contact: one impulse at the corner the query found would turn
    // the body about that corner and let the others go on; under the moving bodies' centre of mass it
    // stops them all. The corner's own velocity stands for the approach.
    hkVector4 position = current.m_position;
    if (hkpGskFaceContact::hasFaces(*in.m_bodyA, *in.m_bodyB))
    {
        hkTransform wTa, wTb;
        const hkSweptTransform& sweepA = a.m_motion->getSweptTransform();
        const hkSweptTransform& sweepB = b.m_motion->getSweptTransform();
        sweepA.calcTransformAtTime(toi, wTa);
        sweepB.calcTransformAtTime(toi, wTb);
        hkVector4 target, centre;
        target.setZero4();
        int numMoving = 0;
        const hkSweptTransform* sweeps[2] = {&sweepA, &sweepB};
        for (const hkSweptTransform* sweep : sweeps)
        {
            if (!(sweep->getInvDeltaTime() > 0.0f)) continue;
            sweep->calcInterpolatedCenter(sweep->getInterpolationValue(toi), centre);
            target.add4(centre);
            ++numMoving;
        }
        if (numMoving == 0) target = current.m_position;
        if (numMoving == 2) target.mul4(0.5f);
        target.zeroW();
        if (hkpGskFaceContact::calcImpactPoint(*in.m_bodyA, wTa, *in.m_bodyB, wTb, normal, input.m_tolerance,
                                               target, centre))
            position = centre;
    }
    hkContactPoint contact;
    contact.set(position, normal, normal(3));
    hkVector4 velocityA, velocityB, relative;
    pointVelocity(a, toi, current.m_position, velocityA);
    pointVelocity(b, toi, current.m_position, velocityB);
    relative.setSub4(velocityA, velocityB);
    hkReal separatingVelocity = relative.dot3(normal);
    const hkReal dtProbes = (current.m_t - previous.m_t) * step.m_deltaTime;
    if (dtProbes > 0.0f)
    {
        const hkReal measured = (current.m_normal(3) - previous.m_normal(3)) / dtProbes;
        if (measured < separatingVelocity)
        {
            if (measured <= kVelocityEstimateFactor * separatingVelocity)
            {
                hkVector4 armA, armB;
                armA.setCross(a.m_angularBound, current.m_normal);
                armB.setCross(b.m_angularBound, current.m_normal);
                const hkReal linearAlong =
                    in.m_linearDisplacement.dot3(current.m_normal) * (1.0f - current.m_t);
                if (conservativeDistance(-armA.length3() * a.m_maxExtent, linearAlong,
                                         armB.length3() * b.m_maxExtent) +
                        current.m_normal(3) >
                    0.0f)
                    separatingVelocity = 0.0f;
            }
            else
            {
                separatingVelocity = measured;
            }
        }
    }

    hkpToiProperties properties;
    if (in.m_contactMgr->addToi(*in.m_bodyA, *in.m_bodyB, input, output, toi, contact, separatingVelocity,
                                &cache, properties) != HK_SUCCESS)
        return false;
    if (output.m_toi.isValid() && output.m_toi.m_contactMgr)
        output.m_toi.m_contactMgr->removeToi(*output.m_constraintOwner, output.m_toi.m_properties);
    output.m_toi.m_time = toi;
    output.m_toi.m_contactPoint = contact;
    output.m_toi.m_separatingVelocity = separatingVelocity;
    output.m_toi.m_contactMgr = in.m_contactMgr;
    output.m_toi.m_gskCache = cache;
    output.m_toi.m_properties = properties;
    return true;
}
} // namespace

bool hkpPredGsk::processPredictive(const Input& in, hkpGskCache& cache, const hkVector4& separatingNormal,
                                   hkpProcessCollisionOutput& output, Statistics* statistics)
{
    return processPredictiveWith<true>(in, cache, separatingNormal, output, statistics);
}

bool hkpPredGsk::processPredictive(const Input& in, hkpGskCache& cache, const hkVector4& separatingNormal,
                                   hkpProcessCollisionOutput& output, AdvanceOnly, Statistics* statistics)
{
    return processPredictiveWith<false>(in, cache, separatingNormal, output, statistics);
}
