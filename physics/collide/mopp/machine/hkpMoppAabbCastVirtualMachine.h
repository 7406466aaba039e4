// Sweeps a box along a path through a MOPP and hands every primitive the swept box may touch to a caster,
// nearer child first; the caster's early-out fraction cuts the sweep short.
#pragma once

#include "physics/collide/mopp/hkpMoppCode.h"
#include "physics/collide/mopp/machine/hkpMoppPrimitiveCaster.h"

class hkpMoppAabbCastVirtualMachine
{
public:
    // The box of the given half extents moves with its centre from -> to (local space of the code).
    static hkReal aabbCast(const hkpMoppCodeInfo& code, const hkVector4& from, const hkVector4& to,
                           const hkVector4& halfExtents, hkReal earlyOutFraction,
                           hkpMoppPrimitiveCaster& caster);

    static const char* const SOURCE_FILE;
    enum
    {
        CORRUPT_CODE_LINE = 506
    };
};
