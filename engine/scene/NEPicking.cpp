/*
 * Finds the nearest front-facing triangle that a world-space ray hits in a mesh's triangle list.
 * RayTriangleList moves the ray into object space once, so the triangles need no transforming,
 * then tries the bounding box for larger lists and each triangle in turn. The hit distance and the
 * world normal are left in the list itself, so a later hit on the same list overwrites them.
 */
#include "engine/scene/NEPicking.h"

#include "assets/NEMeshData.h"

#include <cmath>
#include <initializer_list>

bool NEPickRay::FromWorld(const D3DXMATRIX& world, const D3DXVECTOR3& worldOrigin,
                          const D3DXVECTOR3& worldDirection)
{
    D3DXMATRIX inverse;
    // A matrix without an inverse, such as one with a scale of 0 on an axis, cannot be picked.
    if (!D3DXMatrixInverse(&inverse, nullptr, &world)) return false;
    D3DXVec3TransformCoord(&origin, &worldOrigin, &inverse);
    // Not normalised on purpose of scale: t then means the same in both spaces. At scale 2, a hit
    // 10 away in the world is 5 away here, but a unit direction has shrunk to 0.5, so t is still
    // 10.
    D3DXVec3TransformNormal(&direction, &worldDirection, &inverse);
    return true;
}

namespace NEPicking
{

namespace
{

bool Within(float value, const float* bounds, int axis)
{
    // Bounds are min and max pairs, so axis 1 uses entries 2 and 3; both ends count as inside.
    return bounds[2 * axis] <= value && value <= bounds[2 * axis + 1];
}

} // namespace

bool RayAabbTest(const NEPickRay& ray, const float* bounds)
{
    const float* o = ray.origin;
    const float* v = ray.direction;
    if (Within(o[0], bounds, 0) && Within(o[1], bounds, 1) && Within(o[2], bounds, 2)) return true;
    for (int axis = 0; axis < 3; ++axis)
    {
        float t = 0.0f;
        if (o[axis] < bounds[2 * axis] && v[axis] > 0.0f)
            t = (bounds[2 * axis] - o[axis]) / v[axis];
        else if (o[axis] > bounds[2 * axis + 1] && v[axis] < 0.0f)
            t = (bounds[2 * axis + 1] - o[axis]) / v[axis];
        // Still 0 when the ray cannot enter through a face of this axis.
        if (!(t > 0.0f)) continue;
        // The entry point lies on this axis's face by construction; testing it there again would
        // lose boxes thinner than the rounding of t.
        const int u = (axis + 1) % 3, w = (axis + 2) % 3;
        if (Within(o[u] + t * v[u], bounds, u) && Within(o[w] + t * v[w], bounds, w)) return true;
    }
    return false;
}

bool PointInTriangle(const D3DXVECTOR3& p, const D3DXVECTOR3& a, const D3DXVECTOR3& b, const D3DXVECTOR3& c,
                     const D3DXVECTOR3& n)
{
    const D3DXVECTOR3* corners[3] = {&a, &b, &c};
    for (int i = 0; i < 3; ++i)
    {
        const D3DXVECTOR3& s = *corners[i];
        const D3DXVECTOR3 edge = *corners[(i + 1) % 3] - s;
        const D3DXVECTOR3 toPoint = p - s;
        D3DXVECTOR3 cross;
        D3DXVec3Cross(&cross, &edge, &toPoint);
        // The corners run so that the normal points against the cross product for inside points; a
        // point exactly on an edge gives 0 and counts as inside.
        if (D3DXVec3Dot(&n, &cross) > 0.0f) return false;
    }
    return true;
}

bool RayTriangle(const NEPickRay& ray, const D3DXVECTOR3& a, const D3DXVECTOR3& b, const D3DXVECTOR3& c,
                 const D3DXVECTOR3& n, float d, float* t)
{
    const float denominator = D3DXVec3Dot(&n, &ray.direction);
    // Drops triangles seen from behind or edge-on, and an invalid number as well.
    if (!(denominator < 0.0f)) return false;
    // Solves n . p + d = 0 along the ray: for the plane y = 2 (d = -2), an origin at y = 10 and
    // direction -y, -(10 - 2) / -1 = 8.
    const float along = -(D3DXVec3Dot(&n, &ray.origin) + d) / denominator;
    if (!(along > 0.0f)) return false;
    if (!PointInTriangle(ray.origin + ray.direction * along, a, b, c, n)) return false;
    *t = along;
    return true;
}

D3DXVECTOR3 WorldNormal(const D3DXMATRIX& world, const D3DXVECTOR3& normal)
{
    D3DXVECTOR3 result;
    D3DXVec3TransformNormal(&result, &normal, &world);
    D3DXVec3Normalize(&result, &result);
    // Clears rounding leftovers, so an axis-aligned normal has exact zeros.
    for (float* component : {&result.x, &result.y, &result.z})
        if (std::fabs(*component) > 0.0f && std::fabs(*component) < kNormalZero) *component = 0.0f;
    return result;
}

bool RayTriangleList(const D3DXMATRIX& world, const D3DXVECTOR3& origin, const D3DXVECTOR3& direction,
                     float maxDistance, NEMeshBounds& list)
{
    NEPickRay ray;
    if (!ray.FromWorld(world, origin, direction)) return false;
    if (list.TriangleCount() > kBoxTestAbove)
    {
        const float box[6] = {list.minX, list.maxX, list.minY, list.maxY, list.minZ, list.maxZ};
        if (!RayAabbTest(ray, box)) return false;
    }
    float best = kNoHit;
    const NEMeshTriangle* nearest = nullptr;
    for (const NEMeshTriangle& triangle : list.triangles)
    {
        float t = 0.0f;
        if (RayTriangle(ray, triangle.a, triangle.b, triangle.c, triangle.normal, triangle.d, &t) && t < best)
        {
            best = t;
            nearest = &triangle;
        }
    }
    // A hit at exactly maxDistance counts. On a miss the list keeps its earlier hit values, so the
    // return value must be checked first.
    if (!nearest || best > maxDistance) return false;
    list.lastHitDistance = best;
    list.lastHitNormal = WorldNormal(world, nearest->normal);
    return true;
}

} // namespace NEPicking
