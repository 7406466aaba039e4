#include "engine/scene/NEWorldManager.h"

#include "assets/NEMesh.h"
#include "assets/NEMeshBank.h"
#include "assets/NEMeshData.h"
#include "engine/NEDebugOutput.h"
#include "engine/NEEngine.h"
#include "engine/NEPhysicsGlue.h"
#include "engine/scene/NEPicking.h"
#include "engine/scene/NESceneNode.h"
#include "physics/dynamics/entity/hkpRigidBody.h"
#include "physics/dynamics/motion/hkpMotion.h"
#include "render/NERenderDevice.h"
#include "render/NERenderManager.h"

#include <algorithm>
#include <cmath>

namespace
{

// The pools' names in the growth lines, by pool type.
constexpr const char* kPoolNames[] = {"MODEL", "CAMERA", "LIGHT", "DECAL", "SUBMODEL", "OBJECT"};
constexpr const char* kIdTableName = "ITEM";

// Every record of a table exists from the start; a record is taken by marking it in use.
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

template<typename T>
int FirstInactive(const NEArray<T>& pool)
{
    for (int i = 0; i < pool.Count(); ++i)
        if (!pool[i].active) return i;
    return -1;
}

template<typename T>
int FirstUnused(const NEArray<T>& table)
{
    for (int i = 0; i < table.Count(); ++i)
        if (!table[i].inUse) return i;
    return -1;
}

// A record taken again starts from where a new object starts: at the origin, unturned, unscaled.
void ResetTransform(NEObject& object)
{
    object.position = D3DXVECTOR3(0.0f, 0.0f, 0.0f);
    object.rotation = D3DXVECTOR3(0.0f, 0.0f, 0.0f);
    object.positionDirty = 1;
    object.rotationDirty = 1;
    D3DXMatrixIdentity(&object.scaleMatrix);
    object.scaled = 0;
}

// The node's children move up to its owner: their world matrices are built again without it.
void UnlinkNode(NEObject& object)
{
    if (!object.sceneNode) return;
    for (NESceneNode* child : object.sceneNode->children)
        if (child->object) child->object->positionDirty = 1;
    object.sceneNode->Unlink();
}

NERenderManager* RenderPath()
{
    const NEEngine* engine = NEEngine::Instance();
    return engine ? engine->RenderPath() : nullptr;
}

// The largest factor by which the matrix stretches a length.
float LargestScale(const D3DXMATRIX& m)
{
    float largest = 0.0f;
    for (int row = 0; row < 3; ++row)
    {
        const D3DXVECTOR3 axis(m.m[row][0], m.m[row][1], m.m[row][2]);
        largest = std::max(largest, D3DXVec3Length(&axis));
    }
    return largest;
}

} // namespace

NEWorldManager::~NEWorldManager()
{
    DestroyNodes();
    // The current camera lives in the camera pool, which goes with the manager.
    if (NERenderDevice* device = NERenderDevice::Instance())
        for (const NECamera& camera : m_cameras)
            if (device->camera == &camera) device->camera = nullptr;
}

void NEWorldManager::Start(const std::string& renderer)
{
    SizeTable(m_idTable, kIdTableStep);
    SizeTable(m_models, kModelStep);
    SizeTable(m_cameras, kCameraStep);
    SizeTable(m_lights, kLightStep);
    SizeTable(m_decals, kDecalStep);
    SizeTable(m_subModels, kSubModelStep);
    SizeTable(m_objectTable, kObjectTableStep);
    ReserveList(m_lightsA);
    ReserveList(m_lightsB);
    ReserveList(m_found);
    m_hits.count = 0;
    m_lastEntry = nullptr;
    m_deferred = renderer == "deferred" ? 1 : 0;
    NEDebugOutput::Write("NEWorldManager::Start()");
}

void NEWorldManager::Stop()
{
    DestroyNodes();
    NEDebugOutput::Write("NEWorldManager::Stop()");
}

