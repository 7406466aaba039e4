/*
 * Forwards four script calls to the script host, with argument 1 as the text for all but the
 * reload. Without a host they do nothing, and no outcome is reported back to the script.
 */
#include "engine/script/NEScriptHost.h"

#include "engine/script/NELuaScript.h"
#include "engine/script/NEScriptArgs.h"

int NEScriptReload(lua_State*)
{
    if (NELuaScript* script = NELuaScript::Instance()) script->Reload();
    return 0;
}

int NEScriptBaseRequire(lua_State* state)
{
    if (NELuaScript* script = NELuaScript::Instance()) script->BaseRequire(NEScriptArgs(state).String(1));
    return 0;
}

int NEScriptRequire(lua_State* state)
{
    if (NELuaScript* script = NELuaScript::Instance()) script->Require(NEScriptArgs(state).String(1));
    return 0;
}

int NEScriptRun(lua_State* state)
{
    if (NELuaScript* script = NELuaScript::Instance()) script->RunString(NEScriptArgs(state).String(1));
    return 0;
}
