/*
 * Maintains the world's simulation islands: groups of entities linked by contacts, constraints or
 * actions, which are put to sleep and woken as one. A new link between two islands merges them; a
 * lost link only flags the island, and a later split finds the separate groups by union-find.
 * Waking and sleeping set a mark and put the island on the dirty list, and processDirtyIslands
 * then moves it between the active and inactive lists. Entities, constraints, actions and agents
 * must change island together, since the rest of the code finds each through its island.
 */
#include "physics/dynamics/island/hkpWorldOperationUtil.h"

#include "physics/base/memory/hkThreadMemory.h"
#include "physics/base/unionfind/hkUnionFind.h"
#include "physics/collide/world/hkpConstraintInstance.h"
#include "physics/constraint/data/hkpConstraintData.h"
#include "physics/constraint/instance/hkpConstraintAttachUtil.h"
#include "physics/dispatch/hkpCollisionDispatcher.h"
#include "physics/dynamics/entity/hkpEntity.h"
#include "physics/dynamics/world/hkpAction.h"
#include "physics/dynamics/world/hkpSimulationIsland.h"
#include "physics/dynamics/world/hkpWorld.h"
#include "physics/dynamics/world/simulation/hkpSimulation.h"

#include <algorithm>

namespace
{
const int kLastIslandsSearched = 10;

// Goes by the list the island is stored in, not by m_activeMark, which may already ask for the
// other list while the move waits for processDirtyIslands.
hkArray<hkpSimulationIsland*>& listOf(hkpWorld* world, const hkpSimulationIsland* island)
{
    return island->m_isInActiveIslandsArray ? world->m_activeSimulationIslands
                                            : world->m_inactiveSimulationIslands;
}

// The last island fills the hole, so the list's order is not kept: removing index 2 of five puts
// the island from index 4 there and sets its m_storageIndex to 2. An island whose index does not
// lead back to itself is not in this list, and nothing changes.
void removeFromList(hkArray<hkpSimulationIsland*>& list, hkpSimulationIsland* island)
{
    const int index = island->m_storageIndex;
    if (index >= list.getSize() || list[index] != island) return;
    list[index] = list.back();
    list[index]->m_storageIndex = hkUint16(index);
    list.popBack();
}

void appendToList(hkArray<hkpSimulationIsland*>& list, hkpSimulationIsland* island)
{
    island->m_storageIndex = hkUint16(list.getSize());
    list.pushBack(island);
}

// The largest active island stays at position 0.
void keepLargestFirst(hkpWorld* world, hkpSimulationIsland* island)
{
    hkArray<hkpSimulationIsland*>& active = world->m_activeSimulationIslands;
    if (!island->m_isInActiveIslandsArray || island->m_storageIndex == 0 || active.isEmpty()) return;
    hkpSimulationIsland* first = active[0];
    if (island->getEntityCount() <= first->getEntityCount()) return;
    // The shared island of a world without islands keeps position 0.
    if (!world->m_wantSimulationIslands) return;
    const hkUint16 index = island->m_storageIndex;
    active[index] = first;
    first->m_storageIndex = index;
    active[0] = island;
    island->m_storageIndex = 0;
}

hkpEntity* entityOf(const hkpLinkedCollidable* collidable)
{
    return static_cast<hkpEntity*>(collidable->getOwner());
}

bool isFixedEntity(const hkpEntity* entity)
{
    return entity->isFixed();
}

void lock(hkpWorld* world)
{
    world->lockCriticalOperations();
}
void unlock(hkpWorld* world)
{
    world->unlockCriticalOperations();
}

void compactActions(hkpSimulationIsland* island)
{
    int out = 0;
    for (int i = 0; i < island->m_actions.getSize(); ++i)
        if (island->m_actions[i]) island->m_actions[out++] = island->m_actions[i];
    island->m_actions.setSize(out);
    island->m_actionsNeedCompaction = 0;
}

// An entity counts as moving while the larger of its two inactive-frame counters is below 6.
bool isMoving(const hkpEntity* entity)
{
    const hkpMotion* motion = entity->getMotion();
    int largest = 0;
    for (int k = 0; k < 2; ++k)
    {
        // Each word packs two 7-bit counters, in bits 0 to 6 and 7 to 13. The word 643 holds 3 and
        // 5; with the other word at 0 the largest is 5, and the entity still counts as moving.
        const int word = motion->m_deactivationNumInactiveFrames[k];
        largest = std::max(largest, std::max(word & 0x7f, (word >> 7) & 0x7f));
    }
    return largest < 6;
}
} // namespace

// A fixed entity goes to the fixed island and, in a world without islands, any other to the shared
// one. Otherwise an active entity may join a small island near the end of the active list; failing
// that, or when inactive, it starts an island of its own.
void hkpWorldOperationUtil::addEntityToIsland(hkpWorld* world, hkpEntity* entity, bool active)
{
    if (entity->isFixed())
    {
        world->m_fixedIsland->internalAddEntity(entity);
        return;
    }
    if (!world->m_wantSimulationIslands)
    {
        hkpSimulationIsland* shared = world->m_sharedIsland;
        shared->internalAddEntity(entity);
        shared->m_splitCheckFrameCounter = hkUint8(entity->getUid());
        return;
    }
    if (active)
    {
        hkArray<hkpSimulationIsland*>& list = world->m_activeSimulationIslands;
        const int last = std::max(list.getSize() - kLastIslandsSearched, 0);
        for (int i = list.getSize() - 1; i >= last; --i)
        {
            hkpSimulationIsland* island = list[i];
            // Ten entities with twelve constraints give max(15, 11) = 15, so the island takes the
            // entity when the least desired size is 16 or more. An island whose mark is cleared is
            // passed over, as it is about to be put to sleep.
            const int size = std::max(island->m_numConstraints + 3, island->getEntityCount() + 1);
            if (island->m_activeMark && hkUint32(size) < world->m_minDesiredIslandSize)
            {
                island->internalAddEntity(entity);
                // No link to the others is known yet, so the island is marked as holding separate
                // groups; splitIsland treats such islands differently.
                island->m_sparse = 1;
                return;
            }
        }
    }
    hkpSimulationIsland* island = new hkpSimulationIsland(world);
    island->m_isInActiveIslandsArray = active ? 1 : 0;
    island->m_activeMark = active ? 1 : 0;
    appendToList(active ? world->m_activeSimulationIslands : world->m_inactiveSimulationIslands, island);
    island->internalAddEntity(entity);
    // The low eight bits of the uid are the starting value, so islands begin their counters apart:
    // uid 300 gives 44.
    island->m_splitCheckFrameCounter = hkUint8(entity->getUid());
}

