/*
 * Sets up motion states and a collidable body for tests from plain transforms, converting
 * rotations to quaternions on the way.
 */
#include "tests/support/physics/collide/hkpTestBody.h"

namespace
{
hkQuaternion rotationOf(const hkTransform& t)
{
    hkQuaternion q;
    q.setFromRotation(t.rotation);
    return q;
}
} // namespace

void hkpInitMotionAtRest(hkMotionState& motion, const hkTransform& pose)
{
    motion.init(pose.translation, rotationOf(pose));
}

void hkpInitMovingMotion(hkMotionState& motion, const hkTransform& start, const hkTransform& end, hkReal t0,
                         hkReal dt)
{
    hkQuaternion q0 = rotationOf(start);
    hkQuaternion q1 = rotationOf(end);
    // Keep both ends in one hemisphere so that the sweep takes the short way round.
    if (q0.vec.dot4(q1.vec) < 0.0f) q1.vec.setNeg4(q1.vec);
    motion.init(start.translation, q0);
    // Carries the start time and the inverse of the duration; a zero or negative dt gives an
    // inverse of 0 instead of a division by zero.
    hkVector4 timeInfo(t0, 0.0f, 0.0f, dt > 0.0f ? 1.0f / dt : 0.0f);
    hkVector4 centre = end.translation;
    motion.advanceSweep(timeInfo, centre, q1); // also sets deltaAngle
}

hkpTestBody::hkpTestBody(const hkpShape* shape, const hkTransform& pose) : m_collidable(shape, &m_motion)
{
    // The collidable was handed the address of m_motion, so poses are set in that same object.
    hkpInitMotionAtRest(m_motion, pose);
    m_collidable.setOwner(this);
}
