/*
 * Produces contacts and answers queries for a convex shape against a convex list, holding contacts
 * in one of two places: the inherited manifold while m_inHullMode is set, otherwise the child
 * agents in m_stream. Each step enters through processCollision, which tries processHull and, when
 * that refuses, restores the output, switches mode and runs processPieces. The slots that maintain
 * stored contacts branch on the same flag, so flag, manifold and stream must change together, as
 * the two switch functions do. The static queries use no agent state, and registerAgent ties them
 * and the create functions to pairs of shape types.
 */
#include "physics/dispatch/agents/hkpConvexListAgent.h"

#include "physics/base/memory/hkThreadMemory.h"
#include "physics/collide/agent/hkpCollidable.h"
#include "physics/collide/filter/hkpConvexListFilter.h"
#include "physics/collide/shape/hkpShape.h"
#include "physics/collide/shape/hkpShapeContainer.h"
#include "physics/dispatch/agents/hkpAgentTimer.h"
#include "physics/dispatch/agents/hkpMapPointsToSubShapeContactMgr.h"
#include "physics/dispatch/agents/hkpShapeCollectionAgent.h"
#include "physics/dispatch/hkpAgent3Util.h"
#include "physics/dispatch/hkpCdPointCollectors.h"
#include "physics/dispatch/hkpCollisionDispatcher.h"

namespace
{
// One value for all pairs, read by staticGetClosestPoints. At 0 a hull at any positive distance
// answers alone; at 0.1 a hull 0.05 away sends the query to the pieces.
hkReal s_hullDistanceThreshold = 0.0f;

// The filter's answer for a convex list against the other body; no filter treats the list as a list.
int convexListAnswer(const hkpCdBody& list, const hkpCdBody& other, const hkpCollisionInput& input)
{
    // NORMAL leads to the agent that switches between hull and pieces; the LIST answer is a
    // different one and leads to the shape-collection agent.
    if (!input.m_convexListFilter) return hkpConvexListFilter::TREAT_CONVEX_LIST_AS_NORMAL;
    return input.m_convexListFilter->getConvexListCollisionType(list, other, input);
}

// The stricter body decides: depths of 0.05 and 0.02 give 0.02. The values come from the root
// collidables, so a nested body uses the setting of its whole object.
hkReal allowedPenetrationOf(const hkpCdBody& bodyA, const hkpCdBody& bodyB)
{
    return hkMath::min2(bodyA.getRootCollidable()->m_allowedPenetrationDepth,
                        bodyB.getRootCollidable()->m_allowedPenetrationDepth);
}
} // namespace

// The dispatcher is kept because cleanup and switchToHullMode need it to destroy the stream and
// receive no collision input. The agent starts in hull mode, where the slots leave m_stream alone
// until switchToStreamMode initialises it.
hkpConvexListAgent::hkpConvexListAgent(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                       const hkpCollisionInput& input, hkpContactMgr* mgr)
    : hkpPredGskfAgent(bodyA, bodyB, mgr), m_dispatcher(input.m_dispatcher)
{
}

hkReal hkpConvexListAgent::getHullDistanceThreshold()
{
    return s_hullDistanceThreshold;
}

void hkpConvexListAgent::setHullDistanceThreshold(hkReal distance)
{
    s_hullDistanceThreshold = distance;
}

// Modes

void hkpConvexListAgent::switchToStreamMode(hkpConstraintOwner& constraintOwner)
{
    // The points must go while the manifold still lists them: once the flag is clear, cleanup
    // destroys only the stream and would leave them in the contact manager.
    m_manifold.cleanup(*m_contactMgr, constraintOwner);
    m_inHullMode = 0;
    hkpAgent3Stream::init(m_stream);
    m_countdown = COUNTDOWN_START;
}

