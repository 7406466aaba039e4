#include "physics/collide/geometry/hkHullBuilder.h"

#include "physics/collide/geometry/hkGeometryUtil.h"

namespace
{
bool isActive(const hkVector4& v)
{
    return v(3) == hkHullBuilder::MARK_ACTIVE;
}
} // namespace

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

void hkHullBuilder::buildRecursive(const hkHullBuildTolerances& tol, hkVector4* vertices, int lo, int hi,
                                   hkHullBuilder& builder)
{
    builder.m_vertices = vertices;
    int active[3];
    int numActive = 0;
    for (int i = lo; i <= hi && numActive <= 3; ++i)
    {
        if (!isActive(vertices[i])) continue;
        if (numActive < 3) active[numActive] = i;
        ++numActive;
    }
    if (numActive <= 3)
    {
        builder.m_edges.clear();
        if (numActive == 1) builder.initPoint(active[0]);
        if (numActive == 2) builder.initSegment(active[0], active[1]);
        if (numActive == 3) builder.initTriangle(active[0], active[1], active[2]);
        return;
    }

    const int mid = (lo + hi) / 2;
    hkHullBuilder left;
    hkHullBuilder right;
    for (;;)
    {
        hkBool changed = false;
        do
        {
            left.m_edges.clear();
            buildRecursive(tol, vertices, lo, mid, left);
            removeRedundantVertices(left, lo, mid, tol, changed);
        } while (changed);
        do
        {
            right.m_edges.clear();
            buildRecursive(tol, vertices, mid + 1, hi, right);
            removeRedundantVertices(right, mid + 1, hi, tol, changed);
        } while (changed);
        hkBool changedLeft = false, changedRight = false;
        removeRedundantVertices(left, lo, hi, tol, changedLeft);
        removeRedundantVertices(right, lo, hi, tol, changedRight);
        if (!changedLeft && !changedRight) break;
    }

    builder.m_overflow = builder.m_overflow || left.m_overflow || right.m_overflow;
    if (left.m_edges.isEmpty())
        builder.assignEdges(right);
    else if (right.m_edges.isEmpty())
        builder.assignEdges(left);
    else
    {
        mergeHulls(tol, left, right, builder);
        if (builder.m_edges.isEmpty()) builder.assignEdges(left);
    }
    builder.m_vertices = vertices;
}

