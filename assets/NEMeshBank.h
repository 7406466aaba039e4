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

    // Keeps the game's model folder, reads the vertex declarations and logs the start.
    void Start(const std::string& modelPath);
    // Releases every mesh, mesh file and declaration and logs the stop.
    void Stop();

    // Removes the first mesh, then the first mesh file, that nobody uses; false when there is none.
    bool PurgeUnused();
    // While purging is on, purges until nothing is left to remove.
    void PurgeAllUnused();

    const std::string& ModelPath() const { return m_modelPath; }
    const std::string& EngineModelPath() const { return m_engineModelPath; }
    int32_t MeshBytes() const { return m_meshBytes; }
    bool PurgeEnabled() const { return m_purgeEnabled != 0; }
    void SetPurgeEnabled(bool enabled) { m_purgeEnabled = enabled ? 1 : 0; }

private:
    friend class NESingleton<NEMeshBank>;
    NEMeshBank() = default;
    ~NEMeshBank() = default;
    NEMeshBank(const NEMeshBank&) = delete;
    NEMeshBank& operator=(const NEMeshBank&) = delete;

    NEArray<NEMesh*> m_meshes{1};
    NEArray<NEMeshData*> m_meshFiles{1};
    NEArray<NEVertexDeclaration*> m_declarations{1};
    std::string m_engineModelPath;
    std::string m_modelPath;
    int32_t m_meshBytes = 0; // the loaded mesh files' bytes, reported as vertex-buffer memory
    uint8_t m_purgeEnabled = 1;
};
