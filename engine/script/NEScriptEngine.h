// Engine-wide script functions: time, window, command line and folder, quitting, the current camera,
// the sky box, colours, the render path's debug mode, screenshots, the physics switch, the memory
// report and the listings of textures, meshes, collision data and scene-graph nodes.
#pragma once

#include <lua.hpp>

int NEEngineGetTickCount(lua_State* state);
int NEEngineSetCamera(lua_State* state);
int NEEngineTerminate(lua_State* state);
int NEEngineGetArg(lua_State* state);
int NEEngineGetExePath(lua_State* state);
int NEEngineGetWindowWidth(lua_State* state);
int NEEngineGetWindowHeight(lua_State* state);
int NEEngineSetSkyBox(lua_State* state);
int NEEngineDumpMemoryUsage(lua_State* state);
int NEEngineListTextures(lua_State* state);
int NEEngineListModels(lua_State* state);
int NEEngineListCollisions(lua_State* state);
int NEEngineListActiveNode(lua_State* state);
int NEEngineReloadModels(lua_State* state);
int NEEngineSetAmbient(lua_State* state);
int NEEngineSetClearColor(lua_State* state);
int NEEnginePhysicsEnabled(lua_State* state);
int NEEngineTakeScreenshot(lua_State* state);
int NEEngineSetDebugRenderer(lua_State* state);
