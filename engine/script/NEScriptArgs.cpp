#include "engine/script/NEScriptArgs.h"

#include <cmath>
#include <cstdint>

namespace
{

// Truncation toward zero that stays defined for every double.
int ToInt32(double value)
{
    if (std::isnan(value)) return 0;
    if (value >= static_cast<double>(INT32_MAX)) return INT32_MAX;
    if (value <= static_cast<double>(INT32_MIN)) return INT32_MIN;
    return static_cast<int>(value);
}

// The world manager's record of an id, or null without a world manager.
template<typename T>
T* Lookup(T* (NEWorldManager::*get)(int), int id)
{
    NEWorldManager* world = NEWorldManager::Instance();
    return world ? (world->*get)(id) : nullptr;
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
    const char* text = lua_tolstring(m_state, position, &length);
    return text ? std::string(text, length) : std::string();
}

bool NEScriptArgs::Index(int position, int count, int& index) const
{
    const int value = Int(position);
    if (value < 0 || value >= count) return false;
    index = value;
    return true;
}

const NEWorldManager::IdEntry* NEScriptArgs::ObjectEntry(int position,
                                                         std::initializer_list<int> poolTypes) const
{
    const NEWorldManager* world = NEWorldManager::Instance();
    return world ? world->Entry(Int(position), poolTypes) : nullptr;
}

const NEWorldManager::IdEntry* NEScriptArgs::FindEntry(const NEArray<NEWorldManager::IdEntry>& table, int id,
                                                       std::initializer_list<int> poolTypes)
{
    return NEWorldManager::FindEntry(table, id, poolTypes);
}

NEObject* NEScriptArgs::Object(int position) const
{
    return Lookup(&NEWorldManager::GetObject, Int(position));
}

NEModel* NEScriptArgs::Model(int position) const
{
    return Lookup(&NEWorldManager::GetModel, Int(position));
}

NECamera* NEScriptArgs::Camera(int position) const
{
    return Lookup(&NEWorldManager::GetCamera, Int(position));
}

NELight* NEScriptArgs::Light(int position) const
{
    return Lookup(&NEWorldManager::GetLight, Int(position));
}

NESubModel* NEScriptArgs::SubModel(int position) const
{
    return Lookup(&NEWorldManager::GetSubModel, Int(position));
}
