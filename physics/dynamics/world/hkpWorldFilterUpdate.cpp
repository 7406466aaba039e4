// Bringing agents and phantom overlaps into line with the collision filter after it changed: per entity,
// per phantom or for the whole world, and installing a new filter.
#include "physics/dynamics/world/hkpWorld.h"

#include "physics/base/monitor/hkMonitorTimer.h"
#include "physics/collide/agent/hkpLinkedCollidable.h"
#include "physics/collide/broadphase/hkpBroadPhase.h"
#include "physics/collide/broadphase/hkpBroadPhasePairDispatcher.h"
#include "physics/collide/filter/hkpNullCollisionFilter.h"
#include "physics/dispatch/hkpCollisionDispatcher.h"
#include "physics/dynamics/entity/hkpEntity.h"
#include "physics/dynamics/island/hkpWorldOperationUtil.h"
#include "physics/dynamics/phantom/hkpPhantom.h"
#include "physics/dynamics/world/hkpSimulationIsland.h"
#include "physics/dynamics/world/hkpWorldFilterModes.h"

#include <initializer_list>

namespace
{
enum
{
    INLINE_PAIRS = 128
};

// A border counts as a phantom here, so phantomOf casts its owner to hkpPhantom just as it does
// for a plain phantom.
bool isPhantomType(int type)
{
    return type == hkpTypedBroadPhaseHandle::BROAD_PHASE_PHANTOM ||
           type == hkpTypedBroadPhaseHandle::BROAD_PHASE_BORDER;
}

hkpCollidable* collidableOf(const hkpBroadPhaseHandle* handle)
{
    return static_cast<hkpCollidable*>(static_cast<const hkpTypedBroadPhaseHandle*>(handle)->getOwner());
}

// Gives null when the handle's type is neither phantom nor border; callers use that null to tell
// bodies from phantoms.
hkpPhantom* phantomOf(const hkpCollidable* collidable)
{
    if (!isPhantomType(collidable->getBroadPhaseHandle()->getType())) return nullptr;
    return static_cast<hkpPhantom*>(hkpWorldObject::getWorldObject(collidable));
}

// The owner is cast to hkpEntity without a check, so the collidable must belong to an entity,
// never to a phantom.
bool isFixedEntity(const hkpLinkedCollidable& collidable)
{
    return static_cast<const hkpEntity*>(collidable.getOwner())->isFixed();
}

// Whether the pair may keep (or get) an agent: the filter enables it and the quality table has an entry.
// Two fixed bodies have no entry, yet keep an agent they have: such an agent belongs to a body that was
// made fixed while it touched a fixed body, and holds the contacts it had there until it is let go (it
// is not processed while both stay fixed). Without them the body's first step after it was let go would
// be solved without the bodies it rests on.
bool agentWanted(const hkpWorld& world, const hkpLinkedCollidable& a, const hkpLinkedCollidable& b)
{
    // The pointer to the base interface picks the isCollisionEnabled that takes two collidables. A
    // null filter enables every pair.
    const hkpCollidableCollidableFilter* filter = world.m_collisionFilter;
    if (filter && !filter->isCollisionEnabled(a, b)) return false;
    // Asked after the filter, so a pair of fixed bodies still loses its agent when the filter
    // disables it.
    if (isFixedEntity(a) && isFixedEntity(b)) return true;
    // Index 0 is the table's "no entry"; any other index lets the pair have an agent.
    return world.m_collisionDispatcher->getCollisionQualityIndex(a.getQualityType(), b.getQualityType()) != 0;
}

// Only raises a flag. The agent just removed may have been the last link between two groups of
// bodies in the island. The fixed island is never marked, and a null island is ignored.
void requestSplit(hkpSimulationIsland* island)
{
    if (island && !island->isFixedIsland()) island->m_splitRequested = 1;
}

// The meaning of first and second depends on the type: entity mode and collection mode for an
// entity, collection mode and 0 for a phantom, world mode and collection mode for the world, where
// object is ignored. Each is cut to 8 bits, so a mode must lie in 0 to 255.
void queueFilterOperation(hkpWorld* world, int type, hkReferencedObject* object, int first, int second)
{
    hkpWorldOperation::BaseOperation op;
    op.m_type = hkUint8(type);
    if (type == hkpWorldOperation::UPDATE_FILTER_WORLD)
    {
        op.m_worldModes[0] = hkUint8(first);
        op.m_worldModes[1] = hkUint8(second);
    }
    else
    {
        op.m_object = object;
        op.m_bytes[0] = hkUint8(first);
        op.m_bytes[1] = hkUint8(second);
    }
    world->queueOperation(op);
}
} // namespace

