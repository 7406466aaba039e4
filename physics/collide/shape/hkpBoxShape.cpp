/*
 * Implements a box given by its half extents plus a convex radius kept apart from them. Vectors
 * stored through the constructor or the usual setter carry the smallest extent in w. Bounds and
 * ray casts add the radius on each axis, while corner queries return the bare box's corners.
 * Corners are named by even ids built from sign bits, so an id from a support query can be turned
 * back into its position later.
 */
#include "physics/collide/shape/hkpBoxShape.h"

#include "physics/collide/shape/hkpShapeStatistics.h"

namespace
{
// w = the smallest of x, y and z; y when x and y are equal.
hkVector4 withSmallestExtentInW(const hkVector4& h)
{
    hkReal m = h(0) < h(1) ? h(0) : h(1);
    if (h(2) < m) m = h(2);
    hkVector4 out = h;
    out(3) = m;
    return out;
}
} // namespace

hkpBoxShape::hkpBoxShape(const hkVector4& halfExtents, hkReal radius)
    : hkpConvexShape(HK_SHAPE_BOX, radius), m_halfExtents(withSmallestExtentInW(halfExtents))
{
    checkHalfExtents(halfExtents);
    checkSize("hkpBoxShape", "convex radius", radius);
}

void hkpBoxShape::setHalfExtents(const hkVector4& halfExtents)
{
    checkHalfExtents(halfExtents);
    m_halfExtents = withSmallestExtentInW(halfExtents);
}

// Stores w exactly as the caller passes it, so the caller must already have put there whatever
// readers of m_halfExtents expect.
void hkpBoxShape::setHalfExtentsRaw(const hkVector4& halfExtents)
{
    checkHalfExtents(halfExtents);
    m_halfExtents = halfExtents;
}

void hkpBoxShape::checkHalfExtents(const hkVector4& halfExtents)
{
    static const char* const names[3] = {"half extent x", "half extent y", "half extent z"};
    for (int i = 0; i < 3; ++i) checkSize("hkpBoxShape", names[i], halfExtents(i));
}

void hkpBoxShape::calcContentStatistics(hkStatisticsCollector* collector)
{
    hkpShapeStatisticsScope scope(collector, "BoxShape", this);
}

// The answer is the same whatever the arguments.
int hkpBoxShape::calcSizeForLocalCopy(const void*, int) const
{
    return int(sizeof(hkpBoxShape));
}

// Each world half size sums |rotation entry| * half extent over the box axes: unit half extents
// turned 45 degrees about z give about 1.414 on x and y. The radius is added after rotation
// because it is the same in every direction.
void hkpBoxShape::getAabb(const hkTransform& localToWorld, hkReal tolerance, hkAabb& out) const
{
    const hkRotation& r = localToWorld.rotation;
    hkVector4 half;
    half.setMul4(hkVector4(hkQuad::abs(r.cols[0].getQuad())),
                 hkVector4(hkQuad::broadcast<0>(m_halfExtents.getQuad())));
    half.addMul4(hkVector4(hkQuad::abs(r.cols[1].getQuad())),
                 hkVector4(hkQuad::broadcast<1>(m_halfExtents.getQuad())));
    half.addMul4(hkVector4(hkQuad::abs(r.cols[2].getQuad())),
                 hkVector4(hkQuad::broadcast<2>(m_halfExtents.getQuad())));
    hkVector4 grow;
    grow.setAll(m_radius + tolerance);
    half.add4(grow);
    out.m_min.setSub4(localToWorld.translation, half);
    out.m_max.setAdd4(localToWorld.translation, half);
}

