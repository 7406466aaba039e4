#include "physics/collide/geometry/hkHullBuilder.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>

#include "physics/base/container/hkSort.h"
#include "physics/collide/geometry/hkGeometryUtil.h"
#include "physics/collide/geometry/hkHullExact.h"

namespace
{
bool isActive(const hkVector4& v)
{
    return v(3) == hkHullBuilder::MARK_ACTIVE;
}

// (b - a) . (c - a), exactly (below 2^63 on the grid).
hkInt64 dotAbout(const hkHullGridPoint& a, const hkHullGridPoint& b, const hkHullGridPoint& c)
{
    return (hkInt64(b.m_x[0]) - a.m_x[0]) * (hkInt64(c.m_x[0]) - a.m_x[0]) +
           (hkInt64(b.m_x[1]) - a.m_x[1]) * (hkInt64(c.m_x[1]) - a.m_x[1]) +
           (hkInt64(b.m_x[2]) - a.m_x[2]) * (hkInt64(c.m_x[2]) - a.m_x[2]);
}

typedef hkHullExact::GridNormal Normal;
using hkHullExact::gridCross;

// Whether two normals point the same way: parallel and not opposed, exactly.
bool sameDirection(const Normal& a, const Normal& b)
{
    // Parallel normals have a zero cross product: in double precision a component beyond its rounding
    // (the normals' components are below 2^62) tells non-parallel ones apart at once.
    const double ad[3] = {double(a.x), double(a.y), double(a.z)},
                 bd[3] = {double(b.x), double(b.y), double(b.z)};
    const double bound = 4.0 * 2.220446049250313e-16 *
                         (std::fabs(ad[0]) + std::fabs(ad[1]) + std::fabs(ad[2])) *
                         (std::fabs(bd[0]) + std::fabs(bd[1]) + std::fabs(bd[2]));
    if (std::fabs(ad[1] * bd[2] - ad[2] * bd[1]) > bound ||
        std::fabs(ad[2] * bd[0] - ad[0] * bd[2]) > bound || std::fabs(ad[0] * bd[1] - ad[1] * bd[0]) > bound)
        return false;
    typedef __int128 hkInt128;
    if (hkInt128(a.y) * b.z != hkInt128(a.z) * b.y || hkInt128(a.z) * b.x != hkInt128(a.x) * b.z ||
        hkInt128(a.x) * b.y != hkInt128(a.y) * b.x)
        return false;
    return hkInt128(a.x) * b.x + hkInt128(a.y) * b.y + hkInt128(a.z) * b.z > 0;
}

// The hull is convex on the grid, but its vertices are the input points, up to half a grid unit off their
// grid points. A face with a corner within a few grid units of the line of its other two (a sliver) is
// tilted by that much on the vertices' own coordinates, and a far vertex of its neighbours (the apex of a
// cone round a circle of close points) can lie well above it there. Such a corner is no corner of the
// points themselves, only of the grid: it is marked removed when it lies within a tenth of the inside
// tolerance of its face's longest side, so that the hull of the other vertices still holds it. Answers
// whether a vertex was marked.
bool markFoldedSliverCorners(hkHullBuilder& builder, int numVertices, const hkHullBuildTolerances& tol)
{
    const hkArray<hkHullEdge>& edges = builder.m_edges;
    const hkVector4* v = builder.m_vertices;
    const int numEdges = edges.getSize();
    if (numEdges < 12 || numVertices <= 0) return false;
    // Every vertex is a hull vertex.
    double lo[3], hi[3];
    for (int a = 0; a < 3; ++a) lo[a] = hi[a] = v[0](a);
    for (int i = 1; i < numVertices; ++i)
        for (int a = 0; a < 3; ++a)
        {
            lo[a] = hkMath::min2(lo[a], double(v[i](a)));
            hi[a] = hkMath::max2(hi[a], double(v[i](a)));
        }
    const double extent = hkMath::max2(hi[0] - lo[0], hkMath::max2(hi[1] - lo[1], hi[2] - lo[2]));
    const double limit = 0.1 * double(tol.m_insideTolerance) * extent;
    auto diff = [v](int i, int j, double* out)
    {
        for (int a = 0; a < 3; ++a) out[a] = double(v[i](a)) - double(v[j](a));
    };
    auto dot3 = [](const double* x, const double* y) { return x[0] * y[0] + x[1] * y[1] + x[2] * y[2]; };
    auto cross3 = [](const double* x, const double* y, double* out)
    {
        out[0] = x[1] * y[2] - x[2] * y[1];
        out[1] = x[2] * y[0] - x[0] * y[2];
        out[2] = x[0] * y[1] - x[1] * y[0];
    };
    // The folded faces and the corner each would drop, found on the faces as they are; then dropped one
    // face at a time, in the order of their corners, skipping a face that lost a corner already (the next
    // pass judges it again on the hull built without that corner).
    struct Fold
    {
        int m_corners[3]; // ascending
        int m_drop;
    };
    hkInplaceArray<Fold, 16> folds;
    for (int i = 0; i < numEdges; ++i)
    {
        const int j = int(edges[i].m_next), k = int(edges[j].m_next);
        if (!(i < j && i < k)) continue;
        const int c[3] = {int(edges[i].m_origin), int(edges[j].m_origin), int(edges[k].m_origin)};
        // Side s runs opposite corner s; the outward normal is (c0 - c1) x (c2 - c1) = side 2 x -side 0:
        // the cycle runs clockwise seen from outside.
        double side[3][3], n[3];
        diff(c[1], c[2], side[0]);
        diff(c[2], c[0], side[1]);
        diff(c[0], c[1], side[2]);
        cross3(side[0], side[2], n);
        // Only a sliver is folded away: the corner opposite the longest side must lie on that side within
        // the limit (twice the area over the longest side is the corner's distance from that side's line).
        // Most faces are far from that, which their squares tell without the roots.
        const double lengthSq = dot3(n, n);
        const double sideSq[3] = {dot3(side[0], side[0]), dot3(side[1], side[1]), dot3(side[2], side[2])};
        const int m = sideSq[0] >= sideSq[1] && sideSq[0] >= sideSq[2] ? 0 : (sideSq[1] >= sideSq[2] ? 1 : 2);
        if (lengthSq > 1.001 * (limit * limit) * sideSq[m]) continue;
        const double length = std::sqrt(lengthSq);
        if (!(length > 0.0)) continue;
        if (length > limit * std::sqrt(sideSq[m])) continue;
        // Folded when the far corner of a neighbouring face lies above this face's plane,
        bool folded = false;
        const int face[3] = {i, j, k};
        for (int s = 0; s < 3 && !folded; ++s)
        {
            const hkUint32 t = edges[face[s]].m_twin;
            const int far = int(edges[edges[edges[t].m_next].m_next].m_origin);
            double d[3];
            diff(far, c[1], d);
            folded = dot3(n, d) > limit * length;
        }
        // or when its plane on the vertices' coordinates is tilted off its plane on the grid (where every
        // point is below it) so far that a point at the hull's extent could be moved above it by more than
        // the limit.
        const hkHullGridPoint* g = builder.m_grid;
        if (!folded && g)
        {
            const hkHullExact::GridNormal gn = gridCross(g[c[1]], g[c[0]], g[c[2]]);
            const double gx[3] = {double(gn.x), double(gn.y), double(gn.z)};
            double sine[3];
            cross3(n, gx, sine);
            const double gridLength = std::sqrt(dot3(gx, gx));
            folded = gridLength > 0.0 && std::sqrt(dot3(sine, sine)) * extent > limit * length * gridLength;
        }
        if (!folded) continue;
        Fold& fold = folds.expandOne();
        fold.m_drop = c[m];
        for (int a = 0; a < 3; ++a) fold.m_corners[a] = c[a];
        hkQuickSort(fold.m_corners, 3);
    }
    hkQuickSort(folds.begin(), folds.getSize(),
                [](const Fold& a, const Fold& b)
                {
                    for (int k = 0; k < 3; ++k)
                        if (a.m_corners[k] != b.m_corners[k]) return a.m_corners[k] < b.m_corners[k];
                    return false;
                });
    bool marked = false;
    for (int f = 0; f < folds.getSize(); ++f)
    {
        const int* c = folds[f].m_corners;
        if (!isActive(v[c[0]]) || !isActive(v[c[1]]) || !isActive(v[c[2]])) continue;
        builder.m_vertices[folds[f].m_drop](3) = hkHullBuilder::MARK_REMOVED;
        marked = true;
    }
    return marked;
}

// Keeps, in order, the vertices whose w is 0 and their grid points.
void removeMarked(hkArray<hkVector4>& vertices, hkArray<hkHullGridPoint>& grid)
{
    int kept = 0;
    for (int i = 0; i < vertices.getSize(); ++i)
    {
        if (!isActive(vertices[i])) continue;
        vertices[kept] = vertices[i];
        grid[kept] = grid[i];
        ++kept;
    }
    vertices.setSize(kept);
    grid.setSize(kept);
}

// The hull's vertices from grid indices: the input points its half-edges and corners use, in the grid's
// (lexicographic) order; for a point, a segment or a flat outline (dimension 0 to 2) the half-edges are
// made from the corners.
void takeGridHull(hkHullBuilder& builder, const hkArray<hkHullGridPoint>& grid, hkArray<hkUint32>& corners,
                  int dimension, const hkVector4* vectors, hkArray<hkVector4>& out)
{
    out.clear();
    hkInplaceArray<int, 64> newIndex;
    newIndex.setSize(grid.getSize(), -1);
    for (int e = 0; e < builder.m_edges.getSize(); ++e) newIndex[builder.m_edges[e].m_origin] = 0;
    for (int i = 0; i < corners.getSize(); ++i) newIndex[corners[i]] = 0;
    for (int i = 0; i < grid.getSize(); ++i)
    {
        if (newIndex[i] < 0) continue;
        newIndex[i] = out.getSize();
        hkVector4& p = out.expandOne();
        p = vectors[grid[i].m_source];
        p.zeroW();
    }
    builder.m_vertices = out.begin();
    builder.m_grid = nullptr;
    for (int e = 0; e < builder.m_edges.getSize(); ++e)
        builder.m_edges[e].m_origin = hkUint32(newIndex[builder.m_edges[e].m_origin]);
    for (int i = 0; i < corners.getSize(); ++i) corners[i] = hkUint32(newIndex[corners[i]]);
    if (dimension == 0) builder.initPoint(int(corners[0]));
    if (dimension == 1) builder.initSegment(int(corners[0]), int(corners[1]));
    if (dimension == 2) builder.setFromPolygon(corners.begin(), corners.getSize());
}

struct Stats
{
    std::atomic<int> m_builds{0};
    std::atomic<int> m_wrapsGivenUp{0};
    std::atomic<int> m_validationFailures{0};
    std::atomic<int> m_fallbacks{0};
};
Stats& stats()
{
    static Stats s;
    return s;
}
} // namespace