// Brings both sides of the pair into line: if other is a phantom too, its list gains or loses this
// phantom as well. Each list is asked first whether it already holds the collidable, so repeating
// the call for the same pair, from either side, changes nothing. The filter is the one passed in,
// and null enables the pair.
void hkpWorld::updatePhantomOverlap(hkpPhantom* phantom, const hkpCollidable* other,
                                    const hkpCollisionFilter* filter)
{
    if (!phantom || !other) return;
    hkpCollidable* self = phantom->getCollidable();
    hkpCollidable* otherMutable = const_cast<hkpCollidable*>(other);
    hkpPhantom* otherPhantom = phantomOf(other);
    const hkpCollidableCollidableFilter* pairFilter = filter;
    const bool enabled = !pairFilter || pairFilter->isCollisionEnabled(*self, *other);
    if (enabled)
    {
        if (!phantom->isOverlappingCollidableAdded(other)) phantom->addOverlappingCollidable(otherMutable);
        if (otherPhantom && !otherPhantom->isOverlappingCollidableAdded(self))
            otherPhantom->addOverlappingCollidable(self);
    }
    else
    {
        if (phantom->isOverlappingCollidableAdded(other)) phantom->removeOverlappingCollidable(otherMutable);
        if (otherPhantom && otherPhantom->isOverlappingCollidableAdded(self))
            otherPhantom->removeOverlappingCollidable(self);
    }
}

// A full check asks the broad phase for overlaps, settles phantoms at once, drops pairs that
// already have an agent, then filters the existing agents and hands what is left to the
// dispatcher. In any other mode pairs stays empty, so agents can be removed but none are added.
void hkpWorld::updateCollisionFilterOnEntity(hkpEntity* entity, int mode, int collectionMode)
{
    if (!entity || entity->getWorld() != static_cast<hkpEntityWorldInterface*>(this)) return;
    // While a lock is held nothing changes now; the request waits in the queue with its modes.
    if (m_criticalOperationsLockCount != 0)
    {
        queueFilterOperation(this, hkpWorldOperation::UPDATE_FILTER_ENTITY, entity, mode, collectionMode);
        return;
    }
    hkMonitorTimer timer("LtUpdateFilterOnEntity", "lt");
    timer.split("Stinit");
    // From here on, a filter update requested by code called below queues itself instead of
    // changing the entries under the loops.
    lockCriticalOperations();
    hkpLinkedCollidable* collidable = entity->getCollidable();
    // The list grows past its inline room: no pair is ever dropped.
    hkInplaceArray<hkpBroadPhasePair, INLINE_PAIRS> pairs;

    if (mode == HK_UPDATE_FILTER_ON_ENTITY_FULL_CHECK)
    {
        timer.split("Stbroadphase");
        m_broadPhase->reQuerySingleObject(collidable->getBroadPhaseHandle(), pairs);
        timer.split("Stphantom");
        for (int i = 0; i < pairs.getSize();)
        {
            hkpCollidable* partner = collidableOf(pairs[i].m_b);
            if (hkpPhantom* phantom = phantomOf(partner))
            {
                updatePhantomOverlap(phantom, collidable, m_collisionFilter);
                // The index stays put because another pair may now occupy this slot. With three
                // pairs and a phantom at index 1, the size falls to 2 and index 1 is examined
                // again.
                pairs.removeAt(i);
                continue;
            }
            ++i;
        }
        timer.split("StcheckAgts");
        // Pairs that already have an agent are kept or removed below; only the others may get one.
        hkArray<hkpBroadPhasePair> existing;
        for (const hkpLinkedCollidable::CollisionEntry& entry : collidable->getCollisionEntries())
        {
            hkpBroadPhasePair pair;
            pair.m_a = collidable->getBroadPhaseHandle();
            // The partner goes into m_b, the same side from which the loop above reads it.
            pair.m_b = entry.m_partner->getBroadPhaseHandle();
            existing.pushBack(pair);
        }
        if (!existing.isEmpty() && !pairs.isEmpty())
            hkpBroadPhasePairDispatcher::removeDuplicates(pairs, existing);
    }

    hkArray<hkpLinkedCollidable::CollisionEntry>& entries = collidable->getCollisionEntries();
    for (int i = 0; i < entries.getSize();)
    {
        // Taken by value: removeAgent below changes the array, and a reference into it could then
        // name another entry.
        hkpLinkedCollidable::CollisionEntry entry = entries[i];
        if (agentWanted(*this, *collidable, *entry.m_partner))
        {
            if (collectionMode == HK_UPDATE_COLLECTION_FILTER_PROCESS_SHAPE_COLLECTIONS)
            {
                hkpSimulationIsland* island = entity->getSimulationIsland();
                // A fixed body's agent with a movable partner lives in the partner's island, so
                // that island is the one to pass.
                if (entity->isFixed())
                    island = static_cast<hkpEntity*>(hkpWorldObject::getWorldObject(entry.m_partner))
                                 ->getSimulationIsland();
                hkpAgentTrack::updateFilter(entry.m_agentEntry, *m_collisionInput, *island);
            }
            ++i;
            continue;
        }
        // The island is read before the agent goes, and is marked for splitting only after the
        // removal. The index does not advance then, since the removal takes this entry out of
        // entries.
        hkpSimulationIsland* island = entity->getSimulationIsland();
        // Bodies that held each other up wake: one asleep on the other would hover.
        hkpWorldOperationUtil::wakeIsland(this, island);
        hkpWorldOperationUtil::wakeIsland(
            this,
            static_cast<hkpEntity*>(hkpWorldObject::getWorldObject(entry.m_partner))->getSimulationIsland());
        hkpWorldOperationUtil::removeAgent(this, entry.m_agentEntry);
        requestSplit(island);
    }

    timer.split("StaddAgts");
    // The pairs left have no phantom and no agent yet. agentWanted was not asked about them; the
    // filter goes along to the dispatcher instead.
    if (!pairs.isEmpty()) m_broadPhaseDispatcher->addPairs(pairs.begin(), pairs.getSize(), m_collisionFilter);
    unlockCriticalOperations();
}

