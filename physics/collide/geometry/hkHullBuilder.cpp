#include "physics/collide/geometry/hkHullBuilder.h"

#include <cstdio>

#include "physics/base/container/hkSort.h"
#include "physics/collide/geometry/hkGeometryUtil.h"
#include "physics/collide/geometry/hkHullExact.h"

void hkHullBuilder::initPoint(int v)
{
    m_edges.clear();
    m_edges.expandOne().set(v, 0, 0);
}

void hkHullBuilder::initSegment(int a, int b)
{
    m_edges.clear();
    m_edges.expandOne().set(a, 1, 1);
    m_edges.expandOne().set(b, 0, 0);
}

void hkHullBuilder::initTriangle(int a, int b, int c)
{
    const hkVector4 u = unitDifference(m_vertices[b], m_vertices[a]);
    const hkVector4 w = unitDifference(m_vertices[c], m_vertices[b]);
    hkVector4 d;
    d.setSub4(w, u);
    if (d.lengthSquared3() < 1e-6f)
    {
        // Collinear with b between a and c: the segment of the farthest pair.
        const hkReal ab = m_vertices[a].distanceToSquared3(m_vertices[b]);
        const hkReal bc = m_vertices[b].distanceToSquared3(m_vertices[c]);
        const hkReal ca = m_vertices[c].distanceToSquared3(m_vertices[a]);
        if (ab >= bc && ab >= ca)
            initSegment(a, b);
        else if (bc >= ca)
            initSegment(b, c);
        else
            initSegment(c, a);
        return;
    }
    m_edges.clear();
    m_edges.expandOne().set(a, 1, 2);
    m_edges.expandOne().set(b, 0, 5);
    m_edges.expandOne().set(b, 3, 4);
    m_edges.expandOne().set(c, 2, 1);
    m_edges.expandOne().set(c, 5, 0);
    m_edges.expandOne().set(a, 4, 3);
}

void hkHullBuilder::assignEdges(const hkHullBuilder& other)
{
    m_edges.clear();
    m_edges.reserve(other.m_edges.getSize());
    for (int i = 0; i < other.m_edges.getSize(); ++i) m_edges.pushBackUnchecked(other.m_edges[i]);
    m_vertices = other.m_vertices;
    m_overflow = m_overflow || other.m_overflow;
}

void hkHullBuilder::compactToHullVertices(hkHullBuilder& builder, hkArray<hkVector4>& vertices)
{
    hkArray<hkHullEdge>& edges = builder.m_edges;
    hkInplaceArray<int, 64> remap;
    remap.setSize(vertices.getSize(), -1);
    for (int e = 0; e < edges.getSize(); ++e) remap[edges[e].m_origin] = 0;
    int kept = 0;
    for (int i = 0; i < vertices.getSize(); ++i)
    {
        if (remap[i] < 0) continue;
        remap[i] = kept;
        vertices[kept++] = vertices[i];
    }
    vertices.setSize(kept);
    for (int e = 0; e < edges.getSize(); ++e) edges[e].m_origin = hkUint32(remap[edges[e].m_origin]);
    builder.m_vertices = vertices.begin();
}

void hkHullBuilder::extractTriangles(const hkHullBuilder& builder, hkGeometry& geometryOut)
{
    const hkArray<hkHullEdge>& edges = builder.m_edges;
    for (int i = 0; i < edges.getSize(); ++i)
    {
        const int j = edges[i].m_next;
        const int k = edges[j].m_next;
        if (i < j && i < k)
            geometryOut.m_triangles.expandOne().set(edges[i].m_origin, edges[k].m_origin, edges[j].m_origin);
    }
}

hkBool hkHullBuilder::build(const hkHullBuildTolerances& tol, const hkVector4* vectors, int count,
                            hkHullBuilder& builder, hkGeometry& geometryOut)
{
    hkArray<hkVector4>& out = geometryOut.m_vertices;
    out.clear();
    builder.m_edges.clear();
    builder.m_vertices = out.begin();
    builder.m_overflow = count > MAX_POINTS;
    if (builder.m_overflow) return false;
    if (count <= 0) return true;

    hkInplaceArray<hkHullGridPoint, 64> grid;
    if (!hkHullExact::toGrid(vectors, count, grid)) return false;
    hkHullExact::sortAndWeld(grid, tol.m_weldDistanceSq);
    hkInplaceArray<hkUint32, 64> corners;
    const int dim = hkHullExact::buildHull(grid.begin(), grid.getSize(), tol.m_removeRedundant != 0,
                                           tol.m_flatnessTolerance, builder.m_edges, corners);

    // The hull's vertices are the input points it uses, in the grid's (lexicographic) order.
    hkInplaceArray<int, 64> newIndex;
    newIndex.setSize(grid.getSize(), -1);
    for (int e = 0; e < builder.m_edges.getSize(); ++e) newIndex[builder.m_edges[e].m_origin] = 0;
    for (int i = 0; i < corners.getSize(); ++i) newIndex[corners[i]] = 0;
    for (int i = 0; i < grid.getSize(); ++i)
    {
        if (newIndex[i] < 0) continue;
        newIndex[i] = out.getSize();
        hkVector4& v = out.expandOne();
        v = vectors[grid[i].m_source];
        v.zeroW();
    }
    builder.m_vertices = out.begin();
    for (int e = 0; e < builder.m_edges.getSize(); ++e)
        builder.m_edges[e].m_origin = hkUint32(newIndex[builder.m_edges[e].m_origin]);
    for (int i = 0; i < corners.getSize(); ++i) corners[i] = hkUint32(newIndex[corners[i]]);
    if (dim == 0) builder.initPoint(int(corners[0]));
    if (dim == 1) builder.initSegment(int(corners[0]), int(corners[1]));
    if (dim == 2) builder.setFromPolygon(corners.begin(), corners.getSize());
    return true;
}

