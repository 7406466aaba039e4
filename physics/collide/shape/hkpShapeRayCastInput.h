// A ray against one shape, in the shape's own space.
#pragma once

#include "physics/base/math/hkVector4.h"

class hkpRayShapeCollectionFilter;

struct hkpShapeRayCastInput
{
    hkVector4 m_from;
    hkVector4 m_to;
    hkUint32 m_filterInfo = 0; // the caller's collision filter info
    // Filters the children of collections; null filters nothing.
    const hkpRayShapeCollectionFilter* m_rayShapeCollectionFilter = nullptr;

    // False when a coordinate of either end is infinite or not a number: such a ray has no fraction to
    // report and misses every shape.
    HK_FORCE_INLINE bool hasFiniteEnds() const
    {
        const hkQuadReal bad =
            _mm_or_ps(hkQuad::notFinite(m_from.getQuad()), hkQuad::notFinite(m_to.getQuad()));
        return (_mm_movemask_ps(bad) & 7) == 0;
    }
};
