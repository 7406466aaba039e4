// The convex hull builder: a half-edge hull of a point cloud, built by divide and conquer over the points
// sorted lexicographically (elementary hulls of up to three points, neighbouring hulls merged by wrapping a
// band of triangles around both), cleaned by passes that drop vertices which are no corners, checked
// against its input and built again with other settings when the check fails. The points are centred and
// scaled alike on every axis onto an integer grid (2^30 across the largest side), where every decision of
// the build is an exact orientation test, so that which points are corners never depends on rounding or on
// the input's scale. Every hull face is a triangle whose half-edge cycle runs clockwise seen from outside;
// hull vertices are input points, unchanged.
#pragma once

#include "physics/base/container/hkArray.h"
#include "physics/base/math/hkVector4.h"
#include "physics/collide/geometry/hkGeometry.h"
#include "physics/collide/shape/hkpConvexVerticesShape.h"

// Strided point lists (hkStridedVertices, shared with the convex-vertices shape): making them and
// reading their points.
namespace hkStrided
{
inline hkStridedVertices of(const hkReal* data, int count, int stride)
{
    hkStridedVertices s;
    s.m_vertices = data;
    s.m_numVertices = count;
    s.m_striding = stride;
    return s;
}
inline hkStridedVertices of(const hkVector4* vectors, int count)
{
    return of(reinterpret_cast<const hkReal*>(vectors), count, int(sizeof(hkVector4)));
}
// A stride the readers accept: a whole number of floats, at least x, y and z.
inline bool hasValidStride(const hkStridedVertices& s)
{
    return s.m_striding >= 12 && (s.m_striding & 3) == 0;
}
inline void getVertex(const hkStridedVertices& s, int i, hkVector4& out)
{
    const hkReal* p = reinterpret_cast<const hkReal*>(reinterpret_cast<const char*>(s.m_vertices) +
                                                      hkLong(i) * s.m_striding);
    out.set(p[0], p[1], p[2], 0.0f);
}
} // namespace hkStrided

// A point of the builder's integer grid (hkHullExact.h): coordinates within [-2^29, 2^29] and the index of
// the input point it stands for.
struct hkHullGridPoint
{
    hkInt32 m_x[3];
    hkInt32 m_source;
};

struct hkHullEdge
{
    hkUint32 m_origin; // the vertex the half-edge leaves
    hkUint32 m_twin;   // the same two vertices the other way
    hkUint32 m_next;   // the next half-edge around the same face
    hkUint32 m_mark;   // scratch of the passes

    void set(int origin, int twin, int next)
    {
        m_origin = hkUint32(origin);
        m_twin = hkUint32(twin);
        m_next = hkUint32(next);
    }
};
static_assert(sizeof(hkHullEdge) == 16, "four 32-bit fields");

// Settings of a build. Distances are relative: they are fractions of the largest side of the input's
// bounding box, so that a hull is the same at every scale.
struct hkHullBuildTolerances
{
    // Drop hull vertices that are no corners (inside a flat region of the hull or on a straight edge).
    hkUint8 m_removeRedundant = 0;
    // Validation measures in the input's frame (centred on its bounds, the largest side 1), otherwise in
    // the input's units with the tolerance a fraction of its extent.
    hkUint8 m_normalizeInput = 0;
    hkUint8 m_flatMode = 0;
    // Points closer than the square root of this to an earlier point are merged.
    hkReal m_weldDistanceSq = 1e-14f;
    // A face whose corner angle has a squared sine below this gives no plane; the turning key calls a
    // candidate this close to the bridge (squared) unreachable.
    hkReal m_collinearTolerance = 0.0f;
    // A hull whose vertices lie within this of one plane is flat; the merge's turning keys within this of
    // each other are ties, which exact tests decide.
    hkReal m_flatnessTolerance = 1e-6f;
    // Two planes whose equations (offsets as fractions of the extent) lie closer than the square root of
    // this are one plane: the later one is dropped.
    hkReal m_planeWeldTolerance = 1e-12f;
    // Validation accepts n.p + d below this.
    hkReal m_insideTolerance = 1e-5f;
    // The merge's frontier takes the candidates whose turning keys lie within this of the smallest.
    hkReal m_frontierTolerance = 1e-8f;
    // Angular tolerance inside the turning key.
    hkReal m_turnTolerance = 2e-5f;
    // The wrap gives up after this many steps; 0 for its own limit, 3 (edges of both hulls + 2). Tests set
    // it to make merges give up.
    int m_maxWrapSteps = 0;
    // Ranges of the recursion with at most SMALL_PART_POINTS active points are built by insertion (the
    // hull their merges would build); tests turn it off to compare.
    hkUint8 m_insertSmallRanges = 1;
};

