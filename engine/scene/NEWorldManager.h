// The owner of the scene objects: pools of records addressed by integer ids through one id table,
// the light lists, the ray-cast and proximity-search results and the named slots.
//
// Every pool holds its records by value and grows by a fixed step, moving them. A moved record takes
// its scene node along (the node points at the new place), and a model hands its own lists over, so
// the dummies inside a model never move while the model lives. Everything else that points into a
// pool is found again after a growth: the models' sub-model entries, the device record's current
// camera and the render path's draw items.
#pragma once

#include "engine/NEArray.h"
#include "engine/NESingleton.h"
#include "engine/scene/NECamera.h"
#include "engine/scene/NELight.h"
#include "engine/scene/NEModel.h"
#include "engine/scene/NESubModel.h"
#include "platform/NED3DX.h"
#include "platform/NEWin32.h"

#include <initializer_list>
#include <string>

class NEMesh;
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

    // One ray-cast hit: the ray parameter, the world normal, the model and the sub-object hit.
    struct RayHit
    {
        float distance = 0.0f;
        D3DXVECTOR3 normal;
        NEModel* model = nullptr;
        NEObject* subObject = nullptr;
    };

    // Initial capacities, which are also the growth steps.
    static constexpr int kIdTableStep = 500;
    static constexpr int kModelStep = 150;
    static constexpr int kCameraStep = 2;
    static constexpr int kLightStep = 20;
    static constexpr int kDecalStep = 200;
    static constexpr int kSubModelStep = 300;
    static constexpr int kObjectTableStep = 100;
    static constexpr int kListStep = 10;
    // A slot argument that stands for every slot.
    static constexpr int kAnySlot = -1;
    // Light kinds: 0 and 1 go to the two light lists, 5 is kept out of both.
    static constexpr int kLightKindA = 0;
    static constexpr int kLightKindB = 1;

    // Sizes the tables, pools and lists (every record exists and is free), notes whether the
    // renderer is the deferred one, and logs its start.
    void Start(const std::string& renderer);
    // Destroys the scene nodes of every record and logs its stop.
    void Stop();

    // The entry of an id in use whose pool is one of poolTypes; null for an id outside the table, a
    // free entry, or another kind.
    const IdEntry* Entry(int id, std::initializer_list<int> poolTypes) const;
    static const IdEntry* FindEntry(const NEArray<IdEntry>& table, int id,
                                    std::initializer_list<int> poolTypes);

    // The object an id names, of any kind; null for an id that names nothing (outside the table, or
    // freed). The entry is remembered as the last one looked up.
    NEObject* GetObject(int id);
    // The record of that kind (a model or a decal for GetModel); null for an id of another kind.
    NEModel* GetModel(int id);
    NECamera* GetCamera(int id);
    NELight* GetLight(int id);
    NESubModel* GetSubModel(int id);

    // A model (or decal) of the mesh of that name: its sub-models, dummies and materials made, its
    // id added to the render path's model list, a new serial given. A mesh that cannot be loaded
    // leaves a model without one (the mesh bank has posted the quit). Returns the id.
    int AddModel(const std::string& meshName);
    int AddDecal(const std::string& meshName);
    // A camera with that projection (fov in whole degrees). Returns the id.
    int AddCamera(int fov, float nearDistance, float farDistance);
    // A light of that kind, enabled, in the light list of its kind. Returns the id.
    int AddLight(int kind);
    // An object owned elsewhere (a model's dummy): an object-table entry, an id and a scene node.
    int AddObject(NEObject* object);
    // A sub-model record with its id and node; returns its pool index.
    int AddSubModel();

    // Frees the id and releases what the object holds; a model takes its sub-objects and dummies
    // along. An id that is not in use is ignored.
    void DeleteObject(int id);
    // Gives back everything a model record holds and resets it for its next user.
    void ReleaseObject(NEModel& model);
    void AddMeshBody(NEModel& model, NEMesh& mesh);

    // The index of the slot of that exact name, the name appended first when it is new.
    int AddSlot(const std::string& name);
    // The index of the slot of that exact name; 0, after a log line, when there is none.
    int FindSlot(const std::string& name) const;

    // The ids of the active models of the slot (kAnySlot: every model) within radius of the point
    // (a negative radius takes them all), in pool order, into Found(). False when there is none.
    bool FindModels(const D3DXVECTOR3& point, float radius, int slot);
    // The hits of the ray origin + t direction, 0 < t <= maxDistance, on the collidable models of
    // the slot except the ignored one, nearest first (equal distances in test order), into Hits().
    // With collisionParts the meshes' separate collision parts are tested where they exist. False
    // when nothing is hit.
    bool Raycast(const D3DXVECTOR3& origin, const D3DXVECTOR3& direction, float maxDistance, int slot,
                 const NEModel* ignore, bool collisionParts);
    // The meshes with collision data of the active models, with their triangle counts, to the log.
    void ListCollisions() const;

    bool Deferred() const { return m_deferred != 0; }
    const NEArray<IdEntry>& IdTable() const { return m_idTable; }
    const NEArray<ObjectEntry>& ObjectTable() const { return m_objectTable; }
    const NEArray<NEModel>& Models() const { return m_models; }
    const NEArray<NECamera>& Cameras() const { return m_cameras; }
    const NEArray<NELight>& Lights() const { return m_lights; }
    const NEArray<NEModel>& Decals() const { return m_decals; }
    const NEArray<NESubModel>& SubModels() const { return m_subModels; }
    const NEArray<int>& PointLights() const { return m_lightsA; }
    const NEArray<int>& SpotLights() const { return m_lightsB; }
    const NEArray<RayHit>& Hits() const { return m_hits; }
    const NEArray<int>& Found() const { return m_found; }
    const IdEntry* LastEntry() const { return m_lastEntry; }

