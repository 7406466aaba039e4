/*
 * Collides a shape A with a shape B whose children sit behind a bounding-volume tree: A's box is
 * taken into B's space, the tree answers with the child keys it touches, and each child goes to an
 * agent or a query function. One agent keeps a key-ordered array of child agents, the other an
 * hkpAgent3Stream. Both remember the box of an earlier query and skip the tree while that box
 * still serves, running the children they already hold. The static queries keep no state and serve
 * both agents. Pairs with the tree as A are registered through hkpSymmetricAgent, since the code
 * here expects it as B.
 */
#include "physics/dispatch/agents/hkpBvTreeAgent.h"

#include "physics/base/memory/hkMemory.h"
#include "physics/base/memory/hkThreadMemory.h"
#include "physics/base/object/hkStatisticsCollector.h"
#include "physics/collide/filter/hkpConvexListFilter.h"
#include "physics/collide/shape/hkpBvTreeShape.h"
#include "physics/collide/shape/hkpShapeContainer.h"
#include "physics/dispatch/agent3/hkpBvTreeAgent3.h"
#include "physics/dispatch/agent3/hkpShapeCollectionFilterAccess.h"
#include "physics/dispatch/agents/hkSortUint32.h"
#include "physics/dispatch/agents/hkpAgentTimer.h"
#include "physics/dispatch/agents/hkpMoppAgent.h"
#include "physics/dispatch/agents/hkpShapeCollectionAgent.h"
#include "physics/dispatch/hkpAgent3Util.h"
#include "physics/dispatch/hkpCollisionDispatcher.h"
#include "physics/dispatch/hkpSymmetricAgent.h"

namespace
{
// One switch for all agents with a child array. The stream agent does not read it and keeps its
// box cache in either setting.
bool s_aabbCaching = true;

// The cast is unchecked, so the body passed must carry a tree shape. The registrations below see
// to this by putting the tree second or going through the mirrored functions.
HK_FORCE_INLINE const hkpBvTreeShape* treeOf(const hkpCdBody& body)
{
    return static_cast<const hkpBvTreeShape*>(body.getShape());
}

// The filter is given the two bodies with the container and key, so it can answer before any child
// shape is fetched. Without a filter each child counts as enabled.
HK_FORCE_INLINE bool isEnabled(const hkpCollisionInput& input, const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                               const hkpShapeContainer& container, hkpShapeKey key)
{
    return !input.m_filter || input.m_filter->isCollisionEnabled(input, bodyA, bodyB, container, key);
}

// The classic agent of A against one child, or the null agent when the filter disables the child.
hkpCollisionAgent* createChild(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                               const hkpShapeContainer& container, hkpShapeKey key,
                               const hkpCollisionInput& input, hkpContactMgr* mgr)
{
    // A disabled child still gets an agent object, so its entry stays in the list and
    // updateShapeCollectionFilter() can later swap in a real agent.
    if (!isEnabled(input, bodyA, bodyB, container, key)) return hkpNullAgent::getNullAgent();
    // The buffer may hold the child shape itself, and both it and the child body end with this
    // call. Later steps therefore build the child body anew from its key.
    hkpShapeContainer::ShapeBuffer buffer;
    const hkpCdBody child(&bodyB, container.getChildShape(key, buffer), key);
    return input.m_dispatcher->getNewCollisionAgent(bodyA, child, input, mgr);
}

// Accepts a null agent, so callers can pass an entry's pointer without a test.
HK_FORCE_INLINE void cleanupChild(hkpCollisionAgent* agent, hkpConstraintOwner& constraintOwner)
{
    if (agent) agent->cleanup(constraintOwner);
}

// Every enabled child of the tree within aabb (in query order) handed to visit(childBody); stops when
// visit answers false. A list timer, when given, marks the query and the children's part.
template<typename Visit>
void forEachChildInBox(const hkpCdBody& bodyA, const hkpCdBody& bodyB, const hkpCollisionInput& input,
                       const hkAabb& aabb, const hkpAgentTimer* timer, Visit visit)
{
    const hkpBvTreeShape* tree = treeOf(bodyB);
    const hkpShapeContainer* container = tree->getContainer();
    // A tree without a container gives no children: the query ends without a call to visit.
    if (!container) return;
    // The keys on the thread's stack; only a query that reaches more children than that buffer holds
    // asks again into a heap block that takes them all.
    hkpShapeKeyBuffer keys;
    hkpShapeKey* hits = keys.getKeys();
    // One slot less than the capacity is offered. A returned count above that shows that the list
    // was cut short: with room for 64 keys, 63 hits would be used as they are, while 70 would lead
    // to the second query.
    int numHits = tree->queryAabb(aabb, hits, keys.getCapacity() - 1);
    if (numHits > keys.getCapacity() - 1)
    {
        // The pointer has to be taken again, because the larger block need not be the one first
        // used. The second query then writes the whole list from the start, so nothing of the
        // first is needed.
        hits = keys.reserve(numHits);
        numHits = tree->queryAabb(aabb, hits, numHits);
    }
    if (timer) timer->split("StNarrowPhase");
    for (int i = 0; i < numHits; ++i)
    {
        const hkpShapeKey key = hits[i];
        // Asked ahead of getChildShape(), so that a disabled child costs no shape lookup.
        if (!isEnabled(input, bodyA, bodyB, *container, key)) continue;
        // Buffer and child body last for one turn of the loop. A visitor must be done with the
        // child when it returns.
        hkpShapeContainer::ShapeBuffer buffer;
        const hkpCdBody child(&bodyB, container->getChildShape(key, buffer), key);
        if (!visit(child)) return;
    }
}

// Gives A's box in B's space, widened by the tolerance. The transform is the inverse of B's times
// A's, so a point goes from A to world to B, the space in which the tree is queried.
void aabbInB(const hkpCdBody& bodyA, const hkpCdBody& bodyB, hkReal tolerance, hkAabb& aabbOut)
{
    hkTransform bTa;
    bTa.setMulInverseMul(bodyB.getTransform(), bodyA.getTransform());
    bodyA.getShape()->getAabb(bTa, tolerance, aabbOut);
}
} // namespace

