/*
 * Casts a shape against a MOPP tree by sweeping A's bounding box through the tree in B's frame and
 * running the exact cast on the children the sweep reaches. staticLinearCast prepares the box and
 * the path; ChildCaster filters each key, finds the cast for the child's shape type and hands the
 * collector's early-out back to the sweep. Penetration and closest-point queries stay with
 * hkpBvTreeAgent. registerAgent covers a MOPP on either side and the pair of two MOPPs, for which
 * createAgent compares code sizes.
 */
#include "physics/dispatch/agents/hkpMoppAgent.h"

#include "physics/collide/mopp/hkpMoppBvTreeShape.h"
#include "physics/collide/mopp/machine/hkpMoppAabbCastVirtualMachine.h"
#include "physics/collide/shape/hkpShapeContainer.h"
#include "physics/dispatch/agent3/hkpShapeCollectionFilterAccess.h"
#include "physics/dispatch/agents/hkpAgentTimer.h"
#include "physics/dispatch/hkpCollisionDispatcher.h"

namespace
{
// The size of a MOPP body's code; 0 for a tree of the MOPP type that holds no code.
int codeSizeOf(const hkpCdBody& body)
{
    const hkMoppBvTreeShapeBase* mopp = dynamic_cast<const hkMoppBvTreeShapeBase*>(body.getShape());
    const hkpMoppCode* code = mopp ? mopp->getMoppCode() : nullptr;
    // A size of 0 lets createAgent compare bodies without code like the others.
    return code ? code->getCodeSize() : 0;
}

// Casts A against each child the sweep reaches; the cast collector's early-out cuts the sweep short.
class ChildCaster : public hkpMoppPrimitiveCaster
{
public:
    ChildCaster(const hkpCdBody& bodyA, const hkpCdBody& bodyB, const hkpShapeContainer& container,
                const hkpLinearCastCollisionInput& input, hkpCdPointCollector& castCollector,
                hkpCdPointCollector* startCollector)
        : m_bodyA(bodyA), m_bodyB(bodyB), m_container(container), m_input(input),
          m_castCollector(castCollector), m_startCollector(startCollector)
    {
    }

    hkReal castPrimitive(hkUint32 key, hkReal earlyOutFraction) override
    {
        // A filtered child leaves the sweep's limit unchanged, so the search goes on as if the
        // child were not there.
        if (m_input.m_filter &&
            !m_input.m_filter->isCollisionEnabled(m_input, m_bodyA, m_bodyB, m_container, key))
            return earlyOutFraction;
        // The child shape may be built in this buffer, so child is valid only during this call.
        hkpShapeContainer::ShapeBuffer buffer;
        const hkpCdBody child(&m_bodyB, m_container.getChildShape(key, buffer), key);
        const hkpCollisionAgentFuncs& f = m_input.m_dispatcher->getCollisionAgentFuncs(
            m_bodyA.getShape()->getType(), child.getShape()->getType(), false);
        if (f.m_linearCastFunc)
            f.m_linearCastFunc(m_bodyA, child, m_input, m_castCollector, m_startCollector);
        // The limit can only shrink: with 0.8 passed in and a collector now at 0.3, the sweep goes
        // on with 0.3 and can skip whatever lies beyond it.
        return hkMath::min2(earlyOutFraction, m_castCollector.getEarlyOutDistance());
    }

private:
    const hkpCdBody& m_bodyA;
    const hkpCdBody& m_bodyB;
    const hkpShapeContainer& m_container;
    const hkpLinearCastCollisionInput& m_input;
    hkpCdPointCollector& m_castCollector;
    hkpCdPointCollector* m_startCollector;
};
} // namespace

