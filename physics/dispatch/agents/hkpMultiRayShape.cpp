/*
 * Stores rays with their precomputed length and bounds them by their end points alone, which is
 * enough because a segment's extremes lie at its ends.
 */
#include "physics/dispatch/agents/hkpMultiRayShape.h"

#include "physics/base/math/hkTransform.h"

void hkpMultiRayShape::addRay(const hkVector4& start, const hkVector4& end)
{
    Ray& ray = m_rays.expandOne();
    hkVector4 d;
    d.setSub4(end, start);
    // The length is taken once here, so the ray must not be edited afterwards without updating w.
    ray.m_start.setXYZ_W(start, d.length3());
    ray.m_end = end;
    ray.m_end.zeroW();
}

hkReal hkpMultiRayShape::getMaximumProjection(const hkVector4& direction) const
{
    // Stays at -HK_REAL_MAX for a shape without rays.
    hkReal best = -HK_REAL_MAX;
    for (const Ray& r : m_rays)
        best = hkMath::max2(best, hkMath::max2(r.m_start.dot3(direction), r.m_end.dot3(direction)));
    return best;
}

void hkpMultiRayShape::getAabb(const hkTransform& localToWorld, hkReal tolerance, hkAabb& out) const
{
    hkVector4 lo, hi;
    lo.setAll3(HK_REAL_MAX);
    hi.setAll3(-HK_REAL_MAX);
    for (const Ray& r : m_rays)
    {
        hkVector4 a, b;
        a.setTransformedPos(localToWorld, r.m_start);
        b.setTransformedPos(localToWorld, r.m_end);
        lo.setMin4(lo, a);
        lo.setMin4(lo, b);
        hi.setMax4(hi, a);
        hi.setMax4(hi, b);
    }
    // Without rays lo and hi are still inverted; the box becomes the body's origin, grown by the
    // tolerance below.
    if (m_rays.isEmpty())
    {
        lo = hi = localToWorld.getTranslation();
    }
    hkVector4 t;
    t.setAll3(tolerance);
    out.m_min.setSub4(lo, t);
    out.m_max.setAdd4(hi, t);
}
