// The bank of compiled effects: each ".fxc" file is loaded once into one shared effect pool and
// handed out by name; the effect "Globals" carries the engine-wide parameters.
#pragma once

#include "engine/NEArray.h"
#include "engine/NESingleton.h"
#include "platform/NED3DX.h"

#include <string>

class NEShaderEffect;

class NEShaderBank : public NESingleton<NEShaderBank>
{
public:
    static constexpr const char* kEngineShaderFolder = "Engine\\Shaders\\";
    static constexpr const char* kGlobalsName = "Globals";
    static constexpr const char* kExtension = ".fxc";

    // Keeps the folders effects are looked up in (the game's, then the engine's), makes the shared
    // pool, loads "Globals" and logs the start. There is no failure result.
    bool Start(const std::string& shaderPath);
    // Releases every effect and the pool and logs the stop; the list is left empty.
    void Stop();

    // The effect of name + ".fxc", loaded on the first request from the shader folder or else the
    // engine's. Null, with a log line, when neither has the file; null, with the fatal error of quit
    // code 4, when the file does not compile.
    NEShaderEffect* GetShader(const std::string& name);
    // Compiles the effect of exactly that name (with its ".fxc") again: its Reload result, or true
    // when no effect has the name.
    bool ReloadShader(const std::string& name);

    NEShaderEffect* GlobalsEffect() const { return m_globals; }
    ID3DXEffectPool* Pool() const { return m_pool; }
    const std::string& ShaderFolder() const { return m_shaderFolder; }
    const std::string& EngineShaderFolder() const { return m_engineShaderFolder; }
    int EffectCount() const { return m_effects.Count(); }
    NEShaderEffect* EffectAt(int i) const { return m_effects.Valid(i) ? m_effects[i] : nullptr; }

private:
    friend class NESingleton<NEShaderBank>;
    NEShaderBank() = default;
    ~NEShaderBank();
    NEShaderBank(const NEShaderBank&) = delete;
    NEShaderBank& operator=(const NEShaderBank&) = delete;

    void ReleaseAll();

    NEArray<NEShaderEffect*> m_effects{1};
    ID3DXEffectPool* m_pool = nullptr;
    NEShaderEffect* m_globals = nullptr;
    std::string m_engineShaderFolder;
    std::string m_shaderFolder;
};
