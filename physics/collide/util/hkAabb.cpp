/*
 * Grows an initially empty box over the points one stride at a time.
 */
#include "physics/collide/util/hkAabb.h"

void calcAabbOfPoints(const hkReal* points, int numPoints, int strideInBytes, hkAabb& out)
{
    out.setEmpty();
    const char* p = reinterpret_cast<const char*>(points);
    for (int i = 0; i < numPoints; ++i, p += strideInBytes)
    {
        const hkReal* f = reinterpret_cast<const hkReal*>(p);
        hkVector4 v(f[0], f[1], f[2], 0.0f);
        out.includePoint(v);
    }
    // An empty list skips this, leaving the box exactly as setEmpty made it.
    if (numPoints > 0)
    {
        out.m_min.zeroW();
        out.m_max.zeroW();
    }
}