void hkpConvexListAgent::switchToHullMode(hkpConstraintOwner& constraintOwner)
{
    // Has to happen in the switch itself, since cleanup ignores the stream once the flag is set.
    // The manifold needs only init, because the earlier switch to stream mode already emptied it.
    hkpAgent3Stream::destroy(m_stream, m_dispatcher, m_contactMgr, constraintOwner);
    m_manifold.init();
    // The stored plane is as old as the last hull step: the next hull pass asks GSK again.
    m_timeOfSeparatingNormal = -1.0f;
    // A distance of -1 fails the early-out test in processHull for any tolerance of zero or more,
    // so the zero normal is never used as a plane.
    m_separatingNormal.set(0.0f, 0.0f, 0.0f, -1.0f);
    m_inHullMode = 1;
}

// Works in three stages: the stored plane, a GSK pass through the mapping manager, then a verdict
// on that pass. On false the output and the manifold may already hold the pass's points, so the
// caller must restore the output and leave hull mode.
bool hkpConvexListAgent::processHull(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                     const hkpProcessCollisionInput& input, hkpProcessCollisionOutput& output)
{
    // A separating plane beyond the tolerance, moved by the step's motion, may still be: nothing to do.
    if (input.m_tolerance < m_separatingNormal(3))
    {
        hkVector4 linear;
        hkReal angular;
        calcMotionBound(bodyA, bodyB, input, linear, angular);
        // Linear motion counts only along the normal, while the angular bound is subtracted whole.
        // A stored distance of 0.5 with 0.1 of approach and an angular bound of 0.05 leaves 0.35,
        // which still skips GSK at a tolerance of 0.1.
        const hkReal distance = m_separatingNormal(3) - (m_separatingNormal.dot3(linear) + angular);
        if (input.m_tolerance < distance)
        {
            // The reduced distance is stored, so motion adds up over skipped steps until the
            // tolerance is reached and GSK runs again. The time moves with it so that both
            // describe the end of this step.
            m_separatingNormal(3) = distance;
            m_timeOfSeparatingNormal = input.m_stepInfo.m_endTime;
            if (m_manifold.m_numContactPoints) m_manifold.cleanup(*m_contactMgr, *output.m_constraintOwner);
            return true;
        }
    }

    hkMonitorStream::timerBegin("StGsk");
    hkpMapPointsToSubShapeContactMgr wrapper(m_contactMgr);
    hkpContactMgr* real = m_contactMgr;
    // The inherited pass reports its points through m_contactMgr, so the wrapper stands in for
    // just that call. It lives on this stack frame, and the real manager must be back before any
    // return. The call is qualified because a virtual one would re-enter this class's
    // processCollision.
    m_contactMgr = &wrapper;
    hkpPredGskfAgent::processCollision(bodyA, bodyB, input, output);
    m_contactMgr = real;

    // Checked on every pass, not only the first: a point that several pieces support has no single
    // piece to be handed on with.
    if (wrapper.m_spanningPointFound) return false;
    // With allowed depths of 0.05 and 0.02 the limit below is -0.04: a first step at -0.03 keeps
    // the hull, one at -0.05 gives way to the pieces.
    if (!m_manifold.m_numContactPoints || m_processedOnce) return true;
    // Only the first step judges the depth: a hull that starts deep inside says little about the pieces.
    return m_separatingNormal(3) >= -2.0f * allowedPenetrationOf(bodyA, bodyB);
}

