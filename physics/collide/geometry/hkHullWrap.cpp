// The wrap merge of two neighbouring hulls. Starting from a bridge between the hulls whose plane supports
// both, the plane pivots about the current bridge and one end steps to the neighbour the plane meets
// first, so that a band of triangles wraps around both hulls until the bridges repeat. Nearly equal turns
// are followed as alternative branches of a best-first frontier. The faces hidden behind the band are cut
// away and the rest of both hulls is joined to the band. The merge gives up (and the caller builds the
// joint hull instead) when no supporting bridge is found, the bridges do not close a loop that splits
// both hulls cleanly within the step limit, or the joined surface is not convex and closed: flat sheets,
// whose outline a fold test cannot judge, always go that way.
#include <cmath>

#include "physics/base/container/hkSort.h"
#include "physics/collide/geometry/hkGeometryUtil.h"
#include "physics/collide/geometry/hkHullBuilder.h"
#include "physics/collide/util/hkpSortOperations.h"

namespace
{
const hkReal UNREACHABLE_KEY = 1.70141e38f;
const hkReal PREVIOUS_VERTEX_KEY = 4.0f;
// Widest frontier the search follows; the lowest keys are kept.
const int MAX_FRONTIER = 64;
// Two bridges with the same ends and previous vertex: the one with the larger accumulated key stays.
const bool KEEP_LARGER_KEY = true;

// Edge mark bits of the side validation beside the region marks 1 (kept), 2 (kept loop edge), 3 (hidden).
const hkUint16 REGION = 3;
const hkUint16 ON_LOOP = 8;
const hkUint16 VISITED = 16;

bool lessKey(const hkHullBridge& a, const hkHullBridge& b)
{
    return a.m_key < b.m_key;
}

typedef hkGeometryUtil::Pair Candidate;

int edgeOf(const hkHullBuilder& hull, const Candidate& c)
{
    return int(static_cast<const hkHullEdge*>(c.m_pointer) - hull.m_edges.begin());
}

// The outward normal of the band triangle made by the step from the parent's ends to x.
hkVector4 bandNormal(const hkVector4& parentLeft, const hkVector4& parentRight, const hkVector4& x,
                     const hkVector4& fallback)
{
    // The usual case without normalising the sides first: the cross product of the raw sides against
    // the product of their lengths is the same sine test.
    hkVector4 re, rf, n;
    re.setSub4(parentRight, parentLeft);
    rf.setSub4(x, parentLeft);
    re.zeroW();
    rf.zeroW();
    n.setCross(re, rf);
    if (n.lengthSquared3() >= 1e-6f * re.lengthSquared3() * rf.lengthSquared3())
    {
        n.normalize3();
        return n;
    }
    const hkVector4 e = hkHullBuilder::unitDifference(parentRight, parentLeft);
    hkVector4 f = hkHullBuilder::unitDifference(x, parentLeft);
    n.setCross(e, f);
    if (n.lengthSquared3() < 1e-6f)
    {
        f = hkHullBuilder::unitDifference(x, parentRight);
        n.setCross(e, f);
        if (n.lengthSquared3() < 1e-6f)
        {
            hkVector4 d, s;
            d.setSub4(e, f);
            s.setAdd4(f, e);
            if (d.lengthSquared3() < 1e-6f || s.lengthSquared3() < 1e-6f) return fallback;
            d.normalize3();
            s.normalize3();
            n.setCross(d, s);
        }
    }
    n.zeroW();
    n.normalize3();
    return n;
}

} // namespace

