// Wrappers that let an agent written for the pair (A, B) serve the pair (B, A): every query runs the
// wrapped agent with the bodies exchanged and flips what it reports.
#pragma once

#include <utility>

#include "physics/dispatch/hkpCdPointCollectors.h"
#include "physics/dispatch/hkpCollisionAgent.h"

// Flips the contact points appended since firstNew and, when the time of impact changed from oldToi, the
// impact record, so that both read as seen from the other body.
HK_FORCE_INLINE void hkpFlipProcessOutput(hkpProcessCollisionOutput& output, hkpProcessCdPoint* firstNew,
                                          hkReal oldToi)
{
    for (hkpProcessCdPoint* p = firstNew; p < output.m_firstFreeContactPoint; ++p)
        p->m_contact.setFlipped(p->m_contact);
    if (output.m_toi.m_time != oldToi)
    {
        hkVector4 n;
        n.setNeg4(output.m_toi.m_contactPoint.getNormal());
        output.m_toi.m_contactPoint.setSeparatingNormal(n, output.m_toi.m_contactPoint.getDistance());
        output.m_toi.m_gskCache.flip();
    }
}

// Flips everything but the linear cast, which stays X's own (agents of this family cast through the
// virtual getClosestPoints and so reach the exchanged version).
template<typename X>
class hkpSymmetricAgentLinearCast : public X
{
public:
    template<typename... Args>
    explicit hkpSymmetricAgentLinearCast(Args&&... args) : X(std::forward<Args>(args)...)
    {
    }

    void getPenetrations(const hkpCdBody& bodyA, const hkpCdBody& bodyB, const hkpCollisionInput& input,
                         hkpCdBodyPairCollector& collector) override
    {
        hkpSymmetricAgentFlipBodyCollector flip(collector);
        X::getPenetrations(bodyB, bodyA, input, flip);
    }
    void getClosestPoints(const hkpCdBody& bodyA, const hkpCdBody& bodyB, const hkpCollisionInput& input,
                          hkpCdPointCollector& collector) override
    {
        hkpSymmetricAgentFlipCollector flip(collector);
        X::getClosestPoints(bodyB, bodyA, input, flip);
    }
    void processCollision(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                          const hkpProcessCollisionInput& input, hkpProcessCollisionOutput& output) override
    {
        hkpProcessCdPoint* firstNew = output.m_firstFreeContactPoint;
        const hkReal oldToi = output.m_toi.m_time;
        X::processCollision(bodyB, bodyA, input, output);
        hkpFlipProcessOutput(output, firstNew, oldToi);
    }
    void updateShapeCollectionFilter(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                     const hkpCollisionInput& input,
                                     hkpConstraintOwner& constraintOwner) override
    {
        X::updateShapeCollectionFilter(bodyB, bodyA, input, constraintOwner);
    }

    static void staticGetPenetrations(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                      const hkpCollisionInput& input, hkpCdBodyPairCollector& collector)
    {
        hkpSymmetricAgentFlipBodyCollector flip(collector);
        X::staticGetPenetrations(bodyB, bodyA, input, flip);
    }
    static void staticGetClosestPoints(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                       const hkpCollisionInput& input, hkpCdPointCollector& collector)
    {
        hkpSymmetricAgentFlipCollector flip(collector);
        X::staticGetClosestPoints(bodyB, bodyA, input, flip);
    }
    // The wrapper around X's state for (bodyB, bodyA); X is constructed from (bodyA, bodyB, input, mgr).
    static hkpCollisionAgent* createAgent(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                          const hkpCollisionInput& input, hkpContactMgr* mgr)
    {
        return new hkpSymmetricAgentLinearCast<X>(bodyB, bodyA, input, mgr);
    }
};

// Adds the flipped linear cast: the path negated, hits carried back along the original path.
template<typename X>
class hkpSymmetricAgent : public hkpSymmetricAgentLinearCast<X>
{
public:
    template<typename... Args>
    explicit hkpSymmetricAgent(Args&&... args) : hkpSymmetricAgentLinearCast<X>(std::forward<Args>(args)...)
    {
    }

    void linearCast(const hkpCdBody& bodyA, const hkpCdBody& bodyB, const hkpLinearCastCollisionInput& input,
                    hkpCdPointCollector& collector, hkpCdPointCollector* startCollector) override
    {
        flippedCast(bodyA, bodyB, input, collector, startCollector,
                    [this](const hkpCdBody& a, const hkpCdBody& b, const hkpLinearCastCollisionInput& in,
                           hkpCdPointCollector& c, hkpCdPointCollector* s)
                    { X::linearCast(a, b, in, c, s); });
    }

    static void staticLinearCast(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                 const hkpLinearCastCollisionInput& input, hkpCdPointCollector& collector,
                                 hkpCdPointCollector* startCollector)
    {
        flippedCast(bodyA, bodyB, input, collector, startCollector,
                    [](const hkpCdBody& a, const hkpCdBody& b, const hkpLinearCastCollisionInput& in,
                       hkpCdPointCollector& c, hkpCdPointCollector* s)
                    { X::staticLinearCast(a, b, in, c, s); });
    }

    static hkpCollisionAgent* createAgent(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                          const hkpCollisionInput& input, hkpContactMgr* mgr)
    {
        return new hkpSymmetricAgent<X>(bodyB, bodyA, input, mgr);
    }
    // Further create functions of the mirrored pairs of an agent class that registers more than one pair;
    // only the classes that register them define them (explicit specialisations beside the class).
    static hkpCollisionAgent* createAgent2(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                           const hkpCollisionInput& input, hkpContactMgr* mgr);
    static hkpCollisionAgent* createAgent3(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                           const hkpCollisionInput& input, hkpContactMgr* mgr);

private:
    template<typename Cast>
    static void flippedCast(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                            const hkpLinearCastCollisionInput& input, hkpCdPointCollector& collector,
                            hkpCdPointCollector* startCollector, Cast cast)
    {
        hkpLinearCastCollisionInput flippedInput = input;
        flippedInput.m_path.setNeg4(input.m_path);
        hkpSymmetricAgentFlipCastCollector castFlip(input.m_path, collector);
        if (startCollector)
        {
            hkpSymmetricAgentFlipCastCollector startFlip(input.m_path, *startCollector);
            cast(bodyB, bodyA, flippedInput, castFlip, &startFlip);
        }
        else
        {
            cast(bodyB, bodyA, flippedInput, castFlip, nullptr);
        }
    }
};
