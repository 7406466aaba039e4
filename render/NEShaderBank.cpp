/*
 * Loads effects by name and keeps one instance per file name, all created in a shared effect pool.
 * Start must run before GetShader, since it sets both search folders and creates the pool. The
 * bank owns the effects it hands out, so their pointers are dead after Stop or destruction.
 */
#include "render/NEShaderBank.h"

#include "engine/NEDebugOutput.h"
#include "platform/NEPath.h"
#include "platform/NEWin32.h"
#include "render/NERenderDevice.h"
#include "render/NEShaderEffect.h"

#include <cinttypes>
#include <cstring>

namespace
{

constexpr double kSecondsPerMillisecond = 0.001;

IDirect3DDevice9* Device()
{
    const NERenderDevice* record = NERenderDevice::Instance();
    return record ? record->device : nullptr;
}

} // namespace

NEShaderBank::~NEShaderBank()
{
    ReleaseAll();
}

// The folder is joined to file names as it stands, so it must end in a separator. The globals
// effect is loaded once the pool exists; the result is true even when it is not found.
bool NEShaderBank::Start(const std::string& shaderPath)
{
    m_engineShaderFolder = kEngineShaderFolder;
    m_shaderFolder = shaderPath;
    D3DXCreateEffectPool(&m_pool);
    m_globals = GetShader(kGlobalsName);
    NEDebugOutput::Write("NEShaderBank::Start()");
    return true;
}

void NEShaderBank::Stop()
{
    ReleaseAll();
    NEDebugOutput::Write("NEShaderBank::Stop()");
}

// The effects go before the pool they were created in; the list is left empty, so nothing can reach a
// released effect after the stop.
void NEShaderBank::ReleaseAll()
{
    // Iterates by reference so that the null is written into the array's own slot.
    for (NEShaderEffect*& effect : m_effects)
    {
        effect->Release();
        delete effect;
        effect = nullptr;
    }
    m_effects.count = 0;
    m_globals = nullptr;
    NEReleaseInterface(m_pool);
}

// The shader folder is searched before the engine folder, so a file there takes the place of an
// engine effect of the same name. A missing file returns null, while a failed compile ends in a
// fatal error.
NEShaderEffect* NEShaderBank::GetShader(const std::string& name)
{
    const DWORD started = GetTickCount();
    const std::string fileName = name + kExtension;
    for (NEShaderEffect* effect : m_effects)
        if (effect->GetName() == fileName) return effect;

    std::string path = m_shaderFolder + fileName;
    if (!NEPlatformCanOpen(path))
    {
        path = m_engineShaderFolder + fileName;
        if (!NEPlatformCanOpen(path))
        {
            NEDebugOutput::Write("[ShaderBank] Could not find [ %s ]", fileName.c_str());
            return nullptr;
        }
    }

    ID3DXEffect* created = nullptr;
    ID3DXBuffer* errors = nullptr;
    const HRESULT result = D3DXCreateEffectFromFileA(
        Device(), path.c_str(), nullptr, nullptr, NEShaderEffect::kCompileFlags, m_pool, &created, &errors);
    // Any compiler message counts as failure, even when an effect was created.
    if (errors || !created)
    {
        std::string text;
        if (errors)
        {
            const char* buffer = static_cast<const char*>(errors->GetBufferPointer());
            // Copied before the buffer is released, with the length bounded by the buffer in case
            // no terminator is found.
            text.assign(buffer, strnlen(buffer, errors->GetBufferSize()));
        }
        else
        {
            // No compiler text: the effect could not be made at all; the quit is the same.
            char reason[96];
            std::snprintf(reason, sizeof reason, "cannot create the effect (0x%08" PRIX32 ")",
                          static_cast<uint32_t>(result));
            text = std::string(reason) + " from [ " + path + " ]";
        }
        NEReleaseInterface(errors);
        NEReleaseInterface(created);
        EngineFatalError(kQuitEffectCompile, true, "[ShaderBank] Error: %s", text.c_str());
        return nullptr;
    }

    auto* effect = new NEShaderEffect();
    m_effects.Append(effect);
    effect->Bind(created, fileName, path, Device(), m_pool);

    // Unsigned subtraction stays right when the tick counter wraps.
    const DWORD elapsed = GetTickCount() - started;
    NEDebugOutput::Write("[ShaderBank] Loaded [ %s ][ %ims / %.2fsec ]", path.c_str(),
                         static_cast<int>(elapsed), elapsed * kSecondsPerMillisecond);
    return effect;
}

// Compares with the stored file name, so the name must include the extension, unlike in GetShader.
// A name that is not loaded has nothing to reload and returns true.
bool NEShaderBank::ReloadShader(const std::string& name)
{
    for (NEShaderEffect* effect : m_effects)
        if (effect->GetName() == name) return effect->Reload();
    return true;
}
