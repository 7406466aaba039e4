// Hands the broad phase's pairs that involve a phantom to the phantom's overlap bookkeeping, in both
// directions when both sides are phantoms.
#pragma once

#include "physics/base/object/hkReferencedObject.h"
#include "physics/collide/broadphase/hkpBroadPhaseListener.h"

class hkpPhantomBroadPhaseListener : public hkReferencedObject, public hkpBroadPhaseListener
{
public:
    void addPairs(hkpBroadPhasePair& pair) override;
    void removePairs(hkpBroadPhasePair& pair) override;
};

// Hands the broad phase's pairs that involve a border phantom to that phantom's overlap bookkeeping: each
// border phantom of a pair hears of the other object; a pair of two border phantoms is nothing.
class hkpBroadPhaseBorderListener : public hkReferencedObject, public hkpBroadPhaseListener
{
public:
    void addPairs(hkpBroadPhasePair& pair) override;
    void removePairs(hkpBroadPhasePair& pair) override;
};
