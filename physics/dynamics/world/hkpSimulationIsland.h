// A group of entities solved, put to sleep and woken together. Every entity in a world is in exactly one
// island; fixed bodies share the world's fixed island, which is in neither island list. An island owns the
// agents of its entities' pairs (its agent track), the constraints whose master entity it holds and the
// actions of its entities. The world's island operations are in hkpWorldOperationUtil.
#pragma once

#include "physics/base/container/hkArray.h"
#include "physics/constraint/instance/hkpConstraintOwner.h"
#include "physics/dispatch/hkpCollisionInterface.h"

class hkpAction;
class hkpConstraintInstance;
class hkpEntity;
class hkpWorld;

class hkpSimulationIsland : public hkReferencedObject, public hkpConstraintOwner
{
public:
    enum : int
    {
        MEMORY_CLASS_ISLAND = 50,
        AGENT_SECTOR_BYTES = 512
    };
    static constexpr hkUint16 INVALID_INDEX = 0xffff;

    static void* operator new(size_t nbytes) noexcept { return allocateCounted(nbytes, MEMORY_CLASS_ISLAND); }
    static void operator delete(void* p, size_t nbytes) { deallocateCounted(p, nbytes, MEMORY_CLASS_ISLAND); }

    explicit hkpSimulationIsland(hkpWorld* world);
    ~hkpSimulationIsland() override;

    // The entity's storage index becomes its position here.
    void internalAddEntity(hkpEntity* entity);
    // The last entity takes the removed one's place; the island asks for a split check.
    void internalRemoveEntity(hkpEntity* entity);
    // The action joins the island's list (its island pointer set).
    void addAction(hkpAction* action);
    // The action's slot becomes null until the list is compacted; the island asks for a split check.
    void removeAction(hkpAction* action);

    // The entity array, each entity with its constraint arrays, instances and data, the actions, and the
    // agent track with its agents.
    void calcContentStatistics(hkStatisticsCollector* collector) override;

    int getEntityCount() const { return m_entities.getSize(); }
    bool isFixedIsland() const { return m_storageIndex == INVALID_INDEX; }
    bool isActive() const { return m_activeMark != 0; }

    // hkpConstraintOwner: the totals are mirrored into the four fields below.
    void addConstraintStatistics(hkpConstraintInstance* constraint, const hkpConstraintInfo& delta) override;
    void subtractConstraintStatistics(hkpConstraintInstance* constraint,
                                      const hkpConstraintInfo& delta) override;
    // Takes over another owner's totals (a merge): largest schema the larger, sums added.
    void mergeConstraintInfo(const hkpConstraintOwner& other);
    void syncConstraintTotals();

    // Constraint totals (as a constraint owner keeps them): largest schema, schema bytes, solver results,
    // solver temporaries.
    hkInt32 m_maxSizeOfSchema = 0;
    hkInt32 m_sizeOfSchemas = 0;
    hkInt32 m_numSolverResults = 0;
    hkInt32 m_numSolverElemTemps = 0;

    hkpWorld* m_world;
    hkInt32 m_constraintCount = 0;
    hkUint16 m_storageIndex = INVALID_INDEX;
    hkUint16 m_dirtyIndex = INVALID_INDEX;
    hkUint8 m_splitCheckFrameCounter = 0;
    // First flag byte.
    hkUint8 m_splitRequested : 2;
    hkUint8 m_sparse : 2;
    hkUint8 m_actionsNeedCompaction : 2;
    hkUint8 m_unused : 2;
    // Second flag byte: (inActiveList, wantActive) is the island's activation state.
    hkUint8 m_isInActiveIslandsArray : 2;
    hkUint8 m_activeMark : 2;
    hkUint8 m_unused2 : 4;
    hkInt32 m_multiThreadCheck = -47;
    hkInt16 m_reserved = 0;
    hkReal m_timeSinceLastHighFrequencyCheck = 0.0f;
    hkReal m_timeSinceLastLowFrequencyCheck = 0.0f;
    hkArray<hkpAction*> m_actions;
    hkReal m_timeOfDeactivation = -10.0f;
    hkInplaceArray<hkpEntity*, 1> m_entities;
    // The agents of pairs of this island's entities.
    hkpAgentTrack m_agentTrack;
};
