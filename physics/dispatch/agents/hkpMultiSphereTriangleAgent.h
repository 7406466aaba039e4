// A multi-sphere shape (body A) against a triangle (body B): one point per sphere, each computed as the
// sphere-triangle agent does. Only the first MAX_SPHERES spheres take part; a shape with more spheres has
// its further spheres ignored rather than written past the id table.
#pragma once

#include "physics/dispatch/agents/hkpIterativeLinearCastAgent.h"
#include "physics/dispatch/kernels/hkpCollideTriangleUtil.h"

class hkpCollisionDispatcher;
struct hkpCollisionAgentFuncs;

class hkpMultiSphereTriangleAgent : public hkpIterativeLinearCastAgent
{
public:
    enum
    {
        MAX_SPHERES = 8
    };

    // bodyB is the triangle.
    hkpMultiSphereTriangleAgent(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                const hkpCollisionInput& input, hkpContactMgr* mgr);

    void getPenetrations(const hkpCdBody& bodyA, const hkpCdBody& bodyB, const hkpCollisionInput& input,
                         hkpCdBodyPairCollector& collector) override;
    void getClosestPoints(const hkpCdBody& bodyA, const hkpCdBody& bodyB, const hkpCollisionInput& input,
                          hkpCdPointCollector& collector) override;
    void processCollision(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                          const hkpProcessCollisionInput& input, hkpProcessCollisionOutput& output) override;
    void cleanup(hkpConstraintOwner& constraintOwner) override;

    static hkpCollisionAgent* createAgent(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                          const hkpCollisionInput& input, hkpContactMgr* mgr);
    static void staticGetPenetrations(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                      const hkpCollisionInput& input, hkpCdBodyPairCollector& collector);
    static void staticGetClosestPoints(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                       const hkpCollisionInput& input, hkpCdPointCollector& collector);
    static void registerAgent(hkpCollisionDispatcher* dispatcher);

    hkpCollideTriangleUtil::ClosestPointTriangleCache m_closestPointTriangleCache;
    hkpContactPointId m_contactPointIds[MAX_SPHERES];
};
