// Ray casts against convex shapes by conservative advancement on the closest-point simplex.
#include "physics/dispatch/kernels/hkpGsk.h"

#include "physics/base/monitor/hkMonitorStream.h"

namespace
{
constexpr hkReal kSurfaceTolerance = 0.0010000000474974513f;
constexpr hkReal kStallChange = 1e-10f;
constexpr int kMaxStalls = 3;
constexpr hkReal kNoCastRadiusSquared = 1e14f;
// A cast that has not settled after this many supports reports no hit.
constexpr int kMaxIterations = 64;
} // namespace

bool hkpGsk::rayCast(const hkpConvexShape* shape, const hkpShapeRayCastInput& input,
                     hkpShapeRayCastOutput& output)
{
    hkMonitorStream::timerBegin("TtGJK Ray Cast");
    // Works on a copy, so the caller's output changes only on an accepted hit. The copy also
    // carries in the caller's current hit fraction, which castRayCore uses as the limit a new hit
    // must beat.
    hkpShapeRayCastOutput local = output;
    hkBool hit = false;
    castRayCore(hit, shape, nullptr, hkTransform::getIdentity(), input, local);
    hkMonitorStream::timerEnd("Et");
    // A fraction of 0 means the ray point never had to advance: the cast began at or inside the
    // surface, which is answered as no hit.
    if (!hit || local.m_hitFraction == 0.0f) return false;
    output.m_normal = local.m_normal;
    output.m_hitFraction = local.m_hitFraction;
    return true;
}

void hkpGsk::castRayCore(hkBool& outHit, const hkpConvexShape* shapeA, const hkpConvexShape* shapeB,
                         const hkTransform& transformB, const hkpShapeRayCastInput& input,
                         hkpShapeRayCastOutput& output)
{
    outHit = false;
    hkVector4 r;
    r.setSub4(input.m_to, input.m_from);
    r.zeroW();
    const hkReal radius = shapeA->getRadius() + (shapeB ? shapeB->getRadius() : 0.0f);
    const hkReal toleranceSquared = (radius + kSurfaceTolerance) * (radius + kSurfaceTolerance);
    if (toleranceSquared >= kNoCastRadiusSquared) return;

    const hkpVertexId zero = 0;
    hkpCdVertex first;
    shapeA->convertVertexIdsToVertices(&zero, 1, &first);
    // x is the ray point at fraction lambda. It moves only up to a plane that has the whole shape
    // behind it, so it cannot jump past the first contact.
    hkVector4 x = input.m_from;
    x.zeroW();
    hkVector4 n;
    n.setSub4(x, first);
    n.zeroW();
    n.normalize3();
    if (n.lengthSquared3() == 0.0f) n.set(0.0f, 1.0f, 0.0f);
    hkVector4 hitNormal = n;
    m_dimA = 0;
    m_dimB = 1;
    m_maxDimA = 4;
    m_maxDimB = 1;
    hkReal lambda = 0.0f;
    hkReal bestDistance = 1e7f;
    int stalls = 0;
    hkVector4 lastDirection = n;
    bool settled = false;
    for (int iteration = 0; iteration < kMaxIterations; ++iteration)
    {
        hkpCdVertex va;
        shapeA->getSupportingVertex(n, va);
        // v becomes a support of A minus B in A's space, so casting shape B against A turns into
        // casting a point against that difference.
        hkVector4 v = va;
        if (shapeB)
        {
            hkVector4 nd, dirB;
            nd.setNeg4(n);
            dirB.setRotatedInverseDir(transformB.getRotation(), nd);
            hkpCdVertex vb;
            shapeB->getSupportingVertex(dirB, vb);
            hkVector4 vbA;
            vbA.setTransformedPos(transformB, vb);
            v.sub4(vbA);
        }
        v.zeroW();
        bool known = false;
        for (int i = 0; i < m_dimA; ++i)
            known = known ||
                    (m_verticesA[i](0) == v(0) && m_verticesA[i](1) == v(1) && m_verticesA[i](2) == v(2));
        // A vertex already in the simplex is not added again, since a repeat would make the
        // simplex flat.
        if (!known) m_verticesA[m_dimA++] = v;

        hkVector4 p, w;
        p.setAddMul4(v, n, radius);
        w.setSub4(x, p);
        const hkReal nw = n.dot3(w);
        if (nw > 0.0f)
        {
            const hkReal nr = n.dot3(r);
            // x is outside the support plane and the ray does not approach that plane, so the
            // whole ray misses.
            if (nr >= 0.0f) return;
            // With x 2 units outside the plane and nr = -4 for the full ray, lambda grows by 2 / 4
            // = 0.5.
            lambda -= nw / nr;
            if (lambda >= 1.0f) return;
            x.setAddMul4(input.m_from, r, lambda);
            x.zeroW();
            hitNormal = n;
        }
        m_verticesB[0] = x;
        m_verticesBLocal[0] = x;
        m_dimB = 1;
        if (reduceSimplex() == CASE_DEGENERATE)
        {
            settled = true;
            break;
        }
        hkVector4 direction;
        direction.setNeg4(m_closestDir);
        direction.zeroW();
        hkVector4 change;
        change.setSub4(direction, lastDirection);
        lastDirection = direction;
        n = direction;
        n.normalize3();
        if (n.lengthSquared3() == 0.0f)
        {
            settled = true; // the ray point lies on the core
            break;
        }
        hkVector4 toSurface;
        toSurface.setSub4(x, m_verticesA[0]);
        // Keeps the smallest distance seen between the ray point and the core's plane; the cast
        // settles once this is within the radii plus the surface tolerance.
        bestDistance = hkMath::min2(bestDistance, hkMath::fabs(n.dot3(toSurface)));
        // A good step does not reset the count, so three barely changed directions anywhere in the
        // cast end it as settled.
        if (change.lengthSquared3() < kStallChange && ++stalls >= kMaxStalls)
        {
            settled = true;
            break;
        }
        if (bestDistance * bestDistance <= toleranceSquared)
        {
            settled = true;
            break;
        }
    }
    if (!settled) return;
    if (lambda < output.m_hitFraction)
    {
        output.m_hitFraction = lambda;
        output.m_normal = hitNormal;
        outHit = true;
    }
}
