#include "engine/script/NELuaScript.h"

#include "engine/NEDebugOutput.h"
#include "engine/script/NELuaChunk.h"
#include "engine/script/NEScriptArgs.h"
#include "platform/NEPath.h"
#include "platform/NEWin32.h"

#include <cstdio>

namespace
{

constexpr const char* kEngineScriptName = "Engine";
constexpr const char* kProductionChunk = "_PRODUCTION = false";
constexpr const char* kInitDialogCaption = "Press RETRY to reload script. CANCEL to exit.";

bool ReadWholeFile(const std::string& path, std::string& contents)
{
    FILE* file = NEPlatformFopen(path.c_str(), "rb");
    if (!file) return false;
    char buffer[16384];
    size_t read = 0;
    while ((read = std::fread(buffer, 1, sizeof(buffer), file)) > 0) contents.append(buffer, read);
    const bool ok = !std::ferror(file);
    std::fclose(file);
    return ok;
}

// loadfile (name): the chunk as a function, or nil and the message.
int LoadFileFunction(lua_State* state)
{
    if (NELuaScript::LoadFile(state, NEScriptArgs(state).String(1)) == 0) return 1;
    lua_pushnil(state);
    lua_insert(state, -2);
    return 2;
}

// dofile (name): runs the chunk and returns its results; a load or run error is raised. Lua raises
// errors by a long jump, so no C++ object may be alive when it does.
int DoFileFunction(lua_State* state)
{
    int status = 0;
    {
        const std::string path = NEScriptArgs(state).String(1);
        lua_settop(state, 0);
        status = NELuaScript::LoadFile(state, path);
    }
    if (status != 0) return lua_error(state);
    lua_call(state, 0, LUA_MULTRET);
    return lua_gettop(state);
}

} // namespace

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
        if (!registration.function) continue; // a name without a function stays unset
        lua_pushcclosure(m_state, registration.function, 0);
        lua_setfield(m_state, LUA_GLOBALSINDEX, registration.name.c_str());
    }
}

// Only base, math, string, table and os: scripts get no file, debug or package access. The base
// library's loadfile and dofile are replaced by ones that read through the platform's paths, as
// every other script load does.
void NELuaScript::OpenLibraries()
{
    static const lua_CFunction kLibraries[] = {luaopen_base, luaopen_math, luaopen_string, luaopen_table,
                                               luaopen_os};
    for (lua_CFunction open : kLibraries)
    {
        lua_pushcfunction(m_state, open);
        lua_call(m_state, 0, 0);
    }
    lua_pushcfunction(m_state, LoadFileFunction);
    lua_setfield(m_state, LUA_GLOBALSINDEX, "loadfile");
    lua_pushcfunction(m_state, DoFileFunction);
    lua_setfield(m_state, LUA_GLOBALSINDEX, "dofile");
}

bool NELuaScript::Run(const std::string& mainScriptName)
{
    m_engineScriptPath = m_basePath + kEngineScriptName + kScriptExtension;
    m_mainScriptPath = m_gameScriptPath + mainScriptName + kScriptExtension;
    if (m_state) lua_close(m_state);
    m_state = luaL_newstate();
    if (!m_state)
    {
        EngineFatalError(kQuitScript, true, "[LUA] Script Error: %s",
                         "not enough memory for the script state");
        return false;
    }
    OpenLibraries();
    RegisterStoredFunctions();
    RunString(kProductionChunk);
    BaseRequire(kEngineScriptName);
    const bool ran = RunMainScript();
    if (ran) CallInit();
    m_startupLogging = false;
    return ran;
}

int NELuaScript::LoadFile(lua_State* state, const std::string& path)
{
    std::string contents;
    if (!ReadWholeFile(path, contents))
    {
        lua_pushfstring(state, "cannot open %s", path.c_str());
        return LUA_ERRFILE;
    }
    if (NELuaChunk::IsCompiled(contents.data(), contents.size()))
    {
        std::string native;
        std::string problem;
        if (!NELuaChunk::Convert(contents, sizeof(size_t), native, problem))
        {
            NEDebugOutput::Write("[LUA] Refused %s: %s", path.c_str(), problem.c_str());
            lua_pushfstring(state, "%s: %s", path.c_str(), problem.c_str());
            return LUA_ERRSYNTAX;
        }
        contents.swap(native);
    }
    else if (!contents.empty() && contents[0] == '#')
    {
        // A first line such as "#!/usr/bin/lua" is not Lua; its line feed stays so that line
        // numbers in messages still match the file.
        const size_t lineEnd = contents.find('\n');
        contents.erase(0, lineEnd == std::string::npos ? contents.size() : lineEnd);
    }
    const std::string chunkName = "@" + path;
    return luaL_loadbuffer(state, contents.data(), contents.size(), chunkName.c_str());
}

