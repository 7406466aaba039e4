// The fixture of the agent tests: thread memory, a recording contact manager, a process input with a
// step, an output, and a dispatcher holding this folder's agents.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "physics/collide/agent/hkpCdPoint.h"
#include "physics/dispatch/hkpCdPointCollectors.h"
#include "physics/dispatch/hkpCollisionDispatcher.h"
#include "tests/support/hkTestMemory.h"
#include "tests/support/physics/collide/hkpRecordingContactMgr.h"
#include "tests/support/physics/collide/hkpTestBody.h"

// The contact manager's removals need an owner; the recording manager never looks at it.
struct hkpFakeConstraintOwner
{
    alignas(16) char m_bytes[256] = {};
    hkpConstraintOwner* get() { return reinterpret_cast<hkpConstraintOwner*>(m_bytes); }
};

class hkpNoContactMgrFactory : public hkpContactMgrFactory
{
public:
    hkpContactMgr* createContactMgr(const hkpCollidable&, const hkpCollidable&,
                                    const hkpCollisionInput&) override
    {
        return nullptr;
    }
};

struct AgentTest : ::testing::Test
{
    hkMallocMemory m_memory;
    hkScopedThreadMemory m_threadMemory{&m_memory};
    hkpFakeConstraintOwner m_owner;
    std::unique_ptr<hkpProcessCollisionOutput> m_output{new hkpProcessCollisionOutput(m_owner.get())};
    hkpProcessCollisionInput m_input;
    hkpCollisionAgentConfig m_config;
    hkpRecordingContactMgr m_mgr;
    hkpCollisionDispatcher* m_dispatcher = nullptr;

    AgentTest();
    ~AgentTest() override;

    // Sets the step [t0, t0 + dt] on the input.
    void setStep(hkReal t0, hkReal dt) { m_input.m_stepInfo = hkpStepInfo(t0, t0 + dt); }
    // Runs one step of the agent into a fresh output.
    void process(hkpCollisionAgent* agent, const hkpTestBody& a, const hkpTestBody& b)
    {
        m_output->reset();
        agent->processCollision(a.m_collidable, b.m_collidable, m_input, *m_output);
    }
};

inline hkTransform translation(hkReal x, hkReal y, hkReal z)
{
    return hkTransform(hkQuaternion::getIdentity(), hkVector4(x, y, z, 0.0f));
}

inline hkTransform pose(const hkVector4& axis, hkReal angle, const hkVector4& position)
{
    hkQuaternion q;
    hkVector4 a = axis;
    a.normalize3();
    q.setAxisAngle(a, angle);
    return hkTransform(q, position);
}

#define EXPECT_VEC_NEAR(v, x, y, z, eps)                                                                     \
    do                                                                                                       \
    {                                                                                                        \
        EXPECT_NEAR((v)(0), (x), (eps));                                                                     \
        EXPECT_NEAR((v)(1), (y), (eps));                                                                     \
        EXPECT_NEAR((v)(2), (z), (eps));                                                                     \
    } while (0)
