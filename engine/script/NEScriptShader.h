// The shader script functions: effects recompiled, effect parameters set through handles, and the
// material parameters of meshes and of single models read and written. Scripts hold numbers for
// effects, handles and material parameters, never addresses: each number is checked at every call
// against the objects that exist then, so a number that was never handed out, or whose object is
// gone, names nothing and the call does nothing.
#pragma once

#include <lua.hpp>

#include <string>

class NEMesh;

int NEShaderReload(lua_State* state);
int NEShaderHandleGetHandle(lua_State* state);
int NEShaderHandleSetFloat(lua_State* state);
int NEShaderHandleSetVector2(lua_State* state);
int NEShaderHandleSetVector3(lua_State* state);
int NEShaderParamGetHandle(lua_State* state);
int NEShaderParamGetValue(lua_State* state);
int NEShaderParamSetFloat(lua_State* state);
int NEShaderParamSetVector2(lua_State* state);
int NEShaderParamSetVector3(lua_State* state);
int NEShaderParamSetVector4(lua_State* state);

// The number scripts hold for a parameter of the mesh's materials, shared by every model of the mesh:
// with an empty material name the first parameter of that name in material order, otherwise the first
// of that name in the first material of that name. 0 when there is none. NEShaderParamGetHandle
// searches a model's own parameters first and then its mesh's through this.
int NEShaderParamReference(const NEMesh& mesh, const std::string& parameter, const std::string& material);

// Every number handed out so far names nothing from now on; the registration of the script functions
// does this, so that the scripts of a new start never reach the objects of an earlier one.
void NEScriptShaderForgetReferences();
