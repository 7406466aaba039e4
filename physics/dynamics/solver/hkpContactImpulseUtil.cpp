#include "physics/dynamics/solver/hkpContactImpulseUtil.h"

#include "physics/base/math/hkUFloat8.h"
#include "physics/constraint/data/hkpConstraintCallbackRequest.h"
#include "physics/dispatch/agents/hkpContactPatch.h"
#include "physics/dynamics/motion/hkpMotion.h"

namespace
{
using namespace hkpSimpleConstraintContactSolver;

void readAccumulator(const hkpVelocityAccumulator& acc, const hkVector4& point, hkpSimpleContactBody& body,
                     hkpSimpleContactVelocities& vel)
{
    body.m_offset.setSub4(point, acc.m_centerOfMass);
    body.m_offset.zeroW();
    body.m_invMass = acc.m_invMasses(3);
    vel.m_linear = acc.m_linearVelocity;
    hkMatrix3 diagonal;
    diagonal.setDiagonal(acc.m_invMasses(0), acc.m_invMasses(1), acc.m_invMasses(2));
    if (acc.m_identityFrame)
    {
        vel.m_angular = acc.m_angularVelocity;
        body.m_invInertiaWorld = diagonal;
    }
    else
    {
        // world = worldToBody^T x body; I_world = worldToBody^T D worldToBody.
        vel.m_angular.setRotatedInverseDir(acc.m_worldToBody, acc.m_angularVelocity);
        hkMatrix3 bodyToWorld, tmp;
        bodyToWorld.setTranspose(acc.m_worldToBody);
        tmp.setMul(bodyToWorld, diagonal);
        body.m_invInertiaWorld.setMul(tmp, acc.m_worldToBody);
    }
}

void writeAccumulator(hkpVelocityAccumulator& acc, const hkpSimpleContactVelocities& vel, hkpMotion* motion)
{
    acc.m_linearVelocity = vel.m_linear;
    if (acc.m_identityFrame)
        acc.m_angularVelocity = vel.m_angular;
    else
    {
        acc.m_angularVelocity.setRotatedDir(acc.m_worldToBody, vel.m_angular);
        acc.m_angularVelocity.zeroW();
    }
    if (motion && motion->getType() != hkpMotion::MOTION_FIXED)
    {
        motion->setLinearVelocity(vel.m_linear);
        motion->setAngularVelocity(vel.m_angular);
    }
}

hkReal solveWithModifiers(const hkpSimpleContactConstraintData* data, const hkVector4& normal,
                          hkpSimpleContactBody& bodyA, hkpSimpleContactVelocities& velA,
                          hkpSimpleContactBody& bodyB, hkpSimpleContactVelocities& velB,
                          hkpSimpleContactInput& input)
{
    hkVector4 frame[3];
    buildContactFrame(normal, frame);
    hkVector4 surface;
    surface.setZero4();
    hkpSimpleContactConstraintData::ModifierScratch scratch;
    if (data) data->applyModifiersBeforeBuild(frame[0], velA, bodyA, velB, bodyB, surface, scratch);
    // A moving surface acts as a velocity of body A for the length of the solve.
    velA.m_linear.add4(surface);
    hkpSimpleContactMassMatrix matrix;
    setupMassMatrix(bodyA, bodyB, frame, matrix);
    const hkReal impulse = solveSingleContact(matrix, input, velA, velB);
    velA.m_linear.sub4(surface);
    if (data) data->applyModifiersAfterSolve(frame[0], velA, velB, surface, scratch);
    return impulse;
}
} // namespace

hkReal hkpContactImpulseUtil::applyContactImpulses(const hkpSimpleContactConstraintData& data,
                                                   const hkContactPoint& point, hkpSimpleContactInput& input,
                                                   hkpVelocityAccumulator& accA, hkpVelocityAccumulator& accB,
                                                   hkpMotion* motionA, hkpMotion* motionB)
{
    hkpSimpleContactBody bodyA, bodyB;
    hkpSimpleContactVelocities velA, velB;
    readAccumulator(accA, point.getPosition(), bodyA, velA);
    readAccumulator(accB, point.getPosition(), bodyB, velB);
    const hkReal impulse = solveWithModifiers(&data, point.getNormal(), bodyA, velA, bodyB, velB, input);
    writeAccumulator(accA, velA, motionA);
    writeAccumulator(accB, velB, motionB);
    return impulse;
}

