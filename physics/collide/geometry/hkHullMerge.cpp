// Merging two neighbouring hulls. Tiny pairs (points and segments) are joined directly; otherwise the
// hull of the two hulls' vertices is built afresh by incremental insertion, which makes the merge exact
// for any pair of hulls, flat or solid.
#include "physics/base/container/hkSort.h"
#include "physics/collide/geometry/hkHullBuilder.h"

namespace
{
struct JointFace
{
    int v[3];
    int adj[3]; // neighbour across edge v[k] -> v[k + 1]
    hkVector4 plane;
    int stamp;
    bool alive;
};

void setFacePlane(JointFace& f, const hkVector4* p)
{
    hkVector4 n = hkHullBuilder::crossAbout(p[f.v[1]], p[f.v[2]], p[f.v[0]]);
    n.normalize3();
    n(3) = -n.dot3(p[f.v[0]]);
    f.plane = n;
}

hkReal planeDistance(const JointFace& f, const hkVector4& p)
{
    return f.plane.dot4xyz1(p);
}

// Whether b makes a real left turn from a to c: the 2D cross product of (b - a) and (c - b) above the
// area tolerance, and the turn's sine squared above the collinear tolerance (a corner that turns less
// would give a face that the plane builder rejects as degenerate).
bool turnsLeft(const hkReal* a, const hkReal* b, const hkReal* c, hkReal areaEps, hkReal sineSq)
{
    const hkReal ux = b[0] - a[0], uy = b[1] - a[1], vx = c[0] - b[0], vy = c[1] - b[1];
    const hkReal cr = ux * vy - uy * vx;
    if (cr <= areaEps) return false;
    return cr * cr > sineSq * (ux * ux + uy * uy) * (vx * vx + vy * vy);
}
} // namespace

hkBool hkHullBuilder::mergeDegenerate(hkReal collinearTolerance, const hkHullBuilder& left,
                                      const hkHullBuilder& right, hkHullBuilder& result)
{
    if (left.m_edges.getSize() >= 3 || right.m_edges.getSize() >= 3) return false;
    if (left.m_edges.isEmpty() || right.m_edges.isEmpty()) return false;
    const hkVector4* p = left.m_vertices;
    result.m_vertices = left.m_vertices;
    if (left.m_edges.getSize() == 1 && right.m_edges.getSize() == 1)
    {
        result.initSegment(left.origin(0), right.origin(0));
        return true;
    }
    int a, b, c, d = -1;
    if (left.m_edges.getSize() == 2)
    {
        a = hkMath::min2(left.origin(0), left.origin(1));
        b = hkMath::max2(left.origin(0), left.origin(1));
        c = right.origin(0);
        if (right.m_edges.getSize() == 2)
        {
            c = hkMath::min2(right.origin(0), right.origin(1));
            d = hkMath::max2(right.origin(0), right.origin(1));
        }
    }
    else
    {
        a = left.origin(0);
        b = hkMath::min2(right.origin(0), right.origin(1));
        c = hkMath::max2(right.origin(0), right.origin(1));
    }
    const hkVector4 u = hkHullBuilder::unitDifference(p[b], p[a]);
    hkVector4 diff;
    diff.setSub4(hkHullBuilder::unitDifference(p[c], p[b]), u);
    if (diff.lengthSquared3() >= collinearTolerance) return false;
    if (d >= 0)
    {
        diff.setSub4(hkHullBuilder::unitDifference(p[d], p[b]), u);
        if (diff.lengthSquared3() >= collinearTolerance) return false;
        if (p[d].distanceToSquared3(p[b]) > p[c].distanceToSquared3(p[b])) c = d;
    }
    const hkReal ab = p[a].distanceToSquared3(p[b]);
    const hkReal bc = p[b].distanceToSquared3(p[c]);
    const hkReal ac = p[a].distanceToSquared3(p[c]);
    if (ab >= bc && ab >= ac)
        result.initSegment(a, b);
    else if (bc >= ac)
        result.initSegment(b, c);
    else
        result.initSegment(a, c);
    return true;
}

int hkHullBuilder::mergeHulls(const hkHullBuildTolerances& tol, hkHullBuilder& left, hkHullBuilder& right,
                              hkHullBuilder& result)
{
    result.m_edges.clear();
    result.m_vertices = left.m_vertices;
    if (mergeDegenerate(tol.m_collinearTolerance, left, right, result)) return 0;

    hkInplaceArray<hkUint16, 256> ids;
    ids.reserve(left.m_edges.getSize() + right.m_edges.getSize());
    for (int e = 0; e < left.m_edges.getSize(); ++e) ids.pushBackUnchecked(hkUint16(left.origin(e)));
    for (int e = 0; e < right.m_edges.getSize(); ++e) ids.pushBackUnchecked(hkUint16(right.origin(e)));
    hkQuickSort(ids.begin(), ids.getSize());
    int unique = 0;
    for (int i = 0; i < ids.getSize(); ++i)
        if (unique == 0 || ids[unique - 1] != ids[i]) ids[unique++] = ids[i];
    ids.setSize(unique);

    if (!result.buildJointHull(ids.begin(), ids.getSize(), tol.m_collinearTolerance))
    {
        result.m_edges.clear();
        return 1;
    }
    return 0;
}

