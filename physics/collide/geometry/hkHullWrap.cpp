// The wrap merge of two neighbouring hulls. Starting from a bridge between the hulls whose plane supports
// both, the plane pivots about the current bridge and one end steps to the neighbour the plane meets
// first, so that a band of triangles wraps around both hulls until the bridges repeat. The faces hidden
// behind the band are cut away and the rest of both hulls is joined to the band.
//
// Every decision is an exact orientation test on the grid points, with ties (points on one plane with the
// bridge) decided by the perturbation of hkHullExact::orientPerturbed: the two hulls are then hulls of a
// point set in general position, where the plane turning about a bridge meets exactly one vertex first and
// the band closes after visiting each bridge once. Turning keys (pseudo-angles from the plane of the band
// triangle before) order the candidates only where they differ by more than the flatness tolerance, far
// more than their rounding; closer keys, and turns no key can tell, go to the exact test.
//
// What a search with tolerant keys needed as safety nets, this one does not:
// - each step takes exactly one bridge, so the frontier never holds more than one and needs no cap;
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
#include "physics/collide/util/hkpSortOperations.h"

namespace
{
const hkReal UNREACHABLE_KEY = 1.70141e38f;
const hkReal PREVIOUS_VERTEX_KEY = 4.0f;
// Two bridges in the same state: the one with the larger accumulated key stays.
const bool KEEP_LARGER_KEY = true;

// Edge mark bits of the side validation beside the region marks 1 (kept), 2 (kept loop edge), 3 (hidden).
const hkUint32 REGION = 3;
const hkUint32 ON_LOOP = 8;
const hkUint32 VISITED = 16;

// Grid coordinates in units of the grid's span (the input's extent).
const double kToUnit = 1.0 / (2.0 * hkHullExact::GRID_HALF_RANGE);

bool lessKey(const hkHullBridge& a, const hkHullBridge& b)
{
    return a.m_key < b.m_key;
}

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

// A turn the key cannot tell (the candidate lies on or next to the bridge's line, or the plane is not
// known): only the exact test orders it.
const hkReal UNDEFINED_KEY = -1.0f;

// The pseudo-angle (0 to 8) of a direction with component a down across the plane (along -n) and b ahead
// in it (along m): 0 ahead in the plane, 2 straight down, 4 behind in the plane, above 4 above it. It grows
// with the angle, all the way round.
double pseudoAngle(double a, double b)
{
    if (std::fabs(b) < std::fabs(a)) return 2.0 - b / a + (a < 0.0 ? 4.0 : 0.0);
    const double k = a / b + (b < 0.0 ? 4.0 : 0.0);
    return k < 0.0 ? k + 8.0 : k;
}
} // namespace

// The plane a wrap step turns from, for the turning keys: the unit outward normal n of the band triangle
// the step before made and m = unit((l - r) x n), the direction ahead in the plane across the bridge l r.
struct hkHullTurnFrame
{
    bool m_valid = false;
    double m_n[3], m_m[3], m_l[3];

    hkHullTurnFrame() = default;
    // The band triangle pl pr x (counter-clockwise from outside) whose new bridge runs from l to r.
    hkHullTurnFrame(const hkHullGridPoint& pl, const hkHullGridPoint& pr, const hkHullGridPoint& x,
                    const hkHullGridPoint& l, const hkHullGridPoint& r)
    {
        // The normal exactly (64-bit), rounded once.
        const hkInt64 ux = hkInt64(pr.m_x[0]) - pl.m_x[0], uy = hkInt64(pr.m_x[1]) - pl.m_x[1],
                      uz = hkInt64(pr.m_x[2]) - pl.m_x[2];
        const hkInt64 wx = hkInt64(x.m_x[0]) - pl.m_x[0], wy = hkInt64(x.m_x[1]) - pl.m_x[1],
                      wz = hkInt64(x.m_x[2]) - pl.m_x[2];
        m_n[0] = double(uy * wz - uz * wy);
        m_n[1] = double(uz * wx - ux * wz);
        m_n[2] = double(ux * wy - uy * wx);
        if (m_n[0] == 0.0 && m_n[1] == 0.0 && m_n[2] == 0.0) return; // a band triangle on a line
        normalize3(m_n);
        const double lr[3] = {double(l.m_x[0]) - r.m_x[0], double(l.m_x[1]) - r.m_x[1],
                              double(l.m_x[2]) - r.m_x[2]};
        cross3(lr, m_n, m_m);
        normalize3(m_m);
        for (int k = 0; k < 3; ++k) m_l[k] = double(l.m_x[k]);
        m_valid = true;
    }