void hkpConvexListAgent::processPieces(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                       const hkpProcessCollisionInput& input,
                                       hkpProcessCollisionOutput& output)
{
    const hkpShapeContainer* list = bodyB.getShape()->getContainer();
    if (!list) return;
    hkpAgent3Input parent;
    hkpAgent3Util::initInput(parent, bodyA, bodyB, input, m_contactMgr);
    // The bound is computed once for the two whole bodies and reaches the pieces through the
    // parent input.
    hkpAgent3Util::calcMotionBound(bodyA, bodyB, input.m_stepInfo.m_deltaTime, parent.m_motionBound);

    const int numChildren = list->getNumChildShapes();
    hkThreadMemory& memory = hkThreadMemory::getInstance();
    // One slot more than there are children, for the end marker: three children need four keys.
    // The block is released after the stream has run, so nothing may return in between.
    hkpShapeKey* keys = static_cast<hkpShapeKey*>(memory.allocateStack(
        hkThreadMemory::getStackReservation(int(sizeof(hkpShapeKey)) * (numChildren + 1))));
    int n = 0;
    // The test on n keeps the writes inside the block even if the container yields more keys than
    // it counted; fewer keys just end the list earlier.
    for (hkpShapeKey key = list->getFirstKey(); key != HK_INVALID_SHAPE_KEY && n < numChildren;
         key = list->getNextKey(key))
        keys[n++] = key;
    // The stream is given no count, so this key marks where the list ends.
    keys[n] = HK_INVALID_SHAPE_KEY;
    const hkpAgent3Stream::Context context{&parent, nullptr, list};
    hkpAgent3Stream::process(m_stream, context, keys, output);
    memory.deallocateStack(keys);
}

void hkpConvexListAgent::processCollision(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                          const hkpProcessCollisionInput& input,
                                          hkpProcessCollisionOutput& output)
{
    hkpAgentTimer timer("LtCvxLst", "lt");
    timer.split("StTim");
    hkpConstraintOwner& constraintOwner = *output.m_constraintOwner;
    hkpOutputBackup backup;
    // Taken before either mode writes, so both restores below return to the output as the caller
    // passed it.
    backup.save(output);
    // The hull re-test of stream mode can hand back to the hull; a hull pass thrown away falls back to the
    // pieces with a fresh countdown, so the loop ends after at most two hull passes.
    for (;;)
    {
        if (m_inHullMode)
        {
            if (processHull(bodyA, bodyB, input, output)) break;
            // The hull's points, and any time of impact it reported, never reach the caller.
            backup.restore(output, *m_contactMgr);
            // Takes the refused pass's points out of the manager, then control runs on to the
            // pieces, so this step still gets its contacts.
            switchToStreamMode(constraintOwner);
        }
        timer.split("StStream");
        // The old value is compared. Starting from 25, the steps that see 25 down to 0 skip the
        // test, which makes 26, and the 27th sees -1 and tests the hull.
        if (m_countdown-- < 0)
        {
            // Reset before the result is known, so a hull that still penetrates is left alone for
            // another full period.
            m_countdown = COUNTDOWN_START;
            hkVector4 normal;
            getClosestPointWithTolerance(bodyA, bodyA.getTransform(), bodyB, bodyB.getTransform(), m_cache,
                                         normal);
            // The fourth component is the distance between A and the hull; exact touching, at
            // zero, already counts as free of penetration.
            if (normal(3) >= 0.0f)
            {
                switchToHullMode(constraintOwner);
                backup.restore(output, *m_contactMgr);
                // The hull pass now runs in this same step. If it is refused, the fresh countdown
                // of 25 rules out another re-test and the pieces finish the step.
                continue;
            }
        }
        processPieces(bodyA, bodyB, input, output);
        break;
    }
    // Set whichever mode finished, so from the second call on depth alone no longer rejects the
    // hull.
    m_processedOnce = 1;
}

// Other slots

void hkpConvexListAgent::cleanup(hkpConstraintOwner& constraintOwner)
{
    // Only the current mode holds contacts; the other side was emptied at the last switch or has
    // not been used yet.
    if (m_inHullMode)
        m_manifold.cleanup(*m_contactMgr, constraintOwner);
    else
        hkpAgent3Stream::destroy(m_stream, m_dispatcher, m_contactMgr, constraintOwner);
    // This may destroy the agent, so no member may be touched after it.
    removeReference();
}

void hkpConvexListAgent::calcTrackStatistics(hkStatisticsCollector* collector)
{
    if (!m_inHullMode) hkpAgent3Stream::calcContentStatistics(m_stream, m_dispatcher, collector);
}

