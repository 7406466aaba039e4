// A sphere around the origin: all of it is convex radius, its core is the single point at the origin.
#pragma once

#include "physics/collide/shape/hkpConvexShape.h"

class hkpSphereShape : public hkpConvexShape
{
public:
    explicit hkpSphereShape(hkReal radius) : hkpConvexShape(HK_SHAPE_SPHERE, radius)
    {
        checkSize("hkpSphereShape", "radius", radius);
    }

    void calcContentStatistics(hkStatisticsCollector* collector) override;
    int calcSizeForLocalCopy(const void* context, int bytesLeft) const override;
    // The translation of t, pushed out by radius + tolerance on every lane.
    void getAabb(const hkTransform& localToWorld, hkReal tolerance, hkAabb& out) const override;
    // Entry through the sphere's surface; a ray starting inside or grazing it misses.
    hkBool castRay(const hkpShapeRayCastInput& input, hkpShapeRayCastOutput& output) const override;

    int getNumCollisionSpheres() const override { return 1; }
    const hkVector4* getCollisionSpheres(hkVector4* outSpheres) const override;

    void getFirstVertex(hkVector4& out) const override { out.setZero4(); }
    // The origin with w 0.0 (no id bits).
    void getSupportingVertex(const hkVector4& direction, hkpCdVertex& out) const override;
    void convertVertexIdsToVertices(const hkpVertexId* ids, int numIds, hkpCdVertex* out) const override;
};