void NEWorldManager::DestroyNodes()
{
    // The dummies and sub-models go before the models they hang under, so that their nodes leave
    // short child lists instead of moving up to the root first.
    for (ObjectEntry& entry : m_objectTable)
        if (entry.inUse && entry.object) entry.object->DeleteSceneNode();
    for (NESubModel& subModel : m_subModels) subModel.DeleteSceneNode();
    for (NEModel& model : m_models) model.DeleteSceneNode();
    for (NEModel& decal : m_decals) decal.DeleteSceneNode();
    for (NECamera& camera : m_cameras) camera.DeleteSceneNode();
    for (NELight& light : m_lights) light.DeleteSceneNode();
}

const NEWorldManager::IdEntry* NEWorldManager::FindEntry(const NEArray<IdEntry>& table, int id,
                                                         std::initializer_list<int> poolTypes)
{
    if (!table.Valid(id) || !table[id].inUse) return nullptr;
    for (int poolType : poolTypes)
        if (table[id].poolType == poolType) return &table[id];
    return nullptr;
}

const NEWorldManager::IdEntry* NEWorldManager::Entry(int id, std::initializer_list<int> poolTypes) const
{
    return FindEntry(m_idTable, id, poolTypes);
}

NEObject* NEWorldManager::GetObject(int id)
{
    if (!m_idTable.Valid(id) || !m_idTable[id].inUse) return nullptr;
    const IdEntry& entry = m_idTable[id];
    m_lastEntry = &entry;
    switch (entry.poolType)
    {
        case kPoolModel:
            return &m_models[entry.index];
        case kPoolCamera:
            return &m_cameras[entry.index];
        case kPoolLight:
            return &m_lights[entry.index];
        case kPoolDecal:
            return &m_decals[entry.index];
        case kPoolSubModel:
            return &m_subModels[entry.index];
        case kPoolObject:
            return m_objectTable[entry.index].inUse ? m_objectTable[entry.index].object : nullptr;
        default:
            return nullptr;
    }
}

NEModel* NEWorldManager::GetModel(int id)
{
    const IdEntry* entry = Entry(id, {kPoolModel, kPoolDecal});
    if (!entry) return nullptr;
    return entry->poolType == kPoolModel ? &m_models[entry->index] : &m_decals[entry->index];
}

NECamera* NEWorldManager::GetCamera(int id)
{
    const IdEntry* entry = Entry(id, {kPoolCamera});
    return entry ? &m_cameras[entry->index] : nullptr;
}

NELight* NEWorldManager::GetLight(int id)
{
    const IdEntry* entry = Entry(id, {kPoolLight});
    return entry ? &m_lights[entry->index] : nullptr;
}

NESubModel* NEWorldManager::GetSubModel(int id)
{
    const IdEntry* entry = Entry(id, {kPoolSubModel});
    return entry ? &m_subModels[entry->index] : nullptr;
}

template<typename T>
void NEWorldManager::GrowPool(NEArray<T>& pool, const char* name)
{
    const int oldCount = pool.Count();
    NEDebugOutput::Write("[World] Out of %s memory, expanding from %i to %i", name, oldCount,
                         oldCount + pool.growthStep);
    pool.Grow(pool.growthStep);
    pool.count = pool.capacity;
}

int NEWorldManager::TakeId(int poolType, int index)
{
    int id = FirstUnused(m_idTable);
    if (id < 0)
    {
        id = m_idTable.Count();
        const int lastEntry = m_lastEntry ? static_cast<int>(m_lastEntry - m_idTable.data) : -1;
        GrowPool(m_idTable, kIdTableName);
        m_lastEntry = lastEntry >= 0 ? &m_idTable[lastEntry] : nullptr;
    }
    m_idTable[id] = {1, poolType, index};
    return id;
}

