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

// Whether q lies strictly above the face's corners a, b, c (counter-clockwise seen from above): the sign
// of the orientation determinant in double precision, which is exact for points that share a coordinate
// plane and nearly so otherwise, so that coplanar points never see a face and a seen region stays one
// disc.
bool isAbove(const JointFace& f, const hkVector4* p, const hkVector4& q)
{
    const hkVector4& a = p[f.v[0]];
    const hkVector4& b = p[f.v[1]];
    const hkVector4& c = p[f.v[2]];
    const double ax = double(a(0)), ay = double(a(1)), az = double(a(2));
    const double bx = b(0) - ax, by = b(1) - ay, bz = b(2) - az;
    const double cx = c(0) - ax, cy = c(1) - ay, cz = c(2) - az;
    const double qx = q(0) - ax, qy = q(1) - ay, qz = q(2) - az;
    const double det = qx * (by * cz - bz * cy) + qy * (bz * cx - bx * cz) + qz * (bx * cy - by * cx);
    return det > 0.0;
}

void setCorners(JointFace& face, int v0, int v1, int v2, int adj0, int adj1, int adj2)
{
    face.v[0] = v0;
    face.v[1] = v1;
    face.v[2] = v2;
    face.adj[0] = adj0;
    face.adj[1] = adj1;
    face.adj[2] = adj2;
}

// The smallest sine squared of the triangle's corners: near 0 for a sliver.
hkReal cornerQuality(const hkVector4& a, const hkVector4& b, const hkVector4& c)
{
    const hkVector4* v[3] = {&a, &b, &c};
    hkReal worst = 1.0f;
    for (int k = 0; k < 3; ++k)
    {
        hkVector4 u, w, x;
        u.setSub4(*v[(k + 1) % 3], *v[k]);
        w.setSub4(*v[(k + 2) % 3], *v[k]);
        u.zeroW();
        w.zeroW();
        x.setCross(u, w);
        const hkReal denominator = u.lengthSquared3() * w.lengthSquared3();
        worst = hkMath::min2(worst, denominator > 0.0f ? x.lengthSquared3() / denominator : 0.0f);
    }
    return worst;
}

// Inside flat regions of the hull (neighbours in one plane) the diagonal of every two triangles is
// flipped when that makes their worse corner better, so coplanar points do not leave slivers that the
// plane builder would reject.
bool flipFlatDiagonals(hkArray<JointFace>& faces, const hkVector4* p, hkReal eps)
{
    bool sawFlat = false;
    for (int pass = 0; pass < 16; ++pass)
    {
        bool flipped = false;
        for (int f = 0; f < faces.getSize(); ++f)
        {
            if (!faces[f].alive) continue;
            for (int k = 0; k < 3; ++k)
            {
                JointFace& F = faces[f];
                const int g = F.adj[k];
                JointFace& G = faces[g];
                const int a = F.v[k], b = F.v[(k + 1) % 3], c = F.v[(k + 2) % 3];
                int j = 0;
                while (j < 2 && G.adj[j] != f) ++j;
                if (G.v[j] != b) continue;
                const int d = G.v[(j + 2) % 3];
                // Not flat unless one of the two planes (the other may be a sliver's) holds the far corner.
                if (hkMath::fabs(planeDistance(F, p[d])) > eps && hkMath::fabs(planeDistance(G, p[c])) > eps)
                    continue;
                sawFlat = true;
                const hkReal qf = cornerQuality(p[a], p[b], p[c]), qg = cornerQuality(p[b], p[a], p[d]);
                // A sliver's own plane is unreliable: judge flatness by the better of the two.
                const JointFace& reference = qf >= qg ? F : G;
                const int apex = qf >= qg ? d : c;
                if (hkMath::fabs(planeDistance(reference, p[apex])) > eps) continue;
                if (hkMath::min2(qf, qg) > 1e-4f && F.plane.dot3(G.plane) < 0.999f) continue;
                const hkReal before = hkMath::min2(qf, qg);
                const hkReal after =
                    hkMath::min2(cornerQuality(p[c], p[a], p[d]), cornerQuality(p[d], p[b], p[c]));
                if (!(after > before * 1.001f)) continue;
                // Both new triangles must keep the region's side (a convex quadrilateral).
                const hkVector4 n1 = hkHullBuilder::crossAbout(p[a], p[d], p[c]);
                const hkVector4 n2 = hkHullBuilder::crossAbout(p[b], p[c], p[d]);
                if (!(n1.dot3(reference.plane) > 0.0f && n2.dot3(reference.plane) > 0.0f)) continue;
                const int fca = F.adj[(k + 2) % 3], fbc = F.adj[(k + 1) % 3];
                const int gad = G.adj[(j + 1) % 3], gdb = G.adj[(j + 2) % 3];
                // f becomes (c, a, d), g becomes (d, b, c).
                setCorners(F, c, a, d, fca, gad, g);
                setCorners(G, d, b, c, gdb, fbc, f);
                for (int m = 0; m < 3; ++m)
                {
                    if (faces[fbc].adj[m] == f) faces[fbc].adj[m] = g;
                    if (faces[gad].adj[m] == g) faces[gad].adj[m] = f;
                }
                setFacePlane(F, p);
                setFacePlane(G, p);
                flipped = true;
                break;
            }
        }
        if (!flipped) return sawFlat;
    }
    return sawFlat;
}

