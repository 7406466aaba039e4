// The steps the agent track and the child streams share when they run an agent3: the agent3 input of a
// pair, the motion bound of a step, bodies interpolated to the step start, and the separating-plane test
// that skips pairs that cannot touch within the step.
#pragma once

#include "physics/base/math/hkMotionState.h"
#include "physics/collide/agent/hkpCollidable.h"
#include "physics/dispatch/hkpAgent3.h"

#include <new>

namespace hkpAgent3Util
{
HK_FORCE_INLINE const hkMotionState& getMotionState(const hkpCdBody& body)
{
    return *static_cast<const hkMotionState*>(body.getMotionState());
}

// xyz: the displacement of B relative to A over the step; w: the bound on both bodies' rotational
// displacement.
HK_FORCE_INLINE void calcMotionBound(const hkpCdBody& bodyA, const hkpCdBody& bodyB, hkReal deltaTime,
                                     hkVector4& boundOut)
{
    const hkMotionState& a = getMotionState(bodyA);
    const hkMotionState& b = getMotionState(bodyB);
    const hkReal fA = deltaTime * a.sweptTransform.centerOfMass1(3);
    const hkReal fB = deltaTime * b.sweptTransform.centerOfMass1(3);
    hkVector4 da;
    da.setSub4(a.sweptTransform.centerOfMass0, a.sweptTransform.centerOfMass1);
    hkVector4 db;
    db.setSub4(b.sweptTransform.centerOfMass1, b.sweptTransform.centerOfMass0);
    boundOut.setMul4(fA, da);
    boundOut.addMul4(fB, db);
    boundOut(3) = fA * a.deltaAngle(3) * a.objectRadius + fB * b.deltaAngle(3) * b.objectRadius;
}

// Everything but aTb, which a pair skipped by its separating plane never needs.
HK_FORCE_INLINE void initInputWithoutTransform(hkpAgent3Input& in, const hkpCdBody& bodyA,
                                               const hkpCdBody& bodyB, const hkpProcessCollisionInput& input,
                                               hkpContactMgr* mgr)
{
    in.m_bodyA = &bodyA;
    in.m_bodyB = &bodyB;
    in.m_input = &input;
    in.m_contactMgr = mgr;
    in.m_distanceAtStepEnd = 0.0f;
    in.m_reserved = 0;
}

HK_FORCE_INLINE void initInput(hkpAgent3Input& in, const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                               const hkpProcessCollisionInput& input, hkpContactMgr* mgr)
{
    initInputWithoutTransform(in, bodyA, bodyB, input, mgr);
    in.m_aTb.setMulInverseMul(bodyA.getTransform(), bodyB.getTransform());
}

// The same pair seen from B: bodies exchanged, the linear bound negated, aTb inverted.
HK_FORCE_INLINE void initFlippedInput(hkpAgent3Input& out, const hkpAgent3Input& in)
{
    out.m_bodyA = in.m_bodyB;
    out.m_bodyB = in.m_bodyA;
    out.m_input = in.m_input;
    out.m_contactMgr = in.m_contactMgr;
    out.m_aTb.setInverse(in.m_aTb);
    out.m_distanceAtStepEnd = in.m_distanceAtStepEnd;
    out.m_reserved = 0;
    const hkReal w = in.m_motionBound(3);
    out.m_motionBound.setNeg4(in.m_motionBound);
    out.m_motionBound(3) = w;
}

} // namespace hkpAgent3Util

// A pair's agent3 input with both bodies moved to the input's step start. The bodies are copies (whole
// collidables for roots, which agents may read as one) over copies of their motion states, held by this
// object: it lives on the caller's stack for as long as the input is used. A collidable names its owner
// by a short offset from itself, which a copy on the stack cannot keep: owners are read from the
// original bodies.
class hkpAgent3StepStartInput
{
public:
    // The pair, input, contact manager and motion bound of in; aTb from the moved bodies.
    explicit HK_FORCE_INLINE hkpAgent3StepStartInput(const hkpAgent3Input& in)
        : m_bodyA(*in.m_bodyA, in.m_input->m_stepInfo.m_startTime),
          m_bodyB(*in.m_bodyB, in.m_input->m_stepInfo.m_startTime)
    {
        hkpAgent3Util::initInput(m_input, m_bodyA.get(), m_bodyB.get(), *in.m_input, in.m_contactMgr);
        m_input.m_motionBound = in.m_motionBound;
    }
    hkpAgent3StepStartInput(const hkpAgent3StepStartInput&) = delete;
    hkpAgent3StepStartInput& operator=(const hkpAgent3StepStartInput&) = delete;

