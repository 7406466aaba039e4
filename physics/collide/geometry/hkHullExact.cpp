#include "physics/collide/geometry/hkHullExact.h"

#include <algorithm>
#include <cmath>

#include "physics/base/container/hkSort.h"

namespace
{
typedef __int128 hkInt128;

struct Vec3i
{
    hkInt64 x, y, z;
};

inline Vec3i diff(const hkHullGridPoint& a, const hkHullGridPoint& b)
{
    return {hkInt64(a.m_x[0]) - b.m_x[0], hkInt64(a.m_x[1]) - b.m_x[1], hkInt64(a.m_x[2]) - b.m_x[2]};
}

// Exact for differences of grid points (each component below 2^62).
inline Vec3i cross(const Vec3i& a, const Vec3i& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

inline hkInt128 dot(const Vec3i& n, const Vec3i& d)
{
    return hkInt128(n.x) * d.x + hkInt128(n.y) * d.y + hkInt128(n.z) * d.z;
}

inline int sign(hkInt128 v)
{
    return v > 0 ? 1 : (v < 0 ? -1 : 0);
}

// The largest difference of two grid coordinates.
constexpr double kGridSpan = 2.0 * hkHullExact::GRID_HALF_RANGE;
// The rounding of n.d in double precision (n rounded once, three products, two sums) stays below
// 4 ulp of sum |n_i d_i|; twice that, with |d_i| at most the grid's span, decides the sign for sure.
constexpr double kSideBound = 8.0 * 1.1102230246251565e-16 * kGridSpan;

// A triangle of the hull, counter-clockwise seen from outside: one cache line.
struct Face
{
    double m_normal[3]; // the exact normal (v1 - v0) x (v2 - v0) rounded to double
    double m_bound;     // |n . (p - v0)| above this decides the side in double precision
    int m_v[3];
    int m_adj[3];    // the face across edge v[k] -> v[k + 1]
    int m_conflicts; // first outside point that keeps this face as its conflict (-1: none)
    int m_mark;      // visit mark of the insertion that last reached it (DEAD once the face is gone)
};
static_assert(sizeof(Face) == 64, "one cache line");
constexpr int DEAD = -2;

// The hull of a subset of the points by incremental insertion in a fixed shuffled order. Each point
// outside the current hull keeps one face whose plane it lies above (its conflict); when a face goes, the
// points that kept it test the new faces only: a point above none of them lies inside the new hull (it
// was above a face that went and above no new one, and across the edge where the two meet the new face
// turns at least as far out as the old one did).
class Incremental
{
public:
    Incremental(const hkHullGridPoint* points, int count, bool replaceFlatRegionsWhole)
        : m_p(points), m_replaceFlatRegionsWhole(replaceFlatRegionsWhole)
    {
        m_conflictFace.setSize(count, -1);
        m_nextConflict.setSize(count, -1);
        m_horizonFrom.setSize(count, -1);
    }

    // The dimension of the subset's hull; for 3 the faces are built, otherwise corners holds the
    // outline, the segment's ends or the point.
    int build(const int* ids, int count, double flatness, hkArray<hkUint32>& corners);
    // The same without building a solid: for 3, corner holds the four points of a first tetrahedron.
    int lowDimension(const int* ids, int count, double flatness, int corner[4],
                     hkArray<hkUint32>& corners) const;

    // Whether some vertex of the live faces is no corner (it lies inside a flat region or on a straight
    // edge); cornersOut receives the vertices that are.
    bool findNonCorners(hkArray<int>& cornersOut);
    // Half-edges of the live faces.
    void writeEdges(hkArray<hkHullEdge>& edges) const;
    // The corners of the outline of the given points, which lie in one plane with the given normal, in
    // order round it: points on an outline edge are no corners.
    void outline(const int* ids, int count, const Vec3i& normal, hkArray<hkUint32>& corners) const;

private:
    Vec3i exactNormal(const Face& f) const
    {
        return cross(diff(m_p[f.m_v[1]], m_p[f.m_v[0]]), diff(m_p[f.m_v[2]], m_p[f.m_v[0]]));
    }
    static bool alive(const Face& f) { return f.m_mark != DEAD; }
    // +1 above the face's plane, -1 below, 0 on it.
    int side(const Face& f, int point) const
    {
        const Vec3i d = diff(m_p[point], m_p[f.m_v[0]]);
        const double s =
            f.m_normal[0] * double(d.x) + f.m_normal[1] * double(d.y) + f.m_normal[2] * double(d.z);
        if (s > f.m_bound) return 1;
        if (s < -f.m_bound) return -1;
        return sign(dot(exactNormal(f), d));
    }
    bool above(int face, int point) const { return side(m_faces[face], point) > 0; }
    // Whether the point, in the face's plane, lies outside the face's closed triangle: exact in the
    // coordinate plane across the normal's largest component.
    bool outsideTriangle(const Face& f, int point) const
    {
        const Vec3i exact = exactNormal(f);
        const hkInt64 n[3] = {exact.x, exact.y, exact.z};
        int k = 0;
        for (int a = 1; a < 3; ++a)
            if ((n[a] < 0 ? -n[a] : n[a]) > (n[k] < 0 ? -n[k] : n[k])) k = a;
        const int u = (k + 1) % 3, v = (k + 2) % 3;
        const hkHullGridPoint& q = m_p[point];
        for (int e = 0; e < 3; ++e)
        {
            const hkHullGridPoint& a = m_p[f.m_v[e]];
            const hkHullGridPoint& b = m_p[f.m_v[(e + 1) % 3]];
            const hkInt64 turn = (hkInt64(b.m_x[u]) - a.m_x[u]) * (hkInt64(q.m_x[v]) - a.m_x[v]) -
                                 (hkInt64(b.m_x[v]) - a.m_x[v]) * (hkInt64(q.m_x[u]) - a.m_x[u]);
            if (n[k] > 0 ? turn < 0 : turn > 0) return true;
        }
        return false;
    }
    // Whether inserting the point replaces the face: it lies above the face's plane, or in the plane and
    // outside the face. A flat region is then replaced whole or not at all, so that a corner the point
    // takes into a flat region loses every face and never stays on as a vertex that is no corner.
    bool sees(int face, int point) const
    {
        const int s = side(m_faces[face], point);
        return s > 0 || (s == 0 && m_replaceFlatRegionsWhole && outsideTriangle(m_faces[face], point));
    }

    int newFace(int a, int b, int c);
    void freeFace(int f)
    {
        m_faces[f].m_mark = DEAD;
        m_free.pushBack(f);
    }
    void addConflict(int point, int face)
    {
        m_conflictFace[point] = face;
        m_nextConflict[point] = m_faces[face].m_conflicts;
        m_faces[face].m_conflicts = point;
    }
    // Gives the point the first of the faces whose plane it lies above as its conflict, or none.
    void assignConflict(int point, const int* faces, int numFaces)
    {
        m_conflictFace[point] = -1;
        for (int i = 0; i < numFaces; ++i)
            if (above(faces[i], point))
            {
                addConflict(point, faces[i]);
                return;
            }
    }
    void startTetrahedron(int a, int b, int c, int d);
    bool insert(int point);
    int dimension(const int* ids, int count, double flatness, int corner[4]) const;

    struct HorizonEdge
    {
        int from, to, outside, inside;
    };

    const hkHullGridPoint* m_p;
    bool m_replaceFlatRegionsWhole;
    hkArray<Face> m_faces;
    hkArray<int> m_free;
    hkArray<int> m_conflictFace;
    hkArray<int> m_nextConflict;
    hkArray<int> m_horizonFrom; // per point: the horizon edge leaving it during an insertion
    hkInplaceArray<int, 64> m_visible;
    hkInplaceArray<int, 64> m_stack;
    hkInplaceArray<int, 64> m_orphans;
    hkInplaceArray<int, 64> m_created;
    hkInplaceArray<HorizonEdge, 64> m_horizon;
    hkInplaceArray<HorizonEdge, 64> m_loop;
    int m_stamp = 0;
};

int Incremental::newFace(int a, int b, int c)
{
    int f;
    if (!m_free.isEmpty())
    {
        f = m_free.back();
        m_free.popBack();
    }
    else
    {
        f = m_faces.getSize();
        m_faces.expandOne();
    }
    Face& face = m_faces[f];
    face.m_v[0] = a;
    face.m_v[1] = b;
    face.m_v[2] = c;
    const Vec3i exact = exactNormal(face);
    face.m_normal[0] = double(exact.x);
    face.m_normal[1] = double(exact.y);
    face.m_normal[2] = double(exact.z);
    face.m_bound = kSideBound *
                   (std::fabs(face.m_normal[0]) + std::fabs(face.m_normal[1]) + std::fabs(face.m_normal[2]));
    face.m_adj[0] = face.m_adj[1] = face.m_adj[2] = -1;
    face.m_conflicts = -1;
    face.m_mark = -1;
    return f;
}

int Incremental::dimension(const int* ids, int count, double flatness, int corner[4]) const
{
    // The first point (the smallest), the farthest from it, the farthest from their line, the farthest
    // from their plane; a line within flatness (grid units) of its axis lowers the dimension to 1, a plane
    // only when it holds every point.
    corner[0] = ids[0];
    corner[1] = corner[2] = corner[3] = -1;
    hkInt64 bestSq = 0;
    for (int i = 1; i < count; ++i)
    {
        const Vec3i d = diff(m_p[ids[i]], m_p[corner[0]]);
        const hkInt64 sq = d.x * d.x + d.y * d.y + d.z * d.z;
        if (sq > bestSq)
        {
            bestSq = sq;
            corner[1] = ids[i];
        }
    }
    if (corner[1] < 0) return 0;
    const Vec3i axis = diff(m_p[corner[1]], m_p[corner[0]]);
    double bestArea = 0;
    for (int i = 0; i < count; ++i)
    {
        const Vec3i c = cross(axis, diff(m_p[ids[i]], m_p[corner[0]]));
        const double area = double(c.x) * double(c.x) + double(c.y) * double(c.y) + double(c.z) * double(c.z);
        if (area > bestArea)
        {
            bestArea = area;
            corner[2] = ids[i];
        }
    }
    // Distances from the line: |axis x d| / |axis|, compared squared.
    const double axisSq = double(bestSq);
    if (corner[2] < 0 || bestArea <= flatness * flatness * axisSq) return 1;
    const Vec3i normal = cross(axis, diff(m_p[corner[2]], m_p[corner[0]]));
    double bestHeight = 0;
    for (int i = 0; i < count; ++i)
    {
        const double h = std::fabs(double(dot(normal, diff(m_p[ids[i]], m_p[corner[0]]))));
        if (h > bestHeight)
        {
            bestHeight = h;
            corner[3] = ids[i];
        }
    }
    // A set is flat only when every point lies in the plane exactly. A sheet that is flat only within a
    // tolerance is the input's rounding of a flat shape turned in space: as a double-sided sheet its
    // triangles would take the tilt of their corners' rounding (the sheet's ears are slivers) and leave
    // the points off their plane outside them, while the thin solid's own faces hold every point.
    return corner[3] < 0 || bestHeight == 0 ? 2 : 3;
}

void Incremental::outline(const int* ids, int count, const Vec3i& normal, hkArray<hkUint32>& corners) const
{
    // In the coordinate plane across the normal's largest component the points keep their order round
    // the plane.
    const hkInt64 n[3] = {normal.x, normal.y, normal.z};
    int k = 0;
    for (int a = 1; a < 3; ++a)
        if ((n[a] < 0 ? -n[a] : n[a]) > (n[k] < 0 ? -n[k] : n[k])) k = a;
    const int u = (k + 1) % 3, v = (k + 2) % 3;
    // Sorted by u, then v: distinct points of the plane differ there.
    struct Key
    {
        hkUint64 m_uv;
        int m_id;
    };
    hkInplaceArray<Key, 64> keys;
    keys.setSize(count);
    const hkHullGridPoint* p = m_p;
    for (int i = 0; i < count; ++i)
    {
        const hkUint64 pu = hkUint64(hkInt64(p[ids[i]].m_x[u]) + hkHullExact::GRID_HALF_RANGE);
        const hkUint64 pv = hkUint64(hkInt64(p[ids[i]].m_x[v]) + hkHullExact::GRID_HALF_RANGE);
        keys[i] = {(pu << 32) | pv, ids[i]};
    }
    std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) { return a.m_uv < b.m_uv; });
    hkInplaceArray<int, 64> sorted;
    sorted.setSize(count);
    for (int i = 0; i < count; ++i) sorted[i] = keys[i].m_id;
    hkHullExact::outlineOfSorted(p, sorted.begin(), count, u, v, corners);
}

