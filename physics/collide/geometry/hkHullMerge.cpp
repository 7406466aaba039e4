// Merging two neighbouring hulls of the recursion: tiny pairs (points and segments on one line) are joined
// directly, every other pair by wrapping a band around both (hkHullWrap.cpp). The recursion's hulls are
// parts of one pool of half-edges and are merged in place; hulls given as builders of their own are put
// into a pool first.
#include "physics/collide/geometry/hkHullBuilder.h"
#include "physics/collide/geometry/hkHullExact.h"

#include <algorithm>

namespace
{
hkInt64 distanceSq(const hkHullGridPoint& a, const hkHullGridPoint& b)
{
    const hkInt64 dx = hkInt64(a.m_x[0]) - b.m_x[0], dy = hkInt64(a.m_x[1]) - b.m_x[1],
                  dz = hkInt64(a.m_x[2]) - b.m_x[2];
    return dx * dx + dy * dy + dz * dz;
}

// The ends of the segment that holds two tiny hulls, given by their vertices (one or two each, the left
// ones before the right ones in the sorted order), when all lie on one line; false otherwise.
bool segmentOfTinyHulls(const hkHullGridPoint* g, const int* leftVertices, int numLeft,
                        const int* rightVertices, int numRight, int& endA, int& endB)
{
    if (numLeft == 1 && numRight == 1)
    {
        endA = leftVertices[0];
        endB = rightVertices[0];
        return true;
    }
    int a, b, c, d = -1;
    if (numLeft == 2)
    {
        a = hkMath::min2(leftVertices[0], leftVertices[1]);
        b = hkMath::max2(leftVertices[0], leftVertices[1]);
        c = rightVertices[0];
        if (numRight == 2)
        {
            c = hkMath::min2(rightVertices[0], rightVertices[1]);
            d = hkMath::max2(rightVertices[0], rightVertices[1]);
        }
    }
    else
    {
        a = leftVertices[0];
        b = hkMath::min2(rightVertices[0], rightVertices[1]);
        c = hkMath::max2(rightVertices[0], rightVertices[1]);
    }
    // On one line, exactly; points sorted lexicographically lie on it in order, so c and d lie beyond b.
    if (!hkHullExact::collinear(g[a], g[b], g[c])) return false;
    if (d >= 0)
    {
        if (!hkHullExact::collinear(g[a], g[b], g[d])) return false;
        if (distanceSq(g[d], g[b]) > distanceSq(g[c], g[b])) c = d;
    }
    const hkInt64 ab = distanceSq(g[a], g[b]);
    const hkInt64 bc = distanceSq(g[b], g[c]);
    const hkInt64 ac = distanceSq(g[a], g[c]);
    if (ab >= bc && ab >= ac)
        endA = a, endB = b;
    else if (bc >= ac)
        endA = b, endB = c;
    else
        endA = a, endB = c;
    return true;
}

// A part of the pool over a copy of a builder's half-edges; its first and last vertices found by a scan.
hkHullPart addToPool(hkHullEdgePool& pool, const hkHullBuilder& hull)
{
    hkHullPart part;
    const int base = pool.m_hull.getNumEdges();
    const int n = hull.getNumEdges();
    if (n == 0) return part;
    for (int e = 0; e < n; ++e)
    {
        hkHullEdge& copy = pool.m_hull.m_edges.expandOne();
        copy = hull.m_edges[e];
        copy.m_origin = hull.m_edges[e].m_origin;
        copy.m_twin = hull.m_edges[e].m_twin + hkUint32(base);
        copy.m_next = hull.m_edges[e].m_next + hkUint32(base);
        copy.m_mark = 0;
    }
    part.m_entry = base;
    part.m_numEdges = n;
    part.m_low = part.m_high = base;
    for (int e = base; e < base + n; ++e)
    {
        if (pool.m_hull.origin(e) < pool.m_hull.origin(part.m_low)) part.m_low = e;
        if (pool.m_hull.origin(e) > pool.m_hull.origin(part.m_high)) part.m_high = e;
    }
    return part;
}

// Frees every half-edge of the part.
void releasePart(hkHullEdgePool& pool, const hkHullPart& part)
{
    if (part.m_entry < 0) return;
    hkArray<hkHullEdge>& edges = pool.m_hull.m_edges;
    const hkUint32 SEEN = 1u << 29;
    hkInplaceArray<int, 64> stack, all;
    stack.pushBack(part.m_entry);
    while (!stack.isEmpty())
    {
        const int e = stack.back();
        stack.popBack();
        if (edges[e].m_mark & SEEN) continue;
        edges[e].m_mark |= SEEN;
        all.pushBack(e);
        stack.pushBack(int(edges[e].m_twin));
        stack.pushBack(int(edges[e].m_next));
    }
    for (int i = 0; i < all.getSize(); ++i) pool.release(all[i]);
}
} // namespace

