// The hull of a set of points by incremental insertion: a solid seed hull is kept and the other points go
// in one by one (sides decided by a double-precision orientation test), or the hull is started from
// the set's extreme points; sets that are points, lines or sheets are handled on their own. Diagonals in
// flat regions are flipped away from slivers and vertices inside flat regions are dropped.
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
                const hkReal qf = hkHullBuilder::cornerQuality(p[a], p[b], p[c]),
                             qg = hkHullBuilder::cornerQuality(p[b], p[a], p[d]);
                // A sliver's own plane is unreliable: judge flatness by the better of the two.
                const JointFace& reference = qf >= qg ? F : G;
                const int apex = qf >= qg ? d : c;
                if (hkMath::fabs(planeDistance(reference, p[apex])) > eps) continue;
                if (hkMath::min2(qf, qg) > 1e-4f && F.plane.dot3(G.plane) < 0.999f) continue;
                const hkReal before = hkMath::min2(qf, qg);
                const hkReal after = hkMath::min2(hkHullBuilder::cornerQuality(p[c], p[a], p[d]),
                                                  hkHullBuilder::cornerQuality(p[d], p[b], p[c]));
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
// Inserts every point not yet in the faces; answers the number of live faces, or -1 when stopOnTear is
// set and a point's visible region did not end in one simple loop.
int insertPoints(hkArray<JointFace>& faces, const hkArray<hkVector4>& local, const hkArray<hkUint8>& inserted,
                 bool stopOnTear)
{
    const int count = local.getSize();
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
            if (stopOnTear) return -1;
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

    return numAlive;
}

// The vertices that shape the hull: all but those inside a flat region (every neighbour within eps of
// the plane of their best-shaped face), which add nothing but can leave slivers beside them. Answers
// whether any was left out.
bool collectCreasedVertices(const hkArray<JointFace>& faces, const hkArray<hkVector4>& local,
                            const hkUint16* vertexIds, hkReal eps, hkArray<hkUint16>& kept)
{
    const int count = local.getSize();
    hkInplaceArray<int, 64> bestFace;
    bestFace.setSize(count, -1);
    hkInplaceArray<hkReal, 64> bestQuality;
    bestQuality.setSize(count, -1.0f);
    hkInplaceArray<hkReal, 64> quality;
    quality.setSize(faces.getSize(), 0.0f);
    for (int f = 0; f < faces.getSize(); ++f)
    {
        if (!faces[f].alive) continue;
        const hkReal q =
            hkHullBuilder::cornerQuality(local[faces[f].v[0]], local[faces[f].v[1]], local[faces[f].v[2]]);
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
                if (hkMath::fabs(planeDistance(best, local[faces[f].v[(k + m) % 3]])) > eps) creased[v] = 1;
            // A face turned the other way (the two sides of a thin fin) also counts as a crease.
            if (quality[f] >= 1e-4f && faces[f].plane.dot3(best.plane) < 0.9f) creased[v] = 1;
        }
    }
    int onHull = 0;
    for (int i = 0; i < count; ++i)
    {
        onHull += bestFace[i] >= 0 ? 1 : 0;
        if (bestFace[i] >= 0 && creased[i]) kept.pushBack(vertexIds[i]);
    }
    return kept.getSize() >= 4 && kept.getSize() < onHull;
}