void hkpWorld::updateCollisionFilterOnPhantom(hkpPhantom* phantom, int collectionMode)
{
    if (!phantom || phantom->getWorld() != static_cast<hkpEntityWorldInterface*>(this)) return;
    if (m_criticalOperationsLockCount != 0)
    {
        // The collection mode sits in the first slot here, unlike in the entity's operation, where
        // it is second. Whoever unpacks the operation must keep to this order.
        queueFilterOperation(this, hkpWorldOperation::UPDATE_FILTER_PHANTOM, phantom, collectionMode, 0);
        return;
    }
    hkMonitorTimer timer("LtUpdateFilterOnPhantom", "lt");
    timer.split("Stbroadphase");
    lockCriticalOperations();
    hkpBroadPhaseHandle* own = phantom->getCollidable()->getBroadPhaseHandle();
    // Starts with the configured room and grows past it.
    hkArray<hkpBroadPhasePair> pairs;
    // A configured size of zero or less still reserves room for one pair.
    pairs.reserve(m_broadPhaseQuerySize > 0 ? m_broadPhaseQuerySize : 1);
    m_broadPhase->reQuerySingleObject(own, pairs);
    timer.split("StUpdateOverlaps");
    for (const hkpBroadPhasePair& pair : pairs)
        if (pair.m_b != own) updatePhantomOverlap(phantom, collidableOf(pair.m_b), m_collisionFilter);
    // A phantom keeps no agents of its own: its collection-filter step has nothing to update.
    if (collectionMode != 0) timer.split("StcollectionFilter");
    unlockCriticalOperations();
}

