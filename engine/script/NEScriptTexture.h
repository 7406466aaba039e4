// The texture script functions: a texture's size, and reloading textures from their files.
#pragma once

#include <lua.hpp>

int NETextureSize(lua_State* state);
int NETextureReloadAdd(lua_State* state);
int NETextureReload(lua_State* state);
