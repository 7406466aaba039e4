/*
 * Answers box, ray, support and sphere queries for a segment with a radius. The constructor stores
 * both ends through setVertex, and the queries read them from there. A stored vertex has the
 * radius in w, so a method that hands out a vertex id writes it into a copy. castRay tries the
 * cylinder around the segment first, then falls back on the sphere at one end.
 */
#include "physics/collide/shape/hkpCapsuleShape.h"

#include "physics/base/math/hkTransform.h"
#include "physics/base/monitor/hkMonitorStream.h"
#include "physics/base/object/hkStatisticsCollector.h"
#include "physics/collide/shape/hkpSegmentRayCast.h"

namespace
{
// One hkVector4 in bytes, so dividing an id by it gives the index into m_vertices: 16 / 16 = 1.
constexpr int VERTEX_ID_B = 16;

HK_FORCE_INLINE void setVertexId(hkVector4& v, int id)
{
    v(3) = hkMath::realFromBits(0x3F000000u | hkUint32(id));
}
} // namespace

hkpCapsuleShape::hkpCapsuleShape(const hkVector4& vertexA, const hkVector4& vertexB, hkReal radius)
    : hkpConvexShape(HK_SHAPE_CAPSULE, radius)
{
    checkSize("hkpCapsuleShape", "radius", radius);
    checkPoint("hkpCapsuleShape", "vertex A", vertexA);
    checkPoint("hkpCapsuleShape", "vertex B", vertexB);
    setVertex(0, vertexA);
    setVertex(1, vertexB);
}

// m_radius has to be set before this runs, as the base constructor does. A later setRadius leaves
// the old value in w until both vertices are set again.
void hkpCapsuleShape::setVertex(int i, const hkVector4& v)
{
    m_vertices[i] = v;
    m_vertices[i](3) = m_radius;
}

void hkpCapsuleShape::calcContentStatistics(hkStatisticsCollector* collector)
{
    collector->beginObject("CapsuleShape", 1, this);
    collector->endObject();
}

int hkpCapsuleShape::calcSizeForLocalCopy(const void*, int) const
{
    return int(sizeof(hkpCapsuleShape));
}

void hkpCapsuleShape::getAabb(const hkTransform& localToWorld, hkReal tolerance, hkAabb& out) const
{
    hkVector4 a, b, grow;
    a.setTransformedPos(localToWorld, m_vertices[0]);
    b.setTransformedPos(localToWorld, m_vertices[1]);
    // Ends at x = -1 and 1 with radius 0.5 and tolerance 0.1 span -1.6 to 1.6.
    grow.setAll(m_radius + tolerance);
    out.m_min.setMin4(a, b);
    out.m_min.sub4(grow);
    out.m_max.setMax4(a, b);
    out.m_max.add4(grow);
}

// Solves for the entry with t = fraction * A, so the division waits until a hit is sure. From
// (-5,0,0) to (5,0,0) with r = 1: B = -50, A = 100, disc = 2500 - 24 * 100 = 100, t = 50 - 10 =
// 40, fraction 0.4, normal (-1,0,0). The outputs are written only on a hit.
bool hkpCapsuleShape::castRayAgainstSphere(const hkVector4& fromIn, const hkVector4& toIn, hkReal r,
                                           hkReal& hitFractionInOut, hkVector4& normalOut)
{
    hkVector4 from = fromIn, to = toIn;
    from.zeroW();
    to.zeroW();
    hkVector4 d;
    d.setSub4(to, from);
    hkReal B = d.dot3(from);
    // A zero-length ray has B = 0 and leaves here too, before any division by A.
    if (B >= 0.0f) return false;
    const hkReal A = d.lengthSquared3();
    const hkReal r2 = r * r;
    hkVector4 start = from;
    hkReal offset = 0.0f;
    if (!(B * B <= 100.0f * r2 * A))
    {
        // A long ray seen from a small sphere: start at the ray's point closest to the centre.
        if (A < r2) return false;
        // Far away, disc would be a small difference of two huge products and lose its digits. At
        // the closest point B is 0, and offset restores the part skipped: from x = -50 to 50 with
        // r = 1, t = 5000 - 100 = 4900 of A = 10000.
        const hkReal s = -B / A;
        start.setInterpolate4(from, to, s);
        offset = -B;
        B = 0.0f;
    }
    const hkReal disc = B * B - (start.lengthSquared3() - r2) * A;
    if (!(disc > 0.0f)) return false;
    const hkReal t = -B - hkMath::sqrt(disc) + offset;
    // A start inside the sphere gives a negative t and misses; a hit exactly at the incoming
    // fraction is not reported.
    if (!(t >= 0.0f && t < A * hitFractionInOut)) return false;
    const hkReal fraction = t / A;
    hitFractionInOut = fraction;
    normalOut.setInterpolate4(from, to, fraction);
    normalOut.mul4(1.0f / r);
    return true;
}