// One triangle of a hull while its planes are built: the plane (zero for a face without area) and its
// three half-edges, ordered so that their origins ascend.
struct hkHullFace
{
    hkVector4 m_plane;
    hkUint32 m_edges[3];
};

// One bridge of a merge's wrap: a vertex of the left hull and one of the right hull, each given by a
// half-edge leaving it, reached from the bridge before it by stepping one end along a hull edge.
struct hkHullBridge
{
    hkUint32 m_left;     // half-edge of the left hull leaving the bridge's left end
    hkUint32 m_right;    // half-edge of the right hull leaving the bridge's right end
    hkUint32 m_previous; // the vertex the moved end left in the step that made this bridge (NO_VERTEX)
    hkInt32 m_parent;    // index of the bridge this one was reached from in the wrap (-1: none)
};
static_assert(sizeof(hkHullBridge) == 16, "three indices and a parent");

// One triangle of the band a merge wraps around two hulls: the parent bridge's ends, the vertex the step
// reached on the given side (0 left, 1 right) and the hull edge it crossed there (the cut edge, on the
// hidden face).
struct hkHullBandStep
{
    hkUint32 m_parentLeft;
    hkUint32 m_parentRight;
    hkUint32 m_vertex;
    hkUint32 m_cutEdge;
    hkUint8 m_side;
};

class hkHullBuilder;

// The half-edges of every hull of one recursion in one array (a builder's), each hull a part of it: a
// merge frees the faces its band hides and writes the band in place, so that no hull is copied from one
// level to the next. Free half-edges carry the mark FREE and are chained through their next link.
class hkHullEdgePool
{
public:
    static constexpr hkUint32 FREE = 1u << 30;

    explicit hkHullEdgePool(hkHullBuilder& hull) : m_hull(hull) {}
    // A half-edge to write (its mark 0), reused or new.
    int allocate();
    void release(int e);
    // Keeps the half-edges in use, in order, renumbered; their marks become 0 and the free chain empty.
    void compact();

    hkHullBuilder& m_hull; // the half-edges, and the vertex and grid arrays they index
    int m_free = -1;       // first free half-edge
    // When set, the number of active vertices before each vertex of the recursion's range.
    const int* m_activeBefore = nullptr;
};

// A hull inside a pool: a half-edge of it (-1 for none), its number of half-edges, and half-edges leaving
// its first and its last vertex in the sorted order (which are always corners).
struct hkHullPart
{
    int m_entry = -1;
    int m_numEdges = 0;
    int m_low = -1;
    int m_high = -1;
};

// How often the builder's safety nets were needed since the last reset, over all threads: wraps that gave
// up (their level then keeps its left hull, and validation fails), hulls that failed validation, and
// hulls that the last rung of the retry ladder built by incremental insertion.
struct hkHullBuildStats
{
    int m_builds;
    int m_wrapsGivenUp;
    int m_validationFailures;
    int m_fallbacks;
};

class hkHullBuilder
{
public:
    enum
    {
        INLINE_EDGES = 128,
        MAX_POINTS = 65535 // larger clouds are refused
    };
    static constexpr hkUint32 NO_VERTEX = 0xFFFFFFFFu;

