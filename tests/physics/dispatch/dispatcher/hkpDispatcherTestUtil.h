// Shared by the dispatcher tests: stub registration records and a dispatcher fixture.
#pragma once

#include "physics/dispatch/hkpCollisionDispatcher.h"
#include "tests/support/hkTestMemory.h"
#include "tests/support/physics/dispatch/hkpTestAgent3.h"

#include <gtest/gtest.h>

// The create function is the same in each stub record, so tests tell registrations apart by record
// number and by these two flags.
inline hkpCollisionAgentFuncs stubClassic(bool flipped, bool predictive)
{
    hkpCollisionAgentFuncs f;
    f.m_createFunc = &hkpNullAgent::createNullAgent;
    f.m_isFlipped = flipped ? 1 : 0;
    f.m_isPredictive = predictive ? 1 : 0;
    return f;
}

inline hkpAgent3Funcs stubAgent3(bool predictive, bool ignoreSymmetric = false, bool reusePrevious = false)
{
    hkpAgent3Funcs f = hkpTestAgent3::makeFuncs(hkpTestAgent3::Config());
    f.m_isPredictive = predictive ? 1 : 0;
    f.m_ignoreSymmetricVersion = ignoreSymmetric ? 1 : 0;
    f.m_reusePreviousEntry = reusePrevious ? 1 : 0;
    return f;
}

// Members are built in declaration order: the allocator, the thread memory that points to it, the
// recorder, and last the dispatcher. The destructor body releases the dispatcher while the other
// three still exist, so keep this order.
struct DispatcherTest : ::testing::Test
{
    hkMallocMemory m_memory;
    hkScopedThreadMemory m_threadMemory{&m_memory};
    hkMessageRecorder m_messages;
    hkpCollisionDispatcher* m_dispatcher = hkpCreateTestDispatcher(true);

    ~DispatcherTest() override { m_dispatcher->removeReference(); }

    int classic(int a, int b, int table = 0) const { return m_dispatcher->m_agentTypes[table][a][b]; }
    int agent3(int a, int b, int table = 0) const { return m_dispatcher->m_agent3Types[table][a][b]; }
};
