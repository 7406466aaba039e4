// A body's pose over one simulation step: centre of mass and orientation at the start and at the end,
// with the start time t0 in centerOfMass0.w and the inverse step length in centerOfMass1.w (0 for a
// collapsed sweep), so that the pose can be asked for at any time inside the step.
#pragma once

#include "physics/base/math/hkTransform.h"

class alignas(16) hkSweptTransform
{
public:
    hkVector4 centerOfMass0; // w: t0
    hkVector4 centerOfMass1; // w: 1 / (t1 - t0)
    hkQuaternion rotation0;
    hkQuaternion rotation1;
    hkVector4 centerOfMassLocal;

    // A stationary sweep at the pose: both ends equal, t0 = 0, inverse length 0, local centre 0.
    void init(const hkVector4& position, const hkQuaternion& rotation);

    HK_FORCE_INLINE hkReal getBaseTime() const { return centerOfMass0(3); }
    HK_FORCE_INLINE hkReal getInvDeltaTime() const { return centerOfMass1(3); }
    // The interpolation value of an absolute time: 0 at t0, 1 at the end of the sweep.
    HK_FORCE_INLINE hkReal getInterpolationValue(hkReal time) const
    {
        return (time - getBaseTime()) * getInvDeltaTime();
    }

    void calcTransformAtTime(hkReal time, hkTransform& out) const;
    void calcTransformAtTimeOffset(hkReal time, hkReal offset, hkTransform& out) const;
    void calcTransformAtInterpolationValue(hkReal t, hkTransform& out) const;
    // Cheaper: one normalised blend of the two rotations instead of two through their middle.
    void approxTransformAtTime(hkReal time, hkTransform& out) const;

    // The orientation at t: a blend toward the normalised middle of the two rotations for t < 0.5,
    // from it afterwards, then normalised (a zero blend stays zero). No sign of either rotation is
    // flipped, so the two ends must lie in the same hemisphere.
    void calcInterpolatedRotation(hkReal t, hkQuaternion& out) const;
    // The centre of mass at t on all four lanes ((1 - t) centerOfMass0 + t centerOfMass1).
    HK_FORCE_INLINE void calcInterpolatedCenter(hkReal t, hkVector4& out) const
    {
        out.setInterpolate4(centerOfMass0, centerOfMass1, t);
    }
    // The body transform of an orientation and a world centre of mass: translation = centre -
    // R centerOfMassLocal (the centre's w lane comes along).
    void calcTransform(const hkQuaternion& q, const hkVector4& center, hkTransform& out) const;
};

static_assert(sizeof(hkSweptTransform) == 80, "two centres, two rotations, the local centre");
