// Argument reading and result pushing shared by every script function, called through a real Lua
// state: whole numbers truncate toward zero and stay defined for any number, nothing but nil and
// false is false, texts are copies, and ids, indices and references that name nothing read as
// nothing.
#include "engine/script/NEScriptArgs.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace
{

using namespace std::string_literals;

// A Lua state with one native function "probe" whose body the test sets.
class ScriptArgsTest : public ::testing::Test
{
protected:
    // Lua can call only a plain function, so the fixture's address travels with "probe" as an
    // upvalue, and Probe uses it to reach the body that the current test has set.
    void SetUp() override
    {
        state = luaL_newstate();
        luaL_openlibs(state);
        // Must come before the closure is made: lua_pushcclosure takes its one upvalue from the
        // top of the stack.
        lua_pushlightuserdata(state, this);
        lua_pushcclosure(state, &ScriptArgsTest::Probe, 1);
        lua_setglobal(state, "probe");
    }
    void TearDown() override { lua_close(state); }

    // Runs the code (which calls probe) and returns the values it returns as texts.
    std::vector<std::string> Run(const std::string& code)
    {
        // Everything above this height after the call is a result of the code, however many there
        // are; the same height is restored at the end, so calls of Run do not affect each other.
        const int top = lua_gettop(state);
        std::vector<std::string> texts;
        if (luaL_dostring(state, code.c_str()) != 0)
        {
            // A failed chunk leaves its message on top of the stack. The list then stays empty, so
            // the caller's comparison normally fails as well.
            ADD_FAILURE() << lua_tostring(state, -1);
        }
        else
        {
            // Booleans are spelled out here because NEScriptText gives only "boolean" for them.
            for (int i = top + 1; i <= lua_gettop(state); ++i)
                texts.push_back(lua_isboolean(state, i) ? (lua_toboolean(state, i) ? "true" : "false")
                                                        : NEScriptText(state, i));
        }
        lua_settop(state, top);
        return texts;
    }

    // body is looked up on each call, so a test may replace it between two runs.
    static int Probe(lua_State* L)
    {
        auto* test = static_cast<ScriptArgsTest*>(lua_touserdata(L, lua_upvalueindex(1)));
        return test->body(L);
    }

    lua_State* state = nullptr;
    // A plain function pointer, so a test's body cannot capture anything; what it needs comes from
    // the Lua state or from statics. The default returns no results to Lua.
    int (*body)(lua_State*) = [](lua_State*) { return 0; };
};

TEST_F(ScriptArgsTest, WholeNumbersTruncateTowardZeroAndStayInRange)
{
    body = [](lua_State* L) { return NEScriptPush(L, NEScriptArgs(L).Int(1)); };
    // The arguments are pieces of Lua source pasted into the call, so '12.7' with quotes is a text
    // and 0/0 is NaN; Lua numbers are floating point and dividing by zero raises no error. Values
    // out of range stop at the nearest limit, and what is not a number gives 0.
    const struct
    {
        const char* argument;
        const char* expected;
    } cases[] = {{"2.9", "2"},
                 {"-2.9", "-2"},
                 {"0.5", "0"},
                 {"-0.5", "0"},
                 {"2147483647", "2147483647"},
                 {"1e300", "2147483647"},
                 {"-1e300", "-2147483648"},
                 {"0/0", "0"},
                 {"1/0", "2147483647"},
                 {"'12.7'", "12"},
                 {"'twelve'", "0"},
                 {"nil", "0"},
                 {"{}", "0"},
                 {"true", "0"}};
    for (const auto& c : cases)
        EXPECT_EQ(Run(std::string("return probe(") + c.argument + ")"),
                  (std::vector<std::string>{c.expected}))
            << c.argument;
}

TEST_F(ScriptArgsTest, LuaIntegersAreNarrowedToThirtyTwoBits)
{
    body = [](lua_State* L) { return NEScriptPush(L, NEScriptArgs(L).LuaInteger(1)); };
    EXPECT_EQ(Run("return probe(3.7)"), (std::vector<std::string>{"3"}));
    EXPECT_EQ(Run("return probe(-3.7)"), (std::vector<std::string>{"-3"}));
    // Clamped, not cut to its low 32 bits, which would give -727379968.
    EXPECT_EQ(Run("return probe(1e12)"), (std::vector<std::string>{"2147483647"}));
    EXPECT_EQ(Run("return probe(-1e300)"), (std::vector<std::string>{"-2147483648"}));
    EXPECT_EQ(Run("return probe(0/0)"), (std::vector<std::string>{"0"}));
}

TEST_F(ScriptArgsTest, FloatsAreNarrowedToThirtyTwoBits)
{
    body = [](lua_State* L)
    {
        const NEScriptArgs args(L);
        // The comparisons are made in C++ because 0.1f and 0.1 are different values: Float must
        // have rounded to float, and Number must have kept the full double. A numeric text is
        // converted, any other text reads as 0.
        return NEScriptPush(L, args.Float(1) == 0.1f, args.Number(1) == 0.1, args.Float(2), args.Float(3));
    };
    EXPECT_EQ(Run("return probe(0.1, '2.5', 'x')"), (std::vector<std::string>{"true", "true", "2.5", "0"}));
}

TEST_F(ScriptArgsTest, OnlyNilAndFalseAreFalse)
{
    body = [](lua_State* L)
    {
        // Six arguments are read but the script passes five, so the last result shows that an
        // absent argument reads as false.
        const NEScriptArgs args(L);
        return NEScriptPush(L, args.Bool(1), args.Bool(2), args.Bool(3), args.Bool(4), args.Bool(5),
                            args.Bool(6));
    };
    EXPECT_EQ(Run("return probe(0, '', false, nil, true)"),
              (std::vector<std::string>{"true", "true", "false", "false", "true", "false"}));
}

TEST_F(ScriptArgsTest, TextsAreCopiesAndAnythingElseIsEmpty)
{
    body = [](lua_State* L)
    {
        const NEScriptArgs args(L);
        const std::string texts[] = {args.String(1), args.String(2), args.String(3), args.String(4),
                                     args.String(5)};
        // The size is pushed as well, because Run's texts stop at a zero byte: 'a\0b' comes back
        // as "a", and only the 3 shows that the whole text was read.
        return NEScriptPush(L, texts[0], texts[1], texts[2], texts[3], texts[4],
                            static_cast<int>(texts[4].size()));
    };
    EXPECT_EQ(Run("return probe('name', 12, nil, {})"),
              (std::vector<std::string>{"name", "12", "", "", "", "0"}));
    EXPECT_EQ(Run("return probe(1, 2, 3, 4, 'a\\0b')"),
              (std::vector<std::string>{"1", "2", "3", "4", "a", "3"}));
}

TEST_F(ScriptArgsTest, AnIndexOutsideItsTableIsNothing)
{
    body = [](lua_State* L)
    {
        // A value no valid index can have. It must still be there after a refusal, which shows
        // that Index leaves its output alone when it returns false.
        int index = -7;
        // With a count of 3 the valid indices are 0 to 2. Truncation comes before the range check,
        // so -0.5 becomes 0 and is accepted while -1 is refused; nil reads as 0 and is accepted
        // too.
        const bool found = NEScriptArgs(L).Index(1, 3, index);
        return NEScriptPush(L, found, index);
    };
    const struct
    {
        const char* argument;
        const char* found;
        const char* index;
    } cases[] = {{"0", "true", "0"},    {"2.9", "true", "2"},    {"3", "false", "-7"}, {"-1", "false", "-7"},
                 {"-0.5", "true", "0"}, {"1e20", "false", "-7"}, {"nil", "true", "0"}};
    for (const auto& c : cases)
        EXPECT_EQ(Run(std::string("return probe(") + c.argument + ")"),
                  (std::vector<std::string>{c.found, c.index}))
            << c.argument;
}

// An object id is a finite number, truncated like any whole number; a numeric string, nil, a table, a
// boolean, NaN and the infinities are not ids (they used to read as 0, object 0).
TEST_F(ScriptArgsTest, AnObjectIdIsAFiniteNumber)
{
    body = [](lua_State* L)
    {
        // As in the index test, -7 must survive when the argument is no id.
        int id = -7;
        const bool named = NEScriptArgs(L).Id(1, id);
        lua_pushboolean(L, named);
        lua_pushinteger(L, id);
        return 2;
    };
    // Id judges only the argument, not whether an object has that number, so -2 and the clamped
    // 2147483647 still count as ids. '3' is refused although Lua itself would convert it to a
    // number.
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"2.9", {"true", "2"}},           {"-2.9", {"true", "-2"}},   {"0", {"true", "0"}},
        {"1e12", {"true", "2147483647"}}, {"'3'", {"false", "-7"}},   {"nil", {"false", "-7"}},
        {"{}", {"false", "-7"}},          {"true", {"false", "-7"}},  {"0 / 0", {"false", "-7"}},
        {"1 / 0", {"false", "-7"}},       {"-1 / 0", {"false", "-7"}}};
    for (const auto& [argument, expected] : cases)
        EXPECT_EQ(Run(std::string("return probe(") + argument + ")"), expected) << argument;
    EXPECT_EQ(Run("return probe()"), (std::vector<std::string>{"false", "-7"}));
}

