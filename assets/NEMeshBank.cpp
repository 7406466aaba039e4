#include "assets/NEMeshBank.h"

#include "engine/NEDebugOutput.h"

void NEMeshBank::Start(const std::string& modelPath)
{
    m_modelPath = modelPath;
    m_engineModelPath = kEngineModelPath;
    // Reading "VertexDeclarations.xml" into declarations comes with the vertex declarations.
    NEDebugOutput::Write("NEMeshBank::Start()");
}

void NEMeshBank::Stop()
{
    // Releasing meshes, mesh files and declarations comes with their loaders; the lists are left
    // empty so that nothing can reach a released record after the stop.
    m_meshes.count = 0;
    m_meshFiles.count = 0;
    m_declarations.count = 0;
    m_meshBytes = 0;
    NEDebugOutput::Write("NEMeshBank::Stop()");
}

bool NEMeshBank::PurgeUnused()
{
    // Nothing is loaded until the meshes come; removing unused ones comes with them.
    return false;
}

void NEMeshBank::PurgeAllUnused()
{
    while (m_purgeEnabled && PurgeUnused())
    {
    }
}
