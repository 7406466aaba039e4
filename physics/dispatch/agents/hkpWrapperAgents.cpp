/*
 * Answers collision queries for shapes that must be unpacked first: body A's shape is turned into
 * child bodies, and the query is passed on for each child against body B. Member calls go through
 * child agents kept between calls, while the static calls fetch a function record from the
 * dispatcher and keep no state. The child bodies live on the stack and are rebuilt in every call,
 * so nothing may hold on to them afterwards. The phantom part tests no geometry and turns its own
 * construction and cleanup into begin and end events. Agents are made with new and end in cleanup,
 * which deletes them.
 */
#include "physics/dispatch/agents/hkpWrapperAgents.h"

#include "physics/base/monitor/hkMonitorStream.h"
#include "physics/base/object/hkStatisticsCollector.h"
#include "physics/collide/agent/hkpCollidable.h"
#include "physics/collide/shape/hkpSphereShape.h"
#include "physics/dispatch/agents/hkpAgentTimer.h"
#include "physics/dispatch/hkpCdPointCollectors.h"
#include "physics/dispatch/hkpCollisionDispatcher.h"
#include "physics/dispatch/hkpSymmetricAgent.h"

namespace
{
// The record is looked up for the types in the order a, b, so its functions must be called with
// the bodies in that same order. Because the lookup goes by type, a child that is itself a wrapper
// leads to that wrapper's static functions, and nesting resolves itself.
HK_FORCE_INLINE const hkpCollisionAgentFuncs& discreteRecord(const hkpCollisionInput& input,
                                                             const hkpShape* a, const hkpShape* b)
{
    return input.m_dispatcher->getCollisionAgentFuncs(a->getType(), b->getType(), false);
}

// (ALL, wrapped) through the mirrored wrapper, then (wrapped, ALL) plain; both predictive.
template<typename X>
void registerBothOrders(hkpCollisionDispatcher* dispatcher, int wrappedType)
{
    // X has to provide createAgent and the three static queries under exactly these names, and it
    // must expect the wrapped shape as body A.
    hkpCollisionAgentFuncs f;
    f.m_createFunc = &hkpSymmetricAgent<X>::createAgent;
    f.m_getPenetrationsFunc = &hkpSymmetricAgent<X>::staticGetPenetrations;
    f.m_getClosestPointFunc = &hkpSymmetricAgent<X>::staticGetClosestPoints;
    f.m_linearCastFunc = &hkpSymmetricAgent<X>::staticLinearCast;
    // Goes together with the mirrored functions above: in this order the wrapped shape arrives as
    // body B, the opposite of what X expects.
    f.m_isFlipped = 1;
    f.m_isPredictive = 1;
    dispatcher->registerCollisionAgent(f, HK_SHAPE_ALL, wrappedType);

    // The same record is refilled for the plain order. m_isPredictive is not set again and keeps
    // its 1, so a change to it above affects both registrations.
    f.m_createFunc = &X::createAgent;
    f.m_getPenetrationsFunc = &X::staticGetPenetrations;
    f.m_getClosestPointFunc = &X::staticGetClosestPoints;
    f.m_linearCastFunc = &X::staticLinearCast;
    f.m_isFlipped = 0;
    // A pair of two wrappedType shapes fits both registrations, so the order of the two calls can
    // matter; keep it when editing.
    dispatcher->registerCollisionAgent(f, wrappedType, HK_SHAPE_ALL);
}

// The child of a transform shape: placed by A's transform times the shape's.
struct TransformChild
{
    // The initialiser of m_body reads m_shape, which works because m_shape is declared first. Keep
    // the fields in this order.
    TransformChild(const hkpCdBody& bodyA)
        : m_shape(static_cast<const hkpTransformShape*>(bodyA.getShape())),
          m_body(&bodyA, m_shape->getChildShape(), 0)
    {
        // The shape's transform is applied first, then A's. With A unrotated at (5, 0, 0) and a
        // shape translation of (1, 0, 0), the child sits at (6, 0, 0).
        m_transform.setMul(bodyA.getTransform(), m_shape->getTransform());
        // Hands over the address of a field of this struct, so the struct has to stay in place and
        // alive while m_body is in use, and should not be copied.
        m_body.setTransform(&m_transform);
    }
    const hkpTransformShape* m_shape;
    hkTransform m_transform;
    hkpCdBody m_body;
};

// The moved motion of the transform agent's child for a step: transform, swept rotations and local centre
// of mass follow the shape's transform.
void moveMotionByTransform(const hkMotionState& source, const hkpTransformShape& shape, hkMotionState& out)
{
    // Start from a full copy and overwrite only what depends on the child's frame. The swept
    // centres of mass centerOfMass0 and centerOfMass1 stay as they are, since moving to another
    // local frame does not move the body's centre of mass in the world.
    out.copy(source);
    out.transform.setMul(source.getTransform(), shape.getTransform());
    hkSweptTransform& swept = out.getSweptTransform();
    // The shape's rotation is multiplied on the right at both ends of the step, the same order as
    // in the transform product above, so that the swept rotations and the transform describe one
    // and the same child frame.
    swept.rotation0.setMul(source.getSweptTransform().rotation0, shape.getRotation());
    swept.rotation1.setMul(source.getSweptTransform().rotation1, shape.getRotation());
    hkVector4 d;
    // The local centre is re-expressed in the child's frame: subtract the shape's translation,
    // then undo its rotation. With a translation of (0, 2, 0), a centre at (0, 3, 0) gives d = (0,
    // 1, 0); a shape rotation of 90 degrees about z then turns that into (1, 0, 0).
    d.setSub4(source.getSweptTransform().centerOfMassLocal, shape.getTransform().getTranslation());
    swept.centerOfMassLocal.setRotatedInverseDir(shape.getTransform().getRotation(), d);
}

// The multi-sphere agent's motion for sphere centre c: everything moved by R_A c.
void moveMotionBySphere(const hkMotionState& source, const hkVector4& centre, hkMotionState& out)
{
    // Rotations and the local centre of mass are kept from the source, because a sphere child
    // differs from its parent by a translation only.
    out.copy(source);
    hkVector4 offset;
    offset.setRotatedDir(source.getTransform().getRotation(), centre);
    // The fourth component of a sphere entry is its radius, so it is cleared before the offset is
    // added to positions.
    offset(3) = 0.0f;
    out.transform.getTranslation().add4(offset);
    // Both ends of the sweep get the same offset as the transform. Shifting just one of them would
    // give the child a movement during the step that the body does not have.
    out.getSweptTransform().centerOfMass0.add4(offset);
    out.getSweptTransform().centerOfMass1.add4(offset);
}

// A sphere of the multi-sphere shape as a query body (transform only).
struct SphereChild
{
    // Builds the sphere shape, its placement and the body around it as one unit. The sphere's
    // index becomes the shape key, which lets a collector tell which sphere a result came from.
    SphereChild(const hkpCdBody& bodyA, int index)
        : m_sphere(static_cast<const hkpMultiSphereShape*>(bodyA.getShape())->getSpheres()[index](3)),
          m_body(&bodyA, &m_sphere, hkpShapeKey(index))
    {
        const hkVector4& c = static_cast<const hkpMultiSphereShape*>(bodyA.getShape())->getSpheres()[index];
        m_transform = bodyA.getTransform();
        hkVector4 offset;
        // Only the centre has to be turned into world space. For an entry (1, 0, 0, 0.5) on a body
        // at (0, 0, 5) rotated 90 degrees about z, the offset is (0, 1, 0) and the sphere of
        // radius 0.5 sits at (0, 1, 5).
        offset.setRotatedDir(m_transform.getRotation(), c);
        offset(3) = 0.0f;
        m_transform.getTranslation().add4(offset);
        // m_body now refers to two neighbours in this struct, m_sphere and m_transform, so it is
        // usable only as long as the struct itself exists.
        m_body.setTransform(&m_transform);
    }
    // Declared ahead of m_body, whose initialiser takes its address.
    hkpSphereShape m_sphere;
    hkTransform m_transform;
    hkpCdBody m_body;
};
} // namespace

