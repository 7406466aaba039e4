#include "physics/collide/shape/hkpSphereShape.h"

#include "physics/collide/shape/hkpShapeStatistics.h"

void hkpSphereShape::calcContentStatistics(hkStatisticsCollector* collector)
{
    hkpShapeStatisticsScope scope(collector, "SphereShape", this);
}

int hkpSphereShape::calcSizeForLocalCopy(const void*, int) const
{
    return int(sizeof(hkpSphereShape));
}

void hkpSphereShape::getAabb(const hkTransform& localToWorld, hkReal tolerance, hkAabb& out) const
{
    hkVector4 r;
    r.setAll(m_radius + tolerance);
    out.m_min.setSub4(localToWorld.translation, r);
    out.m_max.setAdd4(localToWorld.translation, r);
}

hkBool hkpSphereShape::castRay(const hkpShapeRayCastInput& input, hkpShapeRayCastOutput& output) const
{
    hkpShapeTimer timer("TtrcSphere");
    const hkReal r = m_radius;
    const hkReal r2 = r * r;

    hkVector4 d;
    d.setSub4(input.m_to, input.m_from);
    // Every test below is written so that a not-a-number fails it: a ray with an end that is not finite (or
    // whose quadratic overflows) misses instead of hitting at a fraction of NaN.
    hkReal B = d.dot3(input.m_from);
    if (!(B < 0.0f)) return false; // starts beyond the centre or moves away

    const hkReal A = d.lengthSquared3();
    hkVector4 start = input.m_from;
    hkReal offset = 0.0f;
    if (B * B > 100.0f * r2 * A)
    {
        // A long ray seen from a small sphere: start at the point of the ray closest to the centre, where
        // the quadratic keeps its precision.
        if (A < r2) return false;
        const hkReal s = -B / A;
        start.setInterpolate4(input.m_from, input.m_to, s);
        offset = -B;
        B = 0.0f;
    }

    const hkReal disc = B * B - (start.lengthSquared3() - r2) * A;
    if (!(disc > 0.0f)) return false; // a grazing ray is no hit

    const hkReal t = -B - hkMath::sqrt(disc) + offset;
    if (!(t >= 0.0f && t < A * output.m_hitFraction)) return false;

    const hkReal fraction = t / A;
    output.m_hitFraction = fraction;
    hkVector4 normal;
    normal.setInterpolate4(input.m_from, input.m_to, fraction);
    normal.mul4(1.0f / r);
    output.m_normal = normal;
    output.setKey(HK_INVALID_SHAPE_KEY);
    return true;
}

const hkVector4* hkpSphereShape::getCollisionSpheres(hkVector4* outSpheres) const
{
    outSpheres[0].set(0.0f, 0.0f, 0.0f, m_radius);
    return outSpheres;
}

void hkpSphereShape::getSupportingVertex(const hkVector4&, hkpCdVertex& out) const
{
    out.setZero4();
}

void hkpSphereShape::convertVertexIdsToVertices(const hkpVertexId*, int numIds, hkpCdVertex* out) const
{
    for (int i = 0; i < numIds; ++i) out[i].setZero4();
}
