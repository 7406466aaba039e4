// Script ray casts and proximity searches against the models of the scene, tested on the meshes'
// own collision triangles (no physics). Each pushes one list, or nothing at all when nothing is found.
#pragma once

#include <lua.hpp>

// origin x, y, z, direction x, y, z, max distance, slot, ignored model id: the hits on the meshes'
// objects, nearest first, as {distance, normal = {x, y, z}, object, subobject}.
int NERaycastLine(lua_State* state);
// The same on the meshes' separate collision parts where they have them; also NERaycastLineEditor.
int NERaycastLineFast(lua_State* state);
// x, y, z, radius, slot: the ids of the models within the radius (a negative radius takes all).
int NERaycastFindModels(lua_State* state);
