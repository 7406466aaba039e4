// File script functions over the file manager: one text file at a time, written line by line or
// read by line number, whole-file copies, folder listings, folder tests and change stamps. Paths are
// the script's, relative to the game's folder.
#pragma once

#include <lua.hpp>

int NEFileManagerOpen(lua_State* state);
int NEFileManagerClose(lua_State* state);
int NEFileManagerWrite(lua_State* state);
int NEFileManagerRead(lua_State* state);
int NEFileManagerDuplicate(lua_State* state);
int NEFileManagerListDirectory(lua_State* state);
int NEFileManagerIsFolder(lua_State* state);
int NEFileTime(lua_State* state);
