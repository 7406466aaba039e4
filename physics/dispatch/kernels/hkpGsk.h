// The convex-versus-convex closest-feature kernel: a distance algorithm on a simplex kept as two vertex
// sets, one on each shape (read through the support and id-to-vertex queries of hkpConvexShape). The
// simplex survives between queries as the ids of an hkpGskCache, so that a pair that keeps its closest
// feature needs one support query per side. Distances are between the shapes' cores (radii not
// included); overlapping cores are handed to the penetration-depth solver.
#pragma once

#include "physics/base/math/hkTransform.h"
#include "physics/collide/shape/hkpConvexShape.h"
#include "physics/collide/shape/hkpShapeRayCastInput.h"
#include "physics/collide/shape/hkpShapeRayCastOutput.h"
#include "physics/dispatch/hkpCollisionInterface.h"

// The closest points of two segments start + t dir, t in [0, 1].
struct alignas(16) hkpSegmentSegmentResult
{
    hkVector4 m_closestPointA;  // on A (all four lanes interpolated)
    hkVector4 m_closestAminusB; // point on A minus point on B
    hkReal m_distanceSquared;
    hkReal m_parameterA;
    hkReal m_parameterB;
};

// The working state of one query, built on the caller's stack and never stored.
class alignas(16) hkpGsk
{
public:
    enum GetClosestPointStatus
    {
        STATUS_OK = 0,
        STATUS_PENETRATING = 4 // only when m_penetrationOnly is set
    };

    // Bits answered by closestPointSegmentSegment.
    enum SegmentClamp
    {
        CLAMP_A_END = 1,
        CLAMP_A_START = 2,
        CLAMP_B_END = 4,
        CLAMP_B_START = 8
    };

    // A closest point between two cores: the normal from B to A (w = distance), the point on A's core.
    struct alignas(16) ClosestPointOutput
    {
        hkVector4 m_normalAndDistance;
        hkVector4 m_pointOnA;
        hkReal m_distance;
    };

    struct alignas(16) GetClosestPointInput
    {
        hkTransform m_aTb;               // B in A's space
        const hkTransform* m_transformA; // A in world space
        const hkpConvexShape* m_shapeA;
        const hkpConvexShape* m_shapeB;
        hkReal m_tolerance;
    };

    enum
    {
        MAX_DIM = 15 // the largest simplex side a cache allows for shapes of four or more spheres
    };

    // Starts a cache at one vertex per shape: A's support towards B's first vertex and B's towards that.
    static void initCache(hkpGskCache& cache, const hkpConvexShape* shapeA, const hkpConvexShape* shapeB,
                          const hkTransform& aTb);
    // As initCache, but a flat triangle B starts whole (point against triangle).
    static void initCacheFromShapes(hkpGskCache& cache, const hkpConvexShape* shapeA,
                                    const hkpConvexShape* shapeB, const hkTransform& aTb);
    // The largest simplex side of a shape: 1, 2 or 3 for shapes of that many collision spheres, else 15.
    static int getMaxDim(const hkpConvexShape* shape);

    // Sets the dims and vertices from the cache (the id-to-vertex query of each shape).
    void init(const hkpConvexShape* shapeA, const hkpConvexShape* shapeB, const hkpGskCache& cache);

    // The kernel: out = unit normal from B to A in A's space, w = core distance (negative when the
    // penetration solver ran).
    GetClosestPointStatus getClosestPoint(const hkpConvexShape* shapeA, const hkpConvexShape* shapeB,
                                          const hkTransform& aTb, hkVector4& out);
    // Writes dims and ids back in the cache's order: largest id first per side, triangles rotated.
    void getClosestFeature(hkpGskCache& cache) const;
    void getClosestPointOutput(const hkVector4& normalAndDistance, ClosestPointOutput& out) const;

    // The cached query of the agents: 0 and the world normal (w = surface distance) and the point on B's
    // surface (world, w 0) when closer than the tolerance, else 1.
    static int getClosestPointsAndManifold(const GetClosestPointInput& input, hkpGskCache& cache,
                                           hkVector4& normalOut, hkVector4& positionOut);

    // The separating plane of a final simplex, oriented like referenceNormal (xyz normal, w distance);
    // false for pairs that give none.
    static bool calcFeaturePlane(const hkVector4* verticesA, const hkVector4* verticesB, int dimA, int dimB,
                                 const hkVector4& referenceNormal, hkVector4& pointOut, hkVector4& planeOut);