void hkpWorldOperationUtil::removeEntityFromIsland(hkpWorld* world, hkpEntity* entity)
{
    hkpSimulationIsland* island = entity->getSimulationIsland();
    if (!island) return;
    island->internalRemoveEntity(entity);
    if (!island->isFixedIsland() && island != world->m_sharedIsland && island->getEntityCount() == 0 &&
        world->m_wantSimulationIslands)
    {
        // Actions of the leaving entities are still listed here: one that leaves the world from its
        // entity-removed callback does so through the queue, after this island went, and one that stays is
        // kept by no island until it is removed.
        for (hkpAction* action : island->m_actions)
            if (action && action->m_island == island) action->m_island = nullptr;
        island->m_actions.clear();
        removeIslandFromLists(world, island);
        island->removeReference();
    }
}

void hkpWorldOperationUtil::removeIslandFromLists(hkpWorld* world, hkpSimulationIsland* island)
{
    removeFromList(listOf(world, island), island);
    removeIslandFromDirtyList(world, island);
}

// The slot is set to null rather than removed, so the m_dirtyIndex of the other islands stays
// right. This must happen before an island is released, or the list would keep a pointer to it.
void hkpWorldOperationUtil::removeIslandFromDirtyList(hkpWorld* world, hkpSimulationIsland* island)
{
    if (island->m_dirtyIndex == hkpSimulationIsland::INVALID_INDEX) return;
    world->m_dirtySimulationIslands[island->m_dirtyIndex] = nullptr;
    island->m_dirtyIndex = hkpSimulationIsland::INVALID_INDEX;
}

void hkpWorldOperationUtil::putOnDirtyList(hkpWorld* world, hkpSimulationIsland* island)
{
    if (island->m_dirtyIndex != hkpSimulationIsland::INVALID_INDEX) return;
    island->m_dirtyIndex = hkUint16(world->m_dirtySimulationIslands.getSize());
    world->m_dirtySimulationIslands.pushBack(island);
}

// Only states the wish; the island stays in its present list until processDirtyIslands. A mark set
// and taken back before then causes no move.
void hkpWorldOperationUtil::markIslandActive(hkpWorld* world, hkpSimulationIsland* island)
{
    if (island->isFixedIsland()) return;
    island->m_activeMark = 1;
    putOnDirtyList(world, island);
}

void hkpWorldOperationUtil::wakeIsland(hkpWorld* world, hkpSimulationIsland* island)
{
    if (!island || island->isFixedIsland() || island->isActive()) return;
    // Cleared here and again in activateIsland, so that between the mark and the move the entities
    // do not pass for long at rest; isMoving reads these counters.
    for (hkpEntity* entity : island->m_entities)
    {
        hkpMotion* motion = entity->getMotion();
        motion->m_deactivationNumInactiveFrames[0] = 0;
        motion->m_deactivationNumInactiveFrames[1] = 0;
    }
    markIslandActive(world, island);
}

void hkpWorldOperationUtil::wakeIslandsTouching(hkpWorld* world, hkpEntity* entity, bool own)
{
    if (own) wakeIsland(world, entity->getSimulationIsland());
    for (const hkpLinkedCollidable::CollisionEntry& entry : entity->getCollidable()->getCollisionEntries())
        wakeIsland(world, static_cast<hkpEntity*>(entry.m_partner->getOwner())->getSimulationIsland());
}

void hkpWorldOperationUtil::markIslandInactive(hkpWorld* world, hkpSimulationIsland* island)
{
    // The shared island of a world without islands never sleeps: it must stay in the active list.
    if (island->isFixedIsland() || island == world->m_sharedIsland || !world->m_wantDeactivation) return;
    // The request can still be refused: deactivateIsland checks the entities' energy when the
    // dirty list is handled.
    island->m_activeMark = 0;
    putOnDirtyList(world, island);
}

// Carries out the pending moves between the two lists. Sorting makes their order depend on entity
// uids instead of the order of requests, and taking from the back handles the highest uid first.
void hkpWorldOperationUtil::processDirtyIslands(hkpWorld* world)
{
    hkArray<hkpSimulationIsland*>& dirty = world->m_dirtySimulationIslands;
    // Empty islands and null entries first, then by the first entity's uid; handled from the back.
    std::sort(dirty.begin(), dirty.end(),
              [](const hkpSimulationIsland* a, const hkpSimulationIsland* b)
              {
                  const hkInt64 ka = (a && a->getEntityCount()) ? hkInt64(a->m_entities[0]->getUid()) : -1;
                  const hkInt64 kb = (b && b->getEntityCount()) ? hkInt64(b->m_entities[0]->getUid()) : -1;
                  return ka < kb;
              });
    // Sorting moved the entries, so the indices are written again: an island removed while the
    // loop below runs is found by its m_dirtyIndex.
    for (int i = 0; i < dirty.getSize(); ++i)
        if (dirty[i]) dirty[i]->m_dirtyIndex = hkUint16(i);
    while (!dirty.isEmpty())
    {
        hkpSimulationIsland* island = dirty.back();
        dirty.popBack();
        if (!island) continue;
        // Cleared before the move, so that an island marked again meanwhile can go back on the
        // list; the loop runs until the list is empty and picks it up.
        island->m_dirtyIndex = hkpSimulationIsland::INVALID_INDEX;
        if (island->m_actionsNeedCompaction) compactActions(island);
        if (island->m_activeMark != island->m_isInActiveIslandsArray)
        {
            if (island->m_activeMark)
                activateIsland(world, island);
            else
                deactivateIsland(world, island);
        }
    }
}

