/*
 * Gives two shapes just enough behaviour for bodies and collision code to work with them: bounds,
 * projections and child iteration, while rays always miss. The box answers from its half extents
 * and centre. The collection combines the answers of its children and hands them out by keys that
 * are plain indices into m_children. Disabling a child changes only what childKeyQuery answers, so
 * the child still counts in bounds, projections and iteration.
 */
#include "tests/support/physics/dynamics/hkpTestShapes.h"

#include "physics/base/object/hkStatisticsCollector.h"
#include "physics/collide/util/hkAabb.h"

hkpTestBoxShape::hkpTestBoxShape(const hkVector4& halfExtents, const hkVector4& center)
    : hkpShape(HK_SHAPE_USER0), m_halfExtents(halfExtents), m_center(center)
{
}

void hkpTestBoxShape::calcContentStatistics(hkStatisticsCollector* collector)
{
    collector->beginObject("TestBox", 1, this);
    collector->endObject();
}

hkReal hkpTestBoxShape::getMaximumProjection(const hkVector4& direction) const
{
    hkVector4 a;
    a.setAbs4(direction);
    // The farthest corner takes the sign of the direction on each axis, hence the absolute values:
    // half extents (1, 2, 3) about the origin along (0, -1, 0) give 2. The direction is not
    // normalized, so its length scales the result.
    return m_center.dot3(direction) + a.dot3(m_halfExtents);
}

int hkpTestBoxShape::calcSizeForLocalCopy(const void*, int) const
{
    return int(sizeof(*this));
}

void hkpTestBoxShape::getAabb(const hkTransform& localToWorld, hkReal tolerance, hkAabb& out) const
{
    hkVector4 center;
    center.setTransformedPos(localToWorld, m_center);
    hkVector4 half;
    half.setZero4();
    // Each rotation column is a box axis in world space, and the sum of their absolute values,
    // weighted by the half extents, is the tight world half extent. Half extents (1, 2, 3) turned
    // 90 degrees about z give (2, 1, 3).
    for (int c = 0; c < 3; ++c)
    {
        hkVector4 column;
        column.setAbs4(localToWorld.rotation.cols[c]);
        half.addMul4(m_halfExtents(c), column);
    }
    hkVector4 tol;
    tol.setAll(tolerance);
    half.add4(tol);
    out.m_min.setSub4(center, half);
    out.m_max.setAdd4(center, half);
}

hkBool hkpTestBoxShape::castRay(const hkpShapeRayCastInput&, hkpShapeRayCastOutput&) const
{
    return false;
}

hkpTestCollectionShape::hkpTestCollectionShape(const hkArray<const hkpShape*>& children, hkpShapeType type)
    : hkpShape(type), m_children(children)
{
    for (const hkpShape* child : m_children) const_cast<hkpShape*>(child)->addReference();
    m_enabled.setSize(m_children.getSize(), true);
}

hkpTestCollectionShape::~hkpTestCollectionShape()
{
    // Balances the constructor's addReference, so m_children must hold the same shapes for the
    // whole life of the collection.
    for (const hkpShape* child : m_children) const_cast<hkpShape*>(child)->removeReference();
}

void hkpTestCollectionShape::calcContentStatistics(hkStatisticsCollector* collector)
{
    collector->beginObject("TestCollection", 1, this);
    collector->endObject();
}

hkReal hkpTestCollectionShape::getMaximumProjection(const hkVector4& direction) const
{
    // Starting at the lowest value lets a negative projection win; with no children that value is
    // returned.
    hkReal best = -HK_REAL_MAX;
    for (const hkpShape* child : m_children)
        best = hkMath::max2(best, child->getMaximumProjection(direction));
    return best;
}

int hkpTestCollectionShape::calcSizeForLocalCopy(const void*, int) const
{
    return -1;
}

void hkpTestCollectionShape::getAabb(const hkTransform& localToWorld, hkReal tolerance, hkAabb& out) const
{
    out.setEmpty();
    for (const hkpShape* child : m_children)
    {
        hkAabb a;
        child->getAabb(localToWorld, tolerance, a);
        out.includeAabb(a);
    }
}

hkBool hkpTestCollectionShape::castRay(const hkpShapeRayCastInput&, hkpShapeRayCastOutput&) const
{
    return false;
}

hkpShapeKey hkpTestCollectionShape::getFirstKey() const
{
    return m_children.isEmpty() ? HK_INVALID_SHAPE_KEY : 0;
}

hkpShapeKey hkpTestCollectionShape::getNextKey(hkpShapeKey key) const
{
    // With three children the keys run 0, 1, 2 and then the invalid key. Disabled children are not
    // skipped, so callers have to ask childKeyQuery.
    return int(key) + 1 < m_children.getSize() ? key + 1 : HK_INVALID_SHAPE_KEY;
}

const hkpShape* hkpTestCollectionShape::getChildShape(hkpShapeKey key, ShapeBuffer&) const
{
    return m_children[int(key)];
}

bool hkpTestCollectionShape::childKeyQuery(hkpShapeKey key) const
{
    return m_enabled[int(key)];
}
