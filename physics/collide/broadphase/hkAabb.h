// Axis-aligned boxes: the float box of the shapes and queries, and the 32-bit integer box in which the world
// keeps each collidable's broad-phase extent (its fourth words carry expansion bytes the broad phase does
// not read).
#pragma once

#include "physics/base/math/hkVector4.h"

class hkAabb
{
public:
    hkAabb() = default;
    hkAabb(const hkVector4& min, const hkVector4& max) : m_min(min), m_max(max) {}

    bool overlaps(const hkAabb& other) const
    {
        hkQuadReal a = _mm_cmple_ps(m_min.quad, other.m_max.quad);
        hkQuadReal b = _mm_cmple_ps(other.m_min.quad, m_max.quad);
        return (_mm_movemask_ps(_mm_and_ps(a, b)) & 7) == 7;
    }

    hkVector4 m_min;
    hkVector4 m_max;
};

struct hkAabbUint32
{
    hkUint32 m_min[3];
    hkUint8 m_expansionMin[3];
    hkUint8 m_expansionShift;
    hkUint32 m_max[3];
    hkUint8 m_expansionMax[3];
    hkUint8 m_shapeKeyByte; // the sort index of a child box
};
static_assert(sizeof(hkAabbUint32) == 32, "an integer box is two halves of 16 bytes");