// Expects an island in the inactive list. The agents' stored times are warped from the moment of
// falling asleep to now, so that the sleep does not look like elapsed time to them. Listeners are
// told last, when the lists and the island's fields agree.
void hkpWorldOperationUtil::activateIsland(hkpWorld* world, hkpSimulationIsland* island)
{
    removeFromList(world->m_inactiveSimulationIslands, island);
    appendToList(world->m_activeSimulationIslands, island);
    island->m_isInActiveIslandsArray = 1;
    island->m_activeMark = 1;
    island->m_timeSinceLastHighFrequencyCheck = 0.0f;
    island->m_timeSinceLastLowFrequencyCheck = 0.0f;
    for (hkpEntity* entity : island->m_entities)
    {
        hkpMotion* motion = entity->getMotion();
        motion->m_deactivationNumInactiveFrames[0] = 0;
        motion->m_deactivationNumInactiveFrames[1] = 0;
    }
    warpAgentTimes(world, island, island->m_timeOfDeactivation, world->getCurrentTime());
    keepLargestFirst(world, island);
    world->fireIslandActivated(island);
}

// Searches from the last entity and answers false at the first that is still too energetic. The
// radius is capped at 1, which limits how much the spin of a large body counts.
bool hkpWorldOperationUtil::allEntitiesBelowDeactivationThreshold(hkpEntity* const* entities, int count)
{
    for (int i = count - 1; i >= 0; --i)
    {
        const hkpMotion* motion = entities[i]->getMotion();
        const hkReal r = std::min(motion->getMotionState()->objectRadius, 1.0f);
        const hkReal energy = r * r * motion->getAngularVelocity().lengthSquared3() +
                              motion->getLinearVelocity().lengthSquared3();
        const int k = (motion->m_deactivationNumInactiveFrames[0] & 0x7f) >
                              (motion->m_deactivationNumInactiveFrames[1] & 0x7f)
                          ? 0
                          : 1;
        // An energy of 0.2 gives the limit 0.25 * 0.2 - 0.01 = 0.04, so a stored fourth component
        // of 0.03 keeps the island awake. Below an energy of 0.04 the limit is negative, and a
        // stored value of zero or more passes.
        if (motion->m_deactivationRefPosition[k](3) < 0.25f * energy - 0.01f) return false;
    }
    return true;
}

void hkpWorldOperationUtil::deactivateIsland(hkpWorld* world, hkpSimulationIsland* island)
{
    if (!allEntitiesBelowDeactivationThreshold(island->m_entities.begin(), island->getEntityCount()))
    {
        // Refused: the mark is put back to agree with the active list, where the island still is.
        island->m_activeMark = 1;
        return;
    }
    removeFromList(world->m_activeSimulationIslands, island);
    appendToList(world->m_inactiveSimulationIslands, island);
    island->m_isInActiveIslandsArray = 0;
    island->m_activeMark = 0;
    island->m_timeOfDeactivation = world->getCurrentTime();
    hkVector4 zero;
    zero.setZero4();
    for (hkpEntity* entity : island->m_entities)
    {
        hkpMotion* motion = entity->getMotion();
        // With the motion state collapsed to one time and both velocities zero, a sleeping body
        // holds a single pose. The same time is kept in the island as the starting point for the
        // warp on activation.
        motion->getMotionState()->collapseToTime(island->m_timeOfDeactivation);
        motion->setLinearVelocity(zero);
        motion->setAngularVelocity(zero);
    }
    world->fireIslandDeactivated(island);
}

// While the world is locked the merge is queued by entities, not by islands, because either island
// may be merged away or split before the queue runs.
void hkpWorldOperationUtil::mergeIslandsOfEntities(hkpWorld* world, hkpEntity* a, hkpEntity* b)
{
    if (world->m_criticalOperationsLockCount != 0)
    {
        hkpWorldOperation::BaseOperation op;
        op.m_type = hkpWorldOperation::ISLAND_MERGE;
        op.m_object = a;
        op.m_secondObject = b;
        world->queueOperation(op);
        return;
    }
    mergeIslands(world, a->getSimulationIsland(), b->getSimulationIsland());
}

