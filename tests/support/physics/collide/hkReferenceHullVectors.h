// The reference hull's points as the library's vectors and back (floats rounded from doubles, floats
// widened exactly), and a built hull as the reference's plain arrays.
#pragma once

#include <vector>

#include "physics/collide/geometry/hkGeometry.h"
#include "tests/support/physics/collide/hkReferenceHull.h"

namespace hkReferenceHull
{
inline std::vector<hkVector4> toVectors(const std::vector<Vec>& pts)
{
    std::vector<hkVector4> out;
    for (const Vec& v : pts) out.push_back(hkVector4(hkReal(v.x), hkReal(v.y), hkReal(v.z)));
    return out;
}

inline Vec vecOf(const hkVector4& v)
{
    return {v(0), v(1), v(2)};
}

inline std::vector<Vec> widen(const std::vector<hkVector4>& pts)
{
    std::vector<Vec> out;
    for (const hkVector4& v : pts) out.push_back(vecOf(v));
    return out;
}

inline BuiltHull plainHull(const hkGeometry& geometry, const hkArray<hkVector4>& planes)
{
    BuiltHull h;
    for (int i = 0; i < geometry.m_vertices.getSize(); ++i)
        h.vertices.push_back(
            {geometry.m_vertices[i](0), geometry.m_vertices[i](1), geometry.m_vertices[i](2)});
    for (int t = 0; t < geometry.m_triangles.getSize(); ++t)
        h.triangles.push_back(
            {geometry.m_triangles[t].m_a, geometry.m_triangles[t].m_b, geometry.m_triangles[t].m_c});
    for (int p = 0; p < planes.getSize(); ++p)
        h.planes.push_back({planes[p](0), planes[p](1), planes[p](2), planes[p](3)});
    return h;
}
} // namespace hkReferenceHull