void Incremental::startTetrahedron(int a, int b, int c, int d)
{
    if (sign(dot(cross(diff(m_p[b], m_p[a]), diff(m_p[c], m_p[a])), diff(m_p[d], m_p[a]))) < 0)
    {
        const int t = b;
        b = c;
        c = t;
    }
    // d lies above (a, b, c): that face turns the other way.
    const int faces[4][3] = {{a, c, b}, {a, b, d}, {a, d, c}, {b, c, d}};
    int ids[4];
    for (int f = 0; f < 4; ++f) ids[f] = newFace(faces[f][0], faces[f][1], faces[f][2]);
    for (int f = 0; f < 4; ++f)
        for (int k = 0; k < 3; ++k)
        {
            Face& face = m_faces[ids[f]];
            const int from = face.m_v[k], to = face.m_v[(k + 1) % 3];
            for (int g = 0; g < 4; ++g)
                for (int j = 0; j < 3; ++j)
                    if (g != f && m_faces[ids[g]].m_v[j] == to && m_faces[ids[g]].m_v[(j + 1) % 3] == from)
                        face.m_adj[k] = ids[g];
        }
}

bool Incremental::insert(int point)
{
    const int start = m_conflictFace[point];
    m_stamp += 2;
    const int seen = m_stamp, hidden = m_stamp + 1;
    m_visible.clear();
    m_horizon.clear();
    m_stack.clear();
    m_stack.pushBack(start);
    m_faces[start].m_mark = seen;
    while (!m_stack.isEmpty())
    {
        const int f = m_stack.back();
        m_stack.popBack();
        m_visible.pushBack(f);
        for (int k = 0; k < 3; ++k)
        {
            const int g = m_faces[f].m_adj[k];
            Face& neighbour = m_faces[g];
            if (neighbour.m_mark == seen) continue;
            if (neighbour.m_mark != hidden && sees(g, point))
            {
                neighbour.m_mark = seen;
                m_stack.pushBack(g);
                continue;
            }
            neighbour.m_mark = hidden;
            m_horizon.pushBack({m_faces[f].m_v[k], m_faces[f].m_v[(k + 1) % 3], g, f});
        }
    }

    // The faces a point sees form a disc (round any vertex they are one run of its faces), so the horizon
    // is one loop; anything else would tear the surface, and the point is left for validation to judge.
    const int numHorizon = m_horizon.getSize();
    for (int i = 0; i < numHorizon; ++i) m_horizonFrom[m_horizon[i].from] = i;
    m_loop.clear();
    for (int e = 0; m_loop.getSize() < numHorizon;)
    {
        m_loop.pushBack(m_horizon[e]);
        e = m_horizonFrom[m_horizon[e].to];
        if (e < 0 || e == 0) break;
    }
    for (int i = 0; i < numHorizon; ++i) m_horizonFrom[m_horizon[i].from] = -1;
    if (m_loop.getSize() != numHorizon || numHorizon < 3) return false;

    m_orphans.clear();
    for (int i = 0; i < m_visible.getSize(); ++i)
    {
        for (int q = m_faces[m_visible[i]].m_conflicts; q >= 0; q = m_nextConflict[q])
            if (q != point) m_orphans.pushBack(q);
        freeFace(m_visible[i]);
    }
    m_conflictFace[point] = -1;

    m_created.clear();
    for (int i = 0; i < numHorizon; ++i) m_created.pushBack(newFace(m_loop[i].from, m_loop[i].to, point));
    for (int i = 0; i < numHorizon; ++i)
    {
        const HorizonEdge& h = m_loop[i];
        Face& face = m_faces[m_created[i]];
        face.m_adj[0] = h.outside;
        face.m_adj[1] = m_created[(i + 1) % numHorizon];              // across (to, point)
        face.m_adj[2] = m_created[(i + numHorizon - 1) % numHorizon]; // across (point, from)
        Face& out = m_faces[h.outside];
        for (int j = 0; j < 3; ++j)
            if (out.m_adj[j] == h.inside && out.m_v[j] == h.to) out.m_adj[j] = m_created[i];
    }
    for (int i = 0; i < m_orphans.getSize(); ++i)
        assignConflict(m_orphans[i], m_created.begin(), m_created.getSize());
    return true;
}

