// Helpers shared by the shape tests: a collector that keeps every ray hit, and brute-force references.
#pragma once

#include "physics/collide/shape/hkpConvexShape.h"
#include "physics/collide/shape/hkpRayHitCollector.h"
#include "tests/support/hkTestMemory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

struct AllHitsCollector : hkpRayHitCollector
{
    // The body passed to addRayHit may live on the caster's stack: only what it says is kept.
    struct Hit
    {
        const hkpCdBody* m_body; // valid only while the body the caller passed lives
        const hkpShape* m_shape;
        hkpShapeKey m_shapeKey;
        hkpShapeRayCastOutput m_output;
    };
    void addRayHit(const hkpCdBody& body, const hkpShapeRayCastOutput& output) override
    {
        m_hits.push_back({&body, body.getShape(), body.getShapeKey(), output});
        if (m_lowerEarlyOut) m_earlyOutHitFraction = output.m_hitFraction;
    }
    std::vector<Hit> m_hits;
    bool m_lowerEarlyOut = false;
};

// Every test of shapes needs a thread memory for the shapes it news.
struct ShapeTest : ::testing::Test
{
    hkMallocMemory m_memory;
    hkScopedThreadMemory m_threadMemory{&m_memory};
};

inline hkUint32 floatBits(hkReal r)
{
    hkUint32 b;
    std::memcpy(&b, &r, sizeof(b));
    return b;
}

// The corners of the box [-h, h] (w 0).
inline std::vector<hkVector4> boxCorners(const hkVector4& h)
{
    std::vector<hkVector4> corners;
    for (int i = 0; i < 8; ++i)
        corners.push_back(
            hkVector4((i & 1) ? -h(0) : h(0), (i & 2) ? -h(1) : h(1), (i & 4) ? -h(2) : h(2), 0.0f));
    return corners;
}

// The box of points under a transform, grown by a distance on every side.
inline void boundsOfTransformed(const std::vector<hkVector4>& points, const hkTransform& t, hkReal grow,
                                hkVector4& minOut, hkVector4& maxOut)
{
    minOut.setAll(HK_REAL_MAX);
    maxOut.setAll(-HK_REAL_MAX);
    for (const hkVector4& p : points)
    {
        hkVector4 q;
        q.setTransformedPos(t, p);
        minOut.setMin4(minOut, q);
        maxOut.setMax4(maxOut, q);
    }
    hkVector4 g;
    g.setAll(grow);
    minOut.sub4(g);
    maxOut.add4(g);
}