// Joins the smaller island into the one with more entities; on equal counts the lower
// m_storageIndex stays. For a fixed island, or the same island twice, nothing happens and a is
// returned. Otherwise one of the two is released, so callers must go on with the returned island.
hkpSimulationIsland* hkpWorldOperationUtil::mergeIslands(hkpWorld* world, hkpSimulationIsland* a,
                                                         hkpSimulationIsland* b)
{
    if (a == b || a->isFixedIsland() || b->isFixedIsland()) return a;
    hkpSimulationIsland* kept = a;
    hkpSimulationIsland* gone = b;
    if (b->getEntityCount() > a->getEntityCount() ||
        (b->getEntityCount() == a->getEntityCount() && b->m_storageIndex < a->m_storageIndex))
        std::swap(kept, gone);
    // The shared island of a world without islands always survives.
    if (gone == world->m_sharedIsland) std::swap(kept, gone);
    lock(world);
    if (kept->m_isInActiveIslandsArray || gone->m_isInActiveIslandsArray)
    {
        // Read before activateIsland, which sets the mark to 1 and would hide that neither island
        // was wanted awake.
        const bool wanted = kept->m_activeMark || gone->m_activeMark;
        // A sleeping partner is activated in full before the tracks are joined: its agents are
        // warped from its own time of deactivation, which could not be told apart afterwards.
        if (!kept->m_isInActiveIslandsArray) activateIsland(world, kept);
        if (!gone->m_isInActiveIslandsArray) activateIsland(world, gone);
        kept->m_activeMark = wanted ? 1 : 0;
        if (!wanted) putOnDirtyList(world, kept);
    }
    else if (gone->m_activeMark)
    {
        kept->m_activeMark = 1;
        putOnDirtyList(world, kept);
    }
    kept->m_sparse = (kept->m_sparse | gone->m_sparse) ? 1 : 0;
    hkpAgentTrack::appendTrack(kept->m_agentTrack, gone->m_agentTrack);

    const int newSize = kept->getEntityCount() + gone->getEntityCount();
    // Asking for at least twice the old capacity keeps repeated merges cheap: from a capacity of
    // 16, 20 entities ask for 32 and 50 entities for 50.
    if (kept->m_entities.getCapacity() < newSize)
        kept->m_entities.reserve(std::max(newSize, 2 * kept->m_entities.getCapacity()));
    for (hkpEntity* entity : gone->m_entities)
    {
        kept->internalAddEntity(entity);
        for (hkpConstraintInternal& record : entity->getConstraintsMaster())
            record.m_constraint->m_owner = static_cast<hkpConstraintOwner*>(kept);
    }
    // Emptied directly, since the entities were already added to the kept island and must not be
    // removed from it.
    gone->m_entities.clear();
    for (hkpAction* action : gone->m_actions)
        if (action) kept->addAction(action);
    gone->m_actions.clear();
    kept->mergeConstraintInfo(*gone);
    gone->m_constraintInfo.clear();
    gone->m_numConstraints = 0;
    gone->m_numJoints = 0;
    gone->syncConstraintTotals();

    removeFromList(listOf(world, gone), gone);
    // Pending work of the vanishing island is handed on, or a requested split or compaction would
    // be lost with it.
    if (gone->m_splitRequested) kept->m_splitRequested = 1;
    if (gone->m_actionsNeedCompaction) kept->m_actionsNeedCompaction = 1;
    if (gone->m_dirtyIndex != hkpSimulationIsland::INVALID_INDEX) putOnDirtyList(world, kept);
    removeIslandFromDirtyList(world, gone);
    gone->removeReference();
    keepLargestFirst(world, kept);
    unlock(world);
    return kept;
}

namespace
{
// Adds every edge of the island to the union-find; answers true when one group holds everything.
bool addIslandEdges(const hkpSimulationIsland* island, hkUnionFind& uf, hkArray<int>& parents)
{
    const int n = island->getEntityCount();
    // Relies on the union-find storing minus the group's size at its root and on node 0 being the
    // root of its group: five entities in one group make the first entry -5.
    auto whole = [&]() { return parents[0] == -n; };
    if (n <= 1) return true;
    // The walk is bound by memory: each entity's lists, and the partners they name, are fetched a few
    // entities ahead.
    hkpEntity* const* entities = island->m_entities.begin();
    auto prefetchLists = [entities, n](int i)
    {
        if (i >= n) return;
        __builtin_prefetch(entities[i]->getCollidable()->getCollisionEntries().begin());
        __builtin_prefetch(entities[i]->getConstraintsMaster().begin());
    };
    auto prefetchPartners = [entities, n](int i)
    {
        if (i >= n) return;
        for (const hkpLinkedCollidable::CollisionEntry& e :
             entities[i]->getCollidable()->getCollisionEntries())
            __builtin_prefetch(e.m_partner);
    };
    for (int i = 0; i < 4 && i < n; ++i) __builtin_prefetch(entities[i]);
    for (int i = 0; i < n; ++i)
    {
        // The distances are staggered, the entity four steps ahead, its lists two and the partners
        // one, because each fetch reads what the one before brought in. Prefetching has no effect
        // on the result.
        if (i + 4 < n) __builtin_prefetch(entities[i + 4]);
        prefetchLists(i + 2);
        prefetchPartners(i + 1);
        hkpEntity* entity = entities[i];
        for (const hkpLinkedCollidable::CollisionEntry& e : entity->getCollidable()->getCollisionEntries())
        {
            hkpEntity* partner = entityOf(e.m_partner);
            // Fixed entities link nothing, or bodies resting on the same ground would form one
            // island. A partner in another island has no node here.
            if (isFixedEntity(partner) || partner->getSimulationIsland() != island) continue;
            uf.addEdge(entity->m_storageIndex, partner->m_storageIndex);
        }
        for (const hkpConstraintInternal& record : entity->getConstraintsMaster())
        {
            hkpEntity* x = record.m_entities[0];
            hkpEntity* y = record.m_entities[1];
            if (isFixedEntity(x) || isFixedEntity(y)) continue;
            uf.addEdge(x->m_storageIndex, y->m_storageIndex);
        }
        if (whole()) return true;
    }
    hkArray<hkpEntity*> actionEntities;
    for (hkpAction* action : island->m_actions)
    {
        if (!action) continue;
        actionEntities.clear();
        action->getEntities(actionEntities);
        // The first usable entity is linked with each of the others, so an action over four
        // entities adds three edges.
        int first = -1;
        for (hkpEntity* entity : actionEntities)
        {
            if (!entity || isFixedEntity(entity) || entity->getSimulationIsland() != island) continue;
            if (first < 0)
                first = entity->m_storageIndex;
            else
                uf.addEdge(first, entity->m_storageIndex);
        }
    }
    return whole();
}
} // namespace