namespace
{
// The turning key with m = unit((l - r) x n) given.
hkReal turningKeyAbout(const hkHullBuildTolerances& tol, const hkVector4& candidate, const hkVector4& n,
                       const hkVector4& m, const hkVector4& l)
{
    // Scalar arithmetic: the candidates of a fan are independent and pipeline better this way.
    const hkReal dx = candidate(0) - l(0), dy = candidate(1) - l(1), dz = candidate(2) - l(2);
    const hkReal lengthSq = dx * dx + dy * dy + dz * dz;
    if (lengthSq < tol.m_collinearTolerance) return 0.0f;
    const hkReal inv = 1.0f / hkMath::sqrt(lengthSq);
    const hkReal a = -(n(0) * dx + n(1) * dy + n(2) * dz) * inv;
    const hkReal b = (m(0) * dx + m(1) * dy + m(2) * dz) * inv;
    if (a * a + b * b < tol.m_collinearTolerance) return UNREACHABLE_KEY;
    hkReal k;
    if (hkMath::fabs(a) < 1e-6f && hkMath::fabs(b) < 1e-7f)
        k = b < 0.0f ? 4.0f : 0.0f;
    else if (hkMath::fabs(b) < hkMath::fabs(a))
        k = 2.0f - b / a + (a < -1e-6f ? 4.0f : 0.0f);
    else
    {
        if (b < -0.999999f && hkMath::fabs(a) < 1e-6f)
            k = 4.0f;
        else
            k = a / b + (b < -1e-6f ? 4.0f : 0.0f);
        if (hkMath::fabs(k) < tol.m_turnTolerance)
            k = 0.0f;
        else if (b > 1e-6f && hkMath::fabs(a) < 1e-7f)
            k += 8.0f;
    }
    if (k < -tol.m_turnTolerance) k += 8.0f;
    if (k > 8.0f) k = 0.0f;
    return k;
}

hkVector4 turnDirection(const hkVector4& n, const hkVector4& l, const hkVector4& r)
{
    hkVector4 lr, m;
    lr.setSub4(l, r);
    lr.zeroW();
    m.setCross(lr, n);
    m.normalize3();
    return m;
}
} // namespace

hkReal hkHullBuilder::turningKey(const hkHullBuildTolerances& tol, const hkVector4& candidate,
                                 const hkVector4& n, const hkVector4& l, const hkVector4& r)
{
    return turningKeyAbout(tol, candidate, n, turnDirection(n, l, r), l);
}