    // The turning key of the candidate c: the pseudo-angle of c - l about the bridge. Rounding moves it by
    // less than 1e-7 unless c - l lies within 1e-8 of its length of the bridge's line, where the key is
    // undefined.
    hkReal keyOf(const hkHullGridPoint& c) const
    {
        if (!m_valid) return UNDEFINED_KEY;
        const double r[3] = {double(c.m_x[0]) - m_l[0], double(c.m_x[1]) - m_l[1], double(c.m_x[2]) - m_l[2]};
        const double a = -(m_n[0] * r[0] + m_n[1] * r[1] + m_n[2] * r[2]);
        const double b = m_m[0] * r[0] + m_m[1] * r[1] + m_m[2] * r[2];
        if (a * a + b * b <= 1e-16 * (r[0] * r[0] + r[1] * r[1] + r[2] * r[2])) return UNDEFINED_KEY;
        // Ahead within rounding of the plane (a point in it, as on a flat region) the key jumps between 0 and
        // 8 with the sign of a's rounding: the exact test places it.
        if (b > 0.0 && std::fabs(a) <= 1e-8 * b) return UNDEFINED_KEY;
        return hkReal(pseudoAngle(a, b));
    }
};

namespace
{
int farVertex(const hkHullBuilder& hull, const hkHullBuilder::Candidate& c)
{
    return hull.origin(hull.twin(int(c.m_edge)));
}

// Whether the plane turning about the bridge l r meets a before b (both below the current plane): b lies
// below the plane of the band triangle l r a.
bool meetsFirst(const hkHullGridPoint& l, const hkHullGridPoint& r, const hkHullGridPoint& a,
                const hkHullGridPoint& b)
{
    return hkHullExact::orientPerturbed(l, r, a, b) < 0;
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
    bridgeOut.m_left = 0;
    bridgeOut.m_right = 0;
    bridgeOut.m_parent = -1;
    bridgeOut.m_previous = NO_VERTEX;
    bridgeOut.m_key = 0.0f;
    // The plane through the bridge's ends along (nearly) z: the tangent of the two hulls' projections
    // along z. The projection keeps the sorted order (z is the last key), so the left hull's projection
    // lies before the right one's. Each end walks to a neighbour above the line through both ends, which
    // raises the line where the two projections meet: the walk settles on the tangent (a vertex with a
    // point of its hull above the line has a neighbour above it). It starts from the vertices nearest the
    // split, the left hull's last and the right hull's first in the sorted order.
    const int numLeft = left.getNumEdges(), numRight = right.getNumEdges();
    int a = 0, b = 0;
    for (int e = 1; e < numLeft; ++e)
        if (left.origin(e) > left.origin(a)) a = e;
    for (int e = 1; e < numRight; ++e)
        if (right.origin(e) < right.origin(b)) b = e;
    // Every move raises the line: no pair of ends comes twice.
    int movesLeft = 4 * (numLeft + numRight) + 4;
    bool settled = false;
    while (!settled && movesLeft > 0)
    {
        settled = true;
        for (int side = 0; side < 2; ++side)
        {
            const hkHullBuilder& hull = side == 0 ? left : right;
            int& end = side == 0 ? a : b;
            int x = end;
            int guard = hull.getNumEdges() + 1;
            do
            {
                const int far = hull.twin(x);
                if (hull.origin(far) != hull.origin(x) &&
                    hkHullExact::orientAlongZPerturbed(left.gridOf(a), right.gridOf(b), hull.gridOf(far)) > 0)
                {
                    // Move there and walk the new end's fan.
                    end = far;
                    x = far;
                    settled = false;
                    guard = hull.getNumEdges() + 1;
                    if (--movesLeft <= 0) break;
                    continue;
                }
                x = hull.next(far);
            } while (x != end && --guard > 0);
        }
    }
    if (!settled) return false;
    bridgeOut.m_left = hkUint32(a);
    bridgeOut.m_right = hkUint32(b);
    // The plane's outward normal, (a - b) x (0, -eta, 1), for the keys only.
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

void hkHullBuilder::collectCandidates(const hkHullBuilder& hull, int startEdge, int previous,
                                      const hkHullTurnFrame& frame, hkArray<Candidate>& out)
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
            c.m_edge = hkUint32(x);
            c.m_key = far == previous ? PREVIOUS_VERTEX_KEY : frame.keyOf(hull.m_grid[far]);
        }
        x = hull.next(hull.twin(x));
    } while (x != startEdge && --guard > 0);
}

