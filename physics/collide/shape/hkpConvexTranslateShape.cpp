/*
 * Answers queries for a convex child moved by m_translation. Ray ends have the translation
 * subtracted before the child sees them, and points that come back have it added. Directions,
 * normals and ray fractions pass unchanged, since nothing is rotated. The in-place additions rely
 * on the translation's w being 0, which the constructor sets up.
 */
#include "physics/collide/shape/hkpConvexTranslateShape.h"

#include "physics/collide/shape/hkpShapeStatistics.h"

namespace
{
// p + translation with p's w kept.
HK_FORCE_INLINE void moveKeepW(hkVector4& p, const hkVector4& translation)
{
    // Adding 0 leaves the bits of w alone: id 16, stored as 0x3F000010, still reads as 16.
    p.add4(translation); // the translation's w is 0
}
} // namespace

hkpConvexTranslateShape::hkpConvexTranslateShape(const hkpConvexShape* child, const hkVector4& translation)
    : hkpConvexTransformShapeBase(HK_SHAPE_CONVEX_TRANSLATE, child)
{
    checkPoint("hkpConvexTranslateShape", "translation", translation);
    // A w taken from the caller would be added to every radius and vertex id that moveKeepW
    // handles.
    m_translation.setXYZ_W(translation, 0.0f);
}

void hkpConvexTranslateShape::calcContentStatistics(hkStatisticsCollector* collector)
{
    hkpShapeStatisticsScope scope(collector, "CvxTranslate", this);
    scope.addChild("Child", getChildShape());
}

hkReal hkpConvexTranslateShape::getMaximumProjection(const hkVector4& direction) const
{
    // With translation (3,0,0) and a child reaching 1 each way along x, direction (1,0,0) gives 1
    // + 3 = 4 and (-1,0,0) gives 1 - 3 = -2.
    return getChildShape()->getMaximumProjection(direction) + m_translation.dot3(direction);
}

void hkpConvexTranslateShape::castRayWithCollector(const hkpShapeRayCastInput& input, const hkpCdBody& body,
                                                   hkpRayHitCollector& collector) const
{
    hkpShapeRayCastInput moved = input;
    moved.m_from.setSub4(input.m_from, m_translation);
    moved.m_to.setSub4(input.m_to, m_translation);
    // Unlike in hkpConvexTransformShape, no transform is composed for the child's body: a
    // translation does not turn the hit normal.
    hkpCdBody childBody(&body, getChildShape(), 0);
    getChildShape()->castRayWithCollector(moved, childBody, collector);
}

int hkpConvexTranslateShape::calcSizeForLocalCopy(const void* context, int bytesLeft) const
{
    return calcSizeWithChild(context, bytesLeft, int(sizeof(hkpConvexTranslateShape)));
}

void hkpConvexTranslateShape::getAabb(const hkTransform& localToWorld, hkReal tolerance, hkAabb& out) const
{
    getChildShape()->getAabb(localToWorld, tolerance, out);
    hkVector4 offset;
    // The translation is in the shape's space, so it turns with the body: a quarter turn about z
    // makes (2,0,0) into (0,2,0). The child's box already includes the tolerance, and shifting it
    // keeps its size.
    offset.setRotatedDir(localToWorld.rotation, m_translation);
    offset.zeroW();
    out.m_min.add4(offset);
    out.m_max.add4(offset);
}

hkBool hkpConvexTranslateShape::castRay(const hkpShapeRayCastInput& input,
                                        hkpShapeRayCastOutput& output) const
{
    hkpShapeTimer timer("TtrcConvTransl");
    hkpShapeRayCastInput moved = input;
    moved.m_from.setSub4(input.m_from, m_translation);
    moved.m_to.setSub4(input.m_to, m_translation);
    // The level goes down for the child's keys and back up before key 0 is set, hit or miss.
    output.changeLevel(1);
    const hkBool hit = getChildShape()->castRay(moved, output);
    output.changeLevel(-1);
    if (hit) output.setKey(0);
    return hit;
}

const hkVector4* hkpConvexTranslateShape::getCollisionSpheres(hkVector4* outSpheres) const
{
    const hkpConvexShape* child = getChildShape();
    child->getCollisionSpheres(outSpheres);
    const int n = child->getNumCollisionSpheres();
    for (int i = 0; i < n; ++i) moveKeepW(outSpheres[i], m_translation);
    return outSpheres;
}

void hkpConvexTranslateShape::getFirstVertex(hkVector4& out) const
{
    getChildShape()->getFirstVertex(out);
    moveKeepW(out, m_translation);
}

void hkpConvexTranslateShape::getSupportingVertex(const hkVector4& direction, hkpCdVertex& out) const
{
    // Moving all points alike does not change which is farthest, so the direction goes to the
    // child as it is.
    getChildShape()->getSupportingVertex(direction, out);
    moveKeepW(out, m_translation);
}

void hkpConvexTranslateShape::convertVertexIdsToVertices(const hkpVertexId* ids, int numIds,
                                                         hkpCdVertex* out) const
{
    getChildShape()->convertVertexIdsToVertices(ids, numIds, out);
    for (int i = 0; i < numIds; ++i) moveKeepW(out[i], m_translation);
}

void hkpConvexTranslateShape::getCentre(hkVector4& out) const
{
    getChildShape()->getCentre(out);
    out.add4(m_translation);
    // A child may leave something in w, as the capsule leaves its radius.
    out.zeroW();
}
