// The world's spatial questions: closest points and penetrations of one collidable against the broad
// phase's candidates, ray casts and linear casts. None of them changes the world or takes its lock.
#include "physics/dynamics/world/hkpWorld.h"

#include "physics/base/monitor/hkMonitorTimer.h"
#include "physics/collide/agent/hkpCdBodyPairCollector.h"
#include "physics/collide/agent/hkpCdPointCollector.h"
#include "physics/collide/agent/hkpCollidable.h"
#include "physics/collide/broadphase/hkpBroadPhase.h"
#include "physics/collide/filter/hkpCollisionFilter.h"
#include "physics/collide/shape/hkpShape.h"
#include "physics/collide/util/hkAabb.h"
#include "physics/dispatch/hkpCollisionAgent.h"
#include "physics/dispatch/hkpCollisionDispatcher.h"
#include "physics/dispatch/query/hkpWorldLinearCaster.h"
#include "physics/dispatch/query/hkpWorldRayCaster.h"

namespace
{
// Candidates kept before the pair list spills to the heap.
enum
{
    INLINE_CANDIDATES = 128
};

// Calls visit(candidate) for every collidable (other than the query's own) whose broad-phase box
// overlaps the query's box and which the filter lets collide with it and which has a shape. The list
// timer marks the broad phase's part and the agents' part.
template<typename Visit>
void forEachCandidate(const hkpWorld& world, const hkpCollidable* collidable, const hkpCollisionInput& input,
                      const hkMonitorTimer& timer, Visit visit)
{
    // Without a shape there is no box to query and no type for choosing an agent, so the query
    // ends with nothing reported and neither timer split made.
    if (!collidable || !collidable->getShape() || !world.getBroadPhase()) return;
    timer.split("Stbroadphase");
    hkAabb aabb;
    // The query's own tolerance grows the box, less half of the world's. With 0.1 for both, the
    // box is asked for with 0.1 - 0.05 = 0.05; with a query tolerance of 0 the value is -0.05. The
    // world's collision input has to exist by now, since it is read here.
    const hkReal tolerance = input.getTolerance() - 0.5f * world.getCollisionInput()->getTolerance();
    collidable->getShape()->getAabb(collidable->getTransform(), tolerance, aabb);

    hkInplaceArray<hkpBroadPhasePair, INLINE_CANDIDATES> pairs;
    world.getBroadPhase()->querySingleAabb(aabb, pairs);
    timer.split("Stnarrowphase");

    const hkpCollidableCollidableFilter* filter = world.m_collisionFilter;
    // Candidates are visited from the last pair to the first, which is the order in which a
    // collector sees their results.
    for (int i = pairs.getSize() - 1; i >= 0; --i)
    {
        // Both casts are unchecked: they rely on the handles in this broad phase being typed ones
        // whose owner is a collidable.
        const auto* handle = static_cast<const hkpTypedBroadPhaseHandle*>(pairs[i].m_b);
        const auto* candidate = static_cast<const hkpCollidable*>(handle->getOwner());
        // A collidable that is itself in the broad phase overlaps its own box and would otherwise
        // be tested against itself.
        if (candidate == collidable) continue;
        // With no filter set, every pair passes. The query's collidable goes first and the
        // candidate second.
        if (filter && !filter->isCollisionEnabled(*collidable, *candidate)) continue;
        // The visitors read the candidate's shape type without a test of their own, so a shapeless
        // one has to stop here.
        if (!candidate->getShape()) continue;
        visit(*candidate);
    }
}
} // namespace

void hkpWorld::getClosestPoints(const hkpCollidable* collidable, const hkpCollisionInput& input,
                                hkpCdPointCollector& collector)
{
    hkMonitorTimer timer("LthkpWorld::getClosestPoints", "lt");
    // A dispatcher in the input takes precedence over the world's, so one query can use other
    // agents without touching the world.
    const hkpCollisionDispatcher* dispatcher =
        input.m_dispatcher ? input.m_dispatcher : m_collisionDispatcher;
    forEachCandidate(*this, collidable, input, timer,
                     [&](const hkpCollidable& candidate)
                     {
                         // The function table depends on the order of the two types. The query's
                         // shape comes first here and its collidable first in the call below, and
                         // the two must agree.
                         const hkpCollisionAgentFuncs& funcs = dispatcher->getCollisionAgentFuncs(
                             collidable->getShape()->getType(), candidate.getShape()->getType(), false);
                         // A pair of shape types without a closest-point function is passed over
                         // silently and adds nothing to the collector.
                         if (funcs.m_getClosestPointFunc)
                             funcs.m_getClosestPointFunc(*collidable, candidate, input, collector);
                     });
}

void hkpWorld::getPenetrations(const hkpCollidable* collidable, const hkpCollisionInput& input,
                               hkpCdBodyPairCollector& collector)
{
    hkMonitorTimer timer("LthkpWorld::getPenetrations", "lt");
    const hkpCollisionDispatcher* dispatcher =
        input.m_dispatcher ? input.m_dispatcher : m_collisionDispatcher;
    forEachCandidate(*this, collidable, input, timer,
                     [&](const hkpCollidable& candidate)
                     {
                         const hkpCollisionAgentFuncs& funcs = dispatcher->getCollisionAgentFuncs(
                             collidable->getShape()->getType(), candidate.getShape()->getType(), false);
                         // The visitor returns nothing, so the collector cannot end the search
                         // early: the remaining candidates are still run after a first penetration
                         // is found.
                         if (funcs.m_getPenetrationsFunc)
                             funcs.m_getPenetrationsFunc(*collidable, candidate, input, collector);
                     });
}

void hkpWorld::castRay(const hkpWorldRayCastInput& input, hkpRayHitCollector& collector) const
{
    // Without a broad phase the collector is never called, which looks to the caller like a ray
    // that hit nothing.
    if (!m_broadPhase) return;
    hkpWorldRayCaster caster;
    caster.castRay(*m_broadPhase, input, m_collisionFilter, collector);
}

void hkpWorld::castRay(const hkpWorldRayCastInput& input, hkpWorldRayCastOutput& output) const
{
    // The output is not touched on this path, so it keeps whatever the caller had in it.
    if (!m_broadPhase) return;
    hkpSimpleWorldRayCaster caster;
    caster.castRay(*m_broadPhase, input, m_collisionFilter, output);
}

void hkpWorld::linearCast(const hkpCollidable* collidable, const hkpLinearCastInput& input,
                          hkpCdPointCollector& castCollector, hkpCdPointCollector* startCollector)
{
    // The collision input is needed too, because the caster takes it by reference and its config
    // is read from it.
    if (!m_broadPhase || !m_collisionInput) return;
    hkpWorldLinearCaster caster;
    // Picks the filter's collidable-against-collidable interface; the ray casts hand over the same
    // filter object through its ray side.
    const hkpCollidableCollidableFilter* filter = m_collisionFilter;
    caster.linearCast(*m_broadPhase, collidable, input, filter, *m_collisionInput, m_collisionInput->m_config,
                      nullptr, castCollector, startCollector);
}