// ---- hkpTransformAgent

hkpTransformAgent::hkpTransformAgent(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                     const hkpCollisionInput& input, hkpContactMgr* mgr)
    : hkpCollisionAgent(mgr)
{
    // This child serves the creation call only and is gone when the constructor returns; each
    // later call brings its own.
    TransformChild child(bodyA);
    // The child agent gets the same contact manager as this one, so the contact points it makes
    // are managed where the wrapper's own would be.
    m_childAgent = input.m_dispatcher->getNewCollisionAgent(child.m_body, bodyB, input, mgr);
}

// Has to allocate with new, because cleanup ends the agent with delete this.
hkpCollisionAgent* hkpTransformAgent::createAgent(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                                  const hkpCollisionInput& input, hkpContactMgr* mgr)
{
    return new hkpTransformAgent(bodyA, bodyB, input, mgr);
}

void hkpTransformAgent::getPenetrations(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                        const hkpCollisionInput& input, hkpCdBodyPairCollector& collector)
{
    TransformChild child(bodyA);
    m_childAgent->getPenetrations(child.m_body, bodyB, input, collector);
}

void hkpTransformAgent::getClosestPoints(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                         const hkpCollisionInput& input, hkpCdPointCollector& collector)
{
    TransformChild child(bodyA);
    m_childAgent->getClosestPoints(child.m_body, bodyB, input, collector);
}

