// Plane equations of a finished hull, flat sheets with their side planes, the slab of point and segment
// hulls, and the check of a hull against the points it was built from. Face planes are computed in double
// precision and every tolerance is measured against the hull's extent, so that tiny, huge and thin hulls
// are judged alike.
#include <algorithm>
#include <cmath>

#include "physics/base/container/hkSort.h"
#include "physics/collide/geometry/hkGeometryUtil.h"
#include "physics/collide/geometry/hkHullBuilder.h"
#include "physics/collide/geometry/hkHullExact.h"

namespace
{
// A hull vertex in double precision, in the frame the planes are built in.
struct Point
{
    double x[3];
};

// Where planes are built: each vertex becomes (v - centre) x scale, in double precision, so that the
// planes of thin faces come from exact vertices, not from vertices rounded in a moved frame.
struct Frame
{
    double centre[3] = {0.0, 0.0, 0.0};
    double scale = 1.0;
};

void toFrame(const hkVector4* v, int count, const Frame& frame, hkArray<Point>& out)
{
    out.setSize(count);
    for (int i = 0; i < count; ++i)
        for (int a = 0; a < 3; ++a) out[i].x[a] = (double(v[i](a)) - frame.centre[a]) * frame.scale;
}

// The largest side of the points' bounding box (1 when they have none).
double extentOf(const Point* v, int count)
{
    if (count <= 0) return 1.0;
    double lo[3], hi[3];
    for (int a = 0; a < 3; ++a) lo[a] = hi[a] = v[0].x[a];
    for (int i = 1; i < count; ++i)
        for (int a = 0; a < 3; ++a)
        {
            lo[a] = hkMath::min2(lo[a], v[i].x[a]);
            hi[a] = hkMath::max2(hi[a], v[i].x[a]);
        }
    const double e = hkMath::max2(hi[0] - lo[0], hkMath::max2(hi[1] - lo[1], hi[2] - lo[2]));
    return e > 0.0 && std::isfinite(e) ? e : 1.0;
}

void sub(const Point& a, const Point& b, double* out)
{
    for (int k = 0; k < 3; ++k) out[k] = a.x[k] - b.x[k];
}

void cross(const double* u, const double* w, double* out)
{
    out[0] = u[1] * w[2] - u[2] * w[1];
    out[1] = u[2] * w[0] - u[0] * w[2];
    out[2] = u[0] * w[1] - u[1] * w[0];
}

double dot(const double* u, const double* w)
{
    return u[0] * w[0] + u[1] * w[1] + u[2] * w[2];
}

// The plane with unit normal n through p, rounded to single precision last.
hkVector4 planeThrough(const double* n, const Point& p)
{
    return hkVector4(hkReal(n[0]), hkReal(n[1]), hkReal(n[2]), hkReal(-dot(n, p.x)));
}

// The plane through edge a b perpendicular to a face of unit normal n, with the face's third vertex c
// inside.
void sidePlane(const double* n, const Point& a, const Point& b, const Point& c, hkArray<hkVector4>& planes)
{
    double e[3], s[3], toC[3];
    sub(a, b, e);
    sub(c, b, toC);
    cross(n, e, s);
    const double length = std::sqrt(dot(s, s));
    if (!(length > 0.0)) return;
    const double sign = dot(s, toC) > 0.0 ? -1.0 : 1.0;
    for (double& x : s) x *= sign / length;
    planes.pushBack(planeThrough(s, a));
}

// Planes as 4-vectors whose offset is measured in units of the extent.
double planeDistanceSq(const hkVector4& a, const hkVector4& b, double extent)
{
    const double dx = double(a(0)) - b(0), dy = double(a(1)) - b(1), dz = double(a(2)) - b(2);
    const double dw = (double(a(3)) - b(3)) / extent;
    return dx * dx + dy * dy + dz * dz + dw * dw;
}

// Sorted by normal, then each plane that lies within the weld distance of an earlier kept one is
// dropped: the kept plane keeps its own offset. Planes of different offset or direction beyond the weld
// distance are different faces and all stay.
void sortAndWeldPlanes(hkArray<hkVector4>& planes, hkReal weldTolerance, double extent)
{
    // By normal, and planes of one normal by offset: the order, and so which of two welded planes stays, is
    // that of the planes themselves, whatever the order of the faces.
    // By the components' bits made to follow their values (a total order whatever they hold), two to a
    // word: the keys are sorted and turned back into the planes.
    auto toKey = [](hkReal x)
    {
        hkUint32 bits;
        __builtin_memcpy(&bits, &x, 4);
        return hkUint64(bits & 0x80000000u ? ~bits : bits | 0x80000000u);
    };
    auto fromKey = [](hkUint64 key)
    {
        const hkUint32 k = hkUint32(key);
        const hkUint32 bits = k & 0x80000000u ? k & 0x7FFFFFFFu : ~k;
        hkReal x;
        __builtin_memcpy(&x, &bits, 4);
        return x;
    };
    hkInplaceArray<hkSortKey128, 64> keys;
    keys.setSize(planes.getSize());
    for (int i = 0; i < planes.getSize(); ++i)
    {
        const hkVector4& p = planes[i];
        keys[i].m_hi = toKey(p(0)) << 32 | toKey(p(1));
        keys[i].m_lo = toKey(p(2)) << 32 | toKey(p(3));
    }
    hkRadixSort128(keys.begin(), planes.getSize());
    for (int i = 0; i < planes.getSize(); ++i)
        planes[i].set(fromKey(keys[i].m_hi >> 32), fromKey(keys[i].m_hi), fromKey(keys[i].m_lo >> 32),
                      fromKey(keys[i].m_lo));
    const double window = std::sqrt(double(weldTolerance));
    int kept = 0;
    for (int i = 0; i < planes.getSize(); ++i)
    {
        const hkVector4 p = planes[i];
        bool dropped = false;
        for (int k = kept - 1; k >= 0 && !dropped; --k)
        {
            if (double(planes[k](0)) < double(p(0)) - window) break;
            dropped = planeDistanceSq(planes[k], p, extent) < weldTolerance;
        }
        if (!dropped) planes[kept++] = p;
    }
    planes.setSize(kept);
}

// Whether every face-edge (smaller vertex, larger vertex) of the faces occurs in exactly two faces, as each
// edge of a closed surface does: the edges grouped by their smaller vertex, and each group's larger vertices
// counted.
hkBool everyEdgeMatchedOnce(const hkHullBuilder& builder, const hkArray<hkHullFace>& faces)
{
    int numVertices = 0;
    for (int f = 0; f < faces.getSize(); ++f)
        numVertices = hkMath::max2(numVertices, builder.faceVertex(faces[f], 2) + 1);
    hkInplaceArray<int, 64> start, larger, count, countedFor;
    start.setSize(numVertices + 1, 0);
    larger.setSize(3 * faces.getSize());
    auto forEachEdge = [&](auto visit)
    {
        for (int f = 0; f < faces.getSize(); ++f)
        {
            const int v0 = builder.faceVertex(faces[f], 0), v1 = builder.faceVertex(faces[f], 1),
                      v2 = builder.faceVertex(faces[f], 2);
            visit(v0, v1);
            visit(v0, v2);
            visit(v1, v2);
        }
    };
    forEachEdge([&](int a, int) { ++start[a + 1]; });
    for (int v = 0; v < numVertices; ++v) start[v + 1] += start[v];
    hkInplaceArray<int, 64> cursor;
    cursor = start;
    forEachEdge([&](int a, int b) { larger[cursor[a]++] = b; });
    count.setSize(numVertices, 0);
    countedFor.setSize(numVertices, -1);
    for (int v = 0; v < numVertices; ++v)
    {
        for (int i = start[v]; i < start[v + 1]; ++i)
        {
            const int w = larger[i];
            if (countedFor[w] != v)
            {
                countedFor[w] = v;
                count[w] = 0;
            }
            ++count[w];
        }
        for (int i = start[v]; i < start[v + 1]; ++i)
            if (count[larger[i]] != 2) return false;
    }
    return true;
}

// atan2(y, x) for y > 0, within 1e-5: the faces' solid angles only have to tell one covering of the sphere
// of directions from two, and a hull has at most 2^17 faces.
double halfTurnAngle(double y, double x)
{
    const double ax = std::fabs(x);
    const bool steep = y > ax;
    const double t = steep ? ax / y : y / ax; // within [0, 1]
    const double t2 = t * t;
    // A minimax polynomial for atan on [0, 1].
    const double a =
        t *
        (0.99997726 +
         t2 * (-0.33262347 + t2 * (0.19354346 + t2 * (-0.11643287 + t2 * (0.05265332 + t2 * -0.01172120)))));
    const double halfPi = 1.5707963267948966;
    const double firstQuadrant = steep ? halfPi - a : a;
    return x < 0.0 ? 2.0 * halfPi - firstQuadrant : firstQuadrant;
}

// Whether the closed surface bounds a convex solid: across every edge the other face's far corner lies
// below the face's plane (within the tolerance), every face is turned away from the centre of the vertices,
// and the faces seen from the centre cover the sphere of directions once (their solid angles add up to one
// sphere, not two or more). A closed surface of a sphere's shape that is convex at every edge and that a
// point sees once all round is the boundary of a convex solid: each of its vertices lies below every face's
// plane, which the caller need not test one by one. The centre and the faces' turn are taken on the grid
// when there is one: there the hull is convex exactly, where the corners' own coordinates fold a sliver
// face by a grid unit.
bool isConvexSurface(const hkHullBuilder& builder, const hkArray<hkVector4>& vertices,
                     const hkArray<hkHullFace>& faces, const hkArray<int>& faceOf, hkReal tolerance,
                     const hkHullGridPoint* grid)
{
    const hkArray<hkHullEdge>& edges = builder.m_edges;
    for (int e = 0; e < edges.getSize(); ++e)
    {
        if (faceOf[e] < 0) return false;
        const hkVector4& plane = faces[faceOf[e]].m_plane;
        if (plane.lengthSquared3() == 0.0f) continue; // no plane: its neighbours judge the edge
        const hkUint32 t = edges[e].m_twin;
        const hkVector4& far = vertices[edges[edges[edges[t].m_next].m_next].m_origin];
        if (!(plane.dot4xyz1(far) < tolerance)) return false;
    }
    const int numVertices = vertices.getSize();
    auto coordinate = [&](int v, int x) { return grid ? double(grid[v].m_x[x]) : double(vertices[v](x)); };
    double centre[3] = {0.0, 0.0, 0.0};
    for (int v = 0; v < numVertices; ++v)
        for (int x = 0; x < 3; ++x) centre[x] += coordinate(v, x);
    for (int x = 0; x < 3; ++x) centre[x] /= numVertices;
    hkInplaceArray<Point, 64> fromCentre;
    hkInplaceArray<double, 64> distance;
    fromCentre.setSize(numVertices);
    distance.setSize(numVertices);
    for (int v = 0; v < numVertices; ++v)
    {
        for (int x = 0; x < 3; ++x) fromCentre[v].x[x] = coordinate(v, x) - centre[x];
        distance[v] = std::sqrt(dot(fromCentre[v].x, fromCentre[v].x));
    }
    // Twice a face's solid angle: 2 atan2(a . (b x c), |a||b||c| + (a.b)|c| + (a.c)|b| + (b.c)|a|) for the
    // corners a b c counter-clockwise from outside, as seen from the centre.
    double total = 0.0;
    for (int i = 0; i < edges.getSize(); ++i)
    {
        const int j = int(edges[i].m_next), k = int(edges[j].m_next);
        if (!(i < j && i < k)) continue;
        // The cycle i j k runs clockwise from outside.
        const int ia = int(edges[i].m_origin), ib = int(edges[k].m_origin), ic = int(edges[j].m_origin);
        const double *a = fromCentre[ia].x, *b = fromCentre[ib].x, *c = fromCentre[ic].x;
        double ab[3], ac[3], normal[3];
        for (int x = 0; x < 3; ++x)
        {
            ab[x] = b[x] - a[x];
            ac[x] = c[x] - a[x];
        }
        cross(ab, ac, normal);
        if (dot(normal, normal) == 0.0) continue; // no area: seen as nothing
        double bc[3];
        cross(b, c, bc);
        const double turned = dot(a, bc);
        // Turned towards the centre, or seen edge on: no convex solid around it.
        if (!(turned > 0.0)) return false;
        const double denominator = distance[ia] * distance[ib] * distance[ic] + dot(a, b) * distance[ic] +
                                   dot(a, c) * distance[ib] + dot(b, c) * distance[ia];
        total += 2.0 * halfTurnAngle(turned, denominator);
    }
    const double sphere = 4.0 * 3.14159265358979323846;
    return std::fabs(total - sphere) < 0.5 * sphere;
}

// The points that are not hull vertices (hull vertices are tested by the convexity of the surface) and
// do not lie inside the ball about the vertices' mean that every plane clears: only those need testing
// against the planes.
void collectNonVertices(const hkArray<hkVector4>& points, const hkArray<hkVector4>& vertices,
                        const hkArray<hkVector4>& planes, hkReal tolerance, hkArray<hkVector4>& out)
{
    hkVector4 centre;
    centre.setZero4();
    for (int i = 0; i < vertices.getSize(); ++i) centre.add4(vertices[i]);
    if (vertices.getSize() > 0) centre.mul4(1.0f / hkReal(vertices.getSize()));
    centre.zeroW();
    hkReal inradius = HK_REAL_MAX;
    for (int p = 0; p < planes.getSize(); ++p) inradius = hkMath::min2(inradius, -planes[p].dot4xyz1(centre));
    const hkReal skip =
        inradius > 0.0f && planes.getSize() > 0 ? 0.999f * inradius + 0.5f * tolerance : -1.0f;
    const hkReal skipSq = skip > 0.0f ? skip * skip : -1.0f;
    // The vertices by their coordinates' bits in an open-addressing table.
    int tableSize = 16;
    while (tableSize < 2 * vertices.getSize()) tableSize *= 2;
    hkArray<int> table(tableSize, -1);
    auto hashOf = [tableSize](const hkVector4& v)
    {
        hkUint32 bits[3];
        for (int a = 0; a < 3; ++a)
        {
            const hkReal x = v(a) == 0.0f ? 0.0f : v(a); // -0 and 0 alike
            __builtin_memcpy(&bits[a], &x, 4);
        }
        const hkUint64 h = bits[0] * 0x9E3779B97F4A7C15ull ^ bits[1] * 0xC2B2AE3D27D4EB4Full ^
                           bits[2] * 0x165667B19E3779F9ull;
        return int((h ^ (h >> 29)) & hkUint64(tableSize - 1));
    };
    auto same = [](const hkVector4& a, const hkVector4& b)
    { return a(0) == b(0) && a(1) == b(1) && a(2) == b(2); };
    for (int i = 0; i < vertices.getSize(); ++i)
    {
        int at = hashOf(vertices[i]);
        while (table[at] >= 0 && !same(vertices[table[at]], vertices[i])) at = (at + 1) & (tableSize - 1);
        table[at] = i;
    }
    for (int i = 0; i < points.getSize(); ++i)
    {
        const hkVector4& p = points[i];
        if (p.distanceToSquared3(centre) < skipSq) continue;
        int at = hashOf(p);
        while (table[at] >= 0 && !same(vertices[table[at]], p)) at = (at + 1) & (tableSize - 1);
        if (table[at] >= 0) continue;
        out.pushBack(p);
    }
}

// Whether every point lies below every plane, for a hull that isConvexSurface accepted and points off its
// vertices: a point lies inside a convex hull exactly when it lies below the plane of the face through which
// the ray from a point inside leaves the hull. That face is found by walking across edges towards the ray,
// the points taken in the order of their directions so that each walk starts near its end. A walk that
// does not settle (rounding about a thin face) leaves its point to the test against every plane.
bool othersInside(const hkHullBuilder& builder, const hkArray<hkVector4>& vertices,
                  const hkArray<hkHullFace>& faces, const hkArray<int>& faceOf,
                  const hkArray<hkVector4>& points, const hkArray<hkVector4>& planes, hkReal tolerance)
{
    const int n = points.getSize();
    if (n == 0) return true;
    const hkArray<hkHullEdge>& edges = builder.m_edges;
    double centre[3] = {0.0, 0.0, 0.0};
    for (int v = 0; v < vertices.getSize(); ++v)
        for (int x = 0; x < 3; ++x) centre[x] += double(vertices[v](x));
    for (int x = 0; x < 3; ++x) centre[x] /= vertices.getSize();
    // Walks are short from one point to the next of a similar direction, unless the hull is thin round its
    // centre (a slab seen from its middle: the faces' cones are slivers and the walks long): its points go
    // through a box tree.
    double inradius = HK_REAL_MAX, outradius = 0.0;
    for (int f = 0; f < faces.getSize(); ++f)
    {
        const hkVector4& q = faces[f].m_plane;
        if (q.lengthSquared3() > 0.0f)
            inradius =
                hkMath::min2(inradius, -(q(0) * centre[0] + q(1) * centre[1] + q(2) * centre[2] + q(3)));
    }
    for (int v = 0; v < vertices.getSize(); ++v)
    {
        double d = 0.0;
        for (int x = 0; x < 3; ++x)
            d += (double(vertices[v](x)) - centre[x]) * (double(vertices[v](x)) - centre[x]);
        outradius = hkMath::max2(outradius, d);
    }
    if (!(inradius > 0.05 * std::sqrt(outradius)) || n >= (1 << 29))
        return hkHullBuilder::allInside(points, hkArray<hkVector4>(), planes, tolerance);
    // The points in the order of their directions: by the face of a cube round the centre that the
    // direction meets, then along a Z-order curve over that face (16 bits a coordinate), so that points of
    // near directions come one after the other.
    hkInplaceArray<hkUint64, 256> keys;
    keys.setSize(n);
    auto spread = [](hkUint64 x)
    {
        x = (x | (x << 8)) & 0x00FF00FFull;
        x = (x | (x << 4)) & 0x0F0F0F0Full;
        x = (x | (x << 2)) & 0x33333333ull;
        return (x | (x << 1)) & 0x55555555ull;
    };
    for (int i = 0; i < n; ++i)
    {
        double u[3];
        for (int x = 0; x < 3; ++x) u[x] = double(points[i](x)) - centre[x];
        int axis = 0;
        for (int x = 1; x < 3; ++x)
            if (std::fabs(u[x]) > std::fabs(u[axis])) axis = x;
        const double scale = u[axis] != 0.0 ? 1.0 / std::fabs(u[axis]) : 0.0;
        hkUint64 c[2];
        for (int k = 0; k < 2; ++k)
        {
            const double along = (u[(axis + 1 + k) % 3] * scale + 1.0) * 32767.5; // within [0, 65535]
            c[k] = hkUint64(hkMath::min2(65535.0, hkMath::max2(0.0, along)));
        }
        const hkUint64 cubeFace = hkUint64(2 * axis + (u[axis] < 0.0 ? 1 : 0));
        keys[i] = (cubeFace << 61) | ((spread(c[0]) | (spread(c[1]) << 1)) << 29) | hkUint64(i);
    }
    std::sort(keys.begin(), keys.end());
    hkInplaceArray<int, 256> order;
    order.setSize(n);
    for (int i = 0; i < n; ++i) order[i] = int(keys[i] & ((1u << 29) - 1));

    const int stepLimit = 64 + 4 * int(std::sqrt(double(faces.getSize())));
    hkInplaceArray<Point, 64> fromCentre;
    fromCentre.setSize(vertices.getSize());
    for (int v = 0; v < vertices.getSize(); ++v)
        for (int x = 0; x < 3; ++x) fromCentre[v].x[x] = double(vertices[v](x)) - centre[x];
    hkInplaceArray<hkVector4, 64> rest;
    int face = 0;
    for (int o = 0; o < n; ++o)
    {
        const hkVector4& p = points[order[o]];
        double u[3];
        for (int x = 0; x < 3; ++x) u[x] = double(p(x)) - centre[x];
        bool found = false;
        bool stuck = false;
        int cameFrom = -1;
        for (int step = 0; step < stepLimit && !found && !stuck; ++step)
        {
            found = true;
            const hkHullFace& f = faces[face];
            // The face's corners in its cycle's order, and the side of the face the centre sees.
            const int e0 = int(f.m_edges[0]), e1 = int(edges[e0].m_next), e2 = int(edges[e1].m_next);
            const int corner[3] = {int(edges[e0].m_origin), int(edges[e1].m_origin), int(edges[e2].m_origin)};
            const int cycle[3] = {e0, e1, e2};
            double m[3];
            cross(fromCentre[corner[0]].x, fromCentre[corner[1]].x, m);
            const double inner = dot(m, fromCentre[corner[2]].x);
            for (int k = 0; k < 3 && found; ++k)
            {
                // The plane through the centre and the face's edge k, the third corner on its inner side.
                if (k > 0) cross(fromCentre[corner[k]].x, fromCentre[corner[k == 2 ? 0 : k + 1]].x, m);
                const double side = dot(m, u);
                if ((inner > 0.0 && side < 0.0) || (inner < 0.0 && side > 0.0))
                {
                    const int across = faceOf[edges[cycle[k]].m_twin];
                    found = false;
                    // Back to the face it came from: rounding about their common edge, the walk would
                    // not settle.
                    if (across == cameFrom)
                    {
                        stuck = true;
                        break;
                    }
                    cameFrom = face;
                    face = across;
                }
            }
        }
        const hkVector4& plane = faces[face].m_plane;
        if (found && plane.lengthSquared3() > 0.0f)
        {
            if (!(plane.dot4xyz1(p) < tolerance)) return false;
            continue;
        }
        rest.pushBack(p);
    }
    return hkHullBuilder::allInside(rest, hkArray<hkVector4>(), planes, tolerance);
}

// A bounding-box tree over points, to find those above a plane without testing each: a box wholly below
// the plane holds none.
class PointTree
{
public:
    PointTree(const hkArray<hkVector4>& a, const hkArray<hkVector4>& b)
    {
        for (int i = 0; i < a.getSize(); ++i) m_points.pushBack(&a[i]);
        for (int i = 0; i < b.getSize(); ++i) m_points.pushBack(&b[i]);
        if (!m_points.isEmpty()) build(0, m_points.getSize());
    }

