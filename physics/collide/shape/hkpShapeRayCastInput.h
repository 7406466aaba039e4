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
};