void hkHullBuilder::rebuildAsPlanarOutline(const hkVector4& plane, const hkVector4* points, int count,
                                           hkHullBuilder& builder, hkGeometry& geometryOut)
{
    // The outline replaces the hull's vertices, and the half-edges are rebuilt over it so that edges
    // and vertices describe the same sheet.
    geometryOut.m_vertices.clear();
    hkArray<hkVector4> outlinePlanes;
    buildFlatHullPlanes(plane, points, count, geometryOut.m_vertices, outlinePlanes);
    builder.m_vertices = geometryOut.m_vertices.begin();
    builder.m_edges.clear();
    const int n = geometryOut.m_vertices.getSize();
    if (n == 1) builder.initPoint(0);
    if (n == 2) builder.initSegment(0, 1);
    if (n < 3) return;
    hkInplaceArray<hkUint32, 64> ids;
    for (int i = 0; i < n; ++i) ids.pushBack(hkUint32(i));
    builder.setFromPolygon(ids.begin(), n);
}

hkBool hkHullBuilder::buildWithRetries(const hkVector4* vectors, int count, hkHullBuilder& builder,
                                       hkGeometry& geometryOut, int mode)
{
    // One build: the hull is exact on its grid, so the settings a rebuild could change (tolerances of
    // the corner tests) have nothing to repair. The validation's verdict is the answer; only flat mode
    // keeps its last resort, the outline of the points on the sheet's plane.
    hkHullBuildTolerances r;
    r.m_removeRedundant = 1;
    r.m_normalizeInput = 1;
    r.m_flatMode = (mode == 2);
    hkBool ok = build(r, vectors, count, builder, geometryOut);
    if (!ok)
    {
        geometryOut.m_vertices.clear();
        builder.m_edges.clear();
        return false;
    }
    ok = validate(r, vectors, count, builder, geometryOut);
    if (!ok && r.m_flatMode)
    {
        hkArray<hkVector4> planes;
        hkArray<hkHullFace> faces;
        hkVector4 flatPlane;
        hkBool flat = false;
        buildPlanes(r, builder, geometryOut, flatPlane, flat, planes, faces);
        if (flat)
        {
            hkArray<hkVector4> sorted(count);
            for (int i = 0; i < count; ++i) sorted[i] = vectors[i];
            if (count > 1) hkGeometryUtil::sortVectors(sorted.begin(), 0, count - 1, hkGeometryUtil::lessXyz);
            hkGeometryUtil::removeCollinearPoints(sorted, 0.001f);
            rebuildAsPlanarOutline(flatPlane, sorted.begin(), sorted.getSize(), builder, geometryOut);
            ok = validate(r, vectors, count, builder, geometryOut);
        }
    }
    return ok;
}

hkBool hkHullBuilder::buildFromPoints(const hkStridedVertices& points, hkHullBuilder& builder,
                                      hkGeometry& geometryOut, int mode)
{
    if (points.m_numVertices > 0 && (!points.m_vertices || !hkStrided::hasValidStride(points)))
    {
        geometryOut.m_vertices.clear();
        builder.m_edges.clear();
        return false;
    }
    const int n = points.m_numVertices > 0 ? points.m_numVertices : 0;
    if (points.m_striding == 16 && (reinterpret_cast<hkUlong>(points.m_vertices) & 15) == 0)
        return buildWithRetries(reinterpret_cast<const hkVector4*>(points.m_vertices), n, builder,
                                geometryOut, mode);
    hkArray<hkVector4> copy(n);
    for (int i = 0; i < n; ++i) hkStrided::getVertex(points, i, copy[i]);
    return buildWithRetries(copy.begin(), n, builder, geometryOut, mode);
}

hkBool hkHullBuilder::checkConsistency() const
{
    const int n = m_edges.getSize();
    for (int e = 0; e < n; ++e)
    {
        const hkUint32 t = m_edges[e].m_twin;
        if (t >= hkUint32(n) || m_edges[t].m_twin != hkUint32(e)) return false;
        if (m_edges[e].m_next >= hkUint32(n)) return false;
        if (m_edges[m_edges[t].m_next].m_origin != m_edges[e].m_origin) return false;
        if (n > 2 && next(next(next(e))) != e) return false;
    }
    if (n == 0) return true;
    // Every half-edge reachable from half-edge 0 across faces.
    hkArray<hkUint8> seen(n, 0);
    hkInplaceArray<int, 1024> stack;
    stack.pushBack(0);
    int reached = 0;
    while (!stack.isEmpty())
    {
        int e = stack.back();
        stack.popBack();
        if (seen[e]) continue;
        int x = e;
        do
        {
            if (!seen[x])
            {
                seen[x] = 1;
                ++reached;
                if (!seen[m_edges[x].m_twin]) stack.pushBack(m_edges[x].m_twin);
            }
            x = m_edges[x].m_next;
        } while (x != e);
    }
    return reached == n;
}

