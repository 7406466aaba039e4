// The hull builder's exact core: points moved onto an integer grid, and their hull built there with
// orientation tests that are exact on the grid (a double-precision test with an error bound, integer
// arithmetic when the bound does not decide). Used by hkHullBuilder::build only.
#pragma once

#include "physics/collide/geometry/hkHullBuilder.h"

namespace hkHullExact
{
// Half the grid's span: differences fit 31 bits, cross products 62 and orientation determinants 94, so
// every test can be done exactly in 64- and 128-bit integers.
constexpr hkInt32 GRID_HALF_RANGE = 1 << 29;

// The grid points of the vectors: centred on the vectors' bounds and scaled alike on every axis so that
// the bounds' largest side spans the grid. false when a coordinate is not finite.
bool toGrid(const hkVector4* vectors, int count, hkArray<hkHullGridPoint>& out);

// Orientation of four grid points: the sign of ((b - a) x (c - a)) . (d - a), positive when d lies on the
// side that the normal of the counter-clockwise triangle a b c points to, 0 when the four are coplanar.
// Exact: a double-precision value with an error bound, 128-bit integers when the bound does not decide.
int orient(const hkHullGridPoint& a, const hkHullGridPoint& b, const hkHullGridPoint& c,
           const hkHullGridPoint& d);

// The same with ties decided: as if every coordinate of every point were moved by an infinitesimal amount
// of its own, the amounts of different points and axes infinitely different in size, in an order fixed by
// a hash of the point's source index (so that no part of the cloud is favoured). Never 0 for four distinct
// points. All perturbed tests describe one point set in general position, so that decisions taken on ties
// never contradict each other: no three points on a line, no four on a plane.
int orientPerturbed(const hkHullGridPoint& a, const hkHullGridPoint& b, const hkHullGridPoint& c,
                    const hkHullGridPoint& d);
// The same straight from the exact determinant, for callers whose own filter did not decide.
int orientPerturbedExactly(const hkHullGridPoint& a, const hkHullGridPoint& b, const hkHullGridPoint& c,
                           const hkHullGridPoint& d);

// The order of the points' perturbation (see orientPerturbed): a bijective hash of the point's source
// index. The point of the smallest rank is moved the most.
inline hkUint32 perturbationRank(const hkHullGridPoint& p)
{
    hkUint32 h = hkUint32(p.m_source);
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
    return h;
}

// (b - o) x (c - o) of three grid points, exactly: differences fit 31 bits, each component 62.
struct GridNormal
{
    hkInt64 x, y, z;
    bool isZero() const { return x == 0 && y == 0 && z == 0; }
};
inline GridNormal gridCross(const hkHullGridPoint& o, const hkHullGridPoint& b, const hkHullGridPoint& c)
{
    const hkInt64 ux = hkInt64(b.m_x[0]) - o.m_x[0], uy = hkInt64(b.m_x[1]) - o.m_x[1],
                  uz = hkInt64(b.m_x[2]) - o.m_x[2];
    const hkInt64 wx = hkInt64(c.m_x[0]) - o.m_x[0], wy = hkInt64(c.m_x[1]) - o.m_x[1],
                  wz = hkInt64(c.m_x[2]) - o.m_x[2];
    return {uy * wz - uz * wy, uz * wx - ux * wz, ux * wy - uy * wx};
}

// orientPerturbed(a, b, c, d) for many d: the plane's normal is computed once, and most points are placed
// by a double-precision test whose bound holds for any point of the grid; the rest go to the exact test.
class Orientation
{
public:
    Orientation() = default;
    Orientation(const hkHullGridPoint& a, const hkHullGridPoint& b, const hkHullGridPoint& c)
    {
        const GridNormal n = gridCross(a, b, c);
        m_nd[0] = double(n.x);
        m_nd[1] = double(n.y);
        m_nd[2] = double(n.z);
        // The rounding of n . (d - a) in double precision (n rounded once, three products, two sums) stays
        // below 4 ulp of sum |n_k| |d_k - a_k|, and every difference of grid coordinates is at most the
        // grid's span: twice that decides the sign for sure.
        m_bound = 8.0 * 1.1102230246251565e-16 * 2.0 * GRID_HALF_RANGE *
                  ((m_nd[0] < 0 ? -m_nd[0] : m_nd[0]) + (m_nd[1] < 0 ? -m_nd[1] : m_nd[1]) +
                   (m_nd[2] < 0 ? -m_nd[2] : m_nd[2]));
        for (int k = 0; k < 3; ++k) m_ax[k] = a.m_x[k];
        m_a = &a;
        m_b = &b;
        m_c = &c;
    }
    int perturbed(const hkHullGridPoint& d) const
    {
        const double s = m_nd[0] * double(d.m_x[0] - m_ax[0]) + m_nd[1] * double(d.m_x[1] - m_ax[1]) +
                         m_nd[2] * double(d.m_x[2] - m_ax[2]);
        if (s > m_bound) return 1;
        if (s < -m_bound) return -1;
        return perturbedExactly(d);
    }

private:
    int perturbedExactly(const hkHullGridPoint& d) const;