namespace
{
// Every half-edge leaving the end of startEdge, keyed by the turn to its far vertex, sorted by key.
void collectCandidates(const hkHullBuildTolerances& tol, const hkHullBuilder& hull, int startEdge,
                       int previous, const hkVector4& n, const hkVector4& m, const hkVector4& l,
                       hkArray<Candidate>& out)
{
    out.clear();
    int x = startEdge;
    int guard = hull.getNumEdges() + 1;
    do
    {
        const int far = hull.origin(hull.twin(x));
        if (far != hull.origin(x))
        {
            Candidate& c = out.expandOne();
            c.m_pointer = &hull.m_edges[x];
            c.m_key =
                far == previous ? PREVIOUS_VERTEX_KEY : turningKeyAbout(tol, hull.m_vertices[far], n, m, l);
        }
        x = hull.next(hull.twin(x));
    } while (x != startEdge && --guard > 0);
    // Fans are short: insertion sort, the general sort beyond.
    const int count = out.getSize();
    if (count > 16)
        hkGeometryUtil::sortPairs(out.begin(), 0, count - 1);
    else
        for (int i = 1; i < count; ++i)
        {
            const Candidate c = out[i];
            int j = i;
            for (; j > 0 && out[j - 1].m_key > c.m_key; --j) out[j] = out[j - 1];
            out[j] = c;
        }
}

// Of candidates that turn the plane equally (they lie in one plane with the bridge), the one next to the
// bridge end along the outline of that plane: every other lies on the bridge's side of the line from the
// end to it. Collinear ones give the nearer.
int breakTie(const hkHullBuilder& hull, const Candidate* tied, int count, const hkVector4& end,
             const hkVector4& otherEnd, const hkVector4& l, const hkVector4& r, const hkVector4& n)
{
    const hkVector4* p = hull.m_vertices;
    auto far = [&](int i) -> const hkVector4& { return p[hull.origin(hull.twin(edgeOf(hull, tied[i])))]; };
    // The plane of the tie, outward: the sum of the band normals the candidates would give.
    hkVector4 planeNormal;
    planeNormal.setZero4();
    for (int i = 0; i < count; ++i)
    {
        hkVector4 c = hkHullBuilder::crossAbout(r, far(i), l);
        c.normalize3();
        planeNormal.add4(c);
    }
    if (planeNormal.lengthSquared3() < 1e-6f) planeNormal = n;
    planeNormal.zeroW();
    planeNormal.normalize3();
    int best = 0;
    for (int i = 1; i < count; ++i)
    {
        const hkReal side = hkHullBuilder::crossAbout(far(best), far(i), end).dot3(planeNormal);
        const hkReal otherSide = hkHullBuilder::crossAbout(far(best), otherEnd, end).dot3(planeNormal);
        // Collinear with the end and the best so far: a sine below 1e-6.
        const hkReal lengths = far(best).distanceToSquared3(end) * far(i).distanceToSquared3(end);
        if (side * side <= 1e-12f * lengths)
        {
            if (far(i).distanceToSquared3(end) < far(best).distanceToSquared3(end)) best = i;
        }
        else if ((side > 0.0f) != (otherSide > 0.0f))
            best = i;
    }
    return best;
}

// Several leading candidates of one hull within the flatness tolerance: the list becomes the one that
// breakTie puts first, carrying the smallest key.
void filterCandidates(const hkHullBuildTolerances& tol, const hkHullBuilder& hull, hkArray<Candidate>& list,
                      const hkVector4& end, const hkVector4& otherEnd, const hkVector4& l, const hkVector4& r,
                      const hkVector4& n)
{
    if (list.getSize() < 2 || list[1].m_key - list[0].m_key > tol.m_flatnessTolerance) return;
    int tied = 2;
    while (tied < list.getSize() && list[tied].m_key - list[0].m_key <= tol.m_flatnessTolerance) ++tied;
    const int winner = breakTie(hull, list.begin(), tied, end, otherEnd, l, r, n);
    Candidate c = list[winner];
    c.m_key = list[0].m_key;
    list.setSize(1);
    list[0] = c;
}
// One candidate on each side, turning equally: the better shaped band triangle goes first (its key is
// halved).
void resolveSideTie(const hkHullBuildTolerances& tol, const hkHullBuilder& left, const hkHullBuilder& right,
                    hkArray<Candidate>& leftList, hkArray<Candidate>& rightList, const hkVector4& l,
                    const hkVector4& r)
{
    if (leftList.getSize() != 1 || rightList.getSize() != 1 ||
        hkMath::fabs(leftList[0].m_key - rightList[0].m_key) > tol.m_flatnessTolerance)
        return;
    const hkVector4& cl = left.m_vertices[left.origin(left.twin(edgeOf(left, leftList[0])))];
    const hkVector4& cr = right.m_vertices[right.origin(right.twin(edgeOf(right, rightList[0])))];
    if (hkHullBuilder::cornerQuality(l, r, cl) >= hkHullBuilder::cornerQuality(l, r, cr))
        leftList[0].m_key *= 0.5f;
    else
        rightList[0].m_key *= 0.5f;
}
// Whether both hulls lie in the plane of the first bridge (within 1e-5 of their extent): a flat sheet,
// which the merge leaves to the joint hull without searching.
bool isFlatUnion(const hkHullBuilder& left, const hkHullBuilder& right, const hkVector4& n,
                 const hkVector4& a)
{
    hkReal deepest = 0.0f;
    hkVector4 lo = a, hi = a;
    for (const hkHullBuilder* h : {&left, &right})
        for (int e = 0; e < h->getNumEdges(); ++e)
        {
            const hkVector4& p = h->vertexOf(e);
            hkVector4 d;
            d.setSub4(p, a);
            deepest = hkMath::min2(deepest, n.dot3(d));
            lo.setMin4(lo, p);
            hi.setMax4(hi, p);
        }
    hkVector4 span;
    span.setSub4(hi, lo);
    return -deepest <= 1e-5f * hkMath::max2(span(0), hkMath::max2(span(1), span(2)));
}
} // namespace

void hkHullBuilder::perpendicularOf(const hkVector4& a, const hkVector4& b, hkVector4& out)
{
    hkVector4 d;
    d.setSub4(a, b);
    d.zeroW();
    // d x (1, 0, 0) when d leaves the x axis far enough for that to be a direction at all.
    if (hkMath::fabs(d(0)) > 1e-6f && hkMath::fabs(d(1)) < 1e-6f &&
        d(2) * d(2) + d(1) * d(1) >= 1.1920929e-7f * d.lengthSquared3())
    {
        out.set(0.0f, d(2), -d(1), 0.0f);
        out.normalize3();
        return;
    }
    d.normalize3();
    out.set(-d(2), 0.0f, d(0), 0.0f);
    if (out.lengthSquared3() < 1.1920929e-7f) out.set(d(1), -d(0), 0.0f, 0.0f);
    out.normalize3();
}

