// Sound script functions over the sound bank. A script loads a sound once, plays it, and then
// addresses the playing sound by the channel index and the serial the play returned, asking
// NESoundIsValid before it acts on a channel that another sound may have taken since. Channels
// outside 0..31, or never played on, are nothing: reads give false or 0 and setters do nothing.
#pragma once

#include <lua.hpp>

int NESoundAddSound2D(lua_State* state);
int NESoundAddSound3D(lua_State* state);
int NESoundPlaySound2D(lua_State* state);
int NESoundPlaySound3D(lua_State* state);
int NESoundIsPlaying(lua_State* state);
int NESoundIsValid(lua_State* state);
int NESoundSetVolume(lua_State* state);
int NESoundSetOcclusion(lua_State* state);
int NESoundGetPosition(lua_State* state);
int NESoundSetPosition(lua_State* state);
int NESoundStop(lua_State* state);
