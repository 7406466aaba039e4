// Bounding-volume trees over any shape collection, standing in for the compiled tree where a test or a
// benchmark needs one: a brute-force tree that asks every child, and a small median-split box tree.
#pragma once

#include <vector>

#include "physics/collide/shape/hkpBvTreeShape.h"
#include "physics/collide/shape/hkpShapeCollection.h"

// Shared by both trees: the whole-shape queries go to the collection.
class hkTestBvTreeBase : public hkpBvTreeShape
{
public:
    explicit hkTestBvTreeBase(const hkpShapeCollection* collection);
    void calcContentStatistics(hkStatisticsCollector* collector) override;
    hkReal getMaximumProjection(const hkVector4& direction) const override;
    const hkpShapeContainer* getContainer() const override;
    int calcSizeForLocalCopy(const void* context, int bytesLeft) const override;
    void getAabb(const hkTransform& localToWorld, hkReal tolerance, hkAabb& out) const override;
    hkBool castRay(const hkpShapeRayCastInput& input, hkpShapeRayCastOutput& output) const override;
    void queryObb(const hkTransform& obbToLocal, const hkVector4& halfExtents, hkReal tolerance,
                  hkArray<hkpShapeKey>& hits) const override;
    int queryAabb(const hkAabb& aabb, hkpShapeKey* hits, int maxHits) const override;
    using hkpBvTreeShape::queryAabb;

protected:
    const hkpShapeCollection* m_collection;
};

// Every key of the collection whose child's box (tolerance 0) overlaps the query box.
class hkTestBruteForceBvTree : public hkTestBvTreeBase
{
public:
    using hkTestBvTreeBase::hkTestBvTreeBase;
    void queryAabb(const hkAabb& aabb, hkArray<hkpShapeKey>& hits) const override;
    using hkTestBvTreeBase::queryAabb;
};

// A median-split tree over the children's boxes, built once; answers the same keys as the brute-force
// tree (in tree order).
class hkTestAabbTree : public hkTestBvTreeBase
{
public:
    explicit hkTestAabbTree(const hkpShapeCollection* collection);
    void queryAabb(const hkAabb& aabb, hkArray<hkpShapeKey>& hits) const override;
    using hkTestBvTreeBase::queryAabb;

private:
    struct Node
    {
        hkAabb m_aabb;
        int m_left = -1, m_right = -1; // leaves have -1 and name m_key
        hkpShapeKey m_key = HK_INVALID_SHAPE_KEY;
    };
    int build(std::vector<std::pair<hkAabb, hkpShapeKey>>& items, int begin, int end);
    std::vector<Node> m_nodes;
    int m_root = -1;
};