    // Whether every point lies below the plane by more than -tolerance (n.p + d < tolerance).
    bool allBelow(const hkVector4& plane, hkReal tolerance) const
    {
        if (m_nodes.isEmpty()) return true;
        hkVector4 absNormal;
        absNormal.setAbs4(plane);
        absNormal.zeroW();
        hkInplaceArray<int, 64> stack;
        stack.pushBack(0);
        while (!stack.isEmpty())
        {
            const Node& node = m_nodes[stack.back()];
            stack.popBack();
            // The box's highest point over the plane: centre plus the half extents along |n|.
            if (plane.dot4xyz1(node.m_centre) + absNormal.dot3(node.m_half) < tolerance) continue;
            if (node.m_count > 0)
            {
                for (int i = node.m_first; i < node.m_first + node.m_count; ++i)
                    if (!(plane.dot4xyz1(*m_points[i]) < tolerance)) return false;
                continue;
            }
            stack.pushBack(node.m_first);
            stack.pushBack(node.m_first + 1);
        }
        return true;
    }

private:
    struct Node
    {
        hkVector4 m_centre;
        hkVector4 m_half;
        int m_first; // first point of a leaf, or first of the two children
        int m_count; // points of a leaf, 0 for an inner node
    };
    enum
    {
        LEAF_SIZE = 8
    };

