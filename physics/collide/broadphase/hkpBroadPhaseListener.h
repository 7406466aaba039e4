// Receives the pairs of one combination of owner kinds from the typed pair dispatcher, one pair per call.
#pragma once

#include "physics/collide/broadphase/hkpBroadPhaseHandle.h"

class hkpBroadPhaseListener
{
public:
    virtual ~hkpBroadPhaseListener() = default;
    virtual void addPairs(hkpBroadPhasePair& pair) = 0;
    virtual void removePairs(hkpBroadPhasePair& pair) = 0;
};