template<typename T>
int NEWorldManager::TakeRecord(NEArray<T>& pool, int poolType)
{
    int index = FirstInactive(pool);
    if (index < 0)
    {
        index = pool.Count();
        // The current camera is found again at its new place.
        NERenderDevice* device = NERenderDevice::Instance();
        int currentCamera = -1;
        if (poolType == kPoolCamera && device)
            for (int i = 0; i < m_cameras.Count(); ++i)
                if (device->camera == &m_cameras[i]) currentCamera = i;
        GrowPool(pool, kPoolNames[poolType]);
        if (currentCamera >= 0) device->camera = &m_cameras[currentCamera];
        if (poolType == kPoolSubModel) RefreshSubModelEntries();
        if (poolType == kPoolModel || poolType == kPoolDecal) MarkModelsMoved();
    }
    T& record = pool[index];
    record.active = 1;
    record.id = TakeId(poolType, index);
    return index;
}

void NEWorldManager::RefreshSubModelEntries()
{
    for (NEArray<NEModel>* pool : {&m_models, &m_decals})
        for (NEModel& model : *pool)
            for (NEModelSubObject& entry : model.subObjects) entry.subModel = &m_subModels[entry.poolIndex];
}

void NEWorldManager::MarkModelsMoved()
{
    if (NERenderManager* path = RenderPath()) path->MarkQueueDirty();
}

int NEWorldManager::AddModel(const std::string& meshName)
{
    return AddModelRecord(m_models, kPoolModel, meshName);
}

int NEWorldManager::AddDecal(const std::string& meshName)
{
    return AddModelRecord(m_decals, kPoolDecal, meshName);
}

int NEWorldManager::AddModelRecord(NEArray<NEModel>& pool, int poolType, const std::string& meshName)
{
    // Nothing below grows this pool, so the record stays where it is.
    NEModel& model = pool[TakeRecord(pool, poolType)];
    // Skips 0 when the count wraps: 0 is the serial of a record never taken.
    model.serial = ++m_lastModelSerial != 0 ? m_lastModelSerial : ++m_lastModelSerial;
    model.AttachSceneNode();
    ResetTransform(model);
    NEMeshBank* bank = NEMeshBank::Instance();
    InstanceModel(model, bank ? bank->GetMesh(meshName, false) : nullptr);
    if (NERenderManager* path = RenderPath())
    {
        path->ModelIds().Append(model.id);
        path->MarkQueueDirty();
    }
    return model.id;
}

void NEWorldManager::InstanceModel(NEModel& model, NEMesh* mesh)
{
    model.mesh = mesh;
    if (!mesh)
    {
        model.SetScale(D3DXVECTOR3(1.0f, 1.0f, 1.0f));
        return;
    }
    if (mesh->decalSize[0] > 0.0f)
        model.SetScale(D3DXVECTOR3(mesh->decalSize[1], mesh->decalSize[2], 1.0f));
    else
        model.SetScale(D3DXVECTOR3(1.0f, 1.0f, 1.0f));

    const NEMeshData* file = mesh->meshData;
    const bool version2 = file && file->version == 2;
    const int objectCount = mesh->objects.Count();
    model.subObjects.Free();
    model.subObjects.Grow(objectCount);
    for (int i = 0; i < objectCount; ++i)
    {
        // Taking a sub-model may move the pool; the record is found by its index afterwards.
        const int index = AddSubModel();
        NESubModel& subModel = m_subModels[index];
        model.subObjects.Append({index, subModel.id, &subModel});
        subModel.sceneNode->MoveUnder(model.sceneNode);
        subModel.meshObject = &mesh->objects[i];
        subModel.mesh = mesh;
        const NEMeshFileObject* fileObject = subModel.FileObject();
        if (version2 && fileObject)
        {
            subModel.SetPosition(fileObject->position);
            subModel.SetRotation(fileObject->rotation);
        }
    }

    model.CopyMaterials(*mesh);

    model.dummies.Free();
    if (version2)
    {
        // The object table keeps pointers into this array: it is sized once, before the first.
        const int dummyCount = file->dummies.Count();
        model.dummies.Grow(dummyCount);
        model.dummies.count = dummyCount;
        for (int i = 0; i < dummyCount; ++i)
        {
            model::NEDummy& dummy = model.dummies[i];
            AddObject(&dummy);
            dummy.sceneNode->MoveUnder(model.sceneNode);
            dummy.SetPosition(file->dummies[i].position);
            dummy.SetRotation(file->dummies[i].rotation);
        }
    }

    model.noReadBack = mesh->mass > 0.0f ? 0 : 1;
    AddMeshBody(model, *mesh);

    // A parent is named by its position in the file's object list; the first object is nobody's.
    for (int i = 0; i < objectCount; ++i)
    {
        const NEMeshFileObject* fileObject = model.subObjects[i].subModel->FileObject();
        if (!fileObject || !fileObject->HasParent() || fileObject->parent >= objectCount) continue;
        NESubModel* child = model.subObjects[i].subModel;
        child->sceneNode->MoveUnder(model.subObjects[fileObject->parent].subModel->sceneNode);
    }
}