void hkHullBuilder::segmentOfThreeOnALine(const hkHullGridPoint* grid, int a, int b, int c, int& endA,
                                          int& endB)
{
    const int left[1] = {a}, right[2] = {b, c};
    segmentOfTinyHulls(grid, left, 1, right, 2, endA, endB);
}

namespace
{
// What the recursion keeps of the active vertices in [lo, hi]: 0 for none, 1 for a point and 2 for a
// segment (their vertices in ends), 3 for more: then the vertices of the hulls that the merges wrap are
// appended to kept. It follows buildPart's splits: leaves of up to three points, three on a line are the
// segment of the outer two, and two tiny hulls on one line merge to a segment; every other merge wraps,
// which builds the hull of both hulls' vertices under the perturbation (so that the hull of a range is
// that of what this keeps).
int keptOfRange(const hkVector4* vertices, const hkHullGridPoint* grid, int lo, int hi, hkArray<int>& kept,
                int ends[2])
{
    int active[3];
    int numActive = 0;
    for (int i = lo; i <= hi && numActive <= 3; ++i)
    {
        if (vertices[i](3) != hkHullBuilder::MARK_ACTIVE) continue;
        if (numActive < 3) active[numActive] = i;
        ++numActive;
    }
    if (numActive <= 3)
    {
        if (numActive == 3 && !hkHullExact::collinear(grid[active[0]], grid[active[1]], grid[active[2]]))
        {
            for (int k = 0; k < 3; ++k) kept.pushBack(active[k]);
            return 3;
        }
        if (numActive == 3)
        {
            hkHullBuilder::segmentOfThreeOnALine(grid, active[0], active[1], active[2], ends[0], ends[1]);
            return 2;
        }
        for (int k = 0; k < numActive; ++k) ends[k] = active[k];
        return numActive;
    }
    const int mid = (lo + hi) / 2;
    int leftEnds[2], rightEnds[2];
    const int left = keptOfRange(vertices, grid, lo, mid, kept, leftEnds);
    const int right = keptOfRange(vertices, grid, mid + 1, hi, kept, rightEnds);
    if (left == 0 || right == 0)
    {
        const int* from = left == 0 ? rightEnds : leftEnds;
        const int n = left == 0 ? right : left;
        for (int k = 0; k < n && n < 3; ++k) ends[k] = from[k];
        return n;
    }
    if (left < 3 && right < 3 && segmentOfTinyHulls(grid, leftEnds, left, rightEnds, right, ends[0], ends[1]))
        return 2;
    for (int k = 0; k < left && left < 3; ++k) kept.pushBack(leftEnds[k]);
    for (int k = 0; k < right && right < 3; ++k) kept.pushBack(rightEnds[k]);
    return 3;
}
} // namespace