    // Vertex marks kept in w while a hull is built.
    static constexpr hkReal MARK_ACTIVE = 0.0f;
    static constexpr hkReal MARK_REMOVED = 1.0f;
    static constexpr hkReal MARK_USED = 2.0f;

    hkHullBuilder() : m_vertices(nullptr), m_grid(nullptr), m_overflow(false) {}

    int getNumEdges() const { return m_edges.getSize(); }
    int origin(int e) const { return int(m_edges[e].m_origin); }
    int twin(int e) const { return int(m_edges[e].m_twin); }
    int next(int e) const { return int(m_edges[e].m_next); }
    const hkVector4& vertexOf(int e) const { return m_vertices[m_edges[e].m_origin]; }
    const hkHullGridPoint& gridOf(int e) const { return m_grid[m_edges[e].m_origin]; }

    // Pipeline. buildFromPoints and buildWithRetries answer whether the hull passed validation; build
    // answers false only for input it cannot take (too many points, coordinates that are not finite).
    // When planesOut is given and the hull validated in the points' own frame with the default tolerances,
    // planesOut receives the planes validation built, which are buildPlanes' for the default settings of
    // the mode, and *planesSetOut is true.
    static hkBool buildFromPoints(const hkStridedVertices& points, hkHullBuilder& builder,
                                  hkGeometry& geometryOut, int mode, hkArray<hkVector4>* planesOut = nullptr,
                                  hkBool* planesSetOut = nullptr);
    static hkBool buildWithRetries(const hkVector4* vectors, int count, hkHullBuilder& builder,
                                   hkGeometry& geometryOut, int mode, hkArray<hkVector4>* planesOut = nullptr,
                                   hkBool* planesSetOut = nullptr);
    // The same starting from the given settings (tests use it to make merges give up).
    static hkBool buildWithRetries(const hkHullBuildTolerances& settings, const hkVector4* vectors, int count,
                                   hkHullBuilder& builder, hkGeometry& geometryOut,
                                   hkArray<hkVector4>* planesOut = nullptr, hkBool* planesSetOut = nullptr);
    // geometryOut's vertices become the hull's vertices (input points, in lexicographic order, w 0) and
    // the builder's half-edges index them.
    static hkBool build(const hkHullBuildTolerances& tol, const hkVector4* vectors, int count,
                        hkHullBuilder& builder, hkGeometry& geometryOut);
    // The start of a build: geometryOut and the builder emptied, the points on the grid, sorted and welded
    // there. -1 when the input is refused (too many points, a coordinate not finite), 0 when it is empty.
    static int startOnGrid(const hkHullBuildTolerances& tol, const hkVector4* vectors, int count,
                           hkHullBuilder& builder, hkGeometry& geometryOut, hkArray<hkHullGridPoint>& grid);
    // The last rung of the retry ladder: the same hull built by incremental insertion on the grid (see
    // hkHullExact::buildHull).
    static hkBool buildByInsertion(const hkHullBuildTolerances& tol, const hkVector4* vectors, int count,
                                   hkHullBuilder& builder, hkGeometry& geometryOut);
    // The hull of the active vertices (w 0) in [lo, hi] of the sorted vertex array, whose grid points the
    // builder's m_grid holds.
    static void buildRecursive(const hkHullBuildTolerances& tol, hkVector4* vertices, int lo, int hi,
                               hkHullBuilder& builder);
    // The same as a part of the pool (over the pool's vertex and grid arrays).
    static hkHullPart buildPart(const hkHullBuildTolerances& tol, hkVector4* vertices, int lo, int hi,
                                hkHullEdgePool& pool);
    // Marks removed (w 1) every active hull vertex in [lo, hi] that is no corner: one lying between two of
    // its neighbours on a line (the edge pass), or whose faces all lie in one plane, turned the same way
    // (the fan pass). changed tells whether one was.
    static void removeRedundantVertices(hkHullBuilder& builder, int lo, int hi,
                                        const hkHullBuildTolerances& tol, hkBool& changed);
    // Keeps only the vertices some half-edge leaves, in order, and renumbers the half-edges; the grid
    // points, when given, follow the vertices.
    static void compactToHullVertices(hkHullBuilder& builder, hkArray<hkVector4>& vertices,
                                      hkArray<hkHullGridPoint>* grid = nullptr);
    static void extractTriangles(const hkHullBuilder& builder, hkGeometry& geometryOut);

