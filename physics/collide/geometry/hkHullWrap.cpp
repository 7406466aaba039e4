// The wrap merge of two neighbouring hulls. Starting from a bridge between the hulls whose plane supports
// both, the plane pivots about the current bridge and one end steps to the neighbour the plane meets
// first, so that a band of triangles wraps around both hulls until the bridges repeat. The faces hidden
// behind the band are cut away and the rest of both hulls is joined to the band.
//
// Every decision is an exact orientation test on the grid points, with ties (points on one plane with the
// bridge) decided by the perturbation of hkHullExact::orientPerturbed: the two hulls are then hulls of a
// point set in general position, where the plane turning about a bridge meets exactly one vertex first and
// the band closes after visiting each bridge once. Which neighbour of a bridge end the plane meets first is
// found by comparing the neighbours two at a time: every neighbour lies below the plane the wrap turns
// from, less than half a turn away from it about the bridge, so that "met before" orders them, and one
// test (does the other lie above the plane through the bridge and the best so far?) compares two.
//
// What a search with tolerant keys needed as safety nets, this one does not:
// - each step takes exactly one bridge, so the wrap is a chain of bridges;
// - a closed wrap takes at most as many steps as both hulls have edges, plus two, so the step limit (three
//   times that) is reached only when something is broken, and the merge then gives up at once;
// - hulls in one plane need no gate of their own: under the perturbation they are thin solids like any
//   other, and the passes after the recursion drop the vertices that are no corners;
// - the merged hull needs no convexity check of its own: validation checks the finished hull against every
//   input point, and the retry ladder's last rung builds it by insertion should a merge ever give up or go
//   wrong (counted in hkHullBuildStats; no cloud of the tests or the benchmark needs it).
#include <cmath>

#include "physics/collide/geometry/hkHullBuilder.h"
#include "physics/collide/geometry/hkHullExact.h"