// The cast input is passed on untouched. Only the placement of A changes, and both collectors
// receive the child's results directly.
void hkpTransformAgent::linearCast(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                   const hkpLinearCastCollisionInput& input, hkpCdPointCollector& collector,
                                   hkpCdPointCollector* startCollector)
{
    TransformChild child(bodyA);
    m_childAgent->linearCast(child.m_body, bodyB, input, collector, startCollector);
}

void hkpTransformAgent::processCollision(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                         const hkpProcessCollisionInput& input,
                                         hkpProcessCollisionOutput& output)
{
    const auto* shape = static_cast<const hkpTransformShape*>(bodyA.getShape());
    // Unlike the queries, which only need a transform, the step needs the whole swept motion, so a
    // moved copy is built here. It must outlive the processCollision call below, which reaches it
    // through the child body.
    hkMotionState moved;
    moveMotionByTransform(*static_cast<const hkMotionState*>(bodyA.getMotionState()), *shape, moved);
    hkpCdBody child(&bodyA, shape->getChildShape(), 0);
    child.setMotionState(&moved);
    // Paired with timerEnd below. A return placed between the two would leave the timer open.
    hkMonitorStream::timerBegin("TtTransform");
    m_childAgent->processCollision(child, bodyB, input, output);
    hkMonitorStream::timerEnd("Et");
}

void hkpTransformAgent::cleanup(hkpConstraintOwner& constraintOwner)
{
    // The child goes first, while this object still exists to name it. After delete this no member
    // may be touched, so nothing can follow it.
    m_childAgent->cleanup(constraintOwner);
    delete this;
}

// The filter update may need to look at the child's shape and placement, so it gets the same
// rebuilt child body as a query does.
void hkpTransformAgent::updateShapeCollectionFilter(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                                    const hkpCollisionInput& input,
                                                    hkpConstraintOwner& constraintOwner)
{
    TransformChild child(bodyA);
    m_childAgent->updateShapeCollectionFilter(child.m_body, bodyB, input, constraintOwner);
}

void hkpTransformAgent::invalidateTim(const hkpCollisionInput& input)
{
    m_childAgent->invalidateTim(input);
}
// Time handling is left entirely to the child, since this agent stores no times of its own.
void hkpTransformAgent::warpTime(hkReal oldTime, hkReal newTime, const hkpCollisionInput& input)
{
    m_childAgent->warpTime(oldTime, newTime, input);
}
// This and the two calls below pass contact point ids straight through: the wrapper creates no
// points itself, so an id that arrives here can only concern the child.
void hkpTransformAgent::removePoint(hkpContactPointId id)
{
    m_childAgent->removePoint(id);
}
void hkpTransformAgent::commitPotential(hkpContactPointId newId)
{
    m_childAgent->commitPotential(newId);
}
void hkpTransformAgent::createZombie(hkpContactPointId id)
{
    m_childAgent->createZombie(id);
}

// The child is added between beginObject and endObject so that it is counted as part of this
// agent.
void hkpTransformAgent::calcContentStatistics(hkStatisticsCollector* collector)
{
    collector->beginObject("TransformAgent", hkStatisticsCollector::TYPE_UNKNOWN, this);
    collector->addChildObject("ChildAgent", nullptr, m_childAgent);
    collector->endObject();
}

// Works without an agent: the child's type selects the record, and its function is called at once
// with the temporary child.
void hkpTransformAgent::staticGetPenetrations(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                              const hkpCollisionInput& input,
                                              hkpCdBodyPairCollector& collector)
{
    TransformChild child(bodyA);
    discreteRecord(input, child.m_body.getShape(), bodyB.getShape())
        .m_getPenetrationsFunc(child.m_body, bodyB, input, collector);
}

