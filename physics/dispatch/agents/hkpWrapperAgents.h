// Agents for shapes that wrap other shapes or stand for events: each runs the dispatcher's agent for its
// child (or children) against the other body, or only reports overlaps. Each is registered against every
// other shape type in both orders.
#pragma once

#include "physics/base/container/hkArray.h"
#include "physics/base/math/hkMotionState.h"
#include "physics/collide/shape/hkpWrappingShapes.h"
#include "physics/dispatch/hkpCollisionAgent.h"

// Declares agents that stand between the dispatcher and the real shape agents. Three of them own
// child agents and pass calls on to them: one child for a transform, a bounding agent plus an
// optional child for a bounding volume, and one per sphere for a multi-sphere. The fourth has no
// children and only sends overlap events. In the first three, body A must hold the wrapper's
// shape, since its type is cast without a check; registration supplies a mirrored version for the
// other order. An agent is made by createAgent and must be finished with cleanup, which deletes
// it.
class hkpCollisionDispatcher;

// Runs one child agent on the transform shape's child, placed by the shape's transform.
class hkpTransformAgent : public hkpCollisionAgent
{
public:
    // Creates the child agent at once, so every other method can use it without a null test.
    hkpTransformAgent(const hkpCdBody& bodyA, const hkpCdBody& bodyB, const hkpCollisionInput& input,
                      hkpContactMgr* mgr);

    void getPenetrations(const hkpCdBody& bodyA, const hkpCdBody& bodyB, const hkpCollisionInput& input,
                         hkpCdBodyPairCollector& collector) override;
    void getClosestPoints(const hkpCdBody& bodyA, const hkpCdBody& bodyB, const hkpCollisionInput& input,
                          hkpCdPointCollector& collector) override;
    void linearCast(const hkpCdBody& bodyA, const hkpCdBody& bodyB, const hkpLinearCastCollisionInput& input,
                    hkpCdPointCollector& collector, hkpCdPointCollector* startCollector) override;
    void processCollision(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                          const hkpProcessCollisionInput& input, hkpProcessCollisionOutput& output) override;
    // Ends the child agent first and then this object. The pointer is dead once the call returns.
    void cleanup(hkpConstraintOwner& constraintOwner) override;
    void updateShapeCollectionFilter(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                     const hkpCollisionInput& input,
                                     hkpConstraintOwner& constraintOwner) override;
    void invalidateTim(const hkpCollisionInput& input) override;
    void warpTime(hkReal oldTime, hkReal newTime, const hkpCollisionInput& input) override;
    // Point calls carry ids and no bodies, so they reach the child without a rebuilt child body.
    void removePoint(hkpContactPointId id) override;
    void commitPotential(hkpContactPointId newId) override;
    void createZombie(hkpContactPointId id) override;
    void calcContentStatistics(hkStatisticsCollector* collector) override;

    static hkpCollisionAgent* createAgent(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                          const hkpCollisionInput& input, hkpContactMgr* mgr);
    // The static queries need no agent and leave nothing behind, which suits one-off questions
    // about a pair. They find the child's functions through the dispatcher in the input.
    static void staticGetPenetrations(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                      const hkpCollisionInput& input, hkpCdBodyPairCollector& collector);
    static void staticGetClosestPoints(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                       const hkpCollisionInput& input, hkpCdPointCollector& collector);
    static void staticLinearCast(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                 const hkpLinearCastCollisionInput& input, hkpCdPointCollector& collector,
                                 hkpCdPointCollector* startCollector);
    static void registerAgent(hkpCollisionDispatcher* dispatcher);

    // Owned by this agent from construction until cleanup. No method replaces it in between.
    hkpCollisionAgent* m_childAgent;
};

// Runs the real child only while the bounding shape is within the query's tolerance of the other body.
class hkpBvAgent : public hkpCollisionAgent
{
public:
    hkpBvAgent(const hkpCdBody& bodyA, const hkpCdBody& bodyB, const hkpCollisionInput& input,
               hkpContactMgr* mgr);

    // Not a pure query: if the bounding shape is hit, it may create the child agent, which then
    // stays until a step finds the bounding shape out of reach or cleanup runs.
    void getPenetrations(const hkpCdBody& bodyA, const hkpCdBody& bodyB, const hkpCollisionInput& input,
                         hkpCdBodyPairCollector& collector) override;
    void getClosestPoints(const hkpCdBody& bodyA, const hkpCdBody& bodyB, const hkpCollisionInput& input,
                          hkpCdPointCollector& collector) override;
    void linearCast(const hkpCdBody& bodyA, const hkpCdBody& bodyB, const hkpLinearCastCollisionInput& input,
                    hkpCdPointCollector& collector, hkpCdPointCollector* startCollector) override;
    // The one method besides cleanup that can end the child agent. It does so when the bounding
    // shape is no longer within tolerance, and a later step may create another.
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
    // The bounding shape is cast first, and the child only if that cast hits at the start or along
    // the way.
    static void staticLinearCast(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                 const hkpLinearCastCollisionInput& input, hkpCdPointCollector& collector,
                                 hkpCdPointCollector* startCollector);
    static void registerAgent(hkpCollisionDispatcher* dispatcher);