namespace
{
// Moves the agents of island's track whose owning entity (the first one not fixed) is now in another
// island to that island's track. They are the agents of the leaving entities, found through their
// collision entries rather than by a walk over the whole track, and are moved from the track's back to
// its front, in the order such a walk meets them: a move fills its hole with the track's last entry,
// which lies behind every entry still to move, so the places of those hold.
void moveLeavingAgents(hkpSimulationIsland* island, const hkArray<hkpEntity*>& leavingEntities)
{
    hkpAgentTrack& track = island->m_agentTrack;
    if (track.m_sectors.isEmpty() || leavingEntities.isEmpty()) return;
    // The leaving entities' agents, by address (an agent between two leaving entities is found twice).
    hkArray<const hkUint8*> addresses;
    for (hkpEntity* entity : leavingEntities)
        for (const hkpLinkedCollidable::CollisionEntry& e : entity->getCollidable()->getCollisionEntries())
            addresses.pushBack(reinterpret_cast<const hkUint8*>(e.m_agentEntry));
    if (addresses.isEmpty()) return;
    // Sorted addresses let each sector pick out its own by binary search. Duplicates must go,
    // because an entry moved twice would take along whatever had filled its place.
    std::sort(addresses.begin(), addresses.end());
    addresses.setSize(int(std::unique(addresses.begin(), addresses.end()) - addresses.begin()));

    // Their places in the track (sector, then offset), found by one pass over the sectors' addresses;
    // agents of other islands' tracks lie in none of this track's sectors.
    hkArray<hkUint64> places;
    const hkUint8* const lowest = addresses[0];
    const hkUint8* const highest = addresses.back();
    for (int s = 0; s < track.m_sectors.getSize(); ++s)
    {
        const hkUint8* data = track.m_sectors[s]->m_data;
        if (data > highest || data + hkpAgentTrack::SECTOR_SIZE <= lowest) continue;
        const hkUint8* const end = data + track.getSectorBytesUsed(s);
        // Sectors come by rising number and addresses by rising value, so the places are already
        // in order. Sector 2 with offset 256 is stored as 2 * 2^32 + 256.
        for (const hkUint8* const* a = std::lower_bound(addresses.begin(), addresses.end(), data);
             a != addresses.end() && *a < end; ++a)
            places.pushBack(hkUint64(s) << 32 | hkUint64(*a - data));
    }
    for (int i = places.getSize() - 1; i >= 0; --i)
    {
        const int s = int(places[i] >> 32);
        const int offset = int(places[i] & 0xffffffffu);
        hkpAgentEntry* entry = reinterpret_cast<hkpAgentEntry*>(track.m_sectors[s]->m_data + offset);
        hkpEntity* a = entityOf(entry->m_collidableA);
        hkpSimulationIsland* target = isFixedEntity(a) ? entityOf(entry->m_collidableB)->getSimulationIsland()
                                                       : a->getSimulationIsland();
        if (target == island) continue;
        // Copied before it is removed, since the removal writes the track's last entry over it.
        hkpAgentTrack::copyEntry(target->m_agentTrack, entry);
        hkpAgentTrack::removeEntry(track, entry);
    }
}
} // namespace

// Leaves the island unchanged. When the answer is false, partsOut can go to splitIsland as
// foundParts and save a second search, provided the island's entities and links have not changed
// since.
bool hkpWorldOperationUtil::findIslandParts(const hkpSimulationIsland* island, hkArray<int>& partsOut)
{
    hkUnionFind uf(partsOut, island->getEntityCount());
    return addIslandEdges(island, uf, partsOut);
}

