/*
 * Sweeps a collidable in a straight line through the world and reports hits to the caller's
 * collectors. linearCast stores the query in members, then sweeps the shape's bounding box through
 * the broad phase with this object as the receiver. addBroadPhaseHandle reads those members to
 * filter each candidate and run the exact cast for the shape pair. One object therefore cannot
 * serve two casts at once.
 */
#include "physics/dispatch/query/hkpWorldLinearCaster.h"

#include "physics/collide/agent/hkpCollidable.h"
#include "physics/collide/filter/hkpCollidableCollidableFilter.h"
#include "physics/collide/shape/hkpShape.h"
#include "physics/dispatch/hkpCollisionDispatcher.h"

void hkpWorldLinearCaster::linearCast(const hkpBroadPhase& broadPhase, const hkpCollidable* collidable,
                                      const hkpLinearCastInput& input,
                                      const hkpCollidableCollidableFilter* filter,
                                      const hkpCollisionInput& collisionInput, const void* inputLink,
                                      const hkpBroadPhaseAabbCache* aabbCache,
                                      hkpCdPointCollector& castCollector, hkpCdPointCollector* startCollector)
{
    if (!collidable || !collidable->getShape()) return;
    m_input = &input;
    m_filter = filter;
    m_castCollector = &castCollector;
    m_startCollector = startCollector;
    m_collidable = collidable;
    m_typeA = collidable->getShape()->getType();
    m_inputLink = inputLink;

    // This copy replaces the whole base part, so this cast's own path and tolerance go in
    // afterwards.
    static_cast<hkpCollisionInput&>(m_shapeInput) = collisionInput;
    hkVector4 path;
    path.setSub4(input.m_to, collidable->getTransform().getTranslation());
    // Clears whatever the w components left in the difference, as the path is a pure direction.
    path(3) = 0.0f;
    m_shapeInput.setPathAndTolerance(path, input.m_startPointTolerance);
    m_shapeInput.m_maxExtraPenetration = input.m_maxExtraPenetration;

    hkAabb aabb;
    collidable->getShape()->getAabb(collidable->getTransform(), input.m_startPointTolerance, aabb);
    hkpBroadPhase::BroadPhaseBoxCastInput request;
    // The box travels as centre and half extents: min 1 and max 3 give 2 and 1, and a path of 5
    // ends at 7.
    request.m_from.setAdd4(aabb.m_min, aabb.m_max);
    request.m_from.mul4(0.5f);
    request.m_halfExtents.setSub4(aabb.m_max, aabb.m_min);
    request.m_halfExtents.mul4(0.5f);
    request.m_to.setAdd4(request.m_from, path);
    request.m_aabbCacheInfo = aabbCache;
    broadPhase.castAabb(request, *this);
}

hkReal hkpWorldLinearCaster::addBroadPhaseHandle(const hkpBroadPhaseHandle* handle, int /*castIndex*/)
{
    const auto* typed = static_cast<const hkpTypedBroadPhaseHandle*>(handle);
    const auto* other = static_cast<const hkpCollidable*>(typed->getOwner());
    // A null filter accepts every pair.
    if (other->getShape() && other != m_collidable &&
        (!m_filter || m_filter->isCollisionEnabled(*m_collidable, *other)))
    {
        const hkpCollisionAgentFuncs& funcs =
            m_shapeInput.m_dispatcher->getCollisionAgentFuncs(m_typeA, other->getShape()->getType(), false);
        funcs.m_linearCastFunc(*m_collidable, *other, m_shapeInput, *m_castCollector, m_startCollector);
    }
    // Skipped candidates also return the current limit, so earlier hits keep bounding the sweep.
    return m_castCollector->getEarlyOutDistance();
}