    // Elementary hulls over the builder's vertex array.
    void initPoint(int v);
    void initSegment(int a, int b);
    void initTriangle(int a, int b, int c);
    void assignEdges(const hkHullBuilder& other);
    // No edges, over the other builder's vertex and grid arrays.
    void clearOver(const hkHullBuilder& other);

    // Merge of two neighbouring hulls (left range below right range in the sorted order, both over the
    // same vertex and grid arrays): 0 when merged, 1 when not (the result then has no edges).
    static int mergeHulls(const hkHullBuildTolerances& tol, hkHullBuilder& left, hkHullBuilder& right,
                          hkHullBuilder& result);
    // The same for two parts of a pool: 0 when merged (result is the merged part, the inputs are used up),
    // 1 when not (result is the left part; the right one's half-edges are freed).
    static int mergeParts(const hkHullBuildTolerances& tol, hkHullEdgePool& pool, const hkHullPart& left,
                          const hkHullPart& right, hkHullPart& result);
    // The ranges of at most this many active vertices that buildSmallPart builds.
    static constexpr int SMALL_PART_POINTS = 256;
    // The part the recursion and its merges build for the active vertices in [lo, hi] (at most
    // SMALL_PART_POINTS of them), built by insertion instead: false (nothing built) when that hull is a
    // point, a segment or a triangle, which the recursion builds as cheaply.
    static hkBool buildSmallPart(hkHullEdgePool& pool, const hkVector4* vertices, int lo, int hi,
                                 hkHullPart& part);
    // Of three sorted grid points on one line, the two ends of the segment that holds them.
    static void segmentOfThreeOnALine(const hkHullGridPoint* grid, int a, int b, int c, int& endA, int& endB);
    // Two tiny hulls (points or segments) on one line: the segment of their outer points.
    static hkBool mergeDegenerate(hkReal collinearTolerance, const hkHullBuilder& left,
                                  const hkHullBuilder& right, hkHullBuilder& result);
    // The same for two parts of a pool (their half-edges are freed when it handles them).
    static hkBool mergeDegenerateParts(hkHullEdgePool& pool, const hkHullPart& left, const hkHullPart& right,
                                       hkHullPart& result);
    // The wrap merge: a band of triangles wrapped around both hulls, step by step from a first bridge;
    // 0 when it closed (result holds the merged hull), 1 when it gave up.
    static int wrapMerge(const hkHullBuildTolerances& tol, hkHullBuilder& left, hkHullBuilder& right,
                         hkHullBuilder& result);
    // The same for two parts of a pool: on 1 both are left as they were.
    static int wrapParts(const hkHullBuildTolerances& tol, hkHullEdgePool& pool, const hkHullPart& left,
                         const hkHullPart& right, hkHullPart& result);
    // The first bridge: a plane through a vertex of each hull with every other vertex of both below it;
    // normalOut approximates its outward normal. false when the sweeps did not settle.
    static hkBool findInitialBridge(const hkHullBuilder& left, const hkHullBuilder& right,
                                    hkHullBridge& bridgeOut, hkVector4& normalOut);
    // The same walking from the half-edges leftStart and rightStart (leaving the left hull's last and the
    // right hull's first vertex) of hulls with the given numbers of half-edges.
    static hkBool findInitialBridge(const hkHullBuilder& left, int leftStart, int numLeft,
                                    const hkHullBuilder& right, int rightStart, int numRight,
                                    hkHullBridge& bridgeOut, hkVector4& normalOut);
    // A unit vector perpendicular to a - b (zero for a zero difference).
    static void perpendicularOf(const hkVector4& a, const hkVector4& b, hkVector4& out);
    // The pseudo-angle (0 to 8) by which the wrap plane with outward normal n turns about the bridge
    // from left end l to right end r until it meets the candidate.
    static hkReal turningKey(const hkHullBuildTolerances& tol, const hkVector4& candidate, const hkVector4& n,
                             const hkVector4& l, const hkVector4& r);
    // The half-edge leaving the end of startEdge whose far vertex the plane turning about the bridge l r
    // meets first, by comparing every neighbour of the end (exact): the edge to the previous vertex (the
    // one the bridge came from, in the plane behind the bridge) only when the end has no other neighbour,
    // -1 when it has none at all (a point). fanSizeOut receives the number of neighbours.
    static int firstMetAround(const hkHullBuilder& hull, int startEdge, int previous,
                              const hkHullGridPoint& l, const hkHullGridPoint& r, int& fanSizeOut);
    // The half-edge leaving the end of startEdge whose far vertex the plane turning about l r meets
    // first, found by walking the end's fan from startEdge (exact), one way round first. The walk is sound
    // on a hull with faces: seen along the bridge, the fan's edges turn one way and then back, so a
    // neighbour no better than both of its own is the first met.
    static int walkToFirstMet(const hkHullBuilder& hull, int startEdge, const hkHullGridPoint& l,
                              const hkHullGridPoint& r, hkBool forwardsFirst);
    // Which of the two hulls' first-met neighbours (half-edges, -1 for none) the plane meets first: true
    // for the left one. A neighbour that is the previous vertex comes last.
    static hkBool resolveSideTie(const hkHullBuilder& left, const hkHullBuilder& right, int leftEdge,
                                 int rightEdge, int previous, const hkHullGridPoint& l,
                                 const hkHullGridPoint& r);
    // The bridges from repeated + 1 to last (the wrap's chain, each reached from the one before) close a
    // loop when bridge last repeats the state of bridge repeated: when both parts accept the loop it cuts,
    // bandOut receives its steps (steps[i] made bridge i), from the last to the first, touchedOut the
    // half-edges each side marked, and the answer is true; otherwise the marks are taken back.
    static hkBool findClosedWrap(hkHullBuilder& hull, const hkHullPart& left, const hkHullPart& right,
                                 const hkHullBandStep* steps, int repeated, int last,
                                 hkArray<hkHullBandStep>& bandOut, hkArray<hkUint32>* const* touchedOut);
    // Whether the loop's cut edges split the hull into a hidden region and the rest: the hidden region,
    // filled from the cut edges, must not reach the kept side of the loop. Leaves the marks 1 (kept edge
    // along the loop), 2 (loop edge cut from both sides) and 3 (hidden) on the hull's edges; unmarked
    // edges are kept. Without cut edges (the loop touches the hull at one vertex) every edge is hidden.
    static hkBool validateWrapSide(hkHullBuilder& hull, const hkUint32* cutEdges, int numCut);
    // The same on a part (entry, a half-edge of it) whose marks are 0: touched receives every half-edge
    // whose mark it set, also when it answers false.
    static hkBool validateWrapSide(hkHullBuilder& hull, int entry, const hkUint32* cutEdges, int numCut,
                                   hkArray<hkUint32>& touched);
    // Marks one region: the faces reached from the start edges without crossing edges of other marks;
    // false when a face already carries the other region's mark. Half-edges it marks go to touched.
    static hkBool collectLoopVertices(hkHullBuilder& hull, const hkUint32* starts, int numStarts, int mark,
                                      hkArray<hkUint32>& touched);
    // The merged part: the band written over the hidden faces of both parts (touched, as the side
    // validation left them), its edges along the loop joined to the kept faces; the hidden half-edges it
    // does not use are freed. false, with nothing changed, when the band does not close onto the hulls.
    static hkBool stitchMerge(hkHullEdgePool& pool, const hkHullPart& left, const hkHullPart& right,
                              const hkHullBandStep* band, int numBand,
                              const hkArray<hkUint32>* const* touched, hkHullPart& result);