// The first element not below value in a sorted array.
const hkUint16* hkLowerBound(const hkUint16* sorted, int count, hkUint16 value)
{
    int lo = 0, hi = count;
    while (lo < hi)
    {
        const int mid = (lo + hi) / 2;
        if (sorted[mid] < value)
            lo = mid + 1;
        else
            hi = mid;
    }
    return sorted + lo;
}

// The faces of a solid hull (every dihedral convex, no face folded back onto its neighbour) over local
// indices into the sorted vertexIds; false for anything else (points, segments, flat sheets).
bool seedFaces(const hkHullBuilder& seed, const hkUint16* vertexIds, int count, hkArray<JointFace>& faces,
               hkArray<hkUint8>& inserted)
{
    const int numEdges = seed.getNumEdges();
    if (numEdges < 12) return false;
    hkInplaceArray<int, 64> faceOf;
    faceOf.setSize(numEdges, -1);
    for (int e = 0; e < numEdges; ++e)
    {
        const int n = seed.next(e), nn = seed.next(n);
        if (!(e < n && e < nn)) continue;
        faceOf[e] = faceOf[n] = faceOf[nn] = faces.getSize();
        JointFace& f = faces.expandOne();
        const int corner[3] = {seed.origin(e), seed.origin(nn), seed.origin(n)};
        for (int k = 0; k < 3; ++k)
        {
            const hkUint16* at = hkLowerBound(vertexIds, count, hkUint16(corner[k]));
            if (at == vertexIds + count || *at != corner[k]) return false;
            f.v[k] = int(at - vertexIds);
            inserted[f.v[k]] = 1;
        }
        f.stamp = -1;
        f.alive = true;
    }
    for (int e = 0; e < numEdges; ++e)
    {
        const int n = seed.next(e), nn = seed.next(n);
        if (!(e < n && e < nn)) continue;
        JointFace& f = faces[faceOf[e]];
        f.adj[0] = faceOf[seed.twin(nn)];
        f.adj[1] = faceOf[seed.twin(n)];
        f.adj[2] = faceOf[seed.twin(e)];
    }
    // Folded back: two neighbours whose normals point apart.
    for (int e = 0; e < numEdges; ++e)
    {
        const hkVector4 n1 = hkHullBuilder::crossAbout(
            seed.vertexOf(seed.next(e)), seed.vertexOf(seed.next(seed.next(e))), seed.vertexOf(e));
        const int t = seed.twin(e);
        const hkVector4 n2 = hkHullBuilder::crossAbout(
            seed.vertexOf(seed.next(t)), seed.vertexOf(seed.next(seed.next(t))), seed.vertexOf(t));
        const hkReal l = n1.length3() * n2.length3();
        if (!(n1.dot3(n2) > (-1.0f + 1e-4f) * l)) return false;
    }
    return true;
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

    // The two hulls' vertices, each once, in ascending order (the sorted order of the points).
    int lowest = MAX_INDEX, highest = 0;
    for (const hkHullBuilder* h : {&left, &right})
        for (int e = 0; e < h->m_edges.getSize(); ++e)
        {
            lowest = hkMath::min2(lowest, h->origin(e));
            highest = hkMath::max2(highest, h->origin(e));
        }
    hkInplaceArray<hkUint8, 512> used;
    used.setSize(highest - lowest + 1, 0);
    for (const hkHullBuilder* h : {&left, &right})
        for (int e = 0; e < h->m_edges.getSize(); ++e) used[h->origin(e) - lowest] = 1;
    hkInplaceArray<hkUint16, 256> ids;
    for (int i = 0; i < used.getSize(); ++i)
        if (used[i]) ids.pushBack(hkUint16(lowest + i));

    // The larger hull stays as it is when it is solid; only the other one's vertices go in.
    const hkHullBuilder* seed = left.m_edges.getSize() >= right.m_edges.getSize() ? &left : &right;
    if (!result.buildJointHull(ids.begin(), ids.getSize(), tol.m_collinearTolerance, seed))
    {
        result.m_edges.clear();
        return 1;
    }
    return 0;
}

