// The one script host: the Lua 5.1 state, the native functions waiting to be made visible to the
// scripts, and the paths of the engine script and the game's main script.
#pragma once

#include "engine/NEArray.h"
#include "engine/NESingleton.h"

#include <lua.hpp>
#include <string>

struct LuaRegistration
{
    std::string name;
    lua_CFunction function = nullptr;
};

class NELuaScript : public NESingleton<NELuaScript>
{
public:
    static constexpr const char* kScriptsBasePath = "Engine\\Scripts\\";
    static constexpr const char* kScriptExtension = ".luc";

    // Keeps the game's script folder and turns on the start-up logging of loads.
    void Start(const std::string& gameScriptPath);
    // Adds a native function to the list that Run makes visible to the scripts.
    void RegisterFunction(const char* name, lua_CFunction function);
    // Every registered function as a plain global of the state, in registration order.
    void RegisterStoredFunctions();
    // Creates the state with its libraries and functions and runs the scripts and their "init".
    bool Run(const std::string& mainScriptName);
    // The frame's call of the script's global "update" with the seconds since start and the
    // frame's seconds. Its outcome is not examined, and nothing it leaves stays on the stack.
    void CallUpdate(float secondsSinceStart, float frameSeconds);
    // Closes the state and logs the stop.
    void Stop();

    lua_State* State() const { return m_state; }
    const NEArray<LuaRegistration>& Registrations() const { return m_registrations; }
    const std::string& EngineScriptPath() const { return m_engineScriptPath; }
    const std::string& MainScriptPath() const { return m_mainScriptPath; }
    const std::string& GameScriptPath() const { return m_gameScriptPath; }
    const std::string& BasePath() const { return m_basePath; }
    bool StartupLogging() const { return m_startupLogging; }

private:
    friend class NESingleton<NELuaScript>;
    NELuaScript() = default;
    ~NELuaScript();
    NELuaScript(const NELuaScript&) = delete;
    NELuaScript& operator=(const NELuaScript&) = delete;

    void OpenLibraries();

    NEArray<LuaRegistration> m_registrations{1};
    lua_State* m_state = nullptr;
    std::string m_engineScriptPath;
    std::string m_mainScriptPath;
    std::string m_errorText;
    std::string m_basePath;
    std::string m_gameScriptPath;
    bool m_startupLogging = false;
};
