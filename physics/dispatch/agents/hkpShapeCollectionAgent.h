// Classic agents of a container body against any other body, without a tree in between:
// - hkpShapeCollectionAgent (collection = A): decides at creation which children may collide and keeps
//   one child agent for each for its whole life (filter updates add and remove children);
// - hkpListAgent (list = B): hands a child stream every enabled child of the list each step.
// The mirrored pairs are served by hkpSymmetricAgent.
#pragma once

#include "physics/base/container/hkArray.h"
#include "physics/dispatch/agent3/hkpAgent3Stream.h"
#include "physics/dispatch/hkpCollisionAgent.h"

class hkpCollisionDispatcher;
struct hkpCollisionAgentFuncs;

class hkpShapeCollectionAgent : public hkpCollisionAgent
{
public:
    struct Child
    {
        hkpShapeKey m_key;
        hkpCollisionAgent* m_agent;
    };

    hkpShapeCollectionAgent(const hkpCdBody& bodyA, const hkpCdBody& bodyB, const hkpCollisionInput& input,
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

    static hkpCollisionAgent* createAgent(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                          const hkpCollisionInput& input, hkpContactMgr* mgr);
    static void staticGetPenetrations(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                      const hkpCollisionInput& input, hkpCdBodyPairCollector& collector);
    static void staticGetClosestPoints(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                       const hkpCollisionInput& input, hkpCdPointCollector& collector);
    static void staticLinearCast(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                 const hkpLinearCastCollisionInput& input, hkpCdPointCollector& castCollector,
                                 hkpCdPointCollector* startCollector);

    // Registers (all, COLLECTION) mirrored and (COLLECTION, all).
    static void registerAgent(hkpCollisionDispatcher* dispatcher);

    const hkArray<Child>& getChildren() const { return m_children; }

protected:
    hkInplaceArray<Child, 4> m_children;
};

class hkpListAgent : public hkpCollisionAgent
{
public:
    hkpListAgent(const hkpCdBody& bodyA, const hkpCdBody& bodyB, const hkpCollisionInput& input,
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

    static hkpCollisionAgent* createAgent(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                          const hkpCollisionInput& input, hkpContactMgr* mgr);
    // The list's statics are those of the collection agent with the list as B.
    static void staticGetPenetrations(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                      const hkpCollisionInput& input, hkpCdBodyPairCollector& collector);
    static void staticGetClosestPoints(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                       const hkpCollisionInput& input, hkpCdPointCollector& collector);
    static void staticLinearCast(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                 const hkpLinearCastCollisionInput& input, hkpCdPointCollector& castCollector,
                                 hkpCdPointCollector* startCollector);

    // The record of (all, LIST): this agent with the list's statics.
    static void fillRecord(hkpCollisionAgentFuncs& record);
    // The record of (LIST, all): the mirrored agent with the collection agent's statics (list first).
    static void fillRecordSymmetric(hkpCollisionAgentFuncs& record);
    // Registers (LIST, all) mirrored and (all, LIST).
    static void registerAgent(hkpCollisionDispatcher* dispatcher);

    // The child stream's statistics: its sector pointers, sectors and children.
    void calcTrackStatistics(hkStatisticsCollector* collector);

    const hkpAgent3Stream& getStream() const { return m_stream; }

protected:
    hkpCollisionDispatcher* m_dispatcher;
    hkpAgent3Stream m_stream;
};