int Incremental::lowDimension(const int* ids, int count, double flatness, int corner[4],
                              hkArray<hkUint32>& corners) const
{
    corners.clear();
    if (count <= 0) return -1;
    const int dim = dimension(ids, count, flatness, corner);
    if (dim == 0)
    {
        corners.pushBack(hkUint32(corner[0]));
        return 0;
    }
    if (dim == 1)
    {
        // The points of smallest and largest projection on the line.
        const Vec3i axis = diff(m_p[corner[1]], m_p[corner[0]]);
        int lo = ids[0], hi = ids[0];
        hkInt64 tLo = 0, tHi = 0;
        for (int i = 0; i < count; ++i)
        {
            const Vec3i d = diff(m_p[ids[i]], m_p[corner[0]]);
            const hkInt64 t = axis.x * d.x + axis.y * d.y + axis.z * d.z;
            if (t < tLo)
            {
                tLo = t;
                lo = ids[i];
            }
            if (t > tHi)
            {
                tHi = t;
                hi = ids[i];
            }
        }
        corners.pushBack(hkUint32(hkMath::min2(lo, hi)));
        corners.pushBack(hkUint32(hkMath::max2(lo, hi)));
        return 1;
    }
    if (dim == 2)
    {
        outline(ids, count, cross(diff(m_p[corner[1]], m_p[corner[0]]), diff(m_p[corner[2]], m_p[corner[0]])),
                corners);
        return 2;
    }
    return 3;
}