hkBool hkHullBuilder::findInitialBridge(const hkHullBuilder& left, const hkHullBuilder& right,
                                        hkHullBridge& bridgeOut, hkVector4& normalOut)
{
    bridgeOut.m_left = 0;
    bridgeOut.m_right = 0;
    bridgeOut.m_parent = -1;
    bridgeOut.m_previous = NO_VERTEX;
    bridgeOut.m_spare = 0;
    bridgeOut.m_key = 0.0f;
    hkVector4 a = left.vertexOf(0), b = right.vertexOf(0);
    perpendicularOf(a, b, normalOut);
    const int sweeps = 2 * (left.getNumEdges() + right.getNumEdges());
    for (int s = 0; s < sweeps; ++s)
    {
        bool moved = false;
        for (int e = left.getNumEdges() - 1; e >= 0; --e)
        {
            hkVector4 d;
            d.setSub4(left.vertexOf(e), a);
            if (normalOut.dot3(d) > 1e-7f)
            {
                bridgeOut.m_left = hkUint16(e);
                a = left.vertexOf(e);
                perpendicularOf(a, b, normalOut);
                moved = true;
            }
        }
        for (int e = right.getNumEdges() - 1; e >= 0; --e)
        {
            hkVector4 d;
            d.setSub4(right.vertexOf(e), b);
            if (normalOut.dot3(d) > 1e-7f)
            {
                bridgeOut.m_right = hkUint16(e);
                b = right.vertexOf(e);
                perpendicularOf(a, b, normalOut);
                moved = true;
            }
        }
        if (!moved) return normalOut.lengthSquared3() > 0.5f;
    }
    return false;
}

hkBool hkHullBuilder::collectLoopVertices(hkHullBuilder& hull, const hkUint16* starts, int numStarts,
                                          int mark)
{
    hkArray<hkHullEdge>& edges = hull.m_edges;
    const int other = mark == 1 ? 3 : 1;
    hkInplaceArray<hkUint16, 128> stack;
    for (int i = 0; i < numStarts; ++i) stack.pushBack(starts[i]);
    while (!stack.isEmpty())
    {
        const int y = stack.back();
        stack.popBack();
        if (edges[y].m_mark & VISITED) continue;
        int x = y;
        int guard = edges.getSize() + 1;
        do
        {
            hkHullEdge& ex = edges[x];
            const int region = ex.m_mark & REGION;
            if (region == 0)
                ex.m_mark = hkUint16(ex.m_mark | mark);
            else if (region == other)
                return false;
            ex.m_mark |= VISITED;
            const hkHullEdge& et = edges[ex.m_twin];
            const int twinRegion = et.m_mark & REGION;
            if (twinRegion == 0)
                stack.pushBack(ex.m_twin);
            else if (twinRegion == other && !(ex.m_mark & ON_LOOP))
                return false; // the regions meet away from the loop
            x = ex.m_next;
        } while (x != y && --guard > 0);
    }
    return true;
}

hkBool hkHullBuilder::validateWrapSide(hkHullBuilder& hull, const hkUint16* cutEdges, int numCut)
{
    hkArray<hkHullEdge>& edges = hull.m_edges;
    for (int e = 0; e < edges.getSize(); ++e) edges[e].m_mark = 0;
    if (numCut == 0) return true;
    for (int i = 0; i < numCut; ++i)
    {
        hkHullEdge& c = edges[cutEdges[i]];
        if ((c.m_mark & REGION) == 3) return false; // the loop crosses an edge twice
        c.m_mark = 3 | ON_LOOP;
    }
    hkInplaceArray<hkUint16, 64> kept;
    for (int i = 0; i < numCut; ++i)
    {
        hkHullEdge& t = edges[edges[cutEdges[i]].m_twin];
        const int region = t.m_mark & REGION;
        if (region == 0)
        {
            t.m_mark = 1 | ON_LOOP;
            kept.pushBack(edges[cutEdges[i]].m_twin);
        }
        else if (region == 3)
            t.m_mark = 2 | ON_LOOP;
        else if (region == 1)
            return false;
    }
    if (!collectLoopVertices(hull, kept.begin(), kept.getSize(), 1)) return false;
    if (!collectLoopVertices(hull, cutEdges, numCut, 3)) return false;
    const bool onlyLoopEdgesKept = kept.isEmpty();
    for (int e = 0; e < edges.getSize(); ++e)
    {
        if (edges[e].m_mark & REGION) continue;
        if (!onlyLoopEdgesKept) return false; // a part that neither region reached
        edges[e].m_mark |= 3;
    }
    return true;
}

