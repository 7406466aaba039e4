/*
 * Casts a ray through a MOPP by one of two routes: a box query through the key index when few keys
 * are expected, otherwise the shared sweep walk with a box of no size. Both routes hand keys to a
 * caster, and the fraction it returns limits the rest of the cast. The two casters here turn a key
 * into a child shape and cast into it, one keeping its result in a ray output, the other reporting
 * to a collector. The public overloads build the matching caster on the stack and start from the
 * fraction already held by the output or collector.
 */
#include "physics/collide/mopp/machine/hkpMoppLongRayVirtualMachine.h"

#include "physics/collide/filter/hkpRayShapeCollectionFilter.h"
#include "physics/collide/mopp/machine/hkpMoppObbVirtualMachine.h"
#include "physics/collide/mopp/machine/hkpMoppSweepWalk.h"
#include "physics/collide/shape/hkpRayHitCollector.h"
#include "physics/collide/shape/hkpShape.h"
#include "physics/collide/shape/hkpShapeContainer.h"
#include "physics/collide/shape/hkpShapeRayCastInput.h"

#include <limits>

namespace
{
// Keeps the result in the caller's output, whose m_hitFraction serves as both the starting limit
// and the limit after each child. It holds references only, so the input and output must outlive
// the cast.
class OutputCaster : public hkpMoppPrimitiveCaster
{
public:
    OutputCaster(const hkpShape* shape, const hkpShapeContainer* container, const hkpShapeRayCastInput& input,
                 hkpShapeRayCastOutput& output)
        : m_shape(shape), m_container(container), m_input(input), m_output(output)
    {
    }
    hkReal castPrimitive(hkUint32 key, hkReal earlyOut) override
    {
        const hkpRayShapeCollectionFilter* filter = m_input.m_rayShapeCollectionFilter;
        // A filtered child returns the limit it was given, so the cast goes on as if the key had
        // not been reached.
        if (filter && !filter->isCollisionEnabled(m_input, *m_shape, *m_container, key)) return earlyOut;
        hkpShapeContainer::ShapeBuffer buffer;
        const hkpShape* child = m_container->getChildShape(key, buffer);
        // The child writes its own keys one level deeper. The level must be restored before
        // setKey, so that this key lands on the container's level, and restored on a miss too, or
        // the next child would start too deep.
        m_output.changeLevel(1);
        const hkBool hit = child->castRay(m_input, m_output);
        m_output.changeLevel(-1);
        if (hit)
        {
            // The flag is only ever set, so a later child that misses does not undo an earlier
            // hit.
            m_hit = true;
            m_output.setKey(key);
        }
        return m_output.m_hitFraction;
    }
    const hkpShape* m_shape;
    const hkpShapeContainer* m_container;
    const hkpShapeRayCastInput& m_input;
    hkpShapeRayCastOutput& m_output;
    bool m_hit = false;
};

// Leaves the outcome to the collector, whose m_earlyOutHitFraction is read back after each child.
// A collector that does not lower it keeps the ray at full length and so is offered the farther
// children as well.
class CollectorCaster : public hkpMoppPrimitiveCaster
{
public:
    CollectorCaster(const hkpShape* shape, const hkpShapeContainer* container,
                    const hkpShapeRayCastInput& input, const hkpCdBody& body, hkpRayHitCollector& collector)
        : m_shape(shape), m_container(container), m_input(input), m_body(body), m_collector(collector)
    {
    }
    hkReal castPrimitive(hkUint32 key, hkReal earlyOut) override
    {
        const hkpRayShapeCollectionFilter* filter = m_input.m_rayShapeCollectionFilter;
        if (filter && !filter->isCollisionEnabled(m_input, *m_shape, *m_container, key)) return earlyOut;
        hkpShapeContainer::ShapeBuffer buffer;
        const hkpShape* child = m_container->getChildShape(key, buffer);
        // Links the child and its key to the parent body, so the collector can tell which child
        // was hit. It lives only for this call, so a pointer to it must not be kept.
        hkpCdBody childBody(&m_body, child, key);
        child->castRayWithCollector(m_input, childBody, m_collector);
        return m_collector.m_earlyOutHitFraction;
    }
    const hkpShape* m_shape;
    const hkpShapeContainer* m_container;
    const hkpShapeRayCastInput& m_input;
    const hkpCdBody& m_body;
    hkpRayHitCollector& m_collector;
};
} // namespace

const char* const hkpMoppLongRayVirtualMachine::SOURCE_FILE =
    ".\\Collide\\Mopp\\Machine\\hkpMoppLongRayVirtualMachine";

