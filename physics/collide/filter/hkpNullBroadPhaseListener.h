// The listener of the pair dispatcher's unused cells: it ignores every pair.
#pragma once

#include "physics/base/object/hkReferencedObject.h"
#include "physics/collide/broadphase/hkpBroadPhaseListener.h"

class hkpNullBroadPhaseListener : public hkReferencedObject, public hkpBroadPhaseListener
{
public:
    void addPairs(hkpBroadPhasePair&) override {}
    void removePairs(hkpBroadPhasePair&) override {}
};
