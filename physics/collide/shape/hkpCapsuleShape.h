// A segment grown by the convex radius. Its two vertices carry the radius in w; vertex ids are the byte
// offsets of the vertices (0 for A, 16 for B).
#pragma once

#include "physics/collide/shape/hkpConvexShape.h"

class hkpCapsuleShape : public hkpConvexShape
{
public:
    // Which part a ray hit, in the ray output's extraInfo.
    enum RayHitType
    {
        HIT_CAP0 = 0,
        HIT_CAP1 = 1,
        HIT_BODY = 2
    };

    hkpCapsuleShape(const hkVector4& vertexA, const hkVector4& vertexB, hkReal radius);

    HK_FORCE_INLINE const hkVector4* getVertices() const { return m_vertices; }
    HK_FORCE_INLINE const hkVector4& getVertex(int i) const { return m_vertices[i]; }
    // Sets one end; its w takes the radius.
    void setVertex(int i, const hkVector4& v);

    // hkpShape
    void calcContentStatistics(hkStatisticsCollector* collector) override;
    int calcSizeForLocalCopy(const void* context, int bytesLeft) const override;
    void getAabb(const hkTransform& localToWorld, hkReal tolerance, hkAabb& out) const override;
    hkBool castRay(const hkpShapeRayCastInput& input, hkpShapeRayCastOutput& output) const override;

    // hkpSphereRepShape
    int getNumCollisionSpheres() const override;
    const hkVector4* getCollisionSpheres(hkVector4* sphereBuffer) const override;

    // hkpConvexShape
    void getFirstVertex(hkVector4& v) const override;
    void getSupportingVertex(const hkVector4& direction, hkpCdVertex& supportingVertexOut) const override;
    void convertVertexIdsToVertices(const hkpVertexId* ids, int numIds,
                                    hkpCdVertex* verticesOut) const override;
    void getCentre(hkVector4& centreOut) const override;

    // The ray cast against a sphere of the given radius around the origin, for rays given relative to the
    // centre: the sphere's own algorithm, used for the capsule's and the cylinder's round parts.
    static bool castRayAgainstSphere(const hkVector4& from, const hkVector4& to, hkReal radius,
                                     hkReal& hitFractionInOut, hkVector4& normalOut);

    // Vertex A then vertex B.
    hkVector4 m_vertices[2];
};