int hkHullBuilder::markHiddenEdges(const hkHullBuilder& hull, hkUint16* table, hkHullBuilder& result)
{
    const int numEdges = hull.getNumEdges();
    auto isKept = [&](int e)
    {
        const int region = hull.m_edges[e].m_mark & REGION;
        return region == 1 || region == 2;
    };
    const int base = result.getNumEdges();
    int count = base;
    for (int e = 0; e < numEdges; ++e)
    {
        const int n = hull.next(e), nn = hull.next(n);
        // Kept: a triangle face all of whose edges lie in the kept region.
        table[e] = (isKept(e) && isKept(n) && isKept(nn) && hull.next(nn) == e && n != e)
                       ? hkUint16(count++)
                       : hkUint16(NO_VERTEX);
    }
    if (count > MAX_INDEX) return -1;
    result.m_edges.setSize(count);
    for (int e = 0; e < numEdges; ++e)
    {
        if (table[e] == NO_VERTEX) continue;
        hkHullEdge& c = result.m_edges[table[e]];
        c.m_origin = hull.m_edges[e].m_origin;
        c.m_next = table[hull.next(e)];
        c.m_twin = table[hull.twin(e)]; // none yet across a loop edge: the band's edge comes later
        c.m_mark = 0;
    }
    return count - base;
}

hkBool hkHullBuilder::stitchMerge(hkHullBuilder& left, hkHullBuilder& right, const hkHullBandStep* band,
                                  int numBand, hkHullBuilder& result)
{
    result.m_edges.clear();
    result.m_vertices = left.m_vertices;
    hkHullBuilder* hulls[2] = {&left, &right};
    // Old-to-new edge tables of both hulls, and for each hull edge the band edge along it.
    hkInplaceArray<hkUint16, 256> tables[2], bandAlong[2];
    for (int side = 0; side < 2; ++side)
    {
        tables[side].setSize(hulls[side]->getNumEdges());
        bandAlong[side].setSize(hulls[side]->getNumEdges(), hkUint16(NO_VERTEX));
        if (markHiddenEdges(*hulls[side], tables[side].begin(), result) < 0) return false;
    }
    const int base = result.getNumEdges();
    if (base + 3 * numBand > MAX_INDEX) return false;
    result.m_edges.setSize(base + 3 * numBand);
    // Band triangle k: slot 0 runs along the hull edge the step crossed, slot 1 is the step's bridge from
    // left to right, slot 2 the parent bridge from right to left; the cycle runs clockwise from outside.
    for (int k = 0; k < numBand; ++k)
    {
        const hkHullBandStep& st = band[k];
        const int h = base + 3 * k;
        hkHullEdge* e = &result.m_edges[h];
        if (st.m_side == 0)
        {
            e[0].set(st.m_parentLeft, NO_VERTEX, h + 1);  // parent left -> new left
            e[1].set(st.m_vertex, NO_VERTEX, h + 2);      // new left -> parent right
            e[2].set(st.m_parentRight, NO_VERTEX, h + 0); // parent right -> parent left
        }
        else
        {
            e[0].set(st.m_vertex, NO_VERTEX, h + 2);      // new right -> parent right
            e[1].set(st.m_parentLeft, NO_VERTEX, h + 0);  // parent left -> new right
            e[2].set(st.m_parentRight, NO_VERTEX, h + 1); // parent right -> parent left
        }
        e[0].m_mark = e[1].m_mark = e[2].m_mark = 0;
        bandAlong[st.m_side][st.m_cutEdge] = hkUint16(h);
    }
    for (int k = 0; k < numBand; ++k)
    {
        const hkHullBandStep& st = band[k];
        const int h = base + 3 * k;
        // Consecutive band triangles share their bridge; the last closes onto the first.
        const int following = base + 3 * ((k + 1) % numBand);
        result.m_edges[h + 2].m_twin = hkUint16(following + 1);
        result.m_edges[following + 1].m_twin = hkUint16(h + 2);
        const int keptTwin = hulls[st.m_side]->twin(st.m_cutEdge);
        int other = tables[st.m_side][keptTwin];
        // A hull edge cut from both sides (a segment) joins two band triangles.
        if (other == NO_VERTEX) other = bandAlong[st.m_side][keptTwin];
        if (other == NO_VERTEX) return false;
        result.m_edges[h].m_twin = hkUint16(other);
        result.m_edges[other].m_twin = hkUint16(h);
    }
    for (int e = 0; e < base; ++e)
        if (result.m_edges[e].m_twin == NO_VERTEX || result.m_edges[e].m_next == NO_VERTEX) return false;
    // The kept faces were consistent in their hulls and stay connected to the band through their
    // regions; the links to check are those of the band.
    const hkArray<hkHullEdge>& edges = result.m_edges;
    for (int e = base; e < edges.getSize(); ++e)
    {
        const int t = edges[e].m_twin;
        if (edges[t].m_twin != e || edges[edges[t].m_next].m_origin != edges[e].m_origin ||
            edges[edges[e].m_next].m_origin != edges[t].m_origin)
            return false;
    }
    return true;
}