namespace
{
const hkReal UNREACHABLE_KEY = 1.70141e38f;

// Edge mark bits of the side validation beside the region marks 1 (kept), 2 (kept loop edge), 3 (hidden).
const hkUint32 REGION = 3;
const hkUint32 ON_LOOP = 8;
const hkUint32 VISITED = 16;

// Grid coordinates in units of the grid's span (the input's extent).
const double kToUnit = 1.0 / (2.0 * hkHullExact::GRID_HALF_RANGE);

template<typename Real>
void normalize3(Real* v)
{
    const Real lengthSq = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
    if (!(lengthSq > Real(0))) return;
    const Real inv = Real(1) / std::sqrt(lengthSq);
    for (int k = 0; k < 3; ++k) v[k] *= inv;
}

template<typename Real>
void cross3(const Real* a, const Real* b, Real* out)
{
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

// The turning key with m = unit((l - r) x n) given.
template<typename Real>
Real turningKeyAbout(const hkHullBuildTolerances& tol, const Real* candidate, const Real* n, const Real* m,
                     const Real* l)
{
    const Real dx = candidate[0] - l[0], dy = candidate[1] - l[1], dz = candidate[2] - l[2];
    const Real lengthSq = dx * dx + dy * dy + dz * dz;
    if (lengthSq < Real(tol.m_collinearTolerance) || !(lengthSq > Real(0))) return 0.0f;
    const Real inv = Real(1) / std::sqrt(lengthSq);
    const Real a = -(n[0] * dx + n[1] * dy + n[2] * dz) * inv;
    const Real b = (m[0] * dx + m[1] * dy + m[2] * dz) * inv;
    if (a * a + b * b < Real(tol.m_collinearTolerance) || !(a * a + b * b > Real(0))) return UNREACHABLE_KEY;
    const Real turnTolerance = Real(tol.m_turnTolerance);
    Real k;
    if (std::fabs(a) < Real(1e-6) && std::fabs(b) < Real(1e-7))
        k = b < 0 ? 4 : 0;
    else if (std::fabs(b) < std::fabs(a))
        k = 2 - b / a + (a < Real(-1e-6) ? 4 : 0);
    else
    {
        if (b < Real(-0.999999) && std::fabs(a) < Real(1e-6))
            k = 4;
        else
            k = a / b + (b < Real(-1e-6) ? 4 : 0);
        if (std::fabs(k) < turnTolerance)
            k = 0;
        else if (b > Real(1e-6) && std::fabs(a) < Real(1e-7))
            k += 8;
    }
    if (k < -turnTolerance) k += 8;
    if (k > 8) k = 0;
    return hkReal(k);
}

void toUnit(const hkHullGridPoint& p, double* out)
{
    for (int k = 0; k < 3; ++k) out[k] = double(p.m_x[k]) * kToUnit;
}

// The orientation tests of one wrap step, all about its bridge l r: whether d lies above the plane
// through l, r and c, the sign of hkHullExact::orientPerturbed(l, r, c, d). The plane's normal
// (r - l) x (c - l) and its product with d - l are formed in double precision: grid coordinates lie within
// +-2^29, so differences within 2^30 are exact, the normal's components (below 2^61) err by at most 512
// and the product (below 3 2^91) by less than 15 2^38 < 2^42. A product beyond twice that has the exact
// sign; the rest, points on or within rounding of the plane, go to the exact test.
class BridgeTurn
{
public:
    struct Plane
    {
        double m_n[3];
        const hkHullGridPoint* m_c;
    };

    BridgeTurn(const hkHullGridPoint& l, const hkHullGridPoint& r) : m_l(l), m_r(r)
    {
        for (int k = 0; k < 3; ++k) m_u[k] = double(r.m_x[k] - l.m_x[k]);
    }

    Plane through(const hkHullGridPoint& c) const
    {
        const double w[3] = {double(c.m_x[0] - m_l.m_x[0]), double(c.m_x[1] - m_l.m_x[1]),
                             double(c.m_x[2] - m_l.m_x[2])};
        Plane p;
        p.m_n[0] = m_u[1] * w[2] - m_u[2] * w[1];
        p.m_n[1] = m_u[2] * w[0] - m_u[0] * w[2];
        p.m_n[2] = m_u[0] * w[1] - m_u[1] * w[0];
        p.m_c = &c;
        return p;
    }

    // Whether d lies above the plane (is met before its point by the plane turning about the bridge).
    bool above(const Plane& p, const hkHullGridPoint& d) const
    {
        const double s = p.m_n[0] * double(d.m_x[0] - m_l.m_x[0]) + p.m_n[1] * double(d.m_x[1] - m_l.m_x[1]) +
                         p.m_n[2] * double(d.m_x[2] - m_l.m_x[2]);
        if (s > kBound) return true;
        if (s < -kBound) return false;
        return hkHullExact::orientPerturbedExactly(m_l, m_r, *p.m_c, d) > 0;
    }

private:
    static constexpr double kBound = 8796093022208.0; // 2^43

    const hkHullGridPoint& m_l;
    const hkHullGridPoint& m_r;
    double m_u[3];
};

// A bridge end's neighbour the plane meets first: the half-edge to it and the plane through the bridge
// and it (-1 for none).
struct FirstMet
{
    int m_edge = -1;
    BridgeTurn::Plane m_plane;
};

FirstMet firstMetOfFan(const hkHullEdge* edges, const hkHullGridPoint* grid, int numEdges, int startEdge,
                       int previous, const BridgeTurn& turn, int& fanSizeOut)
{
    const hkUint32 end = edges[startEdge].m_origin;
    FirstMet best;
    int toPrevious = -1, fanSize = 0;
    int x = startEdge;
    int guard = numEdges + 1;
    do
    {
        const hkHullEdge& back = edges[edges[x].m_twin];
        const hkUint32 far = back.m_origin;
        if (far != end)
        {
            ++fanSize;
            if (int(far) == previous)
                toPrevious = x;
            else if (best.m_edge < 0 || turn.above(best.m_plane, grid[far]))
            {
                best.m_edge = x;
                best.m_plane = turn.through(grid[far]);
            }
        }
        x = int(back.m_next);
    } while (x != startEdge && --guard > 0);
    fanSizeOut = fanSize;
    if (best.m_edge < 0 && toPrevious >= 0)
    {
        best.m_edge = toPrevious;
        best.m_plane = turn.through(grid[edges[edges[toPrevious].m_twin].m_origin]);
    }
    return best;
}

HK_FORCE_INLINE FirstMet walkFan(const hkHullEdge* edges, const hkHullGridPoint* grid, int numEdges,
                                 int startEdge, const BridgeTurn& turn, bool forwardsFirst)
{
    FirstMet best;
    best.m_edge = startEdge;
    best.m_plane = turn.through(grid[edges[edges[startEdge].m_twin].m_origin]);
    // One way round the fan, then the other if the first brought no better neighbour: a neighbour above
    // the plane through the best so far is met before it. Once a step was taken, the way back only gets
    // worse.
    for (int pass = 0; pass < 2; ++pass)
    {
        const bool forwards = (pass == 0) == forwardsFirst;
        bool moved = false;
        for (int guard = numEdges; guard > 0; --guard)
        {
            const int at = best.m_edge;
            int y;
            if (forwards)
                y = int(edges[edges[at].m_twin].m_next);
            else
            {
                // The edge of best's face that ends at the end, turned round.
                int p = int(edges[edges[at].m_next].m_next);
                for (int g = numEdges; int(edges[p].m_next) != at && g > 0; --g) p = int(edges[p].m_next);
                y = int(edges[p].m_twin);
            }
            if (y == at) break; // the end has no other neighbour
            const hkUint32 far = edges[edges[y].m_twin].m_origin;
            if (far == edges[y].m_origin || !turn.above(best.m_plane, grid[far])) break;
            best.m_edge = y;
            best.m_plane = turn.through(grid[far]);
            moved = true;
        }
        if (moved) break;
    }
    return best;
}
} // namespace

hkReal hkHullBuilder::turningKey(const hkHullBuildTolerances& tol, const hkVector4& candidate,
                                 const hkVector4& n, const hkVector4& l, const hkVector4& r)
{
    const float c[3] = {candidate(0), candidate(1), candidate(2)};
    const float nn[3] = {n(0), n(1), n(2)};
    const float ll[3] = {l(0), l(1), l(2)};
    const float lr[3] = {l(0) - r(0), l(1) - r(1), l(2) - r(2)};
    float m[3];
    cross3(lr, nn, m);
    normalize3(m);
    return turningKeyAbout<float>(tol, c, nn, m, ll);
}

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
    const int numLeft = left.getNumEdges(), numRight = right.getNumEdges();
    int a = 0, b = 0;
    for (int e = 1; e < numLeft; ++e)
        if (left.origin(e) > left.origin(a)) a = e;
    for (int e = 1; e < numRight; ++e)
        if (right.origin(e) < right.origin(b)) b = e;
    return findInitialBridge(left, a, numLeft, right, b, numRight, bridgeOut, normalOut);
}

