// A list shape for the collection agent tests.
#pragma once

#include <set>

#include "physics/collide/shape/hkpShapeContainer.h"
#include "physics/collide/shape/hkpSphereShape.h"

// A list of sphere children at the list's origin; children whose key is in m_disabled (below 256) are
// off; m_reported overrides the child count the container reports.
class TestListShape : public hkpShape, public hkpShapeContainer
{
public:
    explicit TestListShape(int n) : hkpShape(HK_SHAPE_LIST), m_n(n), m_sphere(new hkpSphereShape(0.5f)) {}
    ~TestListShape() override { m_sphere->removeReference(); }
    void calcContentStatistics(hkStatisticsCollector*) override {}
    hkReal getMaximumProjection(const hkVector4&) const override { return 0.5f; }
    int calcSizeForLocalCopy(const void*, int) const override { return 0; }
    void getAabb(const hkTransform& t, hkReal tolerance, hkAabb& out) const override
    {
        m_sphere->getAabb(t, tolerance, out);
    }
    hkBool castRay(const hkpShapeRayCastInput&, hkpShapeRayCastOutput&) const override { return false; }
    const hkpShapeContainer* getContainer() const override { return this; }

    int getNumChildShapes() const override { return m_reported >= 0 ? m_reported : m_n; }
    hkpShapeKey getFirstKey() const override { return m_n ? 0 : HK_INVALID_SHAPE_KEY; }
    hkpShapeKey getNextKey(hkpShapeKey key) const override
    {
        return int(key) + 1 < m_n ? key + 1 : HK_INVALID_SHAPE_KEY;
    }
    const hkpShape* getChildShape(hkpShapeKey, ShapeBuffer&) const override { return m_sphere; }
    bool childKeyQuery(hkpShapeKey key) const override { return !m_disabled.count(key); }

    int m_n;
    int m_reported = -1;
    hkpSphereShape* m_sphere;
    std::set<hkpShapeKey> m_disabled;
};
