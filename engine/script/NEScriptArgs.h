// The one place where native script functions read their arguments and hand back their results.
// No native function raises a script error: a missing or unusable argument reads as 0, false or an
// empty text, and an id, index or reference that names nothing reads as "nothing", so that the
// function does nothing and pushes nothing. An object id is a number: anything else (nil, a string,
// a table, a boolean, NaN, an infinity) names no object, so that a bad argument never reaches object
// 0; and every object id that names nothing of the kind the function takes is logged as
// "[LUA] <function>: argument <n> (<value>) names no <kind>". None of these helpers raises a Lua
// error: Lua raises by a long jump, which would skip the destructors of the C++ objects a native
// function holds.
//
//   int NEExampleGetSize(lua_State* state)
//   {
//       NEScriptArgs args(state, "NEExampleGetSize");
//       const NEModel* model = args.Model(1);
//       if (!model) return 0;
//       return NEScriptPush(state, width, height, name);
//   }
#pragma once

#include "engine/scene/NEWorldManager.h"

#include <lua.hpp>

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

// A value's text for logs: strings and numbers as Lua writes them, any other value as its type name
// ("nil", "table", "function" ...). Never null.
const char* NEScriptText(lua_State* state, int index);

// Objects handed to scripts by number instead of by address. A script holds 1, 2, 3 ...; a number
// that was never handed out, or whose object has been forgotten, resolves to null. Numbers are not
// used again, so an old number never reaches a newer object.
template<typename T>
class NEScriptReferences
{
public:
    // The object's number, handing out a new one the first time; 0 for null.
    int Reference(T* object)
    {
        if (!object) return 0;
        auto found = m_numbers.find(object);
        if (found != m_numbers.end()) return found->second;
        m_objects.push_back(object);
        const int number = static_cast<int>(m_objects.size());
        m_numbers.emplace(object, number);
        return number;
    }

    T* Resolve(int number) const
    {
        if (number < 1 || static_cast<size_t>(number) > m_objects.size()) return nullptr;
        return m_objects[static_cast<size_t>(number) - 1];
    }

    // The object is going away: its number resolves to null from now on.
    void Forget(T* object)
    {
        auto found = m_numbers.find(object);
        if (found == m_numbers.end()) return;
        m_objects[static_cast<size_t>(found->second) - 1] = nullptr;
        m_numbers.erase(found);
    }

    // Every number handed out so far resolves to null; later numbers still count on.
    void ForgetAll()
    {
        for (T*& object : m_objects) object = nullptr;
        m_numbers.clear();
    }

private:
    std::vector<T*> m_objects; // number - 1 -> object
    std::unordered_map<T*, int> m_numbers;
};

// The arguments of one native function call, read by position (1 = first).
class NEScriptArgs
{
public:
    // The function's name goes into the log lines about its object ids; the name the script called it
    // by is used where Lua knows it.
    explicit NEScriptArgs(lua_State* state, const char* function = nullptr)
        : m_state(state), m_function(function)
    {
    }

    lua_State* State() const { return m_state; }
    int Count() const { return lua_gettop(m_state); }

    // A number narrowed to a 32-bit float; 0 for anything that is not a number.
    float Float(int position) const { return static_cast<float>(lua_tonumber(m_state, position)); }
    double Number(int position) const { return lua_tonumber(m_state, position); }
    // A whole number (id, index, count, key code, mode): the number truncated toward zero, so 2.9
    // reads 2 and -2.9 reads -2; beyond the 32-bit range it stops at the range's end, NaN reads 0.
    int Int(int position) const;
    // lua_tointeger narrowed to 32 bits: only the gamepad functions read their pad and button
    // numbers this way.
    int LuaInteger(int position) const;
    // nil and false are false, everything else (the number 0 too) is true.
    bool Bool(int position) const { return lua_toboolean(m_state, position) != 0; }
    // A copy of a string or number argument; empty for anything else.
    std::string String(int position) const;

