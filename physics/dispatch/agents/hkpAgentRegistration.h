// Filling and registering the records of the classic agents of this folder.
#pragma once

#include "physics/dispatch/hkpCollisionDispatcher.h"
#include "physics/dispatch/hkpSymmetricAgent.h"

// The record of an agent class for its own pair: its statics and the iterative static cast.
template<typename AGENT, typename CAST = AGENT>
HK_FORCE_INLINE void hkpFillAgentRecord(hkpCollisionAgentFuncs& f, bool predictive)
{
    f.m_createFunc = &AGENT::createAgent;
    f.m_getPenetrationsFunc = &AGENT::staticGetPenetrations;
    f.m_getClosestPointFunc = &AGENT::staticGetClosestPoints;
    f.m_linearCastFunc = &CAST::staticLinearCast;
    f.m_isFlipped = 0;
    f.m_isPredictive = predictive ? 1 : 0;
}

// The record of the mirrored pair, served by WRAPPER (a symmetric wrapper of the agent class).
template<typename WRAPPER>
HK_FORCE_INLINE void hkpFillAgentRecordSymmetric(hkpCollisionAgentFuncs& f, bool predictive)
{
    hkpFillAgentRecord<WRAPPER>(f, predictive);
    f.m_isFlipped = 1;
}

// Registers the mirrored pair (typeB, typeA) first, then the direct pair (typeA, typeB).
template<typename AGENT, typename WRAPPER = hkpSymmetricAgentLinearCast<AGENT>>
void hkpRegisterAgentPair(hkpCollisionDispatcher* dispatcher, int typeA, int typeB, bool predictive,
                          bool classicTablesOnly)
{
    hkpCollisionAgentFuncs mirrored;
    hkpFillAgentRecordSymmetric<WRAPPER>(mirrored, predictive);
    hkpCollisionAgentFuncs direct;
    hkpFillAgentRecord<AGENT>(direct, predictive);
    if (classicTablesOnly)
    {
        dispatcher->registerCollisionAgent2(mirrored, typeB, typeA);
        dispatcher->registerCollisionAgent2(direct, typeA, typeB);
    }
    else
    {
        dispatcher->registerCollisionAgent(mirrored, typeB, typeA);
        dispatcher->registerCollisionAgent(direct, typeA, typeB);
    }
}
