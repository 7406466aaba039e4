/*
 * Turns the stack slots of one native call into C++ values and reports object ids that lead
 * nowhere. Numeric reads pass through one clamping conversion, so script numbers of any size
 * become defined 32-bit ints. Object lookups go from the id check to a world manager getter, and a
 * null result ends in a log line naming function, argument and value. Text reads can rewrite a
 * number's slot as a string, so the order in which a slot is read matters.
 */
#include "engine/script/NEScriptArgs.h"

#include "engine/NEDebugOutput.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace
{

// Truncation toward zero that stays defined for every double.
int ToInt32(double value)
{
    // NaN has to go first: it fails both range comparisons below and would reach the cast, which
    // is undefined for it.
    if (std::isnan(value)) return 0;
    if (value >= static_cast<double>(INT32_MAX)) return INT32_MAX;
    if (value <= static_cast<double>(INT32_MIN)) return INT32_MIN;
    return static_cast<int>(value);
}

// An argument's value for a log line: numbers as Lua writes them (without turning the argument into a
// string), strings cut at 64 characters, anything else as its type's name.
std::string ArgumentText(lua_State* state, int position)
{
    const int type = lua_type(state, position);
    if (type == LUA_TNUMBER)
    {
        const double value = lua_tonumber(state, position);
        if (std::isnan(value)) return "nan";
        if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
        // The longest "%.14g" text is 21 characters, as in -1.2345678901234e-308, so it fits with
        // its terminator.
        char text[32];
        std::snprintf(text, sizeof(text), "%.14g", value);
        return text;
    }
    if (type == LUA_TSTRING)
    {
        size_t length = 0;
        const char* text = lua_tolstring(state, position, &length);
        return std::string(text, std::min<size_t>(length, 64));
    }
    // A missing argument comes out as "no value", which tells it apart from a nil that was passed.
    return lua_typename(state, type);
}

} // namespace

const char* NEScriptText(lua_State* state, int index)
{
    const int type = lua_type(state, index);
    if (type == LUA_TSTRING || type == LUA_TNUMBER)
    {
        // A number is turned into a string in its slot, which keeps the text alive with the slot.
        const char* text = lua_tostring(state, index);
        if (text) return text;
    }
    return lua_typename(state, type);
}

int NEScriptArgs::Int(int position) const
{
    return ToInt32(lua_tonumber(m_state, position));
}

// Clamps in two stages: 1e19 never reaches lua_tointeger and ends at 2147483647 through ToInt32,
// while 3e9 converts first and is then cut to the same limit.
int NEScriptArgs::LuaInteger(int position) const
{
    const lua_Number number = lua_tonumber(m_state, position);
    // lua_tointeger converts with a plain cast, which is undefined beyond its range.
    if (std::isnan(number) || std::fabs(number) >= 9.0e18) return ToInt32(number);
    const lua_Integer value = lua_tointeger(m_state, position);
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int>(value);
}

std::string NEScriptArgs::String(int position) const
{
    const int type = lua_type(m_state, position);
    if (type != LUA_TSTRING && type != LUA_TNUMBER) return std::string();
    size_t length = 0;
    // A number's slot becomes a string here, so a later Id on the same position fails; read the id
    // first.
    const char* text = lua_tolstring(m_state, position, &length);
    return text ? std::string(text, length) : std::string();
}

// Since Int reads a missing argument as 0, it passes as index 0 whenever count is above 0; a count
// of 0 refuses everything.
bool NEScriptArgs::Index(int position, int count, int& index) const
{
    const int value = Int(position);
    if (value < 0 || value >= count) return false;
    index = value;
    return true;
}

bool NEScriptArgs::Id(int position, int& id) const
{
    // The type is tested because lua_tonumber would also accept the string "12" and turn nil into
    // 0, a possible id.
    if (lua_type(m_state, position) != LUA_TNUMBER) return false;
    const double value = lua_tonumber(m_state, position);
    if (!std::isfinite(value)) return false;
    id = ToInt32(value);
    return true;
}

const NEWorldManager::IdEntry* NEScriptArgs::ObjectEntry(int position,
                                                         std::initializer_list<int> poolTypes) const
{
    const NEWorldManager* world = NEWorldManager::Instance();
    int id = 0;
    return world && Id(position, id) ? world->Entry(id, poolTypes) : nullptr;
}

const NEWorldManager::IdEntry* NEScriptArgs::FindEntry(const NEArray<NEWorldManager::IdEntry>& table, int id,
                                                       std::initializer_list<int> poolTypes)
{
    return NEWorldManager::FindEntry(table, id, poolTypes);
}

// The getter decides the kind, so each public wrapper differs only in its member pointer and log
// word.
template<typename T>
T* NEScriptArgs::Lookup(int position, T* (NEWorldManager::*get)(int), const char* kind) const
{
    NEWorldManager* world = NEWorldManager::Instance();
    int id = 0;
    T* found = world && Id(position, id) ? (world->*get)(id) : nullptr;
    if (!found) NamesNothing(position, kind);
    return found;
}

void NEScriptArgs::NamesNothing(int position, const char* kind) const
{
    const char* function = m_function ? m_function : "?";
    lua_Debug call;
    // Level 0 is the running native function. Its name is null when Lua cannot tell how it was
    // called, and a local or field name may be a mere alias, so only a global name replaces the
    // stored one.
    if (lua_getstack(m_state, 0, &call) && lua_getinfo(m_state, "n", &call) && call.name &&
        std::strcmp(call.namewhat, "global") == 0)
        function = call.name;
    NEDebugOutput::Write("[LUA] %s: argument %d (%s) names no %s", function, position,
                         ArgumentText(m_state, position).c_str(), kind);
}

NEObject* NEScriptArgs::Object(int position) const
{
    return Lookup(position, &NEWorldManager::GetObject, "object");
}

NEModel* NEScriptArgs::Model(int position) const
{
    return Lookup(position, &NEWorldManager::GetModel, "model");
}

NECamera* NEScriptArgs::Camera(int position) const
{
    return Lookup(position, &NEWorldManager::GetCamera, "camera");
}

NELight* NEScriptArgs::Light(int position) const
{
    return Lookup(position, &NEWorldManager::GetLight, "light");
}

NESubModel* NEScriptArgs::SubModel(int position) const
{
    return Lookup(position, &NEWorldManager::GetSubModel, "sub-model");
}
