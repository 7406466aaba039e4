// Closed-form point and triangle kernels shared by the sphere and capsule agents and the penetration
// solver. Every routine works in one space chosen by the caller. Degenerate triangles (collinear or
// coincident corners) are handled as their longest edge or as a point: no routine divides by zero.
#pragma once

#include "physics/base/math/hkMatrix4.h"
#include "physics/base/math/hkVector4.h"

namespace hkpCollideTriangleUtil
{
// Per-triangle values for closestPointTriangle, e0 = V0 - V1, e1 = V2 - V1, D = |e0|^2 |e1|^2 - (e0.e1)^2:
// {|e0|^2 / D, |e1|^2 / D, (e0.e1) / D, 1 / |e0 x e1|}. A degenerate triangle stores zeros.
struct ClosestPointTriangleCache
{
    hkReal m_values[4];
};

// {1/|V2 - V1|, 1/|V0 - V2|, 1/|V1 - V0|, 1/|n|, |n|} with n = (V2 - V1) x (V0 - V2); a zero length
// stores 0 for its inverse.
struct CapsuleTriangleCache
{
    hkReal m_values[5];
};

// Result of closestPointTriangle: unit normal from the triangle towards the point, w = distance.
struct ClosestPointTriangleResult
{
    hkVector4 m_hitDirection;
    hkReal m_distance;
};

enum ClosestPointTriangleStatus
{
    HIT_TRIANGLE_FACE = 0,
    HIT_TRIANGLE_EDGE = 1 // an edge or a vertex region
};

void setupClosestPointTriangleCache(const hkVector4* triangle, ClosestPointTriangleCache& cache);
void setupCapsuleTriangleCache(const hkVector4* triangle, CapsuleTriangleCache& cache);

// The closest point of the triangle to P (barycentric tests widened by 0.001).
ClosestPointTriangleStatus closestPointTriangle(const hkVector4& point, const hkVector4* triangle,
                                                const ClosestPointTriangleCache& cache,
                                                ClosestPointTriangleResult& result);

// Weights of P's projection on the triangle's plane (the longest edge for a collinear triangle; all 0
// when the three corners coincide).
void calcBarycentricCoordinates(const hkVector4& point, const hkVector4& t0, const hkVector4& t1,
                                const hkVector4& t2, hkReal* weightsOut);

// Rows 0..2: the unit edge normals of the edges V2-V1, V0-V2, V1-V0 (pointing into the triangle in its
// plane) with the triangle's unit normal in column 3; row 3: (-|n| / |V2 - V1|, 0, 0, 0).
void calcTrianglePlaneMatrix(const hkVector4* triangle, const CapsuleTriangleCache& cache,
                             hkMatrix4& matrixOut, hkVector4& normalOut);
} // namespace hkpCollideTriangleUtil
