// A collidable that knows its collision partners: the agent track keeps, for every pair the collidable
// takes part in, the pair's agent entry and the other collidable.
#pragma once

#include "physics/base/container/hkArray.h"
#include "physics/collide/agent/hkpCollidable.h"

struct hkpAgentEntry;

class hkpLinkedCollidable : public hkpCollidable
{
public:
    struct CollisionEntry
    {
        hkpAgentEntry* m_agentEntry;
        hkpLinkedCollidable* m_partner;
    };

    using hkpCollidable::hkpCollidable;
    // A copy has no partners of its own: the entries belong to the original's pairs.
    hkpLinkedCollidable(const hkpLinkedCollidable& other) : hkpCollidable(other) {}

    HK_FORCE_INLINE hkArray<CollisionEntry>& getCollisionEntries() { return m_collisionEntries; }
    HK_FORCE_INLINE const hkArray<CollisionEntry>& getCollisionEntries() const { return m_collisionEntries; }

    // The entry and partner arrays of every pair stay consistent with the entries' own indices
    // (hkpAgentEntry::m_indexInA / m_indexInB); only the agent track changes them.
    hkArray<CollisionEntry> m_collisionEntries;
};
