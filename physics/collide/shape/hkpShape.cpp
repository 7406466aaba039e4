/*
 * Holds the base behaviour that shapes share: the leaf ray cast into a collector, queries derived
 * from the virtual getAabb and getContainer, a scoped timer, and the warnings behind checkSize and
 * checkPoint. The warnings only report; they leave the value alone.
 */
#include "physics/collide/shape/hkpShape.h"

#include "physics/base/error/hkMessageHook.h"

void hkpShape::castRayWithCollector(const hkpShapeRayCastInput& input, const hkpCdBody& body,
                                    hkpRayHitCollector& collector) const
{
    hkpShapeRayCastOutput output;
    output.m_hitFraction = collector.m_earlyOutHitFraction;
    // A miss returns before the collector is touched, so addRayHit sees hits only.
    if (!castRay(input, output)) return;
    hkVector4 normal;
    // The normal is a direction, so only the rotation applies, not the translation.
    normal.setRotatedDir(body.getTransform().rotation, output.m_normal);
    normal.zeroW();
    output.m_normal = normal;
    collector.addRayHit(body, output);
}

void hkpShape::getCentreOfLocalAabb(hkVector4& out) const
{
    hkAabb aabb;
    getAabb(hkTransform::getIdentity(), 0.0f, aabb);
    aabb.getCenter(out);
}

int hkpShape::getNumChildShapesOfRoot() const
{
    // The type decides first: a shape of another type answers 0 even if it has a container.
    if (m_type != HK_SHAPE_LIST && m_type != HK_SHAPE_COLLECTION) return 0;
    const hkpShapeContainer* container = getContainer();
    return container ? container->getNumChildShapes() : 0;
}

#include "physics/base/monitor/hkMonitorStream.h"
#include "physics/collide/shape/hkpShapeStatistics.h"

hkpShapeTimer::hkpShapeTimer(const char* name)
{
    hkMonitorStream::timerBegin(name);
}

hkpShapeTimer::~hkpShapeTimer()
{
    // Closes the timer begun in the constructor, so the timed span is the object's scope.
    hkMonitorStream::timerEnd("Et");
}

void hkpShape::reportInvalidSize(const char* shapeName, const char* what, hkReal size)
{
    hkMessageHook::sendf(hkMessageHook::MESSAGE_WARNING, INVALID_SIZE_ID, __FILE__, __LINE__,
                         "%s: %s %g is negative or not a finite number; the shape keeps it", shapeName, what,
                         double(size));
}

void hkpShape::reportNotFinitePoint(const char* shapeName, const char* what, const hkVector4& point)
{
    hkMessageHook::sendf(hkMessageHook::MESSAGE_WARNING, NOT_FINITE_POINT_ID, __FILE__, __LINE__,
                         "%s: %s (%g, %g, %g) is not finite; the shape keeps it", shapeName, what,
                         double(point(0)), double(point(1)), double(point(2)));
}