namespace
{
// The most points an atom holds: 5120 bytes of properties at the smallest stride, 20.
constexpr int kMaxAtomPoints = 256;
// New points bounce together with the first one met when their normals agree this well (cosine).
constexpr hkReal kBounceNormalAgreement = 0.95f;

// The velocity of B's point relative to A's along the normal, from the accumulators.
hkReal approachAt(const hkpVelocityAccumulator& accA, const hkpVelocityAccumulator& accB,
                  const hkVector4& position, const hkVector4& normal, hkpSimpleContactBody& bodyA,
                  hkpSimpleContactBody& bodyB)
{
    hkpSimpleContactVelocities velA, velB;
    readAccumulator(accA, position, bodyA, velA);
    readAccumulator(accB, position, bodyB, velB);
    hkVector4 pvA, pvB;
    pvA.setCross(velA.m_angular, bodyA.m_offset);
    pvA.add4(velA.m_linear);
    pvB.setCross(velB.m_angular, bodyB.m_offset);
    pvB.add4(velB.m_linear);
    hkVector4 rel;
    rel.setSub4(pvA, pvB);
    return rel.dot3(normal);
}
} // namespace

void hkpContactImpulseUtil::preSolveContactCallback(hkpSimpleContactConstraintData& data,
                                                    hkpConstraintInternal& record, hkReal stepTime,
                                                    hkReal minBounceSpeed, hkpVelocityAccumulator& accA,
                                                    hkpVelocityAccumulator& accB, hkpMotion* motionA,
                                                    hkpMotion* motionB, hkpContactPointCallbackSink* sink)
{
    hkpSimpleContactConstraintAtom* atom = data.getAtom();
    const int n = hkMath::min2(int(atom->m_numContactPoints), kMaxAtomPoints);
    // The new points that bounce at once.
    hkUint8 bouncing[kMaxAtomPoints];
    // Every bouncing point: a patch cut to its first points (those the collision reached first, on one
    // side of a face over many mesh triangles) would put the bounce beside the body's centre of mass.
    hkVector4 patch[kMaxAtomPoints];
    int numBounces = 0;
    int firstBounce = -1;
    hkReal restitutionSum = 0.0f;
    hkReal nearest = HK_REAL_MAX;
    hkReal impulseLimit = 0.0f;
    bool limited = true;
    bool pending = false;

    // The bounce's lead: of the new points that bounce within this step, the one the bodies meet first.
    // A point whose normal leans away from the lead's (the edge of a mesh triangle beside the one a box
    // lands on, reported ahead with a normal tilted towards the box) is not met where the lead's bounce
    // holds the bodies apart: it would tilt the common impulse, so it waits like a point not reached.
    hkVector4 leadNormal;
    leadNormal.setZero4();
    {
        hkReal firstMeeting = HK_REAL_MAX;
        for (int i = 0; i < n; ++i)
        {
            const hkpContactPointProperties& props = *atom->getProperties(i);
            if (!(props.m_flags & hkpContactPointProperties::CONTACT_IS_NEW) ||
                !(props.getRestitution() > 0.3f))
                continue;
            const hkContactPoint& point = atom->getContactPoints()[i];
            hkpSimpleContactBody bodyA, bodyB;
            const hkReal approach =
                approachAt(accA, accB, point.getPosition(), point.getNormal(), bodyA, bodyB);
            const hkReal gap = hkMath::max2(point.getDistance(), 0.0f);
            if (!(approach < -minBounceSpeed) || -approach * stepTime < gap) continue;
            const hkReal meeting = gap / -approach;
            if (meeting < firstMeeting)
            {
                firstMeeting = meeting;
                leadNormal = point.getNormal();
            }
        }
    }

    for (int i = 0; i < n; ++i)
    {
        bouncing[i] = 0;
        hkpContactPointProperties& props = *atom->getProperties(i);
        if (!(props.m_flags & hkpContactPointProperties::CONTACT_IS_NEW)) continue;
        hkContactPoint& point = atom->getContactPoints()[i];

        hkpSimpleContactBody bodyA, bodyB;
        const hkReal approach = approachAt(accA, accB, point.getPosition(), point.getNormal(), bodyA, bodyB);
        if (sink && !(props.m_flags & hkpContactPointProperties::CONTACT_BOUNCE_PENDING))
            sink->fireContactPointCallback(&data, point, props, approach);

        // A point still apart starts with no impulse and its allowed depth at the surface, so that the
        // bodies may close the gap within the step.
        const bool apart = point.getDistance() > 0.0f;
        const hkReal depth = apart ? 0.0f : point.getDistance();
        const hkReal e = props.getRestitution();
        const bool bounces = approach < -minBounceSpeed && e > 0.3f;
        const bool leansAway = point.getNormal().dot3(leadNormal) < kBounceNormalAgreement;
        if (bounces && apart && (-approach * stepTime < point.getDistance() || leansAway))
        {
            // The bodies do not meet at this point within the step: bounced now, they would turn back
            // short of each other (a box would float down onto the ground in hops as high as the points
            // are made ahead). The bounce waits for the step that reaches the point.
            props.m_impulseApplied = 0.0f;
            props.m_internalSolverData = 0.0f;
            props.m_internalDataA = 0.0f;
            props.m_flags |= hkpContactPointProperties::CONTACT_BOUNCE_PENDING;
            pending = true;
            continue;
        }
        if (bounces)
        {
            bouncing[i] = 1;
            if (firstBounce < 0) firstBounce = i;
            patch[numBounces] = point.getPosition();
            ++numBounces;
            restitutionSum += e;
            nearest = hkMath::min2(nearest, point.getDistance());
            if (props.m_maxImpulse)
                impulseLimit += hkUFloat8::decode(props.m_maxImpulse);
            else
                limited = false;
            props.m_impulseApplied = 0.0f;
            props.m_internalDataA = depth;
        }
        else
        {
            // The estimate of the point's impulse and its restitution allowance come from the speed at which
            // the bodies close there. A point where they move apart takes neither: an allowance from its
            // parting speed lay below the point's depth and let the body sink there, and its estimate was a
            // pull; the new corner of a crate riding a lift let that corner down and tilted the crate.
            const hkReal closing = hkMath::min2(approach, 0.0f);
            const hkReal m = 1.0f / (bodyA.m_invMass + bodyB.m_invMass + 1e-10f);
            props.m_impulseApplied = apart ? 0.0f : (1.0f + e) * (m * -0.2f * closing);
            props.m_internalSolverData = -1.3f * e * closing * stepTime;
            props.m_internalDataA = props.m_internalSolverData + depth;
        }
        props.m_flags &= hkUint8(
            ~(hkpContactPointProperties::CONTACT_IS_NEW | hkpContactPointProperties::CONTACT_BOUNCE_PENDING));
    }
    if (!pending)
        record.m_callbackRequest &= hkUint8(~hkpConstraintCallbackRequest::CALLBACK_REQUEST_CONTACT_POINT);
    if (numBounces == 0) return;

    // The points of one constraint that start together bounce together: one impulse, through the point of
    // their patch nearest the line of the bodies' centre of mass along the normal (the middle of a face
    // that lands flat, under the body). One impulse per point, point after point, would throw the body
    // about the first corner and the next ones would meet it turning; one through the patch's centre
    // would turn a body whose centre of mass is not above it.
    hkContactPoint bounce = atom->getContactPoints()[firstBounce];
    hkpContactPointProperties& firstProps = *atom->getProperties(firstBounce);
    if (numBounces > 1)
    {
        // Along the lead's normal: every bouncing point agrees with it, and the mean of their normals leaned
        // with the share of points from the edges of a mesh's triangles beside the landing face (those of a
        // mesh that is not welded lean up to 18 degrees) and threw the body aside.
        const hkVector4 normal = leadNormal;
        const hkReal invMassA = accA.m_invMasses(3), invMassB = accB.m_invMasses(3);
        hkVector4 target;
        target.setZero4();
        if (invMassA + invMassB > 0.0f)
        {
            target.addMul4(invMassA / (invMassA + invMassB), accA.m_centerOfMass);
            target.addMul4(invMassB / (invMassA + invMassB), accB.m_centerOfMass);
        }
        else
        {
            for (int i = 0; i < numBounces; ++i) target.add4(patch[i]);
            target.mul4(1.0f / hkReal(numBounces));
        }
        target.zeroW();
        hkVector4 position;
        hkpContactPatch::closestPointTo(patch, numBounces, int(sizeof(hkVector4)), normal, target, position);
        bounce.set(position, normal, nearest);
    }
    hkpSimpleContactBody bodyA, bodyB;
    hkpSimpleContactInput input;
    input.m_friction = hkUFloat8::decode(firstProps.m_friction);
    input.m_restitution = restitutionSum / hkReal(numBounces);
    input.m_maxImpulse = limited ? impulseLimit : 3.40282e38f;
    input.m_approachVelocity = approachAt(accA, accB, bounce.getPosition(), bounce.getNormal(), bodyA, bodyB);
    const hkReal impulse = applyContactImpulses(data, bounce, input, accA, accB, motionA, motionB);
    // The bounce's points hold their share of its impulse as the impulse before the step's solve, as a new
    // point in contact holds its estimate: the contact gets its friction in the step that follows the
    // bounce, which keeps what a bounce through one side of a patch threw sideways.
    for (int i = 0; i < n; ++i)
        if (bouncing[i]) atom->getProperties(i)->m_impulseApplied = impulse / hkReal(numBounces);
    if (input.m_impulseCapped && sink)
        for (int i = 0; i < n; ++i)
            if (bouncing[i])
                sink->fireContactImpulseLimitBreached(&data, atom->getContactPoints()[i],
                                                      *atom->getProperties(i));
}

