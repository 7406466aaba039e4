// The body side of the time-of-impact sub-solve: one event's group of entities and constraints, its
// accumulators and Jacobians in the scratchpad, its growth along agents and constraints, the search for
// contacts that still approach, and the integration of the solved bodies.
#pragma once

#include "physics/base/container/hkArray.h"
#include "physics/constraint/toi/hkpToiScratch.h"
#include "physics/dispatch/hkpCollisionInterface.h"

class hkpConstraintInstance;
class hkpEntity;
class hkpSimulationIsland;
class hkpToiAgentCollider;
class hkpWorld;

// What every step of one event's sub-solve shares.
struct hkpToiGroupContext
{
    hkpWorld* m_world;
    hkpSimulationIsland* m_island;
    hkUint8* m_states; // one per entity of the island, by storage index
    hkReal m_toi;
    hkInt32 m_minPriority;
    hkpToiScratch* m_layout;
    hkpToiAgentCollider* m_collider;

    // The entity's state byte; null for a fixed entity or one outside the island (never grouped).
    hkUint8* stateOf(const hkpEntity* entity) const;
};

namespace hkpToiGroup
{
// The entity's transform becomes its pose at the time (its sweep is unchanged).
void moveToPoseAt(hkpEntity* entity, hkReal time);

// The accumulators of the entities at the layout's cursor (each entity's solverData names its record).
void buildAccumulators(hkpToiScratch& layout, hkpEntity* const* entities, int count);
// The Jacobians of the constraints, each into its range, with a group record appended per constraint
// that wrote schemas. The context's world (may be null) hears the contact-point callbacks of new points.
// Bodies outside the island use the fixed record.
void buildJacobians(const hkpToiGroupContext& context, hkpConstraintInstance* const* constraints, int count,
                    hkArray<hkpToiConstraintRecord>& records);

// Grows the group from the activated entities: collides their agents at the impact time, then collects
// their constraints (into newConstraints) and the bodies those lead to that have no accumulator yet (into
// newEntities), each entity's additions in uid order. The activated entities end in the solved state.
void expandToiGroup(const hkpToiGroupContext& context, hkpProcessCollisionInput& input,
                    const hkArray<hkpEntity*>& activated, hkArray<hkpEntity*>& newEntities,
                    hkArray<hkpConstraintInstance*>& newConstraints);

// Looks at the records from firstUnexamined on, with the unsolved group entities moving as the discrete
// step moves them: a body of a record with a contact approaching beyond its threshold is activated
// (appended). Records done with move in front of firstUnexamined, which advances.
void findApproachingConstraints(const hkpToiGroupContext& context, hkArray<hkpToiConstraintRecord>& records,
                                int& firstUnexamined, hkpEntity* const* groupEntities, int numGroupEntities,
                                hkArray<hkpEntity*>& activatedOut);

// Puts the motions' current velocities into the entities' accumulators.
void copyVelocitiesToAccumulators(hkpToiScratch& layout, hkpEntity* const* entities, int count);

// Integrates the entities from the layout's interval start to its end: from their accumulators' solved
// velocities when fromAccumulators, else from their motions' velocities; their bounds follow.
void integrateMotions(const hkpToiScratch& layout, hkpEntity* const* entities, int count,
                      bool fromAccumulators);

// Forgets the time-of-impact information of every agent of the entity.
void invalidateAgentTims(hkpEntity* entity, const hkpCollisionInput& input);
} // namespace hkpToiGroup