// Tree agent with a child array

hkpBvTreeAgent::hkpBvTreeAgent(const hkpCdBody&, const hkpCdBody&, const hkpCollisionInput&,
                               hkpContactMgr* mgr)
    : hkpCollisionAgent(mgr)
{
    // A box shrunk to one point at the largest float contains no box at ordinary coordinates, so
    // the first step has to query the tree.
    m_cachedAabb.m_min.setAll(HK_REAL_MAX);
    m_cachedAabb.m_max.setAll(HK_REAL_MAX);
}

bool hkpBvTreeAgent::isAabbCachingEnabled()
{
    return s_aabbCaching;
}

void hkpBvTreeAgent::setAabbCachingEnabled(bool enabled)
{
    s_aabbCaching = enabled;
}

hkpCollisionAgent* hkpBvTreeAgent::createAgent(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                               const hkpCollisionInput& input, hkpContactMgr* mgr)
{
    return new hkpBvTreeAgent(bodyA, bodyB, input, mgr);
}

// Both shapes are trees, so either could be queried. The one with the larger radius is taken:
// radii 2 for A and 5 for B keep B as the tree, while 5 and 2, or equal radii, give the mirrored
// agent with A as the tree.
hkpCollisionAgent* hkpBvTreeAgent::createBvTreeBvTreeAgent(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                                           const hkpCollisionInput& input, hkpContactMgr* mgr)
{
    const hkReal radiusA = hkpAgent3Util::getMotionState(bodyA).objectRadius;
    const hkReal radiusB = hkpAgent3Util::getMotionState(bodyB).objectRadius;
    if (radiusB > radiusA) return new hkpBvTreeAgent(bodyA, bodyB, input, mgr);
    return hkpSymmetricAgent<hkpBvTreeAgent>::createAgent(bodyA, bodyB, input, mgr);
}

// Brings the child array in line with a new hit list by walking both in step. Hits and children
// must both ascend by key and the container must exist, which the callers check first. With
// children 2, 5, 9 and hits 2, 7, 9, the agents of 2 and 9 are kept with their state, 5 is cleaned
// up and 7 gets a new agent.
void hkpBvTreeAgent::mergeChildren(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                   const hkpCollisionInput& input, const hkpShapeKey* hits, int numHits,
                                   hkpConstraintOwner& constraintOwner)
{
    const hkpShapeContainer* container = treeOf(bodyB)->getContainer();
    // The merged list on the thread's stack, then copied back.
    const int bytes = hkThreadMemory::getStackReservation(int(sizeof(hkpBvTreeChildEntry)) * (numHits + 1));
    // The merged list needs its own memory: written in place, a new child could overwrite old
    // entries that have not been read yet. The one extra entry in the size keeps the request above
    // zero when there are no hits.
    hkThreadMemory& memory = hkThreadMemory::getInstance();
    hkpBvTreeChildEntry* merged = static_cast<hkpBvTreeChildEntry*>(memory.allocateStack(bytes));
    int numMerged = 0;
    int e = 0;
    const int numChildren = m_children.getSize();
    for (int h = 0; h < numHits; ++h)
    {
        const hkpShapeKey key = hits[h];
        // Old keys below the current hit can no longer be matched, since later hits are larger
        // still, so their agents are released here.
        while (e < numChildren && m_children[e].m_key < key)
            cleanupChild(m_children[e++].m_agent, constraintOwner);
        if (e < numChildren && m_children[e].m_key == key)
        {
            // The entry moves over with its agent, which keeps what that agent stored from earlier
            // steps. The filter is not asked again for it in this method.
            merged[numMerged++] = m_children[e++];
            continue;
        }
        merged[numMerged++] =
            hkpBvTreeChildEntry{key, 0, createChild(bodyA, bodyB, *container, key, input, m_contactMgr)};
    }
    while (e < numChildren) cleanupChild(m_children[e++].m_agent, constraintOwner);
    // Any old agent not carried over has been cleaned up by now, so the array can be resized and
    // overwritten without losing one.
    m_children.setSize(numMerged);
    for (int i = 0; i < numMerged; ++i) m_children[i] = merged[i];
    memory.deallocateStack(merged);
}

