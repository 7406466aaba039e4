/*
 * Moves bodies through a step and tells how long they have been still. Two velocity pairs matter
 * for each body: one moves its pose, the other is what it keeps. Solved bodies take them from
 * their accumulators, the rest from their stored velocities. integratePose advances the sweep, the
 * rotation and the transform; the kept pair is then clipped and the deactivation check updates its
 * counts. The two full integrations answer the smallest count among their bodies, so a single
 * moving body keeps the answer low. Integration from stored velocities alone leaves the
 * deactivation state as it was.
 */
#include "physics/dynamics/simulation/hkpMotionIntegrateUtil.h"

#include "physics/base/math/hkUFloat8.h"
#include "physics/constraint/solver/hkpConstraintSolver.h"
#include "physics/dynamics/entity/hkpEntity.h"
#include "physics/dynamics/motion/hkpMotion.h"
#include "physics/dynamics/world/util/hkpEntityAabbUtil.h"

#include <cstddef>
#include <cstring>

namespace
{
constexpr hkReal kPi = 3.14159265358979f;
constexpr hkReal kFourDivPiSq = 0.40528471201320165f;
// cos(theta / 2) as a polynomial in x = (theta / pi)^2.
constexpr hkReal kCosC1 = 0.8229479789733887f;
constexpr hkReal kCosC2 = 0.1305290013551712f;
constexpr hkReal kCosC3 = 0.04440800100564957f;
constexpr hkReal kMaxStepTurn = 0.9f; // the largest turn per step, in half turns
// This is 1.1 / 128, so the 256 byte values span -1.1 to about 1.09 and quaternion components of 1
// and -1 both fit.
constexpr hkReal kPackedRotationScale = 0.00859375f;

HK_FORCE_INLINE hkpMotion& motionOf(hkpEntity* entity, int motionOffset)
{
    return *reinterpret_cast<hkpMotion*>(reinterpret_cast<char*>(entity) + motionOffset);
}

// Entities ahead of the one at hand whose motions the walks over a list of entities fetch early.
constexpr int kMotionPrefetchAhead = 4;

// A NaN, or a magnitude of 1e6 or more, in x, y or z.
HK_FORCE_INLINE bool isRunaway(const hkVector4& v)
{
    // Both tests are needed: a NaN fails an ordered comparison and shows only when compared with
    // itself, while infinities fall under the magnitude test. The mask 7 leaves w out.
    const hkQuadReal q = v.quad;
    hkQuadReal bad =
        _mm_or_ps(_mm_cmpunord_ps(q, q),
                  _mm_cmpge_ps(hkQuad::abs(q), _mm_set1_ps(hkpConstraintSolver::kBlowUpVelocity)));
    return (_mm_movemask_ps(bad) & 7) != 0;
}

// Steps 2 to 4: moves the motion state along the integration pair (angular in world space). Answers
// whether the pair was replaced; lin and ang come back as the integration used them.
bool integratePose(hkpMotion& motion, const hkpStepInfo& step, hkVector4& lin, hkVector4& ang)
{
    bool reset = false;
    if (isRunaway(lin) || isRunaway(ang))
    {
        // Both vectors are dropped even if only one ran away, so the body holds its pose for this
        // step.
        lin.setZero4();
        ang.setZero4();
        reset = true;
    }
    hkMotionState& ms = motion.m_motionState;
    hkSweptTransform& sw = ms.sweptTransform;
    const hkReal dt = step.m_deltaTime;

    // The old end of the sweep becomes its new start, so this copy must come before centerOfMass1
    // changes. The w lanes carry the times: the start time here, the inverse step length in the
    // end position.
    sw.centerOfMass0 = sw.centerOfMass1;
    sw.centerOfMass0(3) = step.m_startTime;
    const hkReal maxLinear = hkUFloat8::decode(ms.maxLinearVelocity);
    const hkReal speedSq = lin.lengthSquared3();
    // Scaling the whole vector keeps its direction: a limit of 200 and a speed of 400 halve it.
    if (speedSq > maxLinear * maxLinear) lin.mul4(maxLinear / hkMath::sqrt(speedSq));
    hkVector4 com = sw.centerOfMass1;
    com.addMul4(dt, lin);
    com(3) = step.m_invDeltaTime;
    sw.centerOfMass1 = com;

    sw.rotation0 = sw.rotation1;
    hkVector4 h;
    // h is half the turn vector, with length theta / 2. A quarter turn has a length of 0.785, and
    // x becomes 0.25.
    h.setMul4(dt * 0.5f, ang);
    h.zeroW();
    hkReal x = h.lengthSquared3() * kFourDivPiSq;
    hkReal m = hkUFloat8::decode(ms.maxAngularVelocity) * dt;
    if (m > kMaxStepTurn) m = kMaxStepTurn;
    // Say m is at its cap of 0.9 and the body would turn 10 radians. The root of x is then 3.18,
    // and h and ang shrink by 0.283 to a turn of 0.9 pi, about 2.83 radians. ang must shrink along
    // with h because integrateMotionsFromVelocities stores it.
    if (m * m < x)
    {
        const hkReal scale = m / hkMath::sqrt(x);
        h.mul4(scale);
        ang.mul4(scale);
        x = m * m;
    }
    hkQuaternion stepRotation;
    stepRotation.vec = h;
    // The vector part is as long as the half angle, not its sine, so w has to approximate (theta /
    // 2) / tan(theta / 2) for the proportions to be right; normalize() below then restores unit
    // length. For a quarter turn, x = 0.25 gives w = 0.785, the same as the length of h, which is
    // a half angle of 45 degrees.
    stepRotation.vec(3) = 1.0f - kCosC1 * x - kCosC2 * x * x - kCosC3 * x * x * x;
    hkQuaternion rotation;
    // With the step's rotation on the left, the turn is about world axes, as the angular velocity
    // is in world space.
    rotation.setMul(stepRotation, sw.rotation1);
    rotation.normalize();
    sw.rotation1 = rotation;
    // The turn vector after the limit, with its angle in w: 1.571 for a quarter turn.
    ms.deltaAngle.setMul4(2.0f, h);
    ms.deltaAngle(3) = kPi * hkMath::sqrt(x);

    ms.transform.rotation.setFromQuaternion(rotation);
    hkVector4 offset;
    // The body's origin need not be its center of mass, so the local center is turned by the new
    // rotation and subtracted from the new center. The rotation must therefore be set first.
    offset.setRotatedDir(ms.transform.rotation, sw.centerOfMassLocal);
    ms.transform.translation.setSub4(com, offset);
    ms.transform.translation(3) = com(3);
    return reset;
}

// Step 6: the stored velocities within the motion's limits; runaway velocities become zero.
bool clipStoredVelocities(hkpMotion& motion)
{
    // The kept pair gets its own test because it can differ from the pair that moved the body.
    if (isRunaway(motion.m_linearVelocity) || isRunaway(motion.m_angularVelocity))
    {
        motion.m_linearVelocity.setZero4();
        motion.m_angularVelocity.setZero4();
        return true;
    }
    const hkMotionState& ms = motion.m_motionState;
    const hkReal maxLinear = hkUFloat8::decode(ms.maxLinearVelocity);
    const hkReal linSq = motion.m_linearVelocity.lengthSquared3();
    if (linSq > maxLinear * maxLinear) motion.m_linearVelocity.mul4(maxLinear / hkMath::sqrt(linSq));
    const hkReal maxAngular = hkUFloat8::decode(ms.maxAngularVelocity);
    const hkReal angSq = motion.m_angularVelocity.lengthSquared3();
    if (angSq > maxAngular * maxAngular) motion.m_angularVelocity.mul4(maxAngular / hkMath::sqrt(angSq));
    return false;
}

// Step 7 and the body's part of step 8: the deactivation check on one step in four, and the larger of
// the two inactive-frame counts.
hkUint32 updateDeactivation(hkpMotion& motion, const hkpSolverInfo& info)
{
    // Counter values 4, 8 and 12 run check 0; 16 runs check 1 and starts again from 0. In 16 steps
    // check 0 thus runs three times and check 1 once. A motion marked NEVER_DEACTIVATE runs
    // neither and keeps its counts.
    const hkUint8 counter = motion.m_deactivationIntegrateCounter;
    if (counter != hkpMotion::NEVER_DEACTIVATE)
    {
        const int c = (counter + 1) & 0xff;
        int j = -1;
        if ((c & 3) == 0)
        {
            if ((c & 15) != 0)
            {
                j = 0;
                motion.m_deactivationIntegrateCounter = hkUint8(c);
            }
            else
            {
                j = 1;
                motion.m_deactivationIntegrateCounter = 0;
            }
        }
        else
        {
            motion.m_deactivationIntegrateCounter = hkUint8(c);
        }
        if (j >= 0)
        {
            const hkMotionState& ms = motion.m_motionState;
            // Turning is weighed by the object's radius, at most 1: a radius of 0.5 at 2 rad/s
            // with a linear speed of 1 gives 0.25 x 4 + 1 = 2.
            const hkReal r = ms.objectRadius < 1.0f ? ms.objectRadius : 1.0f;
            const hkReal energy =
                r * r * motion.m_angularVelocity.lengthSquared3() + motion.m_linearVelocity.lengthSquared3();
            hkVector4& ref = motion.m_deactivationRefPosition[j];
            // w of the reference position keeps the largest energy since the reference was taken.
            // The distance test below uses only x, y and z.
            if (energy > ref(3)) ref(3) = energy;

            const int cls =
                ms.deactivationClass < hkpSolverInfo::NUM_DEACTIVATION_CLASSES ? ms.deactivationClass : 0;
            const hkpSolverInfo::DeactivationInfo& limits = info.m_deactivationClasses[cls];
            // The limit is stored as the upper 16 bits of a float, so shifting them into place
            // restores it: 0x3f00 becomes 0x3f000000, which is 0.5.
            const hkUint32 halfBits = hkUint32(limits.m_halfDistanceSq[j]) << 16;
            hkReal halfDistanceSq;
            memcpy(&halfDistanceSq, &halfBits, sizeof(halfDistanceSq));

            const hkSweptTransform& sw = ms.sweptTransform;
            hkVector4 orientation;
            // The reference comes back in byte steps of about 0.0086, so even an unmoved body can
            // show a small difference.
            hkpMotionIntegrateUtil::unpackRotation(motion.m_deactivationRefOrientation[j], orientation);
            orientation.sub4(sw.rotation1.vec);
            const bool still = ref.distanceToSquared3(sw.centerOfMass1) <= limits.m_distanceSq[j] &&
                               orientation.lengthSquared4() <= halfDistanceSq;

            const hkUint32 stamp = info.m_deactivationCounters[j];
            const hkUint32 k = motion.m_deactivationNumInactiveFrames[j] & 0x7f;
            if (still)
            {
                // Bits 14 and 15 hold the stamp, bits 7 to 13 the count before this check and bits
                // 0 to 6 the new count. Stamp 2 and k = 5 give 32768 + 640 + 6 = 33414. From 64
                // on, k >> 6 is 1 and cancels the added 1, so the count stops at 64.
                motion.m_deactivationNumInactiveFrames[j] =
                    hkUint16((stamp << 14) | (k << 7) | (k - (k >> 6) + 1));
            }
            else
            {
                // The count restarts at 0 and the present pose becomes the reference. Until then
                // the reference stays put, so slow drift adds up instead of passing as stillness.
                motion.m_deactivationNumInactiveFrames[j] = hkUint16((stamp << 14) | (k << 7));
                ref = sw.centerOfMass1;
                ref(3) = 0.0f;
                motion.m_deactivationRefOrientation[j] = sw.rotation1.vec.packInto32Bits();
            }
        }
    }
    const hkUint32 m0 = motion.m_deactivationNumInactiveFrames[0] & 0x7f;
    const hkUint32 m1 = motion.m_deactivationNumInactiveFrames[1] & 0x7f;
    return m0 > m1 ? m0 : m1;
}

// The angular momentum in world space of a body-frame angular velocity (0 on axes of infinite inertia).
void worldAngularMomentum(const hkpMotion& motion, const hkVector4& bodyAngular, hkVector4& out)
{
    hkVector4 momentum;
    for (int i = 0; i < 3; ++i)
    {
        const hkReal inv = motion.m_inertiaAndMassInv(i);
        momentum(i) = inv > 0.0f ? bodyAngular(i) / inv : 0.0f;
    }
    momentum(3) = 0.0f;
    out.setRotatedDir(motion.m_motionState.transform.rotation, momentum);
}

// The thin box's angular velocity after the step, from its world angular momentum.
void thinBoxAngularVelocity(hkpMotion& motion, const hkVector4& worldMomentum)
{
    // The momentum stays the same in world space while the body turns. Taken into the new body
    // frame and multiplied by the inverse inertia, it gives a new angular velocity, so this must
    // run after integratePose. The product also touches w, hence zeroW.
    const hkRotation& r = motion.m_motionState.transform.rotation;
    hkVector4 local;
    local.setRotatedInverseDir(r, worldMomentum);
    local.mul4(motion.m_inertiaAndMassInv);
    local.zeroW();
    motion.m_angularVelocity.setRotatedDir(r, local);
    motion.m_angularVelocity.zeroW();
}

// Steps 2 to 8 after the two velocity pairs are known.
HK_FORCE_INLINE hkUint32 finishBody(hkpMotion& motion, const hkpSolverInfo& info, hkUint32& resets)
{
    if (clipStoredVelocities(motion)) ++resets;
    return updateDeactivation(motion, info);
}
} // namespace

