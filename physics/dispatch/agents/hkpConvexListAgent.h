// The classic agent of a convex body (A) against a convex list (B: convex pieces that also answer as one
// hull). It starts on the hull with the predictive GSK agent, its points handed on with the supporting
// piece's body. A point supported by several pieces, or a first step that finds the hull deeper than twice
// the allowed penetration, throws the hull's results away and switches in the same call to a child stream
// of the pieces. In stream mode the hull is tested again every RETEST_PERIOD steps and takes over when it
// no longer penetrates. The static queries test the hull before they visit the pieces.
#pragma once

#include "physics/dispatch/agent3/hkpAgent3Stream.h"
#include "physics/dispatch/agents/hkpGskAgents.h"
#include "physics/dispatch/hkpSymmetricAgent.h"

class hkpConvexListAgent : public hkpPredGskfAgent
{
public:
    enum
    {
        COUNTDOWN_START = 25,
        // The countdown starts at 25 and the hull is tested on the step that finds it below zero.
        RETEST_PERIOD = COUNTDOWN_START + 2
    };

    hkpConvexListAgent(const hkpCdBody& bodyA, const hkpCdBody& bodyB, const hkpCollisionInput& input,
                       hkpContactMgr* mgr);

    void getPenetrations(const hkpCdBody& bodyA, const hkpCdBody& bodyB, const hkpCollisionInput& input,
                         hkpCdBodyPairCollector& collector) override;
    void getClosestPoints(const hkpCdBody& bodyA, const hkpCdBody& bodyB, const hkpCollisionInput& input,
                          hkpCdPointCollector& collector) override;
    void linearCast(const hkpCdBody& bodyA, const hkpCdBody& bodyB, const hkpLinearCastCollisionInput& input,
                    hkpCdPointCollector& collector, hkpCdPointCollector* startCollector) override;
    void processCollision(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                          const hkpProcessCollisionInput& input, hkpProcessCollisionOutput& output) override;
    void cleanup(hkpConstraintOwner& constraintOwner) override;
    void updateShapeCollectionFilter(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                     const hkpCollisionInput& input,
                                     hkpConstraintOwner& constraintOwner) override;
    void invalidateTim(const hkpCollisionInput& input) override;
    void warpTime(hkReal oldTime, hkReal newTime, const hkpCollisionInput& input) override;
    void removePoint(hkpContactPointId id) override;
    void commitPotential(hkpContactPointId newId) override;
    void createZombie(hkpContactPointId id) override;

    // Hull to stream: the manifold's points leave the contact manager, the stream starts empty.
    void switchToStreamMode(hkpConstraintOwner& constraintOwner);
    // Stream to hull: every piece's agent goes, the manifold starts empty.
    void switchToHullMode(hkpConstraintOwner& constraintOwner);

    // By the input's convex-list filter (no filter: as a convex list). Without a contact manager a
    // shape-collection agent over the pieces; an answer the filter does not define gives the null agent.
    static hkpCollisionAgent* createAgent(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                          const hkpCollisionInput& input, hkpContactMgr* mgr);
    // Two convex lists: A is asked first; when A is to be treated as convex, B decides.
    static hkpCollisionAgent* createListListAgent(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                                  const hkpCollisionInput& input, hkpContactMgr* mgr);

    static void staticGetPenetrations(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                      const hkpCollisionInput& input, hkpCdBodyPairCollector& collector);
    static void staticGetClosestPoints(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                       const hkpCollisionInput& input, hkpCdPointCollector& collector);
    static void staticLinearCast(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                 const hkpLinearCastCollisionInput& input, hkpCdPointCollector& castCollector,
                                 hkpCdPointCollector* startCollector);

    // The static closest-point query answers with the hull's point alone while the hull is farther than
    // this from A; nearer, the pieces answer.
    static hkReal getHullDistanceThreshold();
    static void setHullDistanceThreshold(hkReal distance);

    // Registers (CONVEX_LIST, CONVEX) mirrored, (CONVEX, CONVEX_LIST) and (CONVEX_LIST, CONVEX_LIST).
    static void registerAgent(hkpCollisionDispatcher* dispatcher);

    // The child stream's statistics (its sector pointers, sectors and children) while the pieces have
    // agents of their own; nothing in hull mode.
    void calcTrackStatistics(hkStatisticsCollector* collector);

    bool isHullMode() const { return m_inHullMode != 0; }
    const hkpAgent3Stream& getStream() const { return m_stream; }
    int getCountdown() const { return m_countdown; }

protected:
    // One hull pass through the point-mapping manager; false when its result must be thrown away (a point
    // several pieces support, or a first step deeper than twice the allowed penetration).
    bool processHull(const hkpCdBody& bodyA, const hkpCdBody& bodyB, const hkpProcessCollisionInput& input,
                     hkpProcessCollisionOutput& output);
    // One step of every piece through the stream.
    void processPieces(const hkpCdBody& bodyA, const hkpCdBody& bodyB, const hkpProcessCollisionInput& input,
                       hkpProcessCollisionOutput& output);

    hkpCollisionDispatcher* m_dispatcher;
    hkUint8 m_inHullMode = 1;
    hkUint8 m_processedOnce = 0;
    hkInt16 m_countdown = COUNTDOWN_START;
    hkpAgent3Stream m_stream; // the pieces' agents while not in hull mode
};

// A convex list (A) against a convex body (B), by the filter asked about A: as a list the mirrored
// hkpConvexListAgent, as a collection an hkpShapeCollectionAgent over A's pieces, as convex a plain GSK
// agent; any other answer the null agent. Without a contact manager the shape-collection agent.
template<>
hkpCollisionAgent*
hkpSymmetricAgent<hkpConvexListAgent>::createAgent(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                                   const hkpCollisionInput& input, hkpContactMgr* mgr);
