// The game-service script functions that the shell registers after the engine's own: a leaderboard
// entry posted over HTTP, the MD5 digest of a text, the CRC-32 of a file and the compiled form of an
// XML file.
#pragma once

#include <lua.hpp>

int NGLeaderboardSend(lua_State* state);
int NGMD5Encrypt(lua_State* state);
int NGCrc32(lua_State* state);
int NGCompileXML(lua_State* state);
