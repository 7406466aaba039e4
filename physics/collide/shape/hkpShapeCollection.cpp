/*
 * Answers whole-shape queries for a collection by walking its keys from getFirstKey through
 * getNextKey until HK_INVALID_SHAPE_KEY and combining the children's answers. Subclasses supply
 * the keys and children. Each walk reuses one ShapeBuffer, so a child must be finished with before
 * the next getChildShape call. Both ray casts ask the optional filter about a key before fetching
 * its child.
 */
#include "physics/collide/shape/hkpShapeCollection.h"

#include "physics/base/monitor/hkMonitorStream.h"
#include "physics/base/object/hkStatisticsCollector.h"
#include "physics/collide/filter/hkpRayShapeCollectionFilter.h"

hkpShapeCollection::hkpShapeCollection(hkpShapeType type) : hkpShape(type), m_disableWelding(false) {}

hkUint32 hkpShapeCollection::getCollisionFilterInfo(hkpShapeKey) const
{
    // The key is ignored here; a collection with filter info per child overrides this.
    return 0;
}

bool hkpShapeCollection::isWeldingEnabled() const
{
    return !m_disableWelding;
}

void hkpShapeCollection::calcContentStatistics(hkStatisticsCollector* collector)
{
    collector->beginObject("Collection", 1, this);
    collector->endObject();
}

hkReal hkpShapeCollection::getMaximumProjection(const hkVector4& direction) const
{
    hkMonitorStream::timerBegin("TthkpShapeCollection::getMaximumProjection");
    // An empty collection returns this value, -HK_REAL_MAX.
    hkReal best = -HK_REAL_MAX;
    ShapeBuffer buffer;
    for (hkpShapeKey key = getFirstKey(); key != HK_INVALID_SHAPE_KEY; key = getNextKey(key))
    {
        const hkpShape* child = getChildShape(key, buffer);
        best = hkMath::max2(best, child->getMaximumProjection(direction));
    }
    hkMonitorStream::timerEnd("Et");
    return best;
}

void hkpShapeCollection::castRayWithCollector(const hkpShapeRayCastInput& input, const hkpCdBody& body,
                                              hkpRayHitCollector& collector) const
{
    const hkpRayShapeCollectionFilter* filter = input.m_rayShapeCollectionFilter;
    ShapeBuffer buffer;
    for (hkpShapeKey key = getFirstKey(); key != HK_INVALID_SHAPE_KEY; key = getNextKey(key))
    {
        if (filter && !filter->isCollisionEnabled(input, *this, *this, key)) continue;
        const hkpShape* child = getChildShape(key, buffer);
        // The child body links to its parent body and carries the key, which lets a collector
        // trace the hit back. It lives on the stack for this iteration only, so a collector must
        // not keep its address.
        hkpCdBody childBody(&body, child, key);
        child->castRayWithCollector(input, childBody, collector);
    }
}

int hkpShapeCollection::calcSizeForLocalCopy(const void*, int) const
{
    return -1;
}

void hkpShapeCollection::getAabb(const hkTransform& localToWorld, hkReal tolerance, hkAabb& out) const
{
    hkMonitorStream::timerBegin("TthkpShapeCollection::getAabb");
    // Starting from the empty box lets the first child set the bounds; with no children the box
    // stays empty.
    out.setEmpty();
    ShapeBuffer buffer;
    for (hkpShapeKey key = getFirstKey(); key != HK_INVALID_SHAPE_KEY; key = getNextKey(key))
    {
        hkAabb childAabb;
        getChildShape(key, buffer)->getAabb(localToWorld, tolerance, childAabb);
        out.includeAabb(childAabb);
    }
    hkMonitorStream::timerEnd("Et");
}

hkBool hkpShapeCollection::castRay(const hkpShapeRayCastInput& input, hkpShapeRayCastOutput& output) const
{
    hkMonitorStream::timerBegin("TtrcShpCollect");
    const hkpRayShapeCollectionFilter* filter = input.m_rayShapeCollectionFilter;
    // Children write their keys one level deeper, leaving this level free for the collection's own
    // key.
    output.changeLevel(1);
    hkpShapeKey best = HK_INVALID_SHAPE_KEY;
    ShapeBuffer buffer;
    for (hkpShapeKey key = getFirstKey(); key != HK_INVALID_SHAPE_KEY; key = getNextKey(key))
    {
        if (filter && !filter->isCollisionEnabled(input, *this, *this, key)) continue;
        // The hit fraction only falls, so the last child to report is the closest.
        if (getChildShape(key, buffer)->castRay(input, output)) best = key;
    }
    // The level must be restored before setKey, or the key would land at the child's depth. This
    // also runs on a miss, so the caller gets its depth back.
    output.changeLevel(-1);
    if (best != HK_INVALID_SHAPE_KEY) output.setKey(best);
    hkMonitorStream::timerEnd("Et");
    return best != HK_INVALID_SHAPE_KEY;
}
