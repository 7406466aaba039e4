#include "engine/script/NEScriptDebug.h"

#include "engine/NEDebugOutput.h"
#include "engine/script/NELuaScript.h"
#include "engine/script/NEScriptArgs.h"

// Logs the last argument given; a value without text is logged as its type name.
int NEDebugAdd(lua_State* state)
{
    if (lua_gettop(state) > 0) NEDebugOutput::Write("%s", NEScriptText(state, -1));
    return 0;
}

int NEDebugStack(lua_State* state)
{
    if (NELuaScript* script = NELuaScript::Instance()) script->SetErrorText(NEScriptArgs(state).String(1));
    return 0;
}
