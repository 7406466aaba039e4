// The base of the convex-pair agents: a linear cast that finds the first contact along a path by repeated
// closest-point queries (conservative advancement along the contact normal).
#pragma once

#include "physics/dispatch/hkpCollisionAgent.h"

class hkpIterativeLinearCastAgent : public hkpCollisionAgent
{
public:
    explicit hkpIterativeLinearCastAgent(hkpContactMgr* mgr) : hkpCollisionAgent(mgr) {}

    // Casts through this agent's own getClosestPoints.
    void linearCast(const hkpCdBody& bodyA, const hkpCdBody& bodyB, const hkpLinearCastCollisionInput& input,
                    hkpCdPointCollector& collector, hkpCdPointCollector* startCollector) override;

    // The agent-less cast: closest points from the dispatcher's function for the two shape types. A hit
    // within the early-out distance reports fraction 0; the reported normal carries the fraction at which
    // the last query placed A.
    static void staticLinearCast(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                 const hkpLinearCastCollisionInput& input, hkpCdPointCollector& collector,
                                 hkpCdPointCollector* startCollector);

protected:
    // Writes the cast hit: position and normal of the contact, the fraction in w.
    static void castStep(const hkContactPoint& contact, hkReal fraction, hkContactPoint& out);
};
