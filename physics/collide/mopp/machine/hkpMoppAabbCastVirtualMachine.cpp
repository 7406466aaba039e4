/*
 * Packs the path, half extents and early-out fraction into one SweepInput and leaves the traversal
 * to sweepWalk, which the long-ray machine also uses with zero half extents; the fraction that
 * sweepWalk answers is returned unchanged.
 */
#include "physics/collide/mopp/machine/hkpMoppAabbCastVirtualMachine.h"

#include "physics/collide/mopp/machine/hkpMoppSweepWalk.h"

const char* const hkpMoppAabbCastVirtualMachine::SOURCE_FILE =
    ".\\Collide\\Mopp\\Machine\\hkpMoppAabbCastVirtualMachine";

hkReal hkpMoppAabbCastVirtualMachine::aabbCast(const hkpMoppCodeInfo& code, const hkVector4& from,
                                               const hkVector4& to, const hkVector4& halfExtents,
                                               hkReal earlyOutFraction, hkpMoppPrimitiveCaster& caster)
{
    hkpMoppMachineUtil::SweepInput input;
    input.from = from;
    input.to = to;
    input.halfExtents = halfExtents;
    input.earlyOutFraction = earlyOutFraction;
    return hkpMoppMachineUtil::sweepWalk(code, input, caster, SOURCE_FILE, CORRUPT_CODE_LINE);
}