// Updates the child list if the cached box no longer serves, then runs each child. The order
// matters: the loop must see the children of the current query, not those of an earlier one.
void hkpBvTreeAgent::processCollision(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                      const hkpProcessCollisionInput& input,
                                      hkpProcessCollisionOutput& output)
{
    hkpAgentTimer timer("LtBvTree", "lt");
    timer.split("StQueryTree");
    const hkpBvTreeShape* tree = treeOf(bodyB);
    const hkpShapeContainer* container = tree->getContainer();
    if (!container) return;

    hkTransform bTa;
    bTa.setMulInverseMul(bodyB.getTransform(), bodyA.getTransform());
    hkVector4 path;
    // The bound on the relative motion in this step goes into the query box, so that children A
    // may reach during the step can be found as well as those it touches now.
    hkpAgent3Util::calcMotionBound(bodyA, bodyB, input.m_stepInfo.m_deltaTime, path);
    hkBvTreeAgent3::QueryBox box;
    hkBvTreeAgent3::calcQueryBox(bodyA, bodyB, bTa, path, input, box);
    // This is the box used when caching is off. With caching on, updateCache() gets the same
    // variable and may give the box to query in its place.
    hkAabb query = box.m_aabb;
    const bool queryNeeded =
        !s_aabbCaching || hkBvTreeAgent3::updateCache(box, input.m_tolerance, m_cachedAabb, query);
    if (queryNeeded)
    {
        hkpShapeKeyBuffer keys;
        const int count = hkBvTreeAgent3::queryKeys(bodyA, bodyB, tree, query, input, keys);
        mergeChildren(bodyA, bodyB, input, keys.getKeys(), count, *output.m_constraintOwner);
    }

    timer.split("StNarrowPhase");
    // Runs in each step, whether or not the tree was queried: an unchanged child list says nothing
    // about contacts, as the bodies may have moved within the cached box.
    for (int i = 0; i < m_children.getSize(); ++i)
    {
        const hkpBvTreeChildEntry& entry = m_children[i];
        hkpShapeContainer::ShapeBuffer buffer;
        const hkpCdBody child(&bodyB, container->getChildShape(entry.m_key, buffer), entry.m_key);
        // There is no filter test here. A disabled child holds the null agent, so the call is made
        // without a special case.
        entry.m_agent->processCollision(bodyA, child, input, output);
    }
}

// The children are released first and the reference last, because dropping it may delete this
// agent. Nothing may touch a member after that call.
void hkpBvTreeAgent::cleanup(hkpConstraintOwner& constraintOwner)
{
    for (int i = 0; i < m_children.getSize(); ++i) cleanupChild(m_children[i].m_agent, constraintOwner);
    m_children.clear();
    removeReference();
}

// Asks the filter again for the children already held and changes their agents in place. Keys and
// order stay as they are, so mergeChildren() can still rely on the sorted array.
void hkpBvTreeAgent::updateShapeCollectionFilter(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                                 const hkpCollisionInput& input,
                                                 hkpConstraintOwner& constraintOwner)
{
    const hkpShapeContainer* container = treeOf(bodyB)->getContainer();
    if (!container) return;
    // Whether a child is disabled is told by comparing pointers, so this relies on getNullAgent()
    // handing out one shared object.
    hkpCollisionAgent* nullAgent = hkpNullAgent::getNullAgent();
    for (int i = 0; i < m_children.getSize(); ++i)
    {
        hkpBvTreeChildEntry& entry = m_children[i];
        hkpShapeContainer::ShapeBuffer buffer;
        const hkpCdBody child(&bodyB, container->getChildShape(entry.m_key, buffer), entry.m_key);
        if (isEnabled(input, bodyA, bodyB, *container, entry.m_key))
        {
            // The child was disabled and is now enabled, so it starts with a fresh agent. A child
            // that stays enabled keeps its agent, which passes the update on to whatever lies
            // below it.
            if (entry.m_agent == nullAgent)
                entry.m_agent = input.m_dispatcher->getNewCollisionAgent(bodyA, child, input, m_contactMgr);
            else
                entry.m_agent->updateShapeCollectionFilter(bodyA, child, input, constraintOwner);
        }
        else if (entry.m_agent != nullAgent)
        {
            // The real agent gives back its contacts and constraints before the null agent takes
            // its place. After the assignment nothing here would point to it any more.
            entry.m_agent->cleanup(constraintOwner);
            entry.m_agent = nullAgent;
        }
    }
}

