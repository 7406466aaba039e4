// Classic agents of any body against a bounding-volume tree body (B). Each step they ask the tree which
// children overlap A's box and keep one child agent per such child:
// - hkpBvTreeAgent keeps them in an array of (key, agent) sorted by key;
// - hkpBvTreeStreamAgent keeps agent3 children in a child stream.
// Both keep a widened box of the last query and skip the query while A's box stays inside it. The
// mirrored pairs (tree first) are served by hkpSymmetricAgent.
#pragma once

#include "physics/base/container/hkArray.h"
#include "physics/collide/util/hkAabb.h"
#include "physics/dispatch/agent3/hkpAgent3Stream.h"
#include "physics/dispatch/hkpCollisionAgent.h"
#include "physics/dispatch/hkpSymmetricAgent.h"

class hkpBvTreeShape;
class hkpCollisionDispatcher;

struct hkpBvTreeChildEntry
{
    hkpShapeKey m_key;
    hkUint32 m_reserved;
    hkpCollisionAgent* m_agent; // the shared null agent for a child the filter disables
};

class hkpBvTreeAgent : public hkpCollisionAgent
{
public:
    enum
    {
        // The room updateChildAgents asks for each child it may create.
        NEW_CHILD_BYTES = 128
    };

    hkpBvTreeAgent(const hkpCdBody& bodyA, const hkpCdBody& bodyB, const hkpCollisionInput& input,
                   hkpContactMgr* mgr);
    ~hkpBvTreeAgent() override = default;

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
    // "BvTreeAgt": the child array ("AgentPtrs", when it owns storage) and every child agent ("Agent").
    void calcContentStatistics(hkStatisticsCollector* collector) override;

    // Brings the children up to the tree's keys within A's box (grown by 1.5 times the tolerance) without
    // processing them. While box caching is on, nothing happens as long as the box stays inside the cached
    // one, which otherwise becomes this box. When the process memory refuses room for the new children
    // it is marked out of memory and the children stay as they were.
    void updateChildAgents(const hkpCdBody& bodyA, const hkpCdBody& bodyB, const hkpCollisionInput& input,
                           hkpConstraintOwner& constraintOwner);

    static hkpCollisionAgent* createAgent(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                          const hkpCollisionInput& input, hkpContactMgr* mgr);
    // Tree against tree: the body with the larger object radius is queried as the tree; with equal radii A.
    static hkpCollisionAgent* createBvTreeBvTreeAgent(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                                      const hkpCollisionInput& input, hkpContactMgr* mgr);

    static void staticGetPenetrations(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                      const hkpCollisionInput& input, hkpCdBodyPairCollector& collector);
    static void staticGetClosestPoints(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                       const hkpCollisionInput& input, hkpCdPointCollector& collector);
    static void staticLinearCast(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                 const hkpLinearCastCollisionInput& input, hkpCdPointCollector& castCollector,
                                 hkpCdPointCollector* startCollector);
    // A's box in B's space with the input tolerance, swept along the cast path.
    static void castAabbQuery(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                              const hkpLinearCastCollisionInput& input, hkAabb& aabbOut);

    // Registers (BV_TREE, all) mirrored, (all, BV_TREE) and (BV_TREE, BV_TREE).
    static void registerAgent(hkpCollisionDispatcher* dispatcher);

    static bool isAabbCachingEnabled();
    static void setAabbCachingEnabled(bool enabled);

    // The children's keys, ascending (for tests and statistics).
    const hkArray<hkpBvTreeChildEntry>& getChildren() const { return m_children; }
    const hkAabb& getCachedAabb() const { return m_cachedAabb; }

protected:
    // Creates, keeps or cleans up children so that their keys are those of hits (sorted, terminated).
    void mergeChildren(const hkpCdBody& bodyA, const hkpCdBody& bodyB, const hkpCollisionInput& input,
                       const hkpShapeKey* hits, int numHits, hkpConstraintOwner& constraintOwner);

    hkArray<hkpBvTreeChildEntry> m_children;
    hkAabb m_cachedAabb;
};

class hkpBvTreeStreamAgent : public hkpCollisionAgent
{
public:
    hkpBvTreeStreamAgent(const hkpCdBody& bodyA, const hkpCdBody& bodyB, const hkpCollisionInput& input,
                         hkpContactMgr* mgr);
    ~hkpBvTreeStreamAgent() override = default;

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
    // "BvTreeAgt3", then the child stream's statistics (its sector pointers, sectors and children).
    void calcContentStatistics(hkStatisticsCollector* collector) override;

    static hkpCollisionAgent* createAgent(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                          const hkpCollisionInput& input, hkpContactMgr* mgr);
    static void staticGetPenetrations(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                      const hkpCollisionInput& input, hkpCdBodyPairCollector& collector)
    {
        hkpBvTreeAgent::staticGetPenetrations(bodyA, bodyB, input, collector);
    }
    static void staticGetClosestPoints(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                       const hkpCollisionInput& input, hkpCdPointCollector& collector)
    {
        hkpBvTreeAgent::staticGetClosestPoints(bodyA, bodyB, input, collector);
    }
    static void staticLinearCast(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                 const hkpLinearCastCollisionInput& input, hkpCdPointCollector& castCollector,
                                 hkpCdPointCollector* startCollector)
    {
        hkpBvTreeAgent::staticLinearCast(bodyA, bodyB, input, castCollector, startCollector);
    }

    // Registers (BV_TREE, CONVEX) mirrored and (CONVEX, BV_TREE).
    static void registerAgent(hkpCollisionDispatcher* dispatcher);
    // The same for MOPP trees: (MOPP, CONVEX) mirrored and (CONVEX, MOPP).
    static void registerMoppAgent(hkpCollisionDispatcher* dispatcher);
    // (BV_TREE, MULTI_RAY) mirrored and (MULTI_RAY, BV_TREE).
    static void registerMultiRayAgent(hkpCollisionDispatcher* dispatcher);
    // (BV_TREE, CONVEX_LIST) mirrored and (CONVEX_LIST, BV_TREE), through the convex-list filter.
    static void registerAgent2(hkpCollisionDispatcher* dispatcher);

    // A convex list (A) against a tree (B). Without a contact manager or a convex-list filter: a stream
    // agent. Otherwise by the filter's answer: as a list, a shape-collection agent over the list's pieces;
    // as normal or as convex, a stream agent; any other answer the shared null agent. The mirrored pair
    // (tree first) is hkpSymmetricAgent<hkpBvTreeStreamAgent>::createAgent3.
    static hkpCollisionAgent* createConvexListAgent(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                                    const hkpCollisionInput& input, hkpContactMgr* mgr);

    const hkpAgent3Stream& getStream() const { return m_stream; }
    const hkAabb& getCachedAabb() const { return m_cachedAabb; }
    // Tree queries made so far (for tests).
    int getNumQueries() const { return m_numQueries; }

protected:
    hkpCollisionDispatcher* m_dispatcher;
    hkAabb m_cachedAabb;
    hkpAgent3Stream m_stream;
    int m_numQueries = 0;
};

// The tree (A) against a convex piece or a multi-ray body (B): the mirrored stream agent.
template<>
hkpCollisionAgent*
hkpSymmetricAgent<hkpBvTreeStreamAgent>::createAgent2(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                                      const hkpCollisionInput& input, hkpContactMgr* mgr);
// The tree (A) against a convex list (B), as createConvexListAgent decides for the list first.
template<>
hkpCollisionAgent*
hkpSymmetricAgent<hkpBvTreeStreamAgent>::createAgent3(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                                      const hkpCollisionInput& input, hkpContactMgr* mgr);