    void build(int first, int count)
    {
        m_nodes.expandOne();
        buildNode(0, first, count);
    }

    void buildNode(int index, int first, int count)
    {
        hkVector4 lo = *m_points[first], hi = *m_points[first];
        for (int i = first + 1; i < first + count; ++i)
        {
            lo.setMin4(lo, *m_points[i]);
            hi.setMax4(hi, *m_points[i]);
        }
        Node node;
        node.m_centre.setAdd4(lo, hi);
        node.m_centre.mul4(0.5f);
        node.m_half.setSub4(hi, lo);
        node.m_half.mul4(0.5f);
        // Rounding of the centre and the half extents: widen the box by a few ulps of its corners.
        hkVector4 slack, hiAbs;
        slack.setAbs4(lo);
        hiAbs.setAbs4(hi);
        slack.setMax4(slack, hiAbs);
        node.m_half.addMul4(4.0f * HK_REAL_EPSILON, slack);
        node.m_centre.zeroW();
        node.m_half.zeroW();
        if (count <= LEAF_SIZE)
        {
            node.m_first = first;
            node.m_count = count;
            m_nodes[index] = node;
            return;
        }
        // Split at the median along the box's longest axis.
        int axis = 0;
        for (int a = 1; a < 3; ++a)
            if (node.m_half(a) > node.m_half(axis)) axis = a;
        const int half = count / 2;
        const hkVector4** p = m_points.begin() + first;
        std::nth_element(p, p + half, p + count,
                         [axis](const hkVector4* a, const hkVector4* b) { return (*a)(axis) < (*b)(axis); });
        node.m_count = 0;
        node.m_first = m_nodes.getSize();
        m_nodes.expandBy(2);
        m_nodes[index] = node;
        buildNode(node.m_first, first, half);
        buildNode(node.m_first + 1, first + half, count - half);
    }

