// A rigid body's motion state: its transform at the end of the current sweep, the sweep itself and
// the per-step values the world keeps with it. Invariant: transform.rotation is the matrix of
// sweptTransform.rotation1 and transform.translation = centerOfMass1 - rotation centerOfMassLocal.
#pragma once

#include <cstddef>

#include "physics/base/math/hkSweptTransform.h"

class alignas(16) hkMotionState
{
public:
    hkTransform transform;
    hkSweptTransform sweptTransform;
    hkVector4 deltaAngle; // rotation over the last step: xyz = unit axis * angle, w = angle
    hkReal objectRadius;
    hkReal linearDamping;
    hkReal angularDamping;
    hkUint8 maxLinearVelocity;  // packed by the world
    hkUint8 maxAngularVelocity; // packed by the world
    hkUint8 deactivationClass;

    HK_FORCE_INLINE const hkTransform& getTransform() const { return transform; }
    HK_FORCE_INLINE hkSweptTransform& getSweptTransform() { return sweptTransform; }
    HK_FORCE_INLINE const hkSweptTransform& getSweptTransform() const { return sweptTransform; }
    HK_FORCE_INLINE void copy(const hkMotionState& source) { *this = source; }

    // At rest at the pose: a stationary sweep, deltaAngle 0, objectRadius 1. The other per-step
    // values are the world's to set.
    void init(const hkVector4& position, const hkQuaternion& rotation);

    HK_FORCE_INLINE void setSweepTimes(hkReal t0, hkReal invDeltaTime)
    {
        sweptTransform.centerOfMass0(3) = t0;
        sweptTransform.centerOfMass1(3) = invDeltaTime;
    }

    // Moves the body's centre of mass within the body; the body itself stays where it is.
    void setCenterOfMassLocal(const hkVector4& centerOfMassLocal);

    // Teleports: both ends of the sweep become the new pose (t0 kept, inverse length 0) and
    // deltaAngle becomes 0.
    void setPositionAndRotation(const hkVector4& position, const hkQuaternion& rotation);
    void setTransform(const hkTransform& t);
    void setPosition(const hkVector4& position);
    void setRotation(const hkQuaternion& rotation);

    // Moves the end of the sweep back to the pose at time, which must lie after t0; a time at or
    // before t0 collapses the sweep at t0 instead of dividing by zero.
    void backStepToTime(hkReal time);
    // Both ends become the pose at time (not before t0); the sweep then starts at that time with
    // inverse length 0.
    void collapseToTime(hkReal time);
    // A new sweep from the old end to the new centre and rotation; timeInfo holds t0 in its first
    // lane and the inverse step length in its fourth.
    void advanceSweep(const hkVector4& timeInfo, const hkVector4& newCenterOfMass,
                      const hkQuaternion& newRotation);

private:
    // Rebuilds the transform from rotation1 and centerOfMass1.
    void updateTransformFromSweepEnd();
    // Both centres at position + R centerOfMassLocal with t0 kept and inverse length 0.
    void setCentersAtRest(const hkVector4& position);
};

// The narrow phase and the world read these members by position.
static_assert(offsetof(hkMotionState, sweptTransform) == 64 && offsetof(hkMotionState, deltaAngle) == 144 &&
                  offsetof(hkMotionState, objectRadius) == 160 &&
                  offsetof(hkMotionState, deactivationClass) == 174,
              "motion state layout");