hkBool hkHullBuilder::buildSmallPart(hkHullEdgePool& pool, const hkVector4* vertices, int lo, int hi,
                                     hkHullPart& part)
{
    const hkHullGridPoint* grid = pool.m_hull.m_grid;
    if (!grid) return false;
    hkInplaceArray<int, 64> ids;
    int ends[2];
    if (keptOfRange(vertices, grid, lo, hi, ids, ends) < 3 || ids.getSize() < 4 ||
        ids.getSize() > SMALL_PART_POINTS)
        return false;
    const int m = ids.getSize();
    // The points by their coordinate along the axis of the range's middle extent, points of one coordinate
    // in the sorted order: each point lies beyond every earlier one in a direction close to that axis, as
    // insertion below wants. Along x, by which the recursion splits, a range is a thin slab of the cloud
    // (a ring of a sphere's points) and each point would replace most of its slab's side; along the middle
    // axis the regions it replaces are smaller than along the longest, for every kind of cloud tried.
    hkInt32 least[3], most[3];
    for (int a = 0; a < 3; ++a) least[a] = most[a] = grid[ids[0]].m_x[a];
    for (int i = 1; i < m; ++i)
        for (int a = 0; a < 3; ++a)
        {
            least[a] = hkMath::min2(least[a], grid[ids[i]].m_x[a]);
            most[a] = hkMath::max2(most[a], grid[ids[i]].m_x[a]);
        }
    int axis = 0;
    {
        int order[3] = {0, 1, 2};
        auto extent = [&](int a) { return hkInt64(most[a]) - least[a]; };
        std::sort(order, order + 3,
                  [&](int a, int b) { return extent(a) > extent(b) || (extent(a) == extent(b) && a < b); });
        axis = order[1];
    }
    {
        // As keys of the coordinate (made unsigned) over the index, sorted without going back to the grid.
        hkInplaceArray<hkUint64, 64> keys;
        keys.setSize(m);
        for (int i = 0; i < m; ++i)
            keys[i] = (hkUint64(hkUint32(grid[ids[i]].m_x[axis]) ^ 0x80000000u) << 32) | hkUint32(ids[i]);
        std::sort(keys.begin(), keys.end());
        for (int i = 0; i < m; ++i) ids[i] = int(hkUint32(keys[i]));
    }

    // Insertion under the perturbation, where no four points lie in a plane: each point in turn replaces
    // the faces it lies above by a fan from the outline of their region. Faces are counter-clockwise seen
    // from outside, each with the faces across its three edges (edge k runs from corner k to corner k + 1);
    // a dead face's slot is taken again.
    const int maxFaces = 2 * m + 4;
    struct Face
    {
        int m_v[3];
        int m_across[3];
        int m_stamp;
        bool m_alive;
        bool m_visible;
    };
    hkInplaceArray<Face, 64> faces;
    hkInplaceArray<hkHullExact::Orientation, 64> planes;
    faces.setSize(maxFaces);
    planes.setSize(maxFaces);
    // Free slots, the search's stack, the dead faces, and per point the new faces from and to it.
    hkInplaceArray<int, 4 * 64 + 2 * 32> scratch;
    scratch.setSize(3 * maxFaces + 2 * m);
    int* const free = scratch.begin();
    int* const stack = free + maxFaces;
    int* const dead = stack + maxFaces;
    int* const startsAt = dead + maxFaces;
    int* const endsAt = startsAt + m;
    int numFaces = 0, numFree = 0;
    auto addFace = [&](int a, int b, int c)
    {
        const int f = numFree > 0 ? free[--numFree] : numFaces++;
        Face& face = faces[f];
        face.m_v[0] = a;
        face.m_v[1] = b;
        face.m_v[2] = c;
        face.m_stamp = -1;
        face.m_alive = true;
        planes[f] = hkHullExact::Orientation(grid[ids[a]], grid[ids[b]], grid[ids[c]]);
        return f;
    };
    // The edge of face f that runs from a.
    auto edgeFrom = [&](int f, int a) { return faces[f].m_v[0] == a ? 0 : (faces[f].m_v[1] == a ? 1 : 2); };
    // The first four: each face turned away from the fourth point, and linked across its edges.
    for (int k = 0; k < 4; ++k)
    {
        int t[3], n = 0;
        for (int j = 0; j < 4; ++j)
            if (j != k) t[n++] = j;
        if (hkHullExact::orientPerturbed(grid[ids[t[0]]], grid[ids[t[1]]], grid[ids[t[2]]], grid[ids[k]]) > 0)
            addFace(t[0], t[2], t[1]);
        else
            addFace(t[0], t[1], t[2]);
    }
    for (int f = 0; f < 4; ++f)
        for (int k = 0; k < 3; ++k)
        {
            const int a = faces[f].m_v[k], b = faces[f].m_v[(k + 1) % 3];
            for (int g = 0; g < 4; ++g)
                if (g != f && faces[g].m_v[edgeFrom(g, b)] == b &&
                    faces[g].m_v[(edgeFrom(g, b) + 1) % 3] == a)
                    faces[f].m_across[k] = g;
        }
    // The last point inserted and a face round it (the first face has the fourth point).
    int last = 3, around = 0;
    struct HorizonEdge
    {
        int m_from, m_to, m_outside, m_outsideEdge;
    };
    hkInplaceArray<HorizonEdge, 64> horizon;
    horizon.setSize(maxFaces);
    auto testFace = [&](int f, int i, const hkHullGridPoint& p)
    {
        faces[f].m_stamp = i;
        faces[f].m_visible = planes[f].perturbed(p) > 0;
        return faces[f].m_visible;
    };
    for (int i = 4; i < m; ++i)
    {
        const hkHullGridPoint& p = grid[ids[i]];
        // A face round the last point lies below the new one: the last point is the hull's corner
        // farthest along the order, and the new one lies beyond it. From there the faces below
        // the point are one connected region.
        int seed = -1, f = around;
        for (int guard = 0; guard < maxFaces && seed < 0; ++guard)
        {
            if (testFace(f, i, p))
                seed = f;
            else
            {
                f = faces[f].m_across[edgeFrom(f, last)];
                if (f == around) break;
            }
        }
        if (seed < 0)
        {
            // Not reached under the perturbation; every face is tested instead.
            for (int g = 0; g < numFaces && seed < 0; ++g)
                if (faces[g].m_alive && testFace(g, i, p)) seed = g;
            if (seed < 0) continue;
        }
        int numStack = 0, numDead = 0, numHorizon = 0;
        stack[numStack++] = seed;
        while (numStack > 0)
        {
            const Face& g = faces[stack[--numStack]];
            dead[numDead++] = int(&g - faces.begin());
            for (int k = 0; k < 3; ++k)
            {
                const int across = g.m_across[k];
                if (faces[across].m_stamp != i && testFace(across, i, p)) stack[numStack++] = across;
                if (faces[across].m_visible) continue;
                const int a = g.m_v[k], b = g.m_v[k == 2 ? 0 : k + 1];
                horizon[numHorizon++] = {a, b, across, edgeFrom(across, b)};
            }
        }
        for (int d = 0; d < numDead; ++d)
        {
            faces[dead[d]].m_alive = false;
            free[numFree++] = dead[d];
        }
        for (int h = 0; h < numHorizon; ++h)
        {
            const HorizonEdge& e = horizon[h];
            const int g = addFace(e.m_from, e.m_to, i);
            faces[g].m_across[0] = e.m_outside;
            faces[e.m_outside].m_across[e.m_outsideEdge] = g;
            startsAt[e.m_from] = g;
            endsAt[e.m_to] = g;
            around = g;
        }
        for (int h = 0; h < numHorizon; ++h)
        {
            Face& g = faces[startsAt[horizon[h].m_from]];
            g.m_across[1] = startsAt[horizon[h].m_to];
            g.m_across[2] = endsAt[horizon[h].m_from];
        }
        last = i;
    }

    // The half-edges: each face's cycle runs clockwise seen from outside, its half-edge 2 - k running
    // along its edge k backwards.
    int* const firstSlot = free; // the free slots are no longer needed
    int numSlots = 0;
    for (int f = 0; f < numFaces; ++f)
    {
        firstSlot[f] = numSlots;
        if (!faces[f].m_alive) continue;
        numSlots += 3;
    }
    hkInplaceArray<int, 6 * 32> slots;
    slots.setSize(numSlots);
    for (int s = 0; s < numSlots; ++s) slots[s] = pool.allocate();
    hkHullEdge* edges = pool.m_hull.m_edges.begin();
    part.m_entry = slots[0];
    part.m_numEdges = numSlots;
    part.m_low = part.m_high = slots[0];
    for (int f = 0; f < numFaces; ++f)
    {
        const Face& face = faces[f];
        if (!face.m_alive) continue;
        const int* at = &slots[firstSlot[f]];
        for (int k = 0; k < 3; ++k)
        {
            // Half-edge 2 - k runs from corner k + 1 to corner k, and the next one (3 - k) on from there.
            const int e = at[2 - k];
            const int g = face.m_across[k];
            const int twinEdge = edgeFrom(g, face.m_v[k + 1 == 3 ? 0 : k + 1]);
            edges[e].set(ids[face.m_v[k + 1 == 3 ? 0 : k + 1]], slots[firstSlot[g] + 2 - twinEdge],
                         at[(3 - k) % 3]);
        }
        for (int k = 0; k < 3; ++k)
        {
            if (edges[at[k]].m_origin < edges[part.m_low].m_origin) part.m_low = at[k];
            if (edges[at[k]].m_origin > edges[part.m_high].m_origin) part.m_high = at[k];
        }
    }
    return true;
}