int hkpMotionIntegrateUtil::getEntityMotionOffset()
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
    return int(offsetof(hkpEntity, m_motion));
#pragma GCC diagnostic pop
}

void hkpMotionIntegrateUtil::unpackRotation(hkUint32 packed, hkVector4& out)
{
    // Component i lies in byte i, lowest first: byte 128 gives 0 and byte 244 gives 116 x
    // 0.00859375, about 0.997.
    for (int i = 0; i < 4; ++i) out(i) = (hkReal((packed >> (8 * i)) & 0xff) - 128.0f) * kPackedRotationScale;
}

hkUint32 hkpMotionIntegrateUtil::integrateFromAccumulators(const hkpSolverInfo& solverInfo,
                                                           const hkpStepInfo& stepInfo,
                                                           const hkpVelocityAccumulator* acc,
                                                           hkpEntity* const* entities, int numEntities,
                                                           int motionOffset, hkUint32* numVelocityResets)
{
    hkUint32 result = NO_INACTIVE_FRAMES_LIMIT;
    hkUint32 resets = 0;
    // acc advances for every entity whatever its type, so it must start at the first body's
    // record, and the list must be in the order the accumulators were built. An empty list answers
    // NO_INACTIVE_FRAMES_LIMIT.
    for (int i = 0; i < numEntities; ++i, ++acc)
    {
        // The walk is bound by memory when the entities lie apart: their motions are fetched ahead.
        if (i + kMotionPrefetchAhead < numEntities)
            hkpMotionIntegrateUtil::prefetchMotion<true>(entities[i + kMotionPrefetchAhead], motionOffset,
                                                         int(sizeof(hkpMotion)));
        hkpMotion& motion = motionOf(entities[i], motionOffset);
        // A reference into the motion: it shows the old rotation until integratePose replaces it,
        // and the conversions to world space below need the old one.
        const hkRotation& r = motion.m_motionState.transform.rotation;
        hkVector4 lin;
        hkVector4 ang;
        bool integrate = true;
        bool thinBox = false;
        hkVector4 momentum;
        momentum.setZero4(); // read only for thin boxes, which set it
        // A stabilized record (a body a joint holds) keeps the velocities it moved with, as the
        // stabilized motion types do, plus what its force impulses leave out of them.
        hkVector4 endLinear = acc->m_linearVelocity;
        hkVector4 endAngular = acc->m_angularVelocity;
        if (acc->m_stabilized)
        {
            endLinear.setAdd4(acc->getBlendedLinearVelocity(), acc->getKeptForceLinearVelocity());
            endAngular.setAdd4(acc->getBlendedAngularVelocity(), acc->getKeptForceAngularVelocity());
        }
        switch (motion.m_type)
        {
            case hkpMotion::MOTION_SPHERE_INERTIA:
            case hkpMotion::MOTION_CHARACTER:
                motion.m_linearVelocity = endLinear;
                motion.m_angularVelocity = endAngular;
                lin = acc->getBlendedLinearVelocity();
                ang = acc->getBlendedAngularVelocity();
                break;
            case hkpMotion::MOTION_STABILIZED_SPHERE_INERTIA:
                lin = acc->getBlendedLinearVelocity();
                ang = acc->getBlendedAngularVelocity();
                motion.m_linearVelocity = acc->m_stabilized ? endLinear : lin;
                motion.m_angularVelocity = acc->m_stabilized ? endAngular : ang;
                break;
            case hkpMotion::MOTION_INVALID:
            case hkpMotion::MOTION_BOX_INERTIA:
            case hkpMotion::MOTION_THIN_BOX_INERTIA:
                motion.m_linearVelocity = endLinear;
                // For the box types the accumulator's angular velocity is in body axes, so both
                // pairs are turned to world space; the sphere types store theirs as it is.
                motion.m_angularVelocity.setRotatedDir(r, endAngular);
                motion.m_angularVelocity.zeroW();
                lin = acc->getBlendedLinearVelocity();
                ang.setRotatedDir(r, acc->getBlendedAngularVelocity());
                ang.zeroW();
                if (motion.m_type == hkpMotion::MOTION_THIN_BOX_INERTIA)
                {
                    thinBox = true;
                    // endAngular is still in body axes, and the rotation is the one before the
                    // step, as the momentum needs.
                    worldAngularMomentum(motion, endAngular, momentum);
                }
                break;
            case hkpMotion::MOTION_STABILIZED_BOX_INERTIA:
                lin = acc->getBlendedLinearVelocity();
                ang.setRotatedDir(r, acc->getBlendedAngularVelocity());
                ang.zeroW();
                motion.m_linearVelocity = acc->m_stabilized ? endLinear : lin;
                motion.m_angularVelocity = ang;
                if (acc->m_stabilized)
                {
                    motion.m_angularVelocity.setRotatedDir(r, endAngular);
                    motion.m_angularVelocity.zeroW();
                }
                break;
            case hkpMotion::MOTION_KEYFRAMED:
                lin = motion.m_linearVelocity;
                ang = motion.m_angularVelocity;
                break;
            default: // fixed, and the types no motion in a world has: nothing moves
                // The pose stays, but finishBody still runs, so this body's count enters the
                // minimum too.
                integrate = false;
                break;
        }
        if (integrate)
        {
            if (integratePose(motion, stepInfo, lin, ang)) ++resets;
            if (thinBox)
            {
                motion.m_linearVelocity = endLinear;
                thinBoxAngularVelocity(motion, momentum);
            }
        }
        const hkUint32 m = finishBody(motion, solverInfo, resets);
        if (m < result) result = m;
    }
    // Added, not assigned, so one counter can collect over several calls.
    if (numVelocityResets) *numVelocityResets += resets;
    return result;
}