hkBool hkHullBuilder::findInitialBridge(const hkHullBuilder& left, int leftStart, int numLeft,
                                        const hkHullBuilder& right, int rightStart, int numRight,
                                        hkHullBridge& bridgeOut, hkVector4& normalOut)
{
    bridgeOut.m_left = 0;
    bridgeOut.m_right = 0;
    bridgeOut.m_parent = -1;
    bridgeOut.m_previous = NO_VERTEX;
    // The plane through the bridge's ends along (nearly) z: the tangent of the two hulls' projections
    // along z. The projection keeps the sorted order (z is the last key), so the left hull's projection
    // lies before the right one's. Each end walks to a neighbour above the line through both ends, which
    // raises the line where the two projections meet: the walk settles on the tangent (a vertex with a
    // point of its hull above the line has a neighbour above it). It starts from the vertices nearest the
    // split, the left hull's last and the right hull's first in the sorted order.
    int a = leftStart, b = rightStart;
    // Every move raises the line: no pair of ends comes twice.
    int movesLeft = 4 * (numLeft + numRight) + 4;
    bool settled = false;
    while (!settled && movesLeft > 0)
    {
        settled = true;
        for (int side = 0; side < 2; ++side)
        {
            const hkHullBuilder& hull = side == 0 ? left : right;
            const hkHullEdge* edges = hull.m_edges.begin();
            const int fanLimit = (side == 0 ? numLeft : numRight) + 1;
            int& end = side == 0 ? a : b;
            int x = end;
            int guard = fanLimit;
            do
            {
                const int far = int(edges[x].m_twin);
                if (edges[far].m_origin != edges[x].m_origin &&
                    hkHullExact::orientAlongZPerturbed(left.gridOf(a), right.gridOf(b), hull.gridOf(far)) > 0)
                {
                    // Move there and walk the new end's fan.
                    end = far;
                    x = far;
                    settled = false;
                    guard = fanLimit;
                    if (--movesLeft <= 0) break;
                    continue;
                }
                x = int(edges[far].m_next);
            } while (x != end && --guard > 0);
        }
    }
    if (!settled) return false;
    bridgeOut.m_left = hkUint32(a);
    bridgeOut.m_right = hkUint32(b);
    // The plane's outward normal, (a - b) x (0, -eta, 1).
    double pa[3], pb[3], d[3], n[3];
    toUnit(left.gridOf(a), pa);
    toUnit(right.gridOf(b), pb);
    for (int k = 0; k < 3; ++k) d[k] = pa[k] - pb[k];
    const double v[3] = {0.0, -1e-3, 1.0};
    cross3(d, v, n);
    normalize3(n);
    normalOut.set(hkReal(n[0]), hkReal(n[1]), hkReal(n[2]), 0.0f);
    return true;
}

