// XML script functions over one document kept open for the scripts: open and close, the cursor's
// name, level and source place, iteration over and counting of children at a level, attributes and
// text. Without an open document, or for a level outside the cursor, they read false, "" or 0.
#pragma once

#include <lua.hpp>

int NEXMLOpen(lua_State* state);
int NEXMLClose(lua_State* state);
int NEXMLName(lua_State* state);
int NEXMLMarker(lua_State* state);
int NEXMLChild(lua_State* state);
int NEXMLHas(lua_State* state);
int NEXMLAttrib(lua_State* state);
int NEXMLNumChild(lua_State* state);
int NEXMLRow(lua_State* state);
int NEXMLColumn(lua_State* state);
int NEXMLText(lua_State* state);

// Closes the scripts' document, if one is open (the engine's stop).
void NEScriptXMLClose();
