// A multi-ray shape (body A) against any convex shape (body B): every ray is cast with B's own ray cast,
// and each ray that hits gives one contact point.
#pragma once

#include "physics/base/container/hkArray.h"
#include "physics/dispatch/agents/hkpIterativeLinearCastAgent.h"

class hkpCollisionDispatcher;

class hkpMultiRayConvexAgent : public hkpIterativeLinearCastAgent
{
public:
    hkpMultiRayConvexAgent(const hkpCdBody& bodyMultiRay, const hkpCdBody& bodyConvex,
                           const hkpCollisionInput& input, hkpContactMgr* mgr);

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
    void processCollision(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                          const hkpProcessCollisionInput& input, hkpProcessCollisionOutput& output) override;
    void cleanup(hkpConstraintOwner& constraintOwner) override;

    static hkpCollisionAgent* createAgent(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                          const hkpCollisionInput& input, hkpContactMgr* mgr);
    static void staticGetPenetrations(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                      const hkpCollisionInput& input, hkpCdBodyPairCollector& collector);
    static void staticGetClosestPoints(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                       const hkpCollisionInput& input, hkpCdPointCollector& collector);
    // (CONVEX, MULTI_RAY) through the symmetric wrapper first, then (MULTI_RAY, CONVEX); both predictive.
    static void registerAgent(hkpCollisionDispatcher* dispatcher);

    // One id per ray, sized once at construction (up to 4 without heap storage).
    hkInplaceArray<hkpContactPointId, 4> m_contactPointIds;
};
