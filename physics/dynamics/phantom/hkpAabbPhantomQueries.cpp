// Ray and linear casts restricted to what overlaps a box phantom, and the phantom's copy.
#include "physics/base/monitor/hkMonitorTimer.h"
#include "physics/collide/agent/hkpCollidable.h"
#include "physics/collide/filter/hkpCollisionFilter.h"
#include "physics/collide/shape/hkpRayHitCollector.h"
#include "physics/collide/shape/hkpShape.h"
#include "physics/collide/shape/hkpShapeRayCastInput.h"
#include "physics/dispatch/hkpCollisionAgent.h"
#include "physics/dispatch/hkpCollisionDispatcher.h"
#include "physics/dispatch/query/hkpWorldRayCastInput.h"
#include "physics/dynamics/phantom/hkpPhantom.h"
#include "physics/dynamics/world/hkpWorld.h"

namespace
{
// The ray in the collidable's frame, with the filter parts of the world ray.
void toLocal(const hkpCollidable& collidable, const hkpWorldRayCastInput& ray, hkpShapeRayCastInput& local)
{
    const hkTransform& t = collidable.getTransform();
    // Subtracting the translation and then turning by the inverse rotation takes a world point
    // into the body's frame. With an unrotated body at (10,0,0), a ray from (7,0,0) to (13,0,0)
    // becomes (-3,0,0) to (3,0,0). Lengths are kept, so a hit fraction found on the local ray
    // holds for the world ray too.
    hkVector4 d;
    d.setSub4(ray.m_from, t.getTranslation());
    local.m_from.setRotatedInverseDir(t.getRotation(), d);
    // The subtraction runs over all four lanes, so whatever the inputs carried in w is cleared
    // here.
    local.m_from(3) = 0.0f;
    d.setSub4(ray.m_to, t.getTranslation());
    local.m_to.setRotatedInverseDir(t.getRotation(), d);
    local.m_to(3) = 0.0f;
}

// Null means no filtering inside shape collections: the ray did not ask for it, the phantom is in
// no world, or the world has no filter.
const hkpRayShapeCollectionFilter* collectionFilterFor(const hkpPhantom& phantom,
                                                       const hkpWorldRayCastInput& ray)
{
    const hkpWorld* world = static_cast<const hkpWorld*>(phantom.getWorld());
    if (!ray.m_enableShapeCollectionFilter || !world || !world->m_collisionFilter) return nullptr;
    return world->m_collisionFilter;
}
} // namespace

void hkpAabbPhantom::castRay(const hkpWorldRayCastInput& input, hkpRayHitCollector& collector) const
{
    hkMonitorTimer timer("TtrcPhantom");
    hkpShapeRayCastInput local;
    local.m_filterInfo = input.m_filterInfo;
    local.m_rayShapeCollectionFilter = collectionFilterFor(*this, input);
    // One local input serves the whole loop: the filter parts were set once above, and toLocal
    // rewrites only the two end points for each collidable.
    for (const hkpCollidable* collidable : m_overlappingCollidables)
    {
        if (!collidable->getShape()) continue;
        toLocal(*collidable, input, local);
        collidable->getShape()->castRayWithCollector(local, *collidable, collector);
    }
}

// All shapes write into the same output, so a later shape sees the hit already found. The result
// is right only as long as a shape's castRay returns true just when it has replaced that hit;
// hitCollidable then names the body that the stored normal belongs to.
void hkpAabbPhantom::castRay(const hkpWorldRayCastInput& input, hkpWorldRayCastOutput& output) const
{
    hkMonitorTimer timer("TtrcPhantom");
    hkpShapeRayCastInput local;
    local.m_filterInfo = input.m_filterInfo;
    local.m_rayShapeCollectionFilter = collectionFilterFor(*this, input);
    const hkpCollidable* hitCollidable = nullptr;
    for (const hkpCollidable* collidable : m_overlappingCollidables)
    {
        if (!collidable->getShape()) continue;
        toLocal(*collidable, input, local);
        if (collidable->getShape()->castRay(local, output)) hitCollidable = collidable;
    }
    // The normal is still in the frame of the body that was hit, so it is turned once, after the
    // loop, with that body's rotation. With no hit, the normal and root collidable are not touched
    // here.
    if (hitCollidable)
    {
        hkVector4 n;
        n.setRotatedDir(hitCollidable->getTransform().getRotation(), output.m_normal);
        n(3) = 0.0f;
        output.m_normal = n;
        output.m_rootCollidable = hitCollidable;
    }
}

void hkpAabbPhantom::linearCast(const hkpCollidable* collidable, const hkpLinearCastInput& input,
                                hkpCdPointCollector& castCollector, hkpCdPointCollector* startCollector) const
{
    hkMonitorTimer timer("TthkpAabbPhantom::linearCast");
    const hkpWorld* world = static_cast<const hkpWorld*>(getWorld());
    // The dispatcher, filter and collision input all come from the world, so a phantom outside a
    // world reports nothing to either collector.
    if (!world || !collidable || !collidable->getShape() || !world->getCollisionInput()) return;
    hkpLinearCastCollisionInput castInput;
    // Only the base part is assigned, as a copy of the world's input; the path and tolerance set
    // below stay local to this cast.
    static_cast<hkpCollisionInput&>(castInput) = *world->getCollisionInput();
    hkVector4 path;
    // The target is a position for the collidable's origin, while the cast wants a displacement:
    // from (1,0,0) to (4,0,0) gives the path (3,0,0).
    path.setSub4(input.m_to, collidable->getTransform().getTranslation());
    castInput.setPathAndTolerance(path, input.m_startPointTolerance);
    castInput.m_maxExtraPenetration = input.m_maxExtraPenetration;
    const hkpCollidableCollidableFilter* filter = world->m_collisionFilter;
    const hkpCollisionDispatcher* dispatcher = world->m_collisionDispatcher;
    for (const hkpCollidable* other : m_overlappingCollidables)
    {
        // The cast body may itself lie in the phantom's box and must not be cast against itself.
        if (other == collidable || !other->getShape()) continue;
        if (filter && !filter->isCollisionEnabled(*collidable, *other)) continue;
        const hkpCollisionAgentFuncs& funcs = dispatcher->getCollisionAgentFuncs(
            collidable->getShape()->getType(), other->getShape()->getType(), false);
        // Shape type pairs without a linear cast function are passed over without a report.
        if (funcs.m_linearCastFunc)
            funcs.m_linearCastFunc(*collidable, *other, castInput, castCollector, startCollector);
    }
}

hkpAabbPhantom* hkpAabbPhantom::clone() const
{
    hkpAabbPhantom* copy =
        new hkpAabbPhantom(m_aabb, getCollidable()->getBroadPhaseHandle()->getCollisionFilterInfo());
    // The class's operator new is noexcept, so a failed allocation gives null here rather than an
    // exception.
    if (!copy) return nullptr;
    // The listener pointers are copied, so both phantoms report to the same listener objects. The
    // overlap list is not copied; the new phantom starts with an empty one.
    copy->m_overlapListeners = m_overlapListeners;
    copy->m_phantomListeners = m_phantomListeners;
    copy->copyPropertiesFrom(this);
    copy->m_name = m_name;
    copy->m_userData = m_userData;
    return copy;
}
