// The walk shared by the ray and box-cast machines: a segment (optionally carrying a box's half extents)
// through the tree, nearer child first, with the segment kept as a fraction interval in the root's node
// space. Planes map exactly to root coordinates (whole numbers times powers of two), so the walk loses no
// precision to rescales.
#pragma once

#include "physics/collide/mopp/machine/hkpMoppMachineUtil.h"
#include "physics/collide/mopp/machine/hkpMoppPrimitiveCaster.h"

namespace hkpMoppMachineUtil
{
struct SweepInput
{
    hkVector4 from;        // local space
    hkVector4 to;          // local space
    hkVector4 halfExtents; // local space; zero for a ray
    hkReal earlyOutFraction;
};

// Walks the code; answers the early-out fraction at the end. Reports damaged code once (file, line).
hkReal sweepWalk(const hkpMoppCodeInfo& code, const SweepInput& input, hkpMoppPrimitiveCaster& caster,
                 const char* file, int line);
} // namespace hkpMoppMachineUtil
