// A convex child moved by a translation; convex itself, so agents collide it like any convex shape.
#pragma once

#include "physics/collide/shape/hkpConvexTransformShapeBase.h"

// Having no rotation, it spares the matrix work of hkpConvexTransformShape. The radius comes from
// the child at construction, and vertex ids are the child's own, so an id from getSupportingVertex
// is valid only with the same child.
class alignas(16) hkpConvexTranslateShape : public hkpConvexTransformShapeBase
{
public:
    // The translation's w is forced to 0.
    hkpConvexTranslateShape(const hkpConvexShape* child, const hkVector4& translation);

    void calcContentStatistics(hkStatisticsCollector* collector) override;
    hkReal getMaximumProjection(const hkVector4& direction) const override;
    void castRayWithCollector(const hkpShapeRayCastInput& input, const hkpCdBody& body,
                              hkpRayHitCollector& collector) const override;
    // Answers -1 when the child does not fit into the bytes left behind the wrapper.
    int calcSizeForLocalCopy(const void* context, int bytesLeft) const override;
    void getAabb(const hkTransform& localToWorld, hkReal tolerance, hkAabb& out) const override;
    hkBool castRay(const hkpShapeRayCastInput& input, hkpShapeRayCastOutput& output) const override;
    const hkVector4* getCollisionSpheres(hkVector4* outSpheres) const override;
    void getFirstVertex(hkVector4& out) const override;
    void getSupportingVertex(const hkVector4& direction, hkpCdVertex& out) const override;
    void convertVertexIdsToVertices(const hkpVertexId* ids, int numIds, hkpCdVertex* out) const override;
    void getCentre(hkVector4& out) const override;

    HK_FORCE_INLINE const hkVector4& getTranslation() const { return m_translation; }

    // In the child's space, before the body's rotation. Code that writes it directly must keep w
    // at 0, or radii and vertex ids change.
    hkVector4 m_translation;
};
