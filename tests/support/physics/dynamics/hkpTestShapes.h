// Small shapes for tests and benchmarks of the dynamics library: a box that may sit off the body's origin,
// and a collection of such boxes whose children can be disabled one by one.
#pragma once

#include "physics/base/container/hkArray.h"
#include "physics/collide/shape/hkpShape.h"

class hkpTestBoxShape : public hkpShape
{
public:
    hkpTestBoxShape(const hkVector4& halfExtents, const hkVector4& center = hkVector4(0, 0, 0, 0));

    void calcContentStatistics(hkStatisticsCollector* collector) override;
    hkReal getMaximumProjection(const hkVector4& direction) const override;
    int calcSizeForLocalCopy(const void* context, int bytesLeft) const override;
    void getAabb(const hkTransform& localToWorld, hkReal tolerance, hkAabb& out) const override;
    hkBool castRay(const hkpShapeRayCastInput& input, hkpShapeRayCastOutput& output) const override;

    hkVector4 m_halfExtents;
    hkVector4 m_center;
};

class hkpTestCollectionShape : public hkpShape, public hkpShapeContainer
{
public:
    // Holds a reference on each child.
    explicit hkpTestCollectionShape(const hkArray<const hkpShape*>& children,
                                    hkpShapeType type = HK_SHAPE_COLLECTION);
    ~hkpTestCollectionShape() override;

    void calcContentStatistics(hkStatisticsCollector* collector) override;
    hkReal getMaximumProjection(const hkVector4& direction) const override;
    const hkpShapeContainer* getContainer() const override { return this; }
    int calcSizeForLocalCopy(const void* context, int bytesLeft) const override;
    void getAabb(const hkTransform& localToWorld, hkReal tolerance, hkAabb& out) const override;
    hkBool castRay(const hkpShapeRayCastInput& input, hkpShapeRayCastOutput& output) const override;

    int getNumChildShapes() const override { return m_children.getSize(); }
    hkpShapeKey getFirstKey() const override;
    hkpShapeKey getNextKey(hkpShapeKey key) const override;
    const hkpShape* getChildShape(hkpShapeKey key, ShapeBuffer& buffer) const override;
    // A disabled child answers false.
    bool childKeyQuery(hkpShapeKey key) const override;

    void setChildEnabled(int key, bool enabled) { m_enabled[key] = enabled; }

    hkArray<const hkpShape*> m_children;
    hkArray<bool> m_enabled;
};