// Needs no accumulators: after gravity and damping, the stored velocities both move the body and
// are what it keeps. Fixed motions are skipped entirely and do not enter the minimum, unlike in
// integrateFromAccumulators.
hkUint32 hkpMotionIntegrateUtil::applyGravityAndIntegrate(const hkpSolverInfo& solverInfo,
                                                          const hkpStepInfo& stepInfo,
                                                          const hkVector4& gravityIncrement,
                                                          hkpEntity* const* entities, int numEntities,
                                                          int motionOffset, hkUint32* numVelocityResets)
{
    hkUint32 result = NO_INACTIVE_FRAMES_LIMIT;
    hkUint32 resets = 0;
    const hkReal dt = stepInfo.m_deltaTime;
    for (int i = 0; i < numEntities; ++i)
    {
        hkpMotion& motion = motionOf(entities[i], motionOffset);
        const int type = motion.m_type;
        if (type == hkpMotion::MOTION_FIXED) continue;
        if (type != hkpMotion::MOTION_KEYFRAMED)
        {
            // Characters, and bodies of infinite mass (see the accumulators' build), take no gravity.
            if (type != hkpMotion::MOTION_CHARACTER && motion.m_inertiaAndMassInv(3) != 0.0f)
                motion.m_linearVelocity.add4(gravityIncrement);
            const hkMotionState& ms = motion.m_motionState;
            // A damping of 0.5 over 1/60 leaves 0.9917 of the velocity. A damping of 100 would
            // give -0.67 and turn the velocity around, so negative factors become 0.
            const hkReal lf = 1.0f - ms.linearDamping * dt;
            const hkReal af = 1.0f - ms.angularDamping * dt;
            motion.m_linearVelocity.mul4(lf > 0.0f ? lf : 0.0f);
            motion.m_angularVelocity.mul4(af > 0.0f ? af : 0.0f);
        }
        hkVector4 momentum;
        momentum.setZero4(); // read only for thin boxes, which set it
        const bool thinBox = type == hkpMotion::MOTION_THIN_BOX_INERTIA;
        if (thinBox)
        {
            hkVector4 local;
            local.setRotatedInverseDir(motion.m_motionState.transform.rotation, motion.m_angularVelocity);
            worldAngularMomentum(motion, local, momentum);
        }
        // Copies, because integratePose may shorten them to its per-step limits; finishBody
        // applies the stored pair's own limits.
        hkVector4 lin = motion.m_linearVelocity;
        hkVector4 ang = motion.m_angularVelocity;
        if (integratePose(motion, stepInfo, lin, ang))
        {
            motion.m_linearVelocity.setZero4();
            motion.m_angularVelocity.setZero4();
            ++resets;
        }
        if (thinBox) thinBoxAngularVelocity(motion, momentum);
        const hkUint32 m = finishBody(motion, solverInfo, resets);
        if (m < result) result = m;
    }
    if (numVelocityResets) *numVelocityResets += resets;
    return result;
}