void hkpBvTreeAgent::calcContentStatistics(hkStatisticsCollector* collector)
{
    collector->beginObject("BvTreeAgt", hkStatisticsCollector::TYPE_UNKNOWN, this);
    // Storage inside the agent object is not a block of its own, so a chunk is reported only for
    // memory the array owns, with the used size and the reserved size.
    if (m_children.ownsStorage() && m_children.getCapacity() > 0)
        collector->addChunk("AgentPtrs", hkStatisticsCollector::TYPE_UNKNOWN, m_children.begin(),
                            m_children.getSize() * int(sizeof(hkpBvTreeChildEntry)),
                            m_children.getCapacity() * int(sizeof(hkpBvTreeChildEntry)));
    for (int i = 0; i < m_children.getSize(); ++i)
        if (m_children[i].m_agent) collector->addChildObject("Agent", nullptr, m_children[i].m_agent);
    collector->endObject();
}

// Refreshes the child list without running any child: no contacts are computed, and the agents are
// only created, kept or cleaned up.
void hkpBvTreeAgent::updateChildAgents(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                       const hkpCollisionInput& input, hkpConstraintOwner& constraintOwner)
{
    const hkpBvTreeShape* tree = treeOf(bodyB);
    if (!tree->getContainer()) return;
    hkAabb aabb;
    // The box is wider than the plain tolerance asks for, so small movements stay inside the
    // cached one. A tolerance of 0.1 gives a margin of 0.15 on each side.
    aabbInB(bodyA, bodyB, 1.5f * input.m_tolerance, aabb);
    if (s_aabbCaching)
    {
        // The children were gathered for a box that covers this one, so the list already holds
        // each child A could touch.
        if (m_cachedAabb.contains(aabb)) return;
        m_cachedAabb = aabb;
    }
    hkpShapeKeyBuffer keys;
    const int count = hkBvTreeAgent3::queryKeys(bodyA, bodyB, tree, aabb, input, keys);
    // Room for the children that may be new, a classic agent's worth each.
    hkMemory* memory = hkMemory::getInstancePtr();
    // The growth of the list times the room for one child: 10 hits against 4 children ask for 6
    // times NEW_CHILD_BYTES. A count that stays level or falls gives zero or less, and the memory
    // test is skipped.
    const int needed = (count - m_children.getSize()) * NEW_CHILD_BYTES;
    if (memory && needed > 0 && !memory->hasMemoryAvailable(needed))
    {
        // The children are left as they were. The flag on the memory system is how the caller can
        // learn of the shortage, as this method returns nothing.
        memory->setOutOfMemoryState();
        return;
    }
    mergeChildren(bodyA, bodyB, input, keys.getKeys(), count, constraintOwner);
}

void hkpBvTreeAgent::invalidateTim(const hkpCollisionInput& input)
{
    // The call goes straight to the agent without a null test, so each entry must hold one.
    // Disabled children meet this with the null agent.
    for (int i = 0; i < m_children.getSize(); ++i) m_children[i].m_agent->invalidateTim(input);
}

void hkpBvTreeAgent::warpTime(hkReal oldTime, hkReal newTime, const hkpCollisionInput& input)
{
    for (int i = 0; i < m_children.getSize(); ++i) m_children[i].m_agent->warpTime(oldTime, newTime, input);
}

// The query goes to the static function and leaves m_children alone, so its result does not depend
// on the cached box or on whether the agent has ever been stepped.
void hkpBvTreeAgent::getPenetrations(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                     const hkpCollisionInput& input, hkpCdBodyPairCollector& collector)
{
    staticGetPenetrations(bodyA, bodyB, input, collector);
}

void hkpBvTreeAgent::getClosestPoints(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                      const hkpCollisionInput& input, hkpCdPointCollector& collector)
{
    staticGetClosestPoints(bodyA, bodyB, input, collector);
}

void hkpBvTreeAgent::linearCast(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                const hkpLinearCastCollisionInput& input, hkpCdPointCollector& collector,
                                hkpCdPointCollector* startCollector)
{
    staticLinearCast(bodyA, bodyB, input, collector, startCollector);
}

