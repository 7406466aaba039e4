// One mesh triangle as a convex shape: three vertices, an optional extrusion along which it sweeps, a convex
// radius, and the welding info of its three edges. Meshes build one in the caller's buffer for each child
// key.
#pragma once

#include "physics/collide/shape/hkpConvexShape.h"

class hkpTriangleShape : public hkpConvexShape
{
public:
    // The welding modes of weldContactPoint. 6 leaves every contact alone.
    enum WeldingType
    {
        WELDING_TYPE_ANTICLOCKWISE = 0,
        WELDING_TYPE_CLOCKWISE = 4,
        WELDING_TYPE_TWO_SIDED = 5,
        WELDING_TYPE_NONE = 6
    };

    static constexpr hkReal DEFAULT_CONVEX_RADIUS = 0.05f;

    explicit hkpTriangleShape(hkReal radius = DEFAULT_CONVEX_RADIUS, hkUint16 weldingInfo = 0,
                              hkUint8 weldingType = WELDING_TYPE_NONE);
    hkpTriangleShape(const hkVector4& v0, const hkVector4& v1, const hkVector4& v2,
                     hkReal radius = DEFAULT_CONVEX_RADIUS);

    HK_FORCE_INLINE const hkVector4* getVertices() const { return m_vertices; }
    HK_FORCE_INLINE const hkVector4& getVertex(int i) const { return m_vertices[i]; }
    HK_FORCE_INLINE void setVertex(int i, const hkVector4& v) { m_vertices[i] = v; }

    HK_FORCE_INLINE hkUint16 getWeldingInfo() const { return m_weldingInfo; }
    HK_FORCE_INLINE void setWeldingInfo(hkUint16 info) { m_weldingInfo = info; }
    HK_FORCE_INLINE hkUint8 getWeldingType() const { return m_weldingType; }
    HK_FORCE_INLINE void setWeldingType(hkUint8 type) { m_weldingType = type; }
    // The 5-bit sector code of edge k (0: vertex 0 -> 1, 1: 1 -> 2, 2: 2 -> 0).
    HK_FORCE_INLINE int getEdgeCode(int edge) const { return (m_weldingInfo >> (5 * edge)) & 31; }

    HK_FORCE_INLINE const hkVector4& getExtrusion() const { return m_extrusion; }
    // Sets the sweep vector; the triangle counts as extruded while it is not zero.
    void setExtrusion(const hkVector4& extrusion);
    HK_FORCE_INLINE bool isExtruded() const { return m_isExtruded != 0; }

    // The unit normal (p1 - p0) x (p2 - p0), w 0; the zero vector for a degenerate triangle.
    void calcNormal(hkVector4& normalOut) const;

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
    int weldContactPoint(hkpVertexId* featurePoints, hkUint8& numFeaturePoints, hkVector4& contactPointWs,
                         const hkTransform* thisObjTransform, const hkpConvexShape* collidingShape,
                         const hkTransform* collidingTransform,
                         hkVector4& separatingNormalInOut) const override;
    void getCentre(hkVector4& centreOut) const override;

    hkUint16 m_weldingInfo;
    hkUint8 m_weldingType;
    hkUint8 m_isExtruded;
    hkVector4 m_vertices[3];
    hkVector4 m_extrusion;
};