TEST(ScriptObjectEntryTest, AnIdNamesAnEntryInUseOfTheAskedKindOnly)
{
    NEArray<NEWorldManager::IdEntry> table(4);
    table.Grow(4);
    table.count = 4;
    // The first member is nonzero while the entry is in use and the second is its kind.
    table[0] = {1, NEWorldManager::kPoolModel, 7};
    table[1] = {1, NEWorldManager::kPoolDecal, 2};
    table[2] = {0, NEWorldManager::kPoolModel, 3}; // freed
    table[3] = {1, NEWorldManager::kPoolCamera, 0};
    const std::initializer_list<int> models = {NEWorldManager::kPoolModel, NEWorldManager::kPoolDecal};
    EXPECT_EQ(NEScriptArgs::FindEntry(table, 0, models), &table[0]);
    EXPECT_EQ(NEScriptArgs::FindEntry(table, 1, models), &table[1]);
    // Entry 2 has an accepted kind but is freed; entry 3 is in use but of a kind not in the list,
    // and the next check finds it once its own kind is asked for.
    EXPECT_EQ(NEScriptArgs::FindEntry(table, 2, models), nullptr);
    EXPECT_EQ(NEScriptArgs::FindEntry(table, 3, models), nullptr);
    EXPECT_EQ(NEScriptArgs::FindEntry(table, 3, {NEWorldManager::kPoolCamera}), &table[3]);
    // 4 equals the count, the first id past the end.
    EXPECT_EQ(NEScriptArgs::FindEntry(table, 4, models), nullptr);
    EXPECT_EQ(NEScriptArgs::FindEntry(table, -1, models), nullptr);
    EXPECT_EQ(NEScriptArgs::FindEntry(table, INT32_MAX, models), nullptr);
}