hkBool hkHullBuilder::buildJointHull(const hkUint16* vertexIds, int count, hkReal collinearTolerance,
                                     const hkHullBuilder* seed, bool dropFlatInterior)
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
    // A set thinner than this is handled as a line or a sheet: a solid that thin has faces whose planes
    // meet at angles too flat to tell inside from outside by.
    const hkReal thinEps = 10.0f * eps;

    // Faces counter-clockwise from outside, over local indices into vertexIds.
    hkInplaceArray<JointFace, 48> faces;
    hkInplaceArray<hkVector4, 64> local;
    local.setSize(count);
    for (int i = 0; i < count; ++i) local[i] = p[vertexIds[i]];
    hkInplaceArray<hkUint8, 64> inserted;
    inserted.setSize(count, 0);
    const bool seeded = seed && seedFaces(*seed, vertexIds, count, faces, inserted);
    if (seeded)
    {
        for (int f = 0; f < faces.getSize(); ++f) setFacePlane(faces[f], local.begin());
    }
    else
    {
        faces.clear();
        for (int i = 0; i < count; ++i) inserted[i] = 0;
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
        if (i2 < 0 || best <= thinEps * thinEps)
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

        if (i3 < 0 || best <= thinEps)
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
            hkInplaceArray<P2, 64> pts;
            pts.setSize(count);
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
            hkInplaceArray<int, 64> chain;
            chain.setSize(2 * count + 1);
            int k = 0;
            for (int i = 0; i < count; ++i)
            {
                while (k >= 2 &&
                       !turnsLeft(pts[chain[k - 2]].c, pts[chain[k - 1]].c, pts[i].c, areaEps, sineSq))
                    --k;
                chain[k++] = i;
            }
            for (int i = count - 2, t = k + 1; i >= 0; --i)
            {
                while (k >= t &&
                       !turnsLeft(pts[chain[k - 2]].c, pts[chain[k - 1]].c, pts[i].c, areaEps, sineSq))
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

        // Solid: incremental insertion starting from a tetrahedron.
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
                        if (g != f && faces[g].v[k] == to && faces[g].v[(k + 1) % 3] == from)
                            faces[f].adj[j] = g;
            }

        inserted[a] = inserted[b] = inserted[c] = inserted[d] = 1;
    }

    hkInplaceArray<int, 64> startFace;
    startFace.setSize(count, -1);
    hkInplaceArray<int, 64> endFace;
    endFace.setSize(count, -1);
    struct Horizon
    {
        int from, to, outside, inside;
    };
    hkInplaceArray<Horizon, 64> horizon;
    hkInplaceArray<int, 64> visible;
    hkInplaceArray<int, 64> stack;
    int numAlive = faces.getSize();
    for (int i = 0; i < count; ++i)
    {
        if (inserted[i]) continue;
        const hkVector4& q = local[i];
        int seed = -1;
        for (int f = faces.getSize() - 1; f >= 0; --f)
            if (faces[f].alive && isAbove(faces[f], local.begin(), q))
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
                if (isAbove(faces[g], local.begin(), q))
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
            // A seed built at a finer tolerance can disagree with this one; insertion from scratch
            // in sorted order does not.
            if (seeded)
                return buildJointHull(vertexIds, count, collinearTolerance, nullptr, dropFlatInterior);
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

    const bool hasFlatRegions = flipFlatDiagonals(faces, local.begin(), eps);

    // Vertices inside a flat region (every neighbour within eps of the plane of their best-shaped face)
    // add nothing to the hull but can leave slivers beside them: the hull is built again without them.
    if (dropFlatInterior && hasFlatRegions)
    {
        hkInplaceArray<int, 64> bestFace;
        bestFace.setSize(count, -1);
        hkInplaceArray<hkReal, 64> bestQuality;
        bestQuality.setSize(count, -1.0f);
        hkInplaceArray<hkReal, 64> quality;
        quality.setSize(faces.getSize(), 0.0f);
        for (int f = 0; f < faces.getSize(); ++f)
        {
            if (!faces[f].alive) continue;
            const hkReal q = cornerQuality(local[faces[f].v[0]], local[faces[f].v[1]], local[faces[f].v[2]]);
            quality[f] = q;
            for (int k = 0; k < 3; ++k)
                if (q > bestQuality[faces[f].v[k]])
                {
                    bestQuality[faces[f].v[k]] = q;
                    bestFace[faces[f].v[k]] = f;
                }
        }
        hkInplaceArray<hkUint8, 64> creased;
        creased.setSize(count, 0);
        for (int f = 0; f < faces.getSize(); ++f)
        {
            if (!faces[f].alive) continue;
            for (int k = 0; k < 3; ++k)
            {
                const int v = faces[f].v[k];
                if (bestFace[v] < 0 || bestQuality[v] < 1e-4f)
                {
                    creased[v] = 1;
                    continue;
                }
                const JointFace& best = faces[bestFace[v]];
                for (int m = 1; m < 3; ++m)
                    if (hkMath::fabs(planeDistance(best, local[faces[f].v[(k + m) % 3]])) > eps)
                        creased[v] = 1;
                // A face turned the other way (the two sides of a thin fin) also counts as a crease.
                if (quality[f] >= 1e-4f && faces[f].plane.dot3(best.plane) < 0.9f) creased[v] = 1;
            }
        }
        hkInplaceArray<hkUint16, 256> kept;
        for (int i = 0; i < count; ++i)
            if (bestFace[i] >= 0 && creased[i]) kept.pushBack(vertexIds[i]);
        if (kept.getSize() >= 4)
        {
            int onHull = 0;
            for (int i = 0; i < count; ++i) onHull += bestFace[i] >= 0 ? 1 : 0;
            if (kept.getSize() < onHull)
                return buildJointHull(kept.begin(), kept.getSize(), collinearTolerance, nullptr, false);
        }
    }

    // Half-edges straight from the faces and their neighbours. Face edge k (v[k] -> v[k + 1]) carries
    // the half-edge leaving v[k + 1], number 3 f + 2 - k in the clockwise cycle a -> c -> b.
    if (hkLong(numAlive) * 3 > MAX_INDEX)
    {
        m_overflow = true;
        return false;
    }
    hkInplaceArray<int, 64> newIndex;
    newIndex.setSize(faces.getSize(), -1);
    int next = 0;
    for (int f = 0; f < faces.getSize(); ++f)
        if (faces[f].alive) newIndex[f] = next++;
    m_edges.setSize(3 * numAlive);
    for (int f = 0; f < faces.getSize(); ++f)
    {
        if (!faces[f].alive) continue;
        const int nf = newIndex[f];
        for (int k = 0; k < 3; ++k)
        {
            const int g = faces[f].adj[k];
            int j = 0;
            while (j < 2 && !(faces[g].adj[j] == f && faces[g].v[j] == faces[f].v[(k + 1) % 3])) ++j;
            hkHullEdge& edge = m_edges[3 * nf + 2 - k];
            edge.set(vertexIds[faces[f].v[(k + 1) % 3]], 3 * newIndex[g] + 2 - j, 3 * nf + (2 - k + 1) % 3);
            edge.m_mark = 0;
        }
    }
    return true;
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
    // The front is a fan from one corner, the back a fan from the next, so that no inner diagonal is
    // shared between the sides and every outline edge joins one front and one back face. Of all such
    // pairs the one whose worst triangle corner is widest is taken, so that nearly collinear corners
    // of the outline do not become slivers.
    const hkVector4* p = m_vertices;
    auto corner = [&](int k) -> const hkVector4& { return p[outline[k % count]]; };
    int apex = 0;
    hkReal bestWorst = -1.0f;
    for (int i = 0; i < count && count > 3; ++i)
    {
        hkReal worst = 1.0f;
        for (int k = 1; k + 1 < count && worst > bestWorst; ++k)
        {
            worst = hkMath::min2(worst, cornerQuality(corner(i), corner(i + k), corner(i + k + 1)));
            worst = hkMath::min2(worst, cornerQuality(corner(i + 1), corner(i + k + 2), corner(i + k + 1)));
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