    hkInplaceArray<const hkVector4*, 256> m_points;
    hkInplaceArray<Node, 64> m_nodes;
};
} // namespace

void hkHullBuilder::sortFaceVertices(hkHullFace& face) const
{
    auto order = [&](int i, int j)
    {
        if (faceVertex(face, i) > faceVertex(face, j))
        {
            const hkUint32 t = face.m_edges[i];
            face.m_edges[i] = face.m_edges[j];
            face.m_edges[j] = t;
        }
    };
    order(0, 1);
    order(1, 2);
    order(0, 1);
}

hkBool hkHullBuilder::sharesBoundaryEdge(int edge, const hkHullFace& b) const
{
    const hkUint32 t = m_edges[edge].m_twin;
    return t == b.m_edges[0] || t == b.m_edges[1] || t == b.m_edges[2];
}

void hkHullBuilder::addSidePlane(const hkVector4& faceNormal, const hkVector4& a, const hkVector4& b,
                                 const hkVector4& c, hkArray<hkVector4>& planes)
{
    // In double precision, so that short outline edges keep their planes.
    const double n[3] = {faceNormal(0), faceNormal(1), faceNormal(2)};
    const Point pa = {{a(0), a(1), a(2)}}, pb = {{b(0), b(1), b(2)}}, pc = {{c(0), c(1), c(2)}};
    sidePlane(n, pa, pb, pc, planes);
}