TEST(ScriptObjectEntryTest, WithoutAWorldManagerNoIdNamesAnything)
{
    // The test means something only while no world manager exists, so it stops here if one does.
    ASSERT_EQ(NEWorldManager::Instance(), nullptr);
    lua_State* L = luaL_newstate();
    // 0 is a well-formed id, so the null result can come only from the missing manager.
    lua_pushinteger(L, 0);
    EXPECT_EQ(NEScriptArgs(L).ObjectEntry(1, {NEWorldManager::kPoolModel}), nullptr);
    lua_close(L);
}

TEST(ScriptReferencesTest, OnlyNumbersHandedOutResolveAndForgottenOnesNeverComeBack)
{
    int a = 0;
    int b = 0;
    int c = 0;
    NEScriptReferences<int> references;
    // 0 stands for "no object" and is never handed out, so it resolves to nothing below.
    EXPECT_EQ(references.Reference(nullptr), 0);
    const int first = references.Reference(&a);
    const int second = references.Reference(&b);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 2);
    EXPECT_EQ(references.Reference(&a), first); // one number per object
    EXPECT_EQ(references.Resolve(first), &a);
    EXPECT_EQ(references.Resolve(second), &b);
    // 3 is the next number due but has not been given to any object yet.
    for (int unknown : {0, -1, 3, INT32_MAX, INT32_MIN})
        EXPECT_EQ(references.Resolve(unknown), nullptr) << unknown;

    references.Forget(&a);
    EXPECT_EQ(references.Resolve(first), nullptr);
    references.Forget(&a); // twice is nothing
    // Not the freed 1: if numbers were used again, a script still holding 1 would reach c instead
    // of a.
    EXPECT_EQ(references.Reference(&c), 3);
    EXPECT_EQ(references.Reference(&a), 4); // a new number, the old one stays dead
    EXPECT_EQ(references.Resolve(first), nullptr);

    references.ForgetAll();
    for (int number : {1, 2, 3, 4}) EXPECT_EQ(references.Resolve(number), nullptr);
    // ForgetAll drops the objects but not the count, so numbering goes on after 4 even though the
    // table is empty.
    EXPECT_EQ(references.Reference(&b), 5);
}

