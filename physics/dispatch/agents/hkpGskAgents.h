// The agents of two arbitrary convex shapes, built on the GSK closest-point kernel: the query-only base
// with its cache and separating plane, the agent with a contact manifold, and the predictive agent that
// hands fast pairs to the time-of-impact search.
#pragma once

#include "physics/dispatch/agents/hkpIterativeLinearCastAgent.h"
#include "physics/dispatch/kernels/hkpGskManifold.h"

class hkpCollisionDispatcher;
class hkMotionState;
struct hkpCollisionAgentFuncs;

class hkpGskBaseAgent : public hkpIterativeLinearCastAgent
{
public:
    hkpGskBaseAgent(const hkpCdBody& bodyA, const hkpCdBody& bodyB, hkpContactMgr* mgr);

    void getPenetrations(const hkpCdBody& bodyA, const hkpCdBody& bodyB, const hkpCollisionInput& input,
                         hkpCdBodyPairCollector& collector) override;
    void getClosestPoints(const hkpCdBody& bodyA, const hkpCdBody& bodyB, const hkpCollisionInput& input,
                          hkpCdPointCollector& collector) override;
    void processCollision(const hkpCdBody&, const hkpCdBody&, const hkpProcessCollisionInput&,
                          hkpProcessCollisionOutput&) override
    {
    }
    void cleanup(hkpConstraintOwner&) override { removeReference(); }
    void invalidateTim(const hkpCollisionInput& input) override;
    void warpTime(hkReal oldTime, hkReal newTime, const hkpCollisionInput& input) override;

    static void staticGetPenetrations(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                      const hkpCollisionInput& input, hkpCdBodyPairCollector& collector);
    static void staticGetClosestPoints(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                       const hkpCollisionInput& input, hkpCdPointCollector& collector);

    // The start-time query of the predictive agent: world normal and surface distance (w) of two bodies
    // placed by the given transforms, on the given cache.
    static void getClosestPointWithTolerance(const hkpCdBody& bodyA, const hkTransform& transformA,
                                             const hkpCdBody& bodyB, const hkTransform& transformB,
                                             hkpGskCache& cache, hkVector4& separatingNormalOut);

    // The closest-point query with cache write-back: true with the contact when closer than the
    // tolerance.
    bool getClosestPoint(const hkpCdBody& bodyA, const hkpCdBody& bodyB, const hkpCollisionInput& input,
                         hkContactPoint& contactOut);

    // The common query: world normal with the surface distance in w, and (when asked) the contact
    // position on B's surface in world space, for bodies placed by wTa and wTb. Answers the kernel's status.
    static int queryGsk(const hkpCdBody& bodyA, const hkTransform& wTa, const hkpCdBody& bodyB,
                        const hkTransform& wTb, hkpGskCache& cache, hkVector4& normalOut,
                        hkVector4* positionOut);

    // The separating plane's worst-case approach over a step: linear along the normal and angular.
    static void calcMotionBound(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                const hkpProcessCollisionInput& input, hkVector4& linearOut,
                                hkReal& angularOut);

    hkpGskCache m_cache;
    hkReal m_timeOfSeparatingNormal;
    hkReal m_allowedPenetrationDepth;
    hkVector4 m_separatingNormal; // world normal, w: surface distance
};

class hkpGskfAgent : public hkpGskBaseAgent
{
public:
    hkpGskfAgent(const hkpCdBody& bodyA, const hkpCdBody& bodyB, hkpContactMgr* mgr);

    // Skips GSK while the separating plane, moved by the step's motion bound, stays beyond the tolerance.
    void processCollision(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                          const hkpProcessCollisionInput& input, hkpProcessCollisionOutput& output) override;
    void cleanup(hkpConstraintOwner& constraintOwner) override;
    void removePoint(hkpContactPointId id) override;
    void commitPotential(hkpContactPointId newId) override;
    void createZombie(hkpContactPointId id) override;

    // The slot's answers: the point's index, or the number of points when there is none.
    int commitPotentialIndex(hkpContactPointId newId);
    int createZombieIndex(hkpContactPointId id);

    // noNewPoints: the step's pose will not happen, see hkpGskAgentContext.
    void updateManifold(const hkpCdBody& bodyA, const hkpCdBody& bodyB, const hkpProcessCollisionInput& input,
                        hkpProcessCollisionOutput& output, bool noNewPoints = false);

    // Without a contact manager a query-only hkpGskBaseAgent.
    static hkpCollisionAgent* createAgent(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                          const hkpCollisionInput& input, hkpContactMgr* mgr);
    static void fillRecord(hkpCollisionAgentFuncs& record);
    // Not called by the engine: the predictive agent owns (CONVEX, CONVEX).
    static void registerAgent(hkpCollisionDispatcher* dispatcher);

    hkpGskManifold m_manifold;
};

class hkpPredGskfAgent : public hkpGskfAgent
{
public:
    hkpPredGskfAgent(const hkpCdBody& bodyA, const hkpCdBody& bodyB, hkpContactMgr* mgr)
        : hkpGskfAgent(bodyA, bodyB, mgr)
    {
    }

    void processCollision(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                          const hkpProcessCollisionInput& input, hkpProcessCollisionOutput& output) override;

    static hkpCollisionAgent* createAgent(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                          const hkpCollisionInput& input, hkpContactMgr* mgr);
    static void registerAgent(hkpCollisionDispatcher* dispatcher);
};
