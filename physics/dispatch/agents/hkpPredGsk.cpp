#include "physics/dispatch/agents/hkpPredGsk.h"

#include "physics/base/math/hkMotionState.h"
#include "physics/collide/agent/hkpCdBody.h"
#include "physics/collide/agent/hkpCollidable.h"
#include "physics/dispatch/agents/hkpGskAgents.h"

namespace
{
const hkReal kVelocityEstimateFactor = 1.2f;
const hkReal kMinRegulaFalsi = 0.1f;
const hkReal kMaxRegulaFalsi = 0.9f;

// One body's motion over the step as the search reads it.
struct BodyMotion
{
    const hkMotionState* m_motion;
    hkVector4 m_angularBound;    // rotation over the whole step (axis times angle)
    hkVector4 m_angularVelocity; // per second
    hkVector4 m_linearVelocity;  // per second
    hkReal m_maxExtent;
};

void readMotion(const hkpCdBody& body, const hkpProcessCollisionInput& input, BodyMotion& out)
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

hkReal rotationalBound(const BodyMotion& m, const hkVector4& n)
{
    hkVector4 c;
    c.setCross(m.m_angularBound, n);
    return c.length3() * m.m_maxExtent;
}

// The pair at fraction t of the step: world normal with distance, and the contact position on B.
struct Probe
{
    hkReal m_t;
    hkVector4 m_normal;
    hkVector4 m_position;
};

bool evaluate(const hkpPredGsk::Input& in, const BodyMotion& a, const BodyMotion& b, hkpGskCache& cache,
              hkReal t, Probe& out)
{
    const hkReal time = in.m_input->m_stepInfo.m_startTime + t * in.m_input->m_stepInfo.m_deltaTime;
    hkTransform wTa, wTb;
    a.m_motion->getSweptTransform().calcTransformAtTime(time, wTa);
    b.m_motion->getSweptTransform().calcTransformAtTime(time, wTb);
    out.m_t = t;
    return hkpGskBaseAgent::queryGsk(*in.m_bodyA, wTa, *in.m_bodyB, wTb, cache, out.m_normal,
                                     &out.m_position) == 0;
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
} // namespace

hkReal hkpPredGsk::conservativeDistance(hkReal rotationalA, hkReal linearAlongNormal, hkReal rotationalB)
{
    const hkReal f =
        rotationalA <= 0.0f ? kVelocityEstimateFactor * rotationalA : rotationalA / kVelocityEstimateFactor;
    const hkReal g =
        rotationalB >= 0.0f ? kVelocityEstimateFactor * rotationalB : rotationalB / kVelocityEstimateFactor;
    return f - linearAlongNormal - g;
}

bool hkpPredGsk::processPredictive(const Input& in, hkpGskCache& cache, const hkVector4& separatingNormal,
                                   hkpProcessCollisionOutput& output, Statistics* statistics)
{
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
    while (current.m_normal(3) > target + allowed)
    {
        // A search that creeps (rotation dominating, minimal steps) reports where it stands: an earlier
        // event is safe, a missed one lets the bodies pass.
        if (++stats.m_numAdvanceSteps > MAX_ADVANCE_STEPS) break;
        const hkReal remaining = 1.0f - current.m_t;
        if (remaining <= 0.0f) return false;
        const hkReal bound = rotationalBound(a, current.m_normal) + rotationalBound(b, current.m_normal) +
                             in.m_linearDisplacement.dot3(current.m_normal);
        const hkReal d = current.m_normal(3);
        if (bound <= 0.0f || d - bound * remaining > in.m_minSeparation) return false;
        hkReal f = (d - target) / bound;
        if (current.m_t + f >= 1.0f) return false;
        f = hkMath::max2(f, minStepFraction);
        previous = current;
        if (!evaluate(in, a, b, cache, hkMath::min2(current.m_t + f, 1.0f), current)) return false;
        probed = true;
    }
    if (!probed)
    {
        // Already within the band at the step's start.
        if (!evaluate(in, a, b, cache, 0.0f, current)) return false;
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
            if (!evaluate(in, a, b, cache, outside.m_t + f * (inside.m_t - outside.m_t), probe)) break;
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

    const hkReal minOffset = minStepFraction * step.m_deltaTime;
    const hkReal toi = step.m_startTime + hkMath::max2(current.m_t * step.m_deltaTime, minOffset);
    if (!(toi < output.m_toi.m_time) || !(toi < step.m_endTime - minOffset)) return false;

    hkContactPoint contact;
    contact.set(current.m_position, current.m_normal, current.m_normal(3));
    hkVector4 velocityA, velocityB, relative;
    pointVelocity(a, toi, current.m_position, velocityA);
    pointVelocity(b, toi, current.m_position, velocityB);
    relative.setSub4(velocityA, velocityB);
    hkReal separatingVelocity = relative.dot3(current.m_normal);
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