// Half-edges straight from the faces and their neighbours. Face edge k (v[k] -> v[k + 1]) carries the
// half-edge leaving v[k + 1], number 3 f + 2 - k in the clockwise cycle a -> c -> b.
void setEdgesFromFaces(const hkArray<JointFace>& faces, int numAlive, const hkUint16* vertexIds,
                       hkArray<hkHullEdge>& edges)
{
    hkInplaceArray<int, 64> newIndex;
    newIndex.setSize(faces.getSize(), -1);
    int next = 0;
    for (int f = 0; f < faces.getSize(); ++f)
        if (faces[f].alive) newIndex[f] = next++;
    edges.setSize(3 * numAlive);
    for (int f = 0; f < faces.getSize(); ++f)
    {
        if (!faces[f].alive) continue;
        const int nf = newIndex[f];
        for (int k = 0; k < 3; ++k)
        {
            const int g = faces[f].adj[k];
            int j = 0;
            while (j < 2 && !(faces[g].adj[j] == f && faces[g].v[j] == faces[f].v[(k + 1) % 3])) ++j;
            hkHullEdge& edge = edges[3 * nf + 2 - k];
            edge.set(vertexIds[faces[f].v[(k + 1) % 3]], 3 * newIndex[g] + 2 - j, 3 * nf + (2 - k + 1) % 3);
            edge.m_mark = 0;
        }
    }
}

// The extreme points of a set and its dimension: the first point, the farthest from it, the farthest
// from their line and the farthest from their plane; each missing one (closer than thinEps) lowers the
// dimension.
struct Extremes
{
    int dimension;
    int corner[4];
    hkReal farthestSq; // squared distance of the second corner from the first
    hkReal apexSide;   // signed distance of the fourth corner from the first three's plane
    hkVector4 dir;     // first to second corner
    hkVector4 normal;  // of the first three corners' plane
};

Extremes findExtremes(const hkArray<hkVector4>& p, hkReal thinEps)
{
    const int count = p.getSize();
    Extremes x;
    x.dimension = 0;
    x.corner[0] = 0;
    x.corner[1] = x.corner[2] = x.corner[3] = -1;
    x.farthestSq = 0.0f;
    x.apexSide = 0.0f;
    x.dir.setZero4();
    x.normal.setZero4();
    for (int i = 1; i < count; ++i)
    {
        const hkReal d = p[i].distanceToSquared3(p[0]);
        if (d > x.farthestSq)
        {
            x.farthestSq = d;
            x.corner[1] = i;
        }
    }
    if (x.corner[1] < 0) return x;
    x.dimension = 1;
    x.dir.setSub4(p[x.corner[1]], p[0]);
    x.dir.zeroW();
    const hkReal dirLenSq = x.dir.lengthSquared3();
    hkReal best = 0.0f;
    for (int i = 0; i < count; ++i)
    {
        hkVector4 r, c;
        r.setSub4(p[i], p[0]);
        r.zeroW();
        c.setCross(r, x.dir);
        const hkReal d = c.lengthSquared3() / dirLenSq;
        if (d > best)
        {
            best = d;
            x.corner[2] = i;
        }
    }
    if (x.corner[2] < 0 || best <= thinEps * thinEps) return x;
    x.dimension = 2;
    hkVector4 e2;
    e2.setSub4(p[x.corner[2]], p[0]);
    e2.zeroW();
    x.normal.setCross(x.dir, e2);
    x.normal.normalize3();
    best = 0.0f;
    for (int i = 0; i < count; ++i)
    {
        hkVector4 r;
        r.setSub4(p[i], p[0]);
        const hkReal d = x.normal.dot3(r);
        if (hkMath::fabs(d) > best)
        {
            best = hkMath::fabs(d);
            x.apexSide = d;
            x.corner[3] = i;
        }
    }
    if (x.corner[3] >= 0 && best > thinEps) x.dimension = 3;
    return x;
}