hkBool hkHullBuilder::matchFaceEdges(const hkHullFace& a, const hkHullFace& b, hkBool& flagAB, hkBool& flagAC,
                                     hkBool& flagBC) const
{
    const int a0 = faceVertex(a, 0), a1 = faceVertex(a, 1), a2 = faceVertex(a, 2);
    const int b0 = faceVertex(b, 0), b1 = faceVertex(b, 1), b2 = faceVertex(b, 2);
    auto holds = [&](int x, int y) { return (x == b0 && (y == b1 || y == b2)) || (x == b1 && y == b2); };
    const bool mAB = holds(a0, a1), mAC = holds(a0, a2), mBC = holds(a1, a2);
    if ((mAB && flagAB) || (mAC && flagAC) || (mBC && flagBC)) return false;
    flagAB = flagAB || mAB;
    flagAC = flagAC || mAC;
    flagBC = flagBC || mBC;
    return true;
}

hkReal hkHullBuilder::planarTurnKey(hkReal s, hkReal c)
{
    if (s < 0.0f) return 2.0f - c;
    if (c > 0.0f) return c;
    return 4.0f - c;
}

void hkHullBuilder::buildFlatHullPlanes(const hkVector4& plane, const hkVector4* points, int count,
                                        hkArray<hkVector4>& outlineOut, hkArray<hkVector4>& planesOut,
                                        hkArray<int>* outlineIdsOut)
{
    planesOut.pushBack(plane);
    hkVector4 back;
    back.setNeg4(plane);
    planesOut.pushBack(back);
    if (count <= 0) return;

    hkVector4 n = plane;
    n.zeroW();
    hkVector4 ref;
    if (hkMath::fabs(1.0f - hkMath::fabs(n(2))) >= 1e-6f)
        ref.setCross(n, hkVector4(0.0f, 0.0f, 1.0f));
    else
        ref.setCross(hkVector4(1.0f, 0.0f, 0.0f), n);
    int start = 0;
    hkReal best = -HK_REAL_MAX;
    for (int i = 0; i < count; ++i)
    {
        const hkReal d = ref.dot3(points[i]);
        if (d > best)
        {
            best = d;
            start = i;
        }
    }
    hkArray<hkUint8> used(count, 0);
    int current = start;
    for (int step = 0; step <= count; ++step)
    {
        outlineOut.pushBack(points[current]);
        if (outlineIdsOut) outlineIdsOut->pushBack(current);
        used[current] = 1;
        // Gift wrap: the next corner has every other point on its inner side (counter-clockwise about
        // the normal); of collinear candidates the farthest.
        int q = -1;
        for (int r = 0; r < count; ++r)
        {
            if (r == current || points[r].distanceToSquared3(points[current]) == 0.0f) continue;
            if (q < 0)
            {
                q = r;
                continue;
            }
            const hkReal o = n.dot3(crossAbout(points[q], points[r], points[current]));
            const hkReal lq = points[q].distanceToSquared3(points[current]);
            const hkReal lr = points[r].distanceToSquared3(points[current]);
            if (o < -1e-6f * lq || (o <= 1e-6f * lq && lr > lq)) q = r;
        }
        if (q < 0) break;
        hkVector4 edge, side;
        edge.setSub4(points[q], points[current]);
        edge.zeroW();
        side.setCross(edge, n);
        side.normalize3();
        side(3) = -side.dot3(points[current]);
        planesOut.pushBack(side);
        if (q == start || used[q]) break;
        current = q;
    }
}

