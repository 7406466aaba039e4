// The convex hull builder: a half-edge hull over a sorted point array, built by divide and conquer
// (elementary hulls of up to three points, neighbouring hulls merged), cleaned by passes that drop
// redundant vertices, checked against its input and rebuilt with other settings when the check fails.
// Every hull face is a triangle whose half-edge cycle runs clockwise seen from outside.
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

struct hkHullEdge
{
    hkUint16 m_origin; // the vertex the half-edge leaves
    hkUint16 m_twin;   // the same two vertices the other way
    hkUint16 m_next;   // the next half-edge around the same face
    hkUint16 m_mark;   // scratch of the passes

    void set(int origin, int twin, int next)
    {
        m_origin = hkUint16(origin);
        m_twin = hkUint16(twin);
        m_next = hkUint16(next);
    }
};
static_assert(sizeof(hkHullEdge) == 8, "four 16-bit fields");

struct hkHullBuildTolerances
{
    hkUint8 m_removeRedundant = 0;
    hkUint8 m_normalizeInput = 0;
    hkUint8 m_flatMode = 0;
    hkReal m_weldDistanceSq = 2e-5f;
    hkReal m_collinearTolerance = 4e-6f;
    hkReal m_flatnessTolerance = 1e-6f;
    hkReal m_planeWeldTolerance = 1e-5f;
    hkReal m_insideTolerance = 0.05f;
    hkReal m_oppositeFaceTolerance = 1e-6f;
    hkReal m_frontierTolerance = 1e-8f;
    hkReal m_turnTolerance = 2e-5f;
};

// One triangle of a hull while its planes are built: the plane and its three half-edges, ordered so
// that their origins ascend.
struct hkHullFace
{
    hkVector4 m_plane;
    hkUint16 m_edges[3];
};

// One node of the merge's wrap search: a bridge between a vertex of the left hull and one of the right
// hull, each given by a half-edge leaving it, reached from its parent by stepping one end along a hull
// edge.
struct hkHullBridge
{
    hkUint16 m_left;     // half-edge of the left hull leaving the bridge's left end
    hkUint16 m_right;    // half-edge of the right hull leaving the bridge's right end
    hkUint16 m_previous; // the vertex the moved end left in the step that made this bridge (NO_VERTEX)
    hkUint16 m_spare;
    hkInt32 m_parent; // index of the bridge this one was reached from in the search's pool (-1: none)
    hkReal m_key;     // accumulated turning cost from the first bridge
};
static_assert(sizeof(hkHullBridge) == 16, "four 16-bit fields, a 32-bit index and a key");

// One triangle of the band a merge wraps around two hulls: the parent bridge's ends, the vertex the step
// reached on the given side (0 left, 1 right) and the hull edge it crossed there (the cut edge, on the
// hidden face).
struct hkHullBandStep
{
    hkUint16 m_parentLeft;
    hkUint16 m_parentRight;
    hkUint16 m_vertex;
    hkUint16 m_cutEdge;
    hkUint8 m_side;
};

class hkHullBuilder
{
public:
    enum
    {
        INLINE_EDGES = 128,
        MAX_INDEX = 65535, // half-edge and vertex indices are 16-bit
        NO_VERTEX = 65535
    };

    // Vertex marks kept in w while a hull is built.
    static constexpr hkReal MARK_ACTIVE = 0.0f;
    static constexpr hkReal MARK_REMOVED = 1.0f;
    static constexpr hkReal MARK_USED = 2.0f;

    hkHullBuilder() : m_vertices(nullptr), m_overflow(false) {}

    int getNumEdges() const { return m_edges.getSize(); }
    int origin(int e) const { return m_edges[e].m_origin; }
    int twin(int e) const { return m_edges[e].m_twin; }
    int next(int e) const { return m_edges[e].m_next; }
    const hkVector4& vertexOf(int e) const { return m_vertices[m_edges[e].m_origin]; }

    // Pipeline. buildFromPoints and buildWithRetries answer whether the hull passed validation;
    // build answers false only for input beyond the 16-bit index range.
    static hkBool buildFromPoints(const hkStridedVertices& points, hkHullBuilder& builder,
                                  hkGeometry& geometryOut, int mode);
    static hkBool buildWithRetries(const hkVector4* vectors, int count, hkHullBuilder& builder,
                                   hkGeometry& geometryOut, int mode);
    static hkBool build(const hkHullBuildTolerances& tol, const hkVector4* vectors, int count,
                        hkHullBuilder& builder, hkGeometry& geometryOut);
    static void buildRecursive(const hkHullBuildTolerances& tol, hkVector4* vertices, int lo, int hi,
                               hkHullBuilder& builder);
    static void removeRedundantVertices(hkHullBuilder& builder, int lo, int hi,
                                        const hkHullBuildTolerances& tol, hkBool& changed);
    static void compactToHullVertices(hkHullBuilder& builder, hkArray<hkVector4>& vertices);
    static void extractTriangles(const hkHullBuilder& builder, hkGeometry& geometryOut);

    // Elementary hulls over the builder's vertex array.
    void initPoint(int v);
    void initSegment(int a, int b);
    void initTriangle(int a, int b, int c);
    void assignEdges(const hkHullBuilder& other);

