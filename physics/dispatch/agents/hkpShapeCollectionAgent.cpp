/*
 * Splits a collision pair in which one body's shape is a container into one collision per child,
 * in two ways. The collection agent expects the container on body A, keeps one agent per enabled
 * child key and rebuilds the child's body from that key for every call. The list agent expects the
 * container on body B and hands the child keys to an agent stream it owns. Its queries skip that
 * stream and go, with the bodies swapped, to the collection agent's static functions, which ask
 * filter and dispatcher afresh for each child. Stored child agents follow filter changes only
 * through updateShapeCollectionFilter, and cleanup has to be the last call on an agent.
 */
#include "physics/dispatch/agents/hkpShapeCollectionAgent.h"

#include "physics/base/memory/hkThreadMemory.h"
#include "physics/collide/shape/hkpShape.h"
#include "physics/collide/shape/hkpShapeContainer.h"
#include "physics/dispatch/agent3/hkpBvTreeAgent3.h"
#include "physics/dispatch/agent3/hkpShapeCollectionFilterAccess.h"
#include "physics/dispatch/agents/hkpAgentRegistration.h"
#include "physics/dispatch/agents/hkpAgentTimer.h"
#include "physics/dispatch/hkpAgent3Util.h"
#include "physics/dispatch/hkpCollisionDispatcher.h"
#include "physics/dispatch/hkpSymmetricAgent.h"

namespace
{
// The filter's answer for a child of collection body A against B.
HK_FORCE_INLINE bool isEnabled(const hkpCollisionInput& input, const hkpCdBody& collection,
                               const hkpCdBody& other, const hkpShapeContainer& container, hkpShapeKey key)
{
    // Without a filter every child is enabled. The other body goes in before the collection, since
    // container and key describe a child of the body named last.
    return !input.m_filter || input.m_filter->isCollisionEnabled(input, other, collection, container, key);
}

// The lookup uses the child's own shape type, not the collection's, so a child that is itself a
// container is dispatched by its own type. The order (child, other) must match the order in which
// the returned functions are then called.
HK_FORCE_INLINE const hkpCollisionAgentFuncs& discreteRecord(const hkpCollisionInput& input,
                                                             const hkpCdBody& a, const hkpCdBody& b)
{
    return input.m_dispatcher->getCollisionAgentFuncs(a.getShape()->getType(), b.getShape()->getType(),
                                                      false);
}

// Every enabled child of collection A handed to visit(childBody); stops when visit answers false.
template<typename Visit>
void forEachEnabledChild(const hkpCdBody& bodyA, const hkpCdBody& bodyB, const hkpCollisionInput& input,
                         Visit visit)
{
    hkpAgentTimer timer("TtShapeCollection");
    const hkpShapeContainer* container = bodyA.getShape()->getContainer();
    if (!container) return;
    for (hkpShapeKey key = container->getFirstKey(); key != HK_INVALID_SHAPE_KEY;
         key = container->getNextKey(key))
    {
        // The filter needs only the key, so a rejected child is skipped before its shape is
        // fetched.
        if (!isEnabled(input, bodyA, bodyB, *container, key)) continue;
        // The container may build the child shape inside this buffer, so shape and child body are
        // valid only until the end of this iteration. A visitor must not keep a pointer to either.
        hkpShapeContainer::ShapeBuffer buffer;
        const hkpCdBody child(&bodyA, container->getChildShape(key, buffer), key);
        if (!visit(child)) return;
    }
}

} // namespace

// Shape collection

hkpShapeCollectionAgent::hkpShapeCollectionAgent(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                                 const hkpCollisionInput& input, hkpContactMgr* mgr)
    : hkpCollisionAgent(mgr)
{
    const hkpShapeContainer* container = bodyA.getShape()->getContainer();
    // A shape without a container leaves the agent with no children; the later calls then find
    // nothing to forward to.
    if (!container) return;
    const int n = container->getNumChildShapes();
    // Reserves for the case that the filter enables all children, so the pushes below don't regrow
    // the array.
    m_children.reserve(n);
    hkpShapeKey key = container->getFirstKey();
    // Bounded twice: by the child count, which is also the reserved size, and by the invalid key
    // that ends the iteration.
    for (int i = 0; i < n && key != HK_INVALID_SHAPE_KEY; ++i, key = container->getNextKey(key))
    {
        if (!isEnabled(input, bodyA, bodyB, *container, key)) continue;
        hkpShapeContainer::ShapeBuffer buffer;
        const hkpCdBody child(&bodyA, container->getChildShape(key, buffer), key);
        // Only key and agent are stored, because the child body and its buffer die with this
        // iteration. The child agents share this agent's contact manager.
        m_children.pushBack(Child{key, input.m_dispatcher->getNewCollisionAgent(child, bodyB, input, mgr)});
    }
}