hkBool hkHullBuilder::buildJointHull(const hkUint16* vertexIds, int count, hkReal collinearTolerance)
{
    m_edges.clear();
    if (count <= 0) return true;
    const hkVector4* p = m_vertices;
    if (count == 1)
    {
        initPoint(vertexIds[0]);
        return true;
    }

    // Scale of the set: the tolerance of every side test.
    hkVector4 lo = p[vertexIds[0]], hi = p[vertexIds[0]];
    for (int i = 1; i < count; ++i)
    {
        lo.setMin4(lo, p[vertexIds[i]]);
        hi.setMax4(hi, p[vertexIds[i]]);
    }
    hkVector4 span, mag;
    span.setSub4(hi, lo);
    mag.setAbs4(lo);
    mag.setMax4(mag, hi);
    const hkReal extent = hkMath::max2(span(0), hkMath::max2(span(1), span(2)));
    const hkReal magnitude = hkMath::max2(mag(0), hkMath::max2(mag(1), mag(2)));
    const hkReal eps = 1e-5f * extent + 8.0f * HK_REAL_EPSILON * magnitude;

    // Extreme points: the first, the farthest from it, the farthest from their line, the farthest from
    // their plane. Each missing one lowers the dimension.
    const int i0 = 0;
    int i1 = -1;
    hkReal best = 0.0f;
    for (int i = 1; i < count; ++i)
    {
        hkReal d = p[vertexIds[i]].distanceToSquared3(p[vertexIds[i0]]);
        if (d > best)
        {
            best = d;
            i1 = i;
        }
    }
    if (i1 < 0 || best <= eps * eps)
    {
        initPoint(vertexIds[0]);
        return true;
    }
    hkVector4 dir;
    dir.setSub4(p[vertexIds[i1]], p[vertexIds[i0]]);
    dir.zeroW();
    const hkReal dirLenSq = dir.lengthSquared3();
    int i2 = -1;
    best = 0.0f;
    for (int i = 0; i < count; ++i)
    {
        hkVector4 r, c;
        r.setSub4(p[vertexIds[i]], p[vertexIds[i0]]);
        r.zeroW();
        c.setCross(r, dir);
        hkReal d = c.lengthSquared3() / dirLenSq;
        if (d > best)
        {
            best = d;
            i2 = i;
        }
    }
    if (i2 < 0 || best <= eps * eps)
    {
        // Collinear: the segment of the extreme projections.
        int mn = 0, mx = 0;
        hkReal tMin = HK_REAL_MAX, tMax = -HK_REAL_MAX;
        for (int i = 0; i < count; ++i)
        {
            hkVector4 r;
            r.setSub4(p[vertexIds[i]], p[vertexIds[i0]]);
            r.zeroW();
            hkReal t = r.dot3(dir);
            if (t < tMin)
            {
                tMin = t;
                mn = i;
            }
            if (t > tMax)
            {
                tMax = t;
                mx = i;
            }
        }
        initSegment(vertexIds[mn], vertexIds[mx]);
        return true;
    }
    hkVector4 normal, e2;
    e2.setSub4(p[vertexIds[i2]], p[vertexIds[i0]]);
    e2.zeroW();
    normal.setCross(dir, e2);
    normal.normalize3();
    int i3 = -1;
    best = 0.0f;
    hkReal bestSigned = 0.0f;
    for (int i = 0; i < count; ++i)
    {
        hkVector4 r;
        r.setSub4(p[vertexIds[i]], p[vertexIds[i0]]);
        hkReal d = normal.dot3(r);
        if (hkMath::fabs(d) > best)
        {
            best = hkMath::fabs(d);
            bestSigned = d;
            i3 = i;
        }
    }

    if (i3 < 0 || best <= eps)
    {
        // Coplanar: the outline in the plane by a monotone chain, as a double-sided sheet.
        hkVector4 u, w;
        u.setPerpendicular(normal);
        w.setCross(normal, u);
        struct P2
        {
            hkReal c[2];
            int id;
        };
        hkArray<P2> pts(count);
        for (int i = 0; i < count; ++i)
        {
            hkVector4 r;
            r.setSub4(p[vertexIds[i]], p[vertexIds[i0]]);
            pts[i].c[0] = r.dot3(u);
            pts[i].c[1] = r.dot3(w);
            pts[i].id = vertexIds[i];
        }
        hkQuickSort(pts.begin(), count,
                    [](const P2& a, const P2& b)
                    { return a.c[0] < b.c[0] || (a.c[0] == b.c[0] && a.c[1] < b.c[1]); });
        const hkReal areaEps = eps * extent;
        const hkReal sineSq = 4.0f * collinearTolerance;
        hkArray<int> chain(2 * count + 1);
        int k = 0;
        for (int i = 0; i < count; ++i)
        {
            while (k >= 2 && !turnsLeft(pts[chain[k - 2]].c, pts[chain[k - 1]].c, pts[i].c, areaEps, sineSq))
                --k;
            chain[k++] = i;
        }
        for (int i = count - 2, t = k + 1; i >= 0; --i)
        {
            while (k >= t && !turnsLeft(pts[chain[k - 2]].c, pts[chain[k - 1]].c, pts[i].c, areaEps, sineSq))
                --k;
            chain[k++] = i;
        }
        const int n = k - 1; // the last repeats the first
        if (n < 3)
        {
            initSegment(pts[chain[0]].id, pts[chain[n > 1 ? 1 : 0]].id);
            return true;
        }
        hkInplaceArray<hkUint16, 64> outline;
        for (int i = 0; i < n; ++i) outline.pushBack(hkUint16(pts[chain[i]].id));
        return setFromPolygon(outline.begin(), n);
    }

    // Solid: incremental insertion starting from a tetrahedron, faces counter-clockwise from outside.
    hkArray<JointFace> faces;
    hkArray<hkVector4> local(count);
    for (int i = 0; i < count; ++i) local[i] = p[vertexIds[i]];
    int a = i0, b = i1, c = i2;
    if (bestSigned > 0.0f)
    {
        int t = b;
        b = c;
        c = t;
    }
    const int d = i3;
    const int tetra[4][3] = {{a, b, c}, {a, d, b}, {b, d, c}, {c, d, a}};
    for (int f = 0; f < 4; ++f)
    {
        JointFace& face = faces.expandOne();
        for (int j = 0; j < 3; ++j) face.v[j] = tetra[f][j];
        face.stamp = -1;
        face.alive = true;
        setFacePlane(face, local.begin());
    }
    for (int f = 0; f < 4; ++f)
        for (int j = 0; j < 3; ++j)
        {
            const int from = faces[f].v[j], to = faces[f].v[(j + 1) % 3];
            for (int g = 0; g < 4; ++g)
                for (int k = 0; k < 3; ++k)
                    if (g != f && faces[g].v[k] == to && faces[g].v[(k + 1) % 3] == from) faces[f].adj[j] = g;
        }

    hkArray<int> startFace(count, -1);
    hkArray<int> endFace(count, -1);
    struct Horizon
    {
        int from, to, outside, inside;
    };
    hkArray<Horizon> horizon;
    hkArray<int> visible;
    hkArray<int> stack;
    int numAlive = 4;
    for (int i = 0; i < count; ++i)
    {
        if (i == a || i == b || i == c || i == d) continue;
        const hkVector4& q = local[i];
        int seed = -1;
        for (int f = faces.getSize() - 1; f >= 0; --f)
            if (faces[f].alive && planeDistance(faces[f], q) > eps)
            {
                seed = f;
                break;
            }
        if (seed < 0) continue;

        visible.clear();
        stack.clear();
        stack.pushBack(seed);
        faces[seed].stamp = i;
        while (!stack.isEmpty())
        {
            const int f = stack.back();
            stack.popBack();
            visible.pushBack(f);
            for (int j = 0; j < 3; ++j)
            {
                const int g = faces[f].adj[j];
                if (faces[g].stamp == i) continue;
                if (planeDistance(faces[g], q) > eps)
                {
                    faces[g].stamp = i;
                    stack.pushBack(g);
                }
            }
        }
        horizon.clear();
        bool simple = true;
        for (int vi = 0; vi < visible.getSize(); ++vi)
        {
            const JointFace& f = faces[visible[vi]];
            for (int j = 0; j < 3; ++j)
            {
                const int g = f.adj[j];
                if (faces[g].stamp == i) continue;
                Horizon& h = horizon.expandOne();
                h.from = f.v[j];
                h.to = f.v[(j + 1) % 3];
                h.outside = g;
                h.inside = visible[vi];
                if (startFace[h.from] == i || endFace[h.to] == i) simple = false;
                startFace[h.from] = i;
                endFace[h.to] = i;
            }
        }
        // A region that does not end in one simple loop (rounding near a face) would tear the
        // surface: such a point is left out, and the validation judges the hull.
        for (int hIndex = 0; hIndex < horizon.getSize(); ++hIndex)
        {
            startFace[horizon[hIndex].from] = -1;
            endFace[horizon[hIndex].to] = -1;
        }
        if (!simple || horizon.getSize() < 3)
        {
            for (int vi = 0; vi < visible.getSize(); ++vi) faces[visible[vi]].stamp = -1;
            continue;
        }
        for (int vi = 0; vi < visible.getSize(); ++vi) faces[visible[vi]].alive = false;
        numAlive -= visible.getSize();
        const int firstNew = faces.getSize();
        for (int hIndex = 0; hIndex < horizon.getSize(); ++hIndex)
        {
            const Horizon& h = horizon[hIndex];
            const int nf = faces.getSize();
            JointFace& face = faces.expandOne();
            face.v[0] = h.from;
            face.v[1] = h.to;
            face.v[2] = i;
            face.adj[0] = h.outside;
            face.stamp = -1;
            face.alive = true;
            setFacePlane(face, local.begin());
            JointFace& out = faces[h.outside];
            for (int j = 0; j < 3; ++j)
                if (out.adj[j] == h.inside && out.v[j] == h.to) out.adj[j] = nf;
            startFace[h.from] = nf;
            endFace[h.to] = nf;
        }
        for (int nf = firstNew; nf < faces.getSize(); ++nf)
        {
            JointFace& face = faces[nf];
            face.adj[1] = startFace[face.v[1]]; // across (to, new point)
            face.adj[2] = endFace[face.v[0]];   // across (new point, from)
        }
        for (int nf = firstNew; nf < faces.getSize(); ++nf)
        {
            startFace[faces[nf].v[0]] = -1;
            endFace[faces[nf].v[1]] = -1;
        }
        numAlive += horizon.getSize();

        // Keep the scans short: drop dead faces once they dominate.
        if (faces.getSize() > 64 && numAlive * 2 < faces.getSize())
        {
            hkArray<int> remap(faces.getSize(), -1);
            int kept = 0;
            for (int f = 0; f < faces.getSize(); ++f)
                if (faces[f].alive) remap[f] = kept++;
            kept = 0;
            for (int f = 0; f < faces.getSize(); ++f)
            {
                if (!faces[f].alive) continue;
                JointFace face = faces[f];
                for (int j = 0; j < 3; ++j) face.adj[j] = remap[face.adj[j]];
                faces[kept++] = face;
            }
            faces.setSize(kept);
        }
    }

    hkArray<hkGeometry::Triangle> triangles;
    triangles.reserve(numAlive);
    for (int f = 0; f < faces.getSize(); ++f)
        if (faces[f].alive)
            triangles.expandOne().set(vertexIds[faces[f].v[0]], vertexIds[faces[f].v[1]],
                                      vertexIds[faces[f].v[2]]);
    return setFromTriangles(triangles.begin(), triangles.getSize());
}