int hkHullBuilder::printEdges(char* out, int outSize) const
{
    const bool writing = out && outSize > 0;
    int written = 0;
    if (writing) out[0] = 0;
    for (int e = 0; e < m_edges.getSize(); ++e)
    {
        char line[128];
        snprintf(line, sizeof(line), "%s%d(%d)", e > 0 ? " " : "", e, next(e));
        if (!writing) continue;
        for (const char* c = line; *c && written + 1 < outSize; ++c) out[written++] = *c;
        out[written] = 0;
    }
    return m_edges.getSize();
}

hkBool hkHullBuilder::setFromTriangles(const hkGeometry::Triangle* triangles, int count)
{
    m_edges.clear();
    const int n = count * 3;
    m_edges.setSize(n);
    // The cycle runs a -> c -> b, clockwise seen from outside.
    for (int t = 0; t < count; ++t)
    {
        const int e = 3 * t;
        m_edges[e].set(triangles[t].m_a, 0, e + 1);
        m_edges[e + 1].set(triangles[t].m_c, 0, e + 2);
        m_edges[e + 2].set(triangles[t].m_b, 0, e);
        m_edges[e].m_mark = m_edges[e + 1].m_mark = m_edges[e + 2].m_mark = 0;
    }
    // Twins: sort the directed edges by their unordered vertex pair; each pair must occur twice, once
    // in each direction.
    struct Key
    {
        hkUint32 lo, hi;
        int edge;
    };
    hkArray<Key> keys(n);
    for (int e = 0; e < n; ++e)
    {
        const hkUint32 from = m_edges[e].m_origin;
        const hkUint32 to = m_edges[m_edges[e].m_next].m_origin;
        keys[e] = Key{hkMath::min2(from, to), hkMath::max2(from, to), e};
    }
    hkQuickSort(keys.begin(), n,
                [](const Key& a, const Key& b) {
                    return a.lo < b.lo ||
                           (a.lo == b.lo && (a.hi < b.hi || (a.hi == b.hi && a.edge < b.edge)));
                });
    auto samePair = [](const Key& a, const Key& b) { return a.lo == b.lo && a.hi == b.hi; };
    for (int i = 0; i < n; i += 2)
    {
        if (i + 1 >= n || !samePair(keys[i], keys[i + 1]) || (i + 2 < n && samePair(keys[i + 2], keys[i])))
        {
            m_edges.clear();
            return false;
        }
        const int e = keys[i].edge, f = keys[i + 1].edge;
        if (m_edges[e].m_origin == m_edges[f].m_origin)
        {
            m_edges.clear();
            return false;
        }
        m_edges[e].m_twin = hkUint32(f);
        m_edges[f].m_twin = hkUint32(e);
    }
    return true;
}

hkBool hkHullBuilder::setFromPolygon(const hkUint32* outline, int count)
{
    // The front is a fan from one corner, the back a fan from the next, so that no inner diagonal is
    // shared between the sides and every outline edge joins one front and one back face. For short
    // outlines the pair whose worst triangle corner is widest is taken, so that nearly collinear corners
    // do not become slivers; long ones (the search is quadratic) take the first corner.
    const hkVector4* p = m_vertices;
    auto corner = [&](int k) -> const hkVector4& { return p[outline[k % count]]; };
    int apex = 0;
    hkReal bestWorst = -1.0f;
    for (int i = 0; i < count && count > 3 && count <= 64; ++i)
    {
        hkReal worst = 1.0f;
        for (int k = 1; k + 1 < count && worst > bestWorst; ++k)
        {
            worst = hkMath::min2(worst,
                                 hkHullBuilder::cornerQuality(corner(i), corner(i + k), corner(i + k + 1)));
            worst = hkMath::min2(
                worst, hkHullBuilder::cornerQuality(corner(i + 1), corner(i + k + 2), corner(i + k + 1)));
        }
        if (worst > bestWorst)
        {
            bestWorst = worst;
            apex = i;
        }
    }
    hkInplaceArray<hkGeometry::Triangle, 64> triangles;
    for (int k = 1; k + 1 < count; ++k)
        triangles.expandOne().set(outline[apex], outline[(apex + k) % count],
                                  outline[(apex + k + 1) % count]);
    const int back = (apex + 1) % count;
    for (int k = 1; k + 1 < count; ++k)
        triangles.expandOne().set(outline[back], outline[(back + k + 1) % count],
                                  outline[(back + k) % count]);
    return setFromTriangles(triangles.begin(), triangles.getSize());
}
