// Input script functions over the input manager: the update a game runs once per frame, then reads
// of the keyboard, the mouse and the gamepad that all see the state of that update. Key codes, pads
// and buttons outside their tables read as up, absent and centred.
#pragma once

#include <lua.hpp>

int NEInputUpdate(lua_State* state);
int NEInputDown(lua_State* state);
int NEInputPress(lua_State* state);
int NEInputRepeat(lua_State* state);
int NEInputTranslate(lua_State* state);
int NEInputGetMousePos(lua_State* state);
int NEInputGetMouseWheel(lua_State* state);
int NEInputShowCursor(lua_State* state);
int NEInputHaveGamepad(lua_State* state);
int NEInputGamepadDown(lua_State* state);
int NEInputGamepadPress(lua_State* state);
int NEInputGamepadDirection(lua_State* state);
int NEInputGamepadView(lua_State* state);
int NEInputGamepadPOV(lua_State* state);