    // Half-edges of closed triangles (counter-clockwise seen from outside); false when they are not a
    // closed two-sided surface.
    hkBool setFromTriangles(const hkGeometry::Triangle* triangles, int count);
    // A flat double-sided sheet over a convex outline given counter-clockwise about its normal.
    hkBool setFromPolygon(const hkUint32* outline, int count);

    // Planes and validation. buildPlanes appends the planes of the hull's faces, welded, or for a flat
    // sheet its two sides (through its farthest vertices) and a side plane on every outline edge, or the
    // slab of a point or a segment; and a face record for every triangle (its plane zero when it has no
    // area). validate checks a closed surface of a sphere's shape with every edge folding outwards, no
    // vertex wound more than once round, and every point below every plane.
    static void buildPlanes(const hkHullBuildTolerances& tol, const hkHullBuilder& builder,
                            const hkGeometry& geometry, hkVector4& flatPlaneOut, hkBool& flatFlagOut,
                            hkArray<hkVector4>& planesOut, hkArray<hkHullFace>& facesOut);
    // planesOut, when given, receives the planes validation built (in the frame it measured in).
    static hkBool validate(const hkHullBuildTolerances& tol, const hkVector4* points, int count,
                           const hkHullBuilder& builder, const hkGeometry& geometry,
                           hkArray<hkVector4>* planesOut = nullptr);
    // Whether every vertex lies within flatnessTolerance (a fraction of the extent) of the plane of the
    // largest triangle: a flat sheet (or a point or a segment, with no triangle), which encloses no volume.
    static hkBool isFlat(const hkGeometry& geometry, hkReal flatnessTolerance);
    // Every point and every hull vertex below every plane by less than tolerance (in the points' units).
    static hkBool allInside(const hkArray<hkVector4>& points, const hkArray<hkVector4>& hullVertices,
                            const hkArray<hkVector4>& planes, hkReal tolerance);
    static hkBool checkFlatHull(const hkHullBuilder& builder, const hkArray<hkVector4>& points,
                                const hkArray<hkVector4>& hullVertices, const hkArray<hkVector4>& planes,
                                const hkArray<hkHullFace>& faces, hkReal tolerance);
    // grid, when given, holds the hull vertices' points on the grid the hull was built on: the shape of
    // the surface (how far round each vertex its faces turn) is judged there.
    static hkBool checkSolidHull(const hkHullBuilder& builder, const hkArray<hkVector4>& points,
                                 const hkArray<hkVector4>& hullVertices, const hkArray<hkVector4>& planes,
                                 const hkArray<hkHullFace>& faces, hkReal tolerance,
                                 const hkHullGridPoint* grid = nullptr);
    // Which of a's edges (a0 a1, a0 a2, a1 a2 by ascending vertex index) face b also holds; false when one
    // of them was already matched by an earlier face.
    hkBool matchFaceEdges(const hkHullFace& a, const hkHullFace& b, hkBool& flagAB, hkBool& flagAC,
                          hkBool& flagBC) const;
    static void addSidePlane(const hkVector4& faceNormal, const hkVector4& a, const hkVector4& b,
                             const hkVector4& c, hkArray<hkVector4>& planes);
    // True when the half-edge's twin belongs to face b: the edge is on the outline of a flat sheet.
    hkBool sharesBoundaryEdge(int edge, const hkHullFace& b) const;
    void sortFaceVertices(hkHullFace& face) const;
    int faceVertex(const hkHullFace& f, int i) const { return int(m_edges[f.m_edges[i]].m_origin); }
    // The planar outline of the points on a plane, appended to outlineOut; planesOut gets the plane, its
    // opposite and one side plane per outline edge. outlineIdsOut (optional) receives the chosen indices.
    static void buildFlatHullPlanes(const hkVector4& plane, const hkVector4* points, int count,
                                    hkArray<hkVector4>& outlineOut, hkArray<hkVector4>& planesOut,
                                    hkArray<int>* outlineIdsOut = nullptr);
    static hkReal planarTurnKey(hkReal s, hkReal c);
    // Flat mode's last resort: the hull becomes the planar outline of the points on the plane, with
    // half-edges of a double-sided sheet over the outline's vertices.
    static void rebuildAsPlanarOutline(const hkVector4& plane, const hkVector4* points, int count,
                                       hkHullBuilder& builder, hkGeometry& geometryOut);