hkHullBuildStats hkHullBuilder::getStats()
{
    Stats& s = stats();
    return {s.m_builds.load(), s.m_wrapsGivenUp.load(), s.m_validationFailures.load(), s.m_fallbacks.load()};
}

void hkHullBuilder::resetStats()
{
    Stats& s = stats();
    s.m_builds = 0;
    s.m_wrapsGivenUp = 0;
    s.m_validationFailures = 0;
    s.m_fallbacks = 0;
}

void hkHullBuilder::countWrapGivenUp()
{
    ++stats().m_wrapsGivenUp;
}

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
    if (m_grid)
    {
        // On the grid the test is exact.
        if (hkHullExact::collinear(m_grid[a], m_grid[b], m_grid[c]))
        {
            int endA, endB;
            segmentOfThreeOnALine(m_grid, a, b, c, endA, endB);
            initSegment(endA, endB);
            return;
        }
    }
    else
    {
        const hkVector4 u = unitDifference(m_vertices[b], m_vertices[a]);
        const hkVector4 w = unitDifference(m_vertices[c], m_vertices[b]);
        hkVector4 d;
        d.setSub4(w, u);
        if (d.lengthSquared3() < 1e-6f)
        {
            const hkReal ab = m_vertices[a].distanceToSquared3(m_vertices[b]);
            const hkReal bc = m_vertices[b].distanceToSquared3(m_vertices[c]);
            const hkReal ca = m_vertices[c].distanceToSquared3(m_vertices[a]);
            // Collinear with b between a and c: the segment of the farthest pair.
            if (ab >= bc && ab >= ca)
                initSegment(a, b);
            else if (bc >= ca)
                initSegment(b, c);
            else
                initSegment(c, a);
            return;
        }
    }
    m_edges.clear();
    m_edges.expandOne().set(a, 1, 2);
    m_edges.expandOne().set(b, 0, 5);
    m_edges.expandOne().set(b, 3, 4);
    m_edges.expandOne().set(c, 2, 1);
    m_edges.expandOne().set(c, 5, 0);
    m_edges.expandOne().set(a, 4, 3);
}