void hkpTransformAgent::staticGetClosestPoints(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                               const hkpCollisionInput& input, hkpCdPointCollector& collector)
{
    TransformChild child(bodyA);
    discreteRecord(input, child.m_body.getShape(), bodyB.getShape())
        .m_getClosestPointFunc(child.m_body, bodyB, input, collector);
}

// Calls through the record's linear cast entry with the child in A's place. startCollector is
// handed on as received, without a check here.
void hkpTransformAgent::staticLinearCast(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                         const hkpLinearCastCollisionInput& input,
                                         hkpCdPointCollector& collector, hkpCdPointCollector* startCollector)
{
    TransformChild child(bodyA);
    discreteRecord(input, child.m_body.getShape(), bodyB.getShape())
        .m_linearCastFunc(child.m_body, bodyB, input, collector, startCollector);
}

void hkpTransformAgent::registerAgent(hkpCollisionDispatcher* dispatcher)
{
    registerBothOrders<hkpTransformAgent>(dispatcher, HK_SHAPE_TRANSFORM);
}

// ---- hkpBvAgent

namespace
{
// The two bodies of a bounding-volume shape. Neither gets a transform of its own, unlike
// TransformChild, because both shapes are used in A's own frame.
struct BvBodies
{
    // The bounding body carries the invalid shape key and the real child key 0, so the two stay
    // distinguishable. Both initialisers read m_shape, which therefore has to be declared first.
    explicit BvBodies(const hkpCdBody& bodyA)
        : m_shape(static_cast<const hkpBvShape*>(bodyA.getShape())),
          m_bounding(&bodyA, m_shape->m_boundingVolumeShape, HK_INVALID_SHAPE_KEY),
          m_child(&bodyA, m_shape->m_childShape, 0)
    {
    }
    const hkpBvShape* m_shape;
    hkpCdBody m_bounding;
    hkpCdBody m_child;
};

// The bounding shape gates the child while it lies within the input's tolerance of B: it encloses the
// child, so a child within the tolerance always has its bounding shape within the tolerance too.
class BoundingWithinTolerance : public hkpCdPointCollector
{
public:
    // The point itself is ignored, as one report is enough to open the gate.
    void addCdPoint(const hkpCdPoint&) override
    {
        m_hit = true;
        // Lowers the early-out distance to the smallest possible value, so that an agent comparing
        // against it can stop looking for further points.
        m_earlyOutDistance = -HK_REAL_MAX;
    }
    bool m_hit = false;
};
} // namespace

hkpBvAgent::hkpBvAgent(const hkpCdBody& bodyA, const hkpCdBody& bodyB, const hkpCollisionInput& input,
                       hkpContactMgr* mgr)
    : hkpCollisionAgent(mgr)
{
    BvBodies bodies(bodyA);
    // Only the bounding agent is made up front. The child agent waits until a query or a step gets
    // past the gate, so pairs that stay apart never pay for it.
    m_boundingAgent = input.m_dispatcher->getNewCollisionAgent(bodies.m_bounding, bodyB, input, mgr);
}

hkpCollisionAgent* hkpBvAgent::createAgent(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                           const hkpCollisionInput& input, hkpContactMgr* mgr)
{
    return new hkpBvAgent(bodyA, bodyB, input, mgr);
}

// Creates the child agent on first use and returns the stored one after that. Queries come through
// here as well as processCollision, so a query alone can bring the child agent into being.
hkpCollisionAgent* hkpBvAgent::getChildAgent(const hkpCdBody& childBody, const hkpCdBody& bodyB,
                                             const hkpCollisionInput& input)
{
    if (!m_childAgent)
        m_childAgent = input.m_dispatcher->getNewCollisionAgent(childBody, bodyB, input, m_contactMgr);
    return m_childAgent;
}