    const hkpAgent3Input& getInput() const { return m_input; }

private:
    // A body moved to a time of its sweep.
    class Body
    {
    public:
        HK_FORCE_INLINE Body(const hkpCdBody& body, hkReal time)
        {
            m_motion = hkpAgent3Util::getMotionState(body);
            m_motion.sweptTransform.calcTransformAtTime(time, m_motion.transform);
            if (body.getParent())
            {
                m_body = new (m_storage) hkpCdBody(body);
                m_isCollidable = false;
            }
            else
            {
                m_body = new (m_storage) hkpCollidable(static_cast<const hkpCollidable&>(body));
                m_isCollidable = true;
            }
            m_body->setMotionState(&m_motion);
        }
        HK_FORCE_INLINE ~Body()
        {
            if (m_isCollidable)
                static_cast<hkpCollidable*>(m_body)->~hkpCollidable();
            else
                m_body->~hkpCdBody();
        }
        Body(const Body&) = delete;
        Body& operator=(const Body&) = delete;
        const hkpCdBody& get() const { return *m_body; }

    private:
        hkMotionState m_motion;
        alignas(16) char m_storage[sizeof(hkpCollidable)];
        hkpCdBody* m_body;
        bool m_isCollidable;
    };

    Body m_bodyA;
    Body m_bodyB;
    hkpAgent3Input m_input;
};

namespace hkpAgent3Util
{
// Asks the family for a fresh separating plane with both bodies moved to the step start.
void calcSeparatingPlaneAtStepStart(const hkpAgent3Funcs& funcs, const hkpAgent3Input& in,
                                    hkpAgent3Header* header, void* data, hkVector4& planeOut);

// The separating-plane test of an entry with a plane, then the agent's process when the pair can touch.
// Answers true when the entry was skipped (the agent's points then cleaned up when it held any). With
// computeTransform the input's aTb is computed from the bodies only when the agent runs.
HK_FORCE_INLINE bool processWithSeparatingPlane(const hkpAgent3Funcs& funcs, hkpAgent3Input& in,
                                                hkpAgent3Header* header, void* data, hkReal& tim,
                                                hkVector4& plane, hkpProcessCollisionOutput& output,
                                                bool computeTransform = false)
{
    const hkpProcessCollisionInput& input = *in.m_input;
    hkReal distance;
    if (tim != input.m_stepInfo.m_startTime)
    {
        const hkpCollisionQualityInfo* quality = input.m_collisionQualityInfo;
        if (!quality || !quality->m_useContinuous)
        {
            // No plane to trust: the pair runs every step, with the plane's own distance.
            tim = input.m_stepInfo.m_endTime;
            plane.set(0.0f, 0.0f, 0.0f, -HK_REAL_MAX);
            in.m_distanceAtStepEnd = -HK_REAL_MAX;
            if (computeTransform)
                in.m_aTb.setMulInverseMul(in.m_bodyA->getTransform(), in.m_bodyB->getTransform());
            funcs.m_processFunc(in, header, data, &plane, output);
            return false;
        }
        calcSeparatingPlaneAtStepStart(funcs, in, header, data, plane);
    }
    tim = input.m_stepInfo.m_endTime;
    distance = plane(3) - (plane.dot3(in.m_motionBound) + in.m_motionBound(3));
    if (distance >= input.m_tolerance)
    {
        plane(3) = distance;
        if (header->m_pointCount && funcs.m_cleanupFunc)
            funcs.m_cleanupFunc(header, data, in.m_contactMgr, *output.m_constraintOwner);
        return true;
    }
    in.m_distanceAtStepEnd = distance;
    if (computeTransform) in.m_aTb.setMulInverseMul(in.m_bodyA->getTransform(), in.m_bodyB->getTransform());
    funcs.m_processFunc(in, header, data, &plane, output);
    return false;
}

// Writes a counter record (a label beginning "Mi") into the thread's monitor stream when it has room.
void addMonitorValue(const char* name, hkUint32 value);
} // namespace hkpAgent3Util