    // What the filter reads first and together: the normal, the bound and the first corner's coordinates;
    // the corners themselves only for the exact test.
    double m_nd[3];
    double m_bound;
    hkInt32 m_ax[3];
    const hkHullGridPoint* m_a;
    const hkHullGridPoint* m_b;
    const hkHullGridPoint* m_c;
};

// The side of p from the line a b in the points' projection along z, tilted in y by an infinitesimal eta
// (far larger than the perturbation of the points): the sign of ((b - a) x (p - a)) . (0, -eta, 1). Along
// that direction the lexicographic order of the points is kept (x + eta y + eta^2 z increases with it), so
// that two ranges of the sorted points stay apart in the projection. Never 0 for three distinct points.
int orientAlongZPerturbed(const hkHullGridPoint& a, const hkHullGridPoint& b, const hkHullGridPoint& p);

// The corners of the outline of points in one plane, counter-clockwise in the coordinates u and v (the
// points sorted by u, then v), appended to corners: points on an outline edge are no corners.
void outlineOfSorted(const hkHullGridPoint* points, const int* ids, int count, int u, int v,
                     hkArray<hkUint32>& corners);

// Whether three grid points lie on one line, exactly.
bool collinear(const hkHullGridPoint& a, const hkHullGridPoint& b, const hkHullGridPoint& c);

// Sorts the points lexicographically (then by source) and merges each point that lies closer than the
// weld distance to an earlier kept one; weldDistanceSq is relative to the grid's span, squared.
void sortAndWeld(hkArray<hkHullGridPoint>& points, hkReal weldDistanceSq);

// Drops the points that lie in the hull of the points extreme along 26 directions (the axes, the face and
// the body diagonals), inside or on its boundary, other than those points: they are no corners of the
// hull, and the recursion and its merges need not carry them. Distinct, sorted points stay sorted; sets of
// MIN_POINTS_TO_FILTER points or fewer, and sets whose extremes are flat, are left as they are. Answers the
// number dropped.
constexpr int MIN_POINTS_TO_FILTER = 64;
int dropInteriorPoints(hkArray<hkHullGridPoint>& points, hkReal flatness);

// The hull of distinct, sorted grid points when they lie within flatness (relative to the grid's span) of
// a line, exactly in a plane, or are one point: the answer is then 0 (cornersOut holds the point), 1 (the
// segment's two ends) or 2 (the outline's corners in order round the plane); 3 for a solid set (cornersOut
// empty).
int lowDimensionHull(const hkHullGridPoint* points, int count, hkReal flatness,
                     hkArray<hkUint32>& cornersOut);

// The hull of distinct, sorted grid points. A set that lies within flatness (relative to the grid's
// span) of a line is a segment, one that lies exactly in a plane a flat sheet. For a solid (answer 3) the
// half-edges go to edgesOut, their origins indexing the points; for a flat set (2) the outline's corners go
// to cornersOut in order round the plane, for a segment (1) its two ends, for a single point (0) that point.
// The solid's vertices are its corners: points inside a flat region or on a straight edge of the hull are
// left out; removeRedundant checks that they are and builds again from the corners should one not be.
// Insertion replaces a flat region whole when a new point in its plane lies outside it, which is what
// leaves only corners; tests turn that off (replaceFlatRegionsWhole) to exercise the check.
int buildHull(const hkHullGridPoint* points, int count, bool removeRedundant, hkReal flatness,
              hkArray<hkHullEdge>& edgesOut, hkArray<hkUint32>& cornersOut,
              bool replaceFlatRegionsWhole = true);
} // namespace hkHullExact