int Incremental::build(const int* ids, int count, double flatness, hkArray<hkUint32>& corners)
{
    m_faces.clear();
    m_free.clear();
    int corner[4];
    const int dim = lowDimension(ids, count, flatness, corner, corners);
    if (dim != 3) return dim;

    // A hull of n vertices has 2 n - 4 faces; insertions need a few more at a time.
    m_faces.reserve(2 * count + 64);
    startTetrahedron(corner[0], corner[1], corner[2], corner[3]);
    const int tetra[4] = {0, 1, 2, 3}; // the first four faces
    hkInplaceArray<int, 256> order;
    order.reserve(count);
    for (int i = 0; i < count; ++i)
    {
        const int id = ids[i];
        if (id == corner[0] || id == corner[1] || id == corner[2] || id == corner[3]) continue;
        order.pushBack(id);
        assignConflict(id, tetra, 4);
    }
    // A fixed shuffle: insertion in sorted order would keep every point outside the growing hull.
    hkUint32 state = 0x9E3779B9u;
    for (int i = order.getSize() - 1; i > 0; --i)
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        const int j = int(state % hkUint32(i + 1));
        const int t = order[i];
        order[i] = order[j];
        order[j] = t;
    }
    for (int i = 0; i < order.getSize(); ++i)
        if (m_conflictFace[order[i]] >= 0) insert(order[i]);
    return 3;
}

bool Incremental::findNonCorners(hkArray<int>& cornersOut)
{
    // Across each edge: do its two faces lie in one plane? A vertex on at most two edges that are creases
    // lies inside a flat region (none) or on a straight crease between two such regions (two, running
    // off it in opposite directions); a corner has three or more.
    hkInplaceArray<int, 256> creases;
    creases.setSize(m_conflictFace.getSize(), 0);
    hkInplaceArray<hkUint8, 256> isVertex;
    isVertex.setSize(m_conflictFace.getSize(), 0);
    for (int f = 0; f < m_faces.getSize(); ++f)
    {
        const Face& face = m_faces[f];
        if (!alive(face)) continue;
        for (int k = 0; k < 3; ++k)
        {
            isVertex[face.m_v[k]] = 1;
            const Face& other = m_faces[face.m_adj[k]];
            int far = other.m_v[0];
            for (int j = 0; j < 3; ++j)
                if (other.m_v[j] != face.m_v[k] && other.m_v[j] != face.m_v[(k + 1) % 3]) far = other.m_v[j];
            if (side(face, far) != 0) ++creases[face.m_v[k]];
        }
    }
    bool found = false;
    cornersOut.clear();
    for (int i = 0; i < isVertex.getSize(); ++i)
    {
        if (!isVertex[i]) continue;
        if (creases[i] >= 3)
            cornersOut.pushBack(i);
        else
            found = true;
    }
    return found;
}

void Incremental::writeEdges(hkArray<hkHullEdge>& edges) const
{
    // Face edge k (v[k] -> v[k + 1]) carries the half-edge leaving v[k + 1], number 3 f + 2 - k in the
    // clockwise cycle v0 -> v2 -> v1.
    hkInplaceArray<int, 256> newIndex;
    newIndex.setSize(m_faces.getSize(), -1);
    int numAlive = 0;
    for (int f = 0; f < m_faces.getSize(); ++f)
        if (alive(m_faces[f])) newIndex[f] = numAlive++;
    edges.setSize(3 * numAlive);
    for (int f = 0; f < m_faces.getSize(); ++f)
    {
        const Face& face = m_faces[f];
        if (!alive(face)) continue;
        const int nf = newIndex[f];
        for (int k = 0; k < 3; ++k)
        {
            const Face& g = m_faces[face.m_adj[k]];
            int j = 0;
            while (j < 2 && !(g.m_adj[j] == f && g.m_v[j] == face.m_v[(k + 1) % 3])) ++j;
            hkHullEdge& edge = edges[3 * nf + 2 - k];
            edge.set(face.m_v[(k + 1) % 3], 3 * newIndex[face.m_adj[k]] + 2 - j, 3 * nf + (3 - k) % 3);
            edge.m_mark = 0;
        }
    }
}
} // namespace