void hkpBvAgent::processCollision(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                  const hkpProcessCollisionInput& input, hkpProcessCollisionOutput& output)
{
    hkpAgentTimer timer("LthkpBvAgent", "lt");
    timer.split("StcheckBvShape");
    BvBodies bodies(bodyA);
    BoundingWithinTolerance gate;
    // The bounding shape is asked for closest points instead of being processed, so this step
    // answers yes or no and gives the output no contacts of the bounding volume. With a tolerance
    // of 0.1, a bounding shape 0.05 away opens the gate and one 0.3 away does not.
    m_boundingAgent->getClosestPoints(bodies.m_bounding, bodyB, input, gate);
    if (gate.m_hit)
    {
        timer.split("Stchild");
        getChildAgent(bodies.m_child, bodyB, input)->processCollision(bodies.m_child, bodyB, input, output);
    }
    else if (m_childAgent)
    {
        // Out of reach: the child agent is ended, not just skipped, so that contacts from earlier
        // steps do not linger. The output must carry a constraint owner here, as it is
        // dereferenced.
        m_childAgent->cleanup(*output.m_constraintOwner);
        // Cleanup ends the child's life, so the pointer has to be cleared; getChildAgent then
        // makes a fresh agent the next time the gate opens.
        m_childAgent = nullptr;
    }
}

void hkpBvAgent::getPenetrations(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                 const hkpCollisionInput& input, hkpCdBodyPairCollector& collector)
{
    BvBodies bodies(bodyA);
    // A separate collector takes the bounding shape's hit, which keeps it out of the caller's
    // results. The caller hears only of the child.
    hkpFlagCdBodyPairCollector flag;
    m_boundingAgent->getPenetrations(bodies.m_bounding, bodyB, input, flag);
    if (flag.hasHit())
        getChildAgent(bodies.m_child, bodyB, input)->getPenetrations(bodies.m_child, bodyB, input, collector);
}

void hkpBvAgent::getClosestPoints(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                  const hkpCollisionInput& input, hkpCdPointCollector& collector)
{
    BvBodies bodies(bodyA);
    // Uses the same gate as processCollision, so within one tolerance both agree on when the child
    // counts. When the gate stays shut the caller's collector is not called.
    BoundingWithinTolerance gate;
    m_boundingAgent->getClosestPoints(bodies.m_bounding, bodyB, input, gate);
    if (gate.m_hit)
        getChildAgent(bodies.m_child, bodyB, input)
            ->getClosestPoints(bodies.m_child, bodyB, input, collector);
}

void hkpBvAgent::linearCast(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                            const hkpLinearCastCollisionInput& input, hkpCdPointCollector& collector,
                            hkpCdPointCollector* startCollector)
{
    BvBodies bodies(bodyA);
    hkpSimpleClosestContactCollector probe;
    // The probe serves as cast collector and as start collector, so a bounding shape that already
    // touches B at the start counts as a hit too. Without the second use, a cast beginning inside
    // the volume could miss the child.
    m_boundingAgent->linearCast(bodies.m_bounding, bodyB, input, probe, &probe);
    if (probe.hasHit())
        getChildAgent(bodies.m_child, bodyB, input)
            ->linearCast(bodies.m_child, bodyB, input, collector, startCollector);
}

void hkpBvAgent::cleanup(hkpConstraintOwner& constraintOwner)
{
    m_boundingAgent->cleanup(constraintOwner);
    // The child agent exists only if the gate has opened since it was last dropped, so it is
    // tested first.
    if (m_childAgent) m_childAgent->cleanup(constraintOwner);
    delete this;
}

// Both agents need the new filter state. A child agent that does not exist is not created for
// this.
void hkpBvAgent::updateShapeCollectionFilter(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                             const hkpCollisionInput& input,
                                             hkpConstraintOwner& constraintOwner)
{
    BvBodies bodies(bodyA);
    m_boundingAgent->updateShapeCollectionFilter(bodies.m_bounding, bodyB, input, constraintOwner);
    if (m_childAgent)
        m_childAgent->updateShapeCollectionFilter(bodies.m_child, bodyB, input, constraintOwner);
}

void hkpBvAgent::invalidateTim(const hkpCollisionInput& input)
{
    m_boundingAgent->invalidateTim(input);
    if (m_childAgent) m_childAgent->invalidateTim(input);
}

// Both agents have to move to the new time base together, because the bounding agent can hold
// state between steps just as the child can.
void hkpBvAgent::warpTime(hkReal oldTime, hkReal newTime, const hkpCollisionInput& input)
{
    m_boundingAgent->warpTime(oldTime, newTime, input);
    if (m_childAgent) m_childAgent->warpTime(oldTime, newTime, input);
}

