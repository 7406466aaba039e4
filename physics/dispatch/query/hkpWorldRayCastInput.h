// The world's ray and linear-cast requests and the closest-hit record of a world ray.
#pragma once

#include "physics/base/math/hkVector4.h"
#include "physics/collide/shape/hkpShapeRayCastOutput.h"

class hkpCollidable;

// A ray from m_from to m_to in world space.
struct hkpWorldRayCastInput
{
    hkVector4 m_from;
    hkVector4 m_to;
    // Pass the filter's collection part to the shapes, so children of collections are filtered too.
    hkBool m_enableShapeCollectionFilter = false;
    hkUint32 m_filterInfo = 0;
};

// The closest hit of a world ray: the shape's answer (normal in world space) and the hit collidable.
struct hkpWorldRayCastOutput : public hkpShapeRayCastOutput
{
    HK_FORCE_INLINE void reset()
    {
        hkpShapeRayCastOutput::reset();
        m_rootCollidable = nullptr;
    }
    HK_FORCE_INLINE bool hasHit() const { return m_rootCollidable != nullptr; }

    const hkpCollidable* m_rootCollidable = nullptr;
};

// A collidable moved from its current position to m_to.
struct hkpLinearCastInput
{
    hkVector4 m_to;
    hkReal m_maxExtraPenetration = HK_REAL_EPSILON;
    // Points closer than this at the start go to the start collector.
    hkReal m_startPointTolerance = HK_REAL_EPSILON;
};
