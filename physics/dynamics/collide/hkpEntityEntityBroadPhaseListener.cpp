#include "physics/dynamics/collide/hkpEntityEntityBroadPhaseListener.h"

#include "physics/dispatch/hkpCollisionDispatcher.h"
#include "physics/dynamics/entity/hkpEntity.h"
#include "physics/dynamics/island/hkpWorldOperationUtil.h"
#include "physics/dynamics/world/hkpWorld.h"

namespace
{
hkpLinkedCollidable* collidableOf(hkpBroadPhaseHandle* handle)
{
    return static_cast<hkpLinkedCollidable*>(
        static_cast<hkpCollidable*>(static_cast<hkpTypedBroadPhaseHandle*>(handle)->getOwner()));
}
} // namespace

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