// Finds the children near A and calls the penetration query registered for the two shape types. No
// agents are created, so it needs neither a contact manager nor any cleanup.
void hkpBvTreeAgent::staticGetPenetrations(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                           const hkpCollisionInput& input, hkpCdBodyPairCollector& collector)
{
    hkpAgentTimer timer("LtBvTree", "lt");
    timer.split("StQueryTree");
    hkAabb aabb;
    aabbInB(bodyA, bodyB, input.m_tolerance, aabb);
    forEachChildInBox(bodyA, bodyB, input, aabb, &timer,
                      [&](const hkpCdBody& child)
                      {
                          const hkpCollisionAgentFuncs& f = input.m_dispatcher->getCollisionAgentFuncs(
                              bodyA.getShape()->getType(), child.getShape()->getType(), false);
                          // A pair of types without such a function is passed over and adds
                          // nothing to the collector.
                          if (f.m_getPenetrationsFunc)
                              f.m_getPenetrationsFunc(bodyA, child, input, collector);
                          // Once the collector has what it needs the walk ends, and the remaining
                          // hits are not even filtered.
                          return !collector.getEarlyOut();
                      });
}

// Works as staticGetPenetrations() does, but never stops early: a later child may be closer than
// those seen so far, and hits come in query order, not by distance.
void hkpBvTreeAgent::staticGetClosestPoints(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                            const hkpCollisionInput& input, hkpCdPointCollector& collector)
{
    hkpAgentTimer timer("LtBvTree", "lt");
    timer.split("StQueryTree");
    hkAabb aabb;
    aabbInB(bodyA, bodyB, input.m_tolerance, aabb);
    forEachChildInBox(bodyA, bodyB, input, aabb, &timer,
                      [&](const hkpCdBody& child)
                      {
                          const hkpCollisionAgentFuncs& f = input.m_dispatcher->getCollisionAgentFuncs(
                              bodyA.getShape()->getType(), child.getShape()->getType(), false);
                          if (f.m_getClosestPointFunc)
                              f.m_getClosestPointFunc(bodyA, child, input, collector);
                          return true;
                      });
}

// Gives one box, in B's space, that covers A along its whole cast.
void hkpBvTreeAgent::castAabbQuery(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                   const hkpLinearCastCollisionInput& input, hkAabb& aabbOut)
{
    aabbInB(bodyA, bodyB, input.m_tolerance, aabbOut);
    hkVector4 path;
    // The path is a direction, so only B's rotation is undone; B's position must not enter.
    path.setRotatedInverseDir(bodyB.getTransform().getRotation(), input.m_path);
    hkVector4 zero;
    zero.setZero4();
    hkVector4 negative, positive;
    // Each side grows only in the direction of travel. A path of (2, -3, 0) lowers the minimum by
    // (0, -3, 0) and raises the maximum by (2, 0, 0), so both the start and the end of the cast
    // are covered.
    negative.setMin4(path, zero);
    positive.setMax4(path, zero);
    aabbOut.m_min.add4(negative);
    aabbOut.m_max.add4(positive);
}

// Casts A against each enabled child in the swept box. All of them are visited, since a child met
// later in query order may be hit earlier along the path. The start collector is handed on as it
// came.
void hkpBvTreeAgent::staticLinearCast(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                      const hkpLinearCastCollisionInput& input,
                                      hkpCdPointCollector& castCollector, hkpCdPointCollector* startCollector)
{
    hkAabb aabb;
    castAabbQuery(bodyA, bodyB, input, aabb);
    forEachChildInBox(bodyA, bodyB, input, aabb, nullptr,
                      [&](const hkpCdBody& child)
                      {
                          const hkpCollisionAgentFuncs& f = input.m_dispatcher->getCollisionAgentFuncs(
                              bodyA.getShape()->getType(), child.getShape()->getType(), false);
                          if (f.m_linearCastFunc)
                              f.m_linearCastFunc(bodyA, child, input, castCollector, startCollector);
                          return true;
                      });
}