// The creator's reference to the new agent is given up by cleanup through removeReference, not by
// a delete at the caller.
hkpCollisionAgent* hkpShapeCollectionAgent::createAgent(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                                        const hkpCollisionInput& input, hkpContactMgr* mgr)
{
    return new hkpShapeCollectionAgent(bodyA, bodyB, input, mgr);
}

// Visits the stored agents, not the container's children, and doesn't ask the filter: a child
// enabled or disabled since the last filter update is still treated as before. The stored keys
// must still be valid in the container, as each child shape is fetched by its key. The walk ends
// early when call answers false.
template<typename Call>
static void forEachChildAgent(const hkArray<hkpShapeCollectionAgent::Child>& children, const hkpCdBody& bodyA,
                              Call call)
{
    hkpAgentTimer timer("TtShapeCollection");
    const hkpShapeContainer* container = bodyA.getShape()->getContainer();
    if (!container) return;
    for (int i = 0; i < children.getSize(); ++i)
    {
        hkpShapeContainer::ShapeBuffer buffer;
        const hkpCdBody child(&bodyA, container->getChildShape(children[i].m_key, buffer), children[i].m_key);
        if (!call(children[i].m_agent, child)) return;
    }
}

// All children report into the same output, so their results add up there for the pair. The lambda
// answers true each time because no child's result makes another child's processing unnecessary.
void hkpShapeCollectionAgent::processCollision(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                               const hkpProcessCollisionInput& input,
                                               hkpProcessCollisionOutput& output)
{
    forEachChildAgent(m_children, bodyA,
                      [&](hkpCollisionAgent* agent, const hkpCdBody& child)
                      {
                          agent->processCollision(child, bodyB, input, output);
                          return true;
                      });
}

void hkpShapeCollectionAgent::getPenetrations(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                              const hkpCollisionInput& input,
                                              hkpCdBodyPairCollector& collector)
{
    forEachChildAgent(m_children, bodyA,
                      [&](hkpCollisionAgent* agent, const hkpCdBody& child)
                      {
                          agent->getPenetrations(child, bodyB, input, collector);
                          // Asked after each child: once the collector has what it needs, the
                          // remaining children are not queried.
                          return !collector.getEarlyOut();
                      });
}

void hkpShapeCollectionAgent::getClosestPoints(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                               const hkpCollisionInput& input, hkpCdPointCollector& collector)
{
    forEachChildAgent(m_children, bodyA,
                      [&](hkpCollisionAgent* agent, const hkpCdBody& child)
                      {
                          agent->getClosestPoints(child, bodyB, input, collector);
                          return true;
                      });
}

// No early end here: a later child may be hit sooner than the ones before it, so each one is cast.
// startCollector is handed on as it came.
void hkpShapeCollectionAgent::linearCast(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                         const hkpLinearCastCollisionInput& input,
                                         hkpCdPointCollector& collector, hkpCdPointCollector* startCollector)
{
    forEachChildAgent(m_children, bodyA,
                      [&](hkpCollisionAgent* agent, const hkpCdBody& child)
                      {
                          agent->linearCast(child, bodyB, input, collector, startCollector);
                          return true;
                      });
}

// The array holds plain pointers, so each child agent must be cleaned up before the array is
// cleared, or it would be lost. removeReference comes last because it may destroy this agent; no
// member may be touched after it.
void hkpShapeCollectionAgent::cleanup(hkpConstraintOwner& constraintOwner)
{
    for (int i = 0; i < m_children.getSize(); ++i) m_children[i].m_agent->cleanup(constraintOwner);
    m_children.clear();
    removeReference();
}

