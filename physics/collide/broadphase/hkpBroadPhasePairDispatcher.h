// Sends each broad-phase pair to the listener for its combination of owner kinds (the handles' broad-phase
// types), after the world has cancelled the pairs that were both added and removed in one update and after
// the collision filter has agreed to each new pair.
#pragma once

#include "physics/base/container/hkArray.h"
#include "physics/collide/broadphase/hkpBroadPhaseHandle.h"
#include "physics/collide/broadphase/hkpBroadPhaseListener.h"
#include "physics/collide/filter/hkpNullBroadPhaseListener.h"

class hkpCollidableCollidableFilter;

class hkpBroadPhasePairDispatcher : public hkReferencedObject
{
public:
    enum
    {
        MAX_TYPES = hkpTypedBroadPhaseHandle::BROAD_PHASE_MAX_TYPES,
        // From this many pairs on both sides the duplicate removal hashes instead of searching.
        HASH_THRESHOLD = 32
    };

    // Every cell starts at the embedded null listener.
    hkpBroadPhasePairDispatcher();
    ~hkpBroadPhasePairDispatcher() override;

    // Installs a listener for pairs whose first handle has typeA and second typeB (not owned).
    void setListener(int typeA, int typeB, hkpBroadPhaseListener* listener);
    hkpBroadPhaseListener* getListener(int typeA, int typeB) const { return m_listeners[typeA][typeB]; }
    hkpBroadPhaseListener* getNullListener() { return &m_nullListener; }

    // Dispatches each new pair the filter enables, in order.
    void addPairs(hkpBroadPhasePair* pairs, int numPairs, const hkpCollidableCollidableFilter* filter) const;
    void removePairs(hkpBroadPhasePair* pairs, int numPairs) const;

    // Collapses repeated new pairs onto their first entry and cancels each removed pair against one
    // occurrence count of the same pair among the new ones (either order of the handles); both lists keep
    // their order. The searching path (small lists) and the hashing path give the same lists.
    static void removeDuplicates(hkArray<hkpBroadPhasePair>& newPairs, hkArray<hkpBroadPhasePair>& delPairs);
    // The two paths, for tests: each gives the result of removeDuplicates.
    static void removeDuplicatesLinear(hkArray<hkpBroadPhasePair>& newPairs,
                                       hkArray<hkpBroadPhasePair>& delPairs);
    static void removeDuplicatesHashed(hkArray<hkpBroadPhasePair>& newPairs,
                                       hkArray<hkpBroadPhasePair>& delPairs);

    hkpBroadPhaseListener* m_listeners[MAX_TYPES][MAX_TYPES];
    hkpNullBroadPhaseListener m_nullListener;

private:
    hkpBroadPhaseListener* listenerFor(const hkpBroadPhasePair& pair) const;
};