bool hkHullExact::toGrid(const hkVector4* vectors, int count, hkArray<hkHullGridPoint>& out)
{
    out.setSize(count);
    if (count <= 0) return true;
    double lo[3], hi[3];
    for (int a = 0; a < 3; ++a) lo[a] = hi[a] = double(vectors[0](a));
    for (int i = 0; i < count; ++i)
        for (int a = 0; a < 3; ++a)
        {
            const double x = double(vectors[i](a));
            if (!std::isfinite(x)) return false;
            lo[a] = x < lo[a] ? x : lo[a];
            hi[a] = x > hi[a] ? x : hi[a];
        }
    // One scale for every axis: distances keep their proportions, so that tolerances are fractions of
    // the largest side whatever the direction.
    double centre[3], extent = 0.0;
    for (int a = 0; a < 3; ++a)
    {
        centre[a] = 0.5 * lo[a] + 0.5 * hi[a];
        extent = hi[a] - lo[a] > extent ? hi[a] - lo[a] : extent;
    }
    const double scale = extent > 0.0 ? kGridSpan / extent : 0.0;
    for (int i = 0; i < count; ++i)
    {
        for (int a = 0; a < 3; ++a)
        {
            double g = std::nearbyint((double(vectors[i](a)) - centre[a]) * scale);
            g = g < -GRID_HALF_RANGE ? -GRID_HALF_RANGE : (g > GRID_HALF_RANGE ? GRID_HALF_RANGE : g);
            out[i].m_x[a] = hkInt32(g);
        }
        out[i].m_source = i;
    }
    return true;
}

void hkHullExact::sortAndWeld(hkArray<hkHullGridPoint>& points, hkReal weldDistanceSq)
{
    const int n = points.getSize();
    // By coordinates and then source, as two words of bits: the keys are sorted and turned back into the
    // points (each coordinate within +-2^29 takes 30 bits).
    hkInplaceArray<hkSortKey128, 64> keys;
    keys.setSize(n);
    const hkUint64 bias = hkUint64(GRID_HALF_RANGE);
    for (int i = 0; i < n; ++i)
    {
        const hkHullGridPoint& p = points[i];
        keys[i].m_hi = (hkUint64(hkInt64(p.m_x[0]) + bias) << 31) | (hkUint64(hkInt64(p.m_x[1]) + bias));
        keys[i].m_lo = (hkUint64(hkInt64(p.m_x[2]) + bias) << 32) | hkUint32(p.m_source);
    }
    hkRadixSort128(keys.begin(), n);
    for (int i = 0; i < n; ++i)
    {
        hkHullGridPoint& p = points[i];
        p.m_x[0] = hkInt32(hkInt64(keys[i].m_hi >> 31) - hkInt64(bias));
        p.m_x[1] = hkInt32(hkInt64(keys[i].m_hi & 0x7FFFFFFFu) - hkInt64(bias));
        p.m_x[2] = hkInt32(hkInt64(keys[i].m_lo >> 32) - hkInt64(bias));
        p.m_source = hkInt32(hkUint32(keys[i].m_lo));
    }
    // In grid units: the grid's span is the unit of the relative weld distance.
    const double limitSq = double(weldDistanceSq) * kGridSpan * kGridSpan;
    if (!(limitSq >= 1.0))
    {
        // Only points on the same grid point merge; they are neighbours in the sorted order.
        int kept = 0;
        for (int i = 0; i < n; ++i)
            if (kept == 0 || diff(points[i], points[kept - 1]).x != 0 ||
                diff(points[i], points[kept - 1]).y != 0 || diff(points[i], points[kept - 1]).z != 0)
                points[kept++] = points[i];
        points.setSize(kept);
        return;
    }
    // Kept points by cells of eight weld distances: a point can only lie that close to kept points in its
    // own cell, or in a neighbouring one when it lies that close to the cell's side. Cells are found
    // through an open-addressing table of their keys.
    const double reach = std::sqrt(limitSq);
    const hkInt64 cell = hkInt64(std::ceil(8.0 * reach));
    const hkInt64 offset = hkInt64(1) << 40; // keeps every coordinate positive
    auto keyOf = [](hkInt64 x, hkInt64 y, hkInt64 z)
    {
        return hkUint64(x) * 0x9E3779B97F4A7C15ull ^ hkUint64(y) * 0xC2B2AE3D27D4EB4Full ^
               hkUint64(z) * 0x165667B19E3779F9ull;
    };
    int tableSize = 16;
    while (tableSize < 2 * n) tableSize *= 2;
    struct Slot
    {
        hkInt64 x, y, z;
        int head; // first kept point of the cell (-1: empty slot)
    };
    hkArray<Slot> table(tableSize);
    for (int i = 0; i < tableSize; ++i) table[i].head = -1;
    hkArray<int> nextInCell(n);
    auto find = [&](hkInt64 x, hkInt64 y, hkInt64 z) -> Slot&
    {
        int at = int(keyOf(x, y, z) & hkUint64(tableSize - 1));
        while (table[at].head >= 0 && !(table[at].x == x && table[at].y == y && table[at].z == z))
            at = (at + 1) & (tableSize - 1);
        return table[at];
    };
    for (int i = 0; i < n; ++i)
    {
        const hkHullGridPoint p = points[i];
        hkInt64 c[3], from[3], to[3];
        for (int a = 0; a < 3; ++a)
        {
            const hkInt64 x = hkInt64(p.m_x[a]) + offset;
            c[a] = x / cell;
            const hkInt64 within = x - c[a] * cell;
            from[a] = within < hkInt64(reach) + 1 ? c[a] - 1 : c[a];
            to[a] = cell - within < hkInt64(reach) + 1 ? c[a] + 1 : c[a];
        }
        bool dropped = false;
        for (hkInt64 x = from[0]; x <= to[0] && !dropped; ++x)
            for (hkInt64 y = from[1]; y <= to[1] && !dropped; ++y)
                for (hkInt64 z = from[2]; z <= to[2] && !dropped; ++z)
                    for (int k = find(x, y, z).head; k >= 0 && !dropped; k = nextInCell[k])
                    {
                        const Vec3i d = diff(p, points[k]);
                        dropped = double(d.x * d.x + d.y * d.y + d.z * d.z) <= limitSq;
                    }
        if (dropped) continue;
        Slot& slot = find(c[0], c[1], c[2]);
        if (slot.head < 0)
        {
            slot.x = c[0];
            slot.y = c[1];
            slot.z = c[2];
        }
        nextInCell[i] = slot.head;
        slot.head = i;
    }
    // Keep, in order, the points some cell holds.
    hkArray<hkUint8> keep(n, 0);
    for (int i = 0; i < tableSize; ++i)
        for (int k = table[i].head; k >= 0; k = nextInCell[k]) keep[k] = 1;
    int kept = 0;
    for (int i = 0; i < n; ++i)
        if (keep[i]) points[kept++] = points[i];
    points.setSize(kept);
}