namespace
{
// Halvings of the search for the share of the inverse inertias an impact response may use.
constexpr int kAngularLimitSearchSteps = 24;

// Whether a solved spin lies above what the integration lets the motion keep.
bool beyondAngularLimit(const hkpMotion& motion, const hkpSimpleContactVelocities& vel)
{
    if (motion.getType() == hkpMotion::MOTION_FIXED) return false;
    const hkReal limit = motion.getMaxAngularVelocity();
    return vel.m_angular.lengthSquared3() > limit * limit;
}

// The body at the time of impact, and the velocities of its sweep.
void readMotionAtToi(const hkpMotion& motion, const hkVector4& point, hkReal toi, hkpSimpleContactBody& body,
                     hkpSimpleContactVelocities& vel, hkpSimpleContactVelocities& sweep)
{
    const hkMotionState& ms = motion.m_motionState;
    const hkSweptTransform& st = ms.sweptTransform;
    const hkReal invDt = st.centerOfMass1(3);
    const hkReal f = (toi - st.centerOfMass0(3)) * invDt;
    hkVector4 center;
    center.setInterpolate4(st.centerOfMass0, st.centerOfMass1, f);
    body.m_offset.setSub4(point, center);
    body.m_offset.zeroW();
    body.m_invMass = motion.getMassInv();
    motion.getInertiaInvWorld(body.m_invInertiaWorld);
    vel.m_linear = motion.getLinearVelocity();
    vel.m_angular = motion.getAngularVelocity();
    sweep.m_linear.setSub4(st.centerOfMass1, st.centerOfMass0);
    sweep.m_linear.mul4(invDt);
    sweep.m_linear.zeroW();
    sweep.m_angular.setMul4(invDt, ms.deltaAngle);
    sweep.m_angular.zeroW();
}
} // namespace

