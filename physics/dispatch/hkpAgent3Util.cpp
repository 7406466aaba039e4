#include "physics/dispatch/hkpAgent3Util.h"

#include "physics/base/monitor/hkMonitorStream.h"

#include <new>

hkpAgent3StepStartInput::Body::Body(const hkpCdBody& body, hkReal time)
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

hkpAgent3StepStartInput::Body::~Body()
{
    if (m_isCollidable)
        static_cast<hkpCollidable*>(m_body)->~hkpCollidable();
    else
        m_body->~hkpCdBody();
}

hkpAgent3StepStartInput::hkpAgent3StepStartInput(const hkpAgent3Input& in)
    : m_bodyA(*in.m_bodyA, in.m_input->m_stepInfo.m_startTime),
      m_bodyB(*in.m_bodyB, in.m_input->m_stepInfo.m_startTime)
{
    hkpAgent3Util::initInput(m_input, m_bodyA.get(), m_bodyB.get(), *in.m_input, in.m_contactMgr);
    m_input.m_motionBound = in.m_motionBound;
}

void hkpAgent3Util::calcSeparatingPlaneAtStepStart(const hkpAgent3Funcs& funcs, const hkpAgent3Input& in,
                                                   hkpAgent3Header* header, void* data, hkVector4& planeOut)
{
    const hkpAgent3StepStartInput atStart(in);
    funcs.m_sepNormalFunc(atStart.getInput(), header, data, planeOut);
}

void hkpAgent3Util::addMonitorValue(const char* name, hkUint32 value)
{
    hkMonitorStream::addValue(name, value);
}