void hkpConvexListAgent::updateShapeCollectionFilter(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                                     const hkpCollisionInput& input,
                                                     hkpConstraintOwner& constraintOwner)
{
    // No piece has an agent in hull mode. A later switch starts the stream empty, so there is no
    // outdated child to correct here.
    if (m_inHullMode) return;
    hkpAgent3Stream::updateShapeCollectionFilter(m_stream, bodyA, bodyB, input, m_contactMgr,
                                                 constraintOwner);
}

void hkpConvexListAgent::invalidateTim(const hkpCollisionInput& input)
{
    // Only the current mode's stored times matter: switchToHullMode resets the hull's time and
    // switchToStreamMode initialises the stream.
    if (m_inHullMode)
        hkpPredGskfAgent::invalidateTim(input);
    else
        hkpAgent3Stream::invalidateTim(m_stream, input);
}

void hkpConvexListAgent::warpTime(hkReal oldTime, hkReal newTime, const hkpCollisionInput& input)
{
    if (m_inHullMode)
        hkpPredGskfAgent::warpTime(oldTime, newTime, input);
    else
        hkpAgent3Stream::warpTime(m_stream, oldTime, newTime, input);
}

void hkpConvexListAgent::removePoint(hkpContactPointId id)
{
    // In stream mode the manifold is empty, so the call does nothing; commitPotential and
    // createZombie follow the same rule.
    if (m_inHullMode) hkpPredGskfAgent::removePoint(id);
}

void hkpConvexListAgent::commitPotential(hkpContactPointId newId)
{
    if (m_inHullMode) hkpPredGskfAgent::commitPotential(newId);
}

void hkpConvexListAgent::createZombie(hkpContactPointId id)
{
    if (m_inHullMode) hkpPredGskfAgent::createZombie(id);
}

void hkpConvexListAgent::getPenetrations(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                         const hkpCollisionInput& input, hkpCdBodyPairCollector& collector)
{
    // Like the other two query slots this forwards to the static form, so the answer does not
    // depend on the agent's current mode.
    staticGetPenetrations(bodyA, bodyB, input, collector);
}

void hkpConvexListAgent::getClosestPoints(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                          const hkpCollisionInput& input, hkpCdPointCollector& collector)
{
    staticGetClosestPoints(bodyA, bodyB, input, collector);
}

void hkpConvexListAgent::linearCast(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                    const hkpLinearCastCollisionInput& input, hkpCdPointCollector& collector,
                                    hkpCdPointCollector* startCollector)
{
    staticLinearCast(bodyA, bodyB, input, collector, startCollector);
}

// Statics: the hull first, the pieces only where the hull cannot answer

void hkpConvexListAgent::staticGetPenetrations(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                               const hkpCollisionInput& input,
                                               hkpCdBodyPairCollector& collector)
{
    hkpAgentTimer timer("LtCvxList", "lt");
    timer.split("StcheckHull");
    hkpFlagCdBodyPairCollector hull;
    hkpGskBaseAgent::staticGetPenetrations(bodyA, bodyB, input, hull);
    // The pieces lie within the hull, so missing the hull means missing them all. The reverse does
    // not hold, as the hull also spans gaps between pieces, so a hit only permits the search
    // below.
    if (!hull.hasHit()) return;
    timer.split("Stchildren");
    // The collection agent takes the collection as its first body; here the list is B, hence the
    // mirrored form.
    hkpSymmetricAgent<hkpShapeCollectionAgent>::staticGetPenetrations(bodyA, bodyB, input, collector);
}

