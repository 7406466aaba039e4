// Casts rays through a MOPP and into the primitives it reaches, nearer child first; every hit shortens the
// ray, so far branches are skipped. A ray whose box the code's key index expects to reach only a few keys
// is taken as a box query instead, and its keys are cast in the query's order: the closest hit is the same.
#pragma once

#include "physics/collide/mopp/hkpMoppCode.h"
#include "physics/collide/mopp/machine/hkpMoppPrimitiveCaster.h"

class hkpShape;
class hkpShapeContainer;
class hkpCdBody;
class hkpRayHitCollector;
struct hkpShapeRayCastInput;
struct hkpShapeRayCastOutput;

class hkpMoppLongRayVirtualMachine
{
public:
    // Walks the ray from -> to (local space of the code) up to the early-out fraction, handing each
    // primitive reached to the caster (every one the segment meets, and others near it); answers the
    // early-out fraction after the walk.
    static hkReal castRay(const hkpMoppCodeInfo& code, const hkVector4& from, const hkVector4& to,
                          hkReal earlyOutFraction, hkpMoppPrimitiveCaster& caster);

    // Casts into the container's children (keys one level below the output's current depth) and keeps the
    // closest hit in the output; true when anything was hit. collectionShape is what the ray's collection
    // filter is told.
    static hkBool castRay(const hkpShape* collectionShape, const hkpShapeContainer* container,
                          const hkpMoppCodeInfo& code, const hkpShapeRayCastInput& input,
                          hkpShapeRayCastOutput& output);
    // Reports every child hit to the collector, starting from its early-out fraction.
    static void castRayWithCollector(const hkpShape* collectionShape, const hkpShapeContainer* container,
                                     const hkpMoppCodeInfo& code, const hkpShapeRayCastInput& input,
                                     const hkpCdBody& body, hkpRayHitCollector& collector);

    // True when castRay takes the ray as a box query through the code's key index: the index is built for
    // the code, the early-out fraction lies in (0, 1], and the box of the segment up to it (answered,
    // widened by SEGMENT_SLACK) is expected to reach at most the index's m_shortRayKeys keys.
    static bool boxOfShortRay(const hkpMoppCodeInfo& code, const hkVector4& from, const hkVector4& to,
                              hkReal earlyOutFraction, hkVector4& boxMin, hkVector4& boxMax);

    static const char* const SOURCE_FILE;
    enum
    {
        CORRUPT_CODE_LINE = 546,
        // Keys a short ray's box query holds without the heap.
        SHORT_RAY_ROOM = 64
    };
    // Relative widening of a short ray's box (2^-20 of the end points' distances from the code's corner).
    // The box must hold every point of the exact segment up to the early-out, but its end is computed in
    // single precision (from + (to - from) * earlyOut: two roundings of up to half a unit in the last
    // place of the end's coordinates), while the query widens the box by one cell of the code's 24-bit
    // space only (extent / 2^24), finer than that unit (|x| / 2^23) wherever a coordinate's magnitude
    // exceeds half the code's extent. The suite passes with no slack: a triangle hit below the early-out
    // lies at or before the rounded end unless a float fits strictly between the two, which takes an
    // error above one unit. The slack is kept so that the box holds the segment without relying on that
    // argument about the roundings of the cast and of the end.
    static constexpr hkReal SEGMENT_SLACK = 9.5367431640625e-7f;
};
