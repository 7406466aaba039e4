// Casts rays through a MOPP and into the primitives it reaches, nearer child first; every hit shortens the
// ray, so far branches are skipped.
#pragma once

#include "physics/collide/mopp/hkpMoppCode.h"
#include "physics/collide/mopp/machine/hkpMoppPrimitiveCaster.h"

class hkpMoppLongRayVirtualMachine
{
public:
    // Walks the ray from -> to (local space of the code) up to the early-out fraction, handing each
    // primitive reached to the caster; answers the early-out fraction after the walk.
    static hkReal castRay(const hkpMoppCodeInfo& code, const hkVector4& from, const hkVector4& to,
                          hkReal earlyOutFraction, hkpMoppPrimitiveCaster& caster);

    static const char* const SOURCE_FILE;
    enum
    {
        CORRUPT_CODE_LINE = 546
    };
};