void hkHullEdgePool::compact()
{
    hkArray<hkHullEdge>& edges = m_hull.m_edges;
    const int n = edges.getSize();
    hkInplaceArray<hkUint32, 256> newIndex;
    newIndex.setSize(n);
    int kept = 0;
    for (int e = 0; e < n; ++e) newIndex[e] = edges[e].m_mark & FREE ? hkUint32(-1) : hkUint32(kept++);
    for (int e = 0; e < n; ++e)
    {
        if (newIndex[e] == hkUint32(-1)) continue;
        hkHullEdge edge = edges[e];
        edge.m_twin = newIndex[edge.m_twin];
        edge.m_next = newIndex[edge.m_next];
        edge.m_mark = 0;
        edges[newIndex[e]] = edge;
    }
    edges.setSize(kept);
    m_free = -1;
}

hkBool hkHullBuilder::mergeDegenerate(hkReal /*collinearTolerance*/, const hkHullBuilder& left,
                                      const hkHullBuilder& right, hkHullBuilder& result)
{
    if (left.m_edges.getSize() >= 3 || right.m_edges.getSize() >= 3) return false;
    if (left.m_edges.isEmpty() || right.m_edges.isEmpty() || !left.m_grid) return false;
    const int lv[2] = {left.origin(0), left.getNumEdges() == 2 ? left.origin(1) : -1};
    const int rv[2] = {right.origin(0), right.getNumEdges() == 2 ? right.origin(1) : -1};
    int a, b;
    if (!segmentOfTinyHulls(left.m_grid, lv, left.getNumEdges(), rv, right.getNumEdges(), a, b)) return false;
    result.clearOver(left);
    result.initSegment(a, b);
    return true;
}