// Finds the groups, may join some of them again, keeps the biggest in this island and gives each
// other group a new one. New islands go into newIslandsOut and are in none of the world's lists
// yet; splitIslandIfFlagged puts them there. Entities move before actions and agents, because
// those find their island through their entities.
void hkpWorldOperationUtil::splitIsland(hkpWorld* world, hkpSimulationIsland* island,
                                        hkArray<hkpSimulationIsland*>& newIslandsOut,
                                        hkArray<int>* foundParts)
{
    const int n = island->getEntityCount();
    hkArray<int> parents;
    // An earlier search is used only when it has one entry per entity; the swap leaves the
    // caller's array empty.
    if (foundParts && foundParts->getSize() == n && n > 1)
    {
        parents.swap(*foundParts);
        foundParts->clear();
    }
    else
    {
        hkUnionFind search(parents, n);
        if (addIslandEdges(island, search, parents))
        {
            island->m_sparse = 0;
            return;
        }
    }
    hkUnionFind uf(parents);
    hkArray<int> groupSizes;
    uf.assignGroups(groupSizes);
    int numGroups = groupSizes.getSize();
    hkArray<int> sparse;
    sparse.setSize(numGroups, 0);

    if (island->m_sparse)
    {
        // A sparse island is parted only to let its resting groups sleep, so without deactivation
        // it stays whole.
        if (!world->m_wantDeactivation) return;
        hkArray<int> moving;
        moving.setSize(numGroups, 0);
        bool anyMoving = false;
        // A group known to move needs no more looks at its entities.
        for (int i = 0; i < n; ++i)
            if (!moving[parents[i]] && isMoving(island->m_entities[i]))
                moving[parents[i]] = 1, anyMoving = true;
        if (anyMoving)
        {
            hkArray<int> mapping;
            mapping.setSize(numGroups, 0);
            int next = 1;
            // Moving groups share index 0 and each resting group gets its own from 1 on: for
            // resting, moving, resting, moving the mapping is 1, 0, 2, 0, and three groups remain.
            for (int g = 0; g < numGroups; ++g) mapping[g] = moving[g] ? 0 : next++;
            uf.reindexGroups(mapping.begin(), next, groupSizes);
            numGroups = next;
            sparse.setSize(numGroups, 0);
            sparse[0] = 1;
            if (numGroups == 1) return;
        }
    }
    else if (world->m_minDesiredIslandSize != 0)
    {
        // Small moving groups are packed together below the least desired size, which avoids many
        // tiny islands; a resting group stays alone so that it can sleep.
        const int minSize = int(world->m_minDesiredIslandSize);
        hkArray<int> weight;
        weight.setSize(numGroups, 0);
        hkArray<int> moving;
        moving.setSize(numGroups, world->m_wantDeactivation ? 0 : 1);
        // A group's weight is only compared with the least size, and added to another's only while the sum
        // stays below it: once it reaches that size it is left there, and once a group is known to move
        // its entities are not looked at again (a large island's are mostly in one such group).
        for (int i = 0; i < n; ++i)
        {
            const int group = parents[i];
            if (weight[group] >= minSize && moving[group]) continue;
            hkpEntity* entity = island->m_entities[i];
            if (weight[group] < minSize)
                weight[group] += std::max(entity->getConstraintsMaster().getSize(), 1);
            if (!moving[group] && isMoving(entity)) moving[group] = 1;
        }
        hkArray<int> mapping;
        mapping.setSize(numGroups, -1);
        hkArray<int> newSparse;
        int next = 0;
        for (int g = 0; g < numGroups; ++g)
        {
            if (mapping[g] >= 0) continue;
            const int target = next++;
            mapping[g] = target;
            newSparse.pushBack(0);
            if (!moving[g]) continue;
            int running = weight[g];
            // Take a least size of 32 and moving groups of weight 5, 40, 8 and 25. Group 0 passes
            // over 40, takes 8 to reach 13 and cannot take 25, as 38 is too much, so the mapping
            // is 0, 1, 0, 2. The search ends once the sum is within 10 of the least size.
            for (int h = g + 1; h < numGroups && running + 10 < minSize; ++h)
            {
                if (mapping[h] >= 0 || !moving[h] || running + weight[h] >= minSize) continue;
                mapping[h] = target;
                running += weight[h];
                newSparse[target] = 1;
            }
        }
        uf.reindexGroups(mapping.begin(), next, groupSizes);
        numGroups = next;
        sparse = newSparse;
        if (numGroups == 1)
        {
            island->m_sparse = sparse[0] ? 1 : 0;
            return;
        }
    }

    // Group 0 keeps the existing island, so making it the biggest moves the fewest entities. The
    // sparse flags must follow the same swap.
    const int moved = uf.moveBiggestGroupToIndexZero(groupSizes);
    if (moved != 0) std::swap(sparse[0], sparse[moved]);
    if (numGroups <= 1) return;
    // After the group numbering every entry of parents is its node's group.

    island->m_sparse = sparse[0] ? 1 : 0;
    hkArray<hkpSimulationIsland*> groups;
    groups.setSize(numGroups, nullptr);
    groups[0] = island;
    for (int g = 1; g < numGroups; ++g)
    {
        hkpSimulationIsland* created = new hkpSimulationIsland(world);
        created->m_isInActiveIslandsArray = 1;
        created->m_activeMark = 1;
        created->m_sparse = sparse[g] ? 1 : 0;
        created->m_splitCheckFrameCounter = hkUint8(island->m_splitCheckFrameCounter + g);
        // The m_storageIndex set here counts within newIslandsOut; splitIslandIfFlagged replaces
        // it when the island enters the world's list.
        appendToList(newIslandsOut, created);
        created->m_entities.reserve(groupSizes[g]);
        groups[g] = created;
    }

    // The entities before the first one to leave keep their places (and their island and index): only
    // the rest of the list is laid out again.
    int firstLeaving = 0;
    while (firstLeaving < n && groups[parents[firstLeaving]] == island) ++firstLeaving;
    hkArray<hkpEntity*> oldEntities;
    oldEntities.reserveExactly(n - firstLeaving);
    for (int i = firstLeaving; i < n; ++i) oldEntities.pushBack(island->m_entities[i]);
    island->m_entities.setSize(firstLeaving);
    hkArray<hkpEntity*> leavingEntities;
    for (int i = firstLeaving; i < n; ++i)
    {
        hkpEntity* entity = oldEntities[i - firstLeaving];
        hkpSimulationIsland* target = groups[parents[i]];
        target->internalAddEntity(entity);
        if (target == island) continue;
        leavingEntities.pushBack(entity);
        for (hkpConstraintInternal& record : entity->getConstraintsMaster())
        {
            hkpConstraintInstance* constraint = record.m_constraint;
            hkpConstraintInfo share;
            // The largest schema size is a maximum, not a sum, so it cannot be divided among
            // constraints; the island's own value is passed on instead.
            share.m_maxSizeOfSchema = island->m_constraintInfo.m_maxSizeOfSchema;
            share.add(record.m_sizeOfSchemas, record.m_numSolverResults, record.m_numSolverElemTemps);
            island->subtractConstraintStatistics(constraint, share);
            island->m_numConstraints--;
            target->addConstraintStatistics(constraint, share);
            target->m_numConstraints++;
            if (constraint->getData()->getType() != hkpConstraintData::CONSTRAINT_TYPE_CONTACT)
            {
                island->m_numJoints--;
                target->m_numJoints++;
            }
            constraint->m_owner = static_cast<hkpConstraintOwner*>(target);
        }
    }
    island->syncConstraintTotals();
    for (int g = 1; g < numGroups; ++g) groups[g]->syncConstraintTotals();

    hkArray<hkpAction*> oldActions;
    // Swapping the list out also drops its null entries, hence the cleared flag. An action goes to
    // the island of its first non-fixed entity that has one; the search linked its entities, so
    // one is enough to decide. Without such an entity its m_island stays null.
    oldActions.swap(island->m_actions);
    island->m_actionsNeedCompaction = 0;
    hkArray<hkpEntity*> actionEntities;
    for (hkpAction* action : oldActions)
    {
        if (!action) continue;
        actionEntities.clear();
        action->getEntities(actionEntities);
        action->m_island = nullptr;
        for (hkpEntity* entity : actionEntities)
        {
            if (entity && !isFixedEntity(entity) && entity->getSimulationIsland())
            {
                entity->getSimulationIsland()->addAction(action);
                break;
            }
        }
    }

    // Agents go to the island of their first non-fixed entity: the whole track is rebuilt when at least
    // one eighth of the entities left, otherwise only the leaving agents move.
    const int leaving = leavingEntities.getSize();
    hkpAgentTrack& track = island->m_agentTrack;
    auto ownerOf = [&](hkpAgentEntry* entry)
    {
        hkpEntity* a = entityOf(entry->m_collidableA);
        return isFixedEntity(a) ? entityOf(entry->m_collidableB)->getSimulationIsland()
                                : a->getSimulationIsland();
    };
    // With 80 entities, 10 leaving rebuild the track and 9 do not. Below that share most agents
    // stay where they are, and only the leaving ones are looked up.
    if (8 * leaving >= n)
    {
        hkpAgentTrack old;
        old.m_sectors.swap(track.m_sectors);
        old.m_bytesUsedInLastSector = track.m_bytesUsedInLastSector;
        // An emptied track is written as having a full last sector, so that the next entry opens a
        // new sector.
        track.m_bytesUsedInLastSector = hkpAgentTrack::SECTOR_SIZE;
        for (int s = 0; s < old.m_sectors.getSize(); ++s)
        {
            const int used = old.getSectorBytesUsed(s);
            for (int offset = 0; offset < used; offset += hkpAgentEntry::ENTRY_SIZE)
            {
                hkpAgentEntry* entry = reinterpret_cast<hkpAgentEntry*>(old.m_sectors[s]->m_data + offset);
                hkpAgentTrack::copyEntry(ownerOf(entry)->m_agentTrack, entry);
            }
            hkThreadMemory::getInstance().deallocateChunk(old.m_sectors[s], hkpAgentTrack::SECTOR_SIZE,
                                                          hkpAgentTrack::MEMORY_CLASS);
        }
        old.m_sectors.clear();
    }
    else
    {
        moveLeavingAgents(island, leavingEntities);
    }
}

