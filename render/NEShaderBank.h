// The bank of compiled effects: each ".fxc" file is loaded once into one shared effect pool and
// handed out by name; the effect "Globals" carries the engine-wide parameters.
#pragma once

#include "engine/NEArray.h"
#include "engine/NESingleton.h"

#include <string>

class NEShaderEffect;

class NEShaderBank : public NESingleton<NEShaderBank>
{
public:
    static constexpr const char* kEngineShaderFolder = "Engine\\Shaders\\";

    // Keeps the folders effects are looked up in (the game's, then the engine's), loads "Globals"
    // and logs the start. There is no failure result.
    bool Start(const std::string& shaderPath);
    // Releases every effect and the pool and logs the stop.
    void Stop();

    NEShaderEffect* GlobalsEffect() const { return m_globals; }
    const std::string& ShaderFolder() const { return m_shaderFolder; }
    const std::string& EngineShaderFolder() const { return m_engineShaderFolder; }
    int EffectCount() const { return m_effects.Count(); }

private:
    friend class NESingleton<NEShaderBank>;
    NEShaderBank() = default;
    ~NEShaderBank() = default;
    NEShaderBank(const NEShaderBank&) = delete;
    NEShaderBank& operator=(const NEShaderBank&) = delete;

    NEArray<NEShaderEffect*> m_effects{1};
    NEShaderEffect* m_globals = nullptr;
    std::string m_engineShaderFolder;
    std::string m_shaderFolder;
};