// The same two stages as the member function, but with records from the dispatcher: the bounding
// shape's type selects the first and the child's type the second. No child agent is made or kept.
void hkpBvAgent::staticGetPenetrations(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                       const hkpCollisionInput& input, hkpCdBodyPairCollector& collector)
{
    BvBodies bodies(bodyA);
    hkpFlagCdBodyPairCollector flag;
    discreteRecord(input, bodies.m_bounding.getShape(), bodyB.getShape())
        .m_getPenetrationsFunc(bodies.m_bounding, bodyB, input, flag);
    if (flag.hasHit())
        discreteRecord(input, bodies.m_child.getShape(), bodyB.getShape())
            .m_getPenetrationsFunc(bodies.m_child, bodyB, input, collector);
}

void hkpBvAgent::staticGetClosestPoints(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                        const hkpCollisionInput& input, hkpCdPointCollector& collector)
{
    BvBodies bodies(bodyA);
    BoundingWithinTolerance gate;
    // The gate may use a different record from the child, since the two shapes can be of different
    // types.
    discreteRecord(input, bodies.m_bounding.getShape(), bodyB.getShape())
        .m_getClosestPointFunc(bodies.m_bounding, bodyB, input, gate);
    if (gate.m_hit)
        discreteRecord(input, bodies.m_child.getShape(), bodyB.getShape())
            .m_getClosestPointFunc(bodies.m_child, bodyB, input, collector);
}

void hkpBvAgent::staticLinearCast(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                  const hkpLinearCastCollisionInput& input, hkpCdPointCollector& collector,
                                  hkpCdPointCollector* startCollector)
{
    BvBodies bodies(bodyA);
    // As in the member function, one probe takes both start and cast hits of the bounding shape.
    // The caller's collectors are used only for the child.
    hkpSimpleClosestContactCollector probe;
    discreteRecord(input, bodies.m_bounding.getShape(), bodyB.getShape())
        .m_linearCastFunc(bodies.m_bounding, bodyB, input, probe, &probe);
    if (probe.hasHit())
        discreteRecord(input, bodies.m_child.getShape(), bodyB.getShape())
            .m_linearCastFunc(bodies.m_child, bodyB, input, collector, startCollector);
}

void hkpBvAgent::registerAgent(hkpCollisionDispatcher* dispatcher)
{
    registerBothOrders<hkpBvAgent>(dispatcher, HK_SHAPE_BV);
}

// ---- hkpMultiSphereAgent

hkpMultiSphereAgent::hkpMultiSphereAgent(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                         const hkpCollisionInput& input, hkpContactMgr* mgr)
    : hkpCollisionAgent(mgr)
{
    const auto* shape = static_cast<const hkpMultiSphereShape*>(bodyA.getShape());
    const int n = shape->getNumSpheres();
    // Reserves the larger of n and twice the current capacity, so the pushes below need no further
    // growth. From a capacity of 4, three spheres reserve 8 and twenty reserve 20.
    m_entries.reserve(n > 2 * m_entries.getCapacity() ? n : 2 * m_entries.getCapacity());
    for (int i = 0; i < n; ++i)
    {
        SphereChild child(bodyA, i);
        Entry e;
        // The index is stored so that later calls can find the sphere's centre and radius again.
        // The entries hold no copy of either.
        e.m_sphereIndex = hkUint32(i);
        e.m_agent = input.m_dispatcher->getNewCollisionAgent(child.m_body, bodyB, input, mgr);
        m_entries.pushBack(e);
    }
}

hkpCollisionAgent* hkpMultiSphereAgent::createAgent(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                                    const hkpCollisionInput& input, hkpContactMgr* mgr)
{
    return new hkpMultiSphereAgent(bodyA, bodyB, input, mgr);
}

void hkpMultiSphereAgent::processCollision(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                           const hkpProcessCollisionInput& input,
                                           hkpProcessCollisionOutput& output)
{
    const auto* shape = static_cast<const hkpMultiSphereShape*>(bodyA.getShape());
    const auto& motion = *static_cast<const hkMotionState*>(bodyA.getMotionState());
    for (const Entry& e : m_entries)
    {
        // Centre and radius are read from the shape in every step, so the shape must still have a
        // sphere at each stored index.
        const hkVector4& s = shape->getSpheres()[e.m_sphereIndex];
        hkMotionState moved;
        moveMotionBySphere(motion, s, moved);
        // The moved motion, the sphere and the child body last for one pass of the loop, which is
        // enough because the agent is handed new ones in every step.
        hkpSphereShape sphere(s(3));
        hkpCdBody child(&bodyA, &sphere, e.m_sphereIndex);
        child.setMotionState(&moved);
        e.m_agent->processCollision(child, bodyB, input, output);
    }
}

