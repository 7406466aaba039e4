// A convex child placed by a rigid transform; convex itself, so agents collide it like any convex shape.
#pragma once

#include "physics/collide/shape/hkpConvexTransformShapeBase.h"

class alignas(16) hkpConvexTransformShape : public hkpConvexTransformShapeBase
{
public:
    hkpConvexTransformShape(const hkpConvexShape* child, const hkTransform& transform);

    void setTransform(const hkTransform& transform);
    HK_FORCE_INLINE const hkTransform& getTransform() const { return m_transform; }

    void calcContentStatistics(hkStatisticsCollector* collector) override;
    hkReal getMaximumProjection(const hkVector4& direction) const override;
    // The child is cast with a body whose transform is the body's times this shape's, so that the hit
    // normal reaches world space through both rotations.
    void castRayWithCollector(const hkpShapeRayCastInput& input, const hkpCdBody& body,
                              hkpRayHitCollector& collector) const override;
    int calcSizeForLocalCopy(const void* context, int bytesLeft) const override;
    void getAabb(const hkTransform& localToWorld, hkReal tolerance, hkAabb& out) const override;
    hkBool castRay(const hkpShapeRayCastInput& input, hkpShapeRayCastOutput& output) const override;
    const hkVector4* getCollisionSpheres(hkVector4* outSpheres) const override;
    void getFirstVertex(hkVector4& out) const override;
    void getSupportingVertex(const hkVector4& direction, hkpCdVertex& out) const override;
    void convertVertexIdsToVertices(const hkpVertexId* ids, int numIds, hkpCdVertex* out) const override;
    void getCentre(hkVector4& out) const override;

    hkTransform m_transform;

private:
    static void checkTransform(const hkTransform& transform);
};
