#include "physics/dynamics/solver/hkpSolverSetupUtil.h"

#include "physics/dispatch/hkpCollisionInterface.h"
#include "physics/dynamics/entity/hkpEntity.h"
#include "physics/dynamics/motion/hkpMotion.h"
#include "physics/dynamics/simulation/hkpMotionIntegrateUtil.h"

namespace
{
// Damps the motion's velocities in place: each factor 1 - damping * dt, never below 0.
HK_FORCE_INLINE void dampMotion(hkpMotion& motion, hkReal dt)
{
    const hkMotionState& ms = motion.m_motionState;
    hkReal linearFactor = 1.0f - ms.linearDamping * dt;
    hkReal angularFactor = 1.0f - ms.angularDamping * dt;
    motion.m_linearVelocity.mul4(linearFactor < 0.0f ? 0.0f : linearFactor);
    motion.m_angularVelocity.mul4(angularFactor < 0.0f ? 0.0f : angularFactor);
}

// The centre of mass at the step's start time, interpolated over the motion's sweep (all four lanes).
HK_FORCE_INLINE void centerOfMassAtStart(const hkMotionState& ms, hkReal startTime, hkVector4& out)
{
    const hkSweptTransform& st = ms.sweptTransform;
    hkReal t = (startTime - st.centerOfMass0(3)) * st.centerOfMass1(3);
    out.setInterpolate4(st.centerOfMass0, st.centerOfMass1, t);
}

// A dynamic motion of infinite mass (inverse mass 0) takes no gravity: no contact or constraint could
// hold it against it, so it would sink through whatever it rests on.
void buildDynamic(hkpMotion& motion, const hkpStepInfo& stepInfo, bool boxLike, hkUint8 accumulatorType,
                  bool stabilized, hkpVelocityAccumulator& acc)
{
    dampMotion(motion, stepInfo.m_deltaTime);
    const hkMotionState& ms = motion.m_motionState;
    acc.m_type = motion.m_inertiaAndMassInv(3) == 0.0f
                     ? hkUint8(hkpVelocityAccumulator::HK_NO_GRAVITY_RIGID_BODY)
                     : accumulatorType;
    acc.m_stabilized = stabilized ? 1 : 0;
    acc.m_deactivationClass = ms.deactivationClass;
    acc.m_invMasses = motion.m_inertiaAndMassInv;
    acc.m_linearVelocity = motion.m_linearVelocity;
    centerOfMassAtStart(ms, stepInfo.m_startTime, acc.m_centerOfMass);
    if (boxLike)
    {
        acc.m_identityFrame = 0;
        acc.m_worldToBody.setTranspose(ms.transform.rotation);
        acc.m_angularVelocity.setRotatedInverseDir(ms.transform.rotation, motion.m_angularVelocity);
        acc.m_angularVelocity.zeroW();
    }
    else
    {
        acc.m_identityFrame = 1;
        acc.m_worldToBody.setIdentity();
        acc.m_angularVelocity = motion.m_angularVelocity;
    }
}

void buildKeyframed(const hkpMotion& motion, hkpVelocityAccumulator& acc)
{
    acc.m_type = hkpVelocityAccumulator::HK_KEYFRAMED_RIGID_BODY;
    acc.m_identityFrame = 1;
    acc.m_stabilized = 0;
    acc.m_invMasses.setZero4();
    acc.m_linearVelocity = motion.m_linearVelocity;
    acc.m_angularVelocity = motion.m_angularVelocity;
    acc.m_centerOfMass = motion.m_motionState.sweptTransform.centerOfMass1;
    acc.m_worldToBody.setIdentity();
}
} // namespace

hkpVelocityAccumulator* hkpSolverSetupUtil::buildAccumulators(const hkpStepInfo& stepInfo,
                                                              hkpEntity* const* entities, int numEntities,
                                                              int motionOffset,
                                                              hkpVelocityAccumulator* firstRecord)
{
    hkpVelocityAccumulator* acc = firstRecord;
    for (int i = 0; i < numEntities; ++i, ++acc)
    {
        // Bound by memory when the entities lie apart: their motions are fetched a few entities ahead.
        if (i + 4 < numEntities)
            hkpMotionIntegrateUtil::prefetchMotion<false>(entities[i + 4], motionOffset,
                                                          int(sizeof(hkpMotion)));
        hkpMotion& motion =
            *reinterpret_cast<hkpMotion*>(reinterpret_cast<char*>(entities[i]) + motionOffset);
        // The stabilized motion types move as one step each: the whole step's gravity before the first
        // sub-step, and the mean of their sub-step velocities kept. Bodies a joint holds are stepped
        // sub-step by sub-step like the others: their joints' rows follow them from sub-step to sub-step
        // (hkpJointGroupSolver).
        const bool stabilized = motion.m_type == hkpMotion::MOTION_STABILIZED_BOX_INERTIA ||
                                motion.m_type == hkpMotion::MOTION_STABILIZED_SPHERE_INERTIA;
        switch (motion.m_type)
        {
            case hkpMotion::MOTION_INVALID:
            case hkpMotion::MOTION_BOX_INERTIA:
            case hkpMotion::MOTION_STABILIZED_BOX_INERTIA:
            case hkpMotion::MOTION_THIN_BOX_INERTIA:
                buildDynamic(motion, stepInfo, true, hkpVelocityAccumulator::HK_RIGID_BODY, stabilized, *acc);
                break;
            case hkpMotion::MOTION_SPHERE_INERTIA:
            case hkpMotion::MOTION_STABILIZED_SPHERE_INERTIA:
                buildDynamic(motion, stepInfo, false, hkpVelocityAccumulator::HK_RIGID_BODY, stabilized,
                             *acc);
                break;
            case hkpMotion::MOTION_CHARACTER:
                buildDynamic(motion, stepInfo, false, hkpVelocityAccumulator::HK_NO_GRAVITY_RIGID_BODY,
                             stabilized, *acc);
                break;
            case hkpMotion::MOTION_KEYFRAMED:
                buildKeyframed(motion, *acc);
                break;
            default: // fixed, and the types no motion in a world has: a record that nothing moves
                acc->setFixed();
                break;
        }
    }
    return acc;
}
