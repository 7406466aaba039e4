// Debug-output script functions: log lines and the error text shown when "init" fails.
#pragma once

#include <lua.hpp>

int NEDebugAdd(lua_State* state);
int NEDebugStack(lua_State* state);
