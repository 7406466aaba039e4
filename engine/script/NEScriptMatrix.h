// Vector-transform script functions around one kept matrix: NEMatrixMul and NEMatrixMulNormal build
// it, NEMatrixMulLast uses it again.
#pragma once

#include <lua.hpp>

int NEMatrixMul(lua_State* state);
int NEMatrixMulLast(lua_State* state);
int NEMatrixMulNormal(lua_State* state);