void hkpContactImpulseUtil::toiCollisionResponse(const hkContactPoint& point, hkReal toi,
                                                 hkpSimpleContactInput& input, hkpMotion& motionA,
                                                 hkpMotion& motionB,
                                                 const hkpSimpleContactConstraintData* data, ToiResponse& out)
{
    hkpSimpleContactBody bodyA, bodyB;
    hkpSimpleContactVelocities velA, velB, sweepA, sweepB;
    readMotionAtToi(motionA, point.getPosition(), toi, bodyA, velA, sweepA);
    readMotionAtToi(motionB, point.getPosition(), toi, bodyB, velB, sweepB);
    const hkpSimpleContactBody freeA = bodyA, freeB = bodyB;
    const hkpSimpleContactVelocities startA = velA, startB = velB;
    const hkpSimpleContactInput startInput = input;
    out.m_normalImpulse = solveWithModifiers(data, point.getNormal(), bodyA, velA, bodyB, velB, input);
    if (beyondAngularLimit(motionA, velA) || beyondAngularLimit(motionB, velB))
    {
        // The integration clips a spin above the body's limit, and with it the part of the impulse that
        // turned the struck point away: a thin plate hit on a corner would keep most of its speed into the
        // other body. The impulse is found again with the bodies' turning resisted more (their inverse
        // inertias scaled by the largest share that keeps both spins within their limits), so that the
        // point still stops, with more of the impulse taken by the bodies' linear motion.
        auto solveWithShare = [&](hkReal share)
        {
            bodyA = freeA;
            bodyB = freeB;
            bodyA.m_invInertiaWorld.setMulScalar(share, freeA.m_invInertiaWorld);
            bodyB.m_invInertiaWorld.setMulScalar(share, freeB.m_invInertiaWorld);
            velA = startA;
            velB = startB;
            input = startInput;
            return solveWithModifiers(data, point.getNormal(), bodyA, velA, bodyB, velB, input);
        };
        hkReal within = 0.0f, beyond = 1.0f;
        for (int i = 0; i < kAngularLimitSearchSteps; ++i)
        {
            const hkReal share = 0.5f * (within + beyond);
            solveWithShare(share);
            if (beyondAngularLimit(motionA, velA) || beyondAngularLimit(motionB, velB))
                beyond = share;
            else
                within = share;
        }
        out.m_normalImpulse = solveWithShare(within);
    }

    hkVector4 frame[3];
    buildContactFrame(point.getNormal(), frame);
    hkpSimpleContactMassMatrix matrix;
    setupMassMatrix(bodyA, bodyB, frame, matrix);
    hkReal u[3];
    getRelativePointVelocity(matrix, sweepA, velB, u);
    out.m_relativeNormalVelocities[0] = u[0];
    getRelativePointVelocity(matrix, velA, sweepB, u);
    out.m_relativeNormalVelocities[1] = u[0];

    if (motionA.getType() != hkpMotion::MOTION_FIXED)
    {
        motionA.setLinearVelocity(velA.m_linear);
        motionA.setAngularVelocity(velA.m_angular);
    }
    if (motionB.getType() != hkpMotion::MOTION_FIXED)
    {
        motionB.setLinearVelocity(velB.m_linear);
        motionB.setAngularVelocity(velB.m_angular);
    }
}