// Enters the tree as A with mirrored functions, then the tree as B with the direct ones. One
// record is reused, so a field not set again keeps its earlier value.
void hkpBvTreeAgent::registerAgent(hkpCollisionDispatcher* dispatcher)
{
    hkpCollisionAgentFuncs f;
    f.m_createFunc = &hkpSymmetricAgent<hkpBvTreeAgent>::createAgent;
    f.m_getPenetrationsFunc = &hkpSymmetricAgent<hkpBvTreeAgent>::staticGetPenetrations;
    f.m_getClosestPointFunc = &hkpSymmetricAgent<hkpBvTreeAgent>::staticGetClosestPoints;
    f.m_linearCastFunc = &hkpSymmetricAgent<hkpBvTreeAgent>::staticLinearCast;
    f.m_isFlipped = 1;
    f.m_isPredictive = 1;
    dispatcher->registerCollisionAgent(f, HK_SHAPE_BV_TREE, HK_SHAPE_ALL);

    f.m_createFunc = &createAgent;
    f.m_getPenetrationsFunc = &staticGetPenetrations;
    f.m_getClosestPointFunc = &staticGetClosestPoints;
    f.m_linearCastFunc = &staticLinearCast;
    f.m_isFlipped = 0;
    dispatcher->registerCollisionAgent(f, HK_SHAPE_ALL, HK_SHAPE_BV_TREE);

    // A pair of two trees fits both entries above, so it gets an entry of its own after them. Only
    // the creation function changes: agents choose the tree by radius, while the static queries
    // still take B as the tree.
    f.m_createFunc = &createBvTreeBvTreeAgent;
    dispatcher->registerCollisionAgent(f, HK_SHAPE_BV_TREE, HK_SHAPE_BV_TREE);
}

// Tree agent with a child stream

hkpBvTreeStreamAgent::hkpBvTreeStreamAgent(const hkpCdBody&, const hkpCdBody&, const hkpCollisionInput& input,
                                           hkpContactMgr* mgr)
    : hkpCollisionAgent(mgr), m_dispatcher(input.m_dispatcher)
{
    // Inverted, so that the first step queries whatever A's box is (the zero box included).
    m_cachedAabb.setEmpty();
    hkpAgent3Stream::init(m_stream);
}

hkpCollisionAgent* hkpBvTreeStreamAgent::createAgent(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                                     const hkpCollisionInput& input, hkpContactMgr* mgr)
{
    return new hkpBvTreeStreamAgent(bodyA, bodyB, input, mgr);
}

// Finds whether the tree must be queried, then lets the stream merge and run its children in a
// single call, where the array agent does this in two passes.
void hkpBvTreeStreamAgent::processCollision(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                            const hkpProcessCollisionInput& input,
                                            hkpProcessCollisionOutput& output)
{
    hkpAgentTimer timer("LtBvTree3", "lt");
    timer.split("StQueryTree");
    const hkpBvTreeShape* tree = treeOf(bodyB);
    hkpAgent3Input parent;
    hkpAgent3Util::initInput(parent, bodyA, bodyB, input, m_contactMgr);
    hkpAgent3Util::calcMotionBound(bodyA, bodyB, input.m_stepInfo.m_deltaTime, parent.m_motionBound);
    hkpAgent3Stream::Context context{&parent, nullptr, tree->getContainer()};
    if (!context.m_containerB) return;

    hkTransform bTa;
    // Read from the record that initInput() has filled, so that call must come first.
    bTa.setInverse(parent.m_aTb);
    hkBvTreeAgent3::QueryBox box;
    hkBvTreeAgent3::calcQueryBox(bodyA, bodyB, bTa, parent.m_motionBound, input, box);
    hkAabb query;
    // While the cached box serves, the null key list makes the stream run the children it holds.
    // An empty query result is different: it passes a real pointer, with a count of zero behind
    // it.
    if (!hkBvTreeAgent3::updateCache(box, input.m_tolerance, m_cachedAabb, query))
    {
        timer.split("StNarrow");
        hkpAgent3Stream::process(m_stream, context, nullptr, output);
        return;
    }

    ++m_numQueries;
    hkpShapeKeyBuffer keys;
    const int count = hkBvTreeAgent3::queryKeys(bodyA, bodyB, tree, query, input, keys);
    timer.split("StNarrow");
    // One 512-byte sector per four children.
    hkMemory* memory = hkMemory::getInstancePtr();
    // The sectors wanted less those held: 10 hits with one sector in use give 11 / 4 - 1 + 1 = 2,
    // or 1024 bytes. With three in use the result is 0 and the memory test is skipped.
    const int needed = hkpAgent3Stream::SECTOR_SIZE * ((count + 1) / 4 - m_stream.m_sectors.getSize() + 1);
    if (memory && needed > 0 && !memory->hasMemoryAvailable(needed))
    {
        // updateCache() has already run for this box. If the cache were left alone, the next step
        // could take the stream as up to date although the new keys never reached it.
        memory->setOutOfMemoryState();
        // The next step queries again.
        m_cachedAabb.setEmpty();
        return;
    }
    hkpAgent3Stream::process(m_stream, context, keys.getKeys(), output);
}

// No input is passed in here, which is why the dispatcher was stored at construction. The stream
// needs it to release its children, and the reference is dropped last because that may delete this
// agent.
void hkpBvTreeStreamAgent::cleanup(hkpConstraintOwner& constraintOwner)
{
    hkpAgent3Stream::destroy(m_stream, m_dispatcher, m_contactMgr, constraintOwner);
    removeReference();
}