// A full check runs the entity and phantom updates over everything in the two island lists and the
// phantom list. The other mode only walks the existing agents and removes those no longer wanted:
// it queries no broad phase, adds no agents and leaves phantom overlaps alone.
void hkpWorld::updateCollisionFilterOnWorld(int mode, int collectionMode)
{
    if (m_criticalOperationsLockCount != 0)
    {
        queueFilterOperation(this, hkpWorldOperation::UPDATE_FILTER_WORLD, nullptr, mode, collectionMode);
        return;
    }
    hkMonitorTimer timer("TtUpdateFilterOnWorld");
    m_blockExecutingPendingOperations = true;
    const hkArray<hkpSimulationIsland*>* lists[2] = {&m_activeSimulationIslands,
                                                     &m_inactiveSimulationIslands};
    if (mode == HK_UPDATE_FILTER_ON_WORLD_FULL_CHECK)
    {
        // The islands may merge or split as agents come and go: work from a snapshot of the entities.
        hkArray<hkpEntity*> entities;
        for (const hkArray<hkpSimulationIsland*>* list : lists)
            for (hkpSimulationIsland* island : *list)
                for (hkpEntity* entity : island->m_entities) entities.pushBack(entity);
        // No lock may be held around these calls: with one, each update would queue itself instead
        // of running. Each takes its own lock.
        for (hkpEntity* entity : entities)
            updateCollisionFilterOnEntity(entity, HK_UPDATE_FILTER_ON_ENTITY_FULL_CHECK, collectionMode);
        // This pass also reaches pairs of two phantoms, which the entity pass cannot. Overlaps
        // already settled from the entity's side are merely confirmed.
        for (hkpPhantom* phantom : m_phantoms) updateCollisionFilterOnPhantom(phantom, collectionMode);
    }
    else
    {
        lockCriticalOperations();
        for (const hkArray<hkpSimulationIsland*>* list : lists)
            for (hkpSimulationIsland* island : *list)
            {
                // Collected first and removed after the scan, so that no entry moves while the
                // offsets are walked. Take entries 0 to 4 with 1 and 4 doomed: removing 1 first
                // would move 4 into its place and leave the stored pointer to 4 stale, whereas
                // removing 4 first leaves 1 where it was.
                hkArray<hkpAgentEntry*> doomed;
                hkpAgentTrack& track = island->m_agentTrack;
                for (int s = 0; s < track.m_sectors.getSize(); ++s)
                {
                    const int used = track.getSectorBytesUsed(s);
                    // Entries lie end to end: with three in the sector, the offsets are 0,
                    // ENTRY_SIZE and twice ENTRY_SIZE.
                    for (int offset = 0; offset < used; offset += hkpAgentEntry::ENTRY_SIZE)
                    {
                        hkpAgentEntry* entry =
                            reinterpret_cast<hkpAgentEntry*>(track.m_sectors[s]->m_data + offset);
                        if (agentWanted(*this, *entry->m_collidableA, *entry->m_collidableB))
                        {
                            if (collectionMode == HK_UPDATE_COLLECTION_FILTER_PROCESS_SHAPE_COLLECTIONS)
                                hkpAgentTrack::updateFilter(entry, *m_collisionInput, *island);
                            continue;
                        }
                        doomed.pushBack(entry);
                        requestSplit(island);
                    }
                }
                // Removal moves the track's last entry into the freed place: remove from the back.
                for (int i = doomed.getSize() - 1; i >= 0; --i)
                {
                    // Both bodies' islands are woken before the agent goes, while its collidables
                    // can still be read from the entry.
                    for (const hkpLinkedCollidable* c : {doomed[i]->m_collidableA, doomed[i]->m_collidableB})
                        hkpWorldOperationUtil::wakeIsland(
                            this, static_cast<hkpEntity*>(hkpWorldObject::getWorldObject(c))
                                      ->getSimulationIsland());
                    hkpWorldOperationUtil::removeAgent(this, doomed[i]);
                }
            }
        unlockCriticalOperations();
    }
    m_blockExecutingPendingOperations = false;
    // What was queued during the update runs only now, after the blocking flag is cleared and if
    // no lock remains.
    if (m_criticalOperationsLockCount == 0 && m_pendingOperationsCount != 0) executePendingOperations();
}

// The world holds one reference on its filter. A null argument installs a hkpNullCollisionFilter,
// whose initial reference becomes the world's. Without runUpdate, existing agents and overlaps
// stay as the previous filter left them.
void hkpWorld::setCollisionFilter(hkpCollisionFilter* filter, bool runUpdate, int mode, int collectionMode)
{
    if (filter)
    {
        // Taken before the old filter is released below, so passing the filter already installed
        // cannot destroy it.
        filter->addReference();
    }
    else
    {
        filter = new hkpNullCollisionFilter();
        if (!filter)
        {
            // The previous filter stays installed and no update runs.
            reportAllocationFailure("collision filter");
            return;
        }
    }
    if (m_collisionFilter) m_collisionFilter->removeReference();
    m_collisionFilter = filter;
    // The collision input keeps its own pointer and takes no reference here, so it must change
    // together with the world's or it would point to a released filter.
    if (m_collisionInput) m_collisionInput->m_filter = filter;
    // Under a lock this call only queues the update, although the new filter is already in place.
    if (runUpdate) updateCollisionFilterOnWorld(mode, collectionMode);
}
