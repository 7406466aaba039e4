// The convex hull builder: a half-edge hull of a point cloud. The points are centred and scaled alike on
// every axis onto an integer grid (2^30 across the largest side), and the hull is built there by
// incremental insertion with exact orientation tests, so that which points are corners never depends on
// rounding; vertices that lie inside a flat region or on a straight edge of the hull are left out, and the
// hull is checked against its input. Every hull face is a triangle whose half-edge cycle runs clockwise
// seen from outside; hull vertices are input points, unchanged.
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
    // Check that every vertex is a corner (none lies inside a flat region of the hull or on a straight
    // edge) and build again from the corners should one not be. Insertion already leaves none.
    hkUint8 m_removeRedundant = 0;
    // Validation measures in the input's frame (centred on its bounds, the largest side 1), otherwise in
    // the input's units with the tolerance a fraction of its extent.
    hkUint8 m_normalizeInput = 0;
    hkUint8 m_flatMode = 0;
    // Points closer than the square root of this to an earlier point are merged.
    hkReal m_weldDistanceSq = 1e-14f;
    // A point set within this of a line or a plane is a segment or a flat sheet; a hull whose vertices lie
    // within it of one plane is flat.
    hkReal m_flatnessTolerance = 1e-6f;
    // A face whose corner angle has a squared sine below this gives no plane.
    hkReal m_collinearTolerance = 0.0f;
    // Two planes whose equations (offsets as fractions of the extent) lie closer than the square root of
    // this are one plane: the later one is dropped.
    hkReal m_planeWeldTolerance = 1e-12f;
    // Validation accepts n.p + d below this.
    hkReal m_insideTolerance = 1e-5f;
};

// One triangle of a hull while its planes are built: the plane (zero for a face without area) and its
// three half-edges, ordered so that their origins ascend.
struct hkHullFace
{
    hkVector4 m_plane;
    hkUint32 m_edges[3];
};

class hkHullBuilder
{
public:
    enum
    {
        INLINE_EDGES = 128,
        MAX_POINTS = 65535 // larger clouds are refused
    };
    hkHullBuilder() : m_vertices(nullptr), m_overflow(false) {}

    int getNumEdges() const { return m_edges.getSize(); }
    int origin(int e) const { return int(m_edges[e].m_origin); }
    int twin(int e) const { return int(m_edges[e].m_twin); }
    int next(int e) const { return int(m_edges[e].m_next); }
    const hkVector4& vertexOf(int e) const { return m_vertices[m_edges[e].m_origin]; }

    // Pipeline. buildFromPoints and buildWithRetries answer whether the hull passed validation; build
    // answers false only for input it cannot take (too many points, coordinates that are not finite).
    static hkBool buildFromPoints(const hkStridedVertices& points, hkHullBuilder& builder,
                                  hkGeometry& geometryOut, int mode);
    static hkBool buildWithRetries(const hkVector4* vectors, int count, hkHullBuilder& builder,
                                   hkGeometry& geometryOut, int mode);
    // geometryOut's vertices become the hull's vertices (input points, in lexicographic order, w 0) and
    // the builder's half-edges index them.
    static hkBool build(const hkHullBuildTolerances& tol, const hkVector4* vectors, int count,
                        hkHullBuilder& builder, hkGeometry& geometryOut);
    // Keeps only the vertices some half-edge leaves, in order, and renumbers the half-edges.
    static void compactToHullVertices(hkHullBuilder& builder, hkArray<hkVector4>& vertices);
    static void extractTriangles(const hkHullBuilder& builder, hkGeometry& geometryOut);

    // Elementary hulls over the builder's vertex array.
    void initPoint(int v);
    void initSegment(int a, int b);
    void initTriangle(int a, int b, int c);
    void assignEdges(const hkHullBuilder& other);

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
    static hkBool validate(const hkHullBuildTolerances& tol, const hkVector4* points, int count,
                           const hkHullBuilder& builder, const hkGeometry& geometry);
    // Whether every vertex lies within flatnessTolerance (a fraction of the extent) of the plane of the
    // largest triangle: a flat sheet (or a point or a segment, with no triangle), which encloses no volume.
    static hkBool isFlat(const hkGeometry& geometry, hkReal flatnessTolerance);
    // Every point and every hull vertex below every plane by less than tolerance (in the points' units).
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

    hkVector4* m_vertices;
    hkInplaceArray<hkHullEdge, INLINE_EDGES> m_edges;
    hkBool m_overflow; // the input could not be taken (too many points)
};