// Answers false at the first condition that fails, which sends the ray to the walk; the box may
// then be unset or half used, so callers should read it only after true.
bool hkpMoppLongRayVirtualMachine::boxOfShortRay(const hkpMoppCodeInfo& code, const hkVector4& from,
                                                 const hkVector4& to, hkReal earlyOutFraction,
                                                 hkVector4& boxMin, hkVector4& boxMax)
{
    const hkpMoppKeyIndex* index = code.m_keyIndex;
    // The index must match this very code data and size. The density test is negated so that a
    // not-a-number value fails along with zero and negative ones.
    if (!index || !index->isFor(code.m_data, code.m_size) || !(index->m_keyDensity > 0.0f)) return false;
    // Zero, fractions above 1 and not-a-number all fail this negated test and go to the walk.
    if (!(earlyOutFraction > 0.0f && earlyOutFraction <= 1.0f)) return false;
    hkVector4 direction;
    direction.setSub4(to, from);
    hkVector4 end;
    end.setAddMul4(from, direction, earlyOutFraction);
    // Wider than the rounding of the end point and of the hits the caster finds along the segment.
    hkVector4 a;
    // The slack is taken per axis from both distances to the code's corner: end points 100 and 300
    // away along x give 400 * 2^-20, about 0.0004, on each side of the box.
    a.setSub4(from, code.m_offset);
    a.setAbs4(a);
    hkVector4 b;
    b.setSub4(to, code.m_offset);
    b.setAbs4(b);
    hkVector4 slack;
    slack.setAdd4(a, b);
    slack.mul4(SEGMENT_SLACK);
    boxMin.setMin4(from, end);
    boxMin.sub4(slack);
    boxMax.setMax4(from, end);
    boxMax.add4(slack);
    // The estimate takes corners relative to the code's offset and scaled by its fourth lane,
    // while the box answered to the caller stays in local space.
    hkVector4 lo;
    lo.setSub4(boxMin, code.m_offset);
    lo.mul4(code.m_offset(3));
    hkVector4 hi;
    hi.setSub4(boxMax, code.m_offset);
    hi.mul4(code.m_offset(3));
    const hkReal l[3] = {lo(0), lo(1), lo(2)};
    const hkReal h[3] = {hi(0), hi(1), hi(2)};
    // Infinite and not-a-number end points are the walk's (it casts nothing for them).
    for (int k = 0; k < 3; ++k)
        if (!(h[k] - l[k] <= std::numeric_limits<hkReal>::max())) return false;
    return index->estimateKeys(l, h) <= index->m_shortRayKeys;
}

hkReal hkpMoppLongRayVirtualMachine::castRay(const hkpMoppCodeInfo& code, const hkVector4& from,
                                             const hkVector4& to, hkReal earlyOutFraction,
                                             hkpMoppPrimitiveCaster& caster)
{
    // A ray whose box reaches only a few keys is cheaper as a box query through the key index: every
    // primitive the segment reaches lies in its box. The query leaves out the keys whose bounds the segment
    // misses (most of a slanted segment's box is empty of it); the caster sees the rest in the query's
    // order.
    hkVector4 boxMin;
    hkVector4 boxMax;
    if (boxOfShortRay(code, from, to, earlyOutFraction, boxMin, boxMax))
    {
        // The key count was only an estimate, so the query may find more than SHORT_RAY_ROOM keys;
        // the array then grows onto the heap.
        hkInplaceArray<hkUint32, SHORT_RAY_ROOM> keys;
        hkpMoppObbVirtualMachine::queryAabbAlongSegment(code, boxMin, boxMax, from, to, earlyOutFraction,
                                                        keys);
        // Each cast gets the limit returned by the one before: starting at 1.0, a hit at 0.4 makes
        // the next key be cast with 0.4. The keys were gathered for the starting fraction and are
        // not culled again after a hit.
        hkReal earlyOut = earlyOutFraction;
        // A hit at the start leaves nothing closer to find.
        for (int i = 0; i < keys.getSize() && earlyOut > 0.0f; ++i)
            earlyOut = caster.castPrimitive(keys[i], earlyOut);
        return earlyOut;
    }
    hkpMoppMachineUtil::SweepInput input;
    input.from = from;
    input.to = to;
    // Zero half extents shrink the swept box to a point, which makes the sweep a ray.
    input.halfExtents.setZero4();
    input.earlyOutFraction = earlyOutFraction;
    return hkpMoppMachineUtil::sweepWalk(code, input, caster, SOURCE_FILE, CORRUPT_CODE_LINE);
}

hkBool hkpMoppLongRayVirtualMachine::castRay(const hkpShape* collectionShape,
                                             const hkpShapeContainer* container, const hkpMoppCodeInfo& code,
                                             const hkpShapeRayCastInput& input, hkpShapeRayCastOutput& output)
{
    OutputCaster caster(collectionShape, container, input, output);
    // The returned fraction is not needed, since the output already holds it; only the caster
    // knows whether any child was hit.
    castRay(code, input.m_from, input.m_to, output.m_hitFraction, caster);
    return caster.m_hit;
}

void hkpMoppLongRayVirtualMachine::castRayWithCollector(const hkpShape* collectionShape,
                                                        const hkpShapeContainer* container,
                                                        const hkpMoppCodeInfo& code,
                                                        const hkpShapeRayCastInput& input,
                                                        const hkpCdBody& body, hkpRayHitCollector& collector)
{
    CollectorCaster caster(collectionShape, container, input, body, collector);
    // Nothing is answered here: hits reach the caller through the collector alone.
    castRay(code, input.m_from, input.m_to, collector.m_earlyOutHitFraction, caster);
}