// The pair comes back from integratePose limited, or zero after a runaway, and is stored, so each
// body keeps exactly the velocity that moved it. Gravity, damping and deactivation take no part.
void hkpMotionIntegrateUtil::integrateMotionsFromVelocities(const hkpStepInfo& stepInfo,
                                                            hkpEntity* const* entities, int numEntities,
                                                            int motionOffset, hkUint32* numVelocityResets)
{
    hkUint32 resets = 0;
    for (int i = 0; i < numEntities; ++i)
    {
        hkpMotion& motion = motionOf(entities[i], motionOffset);
        if (motion.m_type == hkpMotion::MOTION_FIXED) continue;
        hkVector4 lin = motion.m_linearVelocity;
        hkVector4 ang = motion.m_angularVelocity;
        if (integratePose(motion, stepInfo, lin, ang)) ++resets;
        motion.m_linearVelocity = lin;
        motion.m_angularVelocity = ang;
    }
    if (numVelocityResets) *numVelocityResets += resets;
}

// The world is taken from the first entity, so the whole list must belong to the same one. With an
// empty list, no world or no collision input, the old bounds stay.
void hkpMotionIntegrateUtil::recomputeAabbs(hkpEntity* const* entities, int numEntities)
{
    if (numEntities <= 0) return;
    if (hkpEntityWorldInterface* world = entities[0]->getWorld())
        if (const hkpCollisionInput* input = world->getCollisionInput())
            hkpEntityAabbUtil::calcSweptAabbsOfEntities(*input, entities, numEntities);
}

// Takes the start of the area, with the fixed record at index 0, and steps over that record
// itself. Velocity resets are not reported here.
hkUint32 hkpMotionIntegrateUtil::integrateEntities(const hkpSolverInfo& solverInfo,
                                                   const hkpStepInfo& stepInfo,
                                                   const hkpVelocityAccumulator* accumulatorArea,
                                                   hkpEntity* const* entities, int numEntities)
{
    const hkUint32 result = integrateFromAccumulators(solverInfo, stepInfo, accumulatorArea + 1, entities,
                                                      numEntities, getEntityMotionOffset());
    recomputeAabbs(entities, numEntities);
    return result;
}
