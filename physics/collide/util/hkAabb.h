// An axis-aligned box in floats: the box of shapes, bodies and queries. Empty boxes have min above max.
#pragma once

#include "physics/base/math/hkVector4.h"

class alignas(16) hkAabb
{
public:
    hkVector4 m_min;
    hkVector4 m_max;

    hkAabb() = default;
    hkAabb(const hkVector4& min, const hkVector4& max) : m_min(min), m_max(max) {}

    // min = +FLT_MAX, max = -FLT_MAX: every point added afterwards widens it.
    HK_FORCE_INLINE void setEmpty()
    {
        m_min.setAll(HK_REAL_MAX);
        m_max.setAll(-HK_REAL_MAX);
    }
    HK_FORCE_INLINE bool isEmpty() const
    {
        return !hkQuad::allSet(_mm_cmple_ps(m_min.getQuad(), m_max.getQuad()), 7);
    }
    HK_FORCE_INLINE void includePoint(const hkVector4& p)
    {
        m_min.setMin4(m_min, p);
        m_max.setMax4(m_max, p);
    }
    HK_FORCE_INLINE void includeAabb(const hkAabb& other)
    {
        m_min.setMin4(m_min, other.m_min);
        m_max.setMax4(m_max, other.m_max);
    }
    // Touching boxes overlap.
    HK_FORCE_INLINE bool overlaps(const hkAabb& other) const
    {
        hkQuadReal a = _mm_cmple_ps(m_min.getQuad(), other.m_max.getQuad());
        hkQuadReal b = _mm_cmple_ps(other.m_min.getQuad(), m_max.getQuad());
        return hkQuad::allSet(_mm_and_ps(a, b), 7);
    }
    HK_FORCE_INLINE bool containsPoint(const hkVector4& p) const
    {
        hkQuadReal a = _mm_cmple_ps(m_min.getQuad(), p.getQuad());
        hkQuadReal b = _mm_cmple_ps(p.getQuad(), m_max.getQuad());
        return hkQuad::allSet(_mm_and_ps(a, b), 7);
    }
    HK_FORCE_INLINE bool contains(const hkAabb& other) const
    {
        return containsPoint(other.m_min) && containsPoint(other.m_max);
    }
    HK_FORCE_INLINE void getCenter(hkVector4& out) const
    {
        out.setAdd4(m_min, m_max);
        out.mul4(0.5f);
    }
    HK_FORCE_INLINE void getHalfExtents(hkVector4& out) const
    {
        out.setSub4(m_max, m_min);
        out.mul4(0.5f);
    }
    // Every side pushed out by the distance (in by a negative one).
    HK_FORCE_INLINE void expandBy(hkReal distance)
    {
        hkVector4 d;
        d.setAll(distance);
        m_min.sub4(d);
        m_max.add4(d);
    }
};

// Copies the two corners of a box (the collection agents keep boxes of their children this way).
HK_FORCE_INLINE void copyAabbPair(hkAabb& destination, const hkAabb& source)
{
    destination.m_min = source.m_min;
    destination.m_max = source.m_max;
}

// The box of a strided point list: the first three floats of each point are x, y and z; w of both
// corners is 0. No points give the empty box (min above max).
void calcAabbOfPoints(const hkReal* points, int numPoints, int strideInBytes, hkAabb& out);
