// Penetration depth of two overlapping convex shapes: an expanding polytope grown inside the Minkowski
// difference A - B (B in A's space) towards the face nearest the origin, until that face stops moving
// out. Numerical trouble restarts with a slightly moved B (up to 20 attempts) and then falls back to a
// direction-sampling search, so a query always answers. The polytope has fixed capacities (55 vertices,
// 100 faces) and lives in the thread's stack area.
#pragma once

#include "physics/base/math/hkTransform.h"
#include "physics/collide/agent/hkContactPoint.h"
#include "physics/collide/shape/hkpConvexShape.h"

class hkpPenetrationDepth
{
public:
    enum
    {
        MAX_VERTICES = 55,
        MAX_FACES = 100,
        MAX_ATTEMPTS = 20
    };

    enum ResultCode
    {
        RESULT_POLYTOPE = 0,  // the polytope's nearest face, or the shapes merely touch
        RESULT_SAMPLED = 1,   // the sampling fallback answered
        RESULT_LIMIT = 2,     // a capacity was reached: the best face so far
        RESULT_DEGENERATE = 3 // internal: the polytope could not go on
    };

    // normal: from B to A (unit, w = distance); point on A's core in A's space; distance <= 0 (depth).
    struct alignas(16) Result
    {
        hkVector4 m_normal;
        hkVector4 m_pointOnA;
        hkReal m_distance;
    };

    // pointsA (A's space, w = id), pointsB (B's space, w = id) and differences (A minus transformed B)
    // hold numPoints (0..4) starting points; a polytope answer leaves its face's three vertices there
    // (numPoints 3), a touching answer the points it used.
    static int calcPenetrationDepth(const hkpConvexShape* shapeA, const hkpConvexShape* shapeB,
                                    const hkTransform& aTb, hkReal tolerance, hkVector4* pointsA,
                                    hkVector4* pointsB, hkVector4* differences, int& numPoints,
                                    Result& result);

    // One overlap of the paired solver: A's shape against shapeB placed by aTb. The contact is written
    // in world space: normal from B to A, distance (negative), position on B's surface.
    struct alignas(16) PairedItem
    {
        hkTransform m_aTb;
        const hkpConvexShape* m_shapeB;
        hkUint32 m_key;
        hkContactPoint m_contactPoint;
    };

    // Finds one push of A that resolves the first two items' overlaps together. Answers 1 and writes
    // nothing when fewer than two items overlap or a polytope becomes degenerate, else 0.
    static int calcPenetrationDepth2(const hkTransform& transformA, const hkpConvexShape* shapeA,
                                     PairedItem* items, int numItems);

    // A stateless pseudo-random value in [0, 1) of n.
    static hkReal pseudoRandom(int n);
    // out.x = out.y = out.z = (pseudoRandom(seed) + low) (high - low); w untouched.
    static void randomVector(int seed, hkVector4& out, hkReal low, hkReal high);

private:
    static int calcPenetrationDepthTimed(const hkpConvexShape* shapeA, const hkpConvexShape* shapeB,
                                         const hkTransform& aTb, hkReal tolerance, hkVector4* pointsA,
                                         hkVector4* pointsB, hkVector4* differences, int& numPoints,
                                         Result& result);

public:
    // The sampling search: the direction of least overlap among the axes and refined neighbours.
    static void fallback(const hkpConvexShape* shapeA, const hkpConvexShape* shapeB, const hkTransform& aTb,
                         hkVector4& pointAOut, hkVector4& pointBOut, Result& result);
};