void hkpMoppAgent::staticLinearCast(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                    const hkpLinearCastCollisionInput& input,
                                    hkpCdPointCollector& castCollector, hkpCdPointCollector* startCollector)
{
    hkpAgentTimer timer("TtMopp");
    const hkMoppBvTreeShapeBase* mopp = dynamic_cast<const hkMoppBvTreeShapeBase*>(bodyB.getShape());
    if (!mopp)
    {
        // A tree of the MOPP type without code: the swept-box query serves it.
        hkpBvTreeAgent::staticLinearCast(bodyA, bodyB, input, castCollector, startCollector);
        return;
    }
    const hkpShapeContainer* container = mopp->getContainer();
    if (!container) return;

    // The tree is stored in B's space, so A's box and the path are both brought there. The path is
    // a direction and takes only the rotation.
    hkTransform bTa;
    bTa.setMulInverseMul(bodyB.getTransform(), bodyA.getTransform());
    hkAabb aabb;
    bodyA.getShape()->getAabb(bTa, input.m_tolerance, aabb);
    hkVector4 path;
    path.setRotatedInverseDir(bodyB.getTransform().getRotation(), input.m_path);
    path.zeroW();

    hkVector4 from, to, halfExtents;
    // The sweep takes a centre and half extents. A box from -1 to 3 on one axis has centre 1 and
    // half extent 2, which a tolerance of 0.1 widens to 2.1 below.
    from.setInterpolate4(aabb.m_min, aabb.m_max, 0.5f);
    to.setAdd4(from, path);
    halfExtents.setSub4(aabb.m_max, aabb.m_min);
    halfExtents.mul4(0.5f);
    // The box already carries the tolerance; the sweep widens it once more.
    hkVector4 tolerance;
    tolerance.setAll(input.m_tolerance);
    halfExtents.add4(tolerance);

    ChildCaster caster(bodyA, bodyB, *container, input, castCollector, startCollector);
    // Fraction 1 is the end of the path, so a larger collector distance is capped there; a
    // collector that already holds a nearer hit shortens the sweep from the start.
    const hkReal earlyOut = hkMath::min2(1.0f, castCollector.getEarlyOutDistance());
    hkpMoppAabbCastVirtualMachine::aabbCast(mopp->getCodeInfo(), from, to, halfExtents, earlyOut, caster);
}

template<>
hkpCollisionAgent*
hkpSymmetricAgent<hkpMoppAgent>::createAgent(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                             const hkpCollisionInput& input, hkpContactMgr* mgr)
{
    const int sizeA = codeSizeOf(bodyA);
    const int sizeB = codeSizeOf(bodyB);
    // The plain agent takes B as the tree, so it is used when B has more code, such as 900 against
    // 200. Equal sizes, two bodies without code included, take the symmetric agent.
    if (sizeA >= sizeB) return new hkpSymmetricAgent<hkpMoppAgent>(bodyB, bodyA, input, mgr);
    return new hkpMoppAgent(bodyA, bodyB, input, mgr);
}

void hkpMoppAgent::registerAgent(hkpCollisionDispatcher* dispatcher)
{
    hkpCollisionAgentFuncs f;
    f.m_createFunc = &hkpSymmetricAgent<hkpBvTreeAgent>::createAgent;
    f.m_getPenetrationsFunc = &hkpSymmetricAgent<hkpBvTreeAgent>::staticGetPenetrations;
    f.m_getClosestPointFunc = &hkpSymmetricAgent<hkpBvTreeAgent>::staticGetClosestPoints;
    // The MOPP is body A in this pairing, while staticLinearCast expects it as B, hence the
    // symmetric form and the flipped flag.
    f.m_linearCastFunc = &hkpSymmetricAgent<hkpMoppAgent>::staticLinearCast;
    f.m_isFlipped = 1;
    f.m_isPredictive = 0;
    dispatcher->registerCollisionAgent(f, HK_SHAPE_MOPP, HK_SHAPE_ALL);

    f.m_createFunc = &hkpBvTreeAgent::createAgent;
    f.m_getPenetrationsFunc = &hkpBvTreeAgent::staticGetPenetrations;
    f.m_getClosestPointFunc = &hkpBvTreeAgent::staticGetClosestPoints;
    f.m_linearCastFunc = &hkpMoppAgent::staticLinearCast;
    f.m_isFlipped = 0;
    dispatcher->registerCollisionAgent(f, HK_SHAPE_ALL, HK_SHAPE_MOPP);

    // Two MOPPs match both registrations above, so the pair gets an entry of its own. It reuses f:
    // the queries, the cast and the unflipped setting carry over from the second registration, and
    // only creation and the predictive flag change.
    f.m_createFunc = &hkpSymmetricAgent<hkpMoppAgent>::createAgent;
    f.m_isPredictive = 1;
    dispatcher->registerCollisionAgent(f, HK_SHAPE_MOPP, HK_SHAPE_MOPP);
}