private:
    friend class NESingleton<NEWorldManager>;
    NEWorldManager() = default;
    ~NEWorldManager();
    NEWorldManager(const NEWorldManager&) = delete;
    NEWorldManager& operator=(const NEWorldManager&) = delete;

    // The index of a free record of the pool, marked active with a new id of the pool's type;
    // the pool grows by its step when every record is in use.
    template<typename T>
    int TakeRecord(NEArray<T>& pool, int poolType);
    // A new id naming that record of that pool.
    int TakeId(int poolType, int index);
    // Logs the growth line of the pool and grows it by its step, every new record free.
    template<typename T>
    void GrowPool(NEArray<T>& pool, const char* name);
    // Points the models' and decals' sub-model entries at the sub-models' current places.
    void RefreshSubModelEntries();
    // The render path's draw items point at model records: they are built again.
    static void MarkModelsMoved();

    int AddModelRecord(NEArray<NEModel>& pool, int poolType, const std::string& meshName);
    void InstanceModel(NEModel& model, NEMesh* mesh);
    // Deletes the sub-object's id only while it still names that record: an id deleted on its own
    // may name another object by now.
    void DeleteOwnedId(int id, int poolType, const NEObject* record);
    // Destroys the scene node of every record of every pool.
    void DestroyNodes();
    void AddHit(const RayHit& hit);

    NEArray<IdEntry> m_idTable{kIdTableStep};
    NEArray<NEModel> m_models{kModelStep};
    NEArray<NECamera> m_cameras{kCameraStep};
    NEArray<NELight> m_lights{kLightStep};
    NEArray<NEModel> m_decals{kDecalStep};
    NEArray<NESubModel> m_subModels{kSubModelStep};
    NEArray<ObjectEntry> m_objectTable{kObjectTableStep};
    NEArray<int> m_lightsA{kListStep}; // pool indices of the lights of kind 0
    NEArray<int> m_lightsB{kListStep}; // pool indices of the lights of kind 1
    NEArray<RayHit> m_hits{kListStep};
    NEArray<int> m_found{kListStep}; // ids of the last proximity search
    NEStringArray m_slotNames;
    const IdEntry* m_lastEntry = nullptr;
    BYTE m_deferred = 0;
    unsigned int m_lastModelSerial = 0; // models and decals count together
};
