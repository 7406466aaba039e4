// The collectors agents report to: the closest point, every point, the closest contact with early-out,
// the penetration flag, and the flip collectors through which an agent written for (A, B) answers a query
// for (B, A).
#pragma once

#include "physics/base/container/hkArray.h"
#include "physics/collide/agent/hkpCdBodyPairCollector.h"
#include "physics/collide/agent/hkpCdPointCollector.h"
#include "physics/collide/agent/hkpCollidable.h"

// A reported point with the root collidables and leaf keys of its pair.
struct hkpRootCdPoint
{
    hkContactPoint m_contact;
    const hkpCollidable* m_rootCollidableA;
    hkpShapeKey m_shapeKeyA;
    const hkpCollidable* m_rootCollidableB;
    hkpShapeKey m_shapeKeyB;

    void set(const hkpCdPoint& point)
    {
        m_contact = point.m_contact;
        m_rootCollidableA = point.m_cdBodyA.getRootCollidable();
        m_shapeKeyA = point.m_cdBodyA.getShapeKey();
        m_rootCollidableB = point.m_cdBodyB.getRootCollidable();
        m_shapeKeyB = point.m_cdBodyB.getShapeKey();
    }
};

// Keeps one point: a new point replaces it only when strictly closer.
class hkpClosestCdPointCollector : public hkpCdPointCollector
{
public:
    hkpClosestCdPointCollector() { reset(); }
    void reset()
    {
        hkpCdPointCollector::reset();
        m_hitPoint.m_rootCollidableA = nullptr;
        m_hitPoint.m_rootCollidableB = nullptr;
        m_hitPoint.m_contact.setDistance(HK_REAL_MAX);
    }
    void addCdPoint(const hkpCdPoint& point) override
    {
        if (point.m_contact.getDistance() < m_hitPoint.m_contact.getDistance()) m_hitPoint.set(point);
    }
    bool hasHit() const { return m_hitPoint.m_rootCollidableA != nullptr; }
    const hkpRootCdPoint& getHit() const { return m_hitPoint; }
    hkReal getHitDistance() const { return m_hitPoint.m_contact.getDistance(); }

    hkpRootCdPoint m_hitPoint;
};

// Keeps every point in the order reported; sortHits orders them by distance.
class hkpAllCdPointCollector : public hkpCdPointCollector
{
public:
    void reset()
    {
        hkpCdPointCollector::reset();
        m_hits.clear();
    }
    void addCdPoint(const hkpCdPoint& point) override { m_hits.expandOne().set(point); }
    int getNumHits() const { return m_hits.getSize(); }
    const hkpRootCdPoint& getHit(int i) const { return m_hits[i]; }
    bool hasHit() const { return !m_hits.isEmpty(); }
    // Ascending distance; points of equal distance keep their order.
    void sortHits();

    hkInplaceArray<hkpRootCdPoint, 8> m_hits;
};

// Keeps the closest contact (strictly closer replaces) and lowers the early-out distance to it.
class hkpSimpleClosestContactCollector : public hkpCdPointCollector
{
public:
    hkpSimpleClosestContactCollector() { reset(); }
    void reset()
    {
        hkpCdPointCollector::reset();
        m_hasHit = false;
        m_hitPoint.setDistance(HK_REAL_MAX);
    }
    void addCdPoint(const hkpCdPoint& point) override
    {
        if (point.m_contact.getDistance() < m_hitPoint.getDistance())
        {
            m_hitPoint = point.m_contact;
            m_hasHit = true;
            m_earlyOutDistance = point.m_contact.getDistance();
        }
    }
    bool hasHit() const { return m_hasHit; }

    hkContactPoint m_hitPoint;
    bool m_hasHit;
};

// Answers whether two bodies penetrate: the first pair sets the early-out.
class hkpFlagCdBodyPairCollector : public hkpCdBodyPairCollector
{
public:
    void addCdBodyPair(const hkpCdBody&, const hkpCdBody&) override { m_earlyOut = 1; }
    bool hasHit() const { return m_earlyOut != 0; }
};

// Forwards each point seen from the other body: position moved to the other surface, normal negated,
// bodies exchanged; then takes over the wrapped collector's early-out distance.
class hkpSymmetricAgentFlipCollector : public hkpCdPointCollector
{
public:
    explicit hkpSymmetricAgentFlipCollector(hkpCdPointCollector& collector) : m_collector(collector) {}
    void addCdPoint(const hkpCdPoint& point) override
    {
        hkpCdPoint flipped(point.m_cdBodyB, point.m_cdBodyA);
        flipPoint(flipped.m_contact, point.m_contact);
        m_collector.addCdPoint(flipped);
        m_earlyOutDistance = m_collector.m_earlyOutDistance;
    }
    // The point as the other body sees it: position + distance * normal, the normal negated, the distance
    // kept.
    static HK_FORCE_INLINE void flipPoint(hkContactPoint& out, const hkContactPoint& point)
    {
        out.setFlipped(point);
    }

    hkpCdPointCollector& m_collector;
};

// The cast form: the position moves along the cast path by the hit fraction instead.
class hkpSymmetricAgentFlipCastCollector : public hkpCdPointCollector
{
public:
    hkpSymmetricAgentFlipCastCollector(const hkVector4& path, hkpCdPointCollector& collector)
        : m_path(path), m_collector(collector)
    {
    }
    void addCdPoint(const hkpCdPoint& point) override
    {
        hkpCdPoint flipped(point.m_cdBodyB, point.m_cdBodyA);
        const hkReal fraction = point.m_contact.getDistance();
        hkVector4 position;
        position.setAddMul4(point.m_contact.getPosition(), m_path, fraction);
        hkVector4 normal;
        normal.setNeg4(point.m_contact.getNormal());
        flipped.m_contact.set(position, normal, fraction);
        m_collector.addCdPoint(flipped);
        m_earlyOutDistance = m_collector.m_earlyOutDistance;
    }

    hkVector4 m_path;
    hkpCdPointCollector& m_collector;
};

// Forwards each pair with the bodies exchanged and takes over the wrapped collector's early-out.
class hkpSymmetricAgentFlipBodyCollector : public hkpCdBodyPairCollector
{
public:
    explicit hkpSymmetricAgentFlipBodyCollector(hkpCdBodyPairCollector& collector) : m_collector(collector) {}
    void addCdBodyPair(const hkpCdBody& bodyA, const hkpCdBody& bodyB) override
    {
        m_collector.addCdBodyPair(bodyB, bodyA);
        m_earlyOut = m_collector.m_earlyOut;
    }

    hkpCdBodyPairCollector& m_collector;
};
