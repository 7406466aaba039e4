/*
 * Answers which children of a shape collection have boxes overlapping a query box, and passes
 * whole-shape questions such as ray casts straight to the collection. The oriented-box and
 * fixed-buffer queries both end in the virtual array query, which each tree supplies. One tree
 * walks the container's keys and recomputes the boxes on every query; the other computes them once
 * at construction, so it doesn't see later changes to the collection. The collection is held by
 * plain pointer and has to outlive the tree.
 */
#include "tests/support/physics/mesh/hkTestBvTrees.h"

#include <algorithm>

#include "physics/base/math/hkTransform.h"
#include "physics/base/object/hkStatisticsCollector.h"

hkTestBvTreeBase::hkTestBvTreeBase(const hkpShapeCollection* collection)
    : hkpBvTreeShape(HK_SHAPE_BV_TREE), m_collection(collection)
{
}

void hkTestBvTreeBase::calcContentStatistics(hkStatisticsCollector* collector)
{
    collector->beginObject("TestBvTree", 1, this);
    collector->endObject();
}

hkReal hkTestBvTreeBase::getMaximumProjection(const hkVector4& direction) const
{
    return m_collection->getMaximumProjection(direction);
}

const hkpShapeContainer* hkTestBvTreeBase::getContainer() const
{
    return m_collection->getContainer();
}

int hkTestBvTreeBase::calcSizeForLocalCopy(const void*, int) const
{
    return -1;
}

void hkTestBvTreeBase::getAabb(const hkTransform& localToWorld, hkReal tolerance, hkAabb& out) const
{
    m_collection->getAabb(localToWorld, tolerance, out);
}

hkBool hkTestBvTreeBase::castRay(const hkpShapeRayCastInput& input, hkpShapeRayCastOutput& output) const
{
    return m_collection->castRay(input, output);
}

void hkTestBvTreeBase::queryObb(const hkTransform& obbToLocal, const hkVector4& halfExtents, hkReal tolerance,
                                hkArray<hkpShapeKey>& hits) const
{
    // The box around the oriented box is enough for a stand-in.
    hkAabb box;
    hkVector4 half;
    half.setZero4();
    for (int c = 0; c < 3; ++c)
    {
        hkVector4 column;
        column.setAbs4(obbToLocal.getRotation().getColumn(c));
        // Each column's absolute value gives how far that box axis reaches along x, y and z. Unit
        // half extents turned 45 degrees about z with no tolerance reach 0.707 + 0.707 = 1.414
        // along x. The result can include keys the oriented box itself misses.
        half.addMul4(halfExtents(c) + tolerance, column);
    }
    box.m_min.setSub4(obbToLocal.getTranslation(), half);
    box.m_max.setAdd4(obbToLocal.getTranslation(), half);
    queryAabb(box, hits);
}

int hkTestBvTreeBase::queryAabb(const hkAabb& aabb, hkpShapeKey* hits, int maxHits) const
{
    hkArray<hkpShapeKey> all;
    queryAabb(aabb, all);
    for (int i = 0; i < all.getSize() && i < maxHits; ++i) hits[i] = all[i];
    // The full count is returned even when fewer keys were written, so a result above maxHits
    // tells the caller the list was cut short.
    return all.getSize();
}

void hkTestBruteForceBvTree::queryAabb(const hkAabb& aabb, hkArray<hkpShapeKey>& hits) const
{
    const hkpShapeContainer* container = m_collection->getContainer();
    hkpShapeContainer::ShapeBuffer buffer;
    for (hkpShapeKey key = container->getFirstKey(); key != HK_INVALID_SHAPE_KEY;
         key = container->getNextKey(key))
    {
        hkAabb child;
        container->getChildShape(key, buffer)->getAabb(hkTransform::getIdentity(), 0.0f, child);
        if (child.overlaps(aabb)) hits.pushBack(key);
    }
}

hkTestAabbTree::hkTestAabbTree(const hkpShapeCollection* collection) : hkTestBvTreeBase(collection)
{
    const hkpShapeContainer* container = m_collection->getContainer();
    hkpShapeContainer::ShapeBuffer buffer;
    std::vector<std::pair<hkAabb, hkpShapeKey>> items;
    for (hkpShapeKey key = container->getFirstKey(); key != HK_INVALID_SHAPE_KEY;
         key = container->getNextKey(key))
    {
        hkAabb child;
        container->getChildShape(key, buffer)->getAabb(hkTransform::getIdentity(), 0.0f, child);
        items.emplace_back(child, key);
    }
    m_nodes.reserve(items.size() * 2);
    // An empty collection leaves m_root at -1; build needs at least one item, as an empty range
    // would never reach the leaf case.
    if (!items.empty()) m_root = build(items, 0, int(items.size()));
}

int hkTestAabbTree::build(std::vector<std::pair<hkAabb, hkpShapeKey>>& items, int begin, int end)
{
    // Nodes are addressed by index because the recursive calls below append to m_nodes.
    const int index = int(m_nodes.size());
    m_nodes.emplace_back();
    hkAabb box;
    box.setEmpty();
    for (int i = begin; i < end; ++i) box.includeAabb(items[size_t(i)].first);
    m_nodes[size_t(index)].m_aabb = box;
    if (end - begin == 1)
    {
        m_nodes[size_t(index)].m_key = items[size_t(begin)].second;
        return index;
    }
    hkVector4 extent;
    extent.setSub4(box.m_max, box.m_min);
    const int axis = extent.getMajorAxis3();
    // With two or more items both halves are non-empty, even if all centres coincide: three items
    // split into one and two.
    const int mid = (begin + end) / 2;
    // Comparing min + max orders by twice the centre, and only the split around mid matters, not a
    // full sort.
    std::nth_element(
        items.begin() + begin, items.begin() + mid, items.begin() + end,
        [axis](const std::pair<hkAabb, hkpShapeKey>& a, const std::pair<hkAabb, hkpShapeKey>& b)
        { return a.first.m_min(axis) + a.first.m_max(axis) < b.first.m_min(axis) + b.first.m_max(axis); });
    const int left = build(items, begin, mid);
    const int right = build(items, mid, end);
    m_nodes[size_t(index)].m_left = left;
    m_nodes[size_t(index)].m_right = right;
    return index;
}

void hkTestAabbTree::queryAabb(const hkAabb& aabb, hkArray<hkpShapeKey>& hits) const
{
    if (m_root < 0) return;
    // Each level descended adds at most one waiting node, and halving the items keeps the depth
    // near log2 of their count: 1024 items need at most 11 entries.
    int stack[64];
    int top = 0;
    stack[top++] = m_root;
    while (top > 0)
    {
        const Node& node = m_nodes[size_t(stack[--top])];
        if (!node.m_aabb.overlaps(aabb)) continue;
        if (node.m_left < 0)
        {
            hits.pushBack(node.m_key);
            continue;
        }
        stack[top++] = node.m_left;
        stack[top++] = node.m_right;
    }
}
