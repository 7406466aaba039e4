// Casts rays through a MOPP and into the primitives it reaches, nearer child first; every hit shortens the
// ray, so far branches are skipped.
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
    // primitive reached to the caster; answers the early-out fraction after the walk.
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

    static const char* const SOURCE_FILE;
    enum
    {
        CORRUPT_CODE_LINE = 546
    };
};
