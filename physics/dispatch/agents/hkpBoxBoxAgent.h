// The agent of two boxes: the dedicated box-box detection with a persistent manifold of up to eight
// points. Boxes too thin for it get a GSK agent from createAgent.
#pragma once

#include "physics/dispatch/agents/hkpBoxBoxManifold.h"
#include "physics/dispatch/agents/hkpIterativeLinearCastAgent.h"

class hkpCollisionDispatcher;
struct hkpCollisionAgentFuncs;

class hkpBoxBoxAgent : public hkpIterativeLinearCastAgent
{
public:
    explicit hkpBoxBoxAgent(hkpContactMgr* mgr) : hkpIterativeLinearCastAgent(mgr) {}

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

    // A box-box agent when both boxes are thicker than the tolerance (1.999 x the smallest half extent),
    // else a GSK agent.
    static hkpCollisionAgent* createAgent(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                          const hkpCollisionInput& input, hkpContactMgr* mgr);
    // Penetration here means "within a zero tolerance", as for the other agents.
    static void staticGetPenetrations(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                      const hkpCollisionInput& input, hkpCdBodyPairCollector& collector);
    static void staticGetClosestPoints(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                       const hkpCollisionInput& input, hkpCdPointCollector& collector);
    static void fillRecord(hkpCollisionAgentFuncs& record);
    static void registerAgent(hkpCollisionDispatcher* dispatcher);

    hkpBoxBoxManifold m_manifold;
};
