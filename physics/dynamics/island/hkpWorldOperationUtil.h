// The world's island operations: placing entities in islands, the dirty list with activation and
// deactivation, merging, splitting by connectivity (contacts, constraints and actions), and the agents of
// entity pairs, which live in the island of their non-fixed entity.
#pragma once

#include "physics/base/container/hkArray.h"

class hkpConstraintInstance;
class hkpEntity;
class hkpLinkedCollidable;
class hkpProcessCollisionInput;
class hkpSimulationIsland;
class hkpWorld;
struct hkpAgentEntry;

namespace hkpWorldOperationUtil
{
// Islands.
void addEntityToIsland(hkpWorld* world, hkpEntity* entity, bool active);
void removeEntityFromIsland(hkpWorld* world, hkpEntity* entity);
void removeIslandFromLists(hkpWorld* world, hkpSimulationIsland* island);
void removeIslandFromDirtyList(hkpWorld* world, hkpSimulationIsland* island);
// Lists the island on the dirty list once.
void putOnDirtyList(hkpWorld* world, hkpSimulationIsland* island);
void markIslandActive(hkpWorld* world, hkpSimulationIsland* island);
// Wakes a sleeping island for a whole new period: every body's count of quiet frames starts again, as
// when the step brings a sleeping island back. An island is asleep by its mark: one marked at the end of
// the last step is still in the active list until the next step moves it, and its bodies, kept counting,
// would be sent back to sleep at the end of the next step.
void wakeIsland(hkpWorld* world, hkpSimulationIsland* island);
// Wakes the islands of the bodies the entity has agents with (and with own, the entity's island), before
// those agents go or change outside the step: a body asleep on it would otherwise stay where it was,
// held by nothing.
void wakeIslandsTouching(hkpWorld* world, hkpEntity* entity, bool own);
void markIslandInactive(hkpWorld* world, hkpSimulationIsland* island);
void processDirtyIslands(hkpWorld* world);
void activateIsland(hkpWorld* world, hkpSimulationIsland* island);
void deactivateIsland(hkpWorld* world, hkpSimulationIsland* island);
bool allEntitiesBelowDeactivationThreshold(hkpEntity* const* entities, int count);
// Queued (kind 12) while the world is locked.
void mergeIslandsOfEntities(hkpWorld* world, hkpEntity* a, hkpEntity* b);
// The island with more entities survives (the smaller storage index on ties, then a).
hkpSimulationIsland* mergeIslands(hkpWorld* world, hkpSimulationIsland* a, hkpSimulationIsland* b);
// Whether the island's entities are all joined by its agents, constraints and actions (fixed entities
// join nothing): a connected island is not split. partsOut receives the union-find of the island's
// entities (by storage index). Reads the island and its entities only, so it may run while jobs solve
// the island.
bool findIslandParts(const hkpSimulationIsland* island, hkArray<int>& partsOut);
// Keeps the biggest part in the island; the other parts become islands appended to newIslandsOut.
// foundParts, when given, is what findIslandParts found apart for the island's present entities,
// agents, constraints and actions; it is used (and emptied) in place of a new search.
void splitIsland(hkpWorld* world, hkpSimulationIsland* island, hkArray<hkpSimulationIsland*>& newIslandsOut,
                 hkArray<int>* foundParts = nullptr);
void splitIslandIfFlagged(hkpWorld* world, hkpSimulationIsland* island, hkArray<int>* foundParts = nullptr);
void splitRequestedIslands(hkpWorld* world);
// Calls visitor on every active island (last first), every inactive island (last first), then the fixed
// island.
typedef void (*IslandVisitor)(hkpSimulationIsland* island, void* user);
void visitAllIslands(hkpWorld* world, IslandVisitor visitor, void* user);

// Constraints: detached at once even while the world is locked (the world stays locked meanwhile);
// the removed callbacks fire when asked and the world has constraint listeners.
void removeConstraintLocked(hkpWorld* world, hkpConstraintInstance* constraint, bool fire);

// Agents.
hkpAgentEntry* addAgent(hkpWorld* world, hkpLinkedCollidable* a, hkpLinkedCollidable* b,
                        const hkpProcessCollisionInput& input);
void removeAgent(hkpWorld* world, hkpAgentEntry* entry);
// The island whose track holds the entry, of the two given.
hkpSimulationIsland* findIslandOfAgent(hkpAgentEntry* entry, hkpSimulationIsland* a, hkpSimulationIsland* b);
// Moves the times every agent of the island keeps from oldTime to newTime.
void warpAgentTimes(hkpWorld* world, hkpSimulationIsland* island, hkReal oldTime, hkReal newTime);
// Destroys every agent of the entity's collidable.
void removeAgentsOfEntity(hkpWorld* world, hkpEntity* entity);
} // namespace hkpWorldOperationUtil