hkBool hkHullBuilder::isConvexSurface(hkReal collinearTolerance, int firstEdge) const
{
    const int numEdges = m_edges.getSize();
    if (numEdges < 6 || numEdges % 3 != 0 || firstEdge >= numEdges) return false;
    hkVector4 lo = vertexOf(firstEdge), hi = vertexOf(firstEdge);
    for (int e = firstEdge + 1; e < numEdges; ++e)
    {
        lo.setMin4(lo, vertexOf(e));
        hi.setMax4(hi, vertexOf(e));
    }
    hkVector4 span;
    span.setSub4(hi, lo);
    const double eps = 1e-5 * double(hkMath::max2(span(0), hkMath::max2(span(1), span(2))));
    for (int e = firstEdge; e < numEdges; ++e)
    {
        const int n = next(e), nn = next(n);
        if (e < n && e < nn)
        {
            // The corner test of the plane builder: a face it would drop is a sliver.
            const hkVector4 u = unitDifference(vertexOf(e), vertexOf(n));
            const hkVector4 w = unitDifference(vertexOf(nn), vertexOf(n));
            hkVector4 c;
            c.setCross(u, w);
            if (c.lengthSquared3() < collinearTolerance) return false;
        }
        const int t = twin(e);
        if (t < e && t >= firstEdge) continue;
        // The vertex across the edge lies below this face's plane (within eps).
        const hkVector4& a = vertexOf(e);
        const hkVector4& b = vertexOf(nn);
        const hkVector4& cc = vertexOf(n);
        const hkVector4& q = vertexOf(next(next(t)));
        const double bx = b(0) - a(0), by = b(1) - a(1), bz = b(2) - a(2);
        const double cx = cc(0) - a(0), cy = cc(1) - a(1), cz = cc(2) - a(2);
        const double nx = by * cz - bz * cy, ny = bz * cx - bx * cz, nz = bx * cy - by * cx;
        const double dist = nx * (q(0) - a(0)) + ny * (q(1) - a(1)) + nz * (q(2) - a(2));
        const double nl = std::sqrt(nx * nx + ny * ny + nz * nz);
        if (dist > eps * nl) return false;
        if (dist > -eps * nl)
        {
            // In this face's plane: a face folded back onto it (a flat sheet, whose outline this test
            // cannot judge) is left to the joint hull.
            const double qx = q(0) - a(0), qy = q(1) - a(1), qz = q(2) - a(2);
            // The twin face runs the edge the other way: its normal is (c - a) x (q - a).
            const double mx = cy * qz - cz * qy, my = cz * qx - cx * qz, mz = cx * qy - cy * qx;
            if (nx * mx + ny * my + nz * mz < 0.0) return false;
        }
    }
    // One sphere-like surface: V - E + F = 2 over the vertices the edges use.
    int lowest = MAX_INDEX, highest = 0;
    for (int e = 0; e < numEdges; ++e)
    {
        lowest = hkMath::min2(lowest, origin(e));
        highest = hkMath::max2(highest, origin(e));
    }
    hkInplaceArray<hkUint8, 512> used;
    used.setSize(highest - lowest + 1, 0);
    int numVertices = 0;
    for (int e = 0; e < numEdges; ++e)
    {
        hkUint8& u = used[origin(e) - lowest];
        numVertices += u ? 0 : 1;
        u = 1;
    }
    return numVertices - numEdges / 2 + numEdges / 3 == 2;
}

