// Script functions on the rigid bodies of models and on the physic dummies of scene objects. Every
// function takes an object id first; an id that names no model (or no object), a model without a
// body, and values that are not finite numbers do nothing (the last with a log line), so that one
// bad value never reaches the physics world.
#pragma once

#include <lua.hpp>

// id, x, y, z: wakes a body that is not fixed and sets its linear velocity.
int NEPhysicsPush(lua_State* state);
// id: wakes a body that is not fixed and stops it, linear and angular velocity 0.
int NEPhysicsClearForces(lua_State* state);
// id, fixed: fixed or dynamic motion for a body whose mesh has a mass, and the model's fixed flag.
int NEPhysicsSetFixed(lua_State* state);
// id, mass: the body's mass when it is not fixed; mass 0 makes it infinitely heavy and fixed.
int NEPhysicsSetMass(lua_State* state);
// id: the mass of the model's mesh (not the body's current mass).
int NEPhysicsGetMass(lua_State* state);
// id, shape, radius: a keyframed sphere body of the radius for shape 3; any other shape does nothing.
int NEObjectCreatePhysicDummy(lua_State* state);
// id: removes the object's body.
int NEObjectDeletePhysicDummy(lua_State* state);
