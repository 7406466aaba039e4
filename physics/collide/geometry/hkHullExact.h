// The hull builder's exact core: points moved onto an integer grid, and their hull built there with
// orientation tests that are exact on the grid (a double-precision test with an error bound, integer
// arithmetic when the bound does not decide). Used by hkHullBuilder::build only.
#pragma once

#include "physics/collide/geometry/hkHullBuilder.h"

// A point of the grid: integer coordinates within [-GRID_HALF_RANGE, GRID_HALF_RANGE] and the index of
// the input point it stands for.
struct hkHullGridPoint
{
    hkInt32 m_x[3];
    hkInt32 m_source;
};

namespace hkHullExact
{
// Half the grid's span: differences fit 31 bits, cross products 62 and orientation determinants 94, so
// every test can be done exactly in 64- and 128-bit integers.
constexpr hkInt32 GRID_HALF_RANGE = 1 << 29;

// The grid points of the vectors: centred on the vectors' bounds and scaled alike on every axis so that
// the bounds' largest side spans the grid. false when a coordinate is not finite.
bool toGrid(const hkVector4* vectors, int count, hkArray<hkHullGridPoint>& out);

// Sorts the points lexicographically (then by source) and merges each point that lies closer than the
// weld distance to an earlier kept one; weldDistanceSq is relative to the grid's span, squared.
void sortAndWeld(hkArray<hkHullGridPoint>& points, hkReal weldDistanceSq);

// The hull of distinct, sorted grid points. A set that lies within flatness (relative to the grid's
// span) of a line or a plane is a segment or a flat sheet. For a solid (answer 3) the half-edges go to
// edgesOut, their origins indexing the points; for a flat set (2) the outline's corners go to cornersOut
// in order round the plane, for a segment (1) its two ends, for a single point (0) that point. The
// solid's vertices are its corners: points inside a flat region or on a straight edge of the hull are
// left out; removeRedundant checks that they are and builds again from the corners should one not be.
// Insertion replaces a flat region whole when a new point in its plane lies outside it, which is what
// leaves only corners; tests turn that off (replaceFlatRegionsWhole) to exercise the check.
int buildHull(const hkHullGridPoint* points, int count, bool removeRedundant, hkReal flatness,
              hkArray<hkHullEdge>& edgesOut, hkArray<hkUint32>& cornersOut,
              bool replaceFlatRegionsWhole = true);
} // namespace hkHullExact
