// The table of native script functions and its registration with the script host. Each family of
// functions has its own source file beside this one (NEScriptEngine, NEScriptDebug, NEScriptHost,
// NEScriptMatrix ...); the table binds every name, in registration order, to its function. A name
// whose engine side does not exist yet is bound to NEScriptNoResult, so that scripts calling it
// keep working and the log and the table are complete; binding the real function is a change of
// that one row.
#pragma once

#include <lua.hpp>

#include <array>

struct NEScriptFunction
{
    const char* name;
    lua_CFunction function;
};

constexpr int kLuaFunctionCount = 152;
constexpr int kGameServiceFunctionCount = 4;

// Takes any arguments, does nothing and returns no values.
int NEScriptNoResult(lua_State* state);

// The engine's NE* functions in registration order.
const std::array<NEScriptFunction, kLuaFunctionCount>& NELuaFunctions();
// The game-service NG* functions in registration order.
const std::array<NEScriptFunction, kGameServiceFunctionCount>& NEGameServiceFunctions();

// The engine's NE* functions, registered with the script host as the last step of start-all.
void RegisterLuaFunctions();

// The four game-service functions (NGLeaderboardSend, NGMD5Encrypt, NGCrc32, NGCompileXML), which
// the shell registers after start-all.
void RegisterGameServiceFunctions();

// Lets go of what the functions keep between calls (the scripts' open XML document, the node
// references handed out), so that nothing of one game outlives the engine's stop.
void ReleaseLuaFunctionState();