bool NELuaScript::RunFile(const std::string& path, bool logLoaded)
{
    if (!m_state) return false;
    const int top = lua_gettop(m_state);
    const int loadStatus = LoadFile(m_state, path);
    const int runStatus = loadStatus == 0 ? lua_pcall(m_state, 0, LUA_MULTRET, 0) : 0;
    if (loadStatus != 0)
        NEDebugOutput::Write("[LUA] Failed to load %s: %s", path.c_str(), NEScriptText(m_state, -1));
    else if (runStatus != 0)
        NEDebugOutput::Write("[LUA] Failed to run %s: %s", path.c_str(), NEScriptText(m_state, -1));
    else if (logLoaded && m_startupLogging)
        NEDebugOutput::Write("[LUA] Loaded %s", path.c_str());
    // A chunk's return values, like an error, are nobody's to keep.
    lua_settop(m_state, top);
    return loadStatus == 0 && runStatus == 0;
}

void NELuaScript::Require(const std::string& name)
{
    RunFile(m_gameScriptPath + name + kScriptExtension, true);
}

void NELuaScript::BaseRequire(const std::string& name)
{
    RunFile(m_basePath + name + kScriptExtension, true);
}

void NELuaScript::Reload()
{
    RunFile(m_engineScriptPath, false);
    RunFile(m_mainScriptPath, false);
    NEDebugOutput::Write("Reloaded.");
}

void NELuaScript::RunString(const std::string& code)
{
    if (!m_state) return;
    const int top = lua_gettop(m_state);
    if (luaL_loadbuffer(m_state, code.data(), code.size(), code.c_str()) == 0)
        lua_pcall(m_state, 0, LUA_MULTRET, 0);
    lua_settop(m_state, top);
}

// A main script that cannot be loaded or fails ends the program before its first frame: the
// message that says why is the one at the top of the stack.
bool NELuaScript::RunMainScript()
{
    const int top = lua_gettop(m_state);
    int status = LoadFile(m_state, m_mainScriptPath);
    if (status == 0) status = lua_pcall(m_state, 0, 0, 0);
    if (status == 0) return true;
    for (int i = 1; i <= lua_gettop(m_state); ++i)
        NEDebugOutput::Write("[LUA] Script Error>> %s", NEScriptText(m_state, i));
    EngineFatalError(kQuitScript, false, "[LUA] Script Error: %s", NEScriptText(m_state, -1));
    lua_settop(m_state, top);
    return false;
}

// "init" runs with the script's own "stackdump" as its error handler, which is expected to store
// the error text through NEDebugStack.
void NELuaScript::CallInit()
{
    const int top = lua_gettop(m_state);
    lua_getfield(m_state, LUA_GLOBALSINDEX, "stackdump");
    lua_getfield(m_state, LUA_GLOBALSINDEX, "init");
    const int status = lua_pcall(m_state, 0, 0, -2);
    lua_settop(m_state, top);
    if (status == 0) return;
    if (MessageBoxA(nullptr, m_errorText.c_str(), kInitDialogCaption, MB_RETRYCANCEL) == IDRETRY)
        Reload();
    else
        PostQuitMessage(kQuitScript);
}

void NELuaScript::CallUpdate(float secondsSinceStart, float frameSeconds)
{
    if (!m_state) return;
    const int top = lua_gettop(m_state);
    lua_getfield(m_state, LUA_GLOBALSINDEX, "update");
    const bool missing = lua_isnil(m_state, -1);
    lua_pushnumber(m_state, secondsSinceStart);
    lua_pushnumber(m_state, frameSeconds);
    // The frame goes on after a failed update; its error is logged the first time its text is seen,
    // so a broken game says why without a line every frame. A game without an update says nothing.
    if (lua_pcall(m_state, 2, 0, 0) != 0 && !missing) ReportUpdateError(NEScriptText(m_state, -1));
    // A failed call leaves its error on the stack; a script that fails every frame must not grow it.
    lua_settop(m_state, top);
}

void NELuaScript::ReportUpdateError(const char* text)
{
    const std::string error = text ? text : "";
    if (m_updateErrors.size() >= kMaxUpdateErrors || !m_updateErrors.insert(error).second) return;
    NEDebugOutput::Write("[LUA] Script Error>> %s", error.c_str());
}

void NELuaScript::Stop()
{
    if (m_state) lua_close(m_state);
    m_state = nullptr;
    NEDebugOutput::Write("NELuaScript::Stop()");
}
