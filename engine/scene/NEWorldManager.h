// The owner of the scene objects: pools of records addressed by integer ids through one id table,
// the light lists, the proximity-search results and the named slots.
#pragma once

#include "engine/NEArray.h"
#include "engine/NESingleton.h"
#include "platform/NEWin32.h"

#include <string>

class NEObject;

class NEWorldManager : public NESingleton<NEWorldManager>
{
public:
    // The pool an id names; the world manager's own numbering, not the objects' type codes.
    enum PoolType
    {
        kPoolModel = 0,
        kPoolCamera = 1,
        kPoolLight = 2,
        kPoolDecal = 3,
        kPoolSubModel = 4,
        kPoolObject = 5, // objects held by pointer: the dummies inside models
    };

    struct IdEntry
    {
        BYTE inUse = 0;
        int poolType = 0;
        int index = 0;
    };

    struct ObjectEntry
    {
        BYTE inUse = 0;
        NEObject* object = nullptr;
    };

    static constexpr int kIdTableStep = 500;
    static constexpr int kObjectTableStep = 100;
    static constexpr int kListStep = 10;

    // Sizes the tables and lists (every slot exists and is free), notes whether the renderer is the
    // deferred one, and logs its start.
    void Start(const std::string& renderer);
    // Releases the scene nodes of the records and logs its stop.
    void Stop();

    // The index of the slot of that exact name, the name appended first when it is new.
    int AddSlot(const std::string& name);
    // The index of the slot of that exact name; 0, after a log line, when there is none.
    int FindSlot(const std::string& name) const;

    bool Deferred() const { return m_deferred != 0; }
    const NEArray<IdEntry>& IdTable() const { return m_idTable; }
    const NEArray<ObjectEntry>& ObjectTable() const { return m_objectTable; }
    const NEArray<int>& PointLights() const { return m_lightsA; }
    const NEArray<int>& SpotLights() const { return m_lightsB; }

private:
    friend class NESingleton<NEWorldManager>;
    NEWorldManager() = default;
    ~NEWorldManager() = default;
    NEWorldManager(const NEWorldManager&) = delete;
    NEWorldManager& operator=(const NEWorldManager&) = delete;

    // The pools of models, cameras, lights, decals and sub-models come with the scene objects.
    NEArray<IdEntry> m_idTable{kIdTableStep};
    NEArray<ObjectEntry> m_objectTable{kObjectTableStep};
    NEArray<int> m_lightsA{kListStep}; // lights of kind 0
    NEArray<int> m_lightsB{kListStep}; // lights of kind 1
    NEArray<int> m_found{kListStep};   // ids of the last proximity search
    NEStringArray m_slotNames;
    BYTE m_deferred = 0;
};