void hkHullBuilder::clearOver(const hkHullBuilder& other)
{
    m_edges.clear();
    m_vertices = other.m_vertices;
    m_grid = other.m_grid;
}

void hkHullBuilder::assignEdges(const hkHullBuilder& other)
{
    m_edges.clear();
    m_edges.reserve(other.m_edges.getSize());
    for (int i = 0; i < other.m_edges.getSize(); ++i) m_edges.pushBackUnchecked(other.m_edges[i]);
    m_vertices = other.m_vertices;
    m_grid = other.m_grid;
    m_overflow = m_overflow || other.m_overflow;
}

namespace
{
// The hull of the points of a range that all lie in one plane across a coordinate axis, in strictly convex
// position there, built directly. Under the perturbation such a set is a thin solid whose sides are
// triangulations of its outline: the point of the smallest perturbation rank is moved out of the plane by
// far the most, so that one side is the fan from that point, and the other the outline's ears cut off in
// the order of the ranks (each point in turn moved out further than every later one). Which side faces
// which way is found by one perturbed test. The points are given in the sorted order, which in the plane
// is the order of its two coordinates. False (nothing built) when some point is no corner of the outline.
bool buildFlatPart(const hkHullGridPoint* grid, const int* ids, int m, int axis, hkHullEdgePool& pool,
                   hkHullPart& part)
{
    // The outline, counter-clockwise in the plane's two coordinates (by which the points are sorted).
    hkInplaceArray<hkUint32, 64> outline;
    hkHullExact::outlineOfSorted(grid, ids, m, axis == 0 ? 1 : 0, axis == 2 ? 1 : 2, outline);
    if (outline.getSize() != m) return false;
    hkInplaceArray<int, 64> polygon;
    polygon.setSize(m);
    for (int i = 0; i < m; ++i) polygon[i] = int(outline[i]);
    hkInplaceArray<hkUint32, 64> rank;
    rank.setSize(m);
    int first = 0;
    for (int i = 0; i < m; ++i)
    {
        rank[i] = hkHullExact::perturbationRank(grid[polygon[i]]);
        if (rank[i] < rank[first]) first = i;
    }
    // Whether the fan's triangles, counter-clockwise in the plane's coordinates, are counter-clockwise seen
    // from outside: then a point of the other side lies below them.
    const bool fanTurnsOut =
        hkHullExact::orientPerturbed(grid[polygon[first]], grid[polygon[(first + 1) % m]],
                                     grid[polygon[(first + 2) % m]], grid[polygon[(first + 3) % m]]) < 0;
    // The triangles as half-edge cycles, clockwise seen from outside.
    hkInplaceArray<int, 192> cycles;
    auto addTriangle = [&](int a, int b, int c, bool turnsOut)
    {
        cycles.pushBack(a);
        cycles.pushBack(turnsOut ? c : b);
        cycles.pushBack(turnsOut ? b : c);
    };
    for (int i = 1; i + 1 < m; ++i)
        addTriangle(polygon[first], polygon[(first + i) % m], polygon[(first + i + 1) % m], fanTurnsOut);
    hkInplaceArray<int, 64> order, before, after;
    order.setSize(m);
    before.setSize(m);
    after.setSize(m);
    for (int i = 0; i < m; ++i)
    {
        order[i] = i;
        before[i] = (i + m - 1) % m;
        after[i] = (i + 1) % m;
    }
    std::sort(order.begin(), order.end(), [&](int a, int b) { return rank[a] < rank[b]; });
    for (int o = 0; o + 2 < m; ++o)
    {
        const int i = order[o];
        addTriangle(polygon[before[i]], polygon[i], polygon[after[i]], !fanTurnsOut);
        after[before[i]] = after[i];
        before[after[i]] = before[i];
    }
    // Half-edges, each twinned with the one running the other way between its ends.
    const int numEdges = cycles.getSize();
    hkInplaceArray<int, 192> slots;
    slots.setSize(numEdges);
    for (int e = 0; e < numEdges; ++e) slots[e] = pool.allocate();
    int tableSize = 16;
    while (tableSize < 2 * numEdges) tableSize *= 2;
    hkInplaceArray<int, 256> table;
    table.setSize(tableSize, -1);
    hkArray<hkHullEdge>& edges = pool.m_hull.m_edges;
    auto keyOf = [](int from, int to) { return (hkUint64(hkUint32(from)) << 32) | hkUint32(to); };
    auto slotOf = [&](hkUint64 key)
    {
        int at = int((key * 0x9E3779B97F4A7C15ull) >> 40) & (tableSize - 1);
        while (table[at] >= 0 &&
               keyOf(cycles[table[at]], cycles[table[at] - table[at] % 3 + (table[at] + 1) % 3]) != key)
            at = (at + 1) & (tableSize - 1);
        return at;
    };
    for (int e = 0; e < numEdges; ++e)
    {
        const int face = e - e % 3, next = face + (e % 3 + 1) % 3;
        edges[slots[e]].set(cycles[e], 0, slots[next]);
        table[slotOf(keyOf(cycles[e], cycles[next]))] = e;
    }
    for (int e = 0; e < numEdges; ++e)
    {
        const int next = e - e % 3 + (e % 3 + 1) % 3;
        const int twin = table[slotOf(keyOf(cycles[next], cycles[e]))];
        if (twin < 0)
        {
            // Not reached: every edge of the sheet has both sides.
            for (int k = 0; k < numEdges; ++k) pool.release(slots[k]);
            return false;
        }
        edges[slots[e]].m_twin = hkUint32(slots[twin]);
    }
    part.m_entry = slots[0];
    part.m_numEdges = numEdges;
    part.m_low = part.m_high = -1;
    for (int e = 0; e < numEdges; ++e)
    {
        if (cycles[e] == ids[0] && part.m_low < 0) part.m_low = slots[e];
        if (cycles[e] == ids[m - 1] && part.m_high < 0) part.m_high = slots[e];
    }
    return true;
}
} // namespace

