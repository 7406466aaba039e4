/*
 * Hands out one shared do-nothing agent, a function-local static built on the first request, and
 * puts collected hits in order of distance.
 */
#include "physics/dispatch/hkpCollisionAgent.h"

#include "physics/dispatch/hkpCdPointCollectors.h"

#include <algorithm>

hkpNullAgent::hkpNullAgent() : hkpCollisionAgent(nullptr)
{
    // A static object: never counted, never freed.
    m_memSizeAndFlags = 0;
}

hkpNullAgent* hkpNullAgent::getNullAgent()
{
    static hkpNullAgent s_nullAgent;
    return &s_nullAgent;
}

hkpCollisionAgent* hkpNullAgent::createNullAgent(const hkpCdBody&, const hkpCdBody&, const hkpCollisionInput&,
                                                 hkpContactMgr*)
{
    return getNullAgent();
}

void hkpAllCdPointCollector::sortHits()
{
    // Nearest hit first; the stable sort lets hits at equal distance keep their earlier relative
    // order.
    std::stable_sort(m_hits.begin(), m_hits.end(),
                     [](const hkpRootCdPoint& a, const hkpRootCdPoint& b)
                     { return a.m_contact.getDistance() < b.m_contact.getDistance(); });
}