// Does not test m_splitRequested, which splitRequestedIslands does before calling; it clears the
// flag, splits, and enters the new islands in the list that holds the old one.
void hkpWorldOperationUtil::splitIslandIfFlagged(hkpWorld* world, hkpSimulationIsland* island,
                                                 hkArray<int>* foundParts)
{
    hkArray<hkpSimulationIsland*>& list = listOf(world, island);
    island->m_splitRequested = 0;
    const int before = list.getSize();
    hkArray<hkpSimulationIsland*> created;
    splitIsland(world, island, created, foundParts);
    for (hkpSimulationIsland* n : created)
    {
        n->m_isInActiveIslandsArray = island->m_isInActiveIslandsArray;
        n->m_activeMark = island->m_isInActiveIslandsArray;
        appendToList(list, n);
        // With 7 islands before and a counter of 20, the first new island has index 7 and gets 20
        // - 7 + 7 = 20, the next one 21.
        n->m_splitCheckFrameCounter = hkUint8(island->m_splitCheckFrameCounter - before + n->m_storageIndex);
        // The old island was already asked to sleep, so its parts inherit the request. Their marks
        // were set to active just above and stay so if the world does not want deactivation.
        if (island->m_isInActiveIslandsArray && !island->m_activeMark) markIslandInactive(world, n);
    }
}

// Walks from the back, since a split appends its new islands behind the current position, where
// they need no second look. Sleeping islands are not visited and keep their request.
void hkpWorldOperationUtil::splitRequestedIslands(hkpWorld* world)
{
    if (!world->m_wantSimulationIslands) return;
    hkArray<hkpSimulationIsland*>& active = world->m_activeSimulationIslands;
    for (int i = active.getSize() - 1; i >= 0; --i)
        if (i < active.getSize() && active[i]->m_splitRequested) splitIslandIfFlagged(world, active[i]);
}

// Going backwards lets a visitor remove the island it is given: the last one, already visited,
// fills the hole.
void hkpWorldOperationUtil::visitAllIslands(hkpWorld* world, IslandVisitor visitor, void* user)
{
    for (int i = world->m_activeSimulationIslands.getSize() - 1; i >= 0; --i)
        visitor(world->m_activeSimulationIslands[i], user);
    for (int i = world->m_inactiveSimulationIslands.getSize() - 1; i >= 0; --i)
        visitor(world->m_inactiveSimulationIslands[i], user);
    if (world->m_fixedIsland) visitor(world->m_fixedIsland, user);
}

// A constraint without an owner is already detached, so a second removal changes nothing. Losing
// the link may part the island, hence the split request.
void hkpWorldOperationUtil::removeConstraintLocked(hkpWorld* world, hkpConstraintInstance* constraint,
                                                   bool fire)
{
    if (!constraint->getOwner()) return;
    static_cast<hkpSimulationIsland*>(constraint->getOwner())->m_splitRequested = 1;
    // Held across the detach, which may drop the last other reference while the constraint is
    // still needed below.
    constraint->addReference();
    lock(world);
    if (fire && !world->m_constraintListeners.isEmpty()) world->fireConstraintRemoved(constraint);
    hkpConstraintAttachUtil::detachConstraint(constraint);
    constraint->releaseFixedBodyReference(world);
    unlock(world);
    constraint->removeReference();
}

// Agents.