    // A whole number that indexes a table of count entries (0 to count - 1). False, with index
    // untouched, when it is outside.
    bool Index(int position, int count, int& index) const;

    // The object id at the position, truncated toward zero like any whole number: false, with id
    // untouched, when the argument is not a finite number.
    bool Id(int position, int& id) const;

    // The world manager's id-table entry that the id argument names, when the id is inside the
    // table, the entry is in use and its pool is one of poolTypes; null otherwise (and without a
    // world manager). Not logged.
    const NEWorldManager::IdEntry* ObjectEntry(int position, std::initializer_list<int> poolTypes) const;
    // The same test of an id against an id table.
    static const NEWorldManager::IdEntry* FindEntry(const NEArray<NEWorldManager::IdEntry>& table, int id,
                                                    std::initializer_list<int> poolTypes);

    // The scene object that the id argument names: of any kind, or of one kind (a model or a decal
    // for Model). Null, with the log line, for an id that names nothing of that kind, and without a
    // world manager.
    NEObject* Object(int position) const;
    NEModel* Model(int position) const;
    NECamera* Camera(int position) const;
    NELight* Light(int position) const;
    NESubModel* SubModel(int position) const;
    // Logs that the argument names no object of the kind ("object", "model" ...).
    void NamesNothing(int position, const char* kind) const;
    // Three numbers from position on, as a vector.
    D3DXVECTOR3 Vector(int position) const
    {
        return D3DXVECTOR3(Float(position), Float(position + 1), Float(position + 2));
    }

    // The object that a reference argument names; null for 0 or a number not handed out.
    template<typename T>
    T* Reference(int position, const NEScriptReferences<T>& references) const
    {
        return references.Resolve(Int(position));
    }

private:
    template<typename T>
    T* Lookup(int position, T* (NEWorldManager::*get)(int), const char* kind) const;

    lua_State* m_state;
    const char* m_function;
};

namespace NEScriptDetail
{

template<typename>
constexpr bool kUnsupportedResult = false;

// Floats and doubles as Lua numbers, integer fields as Lua integers, flags as booleans, texts as
// strings (a std::string keeps any bytes it holds).
template<typename T>
void PushOne(lua_State* state, const T& value)
{
    if constexpr (std::is_same_v<T, bool>)
        lua_pushboolean(state, value ? 1 : 0);
    else if constexpr (std::is_integral_v<T> || std::is_enum_v<T>)
        lua_pushinteger(state, static_cast<lua_Integer>(value));
    else if constexpr (std::is_floating_point_v<T>)
        lua_pushnumber(state, static_cast<lua_Number>(value));
    else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>)
        lua_pushlstring(state, value.data(), value.size());
    else if constexpr (std::is_convertible_v<const T&, const char*>)
        lua_pushstring(state, value);
    else
        static_assert(kUnsupportedResult<T>, "a script result is a number, a flag or a text");
}

} // namespace NEScriptDetail

// Pushes the results in order and returns how many there are, which is what a native function
// returns: return NEScriptPush(state, x, y, z);
template<typename... Values>
int NEScriptPush(lua_State* state, const Values&... values)
{
    (NEScriptDetail::PushOne(state, values), ...);
    return static_cast<int>(sizeof...(Values));
}

// Pushes a new table holding count elements at keys 1, 2, 3 ...; pushElement(i) pushes element i
// (0-based) as one value. Returns 1, the one result.
template<typename PushElement>
int NEScriptPushList(lua_State* state, int count, PushElement pushElement)
{
    lua_createtable(state, count > 0 ? count : 0, 0);
    for (int i = 0; i < count; ++i)
    {
        lua_pushinteger(state, i + 1);
        pushElement(i);
        lua_settable(state, -3);
    }
    return 1;
}

// Sets a string-keyed field of the table at the top of the stack (records inside lists).
template<typename T>
void NEScriptSetField(lua_State* state, const char* key, const T& value)
{
    NEScriptDetail::PushOne(state, value);
    lua_setfield(state, -2, key);
}