int hkHullExact::lowDimensionHull(const hkHullGridPoint* points, int count, hkReal flatness,
                                  hkArray<hkUint32>& cornersOut)
{
    const Incremental hull(points, 0, true);
    hkInplaceArray<int, 256> ids;
    ids.setSize(count);
    for (int i = 0; i < count; ++i) ids[i] = i;
    int corner[4];
    return hull.lowDimension(ids.begin(), count, double(flatness) * kGridSpan, corner, cornersOut);
}

int hkHullExact::buildHull(const hkHullGridPoint* points, int count, bool removeRedundant, hkReal flatness,
                           hkArray<hkHullEdge>& edgesOut, hkArray<hkUint32>& cornersOut,
                           bool replaceFlatRegionsWhole)
{
    edgesOut.clear();
    cornersOut.clear();
    if (count <= 0) return -1;
    Incremental hull(points, count, replaceFlatRegionsWhole);
    hkInplaceArray<int, 256> ids;
    ids.setSize(count);
    for (int i = 0; i < count; ++i) ids[i] = i;
    const double flatGrid = double(flatness) * kGridSpan;
    int dim = hull.build(ids.begin(), count, flatGrid, cornersOut);
    // Insertion leaves no vertex that is not a corner (a flat region goes whole); should one remain, the
    // hull is built again from its corners alone, which is the same hull.
    if (dim == 3 && removeRedundant && hull.findNonCorners(ids))
        dim = hull.build(ids.begin(), ids.getSize(), flatGrid, cornersOut);
    if (dim == 3) hull.writeEdges(edgesOut);
    return dim;
}