void hkpMultiSphereAgent::getPenetrations(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                          const hkpCollisionInput& input, hkpCdBodyPairCollector& collector)
{
    for (const Entry& e : m_entries)
    {
        SphereChild child(bodyA, int(e.m_sphereIndex));
        e.m_agent->getPenetrations(child.m_body, bodyB, input, collector);
        // Checked after every sphere: once the collector is satisfied, the remaining spheres
        // cannot add to its answer.
        if (collector.getEarlyOut()) return;
    }
}

// Every sphere is asked, with no early exit, because a later sphere may be closer than those
// already reported. Choosing among the points is up to the collector.
void hkpMultiSphereAgent::getClosestPoints(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                           const hkpCollisionInput& input, hkpCdPointCollector& collector)
{
    for (const Entry& e : m_entries)
    {
        SphereChild child(bodyA, int(e.m_sphereIndex));
        e.m_agent->getClosestPoints(child.m_body, bodyB, input, collector);
    }
}

void hkpMultiSphereAgent::linearCast(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                     const hkpLinearCastCollisionInput& input, hkpCdPointCollector& collector,
                                     hkpCdPointCollector* startCollector)
{
    for (const Entry& e : m_entries)
    {
        SphereChild child(bodyA, int(e.m_sphereIndex));
        e.m_agent->linearCast(child.m_body, bodyB, input, collector, startCollector);
    }
}

void hkpMultiSphereAgent::cleanup(hkpConstraintOwner& constraintOwner)
{
    // Every entry's agent is ended before the array that names them goes away with this object.
    for (const Entry& e : m_entries) e.m_agent->cleanup(constraintOwner);
    delete this;
}

void hkpMultiSphereAgent::staticGetPenetrations(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                                const hkpCollisionInput& input,
                                                hkpCdBodyPairCollector& collector)
{
    // One lookup serves the whole loop: each child is a sphere and B's type does not change.
    const hkpCollisionAgentFuncs& f =
        input.m_dispatcher->getCollisionAgentFuncs(HK_SHAPE_SPHERE, bodyB.getShape()->getType(), false);
    // Without an agent there are no entries, so the count comes from the shape itself. With no
    // spheres the loop does not run and nothing is reported.
    const int n = static_cast<const hkpMultiSphereShape*>(bodyA.getShape())->getNumSpheres();
    for (int i = 0; i < n; ++i)
    {
        SphereChild child(bodyA, i);
        f.m_getPenetrationsFunc(child.m_body, bodyB, input, collector);
        if (collector.getEarlyOut()) return;
    }
}

void hkpMultiSphereAgent::staticGetClosestPoints(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                                 const hkpCollisionInput& input,
                                                 hkpCdPointCollector& collector)
{
    const hkpCollisionAgentFuncs& f =
        input.m_dispatcher->getCollisionAgentFuncs(HK_SHAPE_SPHERE, bodyB.getShape()->getType(), false);
    const int n = static_cast<const hkpMultiSphereShape*>(bodyA.getShape())->getNumSpheres();
    for (int i = 0; i < n; ++i)
    {
        SphereChild child(bodyA, i);
        f.m_getClosestPointFunc(child.m_body, bodyB, input, collector);
    }
}

// Casts every sphere with the same input and into the same collectors, so the collectors see the
// results of all spheres in index order.
void hkpMultiSphereAgent::staticLinearCast(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                           const hkpLinearCastCollisionInput& input,
                                           hkpCdPointCollector& collector,
                                           hkpCdPointCollector* startCollector)
{
    const hkpCollisionAgentFuncs& f =
        input.m_dispatcher->getCollisionAgentFuncs(HK_SHAPE_SPHERE, bodyB.getShape()->getType(), false);
    const int n = static_cast<const hkpMultiSphereShape*>(bodyA.getShape())->getNumSpheres();
    for (int i = 0; i < n; ++i)
    {
        SphereChild child(bodyA, i);
        f.m_linearCastFunc(child.m_body, bodyB, input, collector, startCollector);
    }
}

void hkpMultiSphereAgent::registerAgent(hkpCollisionDispatcher* dispatcher)
{
    registerBothOrders<hkpMultiSphereAgent>(dispatcher, HK_SHAPE_MULTI_SPHERE);
}

