// A convex polytope: its vertices (for support queries, stored transposed in blocks of four so that one
// step handles four vertices) and its face planes (for ray casts), grown by the convex radius. Vertex ids
// are vertex indices: block id / 4, lane id % 4.
#pragma once

#include "physics/collide/shape/hkpConvexShape.h"
#include "physics/collide/util/hkpUnownedArray.h"

// Four points transposed: the x of all four, then the y, then the z.
struct alignas(16) hkFourTransposedPoints
{
    hkVector4 m_vertices[3];
};
static_assert(sizeof(hkFourTransposedPoints) == 48, "three rows of four floats");

// A strided point list: the first three floats of each point are x, y and z.
struct hkStridedVertices
{
    const hkReal* m_vertices = nullptr;
    int m_numVertices = 0;
    int m_striding = 0; // bytes from one point to the next
};

// Face connectivity of a polytope; held and released by the shape, built by no code of this library.
class hkpConvexVerticesConnectivity : public hkReferencedObject
{
};

class alignas(16) hkpConvexVerticesShape : public hkpConvexShape
{
public:
    // Over packed data that stays the caller's: the shape reads the blocks and planes in place and never
    // frees them. aabb is the box of the core vertices.
    hkpConvexVerticesShape(hkFourTransposedPoints* rotatedVertices, int numVertices,
                           hkVector4* planeEquations, int numPlanes, const hkAabb& aabb, hkReal radius);
    // Copies the points and the planes into storage of its own.
    hkpConvexVerticesShape(const hkStridedVertices& points, const hkArray<hkVector4>& planeEquations,
                           hkReal radius);
    ~hkpConvexVerticesShape() override;

    // Replaces the vertices with a copy of the strided points and recomputes the local box. A stride below
    // 12 bytes (points would overlap) stores no vertices and reports an error.
    void copyVertexData(const hkReal* vertices, int strideBytes, int numVertices);
    // The first numVertices vertices as vectors (w 0), appended after clearing out.
    void getOriginalVertices(hkArray<hkVector4>& out) const;
    HK_FORCE_INLINE const hkArray<hkVector4>& getPlaneEquations() const { return m_planeEquations; }
    void setConnectivity(hkpConvexVerticesConnectivity* connectivity);
    HK_FORCE_INLINE const hkpConvexVerticesConnectivity* getConnectivity() const { return m_connectivity; }
    HK_FORCE_INLINE int getNumVertices() const { return m_numVertices; }

    void calcContentStatistics(hkStatisticsCollector* collector) override;
    int calcSizeForLocalCopy(const void* context, int bytesLeft) const override;
    void getAabb(const hkTransform& localToWorld, hkReal tolerance, hkAabb& out) const override;
    // Against the planes as stored (the convex radius is not added); a ray starting inside misses and a
    // hit exactly at the incoming fraction is reported.
    hkBool castRay(const hkpShapeRayCastInput& input, hkpShapeRayCastOutput& output) const override;

    int getNumCollisionSpheres() const override { return m_numVertices; }
    const hkVector4* getCollisionSpheres(hkVector4* outSpheres) const override;

    void getFirstVertex(hkVector4& out) const override;
    // The vertex of the largest dot product; a tie goes to the earlier block, and within a block to the
    // later lane.
    void getSupportingVertex(const hkVector4& direction, hkpCdVertex& out) const override;
    void convertVertexIdsToVertices(const hkpVertexId* ids, int numIds, hkpCdVertex* out) const override;
    void getCentre(hkVector4& out) const override { out = m_aabbCenter; }

    hkVector4 m_aabbHalfExtents;
    hkVector4 m_aabbCenter;
    hkpUnownedArray<hkFourTransposedPoints> m_rotatedVertices;
    int m_numVertices;
    hkpUnownedArray<hkVector4> m_planeEquations;
    hkpConvexVerticesConnectivity* m_connectivity;

private:
    HK_FORCE_INLINE void getVertex(int index, hkVector4& out) const
    {
        const hkFourTransposedPoints& block = m_rotatedVertices[index >> 2];
        const int lane = index & 3;
        out.set(block.m_vertices[0](lane), block.m_vertices[1](lane), block.m_vertices[2](lane), 0.0f);
    }
};