hkBool hkHullBuilder::mergeDegenerateParts(hkHullEdgePool& pool, const hkHullPart& left,
                                           const hkHullPart& right, hkHullPart& result)
{
    if (left.m_numEdges >= 3 || right.m_numEdges >= 3 || left.m_entry < 0 || right.m_entry < 0) return false;
    const hkHullBuilder& hull = pool.m_hull;
    if (!hull.m_grid) return false;
    // A point's one half-edge, or a segment's two.
    const int lv[2] = {hull.origin(left.m_entry), hull.origin(hull.twin(left.m_entry))};
    const int rv[2] = {hull.origin(right.m_entry), hull.origin(hull.twin(right.m_entry))};
    int a, b;
    if (!segmentOfTinyHulls(hull.m_grid, lv, left.m_numEdges, rv, right.m_numEdges, a, b)) return false;
    releasePart(pool, left);
    releasePart(pool, right);
    const int e0 = pool.allocate(), e1 = pool.allocate();
    pool.m_hull.m_edges[e0].set(a, e1, e1);
    pool.m_hull.m_edges[e1].set(b, e0, e0);
    result.m_entry = e0;
    result.m_numEdges = 2;
    result.m_low = a < b ? e0 : e1;
    result.m_high = a < b ? e1 : e0;
    return true;
}

int hkHullBuilder::mergeParts(const hkHullBuildTolerances& tol, hkHullEdgePool& pool, const hkHullPart& left,
                              const hkHullPart& right, hkHullPart& result)
{
    if (mergeDegenerateParts(pool, left, right, result)) return 0;
    if (wrapParts(tol, pool, left, right, result) == 0) return 0;
    // The caller keeps the left hull; validation then finds the right hull's points outside it.
    countWrapGivenUp();
    releasePart(pool, right);
    result = left;
    return 1;
}

namespace
{
// Two hulls given as builders of their own merged through a pool that result becomes: 0 when merged, 1
// when not (result then has no edges).
template<typename MERGE>
int mergeThroughPool(hkHullBuilder& left, hkHullBuilder& right, hkHullBuilder& result, MERGE merge)
{
    result.clearOver(left);
    hkHullEdgePool pool(result);
    const hkHullPart l = addToPool(pool, left), r = addToPool(pool, right);
    hkHullPart merged;
    if (l.m_entry < 0 || r.m_entry < 0 || merge(pool, l, r, merged) != 0)
    {
        result.m_edges.clear();
        return 1;
    }
    pool.compact();
    return 0;
}
} // namespace

int hkHullBuilder::mergeHulls(const hkHullBuildTolerances& tol, hkHullBuilder& left, hkHullBuilder& right,
                              hkHullBuilder& result)
{
    return mergeThroughPool(left, right, result,
                            [&](hkHullEdgePool& pool, const hkHullPart& l, const hkHullPart& r,
                                hkHullPart& merged) { return mergeParts(tol, pool, l, r, merged); });
}

int hkHullBuilder::wrapMerge(const hkHullBuildTolerances& tol, hkHullBuilder& left, hkHullBuilder& right,
                             hkHullBuilder& result)
{
    return mergeThroughPool(left, right, result,
                            [&](hkHullEdgePool& pool, const hkHullPart& l, const hkHullPart& r,
                                hkHullPart& merged) { return wrapParts(tol, pool, l, r, merged); });
}
