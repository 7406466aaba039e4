// Independent references for the geometric kernels, computed in double precision by brute force.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "physics/base/math/hkTransform.h"
#include "physics/collide/shape/hkpConvexShape.h"
#include "physics/dispatch/kernels/hkpGsk.h"
#include "tests/support/hkTestMemory.h"
#include "tests/support/physics/collide/hkpTestConvexDistance.h"
#include "tests/support/physics/collide/hkpTestRandom.h"

struct KernelTest : ::testing::Test
{
    hkMallocMemory m_memory;
    hkScopedThreadMemory m_threadMemory{&m_memory};
};

// Closest point on segment [a, b] to p.
inline Vec3d refClosestOnSegment(const Vec3d& p, const Vec3d& a, const Vec3d& b)
{
    return hkRefClosestOnSegment(p, a, b);
}

// Exact segment-segment distance, with the closest points when asked for.
inline double refSegmentSegment(const Vec3d& a0, const Vec3d& a1, const Vec3d& b0, const Vec3d& b1,
                                Vec3d* onA = nullptr, Vec3d* onB = nullptr)
{
    Vec3d p, q;
    hkRefClosestSegmentSegment(a0, a1, b0, b1, p, q);
    if (onA) *onA = p;
    if (onB) *onB = q;
    return (p - q).length();
}

// Exact point-triangle distance: the plane projection when inside, else the nearest edge.
inline double refPointTriangle(const Vec3d& p, const Vec3d& t0, const Vec3d& t1, const Vec3d& t2,
                               Vec3d* closest = nullptr)
{
    double best = 1e300;
    Vec3d bestPoint;
    const Vec3d* corners[3] = {&t0, &t1, &t2};
    for (int i = 0; i < 3; ++i)
    {
        const Vec3d q = refClosestOnSegment(p, *corners[i], *corners[(i + 1) % 3]);
        const double d = (p - q).length();
        if (d < best) best = d, bestPoint = q;
    }
    const Vec3d n = (t1 - t0).cross(t2 - t0);
    const double nn = n.dot(n);
    if (nn > 0)
    {
        const Vec3d q = p - n * ((p - t0).dot(n) / nn);
        bool inside = true;
        for (int i = 0; i < 3; ++i)
            inside = inside && ((*corners[(i + 1) % 3] - *corners[i]).cross(q - *corners[i])).dot(n) >= 0;
        if (inside && (p - q).length() < best) best = (p - q).length(), bestPoint = q;
    }
    if (closest) *closest = bestPoint;
    return best;
}

// Distance between the convex hulls of two point sets that do not overlap: the minimum over
// vertex-triangle, edge-edge and triangle-vertex pairs of all points (triangles inside a hull never
// come closer than its faces). Witness points on both.
inline double refHullDistance(const std::vector<Vec3d>& a, const std::vector<Vec3d>& b, Vec3d& onA,
                              Vec3d& onB)
{
    double best = 1e300;
    const int na = int(a.size()), nb = int(b.size());
    for (int i = 0; i < na; ++i)
        for (int j = 0; j < nb; ++j)
        {
            const double d = (a[i] - b[j]).length();
            if (d < best) best = d, onA = a[i], onB = b[j];
        }
    for (int i = 0; i < na; ++i)
        for (int j = i + 1; j < na; ++j)
            for (int k = 0; k < nb; ++k)
                for (int l = k + 1; l < nb; ++l)
                {
                    Vec3d p, q;
                    const double d = refSegmentSegment(a[i], a[j], b[k], b[l], &p, &q);
                    if (d < best) best = d, onA = p, onB = q;
                }
    for (int side = 0; side < 2; ++side)
    {
        // Vertex against edge (needed when the other side has no edge).
        const std::vector<Vec3d>& e = side == 0 ? a : b;
        const std::vector<Vec3d>& v = side == 0 ? b : a;
        for (size_t i = 0; i < e.size(); ++i)
            for (size_t j = i + 1; j < e.size(); ++j)
                for (const Vec3d& p : v)
                {
                    const Vec3d q = refClosestOnSegment(p, e[i], e[j]);
                    const double d = (p - q).length();
                    if (d < best)
                    {
                        best = d;
                        if (side == 0)
                            onA = q, onB = p;
                        else
                            onA = p, onB = q;
                    }
                }
    }
    for (int side = 0; side < 2; ++side)
    {
        const std::vector<Vec3d>& t = side == 0 ? a : b;
        const std::vector<Vec3d>& v = side == 0 ? b : a;
        const int nt = int(t.size());
        for (int i = 0; i < nt; ++i)
            for (int j = i + 1; j < nt; ++j)
                for (int k = j + 1; k < nt; ++k)
                    for (const Vec3d& p : v)
                    {
                        Vec3d q;
                        const double d = refPointTriangle(p, t[i], t[j], t[k], &q);
                        if (d < best)
                        {
                            best = d;
                            if (side == 0)
                                onA = q, onB = p;
                            else
                                onA = p, onB = q;
                        }
                    }
    }
    return best;
}

inline std::vector<Vec3d> transformedPoints(const std::vector<hkVector4>& points, const hkTransform& t)
{
    std::vector<Vec3d> out;
    for (const hkVector4& p : points)
    {
        hkVector4 q;
        q.setTransformedPos(t, p);
        out.emplace_back(q);
    }
    return out;
}

// One kernel query between two placed shapes: the core distance and the unit normal from B to A, both
// in world space. The cache is updated.
struct GskAnswer
{
    hkVector4 m_normal;
    hkReal m_distance;
    int m_supportCalls;
    int m_passes;
    bool m_penetrationRan;
};

inline GskAnswer runGsk(const hkpConvexShape* shapeA, const hkTransform& transformA,
                        const hkpConvexShape* shapeB, const hkTransform& transformB, hkpGskCache& cache)
{
    hkTransform aTb;
    aTb.setMulInverseMul(transformA, transformB);
    hkpGsk gsk;
    gsk.init(shapeA, shapeB, cache);
    hkVector4 out;
    gsk.getClosestPoint(shapeA, shapeB, aTb, out);
    if (gsk.m_cacheChanged) gsk.getClosestFeature(cache);
    GskAnswer answer;
    answer.m_normal.setRotatedDir(transformA.getRotation(), out);
    answer.m_distance = out(3);
    answer.m_supportCalls = gsk.m_numSupportCalls;
    answer.m_passes = gsk.m_numPasses;
    answer.m_penetrationRan = gsk.m_penetrationRan != 0;
    return answer;
}

inline hkTransform randomTransform(hkpTestRandom& random, hkReal extent)
{
    hkTransform t(random.rotation(), random.vector(-extent, extent));
    return t;
}
