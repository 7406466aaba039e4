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

    // Fetches into the cache what handling the pairs reads: the handles, the collidables' partner lists
    // and, for lost pairs, the agents those lists name. Each stage runs over all pairs before the next,
    // so that the misses of many pairs overlap instead of each pair waiting on its own chain of them.
    // Changes nothing.
    static void prefetchPairs(const hkpBroadPhasePair* pairs, int numPairs, bool lost);

    hkpWorld* m_world;
};
