// A set of rays fixed in a body's frame, as the multi-ray agent reads it: each ray's start (its w the
// ray's length for the distance), its end, and the penetration distance a ray reports at its far end.
// Nothing in the engine builds one; games and tests do.
#pragma once

#include "physics/base/container/hkArray.h"
#include "physics/collide/shape/hkpShape.h"

class hkpMultiRayShape : public hkpShape
{
public:
    struct Ray
    {
        hkVector4 m_start; // w: the ray's length
        hkVector4 m_end;
    };

    explicit hkpMultiRayShape(hkReal rayPenetrationDistance = 0.0f)
        : hkpShape(HK_SHAPE_MULTI_RAY), m_rayPenetrationDistance(rayPenetrationDistance)
    {
    }

    // Adds a ray from start to end; its length is stored in the start's w.
    void addRay(const hkVector4& start, const hkVector4& end);
    int getNumRays() const { return m_rays.getSize(); }

    hkReal getMaximumProjection(const hkVector4& direction) const override;
    void calcContentStatistics(hkStatisticsCollector*) override {}
    int calcSizeForLocalCopy(const void*, int) const override { return -1; }
    void getAabb(const hkTransform& localToWorld, hkReal tolerance, hkAabb& out) const override;
    hkBool castRay(const hkpShapeRayCastInput&, hkpShapeRayCastOutput&) const override { return false; }

    hkArray<Ray> m_rays;
    hkReal m_rayPenetrationDistance;
};