void hkHullBuilder::buildRecursive(const hkHullBuildTolerances& tol, hkVector4* vertices, int lo, int hi,
                                   hkHullBuilder& builder)
{
    builder.m_vertices = vertices;
    builder.m_edges.clear();
    hkHullEdgePool pool(builder);
    hkInplaceArray<int, 256> activeBefore;
    activeBefore.setSize(hi + 2 > 0 ? hi + 2 : 0, 0);
    for (int i = lo; i <= hi; ++i) activeBefore[i + 1] = activeBefore[i] + (isActive(vertices[i]) ? 1 : 0);
    pool.m_activeBefore = activeBefore.begin();
    buildPart(tol, vertices, lo, hi, pool);
    pool.compact();
}

hkHullPart hkHullBuilder::buildPart(const hkHullBuildTolerances& tol, hkVector4* vertices, int lo, int hi,
                                    hkHullEdgePool& pool)
{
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
        // The elementary hull, its half-edges numbered as the builder's own would be.
        hkHullBuilder elementary;
        elementary.m_vertices = vertices;
        elementary.m_grid = pool.m_hull.m_grid;
        if (numActive == 1) elementary.initPoint(active[0]);
        if (numActive == 2) elementary.initSegment(active[0], active[1]);
        if (numActive == 3) elementary.initTriangle(active[0], active[1], active[2]);
        hkHullPart part;
        const int n = elementary.getNumEdges();
        if (n == 0) return part;
        int slots[6] = {0, 0, 0, 0, 0, 0};
        for (int k = 0; k < n; ++k) slots[k] = pool.allocate();
        for (int k = 0; k < n; ++k)
        {
            const hkHullEdge& e = elementary.m_edges[k];
            pool.m_hull.m_edges[slots[k]].set(int(e.m_origin), slots[e.m_twin], slots[e.m_next]);
        }
        part.m_entry = slots[0];
        part.m_numEdges = n;
        part.m_low = part.m_high = slots[0];
        for (int k = 1; k < n; ++k)
        {
            if (elementary.origin(k) < pool.m_hull.origin(part.m_low)) part.m_low = slots[k];
            if (elementary.origin(k) > pool.m_hull.origin(part.m_high)) part.m_high = slots[k];
        }
        return part;
    }

    // A range in one plane across an axis (part of a circle, of a box's face): the first and the last of
    // its points share the plane's coordinate, and so do all the others.
    const hkHullGridPoint* grid = pool.m_hull.m_grid;
    int last = hi;
    while (!isActive(vertices[last])) --last;
    for (int axis = 0; axis < 3 && grid; ++axis)
    {
        const hkInt32 value = grid[active[0]].m_x[axis];
        if (grid[last].m_x[axis] != value) continue;
        hkInplaceArray<int, 64> ids;
        bool flat = true;
        for (int i = lo; i <= hi && flat; ++i)
        {
            if (!isActive(vertices[i])) continue;
            flat = grid[i].m_x[axis] == value;
            ids.pushBack(i);
        }
        if (!flat) continue;
        hkHullPart part;
        if (buildFlatPart(grid, ids.begin(), ids.getSize(), axis, pool, part)) return part;
        break;
    }

    // A small range: its points inserted one by one cost less than the merges of its recursion.
    if (tol.m_insertSmallRanges && (pool.m_activeBefore || hi - lo < 2 * SMALL_PART_POINTS))
    {
        int count = 0;
        if (pool.m_activeBefore)
            count = pool.m_activeBefore[hi + 1] - pool.m_activeBefore[lo];
        else
            for (int i = lo; i <= hi && count <= SMALL_PART_POINTS; ++i) count += isActive(vertices[i]) ? 1 : 0;
        hkHullPart part;
        if (count <= SMALL_PART_POINTS && buildSmallPart(pool, vertices, lo, hi, part)) return part;
    }

    const int mid = (lo + hi) / 2;
    const hkHullPart left = buildPart(tol, vertices, lo, mid, pool);
    const hkHullPart right = buildPart(tol, vertices, mid + 1, hi, pool);
    if (left.m_entry < 0) return right;
    if (right.m_entry < 0) return left;
    hkHullPart merged;
    mergeParts(tol, pool, left, right, merged);
    return merged;
}