int hkHullBuilder::firstMetAround(const hkHullBuilder& hull, int startEdge, int previous,
                                  const hkHullGridPoint& l, const hkHullGridPoint& r, int& fanSizeOut)
{
    return firstMetOfFan(hull.m_edges.begin(), hull.m_grid, hull.getNumEdges(), startEdge, previous,
                         BridgeTurn(l, r), fanSizeOut)
        .m_edge;
}

int hkHullBuilder::walkToFirstMet(const hkHullBuilder& hull, int startEdge, const hkHullGridPoint& l,
                                  const hkHullGridPoint& r, hkBool forwardsFirst)
{
    return walkFan(hull.m_edges.begin(), hull.m_grid, hull.getNumEdges(), startEdge, BridgeTurn(l, r),
                   forwardsFirst)
        .m_edge;
}

hkBool hkHullBuilder::resolveSideTie(const hkHullBuilder& left, const hkHullBuilder& right, int leftEdge,
                                     int rightEdge, int previous, const hkHullGridPoint& l,
                                     const hkHullGridPoint& r)
{
    if (leftEdge < 0 || rightEdge < 0) return leftEdge >= 0;
    const int fl = left.origin(left.twin(leftEdge)), fr = right.origin(right.twin(rightEdge));
    if (fl == previous) return false;
    if (fr == previous) return true;
    // The left candidate first when the right one lies below the plane of the band triangle l r fl.
    const BridgeTurn turn(l, r);
    return !turn.above(turn.through(left.m_grid[fl]), right.m_grid[fr]);
}

hkBool hkHullBuilder::findClosedWrap(hkHullBuilder& hull, const hkHullPart& left, const hkHullPart& right,
                                     const hkHullBandStep* steps, int repeated, int last,
                                     hkArray<hkHullBandStep>& bandOut, hkArray<hkUint32>* const* touchedOut)
{
    hkInplaceArray<hkUint32, 64> cut[2];
    bandOut.clear();
    for (int c = last; c > repeated; --c)
    {
        bandOut.pushBack(steps[c]);
        cut[steps[c].m_side].pushBack(steps[c].m_cutEdge);
    }
    const hkHullPart* parts[2] = {&left, &right};
    for (int side = 0; side < 2; ++side)
    {
        hkArray<hkUint32>& touched = *touchedOut[side];
        touched.clear();
        if (validateWrapSide(hull, parts[side]->m_entry, cut[side].begin(), cut[side].getSize(), touched))
            continue;
        // Take the marks back: the parts stay as they were.
        for (int s = 0; s <= side; ++s)
            for (int i = 0; i < touchedOut[s]->getSize(); ++i) hull.m_edges[(*touchedOut[s])[i]].m_mark = 0;
        return false;
    }
    return true;
}