hkBool hkpCapsuleShape::castRay(const hkpShapeRayCastInput& input, hkpShapeRayCastOutput& output) const
{
    hkMonitorStream::timerBegin("TtrcCapsule");
    const hkReal r = m_radius;
    hkpSegmentRayCast::Segment axis(m_vertices[0], m_vertices[1]);
    hkVector4 from = input.m_from, to = input.m_to;
    from.zeroW();
    to.zeroW();

    bool hit = false;
    // A ray starting inside reports nothing; a ray that never comes within the radius of the axis misses.
    if (axis.distanceSquaredToPoint(from) >= r * r &&
        hkpSegmentRayCast::segmentSegmentDistanceSquared(from, to, axis.m_start, axis.m_end) <= r * r)
    {
        hkReal t;
        hkReal along;
        hkVector4 entry;
        axis.enterInfiniteCylinder(from, to, r, t, entry, along);
        if (t >= 0.0f && t < output.m_hitFraction && along > 0.0f && along < axis.m_length)
        {
            hkVector4 onAxis;
            onAxis.setAddMul4(axis.m_start, axis.m_unitAxis, along);
            output.m_normal.setSub4(entry, onAxis);
            output.m_normal.zeroW();
            output.m_normal.normalize3();
            output.m_hitFraction = t;
            output.m_extraInfo = HIT_BODY;
            hit = true;
        }
        else
        {
            // The entry into the endless cylinder was out of range, so the end on its side is
            // tried: B when along is positive, otherwise A.
            const int cap = along > 0.0f ? 1 : 0;
            hkVector4 relFrom, relTo, normal;
            relFrom.setSub4(from, m_vertices[cap]);
            relTo.setSub4(to, m_vertices[cap]);
            // The subtraction brought the vertex's radius into w.
            relFrom.zeroW();
            relTo.zeroW();
            // Starting from the best fraction so far lets only a nearer cap hit replace the
            // output.
            hkReal fraction = output.m_hitFraction;
            if (castRayAgainstSphere(relFrom, relTo, r, fraction, normal))
            {
                output.m_normal = normal;
                output.m_hitFraction = fraction;
                output.m_extraInfo = cap == 1 ? HIT_CAP1 : HIT_CAP0;
                hit = true;
            }
        }
    }
    if (hit) output.m_shapeKeys[output.m_shapeKeyIndex] = HK_INVALID_SHAPE_KEY;
    hkMonitorStream::timerEnd("Et");
    return hit;
}

int hkpCapsuleShape::getNumCollisionSpheres() const
{
    return 2;
}

const hkVector4* hkpCapsuleShape::getCollisionSpheres(hkVector4* sphereBuffer) const
{
    sphereBuffer[0] = m_vertices[0];
    sphereBuffer[1] = m_vertices[1];
    return sphereBuffer;
}

void hkpCapsuleShape::getFirstVertex(hkVector4& v) const
{
    v = m_vertices[1];
}

void hkpCapsuleShape::getSupportingVertex(const hkVector4& direction, hkpCdVertex& out) const
{
    hkVector4 ab;
    ab.setSub4(m_vertices[1], m_vertices[0]);
    // A direction square to the axis picks B. The radius is left out, and getMaximumProjection
    // adds it.
    const bool towardB = direction.dot3(ab) >= 0.0f;
    hkVector4 p = m_vertices[towardB ? 1 : 0];
    setVertexId(p, towardB ? VERTEX_ID_B : 0);
    out = hkpCdVertex(p);
}

void hkpCapsuleShape::convertVertexIdsToVertices(const hkpVertexId* ids, int numIds, hkpCdVertex* out) const
{
    for (int i = 0; i < numIds; ++i)
    {
        // An id is a byte offset into the vertex pair: 16 names B, anything else A.
        const int id = ids[i] == VERTEX_ID_B ? VERTEX_ID_B : 0;
        hkVector4 p = m_vertices[id / VERTEX_ID_B];
        setVertexId(p, id);
        out[i] = hkpCdVertex(p);
    }
}

void hkpCapsuleShape::getCentre(hkVector4& centreOut) const
{
    centreOut.setAdd4(m_vertices[0], m_vertices[1]);
    centreOut.mul4(0.5f);
}
