// Capsule against capsule and capsule against triangle: up to three points each, one contact point id per
// slot.
#pragma once

#include "physics/dispatch/agents/hkpIterativeLinearCastAgent.h"
#include "physics/dispatch/kernels/hkpCollideTriangleUtil.h"

class hkpCollisionDispatcher;
struct hkpCollisionAgentFuncs;

// The per-slot bookkeeping of the fixed-slot agents: a contact at or beyond the tolerance removes the
// slot's point; a closer one is added when new and written to the output while it has an id.
void hkpProcessPointSlots(hkpContactMgr* mgr, hkpContactPointId* ids, const hkContactPoint* contacts,
                          int numSlots, const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                          const hkpProcessCollisionInput& input, hkpProcessCollisionOutput& output);
void hkpRemovePointSlots(hkpContactMgr* mgr, hkpContactPointId* ids, int numSlots, hkpConstraintOwner& owner);

class hkpCapsuleCapsuleAgent : public hkpIterativeLinearCastAgent
{
public:
    hkpCapsuleCapsuleAgent(const hkpCdBody&, const hkpCdBody&, const hkpCollisionInput&, hkpContactMgr* mgr);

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
    static void registerAgent(hkpCollisionDispatcher* dispatcher);

    // The manifold of the two capsules' world segments: every slot starts at the tolerance and the kernel
    // writes the slots it finds closer (see hkpCollideCapsuleUtil::capsuleCapsuleManifold).
    static void getManifold(const hkpCdBody& bodyA, const hkpCdBody& bodyB, hkReal tolerance,
                            hkContactPoint* pointsOut);
    // One contact: 0 with contactOut written, 1 when the capsules are farther apart than the tolerance.
    static int getClosestPoint(const hkpCdBody& bodyA, const hkpCdBody& bodyB, hkReal tolerance,
                               hkContactPoint& contactOut);

    hkpContactPointId m_contactPointIds[3];
};

class hkpCapsuleTriangleAgent : public hkpIterativeLinearCastAgent
{
public:
    // bodyB is the triangle.
    hkpCapsuleTriangleAgent(const hkpCdBody& bodyA, const hkpCdBody& bodyB, const hkpCollisionInput& input,
                            hkpContactMgr* mgr);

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
    static void fillRecord(hkpCollisionAgentFuncs& record);
    static void fillRecordSymmetric(hkpCollisionAgentFuncs& record);
    static void registerAgent(hkpCollisionDispatcher* dispatcher);
    // Classic tables only; not called by the engine.
    static void registerAgent2(hkpCollisionDispatcher* dispatcher);

    // The capsule-triangle manifold through this agent's triangle cache, three slots (those without a
    // point keep the distance HK_REAL_MAX).
    void getManifold(const hkpCdBody& bodyA, const hkpCdBody& bodyB, hkReal tolerance, bool fullManifold,
                     hkContactPoint* pointsOut) const;
    // The closest of the manifold's first two contacts (the second on a tie): 1 with contactOut written,
    // 0 when neither lies within the tolerance.
    int getClosestPoint(const hkpCdBody& bodyA, const hkpCdBody& bodyB, hkReal tolerance,
                        hkContactPoint& contactOut) const;

    hkpContactPointId m_contactPointIds[3];
    hkpCollideTriangleUtil::CapsuleTriangleCache m_triangleCache;
};
