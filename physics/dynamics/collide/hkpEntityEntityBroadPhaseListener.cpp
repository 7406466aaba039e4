#include "physics/dynamics/collide/hkpEntityEntityBroadPhaseListener.h"

#include "physics/constraint/contact/hkpSimpleContactConstraintData.h"
#include "physics/dispatch/hkpCollisionDispatcher.h"
#include "physics/dispatch/hkpCollisionInterface.h"
#include "physics/dynamics/collide/hkpDynamicsContactMgr.h"
#include "physics/dynamics/entity/hkpEntity.h"
#include "physics/dynamics/island/hkpWorldOperationUtil.h"
#include "physics/dynamics/world/hkpWorld.h"

#include <typeinfo>

namespace
{
hkpLinkedCollidable* collidableOf(hkpBroadPhaseHandle* handle)
{
    return static_cast<hkpLinkedCollidable*>(
        static_cast<hkpCollidable*>(static_cast<hkpTypedBroadPhaseHandle*>(handle)->getOwner()));
}

bool isEntityPair(const hkpBroadPhasePair& pair)
{
    return static_cast<const hkpTypedBroadPhaseHandle*>(pair.m_a)->getType() ==
               hkpTypedBroadPhaseHandle::BROAD_PHASE_ENTITY &&
           static_cast<const hkpTypedBroadPhaseHandle*>(pair.m_b)->getType() ==
               hkpTypedBroadPhaseHandle::BROAD_PHASE_ENTITY;
}

// What a pair's agent change reads of the two partner lists: findAgent scans the shorter one, and adding
// or removing an entry writes at the end of both. A long list (the ground's) is not read whole.
void prefetchEntries(const hkpLinkedCollidable* a, const hkpLinkedCollidable* b)
{
    constexpr int kEntryBytes = int(sizeof(hkpLinkedCollidable::CollisionEntry));
    constexpr int kMaxScannedBytes = 16 * 64;
    const hkArray<hkpLinkedCollidable::CollisionEntry>& entriesA = a->getCollisionEntries();
    const hkArray<hkpLinkedCollidable::CollisionEntry>& entriesB = b->getCollisionEntries();
    const bool scanA = entriesA.getSize() <= entriesB.getSize();
    const hkArray<hkpLinkedCollidable::CollisionEntry>& scanned = scanA ? entriesA : entriesB;
    const hkArray<hkpLinkedCollidable::CollisionEntry>& other = scanA ? entriesB : entriesA;
    const char* data = reinterpret_cast<const char*>(scanned.begin());
    int bytes = scanned.getSize() * kEntryBytes;
    if (bytes > kMaxScannedBytes) bytes = kMaxScannedBytes;
    for (int offset = 0; offset < bytes; offset += 64) __builtin_prefetch(data + offset);
    if (scanned.getSize() > 0) __builtin_prefetch(scanned.end() - 1);
    if (other.getSize() > 0) __builtin_prefetch(other.end() - 1);
}
} // namespace

void hkpEntityEntityBroadPhaseListener::prefetchPairs(const hkpBroadPhasePair* pairs, int numPairs, bool lost)
{
    // In chunks, so that what one stage finds is kept on the stack for the next.
    constexpr int kChunk = 32;
    for (int first = 0; first < numPairs; first += kChunk)
    {
        const hkpBroadPhasePair* chunk = pairs + first;
        const int n = numPairs - first < kChunk ? numPairs - first : kChunk;
        for (int i = 0; i < n; ++i)
        {
            __builtin_prefetch(chunk[i].m_a);
            __builtin_prefetch(chunk[i].m_b);
        }
        bool entityPair[kChunk];
        for (int i = 0; i < n; ++i)
        {
            entityPair[i] = isEntityPair(chunk[i]);
            if (!entityPair[i]) continue;
            // The collidable's partner list and its entity's island and motion type.
            for (int side = 0; side < 2; ++side)
            {
                const hkpLinkedCollidable* collidable = collidableOf(side == 0 ? chunk[i].m_a : chunk[i].m_b);
                __builtin_prefetch(&collidable->getCollisionEntries());
                hkpEntity* entity = static_cast<hkpEntity*>(hkpWorldObject::getWorldObject(collidable));
                __builtin_prefetch(entity);
                if (lost) continue;
                // A new agent's creation and first collide read the motion state and the velocities,
                // last written by whichever thread integrated the body.
                const char* motion = reinterpret_cast<const char*>(entity->getMotion());
                for (int offset = 32; offset < 256; offset += 64) __builtin_prefetch(motion + offset);
            }
        }
        for (int i = 0; i < n; ++i)
            if (entityPair[i]) prefetchEntries(collidableOf(chunk[i].m_a), collidableOf(chunk[i].m_b));
        if (!lost) continue;
        // A lost pair's agent, then its contact manager, then what the manager frees with itself.
        const hkpAgentEntry* agents[kChunk];
        for (int i = 0; i < n; ++i)
        {
            agents[i] = entityPair[i] ? hkpAgentTrack::findAgent(*collidableOf(chunk[i].m_a),
                                                                 *collidableOf(chunk[i].m_b))
                                      : HK_NULL;
            if (!agents[i]) continue;
            __builtin_prefetch(agents[i]);
            __builtin_prefetch(reinterpret_cast<const char*>(agents[i]) + 64);
        }
        for (int i = 0; i < n; ++i)
            if (agents[i] && agents[i]->m_contactMgr) __builtin_prefetch(agents[i]->m_contactMgr);
        const hkpSimpleConstraintContactMgr* managers[kChunk];
        for (int i = 0; i < n; ++i)
        {
            // The exact class only: a cheaper test than a cast through the hierarchy.
            const hkpContactMgr* mgr = agents[i] ? agents[i]->m_contactMgr : HK_NULL;
            managers[i] = mgr && typeid(*mgr) == typeid(hkpSimpleConstraintContactMgr)
                              ? static_cast<const hkpSimpleConstraintContactMgr*>(mgr)
                              : HK_NULL;
            if (!managers[i]) continue;
            __builtin_prefetch(managers[i]->m_constraint);
            __builtin_prefetch(managers[i]->m_contactData);
        }
        for (int i = 0; i < n; ++i)
            if (managers[i] && managers[i]->m_contactData)
                __builtin_prefetch(managers[i]->m_contactData->getAtom());
    }
}

void hkpEntityEntityBroadPhaseListener::addCollisionPair(hkpBroadPhasePair& pair)
{
    hkpLinkedCollidable* a = collidableOf(pair.m_a);
    hkpLinkedCollidable* b = collidableOf(pair.m_b);
    hkpProcessCollisionInput* input = m_world->m_collisionInput;
    const hkpCollisionDispatcher& dispatcher = *m_world->m_collisionDispatcher;
    const int quality = dispatcher.getCollisionQualityIndex(a->getQualityType(), b->getQualityType());
    // A combination without an entry in the quality table gets no agent.
    if (quality == 0) return;
    if (hkpAgentTrack::findAgent(*a, *b)) return;
    input->m_collisionQualityInfo = dispatcher.getCollisionQualityInfo(quality);
    hkpWorldOperationUtil::addAgent(m_world, a, b, *input);
}

void hkpEntityEntityBroadPhaseListener::removeCollisionPair(hkpBroadPhasePair& pair)
{
    hkpAgentEntry* entry = hkpAgentTrack::findAgent(*collidableOf(pair.m_a), *collidableOf(pair.m_b));
    if (entry) hkpWorldOperationUtil::removeAgent(m_world, entry);
}