int hkHullBuilder::wrapParts(const hkHullBuildTolerances& tol, hkHullEdgePool& pool, const hkHullPart& left,
                             const hkHullPart& right, hkHullPart& result)
{
    hkHullBuilder& hull = pool.m_hull;
    if (left.m_entry < 0 || right.m_entry < 0 || !hull.m_grid) return 1;
    hkHullBridge first;
    hkVector4 initialNormal;
    const int numLeft = left.m_numEdges, numRight = right.m_numEdges;
    if (!findInitialBridge(hull, left.m_high, numLeft, hull, right.m_low, numRight, first, initialNormal))
        return 1;

    const int stepLimit = tol.m_maxWrapSteps > 0 ? tol.m_maxWrapSteps : 3 * (numLeft + numRight + 2);
    const hkHullEdge* edges = hull.m_edges.begin();
    const hkHullGridPoint* grid = hull.m_grid;
    const int numEdges = hull.getNumEdges();
    // The band triangle each step made (steps[k] made bridge k). The first bridge is a band edge of the
    // merged hull: the wrap has closed when the bridge is back at its ends.
    hkInplaceArray<hkHullBandStep, 64> steps;
    steps.expandOne();
    const hkUint32 firstLeft = edges[first.m_left].m_origin, firstRight = edges[first.m_right].m_origin;
    hkInplaceArray<hkHullBandStep, 64> band;
    hkInplaceArray<hkUint32, 64> touchedLeft, touchedRight;
    hkArray<hkUint32>* const touched[2] = {&touchedLeft, &touchedRight};
    // Per side, the end of the step before and the half-edge to its first-met neighbour then. Seen along
    // the bridge, the neighbours of an end turn one way round its fan and then back, so that a walk finds
    // the first met from any start: from the last one when the end stayed (the plane turns on about a
    // moved bridge, and its first-met neighbour moves on by a few edges), from the vertex it came from when
    // it moved (the last met of all). The faces the walk passes are those the band hides, so that a whole
    // merge compares each neighbour only a few times. The first bridge compares all.
    int lastEnd[2] = {-1, -1}, lastFirst[2] = {-1, -1};
    hkHullBridge b = first;
    for (int step = 0; step < stepLimit; ++step)
    {
        const int parentLeft = int(edges[b.m_left].m_origin), parentRight = int(edges[b.m_right].m_origin);
        const BridgeTurn turn(grid[parentLeft], grid[parentRight]);
        const int previous = b.m_previous == NO_VERTEX ? -1 : int(b.m_previous);
        FirstMet met[2];
        for (int side = 0; side < 2; ++side)
        {
            const int endEdge = int(side == 0 ? b.m_left : b.m_right);
            const int end = side == 0 ? parentLeft : parentRight;
            if (end == lastEnd[side] && lastFirst[side] >= 0)
                met[side] = walkFan(edges, grid, numEdges, lastFirst[side], turn, true);
            else if (previous >= 0 && int(edges[edges[endEdge].m_twin].m_origin) == previous)
            {
                // From the vertex the end came from, round the faces the band hides: forwards on the left
                // hull, backwards on the right, whose fans the band meets the other way round.
                met[side] = walkFan(edges, grid, numEdges, endEdge, turn, side == 0);
            }
            else
            {
                int fanSize;
                met[side] = firstMetOfFan(edges, grid, numEdges, endEdge, previous, turn, fanSize);
            }
            const int edge = met[side].m_edge;
            const int far = edge >= 0 ? int(edges[edges[edge].m_twin].m_origin) : -1;
            if (far == end) met[side].m_edge = -1; // a point: no neighbour
            const bool usable = met[side].m_edge >= 0 && far != previous;
            lastEnd[side] = usable ? end : -1;
            lastFirst[side] = usable ? edge : -1;
        }
        // The end that moves, to the far vertex of its first-met neighbour's half-edge: the one the plane
        // meets first, the previous vertex last.
        int side;
        if (met[0].m_edge < 0 || met[1].m_edge < 0)
        {
            if (met[0].m_edge < 0 && met[1].m_edge < 0) return 1;
            side = met[0].m_edge >= 0 ? 0 : 1;
        }
        else
        {
            const int fl = int(edges[edges[met[0].m_edge].m_twin].m_origin);
            const int fr = int(edges[edges[met[1].m_edge].m_twin].m_origin);
            if (fl == previous)
                side = 1;
            else if (fr == previous)
                side = 0;
            else
                side = turn.above(met[0].m_plane, grid[fr]) ? 1 : 0;
        }
        const int moved = met[side].m_edge;
        const hkUint32 back = edges[moved].m_twin;
        hkHullBandStep& st = steps.expandOne();
        st.m_parentLeft = hkUint32(parentLeft);
        st.m_parentRight = hkUint32(parentRight);
        st.m_side = hkUint8(side);
        st.m_vertex = edges[back].m_origin;
        // The hull edge the step crossed, on the face the band hides: from the old end on the left, to it on
        // the right.
        st.m_cutEdge = side == 0 ? hkUint32(moved) : back;
        (side == 0 ? b.m_left : b.m_right) = back;
        b.m_previous = hkUint32(side == 0 ? parentLeft : parentRight);
        b.m_parent = steps.getSize() - 2;

        if (edges[b.m_left].m_origin == firstLeft && edges[b.m_right].m_origin == firstRight)
        {
            const int last = steps.getSize() - 1;
            if (!findClosedWrap(hull, left, right, steps.begin(), 0, last, band, touched)) return 1;
            if (stitchMerge(pool, left, right, band.begin(), band.getSize(), touched, result)) return 0;
            for (int s = 0; s < 2; ++s)
                for (int i = 0; i < touched[s]->getSize(); ++i) hull.m_edges[(*touched[s])[i]].m_mark = 0;
            return 1;
        }
    }
    return 1;
}