hkBool hkHullBuilder::setFromTriangles(const hkGeometry::Triangle* triangles, int count)
{
    m_edges.clear();
    if (hkLong(count) * 3 > MAX_INDEX)
    {
        m_overflow = true;
        return false;
    }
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
    hkArray<hkUint64> keys(n);
    for (int e = 0; e < n; ++e)
    {
        const hkUint32 from = m_edges[e].m_origin;
        const hkUint32 to = m_edges[m_edges[e].m_next].m_origin;
        const hkUint64 lo = hkMath::min2(from, to), hi = hkMath::max2(from, to);
        keys[e] = (lo << 48) | (hi << 32) | hkUint64(e);
    }
    hkQuickSort(keys.begin(), n);
    for (int i = 0; i < n; i += 2)
    {
        if (i + 1 >= n || (keys[i] >> 32) != (keys[i + 1] >> 32) ||
            (i + 2 < n && (keys[i + 2] >> 32) == (keys[i] >> 32)))
        {
            m_edges.clear();
            return false;
        }
        const int e = int(keys[i] & 0xffffffffu), f = int(keys[i + 1] & 0xffffffffu);
        if (m_edges[e].m_origin == m_edges[f].m_origin)
        {
            m_edges.clear();
            return false;
        }
        m_edges[e].m_twin = hkUint16(f);
        m_edges[f].m_twin = hkUint16(e);
    }
    return true;
}

hkBool hkHullBuilder::setFromPolygon(const hkUint16* outline, int count)
{
    // The front is a fan from the first corner, the back a fan from the second, so that no inner
    // diagonal is shared between the sides and every outline edge joins one front and one back face.
    hkInplaceArray<hkGeometry::Triangle, 64> triangles;
    for (int k = 1; k + 1 < count; ++k) triangles.expandOne().set(outline[0], outline[k], outline[k + 1]);
    for (int k = 2; k < count; ++k)
        triangles.expandOne().set(outline[1], outline[(k + 1) % count], outline[k]);
    return setFromTriangles(triangles.begin(), triangles.getSize());
}