namespace
{
// The planes of a hull whose vertices are given in double precision (see hkHullBuilder::buildPlanes).
void buildPlanesOf(const hkHullBuildTolerances& tol, const hkHullBuilder& builder,
                   const hkArray<Point>& points, const hkHullGridPoint* grid, hkVector4& flatPlaneOut,
                   hkBool& flatFlagOut, hkArray<hkVector4>& planesOut, hkArray<hkHullFace>& facesOut)
{
    const hkArray<hkHullEdge>& edges = builder.m_edges;
    const Point* v = points.begin();
    const double extent = extentOf(v, points.getSize());
    const int firstPlane = planesOut.getSize(), firstFace = facesOut.getSize();
    // Each face's unit outward normal (zero for a face without a plane) and twice its area.
    const int numFaces = edges.getSize() / 3;
    hkInplaceArray<Point, 64> normals;
    hkInplaceArray<double, 64> areas;
    normals.reserve(numFaces);
    areas.reserve(numFaces);
    facesOut.reserve(firstFace + numFaces);
    planesOut.reserve(firstPlane + numFaces + 6);
    for (int i = 0; i < edges.getSize(); ++i)
    {
        const int j = int(edges[i].m_next);
        const int k = int(edges[j].m_next);
        if (!(i < j && i < k)) continue;
        const Point& p0 = v[edges[i].m_origin];
        const Point& p1 = v[edges[j].m_origin];
        const Point& p2 = v[edges[k].m_origin];
        // Outward normal (p0 - p1) x (p2 - p1).
        double u[3], w[3];
        Point& n = normals.expandOne();
        sub(p0, p1, u);
        sub(p2, p1, w);
        cross(u, w, n.x);
        const double nn = dot(n.x, n.x);
        areas.pushBack(std::sqrt(nn));
        hkHullFace& face = facesOut.expandOne();
        face.m_edges[0] = hkUint32(i);
        face.m_edges[1] = hkUint32(j);
        face.m_edges[2] = hkUint32(k);
        builder.sortFaceVertices(face);
        face.m_plane.setZero4();
        // A face without area (its corners on one line) has no plane.
        if (!(nn > 0.0) || nn < double(tol.m_collinearTolerance) * dot(u, u) * dot(w, w))
        {
            n.x[0] = n.x[1] = n.x[2] = 0.0;
            continue;
        }
        if (grid)
        {
            // The face's normal on the grid the hull was built on: there the face is a supporting plane of
            // every point, exactly. The vertices' own coordinates differ from their grid points by up to
            // half a grid unit, so the plane of a face whose corners lie within a few units of a line (an
            // edge point of a turned box, rounded) can point anywhere in single precision, even inwards,
            // where the grid's normal keeps every point below within a grid unit.
            // (p0 - p1) x (p2 - p1) on the grid.
            const hkHullExact::GridNormal g = hkHullExact::gridCross(
                grid[edges[j].m_origin], grid[edges[i].m_origin], grid[edges[k].m_origin]);
            if (g.isZero())
            {
                n.x[0] = n.x[1] = n.x[2] = 0.0;
                continue;
            }
            n.x[0] = double(g.x);
            n.x[1] = double(g.y);
            n.x[2] = double(g.z);
        }
        const double length = std::sqrt(dot(n.x, n.x));
        for (double& x : n.x) x /= length;
        // Through the corner farthest along the normal, so that the face's own corners are below it.
        const Point* top = &p0;
        if (dot(n.x, p1.x) > dot(n.x, top->x)) top = &p1;
        if (dot(n.x, p2.x) > dot(n.x, top->x)) top = &p2;
        face.m_plane = planeThrough(n.x, *top);
        planesOut.pushBack(face.m_plane);
    }

    // A flat sheet: every vertex within the flatness of the plane of the largest face, and faces turned
    // to both sides of it. Its planes are that plane and its opposite, each through the farthest vertex
    // on its side, and a side plane on every outline edge: where the faces on the two sides of an edge
    // turn opposite ways. The two sides' faces are left out: of a sheet that is flat only within the
    // tolerance, a small face's plane may tilt far from the sheet.
    flatFlagOut = false;
    int sheet = -1;
    for (int f = 0; f < normals.getSize(); ++f)
        if (dot(normals[f].x, normals[f].x) > 0.0 && (sheet < 0 || areas[f] > areas[sheet])) sheet = f;
    if (sheet >= 0)
    {
        const double* n = normals[sheet].x;
        double lo = HK_REAL_MAX, hi = -HK_REAL_MAX;
        for (int i = 0; i < points.getSize(); ++i)
        {
            lo = hkMath::min2(lo, dot(n, v[i].x));
            hi = hkMath::max2(hi, dot(n, v[i].x));
        }
        bool bothSides = false;
        for (int f = 0; f < normals.getSize() && !bothSides; ++f) bothSides = dot(normals[f].x, n) < 0.0;
        flatFlagOut = bothSides && hi - lo <= double(tol.m_flatnessTolerance) * extent;
        if (flatFlagOut)
        {
            flatPlaneOut = facesOut[firstFace + sheet].m_plane;
            planesOut.setSize(firstPlane);
            planesOut.pushBack(hkVector4(hkReal(n[0]), hkReal(n[1]), hkReal(n[2]), hkReal(-hi)));
            planesOut.pushBack(hkVector4(hkReal(-n[0]), hkReal(-n[1]), hkReal(-n[2]), hkReal(lo)));
            hkInplaceArray<int, 64> faceOfEdge;
            faceOfEdge.setSize(edges.getSize(), -1);
            for (int f = 0; f < normals.getSize(); ++f)
                for (int k = 0; k < 3; ++k) faceOfEdge[facesOut[firstFace + f].m_edges[k]] = f;
            for (int e = 0; e < edges.getSize(); ++e)
            {
                const int t = int(edges[e].m_twin);
                if (t < e || faceOfEdge[e] < 0 || faceOfEdge[t] < 0) continue;
                const double a = dot(normals[faceOfEdge[e]].x, n), b = dot(normals[faceOfEdge[t]].x, n);
                if (a == 0.0 || b == 0.0 || (a > 0.0) == (b > 0.0)) continue;
                const int third = int(edges[edges[e].m_next].m_next);
                sidePlane(n, v[edges[e].m_origin], v[edges[t].m_origin], v[edges[third].m_origin], planesOut);
            }
        }
    }

    sortAndWeldPlanes(planesOut, tol.m_planeWeldTolerance, extent);
    const int weldedCount = planesOut.getSize();

    if (planesOut.getSize() < 2 && edges.getSize() > 0)
    {
        // A point or a segment: a slab of six planes around it.
        const Point& p0 = v[edges[0].m_origin];
        Point p1 = p0;
        if (edges.getSize() == 1)
            p1.x[0] += 1.0;
        else
            p1 = v[edges[edges[0].m_twin].m_origin];
        double d[3];
        sub(p0, p1, d);
        int axis = 0;
        for (int i = 1; i < 3; ++i)
            if (std::fabs(d[i]) < std::fabs(d[axis])) axis = i;
        double a[3] = {0.0, 0.0, 0.0};
        a[axis] = 1.0;
        double n0[3], n1[3], nd[3];
        cross(d, a, n0);
        const double l0 = std::sqrt(dot(n0, n0));
        for (double& x : n0) x /= l0;
        cross(d, n0, n1);
        const double l1 = std::sqrt(dot(n1, n1));
        for (double& x : n1) x /= l1;
        const double ld = std::sqrt(dot(d, d));
        for (int i = 0; i < 3; ++i) nd[i] = d[i] / ld;
        const double m0[3] = {-n0[0], -n0[1], -n0[2]}, m1[3] = {-n1[0], -n1[1], -n1[2]},
                     md[3] = {-nd[0], -nd[1], -nd[2]};
        planesOut.pushBack(planeThrough(n0, p0));
        planesOut.pushBack(planeThrough(n1, p0));
        planesOut.pushBack(planeThrough(m0, p0));
        planesOut.pushBack(planeThrough(m1, p0));
        planesOut.pushBack(planeThrough(nd, p0));
        planesOut.pushBack(planeThrough(md, edges.getSize() == 1 ? p0 : p1));
    }

    if (flatFlagOut && tol.m_flatMode)
    {
        planesOut.setSize(firstPlane);
        hkArray<hkVector4> single(points.getSize()), outline;
        for (int i = 0; i < points.getSize(); ++i)
            single[i].set(hkReal(v[i].x[0]), hkReal(v[i].x[1]), hkReal(v[i].x[2]), 0.0f);
        hkHullBuilder::buildFlatHullPlanes(flatPlaneOut, single.begin(), single.getSize(), outline,
                                           planesOut);
    }
    if (planesOut.getSize() != weldedCount || (tol.m_flatMode && flatFlagOut))
        sortAndWeldPlanes(planesOut, tol.m_planeWeldTolerance, extent);
}
} // namespace