void hkHullBuilder::removeRedundantVertices(hkHullBuilder& builder, int lo, int hi,
                                            const hkHullBuildTolerances& tol, hkBool& changed)
{
    changed = false;
    if (!tol.m_removeRedundant || !builder.m_grid || hi < lo) return;
    hkVector4* v = builder.m_vertices;
    const hkHullGridPoint* g = builder.m_grid;
    const hkArray<hkHullEdge>& edges = builder.m_edges;
    const int numEdges = edges.getSize();
    // Only a hull with faces has vertices that can be no corners: a segment's ends and a point are corners.
    if (numEdges < 6) return;

    // One half-edge leaving each vertex of the range.
    hkInplaceArray<int, 64> leaving;
    leaving.setSize(hi - lo + 1, -1);
    for (int e = 0; e < numEdges; ++e)
    {
        const int o = int(edges[e].m_origin);
        if (o >= lo && o <= hi) leaving[o - lo] = e;
    }
    hkInplaceArray<int, 32> neighbours;
    hkInplaceArray<Normal, 32> normals;
    for (int k = lo; k <= hi; ++k)
    {
        const int first = leaving[k - lo];
        if (first < 0 || !isActive(v[k])) continue;
        neighbours.clear();
        normals.clear();
        int e = first;
        int guard = numEdges;
        do
        {
            neighbours.pushBack(int(edges[edges[e].m_next].m_origin));
            e = int(edges[edges[e].m_twin].m_next);
        } while (e != first && --guard > 0);

        // The directions of the faces round k with an area: the first and the first other one; more than
        // two make k a corner. The face k -> a -> q (a neighbour and the one before it round the fan) runs
        // clockwise from outside: its outward normal is (q - k) x (a - k).
        int firstPlane = -1, secondPlane = -1;
        bool morePlanes = false;
        const int numFaces = neighbours.getSize();
        for (int i = 0; i < numFaces && !morePlanes; ++i)
        {
            const int a = neighbours[i], q = neighbours[i > 0 ? i - 1 : numFaces - 1];
            normals.pushBack(gridCross(g[k], g[q], g[a]));
            if (normals[i].isZero() || (firstPlane >= 0 && sameDirection(normals[firstPlane], normals[i])))
                continue;
            if (firstPlane < 0)
                firstPlane = i;
            else if (secondPlane < 0)
                secondPlane = i;
            else
                morePlanes = !sameDirection(normals[secondPlane], normals[i]);
        }
        // Fan pass: every face round k with an area lies in one plane, turned the same way.
        bool redundant = firstPlane >= 0 && secondPlane < 0;
        // Edge pass: k between two of its neighbours on one line. Every face round such a k is a face of
        // the hull through that line, and at most two planes of the hull's faces hold a line: a vertex
        // with more is a corner, and a fan of high degree (the apex of a cone) is not compared pair by pair.
        for (int i = 0; i < neighbours.getSize() && !redundant && !morePlanes; ++i)
            for (int j = i + 1; j < neighbours.getSize() && !redundant; ++j)
            {
                const hkHullGridPoint& a = g[neighbours[i]];
                const hkHullGridPoint& b = g[neighbours[j]];
                redundant = dotAbout(g[k], a, b) < 0 && hkHullExact::collinear(g[k], a, b);
            }
        if (redundant)
        {
            v[k](3) = MARK_REMOVED;
            changed = true;
        }
    }
}

