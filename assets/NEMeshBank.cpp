/*
 * Looks meshes and mesh files up by full path, loads those not yet held and counts the users of
 * the rest. A mesh holds references on mesh files, so meshes are let go of first, both when
 * everything is released and when purging. Giving up a use lowers a count and leaves the object in
 * its list; PurgeUnused deletes it later. Start has to run before the first request, because it
 * sets the folders and reads the vertex declarations that mesh files are matched against.
 */
#include "assets/NEMeshBank.h"

#include "assets/NEMesh.h"
#include "assets/NEMeshData.h"
#include "assets/NETexture.h"
#include "assets/NEVertexDeclaration.h"
#include "engine/NEDebugOutput.h"
#include "engine/NEEngine.h"
#include "render/NERenderDevice.h"
#include "render/NERenderManager.h"

namespace
{

// The index of the first entry whose name is `path`, or -1.
template<typename T>
int FindByName(const NEArray<T*>& list, const std::string& path)
{
    // The comparison is exact, so the same path in another letter case is loaded as a separate
    // entry.
    for (int i = 0; i < list.Count(); ++i)
        if (list[i]->name == path) return i;
    return -1;
}

const char* TrueFalse(uint8_t value)
{
    return value ? "TRUE" : "FALSE";
}

} // namespace

NEMeshBank::~NEMeshBank()
{
    ReleaseAll(); // a bank destroyed without its stop still gives everything back
}

void NEMeshBank::Start(const std::string& modelPath)
{
    m_modelPath = modelPath;
    m_engineModelPath = kEngineModelPath;
    LoadVertexDeclarations();
    NEDebugOutput::Write("NEMeshBank::Start()");
}

void NEMeshBank::Stop()
{
    ReleaseAll();
    NEDebugOutput::Write("NEMeshBank::Stop()");
}

void NEMeshBank::ReleaseAll()
{
    // Releasing a mesh lowers the counts inside its mesh file records, so those records must still
    // exist; clearing the files first would leave the meshes with dangling pointers.
    for (NEMesh* mesh : m_meshes) mesh->Release();
    m_meshes.Clear();
    m_meshFiles.Clear();
    m_declarations.Clear(); // each record releases its Direct3D declaration
    m_meshBytes = 0;
}

std::string NEMeshBank::PathOf(const std::string& name, bool engineFolder) const
{
    return (engineFolder ? m_engineModelPath : m_modelPath) + name;
}

int NEMeshBank::ActivePathKind()
{
    const NEEngine* engine = NEEngine::Instance();
    return engine && engine->RenderPath() ? engine->RenderPath()->Kind() : NERenderManager::kPathLow;
}

bool NEMeshBank::LoadMesh(NEMesh* mesh, const std::string& path, bool engineFolder)
{
    return LoadMesh(mesh, path, engineFolder, ActivePathKind());
}

NEMesh* NEMeshBank::GetMesh(const std::string& name, bool engineFolder)
{
    const std::string path = PathOf(name, engineFolder);
    const int found = FindByName(m_meshes, path);
    if (found >= 0)
    {
        NEMesh* mesh = m_meshes[found];
        // A preloaded mesh already carries a count of 1 that belongs to no user. The first request
        // takes it over, and the second raises it to 2.
        if (mesh->preloaded)
            mesh->preloaded = 0;
        else
            ++mesh->refCount;
        return mesh;
    }
    // The new record starts with a count of 1, which is this caller's, and sits in the list while
    // it loads.
    NEMesh* mesh = m_meshes.AddNew();
    // Drops a reason left by an earlier load, so that the one logged below belongs to this
    // request.
    NEMeshData::TakeLoadError();
    if (LoadMesh(mesh, path, engineFolder)) return mesh;
    const std::string reason = NEMeshData::TakeLoadError();
    NEDebugOutput::Write("[MeshBank] Could not load mesh [ %s ]: %s", path.c_str(),
                         reason.empty() ? "unknown reason" : reason.c_str());
    // A half-built record must not be found by a later request before the quit takes effect.
    m_meshes.Remove(mesh);
    delete mesh; // gives back the mesh files and textures it took
    // Posting only queues the quit message, so the caller goes on running and has to cope with
    // null.
    PostQuitMessage(kQuitMeshLoad);
    return nullptr;
}

NEMeshData* NEMeshBank::GetMeshData(const std::string& name, bool engineFolder)
{
    const std::string path = PathOf(name, engineFolder);
    const int found = FindByName(m_meshFiles, path);
    if (found >= 0)
    {
        ++m_meshFiles[found]->refCount;
        return m_meshFiles[found];
    }
    const NERenderDevice* device = NERenderDevice::Instance();
    // Without a device the context carries null, and a file with objects then fails to load when
    // its first buffer is due.
    const NEMeshData::Context context{device ? device->device : nullptr, &m_declarations};
    auto* meshData = new NEMeshData();
    if (!meshData->Load(path, context))
    {
        delete meshData;
        PostQuitMessage(kQuitMeshLoad);
        return nullptr;
    }
    m_meshFiles.Append(meshData);
    // Only files that loaded are counted, and PurgeUnused takes the same byteSize off again, so
    // the total follows the list.
    m_meshBytes += meshData->byteSize;
    return meshData;
}

