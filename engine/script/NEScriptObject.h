// Script functions on scene objects of any kind: position, rotation and scale, the transform read
// back, deletion, and the re-parenting of their scene-graph nodes. Also what every creation function
// returns first: the new id and a reference to the object's node.
#pragma once

#include <lua.hpp>

class NESceneNode;

int NENodeChange(lua_State* state);
int NEObjectSetPosition(lua_State* state);
int NEObjectSetRotation(lua_State* state);
int NEObjectSetScale(lua_State* state);
int NEObjectSetPositionVector(lua_State* state);
int NEObjectSetRotationVector(lua_State* state);
int NEObjectGetForward(lua_State* state);
int NEObjectGetRight(lua_State* state);
int NEObjectGetUp(lua_State* state);
int NEObjectGetPosition(lua_State* state);
int NEObjectGetRotation(lua_State* state);
int NEObjectGetWorldPosition(lua_State* state);
int NEObjectDelete(lua_State* state);

// Pushes the id of an object just made and its node's reference (a number handed out for this
// object; its node's address never reaches the script). Returns 2, the results pushed.
int NEScriptPushNewObject(lua_State* state, int id);
// The node that a reference handed out by NEScriptPushNewObject names while its object lives; null
// for any other number.
NESceneNode* NEScriptResolveNode(int reference);
// Every node reference handed out resolves to nothing from now on.
void NEScriptForgetNodes();
