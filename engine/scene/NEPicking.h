// The geometry of the script ray casts: a ray against the collision triangles that the mesh files
// carry, with a bounding-box pre-test, in the mesh's own space. Ray casts run on the main thread.
#pragma once

#include "platform/NED3DX.h"

struct NEMeshBounds;

// A ray in a mesh's own space. The direction keeps the length it had in world space (scaled by the
// inverse matrix), so that parameters found along it are parameters of the world ray as passed in.
struct NEPickRay
{
    D3DXVECTOR3 origin;
    D3DXVECTOR3 direction;

    // The world ray in the space of the world matrix; false when the matrix has no inverse.
    bool FromWorld(const D3DXMATRIX& world, const D3DXVECTOR3& worldOrigin,
                   const D3DXVECTOR3& worldDirection);
};

namespace NEPicking
{

// Lists of more triangles than this are tested against their bounds first.
constexpr int kBoxTestAbove = 12;
// Greater than any hit parameter; what a list without a hit keeps as its best.
constexpr float kNoHit = 4294967296.0f;
// Components of a hit normal smaller than this are taken as 0.
constexpr float kNormalZero = 0.00001f;

// True when the ray meets the box given as min x, max x, min y, max y, min z, max z: a ray starting
// inside (bounds included) meets it; otherwise the point where the ray enters each axis's face that
// it faces is tested against the other two axes, bounds included. A box flat along an axis can be met.
bool RayAabbTest(const NEPickRay& ray, const float* bounds);

// True when p, lying in the triangle's plane, is inside the triangle a, b, c or on its edge, for
// corners that run clockwise seen from the side n points to.
bool PointInTriangle(const D3DXVECTOR3& p, const D3DXVECTOR3& a, const D3DXVECTOR3& b, const D3DXVECTOR3& c,
                     const D3DXVECTOR3& n);

// The parameter t > 0 where the ray meets the front face (n . direction < 0) of the triangle with
// the plane n . p + d = 0, inside the triangle; false when it does not.
bool RayTriangle(const NEPickRay& ray, const D3DXVECTOR3& a, const D3DXVECTOR3& b, const D3DXVECTOR3& c,
                 const D3DXVECTOR3& n, float d, float* t);

// A mesh-space normal in world space: turned by the world matrix, normalised, and with components
// of magnitude below kNormalZero set to 0.
D3DXVECTOR3 WorldNormal(const D3DXMATRIX& world, const D3DXVECTOR3& normal);

// True when the world ray (origin + t x direction) meets a front face of the list's triangles at a
// parameter t no greater than maxDistance; the list's last-hit fields then hold the nearest t (the
// first in list order among equal ones) and that triangle's normal in world space. The list's
// triangles are in the space of the world matrix; lists of more than kBoxTestAbove triangles are
// first tested against their bounds. A world matrix without an inverse is hit by nothing.
bool RayTriangleList(const D3DXMATRIX& world, const D3DXVECTOR3& origin, const D3DXVECTOR3& direction,
                     float maxDistance, NEMeshBounds& list);

} // namespace NEPicking