hkBool hkHullBuilder::collectLoopVertices(hkHullBuilder& hull, const hkUint32* starts, int numStarts,
                                          int mark, hkArray<hkUint32>& touched)
{
    hkHullEdge* edges = hull.m_edges.begin();
    const hkUint32 other = mark == 1 ? 3 : 1;
    const int guardLimit = hull.getNumEdges() + 1;
    hkInplaceArray<hkUint32, 128> stack;
    for (int i = 0; i < numStarts; ++i) stack.pushBack(starts[i]);
    while (!stack.isEmpty())
    {
        const int y = int(stack.back());
        stack.popBack();
        if (edges[y].m_mark & VISITED) continue;
        int x = y;
        int guard = guardLimit;
        do
        {
            hkHullEdge& ex = edges[x];
            const hkUint32 region = ex.m_mark & REGION;
            if (region == 0)
            {
                if (ex.m_mark == 0) touched.pushBack(hkUint32(x));
                ex.m_mark |= hkUint32(mark);
            }
            else if (region == other)
                return false;
            ex.m_mark |= VISITED;
            const hkHullEdge& et = edges[ex.m_twin];
            const hkUint32 twinRegion = et.m_mark & REGION;
            if (twinRegion == 0)
                stack.pushBack(ex.m_twin);
            else if (twinRegion == other && !(ex.m_mark & ON_LOOP))
                return false; // the regions meet away from the loop
            x = int(ex.m_next);
        } while (x != y && --guard > 0);
    }
    return true;
}

namespace
{
// Marks hidden (3) every unmarked half-edge of the hull reached from start across its faces.
void hideAllFrom(hkHullBuilder& hull, int start, hkArray<hkUint32>& touched)
{
    hkHullEdge* edges = hull.m_edges.begin();
    hkInplaceArray<hkUint32, 128> stack;
    stack.pushBack(hkUint32(start));
    while (!stack.isEmpty())
    {
        const int y = int(stack.back());
        stack.popBack();
        if (edges[y].m_mark & VISITED) continue;
        int x = y;
        int guard = hull.getNumEdges() + 1;
        do
        {
            hkHullEdge& ex = edges[x];
            if ((ex.m_mark & REGION) == 0)
            {
                if (ex.m_mark == 0) touched.pushBack(hkUint32(x));
                ex.m_mark |= 3;
            }
            ex.m_mark |= VISITED;
            if (!(edges[ex.m_twin].m_mark & VISITED)) stack.pushBack(ex.m_twin);
            x = int(ex.m_next);
        } while (x != y && --guard > 0);
    }
}
} // namespace

