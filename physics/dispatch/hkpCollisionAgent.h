// The classic collision agent: an object that keeps the contact state of one pair of bodies, and the
// static entry points each agent class offers for one-off queries. The null agent serves pairs that must
// not collide.
#pragma once

#include "physics/base/object/hkReferencedObject.h"
#include "physics/collide/agent/hkpCdBodyPairCollector.h"
#include "physics/collide/agent/hkpCdPointCollector.h"
#include "physics/collide/util/hkpCollideMemoryClasses.h"
#include "physics/dispatch/hkpCollisionInterface.h"

class hkpCollisionAgent;

// The static entry points of an agent class, as the dispatcher stores them.
typedef hkpCollisionAgent* (*hkpCollisionAgentCreateFunc)(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                                          const hkpCollisionInput& input, hkpContactMgr* mgr);
typedef void (*hkpGetPenetrationsFunc)(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                       const hkpCollisionInput& input, hkpCdBodyPairCollector& collector);
typedef void (*hkpGetClosestPointsFunc)(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                        const hkpCollisionInput& input, hkpCdPointCollector& collector);
typedef void (*hkpLinearCastFunc)(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                  const hkpLinearCastCollisionInput& input,
                                  hkpCdPointCollector& castCollector, hkpCdPointCollector* startCollector);

class hkpCollisionAgent : public hkReferencedObject
{
public:
    // Agents come from the thread memory under the agents' class and free themselves in cleanup.
    static void* operator new(size_t nbytes) noexcept
    {
        return allocateCounted(nbytes, HK_MEMORY_CLASS_AGENT);
    }
    static void operator delete(void* p, size_t nbytes)
    {
        deallocateCounted(p, nbytes, HK_MEMORY_CLASS_AGENT);
    }
    static void* operator new(size_t, void* place) noexcept { return place; }
    static void operator delete(void*, void*) {}

    explicit hkpCollisionAgent(hkpContactMgr* contactMgr) : m_contactMgr(contactMgr) {}

    // Reports the pair when the shapes overlap.
    virtual void getPenetrations(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                 const hkpCollisionInput& input, hkpCdBodyPairCollector& collector) = 0;
    // Reports points closer than the input's tolerance.
    virtual void getClosestPoints(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                  const hkpCollisionInput& input, hkpCdPointCollector& collector) = 0;
    // Moves A along the input's path against B and reports hits; startCollector (may be null) receives
    // the points already within tolerance at the start.
    virtual void linearCast(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                            const hkpLinearCastCollisionInput& input, hkpCdPointCollector& collector,
                            hkpCdPointCollector* startCollector) = 0;
    // One simulation step: updates the pair's points through m_contactMgr and appends them to output.
    virtual void processCollision(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                  const hkpProcessCollisionInput& input,
                                  hkpProcessCollisionOutput& output) = 0;
    // Removes every contact point and child, then deletes the agent.
    virtual void cleanup(hkpConstraintOwner& constraintOwner) = 0;
    // Re-filters children after a filter change.
    virtual void updateShapeCollectionFilter(const hkpCdBody& /*bodyA*/, const hkpCdBody& /*bodyB*/,
                                             const hkpCollisionInput& /*input*/,
                                             hkpConstraintOwner& /*constraintOwner*/)
    {
    }
    // The shared defaults of the remaining slots do nothing.
    virtual void invalidateTim(const hkpCollisionInput& /*input*/) {}
    virtual void warpTime(hkReal /*oldTime*/, hkReal /*newTime*/, const hkpCollisionInput& /*input*/) {}
    virtual void removePoint(hkpContactPointId /*id*/) {}
    virtual void commitPotential(hkpContactPointId /*newId*/) {}
    virtual void createZombie(hkpContactPointId /*id*/) {}

    hkpContactMgr* m_contactMgr; // null for query-only agents
};

// The agent of pairs that must not collide: one shared instance that does nothing and is never freed.
class hkpNullAgent : public hkpCollisionAgent
{
public:
    hkpNullAgent();

    void getPenetrations(const hkpCdBody&, const hkpCdBody&, const hkpCollisionInput&,
                         hkpCdBodyPairCollector&) override
    {
    }
    void getClosestPoints(const hkpCdBody&, const hkpCdBody&, const hkpCollisionInput&,
                          hkpCdPointCollector&) override
    {
    }
    void linearCast(const hkpCdBody&, const hkpCdBody&, const hkpLinearCastCollisionInput&,
                    hkpCdPointCollector&, hkpCdPointCollector*) override
    {
    }
    void processCollision(const hkpCdBody&, const hkpCdBody&, const hkpProcessCollisionInput&,
                          hkpProcessCollisionOutput&) override
    {
    }
    void cleanup(hkpConstraintOwner&) override {}
    void updateShapeCollectionFilter(const hkpCdBody&, const hkpCdBody&, const hkpCollisionInput&,
                                     hkpConstraintOwner&) override
    {
    }

    static hkpCollisionAgent* createNullAgent(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                              const hkpCollisionInput& input, hkpContactMgr* mgr);
    static hkpNullAgent* getNullAgent();

    static void staticGetPenetrations(const hkpCdBody&, const hkpCdBody&, const hkpCollisionInput&,
                                      hkpCdBodyPairCollector&)
    {
    }
    static void staticGetClosestPoints(const hkpCdBody&, const hkpCdBody&, const hkpCollisionInput&,
                                       hkpCdPointCollector&)
    {
    }
    static void staticLinearCast(const hkpCdBody&, const hkpCdBody&, const hkpLinearCastCollisionInput&,
                                 hkpCdPointCollector&, hkpCdPointCollector*)
    {
    }
};
