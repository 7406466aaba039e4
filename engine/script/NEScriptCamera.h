// Script functions of cameras and lights: creation, projection, picking from the window, and the
// light fields the render paths read.
#pragma once

#include <lua.hpp>

int NECameraAdd(lua_State* state);
int NECameraSetFov(lua_State* state);
int NECameraMouseToWorld(lua_State* state);

int NELightAdd(lua_State* state);
int NELightSetEnabled(lua_State* state);
int NELightSetColor(lua_State* state);
int NELightSetDirection(lua_State* state);
int NELightSetRange(lua_State* state);
int NELightSetCone(lua_State* state);
int NELightSetParam(lua_State* state);
