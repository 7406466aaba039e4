// Script functions that load and run further script code on the host's state.
#pragma once

#include <lua.hpp>

int NEScriptReload(lua_State* state);
int NEScriptBaseRequire(lua_State* state);
int NEScriptRequire(lua_State* state);
int NEScriptRun(lua_State* state);