void hkHullBuilder::removeRedundantVertices(hkHullBuilder& builder, int lo, int hi,
                                            const hkHullBuildTolerances& tol, hkBool& changed)
{
    changed = false;
    if (!tol.m_removeRedundant) return;
    hkVector4* v = builder.m_vertices;
    hkArray<hkHullEdge>& edges = builder.m_edges;
    const int numEdges = edges.getSize();

    // Points on the line of a hull edge, between or beyond its ends: only the outermost two stay.
    for (int i = 0; i < numEdges; ++i) edges[i].m_mark = 0;
    hkInplaceArray<int, 32> onLine;
    for (int e = 0; e < numEdges; ++e)
    {
        if (edges[e].m_mark) continue;
        const int t = edges[e].m_twin;
        edges[e].m_mark = 1;
        edges[t].m_mark = 1;
        const int o = edges[e].m_origin;
        const int d = edges[t].m_origin;
        if (o == d || !isActive(v[o]) || !isActive(v[d])) continue;
        hkVector4 dir;
        dir.setSub4(v[d], v[o]);
        dir.zeroW();
        hkReal minT = 1e-6f, maxT = dir.lengthSquared3();
        int minEnd = o, maxEnd = d;
        onLine.clear();
        for (int k = lo; k <= hi; ++k)
        {
            if (k == o || k == d || !isActive(v[k])) continue;
            hkVector4 r, c;
            r.setSub4(v[k], v[o]);
            r.zeroW();
            c.setCross(r, dir);
            if (c.lengthSquared3() >= tol.m_collinearTolerance) continue;
            const hkReal t2 = r.dot3(dir);
            if (t2 < minT)
            {
                onLine.pushBack(minEnd);
                minEnd = k;
                minT = t2;
            }
            else if (t2 > maxT)
            {
                onLine.pushBack(maxEnd);
                maxEnd = k;
                maxT = t2;
            }
            else
                onLine.pushBack(k);
        }
        for (int i = 0; i < onLine.getSize(); ++i)
        {
            const int k = onLine[i];
            if (k == minEnd || k == maxEnd) continue;
            v[k](3) = MARK_REMOVED;
            changed = true;
        }
    }
    for (int i = 0; i < numEdges; ++i) edges[i].m_mark = 0;

    // Vertices in the middle of a flat fan of faces.
    if (hi - lo < 3 || numEdges < 3) return;
    hkInplaceArray<hkVector4, 32> normals;
    for (int k = lo; k <= hi; ++k)
    {
        if (!isActive(v[k])) continue;
        int first = -1;
        for (int e = 0; e < numEdges; ++e)
            if (edges[e].m_origin == k && !edges[e].m_mark)
            {
                first = e;
                break;
            }
        if (first < 0) continue;
        normals.clear();
        const int stop = edges[first].m_twin;
        int x = stop;
        int guard = numEdges;
        do
        {
            const int n = edges[x].m_next;
            edges[n].m_mark = 1;
            const int a = edges[x].m_origin;
            const int q = edges[edges[n].m_next].m_origin;
            hkVector4 nrm = crossAbout(v[a], v[q], v[k]);
            nrm.normalize3();
            normals.pushBack(nrm);
            x = edges[n].m_twin;
        } while (x != stop && --guard > 0);
        hkVector4 sum;
        sum.setZero4();
        for (int i = 0; i < normals.getSize(); ++i) sum.add4(normals[i]);
        if (sum.lengthSquared3() <= tol.m_flatnessTolerance) continue;
        sum.normalize3();
        bool flat = true;
        for (int i = 0; i < normals.getSize() && flat; ++i)
            flat = normals[i].dot3(sum) >= 1.0f - tol.m_flatnessTolerance;
        if (flat)
        {
            v[k](3) = MARK_REMOVED;
            changed = true;
        }
    }
}

void hkHullBuilder::compactToHullVertices(hkHullBuilder& builder, hkArray<hkVector4>& vertices)
{
    hkArray<hkHullEdge>& edges = builder.m_edges;
    for (int e = 0; e < edges.getSize(); ++e) vertices[edges[e].m_origin](3) = MARK_USED;
    hkArray<int> remap(vertices.getSize());
    int kept = 0;
    for (int i = 0; i < vertices.getSize(); ++i)
    {
        if (vertices[i](3) == MARK_USED)
        {
            remap[i] = kept;
            vertices[kept++] = vertices[i];
        }
        else
            remap[i] = -1;
    }
    vertices.setSize(kept);
    for (int e = 0; e < edges.getSize(); ++e)
    {
        edges[e].m_origin = hkUint16(remap[edges[e].m_origin]);
        vertices[edges[e].m_origin](3) = MARK_ACTIVE;
    }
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
    hkArray<hkVector4>& v = geometryOut.m_vertices;
    v.clear();
    v.reserve(count);
    for (int i = 0; i < count; ++i) v.pushBackUnchecked(vectors[i]);
    builder.m_edges.clear();
    builder.m_vertices = v.begin();
    builder.m_overflow = false;
    if (count > MAX_INDEX) return false;

    hkVector4 extent, centre;
    if (tol.m_normalizeInput) hkGeometryUtil::normalizePoints(v.begin(), v.getSize(), extent, centre);
    if (v.getSize() > 1) hkGeometryUtil::sortVectors(v.begin(), 0, v.getSize() - 1, hkGeometryUtil::lessXyz);
    const int m = hkGeometryUtil::weldSortedPoints(v, tol.m_weldDistanceSq);
    if (tol.m_flatMode && m < 300) hkGeometryUtil::removeCollinearPoints(v, 0.001f);

    bool previousRemoved = true;
    for (;;)
    {
        for (int i = 0; i < v.getSize(); ++i) v[i](3) = MARK_ACTIVE;
        builder.m_edges.clear();
        builder.m_vertices = v.begin();
        if (v.getSize() > 0) buildRecursive(tol, v.begin(), 0, v.getSize() - 1, builder);
        compactToHullVertices(builder, v);
        hkGeometryUtil::removeMarkedPoints(v);
        hkBool changed = false;
        if (v.getSize() > 0) removeRedundantVertices(builder, 0, v.getSize() - 1, tol, changed);
        hkGeometryUtil::removeMarkedPoints(v);
        if (!changed && !previousRemoved) break;
        previousRemoved = changed;
    }
    builder.m_vertices = v.begin();

    if (tol.m_normalizeInput) hkGeometryUtil::denormalizePoints(v.begin(), v.getSize(), extent, centre);
    for (int i = 0; i < v.getSize(); ++i) v[i](3) = 0.0f;
    return !builder.m_overflow;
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
    hkInplaceArray<hkUint16, 64> ids;
    for (int i = 0; i < n; ++i) ids.pushBack(hkUint16(i));
    builder.setFromPolygon(ids.begin(), n);
}