int hkHullBuilder::breakTie(const hkHullBuilder& hull, const Candidate* tied, int count, int previous,
                            const hkHullGridPoint& l, const hkHullGridPoint& r)
{
    // The previous vertex lies in the current plane, behind the bridge: it comes last. A candidate comes
    // before the best so far when it lies above the plane of the band triangle the best would make.
    int best = 0;
    int bestFar = farVertex(hull, tied[0]);
    hkHullExact::Orientation plane(l, r, hull.m_grid[bestFar]);
    for (int i = 1; i < count; ++i)
    {
        const int far = farVertex(hull, tied[i]);
        if (far == previous) continue;
        if (bestFar == previous || plane.perturbed(hull.m_grid[far]) > 0)
        {
            best = i;
            bestFar = far;
            plane = hkHullExact::Orientation(l, r, hull.m_grid[bestFar]);
        }
    }
    return best;
}

int hkHullBuilder::walkToFirstMet(const hkHullBuilder& hull, int startEdge, const hkHullGridPoint& l,
                                  const hkHullGridPoint& r)
{
    int best = startEdge;
    hkHullExact::Orientation plane(l, r, hull.m_grid[farVertex(hull, Candidate{hkUint32(best), 0.0f})]);
    const int numEdges = hull.getNumEdges();
    // Forwards round the fan first, then backwards: a neighbour above the plane through the best so far
    // is met before it.
    for (int forwards = 1; forwards >= 0; --forwards)
    {
        for (int guard = numEdges; guard > 0; --guard)
        {
            int y;
            if (forwards)
                y = hull.next(hull.twin(best));
            else
            {
                // The edge of best's face that ends at the end, turned round.
                int p = best;
                for (int g = numEdges; hull.next(p) != best && g > 0; --g) p = hull.next(p);
                y = hull.twin(p);
            }
            const int far = hull.origin(hull.twin(y));
            if (far == hull.origin(y) || plane.perturbed(hull.m_grid[far]) <= 0) break;
            best = y;
            plane = hkHullExact::Orientation(l, r, hull.m_grid[far]);
        }
    }
    return best;
}

void hkHullBuilder::filterCandidates(const hkHullBuildTolerances& tol, const hkHullBuilder& hull,
                                     int previous, const hkHullGridPoint& l, const hkHullGridPoint& r,
                                     hkArray<Candidate>& list)
{
    if (list.isEmpty()) return;
    // The leading candidates: keys within the flatness tolerance of the smallest (rounding cannot order
    // them) and keys that are undefined. Every other candidate turns further for sure.
    hkReal smallest = HK_REAL_MAX;
    for (int i = 0; i < list.getSize(); ++i)
        if (list[i].m_key >= 0.0f) smallest = hkMath::min2(smallest, list[i].m_key);
    int tied = 0;
    bool undefined = false;
    for (int i = 0; i < list.getSize(); ++i)
    {
        const hkReal k = list[i].m_key;
        if (k >= 0.0f && k > smallest + tol.m_flatnessTolerance) continue;
        undefined = undefined || k < 0.0f;
        const Candidate c = list[i];
        list[i] = list[tied];
        list[tied++] = c;
    }
    Candidate winner = list[tied > 1 ? breakTie(hull, list.begin(), tied, previous, l, r) : 0];
    // The winner carries the smallest key; when an undefined turn took part, what the other hull's
    // candidate is compared with must be exact too.
    winner.m_key = undefined || smallest == HK_REAL_MAX ? UNDEFINED_KEY : smallest;
    if (farVertex(hull, winner) == previous) winner.m_key = PREVIOUS_VERTEX_KEY;
    list.setSize(1);
    list[0] = winner;
}

