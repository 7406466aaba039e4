#include "physics/collide/mopp/machine/hkpMoppLongRayVirtualMachine.h"

#include "physics/collide/mopp/machine/hkpMoppSweepWalk.h"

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
