// Collides a body that describes itself as spheres (every convex shape) against a height field: the
// spheres go into the height field's frame and the height field answers a normal and distance per
// sphere. One persistent contact point per sphere. Body A is the sphere-rep body, B the height field.
#pragma once

#include "physics/base/container/hkArray.h"
#include "physics/collide/shape/hkpWrappingShapes.h"
#include "physics/dispatch/hkpCollisionAgent.h"

class hkpCollisionDispatcher;

class hkpHeightFieldAgent : public hkpCollisionAgent
{
public:
    hkpHeightFieldAgent(const hkpCdBody& bodyA, const hkpCdBody& bodyB, const hkpCollisionInput& input,
                        hkpContactMgr* mgr);

    void getPenetrations(const hkpCdBody& bodyA, const hkpCdBody& bodyB, const hkpCollisionInput& input,
                         hkpCdBodyPairCollector& collector) override
    {
        staticGetPenetrations(bodyA, bodyB, input, collector);
    }
    void getClosestPoints(const hkpCdBody& bodyA, const hkpCdBody& bodyB, const hkpCollisionInput& input,
                          hkpCdPointCollector& collector) override
    {
        staticGetClosestPoints(bodyA, bodyB, input, collector);
    }
    void linearCast(const hkpCdBody& bodyA, const hkpCdBody& bodyB, const hkpLinearCastCollisionInput& input,
                    hkpCdPointCollector& collector, hkpCdPointCollector* startCollector) override
    {
        staticLinearCast(bodyA, bodyB, input, collector, startCollector);
    }
    void processCollision(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                          const hkpProcessCollisionInput& input, hkpProcessCollisionOutput& output) override;
    void cleanup(hkpConstraintOwner& constraintOwner) override;

    static hkpCollisionAgent* createAgent(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                          const hkpCollisionInput& input, hkpContactMgr* mgr);
    static void staticGetPenetrations(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                      const hkpCollisionInput& input, hkpCdBodyPairCollector& collector);
    static void staticGetClosestPoints(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                       const hkpCollisionInput& input, hkpCdPointCollector& collector);
    static void staticLinearCast(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                 const hkpLinearCastCollisionInput& input, hkpCdPointCollector& collector,
                                 hkpCdPointCollector* startCollector);
    static void registerAgent(hkpCollisionDispatcher* dispatcher);

    // One slot per sphere of A: its contact point id, HK_INVALID_CONTACT_POINT while it has none. Empty
    // for agents made without a contact manager.
    hkArray<hkpContactPointId> m_contactPointIds;
};

// Turns the height field's sphere-cast hits into cast points for a point collector.
class hkHeightFieldRayForwardingCollector : public hkpRayHitCollector
{
public:
    hkHeightFieldRayForwardingCollector(const hkVector4& start, const hkVector4& path, hkReal radius,
                                        hkpCdPointCollector& castCollector, const hkpCdBody& bodyA,
                                        const hkpCdBody& bodyB)
        : m_start(start), m_path(path), m_radius(radius), m_castCollector(castCollector), m_bodyA(bodyA),
          m_bodyB(bodyB)
    {
    }
    void addRayHit(const hkpCdBody& body, const hkpShapeRayCastOutput& hit) override;

    hkVector4 m_start; // the sphere's centre in world space
    hkVector4 m_path;  // world space
    hkReal m_radius;
    hkpCdPointCollector& m_castCollector;
    const hkpCdBody& m_bodyA;
    const hkpCdBody& m_bodyB;
};
