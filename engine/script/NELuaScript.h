// The one script host: the Lua 5.1 state, the native functions waiting to be made visible to the
// scripts, and the paths of the engine script and the game's main script.
#pragma once

#include "engine/NEArray.h"
#include "engine/NESingleton.h"

#include <lua.hpp>
#include <set>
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
    // Creates the state with its libraries and functions, runs the engine script and the main
    // script, then the script's "init". False, after the "[LUA] Script Error" lines and the fatal
    // box (quit code 7), when the main script cannot be loaded or fails. A failing "init" asks
    // whether to reload the scripts (RETRY) or to end the program (CANCEL, quit code 7).
    bool Run(const std::string& mainScriptName);
    // Loads and runs a script of the game's script folder; the engine's script folder.
    void Require(const std::string& name);
    void BaseRequire(const std::string& name);
    // Runs the engine script and the main script again, without "init", and logs "Reloaded.".
    void Reload();
    // Compiles the text as a chunk and runs it; errors of either step are ignored.
    void RunString(const std::string& code);
    // Reads a script file through the platform's paths and leaves it on the state's stack as a
    // function (result 0), or leaves an error message there (a Lua error code). Compiled chunks of
    // 32-bit machines are widened first; chunks of another Lua version or byte order are refused
    // with a "[LUA]" log line. The scripts' own loadfile and dofile load through it too.
    static int LoadFile(lua_State* state, const std::string& path);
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
    // The text shown when "init" fails; scripts store it through NEDebugStack.
    const std::string& ErrorText() const { return m_errorText; }
    void SetErrorText(const std::string& text) { m_errorText = text; }

private:
    friend class NESingleton<NELuaScript>;
    NELuaScript() = default;
    ~NELuaScript();
    NELuaScript(const NELuaScript&) = delete;
    NELuaScript& operator=(const NELuaScript&) = delete;

    void OpenLibraries();
    // Loads and runs one script file, logging a failure with Lua's message; the "[LUA] Loaded"
    // line only when asked and while start-up logging is on. True when it ran.
    bool RunFile(const std::string& path, bool logLoaded);
    bool RunMainScript();
    void CallInit();

    NEArray<LuaRegistration> m_registrations{1};
    lua_State* m_state = nullptr;
    std::string m_engineScriptPath;
    std::string m_mainScriptPath;
    std::string m_errorText;
    std::string m_basePath;
    std::string m_gameScriptPath;
    bool m_startupLogging = false;
    // The texts of the update errors logged so far; past the limit (a text that changes every frame)
    // no more are logged.
    static constexpr size_t kMaxUpdateErrors = 256;
    std::set<std::string> m_updateErrors;
    void ReportUpdateError(const char* text);
};