void hkHullBuilder::resolveSideTie(const hkHullBuildTolerances& tol, const hkHullBuilder& left,
                                   const hkHullBuilder& right, hkArray<Candidate>& leftList,
                                   hkArray<Candidate>& rightList, int previous, const hkHullGridPoint& l,
                                   const hkHullGridPoint& r)
{
    // One candidate on each side: the one the plane meets first goes, the other's list is emptied (it turns
    // further, so it is no band vertex of this step). Keys that differ by more than the flatness tolerance
    // decide; closer ones, and undefined ones, the exact test.
    if (leftList.isEmpty() || rightList.isEmpty()) return;
    const hkReal kl = leftList[0].m_key, kr = rightList[0].m_key;
    const int fl = farVertex(left, leftList[0]), fr = farVertex(right, rightList[0]);
    bool leftFirst;
    if (fl == previous)
        leftFirst = false;
    else if (fr == previous)
        leftFirst = true;
    else if (kl >= 0.0f && kr >= 0.0f && hkMath::fabs(kl - kr) > tol.m_flatnessTolerance)
        leftFirst = kl < kr;
    else
        leftFirst = meetsFirst(l, r, left.m_grid[fl], right.m_grid[fr]);
    (leftFirst ? rightList : leftList).clear();
}

void hkHullBuilder::extendFrontier(const hkHullBuilder& left, const hkHullBuilder& right,
                                   hkHullWrapSearch& search, int parent, const hkArray<Candidate>& leftList,
                                   const hkArray<Candidate>& rightList, hkReal tau)
{
    const hkHullBridge b = search.m_pool[parent];
    hkReal kmin = UNREACHABLE_KEY;
    if (!leftList.isEmpty()) kmin = leftList[0].m_key;
    if (!rightList.isEmpty()) kmin = hkMath::min2(kmin, rightList[0].m_key);
    for (int side = 0; side < 2; ++side)
    {
        const hkArray<Candidate>& list = side == 0 ? leftList : rightList;
        const hkHullBuilder& hull = side == 0 ? left : right;
        for (int c = 0; c < list.getSize(); ++c)
        {
            const hkReal excess = list[c].m_key - kmin;
            if (excess > tau) break;
            hkHullBridge nb;
            // The half-edge leaving the new end back along the edge it came by.
            const hkUint32 edge = hkUint32(hull.twin(int(list[c].m_edge)));
            nb.m_left = side == 0 ? edge : b.m_left;
            nb.m_right = side == 0 ? b.m_right : edge;
            nb.m_previous = hkUint32(side == 0 ? left.origin(int(b.m_left)) : right.origin(int(b.m_right)));
            nb.m_parent = parent;
            nb.m_key = b.m_key + excess;
            int twinAt = -1;
            for (int k = search.m_newBegin; k < search.m_pool.getSize() && twinAt < 0; ++k)
            {
                const hkHullBridge& o = search.m_pool[k];
                if (o.m_left == nb.m_left && o.m_right == nb.m_right && o.m_previous == nb.m_previous)
                    twinAt = k;
            }
            if (twinAt < 0)
                search.m_pool.pushBack(nb);
            else if (KEEP_LARGER_KEY ? nb.m_key > search.m_pool[twinAt].m_key
                                     : nb.m_key < search.m_pool[twinAt].m_key)
                search.m_pool[twinAt] = nb;
        }
    }
}

namespace
{
int hashOf(const hkHullBridge& b, int hashSize)
{
    const hkUint32 h = (b.m_left * 0x9E3779B1u) ^ (b.m_right * 0x85EBCA77u) ^ (b.m_previous * 0xC2B2AE3Du);
    return int((h ^ (h >> 16)) & hkUint32(hashSize - 1));
}
} // namespace