void hkHullBuilder::compactToHullVertices(hkHullBuilder& builder, hkArray<hkVector4>& vertices,
                                          hkArray<hkHullGridPoint>* grid)
{
    hkArray<hkHullEdge>& edges = builder.m_edges;
    for (int e = 0; e < edges.getSize(); ++e) vertices[edges[e].m_origin](3) = MARK_USED;
    hkInplaceArray<int, 64> remap;
    remap.setSize(vertices.getSize(), -1);
    int kept = 0;
    for (int i = 0; i < vertices.getSize(); ++i)
    {
        if (vertices[i](3) != MARK_USED) continue;
        remap[i] = kept;
        vertices[kept] = vertices[i];
        if (grid) (*grid)[kept] = (*grid)[i];
        ++kept;
    }
    vertices.setSize(kept);
    if (grid) grid->setSize(kept);
    for (int e = 0; e < edges.getSize(); ++e)
    {
        edges[e].m_origin = hkUint32(remap[edges[e].m_origin]);
        vertices[edges[e].m_origin](3) = MARK_ACTIVE;
    }
    builder.m_vertices = vertices.begin();
    if (grid) builder.m_grid = grid->begin();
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

int hkHullBuilder::startOnGrid(const hkHullBuildTolerances& tol, const hkVector4* vectors, int count,
                               hkHullBuilder& builder, hkGeometry& geometryOut,
                               hkArray<hkHullGridPoint>& grid)
{
    geometryOut.m_vertices.clear();
    builder.m_edges.clear();
    builder.m_vertices = geometryOut.m_vertices.begin();
    builder.m_grid = nullptr;
    builder.m_overflow = count > MAX_POINTS;
    if (builder.m_overflow) return -1;
    if (count <= 0) return 0;
    // The points on the grid, sorted and welded there.
    if (!hkHullExact::toGrid(vectors, count, grid)) return -1;
    hkHullExact::sortAndWeld(grid, tol.m_weldDistanceSq);
    return 1;
}

hkBool hkHullBuilder::build(const hkHullBuildTolerances& tol, const hkVector4* vectors, int count,
                            hkHullBuilder& builder, hkGeometry& geometryOut)
{
    hkArray<hkVector4>& v = geometryOut.m_vertices;
    hkInplaceArray<hkHullGridPoint, 64> grid;
    const int start = startOnGrid(tol, vectors, count, builder, geometryOut, grid);
    if (start <= 0) return start == 0;
    // A set within the flatness of a line is a segment, one in a plane a flat sheet (its outline), and a
    // single point a point: faces across so thin a set would have planes of no meaning.
    hkInplaceArray<hkUint32, 64> corners;
    const int dim =
        hkHullExact::lowDimensionHull(grid.begin(), grid.getSize(), tol.m_flatnessTolerance, corners);
    if (dim < 3)
    {
        takeGridHull(builder, grid, corners, dim, vectors, v);
        return true;
    }
    // Points strictly inside the hull of a few extreme ones are no corners: the recursion goes without
    // them (for a ball cloud most of the points).
    hkHullExact::dropInteriorPoints(grid, tol.m_flatnessTolerance);
    // The vertex array holds the input points the grid points stand for, in the same order.
    v.setSize(grid.getSize());
    for (int i = 0; i < grid.getSize(); ++i) v[i] = vectors[grid[i].m_source];

    // Passes: build, keep the hull's vertices, drop those that are no corners. A pass that drops nothing
    // ends the passes: the next would build the hull of the same vertices again.
    for (;;)
    {
        for (int i = 0; i < v.getSize(); ++i) v[i](3) = MARK_ACTIVE;
        builder.m_edges.clear();
        builder.m_vertices = v.begin();
        builder.m_grid = grid.begin();
        buildRecursive(tol, v.begin(), 0, v.getSize() - 1, builder);
        compactToHullVertices(builder, v, &grid);
        hkBool changed = false;
        removeRedundantVertices(builder, 0, v.getSize() - 1, tol, changed);
        if (!changed && tol.m_removeRedundant) changed = markFoldedSliverCorners(builder, v.getSize(), tol);
        if (!changed) break;
        removeMarked(v, grid);
    }
    for (int i = 0; i < v.getSize(); ++i) v[i](3) = 0.0f;
    builder.m_vertices = v.begin();
    builder.m_grid = nullptr; // the grid points live for this call only
    return !builder.m_overflow;
}

hkBool hkHullBuilder::buildByInsertion(const hkHullBuildTolerances& tol, const hkVector4* vectors, int count,
                                       hkHullBuilder& builder, hkGeometry& geometryOut)
{
    hkInplaceArray<hkHullGridPoint, 64> grid;
    const int start = startOnGrid(tol, vectors, count, builder, geometryOut, grid);
    if (start <= 0) return start == 0;
    hkInplaceArray<hkUint32, 64> corners;
    const int dim = hkHullExact::buildHull(grid.begin(), grid.getSize(), true, tol.m_flatnessTolerance,
                                           builder.m_edges, corners);
    takeGridHull(builder, grid, corners, dim, vectors, geometryOut.m_vertices);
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
                                       hkGeometry& geometryOut, int mode, hkArray<hkVector4>* planesOut,
                                       hkBool* planesSetOut)
{
    hkHullBuildTolerances r;
    r.m_flatMode = (mode == 2);
    return buildWithRetries(r, vectors, count, builder, geometryOut, planesOut, planesSetOut);
}

hkBool hkHullBuilder::buildWithRetries(const hkHullBuildTolerances& settings, const hkVector4* vectors,
                                       int count, hkHullBuilder& builder, hkGeometry& geometryOut,
                                       hkArray<hkVector4>* planesOut, hkBool* planesSetOut)
{
    ++stats().m_builds;
    hkHullBuildTolerances r = settings;
    // Vertices that are no corners go from the first build on: ties on the grid are decided as if the
    // points were in general position, which can bring points of a flat region onto the hull.
    r.m_removeRedundant = 1;
    // Validation's planes are the output's when it measures in the points' own frame with the tolerances
    // the planes are built with by default.
    const hkHullBuildTolerances defaults;
    const bool planesReusable = planesOut && r.m_collinearTolerance == defaults.m_collinearTolerance &&
                                r.m_flatnessTolerance == defaults.m_flatnessTolerance &&
                                r.m_planeWeldTolerance == defaults.m_planeWeldTolerance;
    bool planesSet = false;
    auto attempt = [&](bool byInsertion)
    {
        planesSet = false;
        const hkBool built = byInsertion ? buildByInsertion(r, vectors, count, builder, geometryOut)
                                         : build(r, vectors, count, builder, geometryOut);
        if (!built) return -1; // input refused
        const bool keepPlanes = planesReusable && !r.m_normalizeInput;
        if (validate(r, vectors, count, builder, geometryOut, keepPlanes ? planesOut : nullptr))
        {
            planesSet = keepPlanes;
            return 1;
        }
        ++stats().m_validationFailures;
        return 0;
    };
    auto finish = [&](hkBool ok)
    {
        if (planesSetOut) *planesSetOut = planesSet;
        return ok;
    };
    int ok = attempt(false);
    if (ok < 0)
    {
        geometryOut.m_vertices.clear();
        builder.m_edges.clear();
        return finish(false);
    }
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
    if (ok || r.m_flatMode) return finish(ok > 0);

    // The retry ladder. The settings it changes steer no decision of a build on the grid (every one is an
    // exact test), so these rungs give the first build's hull again; the last rung builds the hull by
    // another method, incremental insertion, and is the safety net should the merge ever fail.
    r.m_normalizeInput = 1;
    if (attempt(false) > 0) return finish(true);
    r.m_collinearTolerance = hkMath::min2(r.m_collinearTolerance, 2e-7f);
    if (attempt(false) > 0) return finish(true);
    r.m_turnTolerance = 1e-6f;
    if (attempt(false) > 0) return finish(true);
    ++stats().m_fallbacks;
    return finish(attempt(true) > 0);
}

hkBool hkHullBuilder::buildFromPoints(const hkStridedVertices& points, hkHullBuilder& builder,
                                      hkGeometry& geometryOut, int mode, hkArray<hkVector4>* planesOut,
                                      hkBool* planesSetOut)
{
    if (planesSetOut) *planesSetOut = false;
    if (points.m_numVertices > 0 && (!points.m_vertices || !hkStrided::hasValidStride(points)))
    {
        geometryOut.m_vertices.clear();
        builder.m_edges.clear();
        return false;
    }
    const int n = points.m_numVertices > 0 ? points.m_numVertices : 0;
    if (points.m_striding == 16 && (reinterpret_cast<hkUlong>(points.m_vertices) & 15) == 0)
        return buildWithRetries(reinterpret_cast<const hkVector4*>(points.m_vertices), n, builder,
                                geometryOut, mode, planesOut, planesSetOut);
    hkArray<hkVector4> copy(n);
    for (int i = 0; i < n; ++i) hkStrided::getVertex(points, i, copy[i]);
    return buildWithRetries(copy.begin(), n, builder, geometryOut, mode, planesOut, planesSetOut);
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