void hkpConvexListAgent::staticGetClosestPoints(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                                const hkpCollisionInput& input,
                                                hkpCdPointCollector& collector)
{
    hkpAgentTimer timer("LtCvxList", "lt");
    timer.split("StcheckHull");
    hkpFlagCdBodyPairCollector penetrating;
    hkpGskBaseAgent::staticGetPenetrations(bodyA, bodyB, input, penetrating);
    // An overlap with the hull tells nothing about the distance to the pieces, so in that case the
    // hull's closest point is not even asked for.
    if (!penetrating.hasHit())
    {
        hkpClosestCdPointCollector hull;
        hkpGskBaseAgent::staticGetClosestPoints(bodyA, bodyB, input, hull);
        if (!hull.hasHit()) return;
        // The comparison is strict: at a threshold of 0.05, a distance of 0.06 reports the hull's
        // point, while 0.05 goes on to the pieces.
        if (hull.getHitDistance() > s_hullDistanceThreshold)
        {
            // Far enough for the hull's point to stand for the pieces.
            hkpCdPoint point(bodyA, bodyB);
            // The point is built on the two bodies as passed in, so the caller sees the list
            // itself and not one of its pieces.
            point.m_contact = hull.getHit().m_contact;
            collector.addCdPoint(point);
            return;
        }
    }
    timer.split("Stchildren");
    hkpSymmetricAgent<hkpShapeCollectionAgent>::staticGetClosestPoints(bodyA, bodyB, input, collector);
}

void hkpConvexListAgent::staticLinearCast(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                          const hkpLinearCastCollisionInput& input,
                                          hkpCdPointCollector& castCollector,
                                          hkpCdPointCollector* startCollector)
{
    // The hull cast alone, with its own closest-point query; the pieces only when the hull is hit.
    hkpAgentTimer timer("LtCvsListAgent", "lt");
    timer.split("StcheckHull");
    hkpSimpleClosestContactCollector hullHit;
    {
        // A temporary agent without a contact manager, as a cast creates no contacts. The
        // qualified call below runs the iterative cast directly, and no start collector is passed
        // because only hit or miss matters here.
        hkpGskBaseAgent hull(bodyA, bodyB, nullptr);
        hull.hkpIterativeLinearCastAgent::linearCast(bodyA, bodyB, input, hullHit, nullptr);
    }
    // The hull's hit is dropped after this test. The pieces report their own, and may report none
    // where the cast enters a gap that the hull covers.
    if (!hullHit.hasHit()) return;
    timer.split("Stchild");
    hkpSymmetricAgent<hkpShapeCollectionAgent>::staticLinearCast(bodyA, bodyB, input, castCollector,
                                                                 startCollector);
}

// Creation

hkpCollisionAgent* hkpConvexListAgent::createAgent(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                                   const hkpCollisionInput& input, hkpContactMgr* mgr)
{
    // A pair without a contact manager never reaches the filter; it works on the pieces from the
    // start.
    if (!mgr) return hkpSymmetricAgent<hkpShapeCollectionAgent>::createAgent(bodyA, bodyB, input, mgr);
    switch (convexListAnswer(bodyB, bodyA, input))
    {
        case hkpConvexListFilter::TREAT_CONVEX_LIST_AS_NORMAL:
            return new hkpConvexListAgent(bodyA, bodyB, input, mgr);
        case hkpConvexListFilter::TREAT_CONVEX_LIST_AS_LIST:
            return hkpSymmetricAgent<hkpShapeCollectionAgent>::createAgent(bodyA, bodyB, input, mgr);
        case hkpConvexListFilter::TREAT_CONVEX_LIST_AS_CONVEX:
            // Plain GSK on the hull, with no later switch to the pieces.
            return hkpGskfAgent::createAgent(bodyA, bodyB, input, mgr);
        default:
            // An answer the filter does not define: the pair gets the agent that does nothing.
            return hkpNullAgent::getNullAgent();
    }
}