    // Made in the constructor and present for the agent's whole life. It is only ever asked
    // questions in a step and never processed itself.
    hkpCollisionAgent* m_boundingAgent;
    // Null until the gate first opens, and null again after a step drops the child. Test it before
    // use, or go through getChildAgent when it should be created.
    hkpCollisionAgent* m_childAgent = nullptr;

private:
    // Needs the child body only when it has to create the agent; with a stored agent the arguments
    // are not used.
    hkpCollisionAgent* getChildAgent(const hkpCdBody& childBody, const hkpCdBody& bodyB,
                                     const hkpCollisionInput& input);
};

// One child agent per sphere, each sphere presented as a sphere shape at its own position.
class hkpMultiSphereAgent : public hkpCollisionAgent
{
public:
    // Creates one agent for every sphere the shape has at this moment. A sphere added to the shape
    // later gets no agent here, though the static queries would see it.
    hkpMultiSphereAgent(const hkpCdBody& bodyA, const hkpCdBody& bodyB, const hkpCollisionInput& input,
                        hkpContactMgr* mgr);

    // Stops at the first sphere after which the collector asks for an early out, so spheres with
    // higher indices may go untested.
    void getPenetrations(const hkpCdBody& bodyA, const hkpCdBody& bodyB, const hkpCollisionInput& input,
                         hkpCdBodyPairCollector& collector) override;
    void getClosestPoints(const hkpCdBody& bodyA, const hkpCdBody& bodyB, const hkpCollisionInput& input,
                          hkpCdPointCollector& collector) override;
    void linearCast(const hkpCdBody& bodyA, const hkpCdBody& bodyB, const hkpLinearCastCollisionInput& input,
                    hkpCdPointCollector& collector, hkpCdPointCollector* startCollector) override;
    void processCollision(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                          const hkpProcessCollisionInput& input, hkpProcessCollisionOutput& output) override;
    void cleanup(hkpConstraintOwner& constraintOwner) override;

    static hkpCollisionAgent* createAgent(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                          const hkpCollisionInput& input, hkpContactMgr* mgr);
    static void staticGetPenetrations(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                      const hkpCollisionInput& input, hkpCdBodyPairCollector& collector);
    static void staticGetClosestPoints(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                       const hkpCollisionInput& input, hkpCdPointCollector& collector);
    static void staticLinearCast(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                 const hkpLinearCastCollisionInput& input, hkpCdPointCollector& collector,
                                 hkpCdPointCollector* startCollector);
    static void registerAgent(hkpCollisionDispatcher* dispatcher);

    // Ties a sphere to the agent that holds its state between steps. The pair must stay together,
    // because an agent run with another sphere would work from the wrong history.
    struct Entry
    {
        // Position in the shape's sphere list, also used as the shape key of the child body.
        hkUint32 m_sphereIndex;
        // Owned by the entry's agent list and ended in cleanup; copying an Entry copies the
        // pointer only.
        hkpCollisionAgent* m_agent;
    };
    // Filled in the constructor in index order and not changed afterwards.
    hkInplaceArray<Entry, 4> m_entries;
};

// Reports overlap begins and ends to phantom-callback shapes; produces no contacts.
class hkpPhantomAgent : public hkpCollisionAgent
{
public:
    // Has an outside effect: constructing the agent already sends the begin events, so do not
    // create one merely to ask a question.
    hkpPhantomAgent(const hkpCdBody& bodyA, const hkpCdBody& bodyB, const hkpCollisionInput& input,
                    hkpContactMgr* mgr);

    void getPenetrations(const hkpCdBody& bodyA, const hkpCdBody& bodyB, const hkpCollisionInput& input,
                         hkpCdBodyPairCollector& collector) override;
    // Empty on purpose of the class: no contacts, so distance queries, casts and steps leave their
    // collectors and output untouched. Only penetration queries report the pair.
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
    // Sends the end events and then deletes the agent. Skipping it would leave a phantom shape
    // believing that the overlap goes on.
    void cleanup(hkpConstraintOwner& constraintOwner) override;

    static hkpCollisionAgent* createAgent(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                          const hkpCollisionInput& input, hkpContactMgr* mgr);
    static void staticGetPenetrations(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                      const hkpCollisionInput& input, hkpCdBodyPairCollector& collector);
    // Registered in the function record so that a static query on a phantom pair has something to
    // call and simply finds nothing.
    static void staticGetClosestPoints(const hkpCdBody&, const hkpCdBody&, const hkpCollisionInput&,
                                       hkpCdPointCollector&)
    {
    }
    static void staticLinearCast(const hkpCdBody&, const hkpCdBody&, const hkpLinearCastCollisionInput&,
                                 hkpCdPointCollector&, hkpCdPointCollector*)
    {
    }
    // The overlap-begins calls of creation, without an agent.
    static void reportOverlapBegin(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                   const hkpCollisionInput& input);
    static void registerAgent(hkpCollisionDispatcher* dispatcher);

    // Root collidables remembered from construction, because cleanup is given no bodies and has to
    // name both in the end events. They are not owned.
    const hkpCollidable* m_collidableA;
    const hkpCollidable* m_collidableB;
    // Null when that side is not a phantom-callback shape. At least one side is expected to be
    // set, as the agent is registered only for pairs with such a shape.
    hkpPhantomCallbackShape* m_shapeA;
    hkpPhantomCallbackShape* m_shapeB;
    // Shape types as they were at construction; cleanup decides by them whom to notify, without
    // asking the shapes again.
    hkUint32 m_shapeTypeA;
    hkUint32 m_shapeTypeB;
};
