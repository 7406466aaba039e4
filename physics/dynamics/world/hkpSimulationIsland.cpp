#include "physics/dynamics/world/hkpSimulationIsland.h"

#include "physics/dynamics/entity/hkpEntity.h"

hkpSimulationIsland::hkpSimulationIsland(hkpWorld* world)
    : m_world(world), m_splitRequested(0), m_sparse(0), m_actionsNeedCompaction(0), m_unused(0),
      m_isInActiveIslandsArray(1), m_activeMark(1), m_unused2(0)
{
}

hkpSimulationIsland::~hkpSimulationIsland() = default;

void hkpSimulationIsland::internalAddEntity(hkpEntity* entity)
{
    entity->m_simulationIsland = this;
    entity->m_storageIndex = hkUint16(m_entities.getSize());
    m_entities.pushBack(entity);
}

void hkpSimulationIsland::internalRemoveEntity(hkpEntity* entity)
{
    const int index = entity->m_storageIndex;
    hkpEntity* last = m_entities.back();
    m_entities[index] = last;
    last->m_storageIndex = hkUint16(index);
    m_entities.popBack();
    entity->m_simulationIsland = nullptr;
    entity->m_storageIndex = INVALID_INDEX;
    m_splitRequested = 1;
}