namespace
{
// Of the points in one plane across a coordinate axis (several points with one coordinate the same, as in
// a face of a box, a cylinder's cap or a circle), drops those that are no corner of their outline there:
// such a point lies in the hull of others, so it is no corner of the hull of all. The others keep their
// order. Answers the number dropped.
int dropInsideAxisPlanes(hkArray<hkHullGridPoint>& points)
{
    const int count = points.getSize();
    hkInplaceArray<hkUint8, 256> drop;
    drop.setSize(count, 0);
    const Incremental outliner(points.begin(), 0, true);
    hkInplaceArray<int, 256> inPlane;
    hkInplaceArray<hkUint32, 64> outline;
    hkInplaceArray<hkUint8, 256> corner;
    corner.setSize(count, 0);
    int dropped = 0;
    // The points in one plane, in their order: the outline's corners stay, the others are dropped.
    auto cutToOutline = [&](int axis)
    {
        const Vec3i normal = {axis == 0 ? 1 : 0, axis == 1 ? 1 : 0, axis == 2 ? 1 : 0};
        outline.clear();
        outliner.outline(inPlane.begin(), inPlane.getSize(), normal, outline);
        for (int o = 0; o < outline.getSize(); ++o) corner[outline[o]] = 1;
        for (int i = 0; i < inPlane.getSize(); ++i)
        {
            if (corner[inPlane[i]] || drop[inPlane[i]]) continue;
            ++dropped;
            drop[inPlane[i]] = 1;
        }
        for (int o = 0; o < outline.getSize(); ++o) corner[outline[o]] = 0;
    };
    // Along x the sorted points come in runs of one coordinate already.
    for (int first = 0, next; first < count; first = next)
    {
        next = first + 1;
        while (next < count && points[next].m_x[0] == points[first].m_x[0]) ++next;
        if (next - first <= 3) continue;
        inPlane.clear();
        for (int k = first; k < next; ++k) inPlane.pushBack(k);
        cutToOutline(0);
    }
    // Along y and z the coordinates are counted in an open-addressing table; most clouds have no four
    // points with one of them, and then nothing more is done.
    int tableSize = 16;
    while (tableSize < 2 * count) tableSize *= 2;
    struct Slot
    {
        hkInt32 m_value;
        int m_count; // 0: empty; then, for a plane's value, minus one less its first point's place
    };
    hkInplaceArray<Slot, 256> table;
    hkInplaceArray<int, 256> slotOf, order;
    slotOf.setSize(count);
    for (int a = 1; a < 3; ++a)
    {
        table.setSize(tableSize);
        for (int t = 0; t < tableSize; ++t) table[t].m_count = 0;
        bool anyPlane = false;
        for (int i = 0; i < count; ++i)
        {
            const hkInt32 value = points[i].m_x[a];
            int at = int((hkUint32(value) * 0x9E3779B1u) >> 7) & (tableSize - 1);
            while (table[at].m_count != 0 && table[at].m_value != value) at = (at + 1) & (tableSize - 1);
            table[at].m_value = value;
            anyPlane = ++table[at].m_count >= 4 || anyPlane;
            slotOf[i] = at;
        }
        if (!anyPlane) continue;
        // The planes' points grouped by value, each group in the points' order.
        int placed = 0;
        for (int t = 0; t < tableSize; ++t)
            if (table[t].m_count >= 4)
            {
                const int n = table[t].m_count;
                table[t].m_count = -1 - placed; // where its group starts
                placed += n;
            }
        order.setSize(placed);
        for (int i = 0; i < count; ++i)
        {
            Slot& slot = table[slotOf[i]];
            if (slot.m_count >= 0) continue;
            order[-1 - slot.m_count] = i;
            --slot.m_count;
        }
        // Each group now ends where the next starts: walk them in the order of the table.
        for (int start = 0; start < placed;)
        {
            const hkInt32 value = points[order[start]].m_x[a];
            int end = start + 1;
            while (end < placed && points[order[end]].m_x[a] == value) ++end;
            inPlane.clear();
            for (int k = start; k < end; ++k) inPlane.pushBack(order[k]);
            cutToOutline(a);
            start = end;
        }
    }
    if (dropped == 0) return 0;
    int kept = 0;
    for (int i = 0; i < count; ++i)
        if (!drop[i]) points[kept++] = points[i];
    points.setSize(kept);
    return dropped;
}
} // namespace

