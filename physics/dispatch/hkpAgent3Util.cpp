#include "physics/dispatch/hkpAgent3Util.h"

#include "physics/base/monitor/hkMonitorStream.h"

#include <new>

namespace
{
// A body moved to a time of its sweep: a copy of the body (a whole collidable for roots, which agents may
// read as one) over a copy of its motion state.
class InterpolatedBody
{
public:
    InterpolatedBody(const hkpCdBody& body, hkReal time)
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
    ~InterpolatedBody()
    {
        if (m_isCollidable)
            static_cast<hkpCollidable*>(m_body)->~hkpCollidable();
        else
            m_body->~hkpCdBody();
    }
    InterpolatedBody(const InterpolatedBody&) = delete;
    InterpolatedBody& operator=(const InterpolatedBody&) = delete;

    const hkpCdBody& get() const { return *m_body; }

private:
    hkMotionState m_motion;
    alignas(16) char m_storage[sizeof(hkpCollidable)];
    hkpCdBody* m_body;
    bool m_isCollidable;
};
} // namespace

void hkpAgent3Util::calcSeparatingPlaneAtStepStart(const hkpAgent3Funcs& funcs, const hkpAgent3Input& in,
                                                   hkpAgent3Header* header, void* data, hkVector4& planeOut)
{
    const hkReal t0 = in.m_input->m_stepInfo.m_startTime;
    InterpolatedBody bodyA(*in.m_bodyA, t0);
    InterpolatedBody bodyB(*in.m_bodyB, t0);
    hkpAgent3Input atStart;
    initInput(atStart, bodyA.get(), bodyB.get(), *in.m_input, in.m_contactMgr);
    atStart.m_motionBound = in.m_motionBound;
    funcs.m_sepNormalFunc(atStart, header, data, planeOut);
}

void hkpAgent3Util::addMonitorValue(const char* name, hkUint32 value)
{
    hkMonitorStream::addValue(name, value);
}