    // unit(a - b) over x, y, z (w 0); a zero difference stays zero.
    static hkVector4 unitDifference(const hkVector4& a, const hkVector4& b)
    {
        hkVector4 d;
        d.setSub4(a, b);
        d.zeroW();
        d.normalize3();
        return d;
    }
    // (a - o) x (b - o) over x, y, z.
    static hkVector4 crossAbout(const hkVector4& a, const hkVector4& b, const hkVector4& o)
    {
        hkVector4 da, db, c;
        da.setSub4(a, o);
        db.setSub4(b, o);
        da.zeroW();
        db.zeroW();
        c.setCross(da, db);
        return c;
    }

    // The smallest sine squared of the triangle's corners: near 0 for a sliver.
    static hkReal cornerQuality(const hkVector4& a, const hkVector4& b, const hkVector4& c)
    {
        const hkVector4* v[3] = {&a, &b, &c};
        hkReal worst = 1.0f;
        for (int k = 0; k < 3; ++k)
        {
            hkVector4 u, w, x;
            u.setSub4(*v[(k + 1) % 3], *v[k]);
            w.setSub4(*v[(k + 2) % 3], *v[k]);
            u.zeroW();
            w.zeroW();
            x.setCross(u, w);
            const hkReal denominator = u.lengthSquared3() * w.lengthSquared3();
            worst = hkMath::min2(worst, denominator > 0.0f ? x.lengthSquared3() / denominator : 0.0f);
        }
        return worst;
    }