// Brings the stored agents in line with the filter: a newly enabled child gets an agent, a newly
// disabled one loses it, and one that stays enabled passes the update on to its own agent.
// Example: agents exist for keys 0 and 2, and the filter now enables 1 and 2. Key 0 is cleaned up
// and key 2 moves into its slot, key 1 is appended, then key 2 is found at index 0 and updated.
void hkpShapeCollectionAgent::updateShapeCollectionFilter(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                                          const hkpCollisionInput& input,
                                                          hkpConstraintOwner& constraintOwner)
{
    const hkpShapeContainer* container = bodyA.getShape()->getContainer();
    if (!container) return;
    const int n = container->getNumChildShapes();
    hkpShapeKey key = container->getFirstKey();
    for (int i = 0; i < n && key != HK_INVALID_SHAPE_KEY; ++i, key = container->getNextKey(key))
    {
        int index = -1;
        // The position is searched anew for each key, since the removal below reorders the array
        // and an index from an earlier key may no longer fit.
        for (int k = 0; k < m_children.getSize(); ++k)
        {
            if (m_children[k].m_key != key) continue;
            index = k;
            break;
        }
        hkpShapeContainer::ShapeBuffer buffer;
        const hkpCdBody child(&bodyA, container->getChildShape(key, buffer), key);
        if (isEnabled(input, bodyA, bodyB, *container, key))
        {
            if (index < 0)
                m_children.pushBack(
                    Child{key, input.m_dispatcher->getNewCollisionAgent(child, bodyB, input, m_contactMgr)});
            else
                m_children[index].m_agent->updateShapeCollectionFilter(child, bodyB, input, constraintOwner);
        }
        else if (index >= 0)
        {
            // cleanup has to run before the slot is overwritten, as the slot holds the pointer to
            // the agent. The last entry then fills the gap, which keeps the array dense but not in
            // key order. If the removed entry is itself the last, it is copied onto itself and
            // popped.
            m_children[index].m_agent->cleanup(constraintOwner);
            m_children[index] = m_children[m_children.getSize() - 1];
            m_children.popBack();
        }
    }
}

// Needs no child bodies, so the agents are reached directly, without going through the container.
void hkpShapeCollectionAgent::invalidateTim(const hkpCollisionInput& input)
{
    for (int i = 0; i < m_children.getSize(); ++i) m_children[i].m_agent->invalidateTim(input);
}

void hkpShapeCollectionAgent::warpTime(hkReal oldTime, hkReal newTime, const hkpCollisionInput& input)
{
    for (int i = 0; i < m_children.getSize(); ++i) m_children[i].m_agent->warpTime(oldTime, newTime, input);
}

// The query for a pair that has no agent: nothing is cached, so filter and dispatcher are asked
// again for each child on every call.
void hkpShapeCollectionAgent::staticGetPenetrations(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                                    const hkpCollisionInput& input,
                                                    hkpCdBodyPairCollector& collector)
{
    forEachEnabledChild(bodyA, bodyB, input,
                        [&](const hkpCdBody& child)
                        {
                            const hkpCollisionAgentFuncs& f = discreteRecord(input, child, bodyB);
                            // A type pair may have no function for this query; its child then adds
                            // nothing and the walk goes on.
                            if (f.m_getPenetrationsFunc)
                                f.m_getPenetrationsFunc(child, bodyB, input, collector);
                            return !collector.getEarlyOut();
                        });
}

void hkpShapeCollectionAgent::staticGetClosestPoints(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                                     const hkpCollisionInput& input,
                                                     hkpCdPointCollector& collector)
{
    forEachEnabledChild(bodyA, bodyB, input,
                        [&](const hkpCdBody& child)
                        {
                            const hkpCollisionAgentFuncs& f = discreteRecord(input, child, bodyB);
                            if (f.m_getClosestPointFunc)
                                f.m_getClosestPointFunc(child, bodyB, input, collector);
                            return true;
                        });
}

void hkpShapeCollectionAgent::staticLinearCast(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                               const hkpLinearCastCollisionInput& input,
                                               hkpCdPointCollector& castCollector,
                                               hkpCdPointCollector* startCollector)
{
    forEachEnabledChild(bodyA, bodyB, input,
                        [&](const hkpCdBody& child)
                        {
                            const hkpCollisionAgentFuncs& f = discreteRecord(input, child, bodyB);
                            if (f.m_linearCastFunc)
                                f.m_linearCastFunc(child, bodyB, input, castCollector, startCollector);
                            return true;
                        });
}