namespace
{
// The hull vertices' grid points, on the grid the hull was built on: the hull holds the points of least
// and greatest coordinate on every axis, so its vertices have the input's bounds and the same mapping.
// nullptr when a coordinate is not finite.
const hkHullGridPoint* hullGridOf(const hkGeometry& geometry, hkArray<hkHullGridPoint>& grid)
{
    if (!hkHullExact::toGrid(geometry.m_vertices.begin(), geometry.m_vertices.getSize(), grid))
        return nullptr;
    return grid.begin();
}
} // namespace

void hkHullBuilder::buildPlanes(const hkHullBuildTolerances& tol, const hkHullBuilder& builder,
                                const hkGeometry& geometry, hkVector4& flatPlaneOut, hkBool& flatFlagOut,
                                hkArray<hkVector4>& planesOut, hkArray<hkHullFace>& facesOut)
{
    hkInplaceArray<Point, 64> points;
    toFrame(geometry.m_vertices.begin(), geometry.m_vertices.getSize(), Frame(), points);
    hkInplaceArray<hkHullGridPoint, 64> grid;
    buildPlanesOf(tol, builder, points, hullGridOf(geometry, grid), flatPlaneOut, flatFlagOut, planesOut,
                  facesOut);
}

hkBool hkHullBuilder::allInside(const hkArray<hkVector4>& points, const hkArray<hkVector4>& hullVertices,
                                const hkArray<hkVector4>& planes, hkReal tolerance)
{
    const PointTree tree(points, hullVertices);
    for (int p = 0; p < planes.getSize(); ++p)
        if (!tree.allBelow(planes[p], tolerance)) return false;
    return true;
}

hkBool hkHullBuilder::checkFlatHull(const hkHullBuilder& builder, const hkArray<hkVector4>& points,
                                    const hkArray<hkVector4>& hullVertices, const hkArray<hkVector4>& planes,
                                    const hkArray<hkHullFace>& faces, hkReal tolerance)
{
    return allInside(points, hullVertices, planes, tolerance) && everyEdgeMatchedOnce(builder, faces);
}