// With physics enabled in the mesh and a physics world: a body over the mesh file's shared shape,
// offset by the file's bounds centre and placed at the model's position and rotation, not read back for
// massless meshes. A mesh described fixed gets the body its mass makes, then fixed as a script would fix
// it: the body keeps its motion for the script that lets it go.
void NEWorldManager::AddMeshBody(NEModel& model, NEMesh& mesh)
{
    if (!mesh.physicsEnabled || model.rigidBody || !NEPhysicsGlue::World()) return;
    hkpRigidBodyCinfo info;
    if (!mesh.BuildPhysicsShape(info)) return;
    if (mesh.massless) model.noReadBack = 1;
    model.rigidBody = new hkpRigidBody(info);
    if (!model.rigidBody) return;
    model.bodyOffset = mesh.meshData ? mesh.meshData->bounds.centre : D3DXVECTOR3(0.0f, 0.0f, 0.0f);
    NEPhysicsGlue::AddEntity(model.rigidBody);
    model.PlaceBody();
    if (mesh.fixed)
    {
        model.rigidBody->setMotionType(hkpMotion::MOTION_FIXED, 1, 0);
        model.noReadBack = 1;
    }
}

int NEWorldManager::AddCamera(int fov, float nearDistance, float farDistance)
{
    NECamera& camera = m_cameras[TakeRecord(m_cameras, kPoolCamera)];
    camera.AttachSceneNode();
    ResetTransform(camera);
    camera.SetProjection(fov, nearDistance, farDistance);
    return camera.id;
}

int NEWorldManager::AddLight(int kind)
{
    const int index = TakeRecord(m_lights, kPoolLight);
    NELight& light = m_lights[index];
    // A reused record carries nothing of the light it held before, its kind included.
    light.lightPosition = D3DXVECTOR3(0.0f, 0.0f, 0.0f);
    light.boundingRange = 0.0f;
    light.colour = D3DXVECTOR3(0.0f, 0.0f, 0.0f);
    light.direction = D3DXVECTOR3(0.0f, 0.0f, 0.0f);
    light.localDirection = D3DXVECTOR3(0.0f, 0.0f, 0.0f);
    light.cone = 0.0f;
    light.range = 0.0f;
    light.kind = kind;
    if (kind == kLightKindA) m_lightsA.Append(index);
    if (kind == kLightKindB) m_lightsB.Append(index);
    light.AttachSceneNode();
    ResetTransform(light);
    light.enabled = 1;
    light.parameter = 0.0f;
    light.deferred = m_deferred;
    return light.id;
}

int NEWorldManager::AddObject(NEObject* object)
{
    int index = FirstUnused(m_objectTable);
    if (index < 0)
    {
        index = m_objectTable.Count();
        GrowPool(m_objectTable, kPoolNames[kPoolObject]);
    }
    m_objectTable[index] = {1, object};
    object->active = 1;
    object->id = TakeId(kPoolObject, index);
    object->AttachSceneNode();
    return object->id;
}