hkBool hkHullBuilder::buildWithRetries(const hkVector4* vectors, int count, hkHullBuilder& builder,
                                       hkGeometry& geometryOut, int mode)
{
    hkHullBuildTolerances r;
    r.m_flatMode = (mode == 2);
    // Points beyond 16-bit indices, or not finite (no side of any plane), are refused.
    bool finite = true;
    for (int i = 0; i < count && finite; ++i) finite = vectors[i].isOk3();
    if (count > MAX_INDEX || !finite)
    {
        geometryOut.m_vertices.clear();
        builder.m_edges.clear();
        return false;
    }

    hkInplaceArray<hkVector4, 64> sorted;
    sorted.reserve(count);
    for (int i = 0; i < count; ++i) sorted.pushBackUnchecked(vectors[i]);
    if (sorted.getSize() > 1)
        hkGeometryUtil::sortVectors(sorted.begin(), 0, sorted.getSize() - 1, hkGeometryUtil::lessXyz);
    hkGeometryUtil::weldSortedPoints(sorted, r.m_weldDistanceSq);

    geometryOut.m_vertices.clear();
    hkBool ok = build(r, sorted.begin(), sorted.getSize(), builder, geometryOut) &&
                validate(r, sorted.begin(), sorted.getSize(), builder, geometryOut);

    if (r.m_flatMode)
    {
        if (!ok)
        {
            hkArray<hkVector4> planes;
            hkArray<hkHullFace> faces;
            hkVector4 flatPlane;
            hkBool flat = false;
            buildPlanes(r, builder, geometryOut, flatPlane, flat, planes, faces);
            if (flat)
            {
                hkGeometryUtil::removeCollinearPoints(sorted, 0.001f);
                rebuildAsPlanarOutline(flatPlane, sorted.begin(), sorted.getSize(), builder, geometryOut);
                ok = !builder.m_overflow && validate(r, vectors, count, builder, geometryOut);
            }
        }
        return ok;
    }

    r.m_normalizeInput = 1;
    if (ok) return ok;
    r.m_removeRedundant = 1;
    ok = build(r, vectors, count, builder, geometryOut) && validate(r, vectors, count, builder, geometryOut);
    if (ok) return ok;
    r.m_collinearTolerance = 2e-7f;
    ok = build(r, vectors, count, builder, geometryOut) && validate(r, vectors, count, builder, geometryOut);
    if (ok) return ok;
    r.m_turnTolerance = 1e-6f;
    return build(r, vectors, count, builder, geometryOut) &&
           validate(r, vectors, count, builder, geometryOut);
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
        const int t = m_edges[e].m_twin;
        if (t >= n || m_edges[t].m_twin != e) return false;
        if (m_edges[e].m_next >= n) return false;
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