    // Merge of two neighbouring hulls (left range below right range): 0 when merged, 1 when not (the
    // result then has no edges).
    static int mergeHulls(const hkHullBuildTolerances& tol, hkHullBuilder& left, hkHullBuilder& right,
                          hkHullBuilder& result);
    static hkBool mergeDegenerate(hkReal collinearTolerance, const hkHullBuilder& left,
                                  const hkHullBuilder& right, hkHullBuilder& result);
    // The wrap merge of two hulls: a band of triangles wrapped around both, found by a best-first
    // search over bridges; 0 when it closed (result holds the merged hull), 1 when it gave up.
    static int wrapMerge(const hkHullBuildTolerances& tol, hkHullBuilder& left, hkHullBuilder& right,
                         hkHullBuilder& result);
    // The first bridge: a supporting plane through a vertex of each hull; false when the sweeps did not
    // reach one.
    static hkBool findInitialBridge(const hkHullBuilder& left, const hkHullBuilder& right,
                                    hkHullBridge& bridgeOut, hkVector4& normalOut);
    // A unit vector perpendicular to a - b (zero for a zero difference).
    static void perpendicularOf(const hkVector4& a, const hkVector4& b, hkVector4& out);
    // The pseudo-angle (0 to 8) by which the wrap plane with outward normal n turns about the bridge
    // from left end l to right end r until it meets the candidate.
    static hkReal turningKey(const hkHullBuildTolerances& tol, const hkVector4& candidate, const hkVector4& n,
                             const hkVector4& l, const hkVector4& r);
    // Whether the loop's cut edges split the hull into one kept and one hidden region; leaves the marks
    // 1 (kept), 2 (kept edge along the loop) and 3 (hidden) on the hull's edges.
    static hkBool validateWrapSide(hkHullBuilder& hull, const hkUint16* cutEdges, int numCut);
    // Marks one region: the faces reached from the start edges without crossing edges of other marks;
    // false when a face already carries the other region's mark.
    static hkBool collectLoopVertices(hkHullBuilder& hull, const hkUint16* starts, int numStarts, int mark);
    // The merged hull: the kept faces of both hulls joined to the band; false when they do not close.
    static hkBool stitchMerge(hkHullBuilder& left, hkHullBuilder& right, const hkHullBandStep* band,
                              int numBand, hkHullBuilder& result);
    // Appends the hull's kept faces (edges marked 1 or 2) to result, filling the old-to-new edge table
    // (NO_VERTEX for a dropped edge); links across loop edges stay NO_VERTEX. Answers the number copied,
    // -1 beyond 16-bit indices.
    static int markHiddenEdges(const hkHullBuilder& hull, hkUint16* table, hkHullBuilder& result);
    // Whether the hull is one closed sphere-like surface of triangles whose edges from firstEdge on fold
    // outwards within tolerance, with no sliver among the faces from firstEdge on; faces folded back onto
    // each other (a flat sheet) do not count as convex.
    hkBool isConvexSurface(hkReal collinearTolerance, int firstEdge = 0) const;
    // The hull of the given vertices, built from scratch; false when the result would not fit 16-bit
    // indices. Outline corners of a flat hull that turn by less than the collinear tolerance (a sine
    // squared) are dropped.
    // A solid seed hull over some of the vertices is kept and only the others are inserted. Vertices
    // that end inside a flat region are dropped (one more build) unless told otherwise.
    hkBool buildJointHull(const hkUint16* vertexIds, int count,
                          hkReal collinearTolerance = hkHullBuildTolerances().m_collinearTolerance,
                          const hkHullBuilder* seed = nullptr, bool dropFlatInterior = true);
    // Half-edges of closed triangles (counter-clockwise seen from outside); false when they are not a
    // closed two-sided surface or too many.
    hkBool setFromTriangles(const hkGeometry::Triangle* triangles, int count);
    // A flat double-sided sheet over a convex outline given counter-clockwise about its normal.
    hkBool setFromPolygon(const hkUint16* outline, int count);

    // Planes and validation.
    static void buildPlanes(const hkHullBuildTolerances& tol, const hkHullBuilder& builder,
                            const hkGeometry& geometry, hkVector4& flatPlaneOut, hkBool& flatFlagOut,
                            hkArray<hkVector4>& planesOut, hkArray<hkHullFace>& facesOut);
    static hkBool validate(const hkHullBuildTolerances& tol, const hkVector4* points, int count,
                           const hkHullBuilder& builder, const hkGeometry& geometry);
    static hkBool allInside(const hkArray<hkVector4>& points, const hkArray<hkVector4>& hullVertices,
                            const hkArray<hkVector4>& planes, hkReal tolerance);
    static hkBool checkFlatHull(const hkHullBuilder& builder, const hkArray<hkVector4>& points,
                                const hkArray<hkVector4>& hullVertices, const hkArray<hkVector4>& planes,
                                const hkArray<hkHullFace>& faces, hkReal tolerance);
    static hkBool checkSolidHull(const hkHullBuilder& builder, const hkArray<hkVector4>& points,
                                 const hkArray<hkVector4>& hullVertices, const hkArray<hkVector4>& planes,
                                 const hkArray<hkHullFace>& faces, hkReal tolerance);
    // Which of a's edges (a0 a1, a0 a2, a1 a2 by ascending vertex index) face b also holds; false when one
    // of them was already matched by an earlier face.
    hkBool matchFaceEdges(const hkHullFace& a, const hkHullFace& b, hkBool& flagAB, hkBool& flagAC,
                          hkBool& flagBC) const;
    static void addSidePlane(const hkVector4& faceNormal, const hkVector4& a, const hkVector4& b,
                             const hkVector4& c, hkArray<hkVector4>& planes);
    // True when the half-edge's twin belongs to face b: the edge is on the outline of a flat sheet.
    hkBool sharesBoundaryEdge(int edge, const hkHullFace& b) const;
    void sortFaceVertices(hkHullFace& face) const;
    int faceVertex(const hkHullFace& f, int i) const { return m_edges[f.m_edges[i]].m_origin; }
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

    hkVector4* m_vertices;
    hkInplaceArray<hkHullEdge, INLINE_EDGES> m_edges;
    hkBool m_overflow; // an operation needed more than 16-bit indices
};
