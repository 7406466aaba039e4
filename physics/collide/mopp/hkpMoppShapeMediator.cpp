/*
 * Supplies the MOPP compiler with the children of a shape container: a key walk fills one record
 * per child, and those records are then measured along the split directions. Both mediators share
 * the measuring loops; extent either projects the child on the spot or, for the cached mediator,
 * reads a table that prepare must have filled first. A record finds its row in that table through
 * m_index, which the cached listPrimitives writes. The build function at the end picks a mediator,
 * runs the compiler with it and drops it afterwards.
 */
#include "physics/collide/mopp/hkpMoppShapeMediator.h"

#include "physics/base/error/hkError.h"
#include "physics/collide/mopp/hkpMoppCompiler.h"
#include "physics/collide/shape/hkpShape.h"

#include <algorithm>

// The child count is read once and bounds every later walk and the cache size, so the container
// must keep its children while the mediator is in use. No reference is added here: the container
// has to outlive the mediator.
hkpMoppShapeMediator::hkpMoppShapeMediator(const hkpShapeContainer* container)
    : m_container(container), m_numChildShapes(container->getNumChildShapes())
{
}

// Writes at most m_numChildShapes records, even if the walk yields more keys. The answer is
// HK_INVALID_SHAPE_KEY when the keys ran out in time; with 5 children counted and a sixth key in
// the walk, that sixth key is answered instead.
hkUint32 hkpMoppShapeMediator::listPrimitives(hkpMoppCompilerPrimitive* records)
{
    int i = 0;
    hkpShapeKey key = m_container->getFirstKey();
    for (; key != HK_INVALID_SHAPE_KEY && i < m_numChildShapes; key = m_container->getNextKey(key), ++i)
    {
        records[i].m_primitiveKey = key;
        records[i].m_index = 0;
        records[i].m_extentMin = records[i].m_extentMax = 0.0f;
    }
    return key;
}

void hkpMoppShapeMediator::extent(const hkpMoppCompilerPrimitive& record, const hkVector4& direction,
                                  int directionIndex, hkReal& lo, hkReal& hi)
{
    if (isCached())
    {
        cachedExtent(record, directionIndex, lo, hi);
        return;
    }
    hkpShapeContainer::ShapeBuffer buffer;
    const hkpShape* child = m_container->getChildShape(record.m_primitiveKey, buffer);
    hkVector4 negative;
    negative.setNeg4(direction);
    // The largest projection on the reversed direction, negated, is the smallest on the direction
    // itself: a child spanning 2 to 5 along x projects to at most -2 on -x, which gives lo = 2 and
    // hi = 5.
    lo = -child->getMaximumProjection(negative);
    hi = child->getMaximumProjection(direction);
}

void hkpMoppShapeMediator::measureAlong(const hkVector4& direction, int directionIndex,
                                        hkpMoppCompilerPrimitive* records, int count, hkReal& outMin,
                                        hkReal& outMax)
{
    // Starting inverted lets the first primitive set both ends; with a count of 0 the range stays
    // inverted, minimum above maximum.
    outMin = HK_REAL_MAX;
    outMax = -HK_REAL_MAX;
    for (int i = 0; i < count; ++i)
    {
        extent(records[i], direction, directionIndex, records[i].m_extentMin, records[i].m_extentMax);
        outMin = std::min(outMin, records[i].m_extentMin);
        outMax = std::max(outMax, records[i].m_extentMax);
    }
}

void hkpMoppShapeMediator::rangeAlong(const hkVector4& direction, int directionIndex,
                                      const hkpMoppCompilerPrimitive* records, int count, hkReal& outMin,
                                      hkReal& outMax)
{
    outMin = HK_REAL_MAX;
    outMax = -HK_REAL_MAX;
    for (int i = 0; i < count; ++i)
    {
        // Locals take the extents, so the records keep what measureAlong last stored in them.
        hkReal lo, hi;
        extent(records[i], direction, directionIndex, lo, hi);
        outMin = std::min(outMin, lo);
        outMax = std::max(outMax, hi);
    }
}