void NEMeshBank::PreloadMesh(const std::string& name)
{
    // For a mesh already in the bank, GetMesh would either add a user that nobody stands for or
    // use up the earlier preload.
    if (FindByName(m_meshes, PathOf(name, false)) >= 0) return;
    NEMesh* mesh = GetMesh(name, false);
    if (mesh && !mesh->preloadDone) mesh->preloaded = mesh->preloadDone = 1;
}

bool NEMeshBank::PurgeUnused()
{
    // Each call removes one entry and returns at once, so the shifted indices do not matter.
    // Meshes come first: a mesh that goes lowers its file's count, and a later call can then find
    // the file at 0.
    for (int i = 0; i < m_meshes.Count(); ++i)
        if (m_meshes[i]->refCount == 0)
        {
            NEMesh* mesh = m_meshes[i];
            NEDebugOutput::Write("[MeshBank] Removed unused mesh [ %s ]", mesh->name.c_str());
            mesh->Release();
            delete mesh;
            m_meshes.RemoveAt(i);
            return true;
        }
    for (int i = 0; i < m_meshFiles.Count(); ++i)
        if (m_meshFiles[i]->refCount == 0)
        {
            NEMeshData* meshData = m_meshFiles[i];
            NEDebugOutput::Write("[MeshBank] Removed unused mesh data [ %s ]", meshData->name.c_str());
            // Taken off before the delete, because the size lives in the record.
            m_meshBytes -= meshData->byteSize;
            delete meshData;
            m_meshFiles.RemoveAt(i);
            return true;
        }
    return false;
}

void NEMeshBank::PurgeAllUnused()
{
    // One unused mesh whose file has no other user takes three rounds: the mesh, the file, and the
    // false that ends the loop.
    while (m_purgeEnabled && PurgeUnused())
    {
    }
}

void NEMeshBank::ListModels() const
{
    NEDebugOutput::Write("[MeshBank] Models:");
    for (const NEMesh* mesh : m_meshes)
    {
        NEDebugOutput::Write("%s:", mesh->name.c_str());
        NEDebugOutput::Write("%irefs\t%ifaces\t%imaterials\t%iobjects\t%.2fmass", mesh->refCount,
                             mesh->meshData ? static_cast<int>(mesh->meshData->faceCount) : 0,
                             mesh->materials.Count(), mesh->objects.Count(), mesh->mass);
        NEDebugOutput::Write("Collision = %s", TrueFalse(mesh->collisionEnabled));
        NEDebugOutput::Write("Physics = %s", TrueFalse(mesh->physicsEnabled));
        for (const NEMeshObject& object : mesh->objects)
        {
            NEDebugOutput::Write("\t[x]%s:", object.fileObject->name.c_str());
            NEDebugOutput::Write("\tMaterials %i:", object.parts.Count());
            for (const NEMeshPart& part : object.parts)
            {
                const NEMeshMaterial& material = *part.material;
                NEDebugOutput::Write("\t\tMaterial %s (%i textures)", material.name.c_str(),
                                     material.textures.Count());
                // An empty slot (a material without textures) has nothing to name.
                for (const NEMeshTextureSlot& slot : material.textures)
                    NEDebugOutput::Write("\t\t%s (%i, %i)",
                                         slot.texture ? slot.texture->name.c_str() : "(none)",
                                         slot.texture ? static_cast<int>(slot.texture->width) : 0,
                                         slot.texture ? static_cast<int>(slot.texture->height) : 0);
            }
            NEDebugOutput::Write("\tCollision = %s", TrueFalse(object.collision));
            NEDebugOutput::Write("\tBillboard = %s", TrueFalse(object.billboard));
        }
        NEDebugOutput::Write(" ");
    }
}

void NEMeshBank::ReloadAllMaterials()
{
    for (NEMesh* mesh : m_meshes) mesh->ReloadMaterials();
}

void NEMeshBank::LoadVertexDeclarations()
{
    const NERenderDevice* device = NERenderDevice::Instance();
    NEVertexDeclaration::LoadFile(m_engineModelPath + NEVertexDeclaration::kFileName,
                                  device ? device->device : nullptr, &m_declarations);
}

NEVertexDeclaration* NEMeshBank::FindVertexDeclaration(const std::string& name) const
{
    return NEVertexDeclaration::Find(m_declarations, name);
}