    // Half-edge sanity: twins, vertex rings, triangle faces and one connected surface.
    hkBool checkConsistency() const;
    // A debugging aid: formats each half-edge as "index(next)" in a 128-byte scratch line and prints
    // nothing. When out is given the lines are also written there, separated by spaces and cut to
    // outSize bytes (terminator included). Answers the number of half-edges formatted.
    int printEdges(char* out, int outSize) const;

    // The safety nets' counts (see hkHullBuildStats).
    static hkHullBuildStats getStats();
    static void resetStats();
    static void countWrapGivenUp();

    hkVector4* m_vertices;
    const hkHullGridPoint* m_grid; // the vertices' grid points, for the exact tests of a build
    hkInplaceArray<hkHullEdge, INLINE_EDGES> m_edges;
    hkBool m_overflow; // the input could not be taken (too many points)
};

inline int hkHullEdgePool::allocate()
{
    int e;
    if (m_free >= 0)
    {
        e = m_free;
        m_free = int(m_hull.m_edges[e].m_next);
    }
    else
    {
        e = m_hull.m_edges.getSize();
        m_hull.m_edges.expandOne();
    }
    m_hull.m_edges[e].m_mark = 0;
    return e;
}

inline void hkHullEdgePool::release(int e)
{
    hkHullEdge& edge = m_hull.m_edges[e];
    edge.m_mark = FREE;
    edge.m_next = hkUint32(m_free);
    m_free = e;
}