// Registers the agent for both body orders. With the collection as body B, the symmetric wrapper
// swaps the bodies, so that the code above can rely on the collection being A.
void hkpShapeCollectionAgent::registerAgent(hkpCollisionDispatcher* dispatcher)
{
    typedef hkpSymmetricAgent<hkpShapeCollectionAgent> Mirrored;
    hkpCollisionAgentFuncs f;
    f.m_createFunc = &Mirrored::createAgent;
    f.m_getPenetrationsFunc = &Mirrored::staticGetPenetrations;
    f.m_getClosestPointFunc = &Mirrored::staticGetClosestPoints;
    f.m_linearCastFunc = &Mirrored::staticLinearCast;
    f.m_isFlipped = 1;
    f.m_isPredictive = 1;
    dispatcher->registerCollisionAgent(f, HK_SHAPE_ALL, HK_SHAPE_COLLECTION);

    // The same record is reused: all four functions and the flipped flag are replaced, while
    // m_isPredictive keeps the 1 set above. A function left out here would still point to the
    // mirrored version and read the wrong body as the collection.
    f.m_createFunc = &createAgent;
    f.m_getPenetrationsFunc = &staticGetPenetrations;
    f.m_getClosestPointFunc = &staticGetClosestPoints;
    f.m_linearCastFunc = &staticLinearCast;
    f.m_isFlipped = 0;
    dispatcher->registerCollisionAgent(f, HK_SHAPE_COLLECTION, HK_SHAPE_ALL);
}

// List

hkpListAgent::hkpListAgent(const hkpCdBody&, const hkpCdBody&, const hkpCollisionInput& input,
                           hkpContactMgr* mgr)
    : hkpCollisionAgent(mgr), m_dispatcher(input.m_dispatcher)
{
    // No child agents are made at construction, so the bodies go unused; the stream starts empty
    // and is filled through processCollision. The dispatcher is kept because cleanup needs it but
    // is not passed one.
    hkpAgent3Stream::init(m_stream);
}

hkpCollisionAgent* hkpListAgent::createAgent(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                             const hkpCollisionInput& input, hkpContactMgr* mgr)
{
    return new hkpListAgent(bodyA, bodyB, input, mgr);
}

// The list is read from body B here, the opposite of the collection agent above.
void hkpListAgent::processCollision(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                    const hkpProcessCollisionInput& input, hkpProcessCollisionOutput& output)
{
    const hkpShapeContainer* list = bodyB.getShape()->getContainer();
    if (!list) return;
    hkpAgent3Input parent;
    hkpAgent3Util::initInput(parent, bodyA, bodyB, input, m_contactMgr);
    // Computed once for the whole pair over the step's time and stored in parent, which the stream
    // reads for all children.
    hkpAgent3Util::calcMotionBound(bodyA, bodyB, input.m_stepInfo.m_deltaTime, parent.m_motionBound);
    const int numChildren = list->getNumChildShapes();
    hkThreadMemory& memory = hkThreadMemory::getInstance();
    // Four bytes per key plus slack, rounded down to a multiple of 16; the result still holds at
    // least two keys more than there are children. With 3 children, 32 & ~15 gives 32 bytes, or 8
    // keys; with 10 children, 60 & ~15 gives 48 bytes, or 12 keys.
    hkpShapeKey* keys = static_cast<hkpShapeKey*>(
        memory.allocateStack(hkThreadMemory::getStackReservation((4 * numChildren + 20) & ~15)));
    hkListAgent3::buildHitList(*list, numChildren, keys);
    // The context points to parent on this function's stack, so it serves this one call only.
    hkpAgent3Stream::Context context{&parent, nullptr, list};
    hkpAgent3Stream::process(m_stream, context, keys, output);
    // The keys may be released only after process has read them. The one early return lies before
    // the allocation, so no path leaves the block on the thread's stack.
    memory.deallocateStack(keys);
}

// The stream's agents are destroyed with the dispatcher and contact manager kept by this agent, so
// this has to happen before removeReference, which may delete it.
void hkpListAgent::cleanup(hkpConstraintOwner& constraintOwner)
{
    hkpAgent3Stream::destroy(m_stream, m_dispatcher, m_contactMgr, constraintOwner);
    removeReference();
}

