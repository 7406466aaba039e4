// A box centred at the origin: the core box of the half extents, bevelled by the convex radius. Corners are
// named by the signs of their coordinates: id = 8 when x is negative + 4 when y is + 2 when z is (bit 0
// clear), so ids are the even numbers 0 to 14.
#pragma once

#include "physics/collide/shape/hkpConvexShape.h"

class alignas(16) hkpBoxShape : public hkpConvexShape
{
public:
    // Half extents of the core box (xyz); w is replaced by the smallest of the three.
    hkpBoxShape(const hkVector4& halfExtents, hkReal radius);

    void calcContentStatistics(hkStatisticsCollector* collector) override;
    int calcSizeForLocalCopy(const void* context, int bytesLeft) const override;
    void getAabb(const hkTransform& localToWorld, hkReal tolerance, hkAabb& out) const override;
    // Entry into the core box grown by the radius (sharp corners); a ray starting inside misses and a hit
    // exactly at the incoming fraction is reported.
    hkBool castRay(const hkpShapeRayCastInput& input, hkpShapeRayCastOutput& output) const override;

    int getNumCollisionSpheres() const override { return 8; }
    // The eight corners in id order, w = radius.
    const hkVector4* getCollisionSpheres(hkVector4* outSpheres) const override;

    void getFirstVertex(hkVector4& out) const override { out = m_halfExtents; }
    // Each half extent takes the sign bit of the direction's component (so -0.0 picks the negative side).
    void getSupportingVertex(const hkVector4& direction, hkpCdVertex& out) const override;
    void convertVertexIdsToVertices(const hkpVertexId* ids, int numIds, hkpCdVertex* out) const override;

    // The same copy and w rule as the constructor.
    void setHalfExtents(const hkVector4& halfExtents);
    // Copies all four components as given.
    void setHalfExtentsRaw(const hkVector4& halfExtents);
    HK_FORCE_INLINE const hkVector4& getHalfExtents() const { return m_halfExtents; }

    // The corner of a vertex id (w = 0x3F000000 | id).
    static HK_FORCE_INLINE void getCornerOfId(const hkVector4& halfExtents, int id, hkpCdVertex& out)
    {
        // Lanes x, y and z test bits 8, 4 and 2 of the id (w tests a bit no id has): the sign bit where set.
        const __m128i bits = _mm_setr_epi32(8, 4, 2, 1 << 30);
        const __m128i set = _mm_cmpeq_epi32(_mm_and_si128(_mm_set1_epi32(id), bits), bits);
        const hkQuadReal signs = _mm_castsi128_ps(_mm_and_si128(set, _mm_set1_epi32(int(0x80000000u))));
        hkVector4 corner(_mm_xor_ps(halfExtents.getQuad(), signs));
        out.setXyzAndId(corner, id);
    }

    hkVector4 m_halfExtents;

private:
    static void checkHalfExtents(const hkVector4& halfExtents);
};
