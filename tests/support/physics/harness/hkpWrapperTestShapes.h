// Small concrete forms of the wrapping shapes for tests: a transform, a bounding volume, a multi-sphere, a
// phantom that counts its overlaps, and a flat height field (the plane z = 0 of its frame over a square).
#pragma once

#include <vector>

#include "physics/collide/shape/hkpWrappingShapes.h"

// The queries every wrapper answers from its child (bounding volume: from its bounding shape).
class hkpTestTransformShape : public hkpTransformShape
{
public:
    using hkpTransformShape::hkpTransformShape;
    void calcContentStatistics(hkStatisticsCollector*) override {}
    hkReal getMaximumProjection(const hkVector4& direction) const override;
    int calcSizeForLocalCopy(const void*, int) const override { return -1; }
    void getAabb(const hkTransform& localToWorld, hkReal tolerance, hkAabb& out) const override;
    hkBool castRay(const hkpShapeRayCastInput& input, hkpShapeRayCastOutput& output) const override;
};

class hkpTestBvShape : public hkpBvShape
{
public:
    using hkpBvShape::hkpBvShape;
    void calcContentStatistics(hkStatisticsCollector*) override {}
    hkReal getMaximumProjection(const hkVector4& direction) const override
    {
        return m_boundingVolumeShape->getMaximumProjection(direction);
    }
    int calcSizeForLocalCopy(const void*, int) const override { return -1; }
    void getAabb(const hkTransform& localToWorld, hkReal tolerance, hkAabb& out) const override
    {
        m_boundingVolumeShape->getAabb(localToWorld, tolerance, out);
    }
    hkBool castRay(const hkpShapeRayCastInput& input, hkpShapeRayCastOutput& output) const override
    {
        return m_childShape->castRay(input, output);
    }
};

class hkpTestMultiSphereShape : public hkpMultiSphereShape
{
public:
    using hkpMultiSphereShape::hkpMultiSphereShape;
    void calcContentStatistics(hkStatisticsCollector*) override {}
    hkReal getMaximumProjection(const hkVector4& direction) const override;
    int calcSizeForLocalCopy(const void*, int) const override { return -1; }
    void getAabb(const hkTransform& localToWorld, hkReal tolerance, hkAabb& out) const override;
    hkBool castRay(const hkpShapeRayCastInput& input, hkpShapeRayCastOutput& output) const override;
};

// Records every overlap event as (phantom, other, begins).
class hkpTestPhantomShape : public hkpPhantomCallbackShape
{
public:
    struct Event
    {
        const hkpCollidable* m_phantom;
        const hkpCollidable* m_other;
        bool m_begins;
    };
    explicit hkpTestPhantomShape(hkReal halfExtent) : m_halfExtent(halfExtent) {}
    void overlapBegins(const hkpCollidable* phantom, const hkpCollidable* other,
                       const hkpCollisionInput&) override
    {
        m_events.push_back({phantom, other, true});
    }
    void overlapEnds(const hkpCollidable* phantom, const hkpCollidable* other) override
    {
        m_events.push_back({phantom, other, false});
    }
    void calcContentStatistics(hkStatisticsCollector*) override {}
    hkReal getMaximumProjection(const hkVector4& direction) const override;
    int calcSizeForLocalCopy(const void*, int) const override { return -1; }
    void getAabb(const hkTransform& localToWorld, hkReal tolerance, hkAabb& out) const override;
    hkBool castRay(const hkpShapeRayCastInput&, hkpShapeRayCastOutput&) const override { return false; }

    hkReal m_halfExtent;
    std::vector<Event> m_events;
};

// The plane z = 0 of its frame over |x|, |y| <= halfSize, solid below; typed as a plane (a height field).
class hkpTestPlaneField : public hkpHeightFieldShape
{
public:
    explicit hkpTestPlaneField(hkReal halfSize) : hkpHeightFieldShape(HK_SHAPE_PLANE), m_halfSize(halfSize) {}
    void collideSpheres(const CollideSpheresInput& input, SphereCollisionOutput* outputs) const override;
    void castSphere(const SphereCastInput& input, const hkpCdBody& body,
                    hkpRayHitCollector& collector) const override;
    void calcContentStatistics(hkStatisticsCollector*) override {}
    hkReal getMaximumProjection(const hkVector4& direction) const override;
    int calcSizeForLocalCopy(const void*, int) const override { return -1; }
    void getAabb(const hkTransform& localToWorld, hkReal tolerance, hkAabb& out) const override;
    hkBool castRay(const hkpShapeRayCastInput& input, hkpShapeRayCastOutput& output) const override;

    hkReal m_halfSize;
};