int hkHullExact::dropInteriorPoints(hkArray<hkHullGridPoint>& points, hkReal flatness)
{
    if (points.getSize() <= MIN_POINTS_TO_FILTER) return 0;
    // Of the points in a plane across an axis only the corners of their outline can be corners of the hull
    // (a box's faces, a cylinder's caps, a circle round an axis).
    const int numOnBox = dropInsideAxisPlanes(points);
    const int count = points.getSize();
    if (count <= MIN_POINTS_TO_FILTER) return numOnBox;
    // The points extreme along the 26 directions of {-1, 0, 1}^3 (exact dot products: below 2^31), the
    // first of equals, in one pass: direction k and its opposite are the sums 13 k ... of the coordinates
    // with the signs below, and their negations.
    // Along the 13 directions x, y, z, x + y, x - y, x + z, x - z, y + z, y - z, x + y + z, x + y - z,
    // x - y + z and x - y - z, both ways; the first point of the extreme value wins.
    hkInt64 bestDot[26];
    int best[26];
    for (int k = 0; k < 26; ++k)
    {
        best[k] = 0;
        bestDot[k] = -(hkInt64(1) << 62);
    }
    for (int i = 0; i < count; ++i)
    {
        const hkInt64 x = points[i].m_x[0], y = points[i].m_x[1], z = points[i].m_x[2];
        const hkInt64 sum = x + y, difference = x - y;
        const hkInt64 d[13] = {x,     y,     z,       sum,     difference,     x + z,         x - z,
                               y + z, y - z, sum + z, sum - z, difference + z, difference - z};
        for (int k = 0; k < 13; ++k)
        {
            if (d[k] > bestDot[2 * k])
            {
                best[2 * k] = i;
                bestDot[2 * k] = d[k];
            }
            if (-d[k] > bestDot[2 * k + 1])
            {
                best[2 * k + 1] = i;
                bestDot[2 * k + 1] = -d[k];
            }
        }
    }
    hkInplaceArray<hkUint32, 32> extremes;
    for (int k = 0; k < 26; ++k)
    {
        bool known = false;
        for (int j = 0; j < extremes.getSize(); ++j) known = known || extremes[j] == hkUint32(best[k]);
        if (!known) extremes.pushBack(hkUint32(best[k]));
    }
    // Their hull, built exactly; in sorted order, as the insertion wants them.
    hkQuickSort(extremes.begin(), extremes.getSize());
    hkInplaceArray<hkHullGridPoint, 32> sub;
    for (int k = 0; k < extremes.getSize(); ++k) sub.pushBack(points[int(extremes[k])]);
    hkInplaceArray<hkHullEdge, 256> edges;
    hkInplaceArray<hkUint32, 32> corners;
    if (buildHull(sub.begin(), sub.getSize(), false, flatness, edges, corners) != 3) return numOnBox;

    // Its faces' planes in double precision, outward (away from the centre of its vertices), on the grid,
    // and the sign that turns the exact orientation of a face's corners and a point outward.
    double centre[3] = {0.0, 0.0, 0.0};
    for (int k = 0; k < sub.getSize(); ++k)
        for (int c = 0; c < 3; ++c) centre[c] += double(sub[k].m_x[c]) / sub.getSize();
    struct Plane
    {
        double m_n[3];
        double m_offset;
        int m_corners[3];
        int m_sign;
    };
    hkInplaceArray<Plane, 64> planes;
    for (int e = 0; e < edges.getSize(); ++e)
    {
        const int n = int(edges[e].m_next), nn = int(edges[n].m_next);
        if (!(e < n && e < nn)) continue;
        Plane& plane = planes.expandOne();
        plane.m_corners[0] = int(edges[e].m_origin);
        plane.m_corners[1] = int(edges[n].m_origin);
        plane.m_corners[2] = int(edges[nn].m_origin);
        const hkHullGridPoint& a = sub[plane.m_corners[0]];
        const hkHullGridPoint& b = sub[plane.m_corners[1]];
        const hkHullGridPoint& c = sub[plane.m_corners[2]];
        // ((b - a) x (c - a)): its side of a point is the exact orientation's.
        const Vec3i exact = cross(diff(b, a), diff(c, a));
        double* nv = plane.m_n;
        nv[0] = double(exact.x);
        nv[1] = double(exact.y);
        nv[2] = double(exact.z);
        const double length = std::sqrt(nv[0] * nv[0] + nv[1] * nv[1] + nv[2] * nv[2]);
        if (!(length > 0.0)) return numOnBox;
        double towardsCentre = 0.0;
        for (int k = 0; k < 3; ++k) towardsCentre += nv[k] * (centre[k] - double(a.m_x[k]));
        plane.m_sign = towardsCentre > 0.0 ? -1 : 1;
        plane.m_offset = 0.0;
        for (int k = 0; k < 3; ++k)
        {
            nv[k] *= plane.m_sign / length;
            plane.m_offset += nv[k] * double(a.m_x[k]);
        }
    }
    // The side of a point from a plane: a point more than a grid unit from it is on its side for sure
    // (rounding errs by less than 1e-6 of a unit on the grid); closer ones are decided by the exact
    // orientation. Positive outside, 0 on it.
    auto sideOf = [&](const Plane& q, const hkHullGridPoint& p)
    {
        const double distance = q.m_n[0] * double(p.m_x[0]) + q.m_n[1] * double(p.m_x[1]) +
                                q.m_n[2] * double(p.m_x[2]) - q.m_offset;
        if (distance < -1.0) return -1;
        if (distance > 1.0) return 1;
        return q.m_sign * orient(sub[q.m_corners[0]], sub[q.m_corners[1]], sub[q.m_corners[2]], p);
    };
    // A ball about the centre inside every plane (by two grid units): the points in it need no test.
    double inradius = HK_REAL_MAX;
    for (int f = 0; f < planes.getSize(); ++f)
    {
        const Plane& q = planes[f];
        inradius = hkMath::min2(
            inradius, q.m_offset - (q.m_n[0] * centre[0] + q.m_n[1] * centre[1] + q.m_n[2] * centre[2]));
    }
    const double skipSq = inradius > 2.0 ? (inradius - 2.0) * (inradius - 2.0) : -1.0;

    // A point of the hull of some input points that is not one of them is no corner of the hull of all
    // (it is a convex combination of others), and no tie the perturbation decides can make it one: such
    // points are dropped, also those on the boundary. The others keep their order.
    int numKept = 0;
    int nextExtreme = 0;
    for (int i = 0; i < count; ++i)
    {
        const hkHullGridPoint p = points[i];
        bool inside = true;
        if (nextExtreme < extremes.getSize() && extremes[nextExtreme] == hkUint32(i))
        {
            inside = false;
            ++nextExtreme;
        }
        else
        {
            double toCentreSq = 0.0;
            for (int c = 0; c < 3; ++c)
                toCentreSq += (double(p.m_x[c]) - centre[c]) * (double(p.m_x[c]) - centre[c]);
            for (int f = 0; f < planes.getSize() && inside && toCentreSq >= skipSq; ++f)
                inside = sideOf(planes[f], p) <= 0;
        }
        if (!inside) points[numKept++] = p;
    }
    points.setSize(numKept);
    return numOnBox + count - numKept;
}

void hkHullExact::outlineOfSorted(const hkHullGridPoint* points, const int* ids, int count, int u, int v,
                                  hkArray<hkUint32>& corners)
{
    // A monotone chain keeps only strict turns, so points on an outline edge go.
    auto turnsLeft = [points, u, v](int o, int a, int b)
    {
        const hkInt64 ax = hkInt64(points[a].m_x[u]) - points[o].m_x[u],
                      ay = hkInt64(points[a].m_x[v]) - points[o].m_x[v];
        const hkInt64 bx = hkInt64(points[b].m_x[u]) - points[o].m_x[u],
                      by = hkInt64(points[b].m_x[v]) - points[o].m_x[v];
        return ax * by - ay * bx > 0;
    };
    hkInplaceArray<int, 64> chain;
    chain.setSize(2 * count + 1);
    int size = 0;
    for (int i = 0; i < count; ++i)
    {
        while (size >= 2 && !turnsLeft(chain[size - 2], chain[size - 1], ids[i])) --size;
        chain[size++] = ids[i];
    }
    for (int i = count - 2, lower = size + 1; i >= 0; --i)
    {
        while (size >= lower && !turnsLeft(chain[size - 2], chain[size - 1], ids[i])) --size;
        chain[size++] = ids[i];
    }
    for (int i = 0; i + 1 < size; ++i) corners.pushBack(hkUint32(chain[i]));
}