// ---- hkpPhantomAgent

namespace
{
// Returns null for any other shape type, which is how callers find out which side, if either,
// wants events. The const is cast away because the overlap callbacks are called on a non-const
// shape.
hkpPhantomCallbackShape* phantomShapeOf(const hkpCdBody& body)
{
    if (body.getShape()->getType() != HK_SHAPE_PHANTOM_CALLBACK) return nullptr;
    return const_cast<hkpPhantomCallbackShape*>(static_cast<const hkpPhantomCallbackShape*>(body.getShape()));
}
} // namespace

hkpPhantomAgent::hkpPhantomAgent(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                 const hkpCollisionInput& input, hkpContactMgr* mgr)
    : hkpCollisionAgent(mgr), m_collidableA(bodyA.getRootCollidable()),
      m_collidableB(bodyB.getRootCollidable()), m_shapeA(phantomShapeOf(bodyA)),
      m_shapeB(phantomShapeOf(bodyB)), m_shapeTypeA(bodyA.getShape()->getType()),
      m_shapeTypeB(bodyB.getShape()->getType())
{
    // Sent once all fields are set. If both shapes are phantoms, both are told, each with its own
    // collidable first and the other one second.
    if (m_shapeA) m_shapeA->overlapBegins(m_collidableA, m_collidableB, input);
    if (m_shapeB) m_shapeB->overlapBegins(m_collidableB, m_collidableA, input);
}

hkpCollisionAgent* hkpPhantomAgent::createAgent(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                                const hkpCollisionInput& input, hkpContactMgr* mgr)
{
    return new hkpPhantomAgent(bodyA, bodyB, input, mgr);
}

// Sends the same calls in the same order as the constructor. Nothing is stored, so no end event
// follows from here; a caller that needs one has to arrange it.
void hkpPhantomAgent::reportOverlapBegin(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                         const hkpCollisionInput& input)
{
    if (hkpPhantomCallbackShape* a = phantomShapeOf(bodyA))
        a->overlapBegins(bodyA.getRootCollidable(), bodyB.getRootCollidable(), input);
    if (hkpPhantomCallbackShape* b = phantomShapeOf(bodyB))
        b->overlapBegins(bodyB.getRootCollidable(), bodyA.getRootCollidable(), input);
}

// Reports the pair without testing any geometry. For a phantom, being asked at all counts as
// overlapping, so the answer can be yes while the shapes are apart.
void hkpPhantomAgent::getPenetrations(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                      const hkpCollisionInput&, hkpCdBodyPairCollector& collector)
{
    collector.addCdBodyPair(bodyA, bodyB);
}

void hkpPhantomAgent::staticGetPenetrations(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                            const hkpCollisionInput&, hkpCdBodyPairCollector& collector)
{
    collector.addCdBodyPair(bodyA, bodyB);
}

void hkpPhantomAgent::cleanup(hkpConstraintOwner&)
{
    // Mirrors the constructor: a side that got a begin gets its end, in the same order. The stored
    // type is tested, and it matches the phantom type exactly when the stored shape pointer is not
    // null. The shapes and collidables must still be alive at this point.
    if (m_shapeTypeA == HK_SHAPE_PHANTOM_CALLBACK) m_shapeA->overlapEnds(m_collidableA, m_collidableB);
    if (m_shapeTypeB == HK_SHAPE_PHANTOM_CALLBACK) m_shapeB->overlapEnds(m_collidableB, m_collidableA);
    delete this;
}

void hkpPhantomAgent::registerAgent(hkpCollisionDispatcher* dispatcher)
{
    hkpCollisionAgentFuncs f;
    f.m_createFunc = &createAgent;
    f.m_getPenetrationsFunc = &staticGetPenetrations;
    f.m_getClosestPointFunc = &staticGetClosestPoints;
    f.m_linearCastFunc = &staticLinearCast;
    // Both orders share this one unflipped record. No mirrored wrapper is needed because the agent
    // checks each side for a phantom itself.
    f.m_isFlipped = 0;
    f.m_isPredictive = 1;
    dispatcher->registerCollisionAgent(f, HK_SHAPE_PHANTOM_CALLBACK, HK_SHAPE_ALL);
    dispatcher->registerCollisionAgent(f, HK_SHAPE_ALL, HK_SHAPE_PHANTOM_CALLBACK);
}
