// The GUI script functions: elements of the 2D overlay made by name, their fields set, bitmap fonts
// and texts attached, and the elements deleted. An element id is the element's slot in the GUI
// manager's pool; an id that names no element in use makes a function do nothing and return nothing.
#pragma once

#include <lua.hpp>

int NEGuiAdd(lua_State* state);
int NEGuiSetVisible(lua_State* state);
int NEGuiSetPosition(lua_State* state);
int NEGuiSetDepth(lua_State* state);
int NEGuiSetSize(lua_State* state);
int NEGuiSetUV(lua_State* state);
int NEGuiSetAlpha(lua_State* state);
int NEGuiDelete(lua_State* state);
int NEGuiSetColor(lua_State* state);
int NEGuiSetRotation(lua_State* state);
int NEGuiSetPivot(lua_State* state);
int NEGuiSetFont(lua_State* state);
int NEGuiSetText(lua_State* state);
int NEGuiSetTextSpacing(lua_State* state);
int NEGuiSetTextScale(lua_State* state);