int NEWorldManager::AddSubModel()
{
    const int index = TakeRecord(m_subModels, kPoolSubModel);
    NESubModel& subModel = m_subModels[index];
    subModel.AttachSceneNode();
    ResetTransform(subModel);
    subModel.meshObject = nullptr;
    subModel.mesh = nullptr;
    subModel.visible = 1;
    subModel.billboardFacing = D3DXVECTOR3(0.0f, 0.0f, 0.0f);
    return index;
}

void NEWorldManager::DeleteObject(int id)
{
    // A second delete of an id, or the delete of an id never handed out, changes nothing.
    if (!m_idTable.Valid(id) || !m_idTable[id].inUse) return;
    // Any object's body leaves the world with it, so the record's next user starts without one.
    const IdEntry* lastEntry = m_lastEntry;
    if (NEObject* object = GetObject(id)) object->DeletePhysicDummy();
    m_lastEntry = lastEntry;
    IdEntry& entry = m_idTable[id];
    entry.inUse = 0;
    switch (entry.poolType)
    {
        case kPoolModel:
        case kPoolDecal:
        {
            NEModel& model = entry.poolType == kPoolModel ? m_models[entry.index] : m_decals[entry.index];
            ReleaseObject(model);
            if (NERenderManager* path = RenderPath())
            {
                path->ModelIds().Remove(id);
                path->MarkQueueDirty();
            }
            model.active = 0;
            break;
        }
        case kPoolCamera:
        {
            NECamera& camera = m_cameras[entry.index];
            UnlinkNode(camera);
            camera.active = 0;
            // The record waits for the next camera: the scene is not drawn from it meanwhile.
            NERenderDevice* device = NERenderDevice::Instance();
            if (device && device->camera == &camera) device->camera = nullptr;
            break;
        }
        case kPoolLight:
            m_lightsA.Remove(entry.index);
            m_lightsB.Remove(entry.index);
            UnlinkNode(m_lights[entry.index]);
            m_lights[entry.index].active = 0;
            break;
        case kPoolSubModel:
            UnlinkNode(m_subModels[entry.index]);
            m_subModels[entry.index].active = 0;
            break;
        case kPoolObject:
        {
            ObjectEntry& object = m_objectTable[entry.index];
            if (object.inUse && object.object)
            {
                object.object->DeleteSceneNode();
                object.object->active = 0;
            }
            object = ObjectEntry();
            break;
        }
        default:
            break;
    }
}

void NEWorldManager::DeleteOwnedId(int id, int poolType, const NEObject* record)
{
    const IdEntry* entry = Entry(id, {poolType});
    if (!entry) return;
    const NEObject* named =
        poolType == kPoolSubModel ? &m_subModels[entry->index] : m_objectTable[entry->index].object;
    if (named == record) DeleteObject(id);
}

