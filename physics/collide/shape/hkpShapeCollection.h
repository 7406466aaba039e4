// The base of composite shapes whose many children are named by shape keys. It is a shape and its own
// container at once, and answers the whole-shape queries (bounds, maximum projection, both ray casts) by
// walking its keys; the subclasses supply the keys and build the children.
#pragma once

#include "physics/collide/shape/hkpShape.h"

class hkpShapeCollection : public hkpShape, public hkpShapeContainer
{
public:
    explicit hkpShapeCollection(hkpShapeType type = HK_SHAPE_COLLECTION);
    // Finishing a loaded collection: its welding switch stays as loaded.
    explicit hkpShapeCollection(hkFinishLoadedObjectFlag flag) : hkpShape(flag), m_disableWelding(flag) {}

    // hkpShapeContainer: the key walk, getChildShape and the first and next keys stay with the subclass.
    hkUint32 getCollisionFilterInfo(hkpShapeKey key) const override;
    bool isWeldingEnabled() const override;

    // hkpShape
    void calcContentStatistics(hkStatisticsCollector* collector) override;
    hkReal getMaximumProjection(const hkVector4& direction) const override;
    void castRayWithCollector(const hkpShapeRayCastInput& input, const hkpCdBody& body,
                              hkpRayHitCollector& collector) const override;
    const hkpShapeContainer* getContainer() const override { return this; }
    int calcSizeForLocalCopy(const void* context, int bytesLeft) const override;
    void getAabb(const hkTransform& localToWorld, hkReal tolerance, hkAabb& out) const override;
    hkBool castRay(const hkpShapeRayCastInput& input, hkpShapeRayCastOutput& output) const override;

    hkBool m_disableWelding;
};