int hkpMoppShapeMediator::primitiveProperties(const hkpMoppCompilerPrimitive& record, hkUint32* out)
{
    out[0] = record.m_index;
    return 1;
}

void hkpMoppCachedShapeMediator::prepare(const hkVector4* directions, int count)
{
    m_numDirections = count;
    m_cache.setSize(2 * count * m_numChildShapes);
    hkpShapeContainer::ShapeBuffer buffer;
    int i = 0;
    // This is the same walk, with the same bound, as in listPrimitives, so row i here belongs to
    // record i there.
    for (hkpShapeKey key = m_container->getFirstKey(); key != HK_INVALID_SHAPE_KEY && i < m_numChildShapes;
         key = m_container->getNextKey(key), ++i)
    {
        const hkpShape* child = m_container->getChildShape(key, buffer);
        hkReal* entry = &m_cache[2 * count * i];
        for (int d = 0; d < count; ++d)
        {
            hkVector4 negative;
            negative.setNeg4(directions[d]);
            entry[2 * d] = -child->getMaximumProjection(negative);
            entry[2 * d + 1] = child->getMaximumProjection(directions[d]);
        }
    }
}

hkUint32 hkpMoppCachedShapeMediator::listPrimitives(hkpMoppCompilerPrimitive* records)
{
    const hkUint32 end = hkpMoppShapeMediator::listPrimitives(records);
    // The base walk has just set every m_index to 0, so the row numbers must be written after it.
    for (int i = 0; i < m_numChildShapes; ++i) records[i].m_index = hkUint32(i);
    return end;
}

int hkpMoppCachedShapeMediator::primitiveProperties(const hkpMoppCompilerPrimitive&, hkUint32* out)
{
    // The row number in m_index serves the cache only; 0 is written so that the property equals
    // what the uncached mediator gives.
    out[0] = 0;
    return 1;
}

void hkpMoppCachedShapeMediator::cachedExtent(const hkpMoppCompilerPrimitive& record, int directionIndex,
                                              hkReal& lo, hkReal& hi)
{
    const int entry = int(record.m_index);
    // A record or direction without an entry gets the widest extent, which leaves out no part of
    // the primitive.
    if (entry >= m_numChildShapes || directionIndex < 0 || directionIndex >= m_numDirections)
    {
        lo = -HK_REAL_MAX;
        hi = HK_REAL_MAX;
        return;
    }
    // With 3 directions, row 2 and direction 1 give 2 * (3 * 2 + 1) = 14 for the minimum and 15
    // for the maximum, where prepare put them.
    lo = m_cache[2 * (m_numDirections * entry + directionIndex)];
    hi = m_cache[2 * (m_numDirections * entry + directionIndex) + 1];
}

hkpMoppCode* hkpMoppUtility::buildMoppCodeWithMediator(const hkpShapeContainer* container,
                                                       const hkpMoppCompilerSettings& settings)
{
    hkpMoppShapeMediator* mediator = settings.useCachedMediator ? new hkpMoppCachedShapeMediator(container)
                                                                : new hkpMoppShapeMediator(container);
    if (!mediator) return nullptr;
    const hkpMoppBuildInput input(settings);
    // The build's callers expect this warning to be quiet while the code is compiled.
    hkError* error = hkError::getInstancePtr();
    // The previous state is remembered and put back after the build, whether or not code came out,
    // so a warning the caller had already disabled stays disabled.
    const hkBool wasEnabled = error ? error->isEnabled(hkpMoppCompiler::BUILD_WARNING_ID) : hkBool(false);
    if (error) error->setEnabled(hkpMoppCompiler::BUILD_WARNING_ID, false);
    hkpMoppCode* code = hkpMoppCompiler::buildMoppCode(input, mediator);
    if (error) error->setEnabled(hkpMoppCompiler::BUILD_WARNING_ID, wasEnabled);
    mediator->removeReference();
    return code;
}