void NEWorldManager::ReleaseObject(NEModel& model)
{
    for (const NEModelSubObject& entry : model.subObjects)
        DeleteOwnedId(entry.id, kPoolSubModel, entry.subModel);
    model.subObjects.Free();
    for (const model::NEDummy& dummy : model.dummies) DeleteOwnedId(dummy.id, kPoolObject, &dummy);
    model.dummies.Free();
    model.materials.Free();
    model.DeletePhysicDummy();
    if (model.mesh && model.mesh->refCount > 0) --model.mesh->refCount;
    model.mesh = nullptr;
    model.visible = 1;
    model.collide = 1;
    model.physicsFixed = 0;
    model.particleLimit = 0;
    model.particlePass = -1;
    UnlinkNode(model);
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

bool NEWorldManager::FindModels(const D3DXVECTOR3& point, float radius, int slot)
{
    m_found.count = 0;
    for (NEModel& model : m_models)
    {
        if (!model.active) continue;
        if (slot != kAnySlot && !(model.mesh && model.mesh->HasSlot(slot))) continue;
        if (!(radius < 0.0f))
        {
            // The distance is taken from where the model is now, not where it was last drawn.
            if (model.HasDirtyFlag()) model.Update();
            const D3DXVECTOR3 offset = model.worldPosition - point;
            if (!(D3DXVec3Length(&offset) <= radius)) continue;
        }
        m_found.Append(model.id);
    }
    return m_found.Count() > 0;
}

void NEWorldManager::AddHit(const RayHit& hit)
{
    int at = m_hits.Count();
    while (at > 0 && m_hits[at - 1].distance > hit.distance) --at;
    m_hits.Append(hit);
    for (int i = m_hits.Count() - 1; i > at; --i) m_hits[i] = m_hits[i - 1];
    m_hits[at] = hit;
}

bool NEWorldManager::Raycast(const D3DXVECTOR3& origin, const D3DXVECTOR3& direction, float maxDistance,
                             int slot, const NEModel* ignore, bool collisionParts)
{
    m_hits.count = 0;
    for (NEModel& model : m_models)
    {
        if (!model.active || !model.collide || &model == ignore) continue;
        NEMesh* mesh = model.mesh;
        if (!mesh || !mesh->collisionEnabled || !mesh->HasSlot(slot)) continue;
        model.Update();
        NEMeshData* file = mesh->meshData;
        if (!file || file->version != 2) continue;

        // The sphere around the bounds, where the model is now and as large as it is drawn: a
        // model hanging under another or scaled up is not passed over while the ray reaches it.
        D3DXVECTOR3 centre;
        D3DXVec3TransformCoord(&centre, &file->bounds.centre, &model.worldMatrix);
        const D3DXVECTOR3 toCentre = origin - centre;
        if (D3DXVec3Length(&toCentre) - file->bounds.radius * LargestScale(model.worldMatrix) > maxDistance)
            continue;

        const int subObjectCount = model.subObjects.Count();
        // The world matrix of sub-object i, the model's own for -1; null for any other index.
        auto matrixOf = [&model, subObjectCount](int i) -> const D3DXMATRIX*
        {
            if (i == -1) return &model.worldMatrix;
            if (i < 0 || i >= subObjectCount) return nullptr;
            return &model.subObjects[i].subModel->worldMatrix;
        };
        // List i reports sub-object i; a list without a sub-object of its own, or whose sub-object
        // was deleted, is not tested.
        auto test = [&](int i, const D3DXMATRIX* world, NEMeshBounds& list)
        {
            if (i >= mesh->objects.Count() || i >= subObjectCount || !mesh->objects[i].collision || !world)
                return;
            NESubModel* subObject = model.subObjects[i].subModel;
            if (!subObject->active) return;
            if (!NEPicking::RayTriangleList(*world, origin, direction, maxDistance, list)) return;
            AddHit({list.lastHitDistance, list.lastHitNormal, &model, subObject});
        };

        if (collisionParts && file->collisionParts.Count() > 0)
            for (int i = 0; i < file->collisionParts.Count(); ++i)
            {
                NEMeshCollisionPart& part = file->collisionParts[i];
                test(i, matrixOf(part.objectIndex), part.bounds);
            }
        else
            for (int i = 0; i < file->objects.Count(); ++i)
            {
                NEMeshFileObject& object = file->objects[i];
                const bool parented = object.HasParent() && object.parent < subObjectCount;
                test(i, matrixOf(parented ? object.parent : -1), object.bounds);
            }
    }
    return m_hits.Count() > 0;
}

void NEWorldManager::ListCollisions() const
{
    NEDebugOutput::Write("[World] Collision:");
    for (const NEModel& model : m_models)
    {
        const NEMesh* mesh = model.mesh;
        if (!model.active || !mesh || !mesh->collisionEnabled || !mesh->meshData) continue;
        const NEMeshData& file = *mesh->meshData;
        int triangles = 0;
        if (file.collisionParts.Count() > 0)
            for (const NEMeshCollisionPart& part : file.collisionParts)
                triangles += part.bounds.TriangleCount();
        else
            for (int i = 0; i < file.objects.Count() && i < mesh->objects.Count(); ++i)
                if (mesh->objects[i].collision) triangles += file.objects[i].bounds.TriangleCount();
        NEDebugOutput::Write("%s (%i tris)", mesh->name.c_str(), triangles);
    }
}