void hkpListAgent::updateShapeCollectionFilter(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                               const hkpCollisionInput& input,
                                               hkpConstraintOwner& constraintOwner)
{
    hkpAgent3Stream::updateShapeCollectionFilter(m_stream, bodyA, bodyB, input, m_contactMgr,
                                                 constraintOwner);
}

void hkpListAgent::invalidateTim(const hkpCollisionInput& input)
{
    hkpAgent3Stream::invalidateTim(m_stream, input);
}

void hkpListAgent::warpTime(hkReal oldTime, hkReal newTime, const hkpCollisionInput& input)
{
    hkpAgent3Stream::warpTime(m_stream, oldTime, newTime, input);
}

// The list is body B, while the collection agent's static functions expect the container on A,
// hence the symmetric wrapper. The two queries below take the same route.
void hkpListAgent::staticGetPenetrations(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                         const hkpCollisionInput& input, hkpCdBodyPairCollector& collector)
{
    hkpSymmetricAgent<hkpShapeCollectionAgent>::staticGetPenetrations(bodyA, bodyB, input, collector);
}

void hkpListAgent::staticGetClosestPoints(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                          const hkpCollisionInput& input, hkpCdPointCollector& collector)
{
    hkpSymmetricAgent<hkpShapeCollectionAgent>::staticGetClosestPoints(bodyA, bodyB, input, collector);
}

void hkpListAgent::staticLinearCast(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                    const hkpLinearCastCollisionInput& input,
                                    hkpCdPointCollector& castCollector, hkpCdPointCollector* startCollector)
{
    hkpSymmetricAgent<hkpShapeCollectionAgent>::staticLinearCast(bodyA, bodyB, input, castCollector,
                                                                 startCollector);
}

// The member queries use neither the stream nor its cached state. Unlike the collection agent's
// members, they ask the filter on each call, so they can see a filter change before
// updateShapeCollectionFilter has run.
void hkpListAgent::getPenetrations(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                   const hkpCollisionInput& input, hkpCdBodyPairCollector& collector)
{
    staticGetPenetrations(bodyA, bodyB, input, collector);
}

void hkpListAgent::getClosestPoints(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                    const hkpCollisionInput& input, hkpCdPointCollector& collector)
{
    staticGetClosestPoints(bodyA, bodyB, input, collector);
}

void hkpListAgent::linearCast(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                              const hkpLinearCastCollisionInput& input, hkpCdPointCollector& collector,
                              hkpCdPointCollector* startCollector)
{
    staticLinearCast(bodyA, bodyB, input, collector, startCollector);
}

void hkpListAgent::calcTrackStatistics(hkStatisticsCollector* collector)
{
    hkpAgent3Stream::calcContentStatistics(m_stream, m_dispatcher, collector);
}

void hkpListAgent::fillRecord(hkpCollisionAgentFuncs& f)
{
    hkpFillAgentRecord<hkpListAgent>(f, true);
}

// The record for pairs with the list as body A. Only creation needs the symmetric wrapper, because
// hkpListAgent reads its list from B. The queries already have the container where the collection
// agent's static functions expect it, so these go in unwrapped.
void hkpListAgent::fillRecordSymmetric(hkpCollisionAgentFuncs& f)
{
    f.m_createFunc = &hkpSymmetricAgent<hkpListAgent>::createAgent;
    f.m_getPenetrationsFunc = &hkpShapeCollectionAgent::staticGetPenetrations;
    f.m_getClosestPointFunc = &hkpShapeCollectionAgent::staticGetClosestPoints;
    f.m_linearCastFunc = &hkpShapeCollectionAgent::staticLinearCast;
    f.m_isFlipped = 1;
    f.m_isPredictive = 1;
}

// The record must match the side the list is on: mirrored with the list first, direct with the
// list second. A wrong pairing would make the agent look for its children in the other body's
// shape.
void hkpListAgent::registerAgent(hkpCollisionDispatcher* dispatcher)
{
    hkpCollisionAgentFuncs mirrored, direct;
    fillRecordSymmetric(mirrored);
    fillRecord(direct);
    dispatcher->registerCollisionAgent(mirrored, HK_SHAPE_LIST, HK_SHAPE_ALL);
    dispatcher->registerCollisionAgent(direct, HK_SHAPE_ALL, HK_SHAPE_LIST);
}