hkBool hkHullBuilder::findClosedWrap(hkHullBuilder& left, hkHullBuilder& right, hkHullWrapSearch& search,
                                     hkArray<hkHullBandStep>& bandOut)
{
    hkArray<hkHullBridge>& pool = search.m_pool;
    const int hashSize = search.m_bucket.getSize();
    hkInplaceArray<hkUint32, 64> leftCut, rightCut;
    for (int i = search.m_frontierBegin; i < search.m_frontierEnd; ++i)
    {
        const hkHullBridge& b = pool[i];
        const int h = hashOf(b, hashSize);
        int a = search.m_bucket[h];
        for (; a >= 0; a = search.m_chain[a])
        {
            const hkHullBridge& o = pool[a];
            if (!(o.m_left == b.m_left && o.m_right == b.m_right && o.m_previous == b.m_previous)) continue;
            int c = b.m_parent; // parents always lie before their children in the pool
            while (c > a) c = pool[c].m_parent;
            if (c == a) break;
        }
        search.m_chain.pushBack(search.m_bucket[h]);
        search.m_bucket[h] = i;
        if (a < 0) continue;
        leftCut.clear();
        rightCut.clear();
        bandOut.clear();
        for (int c = i; c != a; c = pool[c].m_parent)
        {
            const hkHullBridge& cb = pool[c];
            const hkHullBridge& pb = pool[cb.m_parent];
            hkHullBandStep& st = bandOut.expandOne();
            st.m_parentLeft = hkUint32(left.origin(int(pb.m_left)));
            st.m_parentRight = hkUint32(right.origin(int(pb.m_right)));
            if (hkUint32(left.origin(int(cb.m_left))) != st.m_parentLeft)
            {
                st.m_side = 0;
                st.m_vertex = hkUint32(left.origin(int(cb.m_left)));
                st.m_cutEdge = hkUint32(left.twin(int(cb.m_left)));
                leftCut.pushBack(st.m_cutEdge);
            }
            else
            {
                st.m_side = 1;
                st.m_vertex = hkUint32(right.origin(int(cb.m_right)));
                st.m_cutEdge = cb.m_right;
                rightCut.pushBack(st.m_cutEdge);
            }
        }
        if (validateWrapSide(left, leftCut.begin(), leftCut.getSize()) &&
            validateWrapSide(right, rightCut.begin(), rightCut.getSize()))
            return true;
    }
    return false;
}

int hkHullBuilder::wrapMerge(const hkHullBuildTolerances& tol, hkHullBuilder& left, hkHullBuilder& right,
                             hkHullBuilder& result)
{
    result.clearOver(left);
    if (left.m_edges.isEmpty() || right.m_edges.isEmpty() || !left.m_grid) return 1;
    hkHullBridge first;
    hkVector4 initialNormal;
    if (!findInitialBridge(left, right, first, initialNormal)) return 1;

    const int numLeft = left.getNumEdges(), numRight = right.getNumEdges();
    const int stepLimit = tol.m_maxWrapSteps > 0 ? tol.m_maxWrapSteps : 3 * (numLeft + numRight + 2);
    hkReal tau = tol.m_frontierTolerance;
    int threshold = numLeft + numRight + 2;

    hkHullWrapSearch search;
    search.m_pool.pushBack(first);
    search.m_frontierBegin = 0;
    search.m_frontierEnd = 1;
    int hashSize = 64;
    while (hashSize < 2 * (numLeft + numRight)) hashSize *= 2;
    search.m_bucket.setSize(hashSize, -1);
    search.m_chain.pushBack(-1);
    search.m_bucket[hashOf(first, hashSize)] = 0;

    hkInplaceArray<Candidate, 16> leftList, rightList;
    hkInplaceArray<hkHullBandStep, 64> band;
    // Per side, the end of the step before and the half-edge to its first-met neighbour then. While an end
    // stays and the other walks (a vertex of high degree facing a chain of the other hull), its first-met
    // neighbour moves on round its fan step by step: a walk from the last one finds it without scanning
    // the whole fan at every step, which made such merges quadratic. Small fans are scanned as they are.
    const int MIN_WALKED_FAN = 8;
    int lastEnd[2] = {-1, -1}, lastFirst[2] = {-1, -1}, lastFan[2] = {0, 0};
    for (int step = 0; step < stepLimit; ++step)
    {
        if (step > threshold)
        {
            tau *= 1.1f;
            if (tau > 1.0f) ++threshold;
        }
        search.m_newBegin = search.m_pool.getSize();
        for (int i = search.m_frontierBegin; i < search.m_frontierEnd; ++i)
        {
            const hkHullBridge b = search.m_pool[i];
            const hkHullGridPoint& l = left.gridOf(int(b.m_left));
            const hkHullGridPoint& r = right.gridOf(int(b.m_right));
            const int previous = b.m_previous == NO_VERTEX ? -1 : int(b.m_previous);
            // The keys turn from the plane of the band triangle the step to this bridge made; the first
            // bridge's plane is known only as a tangent of the projections, and its candidates are ordered
            // by exact tests alone.
            hkHullTurnFrame frame;
            if (b.m_parent >= 0)
            {
                const hkHullBridge& p = search.m_pool[b.m_parent];
                const bool leftMoved = left.origin(int(p.m_left)) != left.origin(int(b.m_left));
                frame = hkHullTurnFrame(left.gridOf(int(p.m_left)), right.gridOf(int(p.m_right)),
                                        leftMoved ? l : r, l, r);
            }
            const bool single = search.m_frontierEnd - search.m_frontierBegin == 1;
            for (int side = 0; side < 2; ++side)
            {
                const hkHullBuilder& hull = side == 0 ? left : right;
                hkArray<Candidate>& list = side == 0 ? leftList : rightList;
                const int endEdge = int(side == 0 ? b.m_left : b.m_right);
                const int end = hull.origin(endEdge);
                if (single && end == lastEnd[side] && lastFirst[side] >= 0 && lastFan[side] >= MIN_WALKED_FAN)
                {
                    // The exact test decides against the other side's candidate.
                    list.clear();
                    Candidate& c = list.expandOne();
                    c.m_edge = hkUint32(walkToFirstMet(hull, lastFirst[side], l, r));
                    c.m_key = UNDEFINED_KEY;
                }
                else
                {
                    collectCandidates(hull, endEdge, previous, frame, list);
                    lastFan[side] = list.getSize();
                    filterCandidates(tol, hull, previous, l, r, list);
                }
                const bool usable = !list.isEmpty() && farVertex(hull, list[0]) != previous;
                lastEnd[side] = usable ? end : -1;
                lastFirst[side] = usable ? int(list[0].m_edge) : -1;
            }
            resolveSideTie(tol, left, right, leftList, rightList, previous, l, r);
            extendFrontier(left, right, search, i, leftList, rightList, tau);
        }
        const int newEnd = search.m_pool.getSize();
        if (newEnd == search.m_newBegin) return 1;
        if (newEnd - search.m_newBegin > 1)
            sortOperations(search.m_pool.begin(), search.m_newBegin, newEnd - 1, lessKey);
        search.m_frontierBegin = search.m_newBegin;
        search.m_frontierEnd = newEnd;

        if (findClosedWrap(left, right, search, band))
        {
            if (stitchMerge(left, right, band.begin(), band.getSize(), result)) return 0;
            result.m_edges.clear();
            return 1;
        }
    }
    return 1;
}

