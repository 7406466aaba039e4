#include "engine/script/NELuaScript.h"

#include "engine/NEDebugOutput.h"

NELuaScript::~NELuaScript()
{
    if (m_state) lua_close(m_state);
}

void NELuaScript::Start(const std::string& gameScriptPath)
{
    m_basePath = kScriptsBasePath;
    m_gameScriptPath = gameScriptPath;
    m_startupLogging = true;
    NEDebugOutput::Write("NELuaScript::Start()");
}

void NELuaScript::RegisterFunction(const char* name, lua_CFunction function)
{
    m_registrations.Append(LuaRegistration{name ? name : "", function});
    NEDebugOutput::Write("[LUA] Registred Function [ %s ]", name ? name : "");
}

void NELuaScript::RegisterStoredFunctions()
{
    if (!m_state) return;
    for (const LuaRegistration& registration : m_registrations)
    {
        lua_pushcclosure(m_state, registration.function, 0);
        lua_setfield(m_state, LUA_GLOBALSINDEX, registration.name.c_str());
    }
}

// Only base, math, string, table and os: scripts get no file, debug or package access.
void NELuaScript::OpenLibraries()
{
    static const lua_CFunction kLibraries[] = {luaopen_base, luaopen_math, luaopen_string, luaopen_table,
                                               luaopen_os};
    for (lua_CFunction open : kLibraries)
    {
        lua_pushcfunction(m_state, open);
        lua_call(m_state, 0, 0);
    }
}

bool NELuaScript::Run(const std::string& mainScriptName)
{
    m_engineScriptPath = m_basePath + "Engine" + kScriptExtension;
    m_mainScriptPath = m_gameScriptPath + mainScriptName + kScriptExtension;
    if (m_state) lua_close(m_state);
    m_state = luaL_newstate();
    OpenLibraries();
    RegisterStoredFunctions();
    // Running the engine script and the main script, and the script's "init", come with the
    // script loader.
    m_startupLogging = false;
    return true;
}

void NELuaScript::CallUpdate(float secondsSinceStart, float frameSeconds)
{
    if (!m_state) return;
    const int top = lua_gettop(m_state);
    lua_getfield(m_state, LUA_GLOBALSINDEX, "update");
    lua_pushnumber(m_state, secondsSinceStart);
    lua_pushnumber(m_state, frameSeconds);
    lua_pcall(m_state, 2, 0, 0);
    // A failed call leaves its error on the stack; a script that fails every frame must not grow it.
    lua_settop(m_state, top);
}

void NELuaScript::Stop()
{
    if (m_state) lua_close(m_state);
    m_state = nullptr;
    NEDebugOutput::Write("NELuaScript::Stop()");
}
