// A group of entities solved, put to sleep and woken together. Every entity in a world is in exactly one
// island; fixed bodies share the world's fixed island, which is in neither island list.
//
// Only the record is here with the operations the world's own bookkeeping needs; merging, splitting,
// activation and the constraint and agent operations come with the bodies-in-the-world work.
#pragma once

#include "physics/base/container/hkArray.h"
#include "physics/base/object/hkReferencedObject.h"

class hkpAction;
class hkpEntity;
class hkpWorld;

class hkpSimulationIsland : public hkReferencedObject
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

    int getEntityCount() const { return m_entities.getSize(); }

    // Constraint totals (as a constraint owner keeps them): largest schema, schema bytes, solver results,
    // solver temporaries.
    hkInt32 m_maxSizeOfSchema = 0;
    hkInt32 m_sizeOfSchemas = 0;
    hkInt32 m_numSolverResults = 0;
    hkInt32 m_numSolverElemTemps = 0;

    hkpWorld* m_world;
    hkInt32 m_constraintCount = 0;
    hkUint16 m_storageIndex = INVALID_INDEX;
    hkUint16 m_dirtyListIndex = INVALID_INDEX;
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
    // The agent track: bytes used in the last sector and the sectors (filled by the narrow phase).
    hkInt32 m_bytesUsedInLastSector = AGENT_SECTOR_BYTES;
    hkInplaceArray<void*, 1> m_agentSectors;
};
