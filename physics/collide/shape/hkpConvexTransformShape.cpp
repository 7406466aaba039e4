/*
 * Answers queries for a convex child placed by m_transform. Ray ends and directions are taken into
 * the child's space by the inverse transform, the child does the work, and points and normals come
 * back through the forward one. Ray fractions need no change, since both ends move together. The w
 * of vertices and spheres is data, not a coordinate, and is carried across untouched.
 */
#include "physics/collide/shape/hkpConvexTransformShape.h"

#include "physics/collide/shape/hkpShapeStatistics.h"

namespace
{
// t p with p's w kept.
HK_FORCE_INLINE void transformKeepW(hkVector4& p, const hkTransform& t)
{
    // w is a sphere's radius or a vertex's id bits; it is saved first because p is also the
    // output.
    const hkReal w = p(3);
    p.setTransformedPos(t, p);
    p(3) = w;
}
} // namespace

// The child must not be null: the base reads its radius, and keeps that value even if the child's
// radius changes later.
hkpConvexTransformShape::hkpConvexTransformShape(const hkpConvexShape* child, const hkTransform& transform)
    : hkpConvexTransformShapeBase(HK_SHAPE_CONVEX_TRANSFORM, child)
{
    checkTransform(transform);
    m_transform.copyFrom(transform);
}

void hkpConvexTransformShape::setTransform(const hkTransform& transform)
{
    checkTransform(transform);
    m_transform.copyFrom(transform);
}

void hkpConvexTransformShape::checkTransform(const hkTransform& transform)
{
    static const char* const parts[4] = {"rotation column 0", "rotation column 1", "rotation column 2",
                                         "translation"};
    // Stops at the first column that fails, so the translation is checked only after all three
    // pass. Columns are checked one at a time; that they are perpendicular to each other is up to
    // the caller.
    for (int i = 0; i < 3; ++i)
        if (!checkPoint("hkpConvexTransformShape", parts[i], transform.getRotation().getColumn(i))) return;
    checkPoint("hkpConvexTransformShape", parts[3], transform.getTranslation());
}

void hkpConvexTransformShape::calcContentStatistics(hkStatisticsCollector* collector)
{
    hkpShapeStatisticsScope scope(collector, "CvxTransform", this);
    scope.addChild("Child", getChildShape());
}

hkReal hkpConvexTransformShape::getMaximumProjection(const hkVector4& direction) const
{
    hkVector4 local;
    local.setRotatedInverseDir(m_transform.rotation, direction);
    // For a child point p, dot(R p + t, d) equals dot(p, inverse(R) d) + dot(t, d), so the child's
    // radius is counted once, inside its own projection.
    return getChildShape()->getMaximumProjection(local) + m_transform.translation.dot3(direction);
}

void hkpConvexTransformShape::castRayWithCollector(const hkpShapeRayCastInput& input, const hkpCdBody& body,
                                                   hkpRayHitCollector& collector) const
{
    hkpShapeRayCastInput moved = input;
    moved.m_from.setTransformedInversePos(m_transform, input.m_from);
    moved.m_to.setTransformedInversePos(m_transform, input.m_to);
    hkTransform childToWorld;
    // The child's placement applies first, then the body's. childBody is given the address of this
    // local, so neither may be used after the call returns.
    childToWorld.setMul(body.getTransform(), m_transform);
    hkpCdBody childBody(&body, getChildShape(), 0);
    childBody.setTransform(&childToWorld);
    getChildShape()->castRayWithCollector(moved, childBody, collector);
}

int hkpConvexTransformShape::calcSizeForLocalCopy(const void* context, int bytesLeft) const
{
    return calcSizeWithChild(context, bytesLeft, int(sizeof(hkpConvexTransformShape)));
}

void hkpConvexTransformShape::getAabb(const hkTransform& localToWorld, hkReal tolerance, hkAabb& out) const
{
    hkTransform childToWorld;
    // Composing first lets the child fit its box straight to the final axes; turning a finished
    // box would give a looser one.
    childToWorld.setMul(localToWorld, m_transform);
    getChildShape()->getAabb(childToWorld, tolerance, out);
}

hkBool hkpConvexTransformShape::castRay(const hkpShapeRayCastInput& input,
                                        hkpShapeRayCastOutput& output) const
{
    hkpShapeTimer timer("TtrcConvTransl");
    hkpShapeRayCastInput moved = input;
    moved.m_from.setTransformedInversePos(m_transform, input.m_from);
    moved.m_to.setTransformedInversePos(m_transform, input.m_to);
    // The child writes its keys one level down. The level is restored on a miss as well, and key 0
    // is set only after that, at this shape's own level.
    output.changeLevel(1);
    const hkBool hit = getChildShape()->castRay(moved, output);
    output.changeLevel(-1);
    if (hit)
    {
        output.setKey(0);
        const hkReal w = output.m_normal(3);
        // A normal is rotated but not translated, and its w is put back afterwards.
        output.m_normal.setRotatedDir(m_transform.rotation, output.m_normal);
        output.m_normal(3) = w;
    }
    return hit;
}

const hkVector4* hkpConvexTransformShape::getCollisionSpheres(hkVector4* outSpheres) const
{
    const hkpConvexShape* child = getChildShape();
    // The returned pointer is not used, so a child has to fill outSpheres itself, with room for
    // all its spheres.
    child->getCollisionSpheres(outSpheres);
    const int n = child->getNumCollisionSpheres();
    for (int i = 0; i < n; ++i) transformKeepW(outSpheres[i], m_transform);
    return outSpheres;
}

void hkpConvexTransformShape::getFirstVertex(hkVector4& out) const
{
    getChildShape()->getFirstVertex(out);
    transformKeepW(out, m_transform);
}

void hkpConvexTransformShape::getSupportingVertex(const hkVector4& direction, hkpCdVertex& out) const
{
    hkVector4 local;
    local.setRotatedInverseDir(m_transform.rotation, direction);
    getChildShape()->getSupportingVertex(local, out);
    transformKeepW(out, m_transform);
}

void hkpConvexTransformShape::convertVertexIdsToVertices(const hkpVertexId* ids, int numIds,
                                                         hkpCdVertex* out) const
{
    // Ids pass through unchanged because getSupportingVertex hands out the child's own ids.
    getChildShape()->convertVertexIdsToVertices(ids, numIds, out);
    for (int i = 0; i < numIds; ++i) transformKeepW(out[i], m_transform);
}

void hkpConvexTransformShape::getCentre(hkVector4& out) const
{
    getChildShape()->getCentre(out);
    out.setTransformedPos(m_transform, out);
}
