// Immediate solves of single contact points against the bodies' motions: the bounce of a fast new contact
// point before the Jacobians are built, its pre-solve callback, and the time-of-impact response.
#pragma once

#include "physics/constraint/contact/hkpSimpleConstraintContactSolver.h"
#include "physics/constraint/contact/hkpSimpleContactConstraintData.h"
#include "physics/constraint/instance/hkpConstraintInternal.h"
#include "physics/constraint/solver/hkpVelocityAccumulator.h"

class hkpMotion;

// What the pre-solve callback reports to the world: the contact-point callbacks of new points and the
// impulse-limit breaches of immediate bounces. The world implements it.
class hkpContactPointCallbackSink
{
public:
    virtual ~hkpContactPointCallbackSink() = default;
    virtual void fireContactPointCallback(hkpSimpleContactConstraintData* data, hkContactPoint& point,
                                          hkpContactPointProperties& properties, hkReal approachVelocity) = 0;
    virtual void fireContactImpulseLimitBreached(hkpSimpleContactConstraintData* data, hkContactPoint& point,
                                                 hkpContactPointProperties& properties) = 0;
};

namespace hkpContactImpulseUtil
{
// Solves one point at once from the two accumulators (built, before the solve) and writes the new
// velocities into them and into the motions that are not fixed (a null motion is not written).
// Answers the normal impulse.
hkReal applyContactImpulses(const hkpSimpleContactConstraintData& data, const hkContactPoint& point,
                            hkpSimpleContactInput& input, hkpVelocityAccumulator& accA,
                            hkpVelocityAccumulator& accB, hkpMotion* motionA, hkpMotion* motionB);

// The callback of a contact constraint's new points (flag 1), first to last; the record's contact
// request bit is cleared afterwards. stepTime is the build's time value, minBounceSpeed the world's
// smallest approach speed that bounces at once.
void preSolveContactCallback(hkpSimpleContactConstraintData& data, hkpConstraintInternal& record,
                             hkReal stepTime, hkReal minBounceSpeed, hkpVelocityAccumulator& accA,
                             hkpVelocityAccumulator& accB, hkpMotion* motionA, hkpMotion* motionB,
                             hkpContactPointCallbackSink* sink);

struct ToiResponse
{
    hkReal m_normalImpulse;
    hkReal m_relativeNormalVelocities[2]; // A sweeping against B's new velocity, A's new against B sweeping
};

// The time-of-impact response of one contact point between two motions at the given time.
void toiCollisionResponse(const hkContactPoint& point, hkReal toi, hkpSimpleContactInput& input,
                          hkpMotion& motionA, hkpMotion& motionB, const hkpSimpleContactConstraintData* data,
                          ToiResponse& out);
} // namespace hkpContactImpulseUtil