TEST_F(ScriptArgsTest, AReferenceArgumentResolvesThroughItsTable)
{
    // Statics, because the body cannot capture locals. The object is the first one registered, so
    // its number is 1.
    static int object = 0;
    static NEScriptReferences<int> references;
    references.Reference(&object);
    body = [](lua_State* L) { return NEScriptPush(L, NEScriptArgs(L).Reference(1, references) == &object); };
    // 1.5 is a whole number like any other: truncated to 1.
    EXPECT_EQ(Run("return probe(1), probe(2), probe(1.5), probe(0)"),
              (std::vector<std::string>{"true", "false", "true", "false"}));
}

TEST_F(ScriptArgsTest, ResultsArePushedByTheirTypeAndCounted)
{
    body = [](lua_State* L)
    {
        // The length is given explicitly (5 + 1 + 4 bytes); without it the text would end at the
        // zero byte.
        const std::string text("bytes\0kept", 10);
        // 4000000000 is above the largest int, so it shows that unsigned values are not pushed
        // through a signed 32-bit type.
        const int count = NEScriptPush(L, 1.5f, 2.25, 7, uint32_t{4000000000u}, true, "text", text);
        // count is 7. Pushing it adds one more value and returns 1, so Lua is told of 8 results,
        // the last being the 7 itself.
        return NEScriptPush(L, count) + count;
    };
    ASSERT_EQ(luaL_dostring(state,
                            "r = {probe()} s = ''"
                            "for i = 1, #r do s = s .. type(r[i]) .. ':' .. tostring(r[i]) .. ';' end"),
              0);
    lua_getglobal(state, "s");
    size_t length = 0;
    // Read with its length, and compared with a string literal ending in s, because both texts
    // hold a zero byte that would end a plain C string.
    const char* text = lua_tolstring(state, -1, &length);
    EXPECT_EQ(std::string(text, length),
              "number:1.5;number:2.25;number:7;number:4000000000;boolean:true;string:text;"
              "string:bytes\0kept;number:7;"s);
}

TEST_F(ScriptArgsTest, ListsAreTablesFromKeyOneWithRecordsInside)
{
    body = [](lua_State* L)
    {
        // The callback gets positions from 0 and leaves one value on the stack; the list stores it
        // under the next higher key, so position 0 lands at key 1.
        return NEScriptPushList(L, 3,
                                [L](int i)
                                {
                                    lua_newtable(L);
                                    NEScriptSetField(L, "index", i);
                                    NEScriptSetField(L, "name", std::string(1, static_cast<char>('a' + i)));
                                });
    };
    ASSERT_EQ(
        luaL_dostring(state, "r = probe() s = #r for i, v in ipairs(r) do s = s .. v.name .. v.index end"),
        0);
    lua_getglobal(state, "s");
    // The length 3, then each record's name and position: a0, b1, c2.
    EXPECT_STREQ(lua_tostring(state, -1), "3a0b1c2");

    // This callback pushes nothing, so it must not be called for an empty list. The result is an
    // empty table and not nil, which lets scripts loop over it unchecked.
    body = [](lua_State* L) { return NEScriptPushList(L, 0, [](int) {}); };
    EXPECT_EQ(Run("return type(probe()), #probe()"), (std::vector<std::string>{"table", "0"}));
}

TEST_F(ScriptArgsTest, EveryValueHasATextForTheLog)
{
    // The loop below uses absolute stack positions, so the eight results must start at 1; the
    // light userdata then becomes the ninth.
    lua_settop(state, 0);
    ASSERT_EQ(luaL_dostring(state,
                            "return 'text', 12, 1.5, nil, true, {}, print, coroutine.create(function() end)"),
              0);
    lua_pushlightuserdata(state, this);
    const std::vector<std::string> expected = {"text",  "12",       "1.5",    "nil",     "boolean",
                                               "table", "function", "thread", "userdata"};
    for (int i = 1; i <= 9; ++i) EXPECT_EQ(NEScriptText(state, i), expected[i - 1]);
    // Position 15 is above the top but within the 20 slots Lua provides, so it may be asked about.
    // It gets a text of its own, distinct from "nil".
    EXPECT_STREQ(NEScriptText(state, 15), "no value");
}

} // namespace