// Here the list is A, so the filter is asked about A and the collection agent is used unmirrored.
template<>
hkpCollisionAgent*
hkpSymmetricAgent<hkpConvexListAgent>::createAgent(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                                   const hkpCollisionInput& input, hkpContactMgr* mgr)
{
    if (!mgr) return hkpShapeCollectionAgent::createAgent(bodyA, bodyB, input, mgr);
    switch (convexListAnswer(bodyA, bodyB, input))
    {
        case hkpConvexListFilter::TREAT_CONVEX_LIST_AS_NORMAL:
            // The bodies are swapped because the agent's constructor expects the convex body first
            // and the list second.
            return new hkpSymmetricAgent<hkpConvexListAgent>(bodyB, bodyA, input, mgr);
        case hkpConvexListFilter::TREAT_CONVEX_LIST_AS_LIST:
            return hkpShapeCollectionAgent::createAgent(bodyA, bodyB, input, mgr);
        case hkpConvexListFilter::TREAT_CONVEX_LIST_AS_CONVEX:
            return hkpGskfAgent::createAgent(bodyA, bodyB, input, mgr);
        default:
            return hkpNullAgent::getNullAgent();
    }
}

hkpCollisionAgent* hkpConvexListAgent::createListListAgent(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                                           const hkpCollisionInput& input, hkpContactMgr* mgr)
{
    if (!mgr) return hkpShapeCollectionAgent::createAgent(bodyA, bodyB, input, mgr);
    switch (convexListAnswer(bodyA, bodyB, input))
    {
        case hkpConvexListFilter::TREAT_CONVEX_LIST_AS_NORMAL:
            // B takes the convex role and A the list role, so it is A's pieces that the stream
            // visits after a switch.
            return new hkpSymmetricAgent<hkpConvexListAgent>(bodyB, bodyA, input, mgr);
        case hkpConvexListFilter::TREAT_CONVEX_LIST_AS_LIST:
            return hkpShapeCollectionAgent::createAgent(bodyA, bodyB, input, mgr);
        // If B then answers NORMAL, the pair gets the switching agent over B's pieces; if B also
        // answers CONVEX, one GSK agent handles both hulls.
        case hkpConvexListFilter::TREAT_CONVEX_LIST_AS_CONVEX:
            // A runs as one convex shape: B's answer decides.
            return createAgent(bodyA, bodyB, input, mgr);
        default:
            return hkpNullAgent::getNullAgent();
    }
}

void hkpConvexListAgent::registerAgent(hkpCollisionDispatcher* dispatcher)
{
    hkpCollisionAgentFuncs f;
    f.m_createFunc = &hkpSymmetricAgent<hkpConvexListAgent>::createAgent;
    f.m_getPenetrationsFunc = &hkpSymmetricAgent<hkpConvexListAgent>::staticGetPenetrations;
    f.m_getClosestPointFunc = &hkpSymmetricAgent<hkpConvexListAgent>::staticGetClosestPoints;
    f.m_linearCastFunc = &hkpSymmetricAgent<hkpConvexListAgent>::staticLinearCast;
    // Tells the dispatcher that this entry's functions work with the bodies swapped; it must be
    // cleared again before the unmirrored pair is registered from the same struct.
    f.m_isFlipped = 1;
    f.m_isPredictive = 1;
    dispatcher->registerCollisionAgent(f, HK_SHAPE_CONVEX_LIST, HK_SHAPE_CONVEX);

    f.m_createFunc = &createAgent;
    f.m_getPenetrationsFunc = &staticGetPenetrations;
    f.m_getClosestPointFunc = &staticGetClosestPoints;
    f.m_linearCastFunc = &staticLinearCast;
    f.m_isFlipped = 0;
    dispatcher->registerCollisionAgent(f, HK_SHAPE_CONVEX, HK_SHAPE_CONVEX_LIST);

    // Only the creation function changes. The static queries stay those of the previous entry, so
    // for two lists they test the hulls first and then visit B's pieces.
    f.m_createFunc = &createListListAgent;
    dispatcher->registerCollisionAgent(f, HK_SHAPE_CONVEX_LIST, HK_SHAPE_CONVEX_LIST);
}
