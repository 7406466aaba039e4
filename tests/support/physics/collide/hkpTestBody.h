// A body as the world would make it, for tests of code that reads collidables: a motion state and a linked
// collidable over a shape (the shape is not owned).
#pragma once

#include "physics/base/math/hkMotionState.h"
#include "physics/collide/agent/hkpLinkedCollidable.h"

// A motion state at rest at the pose.
void hkpInitMotionAtRest(hkMotionState& motion, const hkTransform& pose);
// A motion state swept over [t0, t0 + dt] from start to end (centre of mass at the body origin), with
// deltaAngle the rotation between the two and the transform at the end.
void hkpInitMovingMotion(hkMotionState& motion, const hkTransform& start, const hkTransform& end, hkReal t0,
                         hkReal dt);

class alignas(16) hkpTestBody
{
public:
    explicit hkpTestBody(const hkpShape* shape, const hkTransform& pose = hkTransform::getIdentity());
    hkpTestBody(const hkpTestBody&) = delete;
    hkpTestBody& operator=(const hkpTestBody&) = delete;

    void setPose(const hkTransform& pose) { hkpInitMotionAtRest(m_motion, pose); }
    void setSweep(const hkTransform& start, const hkTransform& end, hkReal t0, hkReal dt)
    {
        hkpInitMovingMotion(m_motion, start, end, t0, dt);
    }
    const hkTransform& getTransform() const { return m_motion.getTransform(); }

    hkMotionState m_motion;
    hkpLinkedCollidable m_collidable;
};
