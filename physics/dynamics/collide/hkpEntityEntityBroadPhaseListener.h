// Creates an agent (with its contact manager) for every new overlapping pair of entities the broad phase
// reports, and destroys it when the pair is lost.
#pragma once

#include "physics/base/object/hkReferencedObject.h"
#include "physics/collide/broadphase/hkpBroadPhaseListener.h"

class hkpWorld;

class hkpEntityEntityBroadPhaseListener : public hkReferencedObject, public hkpBroadPhaseListener
{
public:
    explicit hkpEntityEntityBroadPhaseListener(hkpWorld* world) : m_world(world) {}
    void addPairs(hkpBroadPhasePair& pair) override { addCollisionPair(pair); }
    void removePairs(hkpBroadPhasePair& pair) override { removeCollisionPair(pair); }
    void addCollisionPair(hkpBroadPhasePair& pair);
    void removeCollisionPair(hkpBroadPhasePair& pair);

    hkpWorld* m_world;
};
