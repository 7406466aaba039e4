// A shape that puts compiled MOPP code over a shape collection: box and ray queries visit only the children
// near them. The base holds the code and answers the tree queries; the shape adds the child collection.
#pragma once

#include "physics/collide/mopp/hkpMoppCode.h"
#include "physics/collide/shape/hkpBvTreeShape.h"
#include "physics/collide/shape/hkpShapeContainer.h"

class hkMoppBvTreeShapeBase : public hkpBvTreeShape
{
public:
    hkMoppBvTreeShapeBase(hkpShapeType type, const hkpMoppCode* code);
    ~hkMoppBvTreeShapeBase() override;

    void queryObb(const hkTransform& obbToLocal, const hkVector4& halfExtents, hkReal tolerance,
                  hkArray<hkpShapeKey>& hits) const override;
    // Keys beyond maxHits go to a heap block freed afterwards; the answer is the total number of hits.
    int queryAabb(const hkAabb& aabb, hkpShapeKey* hits, int maxHits) const override;
    void queryAabb(const hkAabb& aabb, hkArray<hkpShapeKey>& hits) const override;
    int calcSizeForLocalCopy(const void*, int) const override { return -1; }

    const hkpMoppCode* getMoppCode() const { return m_code; }
    hkpMoppCodeInfo getCodeInfo() const;

    const hkpMoppCode* m_code;
    const hkUint8* m_moppData;
    int m_moppDataSize;
    hkVector4 m_codeInfoCopy; // the code's offset (xyz) and scale (w)
};

class hkpMoppBvTreeShape : public hkMoppBvTreeShapeBase
{
public:
    hkpMoppBvTreeShape(const hkpShape* collection, const hkpMoppCode* code);
    ~hkpMoppBvTreeShape() override;

    void calcContentStatistics(hkStatisticsCollector* collector) override;
    hkReal getMaximumProjection(const hkVector4& direction) const override;
    void castRayWithCollector(const hkpShapeRayCastInput& input, const hkpCdBody& body,
                              hkpRayHitCollector& collector) const override;
    const hkpShapeContainer* getContainer() const override { return m_child->getContainer(); }
    int calcSizeForLocalCopy(const void* context, int bytesLeft) const override;
    void getAabb(const hkTransform& localToWorld, hkReal tolerance, hkAabb& out) const override;
    hkBool castRay(const hkpShapeRayCastInput& input, hkpShapeRayCastOutput& output) const override;

    const hkpShape* getShapeCollection() const { return m_child.getChild(); }

    // The bytes of the shape itself in a local copy (its size, rounded up to 16).
    static int getLocalCopySize();

    hkpSingleShapeContainer m_child;
    mutable hkUint32 m_childSize = 0;
};
