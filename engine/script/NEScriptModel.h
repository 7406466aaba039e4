// Script functions of models, decals and sub-models: creation from meshes, preloading, the flags,
// animation range and particle settings the render paths read, the collision bounds, and the named
// slots that meshes and searches refer to.
#pragma once

#include <lua.hpp>

int NEModelAdd(lua_State* state);
int NEModelPreload(lua_State* state);
int NEModelSetVisible(lua_State* state);
int NEModelSetCollide(lua_State* state);
int NEModelUpdate(lua_State* state);
int NEModelDrawWireframe(lua_State* state);
int NEModelGetCollision(lua_State* state);
int NESubModelSetVisible(lua_State* state);
int NEModelSetAnimationFrames(lua_State* state);
int NEModelSetAnimationT(lua_State* state);
int NEParticleLimit(lua_State* state);
int NEParticlePass(lua_State* state);
int NEDecalAdd(lua_State* state);
int NESlotAdd(lua_State* state);
