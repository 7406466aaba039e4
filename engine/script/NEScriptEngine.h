// Engine-wide script functions: time, window, command line and folder, quitting, colours, the
// render path's debug mode, screenshots, the physics switch and the memory report.
#pragma once

#include <lua.hpp>

int NEEngineGetTickCount(lua_State* state);
int NEEngineTerminate(lua_State* state);
int NEEngineGetArg(lua_State* state);
int NEEngineGetExePath(lua_State* state);
int NEEngineGetWindowWidth(lua_State* state);
int NEEngineGetWindowHeight(lua_State* state);
int NEEngineDumpMemoryUsage(lua_State* state);
int NEEngineListTextures(lua_State* state);
int NEEngineSetAmbient(lua_State* state);
int NEEngineSetClearColor(lua_State* state);
int NEEnginePhysicsEnabled(lua_State* state);
int NEEngineTakeScreenshot(lua_State* state);
int NEEngineSetDebugRenderer(lua_State* state);