hkBool hkHullBuilder::validateWrapSide(hkHullBuilder& hull, const hkUint32* cutEdges, int numCut)
{
    for (int e = 0; e < hull.getNumEdges(); ++e) hull.m_edges[e].m_mark = 0;
    hkInplaceArray<hkUint32, 64> touched;
    return hull.getNumEdges() == 0 || validateWrapSide(hull, 0, cutEdges, numCut, touched);
}

hkBool hkHullBuilder::validateWrapSide(hkHullBuilder& hull, int entry, const hkUint32* cutEdges, int numCut,
                                       hkArray<hkUint32>& touched)
{
    hkHullEdge* edges = hull.m_edges.begin();
    // A loop that never moved on this hull touches it at one vertex only: every face is hidden.
    if (numCut == 0)
    {
        hideAllFrom(hull, entry, touched);
        return true;
    }
    for (int i = 0; i < numCut; ++i)
    {
        hkHullEdge& c = edges[cutEdges[i]];
        if ((c.m_mark & REGION) == 3) return false; // the loop crosses an edge twice
        if (c.m_mark == 0) touched.pushBack(cutEdges[i]);
        c.m_mark = 3 | ON_LOOP;
    }
    int numKept = 0;
    for (int i = 0; i < numCut; ++i)
    {
        const hkUint32 te = edges[cutEdges[i]].m_twin;
        hkHullEdge& t = edges[te];
        const hkUint32 region = t.m_mark & REGION;
        if (region == 0)
        {
            touched.pushBack(te);
            t.m_mark = 1 | ON_LOOP;
            ++numKept;
        }
        else if (region == 3)
            t.m_mark = 2 | ON_LOOP;
        else if (region == 1)
            return false;
    }
    // The hidden region is what the cut edges reach without crossing the loop; it must not reach the
    // kept side of a loop edge. What it does not reach is kept, so that the kept region, usually most of
    // the hull, is not walked.
    if (!collectLoopVertices(hull, cutEdges, numCut, 3, touched)) return false;
    // Every loop edge is cut from both sides (a segment wrapped all round): nothing else stays.
    if (numKept == 0) hideAllFrom(hull, int(cutEdges[0]), touched);
    return true;
}

