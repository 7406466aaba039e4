// The bank of everything mesh-shaped: mesh descriptions, the binary mesh files they use and the
// vertex declarations, each loaded once per path and shared with a use count.
#pragma once

#include "engine/NEArray.h"
#include "engine/NESingleton.h"

#include <cstdint>
#include <string>

class NEMesh;
class NEMeshData;
class NEVertexDeclaration;

class NEMeshBank : public NESingleton<NEMeshBank>
{
public:
    static constexpr const char* kEngineModelPath = "Engine\\Models\\";
    static constexpr const char* kCaption = "NewMesh Loading Error"; // of the description loader's boxes

    // Keeps the game's model folder, reads the vertex declarations and logs the start.
    void Start(const std::string& modelPath);
    // Releases every mesh, mesh file and declaration and logs the stop.
    void Stop();

    // The mesh described by the file of that name in the game's model folder (or, with engineFolder,
    // the engine's), loaded on first request; every later request counts one more user. A file that
    // cannot be loaded has shown its message: the quit with kQuitMeshLoad is posted, nothing stays
    // in the bank, and the result is null.
    NEMesh* GetMesh(const std::string& name, bool engineFolder);
    // The same for a binary mesh file.
    NEMeshData* GetMeshData(const std::string& name, bool engineFolder);
    // Loads a mesh of the game's model folder ahead of its first use; that use then takes over the
    // preload's count.
    void PreloadMesh(const std::string& name);

    // Removes the first mesh, then the first mesh file, that nobody uses; false when there is none.
    bool PurgeUnused();
    // While purging is on, purges until nothing is left to remove.
    void PurgeAllUnused();

    // Every mesh with its counts, objects, materials and textures, to the log.
    void ListModels() const;
    // The shader parameters of every mesh read again from its description.
    void ReloadAllMaterials();

    // Reads the engine's "VertexDeclarations.xml"; Start does this.
    void LoadVertexDeclarations();
    // The first declaration of exactly that name, or null.
    NEVertexDeclaration* FindVertexDeclaration(const std::string& name) const;

    // Fills the empty mesh from the description at `path` for the render path of that kind
    // (NERenderManager::PathKind); engineFolder goes with every mesh file it asks for. False after the
    // description's message ("NewMesh Loading Error").
    bool LoadMesh(NEMesh* mesh, const std::string& path, bool engineFolder, int pathKind);
    // The same for the engine's active render path.
    bool LoadMesh(NEMesh* mesh, const std::string& path, bool engineFolder);
    // The kind of the engine's active render path; the low path when there is none.
    static int ActivePathKind();

    // The folder a name is looked up in, followed by the name.
    std::string PathOf(const std::string& name, bool engineFolder) const;

    const std::string& ModelPath() const { return m_modelPath; }
    const std::string& EngineModelPath() const { return m_engineModelPath; }
    int64_t MeshBytes() const { return m_meshBytes; }
    bool PurgeEnabled() const { return m_purgeEnabled != 0; }
    void SetPurgeEnabled(bool enabled) { m_purgeEnabled = enabled ? 1 : 0; }
    const NEArray<NEMesh*>& Meshes() const { return m_meshes; }
    const NEArray<NEMeshData*>& MeshFiles() const { return m_meshFiles; }
    const NEArray<NEVertexDeclaration*>& Declarations() const { return m_declarations; }

private:
    friend class NESingleton<NEMeshBank>;
    NEMeshBank() = default;
    ~NEMeshBank();
    NEMeshBank(const NEMeshBank&) = delete;
    NEMeshBank& operator=(const NEMeshBank&) = delete;
    void ReleaseAll();

    NEPtrArray<NEMesh> m_meshes{1};
    NEPtrArray<NEMeshData> m_meshFiles{1};
    NEPtrArray<NEVertexDeclaration> m_declarations{1};
    std::string m_engineModelPath;
    std::string m_modelPath;
    int64_t m_meshBytes = 0; // the loaded mesh files' bytes, reported as vertex-buffer memory
    uint8_t m_purgeEnabled = 1;
};
