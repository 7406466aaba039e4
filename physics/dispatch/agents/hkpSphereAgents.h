// Closed-form agents of a sphere (body A) against a sphere, capsule, triangle or box (body B). Each keeps at
// most one contact point; the mirrored pairs run through hkpSymmetricAgentLinearCast.
#pragma once

#include "physics/dispatch/agents/hkpIterativeLinearCastAgent.h"
#include "physics/dispatch/kernels/hkpCollideTriangleUtil.h"

class hkpCollisionDispatcher;
struct hkpCollisionAgentFuncs;

// The single-point bookkeeping the sphere agents share. keep: the pair is within reach.
void hkpProcessSinglePoint(hkpContactMgr* mgr, hkpContactPointId& id, bool keep,
                           const hkContactPoint& contact, const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                           const hkpProcessCollisionInput& input, hkpProcessCollisionOutput& output);

// Declares the shared surface of a one-point sphere agent.
#define HKP_SPHERE_AGENT_BODY(CLASS)                                                                         \
public:                                                                                                      \
    void getPenetrations(const hkpCdBody& bodyA, const hkpCdBody& bodyB, const hkpCollisionInput& input,     \
                         hkpCdBodyPairCollector& collector) override                                         \
    {                                                                                                        \
        staticGetPenetrations(bodyA, bodyB, input, collector);                                               \
    }                                                                                                        \
    void getClosestPoints(const hkpCdBody& bodyA, const hkpCdBody& bodyB, const hkpCollisionInput& input,    \
                          hkpCdPointCollector& collector) override;                                          \
    void processCollision(const hkpCdBody& bodyA, const hkpCdBody& bodyB,                                    \
                          const hkpProcessCollisionInput& input, hkpProcessCollisionOutput& output)          \
        override;                                                                                            \
    void cleanup(hkpConstraintOwner& constraintOwner) override;                                              \
    static hkpCollisionAgent* createAgent(const hkpCdBody& bodyA, const hkpCdBody& bodyB,                    \
                                          const hkpCollisionInput& input, hkpContactMgr* mgr);               \
    static void staticGetPenetrations(const hkpCdBody& bodyA, const hkpCdBody& bodyB,                        \
                                      const hkpCollisionInput& input, hkpCdBodyPairCollector& collector);    \
    static void staticGetClosestPoints(const hkpCdBody& bodyA, const hkpCdBody& bodyB,                       \
                                       const hkpCollisionInput& input, hkpCdPointCollector& collector);      \
    static void registerAgent(hkpCollisionDispatcher* dispatcher);                                           \
    hkpContactPointId m_contactPointId = HK_INVALID_CONTACT_POINT

class hkpSphereSphereAgent : public hkpIterativeLinearCastAgent
{
public:
    hkpSphereSphereAgent(const hkpCdBody&, const hkpCdBody&, const hkpCollisionInput&, hkpContactMgr* mgr)
        : hkpIterativeLinearCastAgent(mgr)
    {
    }
    // Through the agent2 registration (classic tables only); not called by the engine.
    static void registerAgent2(hkpCollisionDispatcher* dispatcher);
    HKP_SPHERE_AGENT_BODY(hkpSphereSphereAgent);
};

class hkpSphereCapsuleAgent : public hkpIterativeLinearCastAgent
{
public:
    hkpSphereCapsuleAgent(const hkpCdBody&, const hkpCdBody&, const hkpCollisionInput&, hkpContactMgr* mgr)
        : hkpIterativeLinearCastAgent(mgr)
    {
    }
    // The contact of the sphere (A) and the capsule (B): 0 when they are not within the tolerance of each
    // other (contactOut is then left alone), 1 with the contact written.
    static int getClosestPoint(const hkpCdBody& bodyA, const hkpCdBody& bodyB, hkReal tolerance,
                               hkContactPoint& contactOut);
    HKP_SPHERE_AGENT_BODY(hkpSphereCapsuleAgent);
};

class hkpSphereBoxAgent : public hkpIterativeLinearCastAgent
{
public:
    hkpSphereBoxAgent(const hkpCdBody&, const hkpCdBody&, const hkpCollisionInput&, hkpContactMgr* mgr)
        : hkpIterativeLinearCastAgent(mgr)
    {
    }
    HKP_SPHERE_AGENT_BODY(hkpSphereBoxAgent);
};

class hkpSphereTriangleAgent : public hkpIterativeLinearCastAgent
{
public:
    // bodyB is the triangle.
    hkpSphereTriangleAgent(const hkpCdBody& bodyA, const hkpCdBody& bodyB, const hkpCollisionInput& input,
                           hkpContactMgr* mgr);
    static void fillRecord(hkpCollisionAgentFuncs& record);
    static void fillRecordSymmetric(hkpCollisionAgentFuncs& record);

    enum ClosestPointResult
    {
        CLOSEST_POINT_NONE = 0, // not within the tolerance
        CLOSEST_POINT_FACE = 1, // the triangle's closest point lies in its face
        CLOSEST_POINT_EDGE = 2  // on an edge or at a vertex
    };
    // The contact of the sphere (A) and the triangle (B) through the triangle's cache; contactOut is
    // written unless the answer is CLOSEST_POINT_NONE.
    static ClosestPointResult getClosestPoint(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                              const hkpCollideTriangleUtil::ClosestPointTriangleCache& cache,
                                              hkReal tolerance, hkContactPoint& contactOut);
    // Through the agent registration that fills the agent3 tables too; not called by the engine.
    static void registerAgent2(hkpCollisionDispatcher* dispatcher);
    HKP_SPHERE_AGENT_BODY(hkpSphereTriangleAgent);
    hkpCollideTriangleUtil::ClosestPointTriangleCache m_closestPointTriangleCache;
};