// Emptying the box makes the next step query the tree again. Updating the stream alone would reach
// just the children it holds now, not one that the changed filter lets in.
void hkpBvTreeStreamAgent::updateShapeCollectionFilter(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                                       const hkpCollisionInput& input,
                                                       hkpConstraintOwner& constraintOwner)
{
    m_cachedAabb.setEmpty();
    hkpAgent3Stream::updateShapeCollectionFilter(m_stream, bodyA, bodyB, input, m_contactMgr,
                                                 constraintOwner);
}

void hkpBvTreeStreamAgent::calcContentStatistics(hkStatisticsCollector* collector)
{
    collector->beginObject("BvTreeAgt3", hkStatisticsCollector::TYPE_UNKNOWN, this);
    hkpAgent3Stream::calcContentStatistics(m_stream, m_dispatcher, collector);
    collector->endObject();
}

void hkpBvTreeStreamAgent::invalidateTim(const hkpCollisionInput& input)
{
    hkpAgent3Stream::invalidateTim(m_stream, input);
}

void hkpBvTreeStreamAgent::warpTime(hkReal oldTime, hkReal newTime, const hkpCollisionInput& input)
{
    hkpAgent3Stream::warpTime(m_stream, oldTime, newTime, input);
}

// The three queries use the static functions of the array agent, so both kinds of agent give the
// same answers. The stream is neither read nor changed.
void hkpBvTreeStreamAgent::getPenetrations(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                           const hkpCollisionInput& input, hkpCdBodyPairCollector& collector)
{
    hkpBvTreeAgent::staticGetPenetrations(bodyA, bodyB, input, collector);
}

void hkpBvTreeStreamAgent::getClosestPoints(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                            const hkpCollisionInput& input, hkpCdPointCollector& collector)
{
    hkpBvTreeAgent::staticGetClosestPoints(bodyA, bodyB, input, collector);
}

void hkpBvTreeStreamAgent::linearCast(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                      const hkpLinearCastCollisionInput& input,
                                      hkpCdPointCollector& collector, hkpCdPointCollector* startCollector)
{
    hkpBvTreeAgent::staticLinearCast(bodyA, bodyB, input, collector, startCollector);
}

namespace
{
// The filter's answer for a convex list against the other body; no filter treats the list as normal.
int convexListAnswer(const hkpCdBody& list, const hkpCdBody& other, const hkpCollisionInput& input)
{
    // Without a convex list filter the list is treated as normal, so callers need no null test of
    // their own.
    if (!input.m_convexListFilter) return hkpConvexListFilter::TREAT_CONVEX_LIST_AS_NORMAL;
    return input.m_convexListFilter->getConvexListCollisionType(list, other, input);
}

// Registers one pair of types in both orders. The caller chooses how agents are created; the
// static queries are those of hkpBvTreeAgent, mirrored when the tree comes first.
void registerStreamPair(hkpCollisionDispatcher* dispatcher, int treeType, int otherType,
                        hkpCollisionAgentCreateFunc mirroredCreate, hkpCollisionAgentCreateFunc create)
{
    hkpCollisionAgentFuncs f;
    f.m_createFunc = mirroredCreate;
    f.m_getPenetrationsFunc = &hkpSymmetricAgent<hkpBvTreeAgent>::staticGetPenetrations;
    f.m_getClosestPointFunc = &hkpSymmetricAgent<hkpBvTreeAgent>::staticGetClosestPoints;
    f.m_linearCastFunc = &hkpSymmetricAgent<hkpBvTreeAgent>::staticLinearCast;
    f.m_isFlipped = 1;
    f.m_isPredictive = 1;
    dispatcher->registerCollisionAgent(f, treeType, otherType);

    f.m_createFunc = create;
    f.m_getPenetrationsFunc = &hkpBvTreeAgent::staticGetPenetrations;
    f.m_getClosestPointFunc = &hkpBvTreeAgent::staticGetClosestPoints;
    f.m_linearCastFunc = &hkpBvTreeAgent::staticLinearCast;
    f.m_isFlipped = 0;
    dispatcher->registerCollisionAgent(f, otherType, treeType);
}
} // namespace