hkBool hkHullBuilder::checkSolidHull(const hkHullBuilder& builder, const hkArray<hkVector4>& points,
                                     const hkArray<hkVector4>& hullVertices, const hkArray<hkVector4>& planes,
                                     const hkArray<hkHullFace>& faces, hkReal tolerance,
                                     const hkHullGridPoint* grid)
{
    const int numFaces = faces.getSize();
    for (int f = 0; f < numFaces; ++f)
    {
        const int v0 = builder.faceVertex(faces[f], 0), v1 = builder.faceVertex(faces[f], 1),
                  v2 = builder.faceVertex(faces[f], 2);
        if (v1 == v0 || v1 == v2) return false;
    }
    // Every edge in two faces, and (below) one closed surface of a sphere's shape: a face given twice
    // would use up its three edges and make a surface of its own, which the count of the surface's
    // vertices, edges and faces finds.
    if (!everyEdgeMatchedOnce(builder, faces)) return false;
    // One closed surface of a sphere's shape over all of the hull's vertices.
    const int numVertices = hullVertices.getSize();
    if (numVertices > 2)
    {
        const int numEdges = builder.m_edges.getSize() / 2;
        if (numVertices - numEdges + numFaces != 2) return false;
    }
    // A point or a segment has only its slab's planes: everything is tested against them.
    if (numFaces == 0) return allInside(points, hullVertices, planes, tolerance);
    hkInplaceArray<int, 64> faceOf;
    faceOf.setSize(builder.m_edges.getSize(), -1);
    for (int f = 0; f < numFaces; ++f)
        for (int k = 0; k < 3; ++k) faceOf[faces[f].m_edges[k]] = f;
    if (!isConvexSurface(builder, hullVertices, faces, faceOf, tolerance, grid)) return false;
    // The vertices are below every plane; the other points must be too.
    hkInplaceArray<hkVector4, 256> others;
    collectNonVertices(points, hullVertices, planes, tolerance, others);
    return othersInside(builder, hullVertices, faces, faceOf, others, planes, tolerance);
}

hkBool hkHullBuilder::isFlat(const hkGeometry& geometry, hkReal flatnessTolerance)
{
    hkInplaceArray<Point, 64> v;
    toFrame(geometry.m_vertices.begin(), geometry.m_vertices.getSize(), Frame(), v);
    double best = 0.0, normal[3] = {0.0, 0.0, 0.0};
    const Point* origin = nullptr;
    for (int t = 0; t < geometry.m_triangles.getSize(); ++t)
    {
        const hkGeometry::Triangle& tri = geometry.m_triangles[t];
        double u[3], w[3], n[3];
        sub(v[tri.m_b], v[tri.m_a], u);
        sub(v[tri.m_c], v[tri.m_a], w);
        cross(u, w, n);
        const double area = dot(n, n);
        if (!(area > best)) continue;
        best = area;
        origin = &v[tri.m_a];
        for (int k = 0; k < 3; ++k) normal[k] = n[k];
    }
    if (!origin) return true;
    const double length = std::sqrt(best);
    const double limit = double(flatnessTolerance) * extentOf(v.begin(), v.getSize()) * length;
    for (int i = 0; i < v.getSize(); ++i)
    {
        double d[3];
        sub(v[i], *origin, d);
        if (!(std::fabs(dot(normal, d)) <= limit)) return false;
    }
    return true;
}

hkBool hkHullBuilder::validate(const hkHullBuildTolerances& tol, const hkVector4* points, int count,
                               const hkHullBuilder& builder, const hkGeometry& geometry,
                               hkArray<hkVector4>* planesOut)
{
    // With normalizeInput, one frame for both, the input's: a hull that misses an extreme point must not be
    // stretched to a frame of its own in which the point seems inside. Every axis is scaled alike, so that
    // a sheet stays flat and a distance keeps its meaning whatever its direction; the largest side spans
    // 1. Otherwise the input's units, the tolerance a fraction of its extent.
    hkInplaceArray<Point, 64> input;
    toFrame(points, count, Frame(), input);
    const double extent = extentOf(input.begin(), count);
    Frame frame;
    hkReal tolerance = tol.m_insideTolerance;
    if (tol.m_normalizeInput)
    {
        for (int a = 0; a < 3 && count > 0; ++a)
        {
            double lo = input[0].x[a], hi = input[0].x[a];
            for (int i = 1; i < count; ++i)
            {
                lo = hkMath::min2(lo, input[i].x[a]);
                hi = hkMath::max2(hi, input[i].x[a]);
            }
            frame.centre[a] = 0.5 * lo + 0.5 * hi;
        }
        frame.scale = 1.0 / extent;
        toFrame(points, count, frame, input);
    }
    else
        tolerance = hkReal(tolerance * extent);
    hkInplaceArray<Point, 64> vertices;
    toFrame(geometry.m_vertices.begin(), geometry.m_vertices.getSize(), frame, vertices);

    hkVector4 flatPlane;
    hkBool flat = false;
    hkArray<hkVector4> planes;
    hkArray<hkHullFace> faces;
    hkInplaceArray<hkHullGridPoint, 64> grid;
    const hkHullGridPoint* gridPoints = hullGridOf(geometry, grid);
    buildPlanesOf(tol, builder, vertices, gridPoints, flatPlane, flat, planes, faces);
    // The points for the side tests, rounded only now.
    hkArray<hkVector4> inputPoints(count), hullVertices(vertices.getSize());
    for (int i = 0; i < count; ++i)
        inputPoints[i].set(hkReal(input[i].x[0]), hkReal(input[i].x[1]), hkReal(input[i].x[2]), 0.0f);
    for (int i = 0; i < vertices.getSize(); ++i)
        hullVertices[i].set(hkReal(vertices[i].x[0]), hkReal(vertices[i].x[1]), hkReal(vertices[i].x[2]),
                            0.0f);
    const hkBool ok =
        flat ? checkFlatHull(builder, inputPoints, hullVertices, planes, faces, tolerance)
             : checkSolidHull(builder, inputPoints, hullVertices, planes, faces, tolerance, gridPoints);
    if (planesOut) *planesOut = planes;
    return ok;
}