int hkHullBuilder::wrapMerge(const hkHullBuildTolerances& tol, hkHullBuilder& left, hkHullBuilder& right,
                             hkHullBuilder& result)
{
    result.m_edges.clear();
    result.m_vertices = left.m_vertices;
    if (left.m_edges.isEmpty() || right.m_edges.isEmpty()) return 1;
    hkHullBridge first;
    hkVector4 initialNormal;
    if (!findInitialBridge(left, right, first, initialNormal)) return 1;
    if (isFlatUnion(left, right, initialNormal, left.vertexOf(first.m_left))) return 1;

    const int numLeft = left.getNumEdges(), numRight = right.getNumEdges();
    const int stepLimit = 3 * (numLeft + numRight + 2);
    hkReal tau = tol.m_frontierTolerance;
    int threshold = numLeft + numRight + 2;

    // Every bridge of the search; each step's frontier is a range of it.
    hkInplaceArray<hkHullBridge, 256> pool;
    pool.pushBack(first);
    int frontierBegin = 0, frontierEnd = 1;
    // The bridges by their state (ends and previous vertex): hash buckets chained through the pool.
    int hashSize = 64;
    while (hashSize < 2 * (numLeft + numRight)) hashSize *= 2;
    hkInplaceArray<int, 256> bucket;
    bucket.setSize(hashSize, -1);
    hkInplaceArray<int, 256> chain;
    chain.pushBack(-1);
    auto hashOf = [hashSize](const hkHullBridge& b)
    {
        const hkUint32 h = (hkUint32(b.m_left) * 0x9E3779B1u) ^ (hkUint32(b.m_right) * 0x85EBCA77u) ^
                           (hkUint32(b.m_previous) * 0xC2B2AE3Du);
        return int((h ^ (h >> 16)) & hkUint32(hashSize - 1));
    };
    bucket[hashOf(first)] = 0;
    hkInplaceArray<Candidate, 16> leftList, rightList;
    hkInplaceArray<hkUint16, 64> leftCut, rightCut;
    hkInplaceArray<hkHullBandStep, 64> band;
    hkVector4 lastNormal = initialNormal;

    for (int step = 0; step < stepLimit; ++step)
    {
        if (step > threshold)
        {
            tau *= 1.1f;
            if (tau > 1.0f) ++threshold;
        }
        const int newBegin = pool.getSize();
        for (int i = frontierBegin; i < frontierEnd; ++i)
        {
            const hkHullBridge b = pool[i];
            const hkVector4& l = left.vertexOf(b.m_left);
            const hkVector4& r = right.vertexOf(b.m_right);
            hkVector4 n = initialNormal;
            if (b.m_parent >= 0)
            {
                const hkHullBridge& p = pool[b.m_parent];
                const bool leftMoved = left.origin(p.m_left) != left.origin(b.m_left);
                n = bandNormal(left.vertexOf(p.m_left), right.vertexOf(p.m_right), leftMoved ? l : r,
                               lastNormal);
            }
            lastNormal = n;

            const hkVector4 m = turnDirection(n, l, r);
            collectCandidates(tol, left, b.m_left, b.m_previous, n, m, l, leftList);
            collectCandidates(tol, right, b.m_right, b.m_previous, n, m, l, rightList);
            filterCandidates(tol, left, leftList, l, r, l, r, n);
            filterCandidates(tol, right, rightList, r, l, l, r, n);
            resolveSideTie(tol, left, right, leftList, rightList, l, r);

            // extendFrontier: every candidate within tau of the smallest turn gives a bridge.
            hkReal kmin = UNREACHABLE_KEY;
            if (!leftList.isEmpty()) kmin = leftList[0].m_key;
            if (!rightList.isEmpty()) kmin = hkMath::min2(kmin, rightList[0].m_key);
            if (kmin >= UNREACHABLE_KEY) continue;
            for (int side = 0; side < 2; ++side)
            {
                const hkArray<Candidate>& list = side == 0 ? leftList : rightList;
                const hkHullBuilder& hull = side == 0 ? left : right;
                for (int c = 0; c < list.getSize(); ++c)
                {
                    const hkReal excess = list[c].m_key - kmin;
                    if (excess > tau) break;
                    hkHullBridge nb;
                    const int edge = hull.twin(edgeOf(hull, list[c]));
                    nb.m_left = side == 0 ? hkUint16(edge) : b.m_left;
                    nb.m_right = side == 0 ? b.m_right : hkUint16(edge);
                    nb.m_previous = hkUint16(side == 0 ? left.origin(b.m_left) : right.origin(b.m_right));
                    nb.m_spare = 0;
                    nb.m_parent = i;
                    nb.m_key = b.m_key + excess;
                    int twinAt = -1;
                    for (int k = newBegin; k < pool.getSize() && twinAt < 0; ++k)
                        if (pool[k].m_left == nb.m_left && pool[k].m_right == nb.m_right &&
                            pool[k].m_previous == nb.m_previous)
                            twinAt = k;
                    if (twinAt < 0)
                        pool.pushBack(nb);
                    else if (KEEP_LARGER_KEY ? nb.m_key > pool[twinAt].m_key : nb.m_key < pool[twinAt].m_key)
                        pool[twinAt] = nb;
                }
            }
        }
        const int newEnd = pool.getSize();
        if (newEnd == newBegin) return 1;
        sortOperations(pool.begin(), newBegin, newEnd - 1, lessKey);
        if (newEnd - newBegin > MAX_FRONTIER) pool.setSize(newBegin + MAX_FRONTIER);
        frontierBegin = newBegin;
        frontierEnd = pool.getSize();

        // findClosedWrap: a bridge that repeats one of its ancestors closes the chain between them.
        for (int i = frontierBegin; i < frontierEnd; ++i)
        {
            const hkHullBridge& b = pool[i];
            const int h = hashOf(b);
            int a = bucket[h];
            for (; a >= 0; a = chain[a])
            {
                if (!(pool[a].m_left == b.m_left && pool[a].m_right == b.m_right &&
                      pool[a].m_previous == b.m_previous))
                    continue;
                int c = b.m_parent; // parents always lie before their children in the pool
                while (c > a) c = pool[c].m_parent;
                if (c == a) break;
            }
            chain.pushBack(bucket[h]);
            bucket[h] = i;
            if (a < 0) continue;
            leftCut.clear();
            rightCut.clear();
            band.clear();
            for (int c = i; c != a; c = pool[c].m_parent)
            {
                const hkHullBridge& cb = pool[c];
                const hkHullBridge& pb = pool[cb.m_parent];
                hkHullBandStep& st = band.expandOne();
                st.m_parentLeft = hkUint16(left.origin(pb.m_left));
                st.m_parentRight = hkUint16(right.origin(pb.m_right));
                if (left.origin(cb.m_left) != st.m_parentLeft)
                {
                    st.m_side = 0;
                    st.m_vertex = hkUint16(left.origin(cb.m_left));
                    st.m_cutEdge = hkUint16(left.twin(cb.m_left));
                    leftCut.pushBack(st.m_cutEdge);
                }
                else
                {
                    st.m_side = 1;
                    st.m_vertex = hkUint16(right.origin(cb.m_right));
                    st.m_cutEdge = cb.m_right;
                    rightCut.pushBack(st.m_cutEdge);
                }
            }
            if (!validateWrapSide(left, leftCut.begin(), leftCut.getSize()) ||
                !validateWrapSide(right, rightCut.begin(), rightCut.getSize()))
                continue;
            if (stitchMerge(left, right, band.begin(), band.getSize(), result) &&
                result.isConvexSurface(tol.m_collinearTolerance, result.getNumEdges() - 3 * band.getSize()))
                return 0;
            result.m_edges.clear();
            return 1;
        }
    }
    return 1;
}
