#include "physics/collide/mopp/machine/hkpMoppLongRayVirtualMachine.h"

#include "physics/collide/filter/hkpRayShapeCollectionFilter.h"
#include "physics/collide/mopp/machine/hkpMoppSweepWalk.h"
#include "physics/collide/shape/hkpRayHitCollector.h"
#include "physics/collide/shape/hkpShape.h"
#include "physics/collide/shape/hkpShapeContainer.h"
#include "physics/collide/shape/hkpShapeRayCastInput.h"

namespace
{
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
        if (filter && !filter->isCollisionEnabled(m_input, *m_shape, *m_container, key)) return earlyOut;
        hkpShapeContainer::ShapeBuffer buffer;
        const hkpShape* child = m_container->getChildShape(key, buffer);
        m_output.changeLevel(1);
        const hkBool hit = child->castRay(m_input, m_output);
        m_output.changeLevel(-1);
        if (hit)
        {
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

hkReal hkpMoppLongRayVirtualMachine::castRay(const hkpMoppCodeInfo& code, const hkVector4& from,
                                             const hkVector4& to, hkReal earlyOutFraction,
                                             hkpMoppPrimitiveCaster& caster)
{
    hkpMoppMachineUtil::SweepInput input;
    input.from = from;
    input.to = to;
    input.halfExtents.setZero4();
    input.earlyOutFraction = earlyOutFraction;
    return hkpMoppMachineUtil::sweepWalk(code, input, caster, SOURCE_FILE, CORRUPT_CODE_LINE);
}

hkBool hkpMoppLongRayVirtualMachine::castRay(const hkpShape* collectionShape,
                                             const hkpShapeContainer* container, const hkpMoppCodeInfo& code,
                                             const hkpShapeRayCastInput& input, hkpShapeRayCastOutput& output)
{
    OutputCaster caster(collectionShape, container, input, output);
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
    castRay(code, input.m_from, input.m_to, collector.m_earlyOutHitFraction, caster);
}
