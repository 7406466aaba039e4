#include "engine/scene/NEWorldManager.h"

#include "engine/NEDebugOutput.h"

namespace
{

// Every slot of a table exists from the start; a slot is taken by marking it in use.
template<typename T>
void SizeTable(NEArray<T>& table, int size)
{
    table.Free();
    table.Grow(size);
    table.count = table.capacity;
}

void ReserveList(NEArray<int>& list)
{
    list.Free();
    list.Grow(NEWorldManager::kListStep);
}

} // namespace

void NEWorldManager::Start(const std::string& renderer)
{
    SizeTable(m_idTable, kIdTableStep);
    SizeTable(m_objectTable, kObjectTableStep);
    ReserveList(m_lightsA);
    ReserveList(m_lightsB);
    ReserveList(m_found);
    m_deferred = renderer == "deferred" ? 1 : 0;
    NEDebugOutput::Write("NEWorldManager::Start()");
}

void NEWorldManager::Stop()
{
    // Destroying the scene nodes of the pooled records comes with the pools.
    NEDebugOutput::Write("NEWorldManager::Stop()");
}

int NEWorldManager::AddSlot(const std::string& name)
{
    const int found = m_slotNames.Find(name);
    return found >= 0 ? found : m_slotNames.Add(name);
}

int NEWorldManager::FindSlot(const std::string& name) const
{
    const int found = m_slotNames.Find(name);
    if (found >= 0) return found;
    NEDebugOutput::Write("[World] Slot %s not defined. See SlotManager..", name.c_str());
    return 0;
}