    // The edge-edge case of calcFeaturePlane: the reference normal with w = reference . (A0 - B0), the
    // point the closest point of A's edge to B's edge.
    static void calcFeaturePlaneEdgeEdge(const hkVector4* verticesA, const hkVector4* verticesB,
                                         const hkVector4& referenceNormal, hkVector4& pointOut,
                                         hkVector4& planeOut);

    // The unit normal of B's triangle (m_verticesB[0..2]), turned to agree with direction (flipped when
    // their dot product is not positive), into normalOut; answers the signed distance of point from the
    // triangle's plane along it.
    hkReal calcTriangleDistance(const hkVector4& direction, const hkVector4& point,
                                hkVector4& normalOut) const;

    // Copies direction into m_closestDir and answers direction . (m_verticesA[0] - point).
    hkReal setClosestDir(const hkVector4& direction, const hkVector4& point);

    // Closest points of two segments; answers the SegmentClamp bits. Zero-length segments are points.
    static int closestPointSegmentSegment(const hkVector4& startA, const hkVector4& dirA,
                                          const hkVector4& startB, const hkVector4& dirB,
                                          hkpSegmentSegmentResult& result);

    // Casts a ray against a convex shape by its support query. A start inside the shape, or a miss,
    // answers false and leaves output as it was; a hit closer than output's fraction is written.
    bool rayCast(const hkpConvexShape* shape, const hkpShapeRayCastInput& input,
                 hkpShapeRayCastOutput& output);
    // The cast of shape B (placed by transformB, or none) along the ray against shape A.
    void castRayCore(hkBool& outHit, const hkpConvexShape* shapeA, const hkpConvexShape* shapeB,
                     const hkTransform& transformB, const hkpShapeRayCastInput& input,
                     hkpShapeRayCastOutput& output);

    // The progress measure p |p| with p = direction . (b - a).
    static HK_FORCE_INLINE hkReal progress(const hkVector4& direction, const hkVector4& a, const hkVector4& b)
    {
        hkVector4 d;
        d.setSub4(b, a);
        const hkReal p = direction.dot3(d);
        return p * hkMath::fabs(p);
    }

    // Working state.
    int m_dimA = 0;
    int m_dimB = 0;
    int m_maxDimA = MAX_DIM;
    int m_maxDimB = MAX_DIM;
    int m_penetrationOnly = 0;
    int m_cacheChanged = 0;
    int m_penetrationRan = 0;  // the last query's answer came from the penetration solver
    int m_numSupportCalls = 0; // support queries of the last query, both sides
    int m_numPasses = 0;       // passes of the last query
    int m_numPulls = 0;        // pulls apart this query is nested in
    hkVector4 m_verticesA[4];
    hkVector4 m_verticesB[4];      // in A's space
    hkVector4 m_verticesBLocal[4]; // in B's space
    hkVector4 m_closestDir;        // from B's feature to A's, unnormalised
    hkVector4 m_closestPointA;     // on A's core for edge-edge and penetration answers
    hkReal m_edgeValues[4];
    int m_caseState = 0; // +8: A may not grow this pass, -8: B may not

private:
    enum CaseResult
    {
        CASE_CONTINUE = 0,
        CASE_DEGENERATE = 1
    };
    CaseResult reduceSimplex();
    CaseResult pointSegment(bool aIsPoint);
    CaseResult pointTriangle(bool aIsPoint);
    CaseResult pointTetrahedron(bool aIsPoint);
    CaseResult segmentSegment();
    CaseResult segmentTriangle(bool aIsSegment);
    void removeVertex(bool sideA, int index);
    // Cores that touch (gapNormal null) or lie a few noise floors apart (gapNormal the rough normal of
    // that gap), measured with B pulled back from A: false when the pulled pair still overlaps. The
    // answer keeps gap as its distance unless gap is negative (cores that may overlap).
    bool measurePulledApart(const hkpConvexShape* shapeA, const hkpConvexShape* shapeB,
                            const hkTransform& aTb, hkReal noiseSquared, const hkVector4* gapNormal,
                            hkReal gap, hkVector4& out);
    void penetrationFallback(const hkpConvexShape* shapeA, const hkpConvexShape* shapeB,
                             const hkTransform& aTb, hkVector4& out);
};