// The points of smallest and largest projection on dir, measured from the origin point.
void extremeProjections(const hkArray<hkVector4>& p, int origin, const hkVector4& dir, int& mn, int& mx)
{
    mn = mx = 0;
    hkReal tMin = HK_REAL_MAX, tMax = -HK_REAL_MAX;
    for (int i = 0; i < p.getSize(); ++i)
    {
        hkVector4 r;
        r.setSub4(p[i], p[origin]);
        r.zeroW();
        const hkReal t = r.dot3(dir);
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
}

// The outline of coplanar points in their plane by a monotone chain, counter-clockwise about the
// normal; corners that turn by less than the area tolerance or the sine squared are left out.
void planarOutline(const hkArray<hkVector4>& p, const hkUint16* vertexIds, const Extremes& x, hkReal areaEps,
                   hkReal sineSq, hkArray<hkUint16>& outline)
{
    const int count = p.getSize();
    hkVector4 u, w;
    u.setPerpendicular(x.normal);
    w.setCross(x.normal, u);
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
        r.setSub4(p[i], p[x.corner[0]]);
        pts[i].c[0] = r.dot3(u);
        pts[i].c[1] = r.dot3(w);
        pts[i].id = vertexIds[i];
    }
    hkQuickSort(pts.begin(), count,
                [](const P2& a, const P2& b)
                { return a.c[0] < b.c[0] || (a.c[0] == b.c[0] && a.c[1] < b.c[1]); });
    hkInplaceArray<int, 64> chain;
    chain.setSize(2 * count + 1);
    int k = 0;
    for (int i = 0; i < count; ++i)
    {
        while (k >= 2 && !turnsLeft(pts[chain[k - 2]].c, pts[chain[k - 1]].c, pts[i].c, areaEps, sineSq)) --k;
        chain[k++] = i;
    }
    for (int i = count - 2, t = k + 1; i >= 0; --i)
    {
        while (k >= t && !turnsLeft(pts[chain[k - 2]].c, pts[chain[k - 1]].c, pts[i].c, areaEps, sineSq)) --k;
        chain[k++] = i;
    }
    const int n = k - 1; // the last repeats the first
    for (int i = 0; i < hkMath::max2(n, 1); ++i) outline.pushBack(hkUint16(pts[chain[i]].id));
}

// The tetrahedron of the four extreme points, faces counter-clockwise from outside.
void startTetrahedron(const Extremes& x, const hkArray<hkVector4>& local, hkArray<JointFace>& faces,
                      hkArray<hkUint8>& inserted)
{
    const int a = x.corner[0], d = x.corner[3];
    const int b = x.apexSide > 0.0f ? x.corner[2] : x.corner[1];
    const int c = x.apexSide > 0.0f ? x.corner[1] : x.corner[2];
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
    inserted[a] = inserted[b] = inserted[c] = inserted[d] = 1;
}

} // namespace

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
        const Extremes x = findExtremes(local, thinEps);
        if (x.dimension == 0 || x.farthestSq <= eps * eps)
        {
            initPoint(vertexIds[0]);
            return true;
        }
        if (x.dimension == 1)
        {
            int mn, mx;
            extremeProjections(local, x.corner[0], x.dir, mn, mx);
            initSegment(vertexIds[mn], vertexIds[mx]);
            return true;
        }
        if (x.dimension == 2)
        {
            hkInplaceArray<hkUint16, 64> outline;
            planarOutline(local, vertexIds, x, eps * extent, 4.0f * collinearTolerance, outline);
            const int n = outline.getSize();
            if (n >= 3) return setFromPolygon(outline.begin(), n);
            initSegment(outline[0], outline[n > 1 ? 1 : 0]);
            return true;
        }
        startTetrahedron(x, local, faces, inserted);
    }

    const int numAlive = insertPoints(faces, local, inserted, seeded);
    // A seed built at a finer tolerance can disagree with this one; insertion from scratch in sorted
    // order does not.
    if (numAlive < 0) return buildJointHull(vertexIds, count, collinearTolerance, nullptr, dropFlatInterior);

    const bool hasFlatRegions = flipFlatDiagonals(faces, local.begin(), eps);
    if (dropFlatInterior && hasFlatRegions)
    {
        hkInplaceArray<hkUint16, 256> kept;
        if (collectCreasedVertices(faces, local, vertexIds, eps, kept))
            return buildJointHull(kept.begin(), kept.getSize(), collinearTolerance, nullptr, false);
    }

    if (hkLong(numAlive) * 3 > MAX_INDEX)
    {
        m_overflow = true;
        return false;
    }
    setEdgesFromFaces(faces, numAlive, vertexIds, m_edges);
    return true;
}