hkBool hkHullBuilder::collectLoopVertices(hkHullBuilder& hull, const hkUint32* starts, int numStarts,
                                          int mark)
{
    hkArray<hkHullEdge>& edges = hull.m_edges;
    const hkUint32 other = mark == 1 ? 3 : 1;
    hkInplaceArray<hkUint32, 128> stack;
    for (int i = 0; i < numStarts; ++i) stack.pushBack(starts[i]);
    while (!stack.isEmpty())
    {
        const int y = int(stack.back());
        stack.popBack();
        if (edges[y].m_mark & VISITED) continue;
        int x = y;
        int guard = edges.getSize() + 1;
        do
        {
            hkHullEdge& ex = edges[x];
            const hkUint32 region = ex.m_mark & REGION;
            if (region == 0)
                ex.m_mark |= hkUint32(mark);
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

hkBool hkHullBuilder::validateWrapSide(hkHullBuilder& hull, const hkUint32* cutEdges, int numCut)
{
    hkArray<hkHullEdge>& edges = hull.m_edges;
    // A loop that never moved on this hull touches it at one vertex only: every face is hidden.
    const hkUint32 initial = numCut == 0 ? 3 : 0;
    for (int e = 0; e < edges.getSize(); ++e) edges[e].m_mark = initial;
    if (numCut == 0) return true;
    for (int i = 0; i < numCut; ++i)
    {
        hkHullEdge& c = edges[cutEdges[i]];
        if ((c.m_mark & REGION) == 3) return false; // the loop crosses an edge twice
        c.m_mark = 3 | ON_LOOP;
    }
    int numKept = 0;
    for (int i = 0; i < numCut; ++i)
    {
        hkHullEdge& t = edges[edges[cutEdges[i]].m_twin];
        const hkUint32 region = t.m_mark & REGION;
        if (region == 0)
        {
            t.m_mark = 1 | ON_LOOP;
            ++numKept;
        }
        else if (region == 3)
            t.m_mark = 2 | ON_LOOP;
        else if (region == 1)
            return false;
    }
    // The hidden region is what the cut edges reach without crossing the loop; it must not reach the
    // kept side of a loop edge. What it does not reach is kept (markHiddenEdges keeps unmarked edges), so
    // the kept region, usually most of the hull, is not walked.
    if (!collectLoopVertices(hull, cutEdges, numCut, 3)) return false;
    if (numKept == 0)
    {
        // Every loop edge is cut from both sides (a segment wrapped all round): nothing else stays.
        for (int e = 0; e < edges.getSize(); ++e)
            if (!(edges[e].m_mark & REGION)) edges[e].m_mark |= 3;
    }
    return true;
}

int hkHullBuilder::markHiddenEdges(const hkHullBuilder& hull, hkUint32* table, hkHullBuilder& result)
{
    const int numEdges = hull.getNumEdges();
    auto isKept = [&](int e) { return (hull.m_edges[e].m_mark & REGION) != 3; };
    const int base = result.getNumEdges();
    int count = base;
    for (int e = 0; e < numEdges; ++e)
    {
        const int n = hull.next(e), nn = hull.next(n);
        // Kept: a triangle face none of whose edges lies in the hidden region.
        table[e] = (isKept(e) && isKept(n) && isKept(nn) && hull.next(nn) == e && n != e)
                       ? hkUint32(count++)
                       : hkUint32(NO_VERTEX);
    }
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
    result.clearOver(left);
    // At most every edge of both hulls and the band's: one allocation.
    result.m_edges.reserve(left.getNumEdges() + right.getNumEdges() + 3 * numBand);
    hkHullBuilder* hulls[2] = {&left, &right};
    // Old-to-new edge tables of both hulls, and for each hull edge the band edge along it.
    hkInplaceArray<hkUint32, 256> tables[2], bandAlong[2];
    for (int side = 0; side < 2; ++side)
    {
        tables[side].setSize(hulls[side]->getNumEdges());
        bandAlong[side].setSize(hulls[side]->getNumEdges(), hkUint32(NO_VERTEX));
        markHiddenEdges(*hulls[side], tables[side].begin(), result);
    }
    const int base = result.getNumEdges();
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
            e[0].set(int(st.m_parentLeft), int(NO_VERTEX), h + 1);  // parent left -> new left
            e[1].set(int(st.m_vertex), int(NO_VERTEX), h + 2);      // new left -> parent right
            e[2].set(int(st.m_parentRight), int(NO_VERTEX), h + 0); // parent right -> parent left
        }
        else
        {
            e[0].set(int(st.m_vertex), int(NO_VERTEX), h + 2);      // new right -> parent right
            e[1].set(int(st.m_parentLeft), int(NO_VERTEX), h + 0);  // parent left -> new right
            e[2].set(int(st.m_parentRight), int(NO_VERTEX), h + 1); // parent right -> parent left
        }
        e[0].m_mark = e[1].m_mark = e[2].m_mark = 0;
        bandAlong[st.m_side][st.m_cutEdge] = hkUint32(h);
    }
    for (int k = 0; k < numBand; ++k)
    {
        const hkHullBandStep& st = band[k];
        const int h = base + 3 * k;
        // Consecutive band triangles share their bridge; the last closes onto the first.
        const int following = base + 3 * ((k + 1) % numBand);
        result.m_edges[h + 2].m_twin = hkUint32(following + 1);
        result.m_edges[following + 1].m_twin = hkUint32(h + 2);
        const int keptTwin = hulls[st.m_side]->twin(int(st.m_cutEdge));
        hkUint32 other = tables[st.m_side][keptTwin];
        // A hull edge cut from both sides (a segment) joins two band triangles.
        if (other == NO_VERTEX) other = bandAlong[st.m_side][keptTwin];
        if (other == NO_VERTEX) return false;
        result.m_edges[h].m_twin = other;
        result.m_edges[other].m_twin = hkUint32(h);
    }
    for (int e = 0; e < base; ++e)
        if (result.m_edges[e].m_twin == NO_VERTEX || result.m_edges[e].m_next == NO_VERTEX) return false;
    // The kept faces were consistent in their hulls and stay connected to the band through their
    // regions; the links to check are those of the band.
    const hkArray<hkHullEdge>& edges = result.m_edges;
    for (int e = base; e < edges.getSize(); ++e)
    {
        const hkUint32 t = edges[e].m_twin;
        if (edges[t].m_twin != hkUint32(e) || edges[edges[t].m_next].m_origin != edges[e].m_origin ||
            edges[edges[e].m_next].m_origin != edges[t].m_origin)
            return false;
    }
    return true;
}
