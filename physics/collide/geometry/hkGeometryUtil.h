// Services on point sets: convex hulls, point-array operations shared by the hull builder, bounding
// volumes (minimal sphere, oriented box, 26-plane polytope), polytopes from planes and the symmetric
// eigen decomposition.
#pragma once

#include "physics/base/container/hkArray.h"
#include "physics/base/math/hkMatrix3.h"
#include "physics/base/math/hkTransform.h"
#include "physics/collide/geometry/hkGeometry.h"
#include "physics/collide/geometry/hkHullBuilder.h"

class hkGeometryUtil
{
public:
    // Hulls. mode 2 selects the flat-aware path, any other value the default one. geometryOut's vertices
    // are replaced, triangles and planes appended. The result says whether the hull passed validation;
    // input the builder cannot index (more than 65535 points), with a bad stride or with coordinates
    // that are not finite is refused with HK_FAILURE and an empty geometry.
    static hkResult createConvexHull(const hkStridedVertices& points, hkGeometry& geometryOut,
                                     hkArray<hkVector4>& planesOut, int mode = 1);
    static hkResult buildHullGeometry(const hkStridedVertices& points, hkGeometry& geometryOut, int mode = 1);

    // Point-array operations.
    typedef bool (*VectorLess)(const hkVector4& a, const hkVector4& b);
    static bool lessXyz(const hkVector4& a, const hkVector4& b);
    static void sortVectors(hkVector4* array, int lo, int hi, VectorLess less);
    struct Pair
    {
        const void* m_pointer;
        hkReal m_key;
    };
    static bool lessSecondFloat(const Pair& a, const Pair& b) { return a.m_key < b.m_key; }
    static void sortPairs(Pair* array, int lo, int hi);
    // Points sorted by x; returns the remaining count.
    static int weldSortedPoints(hkArray<hkVector4>& vertices, hkReal distanceSq);
    static void removeCollinearPoints(hkArray<hkVector4>& vertices, hkReal tolerance);
    static void removeMarkedPoints(hkArray<hkVector4>& vertices);
    static void computeAabb(const hkVector4* vertices, int count, hkVector4& minOut, hkVector4& maxOut);
    static void normalizePoints(hkVector4* vertices, int count, hkVector4& extentOut, hkVector4& centreOut);
    // Moves the points into the frame of a given centre and extent (what normalizePoints uses).
    static void normalizePointsWith(hkVector4* vertices, int count, const hkVector4& extent,
                                    const hkVector4& centre);
    static void denormalizePoints(hkVector4* vertices, int count, const hkVector4& extent,
                                  const hkVector4& centre);

    // Bounding volumes. A sphere is centre xyz, radius w.
    static void computeBoundingSphere(hkVector4& sphereOut, const hkStridedVertices& points,
                                      hkReal tolerance);
    static void computeObb(const hkStridedVertices& points, hkVector4& halfExtentsOut,
                           hkTransform& transformOut, int mode = 1);
    static void computeKdop26(const hkVector4* points, int count, hkArray<hkVector4>& planesOut,
                              hkArray<hkVector4>& verticesOut);
    // Vertices of the polytope bounded by the planes; HK_FAILURE when no three planes meet in a vertex
    // inside all of them.
    static hkResult planesToVerts(const hkArray<hkVector4>& planes, hkArray<hkVector4>& verticesOut);
    static void createConvexGeometryFromPlanes(const hkArray<hkVector4>& planes, hkGeometry& geometryOut);

    // Eigenvectors of a symmetric matrix as the columns of axesOut, values in eigenvaluesOut;
    // HK_FAILURE when the iteration limit is reached.
    static hkResult eigenSymmetric3(const hkMatrix3& matrix, int iterationLimit, hkMatrix3& axesOut,
                                    hkVector4& eigenvaluesOut);
    // The eigenvectors as a right-handed frame; the identity when the decomposition fails.
    static void principalAxes(const hkMatrix3& matrix, hkMatrix3& axesOut);

    static bool approxEqual(hkReal a, hkReal b, hkReal tol) { return hkMath::fabs(a - b) < tol; }
    static bool isUnitAxisLength(const hkVector4& v, hkReal tol);
    static void offsetW(hkVector4* vectors, int count, hkReal value);
};