hkBool hkHullBuilder::stitchMerge(hkHullEdgePool& pool, const hkHullPart& left, const hkHullPart& right,
                                  const hkHullBandStep* band, int numBand,
                                  const hkArray<hkUint32>* const* touched, hkHullPart& result)
{
    hkHullBuilder& hull = pool.m_hull;
    // For each band triangle, what its edge along the loop joins: the kept half-edge across the cut edge,
    // or for a hull edge cut from both sides (a segment), the band triangle along its other half.
    hkInplaceArray<int, 64> join;
    join.setSize(numBand);
    bool cutTwice = false;
    for (int k = 0; k < numBand; ++k)
    {
        const int across = int(hull.m_edges[band[k].m_cutEdge].m_twin);
        const hkUint32 region = hull.m_edges[across].m_mark & REGION;
        join[k] = region == 1 ? across : -1;
        if (region == 2)
            cutTwice = true;
        else if (region != 1)
            return false;
    }
    if (cutTwice)
    {
        // The band triangles by their cut edges (distinct on each side, and the sides' edges are distinct).
        int tableSize = 16;
        while (tableSize < 2 * numBand) tableSize *= 2;
        hkInplaceArray<int, 64> byCutEdge;
        byCutEdge.setSize(tableSize, -1);
        auto slotOf = [&](hkUint32 edge)
        {
            int at = int((edge * 0x9E3779B1u) >> 8) & (tableSize - 1);
            while (byCutEdge[at] >= 0 && band[byCutEdge[at]].m_cutEdge != edge)
                at = (at + 1) & (tableSize - 1);
            return at;
        };
        for (int k = 0; k < numBand; ++k) byCutEdge[slotOf(band[k].m_cutEdge)] = k;
        for (int k = 0; k < numBand; ++k)
        {
            if (join[k] >= 0) continue;
            const int other = byCutEdge[slotOf(hull.m_edges[band[k].m_cutEdge].m_twin)];
            if (other < 0) return false;
            join[k] = -2 - other;
        }
    }
    // The first and last vertices stay corners: when their half-edges are hidden, they lie on the band.
    const int low = hull.origin(left.m_low), high = hull.origin(right.m_high);
    const bool lowHidden = (hull.m_edges[left.m_low].m_mark & REGION) >= 2;
    const bool highHidden = (hull.m_edges[right.m_high].m_mark & REGION) >= 2;
    auto onBand = [&](int vertex)
    {
        for (int k = 0; k < numBand; ++k)
            if (int(band[k].m_parentLeft) == vertex || int(band[k].m_parentRight) == vertex ||
                int(band[k].m_vertex) == vertex)
                return true;
        return false;
    };
    if ((lowHidden && !onBand(low)) || (highHidden && !onBand(high))) return false;
    // The band's half-edges over the hidden ones first; the hidden ones left over are freed.
    hkInplaceArray<int, 64> slots;
    slots.setSize(3 * numBand);
    int numSlots = 0, numHidden = 0;
    for (int side = 0; side < 2; ++side)
        for (int i = 0; i < touched[side]->getSize(); ++i)
        {
            const int e = int((*touched[side])[i]);
            if ((hull.m_edges[e].m_mark & REGION) == 1) continue;
            ++numHidden;
            if (numSlots < slots.getSize())
                slots[numSlots++] = e;
            else
                pool.release(e);
        }
    while (numSlots < slots.getSize()) slots[numSlots++] = pool.allocate();
    hkHullEdge* edges = hull.m_edges.begin();
    // Band triangle k: slot 0 runs along the hull edge the step crossed, slot 1 is the step's bridge from
    // left to right, slot 2 the parent bridge from right to left; the cycle runs clockwise from outside.
    // Consecutive band triangles share their bridge; the last closes onto the first.
    for (int k = 0; k < numBand; ++k)
    {
        const hkHullBandStep& st = band[k];
        const int* h = &slots[3 * k];
        const int following = slots[3 * (k + 1 < numBand ? k + 1 : 0) + 1];
        const int preceding = slots[3 * (k > 0 ? k - 1 : numBand - 1) + 2];
        const int other = join[k] >= 0 ? join[k] : slots[3 * (-2 - join[k])];
        hkHullEdge& e0 = edges[h[0]];
        hkHullEdge& e1 = edges[h[1]];
        hkHullEdge& e2 = edges[h[2]];
        if (st.m_side == 0)
        {
            e0.set(int(st.m_parentLeft), other, h[1]);      // parent left -> new left
            e1.set(int(st.m_vertex), preceding, h[2]);      // new left -> parent right
            e2.set(int(st.m_parentRight), following, h[0]); // parent right -> parent left
        }
        else
        {
            e0.set(int(st.m_vertex), other, h[2]);          // new right -> parent right
            e1.set(int(st.m_parentLeft), preceding, h[0]);  // parent left -> new right
            e2.set(int(st.m_parentRight), following, h[1]); // parent right -> parent left
        }
        e0.m_mark = e1.m_mark = e2.m_mark = 0;
        if (join[k] >= 0)
        {
            edges[other].m_twin = hkUint32(h[0]);
            edges[other].m_mark = 0;
        }
    }
    result.m_entry = slots[0];
    result.m_numEdges = left.m_numEdges + right.m_numEdges - numHidden + 3 * numBand;
    auto leaving = [&](int edge, bool hidden, int vertex)
    {
        if (!hidden) return edge;
        int found = -1;
        for (int i = 0; i < slots.getSize() && found < 0; ++i)
            if (hull.origin(slots[i]) == vertex) found = slots[i];
        return found;
    };
    result.m_low = leaving(left.m_low, lowHidden, low);
    result.m_high = leaving(right.m_high, highHidden, high);
    return true;
}