hkpAgentEntry* hkpWorldOperationUtil::addAgent(hkpWorld* world, hkpLinkedCollidable* a,
                                               hkpLinkedCollidable* b, const hkpProcessCollisionInput& input)
{
    hkpEntity* entityA = entityOf(a);
    hkpEntity* entityB = entityOf(b);
    // Two moving bodies in contact must share an island, so the merge comes before the agent is
    // placed. The island is read from the entities again afterwards, because one of the two is
    // gone.
    if (!entityA->isFixed() && !entityB->isFixed() &&
        entityA->getSimulationIsland() != entityB->getSimulationIsland())
        mergeIslands(world, entityA->getSimulationIsland(), entityB->getSimulationIsland());
    hkpSimulationIsland* island = entityA->getSimulationIsland();
    if (island->isFixedIsland() && !entityB->getSimulationIsland()->isFixedIsland())
        island = entityB->getSimulationIsland();
    // A pair of continuous quality gets the agents that report times of impact (the predictive tables);
    // the others keep the discrete ones.
    hkpProcessCollisionInput& agentInput = const_cast<hkpProcessCollisionInput&>(input);
    // The input belongs to the caller, so the flag is changed for this one agent and put back once
    // it is created.
    const hkUint32 savedPredictive = agentInput.m_createPredictiveAgents;
    const hkpCollisionDispatcher* dispatcher = world->m_collisionDispatcher;
    const int quality = dispatcher->getCollisionQualityIndex(a->getQualityType(), b->getQualityType());
    if (dispatcher->getCollisionQualityInfo(quality)->m_useContinuous)
        agentInput.m_createPredictiveAgents = 1;
    int agentType = 0;
    bool flipped = false;
    hkpAgentTrack::getAgentType(*a, *b, input, agentType, flipped);
    if (flipped) std::swap(a, b);
    hkpContactMgr* mgr = nullptr;
    hkpContactMgrFactory* factory = world->m_collisionDispatcher->getContactMgrFactory(
        world->validResponseType(entityA), world->validResponseType(entityB));
    if (factory) mgr = factory->createContactMgr(*a, *b, input);
    hkpAgentEntry* entry = hkpAgentTrack::createAgent(island->m_agentTrack, *a, *b, agentType, input, mgr);
    agentInput.m_createPredictiveAgents = savedPredictive;
    return entry;
}

// Searches the track with fewer sectors by address range. When the entry is not there the other
// island is answered without a check, so the entry must lie in one of the two.
hkpSimulationIsland* hkpWorldOperationUtil::findIslandOfAgent(hkpAgentEntry* entry, hkpSimulationIsland* a,
                                                              hkpSimulationIsland* b)
{
    const bool searchA = a->m_agentTrack.m_sectors.getSize() <= b->m_agentTrack.m_sectors.getSize();
    hkpSimulationIsland* searched = searchA ? a : b;
    const char* address = reinterpret_cast<const char*>(entry);
    for (hkpAgentTrack::Sector* sector : searched->m_agentTrack.m_sectors)
    {
        const char* start = reinterpret_cast<const char*>(sector->m_data);
        if (address >= start && address < start + hkpAgentTrack::SECTOR_SIZE) return searched;
    }
    return searchA ? b : a;
}

// Finds the island whose track holds the agent, asks for a split where moving bodies lose a link,
// then destroys the agent. With one fixed entity no split is requested, since fixed entities link
// nothing.
void hkpWorldOperationUtil::removeAgent(hkpWorld* world, hkpAgentEntry* entry)
{
    hkpEntity* entityA = entityOf(entry->m_collidableA);
    hkpEntity* entityB = entityOf(entry->m_collidableB);
    hkpSimulationIsland* islandA = entityA->getSimulationIsland();
    hkpSimulationIsland* islandB = entityB->getSimulationIsland();
    hkpSimulationIsland* owner;
    if (islandA == islandB)
    {
        owner = islandA;
        owner->m_splitRequested = 1;
    }
    else if (entityA->isFixed())
        owner = islandB;
    else if (entityB->isFixed())
        owner = islandA;
    else
    {
        owner = findIslandOfAgent(entry, islandA, islandB);
        islandA->m_splitRequested = 1;
        islandB->m_splitRequested = 1;
    }
    // The simulation forgets the agent's pending times of impact first.
    if (world->m_simulation) world->m_simulation->removeAgentNotification(entry);
    // Fetched first, because the entry must not be read once destroyAgent has given it up.
    hkpContactMgr* mgr = entry->m_contactMgr;
    hkpAgentTrack::destroyAgent(owner->m_agentTrack, entry, *world->m_collisionDispatcher,
                                static_cast<hkpConstraintOwner&>(*owner));
    // The manager lets itself go.
    if (mgr) mgr->cleanup();
}

void hkpWorldOperationUtil::removeAgentsOfEntity(hkpWorld* world, hkpEntity* entity)
{
    // Each removeAgent has to take the agent's entry off this list, which is what ends the loop.
    hkArray<hkpLinkedCollidable::CollisionEntry>& entries = entity->getCollidable()->getCollisionEntries();
    while (!entries.isEmpty()) removeAgent(world, entries.back().m_agentEntry);
}

// Passes each agent's stored times from the old time to the new one, sector by sector. Without a
// collision input the times are left as they are.
void hkpWorldOperationUtil::warpAgentTimes(hkpWorld* world, hkpSimulationIsland* island, hkReal oldTime,
                                           hkReal newTime)
{
    if (!world->m_collisionInput) return;
    hkpAgentTrack& track = island->m_agentTrack;
    for (int s = 0; s < track.m_sectors.getSize(); ++s)
        for (int offset = 0; offset < track.getSectorBytesUsed(s); offset += hkpAgentEntry::ENTRY_SIZE)
            hkpAgentTrack::warpTime(reinterpret_cast<hkpAgentEntry*>(track.m_sectors[s]->m_data + offset),
                                    oldTime, newTime, *world->m_collisionInput);
}
