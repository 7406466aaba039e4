#include "render/NEShaderBank.h"

#include "engine/NEDebugOutput.h"

bool NEShaderBank::Start(const std::string& shaderPath)
{
    m_engineShaderFolder = kEngineShaderFolder;
    m_shaderFolder = shaderPath;
    // The shared effect pool and the "Globals" effect come with the effect wrapper.
    NEDebugOutput::Write("NEShaderBank::Start()");
    return true;
}

void NEShaderBank::Stop()
{
    // Releasing the effects and the pool comes with the effect wrapper; the list is left empty so
    // that nothing can reach a released effect after the stop.
    m_effects.count = 0;
    m_globals = nullptr;
    NEDebugOutput::Write("NEShaderBank::Stop()");
}