// Clips the segment against the faces of the box grown by the radius, so its corners stay square.
// The output is written only on a hit.
hkBool hkpBoxShape::castRay(const hkpShapeRayCastInput& input, hkpShapeRayCastOutput& output) const
{
    hkpShapeTimer timer("TtrcBox");
    // An end that is not finite would read as inside a slab (not a number) or enter at 0 (infinity).
    if (!input.hasFiniteEnds()) return false;
    hkVector4 e = m_halfExtents;
    hkVector4 radius;
    radius.setAll(m_radius);
    e.add4(radius);

    const hkVector4& from = input.m_from;
    const hkVector4& to = input.m_to;
    // Outcodes with bit i for axis i (x = 1, y = 2, z = 4): at or beyond the positive and negative faces.
    const hkQuadReal pe = e.getQuad();
    const hkQuadReal ne = _mm_xor_ps(pe, _mm_set1_ps(-0.0f));
    const int posFrom = _mm_movemask_ps(_mm_cmpge_ps(from.getQuad(), pe)) & 7;
    const int negFrom = _mm_movemask_ps(_mm_cmple_ps(from.getQuad(), ne)) & 7;
    const int posTo = _mm_movemask_ps(_mm_cmpge_ps(to.getQuad(), pe)) & 7;
    const int negTo = _mm_movemask_ps(_mm_cmple_ps(to.getQuad(), ne)) & 7;
    if ((posFrom & posTo) || (negFrom & negTo)) return false; // both beyond one face
    // A start exactly on a face has its bit set, so it counts as outside and can hit at fraction
    // 0.
    if ((posFrom | negFrom) == 0) return false;               // starts inside

    hkReal tEnter = 0.0f;
    // Starting from the incoming fraction rejects hits farther than one already found.
    hkReal tExit = output.m_hitFraction;
    hkVector4 normal;
    normal.setZero4();
    for (int side = 0; side < 2; ++side)
    {
        const hkReal sign = side == 0 ? 1.0f : -1.0f;
        const int fromCode = side == 0 ? posFrom : negFrom;
        const int codes = fromCode | (side == 0 ? posTo : negTo);
        for (int i = 2; i >= 0; --i)
        {
            const int bit = 1 << i;
            if (!(codes & bit)) continue;
            const hkReal a = sign * from(i) - e(i);
            const hkReal b = sign * to(i) - e(i);
            // One end is at or beyond this face and the other is not, so a and b cannot be equal.
            // With e = 1, going from x = 3 to x = -1 gives a = 2, b = -2 and t = 0.5.
            const hkReal t = a / (a - b);
            if (fromCode & bit)
            {
                // Accepting equality lets an entry at 0 set the normal; on ties the face tested
                // last wins.
                if (t >= tEnter)
                {
                    tEnter = t;
                    normal.setZero4();
                    normal(i) = sign;
                }
            }
            else if (t < tExit)
            {
                tExit = t;
            }
            if (tExit < tEnter) return false;
        }
    }

    output.m_normal = normal;
    output.m_hitFraction = tEnter;
    output.setKey(HK_INVALID_SHAPE_KEY);
    return true;
}

// Writes eight spheres, one per even id, so outSpheres needs room for eight.
const hkVector4* hkpBoxShape::getCollisionSpheres(hkVector4* outSpheres) const
{
    for (int id = 0; id < 16; id += 2)
    {
        hkpCdVertex corner;
        getCornerOfId(m_halfExtents, id, corner);
        outSpheres[id / 2].setXYZ_W(corner, m_radius);
    }
    return outSpheres;
}

void hkpBoxShape::getSupportingVertex(const hkVector4& direction, hkpCdVertex& out) const
{
    const hkQuadReal signBits =
        _mm_and_ps(direction.getQuad(),
                   _mm_castsi128_ps(_mm_setr_epi32(int(0x80000000u), int(0x80000000u), int(0x80000000u), 0)));
    const int mask = _mm_movemask_ps(signBits);
    // A set bit means the negative side: x gives 8, y 4, z 2. Direction (-1, 2, -3) has mask 5 and
    // id 10.
    const int id = ((mask & 1) << 3) | ((mask & 2) << 1) | ((mask & 4) >> 1);
    hkVector4 corner(_mm_xor_ps(m_halfExtents.getQuad(), signBits));
    out.setXyzAndId(corner, id);
}

void hkpBoxShape::convertVertexIdsToVertices(const hkpVertexId* ids, int numIds, hkpCdVertex* out) const
{
    for (int i = 0; i < numIds; ++i) getCornerOfId(m_halfExtents, ids[i], out[i]);
}
