// Receives the hits of castRayWithCollector. m_earlyOutHitFraction is the largest fraction still of
// interest: casts start from it, so a collector that lowers it after each hit receives only closer ones.
#pragma once

#include "physics/collide/agent/hkpCdBody.h"
#include "physics/collide/shape/hkpShapeRayCastOutput.h"

class hkpRayHitCollector
{
public:
    // The output's normal is in world space; body is the leaf body that was hit.
    virtual void addRayHit(const hkpCdBody& body, const hkpShapeRayCastOutput& output) = 0;
    virtual ~hkpRayHitCollector() = default;

    HK_FORCE_INLINE void reset() { m_earlyOutHitFraction = 1.0f; }

    hkReal m_earlyOutHitFraction = 1.0f;
};
