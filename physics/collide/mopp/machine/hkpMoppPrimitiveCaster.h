// What the ray and box-cast walkers call for each primitive they reach.
#pragma once

#include "physics/base/hkBaseTypes.h"

class hkpMoppPrimitiveCaster
{
public:
    virtual ~hkpMoppPrimitiveCaster() = default;
    // Casts against the primitive of the key; answers the early-out fraction after it (the given fraction
    // when nothing closer was hit). The walker skips every branch that starts beyond that fraction.
    virtual hkReal castPrimitive(hkUint32 key, hkReal earlyOutFraction) = 0;
};