// Here the convex list is A and the tree is B. Without a contact manager the filter is not asked
// and the stream agent is used. With one, the answer decides whether the list is taken apart as a
// collection or collided whole, as normal and convex both mean here.
hkpCollisionAgent* hkpBvTreeStreamAgent::createConvexListAgent(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                                               const hkpCollisionInput& input,
                                                               hkpContactMgr* mgr)
{
    if (!mgr) return new hkpBvTreeStreamAgent(bodyA, bodyB, input, mgr);
    switch (convexListAnswer(bodyA, bodyB, input))
    {
        case hkpConvexListFilter::TREAT_CONVEX_LIST_AS_LIST:
            return hkpShapeCollectionAgent::createAgent(bodyA, bodyB, input, mgr);
        case hkpConvexListFilter::TREAT_CONVEX_LIST_AS_NORMAL:
        case hkpConvexListFilter::TREAT_CONVEX_LIST_AS_CONVEX:
            return new hkpBvTreeStreamAgent(bodyA, bodyB, input, mgr);
        default:
            // An answer the filter does not define: the pair gets the agent that does nothing.
            return hkpNullAgent::getNullAgent();
    }
}

// The specialisations stand ahead of the register functions that take their addresses, since C++
// wants one declared before its first use. This one adds no choice of its own to the mirrored
// creation.
template<>
hkpCollisionAgent*
hkpSymmetricAgent<hkpBvTreeStreamAgent>::createAgent2(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                                      const hkpCollisionInput& input, hkpContactMgr* mgr)
{
    return createAgent(bodyA, bodyB, input, mgr);
}

// The counterpart of createConvexListAgent() for the tree as A and the list as B. The filter
// expects the list first, so the bodies are swapped for that question only; the mirrored creators
// get them in the order given.
template<>
hkpCollisionAgent*
hkpSymmetricAgent<hkpBvTreeStreamAgent>::createAgent3(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                                      const hkpCollisionInput& input, hkpContactMgr* mgr)
{
    if (!mgr) return hkpSymmetricAgent<hkpBvTreeStreamAgent>::createAgent(bodyA, bodyB, input, mgr);
    switch (convexListAnswer(bodyB, bodyA, input))
    {
        case hkpConvexListFilter::TREAT_CONVEX_LIST_AS_LIST:
            return hkpSymmetricAgent<hkpShapeCollectionAgent>::createAgent(bodyA, bodyB, input, mgr);
        case hkpConvexListFilter::TREAT_CONVEX_LIST_AS_NORMAL:
        case hkpConvexListFilter::TREAT_CONVEX_LIST_AS_CONVEX:
            return hkpSymmetricAgent<hkpBvTreeStreamAgent>::createAgent(bodyA, bodyB, input, mgr);
        default:
            return hkpNullAgent::getNullAgent();
    }
}

void hkpBvTreeStreamAgent::registerMoppAgent(hkpCollisionDispatcher* dispatcher)
{
    registerStreamPair(dispatcher, HK_SHAPE_MOPP, HK_SHAPE_CONVEX,
                       &hkpSymmetricAgent<hkpBvTreeStreamAgent>::createAgent2, &createAgent);

    // Two MOPP trees: the larger code is queried as the tree and the pair walks both trees.
    hkpCollisionAgentFuncs f;
    // Both shapes have the same type, so one entry covers the pair and there is no mirrored twin
    // to register. Penetrations and closest points take B as the tree; the cast goes to the MOPP
    // agent's own function.
    f.m_createFunc = &hkpSymmetricAgent<hkpMoppAgent>::createAgent;
    f.m_getPenetrationsFunc = &hkpBvTreeAgent::staticGetPenetrations;
    f.m_getClosestPointFunc = &hkpBvTreeAgent::staticGetClosestPoints;
    f.m_linearCastFunc = &hkpMoppAgent::staticLinearCast;
    f.m_isFlipped = 0;
    f.m_isPredictive = 1;
    dispatcher->registerCollisionAgent(f, HK_SHAPE_MOPP, HK_SHAPE_MOPP);
}

void hkpBvTreeStreamAgent::registerMultiRayAgent(hkpCollisionDispatcher* dispatcher)
{
    registerStreamPair(dispatcher, HK_SHAPE_BV_TREE, HK_SHAPE_MULTI_RAY,
                       &hkpSymmetricAgent<hkpBvTreeStreamAgent>::createAgent2, &createAgent);
}

// The one pair here whose agents depend on the convex list filter, hence the two creators that ask
// it. The other pairs use the plain ones.
void hkpBvTreeStreamAgent::registerAgent2(hkpCollisionDispatcher* dispatcher)
{
    registerStreamPair(dispatcher, HK_SHAPE_BV_TREE, HK_SHAPE_CONVEX_LIST,
                       &hkpSymmetricAgent<hkpBvTreeStreamAgent>::createAgent3, &createConvexListAgent);
}

void hkpBvTreeStreamAgent::registerAgent(hkpCollisionDispatcher* dispatcher)
{
    registerStreamPair(dispatcher, HK_SHAPE_BV_TREE, HK_SHAPE_CONVEX,
                       &hkpSymmetricAgent<hkpBvTreeStreamAgent>::createAgent2, &createAgent);
}
