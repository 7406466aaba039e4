// Receives closest points and cast hits. Agents may stop once a result's distance (or fraction) cannot
// beat m_earlyOutDistance; collectors lower it as they accept points.
#pragma once

#include "physics/base/math/hkMath.h"
#include "physics/collide/agent/hkpCdPoint.h"

class hkpCdPointCollector
{
public:
    hkpCdPointCollector() = default;
    virtual ~hkpCdPointCollector() = default;
    virtual void addCdPoint(const hkpCdPoint& point) = 0;

    HK_FORCE_INLINE hkReal getEarlyOutDistance() const { return m_earlyOutDistance; }
    HK_FORCE_INLINE void reset() { m_earlyOutDistance = HK_REAL_MAX; }

    hkReal m_earlyOutDistance = HK_REAL_MAX;
};
